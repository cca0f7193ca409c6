// The main window's transport: play, stop, panic and record, skip and delay
// steps, jumps, the speed fields, tempo taps, the re-start on the measure grid,
// and the internal and external beat lamps with the manual synchronisation.
// Every read-compute-write of the position holds the song's lock, so the render
// loop never adds to a position that is being replaced.
#include "vantle_form.h"

#include "vantle_gui.h"
#include "vn_atomic.h"
#include "vn_clock.h"
#include "vn_edit.h"
#include "vn_errors.h"
#include "vn_grid.h"
#include "vn_guard.h"
#include "vn_gui_button.h"
#include "vn_keys.h"
#include "vn_lcl.h"
#include "vn_song.h"
#include "vn_utils.h"

#include <QAction>
#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QSpinBox>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <string>

namespace {

Tvn_song* programSong() {
    return vantle_gui::program().song.get();
}

// A stamp or a millisecond count rounded to a whole number (half to even).
std::int64_t whole(double milliseconds) {
    const double rounded = std::nearbyint(milliseconds);
    if (!std::isfinite(rounded) || std::fabs(rounded) > 9.0e18)
        throw ERangeError();
    return static_cast<std::int64_t>(rounded);
}

std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
    const std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

std::int64_t floorMod(std::int64_t a, std::int64_t b) {
    return a - floorDiv(a, b) * b;
}

std::string number(std::int64_t value) {
    return std::to_string(value);
}

// The shortest text that reads back as the same double.
std::string floatText(double value) {
    char text[32];
    const auto converted = std::to_chars(text, text + sizeof text, value);
    return std::string(text, converted.ptr);
}

Qt::KeyboardModifiers modifiersOf(TShiftState shift) {
    Qt::KeyboardModifiers modifiers;
    if (shift & ssShift)
        modifiers |= Qt::ShiftModifier;
    if (shift & ssCtrl)
        modifiers |= Qt::ControlModifier;
    if (shift & ssAlt)
        modifiers |= Qt::AltModifier;
    if (shift & ssMeta)
        modifiers |= Qt::MetaModifier;
    return modifiers;
}

void setLamp(Tvn_label* lamp, bool on) {
    if (lamp)
        lamp->setColor(vn_utils::COL[on ? 5 : 2]);
}

// Moves the song to tick, held to 0 and up; POSINTICK := posInTick (0 when the
// target lay before the start). The caller holds the song's lock.
void moveTo(Tvn_song& song, std::int64_t tick, std::int64_t posInTick) {
    if (tick < 0) {
        tick = 0;
        posInTick = 0;
    }
    vn_edit::gotoTick(song, tick);
    storeRelaxed(song.HOSTINFO.POSINTICK, vn_errors::checkedNarrow<std::int32_t>(posInTick));
}

void delayStep(Tvn_song& song, std::int32_t step) {
    std::lock_guard lock(song.songLock);
    tvn_hostInfo& h = song.HOSTINFO;
    const std::int64_t position = std::int64_t{loadRelaxed(h.POSINTICK)} - step;
    storeRelaxed(h.POSINTICK, vn_errors::checkedNarrow<std::int32_t>(std::max<std::int64_t>(position, 0)));
}

// A step across the end of the tick goes to the next tick; the rest of the
// step is dropped.
void skipStep(Tvn_song& song, std::int32_t step) {
    std::lock_guard lock(song.songLock);
    tvn_hostInfo& h = song.HOSTINFO;
    const std::int64_t position = std::int64_t{loadRelaxed(h.POSINTICK)} + step;
    if (position > loadRelaxed(h.SAMPLESPERTICK))
        vn_edit::gotoTick(song, std::int64_t{loadRelaxed(h.TICKPOS)} + 1);
    else
        storeRelaxed(h.POSINTICK,
                     vn_errors::checkedNarrow<std::int32_t>(std::max<std::int64_t>(position, 0)));
}

// The Shift pause of the skip and delay buttons: a fifth of a buffer's duration.
std::uint32_t shiftPause(const tvn_hostInfo& h) {
    const std::int32_t samplesPerSec = loadRelaxed(h.SAMPLESPERSEC);
    if (samplesPerSec < 1)
        return 0;
    const double pause =
        std::nearbyint(static_cast<double>(loadRelaxed(h.BUFFERSIZE)) / samplesPerSec * 200.0);
    return static_cast<std::uint32_t>(std::clamp(pause, 0.0, 60000.0));
}

// A jump by ticks keeping the position inside the tick; a target before tick 0
// is refused.
void jump(Tvn_song& song, std::int64_t ticks) {
    std::lock_guard lock(song.songLock);
    tvn_hostInfo& h = song.HOSTINFO;
    const std::int64_t target = std::int64_t{loadRelaxed(h.TICKPOS)} + ticks;
    if (target < 0)
        return;
    moveTo(song, target, loadRelaxed(h.POSINTICK));
}

// Runs the speed fields' handler on a mouse release or Enter in a spin edit
// (its own area or its text field).
class SpeedFieldFilter : public QObject {
public:
    explicit SpeedFieldFilter(Tvantle_form* form) : QObject(form), form_(form) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonRelease) {
            vn_gui::guarded([this] { form_->TPRSpinEdit1MouseUp(); });
        } else if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter)
                vn_gui::guarded([this] { form_->TPRSpinEdit1KeyPress('\r'); });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    Tvantle_form* form_;
};

} // namespace

