/*
 * Sets up and runs a song. The constructor finds the gear folder, creates the machine list and the
 * wavetable, and fills the host timing record from which updateHostInfo derives samples per tick.
 * emptySong and demoSong rebuild the machine list, then refresh the render tree, the timing and
 * the position. setMasterGlobal and getMasterGlobal map a pattern's tempo values onto that same
 * record on the driver's thread. fromFile checks that a path is a readable regular file and hands
 * it to a reader chosen by extension or base name, with a load report gathering the result;
 * missingMachinesText turns the machines a load could not create into one message.
 */
#include "vn_song.h"

#include "vn_atomic.h"
#include "vn_clock.h"
#include "vn_errors.h"
#include "vn_grid.h"
#include "vn_machines.h"
#include "vn_path.h"
#include "vn_registry.h"
#include "vn_utils.h"
#include "vn_wavetable.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Why a song file cannot be read, or nothing: only a regular file that opens for
// reading is read (a pipe or a device would never end).
std::optional<std::string> unreadable(const std::string& filName) {
    // The path is resolved once, so stat and open look at the same file.
    const std::string path = vn_path::resolve(filName);
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0)
        return vn_utils::ioErrorText(vn_utils::ioErrorCode(errno, path, 2));
    // Directories, pipes and devices are refused here, before any open.
    if (!S_ISREG(status.st_mode))
        return std::string("it is not a regular file");
    // O_NONBLOCK keeps the open from waiting. The descriptor is closed at once, because the open
    // only tests readability.
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0)
        return vn_utils::ioErrorText(vn_utils::ioErrorCode(errno, path, 5));
    ::close(descriptor);
    return std::nullopt;
}

const char* const GEAR_SITE = "(get machines at https://www.vantle.org/gear)";

// Division that is skipped when the divisor is 0: quotient 0, remainder the dividend.
std::string upper(std::string text) {
    // Only ASCII a through z change; every other byte is kept. For example, ".bmx" becomes ".BMX",
    // which fromFile compares against.
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

} // namespace

Tvn_song::Tvn_song() : readers(&vn_song::defaultReaders) {
    NAME = "UnnamedTrack";
    SONGINFO = NO_SONGINFO;
    double now = vn_utils::timeGetMSec();
    // The time is rounded to the nearest millisecond, and a non-finite reading gives 0. The three
    // stamps start equal.
    STAMP = std::isfinite(now) ? static_cast<std::int64_t>(std::nearbyint(now)) : 0;
    OLDSTAMP = STAMP;
    AUDIOSTAMP = STAMP;
    CPULOAD.store(0);
    PY = nullptr;

    // The Gear folder: the program's own, else the one Buzz's settings name.
    BUZZGEARDIR = vn_path::programFolder() + "Gear";
    vn_utils::put(1, "init: Path check...");
    if (vn_path::directoryExists(BUZZGEARDIR)) {
        vn_utils::put(
            1, "init: Local Gear directory found - trying local Gear directory instead of checking Registry");
    } else {
        vn_utils::put(1, "init: Local Gear dir [" + BUZZGEARDIR +
                             "] not found... Trying to find the Buzz registry..");
        // If the program's own folder is missing, the path comes from the current user's registry
        // settings. A missing value reads as an empty string, which leaves just "Gear".
        if (auto key = vn_registry::openKeyReadOnly(vn_registry::Root::currentUser,
                                                    "\\Software\\Jeskola\\Buzz\\Settings")) {
            BUZZGEARDIR = key->readString("BuzzPath").value_or("") + "Gear";
            vn_utils::put(10,
                          "init Gear dir: The Buzz registry told me that Gear path [" + BUZZGEARDIR + "]");
        } else {
            vn_utils::put(
                10, "init: No \"Jeskola Buzz\" Registry found (HK_CURRENT_USER\\Software\\Jeskola\\Buzz.");
        }
    }
    // The folder is checked again because the registry path may not exist either. A failure is
    // only reported, and construction goes on.
    if (vn_path::directoryExists(BUZZGEARDIR)) {
        vn_utils::put(1, "init: OK - Using Gear at directory [" + BUZZGEARDIR + "]");
    } else {
        vn_utils::put(66, "Sorry, I cannot find any Gear at [" + BUZZGEARDIR +
                              "].\r\rTry following:\r"
                              "* Install a valid Buzz - Vantle will automatically use the Buzz settings\r"
                              "* Create a \"Gear\" directory inside Vantles directory " +
                              GEAR_SITE +
                              "\r"
                              "* See vantle.log for an error trace\r");
    }

    MACHINES = std::make_unique<Tvn_machines>(this);
    WAVETABLE = std::make_unique<Tvn_wavetable>();
    // The wavetable gets a pointer to the song's lock.
    WAVETABLE->setSongLock(&songLock);

    HOSTINFO.BEATSPERMIN = 130;
    HOSTINFO.BEATSPERMEASURE = 4;
    HOSTINFO.ROWSPERBEAT = 2;
    HOSTINFO.TICKSPERROW = 2;
    HOSTINFO.SAMPLESPERSEC = 44100;
    HOSTINFO.POSINTICK = 0;
    HOSTINFO.POSINBUF = 0;
    // updateHostInfo must run before the loop end, which reads TICKSPERBEAT. With 2 ticks per row
    // and 2 rows per beat, TICKSPERBEAT is 4, samples per tick is 44100*60/(130*4) = 5088, and the
    // loop end is 4*4*2 = 32.
    updateHostInfo();
    HOSTINFO.TICKPOS = 0;
    HOSTINFO.TICKLOOPBEGIN = 0;
    HOSTINFO.TICKLOOPEND = HOSTINFO.TICKSPERBEAT * HOSTINFO.BEATSPERMEASURE * 2;
    HOSTINFO.BUFFERSIZE = 0;
    HOSTINFO.TICKEND = 0;
    HOSTINFO.PLAYING = false;
    HOSTINFO.RECORDING = false;
    HOSTINFO.RENDER = false;
    HOSTINFO.METRONOME = 0;
    // WAVE points at the wavetable's item array.
    HOSTINFO.WAVE = WAVETABLE->ITEM.data();

    createRenderTree();
    vn_utils::put(1, "Tvn_song.create: done");
}

