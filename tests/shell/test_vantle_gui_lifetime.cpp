// Deleting machines from the interactive program: the lifetime signals, the
// current machine, and views that hold machines and patterns.
#include "vantle_gui.h"
#include "vn_binding.h"
#include "vn_edit.h"
#include "vn_fake_socket.h"
#include "vn_lcl.h"
#include "vn_program_reset.h"
#include "vn_qt_app.h"
#include "vn_song.h"
#include "vn_song_builder.h"
#include "vn_test_support.h"
#include "vn_view.h"

#include <QWidget>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

class LifetimeTest : public vn_test::EngineTest {
protected:
    LifetimeTest() {
        vn_test::qtApp();
        makeSong();
        QObject::connect(&program, &vantle_gui::Tvn_program::machineAboutToBeDeleted, &receiver,
                         [this](Tvn_machine* machine, int index) {
                             events.push_back("about " + std::to_string(index) + " " + machine->NAME +
                                              (program.song->HOSTINFO.RENDER ? " rendering" : " silent"));
                         });
        QObject::connect(
            &program, &vantle_gui::Tvn_program::machineDeleted, &receiver, [this](int index, int movedFrom) {
                events.push_back("deleted " + std::to_string(index) + " " + std::to_string(movedFrom) +
                                 " current " + std::to_string(program.currentMachine));
            });
    }
    ~LifetimeTest() override { vn_shell_test::resetProgram(); }

    // A master and three generators, each with a pattern played by a sequence.
    void makeSong() {
        // Machine 0 is the master and 1 to 3 are A, B and C, each with a 4-tick pattern and one
        // event. The log is cleared so the building messages do not count.
        program.song = std::make_unique<Tvn_song>();
        vn_test::SongBuilder build(*program.song, programFolder);
        build.master();
        for (const char* name : {"A", "B", "C"}) {
            const int g = build.generator(name);
            build.pattern(g, std::string("P") + name, 4);
            build.event(g, 0, 0, 4, 0);
        }
        build.finish();
        log.clear();
    }

    Tvn_machine& machine(int index) { return *program.song->MACHINES->ITEM[static_cast<std::size_t>(index)]; }

    vantle_gui::Tvn_program& program = vantle_gui::program();
    // The clock records the pauses the program asks for instead of waiting.
    vn_test::FakeClock clock;
    vn_test::FakeSocket socket;
    QObject receiver;
    std::vector<std::string> events;
};

TEST_F(LifetimeTest, DeletingAMiddleMachineMovesTheLastIntoItsPlace) {
    struct Case {
        std::int32_t current, expected;
    } cases[] = {{3, 1}, {2, 2}, {0, 0}, {-1, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.current);
        makeSong();
        // Both flags are on so the test can see they are restored after the delete.
        program.song->HOSTINFO.RENDER = true;
        program.song->HOSTINFO.PLAYING = true;
        program.currentMachine = c.current;
        const std::string name = machine(1).NAME;
        Tvn_machine* moved = &machine(3);
        events.clear();
        ASSERT_TRUE(vantle_gui::deleteMachine(program, 1));
        EXPECT_EQ(program.currentMachine, c.expected);
        // The about signal comes while rendering is still on. The deleted signal says slot 1 was
        // filled from slot 3 and gives the already adjusted current machine.
        EXPECT_EQ(events, (std::vector<std::string>{"about 1 " + name + " rendering",
                                                    "deleted 1 3 current " + std::to_string(c.expected)}));
        EXPECT_EQ(&machine(1), moved);
        EXPECT_TRUE(program.song->HOSTINFO.RENDER);
        EXPECT_TRUE(program.song->HOSTINFO.PLAYING);
    }
    // The pause the user hears goes through the clock.
    EXPECT_EQ(clock.sleeps(), (std::vector<std::uint32_t>{500, 500, 500, 500}));
}

TEST_F(LifetimeTest, DeletingTheCurrentMachineChoosesAnotherOneWithASequence) {
    program.song->HOSTINFO.RENDER = true;
    // Machine 1 is current; after it goes, the first machine with a sequence.
    program.currentMachine = 1;
    const std::string name = machine(1).NAME;
    ASSERT_TRUE(vantle_gui::deleteMachine(program, 1));
    // A was current. C moved into slot 1, and since the master has no sequence, slot 1 is the
    // first machine with one.
    EXPECT_EQ(events, (std::vector<std::string>{"about 1 " + name + " rendering", "deleted 1 3 current 1"}));
    EXPECT_TRUE(program.song->HOSTINFO.RENDER);

    // The last machine goes: nothing moves.
    events.clear();
    program.currentMachine = 2;
    ASSERT_TRUE(vantle_gui::deleteMachine(program, 2));
    // Deleting the last slot moves nothing, so movedFrom is -1, and current falls back to C at 1.
    EXPECT_EQ(events.back(), "deleted 2 -1 current 1");

    // No machine left with a sequence: none is current.
    ASSERT_TRUE(vantle_gui::deleteMachine(program, 1));
    EXPECT_EQ(program.currentMachine, -1);
    // Only the master is left, and it has no sequence.
    EXPECT_EQ(program.song->MACHINES->NUM, 1);

    // An index naming no machine changes nothing and tells no view.
    events.clear();
    // With one machine left, index 1 names none: the call returns false with no signal and no
    // report at level 60 or above.
    EXPECT_FALSE(vantle_gui::deleteMachine(program, 1));
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(log.textsAtLeast(60).empty());
}

