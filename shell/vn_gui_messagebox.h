// The interactive program's message-box handler for vn_messagebox: a QMessageBox
// on the GUI thread. From any other thread the box is posted to the GUI thread and
// the call returns at once; a repeat of a box that is still waiting only raises its
// repeat count, so a fault in a loop cannot flood the screen.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace vn_gui_messagebox {

// Distinct boxes that may wait at once; further texts are dropped, and the last
// waiting box says how many were.
inline constexpr std::size_t MAX_PENDING = 16;

// Installs the handler (call on the GUI thread once the application exists);
// uninstall restores the platform's default handler.
void install();
void uninstall();

// The handler: shows the box and returns the button chosen (IDOK, IDCANCEL, IDYES,
// IDNO). Off the GUI thread, or without an application, it returns postedResult.
int show(std::string_view text, std::string_view caption, int flags);
// What a posted box answers its caller: IDOK for an OK box, otherwise the
// negative choice (IDCANCEL, IDNO).
int postedResult(int flags);

// Shows one box and returns its button; the default makes a modal QMessageBox.
// Tests replace it; an empty function restores the default.
using Presenter = std::function<int(const std::string& text, const std::string& caption, int flags)>;
void setPresenter(Presenter presenter);

// Boxes posted and not shown yet.
std::size_t pendingCount();
// The text a posted box shows: text, then a line with the count when it came more
// than once, and a line with the number of dropped messages when there were any.
std::string pendingText(const std::string& text, int count, int dropped);

} // namespace vn_gui_messagebox
