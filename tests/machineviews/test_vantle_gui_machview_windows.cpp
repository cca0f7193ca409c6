// The machine graph with the windows it works with: the parameter windows it opens,
// and the machine index browser that adds machines to it.
#include "test_vantle_gui_machview.h"
#include "vantle_gui_indexview.h"
#include "vn_index.h"
#include "vn_lcl.h"

#include <QLineEdit>
#include <QScreen>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

namespace {

using namespace vn_machview_test;
using namespace vn_test_input;

// Fixture that hosts the machine view inside a plain widget shown on screen, so the view's boxes
// have real global positions to place windows against.
class GraphWindows : public MachViewTest {
protected:
    GraphWindows() {
        // Offsetting the view inside the host, and the host from the screen origin, makes view,
        // host and screen coordinates all differ, so a window placed in the wrong coordinates
        // fails the position checks.
        view->setParent(&host);
        view->move(30, 20);
        host.setGeometry(0, 50, 700, 520);
        host.show();
        frame();
    }
    // The view is a child of host, and host as a member is destroyed before the base class;
    // releasing the view here first keeps Qt's parent cleanup and the base's owner from both
    // deleting it.
    ~GraphWindows() override { view.reset(); }

    // The screen position of the bottom-right corner of a machine's box.
    QPoint corner(int index) const {
        const TRect& box = view->machineRects.at(static_cast<std::size_t>(index));
        return view->mapToGlobal(QPoint(box.Right, box.Bottom));
    }
    // Only visible top-level Tvn_form windows count, so forms that exist but are hidden are left
    // out.
    static std::vector<Tvn_form*> parameterWindows() {
        std::vector<Tvn_form*> result;
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* form = qobject_cast<Tvn_form*>(widget); form && form->isVisible())
                result.push_back(form);
        return result;
    }
    static const Tvn_form* windowOf(const std::vector<Tvn_form*>& forms, const std::string& caption) {
        for (const Tvn_form* form : forms)
            if (form->Caption() == caption)
                return form;
        return nullptr;
    }

    QWidget host;
};

// A plain click selects A and a Ctrl click adds B, so Return acts on a two-machine selection and
// must open one window per machine.
TEST_F(GraphWindows, EnterOpensEachSelectedMachinesWindowAtItsOwnBox) {
    // Both windows fit on the screen where they open.
    const int a = generator("A", -0.45f, -0.4f);
    const int b = effect("B", -0.38f, -0.1f);
    frame();
    click(view.get(), centre(a));
    press(view.get(), centre(b), Qt::LeftButton, Qt::ControlModifier);
    release(view.get(), centre(b), Qt::LeftButton, Qt::ControlModifier);
    ASSERT_EQ(selection(), (std::vector<int>{a, b}));
    key(view.get(), Qt::Key_Return);

    const std::vector<Tvn_form*> forms = parameterWindows();
    ASSERT_EQ(forms.size(), 2u);
    for (const auto& [index, caption] : {std::pair{a, "A - Parameters"}, std::pair{b, "B - Parameters"}}) {
        const Tvn_form* form = windowOf(forms, caption);
        ASSERT_NE(form, nullptr) << caption;
        EXPECT_EQ(form->pos(), corner(index)) << caption;
    }
    EXPECT_NE(corner(a), corner(b));
}

// The host sits 700 by 520 pixels up and left of the available area's bottom-right corner, so a
// window opened at A's corner would run past the screen's right edge and must be shifted left into
// it.
TEST_F(GraphWindows, AWindowThatWouldReachPastTheScreenIsMovedInsideIt) {
    const QRect screen = host.screen()->availableGeometry();
    // The box's corner lies near the screen's bottom-right corner.
    host.move(screen.right() - 700, screen.bottom() - 520);
    const int a = generator("A", 0.35f, 0.35f);
    frame();
    const QPoint at = corner(a);
    ASSERT_TRUE(screen.contains(at));
    openMenu(centre(a));
    choose("Open Machine Parameters");
    const std::vector<Tvn_form*> forms = parameterWindows();
    ASSERT_EQ(forms.size(), 1u);
    const QRect placed = forms.front()->geometry();
    EXPECT_TRUE(screen.contains(placed))
        << placed.x() << "," << placed.y() << " " << placed.width() << "x" << placed.height();
    EXPECT_EQ(placed.right(), screen.right()); // moved as far as needed, no further
    EXPECT_LT(placed.left(), at.x());
}

