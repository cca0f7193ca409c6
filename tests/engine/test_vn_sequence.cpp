/*
 * Tests the sequence engine on a bare master machine. tvn_events keeps events in insertion order,
 * and its Add cuts or replaces the events it overlaps. Tvn_eventPlacer must build the same list as
 * Add plus end marks. Tvn_event maps a song tick to a pattern row through OFFSET and SPEED.
 * Tvn_sequences::gotoTick plays each sequence's row into the master, and the tests see the result
 * through the tempo and connection values it sets. Log counts come from the base fixture's
 * captured log.
 */
#include "vn_errors.h"
#include "vn_machine.h"
#include "vn_sequence.h"
#include "vn_song.h"
#include "vn_test_support.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

// An event reduced to start, end and pattern, with field-by-field equality, so that a whole list
// can be checked in one comparison.
struct Span {
    std::uint32_t on, off;
    std::uint16_t pattern;
    bool operator==(const Span&) const = default;
};

// Lets googletest print a Span as (on, off, pattern) in failure messages.
void PrintTo(const Span& s, std::ostream* os) {
    *os << "(" << s.on << ", " << s.off << ", " << s.pattern << ")";
}

// Reads only the first NUM slots in list order; ITEM can hold a spare slot past NUM.
std::vector<Span> spans(const tvn_events& events) {
    std::vector<Span> result;
    for (std::int32_t i = 0; i < events.NUM; ++i) {
        const Tvn_event& e = *events.ITEM[static_cast<std::size_t>(i)];
        result.push_back({e.TICKON, e.TICKOFF, e.PATTERN});
    }
    return result;
}

constexpr std::uint8_t BPM = 1; // the master's "Master BPM" global

class SequenceTest : public vn_test::EngineTest {
protected:
    Tvn_song song;
    Tvn_machine master{&song, MT_MASTER, "Master", 0, nullptr};

    // Only what the test itself causes is looked at.
    void SetUp() override { log.clear(); }

    // A pattern of the master whose ticks in bpmByTick hold that tempo.
    Tvn_pattern* tempoPattern(std::uint16_t ticks, const std::vector<std::pair<int, int>>& bpmByTick) {
        // Each listed tick gets the BPM global (group 1, index 0); the other rows stay empty and
        // send no tempo when played.
        Tvn_pattern* pattern = master.PATTERNS->Add("tempo", ticks);
        for (const auto& [tick, bpm] : bpmByTick)
            pattern->SetValue(tick, 1, 0, BPM, bpm);
        return pattern;
    }

    // Steps the master's sequences to tick with the tempo cleared first; the
    // tempo afterwards is what the tick sent (0 for nothing).
    int bpmSentAt(std::uint32_t tick) {
        // Clearing first makes a 0 afterwards mean that no row at this tick set a tempo.
        song.HOSTINFO.BEATSPERMIN = 0;
        master.SEQUENCES->gotoTick(tick);
        return song.HOSTINFO.BEATSPERMIN;
    }
};

// ---- tvn_events ----------------------------------------------------------------

struct AddCase {
    const char* name;
    std::vector<Span> before;
    Span added;
    // False for erasing patterns (255 and above), where Add returns nullptr.
    bool returnsEvent;
    std::vector<Span> after; // in list order
};

