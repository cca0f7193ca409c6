// A song whose generator and effect are real machine libraries hosted by the
// real socket plug-in: the render loop makes their signal, a machine that
// crashes in its Tick or its Work is reported once while the song plays on, and
// what a machine asks of its host on the driver's thread is reported without a box.
#include "vn_allocation_count.h"
#include "vn_connection.h"
#include "vn_faultguard.h"
#include "vn_library.h"
#include "vn_machine.h"
#include "vn_machines.h"
#include "vn_messagebox.h"
#include "vn_path.h"
#include "vn_pattern.h"
#include "vn_render.h"
#include "vn_song.h"
#include "vn_test_machine.h"
#include "vn_test_support.h"
#include "vn_wait.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

namespace {

// Counts the message boxes shown while it lives.
class BoxCount {
public:
    // Resets the shared count before installing the handler, so a total covers only boxes shown
    // during this object's life.
    BoxCount() {
        shown.store(0);
        vn_messagebox::setHandler(count);
    }
    // Removing the handler on destruction keeps count from being called once the test is over.
    ~BoxCount() { vn_messagebox::setHandler(nullptr); }
    // Copies are refused: a copy's destructor would remove the handler while the original still
    // counts.
    BoxCount(const BoxCount&) = delete;
    BoxCount& operator=(const BoxCount&) = delete;
    int total() const { return shown.load(); }

private:
    // Returning IDOK answers every box as if it were confirmed, so the code that shows it carries
    // on.
    static int count(std::string_view, std::string_view, int) {
        ++shown;
        return vn_messagebox::IDOK;
    }
    // Static and atomic because the handler is a plain function with no object, and boxes may be
    // shown from a render thread; every BoxCount reads this one counter.
    static inline std::atomic<int> shown{0};
};

// Fixture for every test here: it fills a Gear folder under the test's program folder with copies
// of the test machine libraries and gives each test a fresh song.
class SocketEngineTest : public vn_test::EngineTest {
protected:
    std::unique_ptr<Tvn_song> song;

    SocketEngineTest() {
        // The machines live in the program's Gear folder; the socket next to the
        // programs in the build folder.
        const std::string gear = programFolder.makeFolder("Gear");
        // Generators and Effects are the two subfolders the tests load machines from and
        // latestRecord searches.
        programFolder.makeFolder("Gear/Generators");
        programFolder.makeFolder("Gear/Effects");
        link("vn_test_generator", gear + "Generators/");
        link("vn_test_tickcrash", gear + "Generators/");
        link("vn_test_workcrash", gear + "Generators/");
        link("vn_test_workthrows", gear + "Generators/");
        link("vn_test_writeonly", gear + "Generators/");
        link("vn_test_hostcalls", gear + "Generators/");
        link("vn_test_effect", gear + "Effects/");
        link("vn_test_effectthrows", gear + "Effects/");
        song = std::make_unique<Tvn_song>();
        vn_path::setProgramFolder(VN_BUILD_FOLDER);
    }

    // Copied: a link in Gear leading out of it is refused.
    static void link(const std::string& machine, const std::string& folder) {
        std::filesystem::copy_file(std::string(VN_TEST_MACHINES_DIR) + machine + ".so",
                                   folder + machine + ".so");
    }

    // The record of the latest instance of a machine of this test's Gear folder.
    vn_test_record* latestRecord(const std::string& name) const {
        // Generators are searched first; the first folder holding the library wins.
        for (const char* folder : {"Gear/Generators/", "Gear/Effects/"}) {
            const std::string library = programFolder.path() + folder + name + ".so";
            if (!std::filesystem::exists(library))
                continue;
            // The record comes from the library's own vn_test_latest export, so the call must
            // follow the Add of the instance it should describe; after a later Add of the same
            // machine it would return that one.
            auto latest = reinterpret_cast<vn_test_latest_function>(
                vn_library::symbol(vn_library::load(library), "vn_test_latest"));
            // Null when the library exports no vn_test_latest.
            return latest ? latest() : nullptr;
        }
        return nullptr;
    }

    // Linear search of the song's machine list by pointer; -1 when the machine is not in this
    // song, which connect would pass on as the source index.
    std::int32_t indexOf(const Tvn_machine* machine) const {
        for (std::int32_t i = 0; i < song->MACHINES->NUM; ++i)
            if (song->MACHINES->ITEM[i].get() == machine)
                return i;
        return -1;
    }

