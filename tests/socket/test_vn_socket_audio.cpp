// The socket's audio path: input clearing and mix-down, mono and stereo work
// calls, machine exceptions, block lengths, and instances that host nothing.
#include "vn_socket_test_support.h"

#include <array>
#include <climits>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

using namespace vn_socket_test;

namespace {

// This is also the largest block the socket accepts: longer blocks are cut to 256 frames.
constexpr int FRAMES = 256;

// Stereo frames (left = base + i, right = base - i).
std::vector<float> ramp(float base, int frames = FRAMES) {
    // The frames are interleaved as left, right, left, right.
    std::vector<float> samples(2 * static_cast<std::size_t>(frames));
    for (int i = 0; i < frames; ++i) {
        // Left plus right is always 2 * base, so the mono mix of a ramp is base * amplitude in
        // every frame.
        samples[2 * i] = base + static_cast<float>(i);
        samples[2 * i + 1] = base - static_cast<float>(i);
    }
    return samples;
}

class SocketAudioTest : public ::testing::Test {
protected:
    BoxRecorder boxes;
};

TEST_F(SocketAudioTest, NullInputClearsTheWholeSampleBuffer) {
    Hosted hosted("vn_test_generator");
    const std::vector<float> input = ramp(100.0f);
    hosted.socket->setInput(FRAMES, input.data(), 1.0f, 0.5f);
    // A null input starts a new block and clears the whole stereo buffer, including what the
    // earlier input left there.
    hosted.socket->setInput(FRAMES, nullptr, 0.0f, 0.0f);
    const float* buffer = hosted.socket->sampleBuffer();
    for (int i = 0; i < 2 * FRAMES; ++i)
        ASSERT_EQ(buffer[i], 0.0f) << i;
}

TEST_F(SocketAudioTest, StereoSourcesAreMixedDownScaledByHalfTheirAmplitude) {
    Hosted hosted("vn_test_generator");
    const std::vector<float> first = ramp(1000.0f);
    const std::vector<float> second = ramp(-300.0f);
    hosted.socket->setInput(FRAMES, nullptr, 0.0f, 0.0f);
    hosted.socket->setInput(FRAMES, first.data(), 1.0f, 0.0f);
    hosted.socket->setInput(FRAMES, second.data(), 0.5f, 1.0f); // pan is not used
    const float* buffer = hosted.socket->sampleBuffer();
    for (int i = 0; i < FRAMES; ++i) {
        // Each source adds its (left + right) / 2 times its amplitude. Here that is 1000 * 1 +
        // (-300) * 0.5 = 850 in every frame.
        const float expected =
            (first[2 * i] + first[2 * i + 1]) / 2 + (second[2 * i] + second[2 * i + 1]) / 4;
        ASSERT_FLOAT_EQ(buffer[i], expected) << i;
    }
}

TEST_F(SocketAudioTest, MonoMachinesFillBothChannels) {
    Hosted hosted("vn_test_generator");
    std::vector<float> output(2 * FRAMES, -1.0f);
    // A block of 100 frames with no signal, shorter than the 256 the buffer holds.
    hosted.socket->setInput(100, nullptr, 0.0f, 0.0f);
    EXPECT_TRUE(hosted.socket->getOutput(100, output.data()));
    for (int i = 0; i < 100; ++i) {
        // The test generator writes 126 in every frame, and its mono result is copied to both
        // channels.
        ASSERT_EQ(output[2 * i], 126.0f) << i;
        ASSERT_EQ(output[2 * i + 1], 126.0f) << i;
    }
    // Index 200 is the left sample of frame 100, the first frame after the block, so it must still
    // hold the fill value.
    EXPECT_EQ(output[200], -1.0f);                    // beyond the block
    EXPECT_EQ(hosted.record->lastWorkMode, WM_WRITE); // no input
    EXPECT_EQ(hosted.record->lastWorkFrames, 100);
    EXPECT_EQ(hosted.record->monoWorks, 1);
}

TEST_F(SocketAudioTest, AnExceptionInWorkIsPrintedAndTheBlockIsSilent) {
    Hosted hosted("vn_test_workthrows");
    ASSERT_NE(hosted.info, nullptr);
    const std::vector<float> input = ramp(10.0f, 8);
    hosted.socket->setInput(8, nullptr, 0.0f, 0.0f);
    hosted.socket->setInput(8, input.data(), 2.0f, 0.5f);
    std::vector<float> output(16, -1.0f);
    StdoutCapture capture;
    // A throwing Work makes getOutput return false. The machine still saw the mixed input: base 10
    // times amplitude 2 gives 20.
    EXPECT_FALSE(hosted.socket->getOutput(8, output.data()));
    EXPECT_EQ(hosted.record->workInput[3], 20.0f); // (10 + 3 + 10 - 3) * 2 / 2
    // From then on the machine is broken: not called, silent, and not printed again.
    hosted.socket->setInput(8, nullptr, 0.0f, 0.0f);
    hosted.socket->setInput(8, input.data(), 2.0f, 0.5f);
    for (int call = 0; call < 3; ++call)
        EXPECT_FALSE(hosted.socket->getOutput(8, output.data()));
    // Three more blocks after the first exception print nothing more, and monoWorks stays at 1
    // because Work is not called again.
    EXPECT_EQ(occurrences(capture.text(), "Exception #5 in socket.cMachineInterface->Work()\n"), 1);
    EXPECT_EQ(hosted.record->monoWorks, 1);
    for (int i = 0; i < 16; ++i)
        ASSERT_EQ(output[i], 0.0f) << i;
}

TEST_F(SocketAudioTest, StereoMachinesWorkFromTheMixedDownInput) {
    // The effect is a stereo machine, so it is called through WorkMonoToStereo and not Work.
    Hosted hosted("vn_test_effect");
    const std::vector<float> input = ramp(400.0f, 16);
    hosted.socket->setInput(16, nullptr, 0.0f, 0.0f);
    hosted.socket->setInput(16, input.data(), 0.5f, 0.5f);
    std::vector<float> output(32, -1.0f);
    EXPECT_TRUE(hosted.socket->getOutput(16, output.data()));
    for (int i = 0; i < 16; ++i) {
        // The ramp at 400 with amplitude 0.5 mixes to 200 in every frame. The effect writes it to
        // the left channel and half of it to the right.
        ASSERT_EQ(hosted.record->workInput[i], 200.0f) << i;
        ASSERT_EQ(output[2 * i], 200.0f) << i;
        ASSERT_EQ(output[2 * i + 1], 100.0f) << i;
    }
    EXPECT_EQ(hosted.record->stereoWorks, 1);
    EXPECT_EQ(hosted.record->monoWorks, 0);
    EXPECT_EQ(hosted.record->lastWorkMode, WM_READWRITE);
}

TEST_F(SocketAudioTest, AnyExceptionOfAStereoMachineIsPrintedWithItsMessage) {
    Hosted hosted("vn_test_effectthrows");
    std::vector<float> output(32, 0.0f);
    StdoutCapture capture;
    // The block has no setInput at all. The first call throws, and the second never reaches the
    // machine, so stereoWorks stays at 1.
    EXPECT_FALSE(hosted.socket->getOutput(16, output.data()));
    EXPECT_FALSE(hosted.socket->getOutput(16, output.data()));
    EXPECT_EQ(hosted.record->stereoWorks, 1);
    EXPECT_EQ(occurrences(capture.text(),
                          "Exception [effect failed] in socket.cMachineInterface->WorkMonoToStereo()\n"),
              1);
}

TEST_F(SocketAudioTest, BlocksAboveTheLimitAreWarnedAboutAndCut) {
    Hosted hosted("vn_test_generator");
    const std::vector<float> input = ramp(1.0f, 300);
    std::vector<float> output(600, -1.0f);
    StdoutCapture capture;
    hosted.socket->setInput(300, nullptr, 0.0f, 0.0f);
    hosted.socket->setInput(300, input.data(), 1.0f, 0.5f);
    hosted.socket->getOutput(300, output.data());
    const std::string text = capture.text();
    // The warning is printed once per call that carries 300 frames: two setInput calls and one
    // getOutput, three in all.
    EXPECT_EQ(occurrences(text, "invalid numSamples: 300, max=256\n"), 3);
    EXPECT_EQ(hosted.record->lastWorkFrames, 256);
    // Only the first 256 frames reach the machine. Ramp base 1 at amplitude 1 mixes to 1 at frame
    // 255.
    EXPECT_EQ(hosted.record->workInput[255], 1.0f);
    EXPECT_EQ(output[2 * 255], 126.0f);
    // The left samples of frames 256 to 299 are zero, not the -1 the output was filled with.
    for (int i = 256; i < 300; ++i)
        ASSERT_EQ(output[2 * i], 0.0f) << i;
}

// One block: the inputs (stereo frames and amplitude), then the work call.
bool block(Hosted& hosted, const std::vector<std::pair<std::vector<float>, float>>& inputs, int frames,
           std::vector<float>& output) {
    // A null input starts the block, and every source is then added at pan 0.5. The output is
    // refilled with -1 so that frames the socket leaves untouched show up.
    hosted.socket->setInput(frames, nullptr, 0.0f, 0.0f);
    for (const auto& [samples, amplitude] : inputs)
        hosted.socket->setInput(frames, samples.data(), amplitude, 0.5f);
    output.assign(2 * static_cast<std::size_t>(frames), -1.0f);
    return hosted.socket->getOutput(frames, output.data());
}

TEST_F(SocketAudioTest, TheWorkModeSaysWhetherTheBlockHasAnInputSignal) {
    const std::vector<float> silence(2 * 16, 0.0f);
    std::vector<float> rightOnly(2 * 16, 0.0f);
    // Index 31 is the right channel of frame 15, the last frame of the 16-frame block.
    rightOnly[31] = 0.5f;
    struct Case {
        const char* name;
        std::vector<std::pair<std::vector<float>, float>> inputs;
        // The work mode expected after the block: WM_WRITE when nothing reached the input,
        // WM_READWRITE otherwise.
        int mode;
    };
    const Case cases[] = {
        {"no input", {}, WM_WRITE},
        {"silent inputs", {{silence, 1.0f}, {silence, 0.5f}}, WM_WRITE},
        {"a signal at amplitude 0", {{ramp(5.0f, 16), 0.0f}}, WM_WRITE},
        {"one sample of one channel", {{silence, 1.0f}, {rightOnly, 1.0f}}, WM_READWRITE},
        {"a signal", {{ramp(5.0f, 16), 1.0f}}, WM_READWRITE},
    };
    // The generator and the effect must get the same mode for the same inputs.
    for (const char* machine : {"vn_test_generator", "vn_test_effect"}) {
        Hosted hosted(machine);
        // The cases run in order on one socket, so each case also checks that the previous block's
        // input does not carry over.
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(machine) + ": " + c.name);
            std::vector<float> output;
            block(hosted, c.inputs, 16, output);
            EXPECT_EQ(hosted.record->lastWorkMode, c.mode);
        }
    }
}

