// Process-wide message box. The console prints the text, the GUI shows a
// dialog on its own thread, tests record it: each installs its handler.
#pragma once

#include <string_view>

namespace vn_messagebox {

// Button sets and results; the values are the ones machine libraries pass and expect.
enum : int {
    MB_OK = 0x0,
    MB_OKCANCEL = 0x1,
    MB_YESNOCANCEL = 0x3,
    MB_YESNO = 0x4,
    MB_ICONERROR = 0x10,
    MB_ICONQUESTION = 0x20,
    MB_ICONWARNING = 0x30
};
enum : int { IDOK = 1, IDCANCEL = 2, IDYES = 6, IDNO = 7 };

using Handler = int (*)(std::string_view text, std::string_view caption, int flags);

// Shows a message through the current handler and returns the button chosen.
int show(std::string_view text, std::string_view caption, int flags = MB_OK);

// Installs a handler; nullptr restores the default one (prints to stderr, returns IDOK).
void setHandler(Handler handler);

} // namespace vn_messagebox
