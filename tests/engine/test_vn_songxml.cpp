/*
 * Tests of the song's XML file format: whole-song round trips through asXML, Tvn_xml and fromFile
 * or fromVantleFile, plus vn_songxml's helpers for patterns, cells, sequences, connections,
 * declarations, numbers and machine library paths. The fixture places two library files in the
 * program's Gear folder: the generator "Synth" and the effect "Echo". Echo's description is
 * registered by name, and useSynth sets the default description the other libraries get, so a
 * machine added or loaded from either path becomes READY. Checks compare saved bytes, attribute
 * lists in written order and restored fields. The shared log is read by level to prove which
 * messages a load reports, how often, and in what summary form.
 */
#include "vn_edit.h"
#include "vn_errors.h"
#include "vn_fake_socket.h"
#include "vn_machines.h"
#include "vn_path.h"
#include "vn_song.h"
#include "vn_songxml.h"
#include "vn_test_support.h"
#include "vn_utils.h"
#include "vn_xml.h"

#include <algorithm>
#include <optional>
#include <tuple>
#include <unistd.h>

namespace {

using vn_test::fakeParameter;

// Each written file starts with this declaration and CRLF. file() puts it in front of hand-written
// bodies so they read like saved files.
const std::string DECLARATION = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";

class SongXmlTest : public vn_test::EngineTest {
protected:
    vn_test::FakeSocket socket;
    vn_test::TempFolder files;
    std::string synthPath;
    std::string echoPath;

    // Echo's description is fixed here by name. socket.description, which every other library
    // gets, is left for useSynth or a test to fill.
    SongXmlTest() {
        synthPath = vn_test::fakeMachineFile(programFolder, "Generators/Synth");
        echoPath = vn_test::fakeMachineFile(programFolder, "Effects/Echo");
        vn_test::FakeDescription echo;
        echo.name = "Echo";
        echo.type = MT_EFFECT;
        echo.minTracks = 0;
        echo.maxTracks = 0;
        // Arguments are type, name, min, max, no-value, flags and default. The layout test shows
        // each of them written back into the declaration element.
        echo.globals = {fakeParameter(pt_byte, "Feedback", 0, 254, 255, MPF_STATE, 64)};
        socket.setDescriptionFor("Echo", echo);
    }

    // Generators (every library but Echo): two globals, two track parameters,
    // 1 to 4 voices. Echo: one global, no voices.
    void useSynth() {
        // Assigning {} first drops any field an earlier description set (name, type, track ranges)
        // before the Synth values are filled in.
        socket.description = {};
        socket.description.name = "Synth";
        socket.description.minTracks = 1;
        socket.description.maxTracks = 4;
        socket.description.globals = {fakeParameter(pt_byte, "Volume", 0, 254, 255, MPF_STATE, 128),
                                      fakeParameter(pt_word, "Cutoff", 0, 0xFFFE, 0xFFFF, MPF_STATE, 0x400)};
        socket.description.tracks = {fakeParameter(pt_note, "Note", 1, 156, 0, 0, 0),
                                     fakeParameter(pt_byte, "Velocity", 0, 254, 255, 0, 0)};
    }

    // Stores the voice count on the machine, passes it to the hosted instance through
    // SETNUMVOICES, and resizes the patterns' group 2 cells. This keeps all three in agreement, as
    // they are after a load.
    Tvn_machine* addSynth(Tvn_song& song, std::uint16_t voices) {
        useSynth();
        Tvn_machine* machine = song.MACHINES->Add(MT_GENERATOR, synthPath);
        machine->VOICES = voices;
        machine->SOCKET.SETNUMVOICES(machine->SOCKET.INSTANCE, voices);
        machine->PATTERNS->UpdateNumVoicesInGroup(2);
        return machine;
    }
    Tvn_machine* addEcho(Tvn_song& song) { return song.MACHINES->Add(MT_EFFECT, echoPath); }
    // Group 0 holds one cell set per input connection. UpdateNumVoicesInGroup(0) after adding the
    // connection gives every pattern cells for it.
    static Tvn_connection* connect(Tvn_machine& target, std::int32_t from, float mult, float pos) {
        Tvn_connection* connection = target.CONS->Add(from);
        connection->MULT = mult;
        connection->POS = pos;
        target.PATTERNS->UpdateNumVoicesInGroup(0);
        return connection;
    }

    // save writes the song's tree to the temp folder and returns the path. text below returns the
    // same document as a string, for exact comparison.
    std::string save(Tvn_song& song, const std::string& name) {
        Tvn_xml xml;
        xml.ROOT = song.asXML();
        const std::string path = files.path() + name;
        xml.saveToFile(path, "");
        return path;
    }
    std::string text(Tvn_song& song) {
        Tvn_xml xml;
        xml.ROOT = song.asXML();
        return xml.getData("");
    }
    // A .vantle file holding the declaration and body.
    std::string file(const std::string& body, const std::string& name = "in.vantle") {
        return files.writeFile(name, DECLARATION + body);
    }

    // Master 0, synths 1 (3 voices) and 2 (1 voice), echo 3 fed by both synths
    // (two audio connections and a parameter link), the master fed by the echo.
    // Patterns with sparse cells in every group, sequences with offsets and
    // speeds, tempo 3 ticks per row and 5 rows per beat, loop points.
    void buildRichSong(Tvn_song& song) {
        // Machine indices follow the order of Add: master 0, lead 1, bass 2, echo 3. Connections
        // below refer to these numbers.
        Tvn_machine& master = *song.MACHINES->Add(MT_MASTER, "Master");
        Tvn_machine& lead = *addSynth(song, 3);
        Tvn_machine& bass = *addSynth(song, 1);
        Tvn_machine& echo = *addEcho(song);
        // Quotes, angle brackets and an ampersand in a name must be escaped on writing and
        // restored on reading for the bytes to round-trip.
        lead.NAME = "Lead \"<1>\" & co";
        bass.NAME = "Bass";
        // Places as the graph leaves them after a drag.
        lead.X = -0.3125f;
        lead.Y = 0.1f;
        bass.X = 0.987654f;
        bass.Y = -2.5e-7f;
        echo.X = 1.0f / 3.0f;

        // Two audio inputs to the echo with different gains and positions, so the connection order
        // and every float is checked on reload.
        connect(echo, 1, 0.75f, 0.25f);
        connect(echo, 2, 1.25f, 0.5f);
        // A parameter link (TYP 1) is put in by hand, not through CONS->Add, so NUM is raised by
        // hand to keep it equal to ITEM's size. It routes lead voice 1, track index 1, to the
        // echo's global 0 with a 0.1 to 0.9 range.
        Tvn_connection* link = echo.CONS->ITEM.emplace_back(std::make_unique<Tvn_connection>(&echo)).get();
        ++echo.CONS->NUM;
        link->TYP = 1;
        link->FROMMACHINE = 1;
        link->FROMGROUP = 2;
        link->FROMVOICE = 1;
        link->FROMINDEX = 1;
        link->TOGROUP = 1;
        link->TOVOICE = 0;
        link->TOINDEX = 0;
        link->MIN = 0.1f;
        link->MAX = 0.9f;
        link->MULT = 0.3f;
        link->POS = 0.7f;
        // Resizing again gives the echo's patterns cells for all three of its connections before
        // the Fade pattern is created.
        echo.PATTERNS->UpdateNumVoicesInGroup(0);
        connect(master, 3, 1.0f, 0.5f);

        // setParam takes group, voice, index and value. These set current values (globals, lead
        // voice 2's velocity, the echo's feedback) that the file stores as paramVals.
        lead.setParam(1, 0, 0, 100);
        lead.setParam(1, 0, 1, 0x1234);
        lead.setParam(2, 2, 1, 77);
        bass.setParam(1, 0, 0, 3);
        echo.setParam(1, 0, 0, 200);

        // Cells in groups 1 and 2 are scattered across voices 0 to 2, include a zero value, and
        // reach the last tick, 15. This exercises every branch of the data-element writer.
        Tvn_pattern& intro = *lead.PATTERNS->Add("Intro", 16);
        intro.SetValue(0, 2, 0, 0, 0x41);
        intro.SetValue(0, 2, 0, 1, 0x60);
        intro.SetValue(0, 2, 2, 0, 0x45);
        intro.SetValue(4, 2, 0, 0, 255);
        intro.SetValue(4, 1, 0, 1, 0x200);
        intro.SetValue(6, 1, 0, 0, 10);
        intro.SetValue(6, 2, 1, 1, 0);
        intro.SetValue(15, 2, 2, 0, 0x51);
        Tvn_pattern& verse = *lead.PATTERNS->Add("Verse", 32);
        verse.SetValue(31, 1, 0, 0, 254);
        lead.PATTERNS->Add("Empty", 8);
        Tvn_pattern& line = *bass.PATTERNS->Add("Line", 12);
        line.SetValue(0, 2, 0, 0, 0x21);
        line.SetValue(11, 2, 0, 1, 1);
        // In group 0 the voice number is the connection number and index 0 or 1 picks Multiply or
        // Position, so these cells touch all three of the echo's connections.
        Tvn_pattern& fade = *echo.PATTERNS->Add("Fade", 8);
        fade.SetValue(0, 0, 0, 0, 0x2000);
        fade.SetValue(0, 0, 1, 1, 0x6000);
        fade.SetValue(0, 0, 2, 0, 0x100);
        fade.SetValue(3, 1, 0, 0, 20);
        fade.SetValue(7, 0, 1, 0, 0);
        // On the master, group 1 index 1 is "Master BPM" and group 0 index 1 is the Position of
        // its one connection.
        Tvn_pattern& tempo = *master.PATTERNS->Add("Tempo", 4);
        tempo.SetValue(0, 1, 0, 1, 140);
        tempo.SetValue(2, 0, 0, 1, 16384);

        // The second lead event has a non-zero offset and half speed, and the second sequence has
        // double speed. These are the event fields written only when they differ from the default.
        Tvn_sequence& leadMain = *lead.SEQUENCES->Add();
        leadMain.EVENTS->Add(0, 16, 0);
        Tvn_event& verseEvent = *leadMain.EVENTS->Add(16, 40, 1);
        verseEvent.OFFSET = 4;
        verseEvent.SPEED = 0.5f;
        Tvn_sequence& leadSecond = *lead.SEQUENCES->Add();
        leadSecond.EVENTS->Add(8, 16, 2)->SPEED = 2.0f;
        bass.SEQUENCES->Add()->EVENTS->Add(0, 12, 0);
        Tvn_event& dangling = *bass.SEQUENCES->ITEM[0]->EVENTS->Add(12, 20, 7); // no pattern 7
        dangling.OFFSET = -2;
        echo.SEQUENCES->Add()->EVENTS->Add(4, 12, 0)->OFFSET = 1;
        master.SEQUENCES->Add()->EVENTS->Add(0, 4, 0);

        // 3 ticks per row and 5 rows per beat give 15 ticks per beat. updateHostInfo is called
        // after the fields change so the values the round trip compares (TICKSPERBEAT,
        // SAMPLESPERTICK) are brought up to date from them.
        song.HOSTINFO.TICKSPERROW = 3;
        song.HOSTINFO.ROWSPERBEAT = 5;
        song.HOSTINFO.BEATSPERMEASURE = 3;
        song.HOSTINFO.BEATSPERMIN = 140;
        song.HOSTINFO.TICKPOS = 7;
        song.HOSTINFO.TICKLOOPBEGIN = 15;
        song.HOSTINFO.TICKLOOPEND = 120;
        song.updateHostInfo();
    }

