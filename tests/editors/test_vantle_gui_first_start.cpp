// The whole program at its first start with the shipped configuration: every view
// of the layout has room, a machine chosen in the index browser shows in the graph
// and the sequence editor at once, and a picture of the window is written to the
// build folder (first_start.png) for a person to look at.
#include "test_vn_input.h"
#include "vantle_form.h"
#include "vantle_gui.h"
#include "vantle_gui_indexview.h"
#include "vantle_gui_machview.h"
#include "vantle_gui_seqview.h"
#include "vantle_gui_startup.h"
#include "vn_editors.h"
#include "vn_fake_socket.h"
#include "vn_guard.h"
#include "vn_lcl.h"
#include "vn_machine.h"
#include "vn_machines.h"
#include "vn_machineviews.h"
#include "vn_messagebox.h"
#include "vn_program_reset.h"
#include "vn_qt_app.h"
#include "vn_song.h"
#include "vn_test_support.h"
#include "vn_utils.h"

#include <QApplication>
#include <QFileInfo>
#include <QImage>
#include <QLineEdit>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <string>

namespace {

int acceptBox(std::string_view, std::string_view, int) {
    return vn_messagebox::IDOK;
}

// The pattern editor's header and 16 rows of 16 pixels, and the row the drawing
// keeps free below the last one.
constexpr int SIXTEEN_ROWS_HEIGHT = 17 * 16 + 1;
constexpr int LEAST_VIEW_SIZE = 96;

class FirstStart : public vn_test::EngineTest {
protected:
    FirstStart() {
        vn_test::qtApp();
        vn_shell_test::resetProgram();
        vn_messagebox::setHandler(&acceptBox);
        vn_machineviews::registerViews();
        vn_editors::registerViews();
        Tvn_gui_indexview::registerView();
    }
    ~FirstStart() override {
        form.reset();
        vn_shell_test::resetProgram();
        for (const char* type : {"anal", "mach", "wave", "patt", "sequ", "qseq", "qpat", "indx"})
            vantle_gui_config::setViewFactory(type, nullptr);
        vn_messagebox::setHandler(nullptr);
        vn_utils::onPut.store(nullptr);
        vn_utils::LOGMODE.store(vn_utils::LOGMODE_CONSOLE | vn_utils::LOGMODE_FILE);
    }

    // Starts the program in a fresh program folder: the shipped configuration (with
    // the silent driver, there is no sound card) and a Gear folder without an index file.
    void start() {
        std::string configuration = vn_test::readFile(std::string(VN_BUILD_FOLDER) + "Vantle_config.xml");
        const std::size_t tag = configuration.find("<audioDriver");
        const std::size_t type = configuration.find("type=\"", tag);
        ASSERT_LT(type, configuration.find('>', tag));
        configuration.replace(type + 6, configuration.find('"', type + 6) - (type + 6), "nil");
        programFolder.writeFile("Vantle_config.xml", configuration);
        for (const char* machine :
             {"Generators/Jeskola Bass 3", "Generators/FSM Infector", "Effects/Sonic Verb"})
            vn_test::fakeMachineFile(programFolder, machine);
        vantle_gui_startup::registerProgramResources();

        form = std::make_unique<Tvantle_form>(false);
        form->updateTimer->setEnabled(false);
        form->show();
        QApplication::processEvents();
        vn_gui::guarded([this] { form->Timer1Timer(); });
        QApplication::processEvents();
        ASSERT_NE(program.song, nullptr);
        ASSERT_EQ(form->statusText().toStdString(), "ready to rok.");
    }
    // The window at a size, as a window manager sets it.
    void windowAt(int width, int height) {
        form->setWindowState(Qt::WindowNoState);
        form->setGeometry(0, 0, width, height);
        QApplication::processEvents();
    }
    QWidget* viewsArea() const { return program.machView ? program.machView->parentWidget() : nullptr; }

    // Every view of the shipped layout shows, with room in both directions.
    void expectEveryViewShows(const std::string& when) {
        for (const auto& [name, view] :
             {std::pair{"index", program.indexView.data()}, std::pair{"graph", program.machView.data()},
              std::pair{"pattern", program.patView.data()}, std::pair{"sequence", program.seqView.data()},
              std::pair{"analyser", program.analView.data()}}) {
            ASSERT_NE(view, nullptr) << name;
            EXPECT_TRUE(view->isVisible()) << name << " " << when;
            EXPECT_GE(view->width(), LEAST_VIEW_SIZE) << name << " " << when;
            EXPECT_GE(view->height(), LEAST_VIEW_SIZE) << name << " " << when;
            EXPECT_TRUE(view->window() == form.get()) << name << " is docked";
        }
    }

