/*
 * Tests how a Tvn_machine is set up from a socket library and driven afterwards. The fake socket
 * answers for the library and records every call made to it. MachineTest gives the fake a rich
 * description; each test then adds machines to its own song and reads back the machine's
 * declarations, the socket's recorded calls and the log by level. Covered are declaration building
 * and cutting, initial values, role matching, loading only from inside the Gear folder, respelled
 * library names, parameter routing and range checks, the master's tempo, and how faults raised
 * during a tick are caught and logged.
 */
#include "vn_fake_socket.h"
#include "vn_machines.h"
#include "vn_song.h"
#include "vn_test_support.h"

#include <filesystem>

namespace {

using vn_test::FakeFault;
using vn_test::fakeParameter;

class MachineTest : public vn_test::EngineTest {
protected:
    // Declared before song, so it is constructed before and destroyed after the song's machines.
    vn_test::FakeSocket socket;
    std::string generatorPath = vn_test::fakeMachineFile(programFolder, "Generators/Rich Synth");
    Tvn_song song;

    MachineTest() {
        // A rich description: globals of every type, track parameters, attributes.
        socket.description.name = "Rich Synth";
        // Two tracks give the machine two voices, which the track values and voice range checks
        // below rely on.
        socket.description.minTracks = 2;
        // fakeParameter takes type, name, minimum, maximum, no-value, flags and default, as the
        // checks on Cutoff in the first test show.
        socket.description.globals = {
            fakeParameter(pt_word, "Cutoff", 0, 65534, 65535, MPF_STATE, 40000),
            fakeParameter(pt_byte, "Resonance", 0, 127, 255, 0, 64),
            fakeParameter(pt_switch, "Sustain Pedal", 0, 1, 255, 0, 0),
        };
        socket.description.tracks = {
            fakeParameter(pt_note, "Note", 1, 156, 0, 0, 0),
            fakeParameter(pt_byte, "Velocity", 0, 127, 255, MPF_STATE, 100),
            fakeParameter(pt_word, "Pan Position", 0, 32768, 65535, MPF_STATE, 16384),
        };
        // Polyphony has minimum 1, maximum 16 and default 4.
        socket.description.attributes = {{"Polyphony", 1, 16, 4}};
    }