// Fixture adding a machine index, scanned from a fake generator file named Bass, and registering
// the view as the program's machine view so the browser's additions reach the graph.
class GraphAndBrowser : public GraphWindows {
protected:
    GraphAndBrowser() {
        vn_test::fakeMachineFile(programFolder, "Generators/Bass");
        program.machineIndex = std::make_unique<Tvn_index>();
        program.machineIndex->scanDirectory(programFolder.path() + "Gear\\Generators\\", 0, 1);
        program.machView = view.get();
    }
    // The QPointer reads as null if the floating frame was already deleted, and deleting null does
    // nothing.
    ~GraphAndBrowser() override { delete browserFrame.data(); }

    // The browser, docked beside the graph or floating in a frame of its own.
    Tvn_gui_indexview* browser(bool floating) {
        QWidget* parent = &host;
        // A floating browser fills the client panel of its own frame away from the host; a docked
        // one is a 28 by 200 pixel child at the host's top-left.
        if (floating) {
            browserFrame = new Tvn_form(nullptr);
            browserFrame->setGeometry(820, 60, 220, 300);
            browserFrame->show();
            parent = browserFrame->clientPanel;
        }
        auto* made = new Tvn_gui_indexview(parent);
        made->setParentControl(parent);
        if (floating)
            vn_lcl::setAlign(made, alClient);
        else
            made->setGeometry(0, 0, 28, 200);
        made->buildTree();
        made->show();
        program.indexView = made;
        return made;
    }
    // Walks every item of the tree, nested ones included, and returns the first whose first column
    // reads text, or nullptr.
    QTreeWidgetItem* node(Tvn_gui_indexview* in, const QString& text) {
        for (QTreeWidgetItemIterator it(in->tree); *it; ++it)
            if ((*it)->text(0) == text)
                return *it;
        return nullptr;
    }

    QPointer<Tvn_form> browserFrame;
};

// The new machine must appear in the very next grab without an extra frame: its box shows its
// colour, while the master's box keeps its own.
TEST_F(GraphAndBrowser, AMachineAddedInTheBrowserShowsInTheGraphAtOnce) {
    Tvn_gui_indexview* index = browser(false);
    const QImage before = vn_test::shownImage(&host);
    index->tree->setCurrentItem(node(index, "Bass"));
    index->searchKeys(VK_RETURN, false);
    ASSERT_EQ(program.song->MACHINES->NUM, 2);

    const QImage after = vn_test::shownImage(&host);
    ASSERT_EQ(view->machineRects.size(), 2u);
    const TRect box = view->machineRects[1];
    // Samples 3 pixels inside the box's top-left, mapped into host coordinates because the grab is
    // of the host.
    const QPoint inside = view->mapTo(&host, QPoint(box.Left + 3, box.Top + 3));
    EXPECT_EQ(vn_canvas::fromPixel(after.pixel(inside)), machine(1).COL);
    EXPECT_NE(before.pixel(inside), after.pixel(inside));
    // The master's box is drawn as before.
    const TRect master = view->machineRects[0];
    const QPoint masterInside = view->mapTo(&host, QPoint(master.Left + 3, master.Top + 3));
    EXPECT_EQ(vn_canvas::fromPixel(after.pixel(masterInside)), machine(0).COL);
}

TEST_F(GraphAndBrowser, AddNewMachineStartsAQuickSearchInAFloatingBrowser) {
    Tvn_gui_indexview* index = browser(true);
    index->searchBox->setText("bass");
    host.activateWindow();
    QCoreApplication::processEvents();
    // Add new Machine must bring the floating frame forward, focus its search box and clear the
    // text typed before.
    openMenu(QPoint(5, 5)); // empty space
    ASSERT_EQ(view->focusMachine, -1);
    choose("&Add new Machine...");
    QCoreApplication::processEvents();
    EXPECT_EQ(QApplication::activeWindow(), browserFrame.data());
    EXPECT_TRUE(index->searchBox->hasFocus());
    EXPECT_EQ(index->searchBox->text(), "");
}

} // namespace