TEST_F(SocketAudioTest, AGeneratorThatWorksOnlyWhenToldToWriteIsHeard) {
    Hosted hosted("vn_test_writeonly");
    std::vector<float> output;
    EXPECT_TRUE(block(hosted, {}, 32, output));
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ(output[i], 126.0f) << i;
    // Given a signal it answers false: its block is silent, not the input.
    EXPECT_FALSE(block(hosted, {{ramp(300.0f, 32), 1.0f}}, 32, output));
    EXPECT_EQ(hosted.record->lastWorkMode, WM_READWRITE);
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ(output[i], 0.0f) << i;
}

TEST_F(SocketAudioTest, AMonoToStereoEffectAddsItsWetSignalToTheDryOne) {
    Hosted hosted("vn_test_wetonly");
    std::vector<float> output;
    const std::vector<float> input = ramp(400.0f, 16);
    EXPECT_TRUE(block(hosted, {{input, 0.5f}}, 16, output));
    for (int i = 0; i < 16; ++i) {
        // The mixed input is 400 * 0.5 = 200. The left channel carries twice that and the right
        // channel the dry 200.
        const float dry = (input[2 * i] + input[2 * i + 1]) / 4; // 200
        ASSERT_EQ(output[2 * i], dry + dry) << i;                // the wet signal at gain 100 %
        ASSERT_EQ(output[2 * i + 1], dry) << i;
    }
    // Without input the output it finds is silence.
    EXPECT_TRUE(block(hosted, {}, 16, output));
    EXPECT_EQ(hosted.record->lastWorkMode, WM_WRITE);
    for (int i = 0; i < 32; ++i)
        ASSERT_EQ(output[i], 0.0f) << i;
}

