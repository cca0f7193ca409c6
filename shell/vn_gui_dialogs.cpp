/*
 * Backs the dialog calls with three process-wide presenter slots. Each public call copies its slot
 * under a mutex and runs that function if it is set, otherwise the built-in Qt dialog or
 * QDesktopServices. The built-in paths first check that they are on the application's thread and
 * answer as cancelled otherwise. Titles and prompts convert through vn_canvas bytes, paths through
 * QFile's file-name encoding. Each dialog is made on the heap under OwnedDialog with dialogParent
 * as its parent.
 */
#include "vn_gui_dialogs.h"

#include "vantle_form.h"
#include "vantle_gui.h"
#include "vn_canvas.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QInputDialog>
#include <QThread>
#include <QUrl>

#include <algorithm>
#include <mutex>

namespace vn_gui_dialogs {

namespace {

// One replaceable presenter; an empty one means the default.
template <typename Presenter>
class Seam {
public:
    void set(Presenter next) {
        std::lock_guard lock(mutex_);
        presenter_ = std::move(next);
    }
    // Returns a copy taken under the lock, so callers run the presenter without holding the mutex,
    // and a presenter may itself call set without blocking.
    Presenter get() const {
        std::lock_guard lock(mutex_);
        return presenter_;
    }

private:
    mutable std::mutex mutex_;
    Presenter presenter_;
};

Seam<InputPresenter> inputSeam;
Seam<FilePresenter> fileSeam;
Seam<UrlPresenter> urlSeam;

// False without an application object, and false on any thread other than the one the application
// lives on.
bool onGuiThread() {
    const QCoreApplication* app = QCoreApplication::instance();
    return app != nullptr && QThread::currentThread() == app->thread();
}

// Paths use QFile's file-name codec rather than Latin-1, so file-system bytes go in and come back
// out in the same encoding.
QString fileSystemText(const std::string& bytes) {
    return QFile::decodeName(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

std::string fileSystemBytes(const QString& text) {
    const QByteArray bytes = QFile::encodeName(text);
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

std::optional<std::string> showInputBox(const std::string& caption, const std::string& prompt,
                                        const std::string& defaultText) {
    if (!onGuiThread())
        return std::nullopt;
    const OwnedDialog<QInputDialog> dialog(new QInputDialog(dialogParent()));
    stayOnTop(*dialog);
    dialog->setInputMode(QInputDialog::TextInput);
    dialog->setWindowTitle(vn_canvas::fromBytes(caption));
    dialog->setLabelText(vn_canvas::fromBytes(prompt));
    dialog->setTextValue(vn_canvas::fromBytes(defaultText));
    // A parent destroyed during exec takes the dialog with it; the null check then treats the box
    // as cancelled.
    if (dialog->exec() != QDialog::Accepted || !dialog)
        return std::nullopt;
    return vn_canvas::toBytes(dialog->textValue());
}

// Qt's own dialog: native Linux dialogs match filters case-sensitively and would
// hide SONG.BMX under *.bmx, and Qt's works on every platform plugin.
FileDialogResult showFileDialog(FileDialogKind kind, const FileDialogRequest& request) {
    // Starts with the request's file name and filter index, so every early return reports a cancel
    // that keeps both.
    FileDialogResult result{false, request.fileName, request.filterIndex};
    if (!onGuiThread())
        return result;
    const OwnedDialog<QFileDialog> owned(new QFileDialog(dialogParent(), vn_canvas::fromBytes(request.title),
                                                         fileSystemText(request.initialDir)));
    QFileDialog& dialog = *owned;
    stayOnTop(dialog);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setViewMode(QFileDialog::Detail);
    if (kind == FileDialogKind::save) {
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        // The inverse of overwritePrompt: with the default false, an existing file is replaced
        // without a question.
        dialog.setOption(QFileDialog::DontConfirmOverwrite, !request.overwritePrompt);
    } else {
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(request.fileMustExist ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    }
    QStringList filters;
    for (const FileFilter& filter : request.filters)
        filters.push_back(vn_canvas::fromBytes(nameFilter(filter)));
    if (!filters.isEmpty()) {
        dialog.setNameFilters(filters);
        // 1-based: with three filters, filterIndex 2 selects filters[1]; an out-of-range value
        // leaves the dialog's own initial choice.
        if (request.filterIndex >= 1 && request.filterIndex <= filters.size())
            dialog.selectNameFilter(filters[request.filterIndex - 1]);
    }
    if (!request.fileName.empty())
        dialog.selectFile(fileSystemText(request.fileName));
    if (dialog.exec() != QDialog::Accepted || !owned)
        return result;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty())
        return result;
    result.accepted = true;
    result.fileName = fileSystemBytes(chosen.front());
    // Maps the chosen filter text back to its 1-based position; if it is not found, the request's
    // index stays.
    const qsizetype index = filters.indexOf(dialog.selectedNameFilter());
    if (index >= 0)
        result.filterIndex = static_cast<int>(index) + 1;
    return result;
}

FileDialogResult fileDialog(FileDialogKind kind, const FileDialogRequest& request) {
    const FilePresenter presenter = fileSeam.get();
    return presenter ? presenter(kind, request) : showFileDialog(kind, request);
}

bool launch(const std::string& target) {
    if (!onGuiThread())
        return false;
    return QDesktopServices::openUrl(urlOfTarget(target));
}

} // namespace

QWidget* dialogParent() {
    if (QWidget* active = QApplication::activeWindow())
        return active;
    return vantle_gui::program().form;
}

void stayOnTop(QWidget& dialog) {
    dialog.setWindowFlag(Qt::WindowStaysOnTopHint);
}

std::string inputBox(const std::string& caption, const std::string& prompt, const std::string& defaultText) {
    // A cancel gives defaultText, indistinguishable from confirming the unchanged text.
    return inputQuery(caption, prompt, defaultText).value_or(defaultText);
}

std::optional<std::string> inputQuery(const std::string& caption, const std::string& prompt,
                                      const std::string& defaultText) {
    const InputPresenter presenter = inputSeam.get();
    return presenter ? presenter(caption, prompt, defaultText) : showInputBox(caption, prompt, defaultText);
}

void setInputPresenter(InputPresenter presenter) {
    inputSeam.set(std::move(presenter));
}

FileDialogResult openFileDialog(const FileDialogRequest& request) {
    return fileDialog(FileDialogKind::open, request);
}

FileDialogResult saveFileDialog(const FileDialogRequest& request) {
    return fileDialog(FileDialogKind::save, request);
}

void setFilePresenter(FilePresenter presenter) {
    fileSeam.set(std::move(presenter));
}

std::string nameFilter(const FileFilter& filter) {
    // Qt separates a filter's patterns by spaces, the Windows dialogs by ';'.
    std::string patterns = filter.pattern;
    // Example: name "Songs", pattern "*.bmx;*.bmk" gives "Songs (*.bmx *.bmk)".
    std::replace(patterns.begin(), patterns.end(), ';', ' ');
    return filter.name + " (" + patterns + ")";
}

bool openUrl(const std::string& target) {
    const UrlPresenter presenter = urlSeam.get();
    return presenter ? presenter(target) : launch(target);
}

void setUrlPresenter(UrlPresenter presenter) {
    urlSeam.set(std::move(presenter));
}

QUrl urlOfTarget(const std::string& target) {
    // With AssumeLocalFile, a relative name such as help/index.html resolves against the current
    // directory into a file URL, while text with a scheme stays a URL.
    return QUrl::fromUserInput(fileSystemText(target), QDir::currentPath(), QUrl::AssumeLocalFile);
}

} // namespace vn_gui_dialogs
