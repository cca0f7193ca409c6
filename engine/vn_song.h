// The song: root of the model. It owns the host info and, as they are built, the
// machine list, the wavetable and the render order.
#pragma once

#include "vn_held_messages.h"
#include "vn_hostinfo.h"
#include "vn_param_queue.h"
#include "vn_realtime_ticks.h"
#include "vn_types.h"
#include "vn_utils.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class Tvn_song;
class Tvn_machines;
class Tvn_wavetable;
class Tvn_xml_node;

// One step of the render order: a machine and where its output goes.
struct Tvn_renderTree_node_out {
    std::int32_t MACHINE; // target machine index
    std::int32_t CON;     // index of the connection from this node's machine in the target's list
};
struct Tvn_renderTree_node {
    std::int32_t RENDER; // machine index
    std::vector<Tvn_renderTree_node_out> DISPATCH;
};

// A hook: a plain procedure taking the sender (the song).
using Tvn_notify_event = void (*)(void* sender);

// The readers that fromFile dispatches to, by file type. Each adds to the song.
struct tvn_songReaders {
    void (*fromBMX)(Tvn_song& song, const std::string& filName);
    void (*fromXM)(Tvn_song& song, const std::string& filName);
    void (*fromMID)(Tvn_song& song, const std::string& filName);
    void (*fromPSPkickSoundPack)(Tvn_song& song, const std::string& filName, const std::string& folder,
                                 std::int32_t waveOffset);
    void (*fromPSPkickPattern)(Tvn_song& song, const std::string& filName);
    void (*fromVantle)(Tvn_song& song, const std::string& filName);
};

class Tvn_song {
public:
    // The song-info text of a new song.
    static constexpr const char* NO_SONGINFO = "empty song";

    std::unique_ptr<Tvn_machines> MACHINES;
    std::unique_ptr<Tvn_wavetable> WAVETABLE;
    alignas(8) tvn_hostInfo HOSTINFO{};
    std::vector<std::unique_ptr<Tvn_renderTree_node>> RENDERTREE;
    std::string SONGINFO;
    std::string NAME;
    void* PY = nullptr;
    std::atomic<float> CPULOAD{0};
    std::int64_t STAMP = 0;
    std::int64_t OLDSTAMP = 0;
    std::int64_t AUDIOSTAMP = 0;
    std::string BUZZGEARDIR; // no trailing separator
    std::vector<TvariableBuffer> METRO;

    std::atomic<Tvn_notify_event> onMasterTick{nullptr};
    std::atomic<Tvn_notify_event> onMasterChange{nullptr};
    std::atomic<Tvn_notify_event> onMachinesChange{nullptr};
    std::atomic<Tvn_notify_event> onMachineTick{nullptr};
    std::atomic<Tvn_notify_event> onMachineChange{nullptr};
    std::atomic<Tvn_notify_event> onParamChange{nullptr};
    std::atomic<Tvn_notify_event> onPatternsChange{nullptr};
    std::atomic<Tvn_notify_event> onPatternChange{nullptr};
    std::atomic<Tvn_notify_event> onSequencesChange{nullptr};

    // Serialises structural changes with rendering: the driver's thread holds it
    // for each buffer it renders (taken with try_lock); every change to what the
    // render loop walks holds it for the change only.
    mutable std::recursive_mutex songLock;
    // Parameter values for the driver's thread (vn_param_queue::sendParam).
    Tvn_paramQueue PARAMQUEUE;
    // When each point of the song becomes audible (written under songLock, read
    // by the GUI without it).
    Tvn_realtimeTicks RTTICK{songLock};

    // While fromFile reads a file: the machines that could not be loaded (their
    // library names), reported together once the file is read.
    std::optional<std::vector<std::string>> missingMachines;

    // The readers fromFile calls; tests may point a song at their own.
    const tvn_songReaders* readers;

    Tvn_song();
    Tvn_song(const Tvn_song&) = delete;
    Tvn_song& operator=(const Tvn_song&) = delete;
    ~Tvn_song();

    // Removes machines: all of them, or all but the masters (a song left without
    // one gets a new master).
    void emptySong(bool keepMaster);
    // Replaces the machines by the built-in demo song. The console player's build
    // starts from a cleared list instead of emptySong.
    void demoSong(bool consoleBuild = false);

    // ---- Render loop (on the driver's thread) ----

    // Renders one driver buffer of frames into the machines' output buffers.
    void renderOneBuffer(std::uint16_t frames);
    // Renders one block (at most 256 frames, never across a tick boundary).
    void renderAtomicSamples(std::uint16_t frames);
    // Records the current moment in the realtime-tick log.
    void addRealtimeTick();
    // The log entry for a moment: the latest one not after time.
    tvn_realtime_tick getRealtimeTick(std::int64_t time);
    tvn_realtime_tick getRealtimeTickNow();

