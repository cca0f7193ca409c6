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
    bool isInteger = false;
    std::string text;
    std::uint32_t integer = 0;
};

struct KeyData {
    std::string path;                    // as first written, without the root
    std::map<std::string, Value> values; // by lower-cased name
    std::vector<std::string> subKeys;    // names in first-seen order
};

std::mutex storeMutex;
bool loaded = false;
std::map<std::string, KeyData> keys; // by "root\lower-cased path"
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

// Creates the key and its ancestors; returns the key.
KeyData& addKey(Root root, const std::string& path) {
    std::string parentPath;
    size_t start = 0;
    KeyData* parent = &keys[storeKey(root, "")];
    while (true) {
        size_t end = path.find('\\', start);
        std::string name = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        std::string full = parentPath.empty() ? name : parentPath + "\\" + name;
        auto [it, added] = keys.try_emplace(storeKey(root, full));
        if (added) {
            it->second.path = full;
            parent->subKeys.push_back(name);
        }
        parent = &it->second;
        parentPath = full;
        if (end == std::string::npos)
            return *parent;
        start = end + 1;
    }
}

// Reads a quoted string starting at text[pos] == '"'; pos ends after the closing quote.
bool readQuoted(const std::string& text, size_t& pos, std::string& out) {
    if (pos >= text.size() || text[pos] != '"')
        return false;
    out.clear();
    for (++pos; pos < text.size(); ++pos) {
        char c = text[pos];
        if (c == '\\' && pos + 1 < text.size()) {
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

void parseValue(KeyData& key, const std::string& line) {
    size_t pos = 0;
    std::string name;
    if (line[0] == '@') {
        pos = 1;
    } else if (!readQuoted(line, pos, name)) {
        return;
    }
    if (pos >= line.size() || line[pos] != '=')
        return;
    ++pos;
    Value value;
    value.name = name;
    if (pos < line.size() && line[pos] == '"') {
        if (!readQuoted(line, pos, value.text))
            return;
    } else if (lower(line.substr(pos, 6)) == "dword:") {
        std::string digits = line.substr(pos + 6);
        char* end = nullptr;
        unsigned long number = std::strtoul(digits.c_str(), &end, 16);
        if (digits.empty() || end == digits.c_str() || number > 0xFFFFFFFFul)
            return;
        value.isInteger = true;
        value.integer = static_cast<std::uint32_t>(number);
    } else {
        return; // binary and other types are not read
    }
    key.values[lower(name)] = value;
}

void loadLocked() {
    if (loaded)
        return;
    loaded = true;
    keys.clear();
    const char* fromEnvironment = std::getenv("VANTLE_REGISTRY");
    std::string fileName = fromEnvironment && *fromEnvironment
                               ? std::string(fromEnvironment)
                               : vn_path::resolve(vn_path::programFolder() + "vantle.reg");
    std::ifstream file(vn_path::resolve(fileName), std::ios::binary);
    if (!file)
        return;
    KeyData* current = nullptr;
    std::string line, pending;
    while (std::getline(file, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // A (binary) value may continue on the next line after a trailing backslash.
        if (!line.empty() && line.back() == '\\') {
            pending += line.substr(0, line.size() - 1);
            continue;
        }
        if (!pending.empty()) {
            line = pending + line;
            pending.clear();
        }
        size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == ';')
            continue;
        line = line.substr(first);
        if (line[0] == '[') {
            current = nullptr;
            size_t close = line.rfind(']');
            if (close == std::string::npos || line.size() < 2 || line[1] == '-')
                continue;
            std::string full = line.substr(1, close - 1);
            size_t sep = full.find('\\');
            Root root;
            if (!parseRoot(full.substr(0, sep), root))
                continue;
            std::string path = sep == std::string::npos ? std::string() : trimSlashes(full.substr(sep + 1));
            current = path.empty() ? &keys[storeKey(root, "")] : &addKey(root, path);
        } else if (current) {
            parseValue(*current, line);
        }
    }
}

const KeyData* findLocked(const std::string& storedKey) {
    loadLocked();
    auto it = keys.find(storedKey);
    return it == keys.end() ? nullptr : &it->second;
}

} // namespace

std::optional<Key> openKeyReadOnly(Root root, std::string_view keyPath) {
    accesses.fetch_add(1, std::memory_order_relaxed);
    std::lock_guard lock(storeMutex);
    std::string path = trimSlashes(keyPath);
    const KeyData* data = findLocked(storeKey(root, path));
    if (!data)
        return std::nullopt;
    Key key;
    key.root_ = root;
    key.path_ = data->path;
    return key;
}

std::optional<std::string> Key::readString(std::string_view name) const {
    std::lock_guard lock(storeMutex);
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
    loaded = false;
    keys.clear();
}

} // namespace vn_registry
