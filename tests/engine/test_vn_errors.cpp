/*
 * Checks that the engine's error helpers name an exception's dynamic class. className returns the
 * name as a string, and writeClassName copies the same text into a caller's fixed buffer without
 * any heap allocation, cutting it to fit the room. The test types sit in a named namespace, nested
 * in a class, in the anonymous namespace and as a template instance, so each of these naming forms
 * is covered.
 */
#include "vn_errors.h"

#include "vn_allocation_count.h"

#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <typeinfo>

namespace vn_errors_test {
// A named-namespace class, with Inner as a class nested inside a class, so the expected names
// carry both qualifiers.
struct Failure : std::runtime_error {
    Failure() : std::runtime_error("failure") {}
    struct Inner : std::runtime_error {
        Inner() : std::runtime_error("inner") {}
    };
};
// A template instance; the second test expects its name to come back as typeid's raw name rather
// than a readable one.
template <typename T>
struct Boxed : std::runtime_error {
    Boxed() : std::runtime_error("boxed") {}
};
} // namespace vn_errors_test

namespace {

// Declared in the anonymous namespace, so its expected name starts with "(anonymous namespace)::".
struct Hidden : std::logic_error {
    Hidden() : std::logic_error("hidden") {}
};

template <typename Error>
void checkClassName(const Error& error, const std::string& expected) {
    SCOPED_TRACE(expected);
    EXPECT_EQ(vn_errors::className(error), expected);
    char text[80];
    long allocations = 0;
    {
        // Allocations are counted only while writeClassName runs, so the string work done by
        // className and EXPECT_EQ outside this scope does not count.
        vn_test::AllocationCount count;
        vn_errors::writeClassName(error, text, sizeof text);
        allocations = count.count();
    }
    EXPECT_EQ(allocations, 0);
    EXPECT_EQ(std::string(text), expected);
}

TEST(ErrorsTest, ClassNamesAreWrittenWithoutAllocatingAsClassNameGivesThem) {
    checkClassName(std::runtime_error("x"), "std::runtime_error");
    checkClassName(std::out_of_range("x"), "std::out_of_range");
    checkClassName(std::bad_alloc(), "std::bad_alloc");
    checkClassName(ERangeError(), "ERangeError");
    checkClassName(EInOutError(2, "x"), "EInOutError");
    checkClassName(vn_errors_test::Failure(), "vn_errors_test::Failure");
    checkClassName(vn_errors_test::Failure::Inner(), "vn_errors_test::Failure::Inner");
    checkClassName(Hidden(), "(anonymous namespace)::Hidden");
}

TEST(ErrorsTest, AClassNameIsCutToTheRoomAndOtherTypesKeepTheirMangledName) {
    char text[8];
    // Filling the buffer with 'x' first means EXPECT_STREQ only passes if the written text is
    // terminated inside the buffer.
    std::memset(text, 'x', sizeof text);
    // An 8-byte buffer holds seven characters and the terminator, so "std::runtime_error" is cut
    // to "std::ru".
    vn_errors::writeClassName(std::runtime_error("x"), text, sizeof text);
    EXPECT_STREQ(text, "std::ru");
    vn_errors::writeClassName(ERangeError(), text, sizeof text);
    EXPECT_STREQ(text, "ERangeE");
    vn_errors::writeClassName(ERangeError(), text, 0); // no room: nothing written
    EXPECT_STREQ(text, "ERangeE");

    char name[80];
    const vn_errors_test::Boxed<int> boxed;
    vn_errors::writeClassName(boxed, name, sizeof name);
    EXPECT_STREQ(name, typeid(boxed).name());
}

} // namespace
