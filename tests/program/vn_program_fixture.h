// The whole interactive program, headless: the main window started as main()
// starts it (every view registered, the shipped layout with the silent driver),
// the demo song played by the build folder's socket and Gear machines, and every
// modal dialog answered by a scripted presenter.
#pragma once

#include "vantle_form.h"
#include "vantle_gui.h"
#include "vantle_gui_indexview.h"
#include "vantle_gui_startup.h"
#include "vn_editors.h"
#include "vn_guard.h"
#include "vn_gui_dialogs.h"
#include "vn_lcl.h"
#include "vn_machineviews.h"
#include "vn_messagebox.h"
#include "vn_program_reset.h"
#include "vn_qt_app.h"
#include "vn_song.h"
#include "vn_test_support.h"
#include "vn_xml.h"

#include <QApplication>
#include <QWidget>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

namespace vn_program_test {

class ProgramTest : public vn_test::EngineTest {
public:
    // Boxes are answered Yes (or OK).
    static int answerBox(std::string_view, std::string_view, int flags) {
        return (flags & 0xF) == vn_messagebox::MB_YESNO ? vn_messagebox::IDYES : vn_messagebox::IDOK;
    }

protected:
    ProgramTest() {
        vn_test::qtApp();
        vn_messagebox::setHandler(&answerBox);
        vn_gui_dialogs::setFilePresenter(
            [](vn_gui_dialogs::FileDialogKind, const vn_gui_dialogs::FileDialogRequest& request) {
                return vn_gui_dialogs::FileDialogResult{false, request.fileName, request.filterIndex};
            });
        vn_gui_dialogs::setInputPresenter(
            [](const std::string&, const std::string&, const std::string&) { return std::nullopt; });
        vn_gui_dialogs::setUrlPresenter([](const std::string&) { return false; });

        namespace fs = std::filesystem;
        const fs::path build = VN_BUILD_FOLDER;
        // The machines are copied: a link inside Gear leading out of it is refused.
        fs::copy(build / "Gear", fs::path(programFolder.path()) / "Gear", fs::copy_options::recursive);
        for (const char* name : {"vantle_socket_Buzz.so", "libdsplib.so", "help"})
            fs::create_symlink(build / name, fs::path(programFolder.path()) / name);
        std::string config = vn_test::readFile(VN_SHIPPED_CONFIG);
        const std::string soundCard = "type=\"mme\"";
        config.replace(config.find(soundCard), soundCard.size(), "type=\"nil\"");
        programFolder.writeFile("Vantle_config.xml", config);

        vantle_gui_startup::registerProgramResources();
        vn_machineviews::registerViews();
        vn_editors::registerViews();
        Tvn_gui_indexview::registerView();
        vn_shell_test::resetProgram();
    }
    ~ProgramTest() override {
        form.reset();
        vn_shell_test::resetProgram();
        vn_messagebox::setHandler(nullptr);
        vn_gui_dialogs::setFilePresenter({});
        vn_gui_dialogs::setInputPresenter({});
        vn_gui_dialogs::setUrlPresenter({});
        vn_utils::onPut.store(nullptr);
    }

    // The built-in demo song (three machines) as a song file.
    std::string demoSongFile() {
        const std::string path = programFolder.path() + "demo.vantle";
        if (!std::filesystem::exists(path)) {
            Tvn_song demo;
            demo.demoSong(true);
            Tvn_xml xml;
            xml.ROOT = demo.asXML();
            xml.saveToFile(path, "");
        }
        return path;
    }

    // The main window shows and its first heartbeat tick runs the start-up,
    // which loads the demo song from the command line.
    void start() {
        form = std::make_unique<Tvantle_form>(false);
        form->commandLineArguments = {demoSongFile()};
        form->updateTimer->setEnabled(false);
        form->respawnWaitMs = 0;
        form->show();
        vn_gui::guarded([this] { form->Timer1Timer(); });
        QApplication::processEvents();
    }

    vn_shell_test::CurrentFolderGuard currentFolder;
    std::unique_ptr<Tvantle_form> form;
    vantle_gui::Tvn_program& program = vantle_gui::program();
};

} // namespace vn_program_test