TEST_F(LifetimeTest, ABindingLetsGoOnTheSignalOrAtTheNextCheck) {
    Tvn_binding binding;
    int unbound = 0;
    QObject::connect(&binding, &Tvn_binding::unbound, [&unbound] { ++unbound; });

    // The signal: deleting through the program.
    binding.bind(&machine(2), machine(2).PATTERNS->ITEM[0].get());
    EXPECT_EQ(binding.machineIndex(), 2);
    ASSERT_TRUE(vantle_gui::deleteMachine(program, 2));
    EXPECT_EQ(binding.machine(), nullptr);
    EXPECT_EQ(binding.pattern(), nullptr);
    EXPECT_EQ(unbound, 1);

    // The check: a machine removed without the signal is found missing.
    binding.bind(&machine(2));
    // vn_edit::deleteMachine works on the song alone and sends no program signal, so the binding
    // learns of the loss only when check() runs.
    ASSERT_TRUE(vn_edit::deleteMachine(*program.song, 2));
    EXPECT_FALSE(binding.check());
    EXPECT_EQ(binding.machine(), nullptr);
    EXPECT_EQ(unbound, 2);

    // A deleted pattern: the machine stays bound.
    Tvn_pattern* pattern = machine(1).PATTERNS->ITEM[0].get();
    binding.bind(&machine(1), pattern);
    ASSERT_TRUE(vn_edit::deletePattern(machine(1), 0));
    // The signal is emitted by hand here, since vn_edit sends none. The binding drops only the
    // pattern.
    emit program.patternsChanged(&machine(1));
    EXPECT_EQ(binding.machine(), &machine(1));
    EXPECT_EQ(binding.pattern(), nullptr);
    EXPECT_EQ(unbound, 3);

    // Replacing the song drops everything.
    binding.bind(&machine(1));
    // Replacing the song unbinds the machine as well.
    emit program.machinesAboutToBeReplaced();
    EXPECT_EQ(binding.machine(), nullptr);
    EXPECT_EQ(unbound, 4);
}

TEST_F(LifetimeTest, AViewBoundToADeletedMachineUnbindsOnItsNextTick) {
    // A rate of 0 becomes a 1 ms interval, as the Interval check shows.
    program.settings.updateRate = 0; // counts as 1 ms
    QWidget view;
    view.show();
    Tvn_binding binding(&view);
    binding.bind(&machine(3));
    int ticksWithMachine = 0;
    Tvn_timer* timer = vn_view::makeViewTimer(&view, [&] {
        if (binding.check())
            ++ticksWithMachine;
    });
    EXPECT_EQ(timer->parent(), &view);
    EXPECT_EQ(timer->Interval(), 1);

    // OnTimer is called directly, so the test does not wait on the event loop.
    timer->OnTimer(timer);
    EXPECT_EQ(ticksWithMachine, 1);
    ASSERT_TRUE(vn_edit::deleteMachine(*program.song, 3));
    // The tick after the delete finds the machine gone: the count stays at 1 and the binding is
    // empty.
    timer->OnTimer(timer);
    EXPECT_EQ(ticksWithMachine, 1);
    EXPECT_EQ(binding.machine(), nullptr);
}

// No fixture here, so the test builds its own folder, socket and song and resets the shared
// program itself at the end.
TEST(ProgramTest, ResetCurrentMachineTakesTheFirstMachineWithASequence) {
    vn_test::TempFolder folder;
    vn_test::FakeSocket socket;
    vantle_gui::Tvn_program& program = vantle_gui::program();
    program.song = std::make_unique<Tvn_song>();
    vn_test::SongBuilder build(*program.song, folder);
    build.master();
    build.generator();
    build.generator();
    program.currentMachine = 7;
    vantle_gui::resetCurrentMachine();
    // With no machine holding a sequence, the current machine is left as it was, even at an index
    // past the song.
    EXPECT_EQ(program.currentMachine, 7); // none has a sequence
    build.pattern(2, "P", 4);
    build.event(2, 0, 0, 4, 0);
    vantle_gui::resetCurrentMachine();
    // Generator 2 is the only one with a sequence.
    EXPECT_EQ(program.currentMachine, 2);
    vn_shell_test::resetProgram();
}

} // namespace
