// The program context is process-wide: GUI tests put it back as the program
// starts (no song or saved file, driver, MIDI devices or layout; settings, driver choice,
// colours and note names at their defaults) around each test.
#pragma once

#include "vantle_gui.h"
#include "vantle_gui_config.h"
#include "vn_audiodriver.h"
#include "vn_index.h"
#include "vn_midi_io.h"
#include "vn_render.h"
#include "vn_song.h"
#include "vn_types.h"
#include "vn_utils.h"

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

namespace vn_shell_test {

inline void resetProgram() {
    vantle_gui::Tvn_program& program = vantle_gui::program();
    vantle_gui_config::freeLayout(program);
    program.midiIn.reset();
    program.midiOut.reset();
    vn_render::setProgramSong(nullptr);
    program.audiodriver.reset();
    program.song.reset();
    program.savedDigest.reset();
    program.savedFileName.clear();
    program.machineIndex.reset();
    program.settings = Tvn_gui_settings{};
    program.currentMachine = 0;
    program.tapStamps.clear();
    program.pendingPeerConnection.reset();
    program.driverType = "mme";
    program.driverIndex = 0;
    program.bufferSize = 4096;
    program.panels.clear();
    for (QPointer<QWidget>* view :
         {&program.patView, &program.machView, &program.seqView, &program.qseqView, &program.qpatView,
          &program.analView, &program.wavetableView, &program.indexView})
        *view = nullptr;
    vn_utils::COL = vn_utils::COL_DEFAULT;
    vn_utils::NOTETXT = NOTETXT_US;
    vantle_gui_config::setMidiInputHandler(nullptr);
}

// The current folder, back when the guard goes (the start-up changes it).
class CurrentFolderGuard {
public:
    CurrentFolderGuard() {
        char folder[4096];
        if (::getcwd(folder, sizeof folder))
            saved_ = folder;
    }
    ~CurrentFolderGuard() {
        if (!saved_.empty() && ::chdir(saved_.c_str()) != 0)
            ADD_FAILURE() << "cannot return to " << saved_;
    }
    CurrentFolderGuard(const CurrentFolderGuard&) = delete;
    CurrentFolderGuard& operator=(const CurrentFolderGuard&) = delete;

private:
    std::string saved_;
};

} // namespace vn_shell_test
