// ASIO driver access: the ASIO records and constants, the driver object's
// interface, and IKelpASIO, the program's own interface on one driver object.
//
// An ASIO driver is an in-process COM class (vn_com): a module registered
// under HKEY_CLASSES_ROOT\CLSID whose factory creates an object implementing
// IKelpASIOOriginalInterface when asked for the class identifier as the
// interface identifier. Driver modules include this header and nothing else of
// the program.
//
// Records keep the published ASIO layouts with 4-byte packing; where the
// interface says long, they hold 32-bit integers. Records that hold pointers
// are larger than on 32-bit systems.
#pragma once

#include "vn_com.h"

#include <atomic>
#include <cstdint>

using ASIOBool = std::int32_t;
using ASIOError = std::int32_t;
using ASIOSampleRate = double;
using ASIOSampleType = std::int32_t;

#pragma pack(push, 4)

// A 64-bit integer as two 32-bit halves.
struct TASIOInt64 {
    std::uint32_t hi;
    std::uint32_t lo;
};
using TASIOSamples = TASIOInt64;
using TASIOTimeStamp = TASIOInt64; // nanoseconds

struct TASIOTimeInfo {
    double speed;
    TASIOTimeStamp systemTime;
    TASIOSamples samplePosition;
    ASIOSampleRate sampleRate;
    std::uint32_t flags;
    std::uint8_t reserved[12];
};

struct TASIOTimeCode {
    double speed;
    TASIOSamples timeCodeSamples;
    std::uint32_t flags;
    std::uint8_t future[64];
};

struct TASIOTime {
    std::int32_t reserved[4];
    TASIOTimeInfo timeInfo;
    TASIOTimeCode timeCode;
};

struct TASIOClockSource {
    std::int32_t index;
    std::int32_t associatedChannel;
    std::int32_t associatedGroup;
    ASIOBool isCurrentSource;
    char name[32];
};

struct TASIOChannelInfo {
    std::int32_t channel; // in: the channel asked for
    ASIOBool isInput;     // in
    ASIOBool isActive;
    std::int32_t channelGroup;
    ASIOSampleType type;
    char name[32];
};

// One channel of createBuffers: the host fills isInput and channelNum, the
// driver the two buffer halves.
struct TASIOBufferInfo {
    ASIOBool isInput;
    std::int32_t channelNum;
    void* buffers[2];
};

struct TASIOCallbacks {
    void (*bufferSwitch)(std::int32_t doubleBufferIndex, ASIOBool directProcess);
    void (*sampleRateDidChange)(ASIOSampleRate sRate);
    std::int32_t (*asioMessage)(std::int32_t selector, std::int32_t value, void* message, double* opt);
    TASIOTime* (*bufferSwitchTimeInfo)(TASIOTime* params, std::int32_t doubleBufferIndex,
                                       ASIOBool directProcess);
};

#pragma pack(pop)

static_assert(sizeof(TASIOInt64) == 8);
static_assert(sizeof(TASIOTimeInfo) == 48);
static_assert(sizeof(TASIOTimeCode) == 84);
static_assert(sizeof(TASIOTime) == 148);
static_assert(sizeof(TASIOClockSource) == 48);
static_assert(sizeof(TASIOChannelInfo) == 52);
static_assert(sizeof(TASIOBufferInfo) == 8 + 2 * sizeof(void*));
static_assert(sizeof(TASIOCallbacks) == 4 * sizeof(void*));

