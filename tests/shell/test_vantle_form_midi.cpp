// Live MIDI input: the kind table, the current machine, Start and Stop, the
// notification, and the heartbeat's bounded drain; the output is opened only.
#include "vantle_form.h"

#include "vantle_gui.h"
#include "vantle_gui_config.h"
#include "vn_fake_socket.h"
#include "vn_lcl.h"
#include "vn_machines.h"
#include "vn_messagebox.h"
#include "vn_midi_io.h"
#include "vn_program_reset.h"
#include "vn_song.h"
#include "vn_song_builder.h"
#include "vn_test_support.h"
#include "vn_xml.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Answers every message box with IDOK so that nothing blocks the test.
int recordBox(std::string_view, std::string_view, int) {
    return vn_messagebox::IDOK;
}

using Bytes = std::vector<std::uint8_t>;

// Global parameters of the played machine, in this order: 0 note, 1 velocity,
// 2 cutoff (controller 74), 3 tune (pitch bend).
class LiveMidi : public vn_test::EngineTest {
protected:
    // The fake devices hold one input, "Keys", and one output, "Synth"; both are index 0, which
    // inject, outputOpen and sent use.
    LiveMidi() : devices({"Keys"}, {"Synth"}) {
        vn_messagebox::setHandler(&recordBox);
        programFolder.makeFolder("Gear");
        form = std::make_unique<Tvantle_form>(false);
        form->updateTimer->setEnabled(false);
        form->updateTimer->Tag = 1;
        vantle_gui::Tvn_program& program = vantle_gui::program();
        program.song = std::make_unique<Tvn_song>();
        song = program.song.get();
        // These four globals are what setParam calls address. A FakeCall records the parameter
        // index in c and the value in d.
        socket.description.globals = {
            vn_test::fakeParameter(pt_note, "Note", 1, 156, 0, 0, 0),
            vn_test::fakeParameter(pt_byte, "Velocity", 0, 127, 255, 0, 0),
            vn_test::fakeParameter(pt_byte, "Cutoff", 0, 254, 255, 0, 0),
            vn_test::fakeParameter(pt_byte, "Tune", 0, 127, 255, 0, 0),
        };
        vn_test::SongBuilder build(*song, programFolder);
        const int master = build.master();
        build.connect(build.generator(), master);
        build.finish();
        // The song holds a master and one generator, and machine 1 is made current, so live input
        // is routed to it.
        program.currentMachine = 1;

        // The input reports to the form, which is opened and started before the log is cleared, so
        // setup lines never match a test's expectations.
        program.midiIn = std::make_unique<TMidiInput>();
        program.midiIn->MessageWindow = form.get();
        program.midiIn->Open();
        program.midiIn->Start();
        log.clear();
    }
    ~LiveMidi() override {
        form.reset();
        vn_shell_test::resetProgram();
        vn_messagebox::setHandler(nullptr);
    }

    // Injects the messages and runs one heartbeat tick.
    void play(const std::vector<Bytes>& messages) {
        // Every injection must be accepted. Clearing the socket's calls before the tick leaves
        // only this tick's setParam calls.
        for (const Bytes& bytes : messages)
            ASSERT_TRUE(devices.inject(0, bytes));
        socket.clearCalls();
        form->Timer1Timer();
    }
    std::vector<vn_test::FakeCall> paramCalls() { return socket.callsNamed("setParam"); }

    vn_midi_io::TestDevices devices;
    vn_test::FakeSocket socket;
    std::unique_ptr<Tvantle_form> form;
    Tvn_song* song = nullptr;
};

TEST_F(LiveMidi, NotesControllersAndPitchBendSetParametersByRole) {
    struct Case {
        Bytes message;
        const char* line;
        std::vector<std::pair<int, int>> params; // (index, value) set on the machine, in order
    };
    const Case cases[] = {
        // Note 60 (C-5: 5 x 16 + 1) with velocity 100 on channel 5.
        {{0x94, 60, 100}, "MidiIn: [0x09] on chn 4 [dec 60] [dec 100]", {{0, 81}, {1, 100}}},
        // Velocity 0: note off, the velocity stays.
        {{0x90, 60, 0}, "MidiIn: [0x09] on chn 0 [dec 60] [dec 0]", {{0, 255}}},
        // Controller 74 at 64 on 0..254: 128.
        {{0xB0, 74, 64}, "MidiIn: [0x0B] on chn 0 [dec 74] [dec 64]", {{2, 128}}},
        // Pitch bend: its upper seven bits.
        {{0xE3, 5, 90}, "MidiIn: [0x0E] on chn 3 [dec 5] [dec 90]", {{3, 90}}},
        // Note off, aftertouch, program change, clock: logged only.
        {{0x80, 60, 64}, "MidiIn: [0x08] on chn 0 [dec 60] [dec 64]", {}},
        {{0xA0, 60, 64}, "MidiIn: [0x0A] on chn 0 [dec 60] [dec 64]", {}},
        {{0xC0, 7}, "MidiIn: [0x0C] on chn 0 [dec 7] [dec 0]", {}},
        {{0xF8}, "MidiIn: [0x0F] on chn 8 [dec 0] [dec 0]", {}},
    };
    for (const Case& c : cases) {
        // The log is cleared per message, so each line and each parameter list belongs to that
        // message alone.
        log.clear();
        play({c.message});
        EXPECT_TRUE(log.contains(1, c.line)) << c.line;
        std::vector<std::pair<int, int>> set;
        for (const vn_test::FakeCall& call : paramCalls())
            set.emplace_back(call.c, call.d);
        EXPECT_EQ(set, c.params) << c.line;
    }
    // Without HOSTINFO.RECORDING set, no change is passed on to the recording.
    EXPECT_FALSE(log.contains(40, "record realtime currently disabled"));
}

