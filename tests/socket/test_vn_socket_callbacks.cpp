// The callbacks a hosted machine gets: waves from the engine's wavetable, the
// oscillator tables, machine lookups, channel changes and the operations that are
// not offered (a box, or on the driver's thread a report).
#include "vn_allocation_count.h"
#include "vn_socket_callbacks.h"
#include "vn_socket_oscillators.h"
#include "vn_socket_test_support.h"

#include <functional>
#include <string>
#include <vector>

using namespace vn_socket_test;

namespace {

// The fixture hosts the generator as machine 1, next to the master at 0, and works on the hosted
// machine's callback object.
class SocketCallbacksTest : public ::testing::Test {
protected:
    BoxRecorder boxes;
    Hosted hosted{"vn_test_generator"};
    CMICallbacksInt& callbacks = *hosted.machine().pcb;
};

TEST_F(SocketCallbacksTest, EveryMachineHasItsOwnCallbacks) {
    CMachine* master = hosted.socket->song()->machine(0);
    CMachine* machine = hosted.socket->song()->machine(1);
    // The machine interface keeps the same callback pointer the host stores on its CMachine.
    EXPECT_EQ(hosted.mi().pCB, machine->pcb);
    EXPECT_EQ(hosted.socket->song()->masterMachine->pCB, master->pcb);
    EXPECT_NE(master->pcb, machine->pcb);
    EXPECT_EQ(machine->pcb->GetThisMachine(), machine);
    // The machine saw itself through GetThisMachine, and the state flags it read said it was
    // playing.
    EXPECT_EQ(hosted.record->thisMachine, machine);
    EXPECT_EQ(hosted.record->stateFlags, SF_PLAYING);
}

TEST_F(SocketCallbacksTest, WavesAreReadFromTheEnginesWavetableInPlace) {
    Tvn_wave_info info{WF_LOOP, 0.5f};
    std::int16_t samples[4] = {1, 2, 3, 4};
    Tvn_wave_level level0{4, samples, 60, 44100, 0, 4};
    Tvn_wave_level level1{2, samples, 72, 22050, 0, 2};
    Tvn_wave_level* levels[] = {&level0, &level1};
    Tvn_wavetable_item wave{};
    wave.INFO = &info;
    wave.LEVELCOUNT = 2;
    wave.LEVEL = levels;
    // Slots are counted from 0 and waves from 1.
    hosted.host.slots[2] = &wave;   // wave 3
    hosted.host.slots[200] = &wave; // a slot beyond the machines' wave numbers

    EXPECT_EQ(callbacks.GetWave(3), &info);
    // Wave 0, negative waves, empty slots and wave 201 all give null, although slot 200 holds the
    // same wave.
    EXPECT_EQ(callbacks.GetWave(0), nullptr);
    EXPECT_EQ(callbacks.GetWave(-5), nullptr);
    EXPECT_EQ(callbacks.GetWave(4), nullptr); // empty slot
    EXPECT_EQ(callbacks.GetWave(201), nullptr);
    EXPECT_EQ(callbacks.GetWaveLevel(3, 0), &level0);
    EXPECT_EQ(callbacks.GetWaveLevel(3, 1), &level1);
    // A level index must be between 0 and LEVELCOUNT - 1.
    EXPECT_EQ(callbacks.GetWaveLevel(3, 2), nullptr);
    EXPECT_EQ(callbacks.GetWaveLevel(3, -1), nullptr);
    EXPECT_EQ(callbacks.GetWaveLevel(5, 0), nullptr);
    // Only notes 1 to 156 are accepted, and every accepted note here finds level0, even 1 and 156.
    EXPECT_EQ(callbacks.GetNearestWaveLevel(3, 60), &level0);
    EXPECT_EQ(callbacks.GetNearestWaveLevel(3, 1), &level0);
    EXPECT_EQ(callbacks.GetNearestWaveLevel(3, 156), &level0);
    EXPECT_EQ(callbacks.GetNearestWaveLevel(3, 0), nullptr);
    EXPECT_EQ(callbacks.GetNearestWaveLevel(3, 157), nullptr);
    EXPECT_EQ(callbacks.GetNearestWaveLevel(0, 60), nullptr);

    StdoutCapture capture;
    // Of the null answers, only this call is captured, and it prints the out-of-range line.
    EXPECT_EQ(callbacks.GetWaveLevel(0, 0), nullptr);
    EXPECT_EQ(capture.text(), "socket CMICallbacksInt::GetWaveLevel out of range!\n");

    // Without a wavetable every lookup is null, and no box is shown at any point.
    hosted.host.info.WAVE = nullptr; // a song without a wavetable
    EXPECT_EQ(callbacks.GetWave(3), nullptr);
    EXPECT_EQ(callbacks.GetWaveLevel(3, 0), nullptr);
    EXPECT_TRUE(boxes.all().empty());
}

TEST_F(SocketCallbacksTest, OscillatorsEnvelopesAndTheAuxiliaryBuffer) {
    // Waveforms 0 to 5 come from the shared oscillator tables. Any other number gives null.
    for (int waveform = 0; waveform < 6; ++waveform)
        EXPECT_EQ(callbacks.GetOscillatorTable(waveform), vn_socket_oscillators::table(waveform)) << waveform;
    EXPECT_NE(callbacks.GetOscillatorTable(OWF_SINE), nullptr);
    EXPECT_EQ(callbacks.GetOscillatorTable(-1), nullptr);
    EXPECT_EQ(callbacks.GetOscillatorTable(6), nullptr);

    EXPECT_EQ(callbacks.GetEnvSize(3, 0), 0);
    word x = 7, y = 7;
    int flags = 7;
    // There are no envelopes, yet GetEnvPoint answers true and gives the point 0, 16383 with no
    // flags.
    EXPECT_TRUE(callbacks.GetEnvPoint(9, 1, 4, x, y, flags));
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 16383);
    EXPECT_EQ(flags, 0);

