/*
 * Tests vn_gui_dialogs, the shell's entry points for input, file and URL dialogs. Each can be
 * routed to a presenter that a test sets; with none set, the real Qt dialog or QDesktopServices is
 * used. A test that reaches a real modal dialog first builds a WhenShown. Its timer fires inside
 * the dialog's own event loop, acts on the dialog and closes it, so the blocking call returns.
 * DialogPlacement builds a main form and a floating form to check which window owns a dialog, that
 * the dialog stays on top, and that a dialog whose owner is deleted ends as if cancelled.
 */
#include "vn_gui_dialogs.h"

#include "vantle_form.h"
#include "vn_gui_form.h"
#include "vn_gui_messagebox.h"
#include "vn_messagebox.h"
#include "vn_program_reset.h"
#include "vn_test_support.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QInputDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <QWindow>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using vn_gui_dialogs::FileDialogKind;
using vn_gui_dialogs::FileDialogRequest;
using vn_gui_dialogs::FileDialogResult;
using vn_gui_dialogs::FileFilter;

// Receives the URLs that QDesktopServices hands to a registered scheme handler.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    // The URLs received, in call order.
    std::vector<QUrl> urls;
public slots:
    // The slot's name matches the "open" passed to QDesktopServices::setUrlHandler.
    void open(const QUrl& url) { urls.push_back(url); }
};