TEST_F(SequenceTest, AddCutsAndReplacesOverlappedEvents) {
    // high lies above the int32 range, so the cases using it fail if ticks are compared as signed.
    constexpr std::uint32_t high = 0x90000000u;
    // Across these cases, Add shortens an earlier event that runs into the new start and removes
    // one with the same start. The new event is itself cut where a later-starting event begins,
    // and it goes at the back. For example, {8, 24} cuts {0, 16} to {0, 8} and is cut to {8, 16}
    // by {16, 48}.
    const AddCase cases[] = {
        {"later event cuts the earlier one", {{0, 32, 0}}, {16, 48, 1}, true, {{0, 16, 0}, {16, 48, 1}}},
        {"new event inside one and before another",
         {{0, 16, 0}, {16, 48, 1}},
         {8, 24, 2},
         true,
         {{0, 8, 0}, {16, 48, 1}, {8, 16, 2}}},
        {"same start replaces", {{16, 48, 1}}, {16, 32, 3}, true, {{16, 32, 3}}},
        {"pattern 255 only erases", {{0, 16, 0}}, {4, 10, 255}, false, {{0, 4, 0}}},
        {"pattern above 255 only erases", {{0, 16, 0}}, {0, 10, 300}, false, {}},
        // The emptied event at slot 1 is replaced by the last one, which must be
        // visited too, or the new event would run over it.
        {"slot revisited after a deletion",
         {{0, 16, 0}, {16, 32, 1}, {32, 48, 2}},
         {16, 40, 3},
         true,
         {{0, 16, 0}, {32, 48, 2}, {16, 32, 3}}},
        {"last event replaced", {{0, 8, 0}, {8, 16, 1}}, {8, 12, 2}, true, {{0, 8, 0}, {8, 12, 2}}},
        {"ticks compare unsigned", {{0, high, 0}}, {0x10, 0x20, 1}, true, {{0, 0x10, 0}, {0x10, 0x20, 1}}},
        {"unsigned range end",
         {{high + 8, 0xFFFFFFFFu, 0}},
         {high, 0xFFFFFFF0u, 1},
         true,
         {{high + 8, 0xFFFFFFFFu, 0}, {high, high + 8, 1}}},
        {"event entirely inside the range is left alone",
         {{20, 24, 0}},
         {10, 40, 1},
         true,
         {{20, 24, 0}, {10, 20, 1}}},
    };
    // Each case starts from a fresh list, so no result depends on an earlier case.
    for (const AddCase& c : cases) {
        SCOPED_TRACE(c.name);
        tvn_events events(&master);
        for (const Span& s : c.before)
            ASSERT_NE(events.Add(s.on, s.off, s.pattern), nullptr);
        // Confirms that the starting events did not cut each other, so only the added event
        // explains any change.
        ASSERT_EQ(spans(events), c.before);
        Tvn_event* added = events.Add(c.added.on, c.added.off, c.added.pattern);
        EXPECT_EQ(spans(events), c.after);
        // NUM and the slot count must agree after Add: no spare slot is left, unlike in a fresh
        // list.
        EXPECT_EQ(events.NUM, static_cast<std::int32_t>(c.after.size()));
        EXPECT_EQ(events.ITEM.size(), c.after.size());
        if (c.returnsEvent) {
            ASSERT_NE(added, nullptr);
            // The added event is always the last slot, whatever it cut.
            EXPECT_EQ(added, events.ITEM.back().get());
            EXPECT_EQ(added->MACHINE, &master);
            EXPECT_EQ(added->OFFSET, 0);
            EXPECT_EQ(added->SPEED, 1.0f);
            // The pattern position starts at -1, as for an event not yet played.
            EXPECT_EQ(added->CURRPATTERNTICK, -1);
        } else {
            EXPECT_EQ(added, nullptr);
        }
    }
}

