// The interactive program's modal dialogs besides the message box: the input box,
// the open and save file dialogs, and the launcher of help pages. Each goes
// through a process-wide presenter that tests replace (an empty function restores
// the default), so the views run headless. Call them on the GUI thread; elsewhere,
// or without an application, the default presenters answer as if cancelled.
#pragma once

#include <QPointer>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QUrl;
class QWidget;

namespace vn_gui_dialogs {

// ---- Placement ------------------------------------------------------------------
// The window the program's dialogs belong to: the active window, else the main
// window (nothing without either).
QWidget* dialogParent();
// The program's floating windows stay on top of all others; a dialog stays on top
// as well, so that it comes up above them rather than beneath.
void stayOnTop(QWidget& dialog);

// A dialog made on the heap for one call: its parent window may go while it is
// open and takes the dialog along (test with operator bool after exec);
// otherwise it goes when the call ends.
template <typename Dialog>
class OwnedDialog {
public:
    explicit OwnedDialog(Dialog* dialog) : dialog_(dialog) {}
    ~OwnedDialog() { delete dialog_.data(); }
    OwnedDialog(const OwnedDialog&) = delete;
    OwnedDialog& operator=(const OwnedDialog&) = delete;
    Dialog* operator->() const { return dialog_.data(); }
    Dialog& operator*() const { return *dialog_; }
    explicit operator bool() const { return !dialog_.isNull(); }

private:
    QPointer<Dialog> dialog_;
};

// ---- Input box ------------------------------------------------------------------
// Asks for a line of text (Latin-1); closing the box without confirming gives
// defaultText. The default presenter is a modal QInputDialog.
std::string inputBox(const std::string& caption, const std::string& prompt, const std::string& defaultText);
// The same, but nothing when the box is closed without confirming.
std::optional<std::string> inputQuery(const std::string& caption, const std::string& prompt,
                                      const std::string& defaultText);

// A presenter gives nothing for a cancelled box.
using InputPresenter = std::function<std::optional<std::string>(
    const std::string& caption, const std::string& prompt, const std::string& defaultText)>;
void setInputPresenter(InputPresenter presenter);

// ---- File dialogs -----------------------------------------------------------------
// One entry of a dialog's filter list: a name and its patterns ("*.bmx", several
// joined by ';').
struct FileFilter {
    std::string name;
    std::string pattern;
    bool operator==(const FileFilter&) const = default;
};

// Folder and file names are file-system bytes; titles and filter names Latin-1.
struct FileDialogRequest {
    std::string title;
    std::string initialDir;
    std::string fileName; // proposed file name, with or without its folder
    std::vector<FileFilter> filters;
    int filterIndex = 1;          // 1-based entry of filters selected at the start
    bool overwritePrompt = false; // save: ask before replacing an existing file
    bool fileMustExist = false;   // open: only an existing file is accepted
    bool operator==(const FileDialogRequest&) const = default;
};

struct FileDialogResult {
    bool accepted = false;
    std::string fileName; // the chosen file with its folder
    int filterIndex = 1;  // 1-based entry of filters selected at the end
    bool operator==(const FileDialogResult&) const = default;
};

enum class FileDialogKind { open, save };

// Runs an open or save dialog. Cancelled, the result keeps the request's file name
// and filter index. The default presenter is Qt's own QFileDialog, never the
// desktop's native one.
FileDialogResult openFileDialog(const FileDialogRequest& request);
FileDialogResult saveFileDialog(const FileDialogRequest& request);

using FilePresenter = std::function<FileDialogResult(FileDialogKind kind, const FileDialogRequest& request)>;
void setFilePresenter(FilePresenter presenter);

// A filter as Qt's dialog lists it: "name (patterns)", the patterns separated by
// spaces.
std::string nameFilter(const FileFilter& filter);

// ---- Help pages ---------------------------------------------------------------------
// Opens a local file (file-system bytes, relative to the working folder) or a URL
// with the desktop's viewer; returns whether it was handed over. The default
// presenter uses QDesktopServices::openUrl, which starts no shell.
bool openUrl(const std::string& target);

using UrlPresenter = std::function<bool(const std::string& target)>;
void setUrlPresenter(UrlPresenter presenter);

// The URL the default presenter opens for a target.
QUrl urlOfTarget(const std::string& target);

} // namespace vn_gui_dialogs
