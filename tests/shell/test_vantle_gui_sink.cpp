// The GUI log sink and the song's tempo hook, on the GUI thread and from another thread.
#include "vantle_form.h"
#include "vantle_gui.h"
#include "vn_atomic.h"
#include "vn_gui_button.h"
#include "vn_gui_messagebox.h"
#include "vn_lcl.h"
#include "vn_messagebox.h"
#include "vn_song.h"
#include "vn_splash.h"
#include "vn_test_support.h"
#include "vn_utils.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QImage>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSpinBox>
#include <QStatusBar>
#include <QTextBlock>
#include <QTextCursor>

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// Every text that reaches vn_messagebox during a GuiSink test, in order; the fixture clears it on
// construction and each table case clears it again.
std::vector<std::string> boxes;
// Replaces the message box: it records the text, ignores the caption and flags, and answers IDOK
// so the caller goes on as if the user had confirmed.
int recordBox(std::string_view text, std::string_view, int) {
    boxes.emplace_back(text);
    return vn_messagebox::IDOK;
}

// The full text a box is expected to carry for one logged line: the fixed heading, the line, then
// a blank line and the hint, joined with CRLF pairs.
std::string boxText(const std::string& text) {
    return "VANTLE important message: " + text +
           "\r\n\r\n(Please look at the console/logfile to see what happened before this message)";
}

// Each test gets its own form with the heartbeat timer off, so no tick runs between the test's
// steps, and with box capture installed. The program's GUI settings are saved here and put back in
// the destructor, because the tests change verboseLevel.
class GuiSink : public vn_test::EngineTest {
protected:
    GuiSink() : form(false) {
        form.updateTimer->setEnabled(false);
        boxes.clear();
        vn_messagebox::setHandler(&recordBox);
        savedSettings = vantle_gui::program().settings;
    }
    // Undoes the constructor and sets LOGMODE back to console plus log file, since the tests store
    // other modes into it.
    ~GuiSink() override {
        vn_messagebox::setHandler(nullptr);
        vantle_gui::program().settings = savedSettings;
        vn_utils::LOGMODE.store(vn_utils::LOGMODE_CONSOLE | vn_utils::LOGMODE_FILE);
    }

    // Reads the console memo back as one string per line, split on newline and converted to
    // Latin-1. An empty memo yields no lines rather than one empty line, so tests can compare
    // against an empty vector.
    std::vector<std::string> consoleLines() const {
        const QString text = form.consoleMemo->toPlainText();
        if (text.isEmpty())
            return {};
        std::vector<std::string> lines;
        for (const QString& line : text.split(QLatin1Char('\n')))
            lines.push_back(line.toLatin1().toStdString());
        return lines;
    }

    // Constructed with false, the same argument the start-up tests pass as showSplash.
    Tvantle_form form;
    Tvn_gui_settings savedSettings;
};

// One row of the table: the inputs LOGMODE, verboseLevel and the line's level, then whether the
// status bar, the console memo and a box should each receive the line.
struct SinkCase {
    std::int32_t logMode;
    std::int32_t verboseLevel;
    std::uint8_t level;
    bool status;
    bool console;
    bool box;
};

