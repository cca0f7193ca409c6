// What every Gear machine owes its host: a sound description, value texts, and
// work calls that allocate nothing.
#include "vn_gear_test_support.h"

#include "vn_allocation_count.h"

#include <cctype>

using namespace vn_gear_test;

namespace {

// One row of the parameterized tests: the path the machine loads from, the Name and Type its info
// must report, and the values given as one tick before work.
struct Machine {
    const char* path;
    const char* name;
    int type;
    // Values that make it sound: a note for generators.
    std::vector<Value> start;
};

// The effects start with no values; they get a sine as input instead of a note.
const Machine MACHINES[] = {
    {"Generators/Jeskola Bass 3", "Jeskola Bass 3", MT_GENERATOR, {{2, 0, 5, 0x41}}},
    {"Generators/Jeskola Tracker", "Jeskola Tracker", MT_GENERATOR, {{2, 0, 0, 0x41}, {2, 0, 1, 1}}},
    {"Generators/FSM Infector", "FSM Infector", MT_GENERATOR, {{2, 0, 0, 0x41}, {2, 0, 1, 100}}},
    {"Effects/HD HALYverb", "HD HALYverb", MT_EFFECT, {}},
    {"Effects/Sonic Verb", "Sonic Verb", MT_EFFECT, {}},
};

// Lets googletest print a row by its name in test output and failure messages.
void PrintTo(const Machine& machine, std::ostream* out) {
    *out << machine.name;
}

class GearMachineTest : public ::testing::TestWithParam<Machine> {
protected:
    Host host;
    TestWave wave{44100, 100.0, 10000.0};
    // A test wave at index 1 of the host, set before any machine is made.
    GearMachineTest() { host.setWave(1, wave); }
};

TEST_P(GearMachineTest, DeclaresSensibleParameters) {
    GearMachine machine(GetParam().path, host);
    const CMachineInfo* info = machine.info();
    ASSERT_NE(info, nullptr);
    EXPECT_STREQ(info->Name, GetParam().name);
    EXPECT_EQ(info->Type, GetParam().type);
    EXPECT_GE(info->minTracks, GetParam().type == MT_GENERATOR ? 1 : 0);
    EXPECT_GE(info->maxTracks, info->minTracks);
    const int count = info->numGlobalParameters + info->numTrackParameters;
    for (int i = 0; i < count; ++i) {
        const CMachineParameter& p = *info->Parameters[i];
        SCOPED_TRACE(p.Name);
        EXPECT_LE(p.MinValue, p.MaxValue);
        // Outside the range, or one of its ends as "none" (real layouts' notes,
        // commands and command arguments have that).
        EXPECT_TRUE(p.NoValue < p.MinValue || p.NoValue > p.MaxValue || p.NoValue == p.MinValue ||
                    p.NoValue == p.MaxValue);
        // A word can hold at most 65535 and a byte at most 255.
        EXPECT_LE(p.MaxValue, p.Type == pt_word ? 65535 : 255);
        if (p.Flags & MPF_STATE) {
            EXPECT_GE(p.DefValue, p.MinValue);
            EXPECT_LE(p.DefValue, p.MaxValue);
        }
        // Parameters after the globals are track parameters, counted from 0. With the Infector's
        // 38 globals, i = 40 is group 2, index 2.
        const int group = i < info->numGlobalParameters ? 1 : 2;
        const int index = group == 1 ? i : i - info->numGlobalParameters;
        // Every value of the range has a text (of a note parameter: every note).
        const int middle = p.Type == pt_note ? 0x41 : (p.MinValue + p.MaxValue) / 2;
        for (int value : {p.MinValue, p.MaxValue, middle}) {
            const std::string text = machine.describe(group, index, value);
            EXPECT_NE(text, "(null)") << value;
            EXPECT_FALSE(text.empty()) << value;
        }
    }
}

TEST_P(GearMachineTest, WorkAllocatesNothingAndStaysWithinTheScale) {
    GearMachine machine(GetParam().path, host);
    machine.tick(GetParam().start);
    std::vector<float> input = sineFrames(256, 300.0, 20000.0);
    std::vector<float> output(512, 0.0f);
    long allocations = 0;
    float largest = 0.0f;
    // 200 blocks of 256 stereo frames each, in 512 floats. Effects read the 300 Hz input, and
    // generators get nullptr.
    for (int block = 0; block < 200; ++block) {
        {
            vn_test::AllocationCount counter;
            machine.work(256, output.data(), GetParam().type == MT_EFFECT ? input.data() : nullptr);
            allocations += counter.count();
        }
        largest = std::max(largest, peak(output));
        EXPECT_TRUE(allFinite(output));
    }
    EXPECT_EQ(allocations, 0);
    EXPECT_LE(largest, 32767.0f);
}

// Test names keep only the letters and digits of a machine's name, as googletest names must not
// hold spaces: "Jeskola Bass 3" becomes "JeskolaBass3".
INSTANTIATE_TEST_SUITE_P(Gear, GearMachineTest, ::testing::ValuesIn(MACHINES),
                         [](const ::testing::TestParamInfo<Machine>& info) {
                             std::string name;
                             for (const char* c = info.param.name; *c; ++c)
                                 if (std::isalnum(static_cast<unsigned char>(*c)))
                                     name += *c;
                             return name;
                         });

} // namespace
