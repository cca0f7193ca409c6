// Compressed wave levels of BMX files: a lossless predictive coding, read bit by
// bit (least significant bit first) from the BMX reader's file. Per block a
// predictor order (0 to 3) and a width are sent, then each residual as its low
// bits and a run of zero bits, zig-zag signed and integrated up to three times.
#pragma once

#include "vn_bmx_file.h"

#include <array>
#include <cstdint>
#include <vector>

namespace vn_bmx_decompress {

inline constexpr std::uint32_t MAXPACKEDBUFFER = 2048;

// The bit reader over one stored wave.
struct WAVEUNPACK {
    std::array<std::uint8_t, MAXPACKEDBUFFER> abtPackedBuffer{};
    std::uint32_t dwCurIndex = MAXPACKEDBUFFER; // the byte being consumed
    std::uint32_t dwCurBit = 0;                 // bits of it already consumed
    std::uint32_t dwBytesInBuffer = 0;
    std::uint32_t dwMaxBytes = MAXPACKEDBUFFER; // bytes per refill
    std::uint32_t dwBytesInFileRemain = 0;      // bytes the stream may still take from the file
};

// The predictor state of one channel; all arithmetic wraps at 16 bits.
struct COMPRESSIONVALUES {
    std::uint16_t wSum1 = 0;
    std::uint16_t wSum2 = 0;
    std::uint16_t wResult = 0;
    std::vector<std::uint16_t> lpwTempData; // a block (stereo decoding only)
};

using vn_bmx_file::TbmxFile;

// Resets the bit reader for a stream that may take dwSectionSize bytes from the
// file's position on. The caller keeps the budget within the file.
bool InitWaveUnpack(WAVEUNPACK& info, std::uint32_t dwSectionSize);
// The next dwAmount (at most 32) bits as a number; missing bits read as 0.
std::uint32_t UnpackBits(TbmxFile& file, WAVEUNPACK& info, std::uint32_t dwAmount);
// The number of 0 bits before the next 1 bit, which is consumed too. Stops at
// the end of the stream.
std::uint32_t CountZeroBits(TbmxFile& file, WAVEUNPACK& info);
// True when the stream has no bytes left to give.
bool exhausted(const WAVEUNPACK& info);
// Bytes the stream can still give: the rest of its buffer and of its budget.
std::uint64_t bytesLeft(const WAVEUNPACK& info);

void ZeroCompressionValues(COMPRESSIONVALUES& cv, std::uint32_t dwBlockSize);
void TidyCompressionValues(COMPRESSIONVALUES& cv);
// Decodes one block of one channel into dwBlockSize values; false for a block size of 0.
bool DecompressSwitch(TbmxFile& file, WAVEUNPACK& info, COMPRESSIONVALUES& cv, std::uint16_t* lpwOutputBuffer,
                      std::uint32_t dwBlockSize);
// Decodes one level of dwNumSamples frames (stereo interleaved left, right) into
// lpwOutputBuffer, which holds dwNumSamples frames; blocks reaching past the
// level's end are decoded aside and only the level's frames are kept. Without
// a buffer the level's bits are consumed and the result is false. False also
// when the level does not start with its marker bit.
bool DecompressWave(TbmxFile& file, WAVEUNPACK& info, std::uint16_t* lpwOutputBuffer,
                    std::uint32_t dwNumSamples, bool bStereo);
// Moves the file to the byte after the one that holds the last bit used (the
// next stored wave starts there). Does nothing when no byte is in use.
void AdjustFilePointer(TbmxFile& file, WAVEUNPACK& info);

} // namespace vn_bmx_decompress
