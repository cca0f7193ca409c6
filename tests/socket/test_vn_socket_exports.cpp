// The plug-in as the engine sees it: vantle_socket_Buzz.so found by its plain
// name in the program folder, every export bound by name and driven end to end.
#include "vn_path.h"
#include "vn_socket_api.h"
#include "vn_socket_test_support.h"

#include <string>
#include <vector>

using namespace vn_socket_test;

namespace {

// Function pointers for every export of the socket, each bound by name; a missing one stays null.
struct Exports {
    fSocketCreate create = nullptr;
    fSocketDestroy destroy = nullptr;
    fSocketInit init = nullptr;
    fSocketInit2 init2 = nullptr;
    fSocketSave save = nullptr;
    fSocketSetParam setParam = nullptr;
    fSocketGetParam getParam = nullptr;
    fSocketDescribeParam describeParam = nullptr;
    fSocketSetInput setInput = nullptr;
    fSocketGetOutput getOutput = nullptr;
    fSocketSetTime_before setTime_before = nullptr;
    fSocketSetTime_after setTime_after = nullptr;
    fSocketSetNumVoices setNumVoices = nullptr;
    fSocketCustom customCommand = nullptr;
    fSocketPing ping = nullptr;
};

// Binds one export; an unresolved name is recorded as a failure with the loader's error, and
// binding goes on with the rest.
template <typename Function>
void bind(void* library, const char* name, Function& field) {
    field = reinterpret_cast<Function>(vn_library::symbol(library, name));
    EXPECT_NE(field, nullptr) << name << ": " << vn_library::lastError();
}

class SocketExportsTest : public ::testing::Test {
protected:
    BoxRecorder boxes;
    Exports e;

    // Binding runs in the constructor, where no assertion can stop the test, so each test begins
    // by asserting no failure happened here.
    SocketExportsTest() {
        vn_path::setProgramFolder(VN_BUILD_FOLDER);
        // Loaded by its plain name, which resolves against the program folder set just before.
        void* library = vn_library::load(SOCKET_LIBRARY_NAME);
        EXPECT_NE(library, nullptr) << vn_library::lastError();
        bind(library, "create", e.create);
        bind(library, "destroy", e.destroy);
        bind(library, "init", e.init);
        bind(library, "init2", e.init2);
        bind(library, "save", e.save);
        bind(library, "setParam", e.setParam);
        bind(library, "getParam", e.getParam);
        bind(library, "describeParam", e.describeParam);
        bind(library, "setInput", e.setInput);
        bind(library, "getOutput", e.getOutput);
        bind(library, "setTime_before", e.setTime_before);
        bind(library, "setTime_after", e.setTime_after);
        bind(library, "setNumVoices", e.setNumVoices);
        bind(library, "customCommand", e.customCommand);
        bind(library, "ping", e.ping);
    }
    // Undoes the program folder setting so later tests do not inherit the build folder.
    ~SocketExportsTest() override { vn_path::setProgramFolder(""); }
};

// One hosted test generator driven through every bound export, from create to destroy.
TEST_F(SocketExportsTest, EveryExportDrivesTheHostedMachine) {
    ASSERT_FALSE(HasFailure());
    Host host;
    const std::string path = machinePath("vn_test_generator");
    StdoutCapture capture;
    void* instance = e.create();
    ASSERT_NE(instance, nullptr);
    // ping answers its argument plus one, 41 giving 42, whether or not init has run.
    EXPECT_EQ(e.ping(instance, 41), 42); // before init too
    const CMachineInfo* info = e.init(instance, &host.info, path.c_str(), 0, nullptr);
    // init2 only prints its note; init has already done the work.
    e.init2(instance, 1, 2);
    const std::string text = capture.text();
    ASSERT_NE(info, nullptr);
    EXPECT_STREQ(info->Name, "VN Test Generator");
    EXPECT_EQ(occurrences(text, "socket: dll is creating new instance of a BUZZ-socket...\n"), 1);
    EXPECT_EQ(occurrences(text, "socket-dll: ping [41]...\n"), 1);
    EXPECT_EQ(occurrences(text, "socket: dll is initializing BUZZ-machine [" + path + "]\n"), 1);
    EXPECT_EQ(occurrences(text,
                          "socket: dll is initializing (2) BUZZ-machine...\nsocket: init2() was used for "
                          "debugging. Don't use it. It is done automatically on init().\n"),
              1);
    vn_test_record* record = latestRecord("vn_test_generator");
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->inits, 1);

