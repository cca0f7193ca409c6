// A song for the sequence editor's tests: the master; generator A with two
// sequences and the patterns p0 (16 ticks), p1 (16), p2 (8) and p3 (32);
// generator B with one sequence and no pattern; effect E without sequences.
// 4 ticks per beat, 4 beats per measure, loop 0..64; an editor of 400 x 300
// pixels at 4 ticks per row, with the clipboard in memory.
#pragma once

#include "test_vn_input.h"
#include "vantle_gui.h"
#include "vantle_gui_seqview.h"
#include "vn_atomic.h"
#include "vn_fake_socket.h"
#include "vn_machines.h"
#include "vn_program_reset.h"
#include "vn_qt_app.h"
#include "vn_sequence.h"
#include "vn_song.h"
#include "vn_song_builder.h"
#include "vn_test_support.h"
#include "vn_utils_clip.h"

#include <QApplication>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace vn_seqview_test {

// An event as the tests compare it: start, end, pattern.
using Span = std::tuple<std::uint32_t, std::uint32_t, int>;

class SeqviewTest : public vn_test::EngineTest {
protected:
    SeqviewTest() {
        vn_test::qtApp();
        QCoreApplication::processEvents();
        // A menu left open by another test would take the wheel.
        while (QWidget* popup = QApplication::activePopupWidget())
            popup->close();
        socket.description.globals = {vn_test::fakeParameter(pt_byte, "Vol", 0, 0x80, 0xFF, MPF_STATE, 0x40)};
        socket.description.tracks = {vn_test::fakeParameter(pt_note, "Note", 1, 0x9F, 0, 0, 0)};
        program.song = std::make_unique<Tvn_song>();
        Tvn_song& song = *program.song;
        song.HOSTINFO.BEATSPERMIN = 120;
        vn_test::SongBuilder build(song, programFolder);
        build.fourFourGrid(64);
        build.master();
        build.generator("A");
        build.generator("B");
        build.effect("E");
        build.connect(A, E);
        build.connect(E, 0);
        build.connect(B, 0);
        for (const auto& [name, ticks] : {std::pair{"p0", 16}, {"p1", 16}, {"p2", 8}, {"p3", 32}})
            build.pattern(A, name, static_cast<std::uint16_t>(ticks));
        machine(A).SEQUENCES->Add();
        machine(A).SEQUENCES->Add();
        machine(B).SEQUENCES->Add();
        machine(A).NAME = "A";
        machine(B).NAME = "B";
        machine(A).COL = 0x20C020;
        machine(B).COL = 0xC02020;
        build.finish();
        program.settings.mouseWheelDiv = 120;
        program.settings.updateRate = 66;
        program.settings.barSize = 2;
        program.settings.showPatternLength = true;
        vn_utils::setClipboardHook(
            {[this] { return clipboard; }, [this](const std::string& text) { clipboard = text; }});
        view = std::make_unique<Tvn_gui_seqview>();
        view->resize(400, 300);
        view->setZoom(4);
        view->setPlayTickSource([this] { return playTick; });
        log.clear();
    }
    ~SeqviewTest() override {
        view.reset();
        vn_utils::setClipboardHook({});
        vn_shell_test::resetProgram();
    }

    static constexpr int A = 1;
    static constexpr int B = 2;
    static constexpr int E = 3;
    Tvn_machine& machine(int index) { return *program.song->MACHINES->ITEM[static_cast<std::size_t>(index)]; }
    tvn_events& events(int machineIndex, int sequence) {
        return *machine(machineIndex).SEQUENCES->ITEM[static_cast<std::size_t>(sequence)]->EVENTS;
    }
    Tvn_event& event(int machineIndex, int sequence, std::uint32_t on, std::uint32_t off,
                     std::uint16_t pattern) {
        return *events(machineIndex, sequence).Add(on, off, pattern);
    }
    // The events of a sequence in the order of their starts.
    std::vector<Span> spans(int machineIndex, int sequence) {
        std::vector<Span> result;
        const tvn_events& list = events(machineIndex, sequence);
        for (std::int32_t i = 0; i < list.NUM; ++i) {
            const Tvn_event& e = *list.ITEM[static_cast<std::size_t>(i)];
            result.emplace_back(e.TICKON, e.TICKOFF, e.PATTERN);
        }
        std::sort(result.begin(), result.end());
        return result;
    }
    void key(int qtKey, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        vn_test_input::key(view.get(), qtKey, modifiers);
    }
    void keypad(int qtKey, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        key(qtKey, modifiers | Qt::KeypadModifier);
    }
    // The cursor at a cell with a one-cell selection there.
    void cursorTo(int column, std::int64_t tick) {
        view->setCursor(column, tick);
        view->setSelection({column, column, tick, tick + view->zoom()});
    }
    std::int32_t tickPos() { return loadRelaxed(program.song->HOSTINFO.TICKPOS); }
    std::int32_t loopBegin() { return loadRelaxed(program.song->HOSTINFO.TICKLOOPBEGIN); }
    std::int32_t loopEnd() { return loadRelaxed(program.song->HOSTINFO.TICKLOOPEND); }

    vantle_gui::Tvn_program& program = vantle_gui::program();
    vn_test::FakeSocket socket;
    vn_test::FakeClock clock;
    std::string clipboard = "NONE";
    std::int64_t playTick = 0;
    std::unique_ptr<Tvn_gui_seqview> view;
};

} // namespace vn_seqview_test
