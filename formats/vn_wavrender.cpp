#include "vn_wavrender.h"

#include "vn_atomic.h"
#include "vn_errors.h"
#include "vn_machines.h"
#include "vn_render.h"
#include "vn_song.h"
#include "vn_song_lock.h"
#include "vn_types.h"
#include "vn_utils.h"
#include "vn_wav.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

// Restores RENDER on every way out, and gives up a recording that was not
// completed: only a whole render replaces the target.
class RenderScope {
public:
    RenderScope(tvn_hostInfo& host, const std::string& fileName)
        : host_(host), fileName_(fileName), render_(loadRelaxed(host.RENDER)) {}
    ~RenderScope() {
        if (recording_) {
            vn_utils::writeWave_cancel();
            try {
                vn_utils::put(20, "Tvn_song.asWAV: the render did not complete; nothing was written to [" +
                                      fileName_ + "]");
            } catch (...) {
                // Already leaving with an error, which is reported.
            }
        }
        storeRelaxed(host_.RENDER, render_);
    }
    RenderScope(const RenderScope&) = delete;
    RenderScope& operator=(const RenderScope&) = delete;

    void recording(bool open) { recording_ = open; }

private:
    tvn_hostInfo& host_;
    const std::string& fileName_;
    bool render_;
    bool recording_ = false;
};

std::int32_t percentOf(std::int32_t tick, std::int32_t begin, float perTick) {
    const double percent = std::nearbyint(static_cast<double>(std::int64_t{tick} - begin) * perTick);
    return std::isfinite(percent) ? static_cast<std::int32_t>(std::clamp(percent, -1.0e9, 1.0e9)) : 0;
}

} // namespace

bool Tvn_song::asWAV(const std::string& filName, std::int32_t machine) {
    vn_utils::put(1, "Tvn_song.asWAV - begin");
    const vn_render::FlushDenormals denormals;
    tvn_hostInfo& host = HOSTINFO;
    const Tvn_machine* source = nullptr;
    std::int32_t begin = 0;
    std::int32_t end = 0;
    std::int32_t bufferFrames = 0;
    {
        const Tvn_songLock lock(*this);
        if (RENDERTREE.empty()) {
            vn_utils::put(66, "Nothing to render (renderTree is empty)");
            return false;
        }
        if (machine < 0)
            machine = RENDERTREE.back() ? RENDERTREE.back()->RENDER : -1;
        if (machine < 0 || machine >= MACHINES->NUM ||
            static_cast<std::size_t>(machine) >= MACHINES->ITEM.size() ||
            !MACHINES->ITEM[static_cast<std::size_t>(machine)])
            throw ERangeError("Tvn_song.asWAV: there is no machine #" + std::to_string(machine) +
                              " to render");
        source = MACHINES->ITEM[static_cast<std::size_t>(machine)].get();

        begin = host.TICKLOOPBEGIN;
        end = host.TICKLOOPEND;
        if (begin < 0 || end <= begin) {
            vn_utils::put(66, "Nothing to render (the loop from tick " + std::to_string(begin) + " to tick " +
                                  std::to_string(end) + " is empty)");
            return false;
        }
        if (loadRelaxed(host.SAMPLESPERTICK) < 1) {
            vn_utils::put(66, "Nothing to render (a tick is shorter than one frame)");
            return false;
        }
        bufferFrames = host.BUFFERSIZE;
    }
    if (bufferFrames == 0)
        bufferFrames = vn_wavrender::DEFAULT_BUFFER_FRAMES;
    bufferFrames = std::min(bufferFrames, vn_wavrender::MAX_BUFFER_FRAMES);

    RenderScope scope(host, filName);
    vn_utils::writeWave_begin(filName);
    scope.recording(true);
    auto buffer = std::make_unique<TstaticFloatBuffer>();

    // Playing before the step to the loop begin, so that its first tick gets its
    // tick calls also when the song was stopped.
    storeRelaxed(host.RENDER, false);
    storeRelaxed(host.PLAYING, true);
    gotoTick(static_cast<std::uint32_t>(begin));
    const float perTick = 100.0f / static_cast<float>(std::int64_t{end} - begin);

    // Each call of the render loop stops at the end of a tick at the latest, so
    // that the last tick of the loop ends the render exactly, whatever tempo the
    // ticks on the way set. The song's lock is held for one buffer at a time.
    const std::int64_t loopTicks = std::int64_t{end} - begin;
    std::int64_t ticksDone = 0;
    while (ticksDone < loopTicks) {
        const std::int32_t tick = loadRelaxed(host.TICKPOS);
        vn_utils::put(1, "Tvn_song.asWAV - " + std::to_string(percentOf(tick, begin, perTick)) +
                             "% - pos=" + std::to_string(tick) + " / " + std::to_string(end));
        std::int32_t frames = 0;
        bool stalled = false;
        {
            const Tvn_songLock lock(*this);
            while (frames < bufferFrames && ticksDone < loopTicks) {
                const std::int32_t restOfTick =
                    loadRelaxed(host.SAMPLESPERTICK) - loadRelaxed(host.POSINTICK);
                if (restOfTick < 1) {
                    vn_utils::put(66, "Tvn_song.asWAV: the song stopped advancing at tick " +
                                          std::to_string(loadRelaxed(host.TICKPOS)));
                    stalled = true;
                    break;
                }
                const std::int32_t part = std::min(bufferFrames - frames, restOfTick);
                renderOneBuffer(static_cast<std::uint16_t>(part));
                std::copy_n(source->BUFOUT->data(), 2 * static_cast<std::size_t>(part),
                            buffer->data() + 2 * static_cast<std::size_t>(frames));
                frames += part;
                if (part == restOfTick)
                    ++ticksDone;
            }
        }
        // This thread may report: a machine's fault shows while the render goes on.
        vn_utils::flushLog();
        if (stalled)
            return false; // the recording is given up on the way out
        vn_utils::writeWAV_floatData(buffer.get(), frames);
    }

    vn_utils::put(1, "Tvn_song.asWAV - close...");
    scope.recording(false);
    vn_utils::writeWave_end();
    return true;
}