// Files list events in time order mostly, but not always: the placer gives the
// list that Add and GetEventAt give, also when the caller changes the event it
// got (as the song reader sets the stored end), for events out of order,
// overlapping, empty or erasing, and for ends without a new event (a file's
// end mark) that shorten earlier events, some to nothing.
TEST_F(SequenceTest, ThePlacerGivesTheListThatAddGives) {
    // A fixed seed and a linear congruential step give the same 300 rounds on every run, so a
    // failure can be replayed by its round number. The shift drops the step's low bits.
    std::uint32_t seed = 12345;
    auto next = [&seed](std::uint32_t range) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % range;
    };
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        // Each round adds two sequences to the master. expected is driven through Add and
        // GetEventAt, placed through the placer, and the lists must match after every step.
        Tvn_sequence& expected = *master.SEQUENCES->Add();
        Tvn_sequence& placed = *master.SEQUENCES->Add();
        // Some lists start with events, an empty one among them.
        if (round % 3 == 0) {
            for (Tvn_sequence* sequence : {&expected, &placed}) {
                sequence->EVENTS->Add(4, 12, 1);
                // The second event's end is set to its start, so these lists also begin with an
                // empty event.
                sequence->EVENTS->Add(20, 24, 2)->TICKOFF = 20;
            }
        }
        Tvn_eventPlacer placer(*placed.EVENTS);
        // On the expected side, the event covering at is cut to end there; the placer must reach
        // the same list by itself.
        auto endAt = [&](std::uint32_t at) {
            if (Tvn_event* running = expected.EVENTS->GetEventAt(at))
                running->TICKOFF = at;
            placer.endAt(at);
        };
        std::uint32_t tick = 0;
        const int steps = 1 + static_cast<int>(next(40));
        for (int step = 0; step < steps; ++step) {
            // Mostly forward in time, sometimes back; some lengths cut, some empty.
            tick = next(8) == 0 ? next(tick + 1) : tick + next(24);
            const std::uint32_t length = next(6) == 0 ? 0 : 1 + next(32);
            // About one step in twelve uses the erasing pattern 255.
            const auto pattern = static_cast<std::uint16_t>(next(12) == 0 ? 255 : next(4));
            // 0 ends at the tick before adding, 1 stretches the added event 40 ticks on, 2 empties
            // it, 3 only ends, and 4 just adds.
            const int change = static_cast<int>(next(5));
            if (change == 3) {
                // Only an end, at the tick or at the start of an event, which empties it.
                const tvn_events& events = *expected.EVENTS;
                const bool atStart = events.NUM > 0 && next(2) == 0;
                endAt(atStart ? events.ITEM[next(static_cast<std::uint32_t>(events.NUM))]->TICKON : tick);
                ASSERT_EQ(spans(*placed.EVENTS), spans(*expected.EVENTS)) << "step " << step;
                continue;
            }
            if (change == 0)
                endAt(tick);
            Tvn_event* a = expected.EVENTS->Add(tick, tick + length, pattern);
            Tvn_event* b = placer.Add(tick, tick + length, pattern);
            // Both sides must agree on whether the add erased and returned nothing.
            ASSERT_EQ(a == nullptr, b == nullptr);
            if (a && change == 1) {
                a->TICKOFF = tick + 40; // a stored end reaching over later events
                b->TICKOFF = tick + 40;
            } else if (a && change == 2) {
                a->TICKOFF = tick; // made empty
                b->TICKOFF = tick;
            }
            ASSERT_EQ(spans(*placed.EVENTS), spans(*expected.EVENTS)) << "step " << step;
        }
    }
}