    // Each call adds another machine from the same library to the same song, so a test can hold
    // two instances.
    Tvn_machine& addGenerator() { return *song.MACHINES->Add(MT_GENERATOR, generatorPath); }
};

TEST_F(MachineTest, ASocketMachineBuildsItsDeclarationsFromTheDescription) {
    Tvn_machine& m = addGenerator();
    EXPECT_EQ(m.NAME, "Rich Synth");
    EXPECT_TRUE(m.SOCKET.READY);
    // Group 0 holds two connection parameters, both defaulting to 16384, ahead of the described
    // globals in group 1.
    ASSERT_EQ(m.PARAMDECLS[0]->NUM, 2);
    EXPECT_STREQ(m.PARAMDECLS[0]->ITEM[0]->NAME, "Multiply");
    EXPECT_EQ(m.PARAMDECLS[0]->ITEM[0]->DEFVAL, 16384);
    EXPECT_EQ(m.PARAMDECLS[0]->ITEM[1]->DEFVAL, 16384);

    ASSERT_EQ(m.PARAMDECLS[1]->NUM, 3);
    const tvn_param_info& cutoff = *m.PARAMDECLS[1]->ITEM[0];
    EXPECT_EQ(cutoff.TYP, PT_WORD);
    EXPECT_STREQ(cutoff.NAME, "Cutoff");
    EXPECT_EQ(cutoff.MAXVAL, 65534); // kept unsigned
    EXPECT_EQ(cutoff.NOVAL, -1);     // 65535 read as -1
    EXPECT_EQ(cutoff.DEFVAL, 40000);

    // Group 2 holds the three track parameters, and VOICES comes from the description's two
    // tracks.
    ASSERT_EQ(m.PARAMDECLS[2]->NUM, 3);
    EXPECT_EQ(m.VOICES, 2);
    // Group 3 holds the attributes, declared as words with the description prefixed "Attrib: " and
    // a no-value of -1.
    ASSERT_EQ(m.PARAMDECLS[3]->NUM, 1);
    const tvn_param_info& polyphony = *m.PARAMDECLS[3]->ITEM[0];
    EXPECT_STREQ(polyphony.NAME, "Polyphony");
    EXPECT_STREQ(polyphony.DESC, "Attrib: Polyphony");
    EXPECT_EQ(polyphony.TYP, PT_WORD);
    EXPECT_EQ(polyphony.MINVAL, 1);
    EXPECT_EQ(polyphony.MAXVAL, 16);
    EXPECT_EQ(polyphony.DEFVAL, 4);
    EXPECT_EQ(polyphony.NOVAL, -1);
}

TEST_F(MachineTest, InitialValuesFollowTypeAndStateFlag) {
    addGenerator();
    std::vector<std::string> sent;
    // Each setParam call is flattened to group,voice,index=value in call order, so the comparison
    // also checks that track values are sent one parameter at a time across both voices.
    for (const vn_test::FakeCall& call : socket.callsNamed("setParam"))
        sent.push_back(std::to_string(call.a) + "," + std::to_string(call.b) + "," + std::to_string(call.c) +
                       "=" + std::to_string(call.d));
    // Globals: the state word sends its default, the plain byte its no-value (nothing), the
    // switch 0. Tracks: note 0 is its no-value (nothing), then two voices per parameter.
    const std::vector<std::string> expected = {"1,0,0=40000", "1,0,2=0",     "2,0,1=100",
                                               "2,1,1=100",   "2,0,2=16384", "2,1,2=16384"};
    EXPECT_EQ(sent, expected);
}

TEST_F(MachineTest, DeclarationDumpAndRoles) {
    Tvn_machine& m = addGenerator();
    EXPECT_TRUE(log.contains(1, "g1, i0: [Cutoff] typ=3 min=0 max=65534 def=40000 no =-1 flags=[0x02]"));
    struct Role {
        int group, index, role;
    };
    // Cutoff 74; "Resonance" 71; "Sustain Pedal" 64; Note 9 (note type); Velocity 7;
    // "Pan Position" contains pan before res: 10. Connection parameters match nothing.
    for (Role r : {Role{1, 0, 74}, Role{1, 1, 71}, Role{1, 2, 64}, Role{2, 0, 9}, Role{2, 1, 7},
                   Role{2, 2, 10}, Role{0, 0, 0}, Role{0, 1, 0}}) {
        SCOPED_TRACE(std::to_string(r.group) + "/" + std::to_string(r.index));
        EXPECT_EQ(m.PARAMDECLS[r.group]->ITEM[r.index]->ROLE, r.role);
    }
    // Only parameters that get a role are logged at level 5; the connection parameters, with role
    // 0, are not.
    EXPECT_TRUE(log.contains(5, "Fuzzy Logic: role [74] for param g=1, i=0"));
    EXPECT_FALSE(log.contains(5, "Fuzzy Logic: role [0] for param g=0, i=0"));
}

TEST_F(MachineTest, AMissingExportIsReportedOnceAndTheMachineWorks) {
    // This fake lacks the ping export and copies the rich description; the checks below show that
    // the machine added next finds no ping.
    vn_test::FakeSocket withoutPing({"ping"});
    withoutPing.description = socket.description;
    Tvn_machine& m = addGenerator();
    EXPECT_EQ(log.count(99, "[ping] not found in socket"), 1);
    // That single level-99 report is the only message at level 60 or above, so a missing ping
    // raises nothing else and the setup completes.
    EXPECT_EQ(log.textsAtLeast(60).size(), 1u);
    EXPECT_TRUE(m.SOCKET.READY);
    EXPECT_EQ(m.SOCKET.PING, nullptr);
    EXPECT_EQ(m.PARAMDECLS[1]->NUM, 3);
}

TEST_F(MachineTest, AMissingMachineFileStopsTheSetUpAndSilencesTheMachine) {
    std::string missing = programFolder.path() + "Gear/Generators/Nothing Here";
    Tvn_machine& m = *song.MACHINES->Add(MT_GENERATOR, missing);
    EXPECT_TRUE(
        log.contains(66, "Fatal error: Machine [" + missing +
                             ".so] not existing. Machine-exchange not yet implemented. Aborting load."));
    // The name stays the constructor's placeholder because the setup stopped before any
    // description was read.
    EXPECT_EQ(m.NAME, "Tvn_machine.create() - unnamed");
    EXPECT_FALSE(m.SOCKET.READY);
    for (int g = 0; g < 4; ++g)
        EXPECT_EQ(m.PARAMDECLS[g]->NUM, 0);
    // CONS and PATTERNS still exist, so the calls below run against the unloaded machine without
    // crashing and without reaching the socket.
    ASSERT_NE(m.CONS, nullptr);
    ASSERT_NE(m.PATTERNS, nullptr);
    socket.clearCalls();
    m.setParam(1, 0, 0, 5);
    m.gotoTick_before(0);
    m.gotoTick_after(0);
    EXPECT_EQ(m.getParam(1, 0, 0), 0);
    EXPECT_EQ(socket.count("setParam") + socket.count("setTime_before") + socket.count("setTime_after") +
                  socket.count("getParam"),
              0);
}

TEST_F(MachineTest, ALibraryOutsideTheGearFolderIsRefusedLikeAMissingOne) {
    namespace fs = std::filesystem;
    vn_test::TempFolder elsewhere;
    const std::string outside = elsewhere.writeFile("Evil.so", "");
    const std::string gear = programFolder.path() + "Gear/";
    programFolder.writeFile("Beside.so", "");
    programFolder.makeFolder("Gear/Effects");
    // Linked points out of Gear, Chain points to Linked, and Alias points to a library inside
    // Gear.
    fs::create_symlink(outside, gear + "Generators/Linked.so");
    fs::create_symlink(gear + "Generators/Linked.so", gear + "Effects/Chain.so");
    fs::create_symlink(gear + "Generators/Rich Synth.so", gear + "Generators/Alias.so");
    // Each library is given without ".so", which the log message shows being appended. Folder and
    // file case is ignored, and only a path whose final file stays inside Gear loads.
    const struct {
        std::uint8_t type;
        std::string library; // without its extension
        bool loads;
    } cases[] = {
        {MT_GENERATOR, gear + "Generators/Linked", false}, // a link leading out
        {MT_GENERATOR, gear + "generators/LINKED", false}, // the same in another case
        {MT_EFFECT, gear + "Effects/Chain", false},        // a chain of links
        {MT_GENERATOR, gear + "Generators/../../Beside", false},
        {MT_GENERATOR, outside.substr(0, outside.size() - 3), false},
        {MT_GENERATOR, gear + "Generators/Alias", true}, // a link that stays inside
        {MT_GENERATOR, gear + "GENERATORS/rich synth", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.library);
        // The log is cleared and init's count taken for each case, so the fatal message and the
        // init call are checked for this library alone.
        log.clear();
        const int inits = socket.count("init");
        Tvn_machine& m = *song.MACHINES->Add(c.type, c.library);
        EXPECT_EQ(m.SOCKET.READY, c.loads);
        EXPECT_EQ(socket.count("init"), inits + (c.loads ? 1 : 0));
        EXPECT_EQ(
            log.contains(66, "Fatal error: Machine [" + c.library +
                                 ".so] not existing. Machine-exchange not yet implemented. Aborting load."),
            !c.loads);
    }
}

TEST_F(MachineTest, NilDescriptionOrMissingSocketStopsTheSetUp) {
    // With init failing, the missing description is logged at level 66 and the socket stays not
    // ready.
    socket.initFails = true;
    Tvn_machine& nil = addGenerator();
    EXPECT_TRUE(log.contains(66, "ERROR! Machine [" + generatorPath +
                                     "] returned nil machine info! (i.e.: MACHINE NOT FOUND!)"));
    EXPECT_FALSE(nil.SOCKET.READY);

    // Without the init export, the report is at level 99 and setup stops before an instance
    // exists.
    vn_test::FakeSocket withoutInit({"init"});
    Tvn_machine& noInit = addGenerator();
    EXPECT_TRUE(log.contains(99, "[init] not found in socket"));
    EXPECT_FALSE(noInit.SOCKET.READY);
    EXPECT_EQ(noInit.SOCKET.INSTANCE, nullptr); // create was not called either
}

TEST_F(MachineTest, ADescriptionWithTooManyParametersIsCut) {
    // The 40 globals and 40 tracks make 80 parameters, of which 65 are kept: all 40 globals, then
    // 25 tracks. The 70 attributes are cut to 65 on their own.
    socket.description.globals.assign(40, fakeParameter(pt_byte, "Level", 0, 127, 255, 0, 0));
    socket.description.tracks.assign(40, fakeParameter(pt_byte, "Depth", 0, 127, 255, 0, 0));
    socket.description.attributes.assign(70, CMachineAttribute{"Attr", 0, 1, 0});
    Tvn_machine& m = addGenerator();
    EXPECT_EQ(m.PARAMDECLS[1]->NUM, 40);
    EXPECT_EQ(m.PARAMDECLS[2]->NUM, 25);
    EXPECT_EQ(m.PARAMDECLS[3]->NUM, 65);
    EXPECT_TRUE(
        log.contains(66, "Tvn_machine.Create: machine [Rich Synth] declares 80 parameters; only the first 65 "
                         "are used"));
}

TEST_F(MachineTest, SetParamRoutesByGroupAndChecksRanges) {
    Tvn_machine& m = addGenerator();
    // One input connection, with group 0's voice count updated to match, makes connection index 0
    // valid and index 1 out of range.
    Tvn_connection* input = m.CONS->Add(0);
    m.PATTERNS->UpdateNumVoicesInGroup(0);
    socket.clearCalls();

    // Connection values are kept raw for getParam and stored scaled: 8192 gives MULT 0.5 and 16384
    // gives POS 0.5.
    m.setParam(0, 0, 0, 8192);
    EXPECT_FLOAT_EQ(input->MULT.load(), 0.5f);
    m.setParam(0, 0, 1, 16384);
    EXPECT_FLOAT_EQ(input->POS.load(), 0.5f);
    EXPECT_EQ(m.getParam(0, 0, 0), 8192);
    EXPECT_EQ(m.getParam(0, 0, 1), 16384);
    m.NEEDTICK = false;
    m.setParam(0, 0, 0, -1); // the no-value changes nothing
    EXPECT_FLOAT_EQ(input->MULT.load(), 0.5f);
    EXPECT_FALSE(m.NEEDTICK);
    EXPECT_EQ(socket.count("setParam"), 0); // connection values stay in the engine

    // Group 1 ignores the voice: the 7 is recorded as voice 0, while group 2 keeps voice 1. Either
    // write sets NEEDTICK.
    m.setParam(1, 7, 1, 99);
    m.setParam(2, 1, 1, 42);
    ASSERT_EQ(socket.count("setParam"), 2);
    EXPECT_EQ(socket.value(1, 1, 0, 1), 99);
    EXPECT_EQ(socket.value(1, 2, 1, 1), 42);
    EXPECT_EQ(m.getParam(2, 1, 1), 42);
    EXPECT_TRUE(m.NEEDTICK);

    socket.clearCalls();
    log.clear();
    m.setParam(0, 1, 0, 100); // one connection only
    m.setParam(2, 2, 1, 100); // two voices only
    m.setParam(1, 0, 9, 100); // no such global
    m.setParam(4, 0, 0, 100); // no such group
    EXPECT_EQ(m.getParam(0, 3, 0), 0);
    EXPECT_EQ(m.getParam(2, 0, 9), 0);
    EXPECT_EQ(socket.count("setParam") + socket.count("getParam"), 0);
    auto errors = log.textsAtLeast(66);
    // Six messages at level 66 or above: the four rejected writes in order, then the two rejected
    // reads.
    ASSERT_EQ(errors.size(), 6u);
    EXPECT_EQ(errors[0], "Tvn_machine.setParam(): con index out of range!");
    EXPECT_EQ(errors[1], "Tvn_machine.setParam(): voice index out of range!");
    EXPECT_EQ(errors[4], ""); // the connection read keeps its empty message
}

TEST_F(MachineTest, TheMasterSetsTheSongTempo) {
    Tvn_machine& master = *song.MACHINES->Add(MT_MASTER, "Master");
    EXPECT_EQ(master.NAME, "Master");
    EXPECT_EQ(master.PARAMDECLS[1]->NUM, 3);
    EXPECT_EQ(master.PARAMDECLS[3]->NUM, 0);
    EXPECT_EQ(master.SOCKET.MACHINEINFO->numGlobalParameters, 3);
    // Global 1 sets BEATSPERMIN and global 2 sets TICKSPERBEAT in the song's host info; global 0
    // reads back as 1.
    master.setParam(1, 0, 1, 140);
    EXPECT_EQ(song.HOSTINFO.BEATSPERMIN, 140);
    master.setParam(1, 0, 2, 6);
    EXPECT_EQ(song.HOSTINFO.TICKSPERBEAT, 6);
    EXPECT_EQ(master.getParam(1, 0, 0), 1);
    EXPECT_EQ(master.getParam(1, 0, 1), 140);
    EXPECT_EQ(master.getParam(1, 0, 2), 6);
    master.setParam(1, 0, 2, 255); // "Master TPM" no-value
    EXPECT_EQ(song.HOSTINFO.TICKSPERBEAT, 6);
    master.gotoTick_after(0);
    // After its tick the master no longer asks for one.
    EXPECT_FALSE(master.NEEDTICK);
}

TEST_F(MachineTest, SetParamByRole) {
    Tvn_machine& m = addGenerator();
    socket.clearCalls();
    // Notes go to the first free voice: MIDI 60 is C-5, note byte 0x51.
    m.setParamByRole(9, 60, 0, 127);
    // The note byte holds the octave in the high nibble and the semitone plus one in the low
    // nibble: 60 gives 0x51, and 62 (D) gives 0x53 on the next voice.
    EXPECT_EQ(socket.value(1, 2, 0, 0), 0x51);
    m.setParamByRole(9, 62, 0, 127);
    EXPECT_EQ(socket.value(1, 2, 1, 0), 0x53);
    // No voice free: voice n mod VOICES.
    m.setParamByRole(9, 65, 0, 127);
    // With both voices busy, 65 (F) replaces voice 1's note with 0x56.
    EXPECT_EQ(socket.value(1, 2, 1, 0), 0x56);
    // Note off: the highest voice holding a note.
    m.setParamByRole(9, 255, 0, 127);
    EXPECT_EQ(socket.value(1, 2, 1, 0), 255);
    // Notes from 120 up have no note byte.
    socket.clearCalls();
    m.setParamByRole(9, 120, 0, 127);
    EXPECT_EQ(socket.count("setParam"), 0);
    // Controllers are scaled into the declaration's range, halves to even.
    m.setParamByRole(74, 64, 0, 128); // cutoff 0..65534
    // A value of 64 out of 128 is half the range: 65534 x 64 / 128 = 32767.
    EXPECT_EQ(socket.value(1, 1, 0, 0), 32767);
    m.setParamByRole(71, 1, 0, 2); // resonance 0..127: 63.5 -> 64
    EXPECT_EQ(socket.value(1, 1, 0, 1), 64);
    m.setParamByRole(71, 5, 5, 5); // an empty range gives the minimum
    EXPECT_EQ(socket.value(1, 1, 0, 1), 0);
}

TEST_F(MachineTest, GetColorTable) {
    struct Colour {
        int num;
        std::uint32_t colour;
    };
    // GetColor is checked at sample machine numbers, including 256, 512 and 2000.
    for (Colour c : {Colour{0, 0x404040}, Colour{1, 0x50404A}, Colour{257, 0x908C8A}, Colour{515, 0xF0C0E0},
                     Colour{256, 0x808080}, Colour{512, 0xC0C0C0}, Colour{2000, 0xC0C0EA}}) {
        SCOPED_TRACE(c.num);
        EXPECT_EQ(vn_machine::GetColor(c.num), c.colour);
    }
}

TEST_F(MachineTest, TheGuardReportsEachFaultAndTheNextMachineStillTicks) {
    struct Case {
        bool before;
        FakeFault fault;
        std::string suffix;
    };
    // Each fault is raised once in the before tick and once in the after tick, and logged at level
    // 60 with "tick0" or "tick" and a text naming the kind of fault.
    const Case cases[] = {
        {true, FakeFault::nullWrite, "] tick0: Acess violation "},
        {false, FakeFault::nullWrite, "] tick: Acess violation "},
        {true, FakeFault::divideByZero, "] tick0: External Exception"},
        {false, FakeFault::divideByZero, "] tick: External Exception"},
        {true, FakeFault::runtimeError, "] tick0: Exception fault fuq"},
        {false, FakeFault::runtimeError, "] tick: Exception fault fuq"},
    };
    Tvn_machine& failing = addGenerator();
    Tvn_machine& next = addGenerator();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.suffix);
        // The fault is armed for the phase under test and cleared for the other, so only one phase
        // fails.
        socket.setFault(1, c.before, c.fault);
        socket.setFault(1, !c.before, FakeFault::none);
        log.clear();
        socket.clearCalls();
        failing.NEEDTICK = true;
        for (Tvn_machine* m : {&failing, &next}) {
            if (c.before)
                m->gotoTick_before(3);
            else
                m->gotoTick_after(3);
        }
        EXPECT_TRUE(log.contains(60, "!! EXCEPTION IN [Rich Synth] [Rich Synth" + c.suffix));
        // Both machines' setTime calls are recorded, so the second machine still ticks after the
        // first one fails.
        EXPECT_EQ(socket.count(c.before ? "setTime_before" : "setTime_after"), 2);
        if (!c.before) {
            // A failed after-tick also clears the failing machine's NEEDTICK.
            EXPECT_FALSE(failing.NEEDTICK);
        }
    }
    // Anything thrown outside the exception classes: caught after, passed on before.
    socket.setFault(1, false, FakeFault::throwInt);
    log.clear();
    failing.gotoTick_after(0);
    EXPECT_TRUE(log.contains(60,
                             "\r\n!! Exception in socket.setTime_after of machine [Rich Synth]! - unhandled "
                             "exception\r\n"));
    socket.setFault(1, true, FakeFault::throwInt);
    EXPECT_THROW(failing.gotoTick_before(0), int);
}