    static void expectSamePattern(const Tvn_pattern& a, const Tvn_pattern& b) {
        EXPECT_EQ(a.NAME, b.NAME);
        expectSameCells(a, b);
    }
    // TICKS is asserted first so the loop cannot index past the shorter pattern. Each tick's three
    // cell vectors (connections, globals, voices) must match exactly.
    static void expectSameCells(const Tvn_pattern& a, const Tvn_pattern& b) {
        ASSERT_EQ(a.TICKS, b.TICKS);
        for (int t = 0; t < a.TICKS; ++t) {
            SCOPED_TRACE("tick " + std::to_string(t));
            EXPECT_EQ(a.TICK[t].CONS, b.TICK[t].CONS);
            EXPECT_EQ(a.TICK[t].GLOBALS, b.TICK[t].GLOBALS);
            EXPECT_EQ(a.TICK[t].VOICES, b.TICK[t].VOICES);
        }
    }

    // Machine offset: b's machine i + offset is a's machine i.
    static void expectSameMachines(Tvn_song& a, Tvn_song& b, int offset = 0) {
        ASSERT_EQ(a.MACHINES->NUM + offset, b.MACHINES->NUM);
        for (int i = 0; i < a.MACHINES->NUM; ++i) {
            SCOPED_TRACE("machine " + std::to_string(i));
            Tvn_machine& x = *a.MACHINES->ITEM[i];
            Tvn_machine& y = *b.MACHINES->ITEM[i + offset];
            EXPECT_EQ(x.TYP, y.TYP);
            EXPECT_EQ(x.NAME, y.NAME);
            EXPECT_EQ(x.FILENAME, y.FILENAME);
            EXPECT_EQ(x.VOICES, y.VOICES);
            EXPECT_EQ(x.X, y.X);
            EXPECT_EQ(x.Y, y.Y);
            ASSERT_EQ(x.CONS->NUM, y.CONS->NUM);
            for (int c = 0; c < x.CONS->NUM; ++c) {
                const Tvn_connection& p = *x.CONS->ITEM[c];
                const Tvn_connection& q = *y.CONS->ITEM[c];
                EXPECT_EQ(p.TYP, q.TYP);
                EXPECT_EQ(p.FROMMACHINE + offset, q.FROMMACHINE);
                EXPECT_EQ(
                    std::vector({p.FROMGROUP, p.FROMVOICE, p.FROMINDEX, p.TOGROUP, p.TOVOICE, p.TOINDEX}),
                    std::vector({q.FROMGROUP, q.FROMVOICE, q.FROMINDEX, q.TOGROUP, q.TOVOICE, q.TOINDEX}));
                EXPECT_EQ(p.MIN, q.MIN);
                EXPECT_EQ(p.MAX, q.MAX);
                EXPECT_EQ(p.MULT.load(), q.MULT.load());
                EXPECT_EQ(p.POS.load(), q.POS.load());
            }
            // PARAMDECLS[1] holds the globals and PARAMDECLS[2] the track parameters. Current
            // values are compared for every global and for each voice's track parameters.
            for (int i2 = 0; i2 < x.PARAMDECLS[1]->NUM; ++i2)
                EXPECT_EQ(x.getParam(1, 0, i2), y.getParam(1, 0, i2)) << "global " << i2;
            for (int v = 0; v < x.VOICES; ++v)
                for (int i2 = 0; i2 < x.PARAMDECLS[2]->NUM; ++i2)
                    EXPECT_EQ(x.getParam(2, v, i2), y.getParam(2, v, i2)) << "voice " << v << " track " << i2;
            ASSERT_EQ(x.PATTERNS->NUM, y.PATTERNS->NUM);
            for (int p = 0; p < x.PATTERNS->NUM; ++p)
                expectSamePattern(*x.PATTERNS->ITEM[p], *y.PATTERNS->ITEM[p]);
            ASSERT_EQ(x.SEQUENCES->NUM, y.SEQUENCES->NUM);
            for (int s = 0; s < x.SEQUENCES->NUM; ++s) {
                const tvn_events& e = *x.SEQUENCES->ITEM[s]->EVENTS;
                const tvn_events& f = *y.SEQUENCES->ITEM[s]->EVENTS;
                ASSERT_EQ(e.NUM, f.NUM);
                for (int k = 0; k < e.NUM; ++k) {
                    EXPECT_EQ(e.ITEM[k]->TICKON, f.ITEM[k]->TICKON);
                    EXPECT_EQ(e.ITEM[k]->TICKOFF, f.ITEM[k]->TICKOFF);
                    EXPECT_EQ(e.ITEM[k]->PATTERN, f.ITEM[k]->PATTERN);
                    EXPECT_EQ(e.ITEM[k]->OFFSET, f.ITEM[k]->OFFSET);
                    EXPECT_EQ(e.ITEM[k]->SPEED, f.ITEM[k]->SPEED);
                }
            }
        }
    }

