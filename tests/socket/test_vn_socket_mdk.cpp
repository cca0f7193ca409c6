// The development kit helper, with the kit test machine: hand-shake, inputs,
// channel modes, mixing and the kit's data.
#include "vn_socket_callbacks.h"
#include "vn_socket_mdk.h"
#include "vn_socket_test_support.h"

#include <vector>

using namespace vn_socket_test;

namespace {

// Fixture recording every message box; one test here expects a box.
class SocketKitTest : public ::testing::Test {
protected:
    BoxRecorder boxes;
};

// Interleaved stereo test frames: left rises by one from left, right falls by one from right, so
// frames(2, 10, 5) gives 10, 5, 11, 4.
std::vector<float> frames(int count, float left, float right) {
    std::vector<float> samples;
    for (int i = 0; i < count; ++i) {
        samples.push_back(left + static_cast<float>(i));
        samples.push_back(right - static_cast<float>(i));
    }
    return samples;
}

TEST_F(SocketKitTest, LoadingHandsTheMachineAHelperWithOneStereoInput) {
    StdoutCapture capture;
    // The data starts with the kit's version byte, followed by what the machine itself is to see.
    Hosted hosted("vn_test_mdk", {MDK_VERSION, 'K', 'I', 'T', 5});
    const std::string text = capture.text();
    ASSERT_NE(hosted.info, nullptr);
    CMachine& machine = hosted.machine();
    CBuzzMDKHelper* helper = machine.pcb->mdkHelper;
    ASSERT_NE(helper, nullptr);
    // The helper points back at the machine interface, the hosted machine and its extension.
    EXPECT_EQ(static_cast<CMachineInterface*>(helper->pmi), &hosted.mi());
    EXPECT_EQ(helper->thisMachine, &machine);
    EXPECT_NE(machine.pex, nullptr);
    EXPECT_EQ(helper->machineEx, machine.pex);
    ASSERT_EQ(helper->inputs.size(), 1u);
    // The one input is named after the machine's library path with its extension.
    EXPECT_EQ(helper->inputs[0].name, machinePath("vn_test_mdk") + ".so");
    EXPECT_TRUE(helper->inputs[0].stereo);
    EXPECT_EQ(helper->channels, 2);
    // Output is stereo although channelsWanted is 1.
    EXPECT_EQ(helper->channelsWanted, 1);
    // One announcement of stereo output, to the host and to the machine.
    EXPECT_EQ(occurrences(text, "socket CMICallbacksInt::SetNumOutputChannels:"), 1);
    EXPECT_EQ(occurrences(text, "socket CMICallbacksInt::SetNumOutputChannels: 2\n"), 1);
    EXPECT_EQ(machine.var_output[0].channels, 2);
    EXPECT_EQ(hosted.record->outputModeChanges, 1);
    EXPECT_EQ(hosted.record->lastOutputStereo, 1);
    // The kit's version byte is read before the machine's own data.
    EXPECT_EQ(hosted.record->initBytes[0], 'K');
    EXPECT_EQ(hosted.record->initBytes[3], 5);
    // Loading shows no box.
    EXPECT_TRUE(boxes.all().empty());
}

// Three setInput calls for one block: no signal, then two sources mixed by amplitude into the
// machine's single stereo input.
TEST_F(SocketKitTest, InputsAreMixedByTheHelperAndWorkedInStereo) {
    Hosted hosted("vn_test_mdk");
    const std::vector<float> first = frames(32, 100.0f, 50.0f);
    const std::vector<float> second = frames(32, -20.0f, 8.0f);
    // A null buffer adds nothing to the mix.
    hosted.socket->setInput(32, nullptr, 0.0f, 0.0f);
    hosted.socket->setInput(32, first.data(), 1.0f, 0.5f);
    hosted.socket->setInput(32, second.data(), 0.5f, 0.5f); // beyond the one input: mixed like it
    std::vector<float> output(64, -1.0f);
    EXPECT_TRUE(hosted.socket->getOutput(32, output.data()));
    EXPECT_EQ(hosted.record->stereoWorks, 1);
    EXPECT_EQ(hosted.record->monoWorks, 0);
    EXPECT_EQ(hosted.record->lastWorkMode, WM_READWRITE);
    for (int j = 0; j < 64; ++j) {
        // For j = 0: 100 + 0.5 × -20 = 90 in, 180 out; for j = 1: 50 + 0.5 × 8 = 54 in, 108 out.
        // The last setInput argument does not enter the mix.
        const float mixed = first[j] + 0.5f * second[j];
        ASSERT_FLOAT_EQ(hosted.record->workInput[j], mixed) << j;
        ASSERT_FLOAT_EQ(output[j], 2.0f * mixed) << j; // Amount 2
    }
    // The next block starts over: without input the machine gets silence.
    EXPECT_TRUE(hosted.socket->getOutput(32, output.data()));
    for (int j = 0; j < 64; ++j)
        ASSERT_EQ(hosted.record->workInput[j], 0.0f) << j;
}

// A write-only call and a mono call after it both give the machine zeros: the first because it is
// told not to read, the second because no input came after the last work call.
TEST_F(SocketKitTest, WorkCallsClearWhatTheyDoNotRead) {
    Hosted hosted("vn_test_mdk");
    CBuzzMDKHelper& helper = *hosted.machine().pcb->mdkHelper;
    std::vector<float> input = frames(4, 10.0f, 10.0f);
    helper.Input(input.data(), 4, 1.0f);
    std::vector<float> out(8, 9.0f);
    // Input was given, yet with WM_WRITE the machine's input buffer is cleared.
    EXPECT_TRUE(helper.WorkMonoToStereo(nullptr, out.data(), 4, WM_WRITE));
    for (int j = 0; j < 8; ++j)
        ASSERT_EQ(hosted.record->workInput[j], 0.0f) << j;
    EXPECT_EQ(hosted.record->lastWorkMode, WM_WRITE);

    std::vector<float> mono(4, 9.0f);
    EXPECT_TRUE(helper.Work(mono.data(), 4, WM_READWRITE));
    EXPECT_EQ(hosted.record->monoWorks, 1);
    for (int j = 0; j < 4; ++j)
        ASSERT_EQ(hosted.record->workInput[j], 0.0f) << j;
}

// Renaming, deleting and adding inputs, then the mono and stereo mixes that follow.
TEST_F(SocketKitTest, InputChangesSwitchTheChannelMode) {
    Hosted hosted("vn_test_mdk");
    CMachine& machine = hosted.machine();
    CBuzzMDKHelper& helper = *machine.pcb->mdkHelper;
    const std::string name = helper.inputs[0].name;

    // Unknown names leave the input list and output mode untouched.
    helper.RenameInput("nobody", "somebody");
    EXPECT_EQ(helper.inputs[0].name, name);
    helper.RenameInput(name.c_str(), "Renamed");
    EXPECT_EQ(helper.inputs[0].name, "Renamed");

    helper.DeleteInput("nobody");
    EXPECT_EQ(helper.inputs.size(), 1u);
    EXPECT_EQ(hosted.record->outputModeChanges, 1);
    // Removing the only input switches to mono and tells the machine: a second output mode change.
    helper.DeleteInput("Renamed");
    EXPECT_TRUE(helper.inputs.empty());
    EXPECT_EQ(helper.channels, 1);
    EXPECT_EQ(machine.var_output[0].channels, 1);
    EXPECT_EQ(hosted.record->outputModeChanges, 2);
    EXPECT_EQ(hosted.record->lastOutputStereo, 0);

    // One mono input in mono mode: copied, then added, floats as they are.
    helper.AddInput("Mono", false);
    // Adding a mono input announces the mode again though it stays mono: a third change.
    EXPECT_EQ(helper.channels, 1);
    EXPECT_EQ(hosted.record->outputModeChanges, 3);
    std::vector<float> samples = {1.0f, 2.0f, 3.0f, 4.0f};
    helper.Input(samples.data(), 4, 0.5f);
    helper.Input(samples.data(), 4, 1.0f);
    std::vector<float> work(4, 0.0f);
    // 0.5 × [1, 2, 3, 4] + 1 × [1, 2, 3, 4]: the first input is copied at its amplitude, the
    // second added to it.
    helper.Work(work.data(), 4, WM_READWRITE);
    EXPECT_EQ(std::vector<float>(hosted.record->workInput, hosted.record->workInput + 4),
              (std::vector<float>{1.5f, 3.0f, 4.5f, 6.0f}));

    // A mono input in stereo mode goes to both channels.
    helper.SetOutputMode(true);
    EXPECT_EQ(helper.channels, 2);
    EXPECT_EQ(helper.channelsWanted, 2);
    EXPECT_EQ(machine.var_output[0].channels, 2);
    // Two frames of the mono samples 1 and 2 at amplitude 2 give 2 and 4, each written to both
    // channels.
    helper.Input(samples.data(), 2, 2.0f);
    std::vector<float> stereo(4, 0.0f);
    helper.WorkMonoToStereo(nullptr, stereo.data(), 2, WM_READWRITE);
    EXPECT_EQ(std::vector<float>(hosted.record->workInput, hosted.record->workInput + 4),
              (std::vector<float>{2.0f, 2.0f, 4.0f, 4.0f}));
}

// SetInputChannels needs a machine of the song by that name: an unknown name gives a box and
// changes nothing.
TEST_F(SocketKitTest, InputChannelsNeedAMachineOfThatName) {
    Hosted hosted("vn_test_mdk");
    CBuzzMDKHelper& helper = *hosted.machine().pcb->mdkHelper;
    helper.SetOutputMode(false);
    helper.SetInputChannels("Nobody", true);
    EXPECT_EQ(boxes.count("CBuzzMDKHelper::SetInputChannels - Machine not found", "sock"), 1);
    EXPECT_EQ(helper.channels, 1);

    // Master is the virtual song's master machine, so it is found, its input made stereo and the
    // output switched to stereo.
    helper.AddInput("Master", false);
    helper.SetInputChannels("Master", true);
    EXPECT_TRUE(helper.inputs.back().stereo);
    EXPECT_EQ(helper.channels, 2);
    EXPECT_EQ(helper.channelsWanted, 2);
    helper.MidiControlChange(1, 2, 3); // the machine's own, which ignores it
}

// Save gives back the kit's version byte and the machine's data, 5 bytes, and loading them hands
// the machine its data again.
TEST_F(SocketKitTest, TheKitsDataSurvivesSavingAndLoading) {
    Hosted hosted("vn_test_mdk", {MDK_VERSION, 'K', 'I', 'T', 7});
    void* data = nullptr;
    ASSERT_EQ(hosted.socket->save(&data), 5u);
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    EXPECT_EQ(std::vector<std::uint8_t>(bytes, bytes + 5),
              (std::vector<std::uint8_t>{MDK_VERSION, 'K', 'I', 'T', 7}));
    Hosted reloaded("vn_test_mdk", std::vector<std::uint8_t>(bytes, bytes + 5));
    // The fifth saved byte, 7, is the machine's fourth once the kit's version byte is read.
    EXPECT_EQ(reloaded.record->initBytes[3], 7);
}

} // namespace
