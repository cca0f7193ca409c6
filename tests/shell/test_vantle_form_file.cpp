// The File menu: new, open, merge and save-as, driven through scripted file
// dialogs and message boxes in a temporary program folder.
#include "vantle_form.h"

#include "vantle_gui.h"
#include "vantle_gui_config.h"
#include "vantle_gui_saved.h"
#include "vn_atomic.h"
#include "vn_audiodriver.h"
#include "vn_audiodriver_debug.h"
#include "vn_fake_socket.h"
#include "vn_gui_dialogs.h"
#include "vn_lcl.h"
#include "vn_machine.h"
#include "vn_machines.h"
#include "vn_messagebox.h"
#include "vn_path.h"
#include "vn_pattern.h"
#include "vn_program_reset.h"
#include "vn_render.h"
#include "vn_sequence.h"
#include "vn_song.h"
#include "vn_song_builder.h"
#include "vn_test_support.h"
#include "vn_utils.h"
#include "vn_waveout.h"
#include "vn_xml.h"

#include <Qsci/qsciscintilla.h>

#include <QAction>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using vn_gui_dialogs::FileDialogKind;
using vn_gui_dialogs::FileDialogRequest;
using vn_gui_dialogs::FileDialogResult;
using vn_gui_dialogs::FileFilter;

// One raised message box: its text and the flags that select its buttons and icon.
struct Box {
    std::string text;
    int flags;
};
std::vector<Box> boxes;
std::deque<int> boxAnswers; // for Yes/No boxes; IDNO when none is left

// Records every box. Boxes whose low four flag bits are not a Yes/No or Yes/No/Cancel set get IDOK
// without using up a queued answer. A question box takes the next queued answer, or IDNO when the
// queue is empty, so an unanswered quit question ends without saving.
int answerBox(std::string_view text, std::string_view, int flags) {
    boxes.push_back({std::string(text), flags});
    if ((flags & 0x0F) != vn_messagebox::MB_YESNO && (flags & 0x0F) != vn_messagebox::MB_YESNOCANCEL)
        return vn_messagebox::IDOK;
    if (boxAnswers.empty())
        return vn_messagebox::IDNO;
    const int answer = boxAnswers.front();
    boxAnswers.pop_front();
    return answer;
}

// A driver that records its opens and closes.
class RecordingDriver : public Tvn_audiodriver {
public:
    // One entry per open or close, in call order: "open 3 512" means index 3 with 512 frames.
    std::vector<std::string> calls;
    void openDriver(std::int32_t index, std::int32_t frames, Taudiodriver_callback callback) override {
        calls.push_back("open " + std::to_string(index) + " " + std::to_string(frames));
        // Passes the call on to the base class, so the driver really opens and its open flag and
        // buffer size change as usual.
        Tvn_audiodriver::openDriver(index, frames, callback);
    }
    void closeDriver() override {
        calls.push_back("close");
        Tvn_audiodriver::closeDriver();
    }
};

// Resets the program first so nothing left by an earlier test carries over. The song starts with
// one master, a render tree, and rendering and playback on, so tests can see whether a handler
// stops, keeps or restores the transport.
class FileMenu : public vn_test::EngineTest {
protected:
    FileMenu() : program(vantle_gui::program()) {
        vn_shell_test::resetProgram();
        boxes.clear();
        boxAnswers.clear();
        vn_messagebox::setHandler(&answerBox);
        programFolder.makeFolder("Gear");
        form = std::make_unique<Tvantle_form>(false);
        form->updateTimer->setEnabled(false);
        program.song = std::make_unique<Tvn_song>();
        song().MACHINES->Add(MT_MASTER, "Master");
        song().createRenderTree();
        storeRelaxed(song().HOSTINFO.RENDER, true);
        storeRelaxed(song().HOSTINFO.PLAYING, true);
        // Records every file dialog request and kind. It answers with the next queued reply, or
        // with a cancelled result carrying the request's own name and filter index when no reply
        // is queued.
        vn_gui_dialogs::setFilePresenter([this](FileDialogKind kind, const FileDialogRequest& request) {
            requests.push_back(request);
            kinds.push_back(kind);
            FileDialogResult result{false, request.fileName, request.filterIndex};
            if (replies.empty())
                return result;
            result = replies.front();
            replies.pop_front();
            return result;
        });
        // Each signal records the machine count at the moment it fires. This shows whether views
        // were told before the old machines went away ("aboutToBeReplaced 3") and after the new
        // ones arrived ("changed 1").
        QObject::connect(&program, &vantle_gui::Tvn_program::machinesAboutToBeReplaced, &receiver, [this] {
            told.push_back("aboutToBeReplaced " + std::to_string(song().MACHINES->NUM));
        });
        QObject::connect(&program, &vantle_gui::Tvn_program::machinesChanged, &receiver,
                         [this] { told.push_back("changed " + std::to_string(song().MACHINES->NUM)); });
    }
    // The form goes first, while the presenter and handler are still installed. The program is
    // reset last, once nothing else refers to it.
    ~FileMenu() override {
        form.reset();
        vn_gui_dialogs::setFilePresenter(nullptr);
        vn_messagebox::setHandler(nullptr);
        vn_shell_test::resetProgram();
    }

    Tvn_song& song() { return *program.song; }

    // Queues an accepted dialog answer. filterIndex counts from 1 in the dialog's filter table, so
    // 1 is the first entry (.vantle in Save As).
    void reply(const std::string& fileName, int filterIndex = 1) {
        replies.push_back(FileDialogResult{true, fileName, filterIndex});
    }

    // A .vantle song of masters; the first gets a pattern played from tick 0 when
    // withSequence is set.
    std::string songFile(const std::string& name, int masters, bool withSequence) {
        // Builds a separate song, writes its XML directly into the program folder and returns the
        // full path. The program's own song is not touched.
        Tvn_song file;
        for (int i = 0; i < masters; ++i)
            file.MACHINES->Add(MT_MASTER, "Master");
        if (withSequence) {
            Tvn_machine& machine = *file.MACHINES->ITEM[0];
            machine.PATTERNS->Add("intro", 16);
            machine.SEQUENCES->Add()->EVENTS->Add(0, 16, 0);
        }
        Tvn_xml xml;
        xml.ROOT = file.asXML();
        const std::string path = programFolder.path() + name;
        xml.saveToFile(path, "");
        return path;
    }