    // The attributes of an element as "key=value" texts, in order.
    static std::vector<std::string> attributes(const Tvn_xml_node& node) {
        std::vector<std::string> result;
        for (const Tvn_xml_attribute& attribute : node.ATT)
            result.push_back(attribute.KEY + "=" + attribute.VALUE);
        return result;
    }
};

// ---- Round trip ------------------------------------------------------------------

TEST_F(SongXmlTest, ARichSongSavedLoadedAndSavedAgainIsByteIdentical) {
    Tvn_song first;
    buildRichSong(first);
    const std::string firstFile = save(first, "first.vantle");

    // Loading the first file into a fresh song and saving again must give the same bytes. This
    // only holds if every written field is read back unchanged.
    Tvn_song second;
    second.fromFile(firstFile);
    // No message at level 60 or above, so the rich song's dangling event and parameter link load
    // without a report.
    EXPECT_EQ(log.textsAtLeast(60), std::vector<std::string>{});
    const std::string secondFile = save(second, "second.vantle");
    EXPECT_EQ(vn_test::readFile(firstFile), vn_test::readFile(secondFile));

    expectSameMachines(first, second);
    for (auto field :
         {&tvn_hostInfo::TICKSPERROW, &tvn_hostInfo::ROWSPERBEAT, &tvn_hostInfo::BEATSPERMEASURE,
          &tvn_hostInfo::BEATSPERMIN, &tvn_hostInfo::TICKPOS, &tvn_hostInfo::TICKLOOPBEGIN,
          &tvn_hostInfo::TICKLOOPEND, &tvn_hostInfo::TICKSPERBEAT, &tvn_hostInfo::SAMPLESPERTICK})
        EXPECT_EQ(first.HOSTINFO.*field, second.HOSTINFO.*field);
    // The master's stored "Master TPM" (15) does not turn the 3/5 grid into 1/15.
    EXPECT_EQ(second.HOSTINFO.TICKSPERROW, 3);
    EXPECT_EQ(second.HOSTINFO.ROWSPERBEAT, 5);
    // The file still stores Master TPM as 15 (3 × 5) among the master's values. The check above
    // shows the reader keeps the 3/5 grid from hostInfo instead.
    EXPECT_NE(
        vn_test::readFile(firstFile).find("<paramVal group=\"1\" voice=\"0\" index=\"2\" value=\"15\" />"),
        std::string::npos);
    // The song's name is not among the saved fields, so the loaded song keeps the default name.
    EXPECT_EQ(second.NAME, "undefined name");
}

TEST_F(SongXmlTest, TheSongInfoTravelsWhenTheSongHasOne) {
    // Line ends, quotes, markup and Latin-1 letters come back as typed.
    const std::string info = "Line one\r\n<two> & \"three\"\r\n\xE9t\xE9";
    Tvn_song first;
    first.MACHINES->Add(MT_MASTER, "Master");
    first.SONGINFO = info;
    const std::string written = save(first, "info.vantle");
    // CR and LF are written as character references because XML readers turn raw line breaks in
    // attributes into spaces. The Latin-1 bytes are written unchanged, and the element comes right
    // before <machines>.
    EXPECT_NE(vn_test::readFile(written).find("  <songInfo text=\"Line one&#013;&#010;&lt;two&gt; &amp; "
                                              "&quot;three&quot;&#013;&#010;\xE9t\xE9\" />\r\n  <machines>"),
              std::string::npos);
    Tvn_song second;
    second.fromFile(written);
    EXPECT_EQ(second.SONGINFO, info);
    // An empty text is info of its own too.
    first.SONGINFO.clear();
    Tvn_song third;
    third.fromFile(save(first, "empty.vantle"));
    // An empty info is written and read as empty, not treated as absent, so the loaded song does
    // not keep "empty song".
    EXPECT_EQ(third.SONGINFO, "");

    // A file without the element (every older one) leaves the song's info as it is.
    const std::string older = file("<song version=\"0.01\"><machines /></song>");
    Tvn_song fresh;
    fresh.fromFile(older);
    EXPECT_EQ(fresh.SONGINFO, "empty song");
    Tvn_song merged;
    merged.SONGINFO = "kept";
    merged.fromFile(older);
    EXPECT_EQ(merged.SONGINFO, "kept");
    EXPECT_TRUE(log.textsAtLeast(60).empty());
}

TEST_F(SongXmlTest, MachinePlacesAreReadWhenTheFileHasThem) {
    // Where Add puts the first machine, as for every file written before places were kept.
    Tvn_song reference;
    const Tvn_machine& placed = *reference.MACHINES->Add(MT_MASTER, "Master");
    struct Case {
        std::string attributes;
        float x, y;
        bool reported; // a place that is not a number is reported and not taken
    };
    // A comma decimal and very large values are taken. A lone x is ignored without a report. nan,
    // inf and plain text are reported once and leave the place where Add puts it.
    const std::vector<Case> cases = {
        {"", placed.X, placed.Y, false},
        {" x=\"0.25\" y=\"-0.5\"", 0.25f, -0.5f, false},
        {" x=\"0,75\" y=\"1,5\"", 0.75f, 1.5f, false},
        {" x=\"1e30\" y=\"-1e30\"", 1e30f, -1e30f, false}, // far away: the views limit it
        {" x=\"0.5\"", placed.X, placed.Y, false},
        {" x=\"nan\" y=\"0.5\"", placed.X, placed.Y, true},
        {" x=\"0.5\" y=\"inf\"", placed.X, placed.Y, true},
        {" x=\"left\" y=\"0\"", placed.X, placed.Y, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attributes);
        log.clear();
        Tvn_song song;
        // A second machine follows so the test also shows that an unusable place on the first
        // neither stops the load nor shifts the count.
        song.fromFile(file("<song><machines><machine name=\"M\" type=\"0\"" + c.attributes +
                           " /><machine name=\"N\" type=\"0\" /></machines></song>"));
        ASSERT_EQ(song.MACHINES->NUM, 2);
        EXPECT_EQ(song.MACHINES->ITEM[0]->X, c.x);
        EXPECT_EQ(song.MACHINES->ITEM[0]->Y, c.y);
        const std::vector<vn_test::LogEntry> entries = log.entries();
        const auto reports = std::count_if(entries.begin(), entries.end(), [](const auto& entry) {
            return entry.text.starts_with("Tvn_machine.fromXML: machine [M] has no usable place");
        });
        EXPECT_EQ(reports, c.reported ? 1 : 0);
        EXPECT_TRUE(log.textsAtLeast(60).empty());
    }
}

TEST_F(SongXmlTest, AFileStartingWithAByteOrderMarkLoads) {
    Tvn_song first;
    first.MACHINES->Add(MT_MASTER, "Master");
    first.MACHINES->Add(MT_MASTER, "Second");
    const std::string written = vn_test::readFile(save(first, "plain.vantle"));
    Tvn_song song;
    // A UTF-8 byte order mark in front of the declaration must not stop the reader: both machines
    // still load and nothing is reported.
    song.fromFile(files.writeFile("marked.vantle", "\xEF\xBB\xBF" + written));
    EXPECT_EQ(song.MACHINES->NUM, 2);
    EXPECT_TRUE(log.textsAtLeast(60).empty());
}

TEST_F(SongXmlTest, TheDocumentLayoutOfASmallSong) {
    Tvn_song song;
    Tvn_machine& master = *song.MACHINES->Add(MT_MASTER, "Master");
    socket.description = {};
    socket.description.name = "Tiny";
    socket.description.globals = {fakeParameter(pt_byte, "Volume", 0, 254, 255, MPF_STATE, 128)};
    socket.description.tracks = {fakeParameter(pt_note, "Note", 1, 156, 0, 0, 0)};
    Tvn_machine& tiny = *song.MACHINES->Add(MT_GENERATOR, synthPath);
    connect(master, 1, 1.0f, 0.5f);
    Tvn_pattern& pattern = *tiny.PATTERNS->Add("P0", 16);
    pattern.SetValue(0, 2, 0, 0, 65);
    pattern.SetValue(4, 2, 0, 0, 69);
    tiny.SEQUENCES->Add()->EVENTS->Add(0, 16, 0);
    master.X = 0.25f;
    master.Y = -0.5f;
    tiny.X = -0.125f;
    tiny.Y = 0.75f;

    // The exact text: two-space indent, CRLF, and default host info (2 ticks per row, 2 rows per
    // beat, 4 beats per measure, 130 BPM, loop end 32). The master stores Master TPM 4 (2 × 2).
    // The second data element carries only its tick because the group, voice and index repeat. The
    // event has only tickOn because pattern 0 is the default and 0 + 16 ticks gives its tickOff.
    const std::string expected =
        DECLARATION +
        "<song xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
        "xsi:noNamespaceSchemaLocation=\"https://www.vantle.org/schema/vantle-song-0.01.xsd\" "
        "version=\"0.01\">\r\n"
        "  <hostInfo ticksPerRow=\"2\" rowsPerBeat=\"2\" beatsPerMeasure=\"4\" beatsPerMinute=\"130\" "
        "pos=\"0\" "
        "loopBegin=\"0\" loopEnd=\"32\" />\r\n"
        "  <machines>\r\n"
        "    <machine name=\"Master\" type=\"0\" filename=\"Master\" voices=\"0\" x=\"0.25\" "
        "y=\"-0.5\">\r\n"
        "      <paramDecls>\r\n"
        "        <param group=\"0\" index=\"0\" type=\"3\" name=\"Multiply\" min=\"0\" max=\"16384\" "
        "no=\"-1\" "
        "def=\"0\" />\r\n"
        "        <param group=\"0\" index=\"1\" type=\"3\" name=\"Position\" min=\"0\" max=\"32768\" "
        "no=\"-1\" "
        "def=\"0\" />\r\n"
        "        <param group=\"1\" index=\"0\" type=\"3\" name=\"Master Amp\" min=\"0\" max=\"65534\" "
        "no=\"-1\" "
        "def=\"0\" />\r\n"
        "        <param group=\"1\" index=\"1\" type=\"3\" name=\"Master BPM\" min=\"1\" max=\"512\" "
        "no=\"-1\" "
        "def=\"0\" />\r\n"
        "        <param group=\"1\" index=\"2\" type=\"2\" name=\"Master TPM\" min=\"1\" max=\"254\" "
        "no=\"255\" "
        "def=\"0\" />\r\n"
        "      </paramDecls>\r\n"
        "      <connections>\r\n"
        "        <connection type=\"0\" fromMachine=\"1\" fromGroup=\"0\" fromVoice=\"0\" fromIndex=\"0\" "
        "toGroup=\"0\" toVoice=\"0\" toIndex=\"0\" min=\"0\" max=\"1\" pos=\"0.5\" mult=\"1\" />\r\n"
        "      </connections>\r\n"
        "      <paramVals>\r\n"
        "        <paramVal group=\"1\" voice=\"0\" index=\"0\" value=\"1\" />\r\n"
        "        <paramVal group=\"1\" voice=\"0\" index=\"1\" value=\"130\" />\r\n"
        "        <paramVal group=\"1\" voice=\"0\" index=\"2\" value=\"4\" />\r\n"
        "      </paramVals>\r\n"
        "      <patterns />\r\n"
        "      <sequences />\r\n"
        "    </machine>\r\n"
        "    <machine name=\"Tiny\" type=\"1\" filename=\"" +
        synthPath +
        "\" voices=\"1\" x=\"-0.125\" y=\"0.75\">\r\n"
        "      <paramDecls>\r\n"
        "        <param group=\"0\" index=\"0\" type=\"3\" name=\"Multiply\" min=\"0\" max=\"16384\" "
        "no=\"-1\" "
        "def=\"16384\" />\r\n"
        "        <param group=\"0\" index=\"1\" type=\"3\" name=\"Position\" min=\"0\" max=\"32768\" "
        "no=\"-1\" "
        "def=\"16384\" />\r\n"
        "        <param group=\"1\" index=\"0\" type=\"2\" name=\"Volume\" min=\"0\" max=\"254\" no=\"255\" "
        "def=\"128\" />\r\n"
        "        <param group=\"2\" index=\"0\" type=\"0\" name=\"Note\" min=\"1\" max=\"156\" no=\"0\" "
        "def=\"0\" "
        "/>\r\n"
        "      </paramDecls>\r\n"
        "      <connections />\r\n"
        "      <paramVals>\r\n"
        "        <paramVal group=\"1\" voice=\"0\" index=\"0\" value=\"128\" />\r\n"
        "        <paramVal group=\"2\" voice=\"0\" index=\"0\" value=\"0\" />\r\n"
        "      </paramVals>\r\n"
        "      <patterns>\r\n"
        "        <pattern name=\"P0\" ticks=\"16\">\r\n"
        "          <data tick=\"0\" group=\"2\" voice=\"0\" index=\"0\">65</data>\r\n"
        "          <data tick=\"4\">69</data>\r\n"
        "        </pattern>\r\n"
        "      </patterns>\r\n"
        "      <sequences>\r\n"
        "        <sequence>\r\n"
        "          <event tickOn=\"0\" />\r\n"
        "        </sequence>\r\n"
        "      </sequences>\r\n"
        "    </machine>\r\n"
        "  </machines>\r\n"
        "  <wavetable comment=\"not yet implemented\" />\r\n"
        "</song>\r\n";
    EXPECT_EQ(text(song), expected);
}

// ---- Pattern data ----------------------------------------------------------------

TEST_F(SongXmlTest, PatternDataCarriesOnlyTheCoordinatesThatChanged) {
    Tvn_song song;
    song.MACHINES->Add(MT_MASTER, "Master");
    Tvn_machine& lead = *addSynth(song, 2);
    Tvn_machine& echo = *addEcho(song);
    connect(echo, 1, 1.0f, 0.5f);
    connect(echo, 0, 1.0f, 0.5f);
    Tvn_pattern& a = *lead.PATTERNS->Add("a", 8);
    a.SetValue(0, 1, 0, 1, 7);  // a global first: no voice
    a.SetValue(0, 2, 1, 0, 30); // voice written for the first time
    a.SetValue(0, 2, 1, 1, 31); // only the index
    a.SetValue(2, 1, 0, 1, 8);  // tick and group; the index is still 1
    a.SetValue(2, 2, 1, 1, 32); // group again; voice 1 is still remembered
    a.SetValue(3, 2, 0, 1, 33); // tick and voice
    Tvn_pattern& b = *echo.PATTERNS->Add("b", 4);
    b.SetValue(1, 0, 0, 1, 100);
    b.SetValue(1, 0, 1, 1, 101);
    b.SetValue(1, 1, 0, 0, 5);

    // One element per non-empty cell, in tick, group, voice, index order. Each element names only
    // the coordinates that differ from the element before. Globals never name a voice, so the
    // first element has no voice and the third global element skips voice even after voice 1.
    auto elements = vn_songxml::pattern_asXML(a);
    std::vector<std::vector<std::string>> expected = {{"tick=0", "group=1", "index=1"},
                                                      {"group=2", "voice=1", "index=0"},
                                                      {"index=1"},
                                                      {"tick=2", "group=1"},
                                                      {"group=2"},
                                                      {"tick=3", "voice=0"}};
    ASSERT_EQ(elements->CHILD.size(), expected.size());
    std::vector<std::string> values = {"7", "30", "31", "8", "32", "33"};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(attributes(*elements->CHILD[i]), expected[i]) << i;
        EXPECT_EQ(elements->CHILD[i]->DATA, values[i]) << i;
    }
    // After writing, the LASTXML fields hold the coordinates of the last element written: tick 3,
    // group 2, voice 0, index 1.
    EXPECT_EQ(std::vector({a.LASTXMLTICK, a.LASTXMLGROUP, a.LASTXMLVOICE, a.LASTXMLINDEX}),
              std::vector({3, 2, 0, 1}));

    auto connections = vn_songxml::pattern_asXML(b);
    ASSERT_EQ(connections->CHILD.size(), 3u);
    // Group 0 uses the voice as the connection number, so the first element names voice 0. The
    // next needs only voice=1, and the switch to globals names group and index but no voice.
    EXPECT_EQ(attributes(*connections->CHILD[0]),
              (std::vector<std::string>{"tick=1", "group=0", "voice=0", "index=1"}));
    EXPECT_EQ(attributes(*connections->CHILD[1]), std::vector<std::string>{"voice=1"});
    EXPECT_EQ(attributes(*connections->CHILD[2]), (std::vector<std::string>{"group=1", "index=0"}));

