/*
 * Exercises the vn_edit operations on a live song that starts with only a master machine, checking
 * what each edit leaves behind: connections and the pattern values tied to them, loops refused or
 * accepted, machines, patterns, sequences, events and voices added or deleted, gain control, solo,
 * and track moves. The SongBuilder adds generators and effects, which take the next machine
 * indices after the master at 0, and the fixture's log records every line so that tests can check
 * which messages appeared and at what level. Entries at level 60 or above are treated as reports
 * of failures, and refused requests are expected at level 20. The last test edits the song on one
 * thread while a driver thread renders it, and the edits must not leave the song half-changed.
 */
#include "vn_edit.h"

#include "vn_fake_socket.h"
#include "vn_faultguard.h"
#include "vn_machines.h"
#include "vn_render.h"
#include "vn_song.h"
#include "vn_song_builder.h"
#include "vn_test_support.h"
#include "vn_utils.h"
#include "vn_wait.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

// Each test gets a fresh song whose master sits at index 0 with a built render tree. The fake
// socket stands in for the machines' plugin side and records the calls made to it.
class EditTest : public vn_test::EngineTest {
protected:
    EditTest() {
        // Added first, so master() is always index 0 and every machine the builder adds starts at
        // index 1.
        song.MACHINES->Add(MT_MASTER, "Master");
        song.createRenderTree();
        // The song looked for its Gear folder before the machines' files existed.
        log.clear();
    }

    // Index must lie in 0..NUM-1; there is no range check.
    Tvn_machine& machine(int index) { return *song.MACHINES->ITEM[static_cast<std::size_t>(index)]; }
    Tvn_machine& master() { return machine(0); }

    // The amplitude cell (group 0, parameter 0) of each connection of the target
    // at tick 0, by the connection's source.
    std::vector<std::pair<std::int32_t, std::int32_t>> amplitudeCells(Tvn_machine& target) {
        // The target needs at least one pattern, since pattern 0 is read. Each connection index c
        // doubles as the track number in the cell address, so a value follows its connection's
        // slot, not its source.
        std::vector<std::pair<std::int32_t, std::int32_t>> cells;
        const Tvn_pattern& pattern = *target.PATTERNS->ITEM[0];
        for (std::int32_t c = 0; c < target.CONS->NUM; ++c)
            cells.emplace_back(target.CONS->ITEM[c]->FROMMACHINE,
                               pattern.GetValue(0, 0, static_cast<std::uint8_t>(c), 0));
        return cells;
    }

    // Whether the render order sends machine `from`'s output anywhere.
    bool dispatches(std::int32_t from) {
        // Only the first render node for that machine is checked; a machine absent from the render
        // order counts as not dispatching.
        for (const auto& node : song.RENDERTREE)
            if (node->RENDER == from)
                return !node->DISPATCH.empty();
        return false;
    }

    vn_test::FakeSocket socket;
    Tvn_song song;
    vn_test::SongBuilder build{song, programFolder};
};

// ---- Connections ---------------------------------------------------------------------

TEST_F(EditTest, DisconnectingKeepsEveryOtherConnectionsPatternValues) {
    // Gen1..Gen7 take indices 1..7, so connecting 2, 5 and 7 gives the master connections 0, 1 and
    // 2 with cell values 1000, 2000 and 3000.
    for (int i = 1; i <= 7; ++i)
        build.generator("Gen" + std::to_string(i));
    master().PATTERNS->Add("P", 4);
    for (std::int32_t source : {2, 5, 7})
        ASSERT_GE(vn_edit::connectAudio(song, source, 0), 0);
    for (std::int32_t c = 0; c < 3; ++c)
        master().PATTERNS->ITEM[0]->SetValue(0, 0, static_cast<std::uint8_t>(c), 0, 1000 * (c + 1));
    log.clear();

    // Removing slot 0 moves the last connection into it instead of shifting the rest: the order
    // 2,5,7 becomes 7,5.
    ASSERT_TRUE(vn_edit::disconnectFrom(song, 0, 2));
    // The connection from 7 moved into the freed slot and took its own value along.
    EXPECT_EQ(amplitudeCells(master()),
              (std::vector<std::pair<std::int32_t, std::int32_t>>{{7, 3000}, {5, 2000}}));
    EXPECT_FALSE(dispatches(2));
    EXPECT_TRUE(dispatches(7));

    // A new connection starts empty; the others stay.
    ASSERT_EQ(vn_edit::connectAudio(song, 3, 0), 2);
    EXPECT_EQ(amplitudeCells(master()),
              (std::vector<std::pair<std::int32_t, std::int32_t>>{{7, 3000}, {5, 2000}, {3, -1}}));
    // Connecting again reuses the connection.
    EXPECT_EQ(vn_edit::connectAudio(song, 3, 0), 2);
    EXPECT_EQ(master().CONS->NUM, 3);

    // Slot 0 (source 7) goes and the last connection (source 3) fills it, keeping its unset cell;
    // 5 keeps its 2000.
    ASSERT_TRUE(vn_edit::disconnectAt(song, 0, 0));
    EXPECT_EQ(amplitudeCells(master()),
              (std::vector<std::pair<std::int32_t, std::int32_t>>{{3, -1}, {5, 2000}}));
    // None of these edits may log anything at level 60 or above.
    EXPECT_TRUE(log.textsAtLeast(60).empty());
}

