// Finds the console's status texts in its output.
#pragma once

#include <cctype>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace console_test {

struct Status {
    int tick;
    std::size_t end; // just after the status's first line
};

// The value of the hexadecimal digits at text[at..at + count), or -1.
inline int hexAt(std::string_view text, std::size_t at, std::size_t count) {
    if (at + count > text.size())
        return -1;
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        const char c = text[i];
        if (!std::isxdigit(static_cast<unsigned char>(c)) || std::islower(static_cast<unsigned char>(c)))
            return -1;
        value = value * 16 + (std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : c - 'A' + 10);
    }
    return value;
}

inline bool digitsAt(std::string_view text, std::size_t at, std::size_t count) {
    if (at + count > text.size())
        return false;
    for (std::size_t i = at; i < at + count; ++i)
        if (!std::isdigit(static_cast<unsigned char>(text[i])))
            return false;
    return true;
}

// Every status text's first line: "00: " tick " = " measure "'" beat '"' row "." ...
inline std::vector<Status> statuses(std::string_view text) {
    std::vector<Status> found;
    for (std::size_t at = text.find("00: "); at != std::string_view::npos; at = text.find("00: ", at + 1)) {
        const int tick = hexAt(text, at + 4, 4);
        const std::size_t position = at + 8;
        if (tick < 0 || text.substr(position, 3) != " = " || !digitsAt(text, position + 3, 3) ||
            text.substr(position + 6, 1) != "'" || !digitsAt(text, position + 7, 2) ||
            text.substr(position + 9, 1) != "\"" || !digitsAt(text, position + 10, 2) ||
            text.substr(position + 12, 1) != ".")
            continue;
        const std::size_t lineEnd = text.find('\n', position);
        if (lineEnd == std::string_view::npos)
            continue;
        found.push_back({tick, lineEnd + 1});
    }
    return found;
}

inline std::vector<int> statusTicks(std::string_view text) {
    std::vector<int> ticks;
    for (const Status& status : statuses(text))
        ticks.push_back(status.tick);
    return ticks;
}

// The value after name ("TPB=") in the first status text's record, or -1.
inline int recordField(std::string_view text, std::string_view name) {
    const std::size_t record = text.find("[BPM=");
    const std::size_t at = record == std::string_view::npos ? record : text.find(name, record);
    return at == std::string_view::npos ? -1 : hexAt(text, at + name.size(), 4);
}

} // namespace console_test
