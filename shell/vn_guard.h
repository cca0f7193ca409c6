// Every event and timer handler of the interactive program runs inside guarded():
// an exception ends the handler, is reported at level 99 and the program goes on.
// Nothing propagates into Qt's event loop.
#pragma once

#include <QApplication>

#include <exception>
#include <string>
#include <utility>

namespace vn_gui {

// The class names the report shows: the exception's own class and the name of its
// parent class (engine classes by their names, standard ones as "std::...").
std::string exceptionClassName(const std::exception& error);
std::string exceptionParentName(const std::exception& error);

// "!!! EXCEPTION  message=[...], class=[...], ClsTyp=[...], parent=[...]"
std::string exceptionReport(const std::exception& error);
// The same for an exception that is not a std::exception.
std::string unknownExceptionReport();

// Logs the report at level 99 (never throws).
void reportException(const std::exception& error) noexcept;
void reportUnknownException() noexcept;
// Reports the exception in flight; call only inside a catch block.
void reportCurrentException() noexcept;

// Runs handler; an exception is reported and swallowed. Returns false when one was.
template <typename F>
bool guarded(F&& handler) noexcept {
    try {
        std::forward<F>(handler)();
        return true;
    } catch (...) {
        reportCurrentException();
        return false;
    }
}

} // namespace vn_gui

// The application object: reports exceptions that still reach the event dispatch
// (the last line of defence) and goes on.
class Tvn_application : public QApplication {
    Q_OBJECT
public:
    Tvn_application(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};
