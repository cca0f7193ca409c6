/*
 * Hosts one machine inside a virtual CSong and turns the socket's exports into calls on that
 * machine. init must succeed first and sets ready_; until then the other entry points return early
 * with zeros or null, apart from ping and getOutput's own checks. Parameter calls address the
 * machine's global, track and attribute blocks through 8-bit address parts. setInput collects a
 * mono mix of a block's inputs in samples_, and getOutput runs the machine's work call on that mix
 * and clears the signal flag for the next block. A work call that throws sets workBroken_, and
 * every later block is silence.
 */
#include "vn_socket.h"

#include "vn_faultguard.h"
#include "vn_socket_machine.h"
#include "vn_socket_trace.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>

using vn_socket_machine::valueWidth;
using vn_socket_machine::writeValue;
using vn_socket_trace::box;
using vn_socket_trace::boxOrReport;
using vn_socket_trace::format;
using vn_socket_trace::print;

namespace {

// A field of the engine's host info, which the audio thread writes.
std::int32_t hostField(std::int32_t& field) {
    // A relaxed atomic load reads the field whole while the audio thread writes it, with no
    // ordering against the other fields.
    return std::atomic_ref<std::int32_t>(field).load(std::memory_order_relaxed);
}

const char* machineName(const CMachine& machine) {
    // An empty string instead of null keeps the %s in the trace messages well defined.
    return machine.minfo && machine.minfo->Name ? machine.minfo->Name : "";
}

} // namespace

cSocket::~cSocket() {
    box("end of socket::destroy()", "Socket");
    song_.reset();
}

const CMachineInfo* cSocket::init(tvn_hostInfo* hostInfo, const char* path, std::int32_t size,
                                  const void* data) {
    // initCalled_ is set before any check, so even a failed init is never retried on this
    // instance.
    if (initCalled_) {
        print("socket: cSocket::init() was called before; the instance stays as it is\n");
        return nullptr;
    }
    initCalled_ = true;
    if (!hostInfo || !path) {
        print("socket: cSocket::init() needs the host info and a machine path\n");
        return nullptr;
    }
    print("\nsocket: cSocket::init(%s)...\n", path);
    hostInfo_ = hostInfo;
    print("socket: cSocket::init, hostInfo=%p\n", static_cast<void*>(hostInfo));
    try {
        print("socket: Creating virtual song...\n");
        song_ = std::make_unique<CSong>("Gear");
        // The same host info block is handed to the song, and to the song's master machine, as
        // their master info.
        auto* masterInfo = reinterpret_cast<CMasterInfo*>(hostInfo);
        song_->hostInfo = hostInfo;
        song_->masterInfo = masterInfo;
        song_->masterMachine->pMasterInfo = masterInfo;
        const std::int32_t samplesPerSec = hostField(hostInfo->SAMPLESPERSEC);
        print("socket: cSocket::init() - got parent host info: BPM=%d, TPB=%d, SmpPerTick=%d, SmpPerSec=%d\n",
              hostField(hostInfo->BEATSPERMIN), hostField(hostInfo->TICKSPERBEAT),
              hostField(hostInfo->SAMPLESPERTICK), samplesPerSec);
        song_->InitDSP(samplesPerSec);
        // Both load failures drop the song and leave ready_ false, so hosted() keeps returning
        // nullptr.
        if (!song_->Load(path, size, data)) {
            box("Song did not load. Exiting socket...", "DozaViruru", vn_socket_trace::MB_ICONINFORMATION);
            print("socket: the machine did not load; this instance hosts nothing\n");
            song_.reset();
            return nullptr;
        }
        // The same size and data are passed a second time, to machine 1's mox_load2, after the
        // song's own Load.
        if (!song_->machine(1)->mox_load2(size, data)) {
            print("socket: the machine did not load; this instance hosts nothing\n");
            song_.reset();
            return nullptr;
        }
    } catch (const std::exception& exception) {
        print("socket: cSocket::init() failed: %s\n", exception.what());
        song_.reset();
        return nullptr;
    } catch (...) {
        print("socket: cSocket::init() failed: unknown exception\n");
        song_.reset();
        return nullptr;
    }
    print("socket: end of cSocket::init()\n\n");
    // ready_ is set only after both loads succeed; from here on hosted() gives machine 1.
    ready_ = true;
    return song_->machine(1)->minfo;
}

