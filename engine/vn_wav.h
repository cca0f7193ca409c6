// WAV files: a writer of 16-bit stereo PCM recordings at 44100 Hz and a reader
// of 16-bit samples, plus the byte-wise file reader that the wave importers share.
#pragma once

#include "vn_types.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>

namespace vn_utils {

// The RIFF records, little-endian and without padding in the file.
struct cRIFF {
    std::array<char, 4> ID{'R', 'I', 'F', 'F'};
    std::uint32_t LEN = 0; // file size - 8
    std::array<char, 4> WAVE_ID{'W', 'A', 'V', 'E'};
    static constexpr std::size_t SIZE = 12;
};

struct cRIFFchunk {
    std::array<char, 4> ID{};
    std::uint32_t LEN = 0; // size of the chunk's body
    static constexpr std::size_t SIZE = 8;
};

struct cWaveFmt {
    std::uint16_t FORMATTAG = 0;
    std::uint16_t CHANNELS = 0;
    std::uint32_t SMPPERSEC = 0;
    std::uint32_t BYTESPERSEC = 0;
    std::uint16_t BLOCKALIGN = 0;
    std::uint16_t BITSPERSAMPLE = 0;
    static constexpr std::size_t SIZE = 16;
};

std::array<std::uint8_t, cRIFF::SIZE> toBytes(const cRIFF& riff);
std::array<std::uint8_t, cRIFFchunk::SIZE> toBytes(const cRIFFchunk& chunk);
std::array<std::uint8_t, cWaveFmt::SIZE> toBytes(const cWaveFmt& format);
cRIFF riffFromBytes(const std::uint8_t* bytes);
cRIFFchunk chunkFromBytes(const std::uint8_t* bytes);
cWaveFmt waveFmtFromBytes(const std::uint8_t* bytes);

// The WAV writer records one file at a time (the unit keeps it open between the
// calls) and is meant for one thread: begin, any number of writes, end, all from
// the same thread, never two recordings at once.

// Starts a recording: the header of an empty recording, in a file beside fName
// that replaces fName when the recording ends (an existing fName stays as it was
// until then). Raises EInOutError when the file cannot be created. A recording
// still open is ended first.
void writeWave_begin(const std::string& fName);
// Converts 2 x frames interleaved floats (full scale 32768) to 16-bit samples,
// clipped to -32767..32767 and rounded to the nearest integer (NaN gives 0), and
// appends them. At most 16384 frames; more raise ERangeError.
void writeWAV_floatData(const TstaticFloatBuffer* buffer, std::int32_t frames);
// Appends frames stereo frames (2 x frames samples); they reach the file in
// blocks of 64 KB. Raises EInOutError when no recording is open or the file
// cannot be written; a recording that cannot be written is given up and its
// file removed.
void writeWAV_data(const std::int16_t* samples, std::int32_t frames);
// Ends the recording: the rest of the data and the header with its lengths are
// written, and the file replaces fName, a complete WAV file. Raises EInOutError
// when that fails (the old file then stays).
void writeWave_end();
// Gives the recording up: the file beside fName is removed and fName stays as it
// was. Nothing happens when no recording is open.
void writeWave_cancel() noexcept;

// The most 16-bit samples a wave read from a file may hold (2^28: hours of sound).
inline constexpr std::uint64_t WAVE_SAMPLE_LIMIT = std::uint64_t{1} << 28;

// Reads the 16-bit samples of a WAV file (or of any other file taken as raw
// 16-bit samples) into buffer and returns their number (stereo data come back
// interleaved). A missing file, or one with more than WAVE_SAMPLE_LIMIT samples,
// logs at level 66 and returns 0 with buffer unchanged; a RIFF file without a "data" chunk, or with a chunk
// longer than the file, raises EInOutError.
std::int32_t readWave(const std::string& fName, TvariableBuffer& buffer);

// A file read byte by byte, little-endian. Opening a file that cannot be opened
// and reading past its end raise EInOutError; the message names the file.
class TfileReader {
public:
    explicit TfileReader(const std::string& fName);
    ~TfileReader();
    TfileReader(const TfileReader&) = delete;
    TfileReader& operator=(const TfileReader&) = delete;

    const std::string& fileName() const { return fileName_; }
    std::uint64_t size() const { return size_; }
    std::uint64_t position() const { return position_; }
    // Bytes from the position to the end (0 beyond the end).
    std::uint64_t left() const { return position_ < size_ ? size_ - position_ : 0; }
    // Positions past the end are allowed; reading there fails.
    void seek(std::uint64_t position);
    void skip(std::uint64_t count);
    void read(std::uint8_t* into, std::size_t count);
    std::uint8_t readByte();
    std::uint16_t readWord();
    std::uint32_t readDWord();
    // A fixed-width name field: count bytes, the name ends at the first zero byte.
    std::string readName(std::size_t count);
    // Raises the end-of-file error for what: an EInOutError with code PAST_END.
    [[noreturn]] void failPastEnd(const std::string& what) const;
    static constexpr std::uint16_t PAST_END = 100;

private:
    std::string fileName_;
    std::FILE* file_ = nullptr;
    std::uint64_t size_ = 0;
    std::uint64_t position_ = 0;
    bool seekPending_ = false;
};

} // namespace vn_utils