Tvn_song::~Tvn_song() {
    // Machines go first: they and their parts may still take the song's lock.
    MACHINES.reset();
    WAVETABLE.reset();
}

void Tvn_song::emptySong(bool keepMaster) {
    vn_utils::put(1, "Tvn_song.emptySong...");
    // RENDER is saved and cleared. The pause comes between stopping playback and deleting any
    // machines.
    const bool render = loadRelaxed(HOSTINFO.RENDER);
    storeRelaxed(HOSTINFO.PLAYING, false);
    storeRelaxed(HOSTINFO.RENDER, false);
    vn_clock::sleepMilliseconds(200);
    while (true) {
        std::int32_t found = -1;
        // Each pass scans from the end for the highest-indexed machine that may go, skipping and
        // logging masters when keepMaster is set. The scan restarts after every Del, so index
        // changes caused by the delete do not matter. Without keepMaster, every machine is
        // deleted.
        for (std::int32_t i = MACHINES->NUM - 1; i >= 0; --i) {
            if (!keepMaster || MACHINES->ITEM[i]->TYP != MT_MASTER) {
                found = i;
                break;
            }
            vn_utils::put(1, "Tvn_song.emptySong: Machine #" + std::to_string(i) + " is Master");
        }
        if (found < 0)
            break;
        vn_utils::put(1, "Tvn_song.emptySong: Deleting machine #" + std::to_string(found) + "...");
        MACHINES->Del(found);
    }
    vn_utils::put(1, "Tvn_song.emptySong: Left " + std::to_string(MACHINES->NUM) + " machines standing");
    // If keepMaster was asked for but no master existed, a new one is added.
    if (keepMaster && MACHINES->NUM == 0)
        MACHINES->Add(MT_MASTER, "Master");
    createRenderTree();
    updateHostInfo();
    gotoTick(0);
    // The saved render flag comes back, but playback stays stopped.
    storeRelaxed(HOSTINFO.RENDER, render);
    storeRelaxed(HOSTINFO.PLAYING, false);
}

