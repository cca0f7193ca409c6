/*
 * Decodes BMX compressed wave levels from a TbmxFile. WAVEUNPACK is a bit reader that buffers up
 * to 2048 bytes of the stream and hands out bits least significant first. DecompressWave reads a
 * level's header, then calls DecompressSwitch once per block and channel; each call decodes the
 * residuals and integrates them through that channel's COMPRESSIONVALUES. The predictor state
 * carries from block to block, so blocks must be decoded in stream order. InitWaveUnpack must come
 * before any read. Because the reader loads whole buffers ahead, AdjustFilePointer afterwards puts
 * the file on the byte after the last one used.
 */
#include "vn_bmx_decompress.h"

#include "vn_utils.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>

namespace vn_bmx_decompress {

namespace {

// Steps to the next byte of the stream, refilling the buffer from the file when
// it is used up. False when the stream has ended (it is then marked exhausted).
bool nextByte(TbmxFile& file, WAVEUNPACK& info) {
    // Advancing clears the bit count first, so a new byte is read from its lowest bit. After
    // InitWaveUnpack, dwCurIndex is MAXPACKEDBUFFER and dwBytesInBuffer is 0, so the first call
    // always reaches the refill.
    info.dwCurBit = 0;
    ++info.dwCurIndex;
    if (info.dwCurIndex < info.dwBytesInBuffer)
        return true;
    // Each refill is capped by the stream's remaining budget, so the reader never takes bytes past
    // its section; with a budget of 3000, the refills take 2048 and then 952.
    const std::uint32_t k = std::min(info.dwBytesInFileRemain, info.dwMaxBytes);
    if (k > 0)
        file.getBlock(info.abtPackedBuffer.data(), k);
    info.dwBytesInFileRemain -= k;
    info.dwBytesInBuffer = k;
    info.dwCurIndex = 0;
    // k is 0 only when the budget is spent. Zero remaining together with dwCurIndex at
    // MAXPACKEDBUFFER is the state isExhausted tests, and after it every read returns at once.
    if (k == 0) {
        info.dwBytesInFileRemain = 0;
        info.dwCurIndex = MAXPACKEDBUFFER;
        return false;
    }
    return true;
}

// A section size of 0 is exhausted straight after InitWaveUnpack, because that call sets
// dwCurIndex to MAXPACKEDBUFFER.
inline bool isExhausted(const WAVEUNPACK& info) {
    return info.dwBytesInFileRemain == 0 && info.dwCurIndex == MAXPACKEDBUFFER;
}

std::string count64(std::uint64_t value) {
    return std::to_string(value);
}

// Bits are taken least significant first, and each later piece lands above the earlier ones: with
// the byte 0xB4 and dwCurBit 2, four bits give (0xB4 >> 2) & 0xF = 13. A byte is left only when
// dwCurBit reaches 8, so a read ends standing on its last byte.
inline std::uint32_t unpackBits(TbmxFile& file, WAVEUNPACK& info, std::uint32_t dwAmount) {
    if (isExhausted(info))
        return 0;
    std::uint32_t result = 0;
    std::uint32_t shift = 0;
    while (dwAmount > 0) {
        if ((info.dwCurBit == 8 || info.dwBytesInBuffer == 0) && !nextByte(file, info))
            return result; // the bits still missing are 0
        const std::uint32_t size = std::min(dwAmount, 8 - info.dwCurBit);
        const std::uint32_t bits =
            (static_cast<std::uint32_t>(info.abtPackedBuffer[info.dwCurIndex]) >> info.dwCurBit) &
            ((1u << size) - 1);
        result |= bits << shift;
        info.dwCurBit += size;
        shift += size;
        dwAmount -= size;
    }
    return result;
}

// The unread bits of the current byte are shifted down and countr_zero finds the first 1: with
// byte 0x28 and dwCurBit 1, rest is 0b10100, two zeros are counted and dwCurBit becomes 4, past
// the consumed 1. A byte with no 1 left adds all its unread bits.
inline std::uint32_t countZeroBits(TbmxFile& file, WAVEUNPACK& info) {
    // Byte-wise: the zero bits of the rest of a byte are counted at once.
    std::uint32_t count = 0;
    while (!isExhausted(info)) {
        if ((info.dwCurBit == 8 || info.dwBytesInBuffer == 0) && !nextByte(file, info))
            break;
        const std::uint32_t rest =
            static_cast<std::uint32_t>(info.abtPackedBuffer[info.dwCurIndex]) >> info.dwCurBit;
        if (rest != 0) {
            const auto zeros = static_cast<std::uint32_t>(std::countr_zero(rest));
            count += zeros;
            info.dwCurBit += zeros + 1;
            break;
        }
        count += 8 - info.dwCurBit;
        info.dwCurBit = 8;
    }
    return count;
}

// One residual (width low bits, then a zero run ended by a 1 bit) read from a
// 64-bit load of the buffer, when the buffer holds eight bytes from the current
// bit on and the residual lies within them. Leaves the reader as the bit-wise
// reads would (the last byte used is the current one). False otherwise, with
// the reader untouched.
inline bool fastResidual(WAVEUNPACK& info, std::uint32_t width, std::uint32_t& low, std::uint32_t& high) {
    // dwCurBit may be 8, so position may already lie in the next byte; the division and position %
    // 8 cover that case.
    const std::uint32_t position = info.dwCurIndex * 8 + info.dwCurBit;
    const std::uint32_t byte = position / 8;
    if (info.dwCurIndex >= info.dwBytesInBuffer || byte + 8 > info.dwBytesInBuffer)
        return false;
    std::uint64_t word;
    std::memcpy(&word, info.abtPackedBuffer.data() + byte, sizeof word);
    // On big-endian hosts the swap puts the first buffer byte in the low bits, matching the
    // least-significant-first order of the bit-wise reads.
    if constexpr (std::endian::native == std::endian::big)
        word = __builtin_bswap64(word);
    word >>= position % 8;
    const std::uint32_t available = 64 - position % 8;
    const std::uint64_t rest = word >> width;
    // When no 1 bit follows the low part within the loaded bits, the zero run goes on beyond the
    // word, and the bit-wise path reads it.
    if (rest == 0)
        return false;
    const auto zeros = static_cast<std::uint32_t>(std::countr_zero(rest));
    const std::uint32_t used = width + zeros + 1;
    if (used > available)
        return false;
    low = static_cast<std::uint32_t>(word & ((std::uint64_t{1} << width) - 1));
    high = zeros;
    const std::uint32_t end = position + used;
    // Using end - 1 keeps the reader on the byte holding the last bit used, with dwCurBit from 1
    // to 8: position 13, width 3 and 2 zeros give used 6 and end 19, so dwCurIndex is 2 and
    // dwCurBit is 3.
    info.dwCurIndex = (end - 1) / 8;
    info.dwCurBit = end - 8 * info.dwCurIndex;
    return true;
}

} // namespace

bool exhausted(const WAVEUNPACK& info) {
    return isExhausted(info);
}

std::uint64_t bytesLeft(const WAVEUNPACK& info) {
    if (exhausted(info))
        return 0;
    // The current byte counts as left even when some of its bits are already consumed.
    const std::uint64_t buffered =
        info.dwCurIndex < info.dwBytesInBuffer ? info.dwBytesInBuffer - info.dwCurIndex : 0;
    return buffered + info.dwBytesInFileRemain;
}

bool InitWaveUnpack(WAVEUNPACK& info, std::uint32_t dwSectionSize) {
    info.dwMaxBytes = MAXPACKEDBUFFER;
    info.dwBytesInFileRemain = dwSectionSize;
    info.dwCurBit = 0;
    // An index past any buffer, together with an empty buffer, makes the first read refill.
    info.dwCurIndex = MAXPACKEDBUFFER;
    info.dwBytesInBuffer = 0;
    return true;
}

std::uint32_t UnpackBits(TbmxFile& file, WAVEUNPACK& info, std::uint32_t dwAmount) {
    return unpackBits(file, info, dwAmount);
}

std::uint32_t CountZeroBits(TbmxFile& file, WAVEUNPACK& info) {
    return countZeroBits(file, info);
}

void ZeroCompressionValues(COMPRESSIONVALUES& cv, std::uint32_t dwBlockSize) {
    cv.wSum1 = 0;
    cv.wSum2 = 0;
    cv.wResult = 0;
    // Mono decoding passes 0 here, because it writes its blocks straight into the output.
    cv.lpwTempData.assign(dwBlockSize, 0);
}

void TidyCompressionValues(COMPRESSIONVALUES& cv) {
    cv.lpwTempData.clear();
    cv.lpwTempData.shrink_to_fit();
}

bool DecompressSwitch(TbmxFile& file, WAVEUNPACK& info, COMPRESSIONVALUES& cv, std::uint16_t* lpwOutputBuffer,
                      std::uint32_t dwBlockSize) {
    if (dwBlockSize == 0)
        return false;
    // Each block starts with its own predictor order (2 bits) and residual width (4 bits, 0 to
    // 15). The sums carry over from the previous block, so a block may change order without a
    // jump.
    const std::uint32_t order = unpackBits(file, info, 2);
    const std::uint32_t width = unpackBits(file, info, 4);
    std::uint16_t sum1 = cv.wSum1;
    std::uint16_t sum2 = cv.wSum2;
    std::uint16_t result = cv.wResult;
    for (std::uint32_t i = 0; i < dwBlockSize; ++i) {
        std::uint32_t low = 0;
        std::uint32_t high = 0;
        if (!fastResidual(info, width, low, high)) {
            low = width > 0 ? unpackBits(file, info, width) : 0;
            high = countZeroBits(file, info);
        }
        // A residual puts its zero count as the high part above width low bits and is kept to 16
        // bits; width 3, low 5 and high 2 give 21.
        const std::uint32_t v = ((high << width) | low) & 0xFFFF;
        // Zig-zag: 0, 1, 2, 3, 4 stand for 0, -1, 1, -2, 2.
        // Written without a branch: the parity of residuals cannot be predicted.
        const auto d = static_cast<std::uint16_t>((v >> 1) ^ (0u - (v & 1)));
        switch (order) {
        // Order 0: d is the sample itself. Its first and second differences are still kept in sum1
        // and sum2, so a following block of higher order continues from them.
        case 0: {
            const auto t = static_cast<std::uint16_t>(d - result);
            sum2 = static_cast<std::uint16_t>(t - sum1);
            sum1 = t;
            result = d;
            break;
        }
        // Order 1: d is the first difference; result 100 with d -2 gives 98.
        case 1:
            sum2 = static_cast<std::uint16_t>(d - sum1);
            sum1 = d;
            result = static_cast<std::uint16_t>(result + d);
            break;
        case 2:
            sum2 = d;
            sum1 = static_cast<std::uint16_t>(sum1 + d);
            result = static_cast<std::uint16_t>(result + sum1);
            break;
        // Order 3, the only value left from 2 bits: d is the third difference, integrated through
        // sum2, sum1 and result.
        default:
            sum2 = static_cast<std::uint16_t>(sum2 + d);
            sum1 = static_cast<std::uint16_t>(sum1 + sum2);
            result = static_cast<std::uint16_t>(result + sum1);
            break;
        }
        lpwOutputBuffer[i] = result;
    }
    // The state is written back only after the whole block, ready for this channel's next block.
    cv.wSum1 = sum1;
    cv.wSum2 = sum2;
    cv.wResult = result;
    return true;
}

bool DecompressWave(TbmxFile& file, WAVEUNPACK& info, std::uint16_t* lpwOutputBuffer,
                    std::uint32_t dwNumSamples, bool bStereo) {
    vn_utils::put(1, "decompressor started...");
    bool ok = lpwOutputBuffer != nullptr;
    // The level must open with a 1 bit. A zero before it marks an unknown format, but decoding
    // still goes on so that the level's bits are consumed.
    if (CountZeroBits(file, info) != 0) {
        vn_utils::put(1, "Unknown compressed wave data format \\n");
        ok = false;
    }
    const std::uint32_t shift = UnpackBits(file, info, 4);
    // Blocks hold 1 << shift frames; 1000 frames with shift 8 give 3 full blocks of 256 and a last
    // block of 232, so count is 4.
    std::uint32_t block = 1u << shift;
    const std::uint32_t full = dwNumSamples >> shift;
    const std::uint32_t last = dwNumSamples & (block - 1);
    const std::uint32_t resultShift = UnpackBits(file, info, 4);
    std::uint32_t count = full + (last != 0 ? 1 : 0);
    std::uint64_t frame = 0; // the first frame of the current block
    // count runs down, so this logs once for every 4096 blocks still to go.
    auto progress = [&] {
        if (count % 4096 == 0)
            vn_utils::put(1, "decomp: " + std::to_string(count) + " / " + std::to_string(full) +
                                 " - filpos=" + count64(file.FILPOS));
    };
    // Frames of the current block that belong to the level.
    auto framesKept = [&](std::uint32_t size) -> std::uint32_t {
        if (lpwOutputBuffer == nullptr || frame >= dwNumSamples)
            return 0;
        return static_cast<std::uint32_t>(std::min<std::uint64_t>(size, dwNumSamples - frame));
    };

    if (!bStereo) {
        vn_utils::put(1, "decomp: MONO");
        COMPRESSIONVALUES channel;
        ZeroCompressionValues(channel, 0);
        vn_utils::put(1, "decomp: full count=" + count64(std::uint64_t{count} * block));
        std::vector<std::uint16_t> aside;
        while (count > 0) {
            progress();
            const std::uint32_t kept = framesKept(block);
            // A block reaching past the level's end is decoded aside.
            std::uint16_t* target = kept == block ? lpwOutputBuffer + frame : nullptr;
            if (target == nullptr) {
                aside.resize(block);
                target = aside.data();
            }
            if (!DecompressSwitch(file, info, channel, target, block))
                ok = false;
            if (kept > 0) {
                std::uint16_t* out = lpwOutputBuffer + frame;
                if (kept != block)
                    std::copy_n(aside.data(), kept, out);
                // resultShift scales only the kept values, after the predictor has run on the
                // unshifted ones.
                for (std::uint32_t i = 0; i < kept; ++i)
                    out[i] = static_cast<std::uint16_t>(out[i] << resultShift);
            }
            frame += block;
            --count;
            // The size switch comes after the decrement, so it shrinks the final block only when
            // at least one block came before it.
            if (count == 1 && last != 0)
                block = last;
        }
        TidyCompressionValues(channel);
    } else {
        vn_utils::put(1, "decomp: STEREO");
        // With this bit set, the right channel is stored as its difference from the left and is
        // rebuilt by adding the left value.
        const bool sum = UnpackBits(file, info, 1) != 0;
        COMPRESSIONVALUES left;
        COMPRESSIONVALUES right;
        // The temp buffers take the first block size, which is the largest size used.
        ZeroCompressionValues(left, block);
        ZeroCompressionValues(right, block);
        vn_utils::put(1, "decomp: full count=" + std::to_string(count));
        while (count > 0) {
            progress();
            // The left channel's residuals come before the right's within each block, so these two
            // decodes must stay in this order.
            if (!DecompressSwitch(file, info, left, left.lpwTempData.data(), block))
                ok = false;
            if (!DecompressSwitch(file, info, right, right.lpwTempData.data(), block))
                ok = false;
            const std::uint32_t kept = framesKept(block);
            std::uint16_t* out = kept > 0 ? lpwOutputBuffer + 2 * frame : nullptr;
            for (std::uint32_t i = 0; i < kept; ++i) {
                const std::uint16_t l = left.lpwTempData[i];
                std::uint16_t r = right.lpwTempData[i];
                if (sum)
                    r = static_cast<std::uint16_t>(r + l);
                out[2 * i] = static_cast<std::uint16_t>(l << resultShift);
                out[2 * i + 1] = static_cast<std::uint16_t>(r << resultShift);
            }
            frame += block;
            --count;
            if (count == 1 && last != 0)
                block = last;
        }
        TidyCompressionValues(left);
        TidyCompressionValues(right);
    }
    return ok;
}

void AdjustFilePointer(TbmxFile& file, WAVEUNPACK& info) {
    // Nothing read since the reset, or the stream used up to its end: the file
    // already stands where the next record starts.
    if (info.dwBytesInBuffer == 0 || info.dwCurIndex >= info.dwBytesInBuffer)
        return;
    // FILPOS stands after the last byte loaded into the buffer, and remain (at most 0) steps back
    // to just after the current byte: with 2048 bytes loaded and dwCurIndex 100, remain is -1947.
    const std::int64_t remain =
        static_cast<std::int64_t>(info.dwCurIndex) - static_cast<std::int64_t>(info.dwBytesInBuffer) + 1;
    file.getSeek(static_cast<std::uint64_t>(static_cast<std::int64_t>(file.FILPOS) + remain));
}

} // namespace vn_bmx_decompress
