// The hosted machine's parameter store: block layout, initial and null values,
// setParam/getParam addressing, tracks, attributes and the machine data streams.
#include "vn_allocation_count.h"
#include "vn_socket_machine.h"
#include "vn_socket_test_support.h"

#include <cstring>
#include <vector>

using namespace vn_socket_test;

namespace {

// Copies count bytes from a block so whole byte runs can be compared.
std::vector<std::uint8_t> bytesAt(const std::uint8_t* at, std::size_t count) {
    return std::vector<std::uint8_t>(at, at + count);
}

// The recorder clears and records every message box for the length of each test.
class SocketStoreTest : public ::testing::Test {
protected:
    BoxRecorder boxes;
};

// Globals of the test generator: note, switch, state byte (64), plain byte
// (NoValue 255, DefValue 10), state word (126). Track parameters: byte volume
// (NoValue 255, DefValue 128) and state word pitch (1000). Tracks 1 to 4.
TEST_F(SocketStoreTest, LoadLaysOutPackedBlocksWithInitialAndNullValues) {
    Hosted hosted("vn_test_generator");
    ASSERT_NE(hosted.info, nullptr);
    CMachine& machine = hosted.machine();

    // Note, switch, state byte and plain byte take one byte each and the state word two, so the
    // five slots start at 0 to 4 and the block is 6 bytes.
    EXPECT_EQ(machine.globalBlockSize, 6);
    EXPECT_EQ(machine.globalSlots, (std::vector<std::size_t>{0, 1, 2, 3, 4}));
    // States start at their initial values (64, and 126 stored little-endian as 126, 0), while the
    // plain byte starts at its NoValue 255.
    EXPECT_EQ(bytesAt(hosted.globals(), 6), (std::vector<std::uint8_t>{0, 0, 64, 255, 126, 0}));
    // The note's null value is 0; every other slot's is 255.
    EXPECT_EQ(bytesAt(machine.GlobalNullVals.data(), 6),
              (std::vector<std::uint8_t>{0, 255, 255, 255, 255, 255}));
    // The last values, which getParam answers, hold the plain byte's DefValue 10 even though its
    // slot holds 255.
    EXPECT_EQ(machine.lastGlobalValues, (std::vector<std::int32_t>{0, 0, 64, 10, 126}));

    // Volume byte plus pitch word gives 3 bytes per track.
    EXPECT_EQ(machine.trackBlockSize, 3);
    EXPECT_EQ(machine.trackSlots, (std::vector<std::size_t>{0, 1}));
    EXPECT_EQ(bytesAt(machine.TrackNullVals.data(), 3), (std::vector<std::uint8_t>{255, 255, 255}));
    // Every one of the four tracks starts initialised: volume NoValue, pitch 1000.
    for (int t = 0; t < 4; ++t)
        EXPECT_EQ(bytesAt(hosted.tracks() + 3 * t, 3), (std::vector<std::uint8_t>{255, 0xE8, 0x03})) << t;
    // Last track values are kept per row and per track parameter, so entry 3 * 2 + 0 is row 3's
    // volume, already at its DefValue 128.
    EXPECT_EQ(machine.trackRows(), 64);
    EXPECT_EQ(machine.lastTrackValues.size(), 64u * 2u);
    EXPECT_EQ(machine.lastTrackValues[3 * 2 + 0], 128);
    EXPECT_EQ(machine.lastTrackValues[3 * 2 + 1], 1000);
    EXPECT_EQ(machine.trackCount, 1);

    EXPECT_EQ(hosted.mi().AttrVals[0], 5);
    EXPECT_EQ(hosted.mi().AttrVals[1], 500);
    // The blocks are laid out before the machine's Init, which reads them.
    EXPECT_EQ(hosted.record->level, 126);
    EXPECT_EQ(hosted.record->inits, 1);
    EXPECT_EQ(hosted.record->setNumTracks, 1);
    EXPECT_EQ(hosted.record->lastNumTracks, 1);
    EXPECT_EQ(hosted.record->attributesChanged, 1);
}

// setTime_before writes the null values over the globals and over only the tracks that run, here
// 2.
TEST_F(SocketStoreTest, ResetParamsWritesNullValuesOverTheRunningTracks) {
    Hosted hosted("vn_test_generator");
    hosted.socket->setNumVoices(2);
    hosted.socket->setTime_before(0);
    EXPECT_EQ(bytesAt(hosted.globals(), 6), bytesAt(hosted.machine().GlobalNullVals.data(), 6));
    for (int t = 0; t < 2; ++t)
        EXPECT_EQ(bytesAt(hosted.tracks() + 3 * t, 3), (std::vector<std::uint8_t>{255, 255, 255})) << t;
    // Tracks beyond the running ones are left alone.
    EXPECT_EQ(bytesAt(hosted.tracks() + 6, 3), (std::vector<std::uint8_t>{255, 0xE8, 0x03}));

    // The machine's Tick sees what setParam wrote after the reset.
    hosted.socket->setParam(1, 0, 4, 300);
    hosted.socket->setTime_after(0);
    EXPECT_EQ(hosted.record->ticks, 1);
    EXPECT_EQ(bytesAt(hosted.record->globalsAtTick, 6),
              (std::vector<std::uint8_t>{0, 255, 255, 255, 0x2C, 0x01}));
    EXPECT_EQ(hosted.record->level, 300);
}

TEST_F(SocketStoreTest, SetParamWritesTheSlotAndKeepsTheLastValue) {
    Hosted hosted("vn_test_generator");
    hosted.socket->setNumVoices(3);
    struct Case {
        int group, track, index, value;
        std::size_t offset; // in the global block, or in the track blocks
        std::vector<std::uint8_t> written;
    };
    const Case cases[] = {
        {1, 0, 0, 0x31, 0, {0x31}},
        {1, 0, 2, 300, 2, {0x2C}},              // a byte keeps the low 8 bits
        {1, 0, 4, 70000, 4, {0x70, 0x11}},      // a word the low 16 bits (4464)
        {1, 9, 3, 7, 3, {7}},                   // the track of a global is ignored
        {2, 0, 0, 200, 0, {200}},               // track 0, volume
        {2, 2, 1, 0x1234, 1 + 6, {0x34, 0x12}}, // track 2's pitch: 6 bytes after track 0's
        {2, 1, 1, 65535, 1 + 3, {0xFF, 0xFF}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.group << "/" << c.track << "/" << c.index);
        hosted.socket->setParam(c.group, c.track, c.index, c.value);
        // Track t's block starts 3 × t bytes into the track blocks.
        const std::uint8_t* block = c.group == 1 ? hosted.globals() : hosted.tracks();
        EXPECT_EQ(bytesAt(block + c.offset, c.written.size()), c.written);
        // getParam answers the value as given, not the truncated slot: 300 comes back though the
        // byte holds 0x2C.
        EXPECT_EQ(hosted.socket->getParam(c.group, c.track, c.index), c.value);
    }
    // In-range writes show no message box.
    EXPECT_TRUE(boxes.all().empty());
}

TEST_F(SocketStoreTest, AddressesOutsideTheMachineAreReportedAndChangeNothing) {
    Hosted hosted("vn_test_generator");
    const std::vector<std::uint8_t> globalsBefore = bytesAt(hosted.globals(), 6);
    const std::vector<std::uint8_t> tracksBefore = bytesAt(hosted.tracks(), 12);
    StdoutCapture output;

    // Index 5 is past the five globals, track index 2 past the two track parameters, track 1 is
    // not running, attribute 2 is past the two attributes, and group 4 is unknown.
    hosted.socket->setParam(1, 0, 5, 9);
    hosted.socket->setParam(2, 0, 2, 9);
    hosted.socket->setParam(2, 1, 0, 9); // one track runs
    hosted.socket->setParam(3, 0, 2, 9);
    hosted.socket->setParam(4, 0, 0, 9);
    // Every read outside the machine answers 0.
    EXPECT_EQ(hosted.socket->getParam(1, 0, 5), 0);
    EXPECT_EQ(hosted.socket->getParam(2, 0, 2), 0);
    EXPECT_EQ(hosted.socket->getParam(2, 4, 0), 0); // beyond the machine's four tracks
    EXPECT_EQ(hosted.socket->getParam(3, 0, 2), 0);
    EXPECT_EQ(hosted.socket->getParam(4, 0, 0), 0);
    const std::string text = output.text();

    EXPECT_EQ(bytesAt(hosted.globals(), 6), globalsBefore);
    EXPECT_EQ(bytesAt(hosted.tracks(), 12), tracksBefore);
    EXPECT_EQ(hosted.mi().AttrVals[0], 5);
    EXPECT_EQ(hosted.mi().AttrVals[1], 500);
    EXPECT_EQ(hosted.record->attributesChanged, 1); // the load's only

    // Index errors of setParam are boxed under the machine's name; the attribute bounds error and
    // every getParam error are boxed under "debug". A stopped track and an unknown group only
    // print.
    const std::vector<Box> expected = {
        {"Error! out of index: socket.setParam(1, 0, 5):=9\n", "VN Test Generator", 0},
        {"Error! out of index: socket.setParam(2, 0, 2):=9\n", "VN Test Generator", 0},
        {"Error! out of bounds: socket.setParam(3, 0, 2):=9\n", "debug", 0},
        {"Error! out of bounds: socket.getParam(1, 0, 5)\n", "debug", 0},
        {"Error! out of bounds: socket.getParam(2, 0, 2)\n", "debug", 0},
        {"Error! out of bounds: socket.getParam(2, 4, 0)\n", "debug", 0},
        {"Error! out of bounds: socket.getParam(3, 0, 2)\n", "debug", 0},
    };
    const std::vector<Box> shown = boxes.all();
    ASSERT_EQ(shown.size(), expected.size());
    // Flags are not compared, only text and caption.
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(shown[i].text, expected[i].text);
        EXPECT_EQ(shown[i].caption, expected[i].caption);
    }
    EXPECT_EQ(occurrences(text, "Error! out of tracks: socket.setParam(2, 1, 0):=9\n"), 1);
    EXPECT_EQ(occurrences(text, "socket: [VN Test Generator] setParam(4, 0, 0):=9\n"), 1);
}

