/*
 * Tests the COM layer and the ASIO access object against fake modules. ComTest registers two
 * in-memory modules, one exporting the factory and one without it, and resets the shared Counted
 * object and factory settings. Class lookups go through a registry file that each test writes into
 * the program folder. The factory records the class and interface it was asked for and answers as
 * the test sets. KelpAsioTest adds the fake ASIO driver module, whose control record counts
 * objects and calls and can be scripted to fail.
 */
#include "KelpASIO.h"
#include "vn_com.h"
#include "vn_library.h"
#include "vn_test_asio.h"
#include "vn_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

namespace {

using vn_com::GUID;

constexpr GUID CLASS_A = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};
constexpr GUID CLASS_B = {0xABCDEF01, 0x2345, 0x6789, {0xAB, 0xCD, 0xEF, 0x01, 0x23, 0x45, 0x67, 0x89}};

// An in-process class: counts its references and remembers what was asked.
struct Counted final : vn_com::IUnknown {
    std::atomic<std::uint32_t> references{1};
    vn_com::HRESULT QueryInterface(const GUID&, void** object) override {
        *object = nullptr;
        return vn_com::E_NOINTERFACE;
    }
    std::uint32_t AddRef() override { return ++references; }
    // counted lives for the whole test program, so Release only counts down and never deletes.
    std::uint32_t Release() override { return --references; } // the test owns it
};

Counted counted;
GUID askedClass;
GUID askedInterface;
vn_com::HRESULT factoryAnswer = vn_com::S_OK;
bool factoryGivesObject = true;

// Records both GUIDs and, when factoryGivesObject is set, hands out counted with one added
// reference; it returns factoryAnswer either way.
vn_com::HRESULT factory(const GUID* clsid, const GUID* iid, void** object) {
    askedClass = *clsid;
    askedInterface = *iid;
    if (factoryGivesObject) {
        counted.AddRef();
        *object = static_cast<vn_com::IUnknown*>(&counted);
    }
    return factoryAnswer;
}

// Produces REGEDIT4 text that maps clsid to path as an in-process server.
std::string registration(const std::string& clsid, const std::string& path) {
    return "REGEDIT4\r\n\r\n[HKEY_CLASSES_ROOT\\CLSID\\" + clsid + "\\InprocServer32]\r\n@=\"" + path +
           "\"\r\n\"ThreadingModel\"=\"Apartment\"\r\n";
}

class ComTest : public vn_test::EngineTest {
protected:
    ComTest() {
        // The globals are reset in each fixture, so one test's settings do not carry over into the
        // next.
        counted.references = 1;
        factoryAnswer = vn_com::S_OK;
        factoryGivesObject = true;
        vn_library::registerModule("vn_com_test.so",
                                   {{vn_com::FACTORY_NAME, reinterpret_cast<void*>(&factory)}});
        // This module exports only an unrelated name, so creating a class it serves finds no
        // factory.
        vn_library::registerModule("vn_com_nofactory.so", {{"something_else", &counted}});
    }
    ~ComTest() override {
        vn_library::unregisterModule("vn_com_test.so");
        vn_library::unregisterModule("vn_com_nofactory.so");
        // Clearing the folder settings lets the next test fall back to the environment or the
        // program folder.
        vn_com::setSystemFolder("");
        vn_com::setWindowsFolder("");
    }
};