// Generator is index 1, effect index 2. The link goes from the generator (group 1) to the effect's
// group 1 at index 3, so the effect holds both an audio connection and a link from the same
// source.
TEST_F(EditTest, DisconnectFromTakesTheLastConnectionFromTheSourceOfAnyType) {
    build.generator();
    build.effect();
    // Both rounds use one song; each round ends by removing both connections, so the second starts
    // with none.
    for (const bool linkFirst : {false, true}) {
        SCOPED_TRACE(linkFirst ? "link, then audio" : "audio, then link");
        const auto link = [this] { return vn_edit::addLink(song, 2, 1, 0, 3, 1, 1, 0, 0); };
        if (linkFirst) {
            ASSERT_EQ(link(), 0);
        }
        ASSERT_EQ(vn_edit::connectAudio(song, 1, 2), linkFirst ? 1 : 0);
        if (!linkFirst) {
            ASSERT_EQ(link(), 1);
        }
        // With two connections from source 1, connectionFrom reports the later one, index 1.
        EXPECT_EQ(vn_edit::connectionFrom(machine(2), 1), 1);

        // The last connection from the source goes whatever its type, so the one left is the first
        // added: the link (type 1) when it came first.
        ASSERT_TRUE(vn_edit::disconnectFrom(song, 2, 1));
        ASSERT_EQ(machine(2).CONS->NUM, 1);
        EXPECT_EQ(machine(2).CONS->ITEM[0]->TYP, linkFirst ? 1 : 0);
        ASSERT_TRUE(vn_edit::disconnectFrom(song, 2, 1));
        EXPECT_EQ(machine(2).CONS->NUM, 0);
    }
}

// Even with an audio connection from the same source already present, a link gets its own index,
// 1. Its multiplier and position start at 1 and 0, and the existing connection's MULT of 0.25 is
// left as it was.
TEST_F(EditTest, ALinkIsAlwaysANewConnectionWithEveryField) {
    build.generator();
    build.effect();
    ASSERT_EQ(vn_edit::connectAudio(song, 1, 2), 0);
    machine(2).CONS->ITEM[0]->MULT = 0.25f;
    machine(2).PATTERNS->Add("P", 2);

    // Argument order as the checks below show: target, to-group, to-voice, to-index, source,
    // from-group, from-voice, from-index.
    ASSERT_EQ(vn_edit::addLink(song, 2, 1, 3, 4, 1, 2, 5, 6), 1);
    const Tvn_connection& audio = *machine(2).CONS->ITEM[0];
    EXPECT_EQ(audio.TYP, 0);
    EXPECT_EQ(audio.MULT.load(), 0.25f);
    const Tvn_connection& link = *machine(2).CONS->ITEM[1];
    EXPECT_EQ(link.TYP, 1);
    EXPECT_EQ(link.FROMMACHINE, 1);
    EXPECT_EQ((std::vector<std::int32_t>{link.TOGROUP, link.TOVOICE, link.TOINDEX}),
              (std::vector<std::int32_t>{1, 3, 4}));
    EXPECT_EQ((std::vector<std::int32_t>{link.FROMGROUP, link.FROMVOICE, link.FROMINDEX}),
              (std::vector<std::int32_t>{2, 5, 6}));
    EXPECT_EQ(link.MULT.load(), 1.0f);
    EXPECT_EQ(link.POS.load(), 0.0f);
    // The patterns hold a value set for the link.
    EXPECT_EQ(machine(2).PATTERNS->ITEM[0]->TICK[1].CONS.size(), 2u);
}