    float* aux = callbacks.GetAuxBuffer();
    ASSERT_EQ(aux, callbacks.auxBuffer);
    // 512 floats are written and then checked after the clear.
    for (int i = 0; i < 512; ++i)
        aux[i] = 1.0f;
    callbacks.ClearAuxBuffer();
    for (int i = 0; i < 512; ++i)
        ASSERT_EQ(aux[i], 0.0f) << i;
}

TEST_F(SocketCallbacksTest, MachinesAreFoundByTheirExactName) {
    CSong& song = *hosted.socket->song();
    EXPECT_EQ(callbacks.GetMachine("Master"), song.machine(0));
    EXPECT_EQ(callbacks.GetMachine("SocketMachine"), song.machine(1));
    EXPECT_EQ(callbacks.GetMachine("master"), nullptr);
    EXPECT_EQ(callbacks.GetMachine(nullptr), nullptr);
    // Each of the four lookups shows a box with caption "sock", the failed ones included.
    EXPECT_EQ(boxes.count("socket CMICallbacksInt::GetMachine", "sock"), 4);

    EXPECT_STREQ(callbacks.GetMachineName(song.machine(0)), "Master");
    EXPECT_STREQ(callbacks.GetMachineName(nullptr), "");
    const CMachineInfo* master = callbacks.GetMachineInfo(song.machine(0));
    ASSERT_NE(master, nullptr);
    EXPECT_EQ(master->numGlobalParameters, 3);
    EXPECT_EQ(master->Version, 15);
    EXPECT_EQ(master->Flags, 49);
    // For the hosted machine the info is the pointer the machine itself exported.
    EXPECT_EQ(callbacks.GetMachineInfo(song.machine(1)), hosted.info);
}

TEST_F(SocketCallbacksTest, StateAndPlayPositionComeFromTheHost) {
    hosted.host.info.PLAYING = false;
    hosted.host.info.TICKPOS = 37;
    StdoutCapture capture;
    // The flags say playing even though the host has PLAYING false, and each call prints its name.
    EXPECT_EQ(callbacks.GetStateFlags(), SF_PLAYING);
    EXPECT_EQ(callbacks.GetPlayPos(), 37);
    EXPECT_EQ(
        capture.text(),
        "socket CMICallbacksInt::GetStateFlags - setting PLAYING\nsocket CMICallbacksInt::GetPlayPos\n");
}

