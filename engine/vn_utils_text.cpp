/*
 * Text and number helpers shared by the engine and the views: hexadecimal conversion both ways, IO
 * error texts, parameter value display, padding, a cleaned searchable form of names, a test tone
 * and Windows-1252 to UTF-8 conversion. intToHex is built on FixedText::hex, so both produce the
 * same digits. readable builds on maxDigits, pad, intToHex and the NOTETXT names, and contains
 * builds on cleanString. FixedText never writes past CAPACITY and cuts off whatever does not fit
 * without reporting it.
 */
#include "vn_utils.h"

#include "vn_errors.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <utility>

namespace vn_utils {

std::string ioErrorText(std::uint16_t code) {
    static const std::pair<std::uint16_t, const char*> texts[] = {
        {2, "DOSerror: File not found."},
        {3, "DOSerror: Path not found."},
        {4, "DOSerror: Too many open files."},
        {5, "DOSerror: Access denied."},
        {6, "DOSerror: Invalid file handle."},
        {12, "DOSerror: Invalid file-access mode."},
        {15, "DOSerror: Invalid disk number."},
        {16, "DOSerror: Cannot remove current directory."},
        {17, "DOSerror: Cannot rename across volumes."},
        {100, "IOerror: Error when reading from disk."},
        {101, "IOerror: Error when writing to disk."},
        {102, "IOerror: File not assigned."},
        {103, "IOerror: File not open."},
        {104, "IOerror: File not opened for input."},
        {105, "IOerror: File not opened for output."},
        {106, "IOerror: Invalid number."},
        {150, "FatalError: Disk is write protected."},
        {151, "FatalError: Unknown device."},
        {152, "FatalError: Drive not ready."},
        {153, "FatalError: Unknown command."},
        {154, "FatalError: CRC check failed."},
        {155, "FatalError: Invalid drive specified."},
        {156, "FatalError: Seek error on disk."},
        {157, "FatalError: Invalid media type."},
        {158, "FatalError: Sector not found."},
        {159, "FatalError: Printer out of paper."},
        {160, "FatalError: Error when writing to device."},
        {161, "FatalError: Error when reading from device."},
        {162, "FatalError: Hardware failure."},
    };
    // If no code in the table matches, the result is "UnknownError: #n", e.g. code 7 gives
    // "IO-Error #7 [UnknownError: #7]"; code 2 gives "IO-Error #2 [DOSerror: File not found.]".
    std::string description = "UnknownError: #" + std::to_string(code);
    for (const auto& [number, text] : texts)
        if (number == code)
            description = text;
    return "IO-Error #" + std::to_string(code) + " [" + description + "]";
}

char* strToPChar(std::string_view s) {
    // The () zero-fills all s.size() + 4 bytes, so the copy ends with a zero even when s is empty.
    // Because it uses new[], only freePChar may release it.
    char* copy = new char[s.size() + 4]();
    if (!s.empty())
        std::memcpy(copy, s.data(), s.size());
    return copy;
}

void freePChar(char* p) {
    delete[] p;
}

std::string intToHex(std::int64_t value, int digits) {
    FixedText text;
    text.hex(value, digits);
    return std::string(text.view());
}

FixedText& FixedText::operator<<(std::string_view text) noexcept {
    const std::size_t n = std::min(text.size(), CAPACITY - length_);
    std::copy_n(text.data(), n, text_.data() + length_);
    length_ += n;
    return *this;
}

FixedText& FixedText::hex(std::int64_t value, int digits) noexcept {
    // A negative value is reduced to its low 32 bits, so -1 gives FFFFFFFF; a non-negative value
    // keeps all 64 bits.
    std::uint64_t bits = value < 0 ? static_cast<std::uint32_t>(static_cast<std::int32_t>(value))
                                   : static_cast<std::uint64_t>(value);
    static const char hexDigits[] = "0123456789ABCDEF";
    std::array<char, 16> reversed{};
    // The do-while writes at least one digit, so 0 gives "0". Sixteen slots hold the digits of any
    // 64-bit value.
    int n = 0;
    do {
        reversed[static_cast<std::size_t>(n++)] = hexDigits[bits & 15];
        bits >>= 4;
    } while (bits != 0);
    // Leading zeros come first: hex(255, 4) gives "00FF". A digits value smaller than the digit
    // count adds no zeros and cuts nothing.
    for (int i = n; i < digits; ++i)
        *this << "0";
    while (n > 0)
        *this << std::string_view(&reversed[static_cast<std::size_t>(--n)], 1);
    return *this;
}

FixedText& FixedText::decimal(std::int64_t value) noexcept {
    std::array<char, 24> digits{};
    // 24 characters hold any int64, including the 20 characters of the smallest one, so to_chars
    // cannot fail here.
    const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), value).ptr;
    return *this << std::string_view(digits.data(), static_cast<std::size_t>(end - digits.data()));
}

