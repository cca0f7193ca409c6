// The running heartbeat: every updateRate milliseconds it plays the queued MIDI
// input, shows the audible position and time, drives the beat lamp and the CPU
// and VU meters, mirrors playing and rendering on their buttons, shows a tempo
// change made on the driver's thread, and, while "AGC" is down, keeps the
// output machine's level below full scale.
#include "vantle_form.h"

#include "vantle_gui.h"
#include "vn_atomic.h"
#include "vn_edit.h"
#include "vn_grid.h"
#include "vn_gui_button.h"
#include "vn_lcl.h"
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
        vn_edit::automaticGainControl(*song, vu);
}
