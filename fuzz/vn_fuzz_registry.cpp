// Fuzzes the registry file reader: the file is read, then every key it holds
// is opened and its values read, as the program does.
#include "vn_registry.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <unistd.h>

namespace {

// Named by process id, so that fuzzer processes running side by side never write over each other's
// input.
std::string registryFile;

// Opens path under root and reads its default value, a probe value and a value named after each
// subkey, then recurses into each subkey. An empty path opens the root itself.
void readTree(vn_registry::Root root, const std::string& path, int depth) {
    const std::optional<vn_registry::Key> key = vn_registry::openKeyReadOnly(root, path);
    // Past depth 8 a key is still opened but not read, which bounds the recursion on deeply nested
    // input.
    if (!key || depth > 8)
        return;
    key->readString("");
    key->readInteger("");
    key->valueExists("a");
    for (const std::string& name : key->subKeyNames()) {
        key->readString(name);
        key->readInteger(name);
        // At the top level the subkey's name is the whole path; below that, names join with a
        // backslash.
        readTree(root, path.empty() ? name : path + "\\" + name, depth + 1);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Uses TMPDIR when it is set, otherwise /tmp.
    registryFile = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") +
                   "/vn_fuzz_registry_" + std::to_string(::getpid()) + ".reg";
    ::setenv("VANTLE_REGISTRY", registryFile.c_str(), 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    {
        std::ofstream file(registryFile, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    // The ofstream closed at the end of the block above, so reload reads this input's bytes in
    // full.
    vn_registry::reload();
    // Walks all five roots from the top.
    for (vn_registry::Root root :
         {vn_registry::Root::classesRoot, vn_registry::Root::currentUser, vn_registry::Root::localMachine,
          vn_registry::Root::users, vn_registry::Root::currentConfig})
        readTree(root, "", 0);
    return 0;
}
