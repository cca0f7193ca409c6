/*
 * Tests the program folder taken from the running executable or an override, and turning
 * backslashes into slashes. It also tests resolving each path component to an existing name that
 * differs only in ASCII case, existence checks that either ignore case or need the exact spelling,
 * and splitting a path into folder, name and extension. ResolveTest builds a fixed tree in a
 * temporary folder and feeds it paths with wrong case and backslashes; CurrentFolder and
 * ProgramFolderReset undo process-wide state the tests change.
 */
#include "vn_path.h"
#include "vn_test_support.h"

#include <climits>
#include <unistd.h>

namespace {

// An empty string drops the override, so the folder comes from the executable again, as the end of
// the first test checks.
struct ProgramFolderReset {
    ~ProgramFolderReset() { vn_path::setProgramFolder(""); }
};

// Runs the test body with the current folder set to folder.
struct CurrentFolder {
    std::string previous;
    explicit CurrentFolder(const std::string& folder) {
        char buffer[PATH_MAX];
        // If getcwd fails, the destructor goes back to the root folder instead.
        previous = getcwd(buffer, sizeof buffer) ? buffer : "/";
        EXPECT_EQ(chdir(folder.c_str()), 0);
    }
    ~CurrentFolder() { EXPECT_EQ(chdir(previous.c_str()), 0); }
};

std::string executableFolder() {
    char buffer[PATH_MAX];
    // readlink adds no terminating NUL, so the string is built from the returned length; the cut
    // keeps the last slash, giving /build/tests/ for /build/tests/run.
    ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer);
    EXPECT_GT(length, 0);
    std::string exe(buffer, static_cast<size_t>(length));
    return exe.substr(0, exe.rfind('/') + 1);
}

TEST(PathTest, ProgramFolderIsTheExecutablesFolderUnlessOverridden) {
    ProgramFolderReset reset;
    const std::string own = executableFolder();
    EXPECT_EQ(vn_path::programFolder(), own);
    EXPECT_EQ(own.back(), '/');

    // Backslashes become slashes and exactly one trailing slash results: "/tmp/x" gains one,
    // "/tmp/x/" keeps its own and "/" stays as it is.
    const struct {
        const char* given;
        const char* expected;
    } cases[] = {
        {"/tmp/x", "/tmp/x/"},
        {"/tmp/x/", "/tmp/x/"},
        {"\\tmp\\y\\z", "/tmp/y/z/"},
        {"/", "/"},
    };
    for (const auto& c : cases) {
        vn_path::setProgramFolder(c.given);
        EXPECT_EQ(vn_path::programFolder(), c.expected) << c.given;
    }
    vn_path::setProgramFolder("");
    EXPECT_EQ(vn_path::programFolder(), own);
}

TEST(PathTest, NormaliseTurnsBackslashesIntoSlashes) {
    EXPECT_EQ(vn_path::normalise(""), "");
    EXPECT_EQ(vn_path::normalise("a\\b/c\\\\d\\"), "a/b/c//d/");
    EXPECT_EQ(vn_path::normalise("C:\\Buzz\\Gear"), "C:/Buzz/Gear");
}

class ResolveTest : public ::testing::Test {
protected:
    vn_test::TempFolder folder;
    // Members are initialised in declaration order, so folder exists before its path() is read
    // here.
    std::string root = folder.path();
    ResolveTest() {
        folder.writeFile("Gear/Generators/Jeskola Bass 3.so", "x");
        folder.writeFile("Gear/Effects/Delay.so", "x");
        folder.writeFile("Songs/Demo.BMX", "x");
        folder.writeFile("\xC4rger/x", "x"); // Latin-1 capital A umlaut: not folded
        folder.makeFolder("Empty Folder");
    }
};