TEST_F(LiveMidi, WhileRecordingEachChangeAlsoGoesToTheRecording) {
    song->HOSTINFO.RECORDING = true;
    play({{0x90, 60, 100}, {0xB0, 74, 64}});
    // The note sets two parameters and the controller one, so there are three changes and three
    // notices of the disabled realtime recording.
    EXPECT_EQ(log.count(40, "record realtime currently disabled"), 3);
    EXPECT_EQ(paramCalls().size(), 3u);
}

// 0 is excluded and 7 is not a machine in this two-machine song. Both messages are still logged:
// 0xFA shows as kind 0x0F on channel 10, its low nibble. No parameter is set, Start does not start
// playback, and no error is logged.
TEST_F(LiveMidi, MachineZeroAndAStaleCurrentMachineTakeNothing) {
    for (std::int32_t current : {0, 7}) {
        vantle_gui::program().currentMachine = current;
        song->HOSTINFO.PLAYING = false;
        log.clear();
        play({{0x90, 60, 100}, {0xFA}});
        EXPECT_TRUE(log.contains(1, "MidiIn: [0x09] on chn 0 [dec 60] [dec 100]"));
        EXPECT_TRUE(log.contains(1, "MidiIn: [0x0F] on chn 10 [dec 0] [dec 0]"));
        EXPECT_TRUE(paramCalls().empty());
        EXPECT_FALSE(song->HOSTINFO.PLAYING);
        EXPECT_TRUE(log.textsAtLeast(60).empty()) << current;
    }
}

// 0xFA starts playback at the current tick 21 and turns rendering on; 0xFC stops playback but
// leaves rendering on.
TEST_F(LiveMidi, StartPlaysFromWhereTheSongStandsAndStopKeepsRendering) {
    song->gotoTick(21);
    song->HOSTINFO.RENDER = false;
    play({{0xFA}});
    EXPECT_TRUE(song->HOSTINFO.PLAYING);
    EXPECT_TRUE(song->HOSTINFO.RENDER);
    EXPECT_EQ(song->HOSTINFO.TICKPOS, 21);
    play({{0xFC}});
    EXPECT_FALSE(song->HOSTINFO.PLAYING);
    EXPECT_TRUE(song->HOSTINFO.RENDER);
}

// A message alone only posts a notification to the window, which processEvents delivers. The
// parameters are set in the next Timer1Timer.
TEST_F(LiveMidi, EachMessageNotifiesTheWindowAndWaitsForTheHeartbeat) {
    ASSERT_TRUE(devices.inject(0, {0x90, 60, 100}));
    QCoreApplication::processEvents();
    EXPECT_EQ(log.count(1, "MidiInput Message!"), 1);
    EXPECT_TRUE(paramCalls().empty());
    EXPECT_EQ(vantle_gui::program().midiIn->MessageCount(), 1u);
    form->Timer1Timer();
    EXPECT_EQ(paramCalls().size(), 2u);
}

// Stands in for the driver's thread of a controller flood: every message played
// brings a new one.
vn_midi_io::TestDevices* floodDevices = nullptr;
// Number of "MidiIn: " lines logged while the flood sink is installed, that is, messages the tick
// played.
int floodPlayed = 0;
// Installed as the log sink: for each played message it injects one more controller into
// floodDevices, as a busy driver would.
void floodSink(std::uint8_t, const std::string& text) {
    if (text.rfind("MidiIn: ", 0) == 0) {
        ++floodPlayed;
        floodDevices->inject(0, {0xB0, 74, 2});
    }
}

// Three messages wait when the tick starts, and each one played adds another. The tick plays
// exactly three, and the three newly added remain counted for the next tick.
TEST_F(LiveMidi, ATickTakesOnlyTheMessagesWaitingWhenItBegan) {
    for (int k = 0; k < 3; ++k)
        ASSERT_TRUE(devices.inject(0, {0xB0, 74, 1}));
    floodDevices = &devices;
    floodPlayed = 0;
    // exchange returns the previous sink so it can be restored right after the tick.
    const vn_utils::Tvn_put_notify_event previous = vn_utils::onPut.exchange(&floodSink);
    form->Timer1Timer();
    vn_utils::onPut.store(previous);
    EXPECT_EQ(floodPlayed, 3);
    EXPECT_EQ(vantle_gui::program().midiIn->MessageCount(), 3u);
}

TEST_F(LiveMidi, TheConfiguredOutputIsOpenedAndNothingIsSent) {
    Tvn_xml_node input, output;
    // Both nodes enable their device at driver index 0, which loadMidi opens.
    for (Tvn_xml_node* device : {&input, &output})
        device->addAtt("enabled", "true").addAtt("driverIndex", "0");
    vantle_gui_config::loadMidi(vantle_gui::program(), form.get(), &input, &output);
    EXPECT_TRUE(devices.outputOpen(0));
    EXPECT_TRUE(log.contains(1, "Live MIDI Output from device #0 = [Synth]"));
    play({{0x90, 60, 100}, {0xFA}, {0xFC}});
    // Note, Start and Stop each arrive on input, yet nothing is written to the opened output.
    EXPECT_TRUE(devices.sent(0).empty());
}

} // namespace
