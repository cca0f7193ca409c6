/*
 * Checks the HTML export of a song against expected text. The golden song built by a shared helper
 * must produce its whole page byte for byte. Smaller cases pin down markup escaping, tick labels,
 * empty patterns and a row that is shorter than its columns. Each expected page is put together
 * from CRLF-ended lines, the shared head read from a golden file, and the fixed closing tags. The
 * tests also read level-0 log entries to confirm the order of the export steps.
 */
#include "vn_errors.h"
#include "vn_fake_socket.h"
#include "vn_htmldump.h"
#include "vn_machines.h"
#include "vn_song.h"
#include "vn_test_support.h"
#include "vn_utils.h"

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

// Defined in test_vn_textdump.cpp.
namespace vn_exports_test {
// Shared with the text dump tests; it gives the three-machine song (Master, Fake Fx, Fake Gen)
// whose full page is written out below.
std::unique_ptr<Tvn_song> buildGoldenSong(const vn_test::TempFolder& folder, vn_test::FakeSocket& socket);
// Builds expected text whose lines end in \r\n, like the literal pieces joined to it.
std::string crlfLines(std::initializer_list<const char*> lines);
} // namespace vn_exports_test

namespace {

using vn_exports_test::crlfLines;

// The tests read programFolder and log, which come from the engine test base.
class HtmlDumpTest : public vn_test::EngineTest {
protected:
    vn_test::FakeClock clock;
    // A member, so it outlives every song built from it within a test.
    vn_test::FakeSocket socket;

