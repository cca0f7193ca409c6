/*
 * Tests Tvn_control, a QWidget subclass that turns Qt input events into virtual handlers and On...
 * callbacks, and paints through a Canvas into an Image. Recorder overrides the handlers to log
 * their order as strings. The ControlTest fixture places one at (10,10), 50x40, on a shown 200x100
 * host, and logs clicks through OnClick. Events are sent with helpers such as press, release,
 * click, move, wheel and key. The tests check handler order, shift state and coordinates, context
 * menus, per-event values, exception reporting, painting and redraws, LCL-named properties and
 * ownership.
 */
#include "test_vn_input.h"
#include "vn_control.h"
#include "vn_lcl.h"
#include "vn_qt_app.h"
#include "vn_test_support.h"

#include <QImage>
#include <QMenu>
#include <QPointer>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using namespace vn_test_input;

namespace {

// Records the virtual handlers in the order they run.
class Recorder : public Tvn_control {
public:
    // Handler calls in the order they ran, formatted so whole sequences compare as string vectors.
    // In the tests left is button 0, right 1 and middle 2.
    std::vector<std::string> calls;
    // Number of Paint calls, used to tell whether a redraw happened.
    int paints = 0;
    bool throwOnMouseDown = false;
    // The shift state read through EventShift inside DblClick, checked later for ssDouble.
    TShiftState dblClickShift = 0;
    // Colour Paint fills with, green in the 0x00BBGGRR layout. Tests change it so each new frame
    // is visible.
    TColor fill = 0x00FF00;

protected:
    void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) override {
        // Adds "double" when ssDouble is set, so the press of a double click can be told apart.
        calls.push_back("down " + std::to_string(Button) + (Shift & ssDouble ? " double" : "") + " " +
                        std::to_string(X) + "," + std::to_string(Y));
        // Throws after recording but before the base handler runs, to test how the control reports
        // the exception.
        if (throwOnMouseDown)
            throw std::runtime_error("down failed");
        // Calls the base so the control's own handling still runs after the record.
        Tvn_control::MouseDown(Button, Shift, X, Y);
    }
    void MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) override {
        calls.push_back("up " + std::to_string(Button));
        Tvn_control::MouseUp(Button, Shift, X, Y);
    }
    void DblClick() override {
        calls.push_back("dblclick");
        dblClickShift = EventShift();
        Tvn_control::DblClick();
    }
    void DoContextPopup(TPoint MousePos, bool& Handled) override {
        calls.push_back("popup " + std::to_string(MousePos.X) + "," + std::to_string(MousePos.Y));
        Tvn_control::DoContextPopup(MousePos, Handled);
    }
    void Paint() override {
        ++paints;
        // Fills the whole client area with fill, so a single pixel tells which frame is shown.
        Canvas().Brush = Tvn_brush{fill, bsSolid};
        Canvas().FillRect(ClientRect());
    }
};

class ControlTest : public ::testing::Test {
protected:
    ControlTest() {
        host.resize(200, 100);
        control = new Recorder;
        control->setParentControl(&host);
        // SetBounds takes left, top, width and height. Host point (12,12) is control point (2,2).
        control->SetBounds(10, 10, 50, 40);
        // Checks that the sender is the control itself, and logs the click after the handler
        // entries.
        control->OnClick = [this](QObject* sender) {
            EXPECT_EQ(sender, control);
            control->calls.push_back("click");
        };
        // Shown so the control receives input and paints.
        host.show();
    }
    // Captures the program log; the exception test counts entries in it.
    vn_test::LogCapture log;
    QWidget host;
    Recorder* control = nullptr;
};

// A left press and release inside the control give MouseDown, MouseUp, then the click.
TEST_F(ControlTest, PressAndReleaseGiveMouseDownMouseUpThenClick) {
    press(control, QPoint(5, 6));
    release(control, QPoint(5, 6));
    EXPECT_EQ(control->calls, (std::vector<std::string>{"down 0 5,6", "up 0", "click"}));
}