    // Read back into fresh patterns: exactly the cells that were not empty.
    Tvn_pattern& a2 = *lead.PATTERNS->Add("a2", 8);
    // The reader carries omitted coordinates forward from the element before it, so the compact
    // elements rebuild exactly the original cells.
    vn_songxml::pattern_fromXML(a2, elements.get(), 0, 0, 0);
    expectSameCells(a, a2);
    Tvn_pattern& b2 = *echo.PATTERNS->Add("b2", 4);
    vn_songxml::pattern_fromXML(b2, connections.get(), 0, 0, 0);
    for (int t = 0; t < 4; ++t) {
        EXPECT_EQ(b2.TICK[t].CONS, b.TICK[t].CONS);
        EXPECT_EQ(b2.TICK[t].GLOBALS, b.TICK[t].GLOBALS);
    }
    // Each cell read is logged at level 0 with all four coordinates filled in, here the second
    // element of b, which named only its voice.
    EXPECT_TRUE(log.contains(0, "setting pattern tick #1, gr=0, voice=1, idx=1"));
}

TEST_F(SongXmlTest, ASingleCellAndAnEmptyPattern) {
    Tvn_song song;
    Tvn_machine& lead = *addSynth(song, 1);
    Tvn_pattern& pattern = *lead.PATTERNS->Add("p", 4);
    // A cell gives nullptr when it is empty or when its tick or voice lies outside the pattern (4
    // ticks, 1 voice), rather than an element.
    EXPECT_EQ(vn_songxml::pattern_tick_param_asXML(pattern, 1, 2, 0, 0), nullptr); // empty cell
    EXPECT_EQ(vn_songxml::pattern_tick_param_asXML(pattern, 9, 2, 0, 0), nullptr); // no such tick
    EXPECT_EQ(vn_songxml::pattern_tick_param_asXML(pattern, 1, 2, 5, 0), nullptr); // no such voice

    // An empty pattern writes only its name and tick count, with no data children.
    auto empty = vn_songxml::pattern_asXML(pattern);
    EXPECT_TRUE(empty->CHILD.empty());
    EXPECT_EQ(attributes(*empty), (std::vector<std::string>{"name=p", "ticks=4"}));
    Tvn_pattern& readBack = *lead.PATTERNS->Add("r", 4);
    readBack.SetValue(2, 2, 0, 1, 9);
    vn_songxml::pattern_fromXML(readBack, empty.get(), 0, 0, 0);
    EXPECT_EQ(readBack.GetValue(2, 2, 0, 1), 9); // reading adds to what is there
    for (int t = 0; t < 4; ++t)
        EXPECT_EQ(readBack.GetValue(t, 2, 0, 0), 0) << t; // Note's no-value

    pattern.SetValue(1, 2, 0, 0, 0x31);
    auto cell = vn_songxml::pattern_tick_param_asXML(pattern, 1, 2, 0, 0);
    ASSERT_NE(cell, nullptr);
    // Values are written in decimal: 0x31 becomes 49. A lone cell names all four coordinates.
    EXPECT_EQ(cell->DATA, "49");
    EXPECT_EQ(attributes(*cell), (std::vector<std::string>{"tick=1", "group=2", "voice=0", "index=0"}));
}

TEST_F(SongXmlTest, PatternDataOutsideThePatternRaisesARangeError) {
    Tvn_song song;
    Tvn_machine& lead = *addSynth(song, 1);
    Tvn_pattern& pattern = *lead.PATTERNS->Add("p", 4);
    Tvn_pattern& untouched = *lead.PATTERNS->Add("untouched", 4);
    // The lead has 1 voice, 2 track parameters and no connections, so group 0 has no cells at all.
    // Groups 3 and -1 match no cells, so nothing is set and "x" is never parsed. Globals ignore
    // the voice, so voice 9 is accepted.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"<data tick=\"4\" group=\"2\" voice=\"0\" index=\"0\">1</data>", true},   // tick beyond
        {"<data tick=\"-1\" group=\"2\" voice=\"0\" index=\"0\">1</data>", true},  // negative tick
        {"<data tick=\"0\" group=\"2\" voice=\"1\" index=\"0\">1</data>", true},   // voice beyond
        {"<data tick=\"0\" group=\"2\" voice=\"0\" index=\"2\">1</data>", true},   // index beyond
        {"<data tick=\"0\" group=\"0\" voice=\"0\" index=\"0\">1</data>", true},   // no connection
        {"<data tick=\"0\" group=\"1\" voice=\"9\" index=\"1\">1</data>", false},  // globals ignore the voice
        {"<data tick=\"0\" group=\"3\" voice=\"0\" index=\"0\">1</data>", false},  // no cells: nothing set
        {"<data tick=\"0\" group=\"-1\" voice=\"0\" index=\"0\">x</data>", false}, // nothing set, text unread
    };
    for (const auto& [data, raises] : cases) {
        SCOPED_TRACE(data);
        Tvn_xml xml;
        xml.loadFromFile(files.writeFile("p.xml", DECLARATION + "<pattern>" + data + "</pattern>"));
        if (raises)
            EXPECT_THROW(vn_songxml::pattern_fromXML(pattern, xml.ROOT.get(), 0, 0, 0), ERangeError);
        else
            vn_songxml::pattern_fromXML(pattern, xml.ROOT.get(), 0, 0, 0);
    }
    // Only the global cell was set; nothing else of the pattern changed.
    EXPECT_EQ(pattern.GetValue(0, 1, 0, 1), 1);
    untouched.SetValue(0, 1, 0, 1, 1);
    expectSameCells(pattern, untouched);
}

// ---- Events ----------------------------------------------------------------------

TEST_F(SongXmlTest, EventAttributesAreWrittenOnlyWhenNeeded) {
    // A case for each attribute rule. pattern, tickOff, offset and speed are written only when
    // they differ from the default. The default tickOff is tickOn plus the pattern's length, with
    // speed not counted: 40 + 8 = 48 is omitted even at speed 0.25.
    Tvn_song song;
    Tvn_machine& lead = *addSynth(song, 1);
    lead.PATTERNS->Add("zero", 16);
    lead.PATTERNS->Add("one", 8);
    tvn_events& events = *lead.SEQUENCES->Add()->EVENTS;
    struct Case {
        std::uint32_t on, off;
        std::uint16_t pattern;
        std::int32_t offset;
        float speed;
        std::vector<std::string> written;
    };
    // 24..30 is shorter than pattern 0's 16 ticks, so its tickOff is written. Pattern 5 has no
    // length to derive from, so its tickOff is always written.
    const std::vector<Case> cases = {
        {0, 16, 0, 0, 1.0f, {"tickOn=0"}},
        {16, 24, 1, 0, 1.0f, {"pattern=1", "tickOn=16"}},
        {24, 30, 0, 0, 1.0f, {"tickOn=24", "tickOff=30"}},
        {40, 48, 1, -3, 0.25f, {"pattern=1", "tickOn=40", "offset=-3", "speed=0.25"}},
        {50, 60, 5, 0, 1.0f, {"pattern=5", "tickOn=50", "tickOff=60"}}, // no pattern 5
    };
    for (const Case& c : cases) {
        Tvn_event& event = *events.Add(c.on, c.off, c.pattern);
        event.OFFSET = c.offset;
        event.SPEED = c.speed;
    }
    auto sequence = vn_songxml::sequence_asXML(*lead.SEQUENCES->ITEM[0]);
    ASSERT_EQ(sequence->CHILD.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(attributes(*sequence->CHILD[i]), cases[i].written) << i;

    tvn_events& readBack = *lead.SEQUENCES->Add()->EVENTS;
    // Reading the written sequence into a second sequence restores every field of all five events,
    // including the dangling pattern 5.
    vn_songxml::sequence_fromXML(*lead.SEQUENCES->ITEM[1], sequence.get(), 0, 0);
    ASSERT_EQ(readBack.NUM, static_cast<std::int32_t>(cases.size()));
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(readBack.ITEM[i]->TICKON, cases[i].on);
        EXPECT_EQ(readBack.ITEM[i]->TICKOFF, cases[i].off);
        EXPECT_EQ(readBack.ITEM[i]->PATTERN, cases[i].pattern);
        EXPECT_EQ(readBack.ITEM[i]->OFFSET, cases[i].offset);
        EXPECT_EQ(readBack.ITEM[i]->SPEED, cases[i].speed);
    }
}

TEST_F(SongXmlTest, EventsAreReadInOrderWithTheirPlacementRules) {
    Tvn_song song;
    Tvn_machine& lead = *addSynth(song, 1);
    lead.PATTERNS->Add("zero", 16);
    lead.PATTERNS->Add("one", 8);
    Tvn_xml xml;
    xml.loadFromFile(file("<sequence>"
                          "<event pattern=\"1\" tickOn=\"0\" />"    // 0..8
                          "<event tickOn=\"4\" />"                  // pattern 0, cuts the first to 0..4
                          "<!-- a comment -->"                      // no phantom event
                          "<event pattern=\"300\" tickOn=\"30\" />" // refused: skipped
                          "<event tickOn=\"40\" speed=\"0,5\" />"   // pattern 0 (not the previous one)
                          "<event pattern=\"1\" tickOn=\"60\" tickOff=\"61\" offset=\"2\" />"
                          "<step tickOn=\"70\" />" // not an event
                          "</sequence>"));
    testing::internal::CaptureStdout();
    vn_songxml::sequence_fromXML(*lead.SEQUENCES->Add(), xml.ROOT.get(), 0, 0);
    // Only the unknown <step> element prints a report, to standard output. The comment node is
    // skipped without a word, and the refused event is dropped without one.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Tvn_event.fromXML: node not found [step]\n");
    const tvn_events& events = *lead.SEQUENCES->ITEM[0]->EVENTS;
    ASSERT_EQ(events.NUM, 4);
    std::vector<std::vector<double>> got;
    for (int i = 0; i < events.NUM; ++i) {
        const Tvn_event& e = *events.ITEM[i];
        got.push_back({double(e.TICKON), double(e.TICKOFF), double(e.PATTERN), double(e.OFFSET), e.SPEED});
    }
    // Event 1 is 0..8 (pattern 1's length 8) and is cut to 0..4 by event 2, which gets 4..20 from
    // pattern 0's 16 ticks. The event at 40 gets 40 + 16 = 56, with half speed not counted. The
    // last keeps its stored tickOff and offset.
    EXPECT_EQ(got, (std::vector<std::vector<double>>{
                       {0, 4, 1, 0, 1}, {4, 20, 0, 0, 1}, {40, 56, 0, 0, 0.5}, {60, 61, 1, 2, 1}}));
}

// ---- Machines, connections, merging -----------------------------------------------

