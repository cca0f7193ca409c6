// The song's machine list. Machines are known everywhere by their index here.
#pragma once

#include "vn_machine.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class Tvn_song;

class Tvn_machines {
public:
    std::vector<std::unique_ptr<Tvn_machine>> ITEM;
    std::uint16_t NUM = 0;
    Tvn_song* SONG;

    explicit Tvn_machines(Tvn_song* parentSong);
    Tvn_machines(const Tvn_machines&) = delete;
    Tvn_machines& operator=(const Tvn_machines&) = delete;
    virtual ~Tvn_machines();

    // Appends a new machine, placed on the graph's ellipse and coloured. Without
    // libraryAllowed the machine is made as one whose library is missing. A song
    // that already holds vn_song::MACHINES_MAX machines gets none: a level-66
    // message, and the result is null.
    Tvn_machine* Add(std::uint8_t typ, const std::string& dllFullName, bool libraryAllowed = true);
    // The same with a given position and machine data (BMX reader).
    Tvn_machine* Add_BMX(std::uint8_t typ, const std::string& dllFullName, float x, float y,
                         std::uint32_t nMachDataSize, void* nMachData);
    // Exchanges two machines and their indexes in every connection.
    void Swap(std::int32_t a, std::int32_t b);
    // Removes a machine and every connection from it; the last machine moves into
    // its slot and the connections naming it are re-pointed.
    void Del(std::int32_t index);

private:
    // Whether the song holds as many machines as it can; says so when it does.
    bool full(const std::string& dllFullName) const;
    Tvn_machine* append(std::unique_ptr<Tvn_machine> machine);
};