// Builds the chain 1 → 2 → 3 → 0 (master), so any connection from a later machine back to an
// earlier one would close a loop.
TEST_F(EditTest, ConnectionsThatWouldCloseALoopAreRefused) {
    build.generator();
    build.effect("A");
    build.effect("B");
    ASSERT_GE(vn_edit::connectAudio(song, 1, 2), 0);
    ASSERT_GE(vn_edit::connectAudio(song, 2, 3), 0);
    ASSERT_GE(vn_edit::connectAudio(song, 3, 0), 0);
    log.clear();

    // Master (0) lies downstream of machine 2, so the link from 0 into 2 counts as upstream.
    // Machine 9 and target -1 do not exist.
    struct Case {
        const char* what;
        bool link;
        std::int32_t source, target;
    } cases[] = {
        {"audio into itself", false, 2, 2},   {"link to itself", true, 2, 2},
        {"audio back upstream", false, 3, 1}, {"link back upstream", true, 0, 2},
        {"no such source", false, 9, 0},      {"no such target", true, 1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::int32_t result = c.link ? vn_edit::addLink(song, c.target, 1, 0, 0, c.source, 1, 0, 0)
                                           : vn_edit::connectAudio(song, c.source, c.target);
        EXPECT_EQ(result, -1);
    }
    // Every case returns -1 and adds exactly one log entry at level 20; the three chain
    // connections are all that remain.
    EXPECT_EQ(machine(1).CONS->NUM + machine(2).CONS->NUM + machine(3).CONS->NUM + master().CONS->NUM, 3);
    EXPECT_EQ(log.entries().size(), std::size(cases));
    for (const auto& entry : log.entries())
        EXPECT_EQ(entry.level, 20);
    // Across the chain both ways: not a loop.
    EXPECT_GE(vn_edit::connectAudio(song, 1, 3), 0);
    EXPECT_TRUE(vn_edit::feeds(song, 1, 0));
    EXPECT_FALSE(vn_edit::feeds(song, 0, 1));
}

TEST_F(EditTest, ALoopIsMadeOnlyWhenAccepted) {
    build.generator();
    build.effect("A");
    build.effect("B");
    ASSERT_GE(vn_edit::connectAudio(song, 2, 3), 0);
    // The fourth argument accepts the loop; effect A (index 2) had no inputs, so the new
    // connection is its index 0.
    EXPECT_EQ(vn_edit::connectAudio(song, 3, 2, true), 0);
    EXPECT_TRUE(vn_edit::feeds(song, 2, 3) && vn_edit::feeds(song, 3, 2));
    // The loop's machines are left out of the render order, the others stay.
    std::vector<std::int32_t> rendered;
    for (const auto& node : song.RENDERTREE)
        rendered.push_back(node->RENDER);
    // Neither loop member may appear in the render order.
    EXPECT_EQ(
        std::count(rendered.begin(), rendered.end(), 2) + std::count(rendered.begin(), rendered.end(), 3), 0);
    // A machine still cannot feed itself.
    EXPECT_EQ(vn_edit::connectAudio(song, 2, 2, true), -1);
}

TEST_F(EditTest, RefusedDisconnectionsChangeNothing) {
    build.generator();
    ASSERT_GE(vn_edit::connectAudio(song, 1, 0), 0);
    log.clear();
    // Slot 1 does not exist (only slot 0), -1 is out of range, machine 5 does not exist, 3 has no
    // connection into the master, and target 7 does not exist.
    EXPECT_FALSE(vn_edit::disconnectAt(song, 0, 1));
    EXPECT_FALSE(vn_edit::disconnectAt(song, 0, -1));
    EXPECT_FALSE(vn_edit::disconnectAt(song, 5, 0));
    EXPECT_FALSE(vn_edit::disconnectFrom(song, 0, 3));
    EXPECT_FALSE(vn_edit::disconnectFrom(song, 7, 1));
    EXPECT_EQ(master().CONS->NUM, 1);
    EXPECT_TRUE(log.textsAtLeast(60).empty());
}

// ---- Machines, patterns, voices ---------------------------------------------------------

// A log sink that notes, for each line, whether another thread could take the
// song's lock while the line was written.
struct LockProbeSink {
    // State is static because the hook installed through onPut is a plain function pointer and
    // cannot carry an object.
    static inline Tvn_song* song = nullptr;
    static inline std::vector<std::pair<std::string, bool>> lines; // text, lock free
    static void put(std::uint8_t, const std::string& text) {
        // The probe runs on another thread, so the answer shows whether other threads could take
        // the lock rather than whether the writing thread holds it. get() makes put wait for the
        // answer before the line is recorded.
        const bool free = std::async(std::launch::async, [] {
                              if (!song->songLock.try_lock())
                                  return false;
                              song->songLock.unlock();
                              return true;
                          }).get();
        lines.emplace_back(text, free);
    }
};

// Effect is index 1 and generator index 2; the added machine makes four. The delete is of the
// generator, which was given a connection first.
TEST_F(EditTest, EditsWriteTheirLogLinesOnceTheLockIsReleasedInOrder) {
    const int effect = build.effect();
    const int generator = build.generator();
    LockProbeSink::song = &song;
    LockProbeSink::lines.clear();
    const vn_utils::Tvn_put_notify_event previous = vn_utils::onPut.exchange(&LockProbeSink::put);
    ASSERT_NE(
        vn_edit::addMachine(song, MT_GENERATOR, vn_test::fakeMachineFile(programFolder, "Generators/Added")),
        nullptr);
    ASSERT_GE(vn_edit::connectAudio(song, generator, effect), 0);
    ASSERT_TRUE(vn_edit::deleteMachine(song, generator));
    EXPECT_FALSE(vn_edit::deleteMachine(song, 9));
    // The earlier hook is put back before any check can fail, so later tests log normally.
    vn_utils::onPut.store(previous);

    std::vector<std::string> texts;
    for (const auto& [text, free] : LockProbeSink::lines) {
        // A line written while the song's lock was held would have blocked the probe's try_lock
        // and is reported with its text.
        EXPECT_TRUE(free) << text;
        texts.push_back(text);
    }
    // Each edit's lines, in the order they were put.
    const std::vector<std::string> expected = {"} Tvn_machines.Add",
                                               "createRenderTree: 4 machines...",
                                               "createRenderTree: finished creating render-tree.",
                                               "createRenderTree: 4 machines...",
                                               "createRenderTree: finished creating render-tree.",
                                               "Disconnecting...",
                                               "De-initializing A...",
                                               "De-initializing D1...",
                                               "De-initializing D2...",
                                               "De-initializing F...",
                                               "Deleting...",
                                               "Re-wiring...",
                                               "createRenderTree: 3 machines...",
                                               "createRenderTree: finished creating render-tree."};
    // Lines outside the expected list are dropped. The rest must match the list exactly, repeats
    // included, so each edit's lines show up once and in order.
    std::vector<std::string> seen;
    for (const std::string& text : texts)
        if (std::find(expected.begin(), expected.end(), text) != expected.end())
            seen.push_back(text);
    EXPECT_EQ(seen, expected);
    // The failed delete of #9 runs after the generator's delete, which is why the message counts 3
    // machines.
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Cannot delete machine #9: the song has 3 machines"),
              texts.end());
}

