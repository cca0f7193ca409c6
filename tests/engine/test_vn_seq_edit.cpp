/*
 * Tests the sequence block edits against a small song. copyBlock reads a range of ticks across
 * several event lists into a grid of cells and can cut them. pasteBlock writes such a grid back.
 * eachList runs one edit over several lists. The fixture builds a master and two generators with
 * patterns of 4, 6 and 8 ticks, and keeps the event list of one new sequence per generator. Each
 * test passes these lists as columns, with nullptr for a column that has no list.
 */
#include "vn_seq_edit.h"

#include "vn_edit.h"
#include "vn_fake_socket.h"
#include "vn_machines.h"
#include "vn_song.h"
#include "vn_song_builder.h"
#include "vn_test_support.h"

#include <vector>

namespace {

class SeqBlockTest : public vn_test::EngineTest {
protected:
    SeqBlockTest() {
        build.master();
        a = build.generator("A");
        b = build.generator("B");
        build.pattern(a, "A0", 4);
        build.pattern(a, "A1", 6);
        build.pattern(b, "B0", 8);
        first = machine(a).SEQUENCES->Add()->EVENTS.get();
        second = machine(b).SEQUENCES->Add()->EVENTS.get();
    }

    Tvn_machine& machine(int index) { return *song.MACHINES->ITEM[static_cast<std::size_t>(index)]; }