    // Keeps the texts of boxes whose low four flag bits equal the given button set. This separates
    // overwrite questions (Yes/No) from quit questions (Yes/No/Cancel).
    static std::vector<std::string> questions(int buttons) {
        std::vector<std::string> texts;
        for (const Box& box : boxes)
            if ((box.flags & 0x0F) == buttons)
                texts.push_back(box.text);
        return texts;
    }
    std::vector<std::string> yesNoQuestions() const { return questions(vn_messagebox::MB_YESNO); }
    // The questions at quit.
    std::vector<std::string> quitQuestions() const { return questions(vn_messagebox::MB_YESNOCANCEL); }

    // Bound to the global program, so the fixture and the form share one song, one driver and the
    // same settings.
    vantle_gui::Tvn_program& program;
    vn_test::FakeClock clock; // emptySong pauses
    std::unique_ptr<Tvantle_form> form;
    // Dialog answers, taken front first. requests and kinds run in parallel, with one entry per
    // dialog shown, accepted or cancelled.
    std::deque<FileDialogResult> replies;
    std::vector<FileDialogRequest> requests;
    std::vector<FileDialogKind> kinds;
    std::vector<std::string> told;
    // The context object for the two signal connections. It is destroyed with the fixture, which
    // disconnects the lambdas that capture this.
    QObject receiver;
};

// ---- Save as ---------------------------------------------------------------------

