// A picture of the pattern editor showing the demo song's bass pattern, written
// to the build folder (pattern_editor.png) for a person to look at.
#include "vantle_gui.h"
#include "vantle_gui_patview.h"
#include "vn_canvas.h"
#include "vn_machine.h"
#include "vn_machines.h"
#include "vn_path.h"
#include "vn_program_reset.h"
#include "vn_qt_app.h"
#include "vn_song.h"
#include "vn_test_support.h"
#include "vn_utils.h"

#include <QImage>
#include <QSet>
#include <gtest/gtest.h>

#include <iostream>
#include <memory>

namespace {

class PatternEditorPicture : public vn_test::EngineTest {
protected:
    PatternEditorPicture() {
        vn_test::qtApp();
        vn_path::setProgramFolder(VN_BUILD_FOLDER);
    }
    ~PatternEditorPicture() override { vn_shell_test::resetProgram(); }
};

TEST_F(PatternEditorPicture, TheDemoSongsBass) {
    vantle_gui::Tvn_program& program = vantle_gui::program();
    program.settings.updateRate = 66;
    program.settings.barSize = 2;
    program.song = std::make_unique<Tvn_song>();
    program.song->demoSong(false);
    ASSERT_EQ(program.song->MACHINES->NUM, 3);
    Tvn_machine& bass = *program.song->MACHINES->ITEM[1];
    ASSERT_TRUE(bass.SOCKET.READY) << "the Gear machines are built into the build folder";

    Tvn_gui_patview view;
    view.resize(760, 560);
    view.setPattern(&bass, bass.PATTERNS->ITEM[0].get());
    view.playTickSource = [] { return std::int64_t{5}; };
    view.show();
    view.Repaint();
    view.timerTick();
    ASSERT_FALSE(view.columns.empty());
    // Row 0's first track note (C-3, $32) is on the picture as text and bar.
    const QImage picture = view.grab().toImage();
    ASSERT_EQ(picture.width(), 760);
    const QString path = QString::fromStdString(std::string(VN_BUILD_FOLDER) + "pattern_editor.png");
    ASSERT_TRUE(picture.save(path, "PNG"));
    // The file holds the picture, and the picture is not one blank fill.
    EXPECT_EQ(QImage(path).convertToFormat(QImage::Format_RGB32),
              picture.convertToFormat(QImage::Format_RGB32));
    QSet<QRgb> colours;
    for (int y = 0; y < picture.height(); y += 4)
        for (int x = 0; x < picture.width(); x += 4)
            colours.insert(picture.pixel(x, y));
    EXPECT_GE(colours.size(), 3);
    EXPECT_EQ(view.lastBarY, 5 * 16 + 16);
    std::cout << "screenshot: " << path.toStdString() << "\n";
}

} // namespace