TEST(GuidTest, TextsAndIdentifiersConvertBothWays) {
    const std::optional<GUID> parsed = vn_com::stringToGuid("{ABCDEF01-2345-6789-ABCD-EF0123456789}");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed, CLASS_B);
    // Lower-case hex is accepted, while guidToString writes upper case.
    EXPECT_EQ(vn_com::stringToGuid("{abcdef01-2345-6789-abcd-ef0123456789}"), CLASS_B);
    EXPECT_EQ(vn_com::guidToString(CLASS_B), "{ABCDEF01-2345-6789-ABCD-EF0123456789}");
    EXPECT_EQ(vn_com::guidToString(vn_com::IID_IUnknown), "{00000000-0000-0000-C000-000000000046}");
    EXPECT_EQ(vn_com::stringToGuid(vn_com::guidToString(CLASS_A)), CLASS_A);

    // Rejected cases: empty, bare braces, no braces, one hex digit short or over, a wrongly split
    // group, a non-hex digit, a wrong separator, a leading space and no closing brace.
    for (const char* bad :
         {"", "{}", "ABCDEF01-2345-6789-ABCD-EF0123456789", "{ABCDEF01-2345-6789-ABCD-EF012345678}",
          "{ABCDEF01-2345-6789-ABCD-EF01234567890}", "{ABCDEF01-2345-6789-ABCDEF-0123456789}",
          "{ABCDEF0G-2345-6789-ABCD-EF0123456789}", "{ABCDEF01+2345-6789-ABCD-EF0123456789}",
          " {ABCDEF01-2345-6789-ABCD-EF0123456789}", "{ABCDEF01-2345-6789-ABCD-EF0123456789"})
        EXPECT_FALSE(vn_com::stringToGuid(bad)) << bad;
}

TEST_F(ComTest, ARegisteredClassIsCreatedByTheModulesFactory) {
    // The full path is expected to reach the module registered under its file name.
    vn_test::RegistryFile registry(
        programFolder, registration(vn_com::guidToString(CLASS_A), "/opt/drivers/vn_com_test.so"));
    void* object = nullptr;
    ASSERT_EQ(vn_com::CoCreateInstance(CLASS_A, nullptr, vn_com::CLSCTX_INPROC_SERVER, CLASS_A, &object),
              vn_com::S_OK);
    EXPECT_EQ(object, static_cast<vn_com::IUnknown*>(&counted));
    EXPECT_EQ(askedClass, CLASS_A);
    EXPECT_EQ(askedInterface, CLASS_A);
    // 1 for the test's own reference plus the one the factory added.
    EXPECT_EQ(counted.references, 2u); // the caller's reference
    EXPECT_EQ(vn_com::lastError(), "");

    // Held and released through ComPtr.
    {
        // adopt takes over the caller's reference without adding one. The copy adds one, giving 3,
        // and both are released at the end of the block, back to 1.
        auto held = vn_com::ComPtr<vn_com::IUnknown>::adopt(static_cast<vn_com::IUnknown*>(object));
        vn_com::ComPtr<vn_com::IUnknown> copy = held;
        EXPECT_EQ(counted.references, 3u);
    }
    EXPECT_EQ(counted.references, 1u);
}

TEST_F(ComTest, FailuresGiveTheirCodesAndNoObject) {
    const std::string a = vn_com::guidToString(CLASS_A);
    const std::string b = vn_com::guidToString(CLASS_B);
    vn_test::RegistryFile registry(programFolder, "REGEDIT4\r\n\r\n[HKEY_CLASSES_ROOT\\CLSID\\" + a +
                                                      "\\InprocServer32]\r\n@=\"" + programFolder.path() +
                                                      "missing.so\"\r\n\r\n[HKEY_CLASSES_ROOT\\CLSID\\" + b +
                                                      "\\InprocServer32]\r\n@=\"vn_com_nofactory.so\"\r\n");
    // object starts non-null so that each failure can be seen to clear it.
    void* object = &counted;
    const GUID unknown = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    EXPECT_EQ(vn_com::CoCreateInstance(unknown, nullptr, vn_com::CLSCTX_INPROC_SERVER, unknown, &object),
              vn_com::REGDB_E_CLASSNOTREG);
    EXPECT_EQ(object, nullptr);
    // CLASS_A points at a file that does not exist, and the error text names that file.
    EXPECT_EQ(vn_com::CoCreateInstance(CLASS_A, nullptr, vn_com::CLSCTX_INPROC_SERVER, CLASS_A, &object),
              vn_com::CO_E_DLLNOTFOUND);
    EXPECT_NE(vn_com::lastError().find("missing.so"), std::string::npos);
    // CLASS_B's module loads but exports no factory.
    EXPECT_EQ(vn_com::CoCreateInstance(CLASS_B, nullptr, vn_com::CLSCTX_INPROC_SERVER, CLASS_B, &object),
              vn_com::CO_E_ERRORINDLL);
    // A non-null outer object is refused before anything is created.
    EXPECT_EQ(vn_com::CoCreateInstance(CLASS_B, &counted, vn_com::CLSCTX_INPROC_SERVER, CLASS_B, &object),
              vn_com::CLASS_E_NOAGGREGATION);
    // 4 is a context value other than the in-process one.
    EXPECT_EQ(vn_com::CoCreateInstance(CLASS_B, nullptr, 4, CLASS_B, &object), vn_com::E_INVALIDARG);
    EXPECT_EQ(vn_com::CoCreateInstance(CLASS_B, nullptr, vn_com::CLSCTX_INPROC_SERVER, CLASS_B, nullptr),
              vn_com::E_POINTER);
    EXPECT_EQ(object, nullptr);
    // No failure left a reference behind.
    EXPECT_EQ(counted.references, 1u);
}