void Tvantle_form::connectTransport() {
    auto withModifiers = [this](QAction* action, void (Tvantle_form::*handler)(Qt::KeyboardModifiers)) {
        connect(action, &QAction::triggered, this, [this, handler] {
            vn_gui::guarded([&] { (this->*handler)(QGuiApplication::keyboardModifiers()); });
        });
    };
    withModifiers(playAction, &Tvantle_form::playActionExecute);
    withModifiers(stopAction, &Tvantle_form::stopActionExecute);
    withModifiers(speedStartAction, &Tvantle_form::speedStartActionExecute);
    withModifiers(speedTapAction, &Tvantle_form::speedTapActionExecute);
    withModifiers(speedDelayAction, &Tvantle_form::speedDelayActionExecute);
    withModifiers(speedSkipAction, &Tvantle_form::speedSkipActionExecute);
    connect(recAction, &QAction::triggered, this,
            [this] { vn_gui::guarded([this] { recActionExecute(); }); });
    connect(panicAction, &QAction::triggered, this,
            [this] { vn_gui::guarded([this] { panicAction1Execute(); }); });

    // Button events arrive inside the control's guard; the click takes the
    // modifiers of the mouse event that caused it.
    playButt->OnClick = [this](QObject*) { playButtClick(modifiersOf(playButt->EventShift())); };
    panicButt->OnClick = [this](QObject*) { panicButtClick(); };
    recButt->OnClick = [this](QObject*) { recButtClick(); };
    delayButt->OnClick = [this](QObject*) { speedDelayActionExecute(modifiersOf(delayButt->EventShift())); };
    skipButt->OnClick = [this](QObject*) { speedSkipActionExecute(modifiersOf(skipButt->EventShift())); };
    delayButt->OnMouseDown = [this](QObject*, TMouseButton, TShiftState shift, int, int) {
        delayButtMouseDown(modifiersOf(shift));
    };
    skipButt->OnMouseDown = [this](QObject*, TMouseButton, TShiftState shift, int, int) {
        skipButtMouseDown(modifiersOf(shift));
    };
    prevButt->OnMouseDown = [this](QObject*, TMouseButton, TShiftState shift, int, int) {
        prevButtMouseDown(modifiersOf(shift));
    };
    nextButt->OnMouseDown = [this](QObject*, TMouseButton, TShiftState shift, int, int) {
        nextButtMouseDown(modifiersOf(shift));
    };
    syncLabelExt->OnMouseDown = [this](QObject*, TMouseButton, TShiftState shift, int, int) {
        syncLabelExtMouseDown(modifiersOf(shift));
    };

    auto* filter = new SpeedFieldFilter(this);
    for (QSpinBox* field : {TPRSpinEdit1, RPBSpinEdit1, MeasSpinEdit1, BPMSpinEdit1}) {
        field->installEventFilter(filter);
        if (QLineEdit* text = field->findChild<QLineEdit*>())
            text->installEventFilter(filter);
    }
}

// ---- Play, stop, panic, record ----------------------------------------------------

void Tvantle_form::playActionExecute(Qt::KeyboardModifiers shift) {
    prevGuiTick = 0xFFFF;
    if ((shift & Qt::ControlModifier) && (shift & Qt::AltModifier)) {
        speedStartActionExecute(shift);
        return;
    }
    vantle_gui::program().tapStamps.clear();
    if (Tvn_song* song = programSong()) {
        storeRelaxed(song->HOSTINFO.PLAYING, true);
        storeRelaxed(song->HOSTINFO.RENDER, true);
    }
}

