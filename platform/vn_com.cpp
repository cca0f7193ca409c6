#include "vn_com.h"

#include "vn_library.h"
#include "vn_path.h"
#include "vn_registry.h"

#include <cstdlib>
#include <mutex>

namespace vn_com {
namespace {

// Each thread has its own initialisation count and last error text.
thread_local int initCount = 0;
thread_local std::string errorText;

// Guards both folder overrides, which any thread may read or set.
std::mutex foldersMutex;
std::string systemFolderSet;
std::string windowsFolderSet;

int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// count hex digits at text[pos] as a number; false when one is not a digit.
bool readHex(std::string_view text, std::size_t pos, std::size_t count, std::uint32_t& number) {
    // Digits accumulate most significant first: "1A" gives 1 * 16 + 10 = 26. Eight digits fill the
    // 32-bit number exactly.
    number = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const int digit = hexDigit(text[pos + i]);
        if (digit < 0)
            return false;
        number = number << 4 | static_cast<std::uint32_t>(digit);
    }
    return true;
}

std::string withoutTrailingSeparator(std::string folder) {
    // A lone separator is kept so a root folder stays non-empty: "/" stays "/", but "/usr//"
    // becomes "/usr".
    while (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\'))
        folder.pop_back();
    return folder;
}

std::string folderSetting(const std::string& set, const char* variable) {
    // An explicit setting wins, then a non-empty environment variable, then the program folder.
    if (!set.empty())
        return set;
    const char* fromEnvironment = std::getenv(variable);
    if (fromEnvironment && *fromEnvironment)
        return withoutTrailingSeparator(vn_path::normalise(fromEnvironment));
    return withoutTrailingSeparator(vn_path::programFolder());
}

bool hasFolder(std::string_view path) {
    return path.find_first_of("/\\") != std::string_view::npos;
}

// The library of a module registered as path: a bare name is looked for in
// the program, system and Windows folders, then by the system's search.
void* loadModule(const std::string& path) {
    // A path containing any separator is loaded as given, skipping the folder search.
    if (hasFolder(path))
        return vn_library::load(path);
    for (const std::string& folder :
         {withoutTrailingSeparator(vn_path::programFolder()), systemFolder(), windowsFolder()}) {
        const std::string candidate = folder + "/" + path;
        if (vn_path::fileExists(candidate))
            return vn_library::load(candidate);
    }
    // No candidate file exists, so the bare name is left to the library loader's own search.
    return vn_library::load(path);
}

// Records the reason for this thread and passes the code through, so each failing return is a
// single expression.
HRESULT fail(HRESULT result, std::string text) {
    errorText = std::move(text);
    return result;
}

} // namespace

// The fixed layout is checked first, so readHex can index without bounds checks: positions 1, 10,
// 15 and every byte pair lie inside the 38 characters.
std::optional<GUID> stringToGuid(std::string_view text) {
    // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}
    if (text.size() != 38 || text[0] != '{' || text[37] != '}' || text[9] != '-' || text[14] != '-' ||
        text[19] != '-' || text[24] != '-')
        return std::nullopt;
    GUID guid;
    std::uint32_t number = 0;
    if (!readHex(text, 1, 8, number))
        return std::nullopt;
    guid.Data1 = number;
    if (!readHex(text, 10, 4, number))
        return std::nullopt;
    guid.Data2 = static_cast<std::uint16_t>(number);
    if (!readHex(text, 15, 4, number))
        return std::nullopt;
    guid.Data3 = static_cast<std::uint16_t>(number);
    // Data4 is read as byte pairs whose positions skip the dash at 24, so bytes 0 and 1 come from
    // the fourth group and bytes 2 to 7 from the fifth.
    static constexpr std::size_t bytePositions[8] = {20, 22, 25, 27, 29, 31, 33, 35};
    for (std::size_t i = 0; i < 8; ++i) {
        if (!readHex(text, bytePositions[i], 2, number))
            return std::nullopt;
        guid.Data4[i] = static_cast<std::uint8_t>(number);
    }
    return guid;
}

std::string guidToString(const GUID& guid) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text = "{";
    // Writes count hex digits of value, most significant first: 8 for Data1, 4 each for Data2 and
    // Data3, and 2 for each Data4 byte.
    auto append = [&text](std::uint32_t value, int count) {
        for (int shift = 4 * (count - 1); shift >= 0; shift -= 4)
            text += digits[(value >> shift) & 0xF];
    };
    append(guid.Data1, 8);
    text += '-';
    append(guid.Data2, 4);
    text += '-';
    append(guid.Data3, 4);
    text += '-';
    for (std::size_t i = 0; i < 8; ++i) {
        // The dash before the third byte restores the 4-and-12 split of the last two groups, so
        // stringToGuid accepts this text.
        if (i == 2)
            text += '-';
        append(guid.Data4[i], 2);
    }
    text += '}';
    return text;
}

