/*
 * Tests the aligned layout of controls inside a container, the splitter that resizes its
 * neighbour, owner chains that free components apart from Qt parenthood, exact-class checks, the
 * images panels and labels paint, and the timer's exception reporting. Layout is checked straight
 * after each call, often on a container that was never shown, so alignment is applied as soon as
 * the bounds, alignment, visibility or parent change. Mouse input goes through vn_test_input,
 * whose sendEvent calls have run the handlers before they return.
 */
#include "test_vn_input.h"
#include "vn_lcl.h"
#include "vn_test_support.h"
#include "vn_wait.h"

#include <QElapsedTimer>
#include <QPointer>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace vn_test_input;

namespace {

QRect geometryOf(const QWidget* widget) {
    return widget->geometry();
}

// The panel is attached first and sized before it is aligned, so the size given is what the layout
// keeps in the direction alignment does not stretch: the width for alRight and alLeft, the height
// for alTop and alBottom.
Tvn_panel* panel(QWidget* parent, TAlign align, int width, int height) {
    auto* p = new Tvn_panel;
    p->setParentControl(parent);
    p->SetBounds(0, 0, width, height);
    p->setAlign(align);
    return p;
}

// The main window's right-hand arrangement: a side panel aligned right with a
// splitter left of it, two top panels, and a client area.
class AlignTest : public ::testing::Test {
protected:
    // Creation order sets the stacking: side and then splitter are both alRight, so the splitter
    // lands left of side, and top1 sits above top2. MinSize 80 bounds both the panel the splitter
    // resizes and what remains beside it.
    AlignTest() {
        container.resize(400, 300);
        side = panel(&container, alRight, 100, 10);
        splitter = new Tvn_splitter;
        splitter->setParentControl(&container);
        splitter->SetBounds(0, 0, 6, 10);
        splitter->setAlign(alRight);
        splitter->MinSize = 80;
        client = panel(&container, alClient, 10, 10);
        top1 = panel(&container, alTop, 10, 20);
        top2 = panel(&container, alTop, 10, 30);
        bottom = panel(&container, alBottom, 10, 25);
        loose = panel(&container, alNone, 10, 10);
        // An alNone control keeps exactly the bounds it is given.
        loose->SetBounds(5, 6, 7, 8);
    }
    QWidget container;
    Tvn_panel* side;
    Tvn_splitter* splitter;
    Tvn_panel* client;
    Tvn_panel* top1;
    Tvn_panel* top2;
    Tvn_panel* bottom;
    Tvn_panel* loose;
};

// Worked numbers: the tops take 0..20 and 20..50 and the bottom takes 275..300, which leaves 300 -
// 50 - 25 = 225 of height. Side takes x 300..400, the splitter 294..300, and the client takes the
// remaining 294.
TEST_F(AlignTest, TopBottomLeftRightClientInCreationOrder) {
    EXPECT_EQ(geometryOf(top1), QRect(0, 0, 400, 20));
    EXPECT_EQ(geometryOf(top2), QRect(0, 20, 400, 30));
    EXPECT_EQ(geometryOf(bottom), QRect(0, 275, 400, 25));
    EXPECT_EQ(geometryOf(side), QRect(300, 50, 100, 225));
    EXPECT_EQ(geometryOf(splitter), QRect(294, 50, 6, 225));
    EXPECT_EQ(geometryOf(client), QRect(0, 50, 294, 225));
    EXPECT_EQ(geometryOf(loose), QRect(5, 6, 7, 8));
    EXPECT_EQ(splitter->resizeControl(), side);
}

TEST_F(AlignTest, LayoutFollowsResizeHideAndSizeChanges) {
    container.show();
    // Growing to 500x400 gives a height of 400 - 50 - 25 = 325 and a client width of 500 - 100 - 6
    // = 394.
    container.resize(500, 400);
    EXPECT_EQ(geometryOf(side), QRect(400, 50, 100, 325));
    EXPECT_EQ(geometryOf(client), QRect(0, 50, 394, 325));
    // A hidden control takes no space, so top2 moves up to y = 0.
    top1->hide();
    EXPECT_EQ(geometryOf(top2), QRect(0, 0, 500, 30));
    EXPECT_EQ(geometryOf(client), QRect(0, 30, 394, 345));
    top1->show();
    EXPECT_EQ(geometryOf(top2), QRect(0, 20, 500, 30));
    // The tops now take 20 + 40 = 60, so the client's height becomes 400 - 60 - 25 = 315.
    top2->setHeight(40);
    EXPECT_EQ(geometryOf(client), QRect(0, 60, 394, 315));
    // Aligned controls keep their aligned place whatever they are given.
    side->SetBounds(3, 3, 120, 3);
    // The width of 120 is kept and x becomes 500 - 120 = 380, while the top and height still come
    // from the alignment.
    EXPECT_EQ(geometryOf(side), QRect(380, 60, 120, 315));
    // A control put into the container later lines up behind the others.
    auto* left = panel(&container, alLeft, 50, 10);
    EXPECT_EQ(geometryOf(left), QRect(0, 60, 50, 315));
    // The client now starts at 50 and has 500 - 120 - 6 - 50 = 324.
    EXPECT_EQ(geometryOf(client), QRect(50, 60, 324, 315));
    // Deleting the control gives its space back to the client: 500 - 120 - 6 = 374.
    delete left;
    EXPECT_EQ(geometryOf(client), QRect(0, 60, 374, 315));
}

// Here the inset on each side is border 2 + outer bevel 3 + inner bvSpace bevel 3 = 8, which gives
// 100 - 16 = 84 by 80 - 16 = 64. With the outer bevel set to bvNone the inset is 5, giving 90 by
// 70.
TEST_F(AlignTest, TheClientAreaOfAPanelLiesInsideItsBevelsAndBorder) {
    auto* outer = panel(&container, alNone, 10, 10);
    outer->SetBounds(0, 0, 100, 80);
    outer->setBevelOuter(bvRaised);
    outer->setBevelInner(bvSpace);
    outer->setBevelWidth(3);
    outer->setBorderWidth(2);
    auto* inner = panel(outer, alClient, 1, 1);
    EXPECT_EQ(geometryOf(inner), QRect(8, 8, 84, 64));
    outer->setBevelOuter(bvNone);
    EXPECT_EQ(geometryOf(inner), QRect(5, 5, 90, 70));
}

TEST_F(AlignTest, SplitterResizesItsNeighbourWithinTheMinimumSizes) {
    int moved = 0;
    splitter->OnMoved = [&moved](QObject*) { ++moved; };
    // Dragging the splitter 20 pixels left widens the side panel by 20.
    EXPECT_EQ(splitter->moveSplitter(-20), -20);
    EXPECT_EQ(side->Width(), 120);
    EXPECT_EQ(geometryOf(splitter), QRect(274, 50, 6, 225));
    EXPECT_EQ(geometryOf(client), QRect(0, 50, 274, 225));
    EXPECT_EQ(moved, 1);
    // Not below MinSize for the side panel...
    EXPECT_EQ(splitter->moveSplitter(100), 40);
    EXPECT_EQ(side->Width(), 80);
    // At the minimum, any further shift toward it applies 0.
    EXPECT_EQ(splitter->moveSplitter(5), 0);
    // ...nor for what is left on the other side (400 - 80 - 6 - 80 = 234 at most).
    splitter->moveSplitter(-1000);
    // The client keeps MinSize 80, so side gets 400 - 6 - 80 = 314.
    EXPECT_EQ(side->Width(), 314);
    EXPECT_EQ(client->Width(), 80);
}

// The press is at container x 294 + 2 = 296. Moving to local x -28 reaches container x 266, a
// shift of -30, which makes side 130 and puts the splitter at 264. The next local x of -8 is
// measured from 264, so it reaches container x 256, a further -10, and side becomes 140. After the
// release, a move with no button held resizes nothing.
TEST_F(AlignTest, SplitterFollowsTheMouse) {
    container.show();
    const QPoint inside(2, 100);
    press(splitter, inside);
    // The pointer moves 30 pixels left; the splitter goes with it.
    move(splitter, inside - QPoint(30, 0), Qt::LeftButton);
    EXPECT_EQ(side->Width(), 130);
    EXPECT_EQ(splitter->Left(), 264);
    // Positions are taken in the container, so the next move continues from there.
    move(splitter, QPoint(2 - 10, 100), Qt::LeftButton);
    EXPECT_EQ(side->Width(), 140);
    release(splitter, QPoint(2, 100));
    move(splitter, QPoint(40, 100));
    EXPECT_EQ(side->Width(), 140);
}

// The splitter follows head in creation order, so head is the control it resizes. Head grows to
// 130, the splitter takes 130..135, and rest gets 300 - 135 = 165.
TEST(AlignVertical, TopSplitterResizesThePanelAboveIt) {
    QWidget container;
    container.resize(200, 300);
    auto* head = panel(&container, alTop, 10, 100);
    auto* splitter = new Tvn_splitter;
    splitter->setParentControl(&container);
    splitter->SetBounds(0, 0, 10, 5);
    splitter->setAlign(alTop);
    splitter->MinSize = 20;
    auto* rest = panel(&container, alClient, 10, 10);
    EXPECT_EQ(splitter->resizeControl(), head);
    EXPECT_EQ(splitter->moveSplitter(30), 30);
    EXPECT_EQ(head->Height(), 130);
    EXPECT_EQ(geometryOf(rest), QRect(0, 135, 200, 165));
}

TEST(AlignGeneric, AnyWidgetCanBeAlignedAndReparentedKeepsItsVisibility) {
    QWidget container;
    container.resize(100, 100);
    auto* plain = new QWidget;
    vn_lcl::setParent(plain, &container);
    // A plain QWidget can carry an alignment through the vn_lcl functions. Here realign is called
    // explicitly before the geometry is checked, and the result is y = 100 - 15 = 85.
    vn_lcl::setAlign(plain, alBottom);
    plain->resize(10, 15);
    EXPECT_EQ(vn_lcl::align(plain), alBottom);
    vn_lcl::realign(&container);
    EXPECT_EQ(geometryOf(plain), QRect(0, 85, 100, 15));
    EXPECT_FALSE(plain->isHidden());

    auto* hidden = new QWidget;
    hidden->hide();
    vn_lcl::setParent(hidden, &container);
    // Reparenting keeps a widget's hidden state as it was.
    EXPECT_TRUE(hidden->isHidden());

    QWidget other;
    other.resize(50, 50);
    vn_lcl::setParent(plain, &other);
    EXPECT_EQ(plain->parentWidget(), &other);
    EXPECT_FALSE(plain->isHidden());
    // The new parent lays the widget out as well: 50 - 15 = 35.
    EXPECT_EQ(geometryOf(plain), QRect(0, 35, 50, 15));
}

// ownedComponents lists the components in setOwner order. Deleting the owner deletes what it still
// owns, and QPointer shows which objects died. Third has no owner at the end, so it is deleted by
// hand.
TEST(OwnerChain, OwnedComponentsInOrderAndFreedWithTheOwner) {
    auto* owner = new QObject;
    auto* first = new QObject;
    auto* second = new QObject;
    auto* third = new QObject;
    vn_lcl::setOwner(first, owner);
    vn_lcl::setOwner(second, owner);
    vn_lcl::setOwner(third, owner);
    EXPECT_EQ(vn_lcl::ownedComponents(owner), (std::vector<QObject*>{first, second, third}));
    EXPECT_EQ(vn_lcl::owner(second), owner);
    // A component that goes first leaves the list; one given to another owner moves.
    delete second;
    QObject otherOwner;
    vn_lcl::setOwner(third, &otherOwner);
    EXPECT_EQ(vn_lcl::ownedComponents(owner), (std::vector<QObject*>{first}));
    EXPECT_EQ(vn_lcl::ownedComponents(&otherOwner), (std::vector<QObject*>{third}));
    QPointer<QObject> firstAlive(first);
    QPointer<QObject> thirdAlive(third);
    delete owner;
    EXPECT_TRUE(firstAlive.isNull());
    EXPECT_FALSE(thirdAlive.isNull());
    EXPECT_EQ(vn_lcl::owner(third), &otherOwner);
    vn_lcl::setOwner(third, nullptr);
    EXPECT_EQ(vn_lcl::owner(third), nullptr);
    EXPECT_TRUE(vn_lcl::ownedComponents(&otherOwner).empty());
    delete third;
}

TEST(OwnerChain, OwnerAndQtParentAreIndependent) {
    // A frame-like chain: the owner owns a widget that another widget parents.
    QWidget window;
    QPointer<QWidget> parented;
    QPointer<Tvn_panel> child;
    {
        QObject owner;
        parented = new QWidget;
        vn_lcl::setOwner(parented, &owner);
        // The Tvn_panel constructor takes its owner, while setParentControl supplies the Qt parent
        // separately.
        child = new Tvn_panel(&owner);
        child->setParentControl(parented);
        // The owner owns a widget and that widget's child: each is freed once.
        EXPECT_EQ(vn_lcl::ownedComponents(&owner).size(), 2u);
    }
    // Leaving the scope destroys owner, which frees both the parented widget and the child panel
    // it still owned.
    EXPECT_TRUE(parented.isNull());
    EXPECT_TRUE(child.isNull());

    // The Qt parent frees a control whose owner lives on.
    QObject owner;
    auto* host = new QWidget;
    auto* panel = new Tvn_panel(&owner);
    panel->setParentControl(host);
    // The Qt parent deletes the panel, and the panel leaves its owner's list.
    delete host;
    EXPECT_TRUE(vn_lcl::ownedComponents(&owner).empty());
}

// Only the exact class counts: subclasses, other control classes and nullptr all give false.
TEST(ExactClass, OnlyThePlainPanelAndLabelClassesCount) {
    class DerivedPanel : public Tvn_panel {};
    class DerivedLabel : public Tvn_label {};
    Tvn_panel plainPanel;
    Tvn_label plainLabel;
    DerivedPanel derivedPanel;
    DerivedLabel derivedLabel;
    Tvn_splitter splitter;
    EXPECT_TRUE(vn_lcl::isExactPanel(&plainPanel));
    EXPECT_FALSE(vn_lcl::isExactPanel(&derivedPanel));
    EXPECT_FALSE(vn_lcl::isExactPanel(&plainLabel));
    EXPECT_TRUE(vn_lcl::isExactLabel(&plainLabel));
    EXPECT_FALSE(vn_lcl::isExactLabel(&derivedLabel));
    EXPECT_FALSE(vn_lcl::isExactPanel(&splitter));
    EXPECT_FALSE(vn_lcl::isExactPanel(nullptr));
}

TEST(PanelAndLabel, PaintTheirColourBevelsAndCaption) {
    Tvn_panel p;
    p.resize(60, 30);
    p.setColor(0x00B0FF);
    p.setBevelOuter(bvRaised);
    p.setBevelWidth(1);
    // Image() returns the rendered control. With a raised bevel one pixel wide, the top-left edge
    // is the highlight, the bottom-right edge is the shadow, and the interior is the colour that
    // was set.
    const QImage& image = p.Image();
    EXPECT_EQ(vn_canvas::fromPixel(image.pixel(0, 0)), 0xFFFFFFu);   // highlight at the top left
    EXPECT_EQ(vn_canvas::fromPixel(image.pixel(59, 29)), 0x808080u); // shadow at the bottom right
    EXPECT_EQ(vn_canvas::fromPixel(image.pixel(30, 3)), 0x00B0FFu);
    p.setFontColor(0x000000);
    p.setCaption("Hi");
    // The caption sits in the middle.
    const QImage& captioned = p.Image();
    // The scan skips the one-pixel bevel ring and finds the horizontal extent of every pixel that
    // differs from the background. Its midpoint must lie within 3 pixels of 30.
    int inkLeft = 60;
    int inkRight = 0;
    for (int y = 0; y < 30; ++y)
        for (int x = 1; x < 59; ++x)
            if (vn_canvas::fromPixel(captioned.pixel(x, y)) != 0x00B0FFu && y > 0 && y < 29) {
                inkLeft = std::min(inkLeft, x);
                inkRight = std::max(inkRight, x);
            }
    ASSERT_LT(inkLeft, inkRight);
    EXPECT_NEAR((inkLeft + inkRight) / 2.0, 30, 3);

    Tvn_label glyph;
    glyph.resize(32, 16);
    glyph.setColor(0x00B0FF);
    glyph.Font().Name = "Marlett";
    glyph.setFontColor(0x000000);
    glyph.setAlignment(taCenter);
    glyph.setTextLayout(tlCenter);
    glyph.setCaption("r");
    int dark = 0;
    const QImage& cross = glyph.Image();
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 32; ++x)
            dark += vn_canvas::fromPixel(cross.pixel(x, y)) == 0 ? 1 : 0;
    // The glyph must darken more than 8 pixels, and the corner keeps the background colour.
    EXPECT_GT(dark, 8);
    EXPECT_EQ(vn_canvas::fromPixel(cross.pixel(0, 0)), 0x00B0FFu);
}

