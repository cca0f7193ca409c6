// The BMX song writer: the whole song as a Buzz song file. The file is built in
// memory and written in one piece, so that a song that does not fit the format
// is refused without touching the file.
#include "vn_atomic.h"
#include "vn_errors.h"
#include "vn_machines.h"
#include "vn_param_queue.h"
#include "vn_savefile.h"
#include "vn_song.h"
#include "vn_song_lock.h"
#include "vn_types.h"
#include "vn_utils.h"
#include "vn_wavetable.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

using vn_utils::put;

// Number of twelve-byte directory slots (four name bytes, an offset and a size) reserved after the
// header, so that every section written later starts at a fixed position. The ten sections that
// build writes fit inside them, and unused slots keep their placeholder bytes.
constexpr int PROVISIONAL_ENTRIES = 31;
// Upper bound for a machine's track count, which is checked before it is written as a word.
constexpr std::int32_t MAX_TRACKS = 255;
// Connection indices into a machine's connection list must lie in 0..MAX_INPUTS-1, which is
// 0..255.
constexpr std::int32_t MAX_INPUTS = 256;
// Highest pattern number an event may carry; it is stored as pattern + 16, so 239 becomes 255, the
// largest byte.
constexpr std::int32_t MAX_EVENT_PATTERN = 239;

// A value that its field in the file cannot hold.
class TbmxRefused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

std::string hex(std::int64_t value, int digits) {
    return vn_utils::intToHex(value, digits);
}

// Maps a null C string to an empty string, so names and file names that are absent are written as
// a lone zero terminator.
std::string text(const char* s) {
    return s ? s : "";
}

