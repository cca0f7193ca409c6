// Helpers of the socket tests: recorded message boxes and reports, captured
// standard output, the driver's thread, a host-info record with a small
// wavetable, and socket instances hosting the test machines of tests/machines.
#pragma once

#include "vn_hostinfo.h"
#include "vn_library.h"
#include "vn_messagebox.h"
#include "vn_realtime.h"
#include "vn_socket.h"
#include "vn_test_machine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace vn_socket_test {

struct Box {
    std::string text;
    std::string caption;
    int flags;
};

// Records every message box shown while it lives.
class BoxRecorder {
public:
    BoxRecorder() {
        std::lock_guard lock(mutex());
        boxes().clear();
        vn_messagebox::setHandler(record);
    }
    ~BoxRecorder() { vn_messagebox::setHandler(nullptr); }
    BoxRecorder(const BoxRecorder&) = delete;
    BoxRecorder& operator=(const BoxRecorder&) = delete;

    std::vector<Box> all() const {
        std::lock_guard lock(mutex());
        return boxes();
    }
    void clear() {
        std::lock_guard lock(mutex());
        boxes().clear();
    }
    int count(std::string_view text, std::string_view caption) const {
        int found = 0;
        for (const Box& box : all())
            found += box.text == text && box.caption == caption;
        return found;
    }

private:
    static std::mutex& mutex() {
        static std::mutex instance;
        return instance;
    }
    static std::vector<Box>& boxes() {
        static std::vector<Box> instance;
        return instance;
    }
    static int record(std::string_view text, std::string_view caption, int flags) {
        std::lock_guard lock(mutex());
        boxes().push_back(Box{std::string(text), std::string(caption), flags});
        return vn_messagebox::IDOK;
    }
};

// The calling thread counts as the audio driver's while it lives.
class DriversThread {
public:
    DriversThread() { vn_realtime::enter(); }
    ~DriversThread() { vn_realtime::leave(); }
    DriversThread(const DriversThread&) = delete;
    DriversThread& operator=(const DriversThread&) = delete;
};

// Records the reports of threads that must not wait while it lives (the first
// 64, without allocating); the handler installed before comes back afterwards.
class ReportRecorder {
public:
    ReportRecorder() {
        count_.store(0);
        previous_ = vn_realtime::setReportHandler(record);
    }
    ~ReportRecorder() { vn_realtime::setReportHandler(previous_); }
    ReportRecorder(const ReportRecorder&) = delete;
    ReportRecorder& operator=(const ReportRecorder&) = delete;

    // Reports of this level and text.
    int count(std::uint8_t level, std::string_view text) const {
        int found = 0;
        const int recorded = std::min(count_.load(), static_cast<int>(reports_.size()));
        for (int i = 0; i < recorded; ++i)
            found += reports_[static_cast<std::size_t>(i)].level == level &&
                     std::string_view(reports_[static_cast<std::size_t>(i)].text) == text;
        return found;
    }
    int total() const { return count_.load(); }

private:
    struct Report {
        std::uint8_t level;
        char text[512];
    };
    static void record(std::uint8_t level, std::string_view text) noexcept {
        const int at = count_.fetch_add(1);
        if (at >= static_cast<int>(reports_.size()))
            return;
        Report& report = reports_[static_cast<std::size_t>(at)];
        report.level = level;
        const std::size_t length = std::min(text.size(), sizeof report.text - 1);
        std::memcpy(report.text, text.data(), length);
        report.text[length] = '\0';
    }
    static inline std::array<Report, 64> reports_{};
    static inline std::atomic<int> count_{0};
    vn_realtime::ReportHandler previous_ = nullptr;
};

// Captures standard output from construction to text().
class StdoutCapture {
public:
    StdoutCapture() { ::testing::internal::CaptureStdout(); }
    ~StdoutCapture() {
        if (!taken_)
            ::testing::internal::GetCapturedStdout();
    }
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;
    // Ends the capture; call once.
    std::string text() {
        taken_ = true;
        return ::testing::internal::GetCapturedStdout();
    }

private:
    bool taken_ = false;
};

inline int occurrences(const std::string& text, std::string_view part) {
    int found = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++found;
    return found;
}

// A test machine's path without its extension.
inline std::string machinePath(const std::string& name) {
    return std::string(VN_TEST_MACHINES_DIR) + name;
}

// The record of the latest instance of a test machine library.
inline vn_test_record* latestRecord(const std::string& name) {
    void* library = vn_library::load(machinePath(name) + ".so");
    auto latest = reinterpret_cast<vn_test_latest_function>(vn_library::symbol(library, "vn_test_latest"));
    return latest ? latest() : nullptr;
}

// A host-info record as the engine keeps it: 126 BPM, 4 ticks per beat, 44100
// frames per second, and a wavetable of 201 empty slots.
struct Host {
    alignas(8) tvn_hostInfo info{};
    std::vector<Tvn_wavetable_item*> slots = std::vector<Tvn_wavetable_item*>(201, nullptr);

    Host() {
        info.BEATSPERMIN = 126;
        info.TICKSPERBEAT = 4;
        info.SAMPLESPERSEC = 44100;
        info.SAMPLESPERTICK = 5250;
        info.TICKSPERSEC = 8.4f;
        info.WAVE = slots.data();
    }
};

// A socket instance and its host, hosting a test machine.
struct Hosted {
    Host host;
    std::unique_ptr<cSocket> socket = std::make_unique<cSocket>();
    const CMachineInfo* info = nullptr;
    vn_test_record* record = nullptr;

    explicit Hosted(const std::string& name, const std::vector<std::uint8_t>& data = {}) {
        info = socket->init(&host.info, machinePath(name).c_str(), static_cast<std::int32_t>(data.size()),
                            data.empty() ? nullptr : data.data());
        record = latestRecord(name);
    }
    CMachine& machine() const { return *socket->hosted(); }
    CMachineInterface& mi() const { return *socket->hosted()->mi; }
    const std::uint8_t* globals() const { return static_cast<const std::uint8_t*>(mi().GlobalVals); }
    const std::uint8_t* tracks() const { return static_cast<const std::uint8_t*>(mi().TrackVals); }
};

} // namespace vn_socket_test
