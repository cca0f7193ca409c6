// A song for the pattern editor's tests: the master, generator A on the fake
// socket (globals: byte 0..$80, word 0..$1388, switch; tracks: note, byte
// 0..$FE; one track, at most two), effect E fed by A, and an editor of
// 320 x 320 pixels bound to A's 16-row pattern.
#pragma once

#include "test_vn_input.h"
#include "vantle_gui.h"
#include "vantle_gui_patview.h"
#include "vn_fake_socket.h"
#include "vn_program_reset.h"
#include "vn_qt_app.h"
#include "vn_song.h"
#include "vn_song_builder.h"
#include "vn_test_support.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <memory>

namespace vn_patview_test {

class PatviewTest : public vn_test::EngineTest {
protected:
    PatviewTest() {
        vn_test::qtApp();
        QCoreApplication::processEvents();
        socket.description.globals = {vn_test::fakeParameter(pt_byte, "Vol", 0, 0x80, 0xFF, MPF_STATE, 0x40),
                                      vn_test::fakeParameter(pt_word, "Cut", 0, 5000, 0xFFFF, MPF_STATE, 100),
                                      vn_test::fakeParameter(pt_switch, "On", 0, 1, 255, MPF_STATE, 0)};
        socket.description.tracks = {vn_test::fakeParameter(pt_note, "Note", 1, 0x9F, 0, 0, 0),
                                     vn_test::fakeParameter(pt_byte, "Vel", 0, 0xFE, 0xFF, 0, 0x20)};
        socket.description.minTracks = 1;
        socket.description.maxTracks = 2;
        program.song = std::make_unique<Tvn_song>();
        Tvn_song& song = *program.song;
        vn_test::SongBuilder build(song, programFolder);
        build.fourFourGrid(64);
        build.master();
        build.generator("A");
        build.effect("E");
        build.connect(A, E);
        build.connect(E, 0);
        pattern = &build.pattern(A, "00", 16);
        build.finish();
        program.settings.mouseWheelDiv = 120;
        program.settings.updateRate = 66;
        program.settings.barSize = 2;
        view = std::make_unique<Tvn_gui_patview>();
        view->resize(320, 320);
        view->setPattern(&machine(A), pattern);
        log.clear();
    }
    ~PatviewTest() override {
        view.reset();
        vn_shell_test::resetProgram();
    }

    static constexpr int A = 1;
    static constexpr int E = 2;
    Tvn_machine& machine(int index) { return *program.song->MACHINES->ITEM[static_cast<std::size_t>(index)]; }
    // A cell of the bound pattern by column index.
    std::int32_t cell(int row, int column) {
        const auto& c = view->columns.at(static_cast<std::size_t>(column));
        return view->pattern()->GetValue(row, c.group, c.track, c.param);
    }
    void setCell(int row, int column, std::int32_t value) {
        const auto& c = view->columns.at(static_cast<std::size_t>(column));
        view->pattern()->SetValue(row, c.group, c.track, c.param, value);
    }
    void key(int qtKey, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        vn_test_input::key(view.get(), qtKey, modifiers);
    }
    void cursorTo(int row, int column, int digit = 0) {
        view->cursorRow = row;
        view->cursorColumn = column;
        view->cursorDigit = digit;
        view->selColStart = view->selColEnd = column;
        view->selRowStart = view->selRowEnd = row;
    }

    // Columns of A: 0 Vol, 1 Cut, 2 On, 3 Note, 4 Vel.
    static constexpr int VOL = 0, CUT = 1, ON = 2, NOTE = 3, VEL = 4;

    vantle_gui::Tvn_program& program = vantle_gui::program();
    vn_test::FakeClock clock;
    vn_test::FakeSocket socket;
    Tvn_pattern* pattern = nullptr;
    std::unique_ptr<Tvn_gui_patview> view;
};

} // namespace vn_patview_test
