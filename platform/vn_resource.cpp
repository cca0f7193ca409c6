/*
 * Keeps a process-wide map from (name, type) pairs to byte strings. Every call takes the one
 * mutex, so registering, removing and looking up may run on any thread. A lookup returns its own
 * copy of the stored bytes.
 */
#include "vn_resource.h"

#include <map>
#include <mutex>
#include <utility>

namespace vn_resource {
namespace {

std::mutex tableMutex;

// A function-local static, so the map exists on first use whatever the order of static
// initialization.
std::map<std::pair<std::string, std::string>, std::string>& table() {
    static std::map<std::pair<std::string, std::string>, std::string> resources;
    return resources;
}

} // namespace

void registerResource(std::string_view name, std::string_view type, std::string bytes) {
    std::lock_guard lock(tableMutex);
    table()[{std::string(name), std::string(type)}] = std::move(bytes);
}

void unregisterResource(std::string_view name, std::string_view type) {
    std::lock_guard lock(tableMutex);
    table().erase({std::string(name), std::string(type)});
}

std::optional<std::string> findResource(std::string_view name, std::string_view type) {
    std::lock_guard lock(tableMutex);
    auto found = table().find({std::string(name), std::string(type)});
    if (found == table().end())
        return std::nullopt;
    return found->second;
}

} // namespace vn_resource
