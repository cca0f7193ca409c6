// The installed ASIO drivers, from the registry stand-in: every subkey of
// HKEY_LOCAL_MACHINE\Software\ASIO names a driver and holds its class
// identifier in the value "CLSID"; the class's InprocServer32 key names the
// driver's module (vn_com).
#pragma once

#include "vn_com.h"

#include <cstdint>
#include <string>
#include <vector>

struct TAsioDriverDesc {
    vn_com::GUID id;
    char name[512]; // zero-terminated, at most 511 characters
    char path[512]; // zero-terminated, at most 511 characters
};
static_assert(sizeof(TAsioDriverDesc) == 1040);

using TAsioDriverList = std::vector<TAsioDriverDesc>;

namespace Asiolist {

inline const std::string ASIO_PATH = "\\Software\\ASIO"; // under HKEY_LOCAL_MACHINE
inline const std::string COM_CLSID = "CLSID";
inline const std::string INPROC_SERVER = "InprocServer32";

// Fills list with the registered drivers whose module file exists, in the
// registry's order: indexes count only the drivers that are present. Logs the
// number of registered drivers, or that there are none, at level 50.
void ListAsioDrivers(TAsioDriverList& list);

// The module path of the class with that identifier text: 0 when the file
// exists, -1 otherwise (path may then hold a path that was tried). A bare file
// name is looked for in the system folder, then in the Windows folder
// (vn_com::systemFolder, vn_com::windowsFolder).
std::int32_t FindDrvPath(const std::string& clsid, std::string& path);

// The text of a zero-terminated field.
std::string fieldText(const char (&field)[512]);

} // namespace Asiolist