void cSocket::init2(std::int32_t, std::int32_t) {
    print("socket: init2() was used for debugging. Don't use it. It is done automatically on init().\n");
}

std::uint32_t cSocket::save(void** data) {
    // Every failure returns 0 and leaves savedData_ and *data as they were.
    if (!ready_)
        return 0;
    CMachineDataOutputInt stream;
    try {
        hosted()->mi->Save(&stream);
    } catch (int number) {
        print("Exception #%d in socket.cMachineInterface->Save()\n", number);
        return 0;
    } catch (const std::exception& exception) {
        print("Exception [%s] in socket.cMachineInterface->Save()\n", exception.what());
        return 0;
    } catch (...) {
        print("Exception in socket.cMachineInterface->Save()\n");
        return 0;
    }
    // The size must fit int32 even though the result is uint32.
    if (stream.bytes().size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
        print("socket: the machine's data is too large to save\n");
        return 0;
    }
    // The instance keeps the bytes, so the pointer it hands out stays valid until the next save
    // replaces them.
    savedData_ = std::move(stream.bytes());
    if (savedData_.empty() || !data)
        return 0;
    *data = savedData_.data();
    return static_cast<std::uint32_t>(savedData_.size());
}

void cSocket::setParam(std::int32_t group32, std::int32_t track32, std::int32_t index32, std::int32_t value) {
    if (!ready_)
        return;
    // Each address part is an 8-bit value.
    const int group = static_cast<std::uint8_t>(group32);
    const int track = static_cast<std::uint8_t>(track32);
    const int index = static_cast<std::uint8_t>(index32);
    CMachine& machine = *hosted();
    const CMachineInfo& info = *machine.minfo;
    const char* name = machineName(machine);
    print("socket: [%s] setParam(%d, %d, %d):=%d\n", name, group, track, index, value);

    if (group == 1) {
        if (index >= info.numGlobalParameters) {
            boxOrReport(reported_, globalOutOfIndex, name, name,
                        "Error! out of index: socket.setParam(%d, %d, %d):=%d\n", group, track, index, value);
            return;
        }
        auto* block = static_cast<std::uint8_t*>(machine.mi->GlobalVals);
        if (!block) {
            print("Error! NULL pointer: socket.setParam(%d, %d, %d):=%d\n", group, track, index, value);
            return;
        }
        const auto slot = static_cast<std::size_t>(index);
        // The last value is recorded before the width check, so getParam returns it even when
        // nothing reaches the machine's block.
        std::atomic_ref<std::int32_t>(machine.lastGlobalValues[slot]).store(value, std::memory_order_relaxed);
        const CMachineParameter& parameter = machine.parameter(index);
        // A parameter type whose width is zero gets no write at all.
        if (valueWidth(parameter.Type) == 0) {
            print("ERROR\n");
            return;
        }
        // globalSlots holds each global parameter's byte offset within GlobalVals.
        writeValue(block + machine.globalSlots[slot], parameter.Type, value);
    } else if (group == 2) {
        if (index >= info.numTrackParameters) {
            boxOrReport(reported_, trackOutOfIndex, name, name,
                        "Error! out of index: socket.setParam(%d, %d, %d):=%d\n", group, track, index, value);
            return;
        }
        if (track >= machine.trackCount) {
            print("Error! out of tracks: socket.setParam(%d, %d, %d):=%d\n", group, track, index, value);
            return;
        }
        auto* block = static_cast<std::uint8_t*>(machine.mi->TrackVals);
        if (!block) {
            boxOrReport(reported_, trackBlockMissing, name, name,
                        "Error! NULL pointer! socket.setParam(%d, %d, %d):=%d\n", group, track, index, value);
            return;
        }
        // Last track values are stored track by track: track 2, index 3, with 5 track parameters
        // lands in slot 13.
        std::atomic_ref<std::int32_t>(
            machine.lastTrackValues[static_cast<std::size_t>(track * info.numTrackParameters + index)])
            .store(value, std::memory_order_relaxed);
        const CMachineParameter& parameter = machine.parameter(info.numGlobalParameters + index);
        if (valueWidth(parameter.Type) == 0) {
            print("ERROR\n");
            return;
        }
        // The byte address is the parameter's offset plus track times trackBlockSize: offset 4,
        // block size 6 and track 2 give byte 16.
        writeValue(block + machine.trackSlots[static_cast<std::size_t>(index)] +
                       static_cast<std::size_t>(track) * static_cast<std::size_t>(machine.trackBlockSize),
                   parameter.Type, value);
    } else if (group == 3) {
        if (index >= info.numAttributes) {
            boxOrReport(reported_, attributeOutOfBounds, name, "debug",
                        "Error! out of bounds: socket.setParam(%d, %d, %d):=%d\n", group, track, index,
                        value);
            return;
        }
        if (!machine.mi->AttrVals) {
            print("Error! NULL pointer: socket.setParam(%d, %d, %d):=%d\n", group, track, index, value);
            return;
        }
        // A song written for another version of the machine may hold values the
        // machine does not declare; the machine gets them clamped.
        const CMachineAttribute& attribute = *info.Attributes[index];
        // Taking the smaller of the two bounds keeps std::clamp's low <= high rule. With MinValue
        // 0 and MaxValue 100, a value of 150 gives 100; if MinValue exceeds MaxValue, every value
        // gives MaxValue.
        const std::int32_t clamped =
            std::clamp(value, std::min(attribute.MinValue, attribute.MaxValue), attribute.MaxValue);
        if (clamped != value)
            print("socket: [%s] attribute %d [%s] = %d is outside %d..%d; the machine gets %d\n", name, index,
                  attribute.Name ? attribute.Name : "", value, attribute.MinValue, attribute.MaxValue,
                  clamped);
        vn_socket_machine::writeAttribute(machine.mi->AttrVals, index, clamped);
        // The machine hears of every attribute change (a loaded song sets them
        // after the machine's Init).
        machine.mi->AttributesChanged();
    }
}