TEST_F(SocketAudioTest, AMachineThatMixesItsInputsItselfAlsoFindsTheMixInItsInputBuffer) {
    Hosted hosted("vn_test_mixing");
    ASSERT_NE(hosted.info, nullptr);
    // This machine mixes its own inputs, and it also has the extended interface set.
    ASSERT_EQ(hosted.info->Flags, MIF_DOES_INPUT_MIXING);
    ASSERT_NE(hosted.machine().pex, nullptr);
    std::vector<float> output;
    const std::vector<float> first = ramp(1000.0f, 16);
    const std::vector<float> second = ramp(-300.0f, 16);
    // The difference is taken because inputCalls may already count calls made during setup.
    const int callsBefore = hosted.record->inputCalls;
    EXPECT_TRUE(block(hosted, {{first, 1.0f}, {second, 0.5f}}, 16, output));
    // The two sources reach the machine's Input directly. The null call that starts the block is
    // not counted.
    EXPECT_EQ(hosted.record->inputCalls - callsBefore, 2);
    EXPECT_EQ(hosted.record->stereoWorks, 1);
    EXPECT_EQ(hosted.record->lastWorkMode, WM_READWRITE);
    for (int i = 0; i < 16; ++i) {
        // The socket still puts the mix in the input buffer: 1000 * 1 + (-300) * 0.5 = 850 per
        // frame. The stereo work writes it left and half of it right.
        const float mixed = (first[2 * i] + first[2 * i + 1]) / 2 + (second[2 * i] + second[2 * i + 1]) / 4;
        ASSERT_FLOAT_EQ(hosted.record->workInput[i], mixed) << i;
        ASSERT_FLOAT_EQ(output[2 * i], mixed) << i;
        ASSERT_FLOAT_EQ(output[2 * i + 1], mixed / 2) << i;
    }
}

