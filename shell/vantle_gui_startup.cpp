/*
 * Brings the program up: vantle_create moves to the program folder, sends log output to the
 * window, builds a fresh song and machine index, and loads the configuration and metronome
 * samples. It then applies the command line, loads or creates the song and starts it playing.
 * parseCommandLine only records log, log-mode and message steps plus the chosen song file, and
 * applyCommandLine carries them out later. splitQtOptions separates Qt's own options from the
 * program's arguments. registerProgramResources registers the METRO1 to METRO4 samples that
 * vantle_create reads by the same names, and the song as start-up leaves it becomes the baseline
 * for unsaved changes.
 */
#include "vantle_gui_startup.h"

#include "vantle_form.h"
#include "vantle_gui.h"
#include "vantle_gui_saved.h"
#include "vn_atomic.h"
#include "vn_edit.h"
#include "vn_errors.h"
#include "vn_gui_button.h"
#include "vn_import.h"
#include "vn_index.h"
#include "vn_machine.h"
#include "vn_machines.h"
#include "vn_messagebox.h"
#include "vn_path.h"
#include "vn_render.h"
#include "vn_resource.h"
#include "vn_sequence.h"
#include "vn_song.h"
#include "vn_splash.h"
#include "vn_transport.h"
#include "vn_utils.h"
#include "vn_xml.h"

#include <Qsci/qsciscintilla.h>

#include <QFile>
#include <QtGlobal>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <unistd.h>

// Q_INIT_RESOURCE must be used outside any namespace.
static void initShellResources() {
    Q_INIT_RESOURCE(vantle_gui);
}

namespace vantle_gui_startup {
namespace {

// Lines of the help text and of the error messages are joined with a bare carriage return.
const char* const CR = "\r";

// Only ASCII A to Z are changed; every other byte, non-ASCII ones included, passes through
// unchanged.
std::string lowerCase(std::string_view s) {
    std::string lower(s);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

// A decimal integer with an optional sign, nothing else, within 32 bits.
bool decimalValue(const std::string& text, std::int32_t& value) {
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty())
        return false;
    // The magnitude is checked after each digit, so a long run of digits stops before the 64-bit
    // value could overflow; 2^31 itself is let through because it is valid as the negative bound.
    std::int64_t magnitude = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return false;
        magnitude = magnitude * 10 + (c - '0');
        if (magnitude > std::int64_t{1} << 31)
            return false;
    }
    const std::int64_t signedValue = negative ? -magnitude : magnitude;
    // Example: "-2147483648" ends with magnitude 2147483648 and becomes INT32_MIN, while
    // "+2147483648" passes the loop but is refused here. A bare sign or an empty string was
    // already refused above.
    if (signedValue > INT32_MAX || signedValue < INT32_MIN)
        return false;
    value = static_cast<std::int32_t>(signedValue);
    return true;
}

// Names are compared exactly and are already lower-cased; this only decides whether a '/' argument
// is a switch or a path.
bool isSwitchName(const std::string& name) {
    static const std::array<const char*, 6> names = {"help", "h", "?", "nosplash", "console", "firstrun"};
    for (const char* known : names)
        if (name == known)
            return true;
    return false;
}

// Each step builder fills only the fields its kind uses; the others keep their defaults.
Tvn_commandline_step logStep(std::uint8_t level, std::string text) {
    Tvn_commandline_step step;
    step.kind = Tvn_commandline_step::log;
    step.level = level;
    step.text = std::move(text);
    return step;
}

Tvn_commandline_step messageStep(std::string text) {
    Tvn_commandline_step step;
    step.kind = Tvn_commandline_step::message;
    step.text = std::move(text);
    return step;
}

Tvn_commandline_step logModeStep(std::int32_t logMode) {
    Tvn_commandline_step step;
    step.kind = Tvn_commandline_step::setLogMode;
    step.logMode = logMode;
    return step;
}

const char* const DEMO_SONG = "Demos\\Ferrox-Glide.bmx";

// A relative song path names a file of the folder the program was started in
// when one is there; otherwise (the demo song of the program folder) it stays.
std::string songPath(const std::string& songFile, const std::string& startFolder) {
    // Absolute paths, an unknown start folder and the demo path come back unchanged. Example:
    // start folder /home/u and "a.bmx" give "/home/u/a.bmx" if that file exists, otherwise
    // "a.bmx", which after vantle_create's chdir resolves against the program folder.
    if (songFile.empty() || songFile.front() == '/' || startFolder.empty() || songFile == DEMO_SONG)
        return songFile;
    const std::string started = startFolder + "/" + songFile;
    return vn_path::fileExists(started) ? started : songFile;
}

} // namespace

