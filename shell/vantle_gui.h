// The interactive program's shared state (what every view reads), its log sink
// and the song hooks it installs.
#pragma once

#include "vantle_gui_settings.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class Tvn_machine;
class Tvn_song;
class Tvn_audiodriver;
class Tvantle_form;
class TsplashForm;
class TMidiInput;
class TMidiOutput;
class Tvn_index;

namespace vantle_gui {

// The destination parameter of a parameter link whose source is still to be
// chosen. Only a record: nothing enters the song until the source is set.
struct Tvn_pendingPeerConnection {
    Tvn_machine* machine = nullptr; // the destination
    std::int32_t group = 0;
    std::int32_t voice = 0;
    std::int32_t index = 0;
};

// The main unit's globals, in one object so that views can be tested without a
// main window. Lives for the whole run.
class Tvn_program : public QObject {
    Q_OBJECT
public:
    Tvn_program();
    ~Tvn_program() override;

    std::unique_ptr<Tvn_song> song; // created by the start-up
    Tvantle_form* form = nullptr;   // vantle_form, the main window
    TsplashForm* splashForm = nullptr;
    Tvn_gui_settings settings;

    // One instance per view kind, created by the panel layout; empty until then.
    QPointer<QWidget> patView, machView, seqView, qseqView, qpatView, analView, wavetableView, indexView;
    // The panel slots of the layout, indexed by the configuration's panel index.
    std::vector<QPointer<QWidget>> panels;

    // Index in the song's machine list of the machine the user works on.
    std::int32_t currentMachine = 0;
    std::vector<std::int64_t> tapStamps; // ms
    // Set by a slider's "Set &Destination", used and cleared by "Set &Source";
    // cleared when its machine is about to go or the machines are replaced.
    std::optional<Tvn_pendingPeerConnection> pendingPeerConnection;

    // The song as the last load, New or save left it (vantle_gui_saved): a
    // digest, nothing before the first; and the file, empty for none.
    std::optional<std::uint64_t> savedDigest;
    std::string savedFileName;

    // The machine index the index browser shows; made by the start-up.
    std::unique_ptr<Tvn_index> machineIndex;

    // Audio driver choice and the current driver.
    std::string driverType = "mme";
    std::int32_t driverIndex = 0;
    std::uint16_t bufferSize = 4096;
    std::unique_ptr<Tvn_audiodriver> audiodriver;

    // Live MIDI devices, created on first use by the configuration.
    std::unique_ptr<TMidiInput> midiIn;
    std::unique_ptr<TMidiOutput> midiOut;

    // The machine currentMachine names, or -1 when it names none.
    std::int32_t validCurrentMachine() const;

signals:
    // Lifetime of what views show. Views drop their references on these first,
    // and also check their binding at the start of every handler, timer tick
    // and paint (a new machine can be allocated at a freed one's address).

    // Before new, open or merge empties or fills the song; nothing the views
    // hold stays valid.
    void machinesAboutToBeReplaced();
    // The song's machines were replaced (open, merge, new): views drop their
    // references to machines and patterns that no longer exist.
    void machinesChanged();
    // Machine `index` is about to be deleted.
    void machineAboutToBeDeleted(Tvn_machine* machine, int index);
    // Machine `index` was deleted; the machine that was at movedFrom (the last
    // one) now has its index, or movedFrom is -1 when the deleted one was last.
    void machineDeleted(int index, int movedFrom);
    // Two machines exchanged their indexes.
    void machinesSwapped(int a, int b);
    // Patterns of the machine were added, deleted or resized.
    void patternsChanged(Tvn_machine* machine);
    // Sequences of the machine were added, deleted or reordered; also sent for a
    // machine just added to the song, which comes with its first sequence.
    void sequencesChanged(Tvn_machine* machine);
    // The input connections of the machine changed.
    void connectionsChanged(Tvn_machine* machine);
    // The update rate (ms) changed: view timers follow it.
    void updateRateChanged(int milliseconds);
};

Tvn_program& program();

// currentMachine := the first machine of the song that has a sequence
// (unchanged when none has).
void resetCurrentMachine();

// Deletes machine `index` of the program's song as the user hears it: playing
// and rendering off and a pause of 500 ms, the edit, both back. Views are told
// before (machineAboutToBeDeleted) and after (machineDeleted); currentMachine
// follows: the deleted machine's becomes another one with a sequence, or -1,
// and the moved machine's its new index. False when the index names no machine.
bool deleteMachine(Tvn_program& program, std::int32_t index);

// The log sink installed as vn_utils::onPut during the run.
void guiPut(std::uint8_t level, const std::string& text);
// The song's onMasterChange hook: speed spin edits and play button follow the song,
// at once on the GUI thread; from another thread it only marks the change, and
// showPendingMasterChange (the heartbeat) shows it.
void songOnMasterChange(void* sender);
void showPendingMasterChange();
// The song's onMasterTick hook: does nothing.
void songOnMasterTick(void* sender);

} // namespace vantle_gui
