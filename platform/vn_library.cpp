/*
 * Loads shared libraries with dlopen and finds their symbols with dlsym, but checks a table of
 * in-process modules first. load() and symbol() both consult the module table under one mutex, and
 * both record why they failed in a per-thread text that lastError() returns. A module's handle is
 * the address of its record, so symbol() tells a module handle from a library handle by searching
 * the records for that address. unregisterModule() only marks a record, so handles given out
 * earlier keep pointing at it.
 */
#include "vn_library.h"

#include "vn_path.h"

#include <dlfcn.h>
#include <map>
#include <memory>
#include <mutex>

namespace vn_library {
namespace {

// A registered in-process module. Records are never freed: a handle handed out
// stays a valid address that can never belong to another module or library.
struct Module {
    std::string name;
    // Searched through std::less<>, so symbol() can look up the caller's C string without building
    // a std::string.
    std::map<std::string, void*, std::less<>> symbols;
    bool registered = false;
};

// Guards modulesByName and every record in it.
std::mutex modulesMutex;
std::map<std::string, std::unique_ptr<Module>, std::less<>> modulesByName;

// Kept per thread, so a failure on one thread does not overwrite the text another thread is about
// to read through lastError().
thread_local std::string errorText;

Module* registeredModule(std::string_view fileName) {
    auto found = modulesByName.find(fileName);
    return found != modulesByName.end() && found->second->registered ? found->second.get() : nullptr;
}

// The record a handle points to, or nullptr for any other handle.
Module* moduleOfHandle(const void* handle) {
    // A linear scan by address: a handle from dlopen matches no record and falls through to dlsym.
    for (const auto& [name, module] : modulesByName)
        if (module.get() == handle)
            return module.get();
    return nullptr;
}

void* openFile(const std::string& path) {
    // Clears any earlier dynamic-linker error, so the dlerror() below reports this dlopen only.
    dlerror();
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle) {
        errorText.clear();
    } else {
        const char* reason = dlerror();
        errorText = reason ? reason : path + ": cannot be loaded";
    }
    return handle;
}

} // namespace

void* load(std::string_view name) {
    if (name.empty()) {
        errorText = "empty library name";
        return nullptr;
    }
    if (name.find('\0') != std::string_view::npos) {
        errorText = "library name contains a zero byte";
        return nullptr;
    }
    {
        std::lock_guard lock(modulesMutex);
        // Only the file name is matched, exactly and with case, so "plugins/foo.so" returns the
        // module registered as "foo.so".
        if (Module* module = registeredModule(vn_path::extractFileName(name))) {
            errorText.clear();
            return module;
        }
    }
    // Either separator marks a path, which goes straight to the file system and is never looked
    // for in the program folder.
    if (name.find_first_of("/\\") != std::string_view::npos)
        return openFile(vn_path::resolve(name));
    // A plain name: the program folder first. A file found there is the one
    // loaded (or the failure reported), as the program folder comes first.
    std::string local = vn_path::resolve(vn_path::programFolder() + std::string(name));
    if (vn_path::fileExists(local))
        return openFile(local);
    return openFile(std::string(name));
}

void* symbol(void* handle, const char* name) {
    if (!handle || !name) {
        errorText = !handle ? "no library handle" : "no symbol name";
        return nullptr;
    }
    {
        std::lock_guard lock(modulesMutex);
        if (Module* module = moduleOfHandle(handle)) {
            if (!module->registered) {
                errorText = module->name + ": module is no longer registered";
                return nullptr;
            }
            auto found = module->symbols.find(std::string_view(name));
            // A symbol registered with a null address counts as undefined.
            if (found == module->symbols.end() || !found->second) {
                errorText = module->name + ": undefined symbol: " + name;
                return nullptr;
            }
            errorText.clear();
            return found->second;
        }
    }
    dlerror();
    void* address = dlsym(handle, name);
    const char* reason = dlerror();
    // A null address is reported as a failure too.
    if (reason || !address) {
        errorText = reason ? reason : std::string("symbol has no address: ") + name;
        return nullptr;
    }
    errorText.clear();
    return address;
}

std::string lastError() {
    return errorText;
}

void registerModule(std::string_view name, const std::vector<std::pair<std::string, void*>>& symbols) {
    std::lock_guard lock(modulesMutex);
    auto found = modulesByName.find(name);
    if (found == modulesByName.end()) {
        auto module = std::make_unique<Module>();
        module->name = std::string(name);
        found = modulesByName.emplace(module->name, std::move(module)).first;
    }
    Module& module = *found->second;
    // The old table is dropped first, so a symbol left out of the new list is no longer found.
    module.symbols.clear();
    for (const auto& [symbolName, address] : symbols)
        module.symbols[symbolName] = address;
    module.registered = true;
}

void unregisterModule(std::string_view name) {
    std::lock_guard lock(modulesMutex);
    auto found = modulesByName.find(name);
    if (found == modulesByName.end())
        return;
    found->second->registered = false;
    found->second->symbols.clear();
}

} // namespace vn_library