std::string helpText() {
    const std::array<std::string, 11> lines = {
        GUI_VERSION,
        "",
        "Command line parameters:",
        "",
        "/help, h, ? - show this help",
        "/console=[0..255] - Console output (0=no log, +1=console, +4=popups, +128=logfile)",
        "",
        "e.g.:",
        "vantle_gui.exe /console=129 funkyBeats.bmx",
        "= load \"funkyBeats.bmx\", log to log-file AND to console.",
        ""};
    // CR separates the lines rather than ending them; because the last entry is empty, the text
    // still ends with one CR.
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0)
            text += CR;
        text += lines[i];
    }
    return text;
}

Tvn_commandline parseCommandLine(const std::vector<std::string>& arguments,
                                 const std::function<bool(const std::string&)>& fileExists,
                                 const std::string& programFolder) {
    Tvn_commandline result;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // Every argument, even an empty one, is logged before it is interpreted.
        result.steps.push_back(
            logStep(0, "init: Command Line Parameter #" + std::to_string(i + 1) + " = [" + argument + "]"));
        if (argument.empty())
            continue;
        if (argument.front() == '-' || argument.front() == '/') {
            // Name and value are both lower-cased and trimmed, and without '=' the value is empty.
            // Example: "/Console = 129" gives name "console" and value "129".
            const std::string s = lowerCase(vn_utils::trim(std::string_view(argument).substr(1)));
            const std::size_t p = s.find('=');
            const std::string name(vn_utils::trim(std::string_view(s).substr(0, p)));
            const std::string value(p == std::string::npos
                                        ? std::string_view()
                                        : vn_utils::trim(std::string_view(s).substr(p + 1)));
            // Paths start with '/' here: an existing file, or anything that is not
            // a switch name, is a song file.
            if (argument.front() == '/' && (fileExists(argument) || !isSwitchName(name))) {
                result.songFile = argument;
                continue;
            }
            result.steps.push_back(logStep(1, " * parameter [" + name + "] argument [" + value + "]..."));
            // help queues a message with the full help text; nosplash produces no step beyond the
            // log line above.
            if (name == "help" || name == "h" || name == "?") {
                result.steps.push_back(messageStep(helpText()));
            } else if (name == "nosplash") {
                // accepted
            } else if (name == "console") {
                // A missing or malformed value, such as "/console", "/console=abc" or a number
                // outside 32 bits, sets log mode 0 and queues an explanation.
                std::int32_t logMode = 0;
                if (decimalValue(value, logMode)) {
                    result.steps.push_back(logModeStep(logMode));
                } else {
                    result.steps.push_back(logModeStep(0));
                    result.steps.push_back(messageStep(std::string("console=[number]") + CR + CR +
                                                       "You said: " + value +
                                                       " - and that's not a valid number."));
                }
            } else if (name == "firstrun") {
                // programFolder and the demo path are joined as they are; when that file is
                // absent, the song file chosen by any earlier argument is cleared.
                result.songFile = fileExists(programFolder + DEMO_SONG) ? DEMO_SONG : "";
            } else {
                result.steps.push_back(
                    messageStep("Unknown Command Line Parameter: [" + name + "] = [" + value + "]"));
            }
        } else if (!vn_utils::trim(argument).empty()) {
            // A later song argument replaces an earlier one, and it is stored untrimmed.
            result.songFile = argument;
        }
    }
    return result;
}