// setPosition takes doubles. Each coordinate is replaced only if the new value is finite once
// narrowed to float; if neither the new nor the old value is finite, it becomes 0.
TEST_F(EditTest, AMachineIsPlacedOnlyAtFiniteCoordinates) {
    const double nan = std::nan("");
    struct Case {
        float oldX, oldY;
        double x, y;
        float newX, newY;
    };
    // Second row: 1.0e39 exceeds the float range, so Y keeps 0.2. Third row: old and new are both
    // non-finite, so both become 0. Fourth row: X takes 1.5 while Y keeps its finite old 0.3.
    const Case cases[] = {
        {0.0f, 0.0f, 0.25, -0.5, 0.25f, -0.5f},
        {0.1f, 0.2f, nan, 1.0e39, 0.1f, 0.2f}, // not finite as a float: the old place stays
        {std::nanf(""), HUGE_VALF, nan, -1.0e39, 0.0f, 0.0f},
        {std::nanf(""), 0.3f, 1.5, nan, 1.5f, 0.3f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        // The old place is set before each case, so no case depends on the one before.
        master().X = c.oldX;
        master().Y = c.oldY;
        vn_edit::setPosition(master(), c.x, c.y);
        EXPECT_EQ(master().X, c.newX);
        EXPECT_EQ(master().Y, c.newY);
    }
}

// The output is the last node of the render order. Only its audio inputs (type 0) are stepped, so
// the link keeps its 0.25 through every case.
TEST_F(EditTest, AutomaticGainControlStepsTheOutputsAudioInputsOnly) {
    struct Case {
        float vu;
        std::vector<float> before; // the two audio inputs
        std::vector<float> after;
        int reports;
    };
    // Fourth row: 0.5 × 1.004 = 0.502, while 0.999 × 1.004 ≈ 1.003 is held to 1.0. Fifth row: an
    // input already at 1.0 stops both inputs from rising.
    const Case cases[] = {
        {65409.0f, {1.0f, 0.5f}, {0.95f, 0.475f}, 1},   // too loud: 5 % down
        {65408.0f, {0.5f, 0.9f}, {0.5f, 0.9f}, 0},      // in the band: nothing
        {61440.0f, {0.5f, 0.9f}, {0.5f, 0.9f}, 0},      //
        {1000.0f, {0.5f, 0.999f}, {0.502f, 1.0f}, 0},   // quiet: 0.4 % up, held to unity
        {1000.0f, {1.0f, 0.5f}, {1.0f, 0.5f}, 0},       // one input at unity already
        {std::nanf(""), {0.5f, 0.9f}, {0.5f, 0.9f}, 0}, // no reading
    };
    const int first = build.generator("A");
    const int second = build.generator("B");
    Tvn_connection& a = build.connect(first, 0);
    Tvn_connection& b = build.connect(second, 0);
    // The third generator's connection is turned into a link by setting TYP directly, and the
    // render tree is rebuilt to take in the new connections.
    Tvn_connection& link = build.connect(build.generator("C"), 0, 0.25f);
    link.TYP = 1;
    song.createRenderTree();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.vu);
        vn_edit::setAmplitude(a, c.before[0]);
        vn_edit::setAmplitude(b, c.before[1]);
        log.clear();
        vn_edit::automaticGainControl(song, c.vu);
        EXPECT_FLOAT_EQ(a.MULT.load(), c.after[0]);
        EXPECT_FLOAT_EQ(b.MULT.load(), c.after[1]);
        EXPECT_EQ(link.MULT.load(), 0.25f);
        // Only the too-loud case reports, once, at level 10.
        EXPECT_EQ(log.count(10, "AutomaticGainControl active..."), c.reports);
    }
    // The output is the last of the render order; without one nothing changes.
    song.RENDERTREE.clear();
    vn_edit::setAmplitude(a, 1.0f);
    vn_edit::automaticGainControl(song, 65535.0f);
    EXPECT_EQ(a.MULT.load(), 1.0f);
}

// A is 1, B is 2 and the effect is 3, wired A,B → effect → master.
TEST_F(EditTest, DeletingAMachineRewiresAndRebuildsTheRenderOrder) {
    build.generator("A");
    build.generator("B");
    build.effect();
    vn_edit::connectAudio(song, 1, 3);
    vn_edit::connectAudio(song, 2, 3);
    vn_edit::connectAudio(song, 3, 0);
    Tvn_machine* moved = &machine(3);

    // Deleting index 1 moves the last machine (the effect) into the freed index; B keeps index 2.
    // References into the moved machine are renumbered, so the master's input now reads source 1.
    ASSERT_TRUE(vn_edit::deleteMachine(song, 1));
    ASSERT_EQ(song.MACHINES->NUM, 3);
    EXPECT_EQ(&machine(1), moved);
    ASSERT_EQ(machine(1).CONS->NUM, 1);
    EXPECT_EQ(machine(1).CONS->ITEM[0]->FROMMACHINE, 2);
    EXPECT_EQ(master().CONS->ITEM[0]->FROMMACHINE, 1);
    EXPECT_EQ(song.RENDERTREE.size(), 3u);
    EXPECT_EQ(song.RENDERTREE.back()->RENDER, 0);

    log.clear();
    // After the delete, index 3 is past the end, and -1 is out of range; neither may log a
    // failure.
    EXPECT_FALSE(vn_edit::deleteMachine(song, 3));
    EXPECT_FALSE(vn_edit::deleteMachine(song, -1));
    EXPECT_EQ(song.MACHINES->NUM, 3);
    EXPECT_TRUE(log.textsAtLeast(60).empty());
}

// Events are given as (sequence, tick on, tick off, pattern). Sequence 0 plays P1 then P3, and
// sequence 1 plays P3 then P0.
TEST_F(EditTest, DeletingAPatternRepointsTheEventsOfTheMovedOne) {
    const int g = build.generator();
    for (const char* name : {"P0", "P1", "P2", "P3"})
        build.pattern(g, name, 4);
    build.event(g, 0, 0, 4, 1);
    build.event(g, 0, 4, 8, 3);
    build.event(g, 1, 0, 4, 3);
    build.event(g, 1, 4, 8, 0);

    // Deleting slot 1 drops the events that played P1 and moves P3, the last pattern, into slot 1;
    // events that played P3 are repointed to 1.
    ASSERT_TRUE(vn_edit::deletePattern(machine(g), 1));
    const Tvn_patterns& patterns = *machine(g).PATTERNS;
    ASSERT_EQ(patterns.NUM, 3);
    EXPECT_EQ(patterns.ITEM[1]->NAME, "P3");
    // Sequence 0 lost the event of P1; every event of P3 now plays slot 1.
    const tvn_events& first = *machine(g).SEQUENCES->ITEM[0]->EVENTS;
    ASSERT_EQ(first.NUM, 1);
    EXPECT_EQ(first.ITEM[0]->TICKON, 4u);
    EXPECT_EQ(first.ITEM[0]->PATTERN, 1);
    const tvn_events& second = *machine(g).SEQUENCES->ITEM[1]->EVENTS;
    ASSERT_EQ(second.NUM, 2);
    // eventAt finds the event covering the given tick.
    EXPECT_EQ(vn_edit::eventAt(second, 0)->PATTERN, 1);
    EXPECT_EQ(vn_edit::eventAt(second, 4)->PATTERN, 0);

    // The last pattern goes without moving anything.
    ASSERT_TRUE(vn_edit::deletePattern(machine(g), 2));
    EXPECT_EQ(vn_edit::eventAt(second, 0)->PATTERN, 1);
    log.clear();
    // Only two patterns remain, so slot 2 is out of range and is refused without a failure report.
    EXPECT_FALSE(vn_edit::deletePattern(machine(g), 2));
    EXPECT_TRUE(log.textsAtLeast(60).empty());
}

