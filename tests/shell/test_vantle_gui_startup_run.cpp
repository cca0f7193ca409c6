// The whole start-up, run by the heartbeat's first tick in a temporary program folder.
#include "vantle_form.h"
#include "vantle_gui.h"
#include "vantle_gui_startup.h"
#include "vn_atomic.h"
#include "vn_audiodriver.h"
#include "vn_guard.h"
#include "vn_gui_button.h"
#include "vn_index.h"
#include "vn_lcl.h"
#include "vn_machine.h"
#include "vn_machines.h"
#include "vn_messagebox.h"
#include "vn_path.h"
#include "vn_program_reset.h"
#include "vn_render.h"
#include "vn_resource.h"
#include "vn_song.h"
#include "vn_splash.h"
#include "vn_test_support.h"
#include "vn_utils.h"
#include "vn_wait.h"

#include <Qsci/qsciscintilla.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSpinBox>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Box capture for the start-up tests.
std::vector<std::string> boxes;
int recordBox(std::string_view text, std::string_view, int) {
    boxes.emplace_back(text);
    return vn_messagebox::IDOK;
}

// A minimal configuration: the nil driver with a 1024 buffer, update rate 40 and verboseLevel 10.
// The tests check the buffer size and the heartbeat interval against these values.
const char* const NIL_CONFIG =
    "<?xml version=\"1.0\"?>\n<vantleConfig>\n"
    "  <guiSettings><general verboseLevel=\"10\" updateRate=\"40\"/></guiSettings>\n"
    "  <audioDriver type=\"nil\" bufferSize=\"1024\"/>\n</vantleConfig>\n";

class StartUp : public vn_test::EngineTest {
protected:
    // Gives the program folder an empty Gear folder, registers the metronome resources and resets
    // the program state before every test.
    StartUp() {
        boxes.clear();
        vn_messagebox::setHandler(&recordBox);
        programFolder.makeFolder("Gear");
        vantle_gui_startup::registerProgramResources();
        vn_shell_test::resetProgram();
    }
    ~StartUp() override {
        // The form is destroyed before the program reset. onPut is cleared as well, so no later
        // put reaches the sink of a destroyed form.
        form.reset();
        vn_shell_test::resetProgram();
        vn_messagebox::setHandler(nullptr);
        vn_utils::onPut.store(nullptr);
    }

    // The window as the program makes it, with the splash showing; the first
    // heartbeat tick is run by hand.
    void start(const std::vector<std::string>& arguments, bool showSplash = true) {
        // The timer is switched off so only ticks run by hand happen, and the arguments must be in
        // place before the tick that runs the start-up.
        form = std::make_unique<Tvantle_form>(showSplash);
        form->updateTimer->setEnabled(false);
        form->commandLineArguments = arguments;
        tick();
    }

    // A heartbeat tick as the timer runs it: guarded.
    void tick() {
        // Runs the tick inside vn_gui::guarded, the same wrapping the timer gives it.
        vn_gui::guarded([this] { form->Timer1Timer(); });
    }

    // The log file's lines without their time stamps.
    std::vector<std::string> logLines() const {
        // Splits the file on CRLF and keeps the text after the first ": " of each line; a line
        // without ": " is kept whole. A final CRLF leaves no empty last line, because at then
        // lands exactly on the file size.
        const std::string file = vn_test::readFile(vn_utils::LOGFILE_FILENAME());
        std::vector<std::string> lines;
        std::size_t at = 0;
        while (at < file.size()) {
            std::size_t end = file.find("\r\n", at);
            if (end == std::string::npos)
                end = file.size();
            const std::string line = file.substr(at, end - at);
            const std::size_t text = line.find(": ");
            lines.push_back(text == std::string::npos ? line : line.substr(text + 2));
            at = end + 2;
        }
        return lines;
    }

    // Whether the lines appear in this order (others may lie between).
    static ::testing::AssertionResult inOrder(const std::vector<std::string>& lines,
                                              const std::vector<std::string>& wanted) {
        // Each wanted line consumes the first match at or after at. For wanted {A, B} against
        // lines {B, A}, A matches at index 1, and the search for B starts at 2 and fails.
        std::size_t at = 0;
        for (const std::string& line : wanted) {
            while (at < lines.size() && lines[at] != line)
                ++at;
            if (at == lines.size())
                return ::testing::AssertionFailure() << "missing or out of order: [" << line << "]";
            ++at;
        }
        return ::testing::AssertionSuccess();
    }

