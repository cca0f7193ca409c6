// Loading the hosted machine: the stages' order, failures that leave an empty
// instance (and a running process), and exceptions of the machine's Init.
#include "vn_socket_test_support.h"
#include "vn_test_support.h"

#include <string>
#include <vector>

using namespace vn_socket_test;

namespace {

// Fixture recording every message box shown during a test.
class SocketLoadTest : public ::testing::Test {
protected:
    BoxRecorder boxes;
};

// Five libraries that cannot be hosted (missing, not a library, no GetInfo, no machine, one whose
// global values cannot be set) each leave an instance that hosts nothing.
TEST_F(SocketLoadTest, MachinesThatCannotBeHostedLeaveAnEmptyInstance) {
    vn_test::TempFolder folder;
    // A file with the library extension but plain text inside, so loading it fails.
    const std::string garbage = folder.writeFile("garbage.so", "this is no library");
    struct Case {
        std::string path; // without the extension
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {folder.path() + "missing",
         {"ARGH! loadLibrary() returned NULL machine trying to load file:\n",
          "So I start cleaning up - has no sense at all...\n"}},
        {folder.path() + "garbage",
         {"ARGH! loadLibrary() returned NULL machine trying to load file:\n", garbage + " ("}},
        {machinePath("vn_test_noinfo"), {"ARGH! the machine library has no GetInfo()\n"}},
        {machinePath("vn_test_nomachine"), {"ARGH! CreateMachine() returned NULL\n"}},
        {machinePath("vn_test_badtype"), {"socket: InitVals(): Setting Global Null/State/Ofs...ERROR\n"}},
    };
    // Each case starts with no boxes and a fresh host, socket and capture.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        boxes.clear();
        Host host;
        cSocket socket;
        StdoutCapture capture;
        // The path is given without extension; the stage log of the next test shows the socket
        // adding .so when loading.
        EXPECT_EQ(socket.init(&host.info, c.path.c_str(), 0, nullptr), nullptr);
        const std::string text = capture.text();
        // Each expected line appears once; for garbage only the start is fixed, since the loader's
        // own error text follows the parenthesis.
        for (const std::string& line : c.lines)
            EXPECT_EQ(occurrences(text, line), 1) << text;
        EXPECT_EQ(occurrences(text, "cleaning up...done!\n"), 2) << text; // the machine, then the master
        EXPECT_EQ(occurrences(text, "socket: the machine did not load; this instance hosts nothing\n"), 1);
        const std::vector<Box> shown = boxes.all();
        // Exactly one box for every failure, with the same text, caption and flags.
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].text, "Song did not load. Exiting socket...");
        EXPECT_EQ(shown[0].caption, "DozaViruru");
        EXPECT_EQ(shown[0].flags, vn_messagebox::MB_OK | 0x40);
        EXPECT_FALSE(socket.ready());
        EXPECT_EQ(socket.song(), nullptr);
        std::vector<float> output(8, 1.0f);
        // 4 stereo frames are 8 floats; a failed instance returns false and zeroes them.
        EXPECT_FALSE(socket.getOutput(4, output.data()));
        EXPECT_EQ(output, std::vector<float>(8, 0.0f));
    }
}

