/*
 * Tests the song's machine list: where and in what colour an added machine lands, the bound on how
 * many machines a song may hold, and how deleting or swapping machines renumbers the connections
 * that point at them. The fixture owns a fake socket, a song and a reference to that song's
 * machine list. Its helpers add generators from fake machine files, wire one machine into another,
 * and read back the source index of each connection. Tests compare wiring through those source
 * indexes rather than through machine pointers.
 */
#include "vn_edit.h"
#include "vn_errors.h"
#include "vn_fake_socket.h"
#include "vn_machines.h"
#include "vn_song.h"
#include "vn_test_support.h"

#include <cmath>
#include <string>
#include <vector>

namespace {

class MachinesTest : public vn_test::EngineTest {
protected:
    vn_test::FakeSocket socket;
    Tvn_song song;
    // Members are built in declaration order, so this reference into song is only valid because it
    // is declared after song.
    Tvn_machines& machines = *song.MACHINES;

    // Sets what the fake socket describes for the generators that the tests load through it.
    MachinesTest() {
        socket.description.name = "Gen";
        socket.description.minTracks = 1;
    }
    Tvn_machine* add(const std::string& name) {
        // Each generator comes from a fake machine file under the test's program folder, in
        // Generators.
        return machines.Add(MT_GENERATOR, vn_test::fakeMachineFile(programFolder, "Generators/" + name));
    }
    void connect(int from, int to) {
        machines.ITEM[to]->CONS->Add(from);
        // After a connection is added, group 0 of the target's patterns is resized so each tick
        // has one connection set per connection. Without this step, pattern cells and connections
        // no longer pair up.
        machines.ITEM[to]->PATTERNS->UpdateNumVoicesInGroup(0);
    }
    // Lists the FROMMACHINE of each connection into the machine, in connection order.
    std::vector<int> sources(int machine) {
        std::vector<int> result;
        for (int c = 0; c < machines.ITEM[machine]->CONS->NUM; ++c)
            result.push_back(machines.ITEM[machine]->CONS->ITEM[c]->FROMMACHINE);
        return result;
    }
};

// Placement and colour come from the machine count before the add. The master, added at count 0,
// takes GetColor(0), while the generator added at count 2 takes GetColor(256 + 2).
TEST_F(MachinesTest, AddPlacesAndColoursByTheOldCount) {
    Tvn_machine* first = machines.Add(MT_MASTER, "Master");
    Tvn_machine* second = add("A");
    Tvn_machine* third = add("B");
    EXPECT_EQ(machines.NUM, 3);
    EXPECT_FLOAT_EQ(first->X, 0.0f);
    EXPECT_FLOAT_EQ(first->Y, 0.45f);
    EXPECT_NEAR(second->X, -0.453f, 0.001f);
    EXPECT_NEAR(second->Y, 0.295f, 0.001f);
    EXPECT_NEAR(third->X, -0.594f, 0.001f);
    EXPECT_NEAR(third->Y, -0.064f, 0.001f);
    EXPECT_EQ(first->COL, vn_machine::GetColor(0));
    EXPECT_EQ(third->COL, vn_machine::GetColor(256 + 2));

    // Add_BMX uses the given coordinates instead of the computed spot, but still colours by the
    // old count, which is 3 here.
    Tvn_machine* bmx = machines.Add_BMX(MT_GENERATOR, vn_test::fakeMachineFile(programFolder, "Generators/C"),
                                        0.25f, -0.5f, 0, nullptr);
    EXPECT_FLOAT_EQ(bmx->X, 0.25f);
    EXPECT_FLOAT_EQ(bmx->Y, -0.5f);
    EXPECT_EQ(bmx->COL, vn_machine::GetColor(256 + 3));
}

// A song never holds more machines than its file can bring back: the machine
// that would pass the bound is not made, with one message, and the song keeps
// what it has. Every way of adding goes through the list.
TEST_F(MachinesTest, TheMachineThatWouldPassTheSongsBoundIsNotAdded) {
    const std::string library = vn_test::fakeMachineFile(programFolder, "Generators/Gen");
    machines.Add(MT_MASTER, "Master");
    // The ASSERT stops the test at the first refusal below the bound. Otherwise NUM would stop
    // growing and the loop would never end.
    while (machines.NUM < vn_song::MACHINES_MAX)
        ASSERT_NE(machines.Add(MT_MASTER, "Master"), nullptr);
    // The instance count is taken before the refused calls, so the check further down proves that
    // none of the three made a socket instance.
    const int instances = socket.instances();
    const Tvn_machine* last = machines.ITEM.back().get();
    // Cleared so that only the refusal messages are counted.
    log.clear();

    EXPECT_EQ(machines.Add(MT_GENERATOR, library), nullptr);
    EXPECT_EQ(machines.Add_BMX(MT_GENERATOR, library, 0.0f, 0.0f, 0, nullptr), nullptr);
    // The editing path is bounded the same way as the two list calls.
    EXPECT_EQ(vn_edit::addMachine(song, MT_GENERATOR, library), nullptr);

    EXPECT_EQ(machines.NUM, vn_song::MACHINES_MAX);
    EXPECT_EQ(machines.ITEM.size(), static_cast<std::size_t>(vn_song::MACHINES_MAX));
    EXPECT_EQ(machines.ITEM.back().get(), last);
    EXPECT_EQ(socket.instances(), instances); // nothing was made
    // The bound is written out as 1024, so this text must change whenever MACHINES_MAX does.
    const std::string refusal =
        "The song holds 1024 machines, the most a song can hold: [" + library + "] is not added.";
    // Each of the three calls logs exactly one refusal, in order.
    EXPECT_EQ(log.textsAtLeast(60), (std::vector<std::string>{refusal, refusal, refusal}));
}

// With wiring 2→1 and 0→2, Del(0) moves machine 2 into slot 0. Its connection from the deleted
// machine is dropped, and machine 1's source 2 becomes 0.
TEST_F(MachinesTest, DelMovesTheLastMachineAndRewiresConnections) {
    add("M0");
    add("M1");
    add("M2");
    connect(2, 1);
    connect(0, 2);
    Tvn_machine* former2 = machines.ITEM[2].get();
    machines.Del(0);
    EXPECT_EQ(machines.NUM, 2);
    EXPECT_EQ(machines.ITEM[0].get(), former2);
    EXPECT_TRUE(sources(0).empty());            // its connection from the deleted machine is gone
    EXPECT_EQ(sources(1), std::vector<int>{0}); // was from 2, which moved to 0
    EXPECT_EQ(machines.ITEM[0]->PATTERNS->NUM, 0);

    machines.Del(1); // the last: nothing moves
    EXPECT_EQ(machines.NUM, 1);
    EXPECT_EQ(machines.ITEM[0].get(), former2);

    log.clear();
    // An index past NUM logs one level-66 message and deletes nothing.
    machines.Del(5);
    EXPECT_TRUE(log.contains(66, "Tvn_machines.Del Cannot delete machine #5, since there are only 1"));
    EXPECT_EQ(machines.NUM, 1);
}

TEST_F(MachinesTest, DelRemovesEveryConnectionFromTheMachineAndKeepsPatternsPaired) {
    add("M0");
    add("M1");
    add("M2");
    Tvn_machine* target = machines.ITEM[2].get();
    target->CONS->Add(1);
    target->CONS->Add(0);
    // Adding a source that is already connected returns the existing connection, so setting its
    // TYP changes the first one.
    target->CONS->Add(1)->TYP = 0;  // merged into the first
    target->CONS->ITEM[0]->TYP = 1; // now a link from 1 ...
    target->CONS->Add(1);           // ... and an audio connection from 1 again
    target->PATTERNS->Add("p", 4);
    target->PATTERNS->UpdateNumVoicesInGroup(0);
    ASSERT_EQ(sources(2), (std::vector<int>{1, 0, 1}));
    Tvn_pattern& p = *target->PATTERNS->ITEM[0];
    // Tick 0, group 0, connection index 1 (the one from machine 0), parameter 0.
    p.SetValue(0, 0, 1, 0, 1234); // amplitude of the connection from 0

    // Machine 2 moves into slot 1. Both connections from machine 1 go, and the pattern keeps only
    // the set paired with the connection from 0.
    machines.Del(1);
    ASSERT_EQ(sources(1), std::vector<int>{0}); // machine 2 moved to 1; both connections from 1 gone
    EXPECT_EQ(p.TICK[0].CONS.size(), 1u);
    EXPECT_EQ(p.GetValue(0, 0, 0, 0), 1234); // the value stayed with its connection
}

// The wiring is 2→0 and 1→2. After Swap(1, 2), the master's source 2 reads 1, and the machine now
// at slot 1 has source 2 instead of 1.
TEST_F(MachinesTest, SwapExchangesMachinesAndIndexes) {
    machines.Add(MT_MASTER, "Master");
    add("M1");
    Tvn_machine* former2 = add("M2");
    connect(2, 0);
    connect(1, 2);
    machines.Swap(1, 2);
    EXPECT_EQ(machines.ITEM[1].get(), former2);
    EXPECT_EQ(sources(0), std::vector<int>{1});
    EXPECT_EQ(sources(1), std::vector<int>{2});
    // Index 3 equals NUM, so it is out of range and throws.
    EXPECT_THROW(machines.Swap(0, 3), ERangeError);
}

} // namespace