    vantle_gui::Tvn_program& program = vantle_gui::program();
    vn_test::FakeSocket socket;
    vn_shell_test::CurrentFolderGuard currentFolder;
    std::unique_ptr<Tvantle_form> form;
};

TEST_F(FirstStart, TheShippedLayoutShowsEveryViewWithRoom) {
    start();
    windowAt(1600, 1000);
    expectEveryViewShows("at 1600x1000");
    // The pattern editor shows a 16-row pattern with its header.
    EXPECT_GE(program.patView->height(), SIXTEEN_ROWS_HEIGHT);
    // The graph has at least a third of the views' area.
    const QWidget* area = viewsArea();
    ASSERT_NE(area, nullptr);
    const QSize graph = program.machView->size();
    EXPECT_GE(3 * graph.width() * graph.height(), area->width() * area->height());
    // The index lists the Gear folder's machines.
    auto* browser = qobject_cast<Tvn_gui_indexview*>(program.indexView.data());
    ASSERT_NE(browser, nullptr);
    EXPECT_EQ(browser->machineNodes.size(), 3u);

    const QImage picture = form->grab().toImage();
    ASSERT_EQ(picture.size(), QSize(1600, 1000));
    const QString path = QString::fromStdString(std::string(VN_BUILD_FOLDER) + "first_start.png");
    ASSERT_TRUE(picture.save(path, "PNG"));
    EXPECT_GT(QFileInfo(path).size(), 1000);
    std::cout << "screenshot: " << path.toStdString() << "\n";

    windowAt(1280, 800);
    expectEveryViewShows("at 1280x800");
}

TEST_F(FirstStart, TheWindowCannotGetSoSmallThatAViewVanishes) {
    start();
    const QSize least = vn_lcl::minimumAlignedSize(form->centralWidget(), LEAST_VIEW_SIZE) +
                        QSize(0, form->menuWidget()->sizeHint().height());
    // The layout fits a 1280 x 800 screen with a window manager's title bar.
    EXPECT_LE(least.width(), 1280);
    EXPECT_LE(least.height(), 800 - 40);
    // The window keeps that size as far as the screen allows.
    EXPECT_EQ(form->minimumSize(), least.boundedTo(form->screen()->availableGeometry().size()));
    windowAt(least.width(), least.height());
    expectEveryViewShows("at the least size");
}

TEST_F(FirstStart, AMachineChosenInTheIndexShowsInTheGraphAndTheSequenceEditorAtOnce) {
    start();
    windowAt(1600, 1000);
    auto* browser = qobject_cast<Tvn_gui_indexview*>(program.indexView.data());
    auto* graph = qobject_cast<Tvn_gui_machview*>(program.machView.data());
    auto* sequences = qobject_cast<Tvn_gui_seqview*>(program.seqView.data());
    ASSERT_TRUE(browser && graph && sequences);
    const QImage before = vn_test::shownImage(form.get());

    // Double click on empty space in the graph, type, Enter.
    vn_test_input::doubleClick(graph, QPoint(4, 4));
    QApplication::processEvents();
    EXPECT_TRUE(browser->searchBox->hasFocus());
    browser->searchBox->setText(QStringLiteral("infecto"));
    // Each key goes down and comes up in the box (only such a release acts).
    for (const QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease})
        vn_test_input::key(browser->searchBox, Qt::Key_R, Qt::NoModifier, QStringLiteral("r"), type);
    EXPECT_EQ(browser->searchBox->text(), QStringLiteral("infector"));
    for (const QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease})
        vn_test_input::key(browser->searchBox, Qt::Key_Return, Qt::NoModifier, QString(), type);
    ASSERT_EQ(program.song->MACHINES->NUM, 2);
    const Tvn_machine& added = *program.song->MACHINES->ITEM[1];

    const QImage after = vn_test::shownImage(form.get());
    ASSERT_EQ(graph->machineRects.size(), 2u);
    const TRect& box = graph->machineRects[1];
    const QPoint inBox = graph->mapTo(form.get(), QPoint(box.Left + 3, box.Top + 3));
    EXPECT_EQ(vn_canvas::fromPixel(after.pixel(inBox)), added.COL);
    EXPECT_NE(after.pixel(inBox), before.pixel(inBox));
    // The sequence editor has a column for the new machine's sequence, on screen.
    ASSERT_EQ(sequences->columns().size(), 1u);
    const QRect editor(sequences->mapTo(form.get(), QPoint(0, 0)), sequences->size());
    EXPECT_NE(after.copy(editor), before.copy(editor));
}

} // namespace
