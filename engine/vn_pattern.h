// Patterns: named blocks of parameter values of one machine, tick by tick.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class Tvn_machine;

// One value per declaration of a group.
using Tvn_param_values = std::vector<std::int32_t>;

struct Tvn_pattern_tick {
    std::vector<Tvn_param_values> CONS;   // per input connection, group 0
    Tvn_param_values GLOBALS;             // group 1
    std::vector<Tvn_param_values> VOICES; // per voice, group 2
};

class Tvn_pattern {
public:
    std::string NAME = "pattern just created";
    std::uint16_t TICKS = 0;
    std::vector<Tvn_pattern_tick> TICK;
    std::int32_t LASTXMLTICK = 0, LASTXMLGROUP = 0, LASTXMLVOICE = 0, LASTXMLINDEX = 0;
    Tvn_machine* MACHINE;

    explicit Tvn_pattern(Tvn_machine* parentMachine);
    Tvn_pattern(const Tvn_pattern&) = delete;
    Tvn_pattern& operator=(const Tvn_pattern&) = delete;
    virtual ~Tvn_pattern() = default;

    // Sets the length, keeping the first ticks; new ticks are empty.
    void SetNumTicks(std::uint16_t newTicks);
    // Brings one group of every tick to the machine's current extent.
    void UpdateNumVoicesInGroup(std::uint8_t groupNum);
    void SetValue(std::int32_t line, std::uint8_t group, std::uint8_t voice, std::uint8_t index,
                  std::int32_t value);
    std::int32_t GetValue(std::int32_t line, std::uint8_t group, std::uint8_t voice,
                          std::uint8_t index) const;
    // Moves the last connection's value sets into slot index and drops the last.
    void RemoveConnection(std::int32_t index);
};

class Tvn_patterns {
public:
    std::uint16_t NUM = 0;
    std::vector<std::unique_ptr<Tvn_pattern>> ITEM;
    Tvn_machine* MACHINE;

    explicit Tvn_patterns(Tvn_machine* parentMachine);
    Tvn_patterns(const Tvn_patterns&) = delete;
    Tvn_patterns& operator=(const Tvn_patterns&) = delete;
    virtual ~Tvn_patterns() = default;

    // Appends an empty pattern of ticks ticks; its index is the old NUM. Raises
    // ERangeError when NUM cannot grow.
    Tvn_pattern* Add(const std::string& name, std::uint16_t ticks);
    // Removes and releases a pattern, moving the last one into its slot.
    void Del(std::int32_t index);
    void UpdateNumVoicesInGroup(std::uint8_t groupNum);
    void RemoveConnection(std::int32_t index);
};