// The engine polls the last values without the song's lock while the audio
// thread's ticks write them.
static std::int32_t lastValue(const std::int32_t& value) {
    // atomic_ref needs a non-const reference, so the const is cast away; the load never writes.
    return std::atomic_ref<std::int32_t>(const_cast<std::int32_t&>(value)).load(std::memory_order_relaxed);
}

std::int32_t cSocket::getParam(std::int32_t group32, std::int32_t track32, std::int32_t index32) {
    if (!ready_)
        return 0;
    const int group = static_cast<std::uint8_t>(group32);
    const int track = static_cast<std::uint8_t>(track32);
    const int index = static_cast<std::uint8_t>(index32);
    const CMachine& machine = *hosted();
    const CMachineInfo& info = *machine.minfo;
    // An error boxes and returns 0, so a returned 0 is either a real value or an error.
    auto outOfBounds = [&] {
        box(format("Error! out of bounds: socket.getParam(%d, %d, %d)\n", group, track, index), "debug");
        return 0;
    };
    if (group == 1) {
        if (index >= info.numGlobalParameters)
            return outOfBounds();
        return lastValue(machine.lastGlobalValues[static_cast<std::size_t>(index)]);
    }
    if (group == 2) {
        // Tracks are bounded by maxTracks() rather than the current trackCount, so stored values
        // of tracks beyond the active count can still be read.
        if (index >= info.numTrackParameters || track >= machine.maxTracks())
            return outOfBounds();
        return lastValue(
            machine.lastTrackValues[static_cast<std::size_t>(track * info.numTrackParameters + index)]);
    }
    if (group == 3) {
        if (index >= info.numAttributes)
            return outOfBounds();
        // Attributes are read from the machine's own block, not from a recorded copy.
        return machine.mi->AttrVals ? vn_socket_machine::readAttribute(machine.mi->AttrVals, index) : 0;
    }
    return 0;
}

