/*
 * Checks the plain-text dump of songs, machines, patterns, sequences and events against exact
 * strings of CR LF lines. buildGoldenSong adds three machines through one FakeSocket and sets the
 * socket's description just before each MACHINES->Add, so each machine takes the parameters and
 * voice count that were set for it. It then wires the connections, fills two patterns and a
 * sequence, and builds the render tree. crlfLines builds the expected multi-line texts. Each test
 * compares song.asText() or one vn_textdump::asText overload byte for byte.
 */
#include "vn_fake_socket.h"
#include "vn_machines.h"
#include "vn_song.h"
#include "vn_test_support.h"
#include "vn_textdump.h"
#include "vn_utils.h"

#include <initializer_list>
#include <memory>
#include <string>

// The golden song of the export tests, shared by the text, HTML and MIDI tests.
namespace vn_exports_test {

// Master 0 <- "Fake Fx" 1 <- "Fake Gen" 2. The effect has one global byte
// ("Volume", a state parameter), one note per voice and two voices, the patterns
// "Intro" (2 ticks) and "Verse" (4 ticks) and one sequence playing Intro at 0
// and Verse from 2 to 6; the loop ends at tick 8.
std::unique_ptr<Tvn_song> buildGoldenSong(const vn_test::TempFolder& folder, vn_test::FakeSocket& socket) {
    using vn_test::fakeParameter;
    // Both library files are made in the folder before the Add calls that take their paths.
    const std::string effectPath = vn_test::fakeMachineFile(folder, "Effects/Fake Fx");
    const std::string generatorPath = vn_test::fakeMachineFile(folder, "Generators/Fake Gen");
    auto song = std::make_unique<Tvn_song>();
    song->NAME = "Golden";
    Tvn_machine* master = song->MACHINES->Add(MT_MASTER, "Master");

    // The description is reset and filled before the effect's Add. fakeParameter takes min, max,
    // no-value, flags and default in that order, as the dump shows: Volume has min 0, max 0x80,
    // no-value 0xFF, flags 2 and default 0x40. minTracks 2 gives the effect its two voices.
    socket.description = vn_test::FakeDescription{};
    socket.description.name = "Fake Fx";
    socket.description.type = MT_EFFECT;
    socket.description.minTracks = 2;
    socket.description.globals = {fakeParameter(pt_byte, "Volume", 0, 0x80, 0xFF, MPF_STATE, 0x40)};
    socket.description.tracks = {fakeParameter(pt_note, "Note", 1, 156, 0, 0, 0)};
    Tvn_machine* effect = song->MACHINES->Add(MT_EFFECT, effectPath);

    // The description is reset again so the generator takes none of the effect's parameters: its
    // dump shows nGlobP:0 and nTrckP:0.
    socket.description = vn_test::FakeDescription{};
    socket.description.name = "Fake Gen";
    socket.description.type = MT_GENERATOR;
    socket.description.minTracks = 0;
    song->MACHINES->Add(MT_GENERATOR, generatorPath);

    // UpdateNumVoicesInGroup(0) follows each connection so that group 0 of the patterns has a
    // voice for it. The first two values of each Intro tick (16384,16384) are that connection's
    // Multiply and Position.
    effect->CONS->Add(2);
    effect->PATTERNS->UpdateNumVoicesInGroup(0);
    master->CONS->Add(1);
    master->PATTERNS->UpdateNumVoicesInGroup(0);

    // The arguments run tick, group, voice, parameter, value, as the expected dump shows. Tick 0
    // gives [16384,16384,64,65:,69]: the connection, the global 0x40, voice 0's note 0x41, then
    // ':' and voice 1's note 0x45. Unset cells print as -1 for the connection, 255 for the global
    // (its no-value) and 0 for a note.
    Tvn_pattern* intro = effect->PATTERNS->Add("Intro", 2);
    intro->SetValue(0, 0, 0, 0, 16384);
    intro->SetValue(0, 0, 0, 1, 16384);
    intro->SetValue(0, 1, 0, 0, 0x40);
    intro->SetValue(0, 2, 0, 0, 0x41);
    intro->SetValue(0, 2, 1, 0, 0x45);
    intro->SetValue(1, 2, 0, 0, 255);
    // Verse shows one value per tick. Tick 0 holds the global 0x20 and note 0x48. Tick 2 holds
    // voice 1's note 255, giving [-1,-1,255,0:,255].
    Tvn_pattern* verse = effect->PATTERNS->Add("Verse", 4);
    verse->SetValue(0, 1, 0, 0, 0x20);
    verse->SetValue(0, 2, 0, 0, 0x48);
    verse->SetValue(2, 2, 1, 0, 255);

    // Add takes tickOn, tickOff and the pattern index. Intro (index 0) plays from 0 to 2 and Verse
    // (index 1) from 2 to 6.
    tvn_events& events = *effect->SEQUENCES->Add()->EVENTS;
    events.Add(0, 2, 0);
    events.Add(2, 6, 1);
    song->HOSTINFO.TICKLOOPEND = 8;
    song->createRenderTree();
    return song;
}

// The lines joined with CR LF, each line ending with one.
std::string crlfLines(std::initializer_list<const char*> lines) {
    // An empty list gives an empty string. An empty line in the list gives a bare CR LF, which the
    // expected texts use as the blank line after each machine's patterns.
    std::string text;
    for (const char* line : lines)
        text += std::string(line) + "\r\n";
    return text;
}

} // namespace vn_exports_test