TEST_F(ControlTest, NoClickForAReleaseOutsideOrAnotherButton) {
    press(control, QPoint(5, 6));
    // x 80 is outside the 50-pixel-wide control, so there is no click. The middle button never
    // clicks even inside.
    release(control, QPoint(80, 6));
    press(control, QPoint(5, 6), Qt::MiddleButton);
    release(control, QPoint(5, 6), Qt::MiddleButton);
    EXPECT_EQ(control->calls, (std::vector<std::string>{"down 0 5,6", "up 0", "down 2 5,6", "up 2"}));
}

// The popup request comes only after the release, at the press point.
TEST_F(ControlTest, RightButtonOpensTheContextMenuAfterTheRelease) {
    press(control, QPoint(7, 8), Qt::RightButton);
    EXPECT_EQ(control->calls, (std::vector<std::string>{"down 1 7,8"}));
    release(control, QPoint(7, 8), Qt::RightButton);
    EXPECT_EQ(control->calls, (std::vector<std::string>{"down 1 7,8", "up 1", "popup 7,8"}));
}

// With a popup menu set, a right click shows it unless OnContextPopup sets Handled.
TEST_F(ControlTest, PopupMenuOpensUnlessTheEventHandlesIt) {
    QMenu menu;
    int shown = 0;
    QObject::connect(&menu, &QMenu::aboutToShow, [&shown] { ++shown; });
    control->setPopupMenu(&menu);
    click(control, QPoint(3, 3), Qt::RightButton);
    EXPECT_EQ(shown, 1);
    // Hidden so the second right click could show it again if it were not handled.
    menu.hide();
    control->OnContextPopup = [](QObject*, TPoint, bool& handled) { handled = true; };
    click(control, QPoint(3, 3), Qt::RightButton);
    EXPECT_EQ(shown, 1);
}

// Qt's double-click event stands for the second press. It gives MouseDown with ssDouble, then
// DblClick, and its release gives no second click.
TEST_F(ControlTest, DoubleClickRunsThePressThenTheDoubleClickAndNoSecondClick) {
    press(control, QPoint(4, 4));
    release(control, QPoint(4, 4));
    doubleClick(control, QPoint(4, 4));
    release(control, QPoint(4, 4));
    EXPECT_EQ(control->calls, (std::vector<std::string>{"down 0 4,4", "up 0", "click", "down 0 double 4,4",
                                                        "dblclick", "up 0"}));
}

// The shift state combines modifier keys with held buttons: a left press with Shift+Ctrl gives
// ssShift|ssCtrl|ssLeft.
TEST_F(ControlTest, EventsCarryTheShiftStateAndCoordinates) {
    TShiftState downShift = 0;
    TShiftState moveShift = 0;
    int moveX = -1;
    int moveY = -1;
    control->OnMouseDown = [&](QObject*, TMouseButton, TShiftState shift, int, int) { downShift = shift; };
    control->OnMouseMove = [&](QObject*, TShiftState shift, int x, int y) {
        moveShift = shift;
        moveX = x;
        moveY = y;
    };
    press(control, QPoint(1, 2), Qt::LeftButton, Qt::ShiftModifier | Qt::ControlModifier);
    EXPECT_EQ(downShift, ssShift | ssCtrl | ssLeft);
    move(control, QPoint(30, 20), Qt::LeftButton, Qt::AltModifier);
    EXPECT_EQ(moveShift, ssAlt | ssLeft);
    EXPECT_EQ(moveX, 30);
    EXPECT_EQ(moveY, 20);
    // Moves without a button arrive too (mouse tracking).
    move(control, QPoint(2, 3));
    // No button and no modifier give 0.
    EXPECT_EQ(moveShift, 0u);
    EXPECT_EQ(moveX, 2);
}

// The wheel has no entry in seen and is checked through wheelDelta. Resize comes from setWidth,
// since the callback was set after the fixture's SetBounds.
TEST_F(ControlTest, EnterLeaveWheelAndResizeEvents) {
    std::vector<std::string> seen;
    control->OnMouseEnter = [&](QObject*) { seen.push_back("enter"); };
    control->OnMouseLeave = [&](QObject*) { seen.push_back("leave"); };
    control->OnResize = [&](QObject*) { seen.push_back("resize"); };
    int wheelDelta = 0;
    control->OnMouseWheel = [&](QObject*, TShiftState shift, int delta, TPoint, bool& handled) {
        wheelDelta = delta;
        // Handled only while Ctrl is held, as in the wheel event sent below.
        handled = (shift & ssCtrl) != 0;
    };
    enter(control);
    leave(control);
    wheel(control, QPoint(3, 3), -120, Qt::ControlModifier);
    control->setWidth(60);
    EXPECT_EQ(seen, (std::vector<std::string>{"enter", "leave", "resize"}));
    EXPECT_EQ(wheelDelta, -120);
}