TEST_F(SocketCallbacksTest, OutputChannelsAndTheExtendedInterface) {
    CMachine& machine = hosted.machine();
    ASSERT_EQ(machine.var_output.size(), 1u);
    EXPECT_EQ(machine.var_output[0].name, "Output");
    EXPECT_EQ(machine.var_output[0].channels, 1);
    // The hosted machine starts mono, while the master is stereo.
    EXPECT_EQ(hosted.socket->song()->machine(0)->var_output[0].channels, 2);
    const int asked[] = {2, 0, 5, 1, -3};
    // Only 1 and 2 are accepted. A request for 0, 5 or -3 leaves the previous count in place.
    const int kept[] = {2, 2, 2, 1, 1};
    for (int i = 0; i < 5; ++i) {
        callbacks.SetnumOutputChannels(&machine, asked[i]);
        EXPECT_EQ(machine.var_output[0].channels, kept[i]) << asked[i];
    }
    callbacks.SetNumOutputChannels(nullptr, 2); // no machine: nothing

    CMachineInterfaceEx extension;
    StdoutCapture capture;
    callbacks.SetMachineInterfaceEx(&extension);
    // The single ControlChange call prints its line twice.
    callbacks.ControlChange__obsolete__(1, 0, 2, 3);
    EXPECT_EQ(capture.text(), "socket CMICallbacksInt::SetMachineInterfaceEx()\n"
                              "socket CMICallbacksInt::ControlChange()\n"
                              "socket CMICallbacksInt::ControlChange()\n");
    EXPECT_EQ(machine.pex, &extension);
    // The extension lives on this test's stack, so the machine must not keep it.
    machine.pex = nullptr;
}

struct NotOffered {
    std::string text; // of the box
    // It calls the operation and checks the empty answer. Operations that return nothing answer
    // true through the comma.
    std::function<bool()> emptyResult;
};

// Each operation that is not offered, with the text it shows.
std::vector<NotOffered> operationsNotOffered(CMICallbacksInt* c) {
    // Each text is the exact box text. AllocateWave's text carries its arguments and ends in a
    // newline, and MessageBox shows the machine's own text.
    return {
        {"socket CMICallbacksInt::GetWritePos", [c] { return c->GetWritePos() == -1; }},
        {"socket CMICallbacksInt::GetFreeWave", [c] { return c->GetFreeWave() == -1; }},
        {"socket CMICallbacksInt::AllocateWave #[3], size=[100], name=[kick]\n",
         [c] { return !c->AllocateWave(3, 100, "kick"); }},
        {"socket CMICallbacksInt::ScheduleEvent", [c] { return c->ScheduleEvent(1, 2), true; }},
        {"socket CMICallbacksInt::MIDI out", [c] { return c->MidiOut(0, 0x90), true; }},
        {"socket CMICallbacksInt::SetNumberOfTracks", [c] { return c->SetNumberOfTracks(2), true; }},
        {"socket CMICallbacksInt::CreatePattern", [c] { return c->CreatePattern("p", 16) == nullptr; }},
        {"socket CMICallbacksInt::GetPattern", [c] { return c->GetPattern(0) == nullptr; }},
        {"socket CMICallbacksInt::GetPatternName", [c] { return c->GetPatternName(nullptr) == nullptr; }},
        {"socket CMICallbacksInt::RenamePattern", [c] { return c->RenamePattern("a", "b"), true; }},
        {"socket CMICallbacksInt::DeletePattern", [c] { return c->DeletePattern(nullptr), true; }},
        {"socket CMICallbacksInt::GetPatternData",
         [c] { return c->GetPatternData(nullptr, 0, 1, 0, 0) == -1; }},
        {"socket CMICallbacksInt::SetPatternData",
         [c] { return c->SetPatternData(nullptr, 0, 1, 0, 0, 1), true; }},
        {"socket CMICallbacksInt::CreateSequence", [c] { return c->CreateSequence() == nullptr; }},
        {"socket CMICallbacksInt::DeleteSequence", [c] { return c->DeleteSequence(nullptr), true; }},
        {"socket CMICallbacksInt::GetSequence", [c] { return c->GetSequence(0) == nullptr; }},
        {"socket CMICallbacksInt::SetSequence", [c] { return c->SetSequence(0, nullptr), true; }},
        {"socket CMICallbacksInt::GetPlayingSequence",
         [c] { return c->GetPlayingSequence(nullptr) == nullptr; }},
        {"socket CMICallbacksInt::GetPlayingRow", [c] { return c->GetPlayingRow(nullptr, 1, 0) == nullptr; }},
        {"socket CMICallbacksInt::GetWaveName", [c] { return c->GetWaveName(1) == nullptr; }},
        {"SetInternalWaveName", [c] { return c->SetInternalWaveName(nullptr, 1, "x"), true; }},
        {"socket CMICallbacksInt::GetMachineNames", [c] { return c->GetMachineNames(nullptr), true; }},
        {"socket CMICallbacksInt::GetInput", [c] { return !c->GetInput(0, nullptr, 0, false, nullptr); }},
        {"a machine's own text", [c] { return c->MessageBox("a machine's own text"), true; }},
    };
}