void applyCommandLine(const Tvn_commandline& commandLine) {
    // Steps run in the order parseCommandLine recorded them, so log lines, log-mode changes and
    // message boxes interleave as the arguments did.
    for (const Tvn_commandline_step& step : commandLine.steps) {
        switch (step.kind) {
        case Tvn_commandline_step::log:
            vn_utils::put(step.level, step.text);
            break;
        case Tvn_commandline_step::setLogMode:
            vn_utils::LOGMODE.store(step.logMode);
            break;
        case Tvn_commandline_step::message:
            vn_messagebox::show(step.text, GUI_VERSION, vn_messagebox::MB_OK);
            break;
        }
    }
}

Tvn_split_arguments splitQtOptions(const std::vector<std::string>& arguments) {
    // Qt's own options: those that take the next argument as their value, those
    // that may carry it after '=', and plain flags.
    static const std::array<std::string_view, 12> withValue = {
        "platform",        "platformpluginpath", "platformtheme", "plugin",
        "qwindowgeometry", "qwindowicon",        "qwindowtitle",  "session",
        "display",         "geometry",           "style",         "stylesheet"};
    static const std::array<std::string_view, 3> withEquals = {"style", "stylesheet", "qmljsdebugger"};
    static const std::array<std::string_view, 2> flags = {"reverse", "widgetcount"};

    Tvn_split_arguments result;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // Only a '-' or '--' prefix can mark a Qt option; '/' arguments and bare words always go
        // to the program.
        std::string_view option = argument;
        if (option.starts_with("--"))
            option.remove_prefix(2);
        else if (option.starts_with("-"))
            option.remove_prefix(1);
        else
            option = {};
        bool isQt = false;
        bool takesNext = false;
        if (!option.empty()) {
            for (std::string_view name : flags)
                isQt = isQt || option == name;
            // The '=' form needs at least one character after '=', so "-style=" alone is not taken
            // as Qt's.
            for (std::string_view name : withEquals)
                isQt = isQt || (option.size() > name.size() + 1 && option.starts_with(name) &&
                                option[name.size()] == '=');
            // A name that takes a value counts as Qt's only when another argument follows, and it
            // then consumes that argument. Example: ["-style", "fusion", "a.bmx"] gives qt
            // ["-style", "fusion"] and program ["a.bmx"], while a trailing "-style" stays with the
            // program.
            for (std::string_view name : withValue)
                if (option == name && i + 1 < arguments.size())
                    isQt = takesNext = true;
        }
        if (!isQt) {
            result.program.push_back(argument);
            continue;
        }
        result.qt.push_back(argument);
        if (takesNext)
            result.qt.push_back(arguments[++i]);
    }
    return result;
}

int registerProgramResources() {
    // The compiled-in resources must be initialised before the ":/resources/" files can be opened.
    initShellResources();
    int found = 0;
    for (int i = 1; i <= 4; ++i) {
        const std::string name = "METRO" + std::to_string(i);
        QFile file(QStringLiteral(":/resources/%1.raw").arg(QString::fromLatin1(name.data())));
        // A missing sample is skipped, so the return value counts the METRO files found, from 0 to
        // 4.
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray bytes = file.readAll();
        vn_resource::registerResource(name, "RAW",
                                      std::string(bytes.constData(), static_cast<std::size_t>(bytes.size())));
        ++found;
    }
    return found;
}

