/*
 * Maps paths written with either separator onto the file system, finding components
 * case-insensitively when they do not exist as written. resolve() walks a path one component at a
 * time and lists a folder with findIgnoringCase() only when a component is missing; the existence
 * checks build on it. The program folder comes from /proc/self/exe unless setProgramFolder()
 * stored an override, which folderMutex guards.
 */
#include "vn_path.h"

#include <dirent.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace vn_path {
namespace {

std::mutex folderMutex;
// Empty means no override; setProgramFolder() keeps it normalised, with a trailing '/'.
std::string folderOverride;

// Only ASCII letters are folded; other bytes, UTF-8 ones included, must match exactly.
bool sameIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

bool exists(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0;
}

bool isFile(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool isDirectory(const std::string& path) {
    struct stat info {};
    return !path.empty() && stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The entry of folder whose name equals name ignoring case; empty when none.
// Of several such entries the byte-wise smallest is taken, whatever the folder's order.
std::string findIgnoringCase(const std::string& folder, std::string_view name) {
    // An empty folder stands for the first component of a relative path, which is looked up in the
    // working folder.
    DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
    if (!dir)
        return {};
    std::string found;
    while (dirent* entry = readdir(dir)) {
        std::string_view entryName(entry->d_name);
        if (sameIgnoringCase(entryName, name) && (found.empty() || entryName < found))
            found = entryName;
    }
    closedir(dir);
    return found;
}

size_t lastSeparator(std::string_view path) {
    return path.find_last_of("/\\");
}

} // namespace

std::string programFolder() {
    {
        std::lock_guard lock(folderMutex);
        if (!folderOverride.empty())
            return folderOverride;
    }
    std::string buffer(256, '\0');
    while (true) {
        // readlink does not terminate the text and cuts it without saying so; a length equal to
        // the buffer may be cut, so the loop doubles the buffer (256, 512, ...) until the length
        // is smaller.
        ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length <= 0)
            return "./";
        if (static_cast<size_t>(length) < buffer.size()) {
            buffer.resize(static_cast<size_t>(length));
            break;
        }
        buffer.resize(buffer.size() * 2); // possibly cut off: try a larger buffer
    }
    // Keeps everything up to and including the last '/', e.g. "/opt/app/bin/run" gives
    // "/opt/app/bin/".
    return buffer.substr(0, buffer.rfind('/') + 1);
}

void setProgramFolder(std::string_view folder) {
    std::lock_guard lock(folderMutex);
    folderOverride = normalise(folder);
    if (!folderOverride.empty() && folderOverride.back() != '/')
        folderOverride += '/';
}

std::string normalise(std::string_view path) {
    std::string result(path);
    for (char& c : result)
        if (c == '\\')
            c = '/';
    return result;
}

std::string resolve(std::string_view path) {
    std::string normalised = normalise(path);
    // A path that exists as written costs one stat and no folder listing.
    if (normalised.empty() || exists(normalised))
        return normalised;
    std::string result;
    size_t pos = 0;
    if (normalised[0] == '/') {
        result = "/";
        pos = 1;
    }
    bool lost = false; // once a component matches nothing, the rest is kept as written
    // The <= lets the last component, which has no '/' after it, be handled. With songs/demo.txt
    // on disk, "Songs/Demo.TXT" becomes "songs", then "songs/demo.txt".
    while (pos <= normalised.size()) {
        size_t end = normalised.find('/', pos);
        if (end == std::string::npos)
            end = normalised.size();
        std::string_view component(normalised.data() + pos, end - pos);
        if (!component.empty()) {
            std::string candidate = result + std::string(component);
            if (!lost && !exists(candidate)) {
                std::string match = findIgnoringCase(result, component);
                if (match.empty())
                    lost = true;
                else
                    candidate = result + match;
            }
            result = candidate;
        }
        // A separator is added only when one is missing, so "a//b" becomes "a/b", while a trailing
        // '/' is kept.
        if (end < normalised.size() && (result.empty() || result.back() != '/'))
            result += '/';
        pos = end + 1;
    }
    return result;
}

bool fileExists(std::string_view path) {
    return isFile(resolve(path));
}

bool directoryExists(std::string_view path) {
    return isDirectory(resolve(path));
}

bool fileExistsAsWritten(std::string_view path) {
    return isFile(normalise(path));
}

bool directoryExistsAsWritten(std::string_view path) {
    return isDirectory(normalise(path));
}

std::string extractFileExt(std::string_view path) {
    // The extension counts only when a '.' comes after the last separator or colon: "a.b/c" gives
    // an empty text.
    size_t dot = path.find_last_of(".\\/:");
    if (dot == std::string_view::npos || path[dot] != '.')
        return {};
    return std::string(path.substr(dot));
}

std::string extractFilePath(std::string_view path) {
    size_t sep = lastSeparator(path);
    return sep == std::string_view::npos ? std::string() : std::string(path.substr(0, sep + 1));
}

std::string extractFileName(std::string_view path) {
    size_t sep = lastSeparator(path);
    return std::string(sep == std::string_view::npos ? path : path.substr(sep + 1));
}

bool isPlainFileName(std::string_view name) {
    // Any "..", even inside a name such as "a..b", rejects it.
    if (name.empty() || name.find("..") != std::string_view::npos)
        return false;
    for (char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || c == ':' || byte < 32 || byte == 127)
            return false;
    }
    return true;
}

} // namespace vn_path
