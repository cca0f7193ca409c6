// Seeded random use of the whole program: key presses, clicks, drags and wheel
// turns on whatever widgets show, menu and popup choices (Respawn and the
// configuration editor's "Save and Apply" included), every dialog answered by a
// scripted presenter. The program must come through responding, with no
// exception of a kind the program does not raise itself. A failure names its
// seed; VANTLE_RANDOM_SEED replays one.
#include "vn_program_fixture.h"

#include "test_vn_input.h"
#include "vn_control.h"
#include "vn_gui_button.h"
#include "vn_gui_form.h"
#include "vn_machines.h"
#include "vn_song.h"

#include <Qsci/qsciscintilla.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {

using vn_program_test::ProgramTest;

constexpr int STEPS = 1500;

std::vector<std::string> reports; // boxes that report an exception
int boxes = 0;
// One engine makes every random choice, in the fixture and in the box handler alike. Seeding it
// fixes the whole sequence of choices, provided the program shows its boxes and dialogs in the
// same order.
std::mt19937 generator;

// Questions are answered Yes one time in three: the song is not cleared at once.
int recordingBox(std::string_view text, std::string_view, int flags) {
    // Every box counts, whether or not it reports an exception. The count only appears in the
    // summary printed for each seed.
    ++boxes;
    // Either of the two markers is enough to record the box's full text. Each recorded text is
    // later checked with isProgramError.
    if (text.find("!!! EXCEPTION") != std::string_view::npos ||
        text.find("EXCEPTION message=[") != std::string_view::npos)
        reports.emplace_back(text);
    // The low four bits of the flags select the button set. Any set other than Yes/No is answered
    // OK and takes no random number.
    if ((flags & 0xF) != vn_messagebox::MB_YESNO)
        return vn_messagebox::IDOK;
    // This draws from the shared generator, so answering a question moves the whole random
    // sequence on by one.
    return generator() % 3 == 0 ? vn_messagebox::IDYES : vn_messagebox::IDNO;
}

// An exception that the program raises on purpose reports one of its own
// classes (EInOutError, ERangeError, ...); any other kind is a fault that escaped.
bool isProgramError(const std::string& report) {
    // This is a plain substring search. A report containing "class=[ERangeError]" passes. A report
    // that has no class field, or names a class not starting with E, fails.
    return report.find("class=[E") != std::string::npos;
}

// The constructor runs after ProgramTest's, so its box handler and presenters replace the ones the
// base installs. The base destructor still clears them.
class RandomInput : public ProgramTest {
protected:
    RandomInput() {
        // reports is a namespace-level global and outlives each fixture, so it is cleared here and
        // again before each seed.
        reports.clear();
        vn_messagebox::setHandler(&recordingBox);
        // The file names below are joined to this path by plain concatenation, e.g. songs +
        // "garbage.bmx", so it must end with a separator.
        songs = programFolder.makeFolder("songs");
        // Files the open and merge dialogs offer: a whole song, cut ones, garbage.
        programFolder.writeFile("songs/garbage.bmx", std::string(700, '\x5a'));
        programFolder.writeFile("songs/empty.vantle", "");
        // The XML stops in the middle of an open tag.
        programFolder.writeFile("songs/cut.vantle",
                                "<?xml version=\"1.0\"?>\r\n<song name=\"cut\"><hostInfo ticksPerRow=\"3\" ");
        // The presenter captures this, because fileAnswer reads and writes the fixture's songs and
        // saved members.
        vn_gui_dialogs::setFilePresenter(
            [this](vn_gui_dialogs::FileDialogKind kind, const vn_gui_dialogs::FileDialogRequest& request) {
                return fileAnswer(kind, request);
            });
        vn_gui_dialogs::setInputPresenter(
            [this](const std::string&, const std::string&,
                   const std::string& defaultText) -> std::optional<std::string> {
                const std::string answers[] = {"", "7", "-3", "Tune", "999999999999", std::string(300, 'x')};
                // below(8) gives 0..7. Picks 0 to 5 return the fixed answers, 6 returns the
                // dialog's own default text, and 7 returns nullopt, which is a cancel.
                const int pick = below(8);
                if (pick >= 6)
                    return pick == 6 ? std::optional<std::string>(defaultText) : std::nullopt;
                return answers[pick];
            });
    }