// On the driver's thread errors go to the report handler instead of boxes; three identical calls
// must give one report and no allocation.
TEST_F(SocketStoreTest, OnTheDriversThreadAddressErrorsAreReportedOnceWithoutABoxOrAllocation) {
    ReportRecorder reports;
    Hosted hosted("vn_test_generator");
    Hosted noBlocks("vn_test_nullblocks");
    // Loading the null-block machine shows its own boxes, which would spoil the empty-box check
    // below.
    boxes.clear();
    struct Case {
        const Hosted* hosted;
        int group, track, index;
        const char* report;
    };
    const Case cases[] = {
        {&hosted, 1, 0, 5, "socket: [VN Test Generator] Error! out of index: socket.setParam(1, 0, 5):=9"},
        {&hosted, 2, 0, 2, "socket: [VN Test Generator] Error! out of index: socket.setParam(2, 0, 2):=9"},
        {&hosted, 3, 0, 2, "socket: [VN Test Generator] Error! out of bounds: socket.setParam(3, 0, 2):=9"},
        {&noBlocks, 2, 0, 1,
         "socket: [VN Test Null Blocks] Error! NULL pointer! socket.setParam(2, 0, 1):=9"},
    };
    for (const Case& c : cases) {
        long allocations = 0;
        {
            const DriversThread driver;
            vn_test::AllocationCount count;
            for (int call = 0; call < 3; ++call)
                c.hosted->socket->setParam(c.group, c.track, c.index, 9);
            allocations = count.count();
        }
        EXPECT_EQ(allocations, 0) << c.report;
        // Three calls, yet only one report of this text at level 66.
        EXPECT_EQ(reports.count(66, c.report), 1) << c.report;
    }
    // Four cases, one report each.
    EXPECT_EQ(reports.total(), 4);
    EXPECT_TRUE(boxes.all().empty());
}

