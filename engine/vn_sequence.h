// Sequences: each machine's tracks of events that place its patterns on the
// song's tick time line.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

class Tvn_machine;

class Tvn_event {
public:
    std::uint32_t TICKON = 0;
    std::uint32_t TICKOFF = 16; // first tick after the event
    std::uint16_t PATTERN = 0;
    std::int32_t OFFSET = 0;
    float SPEED = 1.0f; // pattern ticks per song tick
    Tvn_machine* MACHINE;
    std::int32_t CURREVENTTICK = 0;
    std::int32_t CURRPATTERNTICK = -1;

    explicit Tvn_event(Tvn_machine* parentMachine);
    Tvn_event(const Tvn_event&) = delete;
    Tvn_event& operator=(const Tvn_event&) = delete;
    virtual ~Tvn_event() = default;

    // OFFSET + trunc(eventTick * SPEED).
    std::int32_t GetPatternTickAt(std::int32_t eventTick) const;
    // Sends the pattern row under tick to the machine when the event covers it.
    void gotoTick(std::uint32_t tick);
};

class tvn_events {
public:
    std::int32_t NUM = 0;
    // One empty entry after creation, otherwise exactly NUM entries: walk it by NUM.
    std::vector<std::unique_ptr<Tvn_event>> ITEM;
    Tvn_machine* MACHINE;

    explicit tvn_events(Tvn_machine* parentMachine);
    tvn_events(const tvn_events&) = delete;
    tvn_events& operator=(const tvn_events&) = delete;
    virtual ~tvn_events() = default;

    // Inserts an event, cutting or replacing the events it overlaps; a pattern
    // of 255 or more only erases and returns nullptr.
    Tvn_event* Add(std::uint32_t tickOn, std::uint32_t tickOff, std::uint16_t pattern);
    // Appends an event without looking at the others (for callers that know it
    // overlaps none).
    Tvn_event* append(std::uint32_t tickOn, std::uint32_t tickOff, std::uint16_t pattern);
    // Frees the event at index; the last event moves into its slot.
    void Del(std::int32_t index);
    // Deletes every event playing pattern.
    void DelPattern(std::int32_t pattern);
    // The first event in list order that covers tick, or nullptr.
    Tvn_event* GetEventAt(std::uint32_t tick) const;
};

// Places the events a file lists into one event list, one after the other, with
// the result of tvn_events::Add. An event that starts at or after the end of
// every event before it is appended without searching the list, so events in
// time order are placed in time linear in their number. The caller may change
// the event it was given until its next call; nothing else may change the list
// meanwhile.
class Tvn_eventPlacer {
public:
    explicit Tvn_eventPlacer(tvn_events& events);

    // As events.Add.
    Tvn_event* Add(std::uint32_t tickOn, std::uint32_t tickOff, std::uint16_t pattern);
    // Ends the first event in list order that covers tick there, as setting the
    // TICKOFF of events.GetEventAt(tick) does.
    void endAt(std::uint32_t tick);

private:
    tvn_events& events_;
    // No event but last_ reaches past end_, and none of them is empty unless
    // emptyBefore_ says so.
    std::uint64_t end_ = 0;
    bool emptyBefore_ = false;
    Tvn_event* last_ = nullptr; // the event given out last, while it is in the list

    // Takes last_ into end_ and emptyBefore_.
    void settleLast();
};

class Tvn_sequence {
public:
    std::unique_ptr<tvn_events> EVENTS;
    Tvn_machine* MACHINE;

    explicit Tvn_sequence(Tvn_machine* parentMachine);
    Tvn_sequence(const Tvn_sequence&) = delete;
    Tvn_sequence& operator=(const Tvn_sequence&) = delete;
    virtual ~Tvn_sequence();

    void gotoTick(std::uint32_t tick);
};

class Tvn_sequences {
public:
    std::int32_t NUM = 0;
    // One empty entry after creation, otherwise exactly NUM entries: walk it by NUM.
    std::vector<std::unique_ptr<Tvn_sequence>> ITEM;
    Tvn_machine* MACHINE;

    explicit Tvn_sequences(Tvn_machine* parentMachine);
    Tvn_sequences(const Tvn_sequences&) = delete;
    Tvn_sequences& operator=(const Tvn_sequences&) = delete;
    virtual ~Tvn_sequences() = default;

    Tvn_sequence* Add();
    // Frees the sequence at index; the last sequence moves into its slot.
    void Del(std::int32_t index);
    // Exchanges two sequences; an index outside 0..NUM-1 raises ERangeError.
    void Swap(std::int32_t a, std::int32_t b);
    void gotoTick(std::uint32_t tick);
};
