/*
 * Checks how the shell turns exceptions into report text and what happens when one is thrown.
 * exceptionReport joins the message, class, ClsTyp and parent names into one line. guarded runs a
 * callable, returns false on a throw and logs that line at level 99. The application keeps
 * dispatching events after a handler throws. LogCapture gathers the logged texts so each test can
 * compare those at level 99 and above.
 */
#include "vn_errors.h"
#include "vn_guard.h"
#include "vn_qt_app.h"
#include "vn_test_support.h"

#include <QApplication>
#include <QEvent>
#include <QObject>

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>

namespace {

// Derives from std::runtime_error inside the anonymous namespace, so its class name carries the
// "(anonymous namespace)::" prefix checked below.
class CustomFault : public std::runtime_error {
public:
    CustomFault() : std::runtime_error("custom") {}
};

TEST(Guard, ReportTextOfAnEngineException) {
    EXPECT_EQ(vn_gui::exceptionReport(ERangeError()),
              "!!! EXCEPTION  message=[Range check error], class=[ERangeError], ClsTyp=[ERangeError], "
              "parent=[Evn_error]");
    EXPECT_EQ(vn_gui::exceptionReport(EConvertError("'x' is not a valid integer value")),
              "!!! EXCEPTION  message=['x' is not a valid integer value], class=[EConvertError], "
              "ClsTyp=[EConvertError], parent=[Evn_error]");
    // Built with a code and a text, an EInOutError still names Evn_error as its parent, like the
    // other engine exceptions.
    EXPECT_EQ(vn_gui::exceptionParentName(EInOutError(2, "File not found")), "Evn_error");
}

TEST(Guard, ReportTextOfStandardExceptions) {
    EXPECT_EQ(vn_gui::exceptionReport(std::runtime_error("boom")),
              "!!! EXCEPTION  message=[boom], class=[std::runtime_error], ClsTyp=[std::runtime_error], "
              "parent=[std::exception]");
    EXPECT_EQ(vn_gui::exceptionParentName(std::out_of_range("x")), "std::logic_error");
    EXPECT_EQ(vn_gui::exceptionParentName(std::bad_alloc()), "std::exception");
    // std::exception has no parent in the reported hierarchy, so the name is empty.
    EXPECT_EQ(vn_gui::exceptionParentName(std::exception()), "");
    // A class of our own below a standard one names that one as its parent.
    EXPECT_EQ(vn_gui::exceptionClassName(CustomFault()), "(anonymous namespace)::CustomFault");
    EXPECT_EQ(vn_gui::exceptionParentName(CustomFault()), "std::runtime_error");
}

TEST(Guard, GuardedReportsAtLevel99AndGoesOn) {
    vn_test::LogCapture log;
    int after = 0;
    EXPECT_FALSE(vn_gui::guarded([] { throw ERangeError(); }));
    // A thrown value that is no exception object still makes guarded return false; it is logged as
    // unknownExceptionReport instead of a formatted line.
    EXPECT_FALSE(vn_gui::guarded([] { throw 42; }));
    // A body that does not throw makes guarded return true, and it ran exactly once.
    EXPECT_TRUE(vn_gui::guarded([&after] { ++after; }));
    EXPECT_EQ(after, 1);
    // Only the two failing calls log at level 99, in the order they threw.
    EXPECT_EQ(log.textsAtLeast(99),
              (std::vector<std::string>{"!!! EXCEPTION  message=[Range check error], class=[ERangeError], "
                                        "ClsTyp=[ERangeError], parent=[Evn_error]",
                                        vn_gui::unknownExceptionReport()}));
    // The level-99 text is framed like every message of level 60 and above.
    EXPECT_EQ(log.count(99, vn_gui::unknownExceptionReport()), 1);
}

// An object whose event handler throws: the application reports it and the
// event loop goes on.
class ThrowingObject : public QObject {
public:
    int handled = 0;
    bool event(QEvent* event) override {
        if (event->type() != QEvent::User)
            return QObject::event(event);
        // Only the first User event throws; the second returns true, so handled reaches 2 only if
        // dispatch went on after the throw.
        if (++handled == 1)
            throw EConvertError("'x' is not a valid integer value");
        return true;
    }
};

TEST(Guard, TheApplicationReportsWhatEscapesAnEventHandler) {
    vn_test::LogCapture log;
    ThrowingObject object;
    QApplication::postEvent(&object, new QEvent(QEvent::User));
    QApplication::postEvent(&object, new QEvent(QEvent::User));
    // Delivers both posted events now, without running an event loop.
    QApplication::sendPostedEvents(&object);
    EXPECT_EQ(object.handled, 2);
    EXPECT_EQ(
        log.textsAtLeast(99),
        (std::vector<std::string>{"!!! EXCEPTION  message=['x' is not a valid integer value], "
                                  "class=[EConvertError], ClsTyp=[EConvertError], parent=[Evn_error]"}));
}

} // namespace