    // Joins source into target at full level and centred pan, then rebuilds what the render uses;
    // every expected level in these tests assumes these two values.
    void connect(Tvn_machine* source, Tvn_machine* target) {
        Tvn_connection* connection = target->CONS->Add(indexOf(source));
        // At 1.0 the source arrives unscaled before panning.
        connection->MULT = 1.0f;
        // 0.5 is the middle: the expected outputs below show each side receiving half the source's
        // level, 126 becoming 63.
        connection->POS = 0.5f;
        target->PATTERNS->UpdateNumVoicesInGroup(0);
        // Voices and render tree are updated after the connection is in place; the render tree
        // size check in the first test relies on this rebuild.
        song->createRenderTree();
    }
};

// The generator feeds the effect; the effect and the crashing generator feed the master; three
// buffers are rendered and every frame checked.
TEST_F(SocketEngineTest, RealMachinesPlayThroughTheSocketAndACrashingTickIsReported) {
    Tvn_machine* master = song->MACHINES->Add(MT_MASTER, "Master");
    Tvn_machine* generator =
        song->MACHINES->Add(MT_GENERATOR, song->BUZZGEARDIR + "/Generators/vn_test_generator");
    vn_test_record* generatorRecord = latestRecord("vn_test_generator");
    Tvn_machine* effect = song->MACHINES->Add(MT_EFFECT, song->BUZZGEARDIR + "/Effects/vn_test_effect");
    Tvn_machine* crashing =
        song->MACHINES->Add(MT_GENERATOR, song->BUZZGEARDIR + "\\Generators\\vn_test_tickcrash");
    ASSERT_TRUE(generator->SOCKET.READY);
    ASSERT_TRUE(effect->SOCKET.READY);
    ASSERT_TRUE(crashing->SOCKET.READY);
    EXPECT_EQ(generator->NAME, "VN Test Generator");
    EXPECT_EQ(effect->NAME, "VN Test Effect");
    // Entries 1 to 3 of PARAMDECLS as reported through the socket for the test generator.
    EXPECT_EQ(generator->PARAMDECLS[1]->NUM, 5);
    EXPECT_EQ(generator->PARAMDECLS[2]->NUM, 2);
    EXPECT_EQ(generator->PARAMDECLS[3]->NUM, 2);
    connect(generator, effect);
    connect(effect, master);
    connect(crashing, master);
    // All four machines are in the render tree: master, generator, effect and the crashing one.
    ASSERT_EQ(song->RENDERTREE.size(), 4u);

    tvn_hostInfo& host = song->HOSTINFO;
    // 200 frames a tick, starting at the tick's beginning, so several ticks fall within each
    // 512-frame buffer.
    host.SAMPLESPERTICK = 200;
    host.POSINTICK = 0;
    host.PLAYING = true;
    // Counted from here so ticks made while machines were added do not count.
    const int ticksBefore = generatorRecord->ticks;
    for (int buffer = 0; buffer < 3; ++buffer) {
        song->renderOneBuffer(512);
        // Generator: 126 in both channels; the effect's input is their mean,
        // its output 126 left and 63 right; each source reaches the master at
        // half its level on both sides (pan in the middle), the crashing
        // generator with 126 in both channels.
        const float* effectOut = effect->BUFOUT->data();
        const float* out = master->BUFOUT->data();
        for (int i = 0; i < 512; ++i) {
            ASSERT_EQ(effectOut[2 * i], 126.0f) << buffer << "/" << i;
            ASSERT_EQ(effectOut[2 * i + 1], 63.0f) << buffer << "/" << i;
            // Left: the effect's 126 and the crashing generator's 126, each halved, 126 in all;
            // right: 63 halved plus 63, 94.5. The crashing machine's Work still adds its signal.
            ASSERT_EQ(out[2 * i], 63.0f + 63.0f) << buffer << "/" << i;
            ASSERT_EQ(out[2 * i + 1], 31.5f + 63.0f) << buffer << "/" << i;
        }
    }
    // 1536 frames of 200 each: 7 tick steps, every one of them a crash of the
    // crashing machine's Tick, caught by the engine's guard and reported once;
    // the repeats are counted in the log (at 2 and 4 so far).
    EXPECT_EQ(host.TICKPOS, 7);
    // The working generator got all 7 ticks, so the crash of another machine's Tick skipped none.
    EXPECT_EQ(generatorRecord->ticks - ticksBefore, 7);
    EXPECT_EQ(log.count(60,
                        "\r\n!!!!!!!!!!\r\n!! EXCEPTION IN [VN Test Tick Crash] [VN Test Tick Crash] tick: "
                        "Acess violation \r\n!!!!!!!!!!!\r\n"),
              1);
    EXPECT_TRUE(log.contains(1, "[VN Test Tick Crash]: the same fault again in its tick, 4 repeats so far"));
    // A crash in Tick does not mark the machine broken, unlike one in Work in the tests below.
    EXPECT_FALSE(crashing->BROKEN);
}

// A write-only generator feeds the effect, which feeds the master; the effect's work mode follows
// whether its input carries a signal.
TEST_F(SocketEngineTest, MachinesAreToldWhetherTheirInputCarriesASignal) {
    Tvn_machine* master = song->MACHINES->Add(MT_MASTER, "Master");
    Tvn_machine* generator =
        song->MACHINES->Add(MT_GENERATOR, song->BUZZGEARDIR + "/Generators/vn_test_writeonly");
    vn_test_record* generatorRecord = latestRecord("vn_test_writeonly");
    Tvn_machine* effect = song->MACHINES->Add(MT_EFFECT, song->BUZZGEARDIR + "/Effects/vn_test_effect");
    vn_test_record* effectRecord = latestRecord("vn_test_effect");
    ASSERT_TRUE(generator->SOCKET.READY);
    ASSERT_TRUE(effect->SOCKET.READY);
    connect(generator, effect);
    connect(effect, master);
    song->HOSTINFO.SAMPLESPERTICK = 200;
    song->HOSTINFO.PLAYING = true;

    // The generator, told to write only, is heard through the effect.
    song->renderOneBuffer(256);
    // The generator has no inputs, so it is asked only to write; the effect, with a live source,
    // reads and writes.
    EXPECT_EQ(generatorRecord->lastWorkMode, WM_WRITE);
    EXPECT_EQ(effectRecord->lastWorkMode, WM_READWRITE);
    const float* out = master->BUFOUT->data();
    for (int i = 0; i < 256; ++i) {
        // Effect levels 126 left and 63 right, halved by the centred pan: 63 and 31.5.
        ASSERT_EQ(out[2 * i], 63.0f) << i;
        ASSERT_EQ(out[2 * i + 1], 31.5f) << i;
    }
    // Muted, it sends silence: the effect is told to write only.
    generator->MUTED = true;
    song->renderOneBuffer(256);
    EXPECT_EQ(effectRecord->lastWorkMode, WM_WRITE);
    // 512 floats are the 256 stereo frames.
    for (int i = 0; i < 512; ++i)
        ASSERT_EQ(out[i], 0.0f) << i;
}

// Waits for a message of the logging thread.
bool waitFor(const vn_test::LogCapture& log, std::uint8_t level, const std::string& text) {
    // The log is written by another thread, so the check is repeated until it holds rather than
    // made once.
    return vn_test::waitUntil([&] { return log.contains(level, text); });
}

// Shared by the two Work-crash tests, which expect it exactly once at level 66.
const std::string WORK_CRASH_REPORT =
    "\r\n!!!!!!!!!!\r\n!! EXCEPTION IN [VN Test Work Crash] [VN Test Work Crash] work: Acess violation - the "
    "machine is silent from now on; save your work and check the machine\r\n!!!!!!!!!!!\r\n";

// The plain generator and the crashing one both feed the master; four buffers of 512 frames are
// rendered on a separate thread.
TEST_F(SocketEngineTest, AMachineWhoseWorkCrashesIsReportedOnceAndStaysSilentWhileTheSongPlaysOn) {
    Tvn_machine* master = song->MACHINES->Add(MT_MASTER, "Master");
    Tvn_machine* generator =
        song->MACHINES->Add(MT_GENERATOR, song->BUZZGEARDIR + "/Generators/vn_test_generator");
    Tvn_machine* crashing =
        song->MACHINES->Add(MT_GENERATOR, song->BUZZGEARDIR + "/Generators/vn_test_workcrash");
    vn_test_record* crashingRecord = latestRecord("vn_test_workcrash");
    ASSERT_TRUE(crashing->SOCKET.READY);
    connect(generator, master);
    connect(crashing, master);
    tvn_hostInfo& host = song->HOSTINFO;
    host.SAMPLESPERTICK = 200;
    host.PLAYING = true;
    // The render runs on a thread of its own, as a driver's would.
    std::thread driver([&] {
        for (int buffer = 0; buffer < 4; ++buffer)
            song->renderOneBuffer(512);
    });
    // Joined before any check, so the buffers and the record are read only after the render is
    // done.
    driver.join();
    EXPECT_TRUE(crashing->BROKEN);
    // Work ran once: after the crash the machine is broken and its Work is not called again.
    EXPECT_EQ(crashingRecord->monoWorks, 1);
    // The generator goes on; the crashed one adds nothing.
    const float* out = master->BUFOUT->data();
    for (int i = 0; i < 512; ++i) {
        // Only the plain generator's 126, halved by the centred pan.
        ASSERT_EQ(out[2 * i], 63.0f) << i;
        ASSERT_EQ(out[2 * i + 1], 63.0f) << i;
    }
    // 1024 floats: the whole 512-frame stereo buffer of the broken machine is zero.
    for (int i = 0; i < 1024; ++i)
        ASSERT_EQ((*crashing->BUFOUT)[static_cast<std::size_t>(i)], 0.0f) << i;
    // 2048 frames at 200 a tick give more than five ticks, so the broken machine still gets its
    // ticks after the crash.
    EXPECT_GT(crashingRecord->ticks, 5);
    // Waited for first, since the report comes through the logging thread; then counted to show it
    // was made once.
    EXPECT_TRUE(waitFor(log, 66, WORK_CRASH_REPORT));
    EXPECT_EQ(log.count(66, WORK_CRASH_REPORT), 1);
}

// Two machines that throw instead of crashing, a generator in Work and an effect in
// WorkMonoToStereo; each case gets a new song so logs and records do not mix.
TEST_F(SocketEngineTest, AMachineWhoseWorkThrowsIsReportedOnceAndStaysSilentWithoutALinePerCall) {
    struct Case {
        const char* library;
        std::uint8_t type;
        const char* folder;
        const char* report;
    };
    const Case cases[] = {
        {"vn_test_workthrows", MT_GENERATOR, "/Generators/",
         "!! EXCEPTION IN [VN Test Work Throws] [VN Test Work Throws] work: Exception #5 in "
         "socket.cMachineInterface->Work() - the machine is silent from now on; save your work and check the "
         "machine"},
        {"vn_test_effectthrows", MT_EFFECT, "/Effects/",
         "!! EXCEPTION IN [VN Test Effect Throws] [VN Test Effect Throws] work: Exception [effect failed] in "
         "socket.cMachineInterface->WorkMonoToStereo() - the machine is silent from now on; save your "
         "work and check the machine"},
    };
    const std::string gear = song->BUZZGEARDIR;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.library);
        // The previous case's song is replaced; its Gear folder is set again from the one the
        // fixture's first song had.
        song = std::make_unique<Tvn_song>();
        song->BUZZGEARDIR = gear;
        // Cleared so the count of the report covers this case only.
        log.clear();
        Tvn_machine* master = song->MACHINES->Add(MT_MASTER, "Master");
        Tvn_machine* throwing = song->MACHINES->Add(c.type, song->BUZZGEARDIR + c.folder + c.library);
        vn_test_record* record = latestRecord(c.library);
        ASSERT_TRUE(throwing->SOCKET.READY);
        // Checked because the record is read after the render.
        ASSERT_NE(record, nullptr);
        connect(throwing, master);
        tvn_hostInfo& host = song->HOSTINFO;
        host.SAMPLESPERTICK = 200;
        host.PLAYING = true;
        ::testing::internal::CaptureStdout();
        std::thread driver([&] {
            for (int buffer = 0; buffer < 4; ++buffer)
                song->renderOneBuffer(512);
        });
        driver.join();
        vn_utils::flushLog();
        // The capture spans the render and the log flush, so an exception printed to standard
        // output would be found below.
        const std::string printed = ::testing::internal::GetCapturedStdout();
        EXPECT_TRUE(throwing->BROKEN);
        // The sum covers both cases: the generator counts a mono Work, the effect a stereo one;
        // either way one call, then none.
        EXPECT_EQ(record->monoWorks + record->stereoWorks, 1);
        for (int i = 0; i < 1024; ++i)
            ASSERT_EQ((*throwing->BUFOUT)[static_cast<std::size_t>(i)], 0.0f) << i;
        // No line per call on standard output: the report goes only to the log, once.
        EXPECT_EQ(printed.find("Exception"), std::string::npos) << printed;
        EXPECT_TRUE(waitFor(log, 66, c.report));
        EXPECT_EQ(log.count(66, c.report), 1);
    }
}

