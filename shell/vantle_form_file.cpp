// The File menu: new, open, merge and save-as with their dialogs, and the writer
// that the save dialog's filter picks.
#include "vantle_form.h"

#include "vantle_gui.h"
#include "vantle_gui_config.h"
#include "vantle_gui_saved.h"
#include "vn_audiodriver.h"
#include "vn_edit.h"
#include "vn_guard.h"
#include "vn_gui_dialogs.h"
#include "vn_machines.h"
#include "vn_messagebox.h"
#include "vn_musicxml.h"
#include "vn_path.h"
#include "vn_render.h"
#include "vn_savefile.h"
#include "vn_song.h"
#include "vn_utils.h"
#include "vn_xml.h"

#include <QWidget>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using vn_gui_dialogs::FileDialogRequest;
using vn_gui_dialogs::FileDialogResult;
using vn_gui_dialogs::FileFilter;

const std::vector<FileFilter> OPEN_FILTERS = {{"All", "*.*"},
                                              {"Vantle", "*.vantle"},
                                              {"Buzz", "*.bmx"},
                                              {"MIDI", "*.mid"},
                                              {"XtendedModule", "*.xm"},
                                              {"PSPkick (pattern/master)", "*.txt"},
                                              {"PSPkick samplepack", "*.pack"}};

// The save dialog's filters; the 1-based filter index picks the writer.
enum SaveIndex { saveVantle = 1, saveBMX, saveWAV, saveMID, saveMusicXML, saveHTML, saveText };
struct SaveEntry {
    FileFilter filter;
    const char* extension; // of the file written: base + extension
};
const SaveEntry SAVE_TABLE[] = {{{"Vantle XML file", "*.vantle"}, ".vantle"},
                                {{"Buzz BMX file", "*.bmx"}, ".bmx"},
                                {{"Wave file (Loop)", "*.wav"}, ".wav"},
                                {{"MIDI file", "*.mid"}, ".mid"},
                                {{"Music XML", "*.xml"}, ".music.xml"},
                                {{"HTML dump", "*.html"}, ".dump.html"},
                                {{"Textual Info about Song", "*.txt"}, ".dump.txt"}};
constexpr int SAVE_ENTRIES = static_cast<int>(std::size(SAVE_TABLE));

const char* const BMX_REFUSAL = "At the current beta state, Vantle will not OVERWRITE existing BMX files "
                                "(because they may get corrupted and unreadable). Please save under a "
                                "different filename!";

// The file a save writes: the chosen name with its extension replaced by the
// entry's, or the chosen name itself when it already ends with that extension
// (in any case), so that choosing an existing export replaces it.
std::string writtenFileName(const std::string& chosen, std::string_view extension) {
    const auto lower = [](unsigned char c) { return std::tolower(c); };
    if (chosen.size() > extension.size() &&
        std::equal(extension.begin(), extension.end(),
                   chosen.end() - static_cast<std::ptrdiff_t>(extension.size()),
                   [&](char a, char b) { return lower(a) == lower(b); }))
        return chosen;
    return chosen.substr(0, chosen.size() - vn_path::extractFileExt(chosen).size()) + std::string(extension);
}

bool confirmed(const std::string& question) {
    return vn_messagebox::show(question, GUI_VERSION, vn_messagebox::MB_YESNO) == vn_messagebox::IDYES;
}

// Where a dialog opens: the folder it used last, else the outside host's song
// folder when that is a folder here (a Windows path from its registry is not).
std::string dialogFolder(const std::string& kept) {
    if (!kept.empty())
        return kept;
    const std::string& songDir = vantle_gui_config::openSongDir();
    if (!songDir.empty() && vn_path::directoryExists(songDir))
        return vn_path::resolve(songDir);
    return {};
}

// Runs the open dialog until a file is chosen (a folder chosen opens the dialog
// again inside it); nothing when it is cancelled.
std::optional<std::string> chooseSongFile(Tvantle_form& form) {
    FileDialogRequest request;
    request.title = "Load a Song";
    request.initialDir = dialogFolder(form.openDialogInitialDir);
    request.fileName = form.openDialogFileName;
    request.filters = OPEN_FILTERS;
    for (;;) {
        const FileDialogResult result = vn_gui_dialogs::openFileDialog(request);
        if (!result.accepted)
            return std::nullopt;
        if (vn_path::directoryExists(result.fileName)) {
            request.initialDir = result.fileName;
            request.fileName.clear();
            form.openDialogInitialDir = result.fileName;
            continue;
        }
        form.openDialogInitialDir = vn_path::extractFilePath(result.fileName);
        form.openDialogFileName = result.fileName;
        return result.fileName;
    }
}

