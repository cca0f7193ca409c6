// The fifteen exports of vantle_socket_Buzz.so. Each takes the instance first
// and catches everything its machine throws, except setTime_after: the engine
// guards its tick calls itself and reports what the machine's Tick throws.
#include "vn_socket.h"
#include "vn_socket_api.h"
#include "vn_socket_trace.h"

#include <exception>
#include <mutex>
#include <new>
#include <set>
#include <type_traits>

// Gives each export default visibility, so its name stays in the library's dynamic symbol table,
// where the engine looks it up, even when other symbols are built hidden.
#define VN_SOCKET_EXPORT __attribute__((visibility("default")))

using vn_socket_trace::print;

namespace {

// Instances live until destroy or the end of the process (the engine never
// destroys them); the list keeps them reachable and lets destroy refuse
// pointers that are not instances.
std::mutex instancesMutex;
// Allocated and never deleted, so the set is never destroyed at process exit, and a destroy that
// runs late in shutdown still finds a live set.
std::set<cSocket*>* instances = new std::set<cSocket*>;

// A plain cast with no check: only destroy tests membership in instances, and every other export
// trusts the pointer it is given.
cSocket* socketOf(void* instance) {
    return static_cast<cSocket*>(instance);
}

// Must be called from inside a catch handler, because the bare throw rethrows the exception being
// handled. An int is printed as a number, a std::exception by its message, and any other type by
// the export's name alone.
void reportException(const char* exportName) {
    try {
        throw;
    } catch (int number) {
        print("Exception #%d in socket.%s()\n", number, exportName);
    } catch (const std::exception& exception) {
        print("Exception [%s] in socket.%s()\n", exception.what(), exportName);
    } catch (...) {
        print("Exception in socket.%s()\n", exportName);
    }
}

} // namespace