// Ticks 0 to 16 are rendered to a WAV file with a machine whose Work crashes: the file is still
// written and the render reaches its end.
TEST_F(SocketEngineTest, TheWavRenderGoesOnPastAMachineWhoseWorkCrashes) {
    Tvn_machine* master = song->MACHINES->Add(MT_MASTER, "Master");
    Tvn_machine* generator =
        song->MACHINES->Add(MT_GENERATOR, song->BUZZGEARDIR + "/Generators/vn_test_generator");
    Tvn_machine* crashing =
        song->MACHINES->Add(MT_GENERATOR, song->BUZZGEARDIR + "/Generators/vn_test_workcrash");
    connect(generator, master);
    connect(crashing, master);
    song->HOSTINFO.TICKLOOPBEGIN = 0;
    song->HOSTINFO.TICKLOOPEND = 16;
    const std::string file = programFolder.path() + "/out.wav";
    EXPECT_TRUE(song->asWAV(file, 0));
    EXPECT_TRUE(std::filesystem::exists(file));
    EXPECT_TRUE(crashing->BROKEN);
    EXPECT_TRUE(waitFor(log, 66, WORK_CRASH_REPORT));
    EXPECT_EQ(log.count(66, WORK_CRASH_REPORT), 1);
    // This level 1 line shows asWAV got as far as closing the file.
    EXPECT_TRUE(log.contains(1, "Tvn_song.asWAV - close..."));
}