namespace {

using vn_exports_test::crlfLines;

// Every machine added in a test reads the description the fixture's socket holds at that moment.
class TextDumpTest : public vn_test::EngineTest {
protected:
    vn_test::FakeClock clock;
    vn_test::FakeSocket socket;

    TextDumpTest() { vn_utils::vn_utils_init(); }
};

// Fake Fx and Fake Gen share this connection block, whose defaults are $4000. The master's own
// block shows def=[$0000] instead.
TEST_F(TextDumpTest, TheGoldenSongGivesItsTextByteForByte) {
    auto song = vn_exports_test::buildGoldenSong(programFolder, socket);
    const std::string connections =
        crlfLines({"  ------ cons Paramters -------",
                   "  cons #0 = [Multiply], typ=[$0003], min=[$0000], max=[$4000], def=[$4000], "
                   "no=[$FFFFFFFF], flags=[$0000 1=wave 2=state 4=tickOnEdit]",
                   "  cons #1 = [Position], typ=[$0003], min=[$0000], max=[$8000], def=[$4000], "
                   "no=[$FFFFFFFF], flags=[$0000 1=wave 2=state 4=tickOnEdit]"});
    // The host info text follows the song's name with no line break in between, and one CR LF
    // closes it. Machines are numbered "Machine i/3" from 1.
    const std::string expected =
        "Tvn_song\r\nName: [Golden]" + song->hostInfo_asText() + "\r\n" +
        crlfLines({"Machine 1/3",
                   "Machine: [Master]",
                   "----- MachineInfo -----",
                   "Name   :Master",
                   "Author :Vantle",
                   "Type   :0",
                   "Version:15",
                   "nGlobP:3",
                   "nTrckP:0",
                   "------ Paramters -------",
                   "  ------ cons Paramters -------",
                   "  cons #0 = [Multiply], typ=[$0003], min=[$0000], max=[$4000], def=[$0000], "
                   "no=[$FFFFFFFF], flags=[$0000 1=wave 2=state 4=tickOnEdit]",
                   "  cons #1 = [Position], typ=[$0003], min=[$0000], max=[$8000], def=[$0000], "
                   "no=[$FFFFFFFF], flags=[$0000 1=wave 2=state 4=tickOnEdit]",
                   "  ------ globals Paramters -------",
                   "  globals #0 = [Master Amp], typ=[$0003], min=[$0000], max=[$FFFE], def=[$0000], "
                   "no=[$FFFFFFFF], flags=[$0000 1=wave 2=state 4=tickOnEdit]",
                   "  globals #1 = [Master BPM], typ=[$0003], min=[$0001], max=[$0200], def=[$0000], "
                   "no=[$FFFFFFFF], flags=[$0000 1=wave 2=state 4=tickOnEdit]",
                   "  globals #2 = [Master TPM], typ=[$0002], min=[$0001], max=[$00FE], def=[$0000], "
                   "no=[$00FF], flags=[$0000 1=wave 2=state 4=tickOnEdit]",
                   "  ------ voices Paramters -------",
                   "------ Patterns -------",
                   ""}) +
        crlfLines({"Machine 2/3", "Machine: [Fake Fx]", "----- MachineInfo -----", "Name   :Fake Fx",
                   "Author :tests", "Type   :2", "Version:15", "nGlobP:1", "nTrckP:1",
                   "------ Paramters -------"}) +
        connections +
        crlfLines({"  ------ globals Paramters -------",
                   "  globals #0 = [Volume], typ=[$0002], min=[$0000], max=[$0080], def=[$0040], "
                   "no=[$00FF], flags=[$0002 1=wave 2=state 4=tickOnEdit]",
                   "  ------ voices Paramters -------",
                   "  voices #0 = [Note], typ=[$0000], min=[$0001], max=[$009C], def=[$0000], "
                   "no=[$0000], flags=[$0000 1=wave 2=state 4=tickOnEdit]",
                   "------ Patterns -------", "[[16384,16384,64,65:,69],[-1,-1,255,255:,0]]",
                   "[[-1,-1,32,72:,0],[-1,-1,255,0:,0],[-1,-1,255,0:,255],[-1,-1,255,0:,0]]", ""}) +
        crlfLines({"Machine 3/3", "Machine: [Fake Gen]", "----- MachineInfo -----", "Name   :Fake Gen",
                   "Author :tests", "Type   :1", "Version:15", "nGlobP:0", "nTrckP:0",
                   "------ Paramters -------"}) +
        connections +
        crlfLines({"  ------ globals Paramters -------", "  ------ voices Paramters -------",
                   "------ Patterns -------", ""});
    EXPECT_EQ(song->asText(), expected);
}

// The name is dumped as it stands, with no escaping of its <, & or > characters.
TEST_F(TextDumpTest, ASongWithoutMachinesHasOnlyItsHeader) {
    Tvn_song song;
    song.NAME = "Empty <&>";
    EXPECT_EQ(song.asText(), "Tvn_song\r\nName: [Empty <&>]" + song.hostInfo_asText() + "\r\n");
}

TEST_F(TextDumpTest, AMachineWithoutDescriptionIsDumpedWithAnEmptyOne) {
    Tvn_song song;
    song.MACHINES->Add(MT_MASTER, "Master");
    // No library file: the socket is never initialised and there is no description.
    Tvn_machine& lost = *song.MACHINES->Add(MT_GENERATOR, programFolder.path() + "Gear/Generators/Gone");
    // With no MACHINEINFO, the dump falls back to a placeholder name, empty fields and zero
    // counts. The one-tick pattern prints as "[[]]".
    ASSERT_EQ(lost.SOCKET.MACHINEINFO, nullptr);
    lost.PATTERNS->Add("P", 1);
    EXPECT_EQ(vn_textdump::asText(lost),
              crlfLines({"Machine: [Tvn_machine.create() - unnamed]", "----- MachineInfo -----",
                         "Name   :", "Author :", "Type   :0", "Version:0", "nGlobP:0", "nTrckP:0",
                         "------ Paramters -------", "  ------ cons Paramters -------",
                         "  ------ globals Paramters -------", "  ------ voices Paramters -------",
                         "------ Patterns -------", "[[]]"}));
    // Inside the song's text, the same machine gets its "Machine 2/2" heading in front.
    EXPECT_NE(song.asText().find("Machine 2/2\r\nMachine: [Tvn_machine.create() - unnamed]"),
              std::string::npos);
}

// The outer brackets hold one entry per tick. The voices of the last group are split by ':', so
// "7:,9" is voice 0's value 7 followed by voice 1's value 9. A pattern of zero ticks prints as
// "[]".
TEST_F(TextDumpTest, PatternValuesNestInBracketsWithVoicesSeparated) {
    using vn_test::fakeParameter;
    Tvn_song song;
    song.MACHINES->Add(MT_MASTER, "Master");
    // A fresh fixture's socket is filled here. minTracks 2 gives the generator two voices, and
    // both parameters have no-value 255.
    socket.description.minTracks = 2;
    socket.description.globals = {fakeParameter(pt_byte, "G", 0, 100, 255, 0, 0)};
    socket.description.tracks = {fakeParameter(pt_byte, "T", 0, 100, 255, 0, 0)};
    Tvn_machine& machine =
        *song.MACHINES->Add(MT_GENERATOR, vn_test::fakeMachineFile(programFolder, "Generators/Two"));
    machine.CONS->Add(0);
    machine.PATTERNS->UpdateNumVoicesInGroup(0);
    Tvn_pattern& one = *machine.PATTERNS->Add("One", 1);
    one.SetValue(0, 0, 0, 0, 16384);
    one.SetValue(0, 0, 0, 1, 16384);
    one.SetValue(0, 1, 0, 0, 5);
    one.SetValue(0, 2, 0, 0, 7);
    one.SetValue(0, 2, 1, 0, 9);
    EXPECT_EQ(vn_textdump::asText(one), "[[16384,16384,5,7:,9]]");
    EXPECT_EQ(vn_textdump::asText(*machine.PATTERNS->Add("Empty", 0)), "[]");

    // Nothing to hold: an empty bracket per tick.
    socket.description = vn_test::FakeDescription{};
    socket.description.minTracks = 0;
    Tvn_machine& bare =
        *song.MACHINES->Add(MT_GENERATOR, vn_test::fakeMachineFile(programFolder, "Generators/Bare"));
    EXPECT_EQ(vn_textdump::asText(*bare.PATTERNS->Add("Bare", 3)), "[[],[],[]]");
}

// A plain event prints neither line. An offset of 0 is left out. A speed of 0.5 prints as "0.5",
// and 2 prints as "2" with no decimals.
TEST_F(TextDumpTest, SequencesAndEventsShowOffsetAndSpeedOnlyWhenSet) {
    Tvn_song song;
    Tvn_machine& master = *song.MACHINES->Add(MT_MASTER, "Master");
    Tvn_sequence& sequence = *master.SEQUENCES->Add();
    Tvn_event& plain = *sequence.EVENTS->Add(0, 16, 3);
    Tvn_event& shifted = *sequence.EVENTS->Add(16, 48, 1);
    shifted.OFFSET = -4;
    shifted.SPEED = 0.5f;
    const std::string plainText = crlfLines({"*** event ***", "pattern: 3", "tickOn : 0", "tickOff: 16"});
    EXPECT_EQ(vn_textdump::asText(plain), plainText);
    const std::string shiftedText = crlfLines(
        {"*** event ***", "pattern: 1", "tickOn : 16", "tickOff: 48", "offset : -4", "speed  : 0.5"});
    EXPECT_EQ(vn_textdump::asText(shifted), shiftedText);
    shifted.OFFSET = 0;
    shifted.SPEED = 2.0f;
    EXPECT_EQ(vn_textdump::asText(shifted),
              crlfLines({"*** event ***", "pattern: 1", "tickOn : 16", "tickOff: 48", "speed  : 2"}));
    // Events are listed as " * event i/n:", counted from 0, each followed by its own event text.
    // An empty sequence prints only its heading.
    EXPECT_EQ(vn_textdump::asText(sequence), crlfLines({"Sequence:", " * event 0/2:"}) + plainText +
                                                 crlfLines({" * event 1/2:", "*** event ***", "pattern: 1",
                                                            "tickOn : 16", "tickOff: 48", "speed  : 2"}));
    EXPECT_EQ(vn_textdump::asText(*master.SEQUENCES->Add()), "Sequence:\r\n");
    // The song's text leaves sequences out.
    EXPECT_EQ(song.asText().find("Sequence:"), std::string::npos);
}

} // namespace
