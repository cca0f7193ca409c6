/*
 * Tests of how a song sets up and clears its machines. demoSong builds a master, a bass generator
 * and an effect, and its flag skips a pause. emptySong clears a song, either keeping one master or
 * removing every machine. FakeSocket answers the hosted-library calls and records parameter
 * values. FakeClock records the sleeps the engine asks for. The render order is read from the
 * song's RENDERTREE nodes, and the log fixture is queried by level to check which messages were
 * written.
 */
#include "vn_fake_socket.h"
#include "vn_machines.h"
#include "vn_song.h"
#include "vn_test_support.h"
#include "vn_utils.h"

namespace {

using vn_test::fakeParameter;

class SongMachinesTest : public vn_test::EngineTest {
protected:
    vn_test::FakeClock clock;
    vn_test::FakeSocket socket;

    SongMachinesTest() {
        socket.description.name = "Fake";
        socket.description.minTracks = 1;
        // Eight byte track parameters, each with 255 as its no-value. The demo pattern fills index
        // 5 ("Note") and index 7 ("Length").
        for (const char* name : {"T0", "T1", "T2", "T3", "T4", "Note", "T6", "Length"})
            socket.description.tracks.push_back(fakeParameter(pt_byte, name, 0, 254, 255, 0, 0));
        vn_utils::vn_utils_init(); // anchor the clock to the fake one
    }