TEST_F(MachineTest, ALibraryNameStoredInWindows1252IsAlsoFoundUnderItsUtf8Spelling) {
    const std::string gear = programFolder.path() + "Gear/Generators/";
    programFolder.writeFile("Gear/Generators/B\xC3\xBCzz Synth.so", ""); // UTF-8 on disk
    programFolder.writeFile("Gear/Generators/Old \xFC"
                            "ber.so",
                            ""); // as stored
    programFolder.writeFile("Gear/Generators/Old \xC3\xBC"
                            "ber.so",
                            ""); // and in UTF-8
    programFolder.writeFile("Gear/Generators/caf\xC3\xA9/Cr\xC3\xA8me.so", "");
    struct Case {
        std::string stored;
        std::string found;
    };
    // A stored name found on disk as it is comes back unchanged; otherwise its file name is tried
    // respelled from Windows-1252 to UTF-8. A name found neither way is returned as stored.
    const Case cases[] = {
        {gear + "B\xFCzz Synth", gear + "B\xC3\xBCzz Synth"},
        {gear + "B\xC3\xBCzz Synth", gear + "B\xC3\xBCzz Synth"},
        {gear + "Old \xFC"
                "ber",
         gear + "Old \xFC"
                "ber"}, // the stored spelling first
        {gear + "Missing \xFC", gear + "Missing \xFC"},
        {gear + "Rich Synth", gear + "Rich Synth"},
        // Only the file name is respelled, not the folders.
        {gear + "caf\xC3\xA9\\Cr\xE8me", gear + "caf\xC3\xA9\\Cr\xC3\xA8me"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(vn_machine::libraryPathFound(c.stored), c.found) << vn_utils::toPrintable(c.stored);

    // A machine of a song is loaded under the spelling found.
    Tvn_machine& m = *song.MACHINES->Add(MT_GENERATOR, gear + "B\xFCzz Synth");
    EXPECT_TRUE(m.SOCKET.READY);
    EXPECT_EQ(socket.count("init"), 1);
    EXPECT_TRUE(log.textsAtLeast(66).empty());
}

} // namespace
