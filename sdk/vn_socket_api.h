// The fifteen exports of the socket plug-in, one declaration shared by the
// engine (which binds them by name) and the plug-in (which defines them).
// Every export takes the socket instance first.
#pragma once

#include "vn_hostinfo.h"
#include "vn_machine_records.h"

#include <cstdint>

extern "C" {

using fSocketCreate = void* (*)();
using fSocketDestroy = void (*)(void* instance);
// Loads and initialises the hosted machine; null when it cannot.
using fSocketInit = const CMachineInfo* (*)(void* instance, tvn_hostInfo* hostInfo, const char* dllPath,
                                            std::int32_t dataSize, void* data);
using fSocketInit2 = void (*)(void* instance, std::int32_t a, std::int32_t b);
// Machine data: sets *data to a block owned by the socket and returns its size.
using fSocketSave = std::uint32_t (*)(void* instance, void** data);
using fSocketSetParam = void (*)(void* instance, std::int32_t group, std::int32_t voice, std::int32_t index,
                                 std::int32_t value);
using fSocketGetParam = std::int32_t (*)(void* instance, std::int32_t group, std::int32_t voice,
                                         std::int32_t index);
using fSocketDescribeParam = const char* (*)(void* instance, std::int32_t group, std::int32_t voice,
                                             std::int32_t index, std::int32_t value);
// Mixes a stereo input into the machine's input; a null buffer clears it.
using fSocketSetInput = void (*)(void* instance, std::int32_t frames, const float* buffer, float amplitude,
                                 float pan);
// Renders frames stereo frames into buffer; false when the machine produced silence.
using fSocketGetOutput = bool (*)(void* instance, std::int32_t frames, float* buffer);
using fSocketSetTime_before = void (*)(void* instance, std::uint32_t tick);
using fSocketSetTime_after = void (*)(void* instance, std::uint32_t tick);
using fSocketSetNumVoices = void (*)(void* instance, std::int32_t voices);
using fSocketCustom = void (*)(void* instance, std::int32_t command);
using fSocketPing = std::int32_t (*)(void* instance, std::int32_t x);

} // extern "C"

// The socket library's file name in the program folder.
inline constexpr const char* SOCKET_LIBRARY_NAME = "vantle_socket_Buzz.so";
// The extension of machine libraries (where the original added ".dll").
inline constexpr const char* MACHINE_LIBRARY_EXTENSION = ".so";
