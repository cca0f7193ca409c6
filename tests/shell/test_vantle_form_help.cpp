// About, the help pages (opened through the launcher presenter) and the splash's
// status line.
#include "vantle_form.h"

#include "test_vn_input.h"
#include "vantle_gui.h"
#include "vantle_gui_help.h"
#include "vn_gui_dialogs.h"
#include "vn_lcl.h"
#include "vn_messagebox.h"
#include "vn_path.h"
#include "vn_program_reset.h"
#include "vn_splash.h"
#include "vn_test_support.h"
#include "vn_utils.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

// Answers every message box with IDOK and ignores its text, caption and flags, so no dialog waits
// for a user during these tests.
int acceptBox(std::string_view, std::string_view, int) {
    return vn_messagebox::IDOK;
}

// Each test gets a reset program, a "Gear" folder and a fresh main window. The URL presenter is
// replaced by a lambda that records each target it is given and answers launcherAnswer, so no page
// is really opened.
class Help : public vn_test::EngineTest {
protected:
    Help() {
        vn_shell_test::resetProgram();
        vn_messagebox::setHandler(&acceptBox);
        programFolder.makeFolder("Gear");
        form = std::make_unique<Tvantle_form>(false);
        // With the update timer off, nothing ticks on its own while a test checks the window's
        // state.
        form->updateTimer->setEnabled(false);
        // The lambda captures this, so the destructor must clear the presenter before the
        // fixture's members go away.
        vn_gui_dialogs::setUrlPresenter([this](const std::string& target) {
            launched.push_back(target);
            return launcherAnswer;
        });
    }
    ~Help() override {
        // The form is destroyed first, while the test presenter and message handler are still
        // installed, and only then are they removed.
        form.reset();
        vn_gui_dialogs::setUrlPresenter(nullptr);
        vn_messagebox::setHandler(nullptr);
        vn_shell_test::resetProgram();
    }

    std::unique_ptr<Tvantle_form> form;
    std::vector<std::string> launched;
    // What the presenter reports back; false makes help fall back to the form's own help window,
    // as WithoutAViewerThePagesShowInTheHelpWindow shows.
    bool launcherAnswer = true;
};

// Both actions hand the presenter the full path of a file under helpFolder(), index first and then
// Donators, in trigger order.
TEST_F(Help, F1AndShiftF1OpenTheirPagesInTheHelpFolder) {
    const std::string index = programFolder.writeFile("help/index.html", "<html></html>");
    const std::string donators = programFolder.writeFile("help/Donators.html", "<html></html>");
    EXPECT_EQ(vantle_gui_help::helpFolder(), programFolder.path() + "help/");

    form->helpAction1->trigger();
    form->helpDonatorsAction1->trigger();
    EXPECT_EQ(launched, (std::vector<std::string>{index, donators}));
    // No log entry at level 60 or higher means neither page was reported missing.
    EXPECT_TRUE(log.textsAtLeast(60).empty());
}

// secret.html exists, yet "../secret.html" is reported missing just like the absent Donators page
// and the subfolder page. The reported path is always the help folder joined with the topic as
// given, and the presenter is never called.
TEST_F(Help, APageThatIsNotThereIsReported) {
    programFolder.writeFile("help/index.html", "<html></html>");
    programFolder.writeFile("secret.html", "<html></html>");
    const std::string folder = programFolder.path() + "help/";
    struct Case {
        std::string topic;
        std::string path;
    };
    for (const Case& c :
         {Case{"Donators.html", folder + "Donators.html"}, Case{"../secret.html", folder + "../secret.html"},
          Case{"sub/page.html", folder + "sub/page.html"}}) {
        SCOPED_TRACE(c.topic);
        // The log is cleared for each topic, so each case must produce exactly one line at level
        // 60 or higher.
        log.clear();
        vantle_gui_help::showHelp(c.topic);
        EXPECT_EQ(log.textsAtLeast(60), std::vector<std::string>{"help file [" + c.path + "] not found"});
    }
    EXPECT_TRUE(launched.empty());
}