TEST_F(FileMenu, SaveAsPicksTheWriterByTheFilterAndReplacesTheTypedExtension) {
    // One Save As case: the filter chosen, the name typed, the name actually written, the start of
    // the written bytes, and the lines the writer logs before the final one.
    struct Case {
        int filterIndex;
        std::string typed;
        std::string written;
        std::string starts;             // the written file's first bytes
        std::vector<std::string> lines; // level-0 lines before "Saving finished."
    };
    const std::string at = programFolder.path();
    // The filter decides the written extension. An unrelated typed extension is replaced
    // ("song.txt" becomes "song.vantle"), a missing one is added ("loop" becomes "loop.wav"), and
    // ".xml" grows to ".music.xml". A name already ending in the written extension, in any letter
    // case, is kept.
    const std::vector<Case> cases = {
        {1, "song.txt", "song.vantle", "<?xml", {}},
        {2, "buzz.bmx", "buzz.bmx", "Buzz", {}},
        {3, "loop", "loop.wav", "RIFF", {}},
        {4, "notes.midi", "notes.mid", "MThd", {}},
        {5, "tune.xml", "tune.music.xml", "<?xml", {}},
        {6, "page.htm", "page.dump.html", "<HTML>", {"Generating HTML code..."}},
        {7, "info.txt", "info.dump.txt", "Tvn_song", {"Generating text..."}},
        // A name that already ends with the written extension keeps it as it is.
        {1, "again.VANTLE", "again.VANTLE", "<?xml", {}},
        {5, "old.music.xml", "old.music.xml", "<?xml", {}},
        {6, "report.dump.html", "report.dump.html", "<HTML>", {"Generating HTML code..."}},
        {7, "notes.dump.TXT", "notes.dump.TXT", "Tvn_song", {"Generating text..."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.written);
        log.clear();
        reply(at + c.typed, c.filterIndex);
        form->saveAsAction->trigger();
        const std::string written = at + c.written;
        ASSERT_TRUE(vn_path::fileExists(written));
        EXPECT_EQ(vn_test::readFile(written).substr(0, c.starts.size()), c.starts);
        // When the name is changed, nothing is created under the name as typed.
        if (c.typed != c.written) {
            EXPECT_FALSE(vn_path::fileExists(at + c.typed));
        }
        EXPECT_EQ(log.count(1, "Saving finished."), 1);
        // The file's lines, in order, among what the writers log themselves.
        std::vector<std::string> expected = c.lines;
        expected.push_back("writing [" + written + "]...");
        expected.push_back("Saving finished.");
        std::vector<std::string> seen;
        // Keeps the expected lines plus every "writing [" line, so a second write or a write to
        // another name shows up as a mismatch in the comparison below.
        for (const vn_test::LogEntry& entry : log.entries())
            if (std::find(expected.begin(), expected.end(), entry.text) != expected.end() ||
                entry.text.rfind("writing [", 0) == 0)
                seen.push_back(entry.text);
        EXPECT_EQ(seen, expected);
    }
    // Every target was new, so no overwrite question was asked.
    EXPECT_TRUE(yesNoQuestions().empty());
    // The MusicXML file carries the partwise document type.
    EXPECT_NE(vn_test::readFile(at + "tune.music.xml")
                  .find("<!DOCTYPE score-partwise PUBLIC \"-//Recordare//DTD MusicXML 1.0 Partwise//EN\""),
              std::string::npos);
}

TEST_F(FileMenu, SaveAsDialogShowsTheTableAndKeepsItsFolderAndFilter) {
    // Only the base name of the song's path is proposed; the far folder is not used as the
    // starting folder.
    song().NAME = "/far/away/My Song.bmx";
    const std::string folder = programFolder.makeFolder("out");
    reply(folder + "a.txt", 7);
    form->saveAsAction->trigger();
    form->saveAsAction->trigger(); // cancelled
    ASSERT_EQ(requests.size(), 2u);
    const FileDialogRequest& first = requests[0];
    EXPECT_EQ(kinds[0], FileDialogKind::save);
    EXPECT_EQ(first.title, "Save song as...");
    EXPECT_EQ(first.fileName, "My Song.bmx");
    // The dialog does not prompt about overwriting, because the handler asks its own question
    // about the file it will actually write.
    EXPECT_FALSE(first.overwritePrompt);
    EXPECT_EQ(first.filterIndex, 1);
    const std::vector<FileFilter> table = {{"Vantle XML file", "*.vantle"},
                                           {"Buzz BMX file", "*.bmx"},
                                           {"Wave file (Loop)", "*.wav"},
                                           {"MIDI file", "*.mid"},
                                           {"Music XML", "*.xml"},
                                           {"HTML dump", "*.html"},
                                           {"Textual Info about Song", "*.txt"}};
    EXPECT_EQ(first.filters, table);
    // The second dialog starts in the folder of the last accepted file, with the filter chosen
    // there.
    EXPECT_EQ(requests[1].initialDir, folder);
    EXPECT_EQ(requests[1].filterIndex, 7);
    // A cancelled dialog logs nothing.
    EXPECT_EQ(log.count(1, "Saving finished."), 1);
}

TEST_F(FileMenu, SaveAsNeverOverwritesABmxAndOpensTheDialogAgain) {
    const std::string at = programFolder.path();
    programFolder.writeFile("a.bmx", "old");
    // The refusal text is checked verbatim at level 66 below.
    const std::string refusal = "At the current beta state, Vantle will not OVERWRITE existing BMX files "
                                "(because they may get corrupted and unreadable). Please save under a "
                                "different filename!";
    reply(at + "a.bmx", 2);
    // With filter 2, "a.txt" is written as "a.bmx", which exists too. So the second attempt is
    // refused as well, and only the third reply leads to a write.
    reply(at + "a.txt", 2); // base + ".bmx" exists too
    reply(at + "b.bmx", 2);
    form->saveAsAction->trigger();
    // Each refusal reopens the dialog: three requests, two refusals, and one write of "b.bmx". The
    // old "a.bmx" keeps its bytes.
    EXPECT_EQ(requests.size(), 3u);
    EXPECT_EQ(log.count(66, refusal), 2);
    EXPECT_EQ(vn_test::readFile(at + "a.bmx"), "old");
    EXPECT_FALSE(vn_path::fileExists(at + "a.txt"));
    EXPECT_TRUE(vn_path::fileExists(at + "b.bmx"));
    EXPECT_EQ(log.count(1, "Saving finished."), 1);
    EXPECT_EQ(log.count(0, "writing [" + at + "b.bmx]..."), 1);
    EXPECT_EQ(log.count(0, "writing [" + at + "a.bmx]..."), 0);
    EXPECT_TRUE(yesNoQuestions().empty());
}

TEST_F(FileMenu, SaveAsAsksAboutTheFileItWrites) {
    const std::string at = programFolder.path();
    programFolder.writeFile("song.txt", "typed name");
    programFolder.writeFile("song.vantle", "old song");

    // No: nothing is written and the dialog opens again (cancelled here).
    reply(at + "song.txt", 1);
    form->saveAsAction->trigger();
    EXPECT_EQ(yesNoQuestions(), std::vector<std::string>{"Overwrite " + at + "song.vantle?"});
    EXPECT_EQ(requests.size(), 2u);
    EXPECT_EQ(vn_test::readFile(at + "song.vantle"), "old song");
    EXPECT_EQ(log.count(1, "Saving finished."), 0);

    // Yes: the written file is replaced; the typed one is left alone.
    boxes.clear();
    boxAnswers.push_back(vn_messagebox::IDYES);
    reply(at + "song.txt", 1);
    form->saveAsAction->trigger();
    EXPECT_EQ(yesNoQuestions().size(), 1u);
    EXPECT_EQ(vn_test::readFile(at + "song.vantle").substr(0, 5), "<?xml");
    EXPECT_EQ(vn_test::readFile(at + "song.txt"), "typed name");
    EXPECT_EQ(log.count(1, "Saving finished."), 1);

    // A typed name that exists while the written one does not: no question.
    boxes.clear();
    // Filter 7 writes "song.dump.txt", which does not exist, so the existing typed name raises no
    // question.
    reply(at + "song.txt", 7);
    form->saveAsAction->trigger();
    EXPECT_TRUE(yesNoQuestions().empty());
    EXPECT_TRUE(vn_path::fileExists(at + "song.dump.txt"));
}

TEST_F(FileMenu, ANameThatDiffersOnlyInCaseIsANewFileInEveryFormat) {
    const std::string at = programFolder.path();
    // The written extension for filters 1 to 7, in order.
    const char* const written[] = {".vantle",    ".bmx",       ".wav",     ".mid",
                                   ".music.xml", ".dump.html", ".dump.txt"};
    for (int index = 1; index <= 7; ++index) {
        const std::string extension = written[index - 1];
        SCOPED_TRACE(extension);
        log.clear();
        boxes.clear();
        // "Song" and "song" name different files here. The existing file keeps its "old" content,
        // and the new one is written without a refusal or a question.
        programFolder.writeFile("Song" + extension, "old");
        reply(at + "song", index);
        form->saveAsAction->trigger();
        EXPECT_TRUE(yesNoQuestions().empty());
        for (const std::string& text : log.textsAtLeast(60))
            EXPECT_EQ(text.find("will not OVERWRITE"), std::string::npos) << text;
        EXPECT_EQ(log.count(1, "Saving finished."), 1);
        EXPECT_EQ(vn_test::readFile(at + "Song" + extension), "old");
        EXPECT_GT(vn_test::readFile(at + "song" + extension).size(), 3u);
    }
}

TEST_F(FileMenu, ChoosingAnExistingExportReplacesIt) {
    const std::string at = programFolder.path();
    const std::string file = programFolder.writeFile("old.music.xml", "old export");
    // Yes to the one overwrite question. The name already ends in ".music.xml", so it is not
    // extended to ".music.music.xml".
    boxAnswers.push_back(vn_messagebox::IDYES);
    reply(file, 5);
    form->saveAsAction->trigger();
    EXPECT_EQ(yesNoQuestions(), std::vector<std::string>{"Overwrite " + file + "?"});
    EXPECT_EQ(vn_test::readFile(file).substr(0, 5), "<?xml");
    EXPECT_FALSE(vn_path::fileExists(at + "old.music.music.xml"));
}

TEST_F(FileMenu, ASaveThatFailsNamesTheFileInEveryFormat) {
    // A folder that does not exist, so every writer fails to create its file.
    const std::string folder = programFolder.path() + "no folder/";
    const char* const written[] = {"song.vantle",    "song.bmx",       "song.wav",     "song.mid",
                                   "song.music.xml", "song.dump.html", "song.dump.txt"};
    for (int index = 1; index <= 7; ++index) {
        SCOPED_TRACE(written[index - 1]);
        log.clear();
        reply(folder + "song", index);
        form->saveAsAction->trigger();
        EXPECT_EQ(log.count(1, "Saving finished."), 0);
        // The error that ends the save (after what the writer may have said before).
        const std::vector<std::string> reports = log.textsAtLeast(99);
        ASSERT_EQ(reports.size(), 1u);
        // Exactly one error report ends the save, and it names the full path actually written,
        // extension included.
        EXPECT_NE(reports[0].find(folder + written[index - 1]), std::string::npos) << reports[0];
    }
}

TEST_F(FileMenu, AFailedDumpKeepsTheOldFileAndIsNotReportedAsSaved) {
    const std::string at = programFolder.path();
    // A folder occupies the exact name the dump would be written to, so the write fails and the
    // folder is left in place.
    programFolder.makeFolder("page.dump.html"); // a folder where the file should go
    reply(at + "page.html", 6);
    form->saveAsAction->trigger();
    EXPECT_EQ(log.count(1, "Saving finished."), 0);
    EXPECT_FALSE(log.textsAtLeast(99).empty());
    EXPECT_TRUE(vn_path::directoryExists(at + "page.dump.html"));
}

TEST_F(FileMenu, WaveExportLeavesTheDriverOpenWhateverHappens) {
    const std::string at = programFolder.path();
    // The program's driver settings that the export reopens with afterwards.
    program.driverIndex = 3;
    program.bufferSize = 512;

    {
        SCOPED_TRACE("the debug driver closed before");
        // A debug driver that was never opened: after the export it is open with the program's
        // 512-frame buffer. It is closed again so the next block starts from a known state.
        program.audiodriver = std::make_unique<Tvn_audiodriver_debug>();
        reply(at + "closed.wav", 3);
        form->saveAsAction->trigger();
        EXPECT_TRUE(vn_path::fileExists(at + "closed.wav"));
        EXPECT_TRUE(program.audiodriver->open);
        EXPECT_EQ(program.audiodriver->bufferSize, 512);
        program.audiodriver->closeDriver();
    }

    auto recording = std::make_unique<RecordingDriver>();
    RecordingDriver& driver = *recording;
    program.audiodriver = std::move(recording);
    driver.openDriver(3, 512, audiodriver_callback);
    driver.calls.clear();
    {
        SCOPED_TRACE("open before: closed for the render");
        reply(at + "open.wav", 3);
        form->saveAsAction->trigger();
        EXPECT_TRUE(vn_path::fileExists(at + "open.wav"));
        // An open driver is closed for the render and reopened with the program's index and buffer
        // size. The log was not cleared since the first block, so "Saving finished." now counts
        // twice.
        EXPECT_EQ(driver.calls, (std::vector<std::string>{"close", "open 3 512"}));
        EXPECT_EQ(log.count(1, "Saving finished."), 2);
    }
    {
        SCOPED_TRACE("a target that cannot be written");
        driver.calls.clear();
        log.clear();
        reply(at + "missing/folder/x.wav", 3);
        form->saveAsAction->trigger();
        // Even when the target cannot be written, the driver is closed and reopened and ends up
        // open, and the one error report replaces "Saving finished.".
        EXPECT_EQ(driver.calls, (std::vector<std::string>{"close", "open 3 512"}));
        EXPECT_TRUE(driver.open);
        EXPECT_EQ(log.textsAtLeast(99).size(), 1u);
        EXPECT_EQ(log.count(1, "Saving finished."), 0);
    }
}

// ---- Open, new, merge ----------------------------------------------------------

TEST_F(FileMenu, OpenRunsTheDialogFirstAndAsksOnlyForAChosenFile) {
    const std::string file = songFile("one.vantle", 1, true);
    // Three machines, so opening a file has something to clear and asks first. Machine 2 is
    // selected so a kept or reset selection can be seen.
    song().MACHINES->Add(MT_MASTER, "Second");
    song().MACHINES->Add(MT_MASTER, "Third");
    program.currentMachine = 2;

    {
        SCOPED_TRACE("cancelled dialog");
        // The dialog comes before the question: when it is cancelled, nothing is asked and nothing
        // is signalled.
        form->openAction->trigger();
        EXPECT_EQ(song().MACHINES->NUM, 3);
        EXPECT_TRUE(yesNoQuestions().empty());
        EXPECT_TRUE(told.empty());
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(kinds[0], FileDialogKind::open);
        EXPECT_EQ(requests[0].title, "Load a Song");
        const std::vector<FileFilter> filters = {{"All", "*.*"},
                                                 {"Vantle", "*.vantle"},
                                                 {"Buzz", "*.bmx"},
                                                 {"MIDI", "*.mid"},
                                                 {"XtendedModule", "*.xm"},
                                                 {"PSPkick (pattern/master)", "*.txt"},
                                                 {"PSPkick samplepack", "*.pack"}};
        EXPECT_EQ(requests[0].filters, filters);
    }
    {
        SCOPED_TRACE("No");
        // The empty answer queue gives No. The song, the signals and the selection all stay as
        // they were.
        reply(file);
        form->openAction->trigger();
        EXPECT_EQ(yesNoQuestions(), std::vector<std::string>{"Sure to clear current song?"});
        EXPECT_EQ(song().MACHINES->NUM, 3);
        EXPECT_TRUE(told.empty());
        EXPECT_EQ(program.currentMachine, 2);
    }
    {
        SCOPED_TRACE("Yes");
        // Yes replaces the three machines with the file's one. Playback stops, rendering stays on,
        // the position returns to tick 0, and the selection moves to machine 0, the one with a
        // sequence.
        boxAnswers.push_back(vn_messagebox::IDYES);
        reply(file);
        form->openAction->trigger();
        ASSERT_EQ(song().MACHINES->NUM, 1);
        EXPECT_EQ(song().MACHINES->ITEM[0]->PATTERNS->NUM, 1);
        // Views let go while the old machines still exist.
        EXPECT_EQ(told, (std::vector<std::string>{"aboutToBeReplaced 3", "changed 1"}));
        EXPECT_EQ(program.currentMachine, 0);
        EXPECT_FALSE(loadRelaxed(song().HOSTINFO.PLAYING));
        EXPECT_TRUE(loadRelaxed(song().HOSTINFO.RENDER));
        EXPECT_EQ(loadRelaxed(song().HOSTINFO.TICKPOS), 0);
        EXPECT_EQ(form->openDialogFileName, file);
    }
}

TEST_F(FileMenu, AnOpenThatCannotReadTheFileKeepsTheCurrentSongPlaying) {
    // Records the current song as saved under "kept.vantle". The two machines added next then
    // count as unsaved changes.
    vantle_gui_saved::markSaved(program, programFolder.path() + "kept.vantle");
    // Unsaved work that a failed open must not count as saved.
    song().MACHINES->Add(MT_MASTER, "Second");
    song().MACHINES->Add(MT_MASTER, "Third");
    song().createRenderTree();
    const Tvn_song* current = program.song.get();
    const std::string at = programFolder.path();
    const std::string fifo = at + "pipe.vantle";
    // A named pipe (owner read and write) and a link to /dev/zero: files that exist but give no
    // usable song.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string device = at + "device.bmx";
    ASSERT_EQ(::symlink("/dev/zero", device.c_str()), 0);
    // A complete song file, whose first 60 bytes make the truncated case below.
    const std::string whole = songFile("whole.vantle", 2, true);
    const std::vector<std::string> files = {
        at + "missing.vantle",
        fifo,
        device,
        programFolder.writeFile("garbage.bmx", std::string(600, '\x7f')),
        programFolder.writeFile("garbage.vantle", "not XML at all"),
        programFolder.writeFile("empty.bmx", ""),
        programFolder.writeFile("empty.vantle", ""),
        programFolder.writeFile("other.song", "<?xml version=\"1.0\"?><song/>"),
        programFolder.writeFile("cut.vantle", vn_test::readFile(whole).substr(0, 60)),
    };
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        log.clear();
        boxes.clear();
        // Each failed open is still asked about first, since the dialog returns a name. Yes is
        // queued for every round.
        boxAnswers.push_back(vn_messagebox::IDYES);
        reply(file);
        form->openAction->trigger();
        EXPECT_EQ(yesNoQuestions(), std::vector<std::string>{"Sure to clear current song?"});
        // The same song object stays, with its three machines, still playing and rendering, and no
        // view signal fires.
        ASSERT_EQ(program.song.get(), current);
        EXPECT_EQ(song().MACHINES->NUM, 3);
        EXPECT_TRUE(loadRelaxed(song().HOSTINFO.PLAYING));
        EXPECT_TRUE(loadRelaxed(song().HOSTINFO.RENDER));
        EXPECT_TRUE(told.empty());
        // Said with the file's name, and that the song stays.
        const std::vector<std::string> reports = log.textsAtLeast(66);
        EXPECT_TRUE(std::any_of(reports.begin(), reports.end(), [&](const std::string& text) {
            return text.find(file) != std::string::npos;
        }));
        EXPECT_TRUE(log.contains(20, "[" + file + "] was not opened: the current song stays"));
        // A failed open neither marks the song as saved nor changes its remembered name.
        EXPECT_TRUE(vantle_gui_saved::hasUnsavedChanges(program));
        EXPECT_EQ(vantle_gui_saved::songName(program), "kept.vantle");
    }
    // Quitting still asks about the work.
    boxes.clear();
    form->show();
    // Cancel at the quit question keeps the window open; the question names the kept file.
    boxAnswers = {vn_messagebox::IDCANCEL};
    EXPECT_FALSE(form->close());
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Save changes to kept.vantle?");
}

