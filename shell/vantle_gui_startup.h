// The interactive program's start-up: the command-line parser and the sequence
// that creates the song, loads the configuration and starts playback.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class Tvantle_form;
class Tvn_index;

namespace vantle_gui_startup {

// One effect of the command line, in the order the arguments give them.
struct Tvn_commandline_step {
    enum Kind { log, setLogMode, message };
    Kind kind = log;
    std::uint8_t level = 0;   // log
    std::int32_t logMode = 0; // setLogMode
    std::string text;         // log, message
    bool operator==(const Tvn_commandline_step&) const = default;
};

struct Tvn_commandline {
    std::vector<Tvn_commandline_step> steps;
    std::string songFile; // empty: none
};

// The help text shown by the help switch (lines separated by single CR).
std::string helpText();

// Reads the arguments (without the program name). fileExists answers for paths;
// programFolder (with a trailing '/') is where the firstrun switch looks for its
// demo song.
Tvn_commandline parseCommandLine(const std::vector<std::string>& arguments,
                                 const std::function<bool(const std::string&)>& fileExists,
                                 const std::string& programFolder);

// Runs the steps of a parsed command line: log lines through vn_utils::put, the
// log mode into LOGMODE, messages as message boxes.
void applyCommandLine(const Tvn_commandline& commandLine);

// Splits the process arguments (without the program name) into Qt's own options
// (with their values) and the program's arguments. Only options Qt knows are
// given to Qt; everything else stays with the program, in order.
struct Tvn_split_arguments {
    std::vector<std::string> qt;
    std::vector<std::string> program;
};
Tvn_split_arguments splitQtOptions(const std::vector<std::string>& arguments);

// Registers the program's raw resources (the speaking metronome's samples
// METRO1 to METRO4) from the embedded resource files; returns how many it found.
int registerProgramResources();

// The machine index of the start-up: Vantle_index.xml of the current folder,
// or, without it, one built from the Gear folder's Generators and Effects. A
// file that cannot be read is reported (level 66) and the index is rebuilt.
std::unique_ptr<Tvn_index> loadMachineIndex(const std::string& gearFolder);

// The start-up sequence (run once by the heartbeat's first tick).
void vantle_create(Tvantle_form& form);

} // namespace vantle_gui_startup