TEST_F(EditTest, VoicesReachTheSocketAndThePatterns) {
    // A track parameter gives each tick per-voice values, so there is something to resize when the
    // voice count changes.
    socket.description.tracks.push_back(vn_test::fakeParameter(pt_byte, "Vol", 0, 254, 255, 0, 0));
    const int g = build.generator();
    build.pattern(g, "P", 2);
    socket.clearCalls();

    ASSERT_TRUE(vn_edit::setNumVoices(machine(g), 3));
    EXPECT_EQ(machine(g).VOICES, 3);
    // Every tick's voice list takes the new count; tick 1 is checked as a sample.
    EXPECT_EQ(machine(g).PATTERNS->ITEM[0]->TICK[1].VOICES.size(), 3u);
    ASSERT_EQ(socket.callsNamed("setNumVoices").size(), 1u);
    EXPECT_EQ(socket.callsNamed("setNumVoices")[0].a, 3);

    // -1 and 65536 lie outside the accepted range and leave the count at 3.
    EXPECT_FALSE(vn_edit::setNumVoices(machine(g), -1));
    EXPECT_FALSE(vn_edit::setNumVoices(machine(g), 65536));
    EXPECT_EQ(machine(g).VOICES, 3);
}

TEST_F(EditTest, VoicesOfAMachineWhoseSetUpFailedStayInTheEngine) {
    // The machine's set-up is made to fail, so its socket is not ready.
    socket.initFails = true;
    const int g = build.generator();
    ASSERT_FALSE(machine(g).SOCKET.READY);
    build.pattern(g, "P", 2);
    socket.clearCalls();
    ASSERT_TRUE(vn_edit::setNumVoices(machine(g), 2));
    EXPECT_EQ(machine(g).VOICES, 2);
    EXPECT_EQ(machine(g).PATTERNS->ITEM[0]->TICK[0].VOICES.size(), 2u);
    // The voice count and the pattern rows still change, but the socket is not called.
    EXPECT_EQ(socket.count("setNumVoices"), 0);
}

// Takes the place of the machine's setNumVoices entry and raises a fault inside it.
void crashingSetNumVoices(void*, std::int32_t) {
    vn_test::raiseFault(vn_test::FakeFault::nullWrite);
}

TEST_F(EditTest, AFaultOfTheMachineWhileSettingVoicesIsReported) {
    const int g = build.generator("Crashy");
    machine(g).SOCKET.SETNUMVOICES = &crashingSetNumVoices;
    // The fault is caught: the call still succeeds and the count is stored.
    ASSERT_TRUE(vn_edit::setNumVoices(machine(g), 2));
    EXPECT_EQ(machine(g).VOICES, 2);
    const auto reports = log.textsAtLeast(60);
    ASSERT_EQ(reports.size(), 1u);
    // rfind at position 0 checks that the single report begins with this prefix.
    EXPECT_EQ(reports[0].rfind("!! EXCEPTION IN [" + machine(g).NAME + "] setNumVoices: ", 0), 0u)
        << reports[0];
}

// ---- Events ---------------------------------------------------------------------------

TEST_F(EditTest, EventEditsNeverLeaveAnEmptyOrInvertedEvent) {
    const int g = build.generator();
    build.pattern(g, "P", 16);
    build.event(g, 0, 8, 24, 0);
    tvn_events& events = *machine(g).SEQUENCES->ITEM[0]->EVENTS;
    Tvn_event* event = events.ITEM[0].get();

    // fieldsOf copies the event into a signed field set, so a start moved before 0 can be
    // expressed and then held.
    vn_edit::Tvn_eventFields fields = vn_edit::fieldsOf(*event);
    EXPECT_EQ(fields.tickOn, 8);
    EXPECT_EQ(fields.tickOff, 24);
    // Moved earlier past tick 0: the start is held at 0.
    fields.tickOn -= 10;
    fields.tickOff -= 10;
    fields.offset = 3;
    fields.speed = -0.25f;
    ASSERT_EQ(vn_edit::setEvent(events, event, fields), event);
    EXPECT_EQ(event->TICKON, 0u);
    EXPECT_EQ(event->TICKOFF, 14u);
    EXPECT_EQ(event->OFFSET, 3);
    EXPECT_EQ(event->SPEED, -0.25f);

    // A pattern number outside the field changes nothing.
    fields = vn_edit::fieldsOf(*event);
    // 70000 does not fit the event's pattern field; the edit is refused and the event stays as it
    // was.
    fields.pattern = 70000;
    EXPECT_EQ(vn_edit::setEvent(events, event, fields), nullptr);
    EXPECT_EQ(events.NUM, 1);
    EXPECT_EQ(event->PATTERN, 0);

    // An end at or before the start deletes the event.
    fields = vn_edit::fieldsOf(*event);
    // An end equal to the start would give an empty event, so setEvent deletes it and returns
    // nullptr.
    fields.tickOff = fields.tickOn;
    EXPECT_EQ(vn_edit::setEvent(events, event, fields), nullptr);
    EXPECT_EQ(events.NUM, 0);
    // An event no longer in the list is refused.
    EXPECT_EQ(vn_edit::setEvent(events, event, fields), nullptr);
}