TEST_F(FileMenu, OpenReplacesTheSongWithTheOneReadKeepingTheDriversSettings) {
    const std::string file = songFile("two.vantle", 2, true);
    // Sample rate and buffer size belong to the driver, not the file, so the new song must carry
    // them over from the old one.
    storeRelaxed(song().HOSTINFO.SAMPLESPERSEC, 48000);
    storeRelaxed(song().HOSTINFO.BUFFERSIZE, std::uint16_t{512});
    // Points the renderer at the current song, so the test can check that an open moves it to the
    // new song; it is cleared at the end.
    vn_render::setProgramSong(program.song.get());
    const Tvn_song* before = program.song.get();
    reply(file);
    form->openAction->trigger();
    ASSERT_NE(program.song.get(), before);
    EXPECT_EQ(vn_render::programSong(), program.song.get());
    EXPECT_EQ(song().MACHINES->NUM, 2);
    EXPECT_EQ(loadRelaxed(song().HOSTINFO.SAMPLESPERSEC), 48000);
    EXPECT_EQ(loadRelaxed(song().HOSTINFO.BUFFERSIZE), 512);
    EXPECT_TRUE(loadRelaxed(song().HOSTINFO.RENDER));
    // The loaded machines point back to the song that replaced the old one.
    EXPECT_EQ(song().MACHINES->ITEM[0]->SONG, program.song.get());
    EXPECT_EQ(told, (std::vector<std::string>{"aboutToBeReplaced 1", "changed 2"}));
    vn_render::setProgramSong(nullptr);
}

