#include "vantle_gui.h"

#include "vantle_form.h"
#include "vn_atomic.h"
#include "vn_audiodriver.h"
#include "vn_clock.h"
#include "vn_edit.h"
#include "vn_guard.h"
#include "vn_gui_button.h"
#include "vn_index.h"
#include "vn_machines.h"
#include "vn_messagebox.h"
#include "vn_midi_io.h"
#include "vn_render.h"
#include "vn_song.h"
#include "vn_splash.h"
#include "vn_utils.h"

#include <QCoreApplication>
#include <QSpinBox>
#include <QThread>

#include <atomic>
#include <deque>
#include <mutex>
#include <utility>

namespace vantle_gui {
namespace {

// ---- Lines logged off the GUI thread -------------------------------------------
// They wait here (in order) for the GUI thread; the logging thread never touches
// a widget and never waits for the GUI.

struct PendingLine {
    std::uint8_t level;
    std::string text;
};

std::mutex pendingMutex;
std::deque<PendingLine> pendingLines;
std::atomic<bool> linesPosted{false};
std::atomic<bool> masterChangePending{false};

bool onGuiThread() {
    QCoreApplication* app = QCoreApplication::instance();
    return app != nullptr && QThread::currentThread() == app->thread();
}

QString latin1(const std::string& text) {
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

// Step 1 of the sink: the splash while it shows, else the status bar.
void showStatus(std::uint8_t level, const std::string& text) {
    Tvn_program& p = program();
    if (level < p.settings.verboseLevel)
        return;
    if (p.splashForm && p.splashForm->isVisible())
        p.splashForm->setStatus(text);
    else if (p.form)
        p.form->setStatusText(latin1(text));
}

// Step 3 of the sink: the console memo.
void showConsoleLine(std::uint8_t level, const std::string& text) {
    if ((vn_utils::LOGMODE.load(std::memory_order_relaxed) & vn_utils::LOGMODE_CONSOLE) && program().form)
        program().form->appendConsoleLine(latin1(vn_utils::intToHex(level, 2) + ": " + text));
}

// Shows the lines that other threads logged, oldest first. Taken one by one, so
// that a nested event loop (splash, message box) keeps the order.
void drainPendingLines() {
    linesPosted.store(false);
    for (;;) {
        PendingLine line;
        {
            std::lock_guard lock(pendingMutex);
            if (pendingLines.empty())
                return;
            line = std::move(pendingLines.front());
            pendingLines.pop_front();
        }
        showStatus(line.level, line.text);
        showConsoleLine(line.level, line.text);
    }
}

bool hasPendingLines() {
    std::lock_guard lock(pendingMutex);
    return !pendingLines.empty();
}

void applyMasterChange(Tvn_song* song) {
    Tvantle_form* form = program().form;
    if (!form || !song)
        return;
    const tvn_hostInfo& h = song->HOSTINFO;
    form->TPRSpinEdit1Tag = 1;
    const std::pair<QSpinBox*, std::int32_t> fields[] = {
        {form->TPRSpinEdit1, loadRelaxed(h.TICKSPERROW)},
        {form->RPBSpinEdit1, loadRelaxed(h.ROWSPERBEAT)},
        {form->MeasSpinEdit1, loadRelaxed(h.BEATSPERMEASURE)},
        {form->BPMSpinEdit1, loadRelaxed(h.BEATSPERMIN)}};
    for (const auto& [spinEdit, value] : fields)
        if (spinEdit && !spinEdit->hasFocus())
            spinEdit->setValue(value);
    if (form->playButt)
        form->playButt->setChecked(loadRelaxed(h.PLAYING));
    form->TPRSpinEdit1Tag = 0;
}

} // namespace

Tvn_program::Tvn_program() {
    connect(this, &Tvn_program::machinesAboutToBeReplaced, this, [this] { pendingPeerConnection.reset(); });
    connect(this, &Tvn_program::machineAboutToBeDeleted, this, [this](Tvn_machine* machine, int) {
        if (pendingPeerConnection && pendingPeerConnection->machine == machine)
            pendingPeerConnection.reset();
    });
}

Tvn_program::~Tvn_program() {
    // The driver stops rendering the song before either goes.
    if (vn_render::programSong() == song.get())
        vn_render::setProgramSong(nullptr);
    midiIn.reset();
    midiOut.reset();
    audiodriver.reset();
    song.reset();
}

std::int32_t Tvn_program::validCurrentMachine() const {
    if (!song || !song->MACHINES)
        return -1;
    if (currentMachine < 0 || currentMachine >= song->MACHINES->NUM)
        return -1;
    return currentMachine;
}

Tvn_program& program() {
    static Tvn_program instance;
    return instance;
}

void resetCurrentMachine() {
    Tvn_program& p = program();
    if (!p.song)
        return;
    const Tvn_machines& machines = *p.song->MACHINES;
    for (std::int32_t i = 0; i < machines.NUM; ++i) {
        const Tvn_machine& machine = *machines.ITEM[static_cast<std::size_t>(i)];
        if (machine.SEQUENCES && machine.SEQUENCES->NUM > 0) {
            p.currentMachine = i;
            return;
        }
    }
}

bool deleteMachine(Tvn_program& program, std::int32_t index) {
    Tvn_song* song = program.song.get();
    if (!song || index < 0 || index >= song->MACHINES->NUM) {
        vn_utils::put(20, "Cannot delete machine #" + std::to_string(index) + ": there is no such machine");
        return false;
    }
    emit program.machineAboutToBeDeleted(song->MACHINES->ITEM[static_cast<std::size_t>(index)].get(), index);
    // The song is silent while the machine goes; the pause lets the buffer in
    // flight finish as the user hears it (the song's lock keeps the edit safe).
    const vn_render::RenderOff renderOff(song, true);
    vn_clock::sleepMilliseconds(500);
    const std::int32_t last = song->MACHINES->NUM - 1;
    if (!vn_edit::deleteMachine(*song, index))
        return false;
    const std::int32_t movedFrom = last != index ? last : -1;
    if (program.currentMachine == index) {
        program.currentMachine = -1;
        resetCurrentMachine();
    } else if (program.currentMachine == last) {
        program.currentMachine = index;
    }
    emit program.machineDeleted(index, movedFrom);
    return true;
}

void guiPut(std::uint8_t level, const std::string& text) {
    const bool important =
        (vn_utils::LOGMODE.load(std::memory_order_relaxed) & vn_utils::LOGMODE_MESSAGEBOX) != 0 ||
        level >= 60;
    const std::string boxText = important ? "VANTLE important message: " + text +
                                                "\r\n\r\n(Please look at the console/logfile to see what "
                                                "happened before this message)"
                                          : std::string();
    if (!onGuiThread()) {
        QCoreApplication* app = QCoreApplication::instance();
        if (app) {
            {
                std::lock_guard lock(pendingMutex);
                pendingLines.push_back({level, text});
            }
            if (!linesPosted.exchange(true))
                QMetaObject::invokeMethod(
                    app, [] { vn_gui::guarded(&drainPendingLines); }, Qt::QueuedConnection);
        }
        // The GUI's handler posts the box to the GUI thread (coalesced) and returns.
        if (important)
            vn_messagebox::show(boxText, GUI_VERSION, vn_messagebox::MB_OK);
        return;
    }
    // Lines of other threads that are still waiting come first.
    if (hasPendingLines())
        drainPendingLines();
    showStatus(level, text);
    if (important)
        vn_messagebox::show(boxText, GUI_VERSION, vn_messagebox::MB_OK);
    showConsoleLine(level, text);
}

void songOnMasterChange(void* sender) {
    // The driver's thread never calls into Qt (not even to ask which thread it
    // is on): the heartbeat shows the song's values when it gets to them.
    if (vn_utils::onRealtimeThread() || !onGuiThread()) {
        masterChangePending.store(true, std::memory_order_release);
        return;
    }
    applyMasterChange(static_cast<Tvn_song*>(sender));
}

void showPendingMasterChange() {
    if (masterChangePending.exchange(false, std::memory_order_acquire))
        applyMasterChange(program().song.get());
}

void songOnMasterTick(void* sender) {
    (void)sender;
}

} // namespace vantle_gui
