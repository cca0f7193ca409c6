#include "vn_faultguard.h"

#include <array>
#include <cfenv>
#include <csetjmp>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <mutex>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

namespace vn_faultguard {
namespace {

constexpr std::array<int, 4> guardedSignals{SIGSEGV, SIGBUS, SIGFPE, SIGILL};
constexpr size_t alternateStackSize = 128 * 1024;
// A segmentation fault this close to the stack pointer is taken for a stack overflow.
constexpr std::uintptr_t stackOverflowReach = 64 * 1024;

// The thread's floating-point modes (rounding, masks, flush-to-zero). On x86-64
// the two control registers alone: much cheaper than the whole environment.
struct FloatingPointState {
#if defined(__x86_64__)
    unsigned int mxcsr;
    unsigned short x87;
    void save() {
        __asm__ volatile("stmxcsr %0" : "=m"(mxcsr));
        __asm__ volatile("fnstcw %0" : "=m"(x87));
    }
    void restore() {
        __asm__ volatile("fnclex");
        __asm__ volatile("fldcw %0" : : "m"(x87));
        __asm__ volatile("ldmxcsr %0" : : "m"(mxcsr));
    }
#else
    std::fenv_t environment;
    void save() {
        std::fegetenv(&environment);
    }
    void restore() {
        std::fesetenv(&environment);
    }
#endif
};

// One guarded call in progress. The handler fills in the fault and jumps back.
struct Frame {
    sigjmp_buf jump;
    Frame* previous;
    FloatingPointState environment;
    volatile int signal;
    volatile int code;
    void* volatile address;
    volatile bool stackOverflow;
    // Set by noteException: an exception was caught inside the call.
    bool exceptionNoted;
    char exceptionText[256];
};

// The innermost guard of this thread; set only while a guarded call runs.
// Initial-exec: the handler must reach it without any call into the loader.
thread_local Frame* currentFrame __attribute__((tls_model("initial-exec"))) = nullptr;
// Set once prepareThread has run on this thread: a guarded call then touches
// no other thread-local state (the alternate stack's needs a lookup through the
// loader) and takes no lock.
thread_local bool threadPrepared __attribute__((tls_model("initial-exec"))) = false;

struct sigaction previousActions[guardedSignals.size()];
std::once_flag handlersInstalled;

size_t slotOf(int signal) {
    for (size_t i = 0; i < guardedSignals.size(); ++i)
        if (guardedSignals[i] == signal)
            return i;
    return 0;
}

bool nearStackPointer(const void* address, void* context) {
    const auto& machine = static_cast<ucontext_t*>(context)->uc_mcontext;
#if defined(__x86_64__)
    auto stackPointer = static_cast<std::uintptr_t>(machine.gregs[REG_RSP]);
#elif defined(__aarch64__)
    auto stackPointer = static_cast<std::uintptr_t>(machine.sp);
#else
    (void)machine;
    (void)address;
    return false;
#endif
    auto target = reinterpret_cast<std::uintptr_t>(address);
    return target + stackOverflowReach >= stackPointer && target < stackPointer + stackOverflowReach;
}

void onSignal(int signal, siginfo_t* info, void* context) {
    if (Frame* frame = currentFrame) {
        frame->signal = signal;
        frame->code = info->si_code;
        frame->address = info->si_addr;
        frame->stackOverflow = signal == SIGSEGV && nearStackPointer(info->si_addr, context);
        siglongjmp(frame->jump, 1);
    }
    // Outside a guard: put back the action that was there before and let it act.
    // A fault comes back when the instruction runs again; a signal that was sent
    // rather than raised by the processor is sent again.
    sigaction(signal, &previousActions[slotOf(signal)], nullptr);
    if (info->si_code <= 0)
        raise(signal);
}

void installHandlers() {
    struct sigaction action {};
    action.sa_sigaction = onSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < guardedSignals.size(); ++i)
        sigaction(guardedSignals[i], &action, &previousActions[i]);
}

// This thread's alternate signal stack, when it is ours: a mapping with an
// inaccessible page below it, removed at thread exit.
struct AlternateStack {
    void* mapping = nullptr;
    size_t mappingSize = 0;
    bool tried = false;

    ~AlternateStack() {
        if (!mapping)
            return;
        stack_t current{};
        if (sigaltstack(nullptr, &current) != 0)
            return;
        if (current.ss_sp == stackBase()) {
            if (current.ss_flags & SS_ONSTACK)
                return; // the thread ends inside a handler: the stack is still in use
            stack_t off{};
            off.ss_flags = SS_DISABLE;
            sigaltstack(&off, nullptr);
        }
        munmap(mapping, mappingSize);
    }

