// The BMX reader's input: a file read byte by byte through a 4096-byte block
// buffer, numbers little-endian. Reads at or past the end of the file give zero
// bytes, do not move the position and set ENDED.
#pragma once

#include "vn_errors.h"
#include "vn_path.h"
#include "vn_utils.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/types.h>

namespace vn_bmx_file {

class TbmxFile {
public:
    static constexpr std::uint32_t BLOCKSIZE = 4096;

    // Opens the file; raises EInOutError when it cannot be opened.
    explicit TbmxFile(const std::string& fName) {
        F = std::fopen(vn_path::resolve(fName).c_str(), "rb");
        if (F == nullptr) {
            const std::uint16_t code = vn_utils::ioErrorCode(errno, 2);
            throw EInOutError(code, vn_utils::ioErrorText(code) + ": cannot open the file [" + fName + "]");
        }
        if (::fseeko(F, 0, SEEK_END) == 0) {
            const off_t end = ::ftello(F);
            FILSIZE = end > 0 ? static_cast<std::uint64_t>(end) : 0;
        }
        filePosition_ = FILSIZE;
    }
    ~TbmxFile() { std::fclose(F); }
    TbmxFile(const TbmxFile&) = delete;
    TbmxFile& operator=(const TbmxFile&) = delete;

    std::uint64_t FILSIZE = 0; // the file's length
    std::uint64_t FILPOS = 0;  // the logical read position
    std::array<std::uint8_t, BLOCKSIZE> BUF{};
    std::uint32_t BUFSIZE = BLOCKSIZE; // bytes of the current block
    std::uint32_t BUFPOS = BLOCKSIZE;  // the next byte's place in it
    bool ENDED = false;                // a read wanted bytes past the end of the file

    // Bytes from the position to the end of the file.
    std::uint64_t left() const { return FILPOS < FILSIZE ? FILSIZE - FILPOS : 0; }

    // False at or after the end of the file (v unchanged).
    bool getByteEOF(std::uint8_t& v) {
        if (FILPOS >= FILSIZE)
            return false;
        if (BUFPOS >= BUFSIZE && !refill())
            return false;
        v = BUF[BUFPOS++];
        ++FILPOS;
        return true;
    }
    std::uint8_t getByte() {
        std::uint8_t v = 0;
        if (!getByteEOF(v))
            ENDED = true;
        return v;
    }
    // One byte, not sign-extended (0 to 255).
    std::int32_t getSignedByte() { return getByte(); }
    std::uint16_t getWord() {
        const std::uint8_t low = getByte();
        return static_cast<std::uint16_t>(low | (getByte() << 8));
    }
    // A 16-bit value of which only 65535 is negative (-1, the no-value marker).
    std::int32_t getSignedWord() {
        const std::uint16_t value = getWord();
        return value == 65535 ? -1 : value;
    }
    std::uint32_t getDWord() {
        const std::uint32_t low = getWord();
        return low | (static_cast<std::uint32_t>(getWord()) << 16);
    }
    std::int32_t getInt() { return static_cast<std::int32_t>(getDWord()); }
    float getFloat() { return std::bit_cast<float>(getDWord()); }

    // Bytes up to a zero byte (which is consumed); past the end it stops at once.
    std::string getAsciiz() {
        std::string text;
        while (FILPOS < FILSIZE) {
            if (BUFPOS >= BUFSIZE && !refill())
                break;
            const std::uint8_t* start = BUF.data() + BUFPOS;
            const std::uint32_t available =
                static_cast<std::uint32_t>(std::min<std::uint64_t>(BUFSIZE - BUFPOS, FILSIZE - FILPOS));
            const void* zero = std::memchr(start, 0, available);
            const std::uint32_t length =
                zero ? static_cast<std::uint32_t>(static_cast<const std::uint8_t*>(zero) - start) : available;
            text.append(reinterpret_cast<const char*>(start), length);
            BUFPOS += length;
            FILPOS += length;
            if (zero) {
                ++BUFPOS;
                ++FILPOS;
                return text;
            }
        }
        ENDED = true;
        return text;
    }
    std::string getString(std::size_t l) {
        std::string text(l, '\0');
        getBlock(reinterpret_cast<std::uint8_t*>(text.data()), l);
        return text;
    }

    // size bytes into p; the bytes past the end of the file are 0. Returns the
    // number of bytes that came from the file.
    std::size_t getBlock(std::uint8_t* p, std::size_t size) {
        std::size_t done = 0;
        while (done < size && FILPOS < FILSIZE) {
            if (BUFPOS >= BUFSIZE) {
                // Large remainders go straight into p.
                if (size - done >= BLOCKSIZE) {
                    const std::size_t wanted =
                        static_cast<std::size_t>(std::min<std::uint64_t>(size - done, FILSIZE - FILPOS));
                    const std::size_t got = readAt(FILPOS, p + done, wanted);
                    done += got;
                    FILPOS += got;
                    if (got < wanted)
                        break;
                    continue;
                }
                if (!refill())
                    break;
            }
            const std::size_t count = std::min<std::size_t>(size - done, BUFSIZE - BUFPOS);
            std::memcpy(p + done, BUF.data() + BUFPOS, count);
            BUFPOS += static_cast<std::uint32_t>(count);
            FILPOS += count;
            done += count;
        }
        if (done < size) {
            ENDED = true;
            std::memset(p + done, 0, size - done);
        }
        return done;
    }

    // Moves to o; the next read loads a new block.
    void getSeek(std::uint64_t o) {
        BUFPOS = BUFSIZE;
        FILPOS = o;
    }

private:
    std::FILE* F = nullptr;
    std::uint64_t filePosition_ = 0; // where the stream stands

    std::size_t readAt(std::uint64_t position, std::uint8_t* into, std::size_t count) {
        if (position != filePosition_) {
            if (::fseeko(F, static_cast<off_t>(position), SEEK_SET) != 0)
                return 0;
            filePosition_ = position;
        }
        const std::size_t got = std::fread(into, 1, count, F);
        filePosition_ += got;
        return got;
    }

    // Loads the block at FILPOS (shorter at the end of the file).
    bool refill() {
        const auto size = static_cast<std::uint32_t>(std::min<std::uint64_t>(BLOCKSIZE, left()));
        const std::size_t got = size > 0 ? readAt(FILPOS, BUF.data(), size) : 0;
        if (got == 0) {
            BUFSIZE = 0;
            BUFPOS = 0;
            return false;
        }
        BUFSIZE = static_cast<std::uint32_t>(got);
        BUFPOS = 0;
        return true;
    }
};

} // namespace vn_bmx_file