// Qt keys arrive as virtual keys: A is 65 and F5 is 116. Shift 1 is the state that ShiftModifier
// gives here.
TEST_F(ControlTest, KeysArriveAsVirtualKeysAndCharacters) {
    std::vector<std::string> seen;
    control->OnKeyDown = [&](QObject*, std::uint16_t& key, TShiftState shift) {
        seen.push_back("down " + std::to_string(key) + " " + std::to_string(shift));
        // Setting key to 0 in OnKeyDown suppresses the following OnKeyPress, so F5's text "x" is
        // never pressed.
        if (key == VK_F5)
            key = 0; // taken: no character follows
    };
    control->OnKeyPress = [&](QObject*, char& key) { seen.push_back(std::string("press ") + key); };
    control->OnKeyUp = [&](QObject*, std::uint16_t& key, TShiftState) {
        seen.push_back("up " + std::to_string(key));
    };
    // A key release gives only OnKeyUp.
    key(control, Qt::Key_A, Qt::ShiftModifier, "A");
    key(control, Qt::Key_A, Qt::ShiftModifier, "A", QEvent::KeyRelease);
    key(control, Qt::Key_F5, Qt::NoModifier, "x");
    EXPECT_EQ(seen, (std::vector<std::string>{"down 65 1", "press A", "up 65", "down 116 0"}));
}

