// The MIDI input and output components on scripted devices, and on RtMidi.
#include "vn_midi_io.h"

#include "vn_guard.h"
#include "vn_test_support.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

using vn_midi_io::EMidiError;
using vn_midi_io::TestDevices;

TEST(MidiInput, WithoutDevicesNothingOpens) {
    // While a TestDevices object lives, the components see its scripted input and output device
    // lists, and here both are empty. Start on an input that never opened throws too.
    TestDevices devices({}, {});
    TMidiInput in;
    EXPECT_EQ(in.NumDevs(), 0u);
    EXPECT_THROW(in.ProductName(), EMidiError);
    EXPECT_THROW(in.Open(), EMidiError);
    EXPECT_FALSE(in.isOpen());
    EXPECT_THROW(in.Start(), EMidiError);
}

TEST(MidiInput, AnInvalidDeviceNumberOpensNothing) {
    TestDevices devices({"Keys", "Pads"}, {});
    TMidiInput in;
    EXPECT_EQ(in.NumDevs(), 2u);
    // Negative numbers and numbers at or past the count are refused before the backend opens any
    // port, so inputOpens stays 0.
    for (std::int32_t device : {-1, 2, 1000}) {
        in.DeviceID = device;
        EXPECT_THROW(in.ProductName(), EMidiError) << device;
        EXPECT_THROW(in.Open(), EMidiError) << device;
        EXPECT_FALSE(in.isOpen());
    }
    EXPECT_EQ(devices.inputOpens(), 0);
}

TEST(MidiInput, AValidDeviceOpensWithItsProductName) {
    TestDevices devices({"Keys", "Pads"}, {});
    TMidiInput in;
    in.DeviceID = 1;
    EXPECT_EQ(in.ProductName(), "Pads");
    in.Open();
    EXPECT_TRUE(in.isOpen());
    EXPECT_TRUE(devices.inputOpen(1));
    EXPECT_FALSE(devices.inputOpen(0));

    // Opening another device closes the first.
    in.DeviceID = 0;
    in.Open();
    EXPECT_TRUE(devices.inputOpen(0));
    EXPECT_FALSE(devices.inputOpen(1));
    in.Close();
    EXPECT_FALSE(in.isOpen());
    EXPECT_FALSE(devices.inputOpen(0));
    // There are two opens and two closes: the second Open closed device 1, and Close closed device
    // 0.
    EXPECT_EQ(devices.inputOpens(), 2);
    EXPECT_EQ(devices.inputCloses(), 2);
}

TEST(MidiInput, AFailingOpenLeavesItClosed) {
    TestDevices devices({"Keys"}, {});
    // With failOpen set, the backend's open fails, the failure surfaces as EMidiError, and the
    // input stays closed.
    devices.failOpen(true);
    TMidiInput in;
    EXPECT_THROW(in.Open(), EMidiError);
    EXPECT_FALSE(in.isOpen());
}

TEST(MidiInput, OnlyAStartedInputQueuesShortMessages) {
    TestDevices devices({"Keys"}, {});
    TMidiInput in;
    in.Open();
    // inject reports whether an open device took the bytes; after Close it returns false.
    ASSERT_TRUE(devices.inject(0, {0x94, 60, 100}));
    EXPECT_EQ(in.MessageCount(), 0u) << "not started";

    in.Start();
    const std::vector<std::vector<std::uint8_t>> messages = {
        {0x94, 60, 100},          // note on, channel 5
        {0xC3, 7},                // program change: one data byte
        {0xFA},                   // start: none
        {0xE0, 0x00, 0x40},       // pitch bend
        {0xF0, 0x7E, 0x7F, 0xF7}, // system exclusive: dropped
        {0x90, 0x80, 100},        // a status byte where data belongs: dropped
        {0x90, 60},               // too short: dropped
        {0x45, 1, 2},             // no status byte: dropped
        {},                       // nothing
    };
    // Only the four well-formed short messages are queued. Four are counted as dropped, and the
    // empty injection is counted as neither.
    for (const auto& bytes : messages)
        ASSERT_TRUE(devices.inject(0, bytes));
    ASSERT_EQ(in.MessageCount(), 4u);
    EXPECT_EQ(in.droppedCount(), 4u);

    // Data bytes that a message lacks read back as 0.
    const TMyMidiEvent expected[] = {{0x94, 60, 100}, {0xC3, 7, 0}, {0xFA, 0, 0}, {0xE0, 0x00, 0x40}};
    for (const TMyMidiEvent& e : expected) {
        const auto event = in.GetMidiEvent();
        ASSERT_TRUE(event.has_value());
        EXPECT_EQ(event->MidiMessage, e.MidiMessage);
        EXPECT_EQ(event->Data1, e.Data1);
        EXPECT_EQ(event->Data2, e.Data2);
    }
    EXPECT_FALSE(in.GetMidiEvent().has_value());

    // After Stop, nothing is queued, and Start resumes queueing.
    in.Stop();
    ASSERT_TRUE(devices.inject(0, {0x80, 60, 0}));
    EXPECT_EQ(in.MessageCount(), 0u) << "stopped";
    in.Start();
    ASSERT_TRUE(devices.inject(0, {0x80, 60, 0}));
    EXPECT_EQ(in.MessageCount(), 1u);
    in.Close();
    EXPECT_EQ(in.MessageCount(), 0u) << "closing drops the queue";
    EXPECT_FALSE(devices.inject(0, {0x80, 60, 0}));
    // This delivers the events that were posted to `in` as messages arrived, before `in` is
    // destroyed.
    QCoreApplication::sendPostedEvents(&in);
}

