/*
 * Drives a Tvn_gui_button in a host widget with simulated mouse input. It checks the order of
 * OnMouseDown, OnMouseUp and OnClick, the toggling of Checked, the face colour painted in each
 * state and the centring of the caption. ButtonTest records each event as a string in events.
 * OnClick also records the checked state it sees, which shows that the toggle happens before
 * OnClick fires. face reads one pixel of the button's rendered image.
 */
#include "test_vn_input.h"
#include "vn_gui_button.h"
#include "vn_utils.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vn_test_input;

namespace {

class ButtonTest : public ::testing::Test {
protected:
    ButtonTest() {
        host.resize(100, 60);
        // The host is both the Qt parent and, through setParentControl, the control parent;
        // SetBounds moves the button to (4,4) and keeps its default 48 by 24 size.
        button = new Tvn_gui_button(&host);
        button->setParentControl(&host);
        button->SetBounds(4, 4, button->Width(), button->Height());
        button->setCaption("play");
        button->OnMouseDown = [this](QObject*, TMouseButton, TShiftState, int, int) {
            events.push_back("down");
        };
        button->OnMouseUp = [this](QObject*, TMouseButton, TShiftState, int, int) { events.push_back("up"); };
        button->OnClick = [this](QObject* sender) {
            // The sender passed to OnClick must be the button itself.
            EXPECT_EQ(sender, button);
            events.push_back(std::string("click ") + (button->Checked() ? "checked" : "unchecked"));
        };
        host.show();
    }

    // Samples pixel (1,1), one step in from the corner, to read the face colour.
    TColor face() { return vn_canvas::fromPixel(button->Image().pixel(1, 1)); }

    QWidget host;
    Tvn_gui_button* button = nullptr;
    std::vector<std::string> events;
};

TEST_F(ButtonTest, CreatedAt48By24) {
    // Built without a parent, to see the defaults alone.
    Tvn_gui_button plain;
    EXPECT_EQ(plain.Width(), 48);
    EXPECT_EQ(plain.Height(), 24);
    EXPECT_FALSE(plain.Checkable());
    EXPECT_FALSE(plain.Checked());
}

TEST_F(ButtonTest, PressAndReleaseFireMouseDownMouseUpThenToggleAndClick) {
    button->setCheckable(true);
    press(button, QPoint(10, 10));
    EXPECT_TRUE(button->pressed());
    release(button, QPoint(10, 10));
    EXPECT_FALSE(button->pressed());
    // The toggle comes before OnClick, so the click entry already reads "checked".
    EXPECT_EQ(events, (std::vector<std::string>{"down", "up", "click checked"}));
    EXPECT_TRUE(button->Checked());
}

TEST_F(ButtonTest, ACheckableButtonClickedTwiceReturnsToItsFirstState) {
    button->setCheckable(true);
    click(button, QPoint(10, 10));
    click(button, QPoint(10, 10));
    EXPECT_FALSE(button->Checked());
    EXPECT_EQ(events,
              (std::vector<std::string>{"down", "up", "click checked", "down", "up", "click unchecked"}));
    // Code that calls Click toggles as the mouse does; a plain button never checks.
    button->Click();
    EXPECT_TRUE(button->Checked());
    button->setCheckable(false);
    button->Click();
    EXPECT_TRUE(button->Checked());
    EXPECT_EQ(events.size(), 8u);
}

TEST_F(ButtonTest, NoClickForOtherButtonsOrAReleaseOutside) {
    button->setCheckable(true);
    // A right-button click fires down and up but no click. The release at x 60 lies beyond the
    // 48-pixel width, so that press gets no click and no toggle either.
    click(button, QPoint(10, 10), Qt::RightButton);
    press(button, QPoint(10, 10));
    release(button, QPoint(60, 10));
    EXPECT_FALSE(button->Checked());
    EXPECT_EQ(events, (std::vector<std::string>{"down", "up", "down", "up"}));
}

TEST_F(ButtonTest, ColoursFollowCheckedPressedAndHover) {
    // Colours used: COL[2] plain, COL[3] hover, COL[5] pressed or checked.
    EXPECT_EQ(face(), vn_utils::COL[2]);
    enter(button);
    EXPECT_TRUE(button->hover());
    EXPECT_EQ(face(), vn_utils::COL[3]);
    press(button, QPoint(5, 5));
    EXPECT_EQ(face(), vn_utils::COL[5]);
    // Releasing outside ends the press, but the button is still hovered, so it goes back to the
    // hover colour.
    release(button, QPoint(60, 5));
    EXPECT_EQ(face(), vn_utils::COL[3]);
    // Checked and hovered paints the highlight, not the hover colour.
    button->setChecked(true);
    EXPECT_EQ(face(), vn_utils::COL[5]);
    leave(button);
    EXPECT_FALSE(button->hover());
    EXPECT_EQ(face(), vn_utils::COL[5]);
    button->setChecked(false);
    EXPECT_EQ(face(), vn_utils::COL[2]);
}

TEST_F(ButtonTest, SettingCheckedFromCodeRepaintsWithoutOnClick) {
    button->setCheckable(true);
    (void)button->Image();
    button->setChecked(true);
    EXPECT_EQ(face(), vn_utils::COL[5]);
    EXPECT_TRUE(events.empty());
}

TEST_F(ButtonTest, TheCaptionIsCentred) {
    button->setFontColor(0x000000);
    const QImage& image = button->Image();
    const TColor background = vn_canvas::fromPixel(image.pixel(0, 0));
    // The bounds start inverted; if no pixel differs from the background, right stays below left
    // and the ASSERT stops the test.
    int left = image.width(), right = -1, top = image.height(), bottom = -1;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (vn_canvas::fromPixel(image.pixel(x, y)) != background) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    ASSERT_GE(right, left);
    // The text cell is centred; its ink lies inside the cell around the middle.
    Tvn_bitmap probe(1, 1);
    probe.Canvas.Font = button->Font();
    // The text cell is centred in the 48 by 24 button; for example, a text 24 wide gives cellLeft
    // (48 - 24) / 2 = 12.
    const int cellLeft = (48 - probe.Canvas.TextWidth("play")) / 2;
    const int cellTop = (24 - probe.Canvas.TextHeight("play")) / 2;
    EXPECT_GE(left, cellLeft);
    EXPECT_LE(right, cellLeft + probe.Canvas.TextWidth("play"));
    EXPECT_GE(top, cellTop);
    // The middle of the ink must lie within 2.5 pixels of 24, half the width.
    EXPECT_NEAR((left + right) / 2.0, 24, 2.5);
}

} // namespace
