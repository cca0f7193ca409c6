// cSocket: one hosted machine behind the socket plug-in's exports. Everything it
// does acts on machine 1 of its virtual song.
#pragma once

#include "MachineInterface.h"
#include "vn_hostinfo.h"
#include "vn_socket_song.h"
#include "vn_socket_trace.h"

#include <cstdint>
#include <memory>
#include <vector>

class cSocket {
public:
    // Most frames one block holds (the sample buffer holds that many stereo frames).
    static constexpr int MOST_FRAMES = 256;

    cSocket() = default;
    ~cSocket();
    cSocket(const cSocket&) = delete;
    cSocket& operator=(const cSocket&) = delete;

    // Builds the virtual song and loads the machine library at path (without its
    // extension) with its data. The machine's description, or nullptr when it
    // cannot be hosted (the instance then does nothing).
    const CMachineInfo* init(tvn_hostInfo* hostInfo, const char* path, std::int32_t size, const void* data);
    void init2(std::int32_t, std::int32_t);
    // The machine's saved data: *data points at a block the instance owns, valid
    // until the next save; the result is its size (0 leaves *data alone).
    std::uint32_t save(void** data);
    void setParam(std::int32_t group, std::int32_t track, std::int32_t index, std::int32_t value);
    std::int32_t getParam(std::int32_t group, std::int32_t track, std::int32_t index);
    const char* describeParam(std::int32_t group, std::int32_t track, std::int32_t index, std::int32_t value);
    // Null samples start a block (the input buffer is cleared); each source's
    // stereo samples are then mixed down into it (and handed to a machine that
    // mixes its inputs itself).
    void setInput(std::int32_t frames, const float* samples, float amplitude, float pan);
    // The machine's work call for the block: WM_WRITE when no input of the block
    // carried a signal, else WM_READWRITE. False (silent) leaves output zeros.
    // An exception of the machine's work breaks it: inside the engine's fault
    // guard the guard hears of it (the engine reports it), elsewhere it is
    // printed once; from then on the machine is not called and output is silence.
    bool getOutput(std::int32_t frames, float* output);
    void setTime_before(std::uint32_t tick);
    // Exceptions of the machine's Tick travel on to the caller's guard.
    void setTime_after(std::uint32_t tick);
    void setNumVoices(std::int32_t voices);
    void customCommand(std::int32_t command);
    // x + 1 (wrapping), with or without an instance.
    static std::int32_t ping(std::int32_t x);

    // True once init has hosted a machine.
    bool ready() const { return ready_; }
    CSong* song() const { return song_.get(); }
    // Machine 1, the hosted machine, or nullptr.
    CMachine* hosted() const { return ready_ ? song_->machine(1) : nullptr; }
    const float* sampleBuffer() const { return samples_; }

private:
    // In a catch block: the machine's work threw.
    void workFailed(const char* routine);

    tvn_hostInfo* hostInfo_ = nullptr;
    std::unique_ptr<CSong> song_;
    bool ready_ = false;
    bool initCalled_ = false;
    bool workBroken_ = false;
    float samples_[2 * MOST_FRAMES] = {};
    // Some input of this block was not silence.
    bool inputSignal_ = false;
    std::vector<std::uint8_t> savedData_;
    // setParam's boxes, reported once each from the driver's thread.
    enum SetParamBox : unsigned {
        globalOutOfIndex,
        trackOutOfIndex,
        trackBlockMissing,
        attributeOutOfBounds
    };
    vn_socket_trace::ReportedOnce reported_;
};