    // The utilities are set up before any test body runs.
    HtmlDumpTest() { vn_utils::vn_utils_init(); }
};

// The page around the machine blocks: the style block and the body's start
// are kept in a golden file.
std::string pageHead(const std::string& title) {
    // Only the title varies between pages; a song with no name shows UnnamedTrack here, as the
    // empty-song test expects.
    return crlfLines({"<HTML>", "<HEAD>"}) + "<TITLE>Vantle HTML dump of [" + title + "]</TITLE>\r\n" +
           vn_test::readFile(GOLDEN_FOLDER "htmldump_head.html");
}

// With no machines, a page is just pageHead followed by this.
const std::string PAGE_END = "</BODY>\r\n</HTML>\r\n";

// Both hosted machines list the same two connection parameters, with value 0000 and default $4000,
// unlike the master's 4000 and $0000; so the effect and the generator share these lines.
const char* const CONNECTION_ITEMS_OF_HOSTED_MACHINE[] = {
    "<li>cons #0 = [Multiply = 0000, typ=[$0003], min=[$0000], max=[$4000], def=[$4000], no=[$FFFFFFFF], "
    "flags=[$0000 1=wave 2=state 4=tickOnEdit]",
    "<li>cons #1 = [Position = 0000, typ=[$0003], min=[$0000], max=[$8000], def=[$4000], no=[$FFFFFFFF], "
    "flags=[$0000 1=wave 2=state 4=tickOnEdit]"};

// Machines appear in list order. Each has a parameter block grouped as cons, globals and voices,
// then a pattern block. Only the effect has patterns: Intro of 2 ticks and Verse of 4.
TEST_F(HtmlDumpTest, TheGoldenSongGivesItsPageByteForByte) {
    auto song = vn_exports_test::buildGoldenSong(programFolder, socket);
    // Hosted machines print their file path under the test's folder, so those lines are built at
    // run time.
    const std::string gear = programFolder.path() + "Gear/";
    // One header row serves both patterns: the tick column, the two connection columns, the
    // effect's single global, and a Note column for each of the two voices.
    const std::string columnHeads =
        "<TH class=\"pat_tick\">Tick</TH><TH class=\"pat_con\">C00<BR /><SMALL>Multiply</SMALL></TH>"
        "<TH class=\"pat_con\">C00<BR /><SMALL>Position</SMALL></TH>"
        "<TH class=\"pat_glb\">G00<BR /><SMALL>Volume</SMALL></TH>"
        "<TH class=\"pat_trk\">T00:00<BR /><SMALL>Note</SMALL></TH>"
        "<TH class=\"pat_trk\">T01:00<BR /><SMALL>Note</SMALL></TH></TR>\r\n";
    // The header row is opened as row1, so the first data row, row0, differs from it.
    const std::string table =
        "<TABLE border=\"0\" cellpadding=\"0\" cellspacing=\"0\">\r\n<TR class=\"row1\">\r\n";
    // Data rows alternate row0/row1. Cells alternate col1/col0 on even rows and col3/col2 on odd
    // rows. An empty cell prints dots as wide as its value: four for a word, two for a byte, three
    // for a note. Tick labels count rows of two ticks here, so tick 2 is 1.0.
    const std::string expected =
        pageHead("Golden") +
        crlfLines({"<DIV id=\"mach_Master\">",
                   "<H1>Master</H1>",
                   "Filename: [Master]",
                   "<DIV>",
                   "<H2>Parameters</H2>",
                   "<ul><h3>cons</h3>",
                   "<li>cons #0 = [Multiply = 4000, typ=[$0003], min=[$0000], max=[$4000], def=[$0000], "
                   "no=[$FFFFFFFF], flags=[$0000 1=wave 2=state 4=tickOnEdit]",
                   "<li>cons #1 = [Position = 4000, typ=[$0003], min=[$0000], max=[$8000], def=[$0000], "
                   "no=[$FFFFFFFF], flags=[$0000 1=wave 2=state 4=tickOnEdit]",
                   "</ul><ul><h3>globals</h3>",
                   "<li>globals #0 = [Master Amp = 0001, typ=[$0003], min=[$0000], max=[$FFFE], def=[$0000], "
                   "no=[$FFFFFFFF], flags=[$0000 1=wave 2=state 4=tickOnEdit]",
                   "<li>globals #1 = [Master BPM = 0082, typ=[$0003], min=[$0001], max=[$0200], def=[$0000], "
                   "no=[$FFFFFFFF], flags=[$0000 1=wave 2=state 4=tickOnEdit]",
                   "<li>globals #2 = [Master TPM = 0004, typ=[$0002], min=[$0001], max=[$00FE], def=[$0000], "
                   "no=[$00FF], flags=[$0000 1=wave 2=state 4=tickOnEdit]",
                   "</ul><ul><h3>voices</h3>",
                   "</ul></DIV>",
                   "<DIV>",
                   "<H2>Patterns</H2>",
                   "Number of patterns: 0",
                   "</DIV>",
                   "</DIV>",
                   "<DIV id=\"mach_Fake Fx\">",
                   "<H1>Fake Fx</H1>"}) +
        "Filename: [" + gear + "Effects/Fake Fx]\r\n" +
        crlfLines({"<DIV>", "<H2>Parameters</H2>", "<ul><h3>cons</h3>", CONNECTION_ITEMS_OF_HOSTED_MACHINE[0],
                   CONNECTION_ITEMS_OF_HOSTED_MACHINE[1], "</ul><ul><h3>globals</h3>",
                   "<li>globals #0 = [Volume = 0040, typ=[$0002], min=[$0000], max=[$0080], def=[$0040], "
                   "no=[$00FF], flags=[$0002 1=wave 2=state 4=tickOnEdit]",
                   "</ul><ul><h3>voices</h3>",
                   "<li>voices #0 = [Note = 0000, typ=[$0000], min=[$0001], max=[$009C], def=[$0000], "
                   "no=[$0000], flags=[$0000 1=wave 2=state 4=tickOnEdit]",
                   "</ul></DIV>", "<DIV>", "<H2>Patterns</H2>", "Number of patterns: 2",
                   "<DIV id=\"pat_Fake Fx_Intro\"><H2>Patttern [Intro]</H2>Machine [Fake Fx], 2 ticks"}) +
        table + columnHeads +
        crlfLines({"<TR class=\"row0\"><TD>0.0</TD><TD class=\"col1\">4000</TD><TD class=\"col0\">4000</TD>"
                   "<TD class=\"col1\">40</TD><TD class=\"col0\">C-4</TD><TD class=\"col1\">E-4</TD></TR>",
                   "<TR class=\"row1\"><TD>0.1</TD><TD class=\"col3\">....</TD><TD class=\"col2\">....</TD>"
                   "<TD class=\"col3\">..</TD><TD class=\"col2\">off</TD><TD class=\"col3\">...</TD></TR>",
                   "</TABLE>", "</DIV>",
                   "<DIV id=\"pat_Fake Fx_Verse\"><H2>Patttern [Verse]</H2>Machine [Fake Fx], 4 ticks"}) +
        table + columnHeads +
        crlfLines({"<TR class=\"row0\"><TD>0.0</TD><TD class=\"col1\">....</TD><TD class=\"col0\">....</TD>"
                   "<TD class=\"col1\">20</TD><TD class=\"col0\">G-4</TD><TD class=\"col1\">...</TD></TR>",
                   "<TR class=\"row1\"><TD>0.1</TD><TD class=\"col3\">....</TD><TD class=\"col2\">....</TD>"
                   "<TD class=\"col3\">..</TD><TD class=\"col2\">...</TD><TD class=\"col3\">...</TD></TR>",
                   "<TR class=\"row0\"><TD>1.0</TD><TD class=\"col1\">....</TD><TD class=\"col0\">....</TD>"
                   "<TD class=\"col1\">..</TD><TD class=\"col0\">...</TD><TD class=\"col1\">off</TD></TR>",
                   "<TR class=\"row1\"><TD>1.1</TD><TD class=\"col3\">....</TD><TD class=\"col2\">....</TD>"
                   "<TD class=\"col3\">..</TD><TD class=\"col2\">...</TD><TD class=\"col3\">...</TD></TR>",
                   "</TABLE>", "</DIV>", "</DIV>", "</DIV>", "<DIV id=\"mach_Fake Gen\">",
                   "<H1>Fake Gen</H1>"}) +
        "Filename: [" + gear + "Generators/Fake Gen]\r\n" +
        crlfLines({"<DIV>", "<H2>Parameters</H2>", "<ul><h3>cons</h3>", CONNECTION_ITEMS_OF_HOSTED_MACHINE[0],
                   CONNECTION_ITEMS_OF_HOSTED_MACHINE[1], "</ul><ul><h3>globals</h3>",
                   "</ul><ul><h3>voices</h3>", "</ul></DIV>", "<DIV>", "<H2>Patterns</H2>",
                   "Number of patterns: 0", "</DIV>", "</DIV>"}) +
        PAGE_END;
    // The comparison covers every byte, including the CRLFs and the machine names inside DIV ids.
    EXPECT_EQ(song->asHTML(), expected);

    // These steps must come in exactly this order, with one machine step per machine numbered
    // against the total of 3.
    const std::vector<std::string> pageSteps = {
        "song.asHTML: header...",       "song.asHTML: body...",         "song.asHTML: machine #1/3...",
        "song.asHTML: machine #2/3...", "song.asHTML: machine #3/3...", "song.asHTML: closing..."};
    std::vector<std::string> logged;
    int patternHeaders = 0;
    for (const vn_test::LogEntry& entry : log.entries()) {
        // Only level-0 song steps are collected; pattern and machine steps are counted separately.
        if (entry.level == 0 && entry.text.starts_with("song.asHTML"))
            logged.push_back(entry.text);
        // Adds one for each pattern block's header step; the effect's two patterns give 2.
        patternHeaders += entry.level == 0 && entry.text == "pattern.asHTML: header...";
    }
    EXPECT_EQ(logged, pageSteps);
    EXPECT_EQ(patternHeaders, 2);
    // One parameter step per machine, the master included.
    EXPECT_EQ(log.count(0, "machine.asHTML: paramVals..."), 3);
}

// A default-constructed song has no machines, so nothing stands between the head and the page end.
TEST_F(HtmlDumpTest, ASongWithoutMachinesHasTheHeadAndAnEmptyBody) {
    Tvn_song song;
    EXPECT_EQ(song.asHTML(), pageHead("UnnamedTrack") + PAGE_END);
}

// Every name that reaches the page is given markup characters: the song title, machine name, file
// name, pattern name and parameter name. Each must appear escaped as &lt; &gt; &quot; &amp; and
// never raw.
TEST_F(HtmlDumpTest, NamesFromTheSongCannotInjectMarkup) {
    auto song = vn_exports_test::buildGoldenSong(programFolder, socket);
    song->NAME = "<script>alert(1)</script>";
    // ITEM[1] is the effect, the only machine with patterns, so its names also reach pattern
    // headings and column heads.
    Tvn_machine& effect = *song->MACHINES->ITEM[1];
    effect.NAME = "Evil \"Fx\" & co";
    effect.FILENAME = "C:\\<b>\\Fx";
    effect.PATTERNS->ITEM[0]->NAME = "<i>";
    // PARAMDECLS[1] holds the globals, so this name shows both in the globals list and as a column
    // head.
    effect.PARAMDECLS[1]->ITEM[0]->setName("Vol>ume");
    const std::string page = song->asHTML();
    EXPECT_NE(page.find("<TITLE>Vantle HTML dump of [&lt;script&gt;alert(1)&lt;/script&gt;]</TITLE>"),
              std::string::npos);
    EXPECT_NE(
        page.find("<DIV id=\"mach_Evil &quot;Fx&quot; &amp; co\">\r\n<H1>Evil &quot;Fx&quot; &amp; co</H1>"),
        std::string::npos);
    EXPECT_NE(page.find("Filename: [C:\\&lt;b&gt;\\Fx]"), std::string::npos);
    EXPECT_NE(page.find("<DIV id=\"pat_Evil &quot;Fx&quot; &amp; co_&lt;i&gt;\"><H2>Patttern [&lt;i&gt;]</H2>"
                        "Machine [Evil &quot;Fx&quot; &amp; co], 2 ticks"),
              std::string::npos);
    EXPECT_NE(page.find("<li>globals #0 = [Vol&gt;ume = 0040"), std::string::npos);
    EXPECT_NE(page.find("<SMALL>Vol&gt;ume</SMALL>"), std::string::npos);
    // Searching the whole page also rules out a second, unescaped copy of any name.
    for (const char* raw : {"<script>", "<b>", "<i>", "\"Fx\"", "Vol>ume"})
        EXPECT_EQ(page.find(raw), std::string::npos) << raw;
}

// A label is row.sub-tick, with the song's ticks per row as the divisor. With 3, tick 3 is 1.0;
// with 1, each tick starts a row; with 0, the sub-tick keeps counting as 0.n.
TEST_F(HtmlDumpTest, TickCellsFollowTheTicksPerRow) {
    auto song = vn_exports_test::buildGoldenSong(programFolder, socket);
    // Verse is the effect's 4-tick pattern, so each case checks four labels.
    const Tvn_pattern& verse = *song->MACHINES->ITEM[1]->PATTERNS->ITEM[1];
    struct Case {
        std::int32_t ticksPerRow;
        std::vector<std::string> labels;
    };
    const Case cases[] = {{1, {"0.0", "1.0", "2.0", "3.0"}},
                          {3, {"0.0", "0.1", "0.2", "1.0"}},
                          {0, {"0.0", "0.1", "0.2", "0.3"}}}; // no rows: no quotient
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ticksPerRow);
        // The pattern is exported alone, but it takes ticks per row from its song, so changing the
        // host info is enough.
        song->HOSTINFO.TICKSPERROW = c.ticksPerRow;
        const std::string block = vn_htmldump::asHTML(verse);
        // Row classes still alternate by tick index, t mod 2, whatever the label says.
        for (std::size_t t = 0; t < c.labels.size(); ++t)
            EXPECT_NE(
                block.find("<TR class=\"row" + std::to_string(t % 2) + "\"><TD>" + c.labels[t] + "</TD>"),
                std::string::npos)
                << t;
    }
}

