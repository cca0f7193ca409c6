/*
 * Exercises the frameless tool-window frame Tvn_form through its public state and through
 * synthetic mouse events from test_vn_input.h. The fixture builds one frame at (100, 100), 400 x
 * 300, and the tests check the caption bar, glyph and client panel layout, then the move and
 * resize zones driven by dragStart, dragStep and dragEnd. They also cover the real
 * press-move-release path on the panels and on the frame's own border, maximise toggling, glyph
 * highlighting and closing. A dragStep has no effect until dragStart has run, and dragEnd clears
 * the dragging flag.
 */
#include "test_vn_input.h"
#include "vn_gui_form.h"
#include "vn_test_support.h"
#include "vn_utils.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QImage>
#include <QPointer>

#include <gtest/gtest.h>

#include <string>

using namespace vn_test_input;

namespace {

class FormTest : public ::testing::Test {
protected:
    // The frame is created without an owner, so the fixture deletes it itself. SetBounds gives
    // every test the same 400 x 300 frame that the worked numbers below assume.
    FormTest() {
        form = new Tvn_form;
        form->SetBounds(100, 100, 400, 300);
    }
    // form is a QPointer, so if a test has already destroyed the frame, as the close glyph does,
    // data() is null and the delete does nothing. The destructor body runs before the members go,
    // so log still captures the frame's teardown.
    ~FormTest() override { delete form.data(); }