TEST_F(GuiSink, LevelLogModeAndVerboseLevelChooseTheTargets) {
    // The rows bear out three rules. The status bar takes the line when the level is at least
    // verboseLevel (10 with 10 yes, 5 with 10 no, 0 with 0 yes). The console takes it whenever
    // LOGMODE has bit 1, whatever the level. A box comes when LOGMODE has bit 4 or the level is 60
    // or more (60 yes, 59 no).
    const std::vector<SinkCase> cases = {
        {129, 10, 5, false, true, false},  {129, 10, 10, true, true, false}, {129, 10, 60, true, true, true},
        {0, 10, 5, false, false, false},   {0, 10, 59, true, false, false},  {0, 10, 66, true, false, true},
        {4, 10, 0, false, false, true},    {4, 0, 0, true, false, true},     {1, 0, 99, true, true, true},
        {128, 200, 99, false, false, true}};
    for (const SinkCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << "LOGMODE " << c.logMode << " verboseLevel " << c.verboseLevel
                                          << " level " << int(c.level));
        // Each case starts from an empty memo, a known status text and no boxes, so only this
        // case's guiPut shows in the checks.
        form.consoleMemo->clear();
        form.setStatusText(QStringLiteral("before"));
        boxes.clear();
        vn_utils::LOGMODE.store(c.logMode);
        vantle_gui::program().settings.verboseLevel = c.verboseLevel;

        vantle_gui::guiPut(c.level, "the line");

        EXPECT_EQ(form.statusText().toStdString(), c.status ? "the line" : "before");
        // A console line carries the level as two hex digits before the text: level 10 shows as
        // "0A: the line" and level 60 as "3C: the line".
        EXPECT_EQ(consoleLines(),
                  c.console ? std::vector<std::string>{vn_utils::intToHex(c.level, 2) + ": the line"}
                            : std::vector<std::string>{});
        EXPECT_EQ(boxes, c.box ? std::vector<std::string>{boxText("the line")} : std::vector<std::string>{});
    }
}

TEST_F(GuiSink, FramedLinesOfLevel99StartWith63) {
    vn_utils::LOGMODE.store(vn_utils::LOGMODE_CONSOLE);
    // vn_utils::put at level 99 reaches guiPut only through the onPut hook. The hook is cleared
    // right after the put, so nothing later goes through it. The expectations show a framed text:
    // the first console line is the prefix alone ("63: " is 99 in hex), the text comes on a later
    // line, and in the box a row of exclamation marks stands between the heading and the text.
    vn_utils::onPut.store(&vantle_gui::guiPut);
    vn_utils::put(99, "broken");
    vn_utils::onPut.store(nullptr);
    const std::vector<std::string> lines = consoleLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "63: ");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "broken"), lines.end());
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].find("VANTLE important message: \r\n!!!!!!!!!!\r\nbroken"), std::string::npos);
}

TEST_F(GuiSink, WhileTheSplashShowsTheStatusGoesToIt) {
    vantle_gui::program().settings.verboseLevel = 0;
    // The program owns one splash form; the test shows it by hand instead of going through the
    // start-up.
    TsplashForm* splash = vantle_gui::program().splashForm;
    ASSERT_NE(splash, nullptr);
    splash->show();
    // With verboseLevel 0, level 10 qualifies for the status. While the splash is visible the
    // status goes to the splash, and the form's status bar keeps "Loading...".
    vantle_gui::guiPut(10, "loading step");
    EXPECT_EQ(splash->status(), "loading step");
    EXPECT_EQ(form.statusText().toStdString(), "Loading...");
    // Closed by a click: later lines go to the status bar.
    splash->Image1Click();
    vantle_gui::guiPut(10, "next step");
    // After the click the splash keeps its last text and no longer receives lines.
    EXPECT_EQ(splash->status(), "loading step");
    EXPECT_EQ(form.statusText().toStdString(), "next step");
}

// The lines of the start-up come while the window is still hidden; the memo
// follows the newest line from then on, also while it has the focus.
TEST_F(GuiSink, TheConsoleShowsTheNewestLine) {
    vn_utils::LOGMODE.store(vn_utils::LOGMODE_CONSOLE);
    // A verboseLevel of 200 keeps every level-1 line off the status bar, so only the console is
    // exercised.
    vantle_gui::program().settings.verboseLevel = 200;
    QScrollBar* bar = form.consoleMemo->verticalScrollBar();
    // A hundred lines are more than the memo can show at once, so the vertical scroll bar has a
    // range to follow.
    for (int i = 0; i < 100; ++i)
        vantle_gui::guiPut(1, "start-up " + std::to_string(i));
    form.show();
    form.consoleMemo->setFocus();
    // Lets the show, the focus change and the first layout take effect before more lines arrive.
    QCoreApplication::processEvents();
    // A line wider than the memo brings the horizontal scroll bar; the window
    // is laid out again (the layout maximises it).
    vantle_gui::guiPut(1, "init: " + std::string(300, 'x'));
    QCoreApplication::processEvents();
    form.resize(form.width() + 300, form.height() + 200);
    QCoreApplication::processEvents();
    for (int i = 0; i < 3; ++i) {
        vantle_gui::guiPut(1, "later " + std::to_string(i));
        QCoreApplication::processEvents();
        // A positive maximum proves there is something to scroll, so value equal to maximum is a
        // real check and not 0 equal to 0.
        EXPECT_GT(bar->maximum(), 0);
        EXPECT_EQ(bar->value(), bar->maximum()) << i;
        // The last line is the one in view.
        const QTextBlock last = form.consoleMemo->document()->lastBlock();
        EXPECT_EQ(last.text().toStdString(), "01: later " + std::to_string(i));
        // The point 2 pixels in from the left and 4 above the viewport's bottom must fall in the
        // last block, so that line is drawn at the bottom of the view.
        EXPECT_TRUE(form.consoleMemo->cursorForPosition(QPoint(2, form.consoleMemo->viewport()->height() - 4))
                        .block() == last);
    }
}