    vn_test::FakeSocket socket;
    Tvn_song song;
    // SongBuilder holds song by reference, so song must be declared above it: members are built in
    // declaration order, before the constructor body adds the machines.
    vn_test::SongBuilder build{song, programFolder};
    int a = 0;
    int b = 0;
    tvn_events* first = nullptr;
    tvn_events* second = nullptr;
};

TEST_F(SeqBlockTest, ABlockCopiesTheEventsStartingInItAndCutRemovesThemInOneStep) {
    vn_edit::addEvent(*first, {2, 6, 1, 3, 0.5f});
    vn_edit::addEvent(*first, {10, 14, 0, 0, 1.0f}); // after the block
    vn_edit::addEvent(*second, {0, 8, 0, 0, 1.0f});  // before it: its start lies outside
    vn_edit::addEvent(*second, {9, 12, 0, 0, -1.0f});

    // The range is 1 to 10 with 10 left out, so it spans 9 ticks. Cells run tick by tick and then
    // column by column, so a cell sits at (tick - 1) * 3 + column. The grid holds 9 * 3 = 27
    // cells, including those of the null column.
    const vn_cliptext::Tvn_sequBlock block =
        vn_seq_edit::copyBlock(song, {first, nullptr, second}, 1, 10, false);
    EXPECT_EQ(block.columns, 3);
    EXPECT_EQ(block.ticks, 9);
    ASSERT_EQ(block.cells.size(), 27u);
    int events = 0;
    for (const vn_cliptext::Tvn_sequCell& cell : block.cells)
        events += cell.event;
    // Only events starting inside the range count: those at 2 and 9. The one at 10 falls on the
    // open end, and the one at 0 covers the block but starts before it.
    EXPECT_EQ(events, 2);
    const vn_cliptext::Tvn_sequCell& copied = block.cells[1 * 3 + 0]; // tick 2, column 0
    EXPECT_TRUE(copied.event);
    EXPECT_EQ(copied.pattern, 1);
    EXPECT_EQ(copied.offset, 3);
    // Speed is kept in sixteenths: 0.5 * 16 = 8, and -1.0 below gives -16.
    EXPECT_EQ(copied.speed16, 8);
    EXPECT_TRUE(block.cells[8 * 3 + 2].event); // tick 9, column 2
    EXPECT_EQ(block.cells[8 * 3 + 2].speed16, -16);
    EXPECT_EQ(first->NUM, 2);

    // With the cut flag, the same call removes exactly the events copied above; those at 10 and 0
    // stay.
    vn_seq_edit::copyBlock(song, {first, nullptr, second}, 1, 10, true);
    EXPECT_EQ(first->NUM, 1);
    EXPECT_EQ(first->ITEM[0]->TICKON, 10u);
    EXPECT_EQ(second->NUM, 1);
    EXPECT_EQ(second->ITEM[0]->TICKON, 0u);
}

TEST_F(SeqBlockTest, PastingPlacesTheCellsAndSkipsWhatTheColumnsCannotHold) {
    vn_cliptext::Tvn_sequBlock block;
    block.columns = 3;
    block.ticks = 2;
    block.cells.resize(6);
    block.cells[0] = {true, 1, 2, 32};  // tick 0, column 0: pattern A1 (6 ticks) at double speed
    block.cells[1] = {true, 0, 0, 16};  // column 1 has no list
    block.cells[5] = {true, 1, 0, 16};  // tick 1, column 2: B has no pattern 1
    block.cells[3] = {false, 0, 0, 16}; // no event

    vn_edit::addEvent(*first, {30, 34, 0, 0, 1.0f});
    // Without clearing, the event at 30 stays. cells[1] is dropped because column 1 is null, and
    // cells[5] because B has no pattern 1, so one event is added.
    vn_seq_edit::pasteBlock(song, {first, nullptr, second}, 20, block, false);
    ASSERT_EQ(first->NUM, 2);
    const Tvn_event* pasted = vn_edit::eventAt(*first, 20);
    ASSERT_NE(pasted, nullptr);
    EXPECT_EQ(pasted->TICKON, 20u);
    // 26 is six ticks after the start, as long as A1, even with offset 2 and speed 32 / 16 = 2.
    EXPECT_EQ(pasted->TICKOFF, 26u);
    EXPECT_EQ(pasted->PATTERN, 1);
    EXPECT_EQ(pasted->OFFSET, 2);
    EXPECT_EQ(pasted->SPEED, 2.0f);
    EXPECT_EQ(second->NUM, 0);

    // Clearing first removes what starts on each cell's tick, cells with an event or not.
    vn_edit::addEvent(*second, {41, 44, 0, 0, 1.0f});
    vn_seq_edit::pasteBlock(song, {first, nullptr, second}, 40, block, true);
    // The event at 41 is gone, although cells[5] on that tick names a missing pattern and adds
    // nothing.
    EXPECT_EQ(second->NUM, 0);
    EXPECT_NE(vn_edit::eventAt(*first, 40), nullptr);
    // A block wider than the columns given stops at the last one.
    vn_seq_edit::pasteBlock(song, {first}, 60, block, false);
    EXPECT_NE(vn_edit::eventAt(*first, 60), nullptr);
}

TEST_F(SeqBlockTest, OneEditRunsOnEachListAndSequencesGo) {
    vn_edit::addEvent(*first, {4, 8, 0, 0, 1.0f});
    vn_edit::addEvent(*second, {4, 8, 0, 0, 1.0f});
    std::vector<tvn_events*> visited;
    // The callback gets only the non-null lists, in column order.
    vn_seq_edit::eachList(song, {first, nullptr, second}, [&](tvn_events& events) {
        visited.push_back(&events);
        // Inserting 2 ticks from tick 0 moves the events at 4 to 6.
        vn_seq_edit::insertTime(events, 0, 2, false);
    });
    EXPECT_EQ(visited, (std::vector<tvn_events*>{first, second}));
    EXPECT_EQ(first->ITEM[0]->TICKON, 6u);
    EXPECT_EQ(second->ITEM[0]->TICKON, 6u);

    vn_edit::addSequence(machine(a));
    ASSERT_EQ(machine(a).SEQUENCES->NUM, 2);
    // Deleting sequence 0 removes the original sequence with its shifted event, leaving the one
    // just added, which is empty.
    vn_edit::deleteSequence(machine(a), 0);
    EXPECT_EQ(machine(a).SEQUENCES->NUM, 1);
    EXPECT_EQ(machine(a).SEQUENCES->ITEM[0]->EVENTS->NUM, 0);
}

} // namespace