    // Rebuilds the render order from the connections.
    void createRenderTree();
    // Steps the song to a tick: wraps at the loop end, brackets the tick's pattern
    // values between the machines' tick calls, calls onMasterTick.
    void gotoTick(std::uint32_t newTick);

    // Recomputes ticks per beat, samples per tick and ticks per second from the
    // tempo, and calls onMasterChange. False when the grid or rate gives less
    // than one frame per tick: the previous tempo stays (the grid fields keep
    // what the caller wrote).
    bool updateHostInfo();
    // The two-line status text: position, time and cpu, then the record's fields.
    std::string hostInfo_asText() const;
    // The same without allocating (for the driver's thread).
    void appendHostInfoText(vn_utils::FixedText& text) const;

    // The master machine's global parameters: 0 "Master Amp" (stored nowhere),
    // 1 "Master BPM", 2 "Master TPM" (ticks per beat: 1 tick per row, value rows).
    void setMasterGlobal(std::uint8_t index, std::int32_t value);
    std::int32_t getMasterGlobal(std::uint8_t index) const;

    // Loads a file into the song by its extension or name, adding to what is there.
    // What goes wrong is reported once, in one message that names the file
    // (vn_song::TloadReport). False when the file could not be read (reported):
    // not a readable regular file, an unknown kind, a reader that raised (what it
    // read stays), or a file that gave no machine and a report.
    bool fromFile(const std::string& filName);
    // The part of that message about missing machines: the first few names and
    // the count (nothing when none is missing); ends the list.
    std::optional<std::string> missingMachinesText(const std::string& filName);

    // ---- Readers and writers (each in the unit of its format) ----

    // The own XML format: a .vantle file, its song element, and the host info.
    void fromVantleFile(const std::string& filName);
    void fromXML(const Tvn_xml_node& node);
    std::unique_ptr<Tvn_xml_node> asXML();
    std::unique_ptr<Tvn_xml_node> hostInfo_asXML();
    void hostInfo_fromXML(const Tvn_xml_node& node);

    void fromBMX(const std::string& filName);
    // False when the song does not fit the format: reported, and nothing written.
    [[nodiscard]] bool asBMX(const std::string& filName);
    void fromXM(const std::string& filName);
    void fromMID(const std::string& filName);
    void fromPSPkickSoundPack(const std::string& filName, const std::string& folder, std::int32_t waveOffset);
    void fromPSPkickPattern(const std::string& filName);

    // Exports: text and HTML dumps, a MusicXML score (owned by the caller), the
    // song's loop rendered into a WAV file from one machine (negative: the last of
    // the render order; false when there was nothing to render or the render
    // stopped early, both reported), a standard MIDI file. A render that stops
    // early or raises writes nothing: an existing file stays as it was.
    std::string asText();
    std::string asHTML();
    std::unique_ptr<Tvn_xml_node> asMusicXML();
    [[nodiscard]] bool asWAV(const std::string& filName, std::int32_t machine);
    void asMID(const std::string& filName);
};

namespace vn_song {
// The readers a new song dispatches to.
extern const tvn_songReaders defaultReaders;
// Reports at level 66 that a reader is not in this build.
void notBuiltYet(const char* reader, const std::string& filName);
// Reports at level 66 that a song file ended before what was being read did;
// while a load report is open on this thread, that is the load's one message.
void reportEndsEarly(const std::string& filName);

// What goes wrong while fromFile reads a file on this thread, told in one
// message that names the file: that it ends early, else an exception that
// stopped the reader, else the machines that could not be loaded and the
// faults met (their count and the first few). The log keeps every message as a
// detail line.
class TloadReport {
public:
    TloadReport(Tvn_song& song, const std::string& filName);
    ~TloadReport();
    TloadReport(const TloadReport&) = delete;
    TloadReport& operator=(const TloadReport&) = delete;

    // The report of an exception that stopped the reader.
    void stoppedBy(std::string text);
    // Puts the one message (when something went wrong) and closes the report.
    // False when something was reported and the song holds no machine more
    // than before: nothing was read.
    bool finish();

private:
    Tvn_song& song_;
    const std::string& filName_;
    std::int32_t machinesBefore_;
    std::optional<std::string> endsEarly_;
    std::optional<std::string> exception_;
    std::optional<vn_utils::HeldMessages> held_;
    TloadReport* outer_;

    friend void reportEndsEarly(const std::string& filName);
};

// The most machines a song read from files may hold: far more than songs have,
// few enough that their buffers fit in memory (a few bytes of a hostile file
// make a machine).
inline constexpr std::int32_t MACHINES_MAX = 1024;
} // namespace vn_song