// The operations of an ASIO driver object, in the order of its operation
// table. Results are ASIO error codes unless noted.
class IKelpASIOOriginalInterface : public vn_com::IUnknown {
public:
    // sysHandle: the message queue (vn_thread) of the window that receives the
    // host's notifications. ASIOTrue on success.
    virtual ASIOBool Init(std::uint32_t sysHandle) = 0;
    virtual void GetDriverName(char* name) = 0;     // at most 32 bytes with the zero
    virtual std::int32_t GetDriverVersion() = 0;    // a plain number
    virtual void GetErrorMessage(char* string) = 0; // at most 124 bytes with the zero
    virtual ASIOError Start() = 0;
    // No callback runs once it returns.
    virtual ASIOError Stop() = 0;
    virtual ASIOError GetChannels(std::int32_t* numInputChannels, std::int32_t* numOutputChannels) = 0;
    virtual ASIOError GetLatencies(std::int32_t* inputLatency, std::int32_t* outputLatency) = 0;
    virtual ASIOError GetBufferSize(std::int32_t* minSize, std::int32_t* maxSize, std::int32_t* preferredSize,
                                    std::int32_t* granularity) = 0;
    virtual ASIOError CanSampleRate(ASIOSampleRate sampleRate) = 0;
    virtual ASIOError GetSampleRate(ASIOSampleRate* sampleRate) = 0;
    virtual ASIOError SetSampleRate(ASIOSampleRate sampleRate) = 0;
    virtual ASIOError GetClockSources(TASIOClockSource* clocks, std::int32_t* numSources) = 0;
    virtual ASIOError SetClockSource(std::int32_t reference) = 0;
    virtual ASIOError GetSamplePosition(TASIOSamples* sPos, TASIOTimeStamp* tStamp) = 0;
    virtual ASIOError GetChannelInfo(TASIOChannelInfo* info) = 0;
    virtual ASIOError CreateBuffers(TASIOBufferInfo* bufferInfos, std::int32_t numChannels,
                                    std::int32_t bufferSize, TASIOCallbacks* callbacks) = 0;
    virtual ASIOError DisposeBuffers() = 0;
    virtual ASIOError ControlPanel() = 0;
    virtual ASIOError Future(std::int32_t selector, void* opt) = 0;
    virtual ASIOError OutputReady() = 0;

protected:
    ~IKelpASIOOriginalInterface() = default;
};

// The program's interface on one driver object: the same operations.
class IKelpASIO : public vn_com::IUnknown {
public:
    virtual ASIOBool Init(std::uint32_t sysHandle) = 0;
    virtual void GetDriverName(char* name) = 0;
    virtual std::int32_t GetDriverVersion() = 0;
    virtual void GetErrorMessage(char* string) = 0;
    virtual ASIOError Start() = 0;
    virtual ASIOError Stop() = 0;
    virtual ASIOError GetChannels(std::int32_t* numInputChannels, std::int32_t* numOutputChannels) = 0;
    virtual ASIOError GetLatencies(std::int32_t* inputLatency, std::int32_t* outputLatency) = 0;
    virtual ASIOError GetBufferSize(std::int32_t* minSize, std::int32_t* maxSize, std::int32_t* preferredSize,
                                    std::int32_t* granularity) = 0;
    virtual ASIOError CanSampleRate(ASIOSampleRate sampleRate) = 0;
    virtual ASIOError GetSampleRate(ASIOSampleRate* sampleRate) = 0;
    virtual ASIOError SetSampleRate(ASIOSampleRate sampleRate) = 0;
    virtual ASIOError GetClockSources(TASIOClockSource* clocks, std::int32_t* numSources) = 0;
    virtual ASIOError SetClockSource(std::int32_t reference) = 0;
    virtual ASIOError GetSamplePosition(TASIOSamples* sPos, TASIOTimeStamp* tStamp) = 0;
    virtual ASIOError GetChannelInfo(TASIOChannelInfo* info) = 0;
    virtual ASIOError CreateBuffers(TASIOBufferInfo* bufferInfos, std::int32_t numChannels,
                                    std::int32_t bufferSize, TASIOCallbacks* callbacks) = 0;
    virtual ASIOError DisposeBuffers() = 0;
    virtual ASIOError ControlPanel() = 0;
    virtual ASIOError Future(std::int32_t selector, void* opt) = 0;
    virtual ASIOError OutputReady() = 0;

protected:
    ~IKelpASIO() = default;
};

// Wraps one driver object; the last Release destroys it, which releases the
// driver object.
class TKelpASIO final : public IKelpASIO {
public:
    // Creates the driver object of the class clsid; okay tells whether one was
    // obtained. The new object holds one reference.
    TKelpASIO(const vn_com::GUID& clsid, bool& okay);
    TKelpASIO(const TKelpASIO&) = delete;
    TKelpASIO& operator=(const TKelpASIO&) = delete;

    vn_com::HRESULT QueryInterface(const vn_com::GUID& iid, void** object) override;
    std::uint32_t AddRef() override;
    std::uint32_t Release() override;

