// Machines and sequences added from the machine browser and the machine graph
// show in the quick sequence view at once, with no other action; a picture of
// the view goes to the build folder (quick_sequence_after_add.png).
#include "vn_program_fixture.h"

#include "test_vn_input.h"
#include "vantle_gui_machview.h"
#include "vantle_gui_qseqview.h"
#include "vn_canvas.h"
#include "vn_machine.h"
#include "vn_machines.h"
#include "vn_seq_geometry.h"
#include "vn_sequence.h"

#include <QAction>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include <iostream>
#include <string>

namespace {

using vn_program_test::ProgramTest;

class Adding : public ProgramTest {
protected:
    // The shipped layout with a quick sequence view floating beside the main window.
    void startWithQuickSequenceView() {
        std::string config = vn_test::readFile(programFolder.path() + "Vantle_config.xml");
        config.insert(config.find("  </panels>"),
                      "    <panel index=\"13\" type=\"qseq\" parent=\"-1\" x=\"40\" y=\"80\" width=\"480\" "
                      "height=\"140\"/>\n");
        programFolder.writeFile("Vantle_config.xml", config);
        start();
        quick = qobject_cast<Tvn_gui_qseqview*>(program.qseqView.data());
        browser = qobject_cast<Tvn_gui_indexview*>(program.indexView.data());
        graph = qobject_cast<Tvn_gui_machview*>(program.machView.data());
    }

    // What row r of the view shows once the events of the loop have run: the
    // dark pixels of a name in the name column, and the pixels of the colour of
    // machine `machine` between ticks 0 and 32.
    struct Row {
        int namePixels = 0;
        int blockPixels = 0;
    };
    Row shown(std::size_t r, int machine) {
        QApplication::processEvents();
        const QImage& image = quick->Image();
        const TColor colour = program.song->MACHINES->ITEM[static_cast<std::size_t>(machine)]->COL;
        const int top = 14 + 14 * static_cast<int>(r);
        Row row;
        for (int y = top; y < top + 14 && y < image.height(); ++y) {
            for (int x = 0; x < 48; ++x)
                row.namePixels += qGray(image.pixel(x, y)) < 80 ? 1 : 0;
            for (int x = 48; x < 80; ++x)
                row.blockPixels += vn_canvas::fromPixel(image.pixel(x, y)) == colour ? 1 : 0;
        }
        return row;
    }
    // The row of sequence `sequence` of machine `machine`, or -1.
    std::size_t rowOf(int machine, int sequence) const {
        const std::vector<vn_seq_geometry::Tvn_seq_column> rows =
            vn_seq_geometry::buildColumns(*program.song);
        for (std::size_t r = 0; r < rows.size(); ++r)
            if (rows[r].machine == machine && rows[r].sequence == sequence)
                return r;
        return static_cast<std::size_t>(-1);
    }
    std::size_t rowCount() const { return vn_seq_geometry::buildColumns(*program.song).size(); }

    // Types text into the browser's search box, a key press and release per letter.
    void type(const std::string& text) {
        for (const char c : text) {
            const int qtKey = Qt::Key_A + (c - 'a');
            vn_test_input::key(browser->searchBox, qtKey, Qt::NoModifier, QString(QChar(c)));
            vn_test_input::key(browser->searchBox, qtKey, Qt::NoModifier, QString(QChar(c)),
                               QEvent::KeyRelease);
        }
    }

    // A right click on the graph at `at`, then the menu entry `caption`.
    void graphMenu(QPoint at, const char* caption) {
        vn_test_input::press(graph, at, Qt::RightButton);
        vn_test_input::release(graph, at, Qt::RightButton);
        QMenu* menu = graph->PopupMenu();
        ASSERT_NE(menu, nullptr);
        QAction* chosen = nullptr;
        for (QAction* action : menu->actions())
            if (action->text() == QString::fromLatin1(caption))
                chosen = action;
        menu->hide();
        ASSERT_NE(chosen, nullptr) << caption;
        chosen->trigger();
    }

    Tvn_gui_qseqview* quick = nullptr;
    Tvn_gui_indexview* browser = nullptr;
    Tvn_gui_machview* graph = nullptr;
};

TEST_F(Adding, TheQuickSequenceViewShowsWhatTheBrowserAndTheGraphAdd) {
    startWithQuickSequenceView();
    ASSERT_TRUE(quick && browser && graph);
    ASSERT_TRUE(quick->isVisible() && browser->isVisible() && graph->isVisible());
    const Tvn_machines& machines = *program.song->MACHINES;
    const std::int32_t before = machines.NUM;

    // Each addition shows in a row below the song's rows, blank until then.
    const auto added = [&](const char* how, int machine, int sequence, bool withEvent) {
        SCOPED_TRACE(how);
        const std::size_t r = rowOf(machine, sequence);
        ASSERT_EQ(r, rowCount() - 1);
        const Row row = shown(r, machine);
        EXPECT_GT(row.namePixels, 3);
        if (withEvent) {
            EXPECT_GT(row.blockPixels, 14 * 32 / 4); // the pattern's name covers part of it
        }
    };
    const std::size_t firstNewRow = rowCount();
    for (std::size_t r = firstNewRow; r < firstNewRow + 3; ++r)
        EXPECT_EQ(shown(r, 0).namePixels, 0);

    // A double click on a machine of the browser.
    QTreeWidgetItem* infector = nullptr;
    for (QTreeWidgetItemIterator it(browser->tree); *it; ++it)
        if ((*it)->text(0) == QStringLiteral("FSM Infector"))
            infector = *it;
    ASSERT_NE(infector, nullptr);
    browser->tree->scrollToItem(infector);
    // As the window system delivers a double click: press, release, double click, release.
    QWidget* list = browser->tree->viewport();
    const QPoint at = browser->tree->visualItemRect(infector).center();
    vn_test_input::click(list, at);
    vn_test_input::doubleClick(list, at);
    vn_test_input::release(list, at);
    ASSERT_EQ(machines.NUM, before + 1);
    added("browser", before, 0, true);

    // The graph's "&Add new Machine..." on empty space: the browser's search box
    // takes the typed name, Enter adds the machine found.
    graph->Repaint();
    graphMenu(QPoint(4, 4), "&Add new Machine...");
    type("tracker");
    vn_test_input::key(browser->searchBox, Qt::Key_Return);
    vn_test_input::key(browser->searchBox, Qt::Key_Return, Qt::NoModifier, QString(), QEvent::KeyRelease);
    ASSERT_EQ(machines.NUM, before + 2);
    added("graph, new machine", before + 1, 0, true);

    // The graph's "Add Se&quence" on the tracker: a second row of it, empty.
    graph->Repaint();
    const TRect box = graph->machineRects.at(static_cast<std::size_t>(before + 1));
    graphMenu(QPoint((box.Left + box.Right) / 2, (box.Top + box.Bottom) / 2), "Add Se&quence");
    ASSERT_EQ(machines.ITEM[static_cast<std::size_t>(before + 1)]->SEQUENCES->NUM, 2);
    added("graph, new sequence", before + 1, 1, false);

    const std::string file = std::string(VN_BUILD_FOLDER) + "quick_sequence_after_add.png";
    EXPECT_TRUE(quick->Image().save(QString::fromStdString(file), "PNG"));
    std::cout << "picture: " << file << "\n";
}

} // namespace