TEST_F(FileMenu, OpenOverAOneMachineSongAsksNothing) {
    // The file's song has no sequence, and the current song has only one machine, so nothing is
    // asked before opening.
    const std::string file = songFile("two.vantle", 2, false);
    program.currentMachine = 5;
    reply(file);
    form->openAction->trigger();
    EXPECT_TRUE(yesNoQuestions().empty());
    EXPECT_EQ(song().MACHINES->NUM, 2);
    // No machine has a sequence: the stale index is not kept.
    EXPECT_EQ(program.currentMachine, -1);
    EXPECT_EQ(program.validCurrentMachine(), -1);
}

TEST_F(FileMenu, NewEmptiesTheSongToOneMasterKeepingNameAndTempo) {
    vn_test::FakeSocket socket;
    // Adds a generator, so the song holds two machines and New has something to ask about.
    vn_test::SongBuilder(song(), programFolder).generator();
    song().NAME = "My Tune";
    song().HOSTINFO.BEATSPERMIN = 140;
    song().updateHostInfo();
    program.currentMachine = 1;

    // With no answers queued, the question gets No and the song keeps both machines.
    form->NewAction1->trigger(); // answered No
    EXPECT_EQ(yesNoQuestions(), std::vector<std::string>{"Sure to clear song?"});
    EXPECT_EQ(song().MACHINES->NUM, 2);
    EXPECT_TRUE(told.empty());

    boxes.clear();
    boxAnswers.push_back(vn_messagebox::IDYES);
    // Yes empties the song to one master, keeps its name and tempo, clears the selection and shows
    // no dialog.
    form->NewAction1->trigger();
    ASSERT_EQ(song().MACHINES->NUM, 1);
    EXPECT_EQ(song().MACHINES->ITEM[0]->TYP, MT_MASTER);
    EXPECT_EQ(song().NAME, "My Tune");
    EXPECT_EQ(loadRelaxed(song().HOSTINFO.BEATSPERMIN), 140);
    EXPECT_EQ(program.validCurrentMachine(), -1);
    EXPECT_EQ(told, (std::vector<std::string>{"aboutToBeReplaced 2", "changed 1"}));
    EXPECT_TRUE(requests.empty());

    // One machine: nothing to ask.
    boxes.clear();
    form->NewAction1->trigger();
    EXPECT_TRUE(yesNoQuestions().empty());
    EXPECT_EQ(song().MACHINES->NUM, 1);
}

