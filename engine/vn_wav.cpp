/*
 * Writes 16-bit stereo 44100 Hz WAV recordings and reads 16-bit samples from WAV files or raw
 * files. The writer keeps one recording in unit-level state. writeWave_begin opens a saving file
 * and writes a header with zero lengths. writeWAV_floatData converts floats and passes them to
 * writeWAV_data, which packs samples little-endian into a 64 KB block that is written once full.
 * writeWave_end writes the rest, rewrites the header at offset 0 with the counted lengths and
 * commits. readWave walks the RIFF chunks through TfileReader, which seeks lazily and raises
 * EInOutError on reads past the end.
 */
#include "vn_wav.h"

#include "vn_errors.h"
#include "vn_path.h"
#include "vn_savefile.h"
#include "vn_utils.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <sys/types.h>

namespace vn_utils {

namespace {

// The message is the code's standard text, then what went wrong, then the file name in brackets,
// so every I/O failure of this unit names its file.
[[noreturn]] void raiseIO(std::uint16_t code, const std::string& what, const std::string& fName) {
    throw EInOutError(code, ioErrorText(code) + ": " + what + " [" + fName + "]");
}

// Little-endian, low byte first: 0x1234 is stored as 0x34, 0x12.
void putWord(std::uint8_t* at, std::uint16_t value) {
    at[0] = static_cast<std::uint8_t>(value & 0xFF);
    at[1] = static_cast<std::uint8_t>(value >> 8);
}

// Byte i takes bits 8i..8i+7, so 0x11223344 is stored as 44 33 22 11.
void putDWord(std::uint8_t* at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<std::uint8_t>((value >> (8 * i)) & 0xFF);
}

std::uint16_t getWord(const std::uint8_t* at) {
    return static_cast<std::uint16_t>(at[0] | (at[1] << 8));
}

// Each byte is widened to 32 bits before shifting, so the top byte shifted by 24 stays in unsigned
// arithmetic.
std::uint32_t getDWord(const std::uint8_t* at) {
    return static_cast<std::uint32_t>(at[0]) | (static_cast<std::uint32_t>(at[1]) << 8) |
           (static_cast<std::uint32_t>(at[2]) << 16) | (static_cast<std::uint32_t>(at[3]) << 24);
}

std::array<char, 4> getId(const std::uint8_t* at) {
    return {static_cast<char>(at[0]), static_cast<char>(at[1]), static_cast<char>(at[2]),
            static_cast<char>(at[3])};
}

void putId(std::uint8_t* at, const std::array<char, 4>& id) {
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<std::uint8_t>(id[static_cast<std::size_t>(i)]);
}

// Compares exactly four bytes, so text must have at least four characters; a terminator is not
// needed.
bool isId(const std::array<char, 4>& id, const char* text) {
    return std::memcmp(id.data(), text, 4) == 0;
}

// Reads count little-endian 16-bit samples.
void readSamples(TfileReader& reader, std::int16_t* into, std::size_t count) {
    // A 32 KB byte block, so each pass converts up to 16384 samples.
    std::array<std::uint8_t, 32768> block;
    while (count > 0) {
        // For 20000 samples the first pass takes 16384 and the second takes 3616.
        std::size_t samples = std::min(count, block.size() / 2);
        reader.read(block.data(), samples * 2);
        for (std::size_t i = 0; i < samples; ++i)
            into[i] = static_cast<std::int16_t>(getWord(&block[2 * i]));
        into += samples;
        count -= samples;
    }
}

// ---- The recording ----------------------------------------------------------
// Unit-level state of the writer; see the note in the header (one thread, one file).

constexpr std::uint32_t HEADER_SIZE = 44;
// 44 header bytes minus the 8 bytes of the RIFF ID and LEN fields; data bytes are added to this.
constexpr std::uint32_t HEADER_LEN_BASE = 36; // RIFF LEN of an empty recording

// The recording goes to a file beside its target and replaces the target when it ends.
std::unique_ptr<TsavingFile> REC_F;
// Used only to name the file in the 4 GB error.
std::string recordingName;
// The data bytes of the recording so far: the header's lengths need no read.
std::uint64_t recordedBytes = 0;
// Staging area for writeWAV_floatData; frames is limited so that 2 x frames samples fit in it.
TstaticBuffer conversion;
// Data bytes not yet in the file: written when the block is full and at the end.
std::array<std::uint8_t, 65536> writeBlock;
// Always even, because samples are added two bytes at a time; so the block fills exactly to 65536
// and never splits a sample.
std::size_t pendingBytes = 0;

// 12 RIFF bytes, 8 fmt chunk bytes, 16 format bytes and 8 data chunk bytes make the 44 of
// HEADER_SIZE.
std::array<std::uint8_t, HEADER_SIZE> headerBytes(std::uint32_t dataBytes) {
    std::array<std::uint8_t, HEADER_SIZE> bytes{};
    cRIFF riff;
    riff.LEN = HEADER_LEN_BASE + dataBytes;
    cRIFFchunk fmt;
    fmt.ID = {'f', 'm', 't', ' '};
    fmt.LEN = cWaveFmt::SIZE;
    cWaveFmt format;
    format.FORMATTAG = 1;
    format.CHANNELS = 2;
    format.SMPPERSEC = 44100;
    // 44100 frames per second times 4 bytes per stereo 16-bit frame.
    format.BYTESPERSEC = 176400;
    // 2 channels times 2 bytes per sample.
    format.BLOCKALIGN = 4;
    format.BITSPERSAMPLE = 16;
    cRIFFchunk data;
    data.ID = {'d', 'a', 't', 'a'};
    data.LEN = dataBytes;
    auto riffBytes = toBytes(riff);
    auto fmtBytes = toBytes(fmt);
    auto formatBytes = toBytes(format);
    auto dataHeaderBytes = toBytes(data);
    auto at = std::copy(riffBytes.begin(), riffBytes.end(), bytes.begin());
    at = std::copy(fmtBytes.begin(), fmtBytes.end(), at);
    at = std::copy(formatBytes.begin(), formatBytes.end(), at);
    std::copy(dataHeaderBytes.begin(), dataHeaderBytes.end(), at);
    return bytes;
}

void writePending(TsavingFile& file) {
    if (pendingBytes > 0)
        file.write(writeBlock.data(), pendingBytes);
    // Cleared even when nothing was pending, so the block always starts empty after a flush.
    pendingBytes = 0;
}

} // namespace

// ---- Records -----------------------------------------------------------------

std::array<std::uint8_t, cRIFF::SIZE> toBytes(const cRIFF& riff) {
    std::array<std::uint8_t, cRIFF::SIZE> bytes{};
    putId(&bytes[0], riff.ID);
    putDWord(&bytes[4], riff.LEN);
    putId(&bytes[8], riff.WAVE_ID);
    return bytes;
}

std::array<std::uint8_t, cRIFFchunk::SIZE> toBytes(const cRIFFchunk& chunk) {
    std::array<std::uint8_t, cRIFFchunk::SIZE> bytes{};
    putId(&bytes[0], chunk.ID);
    putDWord(&bytes[4], chunk.LEN);
    return bytes;
}

std::array<std::uint8_t, cWaveFmt::SIZE> toBytes(const cWaveFmt& format) {
    std::array<std::uint8_t, cWaveFmt::SIZE> bytes{};
    putWord(&bytes[0], format.FORMATTAG);
    putWord(&bytes[2], format.CHANNELS);
    putDWord(&bytes[4], format.SMPPERSEC);
    putDWord(&bytes[8], format.BYTESPERSEC);
    putWord(&bytes[12], format.BLOCKALIGN);
    putWord(&bytes[14], format.BITSPERSAMPLE);
    return bytes;
}

cRIFF riffFromBytes(const std::uint8_t* bytes) {
    cRIFF riff;
    riff.ID = getId(&bytes[0]);
    riff.LEN = getDWord(&bytes[4]);
    riff.WAVE_ID = getId(&bytes[8]);
    return riff;
}

cRIFFchunk chunkFromBytes(const std::uint8_t* bytes) {
    cRIFFchunk chunk;
    chunk.ID = getId(&bytes[0]);
    chunk.LEN = getDWord(&bytes[4]);
    return chunk;
}

cWaveFmt waveFmtFromBytes(const std::uint8_t* bytes) {
    cWaveFmt format;
    format.FORMATTAG = getWord(&bytes[0]);
    format.CHANNELS = getWord(&bytes[2]);
    format.SMPPERSEC = getDWord(&bytes[4]);
    format.BYTESPERSEC = getDWord(&bytes[8]);
    format.BLOCKALIGN = getWord(&bytes[12]);
    format.BITSPERSAMPLE = getWord(&bytes[14]);
    return format;
}

// ---- Writer ------------------------------------------------------------------

void writeWave_begin(const std::string& fName) {
    // A recording still open is finished first; if finishing it throws, no new recording is
    // started.
    writeWave_end();
    auto file = std::make_unique<TsavingFile>(fName);
    recordingName = fName;
    auto bytes = headerBytes(0);
    file->write(bytes.data(), bytes.size());
    // The recording counts as open only once its header is in the file, so a failed write leaves
    // REC_F empty.
    REC_F = std::move(file);
    recordedBytes = 0;
    pendingBytes = 0;
}

void writeWAV_floatData(const TstaticFloatBuffer* buffer, std::int32_t frames) {
    // The upper bound keeps 2 x frames samples inside conversion: at most 16384 frames.
    if (frames < 0 || frames > STATICBUFFERSIZE / 2)
        throw ERangeError("writeWAV_floatData: " + std::to_string(frames) + " frames (at most " +
                          std::to_string(STATICBUFFERSIZE / 2) + ")");
    if (frames > 0 && buffer == nullptr)
        throw ERangeError("writeWAV_floatData: no buffer");
    // clip to ±32767 (NaN gives 0), then nearbyint, for every float alike, in an
    // order that vectorises: rounded first (adding and taking away 1.5 * 2^23
    // leaves no bits below the unit; ties to even), then held within the limits,
    // which are whole numbers and so come out the same.
    constexpr float LIMIT = 32767.0f;
    constexpr float ROUNDER = 12582912.0f;
    const std::size_t samples = static_cast<std::size_t>(frames) * 2;
    for (std::size_t i = 0; i < samples; ++i) {
        const float value = (*buffer)[i];
        // Example: 2.5 becomes 12582914.5, which rounds to the even 12582914, then back to 2; 3.5
        // gives 4 and -0.5 gives -0.
        const float rounded = (value + ROUNDER) - ROUNDER;
        float held = rounded < LIMIT ? rounded : LIMIT;
        held = held > -LIMIT ? held : -LIMIT;
        // Only NaN compares unequal to itself, so NaN becomes 0 regardless of what the rounding
        // and clipping made of it.
        held = value == value ? held : 0.0f;
        // held is a whole number within -32767..32767 at this point, so both casts keep it
        // exactly.
        conversion[i] = static_cast<std::int16_t>(static_cast<std::int32_t>(held));
    }
    writeWAV_data(conversion.data(), frames);
}

void writeWAV_data(const std::int16_t* samples, std::int32_t frames) {
    if (!REC_F)
        throw EInOutError(103, ioErrorText(103) + ": writeWAV_data without writeWave_begin");
    if (frames < 0)
        throw ERangeError("writeWAV_data: " + std::to_string(frames) + " frames");
    if (frames > 0 && samples == nullptr)
        throw ERangeError("writeWAV_data: no samples");

    const std::uint64_t dataBytes = recordedBytes;
    // Each frame is two 16-bit samples, or 4 bytes.
    const std::uint64_t total = dataBytes + static_cast<std::uint64_t>(frames) * 4;
    // The RIFF LEN field is 36 plus the data bytes and must fit in 32 bits. The check runs before
    // anything is buffered, so a refused call leaves the recording untouched.
    if (total + HEADER_LEN_BASE > std::numeric_limits<std::uint32_t>::max())
        throw ERangeError("writeWAV_data: the recording would exceed 4 GB [" + recordingName + "]");

    // The file is only read once it has replaced its target, so the header
    // gets its lengths once, at the end, and the data go out in large blocks.
    try {
        std::size_t left = static_cast<std::size_t>(frames) * 2;
        while (left > 0) {
            // The full block is written lazily, at the start of the next pass, so a full block can
            // stay pending until the next call or writeWave_end.
            if (pendingBytes == writeBlock.size())
                writePending(*REC_F);
            // Counted in samples. With 65532 bytes pending, only 2 samples fit before the block is
            // full.
            const std::size_t count = std::min(left, (writeBlock.size() - pendingBytes) / 2);
            std::uint8_t* into = &writeBlock[pendingBytes];
            for (std::size_t i = 0; i < count; ++i)
                putWord(&into[2 * i], static_cast<std::uint16_t>(samples[i]));
            pendingBytes += count * 2;
            samples += count;
            left -= count;
        }
        // Updated only after every sample is buffered, so the header written by writeWave_end
        // matches the bytes actually handed over.
        recordedBytes = total;
    } catch (const EInOutError&) {
        // A recording that cannot be written is given up; the old file stays.
        writeWave_cancel();
        throw;
    }
    // Logs the data size in whole kilobytes; for example, 1,000,000 bytes is reported as 976k.
    put(1, "song.writeWAV_data - " + std::to_string(total / 1024) + "k written");
}

void writeWave_end() {
    put(1, "writeWave_end...");
    if (!REC_F)
        return;
    // REC_F is emptied before any write, so a failure here still leaves no recording open; the
    // moved file is destroyed without commit.
    std::unique_ptr<TsavingFile> file = std::move(REC_F);
    writePending(*file);
    // writeWAV_data keeps recordedBytes + 36 within 32 bits, so this cast keeps the value exactly.
    const auto header = headerBytes(static_cast<std::uint32_t>(recordedBytes));
    // The header is written only after the pending data are flushed, and commit comes last, so the
    // lengths are final when the file replaces its target.
    file->writeAt(0, header.data(), header.size());
    file->commit();
}

void writeWave_cancel() noexcept {
    // Destroys the saving file without calling commit; the counters are cleared so that the next
    // recording starts from zero.
    REC_F.reset();
    pendingBytes = 0;
    recordedBytes = 0;
}

// ---- Reader ------------------------------------------------------------------

namespace {

// A wave longer than any real sample is refused before its memory is taken.
bool tooLong(const std::string& fName, std::uint64_t samples) {
    // At most 2^28 samples. This also keeps the sample count within std::int32_t for the callers'
    // casts.
    if (samples <= WAVE_SAMPLE_LIMIT)
        return false;
    put(66, "readWave: File [" + fName + "] holds " + std::to_string(samples) + " samples, more than the " +
                std::to_string(WAVE_SAMPLE_LIMIT) + " a wave may have. Aborting load of Sample.");
    return true;
}

} // namespace

std::int32_t readWave(const std::string& fName, TvariableBuffer& buffer) {
    put(1, "readWave: Opening file [" + fName + "]...");
    if (!vn_path::fileExists(fName)) {
        put(66, "readWave: File [" + fName + "] not found! Aborting load of Sample.");
        // buffer is left unchanged on this path.
        return 0;
    }
    TfileReader reader(fName);
    // Samples are collected in a local buffer; the caller's buffer is assigned only on success, so
    // early returns and exceptions leave it unchanged.
    TvariableBuffer samples;
    std::int32_t count = 0;

    bool riff = false;
    // A file shorter than 12 bytes cannot hold a RIFF header and is read as raw samples.
    if (reader.size() >= cRIFF::SIZE) {
        std::array<std::uint8_t, cRIFF::SIZE> bytes{};
        reader.read(bytes.data(), bytes.size());
        riff = isId(riffFromBytes(bytes.data()).ID, "RIFF");
    }
    if (!riff) {
        put(1, "readWave: No valid RIFF tag found - loading RAW");
        // The raw path takes the whole file, including the 12 bytes just inspected; an odd last
        // byte is dropped by the division.
        if (tooLong(fName, reader.size() / 2))
            return 0;
        count = static_cast<std::int32_t>(reader.size() / 2);
        // Goes back to 0 because the RIFF check has already moved the reader 12 bytes in.
        reader.seek(0);
        samples.resize(static_cast<std::size_t>(count));
        readSamples(reader, samples.data(), samples.size());
    } else {
        put(1, "readWave: Valid RIFF tag found");
        std::uint64_t position = cRIFF::SIZE;
        bool data = false;
        while (!data) {
            // Reached when the chunk walk runs off the end without meeting a data chunk.
            if (position >= reader.size())
                reader.failPastEnd("no \"data\" chunk in the RIFF file");
            reader.seek(position);
            std::array<std::uint8_t, cRIFFchunk::SIZE> header{};
            reader.read(header.data(), header.size());
            cRIFFchunk chunk = chunkFromBytes(header.data());
            if (isId(chunk.ID, "fmt ")) {
                put(1, "readWave: RIFF fmt...");
                std::array<std::uint8_t, cWaveFmt::SIZE> format{};
                // The format is read and discarded, so channels and bit depth are never checked;
                // chunks of any other ID are skipped unread.
                reader.read(format.data(), format.size()); // the data are taken as 16-bit samples anyway
            } else if (isId(chunk.ID, "data")) {
                put(1, "readWave: RIFF data...");
                // reader.left() counts from just after the chunk header, so the data must lie
                // entirely inside the file.
                if (chunk.LEN > reader.left())
                    reader.failPastEnd("the \"data\" chunk (" + std::to_string(chunk.LEN) +
                                       " bytes) is longer than the file");
                if (tooLong(fName, chunk.LEN / 2))
                    return 0;
                // tooLong has limited the count to 2^28, so it fits in std::int32_t.
                count = static_cast<std::int32_t>(chunk.LEN / 2);
                samples.resize(static_cast<std::size_t>(count));
                readSamples(reader, samples.data(), samples.size());
                data = true;
            }
            // The next chunk header begins right after this chunk's body.
            position += cRIFFchunk::SIZE + static_cast<std::uint64_t>(chunk.LEN);
        }
    }
    buffer = std::move(samples);
    put(1, "readWave: End.");
    return count;
}

// ---- TfileReader -------------------------------------------------------------

TfileReader::TfileReader(const std::string& fName) : fileName_(fName) {
    // The name is resolved through vn_path before it is opened; fileName_ keeps the name as given,
    // for messages.
    file_ = std::fopen(vn_path::resolve(fName).c_str(), "rb");
    if (file_ == nullptr)
        raiseIO(ioErrorCode(errno, 2), "cannot open the file", fName);
    // The file is closed before raising because the destructor does not run when a constructor
    // throws.
    if (::fseeko(file_, 0, SEEK_END) != 0) {
        std::fclose(file_);
        raiseIO(156, "seek failed", fName);
    }
    off_t end = ::ftello(file_);
    if (end < 0) {
        std::fclose(file_);
        raiseIO(156, "seek failed", fName);
    }
    size_ = static_cast<std::uint64_t>(end);
    // The stream is left at the end after measuring, so the first read must seek to position_ (0).
    seekPending_ = true;
}

TfileReader::~TfileReader() {
    std::fclose(file_);
}

// Only records the position; the actual seek waits until the next nonzero read.
void TfileReader::seek(std::uint64_t position) {
    position_ = position;
    seekPending_ = true;
}

void TfileReader::skip(std::uint64_t count) {
    seek(position_ + count);
}

void TfileReader::read(std::uint8_t* into, std::size_t count) {
    // Past the end, left() is 0, so any nonzero read fails while a zero-length read still
    // succeeds.
    if (count > left())
        failPastEnd("read past the end of the file");
    if (count == 0)
        return;
    if (seekPending_) {
        if (::fseeko(file_, static_cast<off_t>(position_), SEEK_SET) != 0)
            raiseIO(156, "seek failed", fileName_);
        seekPending_ = false;
    }
    if (std::fread(into, 1, count, file_) != count) {
        // After a short read the stream position is unknown, so the next read seeks again to
        // position_.
        seekPending_ = true;
        failPastEnd("read failed");
    }
    position_ += count;
}

std::uint8_t TfileReader::readByte() {
    std::uint8_t byte = 0;
    read(&byte, 1);
    return byte;
}

std::uint16_t TfileReader::readWord() {
    std::array<std::uint8_t, 2> bytes{};
    read(bytes.data(), bytes.size());
    return getWord(bytes.data());
}

std::uint32_t TfileReader::readDWord() {
    std::array<std::uint8_t, 4> bytes{};
    read(bytes.data(), bytes.size());
    return getDWord(bytes.data());
}

std::string TfileReader::readName(std::size_t count) {
    std::string bytes(count, '\0');
    read(reinterpret_cast<std::uint8_t*>(bytes.data()), count);
    // The name stops at the first zero byte; a field with no zero byte keeps all count bytes.
    std::size_t end = bytes.find('\0');
    if (end != std::string::npos)
        bytes.resize(end);
    return bytes;
}

void TfileReader::failPastEnd(const std::string& what) const {
    raiseIO(PAST_END, what, fileName_);
}

} // namespace vn_utils