void Tvn_song::demoSong(bool consoleBuild) {
    vn_utils::put(1, "creating test machines...");
    if (consoleBuild) {
        {
            // In a console build, pending parameter changes are applied, and the list is cleared
            // directly under the song lock, without emptySong's pause.
            std::lock_guard lock(songLock);
            vn_param_queue::applyPending(*this);
            MACHINES->ITEM.clear();
            MACHINES->NUM = 0;
        }
        MACHINES->Add(MT_MASTER, "Master");
    } else {
        emptySong(true);
    }
    Tvn_machine* bass = MACHINES->Add(MT_GENERATOR, BUZZGEARDIR + "\\Generators\\Jeskola Bass 3");
    // A 32-tick pattern is added whether or not the library loaded. Its values are written only
    // when the socket is ready.
    Tvn_pattern* pattern = bass->PATTERNS->Add("Bass00", 32);
    // A bass whose library is missing has no voices to write to.
    if (bass->SOCKET.READY) {
        // The sound, on the first row: cutoff, resonance, envelope, decay and
        // the saw with its sub-octave.
        const std::int32_t sound[] = {38, 88, 76, 54, 2};
        // The first-row values go to group 2, voice 0, indices 0 through 4.
        for (std::uint8_t index = 0; index < 5; ++index)
            pattern->SetValue(0, 2, 0, index, sound[index]);
        for (int tick : {0, 2, 4, 6, 8, 10, 12, 14})
            pattern->SetValue(tick, 2, 0, 5, 0x32);
        pattern->SetValue(16, 2, 0, 5, 0x33);
        for (int tick : {18, 20})
            pattern->SetValue(tick, 2, 0, 5, 0x32);
        for (int tick : {22, 24, 26, 28, 30})
            pattern->SetValue(tick, 2, 0, 5, 0x38);
        for (int tick : {0, 8, 16})
            pattern->SetValue(tick, 2, 0, 7, 2);
        for (int tick : {22, 26, 28})
            pattern->SetValue(tick, 2, 0, 7, 4);
    }
    // A new sequence gets one event that plays pattern 0 from tick 0 up to tick 32.
    bass->SEQUENCES->Add()->EVENTS->Add(0, 32, 0);

    Tvn_machine* reverb = MACHINES->Add(MT_EFFECT, BUZZGEARDIR + "\\Effects\\HD HALYverb");
    // A connection is made with Add(1) and a multiplier of 1.0, and UpdateNumVoicesInGroup(0)
    // follows each connection that is added.
    reverb->CONS->Add(1)->MULT.store(1.0f);
    reverb->PATTERNS->UpdateNumVoicesInGroup(0);
    // Slot 0 is used as the master here.
    Tvn_machine* master = MACHINES->ITEM[0].get();
    master->CONS->Add(2)->MULT.store(1.0f);
    master->PATTERNS->UpdateNumVoicesInGroup(0);
    vn_utils::put(0, "demoSong done.");
    // The render tree is rebuilt only after all connections exist, and then the position goes back
    // to tick 0.
    createRenderTree();
    gotoTick(0);
}

bool Tvn_song::updateHostInfo() {
    tvn_hostInfo& h = HOSTINFO;
    // BPM is clamped to 16..512 and stored back, so 600 becomes 512.
    const std::int32_t beatsPerMin = std::clamp(loadRelaxed(h.BEATSPERMIN), 16, 512);
    storeRelaxed(h.BEATSPERMIN, beatsPerMin);
    const std::int64_t ticksPerBeat = std::int64_t{loadRelaxed(h.TICKSPERROW)} * loadRelaxed(h.ROWSPERBEAT);
    const std::int64_t samplesPerSec = loadRelaxed(h.SAMPLESPERSEC);
    std::int64_t samplesPerTick = 0;
    // A ticks-per-beat of 0 or less leaves samplesPerTick at 0, which the check below rejects.
    if (ticksPerBeat > 0)
        samplesPerTick = (samplesPerSec * 60) / (std::int64_t{beatsPerMin} * ticksPerBeat);
    // A grid or rate that gives less than one frame per tick keeps the previous
    // tempo: the render loop cannot advance with it. A master tempo value of a
    // pattern brings this onto the driver's thread: the reports are composed
    // without allocating.
    if (samplesPerTick < 1) {
        vn_utils::putFromAnyThread(66, "SEVERE ERROR: someone made me calculate ZERO samples per tick!?!?!?");
        char text[64];
        std::snprintf(text, sizeof text, "dump: bpm=%d, tpb=%lld", static_cast<int>(beatsPerMin),
                      static_cast<long long>(ticksPerBeat));
        vn_utils::putFromAnyThread(1, text);
        return false;
    }
    // The new values are stored only after the check, so a rejected tempo leaves the previous
    // timing in place.
    storeRelaxed(h.TICKSPERBEAT, vn_errors::checkedNarrow<std::int32_t>(ticksPerBeat));
    storeRelaxed(h.SAMPLESPERTICK, vn_errors::checkedNarrow<std::int32_t>(samplesPerTick));
    storeRelaxed(h.TICKSPERSEC, static_cast<float>(samplesPerSec) / static_cast<float>(samplesPerTick));
    // The hook is loaded with acquire ordering and is called only when the timing was updated.
    if (Tvn_notify_event hook = onMasterChange.load(std::memory_order_acquire))
        hook(this);
    return true;
}