// The file name of a path (either separator).
std::string withoutFolder(const std::string& path) {
    // For example, "a/b\c.dll" gives "c.dll", and a path with no separator is returned unchanged.
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// One directory record, written at the file's start once all sections are done. offset is the
// section's byte position from the start of the buffer, and size stays 0 until closeSection fills
// it in.
struct TdirectoryEntry {
    std::string name;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
};

// Serialises a song into an in-memory little-endian byte buffer, section by section, behind a
// header with a directory. build fills bytes_ and directory_, and closeFile writes them out.
// Callers must call closeFile only after build has returned without throwing. Each section reads
// the song's machines, patterns, sequences and wavetable through song_.
class TbmxWriter {
public:
    explicit TbmxWriter(Tvn_song& song) : song_(song) {}

    // Builds the file's bytes; raises TbmxRefused for a song the format cannot hold.
    void build() {
        // Resets the cursor and the buffer; directory_ is not cleared, so build is meant to run
        // once per writer.
        openFile();
        putString("Buzz");
        putInt(1);
        // Reserves the directory space with dummy entries so that the section offsets recorded
        // later are final; the real directory overwrites these bytes at the end.
        for (int i = 0; i < PROVISIONAL_ENTRIES; ++i) {
            putString("....");
            putInt(0);
            putInt(0);
        }
        // The order here is the order of sections in the file and of entries in directory_.
        writeVersion();
        writeParameters();
        writeMachines();
        writeConnections();
        writePatterns();
        writeSequences();
        writeEditorState();
        writeWaveTable();
        writeWaveData();
        writeSongInfo();

        // Moves the cursor back to the start. putBlock then overwrites bytes already in the buffer
        // and does not grow it, because the directory is no longer than the reserved area.
        setPos(0);
        putString("Buzz");
        putInt(static_cast<std::int32_t>(directory_.size()));
        for (const TdirectoryEntry& entry : directory_) {
            putString(entry.name);
            // Offsets and sizes are kept as 64-bit values and checked here, so a buffer larger
            // than 32 bits allows is refused rather than written truncated.
            putDWord(fitting(entry.offset, 0, UINT32_MAX, "the offset of section [" + entry.name + "]"));
            putDWord(fitting(entry.size, 0, UINT32_MAX, "the size of section [" + entry.name + "]"));
        }
    }

    // Word values of 65535 written, which read back as the no-value.
    std::int64_t wordsReadAsNoValue() const { return wordsReadAsNoValue_; }
    // Byte no-values (-1) written as 255 where readers keep the byte: 255 on reading.
    std::int64_t bytesReadAs255() const { return bytesReadAs255_; }

    // Writes the bytes beside the file and then replaces it.
    void closeFile(const std::string& filName) const {
        // Runs only after a complete build, so a refused song never reaches the saving file.
        TsavingFile file(filName);
        file.write(bytes_.data(), bytes_.size());
        file.commit();
    }

private:
    // The song is read throughout build; only MACHDATASIZE of each machine is written back, in
    // writeMachineData.
    Tvn_song& song_;
    std::vector<std::uint8_t> bytes_;
    // Write cursor into bytes_. It normally sits at the end of the buffer and is moved back only
    // for the directory rewrite.
    std::size_t position_ = 0;
    std::vector<TdirectoryEntry> directory_;
    // Counters reported by asBMX after the save; see putSignedWord and putSignedByte.
    std::int64_t wordsReadAsNoValue_ = 0;
    std::int64_t bytesReadAs255_ = 0;

    // value, when it lies in min..max; otherwise the export is refused.
    static std::int64_t fitting(std::int64_t value, std::int64_t min, std::int64_t max,
                                const std::string& what) {
        // Every range check in the writer goes through here. The message names the field, its
        // value and the allowed range, and asBMX shows that message to the user.
        if (value < min || value > max)
            throw TbmxRefused(what + " is " + std::to_string(value) + ", but the file holds only " +
                              std::to_string(min) + ".." + std::to_string(max));
        return value;
    }
    static std::int64_t fitting(std::uint64_t value, std::int64_t min, std::int64_t max,
                                const std::string& what) {
        // Clamps to INT64_MAX before the signed cast, so a huge unsigned value stays large and is
        // refused rather than wrapping to a negative number.
        return fitting(static_cast<std::int64_t>(std::min<std::uint64_t>(value, INT64_MAX)), min, max, what);
    }

    // ---- Output routines -------------------------------------------------------

    void openFile() {
        bytes_.clear();
        position_ = 0;
    }
    void putBlock(const void* data, std::size_t size) {
        if (size == 0)
            return;
        const auto* from = static_cast<const std::uint8_t*>(data);
        // Grows the buffer only when writing past its end. Writes behind the end, such as the
        // directory rewrite, replace bytes in place.
        if (position_ + size > bytes_.size())
            bytes_.resize(position_ + size);
        std::copy_n(from, size, bytes_.begin() + static_cast<std::ptrdiff_t>(position_));
        position_ += size;
    }
    void putByte(std::uint8_t value) { putBlock(&value, 1); }
    void putWord(std::uint16_t value) {
        // Little-endian: 0x1234 is stored as 0x34, then 0x12.
        const std::uint8_t data[2] = {static_cast<std::uint8_t>(value & 0xFF),
                                      static_cast<std::uint8_t>(value >> 8)};
        putBlock(data, 2);
    }
    void putDWord(std::uint32_t value) {
        // Low word first, so 0x12345678 becomes the bytes 78 56 34 12.
        putWord(static_cast<std::uint16_t>(value & 0xFFFF));
        putWord(static_cast<std::uint16_t>(value >> 16));
    }
    // Callers pass values already checked by fitting to 0..UINT32_MAX, so the cast keeps them
    // whole.
    void putDWord(std::int64_t value) { putDWord(static_cast<std::uint32_t>(value)); }
    void putInt(std::int32_t value) { putDWord(static_cast<std::uint32_t>(value)); }
    void putFloat(float value) { putDWord(std::bit_cast<std::uint32_t>(value)); }
    // A value of a byte field, -1 (the no-value) to 255, as its low 8 bits. Readers
    // take 255 as 255, so a -1 that they keep is counted and reported after the save.
    void putSignedByte(std::int32_t value, const std::string& what, bool kept) {
        // The range -1..255 covers the no-value and the full unsigned byte. -1 is stored as 0xFF
        // by the mask.
        const std::int64_t fit = fitting(std::int64_t{value}, -1, 255, what);
        // Only values that readers keep stored are counted; a -1 in a field they do not keep is
        // written without being reported.
        if (fit < 0 && kept)
            ++bytesReadAs255_;
        putByte(static_cast<std::uint8_t>(fit & 0xFF));
    }
    // A value of a word field, -1 (the no-value) to 65535. Readers take 65535
    // as -1, so a value of 65535 is counted and reported after the save.
    void putSignedWord(std::int32_t value, const std::string& what) {
        const std::int64_t fit = fitting(std::int64_t{value}, -1, 65535, what);
        if (fit == 65535)
            ++wordsReadAsNoValue_;
        // -1 becomes 65535 by adding 65536; every other value in range is stored as it is.
        putWord(static_cast<std::uint16_t>(fit < 0 ? fit + 65536 : fit));
    }
    void putString(std::string_view s) { putBlock(s.data(), s.size()); }
    // Names end at their first zero byte, as readers take them.
    void putAsciiz(std::string_view s) {
        // For example, "ab\0cd" is written as "ab" followed by one zero byte, and a name without a
        // zero byte is written in full and then terminated.
        putString(s.substr(0, s.find('\0')));
        putByte(0);
    }
    std::size_t getPos() const { return position_; }
    void setPos(std::size_t position) { position_ = position; }

    void openSection(const std::string& name, bool withOffset) {
        // Records the current cursor as the section's offset with a size of 0. closeSection
        // completes the last entry, so sections must be opened and closed one at a time, never
        // nested.
        directory_.push_back({name, getPos(), 0});
        if (withOffset)
            put(1, "Tvn_song.asBMX: Writing section [" + name + "] at (" +
                       hex(static_cast<std::int64_t>(getPos()), 4) + ")...");
        else
            put(name == "BVER" ? 0 : 1, "Tvn_song.asBMX: Writing section [" + name + "]...");
    }
    // The size is the distance the cursor moved since openSection, which assumes that nothing
    // inside the section moved the cursor backwards.
    void closeSection() { directory_.back().size = getPos() - directory_.back().offset; }

    // A parameter value of a declaration's type; kept: whether readers keep it as stored.
    void putValue(std::uint8_t typ, std::int32_t value, const std::string& what, bool kept) {
        // Word types go to putSignedWord and types up to PT_BYTE go to putSignedByte; any other
        // type writes nothing, because declarations refuses types above PT_WORD.
        if (typ == PT_WORD)
            putSignedWord(value, what);
        else if (typ <= PT_BYTE)
            putSignedByte(value, what, kept);
    }

    // Whether readers keep a machine's stored value: only state parameters do, notes not.
    static bool keptWhenRead(const tvn_param_info& decl) {
        // A parameter counts as kept only when it carries the MPF_STATE flag and is not of type
        // PT_NOTE.
        return (decl.FLAGS & MPF_STATE) != 0 && decl.TYP != PT_NOTE;
    }

    // ---- The song --------------------------------------------------------------

    Tvn_machines& machines() { return *song_.MACHINES; }
    // The index is not checked here; every caller loops from 0 to NUM-1.
    Tvn_machine& machine(std::int32_t index) { return *machines().ITEM[static_cast<std::size_t>(index)]; }

    static std::string machineText(const Tvn_machine& m, std::int32_t index) {
        return "machine #" + std::to_string(index) + " [" + m.NAME + "]";
    }

    // The machine's audio connections (parameter links have no place in the file).
    static std::vector<std::int32_t> audioInputs(const Tvn_machine& m) {
        // Holds indices into m.CONS, not source machine numbers; writeConnections and
        // writePatterns look up FROMMACHINE through these indices.
        std::vector<std::int32_t> inputs;
        for (std::int32_t c = 0; c < m.CONS->NUM; ++c)
            if (m.CONS->ITEM[static_cast<std::size_t>(c)]->TYP == 0)
                inputs.push_back(c);
        return inputs;
    }

    // Declarations of a group; the types must have a width in the file.
    static const Tvn_paramDecls& declarations(const Tvn_machine& m, int group, std::int32_t index) {
        const Tvn_paramDecls& decls = *m.PARAMDECLS[static_cast<std::size_t>(group)];
        // Checks every type before anything uses it as an index into TYPESIZE in valueBytes, or as
        // a width in putValue.
        for (std::uint16_t j = 0; j < decls.NUM; ++j)
            fitting(std::int64_t{decls.ITEM[j]->TYP}, 0, PT_WORD,
                    "the type of parameter [" + text(decls.ITEM[j]->NAME) + "] of " + machineText(m, index));
        return decls;
    }

    // The number of bytes one set of values occupies, as the sum of TYPESIZE per declaration; it
    // is used only in the log output.
    static std::uint64_t valueBytes(const Tvn_paramDecls& decls) {
        std::uint64_t size = 0;
        for (std::uint16_t j = 0; j < decls.NUM; ++j)
            size += TYPESIZE[decls.ITEM[j]->TYP];
        return size;
    }

    void writeVersion() {
        openSection("BVER", false);
        // The engine identifier is written as a zero-terminated string.
        putAsciiz(vn_utils::ENGINE_ID);
        closeSection();
    }

    void writeParameters() {
        openSection("PARA", false);
        // For each machine: name, short name (empty when there is no machine info), global and
        // track declaration counts, then each declaration's type, name and five integers.
        putInt(machines().NUM);
        for (std::int32_t i = 0; i < machines().NUM; ++i) {
            Tvn_machine& m = machine(i);
            put(1, "  + mach #" + std::to_string(i));
            putAsciiz(m.NAME);
            putAsciiz(m.SOCKET.MACHINEINFO ? text(m.SOCKET.MACHINEINFO->ShortName) : "");
            // Validating the declarations here refuses a song with a bad type before any of its
            // parameter records are emitted.
            const Tvn_paramDecls& globals = declarations(m, GROUP_GLOBALS, i);
            const Tvn_paramDecls& tracks = declarations(m, GROUP_VOICES, i);
            putInt(globals.NUM);
            putInt(tracks.NUM);
            for (const Tvn_paramDecls* decls : {&globals, &tracks}) {
                for (std::uint16_t j = 0; j < decls->NUM; ++j) {
                    const tvn_param_info& decl = *decls->ITEM[j];
                    putByte(decl.TYP);
                    putAsciiz(text(decl.NAME));
                    putInt(decl.MINVAL);
                    putInt(decl.MAXVAL);
                    putInt(decl.NOVAL);
                    putInt(decl.FLAGS);
                    putInt(decl.DEFVAL);
                }
            }
        }
        closeSection();
    }

    void writeMachines() {
        openSection("MACH", false);
        // Each machine record holds: name, kind byte, library file name (omitted for the master),
        // position, saved data, attributes, global values, track count and the values of each
        // track.
        putWord(machines().NUM);
        for (std::int32_t i = 0; i < machines().NUM; ++i) {
            Tvn_machine& m = machine(i);
            const std::string what = machineText(m, i);
            put(1, "MACH of #" + std::to_string(i) + " [" + m.NAME + "]");
            putAsciiz(m.NAME);
            putByte(static_cast<std::uint8_t>(
                fitting(std::int64_t{m.TYP}, MT_MASTER, MT_EFFECT, "the kind of " + what)));
            if (m.TYP != MT_MASTER)
                putAsciiz(withoutFolder(m.FILENAME));
            putFloat(m.X);
            putFloat(m.Y);
            writeMachineData(m, what);

            const Tvn_paramDecls& attributes = *m.PARAMDECLS[GROUP_ATTRIBS];
            put(1, "  attributes... (" + std::to_string(attributes.NUM) + ")");
            put(40, "machData not yet implemented");
            // Attribute values are written as full integers from track 0 of the attribute group.
            putWord(attributes.NUM);
            for (std::uint16_t j = 0; j < attributes.NUM; ++j) {
                putAsciiz(text(attributes.ITEM[j]->NAME));
                putInt(m.getParam(GROUP_ATTRIBS, 0, static_cast<std::uint8_t>(j)));
            }

            const Tvn_paramDecls& globals = declarations(m, GROUP_GLOBALS, i);
            const Tvn_paramDecls& tracks = declarations(m, GROUP_VOICES, i);
            put(1, "  param size calculation");
            put(1, "globalsize: " + std::to_string(valueBytes(globals)) +
                       ", tracksize: " + std::to_string(valueBytes(tracks)));
            for (std::uint16_t j = 0; j < globals.NUM; ++j)
                putValue(globals.ITEM[j]->TYP, m.getParam(GROUP_GLOBALS, 0, static_cast<std::uint8_t>(j)),
                         "global [" + text(globals.ITEM[j]->NAME) + "] of " + what,
                         keptWhenRead(*globals.ITEM[j]));
            // The track count is written even when the machine has no track parameters; readers
            // then get it with no values after it.
            putWord(static_cast<std::uint16_t>(
                fitting(std::int64_t{m.VOICES}, 0, MAX_TRACKS, "the track count of " + what)));
            // A machine without track parameters has nothing to store per track.
            if (tracks.NUM == 0)
                continue;
            // Values are ordered track by track, and by declaration within each track.
            for (std::int32_t k = 0; k < m.VOICES; ++k)
                for (std::uint16_t j = 0; j < tracks.NUM; ++j)
                    putValue(
                        tracks.ITEM[j]->TYP,
                        m.getParam(GROUP_VOICES, static_cast<std::uint8_t>(k), static_cast<std::uint8_t>(j)),
                        "track " + std::to_string(k) + " parameter [" + text(tracks.ITEM[j]->NAME) + "] of " +
                            what,
                        keptWhenRead(*tracks.ITEM[j]));
        }
        closeSection();
    }

    // The machine's own saved state: what its socket's save delivers. A machine
    // whose library is missing has none; the master only a block it was given.
    void writeMachineData(Tvn_machine& m, const std::string& what) {
        // MACHDATASIZE here is the value left from earlier; the branch below replaces it with the
        // size the machine reports now.
        put(1, "  machData... (should be around " + std::to_string(m.MACHDATASIZE) + " bytes)");
        const void* data = nullptr;
        std::uint64_t size = 0;
        // Machine data is requested only from a loaded socket that offers a save function.
        // Otherwise only the master can contribute a block it already holds, and every other
        // machine writes a size of 0 with no data.
        if (m.SOCKET.READY && m.SOCKET.SAVE) {
            void* block = nullptr;
            {
                // The song lock is held only for the duration of saveData and is released before
                // the data is copied into the buffer.
                const Tvn_songLock lock(m);
                size = m.saveData(&block);
            }
            put(1, "Machine returned [" + std::to_string(size) + "] bytes of custom data");
            // A reported size without a block is treated as empty, so the size word and the bytes
            // that follow it agree.
            if (size > 0 && block == nullptr) {
                put(66, "Tvn_song.asBMX: " + what + " returned " + std::to_string(size) +
                            " bytes of machine data without the data; none is saved");
                size = 0;
            }
            // Checked before MACHDATASIZE is updated and before the cast to 32 bits.
            fitting(size, 0, INT32_MAX, "the machine data size of " + what);
            m.MACHDATASIZE = static_cast<std::int32_t>(size);
            data = block;
        } else if (m.TYP == MT_MASTER && m.SOCKET.MACHDATA != nullptr && m.MACHDATASIZE > 0) {
            data = m.SOCKET.MACHDATA;
            size = static_cast<std::uint64_t>(m.MACHDATASIZE);
        }
        put(1, "  machData: saving [" + std::to_string(size) + "] bytes");
        putDWord(static_cast<std::uint32_t>(size));
        // Does nothing when the size is 0, including when data is null.
        putBlock(data, static_cast<std::size_t>(size));
    }

    void writeConnections() {
        openSection("CONN", false);
        // The count must come before the records, so a first pass totals the audio inputs of all
        // machines.
        std::int64_t total = 0;
        for (std::int32_t t = 0; t < machines().NUM; ++t)
            total += static_cast<std::int64_t>(audioInputs(machine(t)).size());
        putWord(static_cast<std::uint16_t>(fitting(total, 0, 65535, "the number of connections")));
        for (std::int32_t t = 0; t < machines().NUM; ++t) {
            Tvn_machine& m = machine(t);
            for (std::int32_t c : audioInputs(m)) {
                const std::string what = "connection #" + std::to_string(c) + " into " + machineText(m, t);
                // Limits the connection's position in its target's list to 0..255, even though
                // that index is not itself written in this section.
                fitting(std::int64_t{c}, 0, MAX_INPUTS - 1, "the number of " + what);
                const std::int32_t from = m.CONS->ITEM[static_cast<std::size_t>(c)]->FROMMACHINE;
                putWord(static_cast<std::uint16_t>(
                    fitting(std::int64_t{from}, 0, machines().NUM - 1, "the source of " + what)));
                putWord(static_cast<std::uint16_t>(t));
                const Tvn_connection& connection = *m.CONS->ITEM[static_cast<std::size_t>(c)];
                putWord(static_cast<std::uint16_t>(
                    fitting(scaled(connection.MULT.load(std::memory_order_relaxed), 16384.0), 0, 65535,
                            "the amplitude of " + what)));
                putWord(static_cast<std::uint16_t>(
                    fitting(scaled(connection.POS.load(std::memory_order_relaxed), 32768.0), 0, 65535,
                            "the pan of " + what)));
            }
        }
        closeSection();
    }

    // An amplitude or pan as the connection's parameter value: value * scale to the
    // nearest integer (out of every range when it is not a finite number).
    static std::int64_t scaled(float value, double scale) {
        // nearbyint uses the current rounding mode, which by default rounds halves to the even
        // neighbour, so 0.5 gives 0 and 1.5 gives 2.
        const double result = std::nearbyint(static_cast<double>(value) * scale);
        // NaN, infinities and magnitudes of 1e15 and above map to INT64_MAX, which every range
        // check refuses; the bound keeps the cast to int64 defined.
        return std::isfinite(result) && std::fabs(result) < 1e15 ? static_cast<std::int64_t>(result)
                                                                 : INT64_MAX;
    }

    // A cell of a pattern; a cell the pattern does not hold counts as empty.
    static std::int32_t cell(const Tvn_pattern& pattern, std::int32_t row, int group, std::size_t set,
                             std::size_t index, std::int32_t noValue) {
        // Rows past the end of TICK are read as empty, so a pattern whose TICKS exceeds its stored
        // rows still writes TICKS rows.
        if (row < 0 || static_cast<std::size_t>(row) >= pattern.TICK.size())
            return noValue;
        const Tvn_pattern_tick& tick = pattern.TICK[static_cast<std::size_t>(row)];
        const Tvn_param_values* values = nullptr;
        // For GROUP_CONS, set is a connection index; every group other than GROUP_CONS and
        // GROUP_GLOBALS is read from the voice sets.
        if (group == GROUP_CONS)
            values = set < tick.CONS.size() ? &tick.CONS[set] : nullptr;
        else if (group == GROUP_GLOBALS)
            values = &tick.GLOBALS;
        else
            values = set < tick.VOICES.size() ? &tick.VOICES[set] : nullptr;
        if (values == nullptr || index >= values->size())
            return noValue;
        // Cells are atomics that may change while the song plays; each one is read on its own, so
        // a pattern is not copied as a whole at one moment.
        return loadRelaxed((*values)[index]);
    }

    void writePatterns() {
        openSection("PATT", true);
        for (std::int32_t i = 0; i < machines().NUM; ++i) {
            Tvn_machine& m = machine(i);
            const Tvn_paramDecls& globals = declarations(m, GROUP_GLOBALS, i);
            const Tvn_paramDecls& tracks = declarations(m, GROUP_VOICES, i);
            const std::vector<std::int32_t> inputs = audioInputs(m);
            // For each machine: pattern count and track count, then each pattern's name, row
            // count, connection columns, global rows and track rows.
            putWord(m.PATTERNS->NUM);
            putWord(m.VOICES);
            for (std::uint16_t p = 0; p < m.PATTERNS->NUM; ++p) {
                const Tvn_pattern& pattern = *m.PATTERNS->ITEM[p];
                const std::string what = "a cell of pattern [" + pattern.NAME + "] of " + machineText(m, i);
                putAsciiz(pattern.NAME);
                putWord(pattern.TICKS);
                // Each audio input gets its source machine number and then two word values per
                // row, with -1 for empty cells.
                for (std::int32_t c : inputs) {
                    putWord(
                        static_cast<std::uint16_t>(m.CONS->ITEM[static_cast<std::size_t>(c)]->FROMMACHINE));
                    for (std::int32_t r = 0; r < pattern.TICKS; ++r)
                        for (std::size_t index = 0; index < 2; ++index)
                            putSignedWord(
                                cell(pattern, r, GROUP_CONS, static_cast<std::size_t>(c), index, -1), what);
                }
                // Globals are ordered row by row, with every declaration in each row; empty cells
                // are written as the declaration's NOVAL.
                for (std::int32_t r = 0; r < pattern.TICKS; ++r)
                    for (std::uint16_t j = 0; j < globals.NUM; ++j)
                        putValue(globals.ITEM[j]->TYP,
                                 cell(pattern, r, GROUP_GLOBALS, 0, j, globals.ITEM[j]->NOVAL), what, true);
                // Tracks are ordered track by track, then row by row, then by declaration. A
                // machine without track parameters writes nothing here.
                for (std::int32_t k = 0; k < m.VOICES && tracks.NUM > 0; ++k)
                    for (std::int32_t r = 0; r < pattern.TICKS; ++r)
                        for (std::uint16_t j = 0; j < tracks.NUM; ++j)
                            putValue(tracks.ITEM[j]->TYP,
                                     cell(pattern, r, GROUP_VOICES, static_cast<std::size_t>(k), j,
                                          tracks.ITEM[j]->NOVAL),
                                     what, true);
            }
        }
        closeSection();
    }

    void writeSequences() {
        openSection("SEQU", true);
        const tvn_hostInfo& h = song_.HOSTINFO;
        const std::int32_t loopBegin = loadRelaxed(h.TICKLOOPBEGIN);
        const std::int32_t loopEnd = loadRelaxed(h.TICKLOOPEND);
        // Both loop bounds must be non-negative before they are written as signed integers.
        fitting(std::int64_t{loopBegin}, 0, INT32_MAX, "the loop start");
        fitting(std::int64_t{loopEnd}, 0, INT32_MAX, "the loop end");
        // Writes loopEnd, then loopBegin, then loopEnd again, in that order.
        putInt(loopEnd);
        putInt(loopBegin);
        putInt(loopEnd);
        std::int64_t total = 0;
        // The total number of sequences comes before the records, so it is counted in a first pass
        // over all machines.
        for (std::int32_t i = 0; i < machines().NUM; ++i)
            total += machine(i).SEQUENCES->NUM;
        putWord(static_cast<std::uint16_t>(fitting(total, 0, 65535, "the number of sequences")));
        for (std::int32_t i = 0; i < machines().NUM; ++i) {
            Tvn_machine& m = machine(i);
            for (std::int32_t s = 0; s < m.SEQUENCES->NUM; ++s) {
                const tvn_events& list = *m.SEQUENCES->ITEM[static_cast<std::size_t>(s)]->EVENTS;
                // An event that covers no tick plays nothing.
                std::vector<const Tvn_event*> events;
                // Events are filtered before their count is written, so the count matches the
                // records that follow. Null events and events whose TICKON is not below TICKOFF
                // are dropped.
                for (std::int32_t e = 0; e < list.NUM; ++e) {
                    const Tvn_event* event = list.ITEM[static_cast<std::size_t>(e)].get();
                    if (event && loadRelaxed(event->TICKON) < loadRelaxed(event->TICKOFF))
                        events.push_back(event);
                }
                putWord(static_cast<std::uint16_t>(i));
                putInt(static_cast<std::int32_t>(events.size()));
                // A sequence with no events consists only of its machine number and a count of 0;
                // the two fixed bytes below are written only when there are events.
                if (events.empty())
                    continue;
                putByte(2);
                putByte(1);
                const std::string what = "sequence #" + std::to_string(s) + " of " + machineText(m, i);
                // Each event is a word position (TICKON, 0..65535) followed by a byte holding the
                // pattern + 16. For example, pattern 3 is stored as 19.
                for (const Tvn_event* event : events) {
                    putWord(static_cast<std::uint16_t>(fitting(std::int64_t{loadRelaxed(event->TICKON)}, 0,
                                                               65535, "an event position in " + what)));
                    putByte(static_cast<std::uint8_t>(fitting(std::int64_t{loadRelaxed(event->PATTERN)}, 0,
                                                              MAX_EVENT_PATTERN,
                                                              "an event's pattern number in " + what) +
                                                      16));
                }
            }
        }
        closeSection();
    }

    void writeEditorState() {
        openSection("PDLG", true);
        // The section always holds the same two fixed bytes.
        putByte(1);
        putByte(0);
        closeSection();
    }

    // The song's information text: its length, then the text.
    void writeSongInfo() {
        const std::string& info = song_.SONGINFO;
        openSection("BLAH", true);
        // The length is written without a terminator, so readers take exactly that many bytes of
        // text.
        putDWord(fitting(static_cast<std::uint64_t>(info.size()), 0, UINT32_MAX, "the song info's length"));
        putString(info);
        closeSection();
    }

    // The slots of the wavetable in use that hold a wave.
    std::vector<std::int32_t> waves() const {
        // Both WAVT and CWAV call this function, so they list the same slots in the same order,
        // which is ascending slot number.
        std::vector<std::int32_t> slots;
        const Tvn_wavetable& table = *song_.WAVETABLE;
        // Slots at or above Tvn_wavetable::SLOTS are ignored even when NUM is larger.
        for (std::int32_t i = 0; i < std::min(table.NUM, Tvn_wavetable::SLOTS); ++i)
            if (table.ITEM[static_cast<std::size_t>(i)] != nullptr)
                slots.push_back(i);
        return slots;
    }

    static std::int32_t levelCount(const Tvn_wavetable_item& wave) {
        // A wave without a level array counts as having no levels, whatever LEVELCOUNT holds.
        return wave.LEVEL ? wave.LEVELCOUNT : 0;
    }

    // The flags of a wave, with the stereo bit telling how its samples are stored.
    static std::int32_t waveFlags(const Tvn_wavetable_item& wave) {
        const std::int32_t flags = wave.INFO ? wave.INFO->FLAGS : 0;
        // The stereo bit is taken from wave.STEREO rather than from INFO. For example, INFO flags
        // with the bit set on a mono wave are written with the bit cleared, so the sample layout
        // in CWAV matches the flag.
        return (flags & ~WF_STEREO) | (wave.STEREO ? WF_STEREO : 0);
    }

    void writeWaveTable() {
        openSection("WAVT", true);
        const std::vector<std::int32_t> slots = waves();
        put(1, "WAVT: number of waves=[0x" + hex(static_cast<std::int64_t>(slots.size()), 2) + "]");
        // The slot count was taken from waves() a moment before; a wave's record starts with its
        // slot number, so gaps between slots are allowed.
        putWord(static_cast<std::uint16_t>(slots.size()));
        for (std::int32_t i : slots) {
            const Tvn_wavetable_item& wave = *song_.WAVETABLE->ITEM[static_cast<std::size_t>(i)];
            const std::string what = "wave #" + std::to_string(i);
            put(1, "WAVT: writing wave decl #" + std::to_string(i));
            putWord(static_cast<std::uint16_t>(i));
            putAsciiz(text(wave.FILENAME));
            putAsciiz(text(wave.SAMPLENAME));
            // A wave without INFO is written with a volume of 1.0 and flags of 0.
            putFloat(wave.INFO ? wave.INFO->VOLUME : 1.0f);
            const std::int32_t flags = waveFlags(wave);
            putByte(static_cast<std::uint8_t>(fitting(std::int64_t{flags}, 0, 255, "the flags of " + what)));
            // Envelopes are present in the file only when the written flags include WF_ENVELOPES;
            // readers decide from that same byte.
            if (flags & WF_ENVELOPES) {
                const std::int32_t envelopes = wave.ENVELOPE ? wave.ENVELOPECOUNT : 0;
                put(1, "WAVT: writing [" + std::to_string(envelopes) + "] envelopes of wave #" +
                           std::to_string(i) + "...");
                putWord(static_cast<std::uint16_t>(
                    fitting(std::int64_t{envelopes}, 0, 65535, "the envelope count of " + what)));
                for (std::int32_t e = 0; e < envelopes; ++e) {
                    const Tvn_wave_envelope& envelope = *wave.ENVELOPE[e];
                    putWord(envelope.ATTACK);
                    putWord(envelope.DECAY);
                    putWord(envelope.SUSTAIN);
                    putWord(envelope.RELEASE);
                    putByte(envelope.ADSRSUBDIV);
                    putByte(envelope.ADSRFLAGS);
                    const std::int32_t points = envelope.POINT ? envelope.POINTCOUNT : 0;
                    fitting(std::int64_t{points}, 0, 0x7FFF, "the point count of an envelope of " + what);
                    // The point count fills the low 15 bits and the wave's ENVELOPE_DISABLED sets
                    // the top bit of every envelope. For example, 5 points on a disabled wave give
                    // 0x8005.
                    putWord(static_cast<std::uint16_t>(points | (wave.ENVELOPE_DISABLED ? 0x8000 : 0)));
                    for (std::int32_t p = 0; p < points; ++p) {
                        putWord(envelope.POINT[p]->X);
                        putWord(envelope.POINT[p]->Y);
                        putByte(envelope.POINT[p]->FLAGS);
                    }
                }
            }
            const std::int32_t levels = levelCount(wave);
            put(1, "WAVT: number of levels=[" + std::to_string(levels) + "]");
            // The level count must fit a byte, and each level then stores its samples, loop start
            // and end, rate and root note.
            putByte(static_cast<std::uint8_t>(
                fitting(std::int64_t{levels}, 0, 255, "the level count of " + what)));
            for (std::int32_t l = 0; l < levels; ++l) {
                const Tvn_wave_level& level = *wave.LEVEL[l];
                // The sample count is checked against INT32_MAX because it is written as a signed
                // integer; the loop points and rate are written unchecked.
                putInt(static_cast<std::int32_t>(fitting(std::int64_t{level.SAMPLES}, 0, INT32_MAX,
                                                         "the sample count of a level of " + what)));
                putInt(level.LOOPSTART);
                putInt(level.LOOPEND);
                putInt(level.SAMPLESPERSEC);
                putByte(static_cast<std::uint8_t>(
                    fitting(std::int64_t{level.ROOTNOTE}, 0, 255, "the root note of a level of " + what)));
            }
        }
        closeSection();
    }

    void writeWaveData() {
        openSection("CWAV", true);
        const std::vector<std::int32_t> slots = waves();
        // The same slot list as WAVT, so each data record pairs with the declaration of the same
        // slot.
        putWord(static_cast<std::uint16_t>(slots.size()));
        std::vector<std::uint8_t> block;
        for (std::int32_t i : slots) {
            const Tvn_wavetable_item& wave = *song_.WAVETABLE->ITEM[static_cast<std::size_t>(i)];
            put(1, "CWAV: writing wave data #" + std::to_string(i));
            putWord(static_cast<std::uint16_t>(i));
            // Writes 0 for each wave, followed by the uncompressed data.
            putByte(0);
            // The total counts SAMPLES per level, so it is not doubled for stereo. For example,
            // two levels of 1000 and 500 give 1500 (0x5DC) even for a stereo wave.
            std::int64_t total = 0;
            for (std::int32_t l = 0; l < levelCount(wave); ++l)
                total += wave.LEVEL[l]->SAMPLES;
            put(1, "CWAV: Wavetable fullsize of levels of wave #" + std::to_string(i) + " = [0x" +
                       hex(total, 4) + "]");
            putDWord(fitting(total, 0, UINT32_MAX, "the sample total of wave #" + std::to_string(i)));
            for (std::int32_t l = 0; l < levelCount(wave); ++l) {
                const Tvn_wave_level& level = *wave.LEVEL[l];
                put(1, "CWAV: saving uncompressed sample data...");
                // A stereo level has two values per sample, so 1000 stereo samples give 2000
                // values and 4000 bytes.
                const std::size_t samples = static_cast<std::size_t>(level.SAMPLES) * (wave.STEREO ? 2 : 1);
                // The buffer is zero-filled, so a level without DATA still writes its full length
                // and the data stays aligned with the sample counts declared in WAVT.
                block.assign(2 * samples, 0);
                if (level.DATA != nullptr)
                    for (std::size_t s = 0; s < samples; ++s) {
                        // Each 16-bit value is stored little-endian, low byte first, through its
                        // unsigned bit pattern.
                        const auto value = static_cast<std::uint16_t>(level.DATA[s]);
                        block[2 * s] = static_cast<std::uint8_t>(value & 0xFF);
                        block[2 * s + 1] = static_cast<std::uint8_t>(value >> 8);
                    }
                putBlock(block.data(), block.size());
            }
        }
        closeSection();
    }
};

} // namespace