TEST_F(SocketStoreTest, AttributeWritesReachTheMachine) {
    Hosted hosted("vn_test_generator");
    // An attribute write stores into AttrVals and calls AttributesChanged again, the load having
    // made the first call; the machine then sees both attributes at once.
    hosted.socket->setParam(3, 0, 1, 700);
    EXPECT_EQ(hosted.mi().AttrVals[1], 700);
    EXPECT_EQ(hosted.socket->getParam(3, 0, 1), 700);
    EXPECT_EQ(hosted.record->attributesChanged, 2);
    EXPECT_EQ(hosted.record->attributesAtChange[0], 5);
    EXPECT_EQ(hosted.record->attributesAtChange[1], 700);
}

TEST_F(SocketStoreTest, TrackCountsStayWithinTheMachinesTracks) {
    Hosted hosted("vn_test_generator");
    struct Case {
        int asked, used;
        bool reported;
    };
    // 10 is clamped to the machine's 4 and −1 to 0, both reported; 3 and 4 pass silently.
    const Case cases[] = {{3, 3, false}, {10, 4, true}, {-1, 0, true}, {4, 4, false}};
    for (const Case& c : cases) {
        StdoutCapture output;
        hosted.socket->setNumVoices(c.asked);
        const std::string text = output.text();
        EXPECT_EQ(hosted.machine().trackCount, c.used) << c.asked;
        EXPECT_EQ(hosted.record->lastNumTracks, c.used) << c.asked;
        EXPECT_EQ(text.find("the machine runs 0 to 4 tracks") != std::string::npos, c.reported) << text;
    }
    // A track within the machine's tracks but not running is not written.
    hosted.socket->setNumVoices(1);
    // Track 3 lies within the four tracks but only one runs, so the write is dropped and row 3
    // keeps its default volume 128.
    hosted.socket->setParam(2, 3, 0, 50);
    EXPECT_EQ(hosted.socket->getParam(2, 3, 0), 128);
}

