/*
 * Tests that the ASIO driver listing reads driver entries from a registry file built in the test's
 * program folder, keeps only those whose class leads to an existing module, and logs what it
 * finds. driverKey and classKey build REGEDIT4 text for the two kinds of key, a RegistryFile
 * installs it, Asiolist::ListAsioDrivers fills a TAsioDriverList, and entries() turns the result
 * into triples that can be compared. FindDrvPath is also checked on its own, for how a bare module
 * name is searched for in the system and windows folders set through vn_com. The fixture resets
 * those two folders when each test ends.
 */
#include "Asiolist.h"
#include "vn_com.h"
#include "vn_test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Class ids in braced text form; entries() compares them with guidToString output as strings, and
// they use only digits, so letter case cannot affect the match.
const std::string CLASS_1 = "{00000001-0000-0000-0000-000000000001}";
const std::string CLASS_2 = "{00000002-0000-0000-0000-000000000002}";
const std::string CLASS_3 = "{00000003-0000-0000-0000-000000000003}";
const std::string CLASS_4 = "{00000004-0000-0000-0000-000000000004}";

// Builds one REGEDIT4 section under the ASIO key with CLSID and Description values; name serves as
// both the key name and the description, and the closing blank line separates it from the next
// section.
std::string driverKey(const std::string& name, const std::string& clsid) {
    return "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ASIO\\" + name + "]\r\n\"CLSID\"=\"" + clsid +
           "\"\r\n\"Description\"=\"" + name + "\"\r\n\r\n";
}

// Builds the InprocServer32 section whose default value (@) maps a class id to its module path.
std::string classKey(const std::string& clsid, const std::string& path) {
    return "[HKEY_CLASSES_ROOT\\CLSID\\" + clsid + "\\InprocServer32]\r\n@=\"" + path + "\"\r\n\r\n";
}

// The defaulted comparison lets EXPECT_EQ compare whole lists of entries.
struct Entry {
    std::string id, name, path;
    bool operator==(const Entry&) const = default;
};

// Turns each descriptor into text: the id through guidToString, and the fixed-size name and path
// fields through fieldText. List order is kept, so comparisons also check order.
std::vector<Entry> entries(const TAsioDriverList& list) {
    std::vector<Entry> result;
    for (const TAsioDriverDesc& desc : list)
        result.push_back(
            {vn_com::guidToString(desc.id), Asiolist::fieldText(desc.name), Asiolist::fieldText(desc.path)});
    return result;
}

class AsioListTest : public vn_test::EngineTest {
protected:
    // Runs after every test, including one that failed an assertion, so folders set by one test
    // never reach the next.
    ~AsioListTest() override {
        vn_com::setSystemFolder("");
        vn_com::setWindowsFolder("");
    }
};

// Four drivers are registered: First and Last lead to written files, Missing Module's class points
// at a file never written, and Unregistered Class has no InprocServer32 section. Only the two
// present drivers are listed, in registry order, so indexes 0 and 1 name them. The logged count
// covers all four keys, and only the unregistered class is reported at level 50 or above, while
// the missing file is dropped without a message.
TEST_F(AsioListTest, OnlyDriversWhoseModuleExistsAreListedSoIndexesCountThePresentOnes) {
    const std::string first = programFolder.writeFile("drivers/first.so", "x");
    const std::string last = programFolder.writeFile("drivers/last.so", "x");
    vn_test::RegistryFile registry(
        programFolder,
        "REGEDIT4\r\n\r\n" + driverKey("First", CLASS_1) + driverKey("Missing Module", CLASS_2) +
            driverKey("Unregistered Class", CLASS_3) + driverKey("Last", CLASS_4) + classKey(CLASS_1, first) +
            classKey(CLASS_2, programFolder.path() + "drivers/gone.so") + classKey(CLASS_4, last));
    // Starting with three elements checks that the listing replaces the contents rather than
    // appending to them.
    TAsioDriverList list(3); // emptied first
    Asiolist::ListAsioDrivers(list);
    EXPECT_EQ(entries(list), (std::vector<Entry>{{CLASS_1, "First", first}, {CLASS_4, "Last", last}}));
    EXPECT_EQ(log.textsAtLeast(50), (std::vector<std::string>{
                                        "ASIO: Path found! Number of ASIO-drivers: [4]",
                                        "ASIO: Cannot find InprocServer32 of AsioDriver [" + CLASS_3 + "]",
                                    }));
    EXPECT_TRUE(log.contains(50, "ASIO: Path found! Number of ASIO-drivers: [4]"));
}

