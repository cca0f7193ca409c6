// The audio driver interface: a front end opens a driver with a device index,
// a buffer size in frames and the fill callback; the driver calls the callback
// on its own thread whenever it needs a buffer, until it is closed. The base
// class is also the driver for an unknown type: opening and closing it only
// flips open, and it never asks for audio.
#pragma once

#include "vn_render.h"

#include <cstdint>

class Tvn_audiodriver {
public:
    // Frames per buffer: the callback gets this field as its frame count.
    std::int32_t bufferSize = 0;
    // Opened and not closed since.
    bool open = false;

    // Most frames a buffer holds (32768 interleaved stereo floats).
    static constexpr std::int32_t MAX_BUFFERSIZE = STATICBUFFERSIZE / 2;

    Tvn_audiodriver() = default;
    virtual ~Tvn_audiodriver();
    Tvn_audiodriver(const Tvn_audiodriver&) = delete;
    Tvn_audiodriver& operator=(const Tvn_audiodriver&) = delete;

    virtual void openDriver(std::int32_t index, std::int32_t new_bufferSize, Taudiodriver_callback callback);
    virtual void closeDriver();

    // frames held within 1..MAX_BUFFERSIZE; a level-50 message when that
    // changes it.
    static std::int32_t boundedBufferSize(std::int32_t frames);
};

namespace vn_audiodriver {
// Inside a catch block on a driver's thread: reports the exception being
// handled at level 99 as "<where>: callback EXCEPTION message=[...], class=[...]"
// (or "... of an unknown class"), composed without allocating the text.
void reportCallbackException(const char* where) noexcept;
} // namespace vn_audiodriver