// A pattern of zero ticks still gets its DIV, heading and table; the header row holds only the
// tick column.
TEST_F(HtmlDumpTest, APatternOfNoTicksHasTheHeaderRowOnly) {
    auto song = vn_exports_test::buildGoldenSong(programFolder, socket);
    Tvn_machine& generator = *song->MACHINES->ITEM[2];
    // Fake Gen had no patterns, so this is its first.
    const Tvn_pattern& empty = *generator.PATTERNS->Add("Nothing", 0);
    EXPECT_EQ(vn_htmldump::asHTML(empty),
              "<DIV id=\"pat_Fake Gen_Nothing\"><H2>Patttern [Nothing]</H2>Machine [Fake Gen], 0 ticks\r\n"
              "<TABLE border=\"0\" cellpadding=\"0\" cellspacing=\"0\">\r\n<TR class=\"row1\">\r\n"
              "<TH class=\"pat_tick\">Tick</TH></TR>\r\n</TABLE>\r\n</DIV>\r\n");
}

// Raising VOICES without resizing the patterns leaves rows with fewer voice cells than the header
// has columns, and the export throws ERangeError.
TEST_F(HtmlDumpTest, ARowShorterThanTheColumnsIsARangeError) {
    auto song = vn_exports_test::buildGoldenSong(programFolder, socket);
    Tvn_machine& effect = *song->MACHINES->ITEM[1];
    effect.VOICES = 3; // the patterns were not brought to the new voice count
    EXPECT_THROW(song->asHTML(), ERangeError);
}

} // namespace