// The start-up's lines come while the window shows, a wide one among them; the
// horizontal scroll bar that it brings comes once the line is laid out. The
// newest line stays whole above that bar, after the start-up, after each new
// line and after a new layout.
TEST_F(GuiSink, TheNewestLineShowsWholeAboveTheHorizontalScrollBar) {
    vn_utils::LOGMODE.store(vn_utils::LOGMODE_CONSOLE);
    vantle_gui::program().settings.verboseLevel = 200;
    QPlainTextEdit* memo = form.consoleMemo;
    form.show();
    QCoreApplication::processEvents();
    // The checks rely on the memo's size under the default layout, and the assertion stops early
    // if that layout differs. A hidden horizontal bar at first means any bar seen later is caused
    // by the wide line.
    ASSERT_EQ(memo->size(), QSize(208, 144));
    ASSERT_FALSE(memo->horizontalScrollBar()->isVisible());

    // Processes events first, then requires the newest block's text and a visible horizontal bar.
    // The line's rectangle, taken from the block's cursor rectangle across the full viewport
    // width, must lie inside the viewport and end above the bar's top edge.
    const auto expectNewestLineWhole = [memo](const std::string& newest) {
        QCoreApplication::processEvents();
        const QTextBlock last = memo->document()->lastBlock();
        EXPECT_EQ(last.text().toStdString(), newest);
        const QScrollBar* across = memo->horizontalScrollBar();
        EXPECT_TRUE(across->isVisible());
        // The line's rectangle, in the memo's coordinates.
        const QRect cursor = memo->cursorRect(QTextCursor(last));
        // cursorRect is in viewport coordinates; mapping the line and the viewport into the memo
        // puts both in the coordinates used for the bar's top.
        const QRect line(memo->viewport()->mapTo(memo, QPoint(0, cursor.top())),
                         QSize(memo->viewport()->width(), cursor.height()));
        const QRect view(memo->viewport()->mapTo(memo, QPoint(0, 0)), memo->viewport()->size());
        EXPECT_TRUE(view.contains(line)) << "line " << line.top() << ".." << line.bottom() << ", view "
                                         << view.top() << ".." << view.bottom();
        EXPECT_LT(line.bottom(), across->mapTo(memo, QPoint(0, 0)).y());
    };

    // As the start-up logs: many short lines, a wide one, the last few.
    for (int i = 0; i < 40; ++i)
        vantle_gui::guiPut(1, "init: step " + std::to_string(i));
    // The wide line, more than 120 characters plus its path text, is the one that brings the
    // horizontal bar.
    vantle_gui::guiPut(0, "init: machine index adding [" + std::string(120, 'G') + "\\Generators\\]...");
    vantle_gui::guiPut(10, "Initialization finished.");
    vantle_gui::guiPut(10, "ready to rok.");
    expectNewestLineWhole("0A: ready to rok.");

    // The memo as drawn after the start-up is saved as PNG beside the parent of the application
    // folder, and its path is printed so the image can be opened; saving must succeed.
    const QImage picture = memo->grab().toImage();
    const QString path = QFileInfo(QCoreApplication::applicationDirPath() + "/..").canonicalFilePath() +
                         "/console_memo_after_start.png";
    EXPECT_TRUE(picture.save(path, "PNG"));
    std::cout << "console memo: " << path.toStdString() << "\n";

    for (int i = 0; i < 3; ++i) {
        vantle_gui::guiPut(1, "later " + std::to_string(i));
        expectNewestLineWhole("01: later " + std::to_string(i));
    }
    // A new layout: the memo grows wider and higher, and back.
    form.resize(form.width() + 300, form.height() + 200);
    expectNewestLineWhole("01: later 2");
    // Shrinking back to the first size must also keep the newest line whole.
    form.resize(form.width() - 300, form.height() - 200);
    expectNewestLineWhole("01: later 2");
}

