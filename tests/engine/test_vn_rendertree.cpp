/*
 * Tests how a song orders its machines for rendering and how it moves to a tick. The fixture
 * builds each song through a SongBuilder bound to its own song, and build.finish() produces the
 * render tree the tests inspect. order() reads back the machine numbers in schedule order, and
 * unsolved() detects the unsolved-connections log line. The tick tests call gotoTick directly and
 * check HOSTINFO and the calls the fake socket records.
 */
#include "vn_song_builder.h"
#include "vn_test_support.h"

namespace {

class RenderTreeTest : public vn_test::EngineTest {
protected:
    vn_test::FakeSocket socket;
    Tvn_song song;
    vn_test::SongBuilder build{song, programFolder};

    // Gives the RENDER value of each node in schedule order, so tests can compare it with the ids
    // the builder returned.
    std::vector<int> order() const {
        std::vector<int> result;
        for (const auto& node : song.RENDERTREE)
            result.push_back(node->RENDER);
        return result;
    }
    // True only if this exact message was logged at level 66; tests clear the log first so that
    // setup cannot match it.
    bool unsolved() const {
        return log.contains(66, "createRenderTree: Could not completely solve the connections... "
                                "(loops? ping-pong-connections?)");
    }
};

TEST_F(RenderTreeTest, AnEmptySongHasAnEmptyOrder) {
    // Clearing first means the machine-count line checked below can only come from this call.
    log.clear();
    song.createRenderTree();
    EXPECT_TRUE(order().empty());
    EXPECT_FALSE(unsolved());
    EXPECT_TRUE(log.contains(1, "createRenderTree: 0 machines..."));
}

TEST_F(RenderTreeTest, SourcesComeBeforeTheirTargetsWithDispatchEntries) {
    int master = build.master();
    int generator = build.generator();
    int effect = build.effect();
    int second = build.generator("Second");
    build.connect(generator, effect);
    build.connect(effect, master);
    build.connect(second, master);
    build.finish();
    // Pass 1 schedules 1, then 2 (its input is done), then 3; pass 2 the master.
    EXPECT_EQ(order(), (std::vector<int>{generator, effect, second, master}));
    // Node 1 is the effect, and its one dispatch entry feeds the master. CON follows the order of
    // connections into the master: effect was connected first (0) and second next (1).
    const auto& dispatch = song.RENDERTREE[1]->DISPATCH;
    ASSERT_EQ(dispatch.size(), 1u);
    EXPECT_EQ(dispatch[0].MACHINE, master);
    EXPECT_EQ(dispatch[0].CON, 0);
    EXPECT_EQ(song.RENDERTREE[2]->DISPATCH[0].CON, 1);
    EXPECT_TRUE(song.RENDERTREE[3]->DISPATCH.empty());
}

TEST_F(RenderTreeTest, AMutualLoopIntoTheMasterSchedulesNothing) {
    int master = build.master();
    int a = build.generator("A");
    int b = build.effect("B");
    build.connect(a, b);
    build.connect(b, a);
    build.connect(a, master);
    // Cleared after setup, so only finish() can produce the unsolved message.
    log.clear();
    build.finish();
    // A and B each wait on the other, and the master waits on A, so nothing is ever ready and the
    // order stays empty.
    EXPECT_TRUE(order().empty());
    EXPECT_TRUE(unsolved());
}

TEST_F(RenderTreeTest, ALoneGeneratorBesideALoopIsScheduledQuietly) {
    int master = build.master();
    int a = build.generator("A");
    int b = build.effect("B");
    int lone = build.generator("Lone");
    build.connect(a, b);
    build.connect(b, a);
    build.connect(a, master);
    log.clear();
    build.finish();
    // Lone has no inputs and is scheduled even though it feeds nothing, while the loop is dropped
    // without the unsolved message that appears when it blocks the master.
    EXPECT_EQ(order(), std::vector<int>{lone});
    EXPECT_FALSE(unsolved());
}

TEST_F(RenderTreeTest, ALoopWrapsByWholeLoopLengths) {
    struct Wrap {
        int begin, end;
        std::uint32_t tick, expected;
    };
    // Ticks at or past the end move back by whole loop lengths: 16..48 at 50 gives 16 + (50-16)%32
    // = 18. Ticks before the end stay put, even those before the begin, such as 3.
    const Wrap cases[] = {
        {0, 32, 32, 0},
        {0, 32, 70, 6},
        {16, 48, 50, 18},
        {16, 48, 3, 3},
        {0, 32, 31, 31},
        {16, 48, 47, 47},
        {16, 48, 1000000, 16 + (1000000 - 16) % 32},
        {8, 8, 100, 100},  // an empty loop is ignored
        {40, 8, 100, 100}, // so is a loop whose end is before its begin
        {-4, 8, 100, 100}, // and one that begins before the song
    };
    for (const Wrap& c : cases) {
        SCOPED_TRACE(std::to_string(c.begin) + ".." + std::to_string(c.end) + " @" + std::to_string(c.tick));
        song.HOSTINFO.TICKLOOPBEGIN = c.begin;
        song.HOSTINFO.TICKLOOPEND = c.end;
        // Nonzero on purpose, so the check below shows that gotoTick resets it.
        song.HOSTINFO.POSINTICK = 99;
        song.gotoTick(c.tick);
        EXPECT_EQ(static_cast<std::uint32_t>(song.HOSTINFO.TICKPOS), c.expected);
        EXPECT_EQ(song.HOSTINFO.POSINTICK, 0);
    }
}

// Lives at namespace scope because the hook is a plain function that receives only a void pointer.
int masterTicks = 0;
void countMasterTick(void*) {
    ++masterTicks;
}

TEST_F(RenderTreeTest, TickCallsWhilePlayingAndWhileStopped) {
    socket.description.globals = {vn_test::fakeParameter(pt_byte, "Level", 0, 127, 255, 0, 0)};
    int master = build.master();
    int first = build.generator("First");
    int second = build.generator("Second");
    build.connect(first, master);
    build.connect(second, master);
    for (int machine : {first, second}) {
        build.pattern(machine, "p", 4).SetValue(1, 1, 0, 0, 10 * machine);
        build.event(machine, 0, 0, 4, 0);
    }
    build.finish();
    song.onMasterTick = countMasterTick;
    song.HOSTINFO.TICKPOS = 0;

    // Keeps only the time and parameter calls, formatted as name, instance and first argument,
    // plus "=" and the value for setParam.
    auto trace = [this] {
        std::vector<std::string> calls;
        for (const vn_test::FakeCall& call : socket.calls())
            if (call.name == "setTime_before" || call.name == "setTime_after" || call.name == "setParam")
                calls.push_back(call.name + " " + std::to_string(call.instance) + " " +
                                std::to_string(call.a) +
                                (call.name == "setParam" ? "=" + std::to_string(call.d) : ""));
        return calls;
    };

    // Stopped: the values of the new tick, no tick calls, the hook.
    socket.clearCalls();
    masterTicks = 0;
    song.gotoTick(1);
    // Each pattern holds 10 times its machine number, so machine 1 gets 10 and machine 2 gets 20.
    EXPECT_EQ(trace(), (std::vector<std::string>{"setParam 1 1=10", "setParam 2 1=20"}));
    EXPECT_EQ(masterTicks, 1);

    // Playing: every machine's before (new tick), then the values, then every after (old tick).
    song.HOSTINFO.PLAYING = true;
    song.HOSTINFO.TICKPOS = 0;
    socket.clearCalls();
    song.gotoTick(1);
    EXPECT_EQ(trace(),
              (std::vector<std::string>{"setTime_before 1 1", "setTime_before 2 1", "setParam 1 1=10",
                                        "setParam 2 1=20", "setTime_after 1 0", "setTime_after 2 0"}));
    // masterTicks was not reset, so 2 means the hook ran once more while playing.
    EXPECT_EQ(masterTicks, 2);
}

} // namespace
