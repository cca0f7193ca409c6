/*
 * Tests vn_library, which loads modules by name, looks up their symbols and reports failures
 * through lastError. A registered module is a table of symbols that stands in for any path whose
 * file name matches it exactly. Otherwise a name or path is resolved against the program folder
 * ignoring letter case, and a plain name not found there falls back to the system search.
 * LibraryTest points the program folder at a temporary folder for each test. It copies the
 * system's maths library into that folder under chosen names to get real loadable files.
 */
#include "vn_library.h"
#include "vn_path.h"
#include "vn_test_support.h"

#include <cmath>
#include <dlfcn.h>
#include <filesystem>
#include <link.h>

namespace {

// Registered as answer in a table module, so that a symbol looked up from the table can be called
// and checked.
int answer() {
    return 42;
}
int counter = 0;

// A temporary program folder for the test's lifetime.
class LibraryTest : public ::testing::Test {
protected:
    // Set before any load so that names resolve in this test's folder, and emptied afterwards so
    // that later code no longer points at the removed folder.
    LibraryTest() { vn_path::setProgramFolder(folder.path()); }
    ~LibraryTest() override { vn_path::setProgramFolder(""); }

    // The file a dlopen handle was loaded from.
    static std::string fileOf(void* handle) {
        // RTLD_DI_LINKMAP gives the link_map whose l_name is the path the library was loaded from;
        // the result is empty on failure.
        link_map* map = nullptr;
        if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || !map)
            return {};
        return map->l_name;
    }

    // The system's maths library, copied into the folder under another name.
    std::string copyMathsLibrary(const std::string& relativePath) {
        // Loading libm by its plain name and reading its link map finds the real file to copy. If
        // that load fails, copying from an empty source throws and fails the test.
        void* system = vn_library::load("libm.so.6");
        EXPECT_NE(system, nullptr) << vn_library::lastError();
        std::string source = system ? fileOf(system) : "";
        std::string target = folder.path() + relativePath;
        // Parent folders are created so that target paths with subfolders work.
        std::filesystem::create_directories(std::filesystem::path(target).parent_path());
        std::filesystem::copy_file(source, target, std::filesystem::copy_options::overwrite_existing);
        return target;
    }

    vn_test::TempFolder folder;
};

TEST_F(LibraryTest, RegisteredModulesStandInForFilesByTheirExactFileName) {
    // The table maps names to addresses. The function's address is cast to void* so that it can
    // sit beside counter's data address.
    vn_library::registerModule("fake_socket.so",
                               {{"answer", reinterpret_cast<void*>(&answer)}, {"counter", &counter}});
    void* handle = vn_library::load("fake_socket.so");
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(vn_library::lastError(), "");
    // A path whose file name is the module's name gives the same module.
    EXPECT_EQ(vn_library::load("C:\\Program Files\\Gear\\fake_socket.so"), handle);
    EXPECT_EQ(vn_library::load("/nowhere/fake_socket.so"), handle);
    // The name is compared exactly.
    EXPECT_EQ(vn_library::load("Fake_Socket.so"), nullptr);
    EXPECT_EQ(vn_library::load("fake_socket"), nullptr);

    auto function = reinterpret_cast<int (*)()>(vn_library::symbol(handle, "answer"));
    ASSERT_NE(function, nullptr);
    EXPECT_EQ(function(), 42);
    EXPECT_EQ(vn_library::symbol(handle, "counter"), &counter);

    EXPECT_EQ(vn_library::symbol(handle, "Answer"), nullptr);
    EXPECT_NE(vn_library::lastError().find("Answer"), std::string::npos) << vn_library::lastError();
    EXPECT_EQ(vn_library::symbol(handle, "missing"), nullptr);
    EXPECT_NE(vn_library::lastError(), "");
    // A symbol that exists in the process but not in the module is not found either.
    EXPECT_EQ(vn_library::symbol(handle, "malloc"), nullptr);

    // Registering again replaces the table and keeps the handle.
    vn_library::registerModule("fake_socket.so", {{"counter", &counter}});
    EXPECT_EQ(vn_library::load("fake_socket.so"), handle);
    // The handle given out earlier now sees only the new table, so answer is gone.
    EXPECT_EQ(vn_library::symbol(handle, "answer"), nullptr);
    EXPECT_EQ(vn_library::symbol(handle, "counter"), &counter);

    vn_library::unregisterModule("fake_socket.so");
    // Once the module is unregistered, the old handle answers nothing and sets an error.
    EXPECT_EQ(vn_library::symbol(handle, "counter"), nullptr);
    EXPECT_NE(vn_library::lastError(), "");
    EXPECT_EQ(vn_library::load("fake_socket.so"), nullptr);
    EXPECT_NE(vn_library::lastError(), "");
    vn_library::unregisterModule("fake_socket.so"); // unknown names are ignored
    vn_library::unregisterModule("never registered");
}

