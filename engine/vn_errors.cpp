/*
 * Gives the class name of an exception for reports. The engine's own Evn_error classes name
 * themselves; any other exception is named by its C++ type. writeClassName writes into the
 * caller's buffer without allocating: it decodes by hand only mangled names of plain, optionally
 * std- or namespace-qualified classes, and otherwise keeps the mangled text. className uses the
 * ABI demangler instead, and describe joins the message to that name.
 */
#include "vn_errors.h"

#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <memory>
#include <typeinfo>

namespace {

// A bounded text that is always terminated.
struct BoundedText {
    // The caller's buffer; add writes into it and never past size - 1, so the last byte is always
    // left for the terminator.
    char* text;
    std::size_t size;
    // Bytes written so far, excluding the terminator; add keeps used at most size - 1, which needs
    // size of at least 1.
    std::size_t used = 0;

    // Copies as much of the part as fits and terminates after it. Example: size 8 and used 5 leave
    // room 2, so a 4-byte part adds only 2 bytes and text[7] becomes the terminator.
    void add(const char* part, std::size_t length) noexcept {
        const std::size_t room = size - 1 - used;
        const std::size_t n = length < room ? length : room;
        std::memcpy(text + used, part, n);
        used += n;
        text[used] = '\0';
    }
    void add(const char* part) noexcept { add(part, std::strlen(part)); }
};

// One <length><identifier> of a mangled name at p, added to out; false when p
// holds none.
bool addSourceName(const char*& p, BoundedText& out) noexcept {
    // An identifier in the mangled form starts with its decimal length, so a part without a
    // leading digit is not a source name.
    if (*p < '0' || *p > '9')
        return false;
    std::size_t length = 0;
    // The 100000 cap stops a long digit run from overflowing length; a larger length then fails
    // the strlen check below.
    while (*p >= '0' && *p <= '9' && length < 100000)
        length = 10 * length + static_cast<std::size_t>(*p++ - '0');
    // A zero length, or a length longer than the text that is left, rejects the name, so p never
    // moves past the terminator.
    if (length == 0 || std::strlen(p) < length)
        return false;
    // The ABI's mangled identifier for an anonymous namespace is shown as the demangler shows it.
    if (length == 12 && std::strncmp(p, "_GLOBAL__N_1", 12) == 0)
        out.add("(anonymous namespace)");
    else
        out.add(p, length);
    p += length;
    return true;
}

// The demangled form of a plain class name: [St]<name> or N[St]<name>...E.
bool addPlainClassName(const char* mangled, BoundedText& out) noexcept {
    const char* p = mangled;
    // A leading N opens a nested name that ends at E, such as N3foo3BarE, which gives foo::Bar;
    // without N exactly one identifier is read.
    const bool nested = *p == 'N';
    if (nested)
        ++p;
    bool first = true;
    // St stands for the std namespace, so St9exception gives std::exception.
    if (p[0] == 'S' && p[1] == 't') {
        out.add("std");
        p += 2;
        first = false;
    }
    do {
        if (!first)
            out.add("::");
        if (!addSourceName(p, out))
            return false;
        first = false;
    } while (nested && *p != 'E');
    if (nested)
        ++p;
    // Anything left after the name (template arguments, local-entity suffixes) rejects it, and the
    // caller falls back to the mangled text.
    return *p == '\0';
}

} // namespace

namespace vn_errors {

void writeClassName(const std::exception& error, char* text, std::size_t size) noexcept {
    // A zero-size buffer cannot even hold the terminator, so nothing is written.
    if (size == 0)
        return;
    BoundedText out{text, size};
    // Cleared first, so that the buffer holds a terminated text even if nothing is added.
    text[0] = '\0';
    if (auto* own = dynamic_cast<const Evn_error*>(&error)) {
        out.add(own->className());
        return;
    }
    const char* mangled = typeid(error).name();
    if (!addPlainClassName(mangled, out)) {
        // Drops whatever a failed decode had already written, so that only the whole mangled name
        // remains.
        out.used = 0;
        out.add(mangled);
    }
}

std::string className(const std::exception& error) {
    if (auto* own = dynamic_cast<const Evn_error*>(&error))
        return own->className();
    const char* mangled = typeid(error).name();
    int status = 0;
    // __cxa_demangle returns a buffer from malloc, which the unique_ptr hands back to free.
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                     std::free);
    // A status other than 0 means the name could not be demangled; the raw mangled name is
    // returned instead.
    return status == 0 && demangled ? demangled.get() : mangled;
}

std::string describe(const std::exception& error) {
    return std::string(error.what()) + " (" + className(error) + ")";
}

} // namespace vn_errors
