/*
 * Implements the base driver, which only records whether it is open, plus two helpers shared by
 * drivers: clamping a requested buffer size and reporting an exception caught on a driver's
 * thread. openDriver ignores all three of its arguments.
 */
#include "vn_audiodriver.h"

#include "vn_errors.h"
#include "vn_utils.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <string>

Tvn_audiodriver::~Tvn_audiodriver() = default;

void Tvn_audiodriver::openDriver(std::int32_t index, std::int32_t new_bufferSize,
                                 Taudiodriver_callback callback) {
    (void)index;
    (void)new_bufferSize;
    (void)callback;
    open = true;
}

void Tvn_audiodriver::closeDriver() {
    open = false;
}

std::int32_t Tvn_audiodriver::boundedBufferSize(std::int32_t frames) {
    // For example, 0 becomes 1 and is logged, while 512 passes through quietly.
    const std::int32_t bounded = std::clamp(frames, 1, MAX_BUFFERSIZE);
    if (bounded != frames)
        vn_utils::put(50, "audiodriver: buffer size of " + std::to_string(frames) +
                              " frames is out of range 1.." + std::to_string(MAX_BUFFERSIZE) + " - using " +
                              std::to_string(bounded));
    return bounded;
}

void vn_audiodriver::reportCallbackException(const char* where) noexcept {
    // The text is built in fixed stack buffers. The precisions cut the message to 300 characters
    // and the class name to 120, so the line fits in 512 bytes.
    char text[512];
    try {
        // Rethrowing the exception being handled lets the catch clauses sort it by type. Called
        // outside a catch block, this would end in std::terminate.
        throw;
    } catch (const std::exception& error) {
        char name[128];
        vn_errors::writeClassName(error, name, sizeof name);
        std::snprintf(text, sizeof text, "%s: callback EXCEPTION message=[%.300s], class=[%.120s]", where,
                      error.what(), name);
    } catch (...) {
        std::snprintf(text, sizeof text, "%s: callback EXCEPTION of an unknown class", where);
    }
    vn_utils::putFromAnyThread(99, text);
}