// The track is ignored. Track parameters are numbered after the globals in DescribeValue, and
// attributes (group 3) get nullptr.
const char* cSocket::describeParam(std::int32_t group32, std::int32_t, std::int32_t index32,
                                   std::int32_t value) {
    if (!ready_)
        return nullptr;
    const int group = static_cast<std::uint8_t>(group32);
    const int index = static_cast<std::uint8_t>(index32);
    const CMachine& machine = *hosted();
    const CMachineInfo& info = *machine.minfo;
    if (group == 1 && index < info.numGlobalParameters)
        return machine.mi->DescribeValue(index, value);
    if (group == 2 && index < info.numTrackParameters)
        return machine.mi->DescribeValue(info.numGlobalParameters + index, value);
    return nullptr;
}

void cSocket::setInput(std::int32_t frames, const float* samples, float amplitude, float) {
    if (!ready_)
        return;
    std::int32_t n = frames;
    // samples_ holds MOST_FRAMES frames, so longer blocks are cut to fit.
    if (n > MOST_FRAMES) {
        print("invalid numSamples: %d, max=%d\n", n, MOST_FRAMES);
        n = MOST_FRAMES;
    }
    if (n <= 0)
        return;
    // A call with null samples starts a block: the first 2n floats are cleared and the signal flag
    // is reset.
    if (!samples) {
        std::fill_n(samples_, 2 * n, 0.0f);
        inputSignal_ = false;
        return;
    }
    const bool signal = amplitude != 0.0f &&
                        std::any_of(samples, samples + 2 * n, [](float sample) { return sample != 0.0f; });
    // The flag is OR-ed across sources, so one non-silent input makes the whole block read-write.
    inputSignal_ = inputSignal_ || signal;
    CMachine& machine = *hosted();
    // A machine that mixes its inputs itself hears each of them; its mono
    // buffer holds the mix as well.
    if ((machine.minfo->Flags & MIF_DOES_INPUT_MIXING) && machine.pex)
        machine.pex->Input(const_cast<float*>(samples), n, amplitude);
    if (!signal)
        return;
    // Each frame adds the channel average times amplitude: L 0.4, R 0.2 and amplitude 1 add 0.3.
    const float half = amplitude / 2.0f;
    for (std::int32_t i = 0; i < n; ++i)
        samples_[i] += (samples[2 * i] + samples[2 * i + 1]) * half;
}