extern "C" {

VN_SOCKET_EXPORT void* create() {
    print("socket: dll is creating new instance of a BUZZ-socket...\n");
    try {
        // The nothrow form returns null when allocation fails instead of throwing, but an
        // exception from cSocket's constructor still reaches the catch below.
        auto* socket = new (std::nothrow) cSocket;
        if (socket) {
            // The lock covers only the insert; the pointer is handed back after the lock is
            // released.
            std::lock_guard lock(instancesMutex);
            instances->insert(socket);
        }
        // Null when allocation failed, and in that case nothing is recorded in the set.
        return socket;
    } catch (...) {
        reportException("create");
        return nullptr;
    }
}

VN_SOCKET_EXPORT void destroy(void* instance) {
    print("socket: dll is destroying an instance of a BUZZ-socket...\n");
    if (!instance)
        return;
    try {
        {
            std::lock_guard lock(instancesMutex);
            // erase returns 0 for a pointer that create never returned or that was already
            // destroyed, so a second destroy of the same pointer is refused rather than deleting
            // it twice.
            if (instances->erase(socketOf(instance)) == 0) {
                print("socket: destroy() of something that is no instance\n");
                return;
            }
        }
        // Deleted outside the lock, after its entry is gone, so no concurrent destroy can reach
        // the same object.
        delete socketOf(instance);
    } catch (...) {
        reportException("destroy");
    }
}

VN_SOCKET_EXPORT const CMachineInfo* init(void* instance, tvn_hostInfo* hostInfo, const char* dllPath,
                                          std::int32_t dataSize, void* data) {
    // A null dllPath prints as an empty string rather than passing null to %s.
    print("socket: dll is initializing BUZZ-machine [%s]\n", dllPath ? dllPath : "");
    if (!instance)
        return nullptr;
    try {
        // Passes on cSocket::init's description pointer; the result is null for a null instance or
        // when init throws.
        return socketOf(instance)->init(hostInfo, dllPath, dataSize, data);
    } catch (...) {
        reportException("init");
        return nullptr;
    }
}

VN_SOCKET_EXPORT void init2(void* instance, std::int32_t a, std::int32_t b) {
    print("socket: dll is initializing (2) BUZZ-machine...\n");
    if (instance)
        socketOf(instance)->init2(a, b);
}

VN_SOCKET_EXPORT std::uint32_t save(void* instance, void** data) {
    print("socket: dll is saving Machine Data of BUZZ-machine...\n");
    if (!instance)
        return 0;
    try {
        // Passes on cSocket::save's result, which is 0 for a null instance or when save throws.
        return socketOf(instance)->save(data);
    } catch (...) {
        reportException("save");
        return 0;
    }
}

VN_SOCKET_EXPORT void setParam(void* instance, std::int32_t group, std::int32_t voice, std::int32_t index,
                               std::int32_t value) {
    if (!instance)
        return;
    try {
        socketOf(instance)->setParam(group, voice, index, value);
    } catch (...) {
        reportException("setParam");
    }
}

VN_SOCKET_EXPORT std::int32_t getParam(void* instance, std::int32_t group, std::int32_t voice,
                                       std::int32_t index) {
    if (!instance)
        return 0;
    try {
        return socketOf(instance)->getParam(group, voice, index);
    } catch (...) {
        reportException("getParam");
        return 0;
    }
}

VN_SOCKET_EXPORT const char* describeParam(void* instance, std::int32_t group, std::int32_t voice,
                                           std::int32_t index, std::int32_t value) {
    if (!instance)
        return nullptr;
    try {
        return socketOf(instance)->describeParam(group, voice, index, value);
    } catch (...) {
        reportException("describeParam");
        return nullptr;
    }
}

VN_SOCKET_EXPORT void setInput(void* instance, std::int32_t frames, const float* buffer, float amplitude,
                               float pan) {
    if (!instance)
        return;
    try {
        socketOf(instance)->setInput(frames, buffer, amplitude, pan);
    } catch (...) {
        reportException("setInput");
    }
}

VN_SOCKET_EXPORT bool getOutput(void* instance, std::int32_t frames, float* buffer) {
    if (!instance)
        return false;
    try {
        // False both for a null instance and when the machine throws, so the engine cannot tell
        // these cases apart by the result.
        return socketOf(instance)->getOutput(frames, buffer);
    } catch (...) {
        reportException("getOutput");
        return false;
    }
}

VN_SOCKET_EXPORT void setTime_before(void* instance, std::uint32_t tick) {
    if (instance)
        socketOf(instance)->setTime_before(tick);
}

VN_SOCKET_EXPORT void setTime_after(void* instance, std::uint32_t tick) {
    if (instance)
        socketOf(instance)->setTime_after(tick);
}

VN_SOCKET_EXPORT void setNumVoices(void* instance, std::int32_t voices) {
    if (!instance)
        return;
    try {
        socketOf(instance)->setNumVoices(voices);
    } catch (...) {
        reportException("setNumVoices");
    }
}

VN_SOCKET_EXPORT void customCommand(void* instance, std::int32_t command) {
    print("socket-dll: custom command...\n");
    if (!instance)
        return;
    try {
        socketOf(instance)->customCommand(command);
    } catch (...) {
        reportException("customCommand");
    }
}

VN_SOCKET_EXPORT std::int32_t ping(void* instance, std::int32_t x) {
    print("socket-dll: ping [%d]...\n", x);
    (void)instance; // valid with any instance, even before init
    // ping is a static member, so the answer depends only on x, never on the instance.
    return cSocket::ping(x);
}

} // extern "C"

// The exports have the shapes the engine binds them with.
static_assert(std::is_same_v<decltype(&create), fSocketCreate>);
// Each assertion stops the build if an export's signature stops matching its pointer type, so a
// call bound by name cannot be made with the wrong arguments.
static_assert(std::is_same_v<decltype(&destroy), fSocketDestroy>);
static_assert(std::is_same_v<decltype(&init), fSocketInit>);
static_assert(std::is_same_v<decltype(&init2), fSocketInit2>);
static_assert(std::is_same_v<decltype(&save), fSocketSave>);
static_assert(std::is_same_v<decltype(&setParam), fSocketSetParam>);
static_assert(std::is_same_v<decltype(&getParam), fSocketGetParam>);
static_assert(std::is_same_v<decltype(&describeParam), fSocketDescribeParam>);
static_assert(std::is_same_v<decltype(&setInput), fSocketSetInput>);
static_assert(std::is_same_v<decltype(&getOutput), fSocketGetOutput>);
static_assert(std::is_same_v<decltype(&setTime_before), fSocketSetTime_before>);
static_assert(std::is_same_v<decltype(&setTime_after), fSocketSetTime_after>);
static_assert(std::is_same_v<decltype(&setNumVoices), fSocketSetNumVoices>);
static_assert(std::is_same_v<decltype(&customCommand), fSocketCustom>);
static_assert(std::is_same_v<decltype(&ping), fSocketPing>);