TEST_F(EditTest, AddedEventsKeepAllTheirFieldsAndEmptyOnesAreRefused) {
    const int g = build.generator();
    build.pattern(g, "P", 16);
    build.event(g, 0, 16, 32, 0);
    tvn_events& events = *machine(g).SEQUENCES->ITEM[0]->EVENTS;

    // Field order: tick on, tick off, pattern, offset, speed.
    vn_edit::Tvn_eventFields fields{-4, 20, 0, 5, 2.0f};
    Tvn_event* added = vn_edit::addEvent(events, fields);
    ASSERT_NE(added, nullptr);
    // Held to tick 0 and cut where the next event begins.
    EXPECT_EQ(added->TICKON, 0u);
    EXPECT_EQ(added->TICKOFF, 16u);
    EXPECT_EQ(added->OFFSET, 5);
    EXPECT_EQ(added->SPEED, 2.0f);

    // Refused: start equal to end, an end at or before 0 once the start is held at 0, and the
    // pattern numbers 255 and -1.
    for (const vn_edit::Tvn_eventFields& empty :
         {vn_edit::Tvn_eventFields{40, 40, 0, 0, 1.0f}, vn_edit::Tvn_eventFields{-8, -2, 0, 0, 1.0f},
          vn_edit::Tvn_eventFields{40, 48, 255, 0, 1.0f}, vn_edit::Tvn_eventFields{40, 48, -1, 0, 1.0f}})
        EXPECT_EQ(vn_edit::addEvent(events, empty), nullptr);
    EXPECT_EQ(events.NUM, 2);

    EXPECT_EQ(vn_edit::eventAt(events, -1), nullptr);
    EXPECT_EQ(vn_edit::eventAt(events, 0), added);
    // The 64-bit tick 2^40 lies past every event.
    EXPECT_EQ(vn_edit::eventAt(events, std::int64_t{1} << 40), nullptr);
}

// ---- Machines, sequences and patterns ----------------------------------------------------

TEST_F(EditTest, AnAddedMachineComesWithASequenceAPatternAndAnEventAndRenders) {
    // A new machine comes with one sequence holding an event from 0 to 32 that plays its 32-tick
    // "default" pattern, and it joins the render order.
    Tvn_machine* added =
        vn_edit::addMachine(song, MT_GENERATOR, vn_test::fakeMachineFile(programFolder, "Generators/Added"));
    ASSERT_NE(added, nullptr);
    ASSERT_EQ(song.MACHINES->NUM, 2);
    EXPECT_EQ(&machine(1), added);
    ASSERT_EQ(added->SEQUENCES->NUM, 1);
    ASSERT_EQ(added->PATTERNS->NUM, 1);
    EXPECT_EQ(added->PATTERNS->ITEM[0]->NAME, "default");
    EXPECT_EQ(added->PATTERNS->ITEM[0]->TICKS, 32);
    const tvn_events& events = *added->SEQUENCES->ITEM[0]->EVENTS;
    ASSERT_EQ(events.NUM, 1);
    EXPECT_EQ(events.ITEM[0]->TICKON, 0u);
    EXPECT_EQ(events.ITEM[0]->TICKOFF, 32u);
    EXPECT_EQ(events.ITEM[0]->PATTERN, 0);
    bool rendered = false;
    for (const auto& node : song.RENDERTREE)
        rendered = rendered || node->RENDER == 1;
    EXPECT_TRUE(rendered);
}

// Gen1..Gen3 are indices 1..3 and the effect is 4.
TEST_F(EditTest, ConnectingAndDisconnectingSeveralSourcesAtOnce) {
    for (int i = 1; i <= 3; ++i)
        build.generator("Gen" + std::to_string(i));
    const int effect = build.effect();
    log.clear();

    // The target itself is refused; the rest connect.
    EXPECT_TRUE(vn_edit::connectAll(song, {1, 2, effect}, effect));
    EXPECT_EQ(machine(effect).CONS->NUM, 2);
    EXPECT_EQ(log.textsAtLeast(20).size(), 1u);
    EXPECT_TRUE(vn_edit::connectAll(song, {effect, 3}, 0));
    EXPECT_TRUE(dispatches(effect));
    EXPECT_TRUE(dispatches(3));
    // A loop is made only when accepted.
    EXPECT_FALSE(vn_edit::connectAll(song, {0}, effect));
    EXPECT_TRUE(vn_edit::connectAll(song, {0}, effect, true));
    EXPECT_EQ(machine(effect).CONS->NUM, 3);
    // An empty source list connects nothing and returns false.
    EXPECT_FALSE(vn_edit::connectAll(song, {}, 0));

    // Sources without a connection into the target are passed over without a word.
    log.clear();
    // 3 has no connection into the effect and is skipped; 1 and 0 are removed, leaving source 2.
    EXPECT_TRUE(vn_edit::disconnectAll(song, effect, {1, 3, 0}));
    EXPECT_EQ(machine(effect).CONS->NUM, 1);
    EXPECT_EQ(machine(effect).CONS->ITEM[0]->FROMMACHINE, 2);
    EXPECT_FALSE(dispatches(1));
    // Fails because none of the listed sources is still connected; target 99 does not exist.
    EXPECT_FALSE(vn_edit::disconnectAll(song, effect, {1, 3}));
    EXPECT_FALSE(vn_edit::disconnectAll(song, 99, {1}));
    EXPECT_TRUE(log.textsAtLeast(20).empty());
}

// A is 1 and B is 2, both feeding the master in that order.
TEST_F(EditTest, AConnectionIsRemovedByIdentityOnlyWhileItIsListedFromItsSource) {
    const int a = build.generator("A");
    const int b = build.generator("B");
    vn_edit::connectAll(song, {a, b}, 0);
    const Tvn_connection* fromA = master().CONS->ITEM[0].get();
    const Tvn_connection* fromB = master().CONS->ITEM[1].get();

    // Refused: source b does not match fromA's source, a null connection, and target a does not
    // hold fromA.
    EXPECT_FALSE(vn_edit::disconnectConnection(song, 0, fromA, b));
    EXPECT_FALSE(vn_edit::disconnectConnection(song, 0, nullptr, a));
    EXPECT_FALSE(vn_edit::disconnectConnection(song, a, fromA, a));
    EXPECT_EQ(master().CONS->NUM, 2);
    EXPECT_TRUE(vn_edit::disconnectConnection(song, 0, fromA, a));
    ASSERT_EQ(master().CONS->NUM, 1);
    // B's connection moves into slot 0 as the same object.
    EXPECT_EQ(master().CONS->ITEM[0].get(), fromB);
    EXPECT_FALSE(dispatches(a));
    EXPECT_TRUE(dispatches(b));
}