namespace {

// Acts on the modal dialog of type Dialog that is open, from inside its event loop,
// on every tick until the dialog closes (act may wait for a folder to be read). A
// dialog still open after many ticks is rejected, so a failing test ends.
template <typename Dialog>
class WhenShown {
public:
    // The timer is a member, so its ticks stop when the WhenShown goes out of scope at the end of
    // each case.
    explicit WhenShown(std::function<void(Dialog&)> act) {
        QObject::connect(&timer_, &QTimer::timeout, [this, act] {
            // Ticks on which no modal widget of type Dialog is open are skipped and not counted.
            auto* dialog = qobject_cast<Dialog*>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            // 1000 ticks at 10 ms is about ten seconds before the dialog is rejected.
            if (++ticks_ > 1000)
                dialog->reject();
            else
                act(*dialog);
        });
        timer_.start(10);
    }

private:
    QTimer timer_;
    int ticks_ = 0;
};

class DialogsTest : public ::testing::Test {
protected:
    // A presenter stays set after the test that set it, so all three are cleared; nullptr brings
    // back the real dialogs, as the input box test shows.
    ~DialogsTest() override {
        vn_gui_dialogs::setInputPresenter(nullptr);
        vn_gui_dialogs::setFilePresenter(nullptr);
        vn_gui_dialogs::setUrlPresenter(nullptr);
    }
};

struct InputCall {
    std::string caption;
    std::string prompt;
    std::string defaultText;
    // The defaulted comparison lets whole vectors of recorded calls be compared.
    bool operator==(const InputCall&) const = default;
};

TEST_F(DialogsTest, InputBoxPresenterGetsTheTextsAndItsAnswerIsReturned) {
    std::vector<InputCall> calls;
    vn_gui_dialogs::setInputPresenter(
        [&calls](const std::string& caption, const std::string& prompt, const std::string& defaultText) {
            calls.push_back(InputCall{caption, prompt, defaultText});
            // A non-ASCII byte in the answer must come back unchanged.
            return std::string("Lead\xE9");
        });
    EXPECT_EQ(vn_gui_dialogs::inputBox("Create Category", "Name", "Sub"), "Lead\xE9");
    EXPECT_EQ(calls, (std::vector<InputCall>{{"Create Category", "Name", "Sub"}}));
}

TEST_F(DialogsTest, InputBoxDialogGivesTheTypedTextOrTheDefaultWhenCancelled) {
    struct Case {
        bool confirm;
        std::string expected;
    };
    // Confirming returns the typed text; cancelling returns the default "0010", even though the
    // text was edited before the reject.
    const Case cases[] = {{true, "typed \xE9"}, {false, "0010"}};
    // A presenter set and cleared again leaves the real dialog.
    vn_gui_dialogs::setInputPresenter(
        [](const std::string&, const std::string&, const std::string&) { return std::string("scripted"); });
    vn_gui_dialogs::setInputPresenter(nullptr);
    for (const Case& c : cases) {
        QString title;
        QString label;
        QString initial;
        // Reads the texts the dialog was set up with, then types and accepts or rejects on the
        // first tick.
        const WhenShown<QInputDialog> answer([&](QInputDialog& dialog) {
            title = dialog.windowTitle();
            label = dialog.labelText();
            initial = dialog.textValue();
            dialog.setTextValue(QString::fromLatin1("typed \xE9"));
            if (c.confirm)
                dialog.accept();
            else
                dialog.reject();
        });
        EXPECT_EQ(vn_gui_dialogs::inputBox("Set Pattern Props", "Pattern Name \xE9", "0010"), c.expected)
            << c.confirm;
        EXPECT_EQ(title, "Set Pattern Props");
        EXPECT_EQ(label, QString::fromLatin1("Pattern Name \xE9"));
        EXPECT_EQ(initial, "0010");
    }
}

struct FileCall {
    FileDialogKind kind;
    FileDialogRequest request;
    bool operator==(const FileCall&) const = default;
};

FileDialogRequest songRequest() {
    FileDialogRequest request;
    request.title = "Load a Song";
    request.initialDir = "/songs";
    request.fileName = "demo";
    request.filters = {{"All", "*.*"}, {"Buzz", "*.bmx"}, {"Audio", "*.wav;*.aif"}};
    // filterIndex counts from 1: index 2 selects "Buzz", as the selectedNameFilter check below
    // confirms.
    request.filterIndex = 2;
    request.fileMustExist = true;
    return request;
}

TEST_F(DialogsTest, FilePresenterGetsTheRequestOfEachKindAndItsAnswerIsReturned) {
    std::vector<FileCall> calls;
    const FileDialogResult answer{true, "/songs/a.bmx", 3};
    // The presenter gets the kind and the request as given, and its answer is returned unchanged.
    vn_gui_dialogs::setFilePresenter([&](FileDialogKind kind, const FileDialogRequest& request) {
        calls.push_back(FileCall{kind, request});
        return answer;
    });
    FileDialogRequest save = songRequest();
    save.title = "Save song as...";
    save.overwritePrompt = true;
    save.fileMustExist = false;
    EXPECT_EQ(vn_gui_dialogs::openFileDialog(songRequest()), answer);
    EXPECT_EQ(vn_gui_dialogs::saveFileDialog(save), answer);
    EXPECT_EQ(calls,
              (std::vector<FileCall>{{FileDialogKind::open, songRequest()}, {FileDialogKind::save, save}}));
}

TEST(FileFilterText, NameAndSpaceSeparatedPatterns) {
    EXPECT_EQ(vn_gui_dialogs::nameFilter(FileFilter{"Buzz", "*.bmx"}), "Buzz (*.bmx)");
    // Semicolons between patterns become spaces inside the parentheses.
    EXPECT_EQ(vn_gui_dialogs::nameFilter(FileFilter{"Audio", "*.wav;*.aif"}), "Audio (*.wav *.aif)");
}

TEST_F(DialogsTest, FileDialogIsQtsOwnSetUpAsRequestedAndCancelKeepsTheRequest) {
    struct Case {
        FileDialogKind kind;
        bool overwritePrompt;
        bool fileMustExist;
        QFileDialog::AcceptMode acceptMode;
        QFileDialog::FileMode fileMode;
    };
    // fileMustExist picks ExistingFile or AnyFile, and the kind picks the accept mode; the save
    // rows also vary overwritePrompt.
    const Case cases[] = {
        {FileDialogKind::open, false, true, QFileDialog::AcceptOpen, QFileDialog::ExistingFile},
        {FileDialogKind::open, false, false, QFileDialog::AcceptOpen, QFileDialog::AnyFile},
        {FileDialogKind::save, true, false, QFileDialog::AcceptSave, QFileDialog::AnyFile},
        {FileDialogKind::save, false, false, QFileDialog::AcceptSave, QFileDialog::AnyFile},
    };
    const vn_test::TempFolder folder;
    for (const Case& c : cases) {
        FileDialogRequest request = songRequest();
        request.title = "Title \xE9";
        request.initialDir = folder.path();
        request.overwritePrompt = c.overwritePrompt;
        request.fileMustExist = c.fileMustExist;
        bool shown = false;
        const WhenShown<QFileDialog> answer([&](QFileDialog& dialog) {
            shown = true;
            // The Qt widget dialog is used, not a native one, so its children can be found and
            // driven.
            EXPECT_TRUE(dialog.testOption(QFileDialog::DontUseNativeDialog));
            EXPECT_EQ(dialog.windowTitle(), QString::fromLatin1("Title \xE9"));
            EXPECT_EQ(QDir(dialog.directory()), QDir(QString::fromStdString(folder.path())));
            EXPECT_EQ(dialog.nameFilters(),
                      (QStringList{"All (*.*)", "Buzz (*.bmx)", "Audio (*.wav *.aif)"}));
            EXPECT_EQ(dialog.selectedNameFilter(), "Buzz (*.bmx)");
            EXPECT_EQ(dialog.acceptMode(), c.acceptMode);
            EXPECT_EQ(dialog.fileMode(), c.fileMode);
            if (c.kind == FileDialogKind::save) {
                EXPECT_EQ(dialog.testOption(QFileDialog::DontConfirmOverwrite), !c.overwritePrompt);
            }
            // Another filter is chosen before the reject. The result below still holds "demo" and
            // index 2, so a cancel returns the request's values, not the dialog's.
            dialog.selectNameFilter("All (*.*)");
            dialog.reject();
        });
        const FileDialogResult result = c.kind == FileDialogKind::open
                                            ? vn_gui_dialogs::openFileDialog(request)
                                            : vn_gui_dialogs::saveFileDialog(request);
        EXPECT_TRUE(shown);
        EXPECT_EQ(result, (FileDialogResult{false, "demo", 2}));
    }
}

TEST_F(DialogsTest, FileDialogListsUpperCaseFilesUnderALowerCasePattern) {
    // Songs from Windows are often named in capitals.
    const vn_test::TempFolder folder;
    // With the Buzz filter selected, notes.txt is expected to be left out of the listing.
    folder.writeFile("SONG.BMX", "");
    folder.writeFile("lower.bmx", "");
    folder.writeFile("notes.txt", "");
    const QString path = QDir(QString::fromStdString(folder.path())).absolutePath();
    FileDialogRequest request = songRequest();
    request.initialDir = folder.path();
    request.fileName.clear();
    QStringList listed;
    const WhenShown<QFileDialog> answer([&](QFileDialog& dialog) {
        auto* model = dialog.findChild<QFileSystemModel*>();
        auto* name = dialog.findChild<QLineEdit*>("fileNameEdit");
        if (!model || !name)
            return;
        // The model reads the folder in the background, so rowCount grows over several ticks.
        const QModelIndex root = model->index(path);
        listed.clear();
        for (int row = 0; row < model->rowCount(root); ++row)
            listed.push_back(model->fileName(model->index(row, 0, root)));
        // Returning leaves the dialog open; the timer retries on its next tick.
        if (!listed.contains("lower.bmx"))
            return; // still reading the folder
        // Typed as the user would; Open accepts only a file the dialog lists.
        name->setText("SONG.BMX");
        // Clicks Open as a user would, so the dialog's own check of the typed name applies.
        dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Open)->click();
    });
    const FileDialogResult result = vn_gui_dialogs::openFileDialog(request);
    // Sorted, so the check does not depend on the order in which the model lists files.
    listed.sort(Qt::CaseInsensitive);
    EXPECT_EQ(listed, (QStringList{"lower.bmx", "SONG.BMX"}));
    // The result gives the absolute path of the upper-case file, and the filter index is still 2.
    EXPECT_EQ(result, (FileDialogResult{true, (path + "/SONG.BMX").toStdString(), 2}));
}

