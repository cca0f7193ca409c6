// The stand-in for the COM services that in-process driver objects need:
// class identifiers, reference-counted interfaces, and CoCreateInstance.
//
// A class is registered in the registry stand-in as in Windows: the default
// value of HKEY_CLASSES_ROOT\CLSID\{class identifier}\InprocServer32 names the
// module, a shared library. CoCreateInstance loads it (vn_library) and calls
// its exported factory
//
//     extern "C" vn_com::HRESULT vantle_com_create(const vn_com::GUID* clsid,
//                                                  const vn_com::GUID* iid, void** object);
//
// which creates an object of the class and stores a pointer to its interface
// iid (one reference, released by the caller) in *object, or answers an error
// code and stores nullptr. Interfaces are C++ classes derived from
// vn_com::IUnknown; the module and the program are built by the same compiler.
//
// A module registered by a bare file name is looked for in the program folder,
// the system folder, the Windows folder and then by the system's library
// search. The system and Windows folders (GetSystemDirectory and
// GetWindowsDirectory) are $VANTLE_SYSTEM_FOLDER and $VANTLE_WINDOWS_FOLDER,
// or else the program folder; setSystemFolder and setWindowsFolder replace
// them (an empty text goes back to the default).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vn_com {

using HRESULT = std::int32_t;

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002);
inline constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003);
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005);
inline constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000E);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057);
inline constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = static_cast<HRESULT>(0x80040111);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154);
inline constexpr HRESULT CO_E_DLLNOTFOUND = static_cast<HRESULT>(0x800401F8);
inline constexpr HRESULT CO_E_ERRORINDLL = static_cast<HRESULT>(0x800401F9);

inline constexpr std::uint32_t CLSCTX_INPROC_SERVER = 1;

inline constexpr bool succeeded(HRESULT result) {
    return result >= 0;
}

// A class or interface identifier (16 bytes, as TGUID).
struct GUID {
    std::uint32_t Data1 = 0;
    std::uint16_t Data2 = 0;
    std::uint16_t Data3 = 0;
    std::array<std::uint8_t, 8> Data4{};

    friend bool operator==(const GUID&, const GUID&) = default;
};
static_assert(sizeof(GUID) == 16);

// {00000000-0000-0000-C000-000000000046}
inline constexpr GUID IID_IUnknown = {0, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

// The identifier of its text "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (hex
// digits of either case, braces required, nothing around it); nothing for any
// other text.
std::optional<GUID> stringToGuid(std::string_view text);
// The text of an identifier: braces and upper-case digits.
std::string guidToString(const GUID& guid);

// The base of every interface.
class IUnknown {
public:
    virtual HRESULT QueryInterface(const GUID& iid, void** object) = 0;
    virtual std::uint32_t AddRef() = 0;
    virtual std::uint32_t Release() = 0;

protected:
    ~IUnknown() = default;
};

// Holds one reference to an interface.
template <typename T>
class ComPtr {
public:
    ComPtr() = default;
    // Takes over a reference the caller holds.
    static ComPtr adopt(T* pointer) {
        ComPtr held;
        held.pointer_ = pointer;
        return held;
    }
    ComPtr(const ComPtr& other) : pointer_(other.pointer_) {
        if (pointer_)
            pointer_->AddRef();
    }
    ComPtr(ComPtr&& other) noexcept : pointer_(std::exchange(other.pointer_, nullptr)) {}
    ComPtr& operator=(ComPtr other) noexcept {
        std::swap(pointer_, other.pointer_);
        return *this;
    }
    ~ComPtr() { reset(); }

    void reset() {
        if (T* old = std::exchange(pointer_, nullptr))
            old->Release();
    }
    T* get() const { return pointer_; }
    T* operator->() const { return pointer_; }
    explicit operator bool() const { return pointer_ != nullptr; }

private:
    T* pointer_ = nullptr;
};

// The exported factory's name and type.
inline constexpr const char* FACTORY_NAME = "vantle_com_create";
using FactoryFunction = HRESULT (*)(const GUID* clsid, const GUID* iid, void** object);

// Per-thread initialisation count: the first call on a thread answers S_OK,
// later ones S_FALSE; each wants a CoUninitialize.
HRESULT CoInitialize(void* reserved);
void CoUninitialize();
// Calls of CoInitialize on this thread not yet matched by CoUninitialize.
int initialisations();

// Creates an object of the registered class clsid and stores its interface iid
// in *object (nullptr on failure). outer must be nullptr (no aggregation);
// context must include CLSCTX_INPROC_SERVER. Results: S_OK,
// REGDB_E_CLASSNOTREG (no InprocServer32 key or an empty path),
// CO_E_DLLNOTFOUND (the module cannot be loaded), CO_E_ERRORINDLL (it has no
// factory), CLASS_E_NOAGGREGATION, E_INVALIDARG, E_POINTER, or the factory's
// answer (a success with no object counts as E_NOINTERFACE).
HRESULT CoCreateInstance(const GUID& clsid, IUnknown* outer, std::uint32_t context, const GUID& iid,
                         void** object);
// Why the last failing CoCreateInstance of this thread failed; empty after a
// success.
std::string lastError();

// The folders searched for modules and drivers registered by a bare file
// name, without a trailing separator.
std::string systemFolder();
std::string windowsFolder();
void setSystemFolder(std::string_view folder);
void setWindowsFolder(std::string_view folder);

} // namespace vn_com