bool Tvn_song::asBMX(const std::string& filName) {
    // Parameter changes still waiting are applied first, so the file holds the values the user
    // last set.
    vn_param_queue::applyWaiting(*this);
    put(66, "Tvn_song.asBMX: The BMX writer is not yet fully re-implemented - the produced file may be "
            "unreadable/corrupt! Be aware of that fact before continuing");
    TbmxWriter writer(*this);
    try {
        // A TbmxRefused raised anywhere while building leaves the target file untouched, because
        // nothing is written until build has finished.
        writer.build();
    } catch (const TbmxRefused& refused) {
        put(66, "Tvn_song.asBMX: the song cannot be saved as a BMX file: " + std::string(refused.what()) +
                    ". Nothing was written to [" + filName + "].");
        return false;
    }
    // Other exceptions, from build or from saving the file, are not caught here and reach the
    // caller.
    writer.closeFile(filName);
    // Both reports come after the file has been written; they warn that some values will read back
    // differently but do not stop the save.
    if (writer.wordsReadAsNoValue() > 0)
        put(66,
            "Tvn_song.asBMX: " + std::to_string(writer.wordsReadAsNoValue()) +
                " parameter values of 65535 were saved; reading the file gives them back as no value (-1)");
    if (writer.bytesReadAs255() > 0)
        put(66, "Tvn_song.asBMX: " + std::to_string(writer.bytesReadAs255()) +
                    " byte parameter values of -1 (no value) were saved as 255; reading the file gives them "
                    "back as 255");
    put(1, "Tvn_song.asBMX...OK");
    return true;
}