FixedText& FixedText::padded(std::uint64_t value, int length) noexcept {
    std::array<char, 24> digits{};
    const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), value).ptr;
    const auto n = static_cast<int>(end - digits.data());
    for (int i = n; i < length; ++i)
        *this << "0";
    // When the number has more digits than length, only its first length digits are kept: value
    // 12345 with length 3 gives "123", value 7 gives "007", and length 0 or less gives "".
    return *this << std::string_view(digits.data(), static_cast<std::size_t>(std::clamp(length, 0, n)));
}

std::int32_t maxInt(std::int32_t a, std::int32_t b) {
    return a > b ? a : b;
}

std::int32_t hexToInt(std::string_view s) {
    size_t i = 0;
    // Only spaces are skipped; a tab or any other leading character makes the text invalid.
    while (i < s.size() && s[i] == ' ')
        ++i;
    std::uint64_t value = 0;
    // Empty text, or text made only of spaces, starts out invalid and so throws.
    bool valid = i < s.size();
    for (; valid && i < s.size(); ++i) {
        char c = s[i];
        unsigned digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<unsigned>(c - '0');
        else if (c >= 'A' && c <= 'F')
            digit = static_cast<unsigned>(c - 'A' + 10);
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<unsigned>(c - 'a' + 10);
        else {
            valid = false;
            break;
        }
        value = value * 16 + digit;
        // The limit is checked after every digit, so value never grows past 36 bits and cannot
        // wrap: "100000000" is rejected, while "FFFFFFFF" passes and becomes -1.
        if (value > 0xFFFFFFFFu)
            valid = false;
    }
    if (!valid)
        throw EConvertError("'$" + std::string(s) + "' is not a valid integer value");
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
}

std::int32_t maxDigits(std::uint8_t typ, std::int32_t maxVal) {
    if (typ == PT_NOTE)
        return 3;
    // Examples: maxVal 15 gives 1 digit, 255 gives 2, 256 gives 3 and 4096 gives 4.
    if (maxVal > 4095)
        return 4;
    if (maxVal >= 256)
        return 3;
    if (maxVal < 16)
        return 1;
    return 2;
}

std::string readable(std::uint8_t typ, std::int32_t val, std::int32_t noVal, std::int32_t maxVal) {
    std::string text;
    if (typ == PT_NOTE) {
        if (val == noVal)
            text = "...";
        else if (val == 0)
            text = ".0.";
        else if (val == 255)
            text = "off";
        else {
            // Floor division and a non-negative remainder, also below 1.
            std::int64_t n = std::int64_t{val} - 1;
            // The remainder is made non-negative and the division floors, so a value below 1 still
            // picks a valid name. val 17 gives n 16, which is semitone 0 in octave 1; val -1 gives
            // n -2, which is semitone 14 in octave -1.
            std::int64_t semitone = (n % 16 + 16) % 16;
            std::int64_t octave = (n - semitone) / 16;
            text = NOTETXT[static_cast<size_t>(semitone)] + intToHex(octave, 1);
        }
    } else if (typ <= 4) {
        std::int32_t digits = maxDigits(typ, maxVal);
        if (val == noVal)
            text = pad("", digits, ".", 0);
        else
            text = intToHex(val, digits);
    }
    // Any other typ gives "".
    if (text.size() > 255)
        text.resize(255);
    return text;
}

std::string pad(std::string_view s, std::int32_t len, std::string_view pd, std::uint8_t pos) {
    if (len <= 0)
        return "";
    const size_t target = static_cast<size_t>(len);
    std::string text(s);
    if (pos <= 2 && !pd.empty()) {
        bool appendTurn = true;
        while (text.size() < target) {
            // With pos 2, pad is appended first and then prepended, turn by turn. pad("ab", 5,
            // "xy", 2) gives "abxy", then "xyabxy", which is cut to "xyabx".
            if (pos == 0 || (pos == 2 && appendTurn))
                text.append(pd);
            else
                text.insert(0, pd);
            appendTurn = !appendTurn;
        }
    }
    // The cut also applies to an s that is already longer than len.
    if (text.size() > target)
        text.resize(target);
    return text;
}

