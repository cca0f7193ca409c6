/*
 * Answers read-only registry queries from a text file in the .reg export format, parsed into
 * memory on first use. All state sits behind storeMutex: loadLocked() reads the file once,
 * parseFile() splits it into key headers and value lines, and addKey() files each key under its
 * root and lower-cased path. A Key carries only its root and path and looks its data up again on
 * every read, so it keeps working across reload(), which empties the store so that the next access
 * reads the file again. accessCount() counts only openKeyReadOnly() calls.
 */
#include "vn_registry.h"

#include "vn_path.h"

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

namespace vn_registry {
namespace {

struct Value {
    std::string name;
    // Selects which of text and integer holds the value; a read of the other kind gives nullopt.
    bool isInteger = false;
    std::string text;
    std::uint32_t integer = 0;
};

struct KeyData {
    // A later header that differs only in case keeps this spelling: after [HKCU\Software\A] and
    // [HKCU\SOFTWARE\B], B's path is Software\B.
    std::string path;                    // as first written, without the root
    std::map<std::string, Value> values; // by lower-cased name
    // Each name is added once, when its key is first created, with its case as written there.
    std::vector<std::string> subKeys;    // names in first-seen order
};

std::mutex storeMutex;
// Set before the file is read, so a missing or unreadable file leaves an empty store that is not
// read again until reload().
bool loaded = false;
std::map<std::string, KeyData> keys; // by "root\lower-cased path"
// Atomic, and counted before the lock is taken.
std::atomic<std::uint64_t> accesses{0};

std::string lower(std::string_view text) {
    std::string result(text);
    for (char& c : result)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return result;
}

std::string trimSlashes(std::string_view path) {
    while (!path.empty() && (path.front() == '\\' || path.front() == '/'))
        path.remove_prefix(1);
    while (!path.empty() && (path.back() == '\\' || path.back() == '/'))
        path.remove_suffix(1);
    return std::string(path);
}

const char* rootName(Root root) {
    switch (root) {
    case Root::classesRoot:
        return "hkcr";
    case Root::currentUser:
        return "hkcu";
    case Root::localMachine:
        return "hklm";
    case Root::users:
        return "hku";
    case Root::currentConfig:
        return "hkcc";
    }
    return "";
}

// Accepts the long and the short name of each root in any case, e.g. "HKEY_CURRENT_USER" and
// "hkcu".
bool parseRoot(std::string_view name, Root& root) {
    static const std::pair<const char*, Root> names[] = {{"hkey_classes_root", Root::classesRoot},
                                                         {"hkcr", Root::classesRoot},
                                                         {"hkey_current_user", Root::currentUser},
                                                         {"hkcu", Root::currentUser},
                                                         {"hkey_local_machine", Root::localMachine},
                                                         {"hklm", Root::localMachine},
                                                         {"hkey_users", Root::users},
                                                         {"hku", Root::users},
                                                         {"hkey_current_config", Root::currentConfig},
                                                         {"hkcc", Root::currentConfig}};
    std::string lowered = lower(name);
    for (const auto& [text, value] : names)
        if (lowered == text) {
            root = value;
            return true;
        }
    return false;
}

std::string storeKey(Root root, std::string_view path) {
    return std::string(rootName(root)) + "\\" + lower(path);
}

// Creates the key and its ancestors; returns the key. Empty names (a doubled
// separator) are skipped.
KeyData& addKey(Root root, std::string_view path) {
    // The root's own entry, with an empty path, is created here, so the first level of keys has a
    // parent to be listed under.
    KeyData* key = &keys[storeKey(root, "")];
    std::string full;
    while (!path.empty()) {
        size_t end = path.find('\\');
        std::string_view name = path.substr(0, end);
        path = end == std::string_view::npos ? std::string_view() : path.substr(end + 1);
        if (name.empty())
            continue;
        std::string childPath = full.empty() ? std::string(name) : full + "\\" + std::string(name);
        // Only a newly created key is appended to its parent's list, so a header met twice adds no
        // duplicate subkey name.
        auto [it, added] = keys.try_emplace(storeKey(root, childPath));
        if (added) {
            it->second.path = childPath;
            key->subKeys.emplace_back(name);
        }
        key = &it->second;
        full = it->second.path;
    }
    return *key;
}

std::string_view trimmed(std::string_view text) {
    // Carriage returns go too, so files with CRLF line ends parse like LF ones.
    const char* blank = " \t\r";
    size_t first = text.find_first_not_of(blank);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(blank) - first + 1);
}

void skipBlanks(std::string_view text, size_t& pos) {
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t'))
        ++pos;
}

// Reads a quoted string starting at text[pos] == '"'; pos ends after the closing
// quote. \\ and \" are escapes; a backslash before anything else is kept.
bool readQuoted(std::string_view text, size_t& pos, std::string& out) {
    if (pos >= text.size() || text[pos] != '"')
        return false;
    out.clear();
    for (++pos; pos < text.size(); ++pos) {
        char c = text[pos];
        if (c == '\\' && pos + 1 < text.size() && (text[pos + 1] == '\\' || text[pos + 1] == '"')) {
            out += text[++pos];
        } else if (c == '"') {
            ++pos;
            return true;
        } else {
            out += c;
        }
    }
    return false;
}

// One to eight hex digits and nothing else.
bool parseDword(std::string_view digits, std::uint32_t& number) {
    // Eight hex digits at most fill exactly 32 bits, so the shifts below lose no digits:
    // "0000001a" gives 26. Trailing text such as a comment makes the whole value fail.
    if (digits.empty() || digits.size() > 8)
        return false;
    number = 0;
    for (char c : digits) {
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return false;
        number = number << 4 | static_cast<std::uint32_t>(digit);
    }
    return true;
}

// A value line (trimmed): "name"="text", "name"=dword:XXXXXXXX, or @ for the
// default value. Other types (hex, deletions) are not read.
void parseValue(KeyData& key, std::string_view line) {
    size_t pos = 0;
    std::string name;
    // The default value is stored under the empty name.
    if (line[0] == '@')
        pos = 1;
    else if (!readQuoted(line, pos, name))
        return;
    skipBlanks(line, pos);
    if (pos >= line.size() || line[pos] != '=')
        return;
    ++pos;
    skipBlanks(line, pos);
    Value value;
    value.name = name;
    if (pos < line.size() && line[pos] == '"') {
        if (!readQuoted(line, pos, value.text))
            return;
    } else if (lower(line.substr(pos, 6)) == "dword:") {
        if (!parseDword(line.substr(pos + 6), value.integer))
            return;
        value.isInteger = true;
    } else {
        return;
    }
    // A name seen again in the same key replaces the earlier value; lookups ignore case.
    key.values[lower(name)] = std::move(value);
}

// The file's text as bytes: a UTF-8 byte order mark is dropped, UTF-16LE (as
// version 5 files are written) becomes Latin-1 with '?' for what does not fit.
std::string decodeText(std::string raw) {
    // FF FE is the UTF-16LE byte order mark.
    if (raw.size() >= 2 && raw[0] == '\xFF' && raw[1] == '\xFE') {
        std::string text;
        text.reserve(raw.size() / 2);
        for (size_t i = 2; i + 1 < raw.size(); i += 2) {
            // Little-endian: bytes E9 00 give unit 0xE9, kept as the Latin-1 byte é, while 0x20AC
            // becomes '?'. An odd last byte is not read.
            unsigned unit = static_cast<unsigned char>(raw[i]) | static_cast<unsigned char>(raw[i + 1]) << 8;
            // A high surrogate followed by a unit whose high byte is DC to DF skips that low unit,
            // giving one '?' for the pair.
            if (unit >= 0xD800 && unit < 0xDC00 && i + 3 < raw.size() &&
                (static_cast<unsigned char>(raw[i + 3]) & 0xFC) == 0xDC)
                i += 2; // a surrogate pair is one character
            text += unit < 0x100 ? static_cast<char>(unit) : '?';
        }
        return text;
    }
    if (raw.compare(0, 3, "\xEF\xBB\xBF") == 0)
        raw.erase(0, 3);
    return raw;
}

void parseFile(const std::string& text) {
    KeyData* current = nullptr;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string_view line = trimmed(std::string_view(text).substr(start, end - start));
        start = end + 1;
        // Header, blank and comment lines. The lines that continue a hex value after
        // a trailing backslash hold digits and commas only and match nothing below.
        if (line.empty() || line[0] == ';')
            continue;
        if (line[0] == '[') {
            // Cleared first, so the values under a header that is skipped or has an unknown root
            // are dropped rather than added to the previous key.
            current = nullptr;
            size_t close = line.rfind(']');
            if (close == std::string_view::npos || line.size() < 2 || line[1] == '-')
                continue; // unclosed, or a key to delete: its values go nowhere
            std::string_view full = line.substr(1, close - 1);
            size_t sep = full.find('\\');
            Root root;
            if (!parseRoot(full.substr(0, sep), root))
                continue;
            current =
                &addKey(root, sep == std::string_view::npos ? std::string_view() : full.substr(sep + 1));
        } else if (current) {
            parseValue(*current, line);
        }
    }
}

