/*
 * Tests vn_faultguard::run, which calls a function and reports a fault during that call as a Fault
 * value and an optional message, where the process would otherwise end. The faulting helpers each
 * cause one kind of signal or a stack overflow. They are kept out of line and out of UBSan's reach
 * so that the hardware fault really happens. The tests cover each fault kind and its message,
 * standard exceptions, messages cut to fit a caller's buffer, recovery after a fault, nesting,
 * guards per thread, the alternate signal stack, the floating point environment, and faults
 * outside a guard, which still kill the process.
 */
#include "vn_faultguard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cfenv>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <sys/mman.h>
#include <sys/resource.h>
#include <thread>

namespace {

using vn_faultguard::Fault;

// The faulting operations hide what they do from the compiler and from UBSan,
// so that the fault itself is what happens.
volatile std::uintptr_t nullAddress = 0;

// The address is read through a volatile, so the compiler cannot prove the pointer null and remove
// or replace the store.
__attribute__((noinline, no_sanitize("undefined"))) void writeNull() {
    *reinterpret_cast<volatile int*>(nullAddress) = 1;
}

// Volatile operands keep the division at run time, where a zero divisor traps instead of being
// folded by the compiler.
volatile int zero = 0;
volatile int dividend = 7;

__attribute__((noinline, no_sanitize("undefined"))) void divideByZero() {
    volatile int quotient = dividend / zero;
    (void)quotient;
}

// The quotient does not fit in an int, and the test expects it to raise SIGFPE just as a zero
// divisor does.
__attribute__((noinline, no_sanitize("undefined"))) void divideMinimumByMinusOne() {
    volatile int minimum = INT_MIN;
    volatile int minusOne = -1;
    volatile int quotient = minimum / minusOne;
    (void)quotient;
}

__attribute__((noinline)) void trap() {
    // Emits an instruction that traps; the table expects it to be reported as SIGILL.
    __builtin_trap();
}

// A mapping of a file past its end: SIGBUS.
__attribute__((noinline)) void readPastEndOfFile(volatile char* mapping) {
    // The caller maps an empty file, so even byte 0 has no data behind it and reading it raises
    // SIGBUS.
    volatile char value = mapping[0];
    (void)value;
}

// Each frame holds 512 volatile bytes and uses one of them after the recursive call returns. The
// recursion therefore cannot become a loop, and the stack runs out long before depth reaches
// INT_MAX.
__attribute__((noinline)) int recurse(int depth) {
    volatile char pad[512];
    pad[depth % 512] = static_cast<char>(depth);
    if (depth == INT_MAX)
        return 0;
    return recurse(depth + 1) + pad[(depth * 7) % 512];
}

void overflowTheStack() {
    volatile int result = recurse(0);
    (void)result;
}

// One row per fault kind: the function to run, the Fault expected, and the text the message must
// begin with.
struct TableCase {
    const char* name;
    void (*fault)();
    Fault expected;
    const char* messageStart;
};

TEST(FaultGuardTest, EachKindOfFaultIsReportedAsItsKind) {
    // Only the null write is classed as accessViolation. Arithmetic faults, the illegal
    // instruction and the stack overflow all come back as external and differ only in their
    // message.
    const TableCase cases[] = {
        {"null write", writeNull, Fault::accessViolation, "SIGSEGV"},
        {"division by zero", divideByZero, Fault::external, "SIGFPE"},
        {"INT_MIN / -1", divideMinimumByMinusOne, Fault::external, "SIGFPE"},
        {"illegal instruction", trap, Fault::external, "SIGILL"},
        {"stack overflow", overflowTheStack, Fault::external, "stack overflow"},
    };
    for (const TableCase& c : cases) {
        std::string message;
        EXPECT_EQ(vn_faultguard::run(c.fault, &message), c.expected) << c.name;
        // rfind(prefix, 0) returns 0 exactly when the message starts with the prefix, so this is a
        // starts-with check.
        EXPECT_EQ(message.rfind(c.messageStart, 0), 0u) << c.name << ": " << message;
    }
}

TEST(FaultGuardTest, ForbiddenAndMissingPagesAreAccessViolations) {
    // A read-only anonymous page: the write is refused, and afterwards the page must still read
    // zero.
    void* page = mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(page, MAP_FAILED);
    EXPECT_EQ(vn_faultguard::run([&] { *static_cast<volatile char*>(page) = 1; }), Fault::accessViolation);
    EXPECT_EQ(*static_cast<volatile char*>(page), 0);
    munmap(page, 4096);

    // A file mapping past the end of the file raises SIGBUS.
    FILE* file = tmpfile();
    ASSERT_NE(file, nullptr);
    // tmpfile gives an empty file, so a one-page shared mapping of it has no file data behind any
    // byte. mmap succeeds, but touching the page raises SIGBUS, which is also reported as
    // accessViolation.
    void* mapping = mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fileno(file), 0);
    ASSERT_NE(mapping, MAP_FAILED);
    std::string message;
    EXPECT_EQ(vn_faultguard::run([&] { readPastEndOfFile(static_cast<volatile char*>(mapping)); }, &message),
              Fault::accessViolation);
    EXPECT_EQ(message.rfind("SIGBUS", 0), 0u) << message;
    munmap(mapping, 4096);
    fclose(file);
}