TEST_F(DialogsTest, UrlPresenterGetsTheTargetAndTheDefaultOpensItsUrl) {
    std::vector<std::string> targets;
    vn_gui_dialogs::setUrlPresenter([&targets](const std::string& target) {
        targets.push_back(target);
        return false;
    });
    // The presenter's false is what openUrl returns.
    EXPECT_FALSE(vn_gui_dialogs::openUrl("Donators.html"));
    EXPECT_EQ(targets, std::vector<std::string>{"Donators.html"});

    // The default hands the URL to the desktop; a scheme handler stands in for it.
    vn_gui_dialogs::setUrlPresenter(nullptr);
    UrlCatcher catcher;
    // Registering handlers for both schemes makes QDesktopServices pass these URLs to catcher.open
    // instead of the desktop.
    QDesktopServices::setUrlHandler("file", &catcher, "open");
    QDesktopServices::setUrlHandler("https", &catcher, "open");
    // A relative target becomes a file URL under the current directory; a URL with a scheme is
    // passed on as it is.
    const bool local = vn_gui_dialogs::openUrl("help/Donators.html");
    const bool remote = vn_gui_dialogs::openUrl("https://example.org/help?topic=1");
    // The handlers are removed right after the calls, before any checks.
    QDesktopServices::unsetUrlHandler("file");
    QDesktopServices::unsetUrlHandler("https");
    EXPECT_TRUE(local);
    EXPECT_TRUE(remote);
    EXPECT_EQ(catcher.urls,
              (std::vector<QUrl>{QUrl::fromLocalFile(QDir::current().filePath("help/Donators.html")),
                                 QUrl("https://example.org/help?topic=1")}));
    // An absolute path becomes a file URL directly.
    EXPECT_EQ(vn_gui_dialogs::urlOfTarget("/opt/vantle/Vantle.html"),
              QUrl::fromLocalFile("/opt/vantle/Vantle.html"));
}