TEST_F(SocketStoreTest, MissingValueBlocksAreReportedAndNeverWritten) {
    StdoutCapture output;
    Hosted hosted("vn_test_nullblocks");
    ASSERT_NE(hosted.info, nullptr);
    // Loading reports each missing block in a box and still completes.
    EXPECT_EQ(boxes.count("socket: InitVals(): Machine's GlobalVals==NULL!", "VN Test Null Blocks"), 1);
    EXPECT_EQ(boxes.count("socket: InitVals(): Machine's TrackVals==NULL!", "VN Test Null Blocks"), 1);

    hosted.socket->setParam(1, 0, 4, 300);
    hosted.socket->setParam(2, 0, 1, 300);
    hosted.socket->setParam(3, 0, 0, 300);
    hosted.socket->setTime_before(0);
    hosted.socket->setTime_after(0);
    const std::string text = output.text();

    // Global and attribute writes into missing blocks only print; the track write is boxed.
    EXPECT_EQ(occurrences(text, "Error! NULL pointer: socket.setParam(1, 0, 4):=300\n"), 1);
    EXPECT_EQ(occurrences(text, "Error! NULL pointer: socket.setParam(3, 0, 0):=300\n"), 1);
    EXPECT_EQ(boxes.count("Error! NULL pointer! socket.setParam(2, 0, 1):=300\n", "VN Test Null Blocks"), 1);
    // Nothing was stored: the last values are still the defaults.
    EXPECT_EQ(hosted.socket->getParam(1, 0, 4), 126);
    EXPECT_EQ(hosted.socket->getParam(2, 0, 1), 1000);
    EXPECT_EQ(hosted.socket->getParam(3, 0, 0), 0);
    // The tick still runs once with no blocks.
    EXPECT_EQ(hosted.record->ticks, 1);
}

TEST_F(SocketStoreTest, MachineDataIsReadInPlaceAndShortDataIsReported) {
    struct Case {
        std::vector<std::uint8_t> data;
        std::vector<std::uint8_t> read;
        const char* line; // nullptr: no complaint
        int level;
    };
    // The machine reads 'V', 'T' and a little-endian word into its level; extra bytes go unread.
    const Case cases[] = {
        {{'V', 'T', 0x34, 0x12}, {'V', 'T', 0x34, 0x12}, nullptr, 0x1234},
        {{'V', 'T', 0x34, 0x12, 9, 9}, {'V', 'T', 0x34, 0x12}, nullptr, 0x1234},
        {{1, 2},
         {1, 2, 0xEE, 0xEE},
         "CMachineDataInputInt::Read - out of data!\n(size=2, req_len=4)\n\n",
         126},
    };
    for (const Case& c : cases) {
        StdoutCapture output;
        Hosted hosted("vn_test_generator", c.data);
        const std::string text = output.text();
        EXPECT_EQ(bytesAt(hosted.record->initBytes, 4), c.read);
        EXPECT_EQ(hosted.record->level, c.level);
        // With only two bytes, those two arrive, the rest of the four-byte read keeps 0xEE, and
        // the level stays at its default 126.
        if (c.line) {
            EXPECT_EQ(occurrences(text, c.line), 1) << text;
        } else {
            EXPECT_EQ(text.find("out of data"), std::string::npos);
        }
    }
}