TEST_F(SongXmlTest, MergingShiftsEveryStoredMachineIndex) {
    Tvn_song source;
    source.MACHINES->Add(MT_MASTER, "Master");
    addSynth(source, 1);
    Tvn_machine& echo = *addEcho(source);
    connect(echo, 1, 0.5f, 0.5f);
    connect(*source.MACHINES->ITEM[0], 2, 1.0f, 0.5f);
    source.HOSTINFO.BEATSPERMIN = 99;
    source.updateHostInfo();
    const std::string path = save(source, "three.vantle");

    // The target already has a master and a synth, so the file's three machines are appended as
    // machines 2, 3 and 4.
    Tvn_song target;
    target.MACHINES->Add(MT_MASTER, "Master");
    addSynth(target, 2)->NAME = "Mine";
    target.NAME = "kept?";
    target.fromVantleFile(path);
    ASSERT_EQ(target.MACHINES->NUM, 5);
    EXPECT_EQ(target.MACHINES->ITEM[1]->NAME, "Mine");
    // Every stored source index is shifted by 2: the echo, now machine 4, is fed by 1 + 2 = 3, and
    // the file's master, now machine 2, is fed by 2 + 2 = 4.
    expectSameMachines(source, target, 2);
    EXPECT_EQ(target.MACHINES->ITEM[4]->CONS->ITEM[0]->FROMMACHINE, 3);
    EXPECT_EQ(target.MACHINES->ITEM[2]->CONS->ITEM[0]->FROMMACHINE, 4);
    EXPECT_EQ(target.HOSTINFO.BEATSPERMIN, 99); // the file's tempo replaces the song's
    // Loading replaces the song's name with the default even when merging, because the file does
    // not store one.
    EXPECT_EQ(target.NAME, "undefined name");
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(log.contains(1, "Tvn_machines.fromXML: loading machine #" + std::to_string(i)));
}

TEST_F(SongXmlTest, AnAudioConnectionAndALinkFromOneSourceBothReadBack) {
    Tvn_song song;
    Tvn_machine& echo = *addEcho(song);
    Tvn_xml xml;
    xml.loadFromFile(file("<connections>"
                          "<connection type=\"0\" fromMachine=\"1\" fromGroup=\"0\" fromVoice=\"0\" "
                          "fromIndex=\"0\" toGroup=\"0\" "
                          "toVoice=\"0\" toIndex=\"0\" min=\"0\" max=\"1\" pos=\"0.5\" mult=\"0,75\" />"
                          "<!-- no phantom -->"
                          "<connection type=\"1\" fromMachine=\"1\" fromGroup=\"2\" fromVoice=\"1\" "
                          "fromIndex=\"3\" toGroup=\"1\" "
                          "toVoice=\"0\" toIndex=\"0\" min=\"0.25\" max=\"1e-05\" pos=\"0\" mult=\"2\" />"
                          "<link type=\"1\" />"
                          "<connection type=\"0\" fromMachine=\"1\" fromGroup=\"0\" fromVoice=\"0\" "
                          "fromIndex=\"0\" toGroup=\"0\" "
                          "toVoice=\"0\" toIndex=\"0\" min=\"0\" max=\"1\" pos=\"0.125\" mult=\"1\" />"
                          "</connections>"));
    // The third argument is added to every fromMachine, so the stored 1 becomes 11.
    vn_songxml::connections_fromXML(*echo.CONS, xml.ROOT.get(), 10, 0);
    ASSERT_EQ(echo.CONS->NUM, 2);
    const Tvn_connection& audio = *echo.CONS->ITEM[0];
    const Tvn_connection& link = *echo.CONS->ITEM[1];
    EXPECT_EQ(audio.TYP, 0);
    EXPECT_EQ(audio.FROMMACHINE, 11);
    // The third element repeats the audio connection from machine 1. It is folded into the first
    // and its pos 0.125 and mult 1 replace the earlier 0.5 and 0.75, so only two connections
    // remain.
    EXPECT_EQ(audio.MULT.load(), 1.0f); // the repeated audio connection was merged into the first
    EXPECT_EQ(audio.POS.load(), 0.125f);
    EXPECT_TRUE(log.contains(6, "connection already exists!"));
    // The link has the same source but a different type, so it is kept as a separate connection.
    EXPECT_EQ(link.TYP, 1);
    EXPECT_EQ(link.FROMMACHINE, 11);
    EXPECT_EQ(std::vector({link.FROMGROUP, link.FROMVOICE, link.FROMINDEX, link.TOGROUP}),
              std::vector({2, 1, 3, 1}));
    EXPECT_EQ(link.MIN, 0.25f);
    EXPECT_EQ(link.MAX, 1e-05f);
    EXPECT_EQ(link.MULT.load(), 2.0f);
    EXPECT_TRUE(log.contains(0, "Tvn_connection.fromXML: node not found"));
    // The <link> element is logged at level 0 as an unexpected name and skipped.
    EXPECT_TRUE(log.contains(0, "...found node [link] instead."));
    // The patterns hold one value set per connection.
    Tvn_pattern& pattern = *echo.PATTERNS->Add("p", 2);
    EXPECT_EQ(pattern.TICK[0].CONS.size(), 2u);

    // A link written out carries every field and reads back the same.
    auto written = vn_songxml::connection_asXML(link);
    // A link is written with all twelve attributes in fixed order, and a tiny max uses exponent
    // form (1e-05).
    EXPECT_EQ(attributes(*written),
              (std::vector<std::string>{"type=1", "fromMachine=11", "fromGroup=2", "fromVoice=1",
                                        "fromIndex=3", "toGroup=1", "toVoice=0", "toIndex=0", "min=0.25",
                                        "max=1e-05", "pos=0", "mult=2"}));
}

TEST_F(SongXmlTest, VoicesAreSetOnTheHostedMachineBeforeItsValues) {
    Tvn_song source;
    Tvn_machine& lead = *addSynth(source, 3);
    lead.setParam(2, 2, 1, 90);
    lead.PATTERNS->Add("p", 4)->SetValue(1, 2, 2, 0, 0x30);
    const std::string path = save(source, "voices.vantle");

    Tvn_song song;
    socket.clearCalls();
    song.fromVantleFile(path);
    ASSERT_EQ(song.MACHINES->NUM, 1);
    Tvn_machine& loaded = *song.MACHINES->ITEM[0];
    EXPECT_EQ(loaded.VOICES, 3);
    // The newest instance number, equal to the count of instances, is taken as the loaded
    // machine's.
    const int instance = socket.instances();
    std::vector<vn_test::FakeCall> calls;
    for (const vn_test::FakeCall& call : socket.calls())
        if (call.instance == instance && (call.name == "setNumVoices" || call.name == "setParam"))
            calls.push_back(call);
    // The first setNumVoices call must ask for 3 voices, and every value for voice 1 or 2 must
    // come after it.
    auto voices = std::find_if(calls.begin(), calls.end(), [](auto& c) { return c.name == "setNumVoices"; });
    ASSERT_NE(voices, calls.end());
    EXPECT_EQ(voices->a, 3);
    // Every value of voices 1 and 2 reaches the machine after it has them.
    int valuesOfNewVoices = 0;
    for (auto call = calls.begin(); call != calls.end(); ++call) {
        // a is the group and b the voice. Values for voices 1 and 2 are counted and each must be
        // later in the call list than the voice change.
        if (call->name == "setParam" && call->a == 2 && call->b >= 1) {
            EXPECT_GT(call - voices, 0);
            ++valuesOfNewVoices;
        }
    }
    EXPECT_EQ(valuesOfNewVoices, 2); // Velocity 0 and 90; the notes hold their no-value
    EXPECT_EQ(socket.value(instance, 2, 2, 1), 90);
    // The pattern was read after the voices were set, so each tick has cells for all three voices
    // and voice 2's note survives.
    EXPECT_EQ(loaded.PATTERNS->ITEM[0]->TICK[0].VOICES.size(), 3u);
    EXPECT_EQ(loaded.PATTERNS->ITEM[0]->GetValue(1, 2, 2, 0), 0x30);
}

TEST_F(SongXmlTest, AVoiceCountOutsideTheMachinesRangeIsLimited) {
    useSynth();
    // Synth allows 1 to 4 voices: a stored 9 becomes 4 and 0 becomes 1, each with one level-6
    // message. A stored 2 is kept without a message.
    for (const auto& [stored, used] : std::vector<std::pair<int, int>>{{9, 4}, {0, 1}, {2, 2}}) {
        SCOPED_TRACE(stored);
        Tvn_song song;
        song.fromVantleFile(file("<song><machines><machine name=\"S\" type=\"1\" filename=\"" + synthPath +
                                 "\" voices=\"" + std::to_string(stored) + "\" /></machines></song>"));
        EXPECT_EQ(song.MACHINES->ITEM[0]->VOICES, used);
        EXPECT_EQ(log.contains(6, "Tvn_machine.fromXML: machine [S] cannot have " + std::to_string(stored) +
                                      " voices; using " + std::to_string(used)),
                  stored != used);
    }
}

TEST_F(SongXmlTest, AMachineWithoutItsLibraryDoesNotStopTheLoad) {
    Tvn_song source;
    source.MACHINES->Add(MT_MASTER, "Master");
    Tvn_machine& lead = *addSynth(source, 2);
    lead.PATTERNS->Add("p", 4)->SetValue(0, 2, 1, 0, 0x20);
    lead.SEQUENCES->Add()->EVENTS->Add(0, 4, 0);
    addEcho(source);
    connect(*source.MACHINES->ITEM[2], 1, 1.0f, 0.5f);
    const std::string path = save(source, "missing.vantle");
    // The synth library is deleted after saving, so on reload its machine has no declarations to
    // check the stored values against.
    std::remove((synthPath + ".so").c_str());

    Tvn_song song;
    song.fromFile(path);
    ASSERT_EQ(song.MACHINES->NUM, 3);
    Tvn_machine& missing = *song.MACHINES->ITEM[1];
    EXPECT_FALSE(missing.SOCKET.READY);
    EXPECT_EQ(missing.NAME, "Synth");
    EXPECT_EQ(missing.FILENAME, synthPath);
    EXPECT_EQ(missing.PATTERNS->NUM, 1);
    EXPECT_EQ(missing.PATTERNS->ITEM[0]->TICKS, 4);
    // The machine keeps its name, path, pattern length and events. Only the stored values and
    // pattern cells are skipped, each with one level-6 message.
    EXPECT_EQ(missing.SEQUENCES->ITEM[0]->EVENTS->NUM, 1);
    EXPECT_TRUE(log.contains(6, "Tvn_machine.fromXML: machine [Synth] has no parameter declarations (is its "
                                "library missing?); its stored parameter values are skipped"));
    EXPECT_TRUE(log.contains(6, "Tvn_patterns.fromXML: machine [Synth] has no parameter declarations (is its "
                                "library missing?); its pattern data are skipped"));
    // The echo still loads and keeps its input from the missing synth.
    EXPECT_TRUE(song.MACHINES->ITEM[2]->SOCKET.READY);
    EXPECT_EQ(song.MACHINES->ITEM[2]->CONS->NUM, 1);
    // Only the load's report of the machine.
    EXPECT_EQ(log.textsAtLeast(60),
              std::vector<std::string>{"[" + path + "]: 1 machine could not be loaded: [Synth]"});
    // The fatal error is logged once at level 20, while the summary above is the only message at
    // level 60 or above.
    EXPECT_EQ(log.count(20, "Fatal error: Machine [" + synthPath +
                                ".so] not existing. Machine-exchange not yet implemented. Aborting load."),
              1);
}