// Installed as the vn_messagebox handler by the fixture, it answers every box routed through that
// handler with IDOK.
int acceptBox(std::string_view, std::string_view, int) {
    return vn_messagebox::IDOK;
}

// The program's floating windows (parameter windows, quick views) stay on top of
// all other windows. A dialog that a default presenter opens belongs to the
// active window, else to the main window, and stays on top as well, so that it
// comes up above a floating window that lies over its place.
class DialogPlacement : public vn_test::EngineTest {
protected:
    DialogPlacement() {
        vn_messagebox::setHandler(&acceptBox);
        programFolder.makeFolder("Gear");
        form = std::make_unique<Tvantle_form>(false);
        // The update timer is stopped so no timer-driven work runs while dialogs are open.
        form->updateTimer->setEnabled(false);
        form->show();
        showFloating();
    }
    // Deletes the floating form before the main form, then resets the program and clears the
    // message box handler.
    ~DialogPlacement() override {
        delete floating.data();
        form.reset();
        vn_shell_test::resetProgram();
        vn_messagebox::setHandler(nullptr);
    }

    // A floating window over the middle of the main window, where dialogs come up.
    void showFloating() {
        // The QPointer is null once its form is deleted elsewhere, and delete on null does
        // nothing.
        delete floating.data();
        floating = new Tvn_form();
        // A 400 by 300 window centred on the main window: its left is centre x minus 200, its top
        // is centre y minus 150.
        floating->SetBounds(form->geometry().center().x() - 200, form->geometry().center().y() - 150, 400,
                            300);
        floating->show();
        // Lets the window be shown and placed before any dialog opens.
        QCoreApplication::processEvents();
    }