TEST(FaultGuardTest, AStandardExceptionIsReportedWithItsText) {
    // The message starts non-empty, which shows that run replaces it with what() instead of
    // appending.
    std::string message = "old";
    EXPECT_EQ(vn_faultguard::run([] { throw std::runtime_error("tick failed"); }, &message),
              Fault::exception);
    EXPECT_EQ(message, "tick failed");
    // The message pointer is optional; without it the Fault kind is still returned.
    EXPECT_EQ(vn_faultguard::run([] { throw std::out_of_range("index"); }), Fault::exception);
}

TEST(FaultGuardTest, TheMessageCanGoIntoABufferOfTheCallerCutToFit) {
    struct Case {
        const char* name;
        void (*call)(void*);
        Fault expected;
        const char* text; // the start of the message, for a fault
    };
    // noteException records a message without throwing, and the row still expects
    // Fault::exception. The 29-character noted text cut to the 16-byte buffer leaves 15
    // characters, "Exception #5 in", plus the terminator.
    const Case cases[] = {
        {"noted", [](void*) { vn_faultguard::noteException("Exception #5 in socket.Work()"); },
         Fault::exception, "Exception #5 in"},
        {"thrown", [](void*) { throw std::runtime_error("tick failed"); }, Fault::exception, "tick failed"},
        {"crash", [](void*) { writeNull(); }, Fault::accessViolation, "SIGSEGV"},
        {"success", [](void*) {}, Fault::none, "untouched"},
    };
    for (const Case& c : cases) {
        // Pre-filled so that the success row can show the buffer is left untouched.
        char buffer[16] = "untouched";
        EXPECT_EQ(vn_faultguard::run(c.call, nullptr, buffer, sizeof buffer), c.expected) << c.name;
        EXPECT_EQ(std::string(buffer).rfind(c.text, 0), 0u) << c.name << ": " << buffer;
        // Strict less-than shows that a terminator was written inside the buffer.
        EXPECT_LT(std::char_traits<char>::length(buffer), sizeof buffer) << c.name;
    }
}

TEST(FaultGuardTest, ASuccessfulCallRunsOnceAndLeavesTheMessageAlone) {
    int calls = 0;
    std::string message = "untouched";
    EXPECT_EQ(vn_faultguard::run([&] { ++calls; }, &message), Fault::none);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(message, "untouched");

    int value = 0;
    // A lambda without captures converts to a plain function taking void*; run passes &value to it
    // as the context.
    auto plain = [](void* context) { *static_cast<int*>(context) = 42; };
    EXPECT_EQ(vn_faultguard::run(plain, &value), Fault::none);
    EXPECT_EQ(value, 42);
}

// A thrown int is not a std::exception, so run lets it propagate to the caller instead of
// returning a Fault.
TEST(FaultGuardTest, ObjectsOutsideTheExceptionHierarchyTravelOn) {
    try {
        vn_faultguard::run([] { throw 42; });
        FAIL() << "nothing was thrown";
    } catch (int value) {
        EXPECT_EQ(value, 42);
    }
    // The guard is gone afterwards: the next fault is caught by a new guard.
    EXPECT_EQ(vn_faultguard::run(writeNull), Fault::accessViolation);
}

TEST(FaultGuardTest, TheGuardWorksAgainAfterAFault) {
    // Repeating each fault shows the guard still works after catching one, including after a stack
    // overflow that used up the thread's stack.
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(vn_faultguard::run(writeNull), Fault::accessViolation) << round;
        EXPECT_EQ(vn_faultguard::run(divideByZero), Fault::external) << round;
        EXPECT_EQ(vn_faultguard::run(overflowTheStack), Fault::external) << round;
    }
    EXPECT_EQ(vn_faultguard::run([] {}), Fault::none);
}