TEST(Timer, RunsItsHandlerWhileEnabledAndReportsExceptions) {
    vn_test::LogCapture log;
    QObject owner;
    auto* timer = new Tvn_timer(&owner);
    // The defaults are a 1000 ms interval and enabled.
    EXPECT_EQ(timer->Interval(), 1000);
    EXPECT_TRUE(timer->Enabled());
    int ticks = 0;
    // Every tick throws. The exception is caught and logged, and the timer keeps firing, so at
    // least two ticks and two log entries arrive.
    timer->OnTimer = [&ticks](QObject*) {
        ++ticks;
        throw std::out_of_range("tick");
    };
    timer->setInterval(5);
    QElapsedTimer clock;
    clock.start();
    // The event loop is pumped until two ticks arrive, bounded by HANG_LIMIT_MS so a dead timer
    // fails instead of hanging.
    while (ticks < 2 && clock.elapsed() < vn_test::HANG_LIMIT_MS)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    EXPECT_GE(ticks, 2);
    EXPECT_GE(log.count(99, "!!! EXCEPTION  message=[tick], class=[std::out_of_range], "
                            "ClsTyp=[std::out_of_range], parent=[std::logic_error]"),
              2);
    timer->setEnabled(false);
    const int stopped = ticks;
    clock.restart();
    // For 50 ms after disabling, no further tick may arrive.
    while (clock.elapsed() < 50)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    EXPECT_EQ(ticks, stopped);
}

} // namespace