// Without any ASIO key the list stays empty and one message is logged; an ASIO key with no driver
// keys logs a count of zero instead.
TEST_F(AsioListTest, WithoutTheAsioKeyTheListIsEmpty) {
    vn_test::RegistryFile registry(programFolder, "REGEDIT4\r\n\r\n" + classKey(CLASS_1, "/x/first.so"));
    TAsioDriverList list(2);
    Asiolist::ListAsioDrivers(list);
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(log.textsAtLeast(50), (std::vector<std::string>{"ASIO: ASIO-Path not found in Registry!"}));
    EXPECT_TRUE(log.contains(50, "ASIO: ASIO-Path not found in Registry!"));

    // An ASIO key without drivers.
    vn_test::RegistryFile empty(programFolder, "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\ASIO]\r\n");
    // Clearing the log limits the next expectation to the second call's messages; the list is
    // reused and is already empty.
    log.clear();
    Asiolist::ListAsioDrivers(list);
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(log.textsAtLeast(50),
              (std::vector<std::string>{"ASIO: Path found! Number of ASIO-drivers: [0]"}));
}

// FindDrvPath returns 0 when the module exists and -1 otherwise. A bare name is tried in the
// system folder first and then in the windows folder; when it is in neither, the windows candidate
// is still written to path. A registered path is used unchanged, and an empty registered value
// gives -1 with an empty path.
TEST_F(AsioListTest, ABareModuleNameIsLookedForInTheSystemFolderThenTheWindowsFolder) {
    const std::string system = programFolder.makeFolder("System32");
    const std::string windows = programFolder.makeFolder("Windows");
    vn_com::setSystemFolder(system);
    vn_com::setWindowsFolder(windows);
    programFolder.writeFile("System32/both.so", "x");
    programFolder.writeFile("Windows/both.so", "x");
    programFolder.writeFile("Windows/windows_only.so", "x");
    // makeFolder returns a path ending in a separator, which is cut off here to match the folder +
    // "/" + name form the function produces.
    const std::string systemFolder = system.substr(0, system.size() - 1);
    const std::string windowsFolder = windows.substr(0, windows.size() - 1);
    const struct {
        std::string registered;
        std::int32_t result;
        std::string path;
    } cases[] = {
        {"both.so", 0, systemFolder + "/both.so"},
        {"windows_only.so", 0, windowsFolder + "/windows_only.so"},
        {"nowhere.so", -1, windowsFolder + "/nowhere.so"},
        {system + "both.so", 0, system + "both.so"}, // a path is taken as it is
        {"", -1, ""},
    };
    for (const auto& c : cases) {
        vn_test::RegistryFile registry(programFolder, "REGEDIT4\r\n\r\n" + classKey(CLASS_1, c.registered));
        // Seeding path shows that it is overwritten for every registered class, including the
        // failing cases.
        std::string path = "before";
        EXPECT_EQ(Asiolist::FindDrvPath(CLASS_1, path), c.result) << c.registered;
        EXPECT_EQ(path, c.path) << c.registered;
    }
    // None of these lookups logs at level 50 or above, not even the failures, because the class
    // key exists in each case.
    EXPECT_TRUE(log.textsAtLeast(50).empty());

    // With no class key at all, the result is -1, path keeps its old value and a message at level
    // 60 or above names the class.
    vn_test::RegistryFile registry(programFolder, "REGEDIT4\r\n\r\n");
    std::string path = "kept";
    EXPECT_EQ(Asiolist::FindDrvPath(CLASS_2, path), -1);
    EXPECT_EQ(path, "kept");
    EXPECT_EQ(log.textsAtLeast(60),
              (std::vector<std::string>{"ASIO: Cannot find InprocServer32 of AsioDriver [" + CLASS_2 + "]"}));
}

// A 600-character name is cut to 511 characters followed by a terminator at index 511. A driver
// whose CLSID text cannot be parsed is skipped and reported by its 1-based position.
TEST_F(AsioListTest, LongNamesAreCutTo511CharactersAndBadClassTextsAreSkipped) {
    const std::string module = programFolder.writeFile("m.so", "x");
    const std::string longName(600, 'n');
    const std::string badClass = "{not-a-class}";
    vn_test::RegistryFile registry(programFolder, "REGEDIT4\r\n\r\n" + driverKey(badClass, badClass) +
                                                      driverKey(longName, CLASS_1) +
                                                      classKey(badClass, module) + classKey(CLASS_1, module));
    TAsioDriverList list;
    Asiolist::ListAsioDrivers(list);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(Asiolist::fieldText(list[0].name), longName.substr(0, 511));
    EXPECT_EQ(list[0].name[511], '\0');
    EXPECT_EQ(log.textsAtLeast(60),
              (std::vector<std::string>{"ASIO: Invalid CLSID [" + badClass + "] of driver #1"}));
}

} // namespace