    // Writes a song with a master and one pattern of the given name and length 16, and returns its
    // full path. A failed write fails the test, but the path is still returned.
    std::string bmxWithPattern(const std::string& fileName, const std::string& pattern) {
        Tvn_song song;
        song.MACHINES->Add(MT_MASTER, "Master");
        song.MACHINES->ITEM[0]->PATTERNS->Add(pattern, 16);
        EXPECT_TRUE(song.asBMX(programFolder.path() + fileName));
        return programFolder.path() + fileName;
    }

    // The start-up changes the working folder, as the check against programFolder shows; the guard
    // restores it after each test.
    vn_shell_test::CurrentFolderGuard currentFolder;
    std::unique_ptr<Tvantle_form> form;
};

TEST_F(StartUp, WithoutArgumentsAnEmptySongPlaysFromTick0) {
    programFolder.writeFile("Vantle_config.xml", NIL_CONFIG);
    start({});

    vantle_gui::Tvn_program& program = vantle_gui::program();
    ASSERT_NE(program.song, nullptr);
    Tvn_song& song = *program.song;
    EXPECT_TRUE(loadRelaxed(song.HOSTINFO.RENDER));
    EXPECT_TRUE(loadRelaxed(song.HOSTINFO.PLAYING));
    EXPECT_EQ(loadRelaxed(song.HOSTINFO.TICKPOS), 0);
    EXPECT_TRUE(form->playButt->Checked());
    ASSERT_EQ(song.MACHINES->NUM, 1);
    EXPECT_EQ(song.MACHINES->ITEM[0]->TYP, MT_MASTER);
    EXPECT_EQ(vn_render::programSong(), &song);
    EXPECT_EQ(song.HOSTINFO.BUFFERSIZE, 1024);
    ASSERT_NE(program.audiodriver, nullptr);
    EXPECT_TRUE(program.audiodriver->open);

    // The heartbeat runs on at the configured rate; the splash is gone.
    EXPECT_EQ(form->updateTimer->Tag, 1);
    EXPECT_TRUE(form->updateTimer->Enabled());
    EXPECT_EQ(form->updateTimer->Interval(), 40);
    EXPECT_FALSE(program.splashForm->isVisible());

    // The song's values and the metronome.
    EXPECT_EQ(form->BPMSpinEdit1->value(), song.HOSTINFO.BEATSPERMIN);
    EXPECT_EQ(form->TPRSpinEdit1->value(), song.HOSTINFO.TICKSPERROW);
    EXPECT_EQ(form->SynMemo1->text().toStdString(), song.SONGINFO);
    ASSERT_EQ(song.METRO.size(), 4u);
    for (const TvariableBuffer& step : song.METRO)
        EXPECT_GT(step.size(), 1000u);
    // After the start-up the working folder is the program folder.
    char folder[4096];
    ASSERT_NE(::getcwd(folder, sizeof folder), nullptr);
    EXPECT_EQ(std::string(folder) + "/", programFolder.path());
    // gtest evaluates the streamed boxes.front() only when the check fails, that is when boxes is
    // not empty.
    EXPECT_TRUE(boxes.empty()) << boxes.front();
    // The machine index is rebuilt from the (empty) Gear folder.
    ASSERT_NE(program.machineIndex, nullptr);
    // An index rebuilt from the empty Gear folder still has three categories and no machines.
    EXPECT_EQ(program.machineIndex->CATEGORIES.size(), 3u);
    EXPECT_TRUE(program.machineIndex->MACHINES.empty());

    const std::vector<std::string> lines = logLines();
    EXPECT_TRUE(inOrder(lines, {vn_utils::ENGINE_ID,
                                "engine-init (vantle_create): Tvn_song.create...",
                                "init: Searching for machine index (Vantle_index.xml)...",
                                "init: machine index not found, re-building new one from GEAR-Directory...",
                                "init: machine index rebuilded.",
                                "init: Loading Config File...",
                                "init: Loading speaking metronome...",
                                "Loading metronome step 0",
                                "metronome step 0 length=" + std::to_string(song.METRO[0].size()),
                                "metronome step 3 length=" + std::to_string(song.METRO[3].size()),
                                "init: Command Line Parameters (count=0)...",
                                "init: Command Line Parser: No parameters given.",
                                "init: Command Line Song Loader...",
                                "init: command line song loader: No parameter given, loading demo...",
                                "init: showing songInfo...",
                                "init: song.createRendertree...",
                                "init: song.updateHostInfo...",
                                "Init: Repaint...",
                                "init: rewind",
                                "Initialization finished.",
                                "ready to rok."}));
}

