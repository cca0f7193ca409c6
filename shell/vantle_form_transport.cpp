// The main window's transport: play, stop, panic and record, skip and delay
// steps, jumps, the speed fields, tempo taps, the re-start on the measure grid,
// and the internal and external beat lamps with the manual synchronisation.
// The song's position, flags, tempo and grid change through vn_transport.
#include "vantle_form.h"

#include "vantle_gui.h"
#include "vn_atomic.h"
#include "vn_clock.h"
#include "vn_errors.h"
#include "vn_grid.h"
#include "vn_guard.h"
#include "vn_gui_button.h"
#include "vn_keys.h"
#include "vn_lcl.h"
#include "vn_milliseconds.h"
#include "vn_song.h"
#include "vn_transport.h"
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
#include <string>

namespace {

Tvn_song* programSong() {
    return vantle_gui::program().song.get();
}

using vn_milliseconds::whole;

std::string number(std::int64_t value) {
    return std::to_string(value);
}

// The shortest text that reads back as the same double.
std::string floatText(double value) {
    // std::to_chars with no format argument writes the shortest round-trip form; 32 characters
    // hold any double written that way, and the text is cut at converted.ptr because to_chars
    // writes no terminator.
    char text[32];
    const auto converted = std::to_chars(text, text + sizeof text, value);
    return std::string(text, converted.ptr);
}

// Translates the control library's TShiftState bits into Qt modifiers, so button events and
// actions reach the same handlers, which all test Qt::ControlModifier and its siblings.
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

// A null lamp is ignored; on and off pick two different entries of the colour table.
void setLamp(Tvn_label* lamp, bool on) {
    if (lamp)
        lamp->setColor(vn_utils::COL[on ? 5 : 2]);
}

// The Shift pause of the skip and delay buttons: a fifth of a buffer's duration.
std::uint32_t shiftPause(const tvn_hostInfo& h) {
    // A host reporting fewer than one sample per second gets no pause, which also keeps the
    // division below from dividing by zero.
    const std::int32_t samplesPerSec = loadRelaxed(h.SAMPLESPERSEC);
    if (samplesPerSec < 1)
        return 0;
    // Worked example: a 4096-sample buffer at 44100 samples per second gives 4096 / 44100 * 200 ≈
    // 18.6, rounded to 19 ms; the clamp keeps the value within 0..60000 before the unsigned cast.
    const double pause =
        std::nearbyint(static_cast<double>(loadRelaxed(h.BUFFERSIZE)) / samplesPerSec * 200.0);
    return static_cast<std::uint32_t>(std::clamp(pause, 0.0, 60000.0));
}

// Runs the speed fields' handler on a mouse release in a spin edit (its arrows
// or its text field) or Enter.
class SpeedFieldFilter : public QObject {
public:
    // Parented to the form, so the one filter shared by all four fields lives as long as the
    // window does.
    explicit SpeedFieldFilter(Tvantle_form* form) : QObject(form), form_(form) {}

protected:
    // Both branches still hand the event on through the base filter, so the spin box steps, edits
    // and takes focus as usual; the speed handler runs beside that, not instead of it.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonRelease) {
            vn_gui::guarded([this] { form_->TPRSpinEdit1MouseUp(); });
        } else if (event->type() == QEvent::KeyPress && qobject_cast<QSpinBox*>(watched)) {
            // (A key the text field leaves reaches the spin edit too.)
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

// Wires actions, button callbacks and the speed-field filter to their handlers; a second call
// would add a second set of connections and a second filter.
void Tvantle_form::connectTransport() {
    // Actions carry no modifiers, so this wrapper reads the keyboard state at the moment the
    // action fires, passes it in, and runs the handler inside vn_gui::guarded.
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
    // Mouse-down handlers receive the shift state of the press itself, converted by modifiersOf.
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
    // Each spin box and its inner line edit get the filter, so a release on the arrows or in the
    // text reaches TPRSpinEdit1MouseUp; a field without a line edit still gets it on the spin box.
    for (QSpinBox* field : {TPRSpinEdit1, RPBSpinEdit1, MeasSpinEdit1, BPMSpinEdit1}) {
        field->installEventFilter(filter);
        if (QLineEdit* text = field->findChild<QLineEdit*>())
            text->installEventFilter(filter);
    }
}

// ---- Play, stop, panic, record ----------------------------------------------------

void Tvantle_form::playActionExecute(Qt::KeyboardModifiers shift) {
    prevGuiTick = 0xFFFF;
    // Ctrl+Alt turns play into the re-start on the measure grid; that handler clears the tap
    // stamps itself, so nothing more happens here.
    if ((shift & Qt::ControlModifier) && (shift & Qt::AltModifier)) {
        speedStartActionExecute(shift);
        return;
    }
    // A fresh start ends any tempo-tap series, so the next tap begins a new measurement.
    vantle_gui::program().tapStamps.clear();
    if (Tvn_song* song = programSong())
        vn_transport::play(*song);
}

void Tvantle_form::stopActionExecute(Qt::KeyboardModifiers) {
    if (Tvn_song* song = programSong())
        vn_transport::setPlaying(*song, false);
}

void Tvantle_form::playButtClick(Qt::KeyboardModifiers shift) {
    // Ctrl alone is enough on the button, unlike the play action, which needs Ctrl+Alt.
    if (shift & Qt::ControlModifier) {
        speedStartActionExecute(shift);
        return;
    }
    // The playing flag follows the button's checked state first; only a checked button goes on to
    // playActionExecute, which clears the taps and starts the song.
    if (Tvn_song* song = programSong())
        vn_transport::setPlaying(*song, playButt->Checked());
    if (playButt->Checked())
        playActionExecute(shift);
}

void Tvantle_form::panicButtClick() {
    // Rendering is off while the panic button is checked and comes back when it is unchecked.
    if (Tvn_song* song = programSong())
        vn_transport::setRender(*song, !panicButt->Checked());
}

void Tvantle_form::panicAction1Execute() {
    // The action goes through the button, so the button's checked state and panicButtClick remain
    // the one path for panic.
    panicButt->Click();
}

void Tvantle_form::recButtClick() {
    if (Tvn_song* song = programSong())
        vn_transport::toggleRecording(*song);
}

void Tvantle_form::recActionExecute() {
    // Like panic, the record action runs through the button, so recButtClick toggles recording on
    // the song.
    recButt->Click();
}

// ---- Skip, delay, jumps --------------------------------------------------------------

void Tvantle_form::speedDelayActionExecute(Qt::KeyboardModifiers) {
    // Delay and skip both use the same sample count, SkipDelaySamples, from the settings.
    if (Tvn_song* song = programSong())
        vn_transport::delay(*song, vantle_gui::program().settings.SkipDelaySamples);
}

void Tvantle_form::speedSkipActionExecute(Qt::KeyboardModifiers) {
    if (Tvn_song* song = programSong())
        vn_transport::skip(*song, vantle_gui::program().settings.SkipDelaySamples);
}

void Tvantle_form::delayButtMouseDown(Qt::KeyboardModifiers shift) {
    speedDelayActionExecute(shift);
    // With Shift the step is taken twice with shiftPause between; the sleep runs on the calling
    // thread, so the window is held for it, about 19 ms at 4096 samples and 44100 per second.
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
    // Ctrl picks a beat instead of a measure, and Shift doubles whichever was picked; the negated
    // count moves backwards.
    const std::int64_t unit =
        (shift & Qt::ControlModifier) ? vn_grid::ticksPerBeat(h) : vn_grid::ticksPerMeasure(h);
    vn_transport::jump(*song, -((shift & Qt::ShiftModifier) ? 2 * unit : unit));
}

void Tvantle_form::nextButtMouseDown(Qt::KeyboardModifiers shift) {
    Tvn_song* song = programSong();
    if (!song)
        return;
    const tvn_hostInfo& h = song->HOSTINFO;
    std::int64_t ticks = vn_grid::ticksPerMeasure(h);
    // Here Shift takes priority: it gives two measures even with Ctrl held, and Ctrl alone gives
    // one beat.
    if (shift & Qt::ShiftModifier)
        ticks *= 2;
    else if (shift & Qt::ControlModifier)
        ticks = vn_grid::ticksPerBeat(h);
    vn_transport::jump(*song, ticks);
}

// ---- Speed fields ------------------------------------------------------------------

void Tvantle_form::TPRSpinEdit1MouseUp() {
    vn_utils::put(0, "TVantle_form: Master Speed change...");
    // While the tag is 1 the fields are being written by code (applyMasterChange and the loop
    // below set it), and this handler returns without sending them to the song.
    if (TPRSpinEdit1Tag == 1)
        return;
    Tvn_song* song = programSong();
    if (!song)
        return;
    // All four fields go to the song in one call; the result flags each value the song refused and
    // carries the song's current values.
    const vn_transport::Tvn_speedResult result = vn_transport::setSpeed(
        *song, {TPRSpinEdit1->value(), RPBSpinEdit1->value(), MeasSpinEdit1->value(), BPMSpinEdit1->value()});
    // The tempo hook leaves a focused field alone: a refused one shows the song's value.
    TPRSpinEdit1Tag = 1;
    // Pairs each field with its refusal flag and the song's value, so a single loop restores every
    // refused field.
    const struct {
        QSpinBox* edit;
        bool refused;
        std::int32_t value;
    } fields[] = {{TPRSpinEdit1, result.ticksPerRow, result.song.ticksPerRow},
                  {RPBSpinEdit1, result.rowsPerBeat, result.song.rowsPerBeat},
                  {MeasSpinEdit1, result.beatsPerMeasure, result.song.beatsPerMeasure},
                  {BPMSpinEdit1, result.beatsPerMin, result.song.beatsPerMin}};
    for (const auto& field : fields)
        if (field.refused)
            field.edit->setValue(field.value);
    // Reset after the loop so the next user edit is sent again.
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
    const std::int64_t now = vn_milliseconds::now();
    // Taps less than 100 ms after the previous one are treated as bounces and dropped without a
    // stamp.
    if (!taps.empty() && now - taps.back() < 100)
        return;
    // A series restarts after 11 stamps or after a pause of more than 10 s, so old taps never drag
    // the mean; after the push at most 11 stamps remain.
    if (taps.size() > 10 || (!taps.empty() && now - taps.back() > 10000))
        taps.clear();
    taps.push_back(now);
    vn_utils::put(1, "TAP #" + number(static_cast<std::int64_t>(taps.size())));
    Tvn_song* song = programSong();
    // Three stamps, that is two intervals, are needed before the tempo changes.
    if (taps.size() < 3 || !song)
        return;

    // The mean of the intervals' tempos, each folded by octaves into 85..220.
    const double intervals = static_cast<double>(taps.size() - 1);
    double bpm = loadRelaxed(song->HOSTINFO.BEATSPERMIN);
    double sum = 0;
    for (std::size_t k = 1; k < taps.size(); ++k) {
        const std::int64_t ms = taps[k] - taps[k - 1];
        // An interval of zero or less keeps the previous interval's tempo, or the song's tempo for
        // the first, so the sum still divides by every interval.
        if (ms > 0)
            bpm = 60000.0 / static_cast<double>(ms);
        // A tempo of zero or less is not folded, since doubling it could never reach 85.
        if (bpm > 0) {
            while (bpm < 85)
                bpm *= 2;
            while (bpm > 220)
                bpm /= 2;
        }
        sum += bpm / intervals;
    }
    vn_utils::put(1, "TAP to [" + floatText(sum) + "] bpm");
    // whole turns the mean into a whole number of beats per minute, and checkedNarrow guards the
    // narrowing to 32 bits before setTempo.
    vn_transport::setTempo(*song, vn_errors::checkedNarrow<std::int32_t>(whole(sum)));
}

void Tvantle_form::speedStartActionExecute(Qt::KeyboardModifiers) {
    // The grid re-start also ends the tap series.
    vantle_gui::program().tapStamps.clear();
    if (Tvn_song* song = programSong())
        vn_transport::startOnMeasureGrid(*song);
}

// ---- Beat lamps and the external sync ------------------------------------------------

void Tvantle_form::beatInt(double stamp) {
    // Beats less than 100 ms after the last one are ignored, so the lamp and the interval count
    // each beat once.
    if (stamp - static_cast<double>(lastIntStamp) < 100)
        return;
    const std::int64_t now = whole(stamp);
    // The first beat only records its stamp; an interval needs two beats.
    if (lastIntStamp > 0)
        intInterval = vn_errors::checkedNarrow<std::int32_t>(now - lastIntStamp);
    lastIntStamp = now;
    setLamp(syncLabelInt, true);
}

void Tvantle_form::beatIntNow() {
    beatInt(static_cast<double>(vn_milliseconds::now()));
}

void Tvantle_form::lampsOff(double stamp) {
    // Each lamp goes dark once more than 20 ms have passed since its last beat, so a beat lights
    // it only briefly.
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
    // The first external tap only records its time: there is no interval yet and nothing to
    // synchronise.
    const bool firstTap = lastExtStamp == 0;
    if (!firstTap)
        extInterval = vn_errors::checkedNarrow<std::int32_t>(now - lastExtStamp);
    lastExtStamp = now;
    setLamp(syncLabelExt, true);
    Tvn_song* song = programSong();
    if (firstTap || !song)
        return;

    const tvn_hostInfo& h = song->HOSTINFO;
    // 120 bpm gives 500 ms per beat; the max with 1 keeps a zero tempo from dividing by zero.
    const std::int64_t theoretical = 60000 / std::max(1, loadRelaxed(h.BEATSPERMIN));
    // Only an internal beat within two of the song's beats says where its beat is;
    // intInterval is no measure of that, it spans seconds while the song stands.
    if (lastIntStamp <= 0 || std::llabs(now - lastIntStamp) > 2 * theoretical) {
        vn_utils::put(1, "syncTapExt: no internal beat to synchronise to");
        return;
    }
    // The following internal beat is predicted from the last internal interval.
    const std::int64_t nextInt = lastIntStamp + intInterval;
    // The shift goes to whichever internal beat is nearer: last beat at 1000 ms with interval 500,
    // a tap at 1100 gives off = 100; a tap at 1400 is nearer 1500 and gives off = -100.
    const std::int64_t off =
        std::llabs(now - nextInt) > std::llabs(now - lastIntStamp) ? now - lastIntStamp : now - nextInt;
    vn_utils::put(1, "Synching [" + number(off) + "] milliseconds to Ext. Beat-interval=" +
                         number(extInterval) + ", theor.=" + number(theoretical) + " (skip/delay)");

    // When the song cannot be shifted, the failure is logged at level 66 with the song's samples
    // per tick.
    if (!vn_transport::shiftByMilliseconds(*song, off))
        vn_utils::put(66, "syncTapExt: cannot synchronise, samples per tick [" +
                              number(loadRelaxed(h.SAMPLESPERTICK)) + "]");
}

void Tvantle_form::syncTapExtNow() {
    syncTapExt(static_cast<double>(vn_milliseconds::now()));
}

// With Ctrl or Alt the click also counts as a tempo tap; either way it then lights the lamp and
// synchronises like any external tap.
void Tvantle_form::syncLabelExtMouseDown(Qt::KeyboardModifiers shift) {
    if (shift & (Qt::ControlModifier | Qt::AltModifier))
        speedTapActionExecute(shift);
    syncTapExtNow();
}