    ASIOBool Init(std::uint32_t sysHandle) override;
    void GetDriverName(char* name) override;
    std::int32_t GetDriverVersion() override;
    void GetErrorMessage(char* string) override;
    ASIOError Start() override;
    ASIOError Stop() override;
    ASIOError GetChannels(std::int32_t* numInputChannels, std::int32_t* numOutputChannels) override;
    ASIOError GetLatencies(std::int32_t* inputLatency, std::int32_t* outputLatency) override;
    ASIOError GetBufferSize(std::int32_t* minSize, std::int32_t* maxSize, std::int32_t* preferredSize,
                            std::int32_t* granularity) override;
    ASIOError CanSampleRate(ASIOSampleRate sampleRate) override;
    ASIOError GetSampleRate(ASIOSampleRate* sampleRate) override;
    ASIOError SetSampleRate(ASIOSampleRate sampleRate) override;
    ASIOError GetClockSources(TASIOClockSource* clocks, std::int32_t* numSources) override;
    ASIOError SetClockSource(std::int32_t reference) override;
    ASIOError GetSamplePosition(TASIOSamples* sPos, TASIOTimeStamp* tStamp) override;
    ASIOError GetChannelInfo(TASIOChannelInfo* info) override;
    ASIOError CreateBuffers(TASIOBufferInfo* bufferInfos, std::int32_t numChannels, std::int32_t bufferSize,
                            TASIOCallbacks* callbacks) override;
    ASIOError DisposeBuffers() override;
    ASIOError ControlPanel() override;
    ASIOError Future(std::int32_t selector, void* opt) override;
    ASIOError OutputReady() override;

    // The driver's COM object; empty when none was created.
    vn_com::ComPtr<IKelpASIOOriginalInterface> asioDriverInterface;

private:
    ~TKelpASIO();
    std::atomic<std::uint32_t> references_{1};
};

namespace KelpASIO {

inline constexpr ASIOBool ASIOFalse = 0;
inline constexpr ASIOBool ASIOTrue = 1;

// Error codes
inline constexpr ASIOError ASE_OK = 0;
inline constexpr ASIOError ASE_SUCCESS = 0x3F4847A0; // the answer of Future to a supported selector
inline constexpr ASIOError ASE_NOTPRESENT = -1000;
inline constexpr ASIOError ASE_HWMALFUNCTION = -999;
inline constexpr ASIOError ASE_INVALIDPARAMETER = -998;
inline constexpr ASIOError ASE_INVALIDMODE = -997;
inline constexpr ASIOError ASE_SPNOTADVANCING = -996;
inline constexpr ASIOError ASE_NOCLOCK = -995;
inline constexpr ASIOError ASE_NOMEMORY = -994;

// asioMessage selectors
inline constexpr std::int32_t kAsioSelectorSupported = 1;
inline constexpr std::int32_t kAsioEngineVersion = 2;
inline constexpr std::int32_t kAsioResetRequest = 3;
inline constexpr std::int32_t kAsioBufferSizeChange = 4;
inline constexpr std::int32_t kAsioResyncRequest = 5;
inline constexpr std::int32_t kAsioLatenciesChanged = 6;
inline constexpr std::int32_t kAsioSupportsTimeInfo = 7;
inline constexpr std::int32_t kAsioSupportsTimeCode = 8;
inline constexpr std::int32_t kAsioSupportsInputMonitor = 9;

// TASIOTimeInfo flags
inline constexpr std::uint32_t kSystemTimeValid = 1;
inline constexpr std::uint32_t kSamplePositionValid = 2;
inline constexpr std::uint32_t kSampleRateValid = 4;
inline constexpr std::uint32_t kSpeedValid = 8;
inline constexpr std::uint32_t kSampleRateChanged = 16;
inline constexpr std::uint32_t kClockSourceChanged = 32;

// Sample types of TASIOChannelInfo (little-endian)
inline constexpr ASIOSampleType ASIOSTInt16LSB = 16;
inline constexpr ASIOSampleType ASIOSTInt24LSB = 17; // packed, 3 bytes
inline constexpr ASIOSampleType ASIOSTInt32LSB = 18;
inline constexpr ASIOSampleType ASIOSTFloat32LSB = 19; // -1.0 to 1.0
inline constexpr ASIOSampleType ASIOSTFloat64LSB = 20;

inline std::int64_t asioInt64ToInt64(const TASIOInt64& value) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(value.hi) << 32 | value.lo);
}
inline TASIOInt64 int64ToAsioInt64(std::int64_t value) {
    const auto bits = static_cast<std::uint64_t>(value);
    return {static_cast<std::uint32_t>(bits >> 32), static_cast<std::uint32_t>(bits)};
}

// The most recently created access object while it lives; nullptr otherwise.
extern std::atomic<TKelpASIO*> PSELF;

// Creates an access object for the class clsid: driver holds it when a driver
// object was obtained (true), and is empty otherwise (false).
bool CreateKelpASIO(const vn_com::GUID& clsid, vn_com::ComPtr<IKelpASIO>& driver);

} // namespace KelpASIO