TEST_F(FileMenu, MergeOpensAChosenFolderAndAddsKeepingTheTransport) {
    const std::string folder = programFolder.makeFolder("songs");
    const std::string file = songFile("songs/more.vantle", 1, true);
    song().MACHINES->Add(MT_MASTER, "Second");
    song().createRenderTree();
    // Moves playback to tick 5, so the merge can be seen to restart from tick 0.
    song().gotoTick(5);
    program.currentMachine = 1;

    // The folder the dialog gives has no trailing separator. makeFolder returns it with one, so
    // one character is cut.
    reply(folder.substr(0, folder.size() - 1)); // the folder, as a dialog gives it
    reply(file);
    // The first dialog picks the folder and the second, started there with no name proposed, picks
    // the file. A merge asks no question.
    form->mergeAction->trigger();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].initialDir, folder.substr(0, folder.size() - 1));
    EXPECT_TRUE(requests[1].fileName.empty());
    EXPECT_TRUE(yesNoQuestions().empty());

    // The file's master is a third master; the song goes on from tick 0.
    ASSERT_EQ(song().MACHINES->NUM, 3);
    EXPECT_EQ(song().MACHINES->ITEM[2]->TYP, MT_MASTER);
    EXPECT_EQ(program.currentMachine, 2);
    EXPECT_TRUE(loadRelaxed(song().HOSTINFO.PLAYING));
    EXPECT_TRUE(loadRelaxed(song().HOSTINFO.RENDER));
    EXPECT_EQ(loadRelaxed(song().HOSTINFO.TICKPOS), 0);
    EXPECT_EQ(told, (std::vector<std::string>{"aboutToBeReplaced 2", "changed 3"}));
    EXPECT_EQ(song().RENDERTREE.size(), 3u);

    // The next dialog starts in the folder of the last file.
    form->mergeAction->trigger();
    // The next merge starts in the last file's folder (with its trailing separator) and proposes
    // that file.
    EXPECT_EQ(requests.back().initialDir, folder);
    EXPECT_EQ(requests.back().fileName, file);
}

// ---- Quit and the song info ------------------------------------------------------

TEST_F(FileMenu, QuitAsksOnlyWhenTheSongDiffersFromItsLastLoadOrSave) {
    // Opening the file makes it the song's last load, against which unsaved changes are judged.
    const std::string tune = songFile("tune.vantle", 1, true);
    reply(tune);
    form->openAction->trigger();
    form->show();
    // Playing moves the position and the machines' current values: nothing to save.
    song().gotoTick(7);
    song().MACHINES->ITEM[0]->setParam(1, 0, 0, 99); // the master's amplification
    EXPECT_TRUE(form->close());
    EXPECT_TRUE(boxes.empty());

    // An edit: Cancel stays, and so does File > Quit answered with Cancel.
    form->show();
    // A pattern edit is a real change. Two Cancels are queued: one for closing the window and one
    // for File > Quit.
    song().MACHINES->ITEM[0]->PATTERNS->ITEM[0]->SetValue(3, 1, 0, 1, 140);
    boxAnswers = {vn_messagebox::IDCANCEL, vn_messagebox::IDCANCEL};
    EXPECT_FALSE(form->close());
    form->quitAction->trigger();
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(quitQuestions(),
              (std::vector<std::string>{"Save changes to tune.vantle?", "Save changes to tune.vantle?"}));
    // The quit question carries the question icon in the second four flag bits.
    EXPECT_EQ(boxes.back().flags & 0xF0, vn_messagebox::MB_ICONQUESTION);

    // Yes runs Save As: a cancelled dialog or an export keeps the program open.
    boxAnswers = {vn_messagebox::IDYES, vn_messagebox::IDYES};
    // The first Yes leads to Save As, but no reply is queued, so the dialog is cancelled and the
    // window stays.
    EXPECT_FALSE(form->close());
    EXPECT_EQ(kinds.back(), FileDialogKind::save);
    // The second Yes exports "tune.mid". An export does not save the song, so the window still
    // stays open.
    reply(programFolder.path() + "tune", 4); // a MIDI file is no save of the song
    EXPECT_FALSE(form->close());
    EXPECT_TRUE(vn_path::fileExists(programFolder.path() + "tune.mid"));
    // Saved: the program ends and the file holds the edit.
    boxAnswers = {vn_messagebox::IDYES};
    // A .vantle save under a new name counts as saved, so closing succeeds and the next quit
    // question names "saved.vantle".
    reply(programFolder.path() + "saved", 1);
    EXPECT_TRUE(form->close());
    Tvn_song saved;
    saved.fromFile(programFolder.path() + "saved.vantle");
    EXPECT_EQ(saved.MACHINES->ITEM[0]->PATTERNS->ITEM[0]->GetValue(3, 1, 0, 1), 140);
    boxes.clear();
    form->show();
    EXPECT_TRUE(form->close());
    EXPECT_TRUE(boxes.empty());

    // Moving a machine is an edit too; No ends without saving.
    form->show();
    // Moving a machine in the view counts as an edit, unlike the position and parameter changes
    // above.
    song().MACHINES->ITEM[0]->X = 0.25f;
    boxAnswers = {vn_messagebox::IDNO};
    EXPECT_TRUE(form->close());
    EXPECT_EQ(quitQuestions().back(), "Save changes to saved.vantle?");
}