TEST_F(SongXmlTest, MachinePathsFromAnotherComputerAreFoundInThisGearFolder) {
    const std::string gear = programFolder.path() + "Gear";
    // machineFileName looks a stored path up in this Gear folder under the kind's subfolder
    // (Generators or Effects), using the final name. Backslash and slash paths from elsewhere are
    // both found. A path of this computer's own is returned unchanged. A name missing from the
    // kind's folder gives nullopt, even when the same name exists under the other kind.
    const std::vector<std::tuple<std::string, std::uint8_t, std::optional<std::string>>> cases = {
        {"C:\\Program Files\\Jeskola Buzz\\Gear\\Generators\\Synth", MT_GENERATOR, synthPath},
        {"/home/someone/vantle/gear/effects/ECHO", MT_EFFECT, gear + "/Effects/ECHO"},
        {"Generators\\Synth", MT_GENERATOR, gear + "/Generators/Synth"},
        {"Synth", MT_GENERATOR, gear + "/Generators/Synth"},
        {synthPath, MT_GENERATOR, synthPath},                       // saved on this computer
        {"C:\\Gear\\Generators\\Gone", MT_GENERATOR, std::nullopt}, // found nowhere
        {"Gear\\Effects\\Synth", MT_EFFECT, std::nullopt},          // looked up by its kind
    };
    Tvn_song song;
    for (const auto& [stored, kind, expected] : cases)
        EXPECT_EQ(vn_songxml::machineFileName(song, stored, kind), expected) << stored;

    // A path this program wrote, with either separator, is used without a word.
    useSynth();
    std::string backslashed = synthPath;
    std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
    for (const std::string& own : {synthPath, backslashed}) {
        SCOPED_TRACE(own);
        Tvn_song saved;
        log.clear();
        saved.fromVantleFile(file("<song><machines><machine name=\"S\" type=\"1\" filename=\"" + own +
                                  "\" voices=\"1\" /></machines></song>"));
        ASSERT_EQ(saved.MACHINES->NUM, 1);
        EXPECT_TRUE(saved.MACHINES->ITEM[0]->SOCKET.READY);
        EXPECT_EQ(saved.MACHINES->ITEM[0]->FILENAME, synthPath);
        // No message at level 10 or above: a path this program wrote needs no substitution,
        // whichever separator it uses.
        EXPECT_TRUE(log.textsAtLeast(10).empty()) << log.textsAtLeast(10).front();
    }

    const std::string& foreign = std::get<0>(cases[0]);
    song.fromVantleFile(file("<song><machines><machine name=\"S\" type=\"1\" filename=\"" + foreign +
                             "\" voices=\"1\" /></machines></song>"));
    ASSERT_EQ(song.MACHINES->NUM, 1);
    EXPECT_TRUE(song.MACHINES->ITEM[0]->SOCKET.READY);
    EXPECT_EQ(song.MACHINES->ITEM[0]->FILENAME, synthPath); // saved again with this computer's path
    // A foreign path that maps to this Gear folder is logged at level 10 with both the stored and
    // the used path.
    EXPECT_TRUE(log.contains(10, "Tvn_machines.fromXML: machine [" + foreign + "] is not here; using [" +
                                     synthPath + "]"));
}

TEST_F(SongXmlTest, AStoredPathIsLookedUpByItsFileNameWhateverItsFolders) {
    const std::string gear = programFolder.path() + "Gear";
    // Dot, dot-dot and trailing-slash forms, inside or outside Gear and in either separator style,
    // all resolve to the same synth by their final name.
    const std::vector<std::string> stored = {
        gear + "/Generators/./Synth",
        gear + "/Generators/../Generators/Synth",
        gear + "/Generators/Synth/",
        "/elsewhere/../Synth",
        "/elsewhere/Synth",
        "C:\\Jeskola Buzz\\Gear\\..\\Gear\\Generators\\.\\Synth",
        "..\\..\\Synth",
    };
    useSynth();
    for (const std::string& path : stored) {
        SCOPED_TRACE(path);
        Tvn_song song;
        log.clear();
        EXPECT_EQ(vn_songxml::machineFileName(song, path, MT_GENERATOR), synthPath);
        song.fromFile(file("<song><machines><machine name=\"S\" type=\"1\" filename=\"" + path +
                           "\" voices=\"1\"><paramVals><paramVal group=\"1\" voice=\"0\" index=\"0\" "
                           "value=\"77\" /></paramVals><patterns><pattern name=\"p\" ticks=\"4\"><data "
                           "tick=\"2\" group=\"2\" voice=\"0\" index=\"0\">48</data></pattern></patterns>"
                           "</machine></machines></song>"));
        ASSERT_EQ(song.MACHINES->NUM, 1);
        Tvn_machine& machine = *song.MACHINES->ITEM[0];
        EXPECT_TRUE(machine.SOCKET.READY);
        EXPECT_EQ(machine.FILENAME, synthPath);
        // After the substitution the load reads the stored global value 77 and the pattern cell
        // 48, so nothing past the path lookup is lost.
        EXPECT_EQ(machine.getParam(1, 0, 0), 77);
        ASSERT_EQ(machine.PATTERNS->NUM, 1);
        EXPECT_EQ(machine.PATTERNS->ITEM[0]->GetValue(2, 2, 0, 0), 48);
        EXPECT_TRUE(log.textsAtLeast(60).empty()) << log.textsAtLeast(60).front();
        EXPECT_TRUE(log.contains(10, "Tvn_machines.fromXML: machine [" + path + "] is not here; using [" +
                                         synthPath + "]"));
    }
}

TEST_F(SongXmlTest, AStoredMachineNameNeverLoadsALibraryFromOutsideGear) {
    // Libraries that exist, each outside the Gear folder.
    const std::string outside = files.writeFile("evil.so", "");
    programFolder.writeFile("beside.so", "");
    files.writeFile("Gear/Generators/evil.so", ""); // a Gear folder that is not this song's
    const std::string linked = programFolder.path() + "Gear/Generators/Linked.so";
    // A symbolic link inside Gear/Generators points to the library outside, so its Gear path
    // resolves outside the folder.
    ASSERT_EQ(::symlink(outside.c_str(), linked.c_str()), 0);
    // Drops the 3-character ".so" suffix to get the name as stored in a song file.
    const std::string outsideName = outside.substr(0, outside.size() - 3);
    // Starts as a backslash Gear path and climbs two levels, then goes on with the outside path
    // without its leading slash.
    const std::string fromGear = "Gear\\Generators\\..\\..\\" + outsideName.substr(1);
    const std::vector<std::string> refused = {
        outsideName,                                           // absolute path
        "../../../../../../../../.." + outsideName,            // relative with ..
        "..\\..\\..\\..\\..\\..\\..\\..\\.." + outsideName,    // the same with backslashes
        fromGear,                                              // out of a Gear path
        programFolder.path() + "Gear/Generators/../../beside", // a library beside Gear
        programFolder.path() + "Gear/Generators/Linked",       // a link in Gear leading out of it
        "Generators\\Synth:evil",                              // not a plain file name
        "",
    };
    useSynth();
    for (const std::string& stored : refused) {
        Tvn_song song;
        log.clear();
        const int inits = socket.count("init");
        // For each of these, machineFileName gives nullopt, no hosted instance is initialised, the
        // machine stays not READY, and its stored name is kept for saving again.
        EXPECT_EQ(vn_songxml::machineFileName(song, stored, MT_GENERATOR), std::nullopt) << stored;
        song.fromVantleFile(file("<song><machines><machine name=\"S\" type=\"1\" filename=\"" + stored +
                                 "\" voices=\"1\" /></machines></song>"));
        ASSERT_EQ(song.MACHINES->NUM, 1) << stored;
        const Tvn_machine& machine = *song.MACHINES->ITEM[0];
        EXPECT_FALSE(machine.SOCKET.READY) << stored;
        EXPECT_EQ(socket.count("init"), inits) << stored;
        EXPECT_EQ(machine.FILENAME, stored); // written back as it was stored
        // Each refusal is reported at level 66 with the stored name and ".so" appended.
        EXPECT_TRUE(
            log.contains(66, "Fatal error: Machine [" + stored +
                                 ".so] not existing. Machine-exchange not yet implemented. Aborting load."))
            << stored;
    }
}

TEST_F(SongXmlTest, AFileOfMoreMachinesThanASongHoldsLoadsNone) {
    // Twenty bytes make a machine, and each machine holds buffers of its own.
    auto masters = [&](int count) {
        std::string machines;
        for (int i = 0; i < count; ++i)
            machines += "<machine type=\"0\"/>";
        return file("<song><machines>" + machines + "</machines></song>");
    };
    Tvn_song song;
    // Exactly 1024 machines fit into an empty song without any message at level 21 or above.
    song.fromVantleFile(masters(1024));
    EXPECT_EQ(song.MACHINES->NUM, 1024);
    EXPECT_TRUE(log.textsAtLeast(21).empty());

    Tvn_song other;
    other.MACHINES->Add(MT_MASTER, "");
    // One existing machine plus 1024 from the file is more than 1024, so the whole file's machines
    // are refused with one message and the song keeps its single machine.
    other.fromVantleFile(masters(1024));
    EXPECT_EQ(other.MACHINES->NUM, 1);
    EXPECT_EQ(log.textsAtLeast(21),
              std::vector<std::string>{"Tvn_machines.fromXML: the song has 1 machines and "
                                       "the file 1024 more; a song holds at most 1024. "
                                       "No machine loaded."});
}