TEST(MidiInput, AFullQueueDropsWhatComesAfter) {
    TestDevices devices({"Keys"}, {});
    TMidiInput in;
    in.Open();
    in.Start();
    // Beyond QUEUE_CAPACITY, every further message is dropped and counted.
    for (std::size_t i = 0; i < vn_midi_io::QUEUE_CAPACITY + 5; ++i)
        devices.inject(0, {0xB0, 7, static_cast<std::uint8_t>(i & 0x7F)});
    EXPECT_EQ(in.MessageCount(), vn_midi_io::QUEUE_CAPACITY);
    EXPECT_EQ(in.droppedCount(), 5u);
    QCoreApplication::sendPostedEvents(&in);
}

TEST(MidiInput, WithoutAMessageWindowTheInputEventRunsOnTheGuiThread) {
    TestDevices devices({"Keys"}, {});
    TMidiInput in;
    std::vector<std::uint8_t> notes;
    bool onGuiThread = true;
    // The handler checks that it runs on the application's thread, that the sender is this input,
    // and it pops one event per call.
    in.OnMidiInput = [&](QObject* sender) {
        onGuiThread = onGuiThread && QThread::currentThread() == QCoreApplication::instance()->thread();
        auto* input = qobject_cast<TMidiInput*>(sender);
        ASSERT_EQ(input, &in);
        if (auto event = input->GetMidiEvent())
            notes.push_back(event->Data1);
    };
    in.Open();
    in.Start();
    // The device's driver delivers on its own thread.
    std::thread driver([&devices] {
        for (std::uint8_t note : {60, 62, 64})
            devices.inject(0, {0x90, note, 100});
    });
    driver.join();
    // Injection from another thread posts to `in` instead of calling OnMidiInput. Sending the
    // posted events runs the handler once per message, in order.
    EXPECT_TRUE(notes.empty()) << "delivered through the GUI thread's event loop";
    QCoreApplication::sendPostedEvents(&in);
    EXPECT_EQ(notes, (std::vector<std::uint8_t>{60, 62, 64}));
    EXPECT_TRUE(onGuiThread);
}

TEST(MidiInput, AnExceptionInTheInputEventIsReported) {
    vn_test::LogCapture log;
    TestDevices devices({"Keys"}, {});
    TMidiInput in;
    // The exception leaves the handler and is logged exactly once at level 99 or above. The logged
    // text equals vn_gui::exceptionReport of the same exception.
    in.OnMidiInput = [](QObject*) { throw EMidiError("no machine"); };
    in.Open();
    in.Start();
    devices.inject(0, {0x90, 60, 100});
    QCoreApplication::sendPostedEvents(&in);
    const auto texts = log.textsAtLeast(99);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0], vn_gui::exceptionReport(EMidiError("no machine")));
    EXPECT_NE(texts[0].find("message=[no machine], class=[EMidiError]"), std::string::npos);
}

TEST(MidiInput, PortsFollowTheBackendWhileClosed) {
    TMidiInput in;
    {
        TestDevices one({"A"}, {});
        // While closed, NumDevs reflects whichever TestDevices object exists at the time of the
        // call.
        EXPECT_EQ(in.NumDevs(), 1u);
    }
    TestDevices three({"A", "B", "C"}, {});
    EXPECT_EQ(in.NumDevs(), 3u);
    in.DeviceID = 2;
    in.Open();
    EXPECT_TRUE(three.inputOpen(2));
}

// RtMidi itself: whatever the machine offers, counting works and a device
// number past the end is refused.
TEST(MidiInput, OnRtMidiADeviceNumberPastTheEndIsRefused) {
    // With no TestDevices here, the RtMidi backend is used, and a DeviceID equal to the count is
    // one past the last device.
    TMidiInput in;
    const std::uint32_t count = in.NumDevs();
    in.DeviceID = static_cast<std::int32_t>(count);
    EXPECT_THROW(in.Open(), EMidiError);
    EXPECT_FALSE(in.isOpen());
    TMidiOutput out;
    out.DeviceID = static_cast<std::int32_t>(out.NumDevs());
    EXPECT_THROW(out.Open(), EMidiError);
    EXPECT_FALSE(out.isOpen());
}

TEST(MidiOutput, OpensAValidDeviceAndSendsShortMessages) {
    TestDevices devices({}, {"Synth", "Drums"});
    TMidiOutput out;
    EXPECT_EQ(out.NumDevs(), 2u);
    // PutShort on a closed output throws, and DeviceID 2 is past the two devices.
    EXPECT_THROW(out.PutShort(0x90, 60, 100), EMidiError) << "closed";
    out.DeviceID = 2;
    EXPECT_THROW(out.Open(), EMidiError);
    out.DeviceID = 1;
    EXPECT_EQ(out.ProductName(), "Drums");
    out.Open();
    EXPECT_TRUE(out.isOpen());
    EXPECT_TRUE(devices.outputOpen(1));
    out.PutShort(0x99, 36, 127);
    out.PutShort(0xC0, 5, 99);
    out.PutShort(0xFC, 1, 2);
    EXPECT_THROW(out.PutShort(0xF0, 0, 0), EMidiError);
    EXPECT_THROW(out.PutShort(0x40, 0, 0), EMidiError);
    // Only the bytes a status needs are sent: two data bytes for 0x99, one for program change
    // 0xC0, none for 0xFC. System exclusive and bytes without a status bit throw instead.
    const std::vector<std::vector<std::uint8_t>> expected = {{0x99, 36, 127}, {0xC0, 5}, {0xFC}};
    EXPECT_EQ(devices.sent(1), expected);
    out.Close();
    EXPECT_FALSE(out.isOpen());
    EXPECT_FALSE(devices.outputOpen(1));
    EXPECT_EQ(devices.outputCloses(), 1);
}

} // namespace