    // Each dialog the program opens, through its default presenter.
    struct Opener {
        const char* dialog;
        std::function<void()> open;
    };
    std::vector<Opener> openers() const {
        FileDialogRequest request = songRequest();
        request.initialDir = programFolder.path();
        // Each lambda holds its own copy of the request.
        return {
            {"open file", [request] { vn_gui_dialogs::openFileDialog(request); }},
            {"save file", [request] { vn_gui_dialogs::saveFileDialog(request); }},
            {"input box", [] { vn_gui_dialogs::inputBox("Create Category", "Name", "Sub"); }},
            {"message box", [] { vn_gui_messagebox::show("text", "Vantle", vn_messagebox::MB_YESNO); }},
        };
    }

    std::unique_ptr<Tvantle_form> form;
    QPointer<Tvn_form> floating;
};

TEST_F(DialogPlacement, DialogsBelongToTheActiveWindowAndStayOnTopAboveFloatingWindows) {
    enum class Active { main, floating, none };
    for (const Active active : {Active::main, Active::floating, Active::none}) {
        for (const Opener& opener : openers()) {
            SCOPED_TRACE(::testing::Message() << opener.dialog << ", active window " << int(active));
            // The floating form owns the dialog only when it is active; with the main form or no
            // window active, the main form owns it.
            QWidget* expected = active == Active::floating ? static_cast<QWidget*>(floating) : form.get();
            QApplication::setActiveWindow(active == Active::main       ? static_cast<QWidget*>(form.get())
                                          : active == Active::floating ? static_cast<QWidget*>(floating)
                                                                       : nullptr);
            bool shown = false;
            const WhenShown<QDialog> look([&](QDialog& dialog) {
                shown = true;
                EXPECT_EQ(dialog.parentWidget(), expected);
                ASSERT_NE(dialog.windowHandle(), nullptr);
                // The native window must be transient for the owner's window as well, not only a
                // Qt child of it.
                EXPECT_EQ(dialog.windowHandle()->transientParent(), expected->windowHandle());
                EXPECT_TRUE(dialog.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
                EXPECT_TRUE(dialog.isModal());
                // The floating window lies over the dialog's place and keeps
                // staying on top.
                EXPECT_TRUE(floating->isVisible());
                // The floating form overlaps the dialog, so the dialog must stay on top to be
                // seen.
                EXPECT_TRUE(floating->frameGeometry().intersects(dialog.frameGeometry()));
                EXPECT_TRUE(floating->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
                dialog.reject();
            });
            opener.open();
            EXPECT_TRUE(shown);
        }
    }
}

// A floating window may go while a dialog that belongs to it is open: the dialog
// goes along and the call answers as if cancelled.
TEST_F(DialogPlacement, AWindowThatGoesWhileItsDialogIsOpenEndsTheDialog) {
    FileDialogRequest request = songRequest();
    request.initialDir = programFolder.path();
    struct Case {
        const char* dialog;
        std::function<bool()> answersCancelled;
    };
    const Case cases[] = {
        {"save file",
         [&request] {
             // A cancelled save returns the request's file name and filter index.
             return vn_gui_dialogs::saveFileDialog(request) == FileDialogResult{false, "demo", 2};
         }},
        {"input box", [] { return vn_gui_dialogs::inputBox("Create Category", "Name", "Sub") == "Sub"; }},
        {"message box",
         [] {
             // A yes/no box that ends without an answer reports IDNO.
             return vn_gui_messagebox::show("text", "Vantle", vn_messagebox::MB_YESNO) == vn_messagebox::IDNO;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dialog);
        showFloating();
        QApplication::setActiveWindow(floating);
        // Deletes the dialog's owner from inside the dialog's event loop; the QPointer then reads
        // null.
        const WhenShown<QDialog> close([this](QDialog&) { delete floating.data(); });
        // The blocking call must return, and with the cancelled answer.
        EXPECT_TRUE(c.answersCancelled());
        EXPECT_TRUE(floating.isNull());
    }
}

} // namespace

#include "test_vn_gui_dialogs.moc"