TEST_F(SocketAudioTest, AMachineWrittenWithTheWindowsAndLibraryHeadersPlaysItsRampAtItsStep) {
    Hosted hosted("vn_test_headers");
    ASSERT_NE(hosted.info, nullptr);
    EXPECT_STREQ(hosted.info->Name, "VN Test Headers");
    std::vector<float> output;
    EXPECT_TRUE(block(hosted, {}, 40, output));
    // Step 16 eighths: every second frame of the ramp (100 per frame), round its 64 frames.
    for (int i = 0; i < 40; ++i) {
        // Step 2 frames per output frame over a 64-frame ramp of 100 per frame gives 200 * i,
        // wrapping at 6400. For example, frame 35 gives 7000 % 6400 = 600.
        ASSERT_EQ(output[2 * i], static_cast<float>(200 * i % 6400)) << i;
        ASSERT_EQ(output[2 * i + 1], output[2 * i]) << i;
    }
    // The parameter change is made between setTime_before and setTime_after.
    hosted.socket->setTime_before(0);
    hosted.socket->setParam(1, 0, 0, 4); // half a frame
    hosted.socket->setTime_after(0);
    // After 40 frames at step 2 the ramp stands at frame 80. At half a frame per output frame,
    // frames 16 and 17 are each played twice, in both channels.
    EXPECT_TRUE(block(hosted, {}, 4, output));
    // From frame 80 % 64 = 16 on.
    EXPECT_EQ(output, (std::vector<float>{1600, 1600, 1600, 1600, 1700, 1700, 1700, 1700}));
    // No auxiliary bus is connected: the editor leaves both channels unset,
    // silence is received, nothing is disconnected.
    EXPECT_EQ(hosted.record->auxIn, -7);
    EXPECT_EQ(hosted.record->auxOut, -9);
    EXPECT_EQ(hosted.record->auxPeak, 0.0f);
    EXPECT_EQ(hosted.record->auxDisconnects, 0);
}