TEST_F(SongXmlTest, MachinesMissingFromAFileAreReportedOnceWithTheFirstNamesAndTheCount) {
    struct Case {
        int missing;
        std::string summary; // after "[file]: "
    };
    // The summary names at most the first five missing machines and counts the rest: 300 gives
    // five names and "295 more".
    const std::vector<Case> cases = {
        {1, "1 machine could not be loaded: [Gone 0]"},
        {5, "5 machines could not be loaded: [Gone 0], [Gone 1], [Gone 2], [Gone 3], [Gone 4]"},
        {300,
         "300 machines could not be loaded: [Gone 0], [Gone 1], [Gone 2], [Gone 3], [Gone 4] and 295 more"},
    };
    useSynth();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.missing);
        std::string machines =
            "<machine name=\"S\" type=\"1\" filename=\"" + synthPath + "\" voices=\"1\" />";
        for (int i = 0; i < c.missing; ++i)
            machines +=
                "<machine name=\"M\" type=\"1\" filename=\"Gone " + std::to_string(i) + "\" voices=\"1\" />";
        const std::string path = file("<song><machines>" + machines + "</machines></song>");
        Tvn_song song;
        log.clear();
        song.fromFile(path);
        EXPECT_EQ(song.MACHINES->NUM, c.missing + 1);
        EXPECT_TRUE(song.MACHINES->ITEM[0]->SOCKET.READY);
        EXPECT_EQ(log.textsAtLeast(21), std::vector<std::string>{"[" + path + "]: " + c.summary});
        // The flag is cleared again when the load ends, so later machines are reported as they
        // come.
        EXPECT_FALSE(song.missingMachines);
    }
    // Outside a file's load, a machine that cannot be loaded is reported at once.
    Tvn_song song;
    log.clear();
    song.MACHINES->Add(MT_GENERATOR, "Gone");
    // Outside a file's load, adding a machine whose library is missing is reported at once at
    // level 66.
    EXPECT_EQ(log.textsAtLeast(66).size(), 1u);
}

TEST_F(SongXmlTest, FaultsOfAFileAreReportedOnceWithTheFirstFewAndTheCount) {
    // Synth has two globals: every index from 10 on is out of range.
    useSynth();
    std::string values;
    // Indices cycle through 10 to 209, and each is out of range for Synth's two globals. 10000
    // faults in all, each index 50 times.
    for (int i = 0; i < 10000; ++i)
        values +=
            "<paramVal group=\"1\" voice=\"0\" index=\"" + std::to_string(10 + i % 200) + "\" value=\"1\" />";
    const std::string synth = "<machine name=\"S\" type=\"1\" filename=\"" + synthPath +
                              "\" voices=\"1\"><paramVals>" + values + "</paramVals></machine>";
    const std::string gone = "<machine name=\"G\" type=\"1\" filename=\"Gone\" voices=\"1\" />";
    const std::string faults = "10000 faults while loading; the first: "
                               "Tvn_machine.setParam(): param index out of range! (group=1, index=10); "
                               "Tvn_machine.setParam(): param index out of range! (group=1, index=11); "
                               "Tvn_machine.setParam(): param index out of range! (group=1, index=12)";
    // Alone, the faults make one summary with the count and the first three. With a missing
    // machine, the machine summary comes first, joined by "; ".
    const std::vector<std::pair<std::string, std::string>> cases = {
        {synth, faults},
        {synth + gone, "1 machine could not be loaded: [Gone]; " + faults},
    };
    for (const auto& [machines, summary] : cases) {
        SCOPED_TRACE(summary);
        const std::string path = file("<song><machines>" + machines + "</machines></song>");
        Tvn_song song;
        log.clear();
        EXPECT_TRUE(song.fromFile(path));
        EXPECT_TRUE(song.MACHINES->ITEM[0]->SOCKET.READY);
        EXPECT_EQ(log.textsAtLeast(60), std::vector<std::string>{"[" + path + "]: " + summary});
        // The log keeps every one.
        EXPECT_EQ(log.count(20, "Tvn_machine.setParam(): param index out of range! (group=1, index=10)"), 50);
    }
    // Faults met outside a file's load are reported as they come.
    Tvn_song song;
    useSynth();
    Tvn_machine& machine = *song.MACHINES->Add(MT_GENERATOR, synthPath);
    log.clear();
    machine.setParam(1, 0, 10, 1);
    machine.setParam(1, 0, 11, 1);
    // Outside a load each out-of-range setParam is reported on its own, so two calls give two
    // messages.
    EXPECT_EQ(log.textsAtLeast(60).size(), 2u);
}

// ---- Song element, host info and failures ---------------------------------------

TEST_F(SongXmlTest, HostInfoWithoutPosStopsTheLoadAfterTheFieldsBeforeIt) {
    Tvn_song song;
    song.NAME = "before";
    const std::string path =
        file("<song name=\"Named\"><hostInfo ticksPerRow=\"3\" rowsPerBeat=\"5\" "
             "beatsPerMeasure=\"7\" beatsPerMinute=\"150\" loopBegin=\"1\" loopEnd=\"2\" />"
             "<machines><machine type=\"0\" /></machines></song>");
    // pos is read as an empty text, which fails conversion. The name and the four fields read
    // before pos have already been taken, while loopEnd keeps its default 32 and no machines are
    // read.
    EXPECT_THROW(song.fromVantleFile(path), EConvertError);
    EXPECT_EQ(song.NAME, "Named");
    EXPECT_EQ(song.HOSTINFO.TICKSPERROW, 3);
    EXPECT_EQ(song.HOSTINFO.ROWSPERBEAT, 5);
    EXPECT_EQ(song.HOSTINFO.BEATSPERMEASURE, 7);
    EXPECT_EQ(song.HOSTINFO.BEATSPERMIN, 150);
    EXPECT_EQ(song.HOSTINFO.TICKLOOPEND, 32); // not reached
    EXPECT_EQ(song.MACHINES->NUM, 0);

    // Through the load dispatch the error is reported, not raised.
    Tvn_song other;
    other.fromFile(path);
    // fromFile catches the conversion error and logs it at level 99, with the message, the error
    // class and the file path.
    EXPECT_TRUE(
        log.contains(99, "\r\n!!!!!!!!!!\r\nTvn_song.fromFile: EXCEPTION message=['' is not a valid integer "
                         "value], class=[EConvertError] while reading [" +
                             path + "]\r\n!!!!!!!!!!!\r\n"));
}

TEST_F(SongXmlTest, MissingAndMisnamedElementsAreReported) {
    struct Case {
        std::string body;
        std::uint8_t level;
        std::string message;
    };
    // A new version is logged and still read. Missing hostInfo, machines and wavetable are each
    // logged at level 6. A wavetable reports that it is not implemented. Misnamed children of the
    // song's lists are logged at level 1.
    const std::vector<Case> cases = {
        {"<song version=\"0.02\" />", 1, "Tvn_song.fromXML: loading XML for Version [0.02]"},
        {"<song />", 6, "Tvn_song.fromXML: no <hostInfo> found in XML!"},
        {"<song />", 6, "Tvn_song.fromXML: no <machines> found in XML!"},
        {"<song />", 6, "Tvn_song.fromXML: no <wavetable> found in XML!"},
        {"<song><wavetable /></song>", 0, "Tvn_wavetable.fromXML(): not yet implemented"},
        {"<song><machines /></song>", 1, "Tvn_machines.fromXML: node not found"},
        {"<song><machines><engine /></machines></song>", 1, "Tvn_machine.fromXML: node not found"},
        {"<song />", 1, "Tvn_song.fromXML: finished. Now: pray."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        log.clear();
        Tvn_song song;
        song.fromVantleFile(file(c.body));
        EXPECT_TRUE(log.contains(c.level, c.message));
        EXPECT_EQ(song.MACHINES->NUM, 0);
    }
    {
        // Another element handed to the song's reader (a file's other root is refused before).
        log.clear();
        Tvn_song song;
        // fromXML given a node that is not a song logs at level 1. fromVantleFile refuses a file
        // whose root is not a song at level 66.
        song.fromXML(*vn_utils::newXmlNode("tune"));
        EXPECT_TRUE(log.contains(1, "Tvn_song.fromXML: song-node not found"));
        const std::string tune = file("<tune version=\"0.01\" />");
        song.fromVantleFile(tune);
        EXPECT_TRUE(log.contains(66, "Tvn_song.fromFile: The file [" + tune + "] is not a Vantle song"));
    }

    // The misnamed children of a machine's lists, and the standard-output reports.
    Tvn_song song;
    useSynth();
    testing::internal::CaptureStdout();
    // Comments in every list are skipped silently. Misnamed children are each reported in their
    // own way, shown by the checks below. The pattern without a name takes a fixed text, and the
    // proper <sequence> after <seq> is still read.
    song.fromVantleFile(file("<song><machines><!-- first --><machine name=\"S\" type=\"1\" filename=\"" +
                             synthPath +
                             "\" voices=\"1\"><paramVals><!-- c --><value group=\"1\" /></paramVals>"
                             "<patterns><!-- c --><pat ticks=\"4\" /><pattern ticks=\"2\"><!-- c --><note />"
                             "</pattern></patterns><sequences><!-- c --><seq /><sequence /></sequences>"
                             "</machine></machines></song>"));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Tvn_sequence.fromXML: node not found [seq]\n");
    ASSERT_EQ(song.MACHINES->NUM, 1);
    const Tvn_machine& machine = *song.MACHINES->ITEM[0];
    EXPECT_EQ(machine.PATTERNS->NUM, 1);
    EXPECT_EQ(machine.PATTERNS->ITEM[0]->NAME, "name not found in XML");
    EXPECT_EQ(machine.SEQUENCES->NUM, 1);
    EXPECT_TRUE(log.contains(1, "Tvn_pattern.fromXML: node not found [pat]"));
    EXPECT_TRUE(log.contains(0, "Tvn_pattern.fromXML: skipping node [note]"));
    EXPECT_TRUE(log.contains(0, "Tvn_machine.paramVals_fromXML: skipping node [value]"));
    EXPECT_EQ(log.count(1, "Tvn_machines.fromXML: loading machine #0"), 1);
}

TEST_F(SongXmlTest, BadNumbersStopTheLoadWithTheMatchingError) {
    const std::string machine = "<machine name=\"S\" type=\"1\" filename=\"" + synthPath + "\" ";
    struct Case {
        std::string body;
        bool range; // else a conversion error
    };
    // Numbers beyond a field's type (voices 70000, group 256, ticks 65536, tickOn -1, pattern
    // 70000), and an event whose missing pattern gives no length, raise ERangeError. Missing or
    // non-numeric text, a decimal where an integer belongs and nan raise EConvertError.
    const std::vector<Case> cases = {
        {machine + "voices=\"70000\" />", true},
        {machine + "voices=\"two\" />", false},
        {machine + "><paramVals><paramVal group=\"256\" /></paramVals></machine>", true},
        {machine + "><paramVals><paramVal group=\"1\" value=\"1.5\" /></paramVals></machine>", false},
        {machine + "><patterns><pattern ticks=\"65536\" /></patterns></machine>", true},
        {machine + "><patterns><pattern /></patterns></machine>", false},
        {machine +
             "><sequences><sequence><event tickOn=\"-1\" tickOff=\"3\" /></sequence></sequences></machine>",
         true},
        {machine + "><sequences><sequence><event pattern=\"70000\" tickOn=\"0\" /></sequence></sequences>"
                   "</machine>",
         true},
        {machine + "><sequences><sequence><event tickOn=\"0\" /></sequence></sequences></machine>",
         true}, // pattern 0 does not exist and gives no length
        {machine + "><sequences><sequence><event tickOn=\"0\" tickOff=\"4\" speed=\"fast\" /></sequence>"
                   "</sequences></machine>",
         false},
        {machine + "><connections><connection type=\"0\" /></connections></machine>", false},
        {machine +
             "><connections><connection type=\"0\" fromMachine=\"0\" fromGroup=\"0\" fromVoice=\"0\" "
             "fromIndex=\"0\" toGroup=\"0\" toVoice=\"0\" toIndex=\"0\" min=\"0\" max=\"1\" pos=\"nan\" "
             "mult=\"1\" /></connections></machine>",
         false},
    };
    useSynth();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        Tvn_song song;
        // A good machine follows each bad one. The count of 1 shows that the bad machine was
        // already added, and that the error stops the load before the next machine.
        const std::string path = file("<song><machines>" + c.body + machine + "/></machines></song>");
        if (c.range)
            EXPECT_THROW(song.fromVantleFile(path), ERangeError);
        else
            EXPECT_THROW(song.fromVantleFile(path), EConvertError);
        EXPECT_EQ(song.MACHINES->NUM, 1); // what was read stays; the rest is not read
    }
}

