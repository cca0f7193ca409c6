// Live MIDI input: notes, velocities, controllers and pitch bend set the
// parameters of the current machine by role (and go to the real-time recording
// while the song records); Start and Stop start and stop playback. The
// messages wait in the input's queue until the heartbeat takes them.
#include "vantle_form.h"

#include "vantle_gui.h"
#include "vantle_gui_config.h"
#include "vn_atomic.h"
#include "vn_guard.h"
#include "vn_machine.h"
#include "vn_machines.h"
#include "vn_midi_io.h"
#include "vn_song.h"
#include "vn_transport.h"
#include "vn_utils.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPointer>

#include <mutex>
#include <string>

void Tvantle_form::connectMidi() {
    vantle_gui_config::setMidiInputHandler([form = QPointer<Tvantle_form>(this)](QObject*) {
        if (form)
            form->midiInputEvent();
    });
}

bool Tvantle_form::event(QEvent* event) {
    if (event->type() == vn_midi_io::MIDI_INPUT_NOTIFY) {
        vn_gui::guarded([this] { midiInputMessage(); });
        return true;
    }
    return QMainWindow::event(event);
}

void Tvantle_form::midiInputMessage() {
    vn_utils::put(1, "MidiInput Message!");
}

void Tvantle_form::midiInputEvent() {
    vantle_gui::Tvn_program& program = vantle_gui::program();
    TMidiInput* in = program.midiIn.get();
    if (!in)
        return;
    const std::optional<TMyMidiEvent> ev = in->GetMidiEvent();
    if (!ev)
        return;
    const int kind = ev->MidiMessage >> 4;
    const int channel = ev->MidiMessage & 15;
    vn_utils::put(1, "MidiIn: [0x" + vn_utils::intToHex(kind, 2) + "] on chn " + std::to_string(channel) +
                         " [dec " + std::to_string(ev->Data1) + "] [dec " + std::to_string(ev->Data2) + "]");

    // Machine 0 never takes live input.
    const std::int32_t current = program.currentMachine;
    if (current <= 0)
        return;
    if (program.validCurrentMachine() != current) {
        vn_utils::put(1, "MidiIn: no machine #" + std::to_string(current) + " to play");
        return;
    }
    Tvn_song& song = *program.song;
    Tvn_machine& machine = *song.MACHINES->ITEM[static_cast<std::size_t>(current)];
    auto play = [&](std::int32_t role, std::int32_t value) {
        std::lock_guard lock(song.songLock);
        machine.setParamByRole(role, value, 0, 127);
        if (loadRelaxed(song.HOSTINFO.RECORDING))
            machine.recordRealtimeByRole(role, value, 0, 127);
    };
    switch (kind) {
    case 9:
        if (ev->Data2 != 0) {
            play(9, ev->Data1);
            play(7, ev->Data2);
        } else {
            play(9, 255); // velocity 0: note off
        }
        break;
    case 11:
        play(ev->Data1, ev->Data2);
        break;
    case 14:
        play(14, ev->Data2);
        break;
    case 15:
        if (channel == 10)
            playActionExecute(QGuiApplication::keyboardModifiers());
        else if (channel == 12)
            vn_transport::setPlaying(song, false);
        break;
    default:
        break;
    }
}
