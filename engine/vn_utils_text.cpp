#include "vn_utils.h"

#include "vn_errors.h"

#include <cmath>
#include <cstring>

namespace vn_utils {

std::string ioErrorText(std::uint16_t code) {
    const char* text = nullptr;
    switch (code) {
    case 2:
        text = "DOSerror: File not found.";
        break;
    case 3:
        text = "DOSerror: Path not found.";
        break;
    case 4:
        text = "DOSerror: Too many open files.";
        break;
    case 5:
        text = "DOSerror: Access denied.";
        break;
    case 6:
        text = "DOSerror: Invalid file handle.";
        break;
    case 12:
        text = "DOSerror: Invalid file-access mode.";
        break;
    case 15:
        text = "DOSerror: Invalid disk number.";
        break;
    case 16:
        text = "DOSerror: Cannot remove current directory.";
        break;
    case 17:
        text = "DOSerror: Cannot rename across volumes.";
        break;
    case 100:
        text = "IOerror: Error when reading from disk.";
        break;
    case 101:
        text = "IOerror: Error when writing to disk.";
        break;
    case 102:
        text = "IOerror: File not assigned.";
        break;
    case 103:
        text = "IOerror: File not open.";
        break;
    case 104:
        text = "IOerror: File not opened for input.";
        break;
    case 105:
        text = "IOerror: File not opened for output.";
        break;
    case 106:
        text = "IOerror: Invalid number.";
        break;
    case 150:
        text = "FatalError: Disk is write protected.";
        break;
    case 151:
        text = "FatalError: Unknown device.";
        break;
    case 152:
        text = "FatalError: Drive not ready.";
        break;
    case 153:
        text = "FatalError: Unknown command.";
        break;
    case 154:
        text = "FatalError: CRC check failed.";
        break;
    case 155:
        text = "FatalError: Invalid drive specified.";
        break;
    case 156:
        text = "FatalError: Seek error on disk.";
        break;
    case 157:
        text = "FatalError: Invalid media type.";
        break;
    case 158:
        text = "FatalError: Sector not found.";
        break;
    case 159:
        text = "FatalError: Printer out of paper.";
        break;
    case 160:
        text = "FatalError: Error when writing to device.";
        break;
    case 161:
        text = "FatalError: Error when reading from device.";
        break;
    case 162:
        text = "FatalError: Hardware failure.";
        break;
    default:
        break;
    }
    std::string description = text ? text : "UnknownError: #" + std::to_string(code);
    return "IO-Error #" + std::to_string(code) + " [" + description + "]";
}

char* strToPChar(std::string_view s) {
    char* copy = new char[s.size() + 4]();
    if (!s.empty())
        std::memcpy(copy, s.data(), s.size());
    return copy;
}

void freePChar(char* p) {
    delete[] p;
}

std::string intToHex(std::int64_t value, int digits) {
    std::uint64_t bits = value < 0 ? static_cast<std::uint32_t>(static_cast<std::int32_t>(value))
                                   : static_cast<std::uint64_t>(value);
    static const char hex[] = "0123456789ABCDEF";
    std::string text;
    do {
        text.insert(text.begin(), hex[bits & 15]);
        bits >>= 4;
    } while (bits != 0);
    if (static_cast<int>(text.size()) < digits)
        text.insert(0, static_cast<size_t>(digits) - text.size(), '0');
    return text;
}

} // namespace vn_utils