std::string Tvn_song::hostInfo_asText() const {
    vn_utils::FixedText text;
    appendHostInfoText(text);
    return std::string(text.view());
}

void Tvn_song::appendHostInfoText(vn_utils::FixedText& text) const {
    const tvn_hostInfo& h = HOSTINFO;

    // CPULOAD is a fraction and is shown rounded as a percentage. NaN, infinity and huge values
    // show as 0 rather than reaching the integer cast.
    float load = CPULOAD.load(std::memory_order_relaxed) * 100.0f;
    std::int64_t cpu = 0;
    if (std::isfinite(load) && std::fabs(load) < 1e15f)
        cpu = static_cast<std::int64_t>(std::nearbyint(load));

    char ticksPerSecond[32];
    // to_chars writes the shortest text that reads back as the same float, without allocating.
    auto converted =
        std::to_chars(ticksPerSecond, ticksPerSecond + sizeof ticksPerSecond, loadRelaxed(h.TICKSPERSEC));

    const auto field = [&text](std::string_view name, std::int64_t value) {
        text << name;
        text.hex(value, 4);
    };
    // The first line holds the tick position in hex, the grid position and the cpu share. The
    // bracketed lines hold the timing fields in hex, four digits each.
    text.hex(loadRelaxed(h.TICKPOS), 4) << " = ";
    vn_grid::appendPositionText(text, h, static_cast<std::uint32_t>(loadRelaxed(h.TICKPOS)));
    text << ", cpu ";
    text.decimal(cpu) << "%";
    field("\r\n[BPM=", loadRelaxed(h.BEATSPERMIN));
    field(" TPB=", loadRelaxed(h.TICKSPERBEAT));
    field(" SpS=", loadRelaxed(h.SAMPLESPERSEC));
    field(" SpT=", loadRelaxed(h.SAMPLESPERTICK));
    field(" PiT=", loadRelaxed(h.POSINTICK));
    text << " TpS="
         << std::string_view(ticksPerSecond, static_cast<std::size_t>(converted.ptr - ticksPerSecond));
    field("\r\n Bpme=", loadRelaxed(h.BEATSPERMEASURE));
    field(" RpB=", loadRelaxed(h.ROWSPERBEAT));
    field(" TpR=", loadRelaxed(h.TICKSPERROW));
    field(" PiB=", loadRelaxed(h.POSINBUF));
    field(" TP=", loadRelaxed(h.TICKPOS));
    field(" TL=", loadRelaxed(h.TICKLOOPBEGIN));
    field(" TE=", loadRelaxed(h.TICKLOOPEND));
    field(" bufsiz=", loadRelaxed(h.BUFFERSIZE));
    text << "]";
}

void Tvn_song::setMasterGlobal(std::uint8_t index, std::int32_t value) {
    // Called on the driver's thread for a pattern's tempo values.
    if (index == 1) {
        // Index 2 sets TICKSPERROW to 1 and ROWSPERBEAT to the value, so ticks per beat equals the
        // value. getMasterGlobal returns their product, which gives the value back.
        storeRelaxed(HOSTINFO.BEATSPERMIN, value);
    } else if (index == 2) {
        storeRelaxed(HOSTINFO.TICKSPERROW, 1);
        storeRelaxed(HOSTINFO.ROWSPERBEAT, value);
    }
    // Other indices only recompute the timing. An invalid tempo is refused there, and the old
    // timing kept.
    updateHostInfo();
}

