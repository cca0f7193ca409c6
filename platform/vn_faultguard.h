// Fault guard around calls into hosted machines: the stand-in for structured
// exceptions. A processor fault (SIGSEGV, SIGBUS, SIGFPE, SIGILL) raised on this
// thread inside a guarded call ends the call and is reported; outside a guard the
// process crashes as usual.
//
// Floating-point traps stay masked on Linux: a machine's floating-point fault
// (division by zero, overflow, invalid operation) gives Inf or NaN, not a report.
// Integer division by zero and overflow raise SIGFPE and are reported.
//
// A fault leaves the guarded code where it was: destructors of its frames do not
// run and what it had half done stays so. The floating-point environment of the
// thread is put back as it was when the guard began.
//
// Under AddressSanitizer the guarded signals must be left to this guard
// (ASAN_OPTIONS=handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0).
#pragma once

#include <concepts>
#include <cstddef>
#include <functional>
#include <string>

namespace vn_faultguard {

enum class Fault {
    none,
    accessViolation, // SIGSEGV or SIGBUS: an access to memory that is not there or not allowed
    external,        // SIGFPE, SIGILL or a stack overflow: any other fault of the processor
    exception,       // a std::exception thrown out of the call
};

// Calls function(context) inside a guard. A std::exception thrown out of it
// gives Fault::exception; anything else thrown travels on to the caller
// unchanged. When message is given it receives the exception's what(), or a
// short description of the fault; it is left alone when the call succeeds.
// Guards nest; each thread has its own.
Fault run(void (*function)(void*), void* context, std::string* message = nullptr);
// The same with the message written into the caller's buffer of size bytes (cut
// to fit, always terminated; left alone when the call succeeds): allocates
// nothing, for the driver's thread.
Fault run(void (*function)(void*), void* context, char* message, std::size_t size);

// Any callable without arguments.
template <typename Callable>
requires std::invocable<Callable&> Fault run(Callable&& callable, std::string* message = nullptr) {
    auto call = [&callable] { std::invoke(callable); };
    using Call = decltype(call);
    return run([](void* context) { (*static_cast<Call*>(context))(); }, &call, message);
}

// Tells the innermost guarded call of this thread that code inside it caught an
// exception that may not travel on (a hosted machine's, caught at the plug-in
// boundary): the guarded call still returns as usual, and run() then gives
// Fault::exception with what (cut to 255 bytes) as its message. False outside a
// guard. Allocates nothing.
bool noteException(const char* what);

// Installs the signal handlers (once per process) and, when this thread has none,
// an alternate signal stack, so that a stack overflow in a guarded call can still
// be reported. run() does this itself; threads that run guarded calls may call it
// up front so that the first guarded call does no allocation.
void prepareThread();

} // namespace vn_faultguard
