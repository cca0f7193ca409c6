// The command line, Qt's options, the program's raw resources.
#include "vantle_gui_startup.h"

#include "vn_messagebox.h"
#include "vn_resource.h"
#include "vn_test_support.h"
#include "vn_utils.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

using vantle_gui_startup::Tvn_commandline;
using vantle_gui_startup::Tvn_commandline_step;

// The program folder given to the parser; firstrun looks for the demo below it.
const std::string FOLDER = "/prog/";
// Given relative to FOLDER: when FOLDER + DEMO exists, firstrun sets songFile to this relative
// form.
const std::string DEMO = "Demos\\Ferrox-Glide.bmx";

// Parses with a file-exists test that answers true only for paths in files, so each case chooses
// which paths exist.
Tvn_commandline parse(const std::vector<std::string>& arguments, const std::set<std::string>& files = {}) {
    return vantle_gui_startup::parseCommandLine(
        arguments, [&files](const std::string& path) { return files.count(path) > 0; }, FOLDER);
}

// The texts of the message steps only, in order; steps of other kinds are skipped.
std::vector<std::string> messages(const Tvn_commandline& commandLine) {
    std::vector<std::string> texts;
    for (const Tvn_commandline_step& step : commandLine.steps)
        if (step.kind == Tvn_commandline_step::message)
            texts.push_back(step.text);
    return texts;
}

// The values of the setLogMode steps, in order.
std::vector<std::int32_t> logModes(const Tvn_commandline& commandLine) {
    std::vector<std::int32_t> modes;
    for (const Tvn_commandline_step& step : commandLine.steps)
        if (step.kind == Tvn_commandline_step::setLogMode)
            modes.push_back(step.logMode);
    return modes;
}

// The message expected for a console value that is not a number; the value appears as given, and
// is empty when there is no '='.
std::string notANumber(const std::string& value) {
    return "console=[number]\r\rYou said: " + value + " - and that's not a valid number.";
}

struct CommandLineCase {
    const char* what;
    std::vector<std::string> arguments;
    std::set<std::string> files;
    std::string songFile;
    std::vector<std::int32_t> logModes;
    std::vector<std::string> messages;
};

TEST(CommandLine, Table) {
    const std::string help = vantle_gui_startup::helpText();
    // The rows show these rules. The last song wins. Switch names and values are trimmed and
    // lowercased. A value that is not a number, or does not fit in 32 bits, still gives a
    // setLogMode 0 step plus the message. A '/' word is a file if it exists or is no known switch,
    // while a '-' word always stays a switch. firstrun replaces an earlier song with the demo, or
    // with none when the demo is missing, and a later song overrides it.
    const std::vector<CommandLineCase> cases = {
        {"nothing", {}, {}, "", {}, {}},
        {"one song", {"song.bmx"}, {}, "song.bmx", {}, {}},
        {"two songs: the last wins", {"a.bmx", "b.bmx"}, {}, "b.bmx", {}, {}},
        {"empty and blank arguments are passed over", {"a.bmx", "", "  "}, {}, "a.bmx", {}, {}},
        {"console in capitals", {"-CONSOLE=5"}, {}, "", {5}, {}},
        {"console with blanks around", {"/console = 129 "}, {}, "", {129}, {}},
        {"console abc", {"-console=abc"}, {}, "", {0}, {notANumber("abc")}},
        {"console without '='", {"-console"}, {}, "", {0}, {notANumber("")}},
        {"console with a value beyond 32 bits",
         {"-console=99999999999"},
         {},
         "",
         {0},
         {notANumber("99999999999")}},
        {"help, h and ?", {"-help", "/h", "-?"}, {}, "", {}, {help, help, help}},
        {"nosplash is accepted", {"-nosplash"}, {}, "", {}, {}},
        {"unknown switch", {"-Loud=Yes"}, {}, "", {}, {"Unknown Command Line Parameter: [loud] = [yes]"}},
        {"firstrun after a song, demo present", {"a.bmx", "-firstrun"}, {FOLDER + DEMO}, DEMO, {}, {}},
        {"firstrun after a song, no demo", {"a.bmx", "-firstrun"}, {}, "", {}, {}},
        {"firstrun before a song", {"-firstrun", "a.bmx"}, {FOLDER + DEMO}, "a.bmx", {}, {}},
        {"a '/' path that exists is a file", {"/help"}, {"/help"}, "/help", {}, {}},
        {"a '/' path that is no switch is a file", {"/home/me/Song.bmx"}, {}, "/home/me/Song.bmx", {}, {}},
        {"a '-' word that is no switch stays a switch",
         {"-song.bmx"},
         {},
         "",
         {},
         {"Unknown Command Line Parameter: [song.bmx] = []"}},
        {"a '/' switch that is no file", {"/console=4"}, {}, "", {4}, {}},
    };
    for (const CommandLineCase& c : cases) {
        SCOPED_TRACE(c.what);
        const Tvn_commandline result = parse(c.arguments, c.files);
        EXPECT_EQ(result.songFile, c.songFile);
        EXPECT_EQ(logModes(result), c.logModes);
        EXPECT_EQ(messages(result), c.messages);
    }
}