HRESULT CoInitialize(void* reserved) {
    (void)reserved;
    // Post-increment: only the call that finds the count at zero answers S_OK.
    return initCount++ == 0 ? S_OK : S_FALSE;
}

void CoUninitialize() {
    // Unmatched calls are ignored so the count never goes negative.
    if (initCount > 0)
        --initCount;
}

int initialisations() {
    return initCount;
}

HRESULT CoCreateInstance(const GUID& clsid, IUnknown* outer, std::uint32_t context, const GUID& iid,
                         void** object) {
    // With a place for the object, *object is cleared before any other check, so each later
    // failure leaves nullptr there.
    if (!object)
        return fail(E_POINTER, "no place for the object");
    *object = nullptr;
    if (outer)
        return fail(CLASS_E_NOAGGREGATION, "objects cannot be aggregated");
    // context is a bit mask. Only the in-process bit is tested, and any other bits are ignored.
    if ((context & CLSCTX_INPROC_SERVER) == 0)
        return fail(E_INVALIDARG, "only in-process servers are available");
    const std::string clsidText = guidToString(clsid);
    const std::optional<vn_registry::Key> key = vn_registry::openKeyReadOnly(
        vn_registry::Root::classesRoot, "CLSID\\" + clsidText + "\\InprocServer32");
    // The key's default value (empty name) holds the module path. A missing key and an empty value
    // both count as not registered.
    const std::optional<std::string> path = key ? key->readString("") : std::nullopt;
    if (!path || path->empty())
        return fail(REGDB_E_CLASSNOTREG, "class " + clsidText + " is not registered");
    void* library = loadModule(*path);
    if (!library)
        return fail(CO_E_DLLNOTFOUND, *path + ": " + vn_library::lastError());
    auto factory = reinterpret_cast<FactoryFunction>(vn_library::symbol(library, FACTORY_NAME));
    if (!factory)
        return fail(CO_E_ERRORINDLL, *path + ": " + vn_library::lastError());
    // An exception escaping the factory is caught, leaving result at E_FAIL and *object null.
    HRESULT result = E_FAIL;
    try {
        result = factory(&clsid, &iid, object);
    } catch (...) {
        *object = nullptr;
    }
    // A success code with no object would hand the caller nothing, so it is reported as
    // E_NOINTERFACE.
    if (succeeded(result) && !*object)
        result = E_NOINTERFACE;
    // *object is cleared again, so the caller never gets a pointer together with a failure code.
    if (!succeeded(result)) {
        *object = nullptr;
        return fail(result, *path + ": the factory did not create class " + clsidText);
    }
    // A success clears the thread's error text, so lastError describes only the latest call.
    errorText.clear();
    return result;
}

std::string lastError() {
    return errorText;
}

// Read under the lock. When no folder is set, the environment variable is consulted again on each
// call.
std::string systemFolder() {
    std::lock_guard lock(foldersMutex);
    return folderSetting(systemFolderSet, "VANTLE_SYSTEM_FOLDER");
}

std::string windowsFolder() {
    std::lock_guard lock(foldersMutex);
    return folderSetting(windowsFolderSet, "VANTLE_WINDOWS_FOLDER");
}

void setSystemFolder(std::string_view folder) {
    std::lock_guard lock(foldersMutex);
    // Stored normalised and without trailing separators, so loadModule can join it with "/"
    // directly.
    systemFolderSet = withoutTrailingSeparator(vn_path::normalise(folder));
}

void setWindowsFolder(std::string_view folder) {
    std::lock_guard lock(foldersMutex);
    windowsFolderSet = withoutTrailingSeparator(vn_path::normalise(folder));
}

} // namespace vn_com