// The test's own thread plays the audio driver: eight callbacks of 256 frames with a machine that
// calls host functions.
TEST_F(SocketEngineTest, WhatAMachineAsksOfItsHostOnTheDriversThreadIsReportedOnceWithoutABoxOrAllocation) {
    // Any box shown during this test is counted; none is expected.
    const BoxCount boxes;
    // Called on the thread that will run the driver callbacks, before the first of them.
    vn_faultguard::prepareThread();
    Tvn_machine* master = song->MACHINES->Add(MT_MASTER, "Master");
    Tvn_machine* asking =
        song->MACHINES->Add(MT_GENERATOR, song->BUZZGEARDIR + "/Generators/vn_test_hostcalls");
    vn_test_record* record = latestRecord("vn_test_hostcalls");
    ASSERT_TRUE(asking->SOCKET.READY);
    connect(asking, master);
    tvn_hostInfo& host = song->HOSTINFO;
    host.SAMPLESPERTICK = 200;
    host.PLAYING = true;
    host.RENDER = true;
    // The driver callback renders the song set here; it is reset to null before the test ends,
    // since the song goes with the fixture.
    vn_render::setProgramSong(song.get());
    auto buffer = std::make_unique<TstaticFloatBuffer>();
    long allocations = 0;
    {
        // Allocations are counted only in this scope, around the callbacks, and read before the
        // counter ends.
        vn_test::AllocationCount count;
        for (int i = 0; i < 8; ++i) {
            std::int32_t frames = 256;
            audiodriver_callback(buffer.get(), frames);
        }
        allocations = count.count();
    }
    vn_render::setProgramSong(nullptr);
    EXPECT_EQ(allocations, 0);
    EXPECT_GT(record->ticks, 1);
    EXPECT_GT(record->monoWorks, 1);
    EXPECT_EQ(boxes.total(), 0);
    // The machine still plays.
    EXPECT_EQ((*buffer)[0], 63.0f);
    // Each host call is expected at level 66 exactly once, after waiting for the logging thread.
    const std::string reports[] = {
        "socket: [VN Test Host Calls] socket CMICallbacksInt::MIDI out",
        "socket: [VN Test Host Calls] socket CMICallbacksInt::ScheduleEvent",
        "socket: [VN Test Host Calls] socket CMICallbacksInt::GetWritePos",
        "socket: [VN Test Host Calls] VN Test Host Calls is working",
        "socket: [VN Test Host Calls] socket CMICallbacksInt::GetFreeWave",
        "socket: [VN Test Host Calls] socket CMICallbacksInt::AllocateWave #[-1], size=[100], name=[kick]",
    };
    for (const std::string& report : reports) {
        EXPECT_TRUE(waitFor(log, 66, report)) << report;
        EXPECT_EQ(log.count(66, report), 1) << report;
    }
}

} // namespace
