// Program folder and file-system helpers.
// Paths may be written with '\' (as songs and the registry write them); they are
// normalised to '/' here, at the file-system boundary. When reading, a path
// component that does not exist is looked up case-insensitively; what is written
// is the name as written.
#pragma once

#include <string>
#include <string_view>

namespace vn_path {

// The folder of the running program, with a trailing '/'.
// Taken from /proc/self/exe unless a test has set one.
std::string programFolder();
// Replaces the program folder (tests); an empty text goes back to /proc/self/exe.
void setProgramFolder(std::string_view folder);

// '\' becomes '/'.
std::string normalise(std::string_view path);

// The path as it exists on disk: normalised, and every component that does not
// exist as written replaced by the one entry of its folder that matches it
// ignoring ASCII case. Components that match nothing are kept as written.
std::string resolve(std::string_view path);

// True for an existing regular file (or a link to one); false for folders.
bool fileExists(std::string_view path);
// True for an existing folder.
bool directoryExists(std::string_view path);
// The same for the path exactly as written (normalised, no case-insensitive
// lookup): what a save would replace or write into.
bool fileExistsAsWritten(std::string_view path);
bool directoryExistsAsWritten(std::string_view path);

// Parts of a path; both separators count.
// extractFileExt("a/b.txt") = ".txt", extractFilePath("a/b.txt") = "a/" (trailing
// separator kept, as written), extractFileName("a\\b.txt") = "b.txt".
std::string extractFileExt(std::string_view path);
std::string extractFilePath(std::string_view path);
std::string extractFileName(std::string_view path);

// A file name that names no other folder: not empty, no separator, drive colon,
// "..", or control character. Names from files must pass it before they become paths.
bool isPlainFileName(std::string_view name);

} // namespace vn_path