    e.setNumVoices(instance, 2);
    EXPECT_EQ(record->lastNumTracks, 2);
    e.setTime_before(instance, 0);
    // Set between setTime_before and setTime_after, so both values reach the machine in the single
    // tick that follows.
    e.setParam(instance, 1, 0, 4, 500);
    e.setParam(instance, 2, 1, 1, 2000);
    e.setTime_after(instance, 0);
    EXPECT_EQ(record->ticks, 1);
    EXPECT_EQ(record->level, 500);
    // The record holds the low byte of 2000, 208, at this slot, while getParam below returns the
    // full 2000.
    EXPECT_EQ(record->tracksAtTick[3 + 1], 2000 & 0xFF);
    EXPECT_EQ(e.getParam(instance, 1, 0, 4), 500);
    EXPECT_EQ(e.getParam(instance, 2, 1, 1), 2000);
    EXPECT_STREQ(e.describeParam(instance, 1, 0, 4, 77), "param 4 is 77");
    // Group 3 gets no description: null.
    EXPECT_EQ(e.describeParam(instance, 3, 0, 0, 77), nullptr);
    e.customCommand(instance, 1);
    EXPECT_EQ(record->lastCommand, 1);

    std::vector<float> output(2 * 64, 0.0f);
    // With no input the generator's output is its level, 500, in all 128 floats of 64 stereo
    // frames.
    e.setInput(instance, 64, nullptr, 0.0f, 0.0f);
    EXPECT_TRUE(e.getOutput(instance, 64, output.data()));
    EXPECT_EQ(output, std::vector<float>(2 * 64, 500.0f));

    void* data = nullptr;
    ASSERT_EQ(e.save(instance, &data), 4u);
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    // The last two bytes, read low byte first, make 0xF4 + 0x01 × 256 = 500, the level set above.
    EXPECT_EQ(std::vector<std::uint8_t>(bytes, bytes + 4), (std::vector<std::uint8_t>{'V', 'T', 0xF4, 0x01}));

    e.destroy(instance);
    EXPECT_EQ(record->alive, 0);
    // destroy shows one box, and it is the only box of the whole test.
    EXPECT_EQ(boxes.count("end of socket::destroy()", "Socket"), 1);
    EXPECT_EQ(boxes.all().size(), 1u);
}

// destroy of null and of a pointer the socket never created: both print the destroying line, only
// the second is reported as no instance, and no box is shown.
TEST_F(SocketExportsTest, DestroyIgnoresWhatIsNoInstance) {
    ASSERT_FALSE(HasFailure());
    int notAnInstance = 0;
    StdoutCapture capture;
    e.destroy(nullptr);
    e.destroy(&notAnInstance);
    EXPECT_EQ(capture.text(), "socket: dll is destroying an instance of a BUZZ-socket...\n"
                              "socket: dll is destroying an instance of a BUZZ-socket...\n"
                              "socket: destroy() of something that is no instance\n");
    EXPECT_TRUE(boxes.all().empty());
}

// A machine library without GetInfo: init fails, and every export after it answers as an empty
// instance.
TEST_F(SocketExportsTest, AnInstanceWhoseMachineFailedAnswersEmpty) {
    ASSERT_FALSE(HasFailure());
    Host host;
    void* instance = e.create();
    EXPECT_EQ(e.init(instance, &host.info, machinePath("vn_test_noinfo").c_str(), 0, nullptr), nullptr);
    EXPECT_EQ(boxes.count("Song did not load. Exiting socket...", "DozaViruru"), 1);
    std::vector<float> output(16, 3.0f);
    // getOutput reports no output and clears the 8 stereo frames it was handed: 3.0 becomes 0.
    EXPECT_FALSE(e.getOutput(instance, 8, output.data()));
    EXPECT_EQ(output, std::vector<float>(16, 0.0f));
    e.setInput(instance, 8, output.data(), 1.0f, 0.5f);
    e.setParam(instance, 1, 0, 0, 1);
    e.setTime_before(instance, 0);
    e.setTime_after(instance, 0);
    e.setNumVoices(instance, 1);
    e.customCommand(instance, 0);
    EXPECT_EQ(e.getParam(instance, 1, 0, 0), 0);
    EXPECT_EQ(e.describeParam(instance, 1, 0, 0, 0), nullptr);
    void* data = nullptr;
    EXPECT_EQ(e.save(instance, &data), 0u);
    EXPECT_EQ(data, nullptr);
    // ping works without a machine: -7 gives -6, and a null instance with 0 gives 1.
    EXPECT_EQ(e.ping(instance, -7), -6);
    EXPECT_EQ(e.ping(nullptr, 0), 1);
    e.destroy(instance);
}

} // namespace
