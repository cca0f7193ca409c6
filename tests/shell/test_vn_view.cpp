/*
 * Checks the view helpers: how song values become pixels, how wheel deltas become steps, and the
 * reporter and timer that keep a broken view from flooding the log. The helpers read the
 * process-wide program settings, so each test that changes them puts the program back with
 * resetProgram. The timer test needs the Qt application before any widget exists, and it owns the
 * view it creates until it deletes it. Deleting the view must also end the timer.
 */
#include "vantle_gui.h"
#include "vn_lcl.h"
#include "vn_program_reset.h"
#include "vn_qt_app.h"
#include "vn_test_support.h"
#include "vn_view.h"

#include <QPointer>
#include <QWidget>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

namespace {

// The cases show halves rounding to the even neighbour (2.5 to 2, 3.5 to 4, -2.5 to -2), NaN
// becoming 0, and every value beyond ten million, infinities included, clamped to plus or minus
// 10000000.
TEST(ViewHelpers, PixelsFromSongDataAreGuarded) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double value;
        int pixel;
    } cases[] = {{0.0, 0},
                 {2.5, 2},
                 {3.5, 4},
                 {-2.5, -2},
                 {-0.6, -1},
                 {nan, 0},
                 {1e30, 10000000},
                 {-1e30, -10000000},
                 {inf, 10000000},
                 {-inf, -10000000},
                 {9999999.5, 10000000}};
    for (const Case& c : cases)
        EXPECT_EQ(vn_view::toPixel(c.value), c.pixel) << c.value;
}

// wheelSteps divides and truncates (59 / 60 gives 0), and a divisor of 0 or -5 counts as 1, so the
// delta passes through unchanged.
TEST(ViewHelpers, DivisorsFromTheSettingsAreAtLeastOne) {
    Tvn_gui_settings& settings = vantle_gui::program().settings;
    struct Case {
        int divisor, delta, steps;
    } cases[] = {{60, 120, 2}, {60, -120, -2}, {60, 59, 0}, {0, 120, 120}, {-5, -120, -120}};
    for (const Case& c : cases) {
        settings.mouseWheelDiv = c.divisor;
        EXPECT_EQ(vn_view::wheelSteps(c.delta), c.steps) << c.divisor << " " << c.delta;
    }
    // The divisor was written into the shared settings, so they are reset before the remaining
    // checks.
    vn_shell_test::resetProgram();
    EXPECT_EQ(vn_view::atLeastOne(0), 1);
    EXPECT_EQ(vn_view::atLeastOne(-66), 1);
    EXPECT_EQ(vn_view::atLeastOne(66), 66);
}

class ReportOnceTest : public vn_test::EngineTest {};

// Five runs of the same failing handler add only one entry at level 60 or above, while failing()
// stays true.
TEST_F(ReportOnceTest, ARepeatedErrorIsReportedOnceUntilTheHandlerSucceeds) {
    vn_view::Tvn_reportOnce reporter;
    auto fail = [](const char* what) { return [what] { throw std::runtime_error(what); }; };
    for (int i = 0; i < 5; ++i)
        EXPECT_FALSE(reporter.run(fail("no such row")));
    EXPECT_TRUE(reporter.failing());
    ASSERT_EQ(log.textsAtLeast(60).size(), 1u);
    EXPECT_NE(log.textsAtLeast(60)[0].find("message=[no such row]"), std::string::npos);

    // Another error is news.
    EXPECT_FALSE(reporter.run(fail("no such voice")));
    EXPECT_EQ(log.textsAtLeast(60).size(), 2u);

    // Success ends the failure (and says how often the last one came again).
    EXPECT_FALSE(reporter.run(fail("no such voice")));
    // The second "no such voice" run was one repeat, which the success reports. After the success
    // the same error is news again.
    EXPECT_TRUE(reporter.run([] {}));
    EXPECT_FALSE(reporter.failing());
    EXPECT_TRUE(log.contains(1, "The last error repeated 1 times."));
    EXPECT_FALSE(reporter.run(fail("no such voice")));
    EXPECT_EQ(log.textsAtLeast(60).size(), 3u);
}

class ViewTimerTest : public vn_test::EngineTest {
protected:
    // The Qt application has to exist before the QWidget is made.
    ViewTimerTest() { vn_test::qtApp(); }
    // updateRate is changed in the shared settings, so the program is reset after each test.
    ~ViewTimerTest() override { vn_shell_test::resetProgram(); }
};

TEST_F(ViewTimerTest, TheTimerFollowsTheUpdateRateRunsOnlyWhileShownAndDiesWithTheView) {
    vantle_gui::program().settings.updateRate = 66;
    auto* view = new QWidget;
    int ticks = 0;
    QPointer<Tvn_timer> timer = vn_view::makeViewTimer(view, [&ticks] {
        ++ticks;
        throw std::runtime_error("broken view");
    });
    EXPECT_EQ(timer->Interval(), 66);
    EXPECT_TRUE(timer->Enabled());

    // While the view is hidden the tick function is not called.
    timer->OnTimer(timer);
    EXPECT_EQ(ticks, 0); // hidden
    view->show();
    for (int i = 0; i < 3; ++i)
        timer->OnTimer(timer);
    EXPECT_EQ(ticks, 3);
    // The handler threw on every one of the three ticks, but it was logged once.
    EXPECT_EQ(log.textsAtLeast(60).size(), 1u);

    emit vantle_gui::program().updateRateChanged(25);
    EXPECT_EQ(timer->Interval(), 25);
    emit vantle_gui::program().updateRateChanged(0);
    // A rate of 0 gives an interval of 1, not 0.
    EXPECT_EQ(timer->Interval(), 1);

    delete view;
    // The timer is a child of the view and is deleted with it, which clears the QPointer.
    EXPECT_TRUE(timer.isNull());
    emit vantle_gui::program().updateRateChanged(40); // reaches no timer
}

} // namespace