// Loads the test generator and checks that each stage's line is found after the end of the
// previous one.
TEST_F(SocketLoadTest, TheStagesRunInOrder) {
    Host host;
    cSocket socket;
    StdoutCapture capture;
    ASSERT_NE(socket.init(&host.info, machinePath("vn_test_generator").c_str(), 0, nullptr), nullptr);
    const std::string text = capture.text();
    const std::string path = machinePath("vn_test_generator");
    // The 5250 samples a tick match 44100 × 60 / (126 × 4); the Init line is only a prefix since
    // its arguments follow it.
    const std::vector<std::string> inOrder = {
        "\nsocket: cSocket::init(" + path + ")...\n",
        "socket: Creating virtual song...\n",
        "socket: cSocket::init() - got parent host info: BPM=126, TPB=4, SmpPerTick=5250, SmpPerSec=44100\n",
        "socket: CMachine::mox_load() {\n",
        "socket: Creating virtual Master: [Master]...done\n",
        "socket: CMachine::mox_load(" + path + ") {\n",
        "socket: CMachine::mox_Load: LoadLibrary(" + path + ".so)\n",
        "socket: DLL -> GetInfo()...done\n",
        "socket: DLL -> CreateMachine()...done\n",
        "socket: CMachine::mox_load(): cMachineInterface.pMasterInfo = m_pTheSong->GetMasterInfo()...done\n",
        "socket: CMachine::mox_load(): CallBacks...done\n",
        "socket: CMachine::mox_Load(): Declaring Output...done\n",
        "socket: CMachine::mox_load(): Setting default Attributes...done\n",
        "socket: InitVals(): Creating Global Null/State/Ofs...done\n",
        "socket: InitVals(): Setting Global Null/State/Ofs...done\n",
        "socket: InitVals(): Creating Track Null/State/Ofs...done\n",
        "socket: InitVals(): Setting Track Null/State/Ofs...done\n",
        "socket: CMachine::mox_load2(): Machine Data Input (0 bytes)...done\n",
        "socket: CMachine::mox_load2(): cMachineInterface->Init(",
        "socket CMICallbacksInt::GetStateFlags - setting PLAYING\n",
        "socket CMICallbacksInt::GetThisMachine()\n",
        "socket: CMachine::mox_load2(): Attributes Changed...done\n",
        "socket: CMachine::mox_load(): setNumTracks(1)...done\n",
        "socket: CMachine::mox_load2(): Finalize...done\n",
        "socket: CMachine::mox_load2() done.\n",
        "socket: end of cSocket::init()\n\n",
    };
    // at moves past each match, so other lines may come in between but no line may come before the
    // previous one.
    std::size_t at = 0;
    for (const std::string& line : inOrder) {
        const std::size_t found = text.find(line, at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n" << text;
        at = found + line.size();
    }
    EXPECT_TRUE(socket.ready());
    EXPECT_TRUE(boxes.all().empty());
}

// Init throws; the socket prints it and goes on: attributes changed, track count set and the
// instance ready.
TEST_F(SocketLoadTest, AnExceptionOfInitIsPrintedAndLoadingGoesOn) {
    StdoutCapture capture;
    Hosted hosted("vn_test_initthrows");
    const std::string text = capture.text();
    ASSERT_NE(hosted.info, nullptr);
    EXPECT_STREQ(hosted.info->Name, "VN Test Init Throws");
    EXPECT_EQ(occurrences(text, "Exception #7 in socket. cMachineInterface->Init(MachineDataInput)\n"), 1);
    EXPECT_EQ(hosted.record->attributesChanged, 1);
    EXPECT_EQ(hosted.record->setNumTracks, 1);
    EXPECT_TRUE(hosted.socket->ready());
}

// A second init on a ready instance is refused and keeps the first machine; an init with no host
// fails and leaves the instance not ready.
TEST_F(SocketLoadTest, AnInstanceIsInitialisedOnce) {
    Hosted hosted("vn_test_generator");
    ASSERT_NE(hosted.info, nullptr);
    StdoutCapture capture;
    EXPECT_EQ(hosted.socket->init(&hosted.host.info, machinePath("vn_test_effect").c_str(), 0, nullptr),
              nullptr);
    EXPECT_NE(capture.text().find("was called before"), std::string::npos);
    EXPECT_TRUE(hosted.socket->ready());
    EXPECT_STREQ(hosted.machine().minfo->Name, "VN Test Generator");

    cSocket withoutHost;
    EXPECT_EQ(withoutHost.init(nullptr, machinePath("vn_test_generator").c_str(), 0, nullptr), nullptr);
    EXPECT_FALSE(withoutHost.ready());
}

} // namespace