// A cSocket that hosts no machine.
TEST_F(SocketAudioTest, AnInstanceWithoutAMachineDoesNothing) {
    cSocket socket;
    EXPECT_EQ(cSocket::ping(41), 42);
    // ping adds one, and it wraps from INT_MAX to INT_MIN.
    EXPECT_EQ(cSocket::ping(INT_MAX), INT_MIN);
    EXPECT_EQ(cSocket::ping(-1), 0);

    std::vector<float> output(64, 5.0f);
    StdoutCapture capture;
    // With no machine getOutput returns false and zeroes the 32 stereo frames (64 floats) it was
    // given.
    EXPECT_FALSE(socket.getOutput(32, output.data()));
    socket.setInput(32, nullptr, 0.0f, 0.0f);
    socket.setParam(1, 0, 0, 1);
    socket.setTime_before(0);
    socket.setTime_after(0);
    socket.setNumVoices(2);
    socket.customCommand(1);
    EXPECT_EQ(socket.getParam(1, 0, 0), 0);
    EXPECT_EQ(socket.describeParam(1, 0, 0, 1), nullptr);
    void* data = &socket;
    // save writes nothing: it returns 0 and leaves the data pointer as it was.
    EXPECT_EQ(socket.save(&data), 0u);
    EXPECT_EQ(data, &socket);
    // None of the calls print anything.
    EXPECT_EQ(capture.text(), "");
    for (float sample : output)
        ASSERT_EQ(sample, 0.0f);
    EXPECT_FALSE(socket.ready());
}

TEST_F(SocketAudioTest, DescriptionsComeFromTheMachineForGlobalsAndTracksOnly) {
    Hosted hosted("vn_test_generator");
    // Type 1 is a global parameter and 4 its index. The answer comes from the machine.
    EXPECT_STREQ(hosted.socket->describeParam(1, 0, 4, 77), "param 4 is 77");
    // Track parameter 1 is described as 6: the five global parameters (index 5 already fails) come
    // first.
    EXPECT_STREQ(hosted.socket->describeParam(2, 0, 1, 5), "param 6 is 5");
    // Only track indexes 0 and 1 exist, and type 3 is never described.
    EXPECT_EQ(hosted.socket->describeParam(2, 0, 2, 5), nullptr);
    EXPECT_EQ(hosted.socket->describeParam(3, 0, 0, 5), nullptr);
    EXPECT_EQ(hosted.socket->describeParam(1, 0, 5, 5), nullptr);
    // The custom command is passed through once with its number.
    hosted.socket->customCommand(2);
    EXPECT_EQ(hosted.record->lastCommand, 2);
    EXPECT_EQ(hosted.record->commands, 1);
}

} // namespace