    // The result is uniform over 0..n-1 inclusive, so n must be at least 1. For n = 1 it is always
    // 0.
    int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(generator); }
    // chance(30) is true when below(100) lands in 0..29, which is 30 times in 100.
    bool chance(int percent) { return below(100) < percent; }

    vn_gui_dialogs::FileDialogResult fileAnswer(vn_gui_dialogs::FileDialogKind kind,
                                                const vn_gui_dialogs::FileDialogRequest& request) {
        // The answer starts as a cancel that keeps the request's own name and filter. It is
        // returned unchanged when chance(30) holds.
        vn_gui_dialogs::FileDialogResult result{false, request.fileName, request.filterIndex};
        if (chance(30))
            return result; // cancelled
        result.accepted = true;
        if (kind == vn_gui_dialogs::FileDialogKind::save) {
            // Every writer but the wave render, whose whole-song render is slow.
            const int filters[] = {1, 2, 4, 5, 6, 7};
            result.filterIndex = filters[below(6)];
            // The name has no extension, so saves reuse at most three names: saved0, saved1 and
            // saved2.
            result.fileName = songs + "saved" + std::to_string(below(3));
            // Only a filter-1 save is remembered, and only half the time, with ".vantle" appended.
            // Later open dialogs may then offer it, whether or not the write succeeded.
            if (result.filterIndex == 1 && chance(50))
                saved = result.fileName + ".vantle";
            return result;
        }
        // Three prepared files, plus one that is never written.
        std::vector<std::string> choices = {songs + "garbage.bmx", songs + "empty.vantle",
                                            songs + "cut.vantle", songs + "missing.bmx"};
        // Once a save has been remembered, it becomes a fifth choice.
        if (!saved.empty())
            choices.push_back(saved);
        result.fileName = choices[static_cast<std::size_t>(below(static_cast<int>(choices.size())))];
        return result;
    }

    // Every visible widget of the program that takes input.
    std::vector<QWidget*> targets() const {
        std::vector<QWidget*> result;
        // allWidgets spans every window, so controls in other top-level windows, such as a
        // configuration editor's text editor, are targets too.
        for (QWidget* widget : QApplication::allWidgets()) {
            // Menus are left out here. Open popups are handled by choosePopupEntry instead.
            if (!widget->isVisible() || qobject_cast<QMenu*>(widget) || qobject_cast<QMenuBar*>(widget))
                continue;
            if (qobject_cast<Tvn_control*>(widget) || qobject_cast<QsciScintilla*>(widget) ||
                widget == form.get())
                result.push_back(widget);
        }
        return result;
    }

    QPoint pointIn(const QWidget* widget) {
        // The point lies inside the widget, e.g. width 200 gives x in 0..199. A zero-size widget
        // gives 0, because of the max with 1.
        return QPoint(below(std::max(widget->width(), 1)), below(std::max(widget->height(), 1)));
    }

    Qt::KeyboardModifiers modifiers() {
        // Three independent draws are made on every call, so the call always consumes three
        // numbers: Shift 20%, Control 15%, Alt 5%.
        Qt::KeyboardModifiers result = Qt::NoModifier;
        if (chance(20))
            result |= Qt::ShiftModifier;
        if (chance(15))
            result |= Qt::ControlModifier;
        if (chance(5))
            result |= Qt::AltModifier;
        return result;
    }

    void pressKey(QWidget* widget) {
        static const int keys[] = {Qt::Key_Left,   Qt::Key_Right,     Qt::Key_Up,     Qt::Key_Down,
                                   Qt::Key_PageUp, Qt::Key_PageDown,  Qt::Key_Home,   Qt::Key_End,
                                   Qt::Key_Return, Qt::Key_Enter,     Qt::Key_Escape, Qt::Key_Delete,
                                   Qt::Key_Insert, Qt::Key_Backspace, Qt::Key_Tab,    Qt::Key_Space,
                                   Qt::Key_Plus,   Qt::Key_Minus,     Qt::Key_Period, Qt::Key_F2,
                                   Qt::Key_F5,     Qt::Key_F6,        Qt::Key_F8,     Qt::Key_F9};
        // Modifiers are drawn before the choice of key kind, so both kinds of key get them.
        const Qt::KeyboardModifiers held = modifiers();
        if (chance(45)) {
            // The string has 38 characters, and below(38) can pick each one.
            const char text = "0123456789abcdefghijklmnopqrstuvwxyz,;"[below(38)];
            // Qt's letter and digit key codes are consecutive, so 'c' maps to Key_A + 2, which is
            // Key_C. ',' and ';' keep their character codes, which equal Qt's codes for those
            // keys.
            const int key = text >= 'a'                  ? Qt::Key_A + (text - 'a')
                            : text >= '0' && text <= '9' ? Qt::Key_0 + (text - '0')
                                                         : text;
            // A press can close a window or rebuild the layout. The release is sent only while the
            // widget still exists.
            QPointer<QWidget> target(widget);
            vn_test_input::key(widget, key, held, QString(QChar(text)));
            if (target)
                vn_test_input::key(widget, key, held, QString(QChar(text)), QEvent::KeyRelease);
            return;
        }
        // In the other 55% of cases, a named key is sent with no text.
        const int key = keys[below(static_cast<int>(std::size(keys)))];
        QPointer<QWidget> target(widget);
        vn_test_input::key(widget, key, held);
        if (target)
            vn_test_input::key(widget, key, held, QString(), QEvent::KeyRelease);
    }

    void click(QWidget* widget) {
        // Left appears twice, so left is chosen half the time, and right and middle a quarter
        // each.
        const Qt::MouseButton buttons[] = {Qt::LeftButton, Qt::LeftButton, Qt::RightButton, Qt::MiddleButton};
        const Qt::MouseButton button = buttons[below(4)];
        const QPoint at = pointIn(widget);
        QPointer<QWidget> target(widget);
        // The press carries random modifiers; the release below carries none.
        vn_test_input::press(widget, at, button, modifiers());
        if (target)
            vn_test_input::release(widget, at, button);
        // A double click comes only after the first release. The extra release that may follow has
        // no press of its own.
        if (target && chance(15))
            vn_test_input::doubleClick(widget, at, button);
        if (target && chance(15))
            vn_test_input::release(widget, at, button);
    }

    void drag(QWidget* widget) {
        // The left button is used 80% of the time, the right button otherwise.
        const Qt::MouseButton button = chance(80) ? Qt::LeftButton : Qt::RightButton;
        QPointer<QWidget> target(widget);
        QPoint at = pointIn(widget);
        vn_test_input::press(widget, at, button, modifiers());
        // below(6) gives 0..5, so the loop runs one to six moves. It stops early if the widget is
        // destroyed.
        for (int move = below(6); move >= 0 && target; --move) {
            // Each move shifts both axes by -40..40, so the pointer may leave the widget.
            at += QPoint(below(81) - 40, below(81) - 40);
            vn_test_input::move(widget, at, button);
        }
        if (target)
            vn_test_input::release(widget, at, button);
    }

    // A menu choice of the main window (Quit excepted: the window must stay).
    void chooseAction() {
        std::vector<QAction*> actions;
        // findChildren searches recursively, so actions inside menus count. Separators, submenu
        // holders, disabled actions and Quit are skipped.
        for (QAction* action : form->findChildren<QAction*>())
            if (action != form->quitAction && !action->isSeparator() && !action->menu() &&
                action->isEnabled())
                actions.push_back(action);
        // With no candidate, nothing is triggered and no random number is drawn.
        if (!actions.empty())
            actions[static_cast<std::size_t>(below(static_cast<int>(actions.size())))]->trigger();
    }

    // An entry of the popup menu that shows, if one does, then it closes.
    void choosePopupEntry() {
        // Only a popup that is a QMenu is used. Otherwise the step does nothing.
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu)
            return;
        // Triggering an entry may delete the menu, so the menu is tracked through a QPointer.
        QPointer<QMenu> shown(menu);
        std::vector<QAction*> actions;
        for (QAction* action : menu->actions())
            if (!action->isSeparator() && action->isEnabled())
                actions.push_back(action);
        if (!actions.empty()) {
            QAction* action = actions[static_cast<std::size_t>(below(static_cast<int>(actions.size())))];
            // Submenus are followed one level deep. If the submenu has no enabled entry, the
            // holder action itself is triggered.
            if (QMenu* sub = action->menu()) {
                std::vector<QAction*> entries;
                for (QAction* entry : sub->actions())
                    if (!entry->isSeparator() && entry->isEnabled())
                        entries.push_back(entry);
                if (!entries.empty())
                    action = entries[static_cast<std::size_t>(below(static_cast<int>(entries.size())))];
            }
            // The popup is closed before the action runs, so the action never runs under an open
            // popup.
            if (shown)
                shown->hide();
            action->trigger();
        }
        // This second hide also closes a menu that had no enabled entries, where the earlier hide
        // never ran.
        if (shown)
            shown->hide();
    }

    // The configuration editor's "Save and Apply", the editor opened when none is.
    void saveAndApply() {
        Tvn_gui_button* button = nullptr;
        // Every visible top-level window is searched. If several are named configEditor, the last
        // one's button is used.
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (widget->isVisible() && widget->objectName() == QStringLiteral("configEditor"))
                button = widget->findChild<Tvn_gui_button*>(QStringLiteral("configApplyButton"));
        // With no editor open, this step only opens one. A later saveAndApply step does the click.
        if (!button) {
            form->ConfigAction1->trigger();
            return;
        }
        vn_test_input::click(button, QPoint(2, 2));
    }

    void step() {
        // 0–3 is a menu action (4%), 4 is Respawn (1%), 5 is Save and Apply (1%), 6–13 is a popup
        // entry (8%) and 14–15 is a heartbeat tick (2%). The rest is input: keys 16–49, clicks
        // 50–74, drags 75–89 and the wheel 90–99.
        const int kind = below(100);
        if (kind < 4) {
            chooseAction();
        } else if (kind < 5) {
            form->RespawnMenuItem1->trigger();
        } else if (kind < 6) {
            saveAndApply();
        } else if (kind < 14) {
            choosePopupEntry();
        } else if (kind < 16) {
            // start disables the update timer, so the heartbeat runs only when a step calls it,
            // through guarded as start does.
            vn_gui::guarded([this] { form->Timer1Timer(); });
        } else {
            const std::vector<QWidget*> widgets = targets();
            // With no target, the step returns before processEvents below.
            if (widgets.empty())
                return;
            QWidget* widget = widgets[static_cast<std::size_t>(below(static_cast<int>(widgets.size())))];
            if (kind < 50)
                pressKey(widget);
            else if (kind < 75)
                click(widget);
            else if (kind < 90)
                drag(widget);
            else
                vn_test_input::wheel(widget, pointIn(widget), chance(50) ? 120 : -120, modifiers());
        }
        // Posted and queued work from this step runs before the next step begins.
        QApplication::processEvents();
    }

    // The program still answers: a queued call runs and the window shows a song.
    ::testing::AssertionResult responds() {
        // Any open popup is closed first.
        if (auto* menu = QApplication::activePopupWidget())
            menu->hide();
        bool ran = false;
        // A queued call runs only when the event loop dispatches it, so ran shows that
        // processEvents still delivers events.
        QMetaObject::invokeMethod(
            form.get(), [&ran] { ran = true; }, Qt::QueuedConnection);
        QApplication::processEvents();
        if (!ran)
            return ::testing::AssertionFailure() << "a queued call did not run";
        if (!form->isVisible())
            return ::testing::AssertionFailure() << "the main window is gone";
        if (!program.song)
            return ::testing::AssertionFailure() << "the program has no song";
        return ::testing::AssertionSuccess();
    }

    std::string songs;
    // Empty until fileAnswer remembers a filter-1 save.
    std::string saved;
    vn_test::FakeClock clock; // the pauses around edits
};