TEST_F(StartUp, TheLastSongOfTheCommandLineIsLoaded) {
    programFolder.writeFile("Vantle_config.xml", NIL_CONFIG);
    const std::string first = bmxWithPattern("first.bmx", "First");
    const std::string second = bmxWithPattern("second.bmx", "Second");
    vn_utils::vn_utils_init(); // a fresh log file
    start({first, "-console=129", second});

    Tvn_song& song = *vantle_gui::program().song;
    ASSERT_EQ(song.MACHINES->NUM, 1);
    const Tvn_patterns& patterns = *song.MACHINES->ITEM[0]->PATTERNS;
    ASSERT_GE(patterns.NUM, 1);
    EXPECT_EQ(patterns.ITEM[0]->NAME, "Second");
    // openDialogFileName holds the path of the song that was loaded.
    EXPECT_EQ(form->openDialogFileName, second);
    EXPECT_TRUE(loadRelaxed(song.HOSTINFO.PLAYING));
    // The mode set by the switch between the songs is still in force after the start-up.
    EXPECT_EQ(vn_utils::LOGMODE.load(), 129);

    const std::vector<std::string> lines = logLines();
    EXPECT_TRUE(inOrder(lines, {"init: Command Line Parameters (count=3)...",
                                "init: Command Line Parameter #1 = [" + first + "]",
                                " * parameter [console] argument [129]...",
                                "init: Command Line Parameter #3 = [" + second + "]",
                                "init: Command Line Song Loader...", "init: rewind", "ready to rok."}));
}

TEST_F(StartUp, ARelativeSongPathIsTakenFromTheStartingFolder) {
    programFolder.writeFile("Vantle_config.xml", NIL_CONFIG);
    vn_test::TempFolder elsewhere;
    const std::string song = bmxWithPattern("tune.bmx", "Elsewhere");
    ASSERT_EQ(std::rename(song.c_str(), (elsewhere.path() + "tune.bmx").c_str()), 0);
    // The song lies only in the other folder, which is made current before the start-up. The
    // relative name must be resolved there, even though the start-up then moves the working folder
    // to the program folder.
    ASSERT_EQ(::chdir(elsewhere.path().c_str()), 0);
    start({"tune.bmx"}, false);

    const Tvn_patterns& patterns = *vantle_gui::program().song->MACHINES->ITEM[0]->PATTERNS;
    ASSERT_GE(patterns.NUM, 1);
    EXPECT_EQ(patterns.ITEM[0]->NAME, "Elsewhere");
    EXPECT_EQ(form->openDialogFileName, elsewhere.path() + "tune.bmx");
}

