/*
 * Reads the ASIO driver registrations from the registry into a list of fixed-size descriptors.
 * ListAsioDrivers enumerates the subkeys of ASIO_PATH and reads each one's CLSID text. It resolves
 * that text through FindDrvPath to an existing module file and parses it into a GUID. A descriptor
 * is appended only when every step succeeds. Names and paths are truncated into 512-byte fields by
 * setField and read back with fieldText.
 */
#include "Asiolist.h"

#include "vn_path.h"
#include "vn_registry.h"
#include "vn_utils.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace {

// Cut to what the field holds with its terminator.
void setField(char (&field)[512], const std::string& text) {
    // One byte is always kept for the terminator: a 600-character text copies 511 characters and
    // zeroes the last byte.
    const std::size_t length = std::min(text.size(), sizeof(field) - 1);
    std::memcpy(field, text.data(), length);
    // The whole tail is cleared, not just one byte, so nothing from an earlier value survives; a
    // 5-character text zeroes 507 bytes.
    std::memset(field + length, 0, sizeof(field) - length);
}

} // namespace

std::string Asiolist::fieldText(const char (&field)[512]) {
    // strnlen stops at 512, so a field without any zero still yields at most 512 characters.
    return std::string(field, strnlen(field, sizeof(field)));
}

void Asiolist::ListAsioDrivers(TAsioDriverList& list) {
    // Earlier contents are dropped even when the ASIO key is missing, so the caller then gets an
    // empty list.
    list.clear();
    std::vector<std::string> names;
    if (const std::optional<vn_registry::Key> key =
            vn_registry::openKeyReadOnly(vn_registry::Root::localMachine, ASIO_PATH)) {
        names = key->subKeyNames();
        vn_utils::put(50, "ASIO: Path found! Number of ASIO-drivers: [" + std::to_string(names.size()) + "]");
    } else {
        vn_utils::put(50, "ASIO: ASIO-Path not found in Registry!");
    }
    // i counts registered subkeys, so the "driver #" in messages is i + 1 even after earlier
    // drivers were skipped and left out of list.
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::optional<vn_registry::Key> driverKey =
            vn_registry::openKeyReadOnly(vn_registry::Root::localMachine, ASIO_PATH + "\\" + names[i]);
        if (!driverKey) {
            vn_utils::put(66, "ASIO: Error opening Registry of driver #" + std::to_string(i + 1));
            continue;
        }
        // A missing CLSID value becomes empty text, which FindDrvPath then cannot find, so the
        // driver is skipped.
        const std::string clsid = driverKey->readString(COM_CLSID).value_or("");
        std::string path;
        // A class with no module key, or whose module file does not exist, is skipped here without
        // a message of its own.
        if (FindDrvPath(clsid, path) != 0)
            continue;
        const std::optional<vn_com::GUID> id = vn_com::stringToGuid(clsid);
        if (!id) {
            vn_utils::put(66, "ASIO: Invalid CLSID [" + clsid + "] of driver #" + std::to_string(i + 1));
            continue;
        }
        // Appended only after all checks pass, so no half-filled descriptor reaches the list.
        TAsioDriverDesc& entry = list.emplace_back();
        entry.id = *id;
        setField(entry.name, names[i]);
        setField(entry.path, path);
    }
}

std::int32_t Asiolist::FindDrvPath(const std::string& clsid, std::string& path) {
    const std::optional<vn_registry::Key> key = vn_registry::openKeyReadOnly(
        vn_registry::Root::classesRoot, "\\" + COM_CLSID + "\\" + clsid + "\\" + INPROC_SERVER);
    if (!key) {
        vn_utils::put(66, "ASIO: Cannot find InprocServer32 of AsioDriver [" + clsid + "]");
        return -1;
    }
    // The value with the empty name holds the module path; when it is absent, path is empty and
    // the result is -1.
    path = key->readString("").value_or("");
    // Only a bare name with no slash or backslash is searched for: "drv" becomes
    // systemFolder()/drv, or windowsFolder()/drv when the first does not exist. A path with a
    // separator is used as it stands.
    if (!path.empty() && path.find_first_of("/\\") == std::string::npos) {
        const std::string fileName = path;
        path = vn_com::systemFolder() + "/" + fileName;
        if (!vn_path::fileExists(path))
            path = vn_com::windowsFolder() + "/" + fileName;
    }
    // The Windows-folder candidate is first checked here; on failure path keeps the last candidate
    // tried.
    return !path.empty() && vn_path::fileExists(path) ? 0 : -1;
}