// Replaces or adds machines as the user hears it: views let go first, the song
// is silent meanwhile (playing is left as it is), and afterwards currentMachine
// names the first machine with a sequence and the views are told once. An error
// is reported before rendering comes back.
void replaceMachines(vantle_gui::Tvn_program& program, const std::function<void(Tvn_song&)>& change) {
    Tvn_song& song = *program.song;
    emit program.machinesAboutToBeReplaced();
    {
        const vn_render::RenderOff renderOff(&song);
        vn_gui::guarded([&] {
            change(song);
            vantle_gui::resetCurrentMachine();
        });
    }
    emit program.machinesChanged();
    if (program.form)
        program.form->showSongInfo();
    if (program.machView)
        program.machView->repaint();
    if (program.seqView)
        program.seqView->repaint();
}

// A new song read from the file and set up as the program's song is; nothing
// when the file could not be read or gave no machine (reported). The program's
// song is not touched meanwhile.
std::unique_ptr<Tvn_song> readSong(const Tvn_song& current, const std::string& fileName) {
    std::unique_ptr<Tvn_song> song;
    vn_gui::guarded([&] { song = vn_edit::songFromFile(current, fileName); });
    if (!song)
        vn_utils::put(20, "[" + fileName + "] was not opened: the current song stays");
    return song;
}

// Puts song in the place of the program's song: views let go of the old
// machines first, the driver renders the new song from its next buffer on, and
// the old one goes once nothing renders it.
void replaceSong(vantle_gui::Tvn_program& program, std::unique_ptr<Tvn_song> song) {
    emit program.machinesAboutToBeReplaced();
    std::unique_ptr<Tvn_song> previous = std::move(program.song);
    program.song = std::move(song);
    if (vn_render::programSong() == previous.get())
        vn_render::setProgramSong(program.song.get());
    program.currentMachine = -1;
    vantle_gui::resetCurrentMachine();
    vantle_gui::songOnMasterChange(program.song.get());
    emit program.machinesChanged();
    previous.reset();
    if (program.form)
        program.form->showSongInfo();
    if (program.machView)
        program.machView->repaint();
    if (program.seqView)
        program.seqView->repaint();
}

// Closes the audio driver for an offline render and opens it again on leaving,
// whatever happened (open afterwards even when it was closed before).
class DriverClosed {
public:
    explicit DriverClosed(vantle_gui::Tvn_program& program) : program_(program) {
        if (program_.audiodriver && program_.audiodriver->open)
            program_.audiodriver->closeDriver();
    }
    ~DriverClosed() {
        vn_gui::guarded([this] {
            Tvn_audiodriver* driver = program_.audiodriver.get();
            if (driver && !driver->open)
                driver->openDriver(program_.driverIndex, program_.bufferSize, audiodriver_callback);
        });
    }
    DriverClosed(const DriverClosed&) = delete;
    DriverClosed& operator=(const DriverClosed&) = delete;

private:
    vantle_gui::Tvn_program& program_;
};

void writing(const std::string& fileName) {
    vn_utils::put(0, "writing [" + fileName + "]...");
}

void saveXML(std::unique_ptr<Tvn_xml_node> root, const std::string& fileName, std::string_view header) {
    Tvn_xml xml;
    xml.ROOT = std::move(root);
    xml.saveToFile(fileName, header);
}

// The text and HTML dumps: the text is built in memory, then written as it is.
void saveDump(const char* generating, const std::function<std::string()>& build,
              const std::string& fileName) {
    vn_utils::put(0, generating);
    const std::string text = build();
    writing(fileName);
    vn_savefile::saveBytes(fileName, text);
}

// Writes the song with the writer of a save-table entry. False when the writer
// refused or the WAV render failed (already reported); other failures raise.
bool writeSong(vantle_gui::Tvn_program& program, int index, const std::string& fileName) {
    Tvn_song& song = *program.song;
    switch (index) {
    case saveVantle:
        writing(fileName);
        saveXML(song.asXML(), fileName, "");
        return true;
    case saveBMX:
        writing(fileName);
        return song.asBMX(fileName);
    case saveWAV: {
        writing(fileName);
        const DriverClosed driverClosed(program);
        bool written = false;
        vn_gui::guarded([&] { written = song.asWAV(fileName, -1); });
        return written;
    }
    case saveMID:
        writing(fileName);
        song.asMID(fileName);
        return true;
    case saveMusicXML:
        writing(fileName);
        saveXML(song.asMusicXML(), fileName, vn_musicxml::DOCUMENT_TYPE);
        return true;
    case saveHTML:
        saveDump(
            "Generating HTML code...", [&song] { return song.asHTML(); }, fileName);
        return true;
    case saveText:
        saveDump(
            "Generating text...", [&song] { return song.asText(); }, fileName);
        return true;
    default:
        return true;
    }
}

} // namespace

