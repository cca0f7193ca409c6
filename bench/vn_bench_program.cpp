/*
 * Builds a throwaway program folder for benchmarks: the constructor makes a unique temporary
 * directory, writes a one-byte file for each machine path under it, points the path module at it,
 * switches logging to a quiet mode, and registers the socket module with a table of named exports.
 * The destructor reverses this: it unregisters the module, clears the program folder and deletes
 * the directory tree. Exports the benchmark gives replace entries of the same name, and every
 * other entry points at a no-op stub.
 */
#include "vn_bench_program.h"

#include "vn_library.h"
#include "vn_path.h"
#include "vn_socket_api.h"
#include "vn_utils.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

extern "C" {
// No-op exports with C linkage for every socket slot except create and init; each returns a
// neutral value, so a machine may call any of them.
void quietDestroy(void*) {}
void quietInit2(void*, std::int32_t, std::int32_t) {}
// Reports an empty saved state: a null data pointer and a size of zero.
std::uint32_t quietSave(void*, void** data) {
    *data = nullptr;
    return 0;
}
void quietSetParam(void*, std::int32_t, std::int32_t, std::int32_t, std::int32_t) {}
std::int32_t quietGetParam(void*, std::int32_t, std::int32_t, std::int32_t) {
    return 0;
}
const char* quietDescribeParam(void*, std::int32_t, std::int32_t, std::int32_t, std::int32_t) {
    return "";
}
void quietSetInput(void*, std::int32_t, const float*, float, float) {}
bool quietGetOutput(void*, std::int32_t, float*) {
    return false;
}
void quietSetTime(void*, std::uint32_t) {}
void quietSetNumVoices(void*, std::int32_t) {}
void quietCustom(void*, std::int32_t) {}
// Returns its argument unchanged.
std::int32_t quietPing(void*, std::int32_t x) {
    return x;
}
} // extern "C"

} // namespace

BenchProgramFolder::BenchProgramFolder(const std::vector<std::string>& machineFiles,
                                       const std::vector<std::pair<std::string, void*>>& exports) {
    // mkdtemp rewrites the trailing XXXXXX in place, so it needs the string's own writable buffer,
    // which data() gives since C++17.
    std::string pattern = (std::filesystem::temp_directory_path() / "vantle_bench_XXXXXX").string();
    // Nothing else can run without the folder, so a failure aborts the process.
    if (!mkdtemp(pattern.data()))
        std::abort();
    // The trailing separator lets machine paths be appended directly.
    folder_ = pattern + "/";
    for (const std::string& file : machineFiles) {
        // Nested machine paths such as Gear/Generators/... need their parent directories first.
        std::filesystem::create_directories(std::filesystem::path(folder_ + file).parent_path());
        // Each machine file gets a single NUL byte, so it exists and is not empty.
        std::ofstream(folder_ + file).put('\0');
    }
    vn_path::setProgramFolder(folder_);
    vn_utils::LOGMODE.store(0);
    vn_utils::vn_utils_init();

    // create and init stay null unless exports supply them; setTime_before and setTime_after share
    // one stub.
    std::vector<std::pair<std::string, void*>> symbols = {
        {"create", nullptr},
        {"destroy", reinterpret_cast<void*>(&quietDestroy)},
        {"init", nullptr},
        {"init2", reinterpret_cast<void*>(&quietInit2)},
        {"save", reinterpret_cast<void*>(&quietSave)},
        {"setParam", reinterpret_cast<void*>(&quietSetParam)},
        {"getParam", reinterpret_cast<void*>(&quietGetParam)},
        {"describeParam", reinterpret_cast<void*>(&quietDescribeParam)},
        {"setInput", reinterpret_cast<void*>(&quietSetInput)},
        {"getOutput", reinterpret_cast<void*>(&quietGetOutput)},
        {"setTime_before", reinterpret_cast<void*>(&quietSetTime)},
        {"setTime_after", reinterpret_cast<void*>(&quietSetTime)},
        {"setNumVoices", reinterpret_cast<void*>(&quietSetNumVoices)},
        {"customCommand", reinterpret_cast<void*>(&quietCustom)},
        {"ping", reinterpret_cast<void*>(&quietPing)}};
    // Each export overwrites the entry with the same name. Names not in the table are ignored, and
    // a name given twice keeps the last one. Example: exports {create, f} and {ping, g} leave init
    // null and make ping g.
    for (const auto& [name, function] : exports)
        for (auto& symbol : symbols)
            if (symbol.first == name)
                symbol.second = function;
    vn_library::registerModule(SOCKET_LIBRARY_NAME, symbols);
}

BenchProgramFolder::~BenchProgramFolder() {
    // Undone in reverse order of the constructor: module first, then the folder setting, then the
    // files.
    vn_library::unregisterModule(SOCKET_LIBRARY_NAME);
    vn_path::setProgramFolder("");
    // Removal errors are swallowed so the destructor never throws.
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}
