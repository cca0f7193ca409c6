// Machines written as published machines are (the published names, dsplib's
// filters and resampler, the kit as <mdk/mdk.h>, windef.h) load and play
// through the socket; attributes from a song arrive clamped and are written
// into a packed block without an unaligned int access.
#include "vn_socket_test_support.h"

#include <cmath>
#include <vector>

namespace {

using vn_socket_test::Hosted;
using vn_socket_test::StdoutCapture;

constexpr int FRAMES = 256;

// The peak of the filter machine's output for a sine of frequency (after 8 blocks).
double filteredPeak(Hosted& hosted, double frequency) {
    double peak = 0.0;
    std::vector<float> input(2 * FRAMES);
    std::vector<float> output(2 * FRAMES);
    for (int block = 0; block < 16; ++block) {
        for (int i = 0; i < FRAMES; ++i)
            input[2 * i] = input[2 * i + 1] =
                static_cast<float>(1000.0 * std::sin(2.0 * PI * frequency * (block * FRAMES + i) / 44100.0));
        hosted.socket->setInput(FRAMES, nullptr, 0.0f, 0.0f);
        hosted.socket->setInput(FRAMES, input.data(), 1.0f, 0.5f);
        hosted.socket->getOutput(FRAMES, output.data());
        if (block >= 8)
            for (float sample : output)
                peak = std::max(peak, static_cast<double>(std::fabs(sample)));
    }
    return peak;
}

TEST(PublishedMachineTest, TheButterworthFilterMachineFiltersByItsAttributeType) {
    StdoutCapture quiet;
    Hosted hosted("vn_test_bwfilter");
    ASSERT_NE(hosted.info, nullptr);
    // Type 0, low pass at 1000 Hz: a low tone passes, a high one hardly.
    EXPECT_NEAR(filteredPeak(hosted, 200.0), 1000.0, 20.0);
    EXPECT_LT(filteredPeak(hosted, 8000.0), 30.0);
    hosted.socket->setParam(3, 0, 0, 1); // high pass
    EXPECT_LT(filteredPeak(hosted, 200.0), 60.0);
    EXPECT_NEAR(filteredPeak(hosted, 8000.0), 1000.0, 20.0);
}

TEST(PublishedMachineTest, AnAttributeAboveItsMaximumArrivesClamped) {
    StdoutCapture capture;
    Hosted hosted("vn_test_bwfilter");
    ASSERT_NE(hosted.info, nullptr);
    // A song for another version stored 8 where the machine declares 0..3, and
    // a bandwidth below its minimum: the machine gets 3 and 10, and its table
    // of filter types is not indexed past its end.
    hosted.socket->setParam(3, 0, 0, 8);
    hosted.socket->setParam(3, 0, 1, -70);
    EXPECT_EQ(hosted.socket->getParam(3, 0, 0), 3);
    EXPECT_EQ(hosted.socket->getParam(3, 0, 1), 10);
    const std::string text = capture.text();
    EXPECT_NE(text.find("attribute 0 [Type] = 8 is outside 0..3; the machine gets 3"), std::string::npos);
    // Type 3, band reject around 1000 Hz: that tone is gone, others pass.
    StdoutCapture quiet;
    hosted.socket->setParam(3, 0, 1, 500);
    EXPECT_LT(filteredPeak(hosted, 1000.0), 20.0);
    EXPECT_NEAR(filteredPeak(hosted, 8000.0), 1000.0, 30.0);
}

TEST(PublishedMachineTest, TheSamplerPlaysItsNoteWithTheResamplerAndTakesTheLock) {
    StdoutCapture quiet;
    Hosted hosted("vn_test_sampler");
    ASSERT_NE(hosted.info, nullptr);
    hosted.socket->setParam(1, 0, 0, 4 * 16 + 10);
    hosted.socket->setTime_after(0);
    std::vector<float> output(2 * FRAMES);
    hosted.socket->setInput(FRAMES, nullptr, 0.0f, 0.0f);
    hosted.socket->getOutput(FRAMES, output.data());
    // 440 Hz at half of 16000: zero crossings every 50.1 frames, peak 8000.
    double peak = 0.0;
    int crossings = 0;
    for (int i = 0; i < FRAMES; ++i) {
        ASSERT_EQ(output[2 * i], output[2 * i + 1]);
        peak = std::max(peak, static_cast<double>(std::fabs(output[2 * i])));
        if (i > 0 && (output[2 * i - 2] < 0.0f) != (output[2 * i] < 0.0f))
            ++crossings;
    }
    EXPECT_NEAR(peak, 8000.0, 50.0);
    EXPECT_EQ(crossings, 5);
    // Its command stops it, under the host's lock.
    hosted.socket->customCommand(0);
    hosted.socket->getOutput(FRAMES, output.data());
    for (float sample : output)
        ASSERT_EQ(sample, 0.0f);
}

TEST(PublishedMachineTest, TheKitMachineWithWindowsTypesSpreadsItsInputOverBothChannels) {
    StdoutCapture quiet;
    Hosted hosted("vn_test_kitstereo");
    ASSERT_NE(hosted.info, nullptr);
    std::vector<float> input(2 * FRAMES);
    for (int i = 0; i < FRAMES; ++i) {
        input[2 * i] = static_cast<float>(i);
        input[2 * i + 1] = -1000.0f;
    }
    std::vector<float> output(2 * FRAMES);
    hosted.socket->setInput(FRAMES, nullptr, 0.0f, 0.0f);
    hosted.socket->setInput(FRAMES, input.data(), 1.0f, 0.5f);
    hosted.socket->getOutput(FRAMES, output.data());
    // Gain 4 of 4: the left input, once at half and added once at half.
    for (int i = 0; i < FRAMES; ++i) {
        ASSERT_EQ(output[2 * i], static_cast<float>(i)) << i;
        ASSERT_EQ(output[2 * i + 1], static_cast<float>(i)) << i;
    }
}

} // namespace