void Tvantle_form::NewAction1Execute() {
    vantle_gui::Tvn_program& program = vantle_gui::program();
    if (!program.song)
        return;
    if (program.song->MACHINES->NUM >= 2 && !confirmed("Sure to clear song?"))
        return;
    replaceMachines(program, [&program](Tvn_song& song) {
        song.emptySong(true);
        program.currentMachine = -1;
    });
    vantle_gui_saved::markSaved(program, "");
}

void Tvantle_form::openActionExecute() {
    vantle_gui::Tvn_program& program = vantle_gui::program();
    if (!program.song)
        return;
    const std::optional<std::string> fileName = chooseSongFile(*this);
    if (!fileName)
        return;
    if (program.song->MACHINES->NUM > 1 && !confirmed("Sure to clear current song?"))
        return;
    // The current song plays on until the new one has been read.
    // A file that was not read leaves the song, and what is unsaved in it, as it was.
    std::unique_ptr<Tvn_song> song = readSong(*program.song, *fileName);
    if (!song)
        return;
    replaceSong(program, std::move(song));
    vantle_gui_saved::markSaved(program, *fileName);
}

void Tvantle_form::mergeActionExecute() {
    vantle_gui::Tvn_program& program = vantle_gui::program();
    if (!program.song)
        return;
    const std::optional<std::string> fileName = chooseSongFile(*this);
    if (!fileName)
        return;
    replaceMachines(program, [&fileName](Tvn_song& song) { vn_edit::loadSongFile(song, *fileName); });
}

void Tvantle_form::saveAsActionExecute() {
    saveSongAs(vantle_gui::program().savedFileName);
}

void Tvantle_form::saveSongAs(const std::string& songFile) {
    vantle_gui::Tvn_program& program = vantle_gui::program();
    if (!program.song)
        return;
    std::vector<FileFilter> filters;
    for (const SaveEntry& entry : SAVE_TABLE)
        filters.push_back(entry.filter);
    // The song's own file as a .vantle (a BMX is never written over), else the song's name.
    const std::string path =
        songFile.empty() ? std::string() : std::filesystem::absolute(vn_path::normalise(songFile)).string();
    const std::string proposed =
        path.empty() ? vn_path::extractFileName(program.song->NAME)
                     : vn_path::extractFileName(writtenFileName(path, SAVE_TABLE[0].extension));
    // A refused or declined name opens the dialog again.
    for (bool first = true;; first = false) {
        FileDialogRequest request;
        request.title = "Save song as...";
        request.initialDir = dialogFolder(saveDialogInitialDir);
        request.fileName = proposed;
        request.filters = filters;
        request.filterIndex = saveDialogFilterIndex;
        if (first && !path.empty()) {
            request.initialDir = vn_path::extractFilePath(path);
            request.filterIndex = saveVantle;
        }
        // The name asked about is the one written, not the one typed (below).
        request.overwritePrompt = false;
        const FileDialogResult result = vn_gui_dialogs::saveFileDialog(request);
        if (!result.accepted)
            return;
        const std::string& chosen = result.fileName;
        saveDialogInitialDir = vn_path::extractFilePath(chosen);
        saveDialogFilterIndex = result.filterIndex;

        const int index = result.filterIndex;
        if (index >= 1 && index <= SAVE_ENTRIES) {
            const std::string fileName = writtenFileName(chosen, SAVE_TABLE[index - 1].extension);
            // Only a file of exactly the name written is replaced, so only such a file counts.
            if (index == saveBMX &&
                (vn_path::fileExistsAsWritten(chosen) || vn_path::fileExistsAsWritten(fileName))) {
                vn_utils::put(66, BMX_REFUSAL);
                continue;
            }
            if (index != saveBMX && vn_path::fileExistsAsWritten(fileName) &&
                !confirmed("Overwrite " + fileName + "?"))
                continue;
            if (!writeSong(program, index, fileName))
                return;
            if (index == saveVantle || index == saveBMX)
                vantle_gui_saved::markSaved(program, fileName);
        }
        vn_utils::put(1, "Saving finished.");
        return;
    }
}