// A gets two sequences and B one.
TEST_F(EditTest, MovingATrackSwapsSequencesThenWholeMachines) {
    const int a = build.generator("A");
    const int b = build.generator("B");
    machine(a).SEQUENCES->Add();
    machine(a).SEQUENCES->Add();
    machine(b).SEQUENCES->Add();
    Tvn_sequence* first = machine(a).SEQUENCES->ITEM[0].get();
    Tvn_machine* machineA = &machine(a);
    Tvn_machine* machineB = &machine(b);

    // Inside the machine: the sequence swaps with its neighbour.
    vn_edit::Tvn_trackMove move = vn_edit::moveTrack(song, a, 0, true);
    EXPECT_EQ(move.columns, 1);
    EXPECT_EQ(move.swappedWith, -1);
    EXPECT_EQ(machineA->SEQUENCES->ITEM[1].get(), first);
    // The last sequence moving right takes the whole machine past the next one.
    move = vn_edit::moveTrack(song, a, 1, true);
    EXPECT_EQ(move.columns, 1); // the other machine has one sequence
    EXPECT_EQ(move.swappedWith, b);
    EXPECT_EQ(&machine(a), machineB);
    EXPECT_EQ(&machine(b), machineA);
    // Nothing lies past the last machine or before the first.
    move = vn_edit::moveTrack(song, b, 1, true);
    EXPECT_EQ(move.columns, 0);
    EXPECT_EQ(move.swappedWith, -1);
    // Index 0 has no machine before it, so moving its first sequence left does nothing.
    move = vn_edit::moveTrack(song, 0, 0, false);
    EXPECT_EQ(move.columns, 0);
    // The first sequence moving left swaps the machine with the one before it.
    move = vn_edit::moveTrack(song, b, 0, false);
    EXPECT_EQ(move.columns, -1);
    EXPECT_EQ(move.swappedWith, a);
    EXPECT_EQ(&machine(a), machineA);
    EXPECT_EQ(vn_edit::moveTrack(song, 7, 0, true).columns, 0);
}

// Pattern P (index 0) shrinks from 32 to 16 ticks. A forward event playing P ends at tick on + (16
// − offset) / speed if that is earlier; a backward one at tick on + offset / |speed|.
TEST_F(EditTest, ResizingAPatternEndsTheEventsThatWouldRunPastIt) {
    const int g = build.generator("G");
    Tvn_pattern& pattern = build.pattern(g, "P", 32);
    build.pattern(g, "Q", 32);
    struct Case {
        std::uint32_t tickOn, tickOff;
        std::uint16_t pattern;
        std::int32_t offset;
        float speed;
        std::uint32_t expectedOff;
    };
    // Rows: 100 + (16−4)/1 = 112; 200 + 16/2 = 208; 300 + 10/1 = 310. An expected end of 0 marks
    // an event that must be deleted.
    const Case cases[] = {
        {0, 32, 0, 0, 1.0f, 16},       // the new end
        {40, 50, 0, 0, 1.0f, 50},      // shorter than the pattern: stays
        {100, 132, 0, 4, 1.0f, 112},   // from its offset
        {200, 232, 0, 0, 2.0f, 208},   // at double speed
        {300, 332, 0, 10, -1.0f, 310}, // backward: from the offset down to 0
        {400, 432, 1, 0, 1.0f, 432},   // another pattern
        {500, 532, 0, 20, 1.0f, 0},    // its offset lies past the new end: it goes
        {600, 632, 0, 0, 0.0f, 632},   // speed 0 keeps its end
    };
    tvn_events& events = *machine(g).SEQUENCES->Add()->EVENTS;
    for (const Case& c : cases) {
        Tvn_event* event = events.Add(c.tickOn, c.tickOff, c.pattern);
        event->OFFSET = c.offset;
        event->SPEED = c.speed;
    }
    ASSERT_TRUE(vn_edit::resizePattern(machine(g), pattern, 16));
    EXPECT_EQ(pattern.TICKS, 16);
    // Exactly one event, the one whose offset 20 lies past the new end, is deleted.
    EXPECT_EQ(events.NUM, static_cast<std::int32_t>(std::size(cases)) - 1);
    for (const Case& c : cases) {
        const Tvn_event* event = vn_edit::eventAt(events, c.tickOn);
        if (c.expectedOff == 0) {
            EXPECT_EQ(event, nullptr) << c.tickOn;
            continue;
        }
        ASSERT_NE(event, nullptr) << c.tickOn;
        EXPECT_EQ(event->TICKOFF, c.expectedOff) << c.tickOn;
    }

    // A pattern of another machine is refused and left as it is.
    const int other = build.generator("Other");
    // Neither a resize nor a rename succeeds for a pattern not owned by the given machine.
    EXPECT_FALSE(vn_edit::resizePattern(machine(other), pattern, 8));
    EXPECT_FALSE(vn_edit::renamePattern(machine(other), pattern, "X"));
    EXPECT_EQ(pattern.TICKS, 16);
    EXPECT_TRUE(vn_edit::renamePattern(machine(g), pattern, "Renamed"));
    EXPECT_EQ(pattern.NAME, "Renamed");
}

TEST_F(EditTest, PatternsAndSequencesAreAddedWithTheirEvent) {
    const int g = build.generator("G");
    build.pattern(g, "P", 8);
    // The builder's generator has no sequence until this one is added.
    Tvn_sequence* sequence = vn_edit::addSequence(machine(g));
    ASSERT_NE(sequence, nullptr);
    EXPECT_EQ(machine(g).SEQUENCES->NUM, 1);
    Tvn_pattern* added = vn_edit::addPattern(machine(g), "Named", 12);
    ASSERT_EQ(machine(g).PATTERNS->NUM, 2);
    EXPECT_EQ(machine(g).PATTERNS->ITEM[1].get(), added);
    EXPECT_EQ(added->TICKS, 12);

    // Adds a pattern named "default" and an event in the sequence from tick 40 for its 16 ticks,
    // playing the new pattern (index 2).
    Tvn_pattern* placed = vn_edit::addPatternAt(machine(g), *sequence->EVENTS, 40, 16);
    ASSERT_EQ(machine(g).PATTERNS->NUM, 3);
    EXPECT_EQ(placed->NAME, "default");
    const Tvn_event* event = vn_edit::eventAt(*sequence->EVENTS, 40);
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(event->TICKON, 40u);
    EXPECT_EQ(event->TICKOFF, 56u);
    EXPECT_EQ(event->PATTERN, 2);
}