void loadLocked() {
    if (loaded)
        return;
    loaded = true;
    keys.clear();
    // A non-empty VANTLE_REGISTRY names the file; otherwise vantle.reg in the program folder is
    // read, its name resolved ignoring case.
    const char* fromEnvironment = std::getenv("VANTLE_REGISTRY");
    std::string fileName = fromEnvironment && *fromEnvironment ? std::string(fromEnvironment)
                                                               : vn_path::programFolder() + "vantle.reg";
    // Binary mode keeps the bytes as they are, so decodeText() sees the byte order mark and the
    // UTF-16 pairs.
    std::ifstream file(vn_path::resolve(fileName), std::ios::binary);
    if (!file)
        return;
    std::ostringstream contents;
    contents << file.rdbuf();
    parseFile(decodeText(std::move(contents).str()));
}

const KeyData* findLocked(const std::string& storedKey) {
    // Every lookup loads the store first, so the file is read by whichever access comes first; the
    // caller must already hold storeMutex.
    loadLocked();
    auto it = keys.find(storedKey);
    return it == keys.end() ? nullptr : &it->second;
}

} // namespace

std::optional<Key> openKeyReadOnly(Root root, std::string_view keyPath) {
    accesses.fetch_add(1, std::memory_order_relaxed);
    std::lock_guard lock(storeMutex);
    // Only leading and trailing separators are removed; inner ones must be backslashes, as keys
    // are split on '\' only.
    std::string path = trimSlashes(keyPath);
    const KeyData* data = findLocked(storeKey(root, path));
    if (!data)
        return std::nullopt;
    Key key;
    key.root_ = root;
    // The stored spelling is kept rather than the caller's, so the Key's later lookups hit the
    // same entry.
    key.path_ = data->path;
    return key;
}