TEST_F(SequenceTest, ThePlacerDropsAnEventEndedAtItsStartWhenTheNextEventComes) {
    struct Step {
        bool endOnly; // an end mark at on, without a new event
        std::uint32_t on, off;
        std::uint16_t pattern;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::vector<Span> after;
    };
    // An end mark at an event's own start empties it, and it is gone once the next event is added.
    // An end inside, such as 25 in 20..30, only shortens the event to 20..25.
    const Case cases[] = {
        {"an earlier event",
         {{false, 20, 30, 0}, {false, 5, 15, 1}, {true, 20, 0, 0}, {false, 40, 50, 2}},
         {{5, 15, 1}, {40, 50, 2}}},
        {"the event given last", {{false, 0, 10, 0}, {true, 0, 0, 0}, {false, 20, 30, 1}}, {{20, 30, 1}}},
        {"an earlier event ended inside stays",
         {{false, 20, 30, 0}, {false, 5, 15, 1}, {true, 25, 0, 0}, {false, 40, 50, 2}},
         {{20, 25, 0}, {5, 15, 1}, {40, 50, 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tvn_events events(&master);
        Tvn_eventPlacer placer(events);
        for (const Step& step : c.steps) {
            if (step.endOnly)
                placer.endAt(step.on);
            else
                placer.Add(step.on, step.off, step.pattern);
        }
        // The shortened {20, 25} keeps its slot ahead of {5, 15}.
        EXPECT_EQ(spans(events), c.after);
    }
}

TEST_F(SequenceTest, NewEventListHasOneEmptySlotAndFindsNothing) {
    tvn_events events(&master);
    EXPECT_EQ(events.NUM, 0);
    // A fresh list already has one slot although NUM is 0, and GetEventAt must not find anything
    // in it.
    EXPECT_EQ(events.ITEM.size(), 1u);
    EXPECT_EQ(events.GetEventAt(0), nullptr);
    EXPECT_EQ(events.GetEventAt(16), nullptr);
}

TEST_F(SequenceTest, DelMovesTheLastEventIntoTheHoleAndRefusesBadIndexes) {
    tvn_events events(&master);
    events.Add(0, 8, 0);
    events.Add(8, 16, 1);
    events.Add(16, 24, 2);

    // Indexes below 0 and from NUM up are refused with a log entry and change nothing.
    for (std::int32_t bad : {-1, 3, 100}) {
        events.Del(bad);
        EXPECT_EQ(log.count(66, "Cannot delete event #" + std::to_string(bad) + ", since machine only got 3"),
                  1)
            << bad;
    }
    EXPECT_EQ(spans(events), (std::vector<Span>{{0, 8, 0}, {8, 16, 1}, {16, 24, 2}}));

    // Deleting slot 0 moves the last event {16, 24} into it, so the order becomes patterns 2, 1.
    events.Del(0);
    EXPECT_EQ(spans(events), (std::vector<Span>{{16, 24, 2}, {8, 16, 1}}));
    events.Del(1);
    EXPECT_EQ(spans(events), (std::vector<Span>{{16, 24, 2}}));
    events.Del(0);
    EXPECT_EQ(events.NUM, 0);
    // After the last deletion no slot is left, unlike in a fresh list.
    EXPECT_TRUE(events.ITEM.empty());
    // Only the three refusals, logged at 66, reach level 60 or above.
    EXPECT_EQ(log.textsAtLeast(60).size(), 3u);
}

TEST_F(SequenceTest, DelPatternDeletesEveryEventOfThePattern) {
    tvn_events events(&master);
    events.Add(0, 8, 1);
    events.Add(8, 16, 2);
    events.Add(16, 24, 1);
    events.Add(24, 32, 1);
    // Three events use pattern 1. Deleting one moves the last event into its slot, and the list
    // must still end with only pattern 2.
    events.DelPattern(1);
    EXPECT_EQ(spans(events), (std::vector<Span>{{8, 16, 2}}));
    // A pattern that no event uses changes nothing.
    events.DelPattern(7);
    EXPECT_EQ(spans(events), (std::vector<Span>{{8, 16, 2}}));
    events.DelPattern(2);
    EXPECT_EQ(events.NUM, 0);
}

TEST_F(SequenceTest, GetEventAtReturnsTheFirstCoveringEventInListOrder) {
    tvn_events events(&master);
    Tvn_event* first = events.Add(0, 16, 0);
    Tvn_event* second = events.Add(16, 32, 1);
    // Setting TICKON directly bypasses Add's cutting, so the two events overlap on 8..15.
    second->TICKON = 8; // overlap made by a direct edit
    EXPECT_EQ(events.GetEventAt(0), first);
    // At 10 both events cover the tick, and the earlier one in list order wins.
    EXPECT_EQ(events.GetEventAt(10), first);
    EXPECT_EQ(events.GetEventAt(15), first);
    EXPECT_EQ(events.GetEventAt(16), second);
    EXPECT_EQ(events.GetEventAt(31), second);
    // The end is open: 32 lies past the second event.
    EXPECT_EQ(events.GetEventAt(32), nullptr);
}

// ---- Tvn_event -----------------------------------------------------------------

TEST_F(SequenceTest, GetPatternTickAtTruncatesTowardZeroAndStaysInRange) {
    constexpr std::int32_t maxTick = std::numeric_limits<std::int32_t>::max();
    constexpr std::int32_t minTick = std::numeric_limits<std::int32_t>::min();
    constexpr float inf = std::numeric_limits<float>::infinity();
    struct Case {
        std::int32_t offset;
        float speed;
        std::int32_t eventTick, expected;
    };
    // The pattern tick is OFFSET + trunc(event tick * SPEED); for example, 4 + trunc(3 * 0.5) = 5.
    // Results past the int32 range saturate at its limits, and NaN gives -1. 10 * 0.1f rounds to 1
    // in float, so that case gives 1.
    const Case cases[] = {
        {0, 1.0f, 7, 7},
        {4, 0.5f, 0, 4},
        {4, 0.5f, 1, 4},
        {4, 0.5f, 3, 5},
        {4, 0.5f, 4, 6},
        {0, 2.0f, 3, 6},
        {4, -0.5f, 3, 3}, // trunc(-1.5) = -1
        {-2, 1.0f, 1, -1},
        {0, 0.1f, 10, 1},
        {maxTick, 1.0f, 10, maxTick},
        {minTick, 1.0f, -10, minTick},
        {0, inf, 5, maxTick},
        {0, -inf, 5, minTick},
        {3, std::nanf(""), 5, -1},
        {3, inf, 0, -1}, // inf * 0 is NaN
    };
    for (const Case& c : cases) {
        // A fresh event per case keeps OFFSET and SPEED from carrying over between cases.
        Tvn_event event(&master);
        event.OFFSET = c.offset;
        event.SPEED = c.speed;
        EXPECT_EQ(event.GetPatternTickAt(c.eventTick), c.expected)
            << "offset " << c.offset << " speed " << c.speed << " event tick " << c.eventTick;
    }
}

TEST_F(SequenceTest, NewEventHasTheDefaults) {
    Tvn_event event(&master);
    EXPECT_EQ(event.TICKON, 0u);
    // A new event runs 16 ticks from tick 0.
    EXPECT_EQ(event.TICKOFF, 16u);
    EXPECT_EQ(event.PATTERN, 0);
    EXPECT_EQ(event.OFFSET, 0);
    EXPECT_EQ(event.SPEED, 1.0f);
    EXPECT_EQ(event.CURREVENTTICK, 0);
    EXPECT_EQ(event.CURRPATTERNTICK, -1);
    EXPECT_EQ(event.MACHINE, &master);
}

TEST_F(SequenceTest, OffsetAndSpeedChooseThePatternRowPerSongTick) {
    // Only rows 4, 5 and 6 hold tempos, 104 to 106, so the tempo sent names the row that was
    // played.
    tempoPattern(16, {{4, 104}, {5, 105}, {6, 106}});
    Tvn_event* event = master.SEQUENCES->Add()->EVENTS->Add(10, 20, 0);
    event->OFFSET = 4;
    event->SPEED = 0.5f;

    // For the event at 10..20 with offset 4 and speed 0.5, song tick 12 is event tick 2, and 4 +
    // trunc(2 * 0.5) = 5 gives 105.
    const int expected[] = {104, 104, 105, 105, 106};
    for (std::uint32_t tick = 10; tick < 15; ++tick) {
        EXPECT_EQ(bpmSentAt(tick), expected[tick - 10]) << tick;
        EXPECT_EQ(event->CURREVENTTICK, static_cast<std::int32_t>(tick - 10));
        EXPECT_EQ(event->CURRPATTERNTICK, expected[tick - 10] - 100);
    }
    EXPECT_EQ(bpmSentAt(9), 0);
    // 20 is the event's open end, so nothing plays there.
    EXPECT_EQ(bpmSentAt(20), 0);
    EXPECT_EQ(master.SEQUENCES->ITEM[0]->EVENTS->GetEventAt(20), nullptr);
    EXPECT_EQ(event->CURREVENTTICK, 4); // ticks outside the event leave the position
}

TEST_F(SequenceTest, RowsOutsideThePatternPlayNothing) {
    tempoPattern(4, {{0, 120}, {3, 123}});
    Tvn_event* event = master.SEQUENCES->Add()->EVENTS->Add(0, 32, 0);
    // An offset of -2 starts the event two rows before the pattern: song tick 2 plays row 0 and
    // tick 5 plays row 3.
    event->OFFSET = -2;
    EXPECT_EQ(bpmSentAt(0), 0); // pattern tick -2
    // The position is recorded even though row -2 lies outside the pattern.
    EXPECT_EQ(event->CURRPATTERNTICK, -2);
    EXPECT_EQ(bpmSentAt(2), 120);
    EXPECT_EQ(bpmSentAt(5), 123);
    EXPECT_EQ(bpmSentAt(6), 0); // pattern tick 4 of 4
    EXPECT_EQ(event->CURRPATTERNTICK, 4);
}

TEST_F(SequenceTest, EventBeyondTheEventTickRangePlaysNothing) {
    tempoPattern(4, {{0, 120}});
    Tvn_event* event = master.SEQUENCES->Add()->EVENTS->Add(0, 0xFFFFFFFFu, 0);
    // Speed 0 keeps every event tick on row 0, so only the event tick's range decides whether
    // anything plays.
    event->SPEED = 0.0f;
    EXPECT_EQ(bpmSentAt(0x7FFFFFFFu), 120);
    // Event tick 0x80000000 does not fit an int32, so nothing plays although the tick lies inside
    // the event. CURREVENTTICK keeps 0x7FFFFFFF from the tick before.
    EXPECT_EQ(bpmSentAt(0x80000000u), 0);
    EXPECT_EQ(event->CURREVENTTICK, 0x7FFFFFFF);
}

TEST_F(SequenceTest, EventNamingNoPatternPlaysNothing) {
    tempoPattern(16, {{0, 120}});
    tvn_events& events = *master.SEQUENCES->Add()->EVENTS;
    // Only pattern 0 exists, so 3 names no pattern. 254 is the highest pattern that Add keeps,
    // since 255 and up only erase.
    Tvn_event* missing = events.Add(0, 8, 3);
    Tvn_event* highest = events.Add(8, 16, 254);
    ASSERT_NE(missing, nullptr);
    ASSERT_NE(highest, nullptr);
    // An event naming no pattern still records its positions, as checked next, but plays no row
    // and leaves NEEDTICK unset.
    EXPECT_EQ(bpmSentAt(0), 0);
    EXPECT_EQ(missing->CURREVENTTICK, 0);
    EXPECT_EQ(missing->CURRPATTERNTICK, 0);
    EXPECT_EQ(bpmSentAt(8), 0);
    EXPECT_FALSE(master.NEEDTICK);

    // An event left behind by a pattern deletion.
    Tvn_event* played = events.Add(16, 32, 0);
    EXPECT_EQ(bpmSentAt(16), 120);
    // The event keeps naming index 0 after its pattern is deleted; it then plays nothing and logs
    // no error.
    master.PATTERNS->Del(0);
    EXPECT_EQ(played->PATTERN, 0);
    EXPECT_EQ(bpmSentAt(16), 0);
    EXPECT_EQ(log.textsAtLeast(60), std::vector<std::string>{});
}

TEST_F(SequenceTest, RowOfNoValuesSendsNothingAndLeavesTheChangeFlag) {
    // One connection plus one voice parameter over two voices gives the empty pattern connection
    // and voice columns, all of which must be read as holding nothing.
    master.CONS->Add(1);
    tvn_param_info* voiceParam = master.PARAMDECLS[2]->Add();
    voiceParam->NOVAL = 0;
    master.VOICES = 2;
    Tvn_pattern* pattern = master.PATTERNS->Add("empty", 4);
    master.SEQUENCES->Add()->EVENTS->Add(0, 4, 0);
    master.NEEDTICK = false;

    EXPECT_EQ(bpmSentAt(0), 0);
    EXPECT_FALSE(master.NEEDTICK);
    // The connection keeps amplitude 1.0 and position 0.5, the values it started with.
    EXPECT_EQ(master.CONS->ITEM[0]->MULT.load(), 1.0f);
    EXPECT_EQ(master.CONS->ITEM[0]->POS.load(), 0.5f);

    // One value anywhere in the row, here in the last voice, raises the flag.
    pattern->SetValue(1, 2, 1, 0, 5);
    master.SEQUENCES->gotoTick(1);
    EXPECT_TRUE(master.NEEDTICK);
    EXPECT_EQ(log.textsAtLeast(60), std::vector<std::string>{});
}

TEST_F(SequenceTest, RowSetsConnectionValuesAndTheTempo) {
    master.CONS->Add(1);
    master.CONS->Add(2);
    Tvn_pattern* pattern = master.PATTERNS->Add("mix", 8);
    pattern->SetValue(2, 0, 1, 0, 8192);  // connection 1: half amplitude
    pattern->SetValue(2, 0, 1, 1, 0);     // connection 1: hard left
    pattern->SetValue(2, 1, 0, BPM, 140); // tempo
    pattern->SetValue(2, 1, 0, 2, 8);     // ticks per beat
    master.SEQUENCES->Add()->EVENTS->Add(32, 40, 0);

    // Tick 33 plays row 1, which is empty: no tempo is sent and connection 1 is untouched.
    EXPECT_EQ(bpmSentAt(33), 0);
    EXPECT_EQ(master.CONS->ITEM[1]->MULT.load(), 1.0f);
    // Setting 130 first shows that row 2's tempo overwrites a tempo already in place.
    song.HOSTINFO.BEATSPERMIN = 130;
    master.SEQUENCES->gotoTick(34);
    EXPECT_EQ(song.HOSTINFO.BEATSPERMIN, 140);
    EXPECT_EQ(song.HOSTINFO.TICKSPERBEAT, 8);
    // Connection 0 has no values in row 2 and keeps 1.0 and 0.5.
    EXPECT_EQ(master.CONS->ITEM[0]->MULT.load(), 1.0f);
    EXPECT_EQ(master.CONS->ITEM[0]->POS.load(), 0.5f);
    EXPECT_EQ(master.CONS->ITEM[1]->MULT.load(), 0.5f);
    EXPECT_EQ(master.CONS->ITEM[1]->POS.load(), 0.0f);
    EXPECT_TRUE(master.NEEDTICK);
}

TEST_F(SequenceTest, LaterSequenceWinsWithinATick) {
    tempoPattern(4, {{0, 120}});
    // Pattern 0 sets 120 on row 0, and pattern 1 sets 150 on row 1.
    tempoPattern(4, {{1, 150}});
    Tvn_sequence* first = master.SEQUENCES->Add();
    Tvn_sequence* second = master.SEQUENCES->Add();
    first->EVENTS->Add(0, 4, 0);
    second->EVENTS->Add(0, 4, 1); // its tick 0 is empty
    second->EVENTS->ITEM[0]->OFFSET = 1;
    // Both sequences set a tempo at tick 0, and the later one in sequence order wins; after Swap,
    // 120 does.
    EXPECT_EQ(bpmSentAt(0), 150);
    master.SEQUENCES->Swap(0, 1);
    EXPECT_EQ(bpmSentAt(0), 120);
}

TEST_F(SequenceTest, RowThatDoesNotFitTheMachineRaisesTheRangeError) {
    master.CONS->Add(1);
    Tvn_pattern* pattern = master.PATTERNS->Add("before", 4);
    pattern->SetValue(0, 0, 0, 0, 8192); // connection 0: half amplitude
    master.SEQUENCES->Add()->EVENTS->Add(0, 4, 0);
    master.CONS->Add(2); // the patterns were not resized for the new connection
    EXPECT_THROW(master.SEQUENCES->gotoTick(0), ERangeError);
    // Resizing group 0 to the new connection count makes the row playable again, and row 0's
    // earlier value for connection 0 is kept.
    master.PATTERNS->UpdateNumVoicesInGroup(0);
    pattern->SetValue(0, 0, 1, 1, 0); // connection 1: hard left
    master.SEQUENCES->gotoTick(0);
    EXPECT_EQ(master.CONS->ITEM[0]->MULT.load(), 0.5f);
    EXPECT_EQ(master.CONS->ITEM[0]->POS.load(), 0.5f);
    // Connection 1 got only a pan value, so its MULT stays 1.0 while its POS is set.
    EXPECT_EQ(master.CONS->ITEM[1]->MULT.load(), 1.0f);
    EXPECT_EQ(master.CONS->ITEM[1]->POS.load(), 0.0f);
}

// ---- Tvn_sequences -------------------------------------------------------------

TEST_F(SequenceTest, SequencesAddLogsAndAppends) {
    Tvn_sequences& sequences = *master.SEQUENCES;
    EXPECT_EQ(sequences.NUM, 0);
    // A fresh list has one spare slot and NUM 0.
    EXPECT_EQ(sequences.ITEM.size(), 1u);
    log.clear();
    Tvn_sequence* first = sequences.Add();
    Tvn_sequence* second = sequences.Add();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(sequences.NUM, 2);
    ASSERT_EQ(sequences.ITEM.size(), 2u);
    EXPECT_EQ(sequences.ITEM[0].get(), first);
    EXPECT_EQ(sequences.ITEM[1].get(), second);
    EXPECT_EQ(first->MACHINE, &master);
    ASSERT_NE(first->EVENTS, nullptr);
    EXPECT_EQ(first->EVENTS->NUM, 0);
    EXPECT_EQ(first->EVENTS->MACHINE, &master);

    std::vector<std::pair<int, std::string>> seen;
    for (const vn_test::LogEntry& entry : log.entries())
        seen.emplace_back(entry.level, entry.text);
    // Each Add message shows NUM and the slot count before adding. The first Add reuses the spare
    // slot, so both messages show 1 slot.
    const std::vector<std::pair<int, std::string>> expected = {
        {0, "Tvn_sequences.Add... (0 / 1)"}, {1, "Tvn_sequence.Create()"}, {0, "Tvn_sequences.Add...done."},
        {0, "Tvn_sequences.Add... (1 / 1)"}, {1, "Tvn_sequence.Create()"}, {0, "Tvn_sequences.Add...done."},
    };
    EXPECT_EQ(seen, expected);
}

TEST_F(SequenceTest, SequencesDelRefusesBadIndexesAndFreesTheDeleted) {
    Tvn_sequences& sequences = *master.SEQUENCES;
    sequences.Add();
    Tvn_sequence* b = sequences.Add();
    Tvn_sequence* c = sequences.Add();
    log.clear();

    // A refused index leaves the list as it was and destroys no sequence.
    for (std::int32_t bad : {-1, 3}) {
        sequences.Del(bad);
        EXPECT_EQ(log.count(66, "Cannot delete seq #" + std::to_string(bad) + ", since machine only got 3"),
                  1)
            << bad;
    }
    EXPECT_EQ(sequences.NUM, 3);
    EXPECT_FALSE(log.contains(1, "Tvn_sequence.Destroy()"));

    // Deletion moves the last sequence into the hole, turning [a, b, c] into [c, b], and destroys
    // the removed one.
    sequences.Del(0);
    ASSERT_EQ(sequences.NUM, 2);
    ASSERT_EQ(sequences.ITEM.size(), 2u);
    EXPECT_EQ(sequences.ITEM[0].get(), c);
    EXPECT_EQ(sequences.ITEM[1].get(), b);
    EXPECT_EQ(log.count(1, "Tvn_sequence.Destroy()"), 1);

    sequences.Del(1);
    ASSERT_EQ(sequences.NUM, 1);
    EXPECT_EQ(sequences.ITEM[0].get(), c);
    EXPECT_EQ(log.count(1, "Tvn_sequence.Destroy()"), 2);

    sequences.Del(0);
    EXPECT_EQ(sequences.NUM, 0);
    EXPECT_TRUE(sequences.ITEM.empty());
    log.clear();
    sequences.Add();
    // Once every slot is freed, Add starts from a list with no slots at all.
    EXPECT_TRUE(log.contains(0, "Tvn_sequences.Add... (0 / 0)"));
}

TEST_F(SequenceTest, SwapExchangesTwoSequencesAndRefusesBadIndexes) {
    Tvn_sequences& sequences = *master.SEQUENCES;
    Tvn_sequence* a = sequences.Add();
    Tvn_sequence* b = sequences.Add();
    Tvn_sequence* c = sequences.Add();
    sequences.Swap(0, 2);
    EXPECT_EQ(sequences.ITEM[0].get(), c);
    EXPECT_EQ(sequences.ITEM[1].get(), b);
    EXPECT_EQ(sequences.ITEM[2].get(), a);
    sequences.Swap(1, 1);
    EXPECT_EQ(sequences.ITEM[1].get(), b);

    // An index outside 0..NUM-1 on either side throws ERangeError, unlike Del, which only logs.
    // The order is left unchanged.
    const std::pair<std::int32_t, std::int32_t> bad[] = {{0, 3}, {3, 0}, {-1, 1}, {1, -1}};
    for (const auto& [x, y] : bad)
        EXPECT_THROW(sequences.Swap(x, y), ERangeError) << x << ", " << y;
    EXPECT_EQ(sequences.ITEM[0].get(), c);
    EXPECT_EQ(sequences.ITEM[2].get(), a);

    Tvn_sequences empty(&master);
    // The check uses NUM, so index 0 of an empty list is refused.
    EXPECT_THROW(empty.Swap(0, 0), ERangeError);
}

TEST_F(SequenceTest, SequenceLogsItsCreationAndDestruction) {
    log.clear();
    {
        Tvn_sequence sequence(&master);
        sequence.EVENTS->Add(0, 4, 0);
        EXPECT_EQ(log.count(1, "Tvn_sequence.Create()"), 1);
    }
    EXPECT_EQ(log.count(1, "Tvn_sequence.Destroy()"), 1);
}

} // namespace
