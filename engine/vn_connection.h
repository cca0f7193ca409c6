// Connections into a machine: audio connections and parameter links. A
// connection is stored at its target and names its source by machine index.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

class Tvn_machine;

class Tvn_connection {
public:
    std::uint8_t TYP = 0; // 0 audio, 1 parameter link
    std::int32_t FROMMACHINE = 0;
    std::int32_t FROMGROUP = 0, FROMVOICE = 0, FROMINDEX = 0;
    std::int32_t TOGROUP = 0, TOVOICE = 0, TOINDEX = 0;
    float MIN = 0.0f;
    float MAX = 1.0f;
    std::atomic<float> MULT{1.0f}; // amplitude, 1.0 = unity
    std::atomic<float> POS{0.5f};  // pan, 0 left .. 1 right
    Tvn_machine* MACHINE;          // the target

    explicit Tvn_connection(Tvn_machine* parentMachine);
    Tvn_connection(const Tvn_connection&) = delete;
    Tvn_connection& operator=(const Tvn_connection&) = delete;
    virtual ~Tvn_connection();
};

class Tvn_connections {
public:
    std::int32_t NUM = 0;
    std::vector<std::unique_ptr<Tvn_connection>> ITEM;
    Tvn_machine* MACHINE;

    explicit Tvn_connections(Tvn_machine* parentMachine);
    Tvn_connections(const Tvn_connections&) = delete;
    Tvn_connections& operator=(const Tvn_connections&) = delete;
    virtual ~Tvn_connections() = default;

    // The audio connection from fromMachine: the existing one, or a new one.
    Tvn_connection* Add(std::int32_t fromMachine);
    // A new connection from fromMachine, appended whatever the list holds (links).
    Tvn_connection* Append(std::int32_t fromMachine);
    // Removes the last connection of any type from fromMachine; the last
    // connection moves into its slot. The caller resizes the patterns.
    void Del(std::int32_t fromMachine);

    // Removes the connection at index, moving the last one into its slot; the
    // target's patterns move their value sets the same way, so each connection
    // keeps its amplitude and pan values. The patterns are brought to the
    // connection count first and hold NUM sets afterwards. An index outside
    // 0..NUM-1 raises ERangeError.
    void Remove(std::int32_t index);
    // Removes every connection from fromMachine, as Remove does.
    void RemoveAllFrom(std::int32_t fromMachine);
};
