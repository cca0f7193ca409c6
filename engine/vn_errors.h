// Exceptions of the engine and their report text.
// An operation that meets a range, conversion or input/output error throws one of
// these; the outermost handler of the operation catches it and logs its message
// and class name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <limits>
#include <stdexcept>
#include <string>

class Evn_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    virtual const char* className() const noexcept = 0;
};

// A number outside its field's range or an index outside its table.
class ERangeError : public Evn_error {
public:
    ERangeError() : Evn_error("Range check error") {}
    using Evn_error::Evn_error;
    const char* className() const noexcept override { return "ERangeError"; }
};

// A text that is not a number.
class EConvertError : public Evn_error {
public:
    using Evn_error::Evn_error;
    const char* className() const noexcept override { return "EConvertError"; }
};

// A file that cannot be read or written; code is the input/output error number
// (see vn_utils::ioErrorCode and ioErrorText).
class EInOutError : public Evn_error {
public:
    EInOutError(std::uint16_t code, const std::string& message) : Evn_error(message), code_(code) {}
    std::uint16_t code() const noexcept { return code_; }
    const char* className() const noexcept override { return "EInOutError"; }

private:
    std::uint16_t code_;
};

namespace vn_errors {

// The class name of any exception: ours by name, others by their C++ type.
std::string className(const std::exception& error);
// className written into text (cut to size - 1 bytes, always terminated) without
// allocating, for threads that must not: a type whose name is not a plain
// (namespace-qualified) class name keeps its mangled form.
void writeClassName(const std::exception& error, char* text, std::size_t size) noexcept;

// The message and class of an exception in one text: message + " (" + class + ")".
std::string describe(const std::exception& error);

// Narrows a 64-bit result to a smaller integer type, raising the range error when
// it does not fit.
template <typename T>
T checkedNarrow(std::int64_t value) {
    if (value < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
        value > static_cast<std::int64_t>(std::numeric_limits<T>::max()))
        throw ERangeError();
    return static_cast<T>(value);
}

} // namespace vn_errors
