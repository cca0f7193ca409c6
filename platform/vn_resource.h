// The program's named resources: blocks of bytes that the program registers at
// start (from wherever it keeps them) and looks up by name and type.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vn_resource {

// Registers (or replaces) the resource name of the type (e.g. "RAW").
void registerResource(std::string_view name, std::string_view type, std::string bytes);
// Removes a resource; unknown names are ignored.
void unregisterResource(std::string_view name, std::string_view type);
// A copy of the resource's bytes, or nothing when no such resource is registered.
// Names and types are compared as written.
std::optional<std::string> findResource(std::string_view name, std::string_view type);

} // namespace vn_resource