TEST_F(SongXmlTest, AFaultyFileGivesOneMessagePerOpenAndNoConnectionFromAMachineThatIsNotThere) {
    const auto connection = [](int from, const std::string& mult) {
        return "<connection type=\"0\" fromMachine=\"" + std::to_string(from) +
               "\" fromGroup=\"0\" fromVoice=\"0\" fromIndex=\"0\" toGroup=\"0\" toVoice=\"0\" toIndex=\"0\" "
               "min=\"0\" max=\"1\" pos=\"0.5\" mult=\"" +
               mult + "\" />";
    };
    // Master 0 fed by synth 1 and echo 2; the synth and the echo feed each other
    // when looped.
    const auto songText = [&](const std::string& ticksPerRow, const std::string& mult, bool loop) {
        const auto feeds = [&](int from) {
            return loop ? "<connections>" + connection(from, "1") + "</connections>" : std::string();
        };
        return "<song version=\"0.01\"><hostInfo ticksPerRow=\"" + ticksPerRow +
               "\" rowsPerBeat=\"2\" beatsPerMeasure=\"4\" beatsPerMinute=\"130\" pos=\"0\" loopBegin=\"0\" "
               "loopEnd=\"32\" /><machines><machine name=\"Master\" type=\"0\" filename=\"Master\" "
               "voices=\"0\"><connections>" +
               connection(1, "1") + connection(2, mult) +
               "</connections><patterns><pattern name=\"p\" ticks=\"4\" /></patterns></machine>"
               "<machine name=\"S\" type=\"1\" filename=\"" +
               synthPath + "\" voices=\"1\">" + feeds(2) +
               "</machine><machine name=\"E\" type=\"2\" filename=\"" + echoPath + "\" voices=\"0\">" +
               feeds(1) + "</machine></machines></song>";
    };
    const std::string whole = songText("2", "1", false);
    // 14 is the length of "</connections>", so the cut file ends right after the master's
    // connections, with no other machine read.
    const std::string cut = whole.substr(0, whole.find("</connections>") + 14);
    struct Case {
        std::string name;
        std::string body;
        std::string message; // part of the one message
        int machines;        // read from the file
        std::int32_t masterInputs;
    };
    // The zero case reads 0 ticks per row, which makes the engine compute zero samples per tick
    // and log this message.
    const std::string zero = "SEVERE ERROR: someone made me calculate ZERO samples per tick!?!?!?";
    const std::vector<Case> cases = {
        {"cut.vantle", cut, " ends early: the song is incomplete", 1, 0},
        {"nan.vantle", songText("2", "nan", false), "EConvertError", 1, 0},
        {"zero.vantle", songText("0", "1", false), ": " + zero, 3, 2},
        {"loop.vantle", songText("2", "1", true),
         "createRenderTree: Could not completely solve the connections... (loops? ping-pong-connections?)", 3,
         2},
    };
    useSynth();
    // Counts connections whose source index is not a machine of the song. After every faulty load
    // this must be 0.
    const auto dangling = [](const Tvn_song& song) {
        int count = 0;
        for (std::int32_t m = 0; m < song.MACHINES->NUM; ++m) {
            const Tvn_connections& connections = *song.MACHINES->ITEM[m]->CONS;
            for (std::int32_t c = 0; c < connections.NUM; ++c)
                count += connections.ITEM[c]->FROMMACHINE < 0 ||
                         connections.ITEM[c]->FROMMACHINE >= song.MACHINES->NUM;
        }
        return count;
    };
    const auto expectOneMessage = [&](const Case& c, const std::string& path) {
        const std::vector<std::string> messages = log.textsAtLeast(60);
        ASSERT_EQ(messages.size(), 1u) << ::testing::PrintToString(messages);
        EXPECT_NE(messages[0].find(c.message), std::string::npos) << messages[0];
        // A loop in the connections is found when the render tree is built, so its message does
        // not name the file.
        if (c.name != "loop.vantle") {
            EXPECT_TRUE(messages[0].starts_with("[" + path + "]") ||
                        messages[0].find("while reading [" + path + "]") != std::string::npos)
                << messages[0];
        }
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = file(c.body, c.name);
        {
            SCOPED_TRACE("open");
            Tvn_song current;
            log.clear();
            // songFromFile gives no song when an exception stopped the load, which the nan case
            // expects.
            const std::unique_ptr<Tvn_song> opened = vn_edit::songFromFile(current, path);
            expectOneMessage(c, path);
            if (opened) { // a load stopped by an exception gives no song
                EXPECT_EQ(opened->MACHINES->NUM, c.machines);
                EXPECT_EQ(dangling(*opened), 0);
                EXPECT_EQ(opened->MACHINES->ITEM[0]->CONS->NUM, c.masterInputs);
                EXPECT_EQ(opened->HOSTINFO.TICKSPERROW, 2);
                // Whatever the file held, the song ends with 2 ticks per row and 5088 samples per
                // tick, including the file with 0 ticks per row.
                EXPECT_EQ(opened->HOSTINFO.SAMPLESPERTICK, 5088);
            } else {
                EXPECT_EQ(c.name, "nan.vantle");
            }
            // The level-20 message appears exactly when the master's inputs are dropped, which
            // happens in the cut file where machine 1 is never loaded.
            EXPECT_EQ(log.contains(20, "Tvn_song.fromFile: machine #0 [Master] loses its connection from "
                                       "machine #1, which the load did not get to"),
                      c.masterInputs == 0);
        }
        for (const bool withMaster : {false, true}) {
            SCOPED_TRACE(withMaster ? "merge into a master" : "merge into an empty song");
            Tvn_song song;
            if (withMaster)
                song.MACHINES->Add(MT_MASTER, "Master");
            log.clear();
            vn_edit::loadSongFile(song, path);
            if (withMaster && c.name == "loop.vantle")
                EXPECT_TRUE(log.textsAtLeast(60).empty()); // the song's own master still plays
            else
                expectOneMessage(c, path);
            // Merging appends the file's machines after the song's own master, so the file's
            // master, with its inputs, is at index withMaster.
            EXPECT_EQ(song.MACHINES->NUM, c.machines + withMaster);
            EXPECT_EQ(dangling(song), 0);
            EXPECT_EQ(song.MACHINES->ITEM[withMaster]->CONS->NUM, c.masterInputs);
            EXPECT_EQ(song.HOSTINFO.TICKSPERROW, 2);
            EXPECT_EQ(song.HOSTINFO.SAMPLESPERTICK, 5088);
        }
    }
}

TEST_F(SongXmlTest, NumbersAreWrittenWithADotAndReadWithADotOrAComma) {
    // Floats are written in their shortest form with a dot, whole values without decimals and
    // small ones in exponent form, and each reads back to the same float.
    EXPECT_EQ(vn_songxml::floatToStr(0.5f), "0.5");
    EXPECT_EQ(vn_songxml::floatToStr(1.0f), "1");
    EXPECT_EQ(vn_songxml::floatToStr(-0.1f), "-0.1");
    EXPECT_EQ(vn_songxml::floatToStr(1e-5f), "1e-05");
    for (float value : {0.1f, 1.0f / 3.0f, 16383.5f, 3e-8f, -2.75f})
        EXPECT_EQ(vn_songxml::strToFloat(vn_songxml::floatToStr(value)), value);
    // Reading also takes a comma as the decimal mark, surrounding spaces and a leading plus.
    EXPECT_EQ(vn_songxml::strToFloat("0,25"), 0.25f);
    EXPECT_EQ(vn_songxml::strToFloat(" 1.5 "), 1.5f);
    EXPECT_EQ(vn_songxml::strToFloat("+2"), 2.0f);
    EXPECT_EQ(vn_songxml::strToInt(" -12 "), -12);
    EXPECT_EQ(vn_songxml::strToInt("+7"), 7);
    // strToInt accepts up to 4294967295. Decimals, hex, trailing text, doubled signs, empty or
    // blank text and larger numbers raise EConvertError.
    EXPECT_EQ(vn_songxml::strToInt("4294967295"), 4294967295);
    for (const char* bad : {"", " ", "1.5", "0x10", "12a", "+-1", "--1", "99999999999999999999"})
        EXPECT_THROW(vn_songxml::strToInt(bad), EConvertError) << bad;
    // Infinite, nan, out-of-range and comma-list floats raise EConvertError instead of being read.
    for (const char* bad : {"", "1,2,3", "inf", "nan", "1e99", "x"})
        EXPECT_THROW(vn_songxml::strToFloat(bad), EConvertError) << bad;
    try {
        vn_songxml::strToInt("abc");
        FAIL();
    } catch (const EConvertError& error) {
        EXPECT_STREQ(error.what(), "'abc' is not a valid integer value");
    }
}

TEST_F(SongXmlTest, DeclarationListsAreWrittenForReferenceOnly) {
    Tvn_song song;
    Tvn_machine& lead = *addSynth(song, 1);
    // The group is written as an attribute of the list, with one element per declaration. The word
    // parameter's no-value 0xFFFF appears as -1.
    auto globals = vn_songxml::paramDecls_asXML(*lead.PARAMDECLS[1], 1);
    EXPECT_EQ(attributes(*globals), std::vector<std::string>{"group=1"});
    ASSERT_EQ(globals->CHILD.size(), 2u);
    EXPECT_EQ(attributes(*globals->CHILD[1]),
              (std::vector<std::string>{"group=1", "index=1", "type=3", "name=Cutoff", "min=0", "max=65534",
                                        "no=-1", "def=1024"}));
    testing::internal::CaptureStdout();
    // Reading declarations back only prints that it is not implemented, so the machine keeps its
    // two globals.
    vn_songxml::paramDecls_fromXML(globals.get());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Tvn_paramDecls.fromXML: not yet implemented\n");
    EXPECT_EQ(lead.PARAMDECLS[1]->NUM, 2);
}

} // namespace