std::unique_ptr<Tvn_index> loadMachineIndex(const std::string& gearFolder) {
    const char* const fileName = "Vantle_index.xml";
    vn_utils::put(0, "init: Searching for machine index (Vantle_index.xml)...");
    auto index = std::make_unique<Tvn_index>();
    // The file name is relative, so it is looked up in the current folder, which vantle_create has
    // already set to the program folder.
    if (vn_path::fileExists(fileName)) {
        vn_utils::put(1, "init: machine index found, loading...");
        try {
            Tvn_xml xml;
            xml.loadFromFile(fileName);
            // A file without a root element still returns an empty index as loaded, with no
            // rebuild.
            if (xml.ROOT)
                index->fromXML(*xml.ROOT, gearFolder);
            vn_utils::put(0, "init: machine index loaded.");
            return index;
        } catch (const std::exception& error) {
            // The index is a catalogue: without it the program still plays.
            vn_utils::put(66, std::string("init: machine index [") + fileName +
                                  "] cannot be read: " + vn_errors::describe(error));
            // A failed read starts again from an empty index, so nothing partly read is kept, and
            // then falls through to the rebuild.
            index = std::make_unique<Tvn_index>();
        }
    } else {
        vn_utils::put(1, "init: machine index not found, re-building new one from GEAR-Directory...");
    }
    // The rebuild adds two top-level categories and then scans the gear folder's Generators and
    // Effects subfolders, whose paths use backslash separators.
    index->addCategory("Your Generators", 0);
    index->addCategory("Your Effects", 0);
    const std::string generators = gearFolder + "\\Generators\\";
    const std::string effects = gearFolder + "\\Effects\\";
    vn_utils::put(0, "init: machine index adding [" + generators + "]...");
    index->scanDirectory(generators, 1, 1);
    vn_utils::put(0, "init: machine index adding [" + effects + "]...");
    index->scanDirectory(effects, 2, 2);
    vn_utils::put(0, "init: machine index rebuilded.");
    return index;
}