void Tvantle_form::stopActionExecute(Qt::KeyboardModifiers) {
    if (Tvn_song* song = programSong())
        storeRelaxed(song->HOSTINFO.PLAYING, false);
}

void Tvantle_form::playButtClick(Qt::KeyboardModifiers shift) {
    if (shift & Qt::ControlModifier) {
        speedStartActionExecute(shift);
        return;
    }
    if (Tvn_song* song = programSong())
        storeRelaxed(song->HOSTINFO.PLAYING, playButt->Checked());
    if (playButt->Checked())
        playActionExecute(shift);
}

void Tvantle_form::panicButtClick() {
    if (Tvn_song* song = programSong())
        storeRelaxed(song->HOSTINFO.RENDER, !panicButt->Checked());
}

void Tvantle_form::panicAction1Execute() {
    panicButt->Click();
}

void Tvantle_form::recButtClick() {
    if (Tvn_song* song = programSong())
        storeRelaxed(song->HOSTINFO.RECORDING, !loadRelaxed(song->HOSTINFO.RECORDING));
}

void Tvantle_form::recActionExecute() {
    recButt->Click();
}

// ---- Skip, delay, jumps --------------------------------------------------------------

void Tvantle_form::speedDelayActionExecute(Qt::KeyboardModifiers) {
    if (Tvn_song* song = programSong())
        delayStep(*song, vantle_gui::program().settings.SkipDelaySamples);
}

void Tvantle_form::speedSkipActionExecute(Qt::KeyboardModifiers) {
    if (Tvn_song* song = programSong())
        skipStep(*song, vantle_gui::program().settings.SkipDelaySamples);
}

void Tvantle_form::delayButtMouseDown(Qt::KeyboardModifiers shift) {
    speedDelayActionExecute(shift);
    if (Tvn_song* song = programSong(); song && (shift & Qt::ShiftModifier)) {
        vn_clock::sleepMilliseconds(shiftPause(song->HOSTINFO));
        speedDelayActionExecute(shift);
    }
}

void Tvantle_form::skipButtMouseDown(Qt::KeyboardModifiers shift) {
    speedSkipActionExecute(shift);
    if (Tvn_song* song = programSong(); song && (shift & Qt::ShiftModifier)) {
        vn_clock::sleepMilliseconds(shiftPause(song->HOSTINFO));
        speedSkipActionExecute(shift);
    }
}

void Tvantle_form::prevButtMouseDown(Qt::KeyboardModifiers shift) {
    Tvn_song* song = programSong();
    if (!song)
        return;
    const tvn_hostInfo& h = song->HOSTINFO;
    const std::int64_t unit =
        (shift & Qt::ControlModifier) ? vn_grid::ticksPerBeat(h) : vn_grid::ticksPerMeasure(h);
    jump(*song, -((shift & Qt::ShiftModifier) ? 2 * unit : unit));
}

void Tvantle_form::nextButtMouseDown(Qt::KeyboardModifiers shift) {
    Tvn_song* song = programSong();
    if (!song)
        return;
    const tvn_hostInfo& h = song->HOSTINFO;
    std::int64_t ticks = vn_grid::ticksPerMeasure(h);
    if (shift & Qt::ShiftModifier)
        ticks *= 2;
    else if (shift & Qt::ControlModifier)
        ticks = vn_grid::ticksPerBeat(h);
    jump(*song, ticks);
}

// ---- Speed fields ------------------------------------------------------------------

void Tvantle_form::TPRSpinEdit1MouseUp() {
    vn_utils::put(0, "TVantle_form: Master Speed change...");
    if (TPRSpinEdit1Tag == 1)
        return;
    Tvn_song* song = programSong();
    if (!song)
        return;
    tvn_hostInfo& h = song->HOSTINFO;
    struct Field {
        QSpinBox* edit;
        std::int32_t& value;
        int above; // the open range: above < v < below
        int below;
        bool tempo; // what updateHostInfo computes from
        bool refused;
    };
    Field fields[] = {{TPRSpinEdit1, h.TICKSPERROW, 0, 64, true, false},
                      {RPBSpinEdit1, h.ROWSPERBEAT, 0, 64, true, false},
                      {MeasSpinEdit1, h.BEATSPERMEASURE, 0, 64, false, false},
                      {BPMSpinEdit1, h.BEATSPERMIN, 16, 512, true, false}};
    {
        std::lock_guard lock(song->songLock);
        const std::int32_t before[] = {h.TICKSPERROW, h.ROWSPERBEAT, h.BEATSPERMEASURE, h.BEATSPERMIN};
        for (Field& field : fields) {
            const int v = field.edit->value();
            if (field.above < v && v < field.below)
                storeRelaxed(field.value, static_cast<std::int32_t>(v));
            else
                field.refused = true;
        }
        if (!song->updateHostInfo()) {
            // The previous grid and tempo stay, so the fields and the song agree.
            for (std::size_t k = 0; k < std::size(fields); ++k) {
                if (fields[k].tempo && loadRelaxed(fields[k].value) != before[k]) {
                    storeRelaxed(fields[k].value, before[k]);
                    fields[k].refused = true;
                }
            }
        }
    }
    // The tempo hook leaves a focused field alone: a refused one shows the song's value.
    TPRSpinEdit1Tag = 1;
    for (const Field& field : fields)
        if (field.refused)
            field.edit->setValue(loadRelaxed(field.value));
    TPRSpinEdit1Tag = 0;
}