// EventShift and EventScanCode report the event being handled, read from inside its handler.
TEST_F(ControlTest, HandlersReadTheShiftStateAndScanCodeOfTheirEvent) {
    doubleClick(control, QPoint(4, 4), Qt::LeftButton, Qt::ControlModifier);
    EXPECT_EQ(control->dblClickShift, ssCtrl | ssLeft | ssDouble);

    TShiftState wheelShift = 0;
    control->OnMouseWheel = [&](QObject* sender, TShiftState, int, TPoint, bool&) {
        wheelShift = static_cast<Tvn_control*>(sender)->EventShift();
    };
    wheel(control, QPoint(3, 3), 120, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(wheelShift, ssCtrl | ssShift);

    // Key events without a keyboard's own code (offscreen) give the US layout's.
    std::vector<std::string> seen;
    const auto note = [&](const char* what) {
        seen.push_back(std::string(what) + " " + std::to_string(control->EventScanCode()) + " " +
                       std::to_string(control->EventShift()));
    };
    control->OnKeyDown = [&](QObject*, std::uint16_t&, TShiftState) { note("down"); };
    control->OnKeyPress = [&](QObject*, char&) { note("press"); };
    control->OnKeyUp = [&](QObject*, std::uint16_t&, TShiftState) { note("up"); };
    key(control, Qt::Key_Z, Qt::ShiftModifier, "Z");
    key(control, Qt::Key_Z, Qt::ShiftModifier, "Z", QEvent::KeyRelease);
    // Z gives scan code 44 and the Shift state in all three handlers.
    EXPECT_EQ(seen, (std::vector<std::string>{"down 44 1", "press 44 1", "up 44 1"}));

    // Outside a handler there is no event.
    EXPECT_EQ(control->EventShift(), 0u);
    // Outside any handler both read as 0.
    EXPECT_EQ(control->EventScanCode(), 0);
}

// A mouse press sent from inside OnKeyDown sees its own values: no scan code, Alt plus the right
// button. After it returns, the key event's values are back: scan code 16 for Q, and Ctrl.
TEST_F(ControlTest, AnEventHandledInsideAnotherLeavesTheOuterEventsValues) {
    std::vector<std::string> seen;
    control->OnMouseDown = [&](QObject*, TMouseButton, TShiftState, int, int) {
        seen.push_back("inner " + std::to_string(control->EventScanCode()) + " " +
                       std::to_string(control->EventShift()));
    };
    control->OnKeyDown = [&](QObject*, std::uint16_t&, TShiftState) {
        press(control, QPoint(2, 2), Qt::RightButton, Qt::AltModifier);
        seen.push_back("outer " + std::to_string(control->EventScanCode()) + " " +
                       std::to_string(control->EventShift()));
    };
    key(control, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(seen, (std::vector<std::string>{"inner 0 " + std::to_string(ssAlt | ssRight),
                                              "outer 16 " + std::to_string(ssCtrl)}));
}

// Tab normally moves focus and never reaches OnKeyDown; with WantTabs it arrives as VK_TAB. The
// second tab-stop control gives Tab a place to move focus to.
TEST_F(ControlTest, TabReachesTheControlOnlyWhenItWantsTabs) {
    std::vector<std::uint16_t> keys;
    control->OnKeyDown = [&](QObject*, std::uint16_t& key, TShiftState) { keys.push_back(key); };
    auto* other = new Recorder;
    other->setParentControl(&host);
    other->setTabStop(true);
    control->setTabStop(true);
    host.activateWindow();
    control->SetFocus();
    QApplication::processEvents();
    // The test needs real keyboard focus, which some platforms do not give.
    if (!control->Focused())
        GTEST_SKIP() << "no keyboard focus on this platform";
    key(control, Qt::Key_Tab, Qt::NoModifier, "\t");
    EXPECT_TRUE(keys.empty());
    control->WantTabs = true;
    // Focus is set again because the first Tab may have moved it to the other control.
    control->SetFocus();
    QApplication::processEvents();
    key(control, Qt::Key_Tab, Qt::NoModifier, "\t");
    EXPECT_EQ(keys, (std::vector<std::uint16_t>{VK_TAB}));
}

TEST_F(ControlTest, AnExceptionInAHandlerIsReportedAndTheProgramGoesOn) {
    control->throwOnMouseDown = true;
    press(control, QPoint(1, 1));
    // The failure is logged once, with the message and class names in this exact format.
    EXPECT_EQ(log.count(99, "!!! EXCEPTION  message=[down failed], class=[std::runtime_error], "
                            "ClsTyp=[std::runtime_error], parent=[std::exception]"),
              1);
    control->throwOnMouseDown = false;
    // The release after the failed press and a new click are still handled. The last entry being
    // "click" shows the control carries on.
    release(control, QPoint(1, 1));
    click(control, QPoint(1, 1));
    EXPECT_EQ(control->calls.back(), "click");
}

// Image() is the control's painted surface, at the control's 50x40 size and filled green by the
// first paint.
TEST_F(ControlTest, PaintDrawsTheSurfaceAndMarksStayUntilTheNextPaint) {
    const QImage& first = control->Image();
    EXPECT_EQ(first.size(), QSize(50, 40));
    EXPECT_EQ(vn_canvas::fromPixel(first.pixel(3, 3)), 0x00FF00u);
    const int paints = control->paints;
    // A mark drawn straight onto the control stays: no repaint is asked for.
    control->Canvas().Brush.Color = 0x0000FF;
    control->Canvas().FillRect(0, 0, 2, 2);
    QApplication::processEvents();
    EXPECT_EQ(control->paints, paints);
    EXPECT_EQ(vn_canvas::fromPixel(control->Image().pixel(1, 1)), 0x0000FFu);
    // Invalidate draws the whole frame again, which wipes the mark.
    control->fill = 0xFF0000;
    // Invalidate paints at once: paints rises by one without processing events, and the new fill
    // replaces the mark.
    control->Invalidate();
    EXPECT_EQ(vn_canvas::fromPixel(control->Image().pixel(1, 1)), 0xFF0000u);
    EXPECT_EQ(control->paints, paints + 1);
    // Repaint also paints at once, one more call.
    control->Repaint();
    EXPECT_EQ(control->paints, paints + 2);
}

// Callers that hold a plain QWidget (the views reach each other that way) ask for a
// redraw with Qt's own calls; the screen must show the new frame, not the last one.
TEST_F(ControlTest, QtUpdateAndRepaintRedrawAndCanvasMarksShowWithoutARedraw) {
    // Plain QWidget pointer, so update and repaint are Qt's own calls, not the control's.
    QWidget* widget = control;
    // Reads the host as shown. Host (12,12) is control (2,2) because the control sits at (10,10).
    auto shownAt = [this](int x, int y) {
        return vn_canvas::fromPixel(vn_test::shownImage(&host).pixel(x, y));
    };
    EXPECT_EQ(shownAt(12, 12), 0x00FF00u);
    int paints = control->paints;

    control->fill = 0xFF0000;
    widget->update();
    EXPECT_EQ(shownAt(12, 12), 0xFF0000u);
    EXPECT_EQ(control->paints, ++paints);

    control->fill = 0x0000FF;
    widget->repaint();
    EXPECT_EQ(control->paints, ++paints);
    EXPECT_EQ(shownAt(12, 12), 0x0000FFu);
    // Reading the shown image must not trigger another paint.
    EXPECT_EQ(control->paints, paints); // repaint() painted once, and showed it

    // A mark drawn straight onto the canvas reaches the screen as it is.
    control->Canvas().Brush = Tvn_brush{0x123456, bsSolid};
    // The mark covers control (0..3, 0..3), which is host (10..13); host (20,20) keeps the frame
    // colour.
    control->Canvas().FillRect(0, 0, 4, 4);
    EXPECT_EQ(shownAt(11, 11), 0x123456u);
    EXPECT_EQ(shownAt(20, 20), 0x0000FFu);
    EXPECT_EQ(control->paints, paints);

    // Anything else that paints the control (here a part of it uncovered) draws
    // its frame again, which wipes the mark.
    control->fill = 0x00FFFF;
    // An update of a 2x2 region still runs Paint, which fills the whole client area. Control
    // (1,1), host (11,11), lies inside that region and shows the new fill.
    widget->update(QRect(0, 0, 2, 2));
    EXPECT_EQ(shownAt(11, 11), 0x00FFFFu);
    EXPECT_EQ(control->paints, ++paints);

    // Invalidate and Repaint of a hidden control paint once it shows.
    control->hide();
    // While hidden, a Repaint is asked for and a mark is drawn. After show, (11,11) has the new
    // fill, so the paint on showing covers the mark.
    control->fill = 0xFF00FF;
    control->Repaint();
    control->Canvas().FillRect(0, 0, 4, 4);
    control->show();
    EXPECT_EQ(shownAt(11, 11), 0xFF00FFu);
}

// BoundsRect gives Right as left + width and Bottom as top + height: 3 + 30 = 33 and 4 + 20 = 24.
TEST_F(ControlTest, PropertiesInLclSpelling) {
    control->SetBounds(3, 4, 30, 20);
    EXPECT_EQ(control->BoundsRect(), Rect(3, 4, 33, 24));
    EXPECT_EQ(control->ClientRect(), Rect(0, 0, 30, 20));
    control->setLeft(7);
    control->setTop(8);
    EXPECT_EQ(control->BoundsRect(), Rect(7, 8, 37, 28));
    control->setColor(0x123456);
    EXPECT_EQ(control->Color(), 0x123456u);
    // The caption is stored and returned as the same byte string.
    control->setCaption("caption\xE9");
    EXPECT_EQ(control->Caption(), "caption\xE9");
    control->setHint("hint\xE9");
    EXPECT_TRUE(control->toolTip().isEmpty());
    control->setShowHint(true);
    // The hint becomes the tool tip only once ShowHint is on, converted from Latin-1.
    EXPECT_EQ(control->toolTip(), QString::fromLatin1("hint\xE9"));
    EXPECT_TRUE(control->Visible());
    control->hide();
    EXPECT_FALSE(control->Visible());
    QObject owner;
    // Owner returns the QObject passed to the constructor.
    auto* owned = new Tvn_control(&owner);
    EXPECT_EQ(owned->Owner(), &owner);
}

// A control with an owner but no parent widget is listed by ownedComponents and deleted with the
// owner. The QPointer turns null when that happens.
TEST(ControlOwner, TheOwnerFreesAControlThatHasNoParent) {
    QPointer<Tvn_control> control;
    {
        QObject owner;
        control = new Tvn_control(&owner);
        EXPECT_EQ(vn_lcl::ownedComponents(&owner), std::vector<QObject*>{control.data()});
    }
    EXPECT_TRUE(control.isNull());
}

} // namespace