TEST_F(SocketStoreTest, EmptyMachineDataReportsEachShortRead) {
    std::uint8_t none = 0;
    // A zero size and a null buffer both give a short read.
    CMachineDataInputInt empty(&none, 0);
    CMachineDataInputInt absent(nullptr, 5);
    int value = 42;
    StdoutCapture output;
    empty.Read(value);
    absent.Read(value);
    const std::string text = output.text();
    // The two reads together print one out-of-data message, with size 0, and leave the value at
    // 42.
    EXPECT_EQ(text, "CMachineDataInputInt::Read - out of data!\n(size=0, req_len=4)\n\n");
    EXPECT_EQ(value, 42);
}

TEST_F(SocketStoreTest, TypedReadsAndWritesUseLittleEndianBytes) {
    CMachineDataOutputInt out;
    out.Write(0x01020304);
    out.Write(static_cast<word>(0xBEEF));
    out.Write(true);
    out.Write(1.5f);
    out.Write("ab");
    // Int 0x01020304 gives 4, 3, 2, 1; word 0xBEEF gives EF BE; the bool one byte; 1.5f
    // (0x3FC00000) gives 0, 0, C0, 3F; the string ends with its terminator: 14 bytes.
    EXPECT_EQ(out.bytes(),
              (std::vector<std::uint8_t>{4, 3, 2, 1, 0xEF, 0xBE, 1, 0, 0, 0xC0, 0x3F, 'a', 'b', 0}));

    CMachineDataInputInt in(out.bytes().data(), static_cast<std::int32_t>(out.bytes().size()));
    int number = 0;
    word small = 0;
    bool flag = false;
    float real = 0;
    char text[3] = {};
    in.Read(number);
    in.Read(small);
    in.Read(flag);
    in.Read(real);
    in.Read(text, 3);
    EXPECT_EQ(number, 0x01020304);
    EXPECT_EQ(small, 0xBEEF);
    EXPECT_TRUE(flag);
    EXPECT_EQ(real, 1.5f);
    EXPECT_STREQ(text, "ab");
    EXPECT_EQ(in.bytesLeft(), 0);
    bool untouched = true;
    StdoutCapture output;
    in.Read(untouched); // nothing left: the value stays
    // Ends the capture so the out-of-data message is swallowed.
    output.text();
    EXPECT_TRUE(untouched);
}

TEST_F(SocketStoreTest, SaveHandsOverTheMachinesBytes) {
    Hosted hosted("vn_test_generator", {'V', 'T', 0x10, 0x00});
    void* data = nullptr;
    // save returns the byte count and points data at the machine's bytes.
    ASSERT_EQ(hosted.socket->save(&data), 4u);
    ASSERT_NE(data, nullptr);
    const std::vector<std::uint8_t> saved = bytesAt(static_cast<const std::uint8_t*>(data), 4);
    EXPECT_EQ(saved, (std::vector<std::uint8_t>{'V', 'T', 0x10, 0x00}));

    // What was saved loads back.
    hosted.socket->setParam(1, 0, 4, 0x0203);
    hosted.socket->setTime_after(0);
    ASSERT_EQ(hosted.socket->save(&data), 4u);
    const std::vector<std::uint8_t> second = bytesAt(static_cast<const std::uint8_t*>(data), 4);
    EXPECT_EQ(second, (std::vector<std::uint8_t>{'V', 'T', 0x03, 0x02}));
    Hosted reloaded("vn_test_generator", second);
    EXPECT_EQ(reloaded.record->level, 0x0203);
}

TEST_F(SocketStoreTest, AMachineWithoutTracksGetsNoTrackCount) {
    Hosted hosted("vn_test_effect");
    ASSERT_NE(hosted.info, nullptr);
    // A machine without track parameters never gets SetNumTracks and has no track block.
    EXPECT_EQ(hosted.record->setNumTracks, 0);
    EXPECT_EQ(hosted.machine().trackBlockSize, 0);
    EXPECT_EQ(hosted.machine().trackCount, 0);
    EXPECT_EQ(hosted.machine().globalBlockSize, 2);
    hosted.socket->setTime_before(0);
    // The reset writes the effect's null values, 255, over both global bytes.
    EXPECT_EQ(bytesAt(hosted.globals(), 2), (std::vector<std::uint8_t>{255, 255}));
}

} // namespace
