// BMX files built in code for the reader, decompressor and writer tests, the
// benchmark and the fuzz target's seeds: fields and sections, and an encoder of
// compressed wave levels (the inverse of the reader's decompressor).
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace vn_bmx_test {

// Little-endian fields.
struct BmxBytes {
    std::string data;
    BmxBytes& u8(std::uint32_t value) {
        data.push_back(static_cast<char>(value & 0xFF));
        return *this;
    }
    BmxBytes& u16(std::uint32_t value) { return u8(value).u8(value >> 8); }
    BmxBytes& u32(std::uint32_t value) { return u16(value & 0xFFFF).u16(value >> 16); }
    BmxBytes& i32(std::int32_t value) { return u32(static_cast<std::uint32_t>(value)); }
    BmxBytes& f32(float value) { return u32(std::bit_cast<std::uint32_t>(value)); }
    // Text and its terminating zero byte.
    BmxBytes& z(const std::string& value) {
        data += value;
        return u8(0);
    }
    BmxBytes& raw(const std::string& value) {
        data += value;
        return *this;
    }
    BmxBytes& samples(const std::vector<std::int16_t>& values) {
        for (std::int16_t value : values)
            u16(static_cast<std::uint16_t>(value));
        return *this;
    }
};

// A file of sections: "Buzz", the section count, the directory, then the
// sections in the order given. Entries may lie about the size.
class BmxFile {
public:
    BmxFile& section(const std::string& name, const BmxBytes& body) {
        sections_.push_back({name, body.data, false, 0});
        return *this;
    }
    // A section whose directory entry gives this size.
    BmxFile& sectionSized(const std::string& name, const BmxBytes& body, std::uint32_t size) {
        sections_.push_back({name, body.data, true, size});
        return *this;
    }
    std::string build() const {
        BmxBytes file;
        file.raw("Buzz").u32(static_cast<std::uint32_t>(sections_.size()));
        auto offset = static_cast<std::uint32_t>(8 + 12 * sections_.size());
        for (const Section& s : sections_) {
            file.raw(s.name.substr(0, 4));
            file.u32(offset).u32(s.lies ? s.size : static_cast<std::uint32_t>(s.body.size()));
            offset += static_cast<std::uint32_t>(s.body.size());
        }
        for (const Section& s : sections_)
            file.raw(s.body);
        return file.data;
    }

private:
    struct Section {
        std::string name;
        std::string body;
        bool lies;
        std::uint32_t size;
    };
    std::vector<Section> sections_;
};

// One record of the MACH section. Global and track values are given as the
// bytes the machine's declarations take.
struct MachineRecord {
    std::string name;
    std::uint8_t kind = 1;
    std::string library; // not written for kind 0
    float x = 0, y = 0;
    std::string data;
    std::vector<std::pair<std::string, std::int32_t>> attributes;
    BmxBytes globals;
    std::uint16_t tracks = 0;
    BmxBytes trackValues;

    void appendTo(BmxBytes& out) const {
        out.z(name).u8(kind);
        if (kind != 0)
            out.z(library);
        out.f32(x).f32(y).u32(static_cast<std::uint32_t>(data.size())).raw(data);
        out.u16(static_cast<std::uint16_t>(attributes.size()));
        for (const auto& [attribute, value] : attributes)
            out.z(attribute).i32(value);
        out.raw(globals.data).u16(tracks).raw(trackValues.data);
    }
};

// The master's record: volume, beats per minute and ticks per beat, no tracks.
inline MachineRecord masterRecord(std::uint16_t beatsPerMinute = 126, std::uint8_t ticksPerBeat = 4) {
    MachineRecord record;
    record.name = "Master";
    record.kind = 0;
    record.globals.u16(0x4000).u16(beatsPerMinute).u8(ticksPerBeat);
    return record;
}

inline BmxBytes machSection(const std::vector<MachineRecord>& records) {
    BmxBytes out;
    out.u16(static_cast<std::uint16_t>(records.size()));
    for (const MachineRecord& record : records)
        record.appendTo(out);
    return out;
}

// Bits in stream order: least significant bit of each byte first.
class BitWriter {
public:
    void bit(bool value) {
        if (used_ == 0)
            bytes_.push_back(0);
        if (value)
            bytes_.back() = static_cast<char>(static_cast<unsigned char>(bytes_.back()) | (1u << used_));
        used_ = (used_ + 1) % 8;
    }
    // count bits of value, its least significant bit first.
    void bits(std::uint32_t value, std::uint32_t count) {
        for (std::uint32_t i = 0; i < count; ++i)
            bit(((value >> i) & 1) != 0);
    }
    // zeros 0 bits, then a 1 bit.
    void zeroRun(std::uint32_t zeros) {
        for (std::uint32_t i = 0; i < zeros; ++i)
            bit(false);
        bit(true);
    }
    // The bytes so far; the last one is padded with 0 bits.
    const std::string& bytes() const { return bytes_; }

private:
    std::string bytes_;
    std::uint32_t used_ = 0;
};

// The decoder's predictor of one channel.
struct Predictor {
    std::uint16_t sum1 = 0, sum2 = 0, result = 0;

    // The residual that makes a block of this order produce target next; the
    // state moves on as the decoder's does.
    std::uint16_t residualFor(std::uint32_t order, std::uint16_t target) {
        std::uint16_t d = 0;
        switch (order) {
        case 0:
            d = target;
            break;
        case 1:
            d = static_cast<std::uint16_t>(target - result);
            break;
        case 2:
            d = static_cast<std::uint16_t>(target - result - sum1);
            break;
        default:
            d = static_cast<std::uint16_t>(target - result - sum1 - sum2);
            break;
        }
        switch (order) {
        case 0: {
            const auto t = static_cast<std::uint16_t>(d - result);
            sum2 = static_cast<std::uint16_t>(t - sum1);
            sum1 = t;
            result = d;
            break;
        }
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
        default:
            sum2 = static_cast<std::uint16_t>(sum2 + d);
            sum1 = static_cast<std::uint16_t>(sum1 + sum2);
            result = static_cast<std::uint16_t>(result + sum1);
            break;
        }
        return d;
    }
};

// Zig-zag: 0, -1, 1, -2, 2 become 0, 1, 2, 3, 4.
inline std::uint32_t zigZag(std::uint16_t d) {
    const auto value = static_cast<std::int16_t>(d);
    return value >= 0 ? 2u * static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(-2 * value - 1);
}

struct LevelCoding {
    std::uint32_t blockShift = 4;  // blocks of 2^blockShift frames
    std::uint32_t resultShift = 0; // samples must have this many low bits 0
    bool sum = false;              // stereo: right stored as the difference from left
    // Predictor order of block b of channel c (0 left or mono, 1 right).
    std::function<std::uint32_t(std::uint32_t b, std::uint32_t c)> order = [](std::uint32_t, std::uint32_t) {
        return 2u;
    };
};

// One compressed level of frames frames (samples interleaved when stereo).
inline void encodeLevel(BitWriter& out, const std::vector<std::int16_t>& samples, std::uint32_t frames,
                        bool stereo, const LevelCoding& coding = {}) {
    out.zeroRun(0); // the marker
    out.bits(coding.blockShift, 4);
    out.bits(coding.resultShift, 4);
    const std::uint32_t channels = stereo ? 2 : 1;
    if (stereo)
        out.bit(coding.sum);
    std::uint32_t block = 1u << coding.blockShift;
    const std::uint32_t full = frames >> coding.blockShift;
    const std::uint32_t last = frames & (block - 1);
    std::uint32_t count = full + (last != 0 ? 1 : 0);
    Predictor predictors[2];
    std::uint32_t frame = 0;
    std::uint32_t number = 0;
    auto value = [&](std::uint32_t f, std::uint32_t c) -> std::uint16_t {
        if (f >= frames)
            return 0; // frames past the level's end are decoded and dropped
        return static_cast<std::uint16_t>(static_cast<std::uint16_t>(samples[f * channels + c]) >>
                                          coding.resultShift);
    };
    while (count > 0) {
        for (std::uint32_t c = 0; c < channels; ++c) {
            const std::uint32_t order = coding.order(number, c) & 3;
            std::vector<std::uint32_t> codes;
            for (std::uint32_t i = 0; i < block; ++i) {
                std::uint16_t target = value(frame + i, c);
                if (c == 1 && coding.sum)
                    target = static_cast<std::uint16_t>(target - value(frame + i, 0));
                codes.push_back(zigZag(predictors[c].residualFor(order, target)));
            }
            std::uint32_t width = 0;
            std::uint64_t best = UINT64_MAX;
            for (std::uint32_t w = 0; w < 16; ++w) {
                std::uint64_t size = 0;
                for (std::uint32_t code : codes)
                    size += w + (code >> w) + 1;
                if (size < best) {
                    best = size;
                    width = w;
                }
            }
            out.bits(order, 2);
            out.bits(width, 4);
            for (std::uint32_t code : codes) {
                out.bits(code & ((1u << width) - 1), width);
                out.zeroRun(code >> width);
            }
        }
        frame += block;
        --count;
        ++number;
        if (count == 1 && last != 0)
            block = last;
    }
}

// Writes a file that a test built into the folder $VANTLE_BMX_CORPUS (when set),
// as a seed for the reader's fuzz target.
inline void keepAsSeed(const std::string& name, const std::string& contents) {
    const char* folder = std::getenv("VANTLE_BMX_CORPUS");
    if (folder == nullptr || *folder == '\0')
        return;
    std::ofstream(std::string(folder) + "/" + name, std::ios::binary) << contents;
}

} // namespace vn_bmx_test