// Components are matched one at a time against their parent's entries: exact names stay, others
// take the entry's spelling, doubled separators collapse to one and a trailing slash survives.
// Once a component matches nothing, it and every later component are kept as written, as is
// anything below a file. Only ASCII letters fold, so the \xE4 spelling stays unmatched while
// \xC4RGER reaches \xC4rger.
TEST_F(ResolveTest, ReplacesEachMissingComponentByItsCaseInsensitiveMatch) {
    const struct {
        std::string written;
        std::string expected;
    } cases[] = {
        // exact paths stay as they are
        {root + "Gear/Generators/Jeskola Bass 3.so", root + "Gear/Generators/Jeskola Bass 3.so"},
        // a song's spelling with backslashes and other case
        {root + "Gear\\generators\\jeskola bass 3.so", root + "Gear/Generators/Jeskola Bass 3.so"},
        {root + "GEAR\\EFFECTS\\delay.SO", root + "Gear/Effects/Delay.so"},
        {root + "gear/effects/", root + "Gear/Effects/"},
        {root + "songs//demo.bmx", root + "Songs/Demo.BMX"},
        {root + "empty folder", root + "Empty Folder"},
        // a component that matches nothing is kept, and so is everything after it
        {root + "gear/Missing/jeskola bass 3.so", root + "Gear/Missing/jeskola bass 3.so"},
        {root + "gear/generators/nothing.so", root + "Gear/Generators/nothing.so"},
        // below a file there is nothing to match
        {root + "songs/demo.bmx/x", root + "Songs/Demo.BMX/x"},
        // only ASCII letters fold
        {root + "\xE4rger/x", root + "\xE4rger/x"},
        {root + "\xC4RGER/X", root + "\xC4rger/x"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(vn_path::resolve(c.written), c.expected) << c.written;
}

// Relative input stays relative and is looked up from the current folder: "." and ".." are kept,
// and the component after ".." is matched in the folder it names, so gear/../SONGS gives
// Gear/../Songs.
TEST_F(ResolveTest, RelativePathsAreResolvedFromTheCurrentFolder) {
    CurrentFolder inside(root);
    EXPECT_EQ(vn_path::resolve("gear\\GENERATORS\\jeskola bass 3.so"), "Gear/Generators/Jeskola Bass 3.so");
    EXPECT_EQ(vn_path::resolve("./songs/demo.bmx"), "./Songs/Demo.BMX");
    EXPECT_EQ(vn_path::resolve("gear/../SONGS"), "Gear/../Songs");
    EXPECT_EQ(vn_path::resolve("nothing/songs"), "nothing/songs");
}

// Three names differing only in case need a case-sensitive file system. With no exact match the
// smallest by bytes wins, and uppercase ASCII sorts below lowercase, so ABC beats Abc and aBc.
TEST_F(ResolveTest, SeveralCaseVariantsResolveTheSameWayEveryTime) {
    folder.writeFile("Twins/ABC", "1");
    folder.writeFile("Twins/Abc", "2");
    folder.writeFile("Twins/aBc", "3");
    // The exact spelling wins; otherwise the byte-wise smallest name.
    EXPECT_EQ(vn_path::resolve(root + "twins/aBc"), root + "Twins/aBc");
    EXPECT_EQ(vn_path::resolve(root + "twins/abc"), root + "Twins/ABC");
    EXPECT_EQ(vn_path::resolve(root + "twins/ABc"), root + "Twins/ABC");
}

// Symbolic links are followed, so a link to a file counts as a file and a link whose target is
// gone counts as neither.
TEST_F(ResolveTest, FileAndFolderTestsTellFilesFromFolders) {
    ASSERT_EQ(symlink((root + "Songs/Demo.BMX").c_str(), (root + "Link.bmx").c_str()), 0);
    ASSERT_EQ(symlink((root + "Gone.bmx").c_str(), (root + "Dangling.bmx").c_str()), 0);
    ASSERT_EQ(symlink((root + "Gear").c_str(), (root + "GearLink").c_str()), 0);
    // Reading looks a name up ignoring case; what is written is the name as written.
    const struct {
        std::string path;
        bool file;
        bool folder;
        bool fileAsWritten;
        bool folderAsWritten;
    } cases[] = {
        {root + "Songs/Demo.BMX", true, false, true, false},
        {root + "Songs\\Demo.BMX", true, false, true, false},
        {root + "SONGS\\demo.bmx", true, false, false, false},
        {root + "Songs/demo.bmx", true, false, false, false},
        {root + "Link.bmx", true, false, true, false},
        {root + "link.BMX", true, false, false, false},
        {root + "Dangling.bmx", false, false, false, false},
        {root + "Songs", false, true, false, true},
        {root + "songs/", false, true, false, false},
        {root + "GearLink\\generators", false, true, false, false},
        {root + "GearLink\\Generators", false, true, false, true},
        {root + "Empty Folder", false, true, false, true},
        {root + "empty folder", false, true, false, false},
        {root, false, true, false, true},
        {root + "Songs/Missing.bmx", false, false, false, false},
        {root + "Songs/Demo.BMX/", false, false, false, false},
        {"", false, false, false, false},
    };
    // The plain checks accept any case; the AsWritten forms still take backslashes as separators
    // but need every component spelled exactly. A trailing slash after a file makes all four
    // checks fail.
    for (const auto& c : cases) {
        EXPECT_EQ(vn_path::fileExists(c.path), c.file) << c.path;
        EXPECT_EQ(vn_path::directoryExists(c.path), c.folder) << c.path;
        EXPECT_EQ(vn_path::fileExistsAsWritten(c.path), c.fileAsWritten) << c.path;
        EXPECT_EQ(vn_path::directoryExistsAsWritten(c.path), c.folderAsWritten) << c.path;
    }
}

// The extension runs from the last dot after the last separator of either kind and includes the
// dot, so a dot only in a folder name gives none. The folder part keeps its separators unchanged,
// including the final one; the name is what follows.
TEST(PathTest, ExtractsTakeBothSeparators) {
    const struct {
        const char* path;
        const char* ext;
        const char* folder;
        const char* name;
    } cases[] = {
        {"a/b.txt", ".txt", "a/", "b.txt"},
        {"a\\b.txt", ".txt", "a\\", "b.txt"},
        {"C:\\Buzz\\Gear\\Generators\\Jeskola Bass 3.dll", ".dll", "C:\\Buzz\\Gear\\Generators\\",
         "Jeskola Bass 3.dll"},
        {"a.b/c", "", "a.b/", "c"},
        {"a.b\\c", "", "a.b\\", "c"},
        {"x.tar.gz", ".gz", "", "x.tar.gz"},
        {"song.", ".", "", "song."},
        {"noext", "", "", "noext"},
        {"dir/", "", "dir/", ""},
        {"/", "", "/", ""},
        {"mixed\\sep/file.xm", ".xm", "mixed\\sep/", "file.xm"},
        {"", "", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(vn_path::extractFileExt(c.path), c.ext) << c.path;
        EXPECT_EQ(vn_path::extractFilePath(c.path), c.folder) << c.path;
        EXPECT_EQ(vn_path::extractFileName(c.path), c.name) << c.path;
    }
}

} // namespace
