// The BMX song reader: adds the machines, connections, patterns, sequences and
// waves of a Buzz song file to the song.
#include "vn_atomic.h"
#include "vn_bmx_decompress.h"
#include "vn_bmx_file.h"
#include "vn_edit.h"
#include "vn_errors.h"
#include "vn_machines.h"
#include "vn_path.h"
#include "vn_song.h"
#include "vn_types.h"
#include "vn_utils.h"
#include "vn_wavetable.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace {

using vn_bmx_file::TbmxFile;
using vn_utils::put;

// Caps the directory: readDirectory reads all entries (12 bytes each) into one fixed buffer of 31
// × 12 = 372 bytes, so a file that lists more sections stops the load before anything is read into
// that buffer.
constexpr std::uint32_t DIRECTORY_ENTRIES = 31;
// readTracks stops on a stored track count above this before comparing it with the machine's own
// maximum.
constexpr std::uint32_t MAX_TRACKS = 255;
// Connection values are addressed with 8-bit connection numbers.
constexpr std::int32_t MAX_INPUTS = 256;

// Smallest records, for checking counts against what is left of the file.
constexpr std::uint64_t MACHINE_RECORD_MIN = 18; // name, kind, x, y, data size, attributes, tracks
// One byte for an empty zero-terminated name plus the four-byte value that readAttributes reads
// with getInt.
constexpr std::uint64_t ATTRIBUTE_MIN = 5;       // name, value
// readConnections reads exactly four words per connection: source, target, multiplier and
// position, 2 + 2 + 2 + 2 = 8 bytes.
constexpr std::uint64_t CONNECTION_SIZE = 8;
// Word index 2 + two empty names 2 + float volume 4 + flags byte 1 + level count byte 1 = 10
// bytes, with no envelopes.
constexpr std::uint64_t WAVE_RECORD_MIN = 10; // index, names, volume, flags, levels
// Four ADSR words (8) + subdivision and flag bytes (2) + the point-count word (2) = 12 bytes per
// envelope.
constexpr std::uint64_t ENVELOPE_MIN = 12;
// Each point is two words (X, Y) and a flag byte: 2 + 2 + 1 = 5.
constexpr std::uint64_t POINT_SIZE = 5;
// Four ints (samples, loop start, loop end, rate) and the root-note byte: 4 × 4 + 1 = 17 bytes per
// level.
constexpr std::uint64_t LEVEL_SIZE = 17;
// The word index and the format byte are read before any data of a stored wave.
constexpr std::uint64_t STORED_WAVE_MIN = 3; // index, format
// An empty name's terminator plus the row-count word.
constexpr std::uint64_t PATTERN_MIN = 3;     // name, rows
// The machine-index word plus the event-count dword; a sequence with no events stores nothing
// more.
constexpr std::uint64_t SEQUENCE_MIN = 6;    // machine, event count

// The reverb built into the Buzz host (it has no library) and our machine in its place.
const std::string BUILT_IN_REVERB = "Jeskola Freeverb";
// readMachine looks this name up in the Effects folder under BUZZGEARDIR and gives it no machine
// data.
const std::string REVERB_SUBSTITUTE = "Sonic Verb";

// Its seven global bytes, in file order: the substitute's global index and the
// scale (value = byte * scale div 127). The room size scales to 65534, not 65535:
// 65535 is a word parameter's no-value, so a full room size would be ignored.
struct RemapEntry {
    // Global parameter number of the substitute that receives the converted byte.
    std::uint8_t index;
    // Multiplied by the stored byte, then divided by 127, so a byte of 127 yields exactly this
    // value.
    std::int32_t scale;
};
// Read in this order both for the machine's starting globals and for every pattern row, which is
// why readPattern counts seven global bytes per row for a substitute. Example: a byte of 64 with
// scale 500 gives 64 × 500 / 127 = 32000 / 127 = 251 in integer arithmetic.
constexpr std::array<RemapEntry, 7> REVERB_REMAP = {
    {{6, 127}, {5, 65534}, {7, 500}, {9, 65534}, {8, 65534}, {1, 591}, {2, 591}}};

// One directory entry: four raw name bytes, then little-endian offset and size, filled in by
// readDirectory and kept unchanged afterwards.
struct TSECTION {
    std::string name;
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
};

// Ends the load after its level-66 report.
struct TloadStopped {};

// Forwards to vn_utils::intToHex; used only to build log text.
std::string hex(std::int64_t value, int digits) {
    return vn_utils::intToHex(value, digits);
}