TEST_F(StartUp, ASongFileThatBringsNoMasterLeavesAnEmptySongsMasterAndWhatItLoaded) {
    programFolder.writeFile("Vantle_config.xml", NIL_CONFIG);
    programFolder.makeFolder("folder.bmx");
    programFolder.writeFile("notes.doc", "text");
    // A generator whose library is not here stays in the song as it was read.
    programFolder.writeFile("lonely.vantle",
                            "<?xml version=\"1.0\"?>\r\n<song><machines><machine name=\"Lone\" type=\"1\" "
                            "filename=\"Gone\" voices=\"1\" /></machines></song>");
    // A missing file, a folder named like a song, a file of another kind, and a song whose
    // generator library is absent. Each must leave a master at the end of the machine list.
    const struct {
        const char* file;
        std::vector<std::uint8_t> types; // of the song's machines, in order
    } cases[] = {
        {"missing.vantle", {MT_MASTER}},
        {"folder.bmx", {MT_MASTER}},
        {"notes.doc", {MT_MASTER}},
        {"lonely.vantle", {MT_GENERATOR, MT_MASTER}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // Each case starts without a form and with a reset program.
        form.reset();
        vn_shell_test::resetProgram();
        boxes.clear();
        start({programFolder.path() + c.file}, false);

        Tvn_song& song = *vantle_gui::program().song;
        std::vector<std::uint8_t> types;
        for (std::int32_t i = 0; i < song.MACHINES->NUM; ++i)
            types.push_back(song.MACHINES->ITEM[static_cast<std::size_t>(i)]->TYP);
        EXPECT_EQ(types, c.types);
        // The master renders: it is the last of the render order.
        ASSERT_FALSE(song.RENDERTREE.empty());
        // The last render entry is the master's index, NUM - 1: 0 with the master alone, 1 after
        // the lone generator.
        EXPECT_EQ(song.RENDERTREE.back()->RENDER, song.MACHINES->NUM - 1);
        EXPECT_TRUE(loadRelaxed(song.HOSTINFO.PLAYING));
        // One box per case.
        EXPECT_EQ(boxes.size(), 1u); // why the file brought nothing
        EXPECT_TRUE(inOrder(logLines(), {"init: Command Line Song Loader...",
                                         "init: [" + programFolder.path() + c.file +
                                             "] brought no master; the song has an empty song's master",
                                         "ready to rok."}));
    }
}

TEST_F(StartUp, TheCurrentMachineIsTheFirstWithASequence) {
    programFolder.writeFile("Vantle_config.xml", NIL_CONFIG);
    start({}, false);
    // The empty song's master has no sequence: the current machine stays 0.
    EXPECT_EQ(vantle_gui::program().currentMachine, 0);
    EXPECT_EQ(vantle_gui::program().validCurrentMachine(), 0);
}

TEST_F(StartUp, WithTheDebugDriverTheSongPlays) {
    programFolder.writeFile("Vantle_config.xml",
                            "<?xml version=\"1.0\"?>\n<vantleConfig><audioDriver type=\"debug\" "
                            "bufferSize=\"256\"/></vantleConfig>\n");
    start({}, false);
    Tvn_song& song = *vantle_gui::program().song;
    QElapsedTimer clock;
    clock.start();
    // Polls events in slices of up to 20 ms until TICKPOS moves or HANG_LIMIT_MS passes, so a
    // driver that never runs fails the test instead of hanging it.
    while (loadRelaxed(song.HOSTINFO.TICKPOS) == 0 && clock.elapsed() < vn_test::HANG_LIMIT_MS)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_GT(loadRelaxed(song.HOSTINFO.TICKPOS), 0);
    EXPECT_TRUE(inOrder(logLines(), {"Tvn_audiodriver.create [debug]..."}));
}

TEST_F(StartUp, AnErrorEndsTheStartUpAndStopsTheHeartbeat) {
    // No configuration file: the start-up ends at that step.
    start({});
    vantle_gui::Tvn_program& program = vantle_gui::program();
    // The failed tick still sets Tag to 1 but leaves the timer off. The song exists yet neither
    // renders nor plays, and the splash stays visible.
    EXPECT_EQ(form->updateTimer->Tag, 1);
    EXPECT_FALSE(form->updateTimer->Enabled());
    ASSERT_NE(program.song, nullptr);
    EXPECT_FALSE(loadRelaxed(program.song->HOSTINFO.RENDER));
    EXPECT_FALSE(loadRelaxed(program.song->HOSTINFO.PLAYING));
    EXPECT_TRUE(program.splashForm->isVisible());
    const std::vector<std::string> lines = logLines();
    EXPECT_TRUE(inOrder(lines, {"init: Loading Config File..."}));
    // The metronome step, which follows the configuration, is never reached.
    EXPECT_FALSE(inOrder(lines, {"init: Loading speaking metronome..."}));
    // Reported at level 99, which the sink also shows in a box.
    ASSERT_FALSE(boxes.empty());
    // The box carries the exception report.
    EXPECT_NE(boxes.back().find("!!! EXCEPTION  message=["), std::string::npos);
    // Later ticks do nothing.
    tick();
    EXPECT_FALSE(loadRelaxed(program.song->HOSTINFO.RENDER));
}

} // namespace