TEST_F(EditTest, SoloMutesTheOtherGeneratorsOrUnmutesEverything) {
    const int a = build.generator("A");
    const int b = build.generator("B");
    const int effect = build.effect();
    // Solo with nothing muted mutes only the other generators; the effect and the master play on.
    vn_edit::solo(song, &machine(a));
    EXPECT_FALSE(machine(a).MUTED);
    EXPECT_TRUE(machine(b).MUTED);
    EXPECT_FALSE(machine(effect).MUTED);
    EXPECT_FALSE(master().MUTED);
    // With any machine muted, solo unmutes them all.
    vn_edit::solo(song, &machine(b));
    EXPECT_FALSE(machine(a).MUTED);
    EXPECT_FALSE(machine(b).MUTED);
    vn_edit::setMuted(machine(effect), true);
    vn_edit::solo(song, &machine(a));
    EXPECT_FALSE(machine(effect).MUTED);
    EXPECT_FALSE(machine(b).MUTED);
}

// ---- Edits while the driver's thread renders --------------------------------------------

std::atomic<int> ticks{0};
void countTick(void*) {
    ++ticks;
}

TEST_F(EditTest, EditsWhileTheDriverRendersNeverShowAHalfDoneEdit) {
    // A global and a track parameter make the rendered rows carry values for the renderer to read
    // during edits.
    socket.description.globals.push_back(vn_test::fakeParameter(pt_byte, "Level", 0, 254, 255, 0, 0));
    socket.description.tracks.push_back(vn_test::fakeParameter(pt_byte, "Vol", 0, 254, 255, 0, 0));
    const int effect = build.effect();
    vn_edit::connectAudio(song, effect, 0);
    // Short ticks, so that rows (group-0 values included) are read all the time.
    song.HOSTINFO.SAMPLESPERTICK = 64;
    song.HOSTINFO.TICKLOOPBEGIN = 0;
    song.HOSTINFO.TICKLOOPEND = 8;
    song.HOSTINFO.RENDER = true;
    song.HOSTINFO.PLAYING = true;
    song.HOSTINFO.BUFFERSIZE = 256;
    master().PATTERNS->Add("M", 8);
    master().SEQUENCES->Add()->EVENTS->Add(0, 8, 0);
    // setProgramSong makes audiodriver_callback render this song.
    vn_render::setProgramSong(&song);

    // The driver renders until the edits are done, and at least a few thousand buffers.
    std::atomic<bool> done{false};
    std::thread driver([&done] {
        // Sets up the fault guard for this thread before any machine code runs on it.
        vn_faultguard::prepareThread();
        TstaticFloatBuffer buffer{};
        // Renders at least 3000 buffers and goes on until the edits are done, so rendering covers
        // the whole editing loop.
        for (int i = 0; i < 3000 || !done; ++i) {
            std::int32_t frames = 256;
            audiodriver_callback(&buffer, frames);
            // A real driver waits for its device between buffers.
            std::this_thread::sleep_for(std::chrono::microseconds(20));
        }
    });
    ticks = 0;
    song.onMasterTick = countTick;
    // The edits go on until the song has played meanwhile: on a busy machine the
    // driver may be locked out of most buffers of the first rounds.
    const auto deadline = std::chrono::steady_clock::now() + vn_test::HANG_LIMIT;
    const auto editing = [&deadline](int round) {
        // At least 300 rounds, then more only while the master has ticked 100 times or fewer and
        // the time limit has not passed.
        return round < 300 || (ticks.load() <= 100 && std::chrono::steady_clock::now() < deadline);
    };
    for (int round = 0; editing(round); ++round) {
        // Each round adds a generator with a pattern, an event, audio into both the effect and the
        // master, and a link into the effect, then undoes all of it, so the song ends each round
        // as it began.
        const int g = build.generator("Gen");
        Tvn_pattern& pattern = build.pattern(g, "P", 8);
        pattern.SetValue(0, 1, 0, 0, 1);
        tvn_events& events = *machine(g).SEQUENCES->Add()->EVENTS;
        vn_edit::addEvent(events, {0, 8, 0, 0, 1.0f});
        vn_edit::connectAudio(song, g, effect);
        vn_edit::connectAudio(song, g, 0);
        vn_edit::addLink(song, effect, 1, 0, 0, g, 1, 0, 0);
        vn_edit::setNumVoices(machine(g), 2 + round % 3);
        vn_edit::setNumVoices(master(), 0);
        vn_edit::addEvent(*master().SEQUENCES->ITEM[0]->EVENTS, {0, 8, 0, 0, 1.0f});
        vn_edit::disconnectFrom(song, effect, g);
        // The generator's master connection was added last, so the last slot is removed; the
        // effect's connection stays.
        vn_edit::disconnectAt(song, 0, master().CONS->NUM - 1);
        vn_edit::deletePattern(machine(g), 0);
        vn_edit::deleteMachine(song, g);
        std::this_thread::yield();
    }
    // Rendering stops and the callback is left before the song is detached, so the driver never
    // sees a detached song.
    done = true;
    driver.join();
    song.onMasterTick = nullptr;
    vn_render::setProgramSong(nullptr);

    // The song played while it was edited.
    EXPECT_GT(ticks.load(), 100);
    for (const std::string& text : log.textsAtLeast(60))
        ADD_FAILURE() << text;
    // Only the master and the effect remain, with the effect as the master's single input.
    EXPECT_EQ(song.MACHINES->NUM, 2);
    EXPECT_EQ(master().CONS->NUM, 1);
}

} // namespace