void vantle_create(Tvantle_form& form) {
    vantle_gui::Tvn_program& program = vantle_gui::program();

    // 1. The program's folder is the current folder. Song paths on the command
    // line are relative to the folder the program was started in.
    std::string startFolder;
    // getcwd with a null buffer allocates the string, which is released with free. If it fails,
    // the start folder stays empty and relative song paths are not redirected.
    if (char* current = ::getcwd(nullptr, 0)) {
        startFolder = current;
        std::free(current);
    }
    const std::string folder = vn_path::programFolder();
    // Failure is fatal: errno becomes an I/O error code and is thrown as EInOutError before the
    // song is created.
    if (::chdir(folder.c_str()) != 0) {
        const std::uint16_t code = vn_utils::ioErrorCode(errno, 3);
        throw EInOutError(code, vn_utils::ioErrorText(code) + " on ChDir(" + folder + ")");
    }

    // 2. From here on log lines reach the window.
    vn_utils::onPut.store(&vantle_gui::guiPut);

    // 3., 4. The song and its hooks.
    vn_utils::put(1, vn_utils::ENGINE_ID);
    vn_utils::put(1, "engine-init (vantle_create): Tvn_song.create...");
    if (program.song) {
        // A start-up that runs again replaces the song: no driver may render it then.
        vn_render::setProgramSong(nullptr);
    }
    // The old song is replaced and destroyed only after the renderer has dropped it, and the new
    // one is handed to the renderer only once its hooks and transport are set.
    program.song = std::make_unique<Tvn_song>();
    Tvn_song& song = *program.song;
    vn_edit::setMasterHooks(song, &vantle_gui::songOnMasterChange, &vantle_gui::songOnMasterTick);
    vn_transport::setRender(song, false);
    vn_transport::setPlaying(song, false);
    vn_transport::setBufferSize(song, program.bufferSize);
    vn_render::setProgramSong(&song);

    // 5. The machine index.
    program.machineIndex = loadMachineIndex(song.BUZZGEARDIR);

    // 6. Colours, settings, audio driver (render flag off), panel layout, MIDI.
    vn_utils::put(10, "init: Loading Config File...");
    // The configuration loads after the index and before the command line, so command-line
    // log-mode steps are applied after it.
    form.loadConfigAction1Execute();

    // 7. The speaking metronome.
    vn_utils::put(1, "init: Loading speaking metronome...");
    {
        std::vector<TvariableBuffer> metro(4);
        for (int i = 0; i < 4; ++i) {
            vn_utils::put(1, "Loading metronome step " + std::to_string(i));
            // These names match the ones registerProgramResources registers.
            metro[static_cast<std::size_t>(i)] = vn_utils::resourceAsSamples("METRO" + std::to_string(i + 1));
            vn_utils::put(1, "metronome step " + std::to_string(i) +
                                 " length=" + std::to_string(metro[static_cast<std::size_t>(i)].size()));
        }
        vn_edit::setMetronomeSamples(song, metro);
    }

    // 8. The command line.
    const std::vector<std::string>& arguments = form.commandLineArguments;
    vn_utils::put(10, "init: Command Line Parameters (count=" + std::to_string(arguments.size()) + ")...");
    if (arguments.empty())
        vn_utils::put(2, "init: Command Line Parser: No parameters given.");
    // Paths are checked relative to the current folder, which is now the program folder.
    const Tvn_commandline commandLine = parseCommandLine(
        arguments, [](const std::string& path) { return vn_path::fileExists(path); }, folder);
    applyCommandLine(commandLine);

    // 9. The song of the command line, or an empty song with its master.
    vn_utils::put(10, "init: Command Line Song Loader...");
    // Views are told before the machines change, and machinesChanged tells them again once the
    // song, its master and the current machine are settled.
    emit program.machinesAboutToBeReplaced();
    const std::string songFile =
        commandLine.songFile.empty() ? std::string() : songPath(commandLine.songFile, startFolder);
    if (!songFile.empty()) {
        form.openDialogFileName = songFile;
        vn_edit::addFromFile(song, songFile);
    } else {
        vn_utils::put(0, "init: command line song loader: No parameter given, loading demo...");
        song.emptySong(true);
    }
    // A song file that brought no master (missing, a folder, no reader, or one
    // without it) gets an empty song's master; what it loaded stays.
    const std::int32_t loaded = song.MACHINES->NUM;
    vn_import::findMaster(song, "Master");
    if (song.MACHINES->NUM != loaded)
        vn_utils::put(10, "init: [" + songFile + "] brought no master; the song has an empty song's master");

    // 10. The machine the user works on: the first one with a sequence.
    vantle_gui::resetCurrentMachine();
    emit program.machinesChanged();

    // 11. The song's info text.
    vn_utils::put(0, "init: showing songInfo...");
    if (form.SynMemo1)
        form.showSongInfo();

    // 12. Render order and host info.
    vn_utils::put(1, "init: song.createRendertree...");
    // The render order is rebuilt only after the master is ensured and the current machine chosen,
    // and the buffer size is set again afterwards.
    vn_edit::rebuildRenderOrder(song);
    vn_utils::put(1, "init: song.updateHostInfo...");
    vn_transport::setBufferSize(song, program.bufferSize);

    // 13. The views show the song.
    vn_utils::put(10, "Init: Repaint...");
    if (program.machView)
        program.machView->repaint();
    if (QWidget* sequenceEditor = program.seqView) {
        // The editor's columns come from the loaded song (a stand-in has none).
        if (sequenceEditor->metaObject()->indexOfMethod("buildColumns()") >= 0)
            QMetaObject::invokeMethod(sequenceEditor, "buildColumns");
        sequenceEditor->repaint();
        sequenceEditor->setFocus();
    }

    // 14. Play from the start.
    vn_utils::put(1, "init: rewind");
    vn_transport::rewindAndPlay(song);
    // The play button mirrors the PLAYING flag that rewindAndPlay left, read with a relaxed load.
    if (form.playButt)
        form.playButt->setChecked(loadRelaxed(song.HOSTINFO.PLAYING));

    // What quitting compares with.
    vantle_gui_saved::markSaved(program, songFile);

    // 15. Done.
    vn_utils::put(10, "Initialization finished.");
    // The splash, when visible, is hidden and closed only after the unsaved-changes baseline has
    // been taken.
    if (program.splashForm && program.splashForm->isVisible()) {
        program.splashForm->hide();
        program.splashForm->close();
    }
    vn_utils::put(10, "ready to rok.");
}

} // namespace vantle_gui_startup