TEST_F(SocketCallbacksTest, OperationsNotOfferedShowTheirNameAndAnswerEmpty) {
    const std::vector<NotOffered> cases = operationsNotOffered(&callbacks);
    CMICallbacksInt& c = callbacks;
    for (const NotOffered& item : cases) {
        boxes.clear();
        EXPECT_TRUE(item.emptyResult()) << item.text;
        const std::vector<Box> shown = boxes.all();
        ASSERT_EQ(shown.size(), 1u) << item.text;
        EXPECT_EQ(shown[0].text, item.text);
        EXPECT_EQ(shown[0].caption, "sock");
        // Each operation shows exactly one box, with caption "sock" and only an OK button.
        EXPECT_EQ(shown[0].flags, vn_messagebox::MB_OK);
    }

    // The audio device is not offered either; it only says so on standard output.
    boxes.clear();
    StdoutCapture capture;
    float samples[4] = {};
    // The audio device calls print to standard output only. Lock, Unlock and SetEventHandler print
    // nothing.
    EXPECT_EQ(c.ADGetNumChannels(false), -1);
    c.ADWrite(0, samples, 4);
    c.ADRead(0, samples, 4);
    c.Lock();
    c.Unlock();
    c.SetEventHandler(nullptr, DoubleClickMachine, nullptr, nullptr);
    EXPECT_EQ(capture.text(), "socket CMICallbacksInt::ADGetNumChannels\nsocket CMICallbacksInt::ADWrite\n"
                              "socket CMICallbacksInt::ADRead\n");
    EXPECT_TRUE(boxes.all().empty());
}

TEST_F(SocketCallbacksTest, OnTheDriversThreadOperationsNotOfferedAreReportedOnceWithoutABoxOrAllocation) {
    ReportRecorder reports;
    const std::vector<NotOffered> cases = operationsNotOffered(&callbacks);
    for (const NotOffered& item : cases) {
        // The report names the machine and keeps the box text only up to its first newline.
        const std::string report = "socket: [VN Test Generator] " + item.text.substr(0, item.text.find('\n'));
        long allocations = 0;
        {
            // While this guard lives, the calls count as made on the driver's thread.
            const DriversThread driver;
            vn_test::AllocationCount count;
            for (int call = 0; call < 3; ++call)
                EXPECT_TRUE(item.emptyResult()) << item.text;
            // The count is read inside the scope, so only allocations made by the three calls are
            // counted.
            allocations = count.count();
        }
        EXPECT_EQ(allocations, 0) << item.text;
        // Three calls give one report for each operation, and no box.
        EXPECT_EQ(reports.count(66, report), 1) << report;
    }
    // There is exactly one report for each operation in the list.
    EXPECT_EQ(reports.total(), static_cast<int>(cases.size()));
    EXPECT_TRUE(boxes.all().empty());
    // The thread that may wait still sees the box.
    callbacks.MidiOut(0, 0x90);
    EXPECT_EQ(boxes.count("socket CMICallbacksInt::MIDI out", "sock"), 1);
}

} // namespace