TEST_F(ComTest, AFactoryThatFailsOrGivesNothingCreatesNothing) {
    vn_test::RegistryFile registry(programFolder,
                                   registration(vn_com::guidToString(CLASS_A), "vn_com_test.so"));
    void* object = nullptr;
    factoryGivesObject = false;
    factoryAnswer = vn_com::CLASS_E_CLASSNOTAVAILABLE;
    EXPECT_EQ(vn_com::CoCreateInstance(CLASS_A, nullptr, vn_com::CLSCTX_INPROC_SERVER, CLASS_A, &object),
              vn_com::CLASS_E_CLASSNOTAVAILABLE);
    // A successful answer without an object is turned into E_NOINTERFACE.
    factoryAnswer = vn_com::S_OK; // success without an object
    EXPECT_EQ(vn_com::CoCreateInstance(CLASS_A, nullptr, vn_com::CLSCTX_INPROC_SERVER, CLASS_A, &object),
              vn_com::E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
}

TEST_F(ComTest, ABareModuleNameIsLookedForInTheSystemAndWindowsFolders) {
    // The fake driver module copied under a bare name into the Windows folder.
    const std::string windows = programFolder.makeFolder("windows");
    const std::string system = programFolder.makeFolder("system32");
    programFolder.writeFile("windows/vn_fake_copy.so", vn_test::readFile(VN_TEST_ASIO_MODULE));
    vn_com::setSystemFolder(system);
    vn_com::setWindowsFolder(windows);
    // makeFolder's path ends in a separator, which the folder getters drop.
    EXPECT_EQ(vn_com::systemFolder(), system.substr(0, system.size() - 1));
    EXPECT_EQ(vn_com::windowsFolder(), windows.substr(0, windows.size() - 1));
    // The bare module name is not in the system folder, so it is found in the Windows folder where
    // the fake driver was copied.
    vn_test::RegistryFile registry(programFolder,
                                   registration(vn_com::guidToString(CLASS_A), "vn_fake_copy.so"));

    void* object = nullptr;
    ASSERT_EQ(vn_com::CoCreateInstance(CLASS_A, nullptr, vn_com::CLSCTX_INPROC_SERVER, CLASS_A, &object),
              vn_com::S_OK)
        << vn_com::lastError();
    auto driver =
        vn_com::ComPtr<IKelpASIOOriginalInterface>::adopt(static_cast<IKelpASIOOriginalInterface*>(object));
    // These values come from the fake driver, which shows that the copied module was loaded and
    // its object returned.
    EXPECT_EQ(driver->GetDriverVersion(), 7);
    char name[32] = {};
    driver->GetDriverName(name);
    EXPECT_STREQ(name, "Fake ASIO");
}

TEST_F(ComTest, FoldersComeFromTheEnvironmentOrElseTheProgramFolder) {
    // With no settings and no environment, both folders are the program folder without its
    // trailing separator.
    const std::string program = programFolder.path().substr(0, programFolder.path().size() - 1);
    EXPECT_EQ(vn_com::systemFolder(), program);
    EXPECT_EQ(vn_com::windowsFolder(), program);
    setenv("VANTLE_SYSTEM_FOLDER", "/srv/system/", 1);
    setenv("VANTLE_WINDOWS_FOLDER", "C:\\WINDOWS", 1);
    // The environment's trailing slash is dropped and backslashes become forward slashes.
    EXPECT_EQ(vn_com::systemFolder(), "/srv/system");
    EXPECT_EQ(vn_com::windowsFolder(), "C:/WINDOWS");
    vn_com::setSystemFolder("/opt/sys");
    EXPECT_EQ(vn_com::systemFolder(), "/opt/sys"); // a setting wins
    unsetenv("VANTLE_SYSTEM_FOLDER");
    unsetenv("VANTLE_WINDOWS_FOLDER");
}

TEST_F(ComTest, InitialisationIsCountedPerThread) {
    EXPECT_EQ(vn_com::initialisations(), 0);
    EXPECT_EQ(vn_com::CoInitialize(nullptr), vn_com::S_OK);
    // A second call on the same thread reports S_FALSE but is still counted.
    EXPECT_EQ(vn_com::CoInitialize(nullptr), vn_com::S_FALSE);
    EXPECT_EQ(vn_com::initialisations(), 2);
    vn_com::CoUninitialize();
    vn_com::CoUninitialize();
    // Uninitialising past zero leaves the count at 0.
    vn_com::CoUninitialize(); // one too many is harmless
    EXPECT_EQ(vn_com::initialisations(), 0);
}

// ---- The access object over the fake driver module ----

class KelpAsioTest : public ComTest {
protected:
    KelpAsioTest() {
        // Loads the fake driver module and gets its control object, whose record is cleared before
        // and after each test.
        void* module = vn_library::load(VN_TEST_ASIO_MODULE);
        auto function = reinterpret_cast<vn_test_asio::ControlFunction>(
            vn_library::symbol(module, vn_test_asio::CONTROL_NAME));
        control = function ? function() : nullptr;
        if (control)
            control->reset();
    }
    ~KelpAsioTest() override {
        if (control)
            control->reset();
    }
    std::string bothClasses() const {
        // Both classes name the same fake module, so two driver objects can exist at once.
        return "REGEDIT4\r\n\r\n[HKEY_CLASSES_ROOT\\CLSID\\" + vn_com::guidToString(CLASS_A) +
               "\\InprocServer32]\r\n@=\"" VN_TEST_ASIO_MODULE "\"\r\n\r\n[HKEY_CLASSES_ROOT\\CLSID\\" +
               vn_com::guidToString(CLASS_B) + "\\InprocServer32]\r\n@=\"" VN_TEST_ASIO_MODULE "\"\r\n";
    }
    vn_test_asio::Control* control = nullptr;
};

TEST_F(KelpAsioTest, TheAccessObjectForwardsToItsOwnDriverAndReleasesItAtTheEnd) {
    ASSERT_NE(control, nullptr);
    vn_test::RegistryFile registry(programFolder, bothClasses());
    vn_com::ComPtr<IKelpASIO> first;
    ASSERT_TRUE(KelpASIO::CreateKelpASIO(CLASS_A, first));
    // PSELF refers to the newest access object.
    TKelpASIO* firstObject = KelpASIO::PSELF.load();
    EXPECT_NE(firstObject, nullptr);
    // Creating the access object initialises COM once, and releasing it uninitialises COM again.
    EXPECT_EQ(vn_com::initialisations(), 1);
    {
        vn_com::ComPtr<IKelpASIO> second;
        ASSERT_TRUE(KelpASIO::CreateKelpASIO(CLASS_B, second));
        EXPECT_NE(KelpASIO::PSELF.load(), firstObject);
        EXPECT_EQ(control->record().lastClsid, CLASS_B);
        EXPECT_EQ(control->record().objectsAlive, 2);
    }
    // The newest object is gone: the first still reaches its own driver.
    EXPECT_EQ(KelpASIO::PSELF.load(), nullptr);
    EXPECT_EQ(control->record().objectsAlive, 1);
    // Init's argument reaches the driver as its system handle.
    EXPECT_EQ(first->Init(42), KelpASIO::ASIOTrue);
    EXPECT_EQ(control->record().sysHandle, 42u);
    std::int32_t minimum = 0, maximum = 0, preferred = 0, granularity = 0;
    EXPECT_EQ(first->GetBufferSize(&minimum, &maximum, &preferred, &granularity), KelpASIO::ASE_OK);
    EXPECT_EQ(preferred, 1024);
    EXPECT_EQ(first->GetDriverVersion(), 7);
    EXPECT_EQ(first->ControlPanel(), KelpASIO::ASE_NOTPRESENT);

    first.reset();
    EXPECT_EQ(control->record().objectsAlive, 0);
    // Releasing the access object releases its driver as the last call.
    EXPECT_EQ(control->record().calls.back(), "Release");
    EXPECT_EQ(vn_com::initialisations(), 0);
}

TEST_F(KelpAsioTest, AClassThatCannotBeCreatedGivesNoDriverAndLeavesNothingBehind) {
    ASSERT_NE(control, nullptr);
    vn_test::RegistryFile registry(programFolder, bothClasses());
    vn_test_asio::Script script;
    // The fake module's factory is scripted to fail.
    script.factoryResult = vn_com::E_OUTOFMEMORY;
    control->setScript(script);
    vn_com::ComPtr<IKelpASIO> driver;
    EXPECT_FALSE(KelpASIO::CreateKelpASIO(CLASS_A, driver));
    EXPECT_FALSE(driver);
    const GUID unregistered = {7, 7, 7, {7, 7, 7, 7, 7, 7, 7, 7}};
    EXPECT_FALSE(KelpASIO::CreateKelpASIO(unregistered, driver));
    EXPECT_FALSE(driver);
    // A failed creation leaves no current object, no COM initialisation and no driver object.
    EXPECT_EQ(KelpASIO::PSELF.load(), nullptr);
    EXPECT_EQ(vn_com::initialisations(), 0);
    EXPECT_EQ(control->record().objectsCreated, 0);
}

TEST(AsioRecordsTest, SixtyFourBitIntegersSplitIntoHalves) {
    const TASIOInt64 split = KelpASIO::int64ToAsioInt64(0x123456789ABCDEF0);
    EXPECT_EQ(split.hi, 0x12345678u);
    EXPECT_EQ(split.lo, 0x9ABCDEF0u);
    EXPECT_EQ(KelpASIO::asioInt64ToInt64(split), 0x123456789ABCDEF0);
    // -2 survives the split, with its sign carried in the high half.
    EXPECT_EQ(KelpASIO::asioInt64ToInt64(KelpASIO::int64ToAsioInt64(-2)), -2);
    // The low half is taken as unsigned: hi 0 with lo all ones gives 4294967295, not -1.
    EXPECT_EQ(KelpASIO::asioInt64ToInt64({0, 0xFFFFFFFF}), 0xFFFFFFFF);
    // The published layouts: 4-byte packing, no padding.
    EXPECT_EQ(offsetof(TASIOTimeCode, future), 20u);
    EXPECT_EQ(offsetof(TASIOTime, timeInfo), 16u);
    EXPECT_EQ(offsetof(TASIOTime, timeCode), 64u);
    EXPECT_EQ(offsetof(TASIOTimeInfo, flags), 32u);
}

} // namespace