std::optional<std::string> Key::readString(std::string_view name) const {
    std::lock_guard lock(storeMutex);
    // The key may be gone after reload() if the file changed, so each read checks again.
    const KeyData* data = findLocked(storeKey(root_, path_));
    if (!data)
        return std::nullopt;
    auto it = data->values.find(lower(name));
    if (it == data->values.end() || it->second.isInteger)
        return std::nullopt;
    return it->second.text;
}

std::optional<std::uint32_t> Key::readInteger(std::string_view name) const {
    std::lock_guard lock(storeMutex);
    const KeyData* data = findLocked(storeKey(root_, path_));
    if (!data)
        return std::nullopt;
    auto it = data->values.find(lower(name));
    if (it == data->values.end() || !it->second.isInteger)
        return std::nullopt;
    return it->second.integer;
}

bool Key::valueExists(std::string_view name) const {
    std::lock_guard lock(storeMutex);
    const KeyData* data = findLocked(storeKey(root_, path_));
    return data && data->values.count(lower(name)) != 0;
}

std::vector<std::string> Key::subKeyNames() const {
    std::lock_guard lock(storeMutex);
    const KeyData* data = findLocked(storeKey(root_, path_));
    // A copy is returned, so the list stays valid after the lock is released.
    return data ? data->subKeys : std::vector<std::string>{};
}

std::uint64_t accessCount() {
    return accesses.load(std::memory_order_relaxed);
}
void resetAccessCount() {
    accesses.store(0, std::memory_order_relaxed);
}

void reload() {
    std::lock_guard lock(storeMutex);
    // Only marks the store for rereading; the file is read at the next access, not here.
    loaded = false;
    keys.clear();
}

} // namespace vn_registry