// Yes to "Save changes to first.vantle?" and Enter in the dialog that follows
// save the song into the file asked about, never beside the program.
TEST_F(FileMenu, TheSaveAtQuitProposesTheFileItAsksAbout) {
    const std::string at = programFolder.makeFolder("songs");
    // The save dialog is answered with Enter: its proposal taken as it stands.
    vn_gui_dialogs::setFilePresenter([this](FileDialogKind kind, const FileDialogRequest& request) {
        if (kind == FileDialogKind::open) {
            const FileDialogResult result = replies.front();
            replies.pop_front();
            return result;
        }
        requests.push_back(request);
        return FileDialogResult{true, request.initialDir + request.fileName, request.filterIndex};
    });
    const auto edit = [this](int value) {
        song().MACHINES->ITEM[0]->PATTERNS->ITEM[0]->SetValue(3, 1, 0, 1, value);
    };
    const auto savedValue = [](const std::string& file) {
        Tvn_song saved;
        saved.fromFile(file);
        return saved.MACHINES->ITEM[0]->PATTERNS->ITEM[0]->GetValue(3, 1, 0, 1);
    };
    // A leftover export filter, which the proposal at quit must not inherit: it proposes filter 1.
    form->saveDialogFilterIndex = 4; // an export chosen earlier

    // A .vantle: the same file, replaced after the overwrite question.
    const std::string first = songFile("songs/first.vantle", 1, true);
    reply(first);
    form->openAction->trigger();
    edit(140);
    form->show();
    // The first Yes answers the quit question, the second the overwrite question for the proposed
    // file.
    boxAnswers = {vn_messagebox::IDYES, vn_messagebox::IDYES};
    EXPECT_TRUE(form->close());
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].initialDir, at);
    EXPECT_EQ(requests[0].fileName, "first.vantle");
    EXPECT_EQ(requests[0].filterIndex, 1);
    EXPECT_EQ(yesNoQuestions(), std::vector<std::string>{"Overwrite " + at + "first.vantle?"});
    EXPECT_EQ(savedValue(first), 140);

    // A BMX is never written over: the same name as a .vantle beside it.
    const std::string bmx = at + "second.bmx";
    // Writes the current song as a BMX file and keeps its bytes, to show later that the save at
    // quit leaves that file untouched.
    ASSERT_TRUE(song().asBMX(bmx));
    const std::string bmxBytes = vn_test::readFile(bmx);
    reply(bmx);
    form->openAction->trigger();
    edit(150);
    form->show();
    requests.clear();
    boxes.clear();
    boxAnswers = {vn_messagebox::IDYES};
    // For a song opened from a BMX file, the save at quit proposes the same base name with
    // ".vantle" in the same folder. Nothing is written beside the program as
    // "UnnamedTrack.vantle".
    EXPECT_TRUE(form->close());
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].initialDir, at);
    EXPECT_EQ(requests[0].fileName, "second.vantle");
    EXPECT_EQ(requests[0].filterIndex, 1);
    EXPECT_EQ(vn_test::readFile(bmx), bmxBytes);
    EXPECT_EQ(savedValue(at + "second.vantle"), 150);
    EXPECT_FALSE(vn_path::fileExists(programFolder.path() + "UnnamedTrack.vantle"));
}