    void* stackBase() const { return static_cast<char*>(mapping) + pageSize(); }

    static size_t pageSize() {
        long size = sysconf(_SC_PAGESIZE);
        return size > 0 ? static_cast<size_t>(size) : 4096;
    }

    void prepare() {
        if (tried)
            return;
        tried = true;
        stack_t current{};
        if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE))
            return; // the thread has one already (a sanitizer's, for one)
        size_t guard = pageSize();
        size_t size = alternateStackSize;
        if (size < static_cast<size_t>(SIGSTKSZ) * 4)
            size = static_cast<size_t>(SIGSTKSZ) * 4;
        size = (size + guard - 1) / guard * guard;
        void* memory =
            mmap(nullptr, size + guard, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED)
            return;
        mprotect(memory, guard, PROT_NONE);
        stack_t stack{};
        stack.ss_sp = static_cast<char*>(memory) + guard;
        stack.ss_size = size;
        if (sigaltstack(&stack, nullptr) != 0) {
            munmap(memory, size + guard);
            return;
        }
        mapping = memory;
        mappingSize = size + guard;
    }
};

thread_local AlternateStack alternateStack;

const char* signalName(int signal) {
    switch (signal) {
    case SIGSEGV:
        return "SIGSEGV";
    case SIGBUS:
        return "SIGBUS";
    case SIGFPE:
        return "SIGFPE";
    case SIGILL:
        return "SIGILL";
    default:
        return "signal";
    }
}

// Where the text of a fault or an exception goes: a string, or a buffer of the
// caller's (cut to fit, always terminated), or nowhere.
struct Message {
    std::string* text;
    char* buffer;
    std::size_t size;

    void set(const char* value) const {
        if (text)
            *text = value;
        else if (buffer && size > 0)
            std::snprintf(buffer, size, "%s", value);
    }
};

Fault report(const Frame& frame, const Message& message) {
    char text[96];
    if (frame.stackOverflow)
        std::snprintf(text, sizeof text, "stack overflow (SIGSEGV at %p)", frame.address);
    else
        std::snprintf(text, sizeof text, "%s (code %d) at %p", signalName(frame.signal), frame.code,
                      frame.address);
    message.set(text);
    if (frame.stackOverflow)
        return Fault::external;
    return frame.signal == SIGSEGV || frame.signal == SIGBUS ? Fault::accessViolation : Fault::external;
}

Fault guarded(void (*function)(void*), void* context, const Message& message) {
    if (!threadPrepared) [[unlikely]]
        prepareThread();
    // The jump buffer is filled by sigsetjmp and the rest of the frame by the
    // handler: only what is read before a fault is set here.
    Frame frame;
    frame.previous = currentFrame;
    frame.exceptionNoted = false;
    frame.environment.save();
    // The signal mask is not saved: the handler blocks nothing (SA_NODEFER, empty
    // mask), so the mask is the same after the jump, and a guarded call costs no
    // system call. ThreadSanitizer calls the handler from its own, which blocks
    // the signal, so there the mask is saved and put back.
#if defined(__SANITIZE_THREAD__)
    constexpr int saveMask = 1;
#else
    constexpr int saveMask = 0;
#endif
    if (sigsetjmp(frame.jump, saveMask) != 0) {
        // Back from the handler: the thread's floating-point state is the one the
        // kernel gave the handler, so put the caller's back.
        currentFrame = frame.previous;
        frame.environment.restore();
        return report(frame, message);
    }
    currentFrame = &frame;
    try {
        function(context);
    } catch (const std::exception& error) {
        currentFrame = frame.previous;
        message.set(error.what());
        return Fault::exception;
    } catch (...) {
        currentFrame = frame.previous;
        throw;
    }
    currentFrame = frame.previous;
    if (frame.exceptionNoted) {
        message.set(frame.exceptionText);
        return Fault::exception;
    }
    return Fault::none;
}

} // namespace

void prepareThread() {
    std::call_once(handlersInstalled, installHandlers);
    alternateStack.prepare();
    threadPrepared = true;
}

Fault run(void (*function)(void*), void* context, std::string* message) {
    return guarded(function, context, {message, nullptr, 0});
}

Fault run(void (*function)(void*), void* context, char* message, std::size_t size) {
    return guarded(function, context, {nullptr, message, size});
}

bool noteException(const char* what) {
    Frame* frame = currentFrame;
    if (!frame)
        return false;
    frame->exceptionNoted = true;
    std::snprintf(frame->exceptionText, sizeof frame->exceptionText, "%s", what ? what : "");
    return true;
}

} // namespace vn_faultguard
