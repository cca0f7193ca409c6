// A temporary program folder for a benchmark's in-process machines: the
// machine library files, a quiet log, and the socket module registered with
// the benchmark's exports. Undone when it goes.
#pragma once

#include <string>
#include <utility>
#include <vector>

class BenchProgramFolder {
public:
    // machineFiles are paths below the folder ("Gear/Generators/Constant.so");
    // exports name the socket exports the machines answer ("create" and "init"
    // at least); each other of the fifteen that is not given does nothing
    // (getParam 0, getOutput silence, ping x).
    BenchProgramFolder(const std::vector<std::string>& machineFiles,
                       const std::vector<std::pair<std::string, void*>>& exports);
    ~BenchProgramFolder();
    BenchProgramFolder(const BenchProgramFolder&) = delete;
    BenchProgramFolder& operator=(const BenchProgramFolder&) = delete;

    // With a trailing separator.
    const std::string& folder() const { return folder_; }

private:
    std::string folder_;
};
