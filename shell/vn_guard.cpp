/*
 * Turns exceptions into one-line reports written through vn_utils::put and catches every exception
 * escaping a Qt event handler. exceptionReport builds the line from the message, the class name
 * from vn_errors::className and the nearest base that exceptionParentName recognises. The report
 * functions are noexcept and swallow any failure of the report itself, so they can run inside
 * catch blocks. reportCurrentException must be called while an exception is being handled, because
 * it rethrows that exception to sort it. Tvn_application::notify reports anything thrown while an
 * event is delivered and returns false, so the event loop keeps running.
 */
#include "vn_guard.h"

#include "vn_errors.h"
#include "vn_utils.h"

#include <filesystem>
#include <future>
#include <ios>
#include <new>
#include <regex>
#include <stdexcept>
#include <system_error>
#include <typeinfo>
#include <variant>

namespace vn_gui {

std::string exceptionClassName(const std::exception& error) {
    return vn_errors::className(error);
}

// The first match wins. A plain std::out_of_range fails its own test because the typeids are
// equal, and first matches std::logic_error; a class derived from std::out_of_range gives
// "std::out_of_range".
std::string exceptionParentName(const std::exception& error) {
    // The nearest class above the exception's own, most derived bases first.
    const auto is = [&error](const auto* tag) {
        using T = std::remove_const_t<std::remove_pointer_t<decltype(tag)>>;
        // typeid on a reference to a polymorphic object yields its dynamic type, so this checks
        // "derives from T but is not exactly T".
        return dynamic_cast<const T*>(&error) != nullptr && typeid(error) != typeid(T);
    };
    if (is(static_cast<const Evn_error*>(nullptr)))
        return "Evn_error";
    if (is(static_cast<const std::filesystem::filesystem_error*>(nullptr)) ||
        is(static_cast<const std::ios_base::failure*>(nullptr)) ||
        is(static_cast<const std::future_error*>(nullptr)))
        return "std::system_error";
    if (is(static_cast<const std::system_error*>(nullptr)))
        return "std::system_error";
    if (is(static_cast<const std::bad_array_new_length*>(nullptr)))
        return "std::bad_array_new_length";
    if (is(static_cast<const std::bad_alloc*>(nullptr)))
        return "std::bad_alloc";
    if (is(static_cast<const std::out_of_range*>(nullptr)))
        return "std::out_of_range";
    if (is(static_cast<const std::invalid_argument*>(nullptr)))
        return "std::invalid_argument";
    if (is(static_cast<const std::length_error*>(nullptr)))
        return "std::length_error";
    if (is(static_cast<const std::domain_error*>(nullptr)))
        return "std::domain_error";
    if (is(static_cast<const std::range_error*>(nullptr)))
        return "std::range_error";
    if (is(static_cast<const std::overflow_error*>(nullptr)))
        return "std::overflow_error";
    if (is(static_cast<const std::underflow_error*>(nullptr)))
        return "std::underflow_error";
    if (is(static_cast<const std::regex_error*>(nullptr)))
        return "std::regex_error";
    if (is(static_cast<const std::runtime_error*>(nullptr)))
        return "std::runtime_error";
    if (is(static_cast<const std::logic_error*>(nullptr)))
        return "std::logic_error";
    if (is(static_cast<const std::bad_cast*>(nullptr)))
        return "std::bad_cast";
    if (is(static_cast<const std::bad_variant_access*>(nullptr)))
        return "std::bad_variant_access";
    // A plain std::exception has no parent and gets an empty name; anything else unmatched, e.g.
    // std::bad_function_call, gets "std::exception".
    if (typeid(error) == typeid(std::exception))
        return "";
    return "std::exception";
}

std::string exceptionReport(const std::exception& error) {
    const std::string name = exceptionClassName(error);
    // The class name is written twice, as class and as ClsTyp.
    return "!!! EXCEPTION  message=[" + std::string(error.what()) + "], class=[" + name + "], ClsTyp=[" +
           name + "], parent=[" + exceptionParentName(error) + "]";
}

std::string unknownExceptionReport() {
    return "!!! EXCEPTION  message=[unknown exception], class=[unknown], ClsTyp=[unknown], parent=[]";
}

void reportException(const std::exception& error) noexcept {
    // Building the string can throw std::bad_alloc, and letting it escape a noexcept function
    // would call std::terminate.
    try {
        vn_utils::put(99, exceptionReport(error));
    } catch (...) {
        // The report itself failed (out of memory): nothing more can be said.
    }
}

void reportUnknownException() noexcept {
    try {
        vn_utils::put(99, unknownExceptionReport());
    } catch (...) {
    }
}

void reportCurrentException() noexcept {
    try {
        // A bare throw rethrows the exception currently being handled. With none active it calls
        // std::terminate, hence the precondition.
        throw;
    } catch (const std::exception& error) {
        reportException(error);
    } catch (...) {
        reportUnknownException();
    }
}

} // namespace vn_gui

Tvn_application::Tvn_application(int& argc, char** argv) : QApplication(argc, argv) {}

bool Tvn_application::notify(QObject* receiver, QEvent* event) {
    try {
        // A failed delivery counts as not handled, and the event loop goes on with the next event.
        return QApplication::notify(receiver, event);
    } catch (...) {
        vn_gui::reportCurrentException();
        return false;
    }
}
