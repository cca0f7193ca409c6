// A picture of the main window after the start-up with the default configuration,
// written to the build folder (vantle_form.png) for a person to look at.
#include "vantle_form.h"
#include "vantle_gui.h"
#include "vantle_gui_startup.h"
#include "vn_atomic.h"
#include "vn_audiodriver.h"
#include "vn_guard.h"
#include "vn_gui_button.h"
#include "vn_lcl.h"
#include "vn_messagebox.h"
#include "vn_program_reset.h"
#include "vn_render.h"
#include "vn_song.h"
#include "vn_test_support.h"
#include "vn_utils.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QSet>
#include <QStatusBar>

#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <unistd.h>

namespace {

int acceptBox(std::string_view, std::string_view, int) {
    return vn_messagebox::IDOK;
}

class Screenshot : public vn_test::EngineTest {
protected:
    Screenshot() { vn_messagebox::setHandler(&acceptBox); }
    ~Screenshot() override {
        form.reset();
        vn_shell_test::resetProgram();
        vn_messagebox::setHandler(nullptr);
        vn_utils::onPut.store(nullptr);
        vn_utils::LOGMODE.store(vn_utils::LOGMODE_CONSOLE | vn_utils::LOGMODE_FILE);
    }

    vn_shell_test::CurrentFolderGuard currentFolder;
    std::unique_ptr<Tvantle_form> form;
};

TEST_F(Screenshot, MainWindowAfterTheStartUp) {
    // The build folder holds the test programs' folder and the default configuration.
    const QString buildFolder = QFileInfo(QCoreApplication::applicationDirPath() + "/..").canonicalFilePath();
    const std::string configuration = vn_test::readFile((buildFolder + "/Vantle_config.xml").toStdString());
    ASSERT_NE(configuration.find("<audioDriver"), std::string::npos);
    // No sound card in tests: the same configuration with the silent driver.
    std::string silent = configuration;
    const std::size_t tag = silent.find("<audioDriver");
    const std::size_t type = silent.find("type=\"", tag);
    ASSERT_LT(type, silent.find('>', tag));
    silent.replace(type + 6, silent.find('"', type + 6) - (type + 6), "nil");
    programFolder.writeFile("Vantle_config.xml", silent);
    programFolder.makeFolder("Gear");
    vantle_gui_startup::registerProgramResources();

    form = std::make_unique<Tvantle_form>(true);
    form->updateTimer->setEnabled(false);
    form->show();
    QCoreApplication::processEvents();
    vn_gui::guarded([this] { form->Timer1Timer(); });
    QCoreApplication::processEvents();

    ASSERT_NE(vantle_gui::program().song, nullptr);
    EXPECT_TRUE(loadRelaxed(vantle_gui::program().song->HOSTINFO.PLAYING));
    EXPECT_TRUE(form->playButt->Checked());
    EXPECT_FALSE(form->sidePanel->isHidden());
    EXPECT_EQ(form->statusText().toStdString(), "ready to rok.");
    EXPECT_FALSE(form->consoleMemo->toPlainText().isEmpty());

    const QImage picture = form->grab().toImage();
    ASSERT_FALSE(picture.isNull());
    EXPECT_GE(picture.width(), 739);
    const QString path = buildFolder + "/vantle_form.png";
    ASSERT_TRUE(picture.save(path, "PNG"));
    // The file holds the picture, and the picture is not one blank fill.
    EXPECT_EQ(QImage(path).convertToFormat(QImage::Format_RGB32),
              picture.convertToFormat(QImage::Format_RGB32));
    QSet<QRgb> colours;
    for (int y = 0; y < picture.height(); y += 4)
        for (int x = 0; x < picture.width(); x += 4)
            colours.insert(picture.pixel(x, y));
    EXPECT_GE(colours.size(), 3);
    std::cout << "screenshot: " << path.toStdString() << "\n";
}

} // namespace