void Tvantle_form::TPRSpinEdit1KeyPress(char key) {
    if (key == '\r' || key == '\n')
        TPRSpinEdit1MouseUp();
}

// ---- Tempo taps and the re-start --------------------------------------------------

void Tvantle_form::speedTapActionExecute(Qt::KeyboardModifiers) {
    vantle_gui::Tvn_program& program = vantle_gui::program();
    std::vector<std::int64_t>& taps = program.tapStamps;
    const std::int64_t now = whole(vn_utils::timeGetMSec());
    if (!taps.empty() && now - taps.back() < 100)
        return;
    if (taps.size() > 10 || (!taps.empty() && now - taps.back() > 10000))
        taps.clear();
    taps.push_back(now);
    vn_utils::put(1, "TAP #" + number(static_cast<std::int64_t>(taps.size())));
    Tvn_song* song = programSong();
    if (taps.size() < 3 || !song)
        return;

    // The mean of the intervals' tempos, each folded by octaves into 85..220.
    tvn_hostInfo& h = song->HOSTINFO;
    const double intervals = static_cast<double>(taps.size() - 1);
    double bpm = loadRelaxed(h.BEATSPERMIN);
    double sum = 0;
    for (std::size_t k = 1; k < taps.size(); ++k) {
        const std::int64_t ms = taps[k] - taps[k - 1];
        if (ms > 0)
            bpm = 60000.0 / static_cast<double>(ms);
        if (bpm > 0) {
            while (bpm < 85)
                bpm *= 2;
            while (bpm > 220)
                bpm /= 2;
        }
        sum += bpm / intervals;
    }
    vn_utils::put(1, "TAP to [" + floatText(sum) + "] bpm");
    std::lock_guard lock(song->songLock);
    storeRelaxed(h.BEATSPERMIN, vn_errors::checkedNarrow<std::int32_t>(whole(sum)));
    song->updateHostInfo();
}

void Tvantle_form::speedStartActionExecute(Qt::KeyboardModifiers) {
    vantle_gui::program().tapStamps.clear();
    Tvn_song* song = programSong();
    if (!song)
        return;
    tvn_hostInfo& h = song->HOSTINFO;
    std::lock_guard lock(song->songLock);
    const std::int64_t tpm = std::int64_t{loadRelaxed(h.TICKSPERBEAT)} * loadRelaxed(h.BEATSPERMEASURE);
    const std::int64_t samplesPerTick = loadRelaxed(h.SAMPLESPERTICK);
    if (tpm < 1 || samplesPerTick < 1) {
        vn_utils::put(66, "speedStart: cannot re-start on the measure grid (ticks per measure [" +
                              number(tpm) + "], samples per tick [" + number(samplesPerTick) + "])");
        return;
    }

    const tvn_realtime_tick rt = song->getRealtimeTickNow();
    const double age = vn_utils::timeGetMSec() - static_cast<double>(rt.TIME);
    double audibleFor = age;
    if (!(age >= 0 && age <= 1000) || !loadRelaxed(h.RENDER)) {
        // Nothing rendered lately (stopped rendering, no driver): the audible
        // position is taken as the current one.
        vn_utils::put(0, "speedStart: the audible position is not recent (" + floatText(age) +
                             " ms), taken as now");
        audibleFor = 0;
    }

    std::int64_t off = rt.TICK % tpm;
    if (off > tpm / 2)
        off -= tpm;
    vn_utils::put(0, "skipping [" + number(off) + "] ticks");
    const std::int64_t samples = whole(loadRelaxed(h.SAMPLESPERSEC) * audibleFor / 1000.0) +
                                 2 * std::int64_t{loadRelaxed(h.BUFFERSIZE)} - rt.POSINBUF;
    vn_utils::put(0, "skipping [" + number(samples) + "] samples");

    moveTo(*song, std::int64_t{rt.TICK} - off + floorDiv(samples, samplesPerTick),
           floorMod(samples, samplesPerTick));
    storeRelaxed(h.POSINBUF, 0);
    storeRelaxed(h.PLAYING, true);
    storeRelaxed(h.RENDER, true);
}