    vn_test::LogCapture log;
    QPointer<Tvn_form> form;
};

// The default frame is 512 x 384 with a border of 2 and a caption bar of 16. The client panel
// therefore starts at y = 2 + 16 = 18 and is 384 - 18 - 2 = 364 high and 512 - 4 = 508 wide. Its
// bevels take 6 on each side, leaving a contents rect of 496 x 352 at (6, 6).
TEST_F(FormTest, ConstructionBuildsTheCaptionBarGlyphsAndClientPanel) {
    Tvn_form fresh;
    EXPECT_EQ(fresh.Caption(), "Vantle");
    EXPECT_EQ(fresh.captionHeight, 16);
    EXPECT_EQ(fresh.Width(), 512);
    EXPECT_EQ(fresh.Height(), 384);
    EXPECT_EQ(fresh.Color(), vn_utils::COL[3]);
    const Qt::WindowFlags flags = fresh.windowFlags();
    EXPECT_TRUE(flags & Qt::FramelessWindowHint);
    EXPECT_TRUE(flags & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Tool);

    EXPECT_EQ(fresh.captionPanel->geometry(), QRect(2, 2, 508, 16));
    EXPECT_EQ(fresh.captionPanel->Caption(), "Vantle");
    EXPECT_EQ(fresh.captionPanel->Color(), vn_utils::COL[5]);
    EXPECT_EQ(fresh.captionPanel->Font().Color, vn_utils::COL[4]);
    EXPECT_EQ(fresh.captionPanel->BevelOuter(), bvNone);
    EXPECT_TRUE(fresh.captionPanel->TabStop());

    EXPECT_EQ(fresh.clientPanel->geometry(), QRect(2, 18, 508, 364));
    EXPECT_EQ(fresh.clientPanel->Color(), vn_utils::COL[5]);
    EXPECT_EQ(fresh.clientPanel->Font().Color, vn_utils::COL[0]);
    EXPECT_EQ(fresh.clientPanel->BevelInner(), bvSpace);
    EXPECT_EQ(fresh.clientPanel->BevelWidth(), 3);
    EXPECT_EQ(fresh.clientPanel->contentsRect(), QRect(6, 6, 496, 352));

    // Both glyphs sit at the right end of the caption bar, 32 x 16 each.
    EXPECT_EQ(fresh.minLabel->parentWidget(), fresh.captionPanel);
    EXPECT_EQ(fresh.minLabel->Caption(), "6");
    EXPECT_EQ(fresh.closeLabel->Caption(), "r");
    // The minimise glyph is the rightmost, at 508 - 32 = 476, and the close glyph sits left of it
    // at 476 - 32 = 444.
    EXPECT_EQ(fresh.minLabel->geometry(), QRect(476, 0, 32, 16));
    EXPECT_EQ(fresh.closeLabel->geometry(), QRect(444, 0, 32, 16));
    EXPECT_EQ(fresh.closeLabel->cursor().shape(), Qt::PointingHandCursor);
}

// One dragStart and dragStep pair; bounds, cursor and anchor are what the frame must show after
// that single step.
struct DragCase {
    const char* zone;
    QPoint start; // where the button went down, in the receiving panel
    QPoint to;    // where the pointer moved
    QRect bounds; // the frame afterwards
    Qt::CursorShape cursor;
    QPoint anchor; // dragX, dragY afterwards
};

// Frame at (100, 100), 400 x 300: client width W = 396, client panel height H = 280,
// edge zone E = 6, caption bar 16.
const DragCase dragCases[] = {
    {"plain move", {100, 100}, {110, 95}, {110, 95, 400, 300}, Qt::ArrowCursor, {100, 100}},
    {"bottom edge", {100, 277}, {120, 287}, {100, 100, 400, 310}, Qt::SizeVerCursor, {120, 287}},
    {"bottom edge up", {100, 279}, {100, 259}, {100, 100, 400, 280}, Qt::SizeVerCursor, {100, 259}},
    {"bottom-right corner", {393, 277}, {403, 287}, {100, 100, 410, 310}, Qt::SizeFDiagCursor, {403, 287}},
    {"bottom-left corner", {2, 277}, {-8, 287}, {90, 100, 410, 310}, Qt::SizeBDiagCursor, {2, 287}},
    {"below caption, down", {100, 18}, {100, 20}, {100, 102, 400, 300}, Qt::SizeVerCursor, {100, 18}},
    {"below caption, up", {100, 21}, {100, 17}, {100, 96, 400, 300}, Qt::SizeVerCursor, {100, 21}},
    {"below caption, right corner",
     {393, 18},
     {400, 20},
     {100, 102, 407, 300},
     Qt::SizeBDiagCursor,
     {400, 20}},
    {"below caption, left corner", {3, 18}, {1, 20}, {98, 102, 402, 300}, Qt::SizeFDiagCursor, {3, 20}},
    {"right edge", {393, 100}, {403, 120}, {100, 100, 410, 300}, Qt::SizeHorCursor, {403, 120}},
    {"left edge", {2, 100}, {-3, 90}, {95, 100, 405, 300}, Qt::SizeHorCursor, {2, 90}},
    // Dragging never makes the frame smaller than its minimum; the far edge stays.
    {"left edge past the right", {2, 100}, {1000, 100}, {436, 100, 64, 300}, Qt::SizeHorCursor, {664, 100}},
    {"right edge past the left",
     {393, 100},
     {-1000, 100},
     {100, 100, 64, 300},
     Qt::SizeHorCursor,
     {-1000, 100}},
    {"bottom edge past the top",
     {100, 277},
     {100, -1000},
     {100, 100, 400, 32},
     Qt::SizeVerCursor,
     {100, -1000}},
};

// Each case resets the frame first, since the previous case's step moved or resized it. A plain
// move shifts the frame by (to - start) and keeps the anchor. An edge step resizes by the same
// difference and takes the pointer as the new anchor: bottom edge 277 -> 287 gives height 300 + 10
// = 310. Growing from the left also moves the frame left, so the anchor's x stays: left edge 2 ->
// -3 gives x 95, width 405, anchor x 2.
TEST_F(FormTest, DragStepOverEveryZone) {
    for (const DragCase& c : dragCases) {
        SCOPED_TRACE(c.zone);
        form->SetBounds(100, 100, 400, 300);
        ASSERT_EQ(form->ClientWidth(), 396);
        ASSERT_EQ(form->clientPanel->Height(), 280);
        form->dragStart(c.start.x(), c.start.y());
        // In 'left edge past the right' the width stops at the minimum 64, so the left side lands
        // at 100 + 400 - 64 = 436 and the anchor x becomes 1000 - 336 = 664. The zone just below
        // the caption bar shifts the whole frame up or down and keeps its height at 300.
        form->dragStep(c.to.x(), c.to.y());
        EXPECT_EQ(form->geometry(), c.bounds);
        EXPECT_EQ(form->cursor().shape(), c.cursor);
        EXPECT_EQ(QPoint(form->dragX, form->dragY), c.anchor);
        EXPECT_TRUE(form->dragging);
        form->dragEnd();
        EXPECT_FALSE(form->dragging);
    }
}

// Without a prior dragStart the step is ignored. In a plain move every step is measured from the
// same anchor (50, 50), and the differences add up: (60, 55) gives +10, +5, then (80, 45) gives
// +30, -5, so x = 140 and y = 100.
TEST_F(FormTest, NoStepWithoutADragAndThePlainMoveKeepsItsAnchor) {
    form->dragStep(300, 300);
    EXPECT_EQ(form->geometry(), QRect(100, 100, 400, 300));
    form->dragStart(50, 50);
    form->dragStep(60, 55);
    form->dragStep(80, 45);
    EXPECT_EQ(form->geometry(), QRect(100 + 10 + 30, 100 + 5 - 5, 400, 300));
    // The height follows the bottom edge step by step.
    form->SetBounds(100, 100, 400, 300);
    // y = 278 lies in the bottom zone (client panel height 280, zone 6). Each edge step takes the
    // pointer as its new anchor, so the steps 278 -> 283 -> 290 add 5 and 7, giving 312, and the
    // client panel follows at 312 - 20 = 292.
    form->dragStart(100, 278);
    form->dragStep(100, 283);
    form->dragStep(100, 290);
    EXPECT_EQ(form->Height(), 312);
    EXPECT_EQ(form->clientPanel->Height(), 292);
}

TEST_F(FormTest, PanelsDragTheFrameWithAnyButton) {
    form->show();
    // This goes through the real mouse handlers: the move's +12, -7 shifts the frame from (100,
    // 100) to (112, 93). After the release, a move with no button held leaves the frame where it
    // is.
    press(form->clientPanel, QPoint(100, 100));
    EXPECT_TRUE(form->dragging);
    move(form->clientPanel, QPoint(112, 93), Qt::LeftButton);
    EXPECT_EQ(form->geometry(), QRect(112, 93, 400, 300));
    release(form->clientPanel, QPoint(112, 93));
    EXPECT_FALSE(form->dragging);
    move(form->clientPanel, QPoint(150, 150));
    EXPECT_EQ(form->geometry(), QRect(112, 93, 400, 300));

    // The caption bar drags too, here with the right button: -10, +2 from (112, 93) gives (102,
    // 95).
    press(form->captionPanel, QPoint(200, 8), Qt::RightButton);
    move(form->captionPanel, QPoint(190, 10), Qt::RightButton);
    release(form->captionPanel, QPoint(190, 10), Qt::RightButton);
    EXPECT_EQ(form->geometry(), QRect(102, 95, 400, 300));
}

// The content fills the client panel inside its bevels; the frame's own border
// around the panels belongs to the edge zones as well, so a press on the
// outermost pixels of the right or bottom edge resizes the frame.
TEST_F(FormTest, TheOutermostPixelsOfTheEdgesResizeTheFrame) {
    auto* content = new Tvn_control;
    content->setParentControl(form->clientPanel);
    content->setAlign(alClient);
    form->show();
    struct Case {
        const char* edge;
        QPoint at; // in the frame, 400 x 300
        QPoint by;
        QRect bounds;
    };
    // x = 399 and y = 299 are the last pixels of the 400 x 300 frame, inside its 2-pixel border,
    // and x = 398 is the border's inner pixel. On the left, by moves x and widens the frame by the
    // same amount.
    const Case cases[] = {{"right", {399, 150}, {10, 4}, {100, 100, 410, 300}},
                          {"right, inner pixel", {398, 150}, {-20, 0}, {100, 100, 380, 300}},
                          {"bottom", {200, 299}, {3, 12}, {100, 100, 400, 312}},
                          {"bottom-right corner", {399, 299}, {15, 25}, {100, 100, 415, 325}},
                          {"left", {0, 150}, {-5, 0}, {95, 100, 405, 300}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.edge);
        form->SetBounds(100, 100, 400, 300);
        // childAt returns null where no child covers the pixel, so the press below reaches the
        // frame's own handlers.
        ASSERT_EQ(form->childAt(c.at), nullptr); // the frame itself, not the content
        press(form.data(), c.at);
        EXPECT_TRUE(form->dragging);
        move(form.data(), c.at + c.by, Qt::LeftButton);
        release(form.data(), c.at + c.by);
        EXPECT_FALSE(form->dragging);
        EXPECT_EQ(form->geometry(), c.bounds);
        // The content still leaves the zones free.
        EXPECT_EQ(content->geometry(), form->clientPanel->contentsRect());
    }
    // A move without a press there does nothing.
    move(form.data(), QPoint(399, 150));
    EXPECT_EQ(form->geometry(), QRect(95, 100, 405, 300));
}

// A floating window grown from its right and bottom edges, as a picture in the
// build folder.
TEST_F(FormTest, PictureOfAFloatingWindowResizedFromItsEdges) {
    form->setCaption("Jeskola Bass 3 - Parameters");
    form->captionPanel->setCaption(form->Caption());
    auto* content = new Tvn_panel;
    content->setParentControl(form->clientPanel);
    content->setAlign(alClient);
    content->setColor(vn_utils::COL[3]);
    content->setCaption("content");
    form->SetBounds(100, 100, 240, 120);
    form->show();
    // Right edge by 80 from the client panel's zone, bottom edge by 60 from the border.
    press(form->clientPanel, QPoint(form->clientPanel->width() - 2, 40));
    move(form->clientPanel, QPoint(form->clientPanel->width() - 2 + 80, 40), Qt::LeftButton);
    release(form->clientPanel, QPoint(form->clientPanel->width() - 2 + 80, 40));
    press(form.data(), QPoint(100, form->height() - 1));
    move(form.data(), QPoint(100, form->height() - 1 + 60), Qt::LeftButton);
    release(form.data(), QPoint(100, form->height() - 1 + 60));
    EXPECT_EQ(form->geometry(), QRect(100, 100, 320, 180));
    EXPECT_EQ(content->geometry(), form->clientPanel->contentsRect());
    const QImage picture = form->grab().toImage();
    EXPECT_EQ(picture.size(), QSize(320, 180));
    // The bevel ring stays in the panel's colour around the content on the right and below.
    const QPoint contentEnd = content->mapTo(form.data(), QPoint(content->width(), content->height()));
    // Two pixels past the content's right and bottom ends fall inside the client panel's bevel,
    // which must still be painted COL[5] after the resize.
    EXPECT_EQ(picture.pixel(contentEnd.x() + 2, 60), vn_canvas::toQColor(vn_utils::COL[5]).rgb());
    EXPECT_EQ(picture.pixel(100, contentEnd.y() + 2), vn_canvas::toQColor(vn_utils::COL[5]).rgb());
    // The picture goes to the parent of the test binary's folder; a failed save fails the test.
    const QString folder = QFileInfo(QCoreApplication::applicationDirPath() + "/..").canonicalFilePath();
    ASSERT_TRUE(picture.save(folder + "/floating_window_resized.png", "PNG"));
}

TEST_F(FormTest, MiddleButtonWithShiftDragsTheFrameOverAnyChild) {
    auto* content = new Tvn_control;
    content->setParentControl(form->clientPanel);
    content->setAlign(alClient);
    // The content starts at (8, 24) in the frame: border 2, caption 16, bevels 6.
    ASSERT_EQ(content->mapTo(form.data(), QPoint(0, 0)), QPoint(8, 24));
    press(content, QPoint(50, 50), Qt::MiddleButton);
    EXPECT_TRUE(form->dragging);
    // dragX and dragY are in frame coordinates: the press at (50, 50) in the content plus its
    // offset (8, 24) gives (58, 74).
    EXPECT_EQ(QPoint(form->dragX, form->dragY), QPoint(58, 74));
    // Without Shift the frame stays.
    move(content, QPoint(60, 55), Qt::MiddleButton);
    EXPECT_EQ(form->geometry(), QRect(100, 100, 400, 300));
    // With Shift held, the same move shifts the frame by +10, +5 from the press point.
    move(content, QPoint(60, 55), Qt::MiddleButton, Qt::ShiftModifier);
    EXPECT_EQ(form->geometry(), QRect(110, 105, 400, 300));
    release(content, QPoint(60, 55), Qt::MiddleButton);
    EXPECT_FALSE(form->dragging);
    move(content, QPoint(90, 90), Qt::NoButton, Qt::ShiftModifier);
    EXPECT_EQ(form->geometry(), QRect(110, 105, 400, 300));
}

TEST_F(FormTest, DoubleClickTogglesMaximisedAndRestoresTheBoundsExactly) {
    form->show();
    QApplication::processEvents();
    const QRect before = form->geometry();
    doubleClick(form->captionPanel, QPoint(50, 8));
    EXPECT_TRUE(form->isMaximised());
    QApplication::processEvents();
    EXPECT_NE(form->geometry(), before); // the frame fills the screen now
    // The bounds from before maximising are kept in normalBounds and restored from there, which is
    // why the restore matches them exactly.
    EXPECT_EQ(form->normalBounds, Bounds(before.x(), before.y(), before.width(), before.height()));
    EXPECT_FALSE(form->dragging);
    QApplication::processEvents();
    // The second double click is on the client panel, and it toggles back as well. Each double
    // click is logged once, hence the count of 2.
    doubleClick(form->clientPanel, QPoint(50, 50));
    QApplication::processEvents();
    EXPECT_FALSE(form->isMaximised());
    EXPECT_EQ(form->geometry(), before);
    EXPECT_EQ(log.count(0, "form_DblClick"), 2);

    // A hidden frame remembers and restores the same way.
    form->hide();
    form->SetBounds(30, 40, 300, 200);
    form->maximiseToggle();
    form->maximiseToggle();
    EXPECT_EQ(form->geometry(), QRect(30, 40, 300, 200));
}

TEST_F(FormTest, GlyphsHighlightWhileTheFrameIsEnabled) {
    Tvn_label* glyph = form->closeLabel;
    // Entering paints the glyph background COL[4], and pressing turns its font COL[2].
    enter(glyph);
    EXPECT_EQ(glyph->Color(), vn_utils::COL[4]);
    press(glyph, QPoint(3, 3));
    EXPECT_EQ(glyph->Font().Color, vn_utils::COL[2]);
    release(glyph, QPoint(40, 3)); // released outside: no click
    EXPECT_EQ(glyph->Font().Color, vn_utils::COL[0]);
    leave(glyph);
    EXPECT_EQ(glyph->Color(), form->captionPanel->Color());
    EXPECT_EQ(log.count(0, "closeLabel-click!"), 0);

    // Once the frame is disabled, entering leaves the glyph in the caption bar's colour.
    form->setEnabled(false);
    enter(glyph);
    EXPECT_EQ(glyph->Color(), form->captionPanel->Color());
}

TEST_F(FormTest, CloseGlyphClosesAndDestroysTheFrame) {
    form->show();
    // The close glyph hides the frame and schedules its deletion. Sending the posted
    // DeferredDelete events runs that deletion, which nulls the QPointer and logs the destructor
    // once.
    click(form->closeLabel, QPoint(5, 5));
    EXPECT_EQ(log.count(0, "closeLabel-click!"), 1);
    EXPECT_FALSE(form->isVisible());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(form.isNull());
    EXPECT_EQ(log.count(0, "Tvn_form.Destroy"), 1);
}

TEST_F(FormTest, MinimiseGlyphMinimises) {
    click(form->minLabel, QPoint(5, 5));
    EXPECT_TRUE(form->windowState() & Qt::WindowMinimized);
}

// A frame given an owner registers itself and its client panel with that owner, so destroying the
// owner at the end of the block destroys both; the QPointers outside the block show it. The
// caption byte above 0x7F comes back in the window title as Latin-1.
TEST(FormOwner, TheOwnerFreesTheFrameAndItsPanels) {
    QPointer<Tvn_form> frame;
    QPointer<Tvn_panel> client;
    {
        QObject owner;
        frame = new Tvn_form(&owner);
        client = frame->clientPanel;
        EXPECT_EQ(vn_lcl::owner(frame), &owner);
        EXPECT_EQ(vn_lcl::owner(client), &owner);
        frame->setCaption("Pattern \xE9");
        EXPECT_EQ(frame->windowTitle(), QString::fromLatin1("Pattern \xE9"));
    }
    EXPECT_TRUE(frame.isNull());
    EXPECT_TRUE(client.isNull());
}

} // namespace