TEST(FaultGuardTest, GuardsNestAndEachCatchesItsOwnFault) {
    Fault inner = Fault::none;
    bool afterInner = false;
    // The inner run catches its own SIGFPE and returns. The outer lambda then carries on, and its
    // null write is reported by the outer run.
    Fault outer = vn_faultguard::run([&] {
        inner = vn_faultguard::run(divideByZero);
        afterInner = true;
        writeNull();
    });
    EXPECT_EQ(inner, Fault::external);
    EXPECT_TRUE(afterInner);
    EXPECT_EQ(outer, Fault::accessViolation);

    // The inner guard reports its own exception; the outer one sees only what
    // its own call throws. Objects outside the hierarchy pass both guards.
    std::string message;
    EXPECT_EQ(vn_faultguard::run(
                  [] {
                      // The inner logic_error is consumed by the inner run; only the outer throw
                      // reaches the outer message.
                      if (vn_faultguard::run([] { throw std::logic_error("inner"); }) == Fault::exception)
                          throw std::logic_error("outer");
                  },
                  &message),
              Fault::exception);
    EXPECT_EQ(message, "outer");
    // A char thrown inside passes through both runs and reaches EXPECT_THROW.
    EXPECT_THROW(vn_faultguard::run([] { vn_faultguard::run([] { throw 'x'; }); }), char);
}

TEST(FaultGuardTest, EveryThreadHasItsOwnGuard) {
    std::atomic<int> results[4]{};
    std::thread worker([&] {
        results[0] = static_cast<int>(vn_faultguard::run(writeNull));
        results[1] = static_cast<int>(vn_faultguard::run(overflowTheStack));
        results[2] = static_cast<int>(vn_faultguard::run(trap));
        results[3] = static_cast<int>(vn_faultguard::run([] {}));
    });
    // This thread keeps its own guard while the other one faults.
    EXPECT_EQ(vn_faultguard::run(divideByZero), Fault::external);
    worker.join();
    EXPECT_EQ(results[0], static_cast<int>(Fault::accessViolation));
    EXPECT_EQ(results[1], static_cast<int>(Fault::external));
    EXPECT_EQ(results[2], static_cast<int>(Fault::external));
    EXPECT_EQ(results[3], static_cast<int>(Fault::none));
}

TEST(FaultGuardTest, PreparedThreadsHaveAnAlternateSignalStack) {
    // Reads the alternate stack in a fresh thread three times: before prepareThread, after one
    // call and after a second call.
    stack_t before{}, after{}, again{};
    std::thread worker([&] {
        sigaltstack(nullptr, &before);
        vn_faultguard::prepareThread();
        sigaltstack(nullptr, &after);
        vn_faultguard::prepareThread();
        sigaltstack(nullptr, &again);
    });
    worker.join();
    // A handler for a stack overflow cannot run on the stack that overflowed, so a prepared thread
    // must have an enabled alternate stack.
    ASSERT_FALSE(after.ss_flags & SS_DISABLE);
    // A new stack of at least 64 KiB is expected only when the thread had none before.
    if (before.ss_flags & SS_DISABLE) {
        EXPECT_GE(after.ss_size, 64u * 1024u);
    } else {
        // One the thread had already (a sanitizer's) is kept.
        EXPECT_EQ(after.ss_sp, before.ss_sp);
        EXPECT_EQ(after.ss_size, before.ss_size);
    }
    // A second prepareThread keeps the same stack instead of replacing it.
    EXPECT_EQ(again.ss_sp, after.ss_sp);
}

TEST(FaultGuardTest, TheFloatingPointEnvironmentSurvivesAFault) {
    // The rounding mode is set away from its default before the fault, so any change to it during
    // recovery would show.
    const int previous = std::fegetround();
    ASSERT_EQ(std::fesetround(FE_UPWARD), 0);
    Fault fault = vn_faultguard::run(writeNull);
    const int after = std::fegetround();
    // Restored before the checks, so a failure cannot leave later tests rounding upward.
    std::fesetround(previous);
    EXPECT_EQ(fault, Fault::accessViolation);
    EXPECT_EQ(after, FE_UPWARD);
}

void noCoreFile() {
    // A zero core-size limit stops the children that are killed on purpose from writing core
    // files.
    rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);
}

TEST(FaultGuardDeathTest, FaultsOutsideAGuardStillEndTheProcess) {
    // The threadsafe style runs each death statement in a freshly started copy of the test
    // program, which suits a binary that has already created threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Each statement first runs a guard so that the handlers are in place.
    EXPECT_EXIT(
        {
            noCoreFile();
            vn_faultguard::run([] {});
            writeNull();
        },
        testing::KilledBySignal(SIGSEGV), "");
    // Even after a guard has caught a fault, a fault outside any run still kills the process with
    // the same signal.
    EXPECT_EXIT(
        {
            noCoreFile();
            vn_faultguard::run(writeNull);
            divideByZero();
        },
        testing::KilledBySignal(SIGFPE), "");
    // A signal sent rather than raised by a fault acts as usual too.
    EXPECT_EXIT(
        {
            noCoreFile();
            vn_faultguard::run([] {});
            raise(SIGSEGV);
        },
        testing::KilledBySignal(SIGSEGV), "");
}

} // namespace