std::int32_t Tvn_song::getMasterGlobal(std::uint8_t index) const {
    switch (index) {
    case 0:
        // Index 0 always reads 1, and unknown indices read 0.
        return 1;
    case 1:
        return loadRelaxed(HOSTINFO.BEATSPERMIN);
    case 2:
        return vn_errors::checkedNarrow<std::int32_t>(std::int64_t{loadRelaxed(HOSTINFO.ROWSPERBEAT)} *
                                                      loadRelaxed(HOSTINFO.TICKSPERROW));
    default:
        return 0;
    }
}

bool Tvn_song::fromFile(const std::string& filName) {
    // The checks run from the cheapest to the costliest, and each failure is logged with its own
    // reason.
    if (vn_path::directoryExists(filName)) {
        vn_utils::put(66, "Tvn_song.fromFile: Cannot open a directory! (filename=[" + filName + "])");
        return false;
    }
    if (!vn_path::fileExists(filName)) {
        vn_utils::put(66, "Tvn_song.fromFile: The file [" + filName + "] does not exist!");
        return false;
    }
    if (const std::optional<std::string> reason = unreadable(filName)) {
        vn_utils::put(66, "Tvn_song.fromFile: Cannot read [" + filName + "]: " + *reason);
        return false;
    }
    vn_utils::put(10, "Opening [" + filName + "]...");
    vn_song::TloadReport report(*this, filName);
    bool read = true;
    // Extension and base name are uppercased so the matches ignore case.
    std::string ext = upper(vn_path::extractFileExt(filName));
    std::string dir = vn_path::extractFilePath(filName);
    std::string base = upper(vn_path::extractFileName(filName));
    try {
        if (ext == ".BMX" || ext == ".BMW") {
            readers->fromBMX(*this, filName);
        } else if (ext == ".XM") {
            readers->fromXM(*this, filName);
        } else if (ext == ".MID" || ext == ".KAR") {
            readers->fromMID(*this, filName);
        } else if (base == "MASTER" || base == "MASTER.TXT") {
            readers->fromPSPkickSoundPack(*this, filName, dir + "soundpacks\\drums", 0);
            readers->fromPSPkickPattern(*this, dir + "patterns\\patterndata.txt");
        } else if (base == "PATTERN.TXT") {
            readers->fromPSPkickPattern(*this, filName);
        } else if (ext == ".PACK") {
            readers->fromPSPkickSoundPack(*this, filName, dir + "drums", 0);
        } else if (ext == ".VANTLE") {
            readers->fromVantle(*this, filName);
        } else {
            vn_utils::put(66, "Unknown extension [" + ext + "] of file [" + filName + "]");
            read = false;
        }
    } catch (const std::exception& error) {
        read = false;
        // What was read so far stays; the caller rebuilds as after a complete load.
        report.stoppedBy("Tvn_song.fromFile: EXCEPTION message=[" + std::string(error.what()) + "], class=[" +
                         vn_errors::className(error) + "] while reading [" + filName + "]");
    } catch (...) {
        read = false;
        report.stoppedBy("Tvn_song.fromFile: EXCEPTION of an unknown class while reading [" + filName + "]");
    }
    // Success needs both a known format without an exception and a successful report finish.
    return report.finish() && read;
}

std::optional<std::string> Tvn_song::missingMachinesText(const std::string& filName) {
    // The list is taken and reset, so it yields a message only once per load.
    if (!missingMachines)
        return std::nullopt;
    const std::vector<std::string> missing = std::move(*missingMachines);
    missingMachines.reset();
    if (missing.empty())
        return std::nullopt;
    constexpr std::size_t NAMED = 5;
    std::string text = "[" + filName + "]: " + std::to_string(missing.size()) +
                       (missing.size() == 1 ? " machine" : " machines") + " could not be loaded: ";
    // Up to five names are listed. With seven missing, five are named, followed by " and 2 more".
    for (std::size_t i = 0; i < std::min(missing.size(), NAMED); ++i)
        text += (i > 0 ? ", [" : "[") + missing[i] + "]";
    if (missing.size() > NAMED)
        text += " and " + std::to_string(missing.size() - NAMED) + " more";
    return text;
}
