// Library loading: the stand-in for LoadLibrary/GetProcAddress.
// A plain name is looked for in the program folder first (ignoring case), then
// by the system's search; a path is normalised and resolved ignoring case.
// Libraries are loaded with every symbol bound at once and are never unloaded.
// Tests can register in-process modules that load() returns instead of a file.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vn_library {

// A handle of the library, or nullptr (lastError() tells why).
void* load(std::string_view name);

// The address of an exported symbol, or nullptr when the library has none
// (lastError() tells why).
void* symbol(void* handle, const char* name);

// Why the last load() or symbol() of this thread failed; empty after a success.
std::string lastError();

// Makes load() of name, or of any path whose file name is exactly name, return
// an in-process module whose symbols are the given table (tests). Registering a
// name again replaces its table; the handle stays the same.
void registerModule(std::string_view name, const std::vector<std::pair<std::string, void*>>& symbols);
// Removes a registered module: later loads of its name go to the file system,
// and symbol() on a handle obtained before gives nullptr.
void unregisterModule(std::string_view name);

} // namespace vn_library