TEST_F(LibraryTest, AFileInTheProgramFolderStandsForAModuleUntilOneIsRegistered) {
    copyMathsLibrary("fake.so");
    void* fromFile = vn_library::load("fake.so");
    ASSERT_NE(fromFile, nullptr) << vn_library::lastError();
    // A table registered under the name of a real file takes precedence over the file until it is
    // unregistered; then the file's handle comes back.
    vn_library::registerModule("fake.so", {{"cos", reinterpret_cast<void*>(&answer)}});
    void* fromTable = vn_library::load("fake.so");
    EXPECT_NE(fromTable, fromFile);
    EXPECT_EQ(vn_library::symbol(fromTable, "cos"), reinterpret_cast<void*>(&answer));
    vn_library::unregisterModule("fake.so");
    EXPECT_EQ(vn_library::load("fake.so"), fromFile);
    // Through the file's handle, cos is libm's function and not the table's answer.
    EXPECT_NE(vn_library::symbol(fromFile, "cos"), reinterpret_cast<void*>(&answer));
}

TEST_F(LibraryTest, MissingFilesAndBadNamesFailWithAReason) {
    // A plain name, a path into the folder, a path of another system's style and an empty name all
    // fail, each with a reason.
    const std::string missing[] = {
        "no_such_library_here.so",
        folder.path() + "missing.so",
        "C:\\Buzz\\Gear\\Generators\\missing.so",
        "",
    };
    for (const std::string& name : missing) {
        EXPECT_EQ(vn_library::load(name), nullptr) << name;
        EXPECT_NE(vn_library::lastError(), "") << name;
    }
    EXPECT_NE(vn_library::lastError(), ""); // an empty name is refused, not the program itself

    // A file that is not a library: the program folder's file is the one tried.
    folder.writeFile("broken.so", "not a library");
    // The error names broken.so, which shows the folder's file was the one tried and refused.
    EXPECT_EQ(vn_library::load("broken.so"), nullptr);
    EXPECT_NE(vn_library::lastError().find("broken.so"), std::string::npos) << vn_library::lastError();

    // A null handle gives nullptr and an error.
    EXPECT_EQ(vn_library::symbol(nullptr, "cos"), nullptr);
    EXPECT_NE(vn_library::lastError(), "");
}

TEST_F(LibraryTest, APlainNameFallsBackToTheSystemSearch) {
    void* handle = vn_library::load("libm.so.6");
    ASSERT_NE(handle, nullptr) << vn_library::lastError();
    EXPECT_EQ(vn_library::lastError(), "");
    // The handle's file lies outside the temporary folder, so it came from the system search.
    EXPECT_EQ(fileOf(handle).find(folder.path()), std::string::npos);
    auto cosine = reinterpret_cast<double (*)(double)>(vn_library::symbol(handle, "cos"));
    ASSERT_NE(cosine, nullptr) << vn_library::lastError();
    // cos(0) is exactly 1.0, so comparing for equality is exact.
    EXPECT_EQ(cosine(0.0), 1.0);
    EXPECT_EQ(vn_library::symbol(handle, "no_such_symbol_anywhere"), nullptr);
    EXPECT_NE(vn_library::lastError().find("no_such_symbol_anywhere"), std::string::npos);
    // Loading again gives the same library: nothing is unloaded in between.
    EXPECT_EQ(vn_library::load("libm.so.6"), handle);
}

TEST_F(LibraryTest, APlainNameIsLookedForInTheProgramFolderFirstIgnoringCase) {
    const std::string copy = copyMathsLibrary("Fake Machine.so");
    // Both the name and the extension differ in letter case from the copy's file name, yet the
    // copy is found.
    void* handle = vn_library::load("fake machine.SO");
    ASSERT_NE(handle, nullptr) << vn_library::lastError();
    EXPECT_EQ(fileOf(handle), copy);
    auto cosine = reinterpret_cast<double (*)(double)>(vn_library::symbol(handle, "cos"));
    ASSERT_NE(cosine, nullptr);
    EXPECT_EQ(cosine(0.0), 1.0);

    // The program folder wins over the system's library of the same name.
    const std::string shadow = copyMathsLibrary("libm.so.6");
    // A copy named libm.so.6 shadows the system library: loading by that plain name gives the copy
    // in the folder.
    void* local = vn_library::load("libm.so.6");
    ASSERT_NE(local, nullptr) << vn_library::lastError();
    EXPECT_EQ(fileOf(local), shadow);
}

TEST_F(LibraryTest, APathIsNormalisedAndResolvedIgnoringCase) {
    const std::string copy = copyMathsLibrary("Gear/Generators/Some Synth.so");
    // The backslashes and the changed case of every folder and file name are normalised and
    // matched against the actual Gear/Generators/Some Synth.so.
    std::string written = folder.path() + "gear\\GENERATORS\\some synth.so";
    void* handle = vn_library::load(written);
    ASSERT_NE(handle, nullptr) << vn_library::lastError();
    EXPECT_EQ(fileOf(handle), copy);
    // sin, as well as cos, comes from the copied maths library.
    EXPECT_NE(vn_library::symbol(handle, "sin"), nullptr);
}

} // namespace
