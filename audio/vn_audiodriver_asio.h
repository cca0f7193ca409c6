// The ASIO driver: plays the engine's output through an installed ASIO driver
// (Asiolist, KelpASIO). It opens the driver of the configuration's index,
// creates two output channels and renders into their buffers whenever the
// driver calls back, on the driver's thread. All state is the unit's, so at
// most one ASIO driver is open at a time.
//
// The driver's requests (reset, latency change, deferred buffers, the sample
// position) are posted as PM_ASIO and PM_UPDATESAMPLEPOS messages to the
// window set with setWindowHandle: a vn_thread message queue. They are posted
// from a thread of the unit, never from the driver's callback thread; the
// per-buffer ones (AM_BUFFERSWITCH, AM_BUFFERSWITCHTIMEINFO,
// PM_UPDATESAMPLEPOS) carry the latest value and are posted only while the
// window's reader waits for messages, so a window that does not read its
// queue is not flooded.
#pragma once

#include "Asiolist.h"
#include "KelpASIO.h"
#include "vn_audiodriver.h"
#include "vn_thread.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

namespace vn_audiodriver_asio {

// Posted for the driver's requests: wParam the request, lParam the buffer
// index of AM_BUFFERSWITCH and AM_BUFFERSWITCHTIMEINFO (else 0).
inline constexpr std::uint32_t PM_ASIO = 2676;
inline constexpr std::uintptr_t AM_RESETREQUEST = 0;
inline constexpr std::uintptr_t AM_BUFFERSWITCH = 1;
inline constexpr std::uintptr_t AM_BUFFERSWITCHTIMEINFO = 2;
inline constexpr std::uintptr_t AM_LATENCYCHANGED = 3;
// The sample position: high 32 bits in wParam, low 32 bits in lParam.
inline constexpr std::uint32_t PM_UPDATESAMPLEPOS = 2677;

struct cASIOfunc {
    vn_com::ComPtr<IKelpASIO> driver;
    TAsioDriverList driverList;
    TASIOCallbacks callbacks{};
    // The last deferred time-info request (read on the driver's thread only).
    TASIOTime bufferTime{};
    // The two output channels' records while they exist.
    std::unique_ptr<TASIOBufferInfo[]> bufferInfo;
    std::atomic<bool> buffersCreated{false};
    std::atomic<bool> isStarted{false};
    std::int32_t index = 0;
    // The negotiated buffer size in frames.
    std::int32_t bufferSize = 0;
    // The window that receives the messages; 0 for none.
    std::atomic<vn_thread::ThreadId> hnd{0};
    // The sample type of each output channel's buffers.
    std::array<ASIOSampleType, 2> sampleTypes{KelpASIO::ASIOSTInt32LSB, KelpASIO::ASIOSTInt32LSB};
};

extern cASIOfunc ASIOfunc;
// The fill callback of the open driver.
extern std::atomic<Taudiodriver_callback> FillBuffer;

// The window that receives the driver's messages (the configuration sets the
// main window's queue after creating the driver).
void setWindowHandle(vn_thread::ThreadId window);
vn_thread::ThreadId windowHandle();

// The host callbacks handed to the ASIO driver.
void asioBufferSwitch(std::int32_t index, ASIOBool directProcess);
void asioSampleRateDidChange(ASIOSampleRate rate);
// A reset request whose message is a text (our driver modules give one) is
// reported once at level 66 with that text; the others at level 10.
std::int32_t asioMessage(std::int32_t selector, std::int32_t value, void* message, double* opt);
TASIOTime* asioBufferSwitchTimeInfo(TASIOTime* params, std::int32_t index, ASIOBool directProcess);

// The 32-bit integer sample of a rendered value: the 16-bit sample (nearest
// integer, ties to even, held within -32768..32767, NaN gives 0) in the upper
// 16 bits, zeros below.
std::int32_t toSample32(float value);
// Writes frames values of channel (0 left, 1 right) of the interleaved stereo
// frames into a channel buffer of the sample type, from frame offset on.
// Integer types take the 16-bit sample (shifted into the top bits), float types
// the value / 32768 held within -1..1. An unknown type is written as 32-bit
// integers.
void writeChannel(const float* frames, int channel, std::int32_t count, ASIOSampleType type, void* buffer,
                  std::int32_t offset);
// Whether writeChannel knows the type.
bool knownSampleType(ASIOSampleType type);

} // namespace vn_audiodriver_asio

class Tvn_audiodriver_asio : public Tvn_audiodriver {
public:
    Tvn_audiodriver_asio();
    // Closes the ASIO driver when this object opened it.
    ~Tvn_audiodriver_asio() override;

    // index: the driver's index in the list of installed drivers. Opening
    // while a driver is open closes it first. open is true afterwards, also
    // when opening failed.
    void openDriver(std::int32_t index, std::int32_t new_bufferSize, Taudiodriver_callback callback) override;
    // Stops the driver (no callback runs once it returns), disposes of its
    // buffers and releases it. Harmless when closed.
    void closeDriver() override;
};