// ---- Beat lamps and the external sync ------------------------------------------------

void Tvantle_form::beatInt(double stamp) {
    if (stamp - static_cast<double>(lastIntStamp) < 100)
        return;
    const std::int64_t now = whole(stamp);
    if (lastIntStamp > 0)
        intInterval = vn_errors::checkedNarrow<std::int32_t>(now - lastIntStamp);
    lastIntStamp = now;
    setLamp(syncLabelInt, true);
}

void Tvantle_form::beatIntNow() {
    beatInt(static_cast<double>(whole(vn_utils::timeGetMSec())));
}

void Tvantle_form::lampsOff(double stamp) {
    if (whole(stamp - static_cast<double>(lastIntStamp)) > 20)
        setLamp(syncLabelInt, false);
    if (whole(stamp - static_cast<double>(lastExtStamp)) > 20)
        setLamp(syncLabelExt, false);
}

void Tvantle_form::syncTapExt(double stamp) {
    if (stamp - static_cast<double>(lastExtStamp) < 100)
        return;
    vn_utils::put(0, "syncTapExt");
    const std::int64_t now = whole(stamp);
    const bool firstTap = lastExtStamp == 0;
    if (!firstTap)
        extInterval = vn_errors::checkedNarrow<std::int32_t>(now - lastExtStamp);
    lastExtStamp = now;
    setLamp(syncLabelExt, true);
    Tvn_song* song = programSong();
    if (firstTap || !song)
        return;

    tvn_hostInfo& h = song->HOSTINFO;
    const std::int64_t theoretical = 60000 / std::max(1, loadRelaxed(h.BEATSPERMIN));
    // Only a recent internal beat says where the song's beat is.
    const std::int64_t beat = intInterval > 0 ? intInterval : theoretical;
    if (lastIntStamp <= 0 || std::llabs(now - lastIntStamp) > 2 * beat) {
        vn_utils::put(1, "syncTapExt: no internal beat to synchronise to");
        return;
    }
    const std::int64_t nextInt = lastIntStamp + intInterval;
    const std::int64_t off =
        std::llabs(now - nextInt) > std::llabs(now - lastIntStamp) ? now - lastIntStamp : now - nextInt;
    vn_utils::put(1, "Synching [" + number(off) + "] milliseconds to Ext. Beat-interval=" +
                         number(extInterval) + ", theor.=" + number(theoretical) + " (skip/delay)");

    std::lock_guard lock(song->songLock);
    const std::int64_t samplesPerTick = loadRelaxed(h.SAMPLESPERTICK);
    if (samplesPerTick < 1) {
        vn_utils::put(66,
                      "syncTapExt: cannot synchronise, samples per tick [" + number(samplesPerTick) + "]");
        return;
    }
    const std::int64_t frames = whole(static_cast<double>(loadRelaxed(h.SAMPLESPERSEC)) * off / 1000.0);
    const std::int64_t position = loadRelaxed(h.POSINTICK) + frames;
    const std::int64_t ticks = floorDiv(position, samplesPerTick);
    const std::int64_t pos = floorMod(position, samplesPerTick);
    vn_utils::put(0, "Synch: skip to sample [" + number(pos) + "] of (" + number(samplesPerTick) + ")");
    if (ticks != 0)
        vn_utils::put(0, "Synch: skip [" + number(ticks) + "] ticks");
    moveTo(*song, std::int64_t{loadRelaxed(h.TICKPOS)} + ticks, pos);
    // The log's time stamps no longer match the position.
    song->RTTICK.reset();
}

void Tvantle_form::syncTapExtNow() {
    syncTapExt(static_cast<double>(whole(vn_utils::timeGetMSec())));
}

void Tvantle_form::syncLabelExtMouseDown(Qt::KeyboardModifiers shift) {
    if (shift & (Qt::ControlModifier | Qt::AltModifier))
        speedTapActionExecute(shift);
    syncTapExtNow();
}
