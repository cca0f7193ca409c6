// Read-only stand-in for the Windows registry.
// The keys come from a REGEDIT4 text file: $VANTLE_REGISTRY, or else vantle.reg in
// the program folder. No file means no keys. Key paths and value names are
// compared ignoring ASCII case; a leading '\' in a key path is ignored.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vn_registry {

enum class Root { classesRoot, currentUser, localMachine, users, currentConfig };

// An opened key: a handle on its values and subkeys.
class Key {
public:
    // The default value has the empty name ("@" in the file).
    std::optional<std::string> readString(std::string_view name) const;
    std::optional<std::uint32_t> readInteger(std::string_view name) const;
    bool valueExists(std::string_view name) const;
    // Names of the direct subkeys, in the order the file first names them.
    std::vector<std::string> subKeyNames() const;
    const std::string& path() const { return path_; }

private:
    friend std::optional<Key> openKeyReadOnly(Root, std::string_view);
    Root root_{};
    std::string path_; // full key path as stored, without the root
};

// Opens an existing key; nothing when the key is not there.
std::optional<Key> openKeyReadOnly(Root root, std::string_view keyPath);

// Number of openKeyReadOnly calls since the start (or the last resetAccessCount):
// lets tests tell that the registry was not touched.
std::uint64_t accessCount();
void resetAccessCount();

// Forgets the loaded file so that the next access reads it again (tests, and a
// changed $VANTLE_REGISTRY).
void reload();

} // namespace vn_registry