TEST(CommandLine, LogLinesNumberTheArgumentsAndNameTheSwitches) {
    // The empty argument is still counted as #1 and shown as []. Argument lines are logged at
    // level 0 exactly as given, blanks and capitals included. A switch's own line is logged at
    // level 1, after its argument line.
    const Tvn_commandline result = parse({"", "-Console = 5", "tune.bmx"});
    std::vector<Tvn_commandline_step> logs;
    for (const Tvn_commandline_step& step : result.steps)
        if (step.kind == Tvn_commandline_step::log)
            logs.push_back(step);
    // Four log steps: #1, #2, the console switch's line, #3.
    ASSERT_EQ(logs.size(), 4u);
    EXPECT_EQ(logs[0].level, 0);
    EXPECT_EQ(logs[0].text, "init: Command Line Parameter #1 = []");
    EXPECT_EQ(logs[1].text, "init: Command Line Parameter #2 = [-Console = 5]");
    EXPECT_EQ(logs[2].level, 1);
    EXPECT_EQ(logs[2].text, " * parameter [console] argument [5]...");
    EXPECT_EQ(logs[3].text, "init: Command Line Parameter #3 = [tune.bmx]");
    // The log mode is set where the switch stands, before the next argument's line.
    EXPECT_EQ(result.steps[3].kind, Tvn_commandline_step::setLogMode);
}

// Lines end with a lone CR, and a blank line is a double CR.
TEST(CommandLine, HelpTextLinesAreSeparatedByCarriageReturns) {
    EXPECT_EQ(
        vantle_gui_startup::helpText(),
        "Vantle GUI v0.01 R78 2005-11-28-advent\r\rCommand line parameters:\r\r/help, h, ? - show this help\r"
        "/console=[0..255] - Console output (0=no log, +1=console, +4=popups, +128=logfile)\r\re.g.:\r"
        "vantle_gui.exe /console=129 funkyBeats.bmx\r= load \"funkyBeats.bmx\", log to log-file AND to "
        "console.\r");
}

// Box capture for the ApplyCommandLine tests, working as in the sink tests.
std::vector<std::string> recordedBoxes;
int recordBox(std::string_view text, std::string_view, int) {
    recordedBoxes.emplace_back(text);
    return vn_messagebox::IDOK;
}

// Records boxes during each test; the destructor removes the handler.
class ApplyCommandLine : public vn_test::EngineTest {
protected:
    ApplyCommandLine() {
        recordedBoxes.clear();
        vn_messagebox::setHandler(&recordBox);
    }
    ~ApplyCommandLine() override { vn_messagebox::setHandler(nullptr); }
};

TEST_F(ApplyCommandLine, StepsRunInOrder) {
    vantle_gui_startup::applyCommandLine(parse({"-console=abc", "-console=129", "x.bmx"}));
    EXPECT_EQ(vn_utils::LOGMODE.load(), 129);
    // Only the bad value brings a box; the valid switch adds no message.
    EXPECT_EQ(recordedBoxes, std::vector<std::string>{notANumber("abc")});
    // The EngineTest log capture sees every line, whatever LOGMODE says.
    EXPECT_TRUE(log.contains(0, "init: Command Line Parameter #3 = [x.bmx]"));
    // LOGMODE 0 from the first switch switched the log file off until the second.
    const std::string file = vn_test::readFile(vn_utils::LOGFILE_FILENAME());
    EXPECT_NE(file.find("#1"), std::string::npos);
    // #2 is the second switch's own argument line. It is logged before that switch's setLogMode
    // step, while LOGMODE is still 0.
    EXPECT_EQ(file.find("#2"), std::string::npos);
    EXPECT_NE(file.find("#3"), std::string::npos);
}

struct SplitCase {
    const char* what;
    std::vector<std::string> arguments;
    std::vector<std::string> qt;
    std::vector<std::string> program;
};