TEST_F(RandomInput, TheProgramComesThroughSeededRandomUse) {
    // Three fixed seeds are used. Setting VANTLE_RANDOM_SEED replaces them with the single seed it
    // names.
    std::vector<std::uint32_t> seeds = {1, 39, 2026};
    if (const char* replay = std::getenv("VANTLE_RANDOM_SEED"))
        seeds = {static_cast<std::uint32_t>(std::strtoul(replay, nullptr, 10))};
    for (const std::uint32_t seed : seeds) {
        SCOPED_TRACE("seed " + std::to_string(seed) + " (VANTLE_RANDOM_SEED=" + std::to_string(seed) +
                     " replays it)");
        std::cout << "random input: seed " << seed << std::endl;
        generator.seed(seed);
        reports.clear();
        boxes = 0;
        // Each seed gets a fresh window and program state. The song files written by the
        // constructor, and any saved ones, stay in the folder.
        form.reset();
        vn_shell_test::resetProgram();
        start();
        ASSERT_TRUE(program.song);
        ASSERT_EQ(program.song->MACHINES->NUM, 3); // the demo song
        for (int i = 0; i < STEPS; ++i) {
            step();
            // A fatal failure ends the whole test, including any seeds not yet run.
            if (::testing::Test::HasFatalFailure())
                return;
        }
        EXPECT_TRUE(responds());
        std::cout << "random input: seed " << seed << ": " << boxes << " boxes, " << reports.size()
                  << " exception reports, " << program.song->MACHINES->NUM << " machines at the end"
                  << std::endl;
        for (const std::string& report : reports) {
            std::cout << "  " << report.substr(0, 300) << std::endl;
            // Each recorded report is printed (its first 300 characters) and must name one of the
            // program's own exception classes.
            EXPECT_TRUE(isProgramError(report)) << report;
        }
    }
}

} // namespace