std::string cleanString(std::string_view s) {
    std::string text;
    text.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        auto c = static_cast<unsigned char>(s[i]);
        // Lower-case umlauts as UTF-8 (C3 xx) or as single 8-bit characters.
        if (c == 0xC3 && i + 1 < s.size()) {
            char folded = 0;
            switch (static_cast<unsigned char>(s[i + 1])) {
            case 0xA4:
                folded = 'a';
                break;
            case 0xB6:
                folded = 'o';
                break;
            case 0xBC:
                folded = 'u';
                break;
            case 0x9F:
                folded = 's';
                break;
            default:
                break;
            }
            if (folded) {
                text.push_back(folded);
                ++i;
                continue;
            }
        }
        // Single 8-bit umlauts fold here, and the listed punctuation and blanks are dropped. For
        // example, "Mäß-Ton" in UTF-8 becomes "maston".
        switch (c) {
        case 0xE4:
            text.push_back('a');
            continue;
        case 0xF6:
            text.push_back('o');
            continue;
        case 0xFC:
            text.push_back('u');
            continue;
        case 0xDF:
            text.push_back('s');
            continue;
        case ' ':
        case '-':
        case '~':
        case '_':
        case '.':
        case '\'':
        case '(':
        case ')':
        case '[':
        case ']':
        case '!':
        case '&':
        case '%':
            continue;
        default:
            break;
        }
        if (c < 32)
            continue;
        if (c >= 'A' && c <= 'Z')
            c = static_cast<unsigned char>(c - 'A' + 'a');
        text.push_back(static_cast<char>(c));
    }
    return text;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ')
        s.remove_prefix(1);
    while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ')
        s.remove_suffix(1);
    // The result points into s, so s must outlive it.
    return s;
}

bool contains(std::string_view sFull, std::string_view sSeek) {
    std::string seek = cleanString(sSeek);
    // When the cleaned seek text is empty, the result is false even for an empty sFull.
    if (seek.empty())
        return false;
    return cleanString(sFull).find(seek) != std::string::npos;
}

void fillBufferSine(TstaticFloatBuffer* buffer, std::int32_t samples, std::int32_t pos,
                    std::int32_t amplitude, std::int32_t samplesPerIteration) {
    if (!buffer)
        return;
    // frames is kept between 0 and half the buffer, since each frame takes two floats.
    const std::int32_t frames = std::clamp<std::int32_t>(samples, 0, STATICBUFFERSIZE / 2);
    for (std::int32_t i = 0; i < frames; ++i) {
        // t and t * amplitude are computed in 64 bits so that large pos or amplitude values do not
        // overflow. The envelope reaches 0 at t = 2000, and every frame after that is silent.
        const std::int64_t t = std::int64_t{pos} + i;
        const double envelope =
            std::max(0.0, amplitude - static_cast<double>(t * std::int64_t{amplitude}) / 2000.0);
        // A period of no samples has no tone.
        const double value =
            samplesPerIteration == 0
                ? 0.0
                : std::sin(static_cast<double>(t) * 6.283184 / samplesPerIteration) * envelope;
        (*buffer)[2 * static_cast<size_t>(i)] = static_cast<float>(value);
        (*buffer)[2 * static_cast<size_t>(i) + 1] = static_cast<float>(value);
    }
}

std::string toPrintable(std::string_view s) {
    std::string text(s);
    for (char& c : text) {
        auto u = static_cast<unsigned char>(c);
        if (u < 32 || u >= 128)
            c = '.';
    }
    return text;
}

std::string windows1252ToUtf8(std::string_view s) {
    // Code points of the bytes 0x80 to 0x9F; the rest are Latin-1.
    static constexpr char16_t HIGH[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                          0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                          0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                          0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    std::string text;
    text.reserve(s.size() * 2);
    for (char c : s) {
        const auto byte = static_cast<unsigned char>(c);
        // Only bytes 0x80 to 0x9F are looked up in the table. Every other byte is already its own
        // code point, so the table yields at most three UTF-8 bytes.
        const char16_t code = byte >= 0x80 && byte < 0xA0 ? HIGH[byte - 0x80] : byte;
        if (code < 0x80) {
            text += static_cast<char>(code);
        } else if (code < 0x800) {
            // Two bytes for code points below 0x800: byte 0xE9 gives 0xC0 | 3 = 0xC3, then 0x80 |
            // 0x29 = 0xA9.
            text += static_cast<char>(0xC0 | (code >> 6));
            text += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            text += static_cast<char>(0xE0 | (code >> 12));
            text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            text += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    return text;
}

} // namespace vn_utils