// Qt gets only its own options written with '-' or '--'. A value option takes its value as the
// next argument or after '='; a flag stands alone. A value option with nothing after it, a '/'
// form, a word that only starts like an option, the program's own switches and -h all stay with
// the program.
TEST(QtOptions, OnlyQtsOwnOptionsGoToQt) {
    const std::vector<SplitCase> cases = {
        {"none", {"song.bmx"}, {}, {"song.bmx"}},
        {"platform with its value",
         {"-platform", "offscreen", "song.bmx"},
         {"-platform", "offscreen"},
         {"song.bmx"}},
        {"double dash", {"--style", "Fusion", "-nosplash"}, {"--style", "Fusion"}, {"-nosplash"}},
        {"style=", {"-style=Fusion", "/console=1"}, {"-style=Fusion"}, {"/console=1"}},
        {"flags", {"-reverse", "-widgetcount", "-h"}, {"-reverse", "-widgetcount"}, {"-h"}},
        {"a value option at the end has no value: not Qt's",
         {"song.bmx", "-display"},
         {},
         {"song.bmx", "-display"}},
        {"our switches are never Qt's",
         {"-help", "-?", "-console=5", "-firstrun"},
         {},
         {"-help", "-?", "-console=5", "-firstrun"}},
        {"'/' is no Qt prefix", {"/platform", "x"}, {}, {"/platform", "x"}},
        {"a word that only starts like an option",
         {"-platforms", "-stylesheetx=1"},
         {},
         {"-platforms", "-stylesheetx=1"}},
    };
    for (const SplitCase& c : cases) {
        SCOPED_TRACE(c.what);
        const auto split = vantle_gui_startup::splitQtOptions(c.arguments);
        EXPECT_EQ(split.qt, c.qt);
        EXPECT_EQ(split.program, c.program);
    }
}

// ---- Raw resources ----------------------------------------------------------------

class Resources : public vn_test::EngineTest {
protected:
    // Unregisters TEST5 so each test starts with that name free; OTHER is removed inside its own
    // test.
    ~Resources() override { vn_resource::unregisterResource("TEST5", "RAW"); }
};

TEST_F(Resources, BigEndianPairsAndAnOddLastByteIgnored) {
    // Five bytes make two 16-bit samples, high byte first; the fifth byte has no partner and is
    // dropped, so the size is 2.
    vn_resource::registerResource("TEST5", "RAW", std::string("\x80\x00\xFF\xFF\x12", 5));
    const TvariableBuffer samples = vn_utils::resourceAsSamples("TEST5");
    ASSERT_EQ(samples.size(), 2u);
    EXPECT_EQ(samples[0], -32768);
    EXPECT_EQ(samples[1], -1);
    // Reading a resource ends with a level-1 "done" line.
    EXPECT_TRUE(log.contains(1, "done"));
}

TEST_F(Resources, PositiveValuesAndTheTypeMatters) {
    vn_resource::registerResource("TEST5", "RAW", std::string("\x01\x02\x7F\xFF", 4));
    // High byte first: the bytes 01 02 become 0x0102.
    EXPECT_EQ(vn_utils::resourceAsSamples("TEST5"), (TvariableBuffer{0x0102, 0x7FFF}));
    vn_resource::registerResource("OTHER", "FORMDATA", "abcd");
    // Only resources of type RAW are read as samples, so a FORMDATA resource gives nothing.
    EXPECT_TRUE(vn_utils::resourceAsSamples("OTHER").empty());
    vn_resource::unregisterResource("OTHER", "FORMDATA");
}

TEST_F(Resources, MissingIsReportedAndEmpty) {
    EXPECT_TRUE(vn_utils::resourceAsSamples("NOPE").empty());
    const auto entries = log.entries();
    // Exactly two entries: the level-66 not-found line, framed and so compared unframed, then
    // "done" at level 1, which is logged even when nothing was found.
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].level, 66);
    EXPECT_EQ(vn_test::LogCapture::unframed(entries[0].text), "Resource [NOPE] not found!");
    EXPECT_EQ(entries[1].level, 1);
    EXPECT_EQ(entries[1].text, "done");
}

TEST_F(Resources, TheSpeakingMetronomeIsEmbedded) {
    // Returns how many resources it registered: the four steps METRO1 to METRO4.
    EXPECT_EQ(vantle_gui_startup::registerProgramResources(), 4);
    for (int i = 1; i <= 4; ++i) {
        SCOPED_TRACE(i);
        const TvariableBuffer samples = vn_utils::resourceAsSamples("METRO" + std::to_string(i));
        // A spoken count: a few tenths of a second at 44100 Hz, not silence.
        EXPECT_GT(samples.size(), 4000u);
        EXPECT_LE(samples.size(), 15360u);
        int loud = 0;
        for (std::int16_t sample : samples)
            loud += (sample > 8000 || sample < -8000) ? 1 : 0;
        EXPECT_GT(loud, 100);
    }
}

} // namespace