// A writer that refuses writes nothing and says why: the save did not happen.
TEST_F(FileMenu, ASaveTheWriterRefusesIsNeitherFinishedNorASave) {
    // A case pairs a change that a writer cannot store with the filter that selects that writer
    // and the start of its refusal message.
    struct Case {
        const char* what;
        int filterIndex;
        const char* written;
        std::function<void()> spoil;
        const char* refusal; // the start of the writer's report
    };
    const Case cases[] = {
        {"a BMX cell that holds more than a word", 2, "refused.bmx",
         [this] { song().MACHINES->ITEM[0]->PATTERNS->ITEM[0]->SetValue(3, 1, 0, 1, 70000); },
         "Tvn_song.asBMX: the song cannot be saved as a BMX file: "},
        {"a WAV of an empty loop", 3, "refused.wav",
         [this] {
             song().HOSTINFO.TICKLOOPBEGIN = 4;
             song().HOSTINFO.TICKLOOPEND = 4;
         },
         "Nothing to render (the loop from tick 4 to tick 4 is empty)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case reopens the same file, so one case's spoil does not carry into the next.
        reply(songFile("tune.vantle", 1, true));
        form->openAction->trigger();
        c.spoil();
        // The spoil must count as an unsaved edit, or the later check that the song is still
        // unsaved would prove nothing.
        ASSERT_TRUE(vantle_gui_saved::hasUnsavedChanges(program));
        log.clear();
        reply(programFolder.path() + "refused", c.filterIndex);
        form->saveAsAction->trigger();
        const std::vector<std::string> reports = log.textsAtLeast(66);
        EXPECT_TRUE(std::any_of(reports.begin(), reports.end(),
                                [&](const std::string& text) { return text.starts_with(c.refusal); }));
        // The refused writer leaves no file and no "Saving finished.", and the song stays unsaved
        // under its opened name.
        EXPECT_FALSE(vn_path::fileExists(programFolder.path() + c.written));
        EXPECT_EQ(log.count(1, "Saving finished."), 0);
        EXPECT_TRUE(vantle_gui_saved::hasUnsavedChanges(program));
        EXPECT_EQ(vantle_gui_saved::songName(program), "tune.vantle");
    }
}

// Quit, Yes, and a BMX save that is refused: the program stays with the work.
TEST_F(FileMenu, ARefusedSaveAtQuitKeepsTheProgramOpenWithTheWork) {
    reply(songFile("tune.vantle", 1, true));
    form->openAction->trigger();
    Tvn_pattern& pattern = *song().MACHINES->ITEM[0]->PATTERNS->ITEM[0];
    pattern.SetValue(3, 1, 0, 1, 70000); // no word of the file holds it
    form->show();
    boxAnswers = {vn_messagebox::IDYES};
    // Yes at quit with a BMX target that refuses the 70000 cell: no file is written and the window
    // stays open.
    reply(programFolder.path() + "tune", 2);
    EXPECT_FALSE(form->close());
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(quitQuestions(), std::vector<std::string>{"Save changes to tune.vantle?"});
    EXPECT_FALSE(vn_path::fileExists(programFolder.path() + "tune.bmx"));
    EXPECT_EQ(log.count(1, "Saving finished."), 0);
    // The refused value is still in the pattern, so no work was lost.
    EXPECT_EQ(pattern.GetValue(3, 1, 0, 1), 70000);

    // The next Quit still asks about the same file.
    boxes.clear();
    boxAnswers = {vn_messagebox::IDCANCEL};
    // The song is still unsaved, so the next quit asks about the same file again.
    EXPECT_FALSE(form->close());
    EXPECT_EQ(quitQuestions(), std::vector<std::string>{"Save changes to tune.vantle?"});
}

// Save As proposes the file the song was opened from or last saved to, in its
// folder (a BMX as the same name with .vantle); a song without a file its name.
TEST_F(FileMenu, SaveAsProposesTheSongsOwnFile) {
    // Runs Save As with no queued reply, so the dialog is cancelled, and returns the proposal it
    // showed. A default request stands in if none was recorded, so the checks that follow read no
    // empty vector.
    const auto proposal = [this] {
        requests.clear();
        form->saveAsAction->trigger(); // cancelled
        EXPECT_EQ(requests.size(), 1u);
        return requests.empty() ? FileDialogRequest{} : requests.back();
    };
    const std::string other = programFolder.makeFolder("other");
    // Saving as "renamed" under filter 1 writes "other/renamed.vantle", which becomes the song's
    // own file.
    reply(other + "renamed", 1);
    form->saveAsAction->trigger();
    form->saveDialogInitialDir = programFolder.path(); // as if the dialog went elsewhere since
    FileDialogRequest request = proposal();
    // The song's own file outranks the folder the dialog used last.
    EXPECT_EQ(request.initialDir, other);
    EXPECT_EQ(request.fileName, "renamed.vantle");

    // New: no file; the new song's name in the folder the dialog used last.
    form->NewAction1->trigger();
    request = proposal();
    // After New the song has no file, so the proposal is its name in the dialog's last folder,
    // without an extension.
    EXPECT_EQ(request.initialDir, programFolder.path());
    EXPECT_EQ(request.fileName, "UnnamedTrack");

    const std::string songs = programFolder.makeFolder("songs");
    reply(songFile("songs/first.vantle", 1, true));
    form->openAction->trigger();
    request = proposal();
    EXPECT_EQ(request.initialDir, songs);
    EXPECT_EQ(request.fileName, "first.vantle");
    EXPECT_EQ(request.filterIndex, 1);

    const std::string bmx = songs + "second.bmx";
    ASSERT_TRUE(song().asBMX(bmx));
    reply(bmx);
    form->openAction->trigger();
    // A BMX song is proposed as a .vantle under filter 1, whatever filter was left behind.
    form->saveDialogFilterIndex = 2;
    request = proposal();
    EXPECT_EQ(request.initialDir, songs);
    EXPECT_EQ(request.fileName, "second.vantle");
    EXPECT_EQ(request.filterIndex, 1);
}

TEST_F(FileMenu, TheSongInfoBoxShowsAndKeepsTheSongsInfo) {
    Tvn_song withInfo;
    withInfo.MACHINES->Add(MT_MASTER, "Master");
    // Info with a CR LF line break, to check that line breaks survive the round trip unchanged.
    withInfo.SONGINFO = "Recorded live\r\nat home";
    Tvn_xml xml;
    xml.ROOT = withInfo.asXML();
    const std::string informed = programFolder.path() + "informed.vantle";
    xml.saveToFile(informed, "");

    // Opening shows the file's info; a file without any shows that of a new song.
    reply(informed);
    form->openAction->trigger();
    EXPECT_EQ(form->SynMemo1->text().toStdString(), "Recorded live\r\nat home");
    reply(songFile("plain.vantle", 1, false));
    form->openAction->trigger();
    // A file without info gives the song the text of a new song, and the memo shows it.
    EXPECT_EQ(song().SONGINFO, "empty song");
    EXPECT_EQ(form->SynMemo1->text().toStdString(), "empty song");
    // A merge takes the merged file's info; New keeps the song's.
    reply(informed);
    form->mergeAction->trigger();
    EXPECT_EQ(form->SynMemo1->text().toStdString(), "Recorded live\r\nat home");
    // Editing the memo writes through to the song. New then keeps that info rather than resetting
    // it.
    form->SynMemo1->setText(QStringLiteral("Edited"));
    boxAnswers = {vn_messagebox::IDYES};
    form->NewAction1->trigger();
    EXPECT_EQ(form->SynMemo1->text().toStdString(), "Edited");

    // What the user types is the song's info, which both song formats keep.
    form->SynMemo1->setText(QString::fromLatin1("Typed by hand\r\n\xE9t\xE9"));
    EXPECT_EQ(song().SONGINFO, "Typed by hand\r\n\xE9t\xE9");
    reply(programFolder.path() + "typed", 1);
    form->saveAsAction->trigger();
    reply(programFolder.path() + "typed", 2);
    form->saveAsAction->trigger();
    for (const char* written : {"typed.vantle", "typed.bmx"}) {
        SCOPED_TRACE(written);
        Tvn_song loaded;
        loaded.fromFile(programFolder.path() + written);
        EXPECT_EQ(loaded.SONGINFO, "Typed by hand\r\n\xE9t\xE9");
    }
}

TEST_F(FileMenu, MergeOfAFileThatFailsLeavesRenderingAsItWas) {
    storeRelaxed(song().HOSTINFO.RENDER, true);
    // A file whose root is no song, so the merge fails after starting.
    reply(programFolder.writeFile("broken.vantle", "<notasong/>"));
    form->mergeAction->trigger();
    EXPECT_FALSE(log.textsAtLeast(66).empty());
    EXPECT_TRUE(loadRelaxed(song().HOSTINFO.RENDER));
    EXPECT_EQ(song().MACHINES->NUM, 1);
    // The failed merge still sends both signals, each with the unchanged count of 1, and leaves
    // rendering on.
    EXPECT_EQ(told, (std::vector<std::string>{"aboutToBeReplaced 1", "changed 1"}));
}

// Adds a wave-out test device for the lifetime of each test that uses this fixture.
class FileMenuRegistry : public FileMenu {
protected:
    vn_waveout::TestDevice waveOut;
};

// The registered folder is used as the dialogs' starting folder only when it exists here. A
// Windows-style path yields an empty starting folder for both Open and Save As.
TEST_F(FileMenuRegistry, DialogsStartInTheOutsideHostsSongFolderOnlyWhenItIsAFolderHere) {
    const std::string songs = programFolder.makeFolder("Buzz Songs");
    for (const std::string& registered : {songs, std::string("C:\\Songs\\Mine")}) {
        SCOPED_TRACE(registered);
        std::string escaped;
        // Doubles each backslash, since backslashes in .reg string values are escapes; "C:\\Songs"
        // in memory is written with four backslashes.
        for (char c : registered)
            escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
        vn_test::RegistryFile registry(programFolder,
                                       "REGEDIT4\r\n\r\n"
                                       "[HKEY_CURRENT_USER\\Software\\Jeskola\\Buzz\\Settings]\r\n"
                                       "\"OpenSongDir\"=\"" +
                                           escaped + "\"\r\n");
        // Re-reads the registry file, so openSongDir returns the value just written.
        vantle_gui_config::loadAudioDriver(program, nullptr);
        ASSERT_EQ(vantle_gui_config::openSongDir(), registered);
        requests.clear();
        form->openAction->trigger();
        form->saveAsAction->trigger();
        ASSERT_EQ(requests.size(), 2u);
        const std::string expected = registered == songs ? songs : "";
        EXPECT_EQ(requests[0].initialDir, expected);
        EXPECT_EQ(requests[1].initialDir, expected);
    }
}

} // namespace