bool cSocket::getOutput(std::int32_t frames, float* output) {
    if (!output)
        return false;
    // Negative frame counts count as 0, so the fills below never get a negative length.
    const std::int32_t requested = std::max(frames, 0);
    if (!ready_) {
        std::fill_n(output, 2 * static_cast<std::size_t>(requested), 0.0f);
        return false;
    }
    const std::int32_t n = std::min(requested, MOST_FRAMES);
    // Frames beyond the buffer are zeroed: 300 requested computes 256 and zeroes the last 44
    // frames, which is 88 floats.
    if (requested > n) {
        print("invalid numSamples: %d, max=%d\n", requested, MOST_FRAMES);
        std::fill(output + 2 * n, output + 2 * static_cast<std::size_t>(requested), 0.0f);
    }
    if (workBroken_) {
        std::fill_n(output, 2 * static_cast<std::size_t>(n), 0.0f);
        return false;
    }
    // A machine with no input signal in this block is only to write (and may
    // answer that its output is silent); one with input reads and writes.
    const int mode = inputSignal_ ? WM_READWRITE : WM_WRITE;
    // With no signal in this block, the mono buffer is cleared, so the machine only sees silence.
    if (!inputSignal_)
        std::fill_n(samples_, n, 0.0f);
    // The flag is reset, so the next block starts out silent unless setInput reports a signal.
    inputSignal_ = false;
    CMachine& machine = *hosted();
    bool result = false;
    // Both flags go through WorkMonoToStereo, which receives the dry mono signal already copied
    // into both output channels.
    if (machine.minfo->Flags & (MIF_DOES_INPUT_MIXING | MIF_MONO_TO_STEREO)) {
        // Mono-to-stereo effects add to the dry signal they find in the output.
        for (std::int32_t i = 0; i < n; ++i)
            output[2 * i] = output[2 * i + 1] = samples_[i];
        try {
            // When the call throws, result stays false and the output below is zeroed.
            result = machine.mi->WorkMonoToStereo(samples_, output, n, mode);
        } catch (...) {
            workFailed("WorkMonoToStereo");
        }
    } else {
        try {
            result = machine.mi->Work(samples_, n, mode);
        } catch (...) {
            workFailed("Work");
        }
        // The mono samples go to both channels.
        if (result)
            for (std::int32_t i = 0; i < n; ++i)
                output[2 * i] = output[2 * i + 1] = samples_[i];
    }
    // A machine that answers false has no output in this block.
    if (!result)
        std::fill_n(output, 2 * n, 0.0f);
    return result;
}

void cSocket::workFailed(const char* routine) {
    // Set first, so later blocks skip the machine even if the reporting below fails.
    workBroken_ = true;
    char exception[200];
    try {
        // The rethrow sorts the exception by type; the %.180s width keeps the message inside the
        // 200-byte buffer.
        throw;
    } catch (int number) {
        std::snprintf(exception, sizeof exception, "Exception #%d", number);
    } catch (const std::exception& error) {
        std::snprintf(exception, sizeof exception, "Exception [%.180s]", error.what());
    } catch (...) {
        std::snprintf(exception, sizeof exception, "Exception");
    }
    // Inside the engine's guard the engine reports it, with the routine.
    char text[320];
    std::snprintf(text, sizeof text, "%s in socket.cMachineInterface->%s()", exception, routine);
    // noteException returning false means no guard is active, so the text is printed instead.
    if (!vn_faultguard::noteException(text))
        print("%s\n", text);
}

void cSocket::setTime_before(std::uint32_t) {
    // ResetParams runs before the tick time is set, and setTime_after then calls the machine's
    // Tick.
    if (ready_)
        hosted()->ResetParams();
}

void cSocket::setTime_after(std::uint32_t) {
    if (ready_)
        hosted()->mi->Tick();
}

void cSocket::setNumVoices(std::int32_t voices) {
    if (!ready_)
        return;
    CMachine& machine = *hosted();
    // Traced: 20 voices with maxTracks 16 gives 16, and -3 gives 0. trackCount and the machine
    // both get the clamped count.
    const std::int32_t count = std::clamp(voices, 0, machine.maxTracks());
    if (count != voices)
        print("socket: setNumVoices(%d): the machine runs 0 to %d tracks; using %d\n", voices,
              machine.maxTracks(), count);
    machine.trackCount = static_cast<std::uint16_t>(count);
    machine.mi->SetNumTracks(count);
}

void cSocket::customCommand(std::int32_t command) {
    if (ready_)
        hosted()->mi->Command(command);
}

std::int32_t cSocket::ping(std::int32_t x) {
    // Adding in unsigned arithmetic avoids signed overflow, so INT32_MAX + 1 wraps to INT32_MIN.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(x) + 1u);
}