    // Lists the machine index each render-tree node renders, in tree order. For the demo song this
    // gives {1, 2, 0}: the generator, then the effect, then the master.
    static std::vector<int> renderOrder(const Tvn_song& song) {
        std::vector<int> order;
        for (const auto& node : song.RENDERTREE)
            order.push_back(node->RENDER);
        return order;
    }
};

TEST_F(SongMachinesTest, TheDemoSongWithItsMachines) {
    // Creates library files at the paths demoSong loads, so both hosted machines come up READY.
    vn_test::fakeMachineFile(programFolder, "Generators/Jeskola Bass 3");
    vn_test::fakeMachineFile(programFolder, "Effects/HD HALYverb");
    Tvn_song song;
    song.demoSong();
    Tvn_machines& machines = *song.MACHINES;
    ASSERT_EQ(machines.NUM, 3);
    EXPECT_EQ(machines.ITEM[0]->TYP, MT_MASTER);
    EXPECT_EQ(machines.ITEM[1]->TYP, MT_GENERATOR);
    EXPECT_EQ(machines.ITEM[2]->TYP, MT_EFFECT);
    EXPECT_TRUE(machines.ITEM[1]->SOCKET.READY && machines.ITEM[2]->SOCKET.READY);
    // Each node dispatches its output to the next one: node 0 (the bass) feeds machine 2, node 1
    // (the effect) feeds master 0, and the master's node dispatches nowhere.
    EXPECT_EQ(renderOrder(song), (std::vector<int>{1, 2, 0}));
    ASSERT_EQ(song.RENDERTREE[0]->DISPATCH.size(), 1u);
    EXPECT_EQ(song.RENDERTREE[0]->DISPATCH[0].MACHINE, 2);
    EXPECT_EQ(song.RENDERTREE[1]->DISPATCH[0].MACHINE, 0);
    EXPECT_TRUE(song.RENDERTREE[2]->DISPATCH.empty());

    const Tvn_pattern& bass = *machines.ITEM[1]->PATTERNS->ITEM[0];
    EXPECT_EQ(bass.NAME, "Bass00");
    EXPECT_EQ(bass.TICKS, 32);
    const int notes[32] = {0x32, 0, 0x32, 0, 0x32, 0, 0x32, 0, 0x32, 0, 0x32, 0, 0x32, 0, 0x32, 0,
                           0x33, 0, 0x32, 0, 0x32, 0, 0x38, 0, 0x38, 0, 0x38, 0, 0x38, 0, 0x38, 0};
    for (int tick = 0; tick < 32; ++tick) {
        SCOPED_TRACE(tick);
        // Odd ticks and untouched cells read 255, the no-value declared for every track parameter
        // above.
        EXPECT_EQ(bass.GetValue(tick, 2, 0, 5), notes[tick] ? notes[tick] : 255);
        // Note lengths: 2 at ticks 0, 8 and 16; 4 at ticks 22, 26 and 28; no value everywhere
        // else.
        int length = (tick == 0 || tick == 8 || tick == 16)     ? 2
                     : (tick == 22 || tick == 26 || tick == 28) ? 4
                                                                : 255;
        EXPECT_EQ(bass.GetValue(tick, 2, 0, 7), length);
    }
    const Tvn_sequences& sequences = *machines.ITEM[1]->SEQUENCES;
    ASSERT_EQ(sequences.NUM, 1);
    ASSERT_EQ(sequences.ITEM[0]->EVENTS->NUM, 1);
    const Tvn_event& event = *sequences.ITEM[0]->EVENTS->ITEM[0];
    EXPECT_EQ(event.TICKON, 0u);
    EXPECT_EQ(event.TICKOFF, 32u);
    EXPECT_EQ(event.PATTERN, 0);
    EXPECT_FLOAT_EQ(machines.ITEM[2]->CONS->ITEM[0]->MULT.load(), 1.0f);
    EXPECT_EQ(machines.ITEM[0]->CONS->ITEM[0]->FROMMACHINE, 2);
    EXPECT_EQ(song.HOSTINFO.TICKPOS, 0);
    EXPECT_EQ(song.HOSTINFO.TICKLOOPEND, 32);
    // Tick 0's values reached the bass while stopped: note and length of voice 0.
    EXPECT_EQ(socket.value(1, 2, 0, 5), 0x32);
    EXPECT_EQ(socket.value(1, 2, 0, 7), 2);
    // demoSong without the console flag asks for exactly one sleep, of 200. The next test shows
    // the console form asks for none.
    EXPECT_EQ(clock.sleeps(), std::vector<std::uint32_t>{200});
}

TEST_F(SongMachinesTest, TheConsoleDemoSongSkipsTheEmptyingPause) {
    vn_test::fakeMachineFile(programFolder, "Generators/Jeskola Bass 3");
    vn_test::fakeMachineFile(programFolder, "Effects/HD HALYverb");
    Tvn_song song;
    song.demoSong(true);
    EXPECT_EQ(song.MACHINES->NUM, 3);
    EXPECT_EQ(renderOrder(song), (std::vector<int>{1, 2, 0}));
    EXPECT_TRUE(clock.sleeps().empty());
    // With the flag set, the pause that goes with emptying the song is skipped, and emptySong's
    // progress message is not logged.
    EXPECT_FALSE(log.contains(1, "Tvn_song.emptySong..."));
}

// No library files are made here, so both hosted machines are created but never become READY. The
// song still gets three machines and the same render order.
TEST_F(SongMachinesTest, TheDemoSongWithoutAnyGearDoesNotCrash) {
    Tvn_song song;
    song.demoSong(true);
    ASSERT_EQ(song.MACHINES->NUM, 3);
    EXPECT_FALSE(song.MACHINES->ITEM[1]->SOCKET.READY);
    EXPECT_FALSE(song.MACHINES->ITEM[2]->SOCKET.READY);
    EXPECT_EQ(renderOrder(song), (std::vector<int>{1, 2, 0}));
    // One message per missing machine and the missing Gear folder; no cell errors.
    auto errors = log.textsAtLeast(66);
    ASSERT_EQ(errors.size(), 3u);
    EXPECT_NE(errors[1].find("Jeskola Bass 3.so] not existing"), std::string::npos);
    EXPECT_NE(errors[2].find("HD HALYverb.so] not existing"), std::string::npos);
    // No parameter values or time updates reach the socket, because no machine was loaded.
    EXPECT_EQ(socket.count("setParam") + socket.count("setTime_after"), 0);
}

TEST_F(SongMachinesTest, EmptySongKeepingTheMaster) {
    vn_test::fakeMachineFile(programFolder, "Generators/G");
    Tvn_song song;
    Tvn_machines& machines = *song.MACHINES;
    machines.Add(MT_MASTER, "Master");
    for (int i = 0; i < 3; ++i)
        machines.Add(MT_GENERATOR, programFolder.path() + "Gear/Generators/G");
    song.HOSTINFO.RENDER = true;
    song.HOSTINFO.PLAYING = true;
    song.HOSTINFO.TICKPOS = 7;
    // With true, every machine except the master is deleted. PLAYING and the tick position are
    // reset, but RENDER keeps its value.
    song.emptySong(true);
    ASSERT_EQ(machines.NUM, 1);
    EXPECT_EQ(machines.ITEM[0]->TYP, MT_MASTER);
    EXPECT_TRUE(log.contains(1, "Tvn_song.emptySong: Left 1 machines standing"));
    EXPECT_EQ(log.count(1, "Tvn_song.emptySong: Machine #0 is Master"),
              1); // seen once more after the last deletion
    EXPECT_TRUE(song.HOSTINFO.RENDER);
    EXPECT_FALSE(song.HOSTINFO.PLAYING);
    EXPECT_EQ(song.HOSTINFO.TICKPOS, 0);
    EXPECT_EQ(renderOrder(song), std::vector<int>{0});

    // A song of generators only gets one new master.
    for (int i = 0; i < 2; ++i)
        machines.Add(MT_GENERATOR, programFolder.path() + "Gear/Generators/G");
    // Deleting the master leaves two generators. emptySong(true) then deletes both and adds a
    // single new master.
    machines.Del(0);
    song.emptySong(true);
    ASSERT_EQ(machines.NUM, 1);
    EXPECT_EQ(machines.ITEM[0]->TYP, MT_MASTER);
}

TEST_F(SongMachinesTest, EmptySongWithoutKeepingTheMaster) {
    Tvn_song song;
    song.MACHINES->Add(MT_MASTER, "Master");
    song.MACHINES->Add(MT_MASTER, "Master");
    song.HOSTINFO.TICKPOS = 12;
    // With false, both masters go as well. The render tree ends up empty, and RENDER and PLAYING
    // are both cleared.
    song.emptySong(false);
    EXPECT_EQ(song.MACHINES->NUM, 0);
    EXPECT_TRUE(song.RENDERTREE.empty());
    EXPECT_EQ(song.HOSTINFO.TICKPOS, 0);
    EXPECT_FALSE(song.HOSTINFO.RENDER);
    EXPECT_FALSE(song.HOSTINFO.PLAYING);
}

} // namespace
