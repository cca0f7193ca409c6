// A song for the parameter views' tests: the master, generators A and B on the
// fake socket feeding it, each with three global parameters (word 0..1000,
// byte 0..10, switch) and two voices of a state byte (0..100) and a note
// without the state flag.
#pragma once

#include "vantle_gui.h"
#include "vn_fake_socket.h"
#include "vn_program_reset.h"
#include "vn_qt_app.h"
#include "vn_song.h"
#include "vn_song_builder.h"
#include "vn_test_support.h"

#include <gtest/gtest.h>

#include <memory>

namespace vn_param_test {

class ParamTest : public vn_test::EngineTest {
protected:
    ParamTest() {
        vn_test::qtApp();
        socket.description.globals = {
            vn_test::fakeParameter(pt_word, "Cutoff", 0, 1000, 0xFFFF, MPF_STATE, 500),
            vn_test::fakeParameter(pt_byte, "Small", 0, 10, 0xFF, MPF_STATE, 5),
            vn_test::fakeParameter(pt_switch, "Switch", 0, 1, 255, MPF_STATE, 0)};
        socket.description.tracks = {vn_test::fakeParameter(pt_byte, "Volume", 0, 100, 0xFF, MPF_STATE, 50),
                                     vn_test::fakeParameter(pt_note, "Note", 1, 0x9F, 0, 0, 0)};
        socket.description.minTracks = 2;
        program.song = std::make_unique<Tvn_song>();
        vn_test::SongBuilder build(*program.song, programFolder);
        build.master();
        build.generator("A");
        build.generator("B");
        build.connect(A, 0);
        build.connect(B, 0);
        build.finish();
        program.settings.mouseWheelDiv = 120;
        program.settings.updateRate = 66;
        socket.clearCalls();
        log.clear();
    }
    ~ParamTest() override { vn_shell_test::resetProgram(); }

    static constexpr int A = 1;
    static constexpr int B = 2;
    Tvn_machine& machine(int index) { return *program.song->MACHINES->ITEM[static_cast<std::size_t>(index)]; }

    vantle_gui::Tvn_program& program = vantle_gui::program();
    vn_test::FakeClock clock;
    vn_test::FakeSocket socket;
};

} // namespace vn_param_test
