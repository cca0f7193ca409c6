// The virtual song of a socket instance: machine 0 the built-in master, machine 1
// the hosted machine library. It carries the engine's host info as every
// machine's master info and owns the built-in master's interface. Nothing in it
// renders or steps ticks: the engine does, through the socket's exports.
#pragma once

#include "MachineInterface.h"
#include "vn_hostinfo.h"
#include "vn_socket_machine.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The built-in master's packed global values: volume word, BPM word, TPB byte.
class CMasterCore {
public:
    std::uint8_t globals[5] = {};
};

// The built-in master's machine interface; it is never initialised, ticked or
// rendered.
class CMasterMachine final : public CMachineInterface {
public:
    explicit CMasterMachine(CMasterCore& core);
    CMasterCore& core;
};

class CSong {
public:
    explicit CSong(const std::string& songName);
    ~CSong();
    CSong(const CSong&) = delete;
    CSong& operator=(const CSong&) = delete;

    // Sets the master info's samples per second and initialises dsplib with it.
    void InitDSP(std::int32_t samplesPerSec);
    // Builds machine 0 (the built-in master) and machine 1 (the library at path,
    // with the machine library extension added); the result of machine 1's first
    // load stage.
    bool Load(const std::string& path, std::int32_t size, const void* data);
    CMasterInfo* GetMasterInfo() const { return masterInfo; }
    // Machine index, or nullptr.
    CMachine* machine(std::size_t index) const;

    // The built-in master's description.
    static const CMachineInfo& masterMachineInfo();

    std::string name;
    CMasterInfo* masterInfo = nullptr; // the engine's host-info record
    tvn_hostInfo* hostInfo = nullptr;  // the same record
    std::unique_ptr<CMasterCore> masterCore;
    std::unique_ptr<CMasterMachine> masterMachine;
    std::vector<std::unique_ptr<CMachine>> machines;
};