TEST_F(GuiSink, WithoutAWindowOnlyBoxesRemain) {
    Tvantle_form* saved = vantle_gui::program().form;
    vantle_gui::program().form = nullptr;
    vantle_gui::guiPut(70, "no window");
    // The window pointer is put back right after the put and before any check, so the program is
    // left as the fixture found it.
    vantle_gui::program().form = saved;
    EXPECT_EQ(boxes, std::vector<std::string>{boxText("no window")});
    // consoleLines reads this fixture's form, which the program could not reach during the put.
    EXPECT_TRUE(consoleLines().empty());
}

// A put from another thread touches no widget and never waits for the GUI
// thread (which is blocked in join here); the GUI thread shows the lines in
// order later and the boxes coalesce.
TEST_F(GuiSink, PutFromAWorkerThreadIsPostedAndBoxesCoalesce) {
    // Once installed, boxes go through vn_gui_messagebox instead of recordBox; the presenter
    // records each text the GUI thread finally shows.
    vn_gui_messagebox::install();
    std::vector<std::string> presented;
    vn_gui_messagebox::setPresenter([&presented](const std::string& text, const std::string&, int) {
        presented.push_back(text);
        return vn_messagebox::IDOK;
    });
    // Console plus file, so the test can see both the lines written to the file at once and the
    // lines shown later.
    vn_utils::LOGMODE.store(vn_utils::LOGMODE_CONSOLE | vn_utils::LOGMODE_FILE);
    vantle_gui::program().settings.verboseLevel = 10;
    vn_utils::onPut.store(&vantle_gui::guiPut);

    std::thread worker([] {
        for (int i = 0; i < 50; ++i)
            vn_utils::put(static_cast<std::uint8_t>(i % 2 ? 10 : 66), "worker " + std::to_string(i));
    });
    worker.join();
    vn_utils::onPut.store(nullptr);

    // Nothing shown yet; the log file has every line already.
    EXPECT_TRUE(consoleLines().empty());
    EXPECT_EQ(form.statusText().toStdString(), "Loading...");
    EXPECT_TRUE(presented.empty());
    const std::string file = vn_test::readFile(vn_utils::LOGFILE_FILENAME());
    // The log file already holds the worker's last line, written on the worker thread before the
    // join returned.
    EXPECT_NE(file.find("worker 49"), std::string::npos);

    // Only now does the GUI thread handle what the worker left for it.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();

    std::vector<std::string> expected;
    for (int i = 0; i < 50; ++i)
        if (i % 2)
            expected.push_back("0A: worker " + std::to_string(i));
    std::vector<std::string> shown;
    // Only the level-10 lines, prefixed "0A: ", are compared in order; the level-66 lines are left
    // out of this check.
    for (const std::string& line : consoleLines())
        if (line.starts_with("0A: "))
            shown.push_back(line);
    EXPECT_EQ(shown, expected);
    // The status ends with the last line logged, "worker 49", which shows that the lines were
    // applied in order.
    EXPECT_EQ(form.statusText().toStdString(), "worker 49");
    // 25 important lines, far fewer boxes: one pending box takes the repeats.
    EXPECT_GE(presented.size(), 1u);
    EXPECT_LE(presented.size(), vn_gui_messagebox::MAX_PENDING);
    ASSERT_FALSE(presented.empty());
    EXPECT_NE(presented.front().find("VANTLE important message: "), std::string::npos);

    // Removes the presenter and the installed box path, then puts recordBox back as the handler
    // the rest of the fixture expects.
    vn_gui_messagebox::setPresenter({});
    vn_gui_messagebox::uninstall();
    vn_messagebox::setHandler(&recordBox);
}

