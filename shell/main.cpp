// vantle_gui: the interactive program.
#include "vantle_form.h"
#include "vantle_gui.h"
#include "vantle_gui_indexview.h"
#include "vantle_gui_startup.h"
#include "vn_audiodriver.h"
#include "vn_editors.h"
#include "vn_guard.h"
#include "vn_gui_messagebox.h"
#include "vn_machineviews.h"
#include "vn_midi_io.h"
#include "vn_render.h"
#include "vn_song.h"
#include "vn_utils.h"

#include <string>
#include <vector>

#ifdef __SANITIZE_ADDRESS__
// LeakSanitizer, in the sanitizer build: D-Bus (reached through Qt's platform
// services) keeps its connection data until exit, which is no leak of ours.
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libdbus-1.so\n";
}
#endif

int main(int argc, char** argv) {
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i)
        arguments.emplace_back(argv[i]);
    // Qt sees only its own options; the start-up reads the rest.
    const vantle_gui_startup::Tvn_split_arguments split = vantle_gui_startup::splitQtOptions(arguments);
    std::vector<std::string> qtStrings;
    qtStrings.emplace_back(argc > 0 ? argv[0] : "vantle_gui");
    qtStrings.insert(qtStrings.end(), split.qt.begin(), split.qt.end());
    std::vector<char*> qtArgv;
    for (std::string& text : qtStrings)
        qtArgv.push_back(text.data());
    qtArgv.push_back(nullptr);
    int qtArgc = static_cast<int>(qtStrings.size());

    vn_utils::vn_utils_init();
    vantle_gui_startup::registerProgramResources();
    vn_machineviews::registerViews();
    vn_editors::registerViews();
    Tvn_gui_indexview::registerView();

    Tvn_application app(qtArgc, qtArgv.data());
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Vantle GUI"));
    vn_gui_messagebox::install();

    int result = 0;
    {
        Tvantle_form vantle_form;
        vantle_form.commandLineArguments = split.program;
        vantle_form.show();
        // The heartbeat's first tick (1000 ms, once the window shows) runs the start-up.
        result = app.exec();
    }

    // The driver stops before the song it renders goes; MIDI devices close while
    // the application still exists.
    vantle_gui::Tvn_program& program = vantle_gui::program();
    program.midiIn.reset();
    program.midiOut.reset();
    vn_render::setProgramSong(nullptr);
    program.audiodriver.reset();
    program.song.reset();
    vn_gui_messagebox::uninstall();
    return result;
}
