// The pictures' fixture: the built-in demo song in the program context, played
// by the machines of the build folder; pictures go to the build folder.
#pragma once

#include "vantle_gui.h"
#include "vn_path.h"
#include "vn_program_reset.h"
#include "vn_qt_app.h"
#include "vn_song.h"
#include "vn_test_support.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QImage>
#include <gtest/gtest.h>

#include <iostream>
#include <memory>

namespace vn_demo_picture {

class DemoPicture : public vn_test::EngineTest {
protected:
    DemoPicture() {
        vn_test::qtApp();
        vn_shell_test::resetProgram();
        vn_path::setProgramFolder(buildFolder.toStdString() + "/");
        program.song = std::make_unique<Tvn_song>();
        program.song->demoSong(true);
        program.song->updateHostInfo();
        program.settings.barSize = 2;
    }
    ~DemoPicture() override {
        vn_shell_test::resetProgram();
        vn_path::setProgramFolder(programFolder.path());
    }

    // Writes the picture into the build folder under name.
    void save(const QImage& picture, const char* name) {
        const QString file = buildFolder + "/" + name;
        EXPECT_TRUE(picture.save(file));
        std::cout << "picture: " << file.toStdString() << std::endl;
    }

    const QString buildFolder = QFileInfo(QCoreApplication::applicationDirPath() + "/..").canonicalFilePath();
    vantle_gui::Tvn_program& program = vantle_gui::program();
};

} // namespace vn_demo_picture