// Adds a song whose host info differs from the spin edits' values: 140 BPM, 3 beats per measure, 8
// rows per beat, 6 ticks per row, playing.
class TempoHook : public GuiSink {
protected:
    TempoHook() {
        song.HOSTINFO.BEATSPERMIN = 140;
        song.HOSTINFO.BEATSPERMEASURE = 3;
        song.HOSTINFO.ROWSPERBEAT = 8;
        song.HOSTINFO.TICKSPERROW = 6;
        song.HOSTINFO.PLAYING = true;
    }
    Tvn_song song;
};

TEST_F(TempoHook, SpinEditsAndPlayButtonFollowTheSong) {
    int guardSeen = -1;
    // The slot runs while the hook sets BPM and notes TPRSpinEdit1Tag at that moment.
    QObject::connect(form.BPMSpinEdit1, &QSpinBox::valueChanged, [&] { guardSeen = form.TPRSpinEdit1Tag; });
    vantle_gui::songOnMasterChange(&song);
    EXPECT_EQ(form.BPMSpinEdit1->value(), 140);
    EXPECT_EQ(form.MeasSpinEdit1->value(), 3);
    EXPECT_EQ(form.RPBSpinEdit1->value(), 8);
    EXPECT_EQ(form.TPRSpinEdit1->value(), 6);
    EXPECT_TRUE(form.playButt->Checked());
    // The tag is 1 while the hook writes the values and 0 afterwards, so a value-changed handler
    // can tell the hook's writes apart.
    EXPECT_EQ(guardSeen, 1);
    EXPECT_EQ(form.TPRSpinEdit1Tag, 0);
}

TEST_F(TempoHook, TheFieldWithTheFocusIsLeftAlone) {
    form.show();
    form.activateWindow();
    form.BPMSpinEdit1->setFocus();
    QCoreApplication::processEvents();
    ASSERT_TRUE(form.BPMSpinEdit1->hasFocus());
    vantle_gui::songOnMasterChange(&song);
    // The focused BPM field keeps 100, its value before the hook, while the other fields take the
    // song's values.
    EXPECT_EQ(form.BPMSpinEdit1->value(), 100);
    EXPECT_EQ(form.TPRSpinEdit1->value(), 6);
    EXPECT_EQ(form.MeasSpinEdit1->value(), 3);
}

TEST_F(TempoHook, FromAWorkerThreadTheHeartbeatShowsItOnce) {
    // The heartbeat reads program().song, so the test puts a fresh song with 150 BPM there and
    // restores the saved one at the end.
    std::unique_ptr<Tvn_song> saved = std::move(vantle_gui::program().song);
    vantle_gui::program().song = std::make_unique<Tvn_song>();
    Tvn_song& programSong = *vantle_gui::program().song;
    storeRelaxed(programSong.HOSTINFO.BEATSPERMIN, std::int32_t{150});
    int changes = 0;
    QObject::connect(form.BPMSpinEdit1, &QSpinBox::valueChanged, [&] { ++changes; });
    // Twenty hook calls from a thread that is not the GUI thread.
    std::thread worker([&programSong] {
        for (int i = 0; i < 20; ++i)
            vantle_gui::songOnMasterChange(&programSong);
    });
    worker.join();
    // Processing events does not apply the worker's calls; the value stays 100 until heartbeatTick
    // runs.
    QCoreApplication::processEvents();
    EXPECT_EQ(form.BPMSpinEdit1->value(), 100);
    form.heartbeatTick();
    EXPECT_EQ(form.BPMSpinEdit1->value(), 150);
    form.heartbeatTick();
    // Twenty calls and two ticks give one change: the second tick finds nothing new to show.
    EXPECT_EQ(changes, 1);
    vantle_gui::program().song = std::move(saved);
}

} // namespace