TEST_F(Help, WithoutAViewerThePagesShowInTheHelpWindow) {
    programFolder.writeFile(
        "help/index.html",
        "<html><body><h1>Contents</h1><p><a href=\"Donators.html\">Donators</a></p></body></html>");
    programFolder.writeFile("help/Donators.html", "<html><body><h1>Thanks</h1></body></html>");
    launcherAnswer = false;
    // The help window is created only when it is first needed.
    EXPECT_EQ(vantle_gui_help::helpBrowser(), nullptr);
    form->helpAction1->trigger();
    // The presenter is still asked once; only its false answer leads to the built-in browser.
    EXPECT_EQ(launched.size(), 1u);
    EXPECT_TRUE(log.textsAtLeast(60).empty());
    QTextBrowser* browser = vantle_gui_help::helpBrowser();
    ASSERT_NE(browser, nullptr);
    EXPECT_TRUE(browser->window()->isVisible());
    // It belongs to the main window and stays on top, as the floating windows do,
    // so that it comes up above them.
    EXPECT_EQ(browser->window()->parentWidget(), form.get());
    EXPECT_TRUE(browser->window()->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    const auto page = [browser] { return browser->source().fileName().toStdString(); };
    EXPECT_EQ(page(), "index.html");
    EXPECT_TRUE(browser->toPlainText().startsWith("Contents"));

    // A click on the link moves to its page; Back and Forward walk the history.
    QTextCursor link = browser->document()->find(QStringLiteral("Donators"));
    ASSERT_FALSE(link.isNull());
    // cursorRect gives the caret at the end of the found word; stepping 2 pixels left puts the
    // click on the link text itself.
    const QPoint at = browser->cursorRect(link).center() - QPoint(2, 0);
    vn_test_input::click(browser->viewport(), at);
    EXPECT_EQ(page(), "Donators.html");
    EXPECT_TRUE(browser->toPlainText().startsWith("Thanks"));
    auto* back = browser->window()->findChild<QPushButton*>("helpBack");
    auto* forward = browser->window()->findChild<QPushButton*>("helpForward");
    ASSERT_TRUE(back && forward);
    // Back is enabled only once the link click has put a page into the history.
    ASSERT_TRUE(back->isEnabled());
    back->click();
    EXPECT_EQ(page(), "index.html");
    ASSERT_TRUE(forward->isEnabled());
    forward->click();
    EXPECT_EQ(page(), "Donators.html");

    // Shift+F1 uses the same window.
    back->click();
    // Back has just returned to index.html, so landing on Donators.html here shows that Shift+F1
    // drives the same browser to its page.
    form->helpDonatorsAction1->trigger();
    EXPECT_EQ(vantle_gui_help::helpBrowser(), browser);
    EXPECT_EQ(page(), "Donators.html");
}

TEST_F(Help, AboutShowsTheSplashWithTheBannerUntilItsPictureIsClicked) {
    TsplashForm* splash = vantle_gui::program().splashForm;
    ASSERT_NE(splash, nullptr);
    // A different status is set first, so seeing ENGINE_ID afterwards proves that About writes it.
    splash->setStatus("something else");
    ASSERT_TRUE(splash->isHidden());

    form->helpAboutAction1->trigger();
    EXPECT_TRUE(splash->isVisible());
    EXPECT_EQ(splash->status(), vn_utils::ENGINE_ID);
    EXPECT_TRUE(splash->windowFlags() & Qt::WindowStaysOnTopHint);

    // A click elsewhere than on the picture's button leaves it; a left click closes it.
    const QPointF at(100, 50);
    // Both events are releases with no button still held; only the left one closes the splash.
    QMouseEvent right(QEvent::MouseButtonRelease, at, at, Qt::RightButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(splash->Image1, &right);
    EXPECT_TRUE(splash->isVisible());
    QMouseEvent left(QEvent::MouseButtonRelease, at, at, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(splash->Image1, &left);
    EXPECT_FALSE(splash->isVisible());
}

// Counts the key presses it receives.
class KeyCounter : public QWidget {
public:
    // Number of keyPressEvent calls delivered to this widget.
    int presses = 0;

protected:
    void keyPressEvent(QKeyEvent*) override { ++presses; }
};

// A Ctrl+N posted before setStatus stays in the queue, which shows setStatus processes no pending
// events. Only the explicit sendPostedEvents delivers it.
TEST_F(Help, TheSplashStatusHandlesNoPendingEvents) {
    TsplashForm* splash = vantle_gui::program().splashForm;
    ASSERT_NE(splash, nullptr);
    splash->show();
    KeyCounter target;
    QCoreApplication::postEvent(&target, new QKeyEvent(QEvent::KeyPress, Qt::Key_N, Qt::ControlModifier));
    splash->setStatus("reading the song...");
    EXPECT_EQ(splash->status(), "reading the song...");
    EXPECT_EQ(target.presses, 0) << "a key ran in the middle of whatever logged the line";
    QCoreApplication::sendPostedEvents(&target);
    EXPECT_EQ(target.presses, 1);
}

TEST_F(Help, TheBuildFolderHoldsTheHelpPagesWithEveryShortcutOfTheMainWindow) {
    // The build folder is the parent of the test binary's folder, resolved to a canonical path.
    const QString buildFolder = QFileInfo(QCoreApplication::applicationDirPath() + "/..").canonicalFilePath();
    const QDir help(buildFolder + "/help");
    ASSERT_TRUE(QFileInfo::exists(help.filePath("index.html")));
    ASSERT_TRUE(QFileInfo::exists(help.filePath("Donators.html")));
    std::string pages;
    for (const QString& page : help.entryList({"*.html"}, QDir::Files))
        pages += vn_test::readFile(help.filePath(page).toStdString());
    EXPECT_NE(pages.find("Donators.html"), std::string::npos) << "the index links the donators' page";
    // Every key the pages name, as a key sequence.
    std::vector<QKeySequence> named;
    // Each "<kbd>" opening tag is 5 characters long, so the key text starts at at + 5. For
    // "<kbd>F1</kbd>" the substring is "F1". The next search starts at at + 1.
    for (std::size_t at = pages.find("<kbd>"); at != std::string::npos; at = pages.find("<kbd>", at + 1)) {
        const std::size_t end = pages.find("</kbd>", at);
        ASSERT_NE(end, std::string::npos);
        named.emplace_back(QString::fromStdString(pages.substr(at + 5, end - at - 5)));
    }
    for (const QAction* action : form->ActionList1) {
        // Actions without a shortcut need no entry in the pages.
        if (action->shortcut().isEmpty())
            continue;
        SCOPED_TRACE(action->objectName().toStdString());
        EXPECT_NE(std::find(named.begin(), named.end(), action->shortcut()), named.end());
    }
}

} // namespace
