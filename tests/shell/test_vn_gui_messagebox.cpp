/*
 * Tests the message box layer: after vn_gui_messagebox::install, vn_messagebox::show presents a
 * box at once on the GUI thread. From other threads it posts the box, returns a fixed answer
 * immediately, and the queued boxes are merged, capped and shown when the event loop runs. The
 * fixture swaps the real dialog for a presenter that records each box and returns answer; the last
 * test drives the real QMessageBox instead.
 */
#include "vn_gui_messagebox.h"
#include "vn_messagebox.h"
#include "vn_wait.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

using namespace vn_messagebox;

namespace {

struct Shown {
    std::string text;
    std::string caption;
    int flags;
};

class MessageBoxTest : public ::testing::Test {
protected:
    MessageBoxTest() {
        vn_gui_messagebox::install();
        vn_gui_messagebox::setPresenter(
            [this](const std::string& text, const std::string& caption, int flags) {
                shown.push_back(Shown{text, caption, flags});
                return answer;
            });
    }
    ~MessageBoxTest() override {
        QApplication::processEvents(); // nothing left posted for the next test
        // The presenter lambda captures this, so it is cleared before the fixture goes away.
        vn_gui_messagebox::setPresenter(nullptr);
        vn_gui_messagebox::uninstall();
    }

    std::vector<Shown> shown;
    int answer = IDYES;
};

TEST_F(MessageBoxTest, OnTheGuiThreadTheBoxIsShownAndAnswered) {
    EXPECT_EQ(vn_messagebox::show("text", "caption", MB_YESNO), IDYES);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "text");
    EXPECT_EQ(shown[0].caption, "caption");
    EXPECT_EQ(shown[0].flags, MB_YESNO);
}

// The worker's boxes are posted, so each show returns at once: IDOK for MB_OK and IDNO for
// MB_YESNO. Equal texts merge even with another text between them: five repeats plus the later one
// give '(6 times)' on the first entry, leaving three pending.
TEST_F(MessageBoxTest, FromAWorkerThreadTheBoxIsPostedAndRepeatsCoalesce) {
    std::vector<int> results;
    std::thread worker([&results] {
        for (int i = 0; i < 5; ++i)
            results.push_back(vn_messagebox::show("render fault", "Vantle", MB_OK));
        results.push_back(vn_messagebox::show("other fault", "Vantle", MB_OK));
        results.push_back(vn_messagebox::show("render fault", "Vantle", MB_OK));
        results.push_back(vn_messagebox::show("question", "Vantle", MB_YESNO));
    });
    worker.join();
    // The worker got its answers at once, nothing was shown yet.
    EXPECT_EQ(results, (std::vector<int>{IDOK, IDOK, IDOK, IDOK, IDOK, IDOK, IDOK, IDNO}));
    EXPECT_TRUE(shown.empty());
    EXPECT_EQ(vn_gui_messagebox::pendingCount(), 3u);
    QApplication::processEvents();
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[0].text, "render fault\r\r(6 times)");
    EXPECT_EQ(shown[1].text, "other fault");
    EXPECT_EQ(shown[2].text, "question");
    EXPECT_EQ(shown[2].flags, MB_YESNO);
    EXPECT_EQ(vn_gui_messagebox::pendingCount(), 0u);
}

// The queue holds MAX_PENDING texts, and later distinct ones are only counted, with the count
// added to the last kept entry. Here fault 0 to fault 15 are kept, so 40 - 16 = 24 are reported as
// not shown.
TEST_F(MessageBoxTest, AFloodOfDistinctTextsIsBounded) {
    std::thread worker([] {
        for (int i = 0; i < 40; ++i)
            vn_messagebox::show("fault " + std::to_string(i), "Vantle", MB_OK);
    });
    worker.join();
    EXPECT_EQ(vn_gui_messagebox::pendingCount(), vn_gui_messagebox::MAX_PENDING);
    QApplication::processEvents();
    ASSERT_EQ(shown.size(), vn_gui_messagebox::MAX_PENDING);
    EXPECT_EQ(shown.front().text, "fault 0");
    EXPECT_EQ(shown.back().text, "fault 15\r\r(24 further messages not shown)");
}

TEST_F(MessageBoxTest, BoxesPostedWhileOneIsOpenWaitForIt) {
    // The presenter opens a nested event loop, as a modal box does.
    std::atomic<bool> posted{false};
    std::thread worker;
    // While 'first' is open, processEvents inside the presenter must not show 'second'. It waits
    // until the open box returns and the outer processEvents drains it.
    vn_gui_messagebox::setPresenter([&](const std::string& text, const std::string&, int) {
        shown.push_back(Shown{text, "", 0});
        if (text == "first") {
            worker = std::thread([&posted] {
                vn_messagebox::show("second", "Vantle", MB_OK);
                posted = true;
            });
            EXPECT_TRUE(vn_test::waitUntil([&posted] { return posted.load(); }));
            QApplication::processEvents(); // the posted drain runs inside the open box
            EXPECT_EQ(shown.size(), 1u);
        }
        return IDOK;
    });
    std::thread first([] { vn_messagebox::show("first", "Vantle", MB_OK); });
    first.join();
    QApplication::processEvents();
    worker.join();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[1].text, "second");
}

// The second argument of pendingText is the repeat count and the third the number dropped; a count
// of 1 with nothing dropped leaves the text unchanged. postedResult picks the cancelling or
// negative button of the flag set, whatever icon bits are added.
TEST(MessageBoxText, RepeatsAndDropsAreCounted) {
    EXPECT_EQ(vn_gui_messagebox::pendingText("a", 1, 0), "a");
    EXPECT_EQ(vn_gui_messagebox::pendingText("a", 3, 0), "a\r\r(3 times)");
    EXPECT_EQ(vn_gui_messagebox::pendingText("a", 1, 2), "a\r\r(2 further messages not shown)");
    EXPECT_EQ(vn_gui_messagebox::postedResult(MB_OK | MB_ICONERROR), IDOK);
    EXPECT_EQ(vn_gui_messagebox::postedResult(MB_OKCANCEL), IDCANCEL);
    EXPECT_EQ(vn_gui_messagebox::postedResult(MB_YESNO | MB_ICONWARNING), IDNO);
}

TEST(MessageBoxDialog, TheRealDialogShowsTheTextAndReturnsTheButton) {
    vn_gui_messagebox::install();
    QString seenText;
    QString seenTitle;
    QMessageBox::Icon seenIcon = QMessageBox::NoIcon;
    QTimer answer;
    // The timer polls every 10 ms until the modal box is up, then reads it and clicks No, which
    // makes show return IDNO.
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        seenText = box->text();
        seenTitle = box->windowTitle();
        seenIcon = box->icon();
        box->button(QMessageBox::No)->click();
    });
    answer.start(10);
    const int result = vn_messagebox::show("line one\rline two \xE9", "Caption", MB_YESNO | MB_ICONWARNING);
    answer.stop();
    vn_gui_messagebox::uninstall();
    EXPECT_EQ(result, IDNO);
    // The \r line break arrives as \n, and the byte above 0x7F is read as Latin-1.
    EXPECT_EQ(seenText, QString::fromLatin1("line one\nline two \xE9"));
    EXPECT_EQ(seenTitle, "Caption");
    EXPECT_EQ(seenIcon, QMessageBox::Warning);
}

} // namespace