// std::to_chars does not add a terminator, so the string is built from the buffer start up to the
// returned end pointer.
std::string floatText(float value) {
    char buffer[32];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

// Bytes a parameter of this type takes in the file; a type beyond the TYPESIZE table counts as 0,
// so readValue then reads nothing and gives 0.
std::uint8_t typeSize(std::uint8_t typ) {
    return typ < TYPESIZE.size() ? TYPESIZE[typ] : 0;
}

// Keeps the state that the passes share: the section directory, where the file's machines start in
// the song, how many there are, which ones were substituted, and the waves still pending. fromBMX
// calls run and then finish on every path.
class TbmxLoader {
public:
    // MACHOFS starts at the song's current machine count; run sets it again just before the
    // machines are read.
    TbmxLoader(Tvn_song& song, const std::string& filName, TbmxFile& file)
        : song_(song), filName_(filName), F(file), MACHOFS(song.MACHINES->NUM) {}

    // Every failure leaves through stop or endsEarly, both of which throw TloadStopped; what was
    // added before that stays in the song.
    void run() {
        // Four bytes are read even from a shorter file; ENDED then says the signature was cut off.
        const std::string signature = F.getString(4);
        if (F.ENDED)
            endsEarly();
        if (signature != "Buzz")
            stop("BMX file does not have [Buzz] signature");
        readDirectory();
        song_.NAME = vn_path::extractFileName(filName_);
        // Shortens the name by as many characters as its extension has, leaving the bare file name
        // as the song name.
        song_.NAME.resize(song_.NAME.size() - vn_path::extractFileExt(song_.NAME).size());
        // File machine indices are relative: file machine 0 is song machine MACHOFS, because the
        // file's machines are appended after those already in the song.
        MACHOFS = song_.MACHINES->NUM;

        // Pass 1: the machines.
        for (std::size_t i = 0; i < SECTION.size(); ++i) {
            const TSECTION& section = SECTION[i];
            put(1, "Section [" + section.name + "] at (" + hex(section.offset, 4) + ")...");
            // MACH comes first because every later section refers to machines by file index and
            // reads per-machine layouts, such as parameter declarations and voice counts, that
            // only exist once the machines are created.
            if (section.name == "MACH" && firstOfItsName(i))
                readMachines(section);
        }

        // Pass 2, in the order the sections depend on each other (patterns need
        // the connections, sample data the wave declarations), whatever their
        // order in the directory.
        if (const TSECTION* section = find("PARA")) {
            // Only seeks; nothing of PARA is read.
            F.getSeek(section->offset);
            put(6, "BETA: skipping paras...");
        }
        if (const TSECTION* section = find("BVER")) {
            F.getSeek(section->offset);
            // The version text is a zero-terminated string at the start of the section.
            put(1, "BVER: File was created with Buzz version [" + F.getAsciiz() + "]");
        }
        // CONN must come before PATT: readPattern sizes and reads each row by the machine's
        // current connection count.
        if (const TSECTION* section = find("CONN"))
            readConnections(*section);
        if (const TSECTION* section = find("PATT"))
            readPatterns(*section);
        if (const TSECTION* section = find("WAVT"))
            readWaveTable(*section);
        // find returns the first entry with either name in directory order; sameKind has already
        // marked any later CWAV or WAVE entry as repeated.
        if (const TSECTION* section = find("CWAV", "WAVE"))
            readWaveData(*section);

        // Pass 3: sequences (they need the patterns) and the song information.
        for (std::size_t i = 0; i < SECTION.size(); ++i) {
            const TSECTION& section = SECTION[i];
            // Repeated names were logged by readDirectory and are skipped here as well as in pass
            // 1.
            if (!firstOfItsName(i))
                continue;
            if (section.name == "SEQU")
                readSequences(section);
            else if (section.name == "BLAH")
                readSongInfo(section);
            else if (section.name == "PDLG")
                put(1, "* skipping pdlg...");
            else if (section.name == "MIDI")
                put(1, "* skipping midi...");
        }
    }

    // Puts the waves read into the wavetable and logs the end of the load.
    void finish() noexcept {
        // Runs even after a stopped load so that the waves already read reach the wavetable; an
        // exception from storing is logged and swallowed, which keeps finish noexcept.
        try {
            commitWaves();
        } catch (const std::exception& error) {
            put(66, "Tvn_song.fromBMX: the waves read could not be stored: " + vn_errors::describe(error));
        }
        put(1, "Tvn_song.fromBMX: finished.");
    }

private:
    Tvn_song& song_;
    // A reference: the caller's string must outlive the loader, as fromBMX's parameter does.
    const std::string& filName_;
    // ENDED on this reader is set when a read runs past the end of the file, and also by this
    // loader when a section is cut off.
    TbmxFile& F;
    // The listed entry count, at most DIRECTORY_ENTRIES once readDirectory passes its check.
    std::uint32_t SECTIONS = 0;
    std::vector<TSECTION> SECTION;
    // Parallel to SECTION and filled once in readDirectory.
    std::vector<bool> repeated_; // per entry: a later section of a name already listed
    // Song index of file machine 0.
    std::int32_t MACHOFS;
    // Stays 0 when there is no MACH section: then readPatterns loops over no machines and
    // fileMachine stops on any index.
    std::int32_t MACHS = 0;
    // Per file machine, whether it became the reverb substitute; readPattern uses it to pick the
    // seven-byte remapped global layout.
    std::vector<bool> substituted_; // per file machine
    // Decompressor state, initialised once per compressed stored wave in readWaveData and consumed
    // level by level in readWaveLevels.
    vn_bmx_decompress::WAVEUNPACK UNPACKINFO;
    // Waves described by this file, stored into the wavetable at the end.
    std::array<vn_wavetable::ItemPointer, Tvn_wavetable::SLOTS> waves_;

    // The message is logged at level 66, the level fromBMX relies on when it catches TloadStopped
    // without logging again.
    [[noreturn]] void stop(const std::string& text) {
        put(66, text);
        throw TloadStopped();
    }

    // The file ends before what is being read: nothing more is made of it.
    [[noreturn]] void endsEarly() {
        // Reports the cut through vn_song::reportEndsEarly instead of a level-66 text of its own.
        vn_song::reportEndsEarly(filName_);
        throw TloadStopped();
    }

    // Stops when count records of at least recordSize bytes each do not fit in
    // what is left of the file.
    void needBytes(std::uint64_t count, std::uint64_t recordSize, const std::string& what) {
        // Dividing left by recordSize instead of multiplying count avoids 64-bit overflow.
        // Example: 1000 records of 18 bytes with 10000 bytes left gives 10000 / 18 = 555, and 1000
        // > 555 stops. A zero count or size never stops.
        const std::uint64_t left = F.left();
        if (count > 0 && recordSize > 0 && count > left / recordSize)
            stop("Tvn_song.fromBMX: " + what + " [" + std::to_string(count) + "] at file position " +
                 std::to_string(F.FILPOS) + " needs more than the " + std::to_string(left) +
                 " bytes left in the file. Aborting load.");
    }

    Tvn_machine& machine(std::int32_t fileIndex) {
        // No range check of its own: callers pass indices from fileMachine or from loops bounded
        // by MACHS.
        return *song_.MACHINES->ITEM[static_cast<std::size_t>(MACHOFS + fileIndex)];
    }

    // A machine index of a section: it must name a machine of this file.
    std::int32_t fileMachine(std::uint32_t index, const char* section) {
        // Example: with MACHS 3, index 3 stops the load, while indices 0 to 2 are returned
        // unchanged.
        if (index >= static_cast<std::uint32_t>(MACHS))
            stop(std::string("Tvn_song.fromBMX: ") + section + " names machine #" + std::to_string(index) +
                 ", but the file has " + std::to_string(MACHS) + " machines. Aborting load.");
        return static_cast<std::int32_t>(index);
    }

    void readDirectory() {
        // Read before the limit check, so the stop message can give the listed count.
        SECTIONS = F.getDWord();
        if (SECTIONS > DIRECTORY_ENTRIES)
            stop("Tvn_song.fromBMX: the file lists " + std::to_string(SECTIONS) + " sections (at most " +
                 std::to_string(DIRECTORY_ENTRIES) + " are read). Aborting load.");
        // Zero-initialised and sized for the maximum; a single getBlock fills only the 12 ×
        // SECTIONS bytes in use.
        std::array<std::uint8_t, 12 * DIRECTORY_ENTRIES> block{};
        F.getBlock(block.data(), 12 * std::size_t{SECTIONS});
        for (std::uint32_t i = 0; i < SECTIONS; ++i) {
            const std::uint8_t* entry = block.data() + 12 * i;
            // Assembles a little-endian dword from four bytes, independent of host byte order.
            auto dword = [](const std::uint8_t* at) {
                return static_cast<std::uint32_t>(at[0]) | (static_cast<std::uint32_t>(at[1]) << 8) |
                       (static_cast<std::uint32_t>(at[2]) << 16) | (static_cast<std::uint32_t>(at[3]) << 24);
            };
            TSECTION section;
            // Exactly four bytes are taken, including any zero bytes, so names compare byte for
            // byte with the four-letter tags.
            section.name.assign(reinterpret_cast<const char*>(entry), 4);
            section.offset = dword(entry + 4);
            section.size = dword(entry + 8);
            put(1, "Name [" + section.name + "], Ofs [" + std::to_string(section.offset) + "], Len [" +
                       std::to_string(section.size) + "]");
            SECTION.push_back(section);
        }
        repeated_.assign(SECTION.size(), false);
        // Marks every entry whose name, or wave kind, already appeared earlier; the inner loop
        // stops at the first match.
        for (std::size_t later = 0; later < SECTION.size(); ++later) {
            for (std::size_t earlier = 0; earlier < later && !repeated_[later]; ++earlier)
                repeated_[later] = sameKind(SECTION[earlier].name, SECTION[later].name);
            if (repeated_[later])
                put(20, "Tvn_song.fromBMX: section [" + SECTION[later].name + "] at (" +
                            hex(SECTION[later].offset, 4) + ") repeats an earlier one and is not read");
        }
    }

    // CWAV and WAVE count as one kind, so only the first of them is read as wave data.
    static bool sameKind(const std::string& a, const std::string& b) {
        auto waves = [](const std::string& name) { return name == "CWAV" || name == "WAVE"; };
        return a == b || (waves(a) && waves(b));
    }

    // Only the first section of a name is read.
    bool firstOfItsName(std::size_t index) const { return !repeated_[index]; }

    // The returned pointer stays valid because SECTION is not changed after readDirectory. The
    // first match is never a repeated entry, so repeated_ need not be consulted here.
    const TSECTION* find(const std::string& name, const std::string& alias = "") {
        for (const TSECTION& section : SECTION)
            if (section.name == name || (!alias.empty() && section.name == alias))
                return &section;
        return nullptr;
    }

    // A parameter value of a declaration's width.
    std::int32_t readValue(std::uint8_t typ) {
        // Byte and word values are sign-extended; for any other size nothing is read, so the file
        // position only advances by what typeSize reports.
        switch (typeSize(typ)) {
        case 1:
            return F.getSignedByte();
        case 2:
            return F.getSignedWord();
        default:
            return 0;
        }
    }

    // A parameter number above 255 cannot be an 8-bit declaration index, so it gets an empty name,
    // as does a missing declaration or one without a name.
    static const char* declaredName(const Tvn_machine& m, std::uint8_t group, std::uint32_t index) {
        if (index > 255)
            return "";
        const tvn_param_info* decl = m.declaration(group, static_cast<std::uint8_t>(index));
        return decl && decl->NAME ? decl->NAME : "";
    }

    // The value a stored parameter starts from: only state parameters keep theirs.
    static std::int32_t startValue(const tvn_param_info& decl, std::int32_t stored) {
        // Note parameters start at 0, state parameters keep the stored value, switches take their
        // default, and every other type takes its no-value.
        if (decl.TYP == PT_NOTE)
            return 0;
        if (decl.FLAGS & MPF_STATE)
            return stored;
        if (decl.TYP == PT_SWITCH)
            return decl.DEFVAL;
        return decl.NOVAL;
    }

    // ---- MACH ------------------------------------------------------------------

    void readMachines(const TSECTION& section) {
        // Machine records follow the count word at the section offset.
        F.getSeek(section.offset);
        // A word, so a file can declare 0 to 65535 machines.
        MACHS = F.getWord();
        put(1, " Tvn_song.fromBMX: parsing MACH section...");
        put(1, "(about to load and init " + std::to_string(MACHS) + " machines)");
        // Checked before any machine is created, so a count that cannot fit adds nothing to the
        // song.
        needBytes(static_cast<std::uint64_t>(MACHS), MACHINE_RECORD_MIN, "machine count");
        // Both bounds count the machines already in the song, so a second import fills the song
        // further.
        if (MACHOFS + MACHS > vn_song::MACHINES_MAX)
            stop("Tvn_song.fromBMX: the song has " + std::to_string(MACHOFS) + " machines and the file " +
                 std::to_string(MACHS) + " more; a song holds at most " +
                 std::to_string(vn_song::MACHINES_MAX) + ". Aborting load.");
        // Sized before the records are read, because readMachine writes its flag by file index.
        substituted_.assign(static_cast<std::size_t>(MACHS), false);
        for (std::int32_t i = 0; i < MACHS; ++i)
            readMachine(i);
        // Ticks every non-master machine in the song, including those from before this load, so
        // the parameters just set take effect.
        for (std::int32_t i = 0; i < song_.MACHINES->NUM; ++i) {
            Tvn_machine& m = *song_.MACHINES->ITEM[static_cast<std::size_t>(i)];
            if (m.TYP == MT_MASTER)
                continue;
            put(1, "fromBMX: changed parameters -> tick machine [" + m.NAME + "]...");
            m.gotoTick_after(0);
            m.gotoTick_before(0);
        }
    }

    void readMachine(std::int32_t i) {
        // Record layout: name, kind byte, library name (not stored for the master), two position
        // floats, the data size and data, then attributes, globals and tracks.
        const std::string name = F.getAsciiz();
        const std::uint8_t kind = F.getByte();
        put(1, " loading machine bmx #" + std::to_string(i) + " (" + std::to_string(MACHOFS + i) +
                   " vantle) [name=" + name + ", typ=" + std::to_string(kind) + "]");
        // The master's record holds no library name, so nothing is read for it.
        const std::string dllName = kind == MT_MASTER ? "internal Master" : F.getAsciiz();
        // Only a non-master naming the built-in reverb is replaced.
        const bool substitute = kind != MT_MASTER && dllName == BUILT_IN_REVERB;
        if (substitute)
            put(20, "Machine [" + dllName +
                        "] is an INTERNAL Buzz-Machine (has no DLL!). It is substituted by [" +
                        REVERB_SUBSTITUTE + "]. Pattern data is re-mapped.");
        else if ((kind == MT_GENERATOR || kind == MT_EFFECT) && !vn_path::isPlainFileName(dllName))
            stop("Tvn_song.fromBMX: machine [" + name + "] names the library [" + dllName +
                 "], which is not a plain file name. Aborting load.");
        put(6, "Tvn_song.fromBMX: Adding machine [" + dllName + "] typ [" + std::to_string(kind) + "]...");

        // Position of the machine, passed unchanged to Add_BMX.
        const float x = F.getFloat();
        const float y = F.getFloat();
        const std::uint32_t dataSize = F.getDWord();
        put(1, "Machine specific data (fileOfs=" + hex(static_cast<std::int64_t>(F.FILPOS), 4) +
                   ") machDataSize=" + std::to_string(dataSize));
        // One byte per unit: the declared data must fit in what is left of the file.
        needBytes(dataSize, 1, "machine data size");
        // The block is read by the machine's initialisation only; it is freed
        // when the machine has been created.
        std::vector<std::uint8_t> data(dataSize);
        // ENDED is checked right after, since a short read leaves the data and the record
        // incomplete.
        F.getBlock(data.data(), data.size());
        // A record cut off names no machine to look for.
        if (F.ENDED)
            endsEarly();
        put(6, "Tvn_song.fromBMX: machines.Add_*()...");

        // Checked before anything is added, so an unknown kind creates no machine.
        if (kind > MT_EFFECT)
            stop("Unknown machine Type [" + std::to_string(kind) + "]");
        std::string library = dllName;
        Tvn_machine* m = nullptr;
        Tvn_machines& machines = *song_.MACHINES;
        if (substitute) {
            library = REVERB_SUBSTITUTE;
            // The substitute gets no stored data: the bytes were written for the built-in reverb.
            m = machines.Add_BMX(kind, song_.BUZZGEARDIR + "\\Effects\\" + library, x, y, 0, nullptr);
        } else if (kind == MT_MASTER) {
            m = machines.Add_BMX(kind, "", x, y, 0, nullptr);
        } else {
            const char* folder = kind == MT_GENERATOR ? "\\Generators\\" : "\\Effects\\";
            // An empty block is passed as a null pointer together with size 0.
            m = machines.Add_BMX(kind, song_.BUZZGEARDIR + folder + library, x, y, dataSize,
                                 data.empty() ? nullptr : data.data());
        }
        // Cleared because the data vector goes out of scope when this method returns.
        m->SOCKET.MACHDATA = nullptr;
        // A machine that cannot be loaded stays in the song: under its stored name,
        // at its stored place.
        m->NAME = name.substr(0, 255);
        // The machine has already been added and named before this check, so it remains in the
        // song when the load stops.
        if (kind != MT_MASTER && !m->SOCKET.READY)
            stop("ERROR machine can not be loaded filename=[" + library + "]" + MACHINE_LIBRARY_EXTENSION);

        put(1, "Tvn_song.fromBMX: data...");
        // The file's size is recorded even for the substitute, which received 0 bytes.
        m->MACHDATASIZE = static_cast<std::int32_t>(dataSize);
        put(1, "Tvn_song.fromBMX: name...");
        substituted_[static_cast<std::size_t>(i)] = substitute;

        // Attributes are always read to keep the file position, but they are set only on a loaded
        // machine that is neither the master nor the substitute.
        readAttributes(*m, kind != MT_MASTER && !substitute);
        readGlobals(*m, kind, substitute);
        readTracks(*m);
    }

    // A song written for another version of a machine may store an attribute
    // value outside what the machine declares: the machine gets it clamped.
    std::int32_t clampedAttribute(Tvn_machine& m, std::uint32_t j, std::int32_t value) {
        // The attribute number is narrowed to 8 bits; readAttributes has already limited count to
        // what the machine declares.
        const tvn_param_info* declaration = m.declaration(GROUP_ATTRIBS, static_cast<std::uint8_t>(j));
        if (!declaration)
            return value;
        // Taking the smaller bound keeps std::clamp's low ≤ high rule: with MINVAL 10 and MAXVAL 5
        // the range becomes 5..5.
        const std::int32_t low = std::min(declaration->MINVAL, declaration->MAXVAL);
        const std::int32_t clamped = std::clamp(value, low, declaration->MAXVAL);
        if (clamped != value)
            put(6, std::string("Tvn_song.fromBMX: attribute [") + declaredName(m, GROUP_ATTRIBS, j) +
                       "] of machine [" + m.NAME + "] = [" + std::to_string(value) + "] is outside " +
                       std::to_string(declaration->MINVAL) + ".." + std::to_string(declaration->MAXVAL) +
                       "; set to [" + std::to_string(clamped) + "]");
        return clamped;
    }

    void readAttributes(Tvn_machine& m, bool setThem) {
        put(1, "Tvn_song.fromBMX: attribs...");
        // A word count; attributes are read in declaration order, with no index stored per
        // attribute.
        const std::uint16_t count = F.getWord();
        needBytes(count, ATTRIBUTE_MIN, "attribute count");
        const std::uint16_t declared = m.PARAMDECLS[GROUP_ATTRIBS]->NUM;
        // Only checked when the values are set, since extra attributes have no declaration to go
        // to.
        if (setThem && count > declared)
            stop("Tvn_song.fromBMX: machine [" + m.NAME + "] is stored with " + std::to_string(count) +
                 " attributes, but declares " + std::to_string(declared) + ". Aborting load.");
        for (std::uint32_t j = 0; j < count; ++j) {
            const std::string attribute = F.getAsciiz();
            // Read even when it is not set, so the next attribute starts at the right byte.
            std::int32_t value = F.getInt();
            if (setThem)
                value = clampedAttribute(m, j, value);
            put(1, "Setting attribute [" + attribute + "] ([" + declaredName(m, GROUP_ATTRIBS, j) + "]) = [" +
                       std::to_string(value) + "]");
            // SETPARAM is called under the song lock, and only when the loaded machine provides
            // it.
            if (setThem && m.SOCKET.READY && m.SOCKET.SETPARAM) {
                auto lock = m.lockSong();
                m.SOCKET.SETPARAM(m.SOCKET.INSTANCE, GROUP_ATTRIBS, 0, static_cast<std::int32_t>(j), value);
            }
        }
    }

    void readGlobals(Tvn_machine& m, std::uint8_t kind, bool substitute) {
        put(1, "Tvn_song.fromBMX: reading and setting global params...");
        // The master stores 5 bytes: volume word, tempo word and ticks-per-beat byte, the same
        // layout readPattern reads per row.
        if (kind == MT_MASTER) {
            F.getWord(); // the volume
            const std::int32_t beatsPerMinute = F.getSignedWord();
            const std::int32_t ticksPerBeat = F.getSignedByte();
            // The song lock covers all host-info stores and updateHostInfo, so they are applied
            // together.
            std::lock_guard lock(song_.songLock);
            tvn_hostInfo& h = song_.HOSTINFO;
            storeRelaxed(h.BEATSPERMIN, beatsPerMinute);
            // A zero is not stored; the log shows the current value, for example 4 rows × 6 ticks
            // = 24 ticks per beat.
            if (ticksPerBeat == 0) {
                put(66, "Tvn_song.fromBMX: the master's ticks per beat is 0 - keeping " +
                            std::to_string(std::int64_t{h.ROWSPERBEAT} * h.TICKSPERROW) + " ticks per beat");
            } else {
                // The file's ticks per beat become rows per beat with one tick per row.
                storeRelaxed(h.ROWSPERBEAT, ticksPerBeat);
                storeRelaxed(h.TICKSPERROW, 1);
            }
            storeRelaxed(h.BEATSPERMEASURE, 4);
            song_.updateHostInfo();
            return;
        }
        if (substitute) {
            // Always exactly seven signed bytes, converted by REVERB_REMAP in file order.
            for (const RemapEntry& entry : REVERB_REMAP) {
                const std::int32_t value = F.getSignedByte();
                m.setParam(GROUP_GLOBALS, 0, entry.index, value * entry.scale / 127);
            }
            return;
        }
        // One value per declared global, in declaration order, each sized by its type.
        const Tvn_paramDecls& decls = *m.PARAMDECLS[GROUP_GLOBALS];
        for (std::uint16_t j = 0; j < decls.NUM; ++j) {
            const tvn_param_info& decl = *decls.ITEM[j];
            const std::int32_t value = readValue(decl.TYP);
            put(1, "fromBMX: global param i#" + std::to_string(j) + " [" + (decl.NAME ? decl.NAME : "") +
                       "] = [" + std::to_string(value) + "]");
            m.setParam(GROUP_GLOBALS, 0, static_cast<std::uint8_t>(j), startValue(decl, value));
        }
    }

    void readTracks(Tvn_machine& m) {
        // The track count is read after globals and before the track values.
        const std::uint16_t tracks = F.getWord();
        put(1, "Machine has " + std::to_string(tracks) + " voices (tracks)");
        if (tracks > MAX_TRACKS)
            stop("ERROR in pattern data - [" + std::to_string(tracks) + "] tracks?!?!? WTF?!");
        const Tvn_paramDecls& decls = *m.PARAMDECLS[GROUP_VOICES];
        // A machine without MACHINEINFO takes 0 tracks, so any stored track stops the load.
        const std::int32_t maxTracks = m.SOCKET.MACHINEINFO ? m.SOCKET.MACHINEINFO->maxTracks : 0;
        if (tracks > maxTracks)
            stop("Tvn_song.fromBMX: machine [" + m.NAME + "] is stored with " + std::to_string(tracks) +
                 " tracks, but takes at most " + std::to_string(maxTracks) + ". Aborting load.");
        if (tracks > 0) {
            put(1, "reading and setting track params (" + std::to_string(tracks) + " voices)...");
            // Only logs; the voice count itself is set by vn_edit::setNumVoices below, even when
            // it is 0.
            if (m.SOCKET.READY && m.SOCKET.SETNUMVOICES)
                put(1, "mach.socket.SetNumVoices (" + std::to_string(tracks) + ")");
        }
        vn_edit::setNumVoices(m, tracks);
        // Values are stored track by track, and within each track in declaration order.
        for (std::uint32_t k = 0; k < tracks; ++k) {
            for (std::uint16_t j = 0; j < decls.NUM; ++j) {
                const tvn_param_info& decl = *decls.ITEM[j];
                const std::string prefix =
                    "fromBMX: track param t#" + std::to_string(k) + " i#" + std::to_string(j);
                put(1, prefix + " ...");
                const std::int32_t value = readValue(decl.TYP);
                put(1, prefix + " [" + (decl.NAME ? decl.NAME : "") + "] = [" + std::to_string(value) + "]");
                m.setParam(GROUP_VOICES, static_cast<std::uint8_t>(k), static_cast<std::uint8_t>(j),
                           startValue(decl, value));
            }
        }
    }

    // ---- CONN ------------------------------------------------------------------

    void readConnections(const TSECTION& section) {
        F.getSeek(section.offset);
        put(1, "Reading connections...");
        const std::uint16_t count = F.getWord();
        needBytes(count, CONNECTION_SIZE, "connection count");
        for (std::uint32_t i = 0; i < count; ++i) {
            // Both ends are checked against this file's machines before either is used.
            const std::int32_t source = fileMachine(F.getWord(), "CONN");
            const std::int32_t target = fileMachine(F.getWord(), "CONN");
            Tvn_machine& m = machine(target);
            Tvn_connections& connections = *m.CONS;
            bool known = false;
            // known is true when the target already has a type-0 input from the same source; in
            // that case the input cap below does not apply.
            for (std::int32_t c = 0; c < connections.NUM; ++c)
                known =
                    known || (connections.ITEM[static_cast<std::size_t>(c)]->TYP == 0 &&
                              connections.ITEM[static_cast<std::size_t>(c)]->FROMMACHINE == MACHOFS + source);
            // Stops before an input past the MAX_INPUTS limit could be added.
            if (!known && connections.NUM >= MAX_INPUTS)
                stop("Tvn_song.fromBMX: machine [" + m.NAME + "] would get more than " +
                     std::to_string(MAX_INPUTS) + " input connections. Aborting load.");
            Tvn_connection* connection = connections.Add(MACHOFS + source);
            // Multiplier: word / 16384, so 16384 gives 1.0 and 65535 just under 4.0. Position:
            // word / 32768, so 16384 gives 0.5.
            connection->MULT.store(static_cast<float>(F.getWord() / 16384.0), std::memory_order_relaxed);
            connection->POS.store(static_cast<float>(F.getWord() / 32768.0), std::memory_order_relaxed);
            // Updated after each connection, so the target's patterns gain a column for every
            // input before PATT is read.
            m.PATTERNS->UpdateNumVoicesInGroup(GROUP_CONS);
        }
    }

    // ---- WAVT ------------------------------------------------------------------

    void readWaveTable(const TSECTION& section) {
        F.getSeek(section.offset);
        put(1, "WAVT: Reading WaveTable definition...");
        Tvn_wavetable& table = *song_.WAVETABLE;
        {
            std::lock_guard lock(song_.songLock);
            // The count is reset under the lock; WAVT re-creates the entries up to each wave
            // index.
            table.NUM = 0;
        }
        const std::uint16_t count = F.getWord();
        needBytes(count, WAVE_RECORD_MIN, "wave count");
        for (std::uint32_t w = 0; w < count; ++w) {
            // Indices can arrive in any order and may repeat.
            const std::uint16_t index = F.getWord();
            if (index >= Tvn_wavetable::SLOTS)
                stop("Tvn_song.fromBMX: WAVT: wave index [" + std::to_string(index) + "] is outside 0.." +
                     std::to_string(Tvn_wavetable::SLOTS - 1) + ". Aborting load.");
            put(1, "WAVT: loading WaveTable #" + std::to_string(w + 1) + "/" + std::to_string(count) +
                       " at index " + hex(index, 2));
            // Fills with placeholders up to and including index. Example: with NUM 0 and index 2,
            // three padding items are added; the real wave replaces slot 2 in commitWaves.
            while (table.NUM <= index) {
                Tvn_wavetable_item* padding = table.Add();
                std::lock_guard lock(song_.songLock);
                vn_wavetable::setSampleName(*padding, "padding sample");
            }
            // A wave described twice is described again in place.
            vn_wavetable::ItemPointer& wave = waves_[index];
            // The wave is built apart from the table and is only stored there by commitWaves.
            if (!wave)
                wave = vn_wavetable::newItem();
            readWave(*wave, index);
        }
    }

    void readWave(Tvn_wavetable_item& wave, std::uint16_t index) {
        const std::string fileName = F.getAsciiz();
        const std::string sampleName = F.getAsciiz();
        vn_wavetable::setFileName(wave, fileName);
        vn_wavetable::setSampleName(wave, sampleName);
        const float volume = F.getFloat();
        const std::uint8_t flags = F.getByte();
        wave.INFO->VOLUME = volume;
        wave.INFO->FLAGS = flags;
        // STEREO follows the flag; readWaveLevels reads the flag again to size the sample data.
        wave.STEREO = (flags & WF_STEREO) != 0;
        put(1, "WAVT: smp=[" + sampleName + "] file=[" + fileName + "], flags=[0x" + hex(flags, 2) +
                   "], vol=[" + floatText(volume) + "]");
        if (flags & WF_ENVELOPES) {
            const std::uint16_t envelopes = F.getWord();
            put(1, "WAVT:  + envelopes=" + std::to_string(envelopes));
            needBytes(envelopes, ENVELOPE_MIN, "envelope count");
            // setEnvelopes allocates the ENVELOPE entries that the loop then fills.
            vn_wavetable::setEnvelopes(wave, envelopes);
            for (std::int32_t e = 0; e < envelopes; ++e) {
                Tvn_wave_envelope& envelope = *wave.ENVELOPE[e];
                envelope.ATTACK = F.getWord();
                envelope.DECAY = F.getWord();
                envelope.SUSTAIN = F.getWord();
                envelope.RELEASE = F.getWord();
                envelope.ADSRSUBDIV = F.getByte();
                envelope.ADSRFLAGS = F.getByte();
                // High bit: disabled; low 15 bits: point count. Example: 0x8003 means disabled
                // with 3 points. The flag is stored per wave, so the last envelope's bit wins.
                const std::uint16_t word = F.getWord();
                wave.ENVELOPE_DISABLED = (word & 0x8000) != 0;
                const std::int32_t points = word & 0x7FFF;
                put(1, "WAVT:    + env #" + std::to_string(e) + ", points=" + std::to_string(points));
                needBytes(static_cast<std::uint64_t>(points), POINT_SIZE, "envelope point count");
                vn_wavetable::setPoints(envelope, points);
                for (std::int32_t p = 0; p < points; ++p) {
                    Tvn_wave_envelope_point& point = *envelope.POINT[p];
                    point.X = F.getWord();
                    point.Y = F.getWord();
                    point.FLAGS = F.getByte();
                }
            }
        }
        // A byte, so at most 255 levels per wave.
        const std::uint8_t levels = F.getByte();
        put(1, "WAVT: + levels=" + std::to_string(levels));
        needBytes(levels, LEVEL_SIZE, "level count");
        vn_wavetable::setLevels(wave, levels);
        for (std::int32_t l = 0; l < levels; ++l) {
            put(1, "WAVT: level-info for level #" + std::to_string(l));
            Tvn_wave_level& level = *wave.LEVEL[l];
            level.SAMPLES = F.getInt();
            level.LOOPSTART = F.getInt();
            level.LOOPEND = F.getInt();
            level.SAMPLESPERSEC = F.getInt();
            level.ROOTNOTE = F.getByte();
            // Checked after the whole level is read; readWaveLevels relies on SAMPLES being
            // non-negative.
            if (level.SAMPLES < 0)
                stop("Tvn_song.fromBMX: WAVT: level #" + std::to_string(l) + " of wave #" +
                     std::to_string(index) + " has a negative sample count [" +
                     std::to_string(level.SAMPLES) + "]. Aborting load.");
        }
    }

    // ---- CWAV ------------------------------------------------------------------

    void readWaveData(const TSECTION& section) {
        F.getSeek(section.offset);
        put(1, "CWAV: Loading WaveTable DATA");
        const std::uint16_t count = F.getWord();
        put(1, "Number of stored Waves: " + std::to_string(count));
        needBytes(count, STORED_WAVE_MIN, "stored wave count");
        for (std::uint32_t w = 0; w < count; ++w) {
            // The index refers to a wave that WAVT declared.
            const std::uint16_t index = F.getWord();
            const std::uint8_t format = F.getByte();
            put(1, "CWAV: Wave nr. " + std::to_string(w + 1) + "/" + std::to_string(count) + " at index " +
                       std::to_string(index));
            if (format > 1)
                stop("CWAV:ERROR - UNKNOWN WAVETABLE FORMAT [" + std::to_string(format) + "]");
            // Data is accepted only for a wave that WAVT described, which also bounds the index.
            if (index >= Tvn_wavetable::SLOTS || !waves_[index])
                stop("Tvn_song.fromBMX: CWAV: wave index [" + std::to_string(index) +
                     "] was not declared in the WAVT section (" + std::to_string(song_.WAVETABLE->NUM) +
                     " waves). Aborting load.");
            if (format == 0) {
                // Format 0: a dword, then raw little-endian 16-bit samples for each level.
                F.getDWord(); // the total, not used
            } else {
                // The unpacker may use at most the section size or what is left of the file,
                // whichever is smaller; both fit in 32 bits.
                const auto budget =
                    static_cast<std::uint32_t>(std::min<std::uint64_t>(section.size, F.left()));
                vn_bmx_decompress::InitWaveUnpack(UNPACKINFO, budget);
                put(1, "CWAV: wave unpacker initialized.");
            }
            // Levels are read in the order WAVT declared them, sized by their SAMPLES.
            readWaveLevels(*waves_[index], index, format == 1);
            put(1, "OK.");
        }
    }

    void readWaveLevels(Tvn_wavetable_item& wave, std::uint16_t index, bool compressed) {
        const bool stereo = (wave.INFO->FLAGS & WF_STEREO) != 0;
        for (std::int32_t l = 0; l < wave.LEVELCOUNT; ++l) {
            Tvn_wave_level& level = *wave.LEVEL[l];
            // Example: 1000 frames of a stereo wave give size 2000 16-bit values.
            const std::uint64_t frames = static_cast<std::uint32_t>(level.SAMPLES);
            const std::uint64_t size = frames * (stereo ? 2 : 1);
            put(1, "CWAV:    reading wave #" + std::to_string(index) + " level #" + std::to_string(l));
            put(1, "CWAV:    dwWaveMemSize=" + std::to_string(size));
            if (!compressed) {
                put(1, "CWAV: loading uncompressed sample data...");
                // Two bytes per value must be left in the file before the buffer is allocated.
                needBytes(size, 2, "sample count");
                readRawSamples(vn_wavetable::setLevelData(level, static_cast<std::size_t>(size)), size);
                continue;
            }
            put(1, "CWAV:    allocating " + std::to_string(size) + " bytes");
            // The stream may take every byte left in the file: it is cut when
            // it wants more.
            const bool toTheEnd = UNPACKINFO.dwBytesInFileRemain == F.left();
            const auto cutWhenExhausted = [&] {
                if (toTheEnd && vn_bmx_decompress::exhausted(UNPACKINFO))
                    F.ENDED = true;
            };
            // An empty level is still passed to DecompressWave, with no buffer, so the stream
            // state advances past it.
            if (frames == 0) {
                vn_bmx_decompress::DecompressWave(F, UNPACKINFO, nullptr, 0, stereo);
                cutWhenExhausted();
                continue;
            }
            put(1, "CWAV: Decompressing " + std::to_string(frames) + " samples...");
            // Every sample takes at least one bit of the stream.
            const std::uint64_t streamBytes = vn_bmx_decompress::bytesLeft(UNPACKINFO);
            // Example: 100 bytes left of the stream can hold at most 800 values, so a level of 801
            // stops before any allocation.
            if (size > streamBytes * 8)
                stop("Tvn_song.fromBMX: CWAV: level #" + std::to_string(l) + " of wave #" +
                     std::to_string(index) + " holds " + std::to_string(size) + " samples, more than the " +
                     std::to_string(streamBytes) + " bytes left of its data can hold. Aborting load.");
            std::int16_t* data = vn_wavetable::setLevelData(level, static_cast<std::size_t>(size));
            // A failure is only logged; the level keeps its allocated buffer, and the load goes
            // on.
            if (!vn_bmx_decompress::DecompressWave(F, UNPACKINFO, reinterpret_cast<std::uint16_t*>(data),
                                                   static_cast<std::uint32_t>(frames), stereo))
                put(66, "Error decompressing wave data");
            cutWhenExhausted();
        }
        // Moves the file position past the compressed stream once all levels are done.
        if (compressed)
            vn_bmx_decompress::AdjustFilePointer(F, UNPACKINFO);
    }

    void readRawSamples(std::int16_t* data, std::uint64_t count) {
        // 8192 bytes, that is 4096 samples per read.
        std::array<std::uint8_t, 8192> block{};
        while (count > 0) {
            const auto samples = static_cast<std::size_t>(std::min<std::uint64_t>(count, block.size() / 2));
            F.getBlock(block.data(), 2 * samples);
            for (std::size_t i = 0; i < samples; ++i)
                data[i] = static_cast<std::int16_t>(block[2 * i] | (block[2 * i + 1] << 8));
            data += samples;
            count -= samples;
        }
    }

    // Stores the waves read. A level whose samples the file did not hold is
    // emptied, and loops are kept inside their levels: hosted machines read the
    // samples by these numbers.
    void commitWaves() {
        // Slots never described in WAVT are skipped; their padding entries stay in the table.
        for (std::size_t slot = 0; slot < waves_.size(); ++slot) {
            if (!waves_[slot])
                continue;
            Tvn_wavetable_item& wave = *waves_[slot];
            for (std::int32_t l = 0; l < wave.LEVELCOUNT; ++l) {
                Tvn_wave_level& level = *wave.LEVEL[l];
                // A level with no buffer but a non-zero sample count is set to 0 samples.
                if (level.DATA == nullptr && level.SAMPLES != 0) {
                    put(20, "Tvn_song.fromBMX: no sample data for wave #" + std::to_string(slot) +
                                " level #" + std::to_string(l) + " - the level is left empty");
                    level.SAMPLES = 0;
                }
                // Example: 1000 samples with loop 1100..1200 becomes 1000..1000; the end is
                // clamped first, so the start can never pass it.
                const std::int32_t loopEnd = std::clamp(level.LOOPEND, 0, std::max(level.SAMPLES, 0));
                const std::int32_t loopStart = std::clamp(level.LOOPSTART, 0, loopEnd);
                if (loopEnd != level.LOOPEND || loopStart != level.LOOPSTART) {
                    put(20, "Tvn_song.fromBMX: the loop " + std::to_string(level.LOOPSTART) + ".." +
                                std::to_string(level.LOOPEND) + " of wave #" + std::to_string(slot) +
                                " level #" + std::to_string(l) + " is moved inside its " +
                                std::to_string(level.SAMPLES) + " frames");
                    level.LOOPSTART = loopStart;
                    level.LOOPEND = loopEnd;
                }
            }
            // The item is moved into the table, which leaves this slot empty.
            song_.WAVETABLE->store(static_cast<std::int32_t>(slot), std::move(waves_[slot]));
        }
    }

    // ---- PATT ------------------------------------------------------------------

    void readPatterns(const TSECTION& section) {
        // One block per file machine, in MACH order, with no machine index of its own.
        F.getSeek(section.offset);
        put(1, "* loading patt section");
        for (std::int32_t b = 0; b < MACHS; ++b) {
            Tvn_machine& m = machine(b);
            put(1, "patts for machine #" + std::to_string(b) +
                       ", fileofs=" + hex(static_cast<std::int64_t>(F.FILPOS), 4));
            const std::uint16_t patterns = F.getWord();
            const std::uint16_t tracks = F.getWord();
            put(1, "pat for mach #" + std::to_string(b) + " [" + m.NAME + "], " + std::to_string(patterns) +
                       " patterns");
            // A machine with patterns must be stored with as many tracks as it got in MACH.
            if (patterns > 0 && tracks != m.VOICES)
                stop("Strange pattern data: pattern is for [" + std::to_string(tracks) +
                     "] voices, but machine got [" + std::to_string(m.VOICES) + "] voices.");
            needBytes(patterns, PATTERN_MIN, "pattern count");
            for (std::uint32_t p = 0; p < patterns; ++p)
                readPattern(m, substituted_[static_cast<std::size_t>(b)], p, patterns, tracks);
        }
    }

    void readPattern(Tvn_machine& m, bool substitute, std::uint32_t number, std::uint16_t count,
                     std::uint16_t tracks) {
        const std::string name = F.getAsciiz();
        const std::uint16_t rows = F.getWord();
        put(1, "loading pat [" + name + "] (#" + std::to_string(number + 1) + "/" + std::to_string(count) +
                   ") for machine [" + m.NAME + "] (" + std::to_string(rows) + " ticks)...");
        put(0, "loading pat - A");

        // The connection count from CONN fixes the number of connection columns in each pattern.
        const std::int32_t connections = m.CONS->NUM;
        const Tvn_paramDecls& globals = *m.PARAMDECLS[GROUP_GLOBALS];
        const Tvn_paramDecls& trackDecls = *m.PARAMDECLS[GROUP_VOICES];
        std::uint64_t globalBytes = 0;
        // Global bytes per row: 5 for the master, 7 for the substitute, otherwise the sum of the
        // type sizes.
        if (m.TYP == MT_MASTER)
            globalBytes = 5;
        else if (substitute)
            globalBytes = REVERB_REMAP.size();
        else
            for (std::uint16_t j = 0; j < globals.NUM; ++j)
                globalBytes += typeSize(globals.ITEM[j]->TYP);
        std::uint64_t trackBytes = 0;
        for (std::uint16_t j = 0; j < trackDecls.NUM; ++j)
            trackBytes += typeSize(trackDecls.ITEM[j]->TYP);
        const bool withTracks = tracks > 0 && m.VOICES > 0 && trackDecls.NUM > 0;
        // Each connection takes two words per row. Example: 2 connections, 3 global bytes and 2
        // tracks of 4 bytes give 8 + 3 + 8 = 19 bytes per row.
        const std::uint64_t rowBytes = 4 * static_cast<std::uint64_t>(connections) + globalBytes +
                                       (withTracks ? tracks * trackBytes : 0);
        // At least 1 byte per row, so even rows of no data cannot exceed what is left.
        needBytes(rows, std::max<std::uint64_t>(rowBytes, 1), "row count of pattern [" + name + "]");

        Tvn_pattern& pattern = *m.PATTERNS->Add(name, rows);
        put(0, "  con.In - definitions (cons: " + std::to_string(connections) + ")");
        // Column-major: for each connection a source word, then all rows of two signed words each.
        for (std::int32_t c = 0; c < connections; ++c) {
            F.getWord(); // the source, not used
            for (std::int32_t r = 0; r < rows; ++r) {
                pattern.SetValue(r, GROUP_CONS, static_cast<std::uint8_t>(c), 0, F.getSignedWord());
                pattern.SetValue(r, GROUP_CONS, static_cast<std::uint8_t>(c), 1, F.getSignedWord());
            }
        }
        put(0, "  global - definitions (globals: " + std::to_string(globals.NUM) + ")");
        // Globals are stored row by row, after all the connection data.
        for (std::int32_t r = 0; r < rows; ++r) {
            if (m.TYP == MT_MASTER) {
                // The master's three values land in global parameters 0, 1 and 2 in file order.
                pattern.SetValue(r, GROUP_GLOBALS, 0, 0, F.getSignedWord());
                pattern.SetValue(r, GROUP_GLOBALS, 0, 1, F.getSignedWord());
                pattern.SetValue(r, GROUP_GLOBALS, 0, 2, F.getSignedByte());
            } else if (substitute) {
                for (const RemapEntry& entry : REVERB_REMAP)
                    pattern.SetValue(r, GROUP_GLOBALS, 0, entry.index, F.getSignedByte() * entry.scale / 127);
            } else {
                for (std::uint16_t j = 0; j < globals.NUM; ++j)
                    pattern.SetValue(r, GROUP_GLOBALS, 0, static_cast<std::uint8_t>(j),
                                     readValue(globals.ITEM[j]->TYP));
            }
        }
        put(0, "  voice - definitions (voices:" + std::to_string(m.VOICES) +
                   ", params: " + std::to_string(trackDecls.NUM) + ")");
        if (!withTracks)
            return;
        // Track data is stored track by track, each track's rows in order, each row's values in
        // declaration order.
        for (std::uint32_t k = 0; k < tracks; ++k)
            for (std::int32_t r = 0; r < rows; ++r)
                for (std::uint16_t j = 0; j < trackDecls.NUM; ++j)
                    pattern.SetValue(r, GROUP_VOICES, static_cast<std::uint8_t>(k),
                                     static_cast<std::uint8_t>(j), readValue(trackDecls.ITEM[j]->TYP));
    }

    // ---- SEQU ------------------------------------------------------------------

    std::uint32_t readNumber(std::uint8_t bytes) {
        // Little-endian up to 4 bytes; 0 bytes reads nothing and gives 0. Example: bytes 0x10 0x01
        // give 0x0110 = 272.
        std::uint32_t value = 0;
        for (std::uint32_t i = 0; i < bytes; ++i)
            value |= static_cast<std::uint32_t>(F.getByte()) << (8 * i);
        return value;
    }

    void readSequences(const TSECTION& section) {
        F.getSeek(section.offset);
        put(1, "* parsing Sequence...");
        F.getDWord(); // the song end, not used
        const std::uint32_t loopBegin = F.getDWord();
        const std::uint32_t loopEnd = F.getDWord();
        // Loop ticks are stored as int32, so values above INT32_MAX stop the load.
        constexpr auto limit = static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max());
        if (loopBegin > limit || loopEnd > limit)
            stop("Tvn_song.fromBMX: SEQU: the loop " + std::to_string(loopBegin) + ".." +
                 std::to_string(loopEnd) + " lies beyond tick " + std::to_string(limit) + ". Aborting load.");
        {
            std::lock_guard lock(song_.songLock);
            storeRelaxed(song_.HOSTINFO.TICKLOOPBEGIN, static_cast<std::int32_t>(loopBegin));
            storeRelaxed(song_.HOSTINFO.TICKLOOPEND, static_cast<std::int32_t>(loopEnd));
        }
        const std::uint16_t count = F.getWord();
        needBytes(count, SEQUENCE_MIN, "sequence count");
        for (std::uint32_t s = 0; s < count; ++s) {
            const std::int32_t fileIndex = fileMachine(F.getWord(), "SEQU");
            Tvn_machine& m = machine(fileIndex);
            // The sequence is added before its events are read, so a sequence with no events still
            // exists.
            Tvn_sequence& sequence = *m.SEQUENCES->Add();
            const std::uint32_t events = F.getDWord();
            put(0, "Seq. " + std::to_string(s + 1) + "/" + std::to_string(count) +
                       " for machine [idx=" + std::to_string(MACHOFS + fileIndex) + "]");
            put(0, " = [" + m.NAME + "]");
            put(0, "Events (" + std::to_string(events) + " events)");
            if (events == 0)
                continue;
            const std::uint8_t positionBytes = F.getByte();
            const std::uint8_t eventBytes = F.getByte();
            put(0, " ..." + std::to_string(events) + " events. bytesPerPos=" + std::to_string(positionBytes) +
                       ", bytesPerEvent=" + std::to_string(eventBytes) + "...");
            // More than four bytes would shift beyond 32 bits in readNumber.
            if (positionBytes > 4 || eventBytes > 4)
                stop("Tvn_song.fromBMX: SEQU: events of " + std::to_string(positionBytes) +
                     "-byte positions and " + std::to_string(eventBytes) +
                     "-byte codes (at most 4 bytes each). Aborting load.");
            // At least 1 byte per event, so even 0-byte events cannot exceed what is left.
            needBytes(events, std::max(positionBytes + eventBytes, 1), "event count");
            Tvn_eventPlacer placer(*sequence.EVENTS);
            for (std::uint32_t e = 0; e < events; ++e) {
                const std::uint32_t position = readNumber(positionBytes);
                const std::uint32_t code = readNumber(eventBytes);
                readEvent(m, placer, position, code);
            }
        }
    }

    void readEvent(Tvn_machine& m, Tvn_eventPlacer& placer, std::uint32_t position, std::uint32_t code) {
        // Every event, whatever its code, first ends the one already running; codes below 16 do
        // nothing more.
        placer.endAt(position); // the event running there
        if (code < 16)
            return;
        // Code 16 is pattern 0, code 20 is pattern 4.
        const std::uint32_t pattern = code - 16;
        // An unknown pattern is logged and skipped, and the load goes on.
        if (pattern >= m.PATTERNS->NUM) {
            put(60, "Invalid pattern #" + std::to_string(pattern) + " of machine [" + m.NAME + "] at pos [" +
                        std::to_string(position) + "] (only " + std::to_string(m.PATTERNS->NUM) +
                        " patts available)");
            return;
        }
        // Computed in 64 bits and capped at UINT32_MAX, so a late position plus a long pattern
        // cannot wrap.
        const std::uint64_t end = std::uint64_t{position} + m.PATTERNS->ITEM[pattern]->TICKS;
        placer.Add(position, static_cast<std::uint32_t>(std::min<std::uint64_t>(end, UINT32_MAX)),
                   static_cast<std::uint16_t>(pattern));
    }

    // ---- BLAH ------------------------------------------------------------------

    void readSongInfo(const TSECTION& section) {
        F.getSeek(section.offset);
        put(1, "* Song info (BLAH)...");
        // Under 4 bytes there is not even the leading dword.
        if (section.size < 4) {
            put(20, "Tvn_song.fromBMX: the BLAH section of " + std::to_string(section.size) +
                        " bytes holds no text");
            return;
        }
        F.getDWord(); // not used
        // If the text runs past the end of the file, ENDED is set and fromBMX reports the early
        // end, but the text that exists is kept.
        if (section.size - 4 > F.left())
            F.ENDED = true; // the text is what the file holds
        // The length is capped at what is left, so the read never asks for more than the file
        // holds.
        std::string text(static_cast<std::size_t>(std::min<std::uint64_t>(section.size - 4, F.left())), '\0');
        F.getBlock(reinterpret_cast<std::uint8_t*>(text.data()), text.size());
        // Zero bytes are removed rather than ending the text at the first one.
        std::erase(text, '\0');
        song_.SONGINFO = text;
    }
};

// The error_code overload reports failure without throwing; an empty string is logged in that
// case.
std::string currentFolder() {
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::current_path(error);
    return error ? std::string() : folder.string();
}

} // namespace

// A song name, machines, patterns and waves are added to this song; a missing file leaves it
// untouched.
void Tvn_song::fromBMX(const std::string& filName) {
    put(1, "Current dir [" + currentFolder() + "]");
    put(1, "Loading file [" + filName + "]");
    if (!vn_path::fileExists(filName)) {
        put(66, "File [" + filName + "] not found!");
        return;
    }
    // Both the reader and the loader live on this stack frame for the whole load.
    TbmxFile file(filName);
    TbmxLoader loader(*this, filName, file);
    try {
        loader.run();
    } catch (const TloadStopped&) {
        // reported where it stopped
        loader.finish();
        return;
    } catch (...) {
        // Any other exception still commits the waves read so far, then propagates to the caller.
        loader.finish();
        throw;
    }
    // What was read stays.
    if (file.ENDED)
        vn_song::reportEndsEarly(filName);
    // Reached only after run completed; the early-end report above comes first when a section was
    // cut off.
    loader.finish();
}
