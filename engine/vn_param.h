// Parameter declarations: one list per parameter group of a machine.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

// Groups of a machine's parameters; a parameter is addressed as (group, voice, index).
inline constexpr int GROUP_CONS = 0;    // one value set per input connection
inline constexpr int GROUP_GLOBALS = 1; // voice ignored
inline constexpr int GROUP_VOICES = 2;  // one value set per voice (track)
inline constexpr int GROUP_ATTRIBS = 3; // attributes, not held in patterns

// One declaration: the machine interface's parameter record plus a MIDI role.
// The record owns its NAME and DESC copies.
struct tvn_param_info {
    std::uint8_t TYP = 0; // 0 note, 1 switch, 2 byte, 3 word
    char* NAME = nullptr;
    char* DESC = nullptr;
    std::int32_t MINVAL = 0;
    std::int32_t MAXVAL = 0;
    std::int32_t NOVAL = 0;
    std::int32_t FLAGS = 0;
    std::int32_t DEFVAL = 0;
    std::int32_t ROLE = 0; // MIDI controller number; 9 stands for notes

    tvn_param_info() = default;
    tvn_param_info(const tvn_param_info&) = delete;
    tvn_param_info& operator=(const tvn_param_info&) = delete;
    ~tvn_param_info();

    // Replace NAME or DESC with a zero-terminated copy of text.
    void setName(std::string_view text);
    void setDesc(std::string_view text);
};

class Tvn_paramDecls {
public:
    std::uint16_t NUM = 0;
    std::vector<std::unique_ptr<tvn_param_info>> ITEM;

    Tvn_paramDecls() = default;
    Tvn_paramDecls(const Tvn_paramDecls&) = delete;
    Tvn_paramDecls& operator=(const Tvn_paramDecls&) = delete;
    virtual ~Tvn_paramDecls() = default;

    // Appends a new, empty declaration and returns it for the caller to fill.
    tvn_param_info* Add();
    // Frees every declaration; NUM becomes 0.
    void Clear();
};
