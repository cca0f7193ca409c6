// The running heartbeat: every updateRate milliseconds it plays the queued MIDI
// input, shows the audible position and time, drives the beat lamp and the CPU
// and VU meters, mirrors playing and rendering on their buttons, shows a tempo
// change made on the driver's thread, and, while "AGC" is down, keeps the
// output machine's level below full scale.
#include "vantle_form.h"

#include "vantle_gui.h"
#include "vn_atomic.h"
#include "vn_connection.h"
#include "vn_grid.h"
#include "vn_gui_button.h"
#include "vn_lcl.h"
#include "vn_machine.h"
#include "vn_machines.h"
#include "vn_midi_io.h"
#include "vn_milliseconds.h"
#include "vn_song.h"
#include "vn_utils.h"

#include <QProgressBar>

#include <algorithm>
#include <cmath>

namespace {

// round(value), with a reading that is not finite counted as 0 and the result
// held to +-1e9 (meters only show 0..100).
std::int64_t reading(double value) {
    if (!std::isfinite(value))
        return 0;
    return static_cast<std::int64_t>(std::nearbyint(std::clamp(value, -1.0e9, 1.0e9)));
}

// The machine whose output the audio callback plays: the last of the render
// order; nullptr when the order is empty or names no machine.
Tvn_machine* outputMachine(const Tvn_song& song) {
    if (song.RENDERTREE.empty() || !song.RENDERTREE.back() || !song.MACHINES)
        return nullptr;
    const std::int32_t index = song.RENDERTREE.back()->RENDER;
    const Tvn_machines& machines = *song.MACHINES;
    if (index < 0 || index >= machines.NUM || index >= static_cast<std::int32_t>(machines.ITEM.size()))
        return nullptr;
    return machines.ITEM[static_cast<std::size_t>(index)].get();
}

// Lowers the output machine's audio inputs by 5 % while the level is above
// 65408, raises them by 0.4 % while it is below 61440 until one reaches unity.
// Parameter links are left alone.
void automaticGainControl(const Tvn_song& song, float vu) {
    Tvn_machine* machine = outputMachine(song);
    if (!machine || !machine->CONS)
        return;
    const Tvn_connections& connections = *machine->CONS;
    const std::size_t count =
        std::min(static_cast<std::size_t>(std::max(connections.NUM, 0)), connections.ITEM.size());
    auto forAudio = [&](auto&& f) {
        for (std::size_t k = 0; k < count; ++k)
            if (Tvn_connection* connection = connections.ITEM[k].get(); connection && connection->TYP == 0)
                f(connection->MULT);
    };
    if (vu > 65408.0f) {
        vn_utils::put(10, "AutomaticGainControl active...");
        forAudio([](std::atomic<float>& mult) { mult.store(mult.load(std::memory_order_relaxed) * 0.95f); });
    } else if (vu < 61440.0f) {
        bool atUnity = false;
        forAudio([&](std::atomic<float>& mult) { atUnity = atUnity || mult.load() == 1.0f; });
        if (atUnity)
            return;
        forAudio([](std::atomic<float>& mult) {
            mult.store(std::clamp(mult.load(std::memory_order_relaxed) * 1.004f, 0.0f, 1.0f));
        });
    }
}

} // namespace

void Tvantle_form::heartbeatTick() {
    vantle_gui::Tvn_program& program = vantle_gui::program();
    // Only the messages that were waiting when the tick began: a flood of
    // controllers or clock messages must not keep the tick going.
    if (TMidiInput* in = program.midiIn.get())
        for (std::size_t waiting = in->MessageCount(); waiting > 0; --waiting)
            midiInputEvent();

    Tvn_song* song = program.song.get();
    if (!song)
        return;
    vantle_gui::showPendingMasterChange();
    // No window-wide repaint: each control repaints itself when its value changes.
    const tvn_hostInfo& h = song->HOSTINFO;
    const std::int64_t now = vn_milliseconds::now();
    const tvn_realtime_tick rt = song->getRealtimeTick(now);

    const std::int32_t ticksPerBeat = loadRelaxed(h.TICKSPERBEAT);
    if (ticksPerBeat >= 1) {
        const auto beat = static_cast<std::uint32_t>(ticksPerBeat);
        if (rt.TICK % beat < prevGuiTick % beat)
            beatInt(static_cast<double>(now));
    }
    lampsOff(static_cast<double>(now));
    prevGuiTick = rt.TICK;

    // A running average: the new reading weighs a quarter.
    const std::int64_t cpu = (3 * std::int64_t{cpuLoadProgress1->value()} +
                              reading(100.0 * song->CPULOAD.load(std::memory_order_relaxed))) /
                             4;
    cpuLoadProgress1->setValue(static_cast<int>(std::clamp<std::int64_t>(cpu, 0, 100)));

    // A peak meter that falls by a fifth per tick.
    const float vu = std::isfinite(rt.VU) ? rt.VU : 0.0f;
    std::int64_t peak = reading(0.8 * vuProgress1->value());
    const std::int64_t level = reading(100.0 * vu) / 65535;
    if (level > peak)
        peak = std::clamp<std::int64_t>(level, 0, 65535);
    vuProgress1->setValue(static_cast<int>(std::clamp<std::int64_t>(peak, 0, vuProgress1->maximum())));

    InfoLabel1->setCaption(vn_grid::positionText(h, rt.TICK));
    playButt->setChecked(loadRelaxed(h.PLAYING));
    panicButt->setChecked(!loadRelaxed(h.RENDER));

    if (agcButt->Checked())
        automaticGainControl(*song, vu);
}
