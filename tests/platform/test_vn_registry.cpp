/*
 * Tests read-only key lookups answered from a regedit export file: the file's forms and encodings,
 * the escapes and value types it understands, and which malformed lines are dropped without
 * harming their neighbours. It also covers where the file is found and the access counter.
 * RegistryTest points the program folder at an empty temporary folder and clears VANTLE_REGISTRY
 * before reload(), so each test starts with no keys and a zero count.
 */
#include "vn_path.h"
#include "vn_registry.h"
#include "vn_test_support.h"

#include <cstdlib>
#include <optional>

using vn_registry::Root;

namespace {

class RegistryTest : public ::testing::Test {
protected:
    vn_test::TempFolder folder;
    RegistryTest() {
        vn_path::setProgramFolder(folder.path());
        // An empty value counts as unset, so the file is looked for in the program folder, which
        // holds none yet.
        setenv("VANTLE_REGISTRY", "", 1);
        vn_registry::reload();
        vn_registry::resetAccessCount();
    }
    // Undoes the environment and the override, then reloads so later tests do not see this test's
    // keys.
    ~RegistryTest() override {
        setenv("VANTLE_REGISTRY", "", 1);
        vn_path::setProgramFolder("");
        vn_registry::reload();
    }
};

std::optional<std::string> readString(Root root, std::string_view key, std::string_view name) {
    auto opened = vn_registry::openKeyReadOnly(root, key);
    return opened ? opened->readString(name) : std::nullopt;
}

std::optional<std::uint32_t> readInteger(Root root, std::string_view key, std::string_view name) {
    auto opened = vn_registry::openKeyReadOnly(root, key);
    return opened ? opened->readInteger(name) : std::nullopt;
}

std::vector<std::string> subKeys(Root root, std::string_view key) {
    auto opened = vn_registry::openKeyReadOnly(root, key);
    // The "<not opened>" entry lets an expected list tell a key that failed to open from an opened
    // key with no children.
    return opened ? opened->subKeyNames() : std::vector<std::string>{"<not opened>"};
}

// The keys the program reads, as regedit exports them (LF line ends; variants below).
const char* const buzzLines[] = {
    "[HKEY_CURRENT_USER\\Software\\Jeskola\\Buzz\\Settings]",
    "\"BuzzPath\"=\"C:\\\\Program Files\\\\Jeskola Buzz\\\\\"",
    "\"OpenSongDir\"=\"D:\\\\Songs\\\\\\\"Best\\\" of\"",
    "\"Theme\"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,\\",
    "  16,17,18,19,1a,1b,1c,1d,1e,1f,20,21,22,23,24,25,26,27,28,29,2a,2b,2c,2d,2e,\\",
    "  2f,30",
    "\"AfterHex\"=\"still here\"",
    "",
    "; the waveOut device",
    "[HKEY_CURRENT_USER\\Software\\Jeskola\\Buzz\\Windows Waveform Audio]",
    "\"DeviceID\"=dword:00000002",
    "\"Largest\"=dword:FFFFFFFF",
    "\"Short\"=dword:1a",
    "",
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ASIO\\Vantle JACK]",
    "\"CLSID\"=\"{8A5C3E10-2B44-4F0E-9C61-0D1E2F3A4B5C}\"",
    "\"Description\"=\"Vantle JACK\"",
    "",
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ASIO\\ASIO4ALL v2]",
    "\"CLSID\"=\"{232685C6-6548-49D8-846D-4141A3EF7560}\"",
    "",
    "[HKEY_CLASSES_ROOT\\CLSID\\{8A5C3E10-2B44-4F0E-9C61-0D1E2F3A4B5C}\\InprocServer32]",
    "@=\"/usr/lib/vantle/vantle_asio_jack.so\"",
    "\"ThreadingModel\"=\"Apartment\"",
};

std::string buzzFile(std::string_view header, std::string_view lineEnd) {
    // A non-empty header is followed by a blank line, as regedit writes it; an empty header adds
    // nothing, so the file starts straight with a key.
    std::string text =
        header.empty() ? "" : std::string(header) + std::string(lineEnd) + std::string(lineEnd);
    for (const char* line : buzzLines)
        text.append(line).append(lineEnd);
    return text;
}

// Little-endian UTF-16 with its byte order mark, as regedit writes version 5 files.
std::string utf16(std::string_view latin1) {
    std::string text = "\xFF\xFE";
    // Each byte becomes one UTF-16 unit with a zero high byte, which is right only for Latin-1
    // input.
    for (char c : latin1)
        text.append({c, '\0'});
    return text;
}

void expectBuzzKeys(const std::string& variant) {
    SCOPED_TRACE(variant);
    const std::string clsid = "{8A5C3E10-2B44-4F0E-9C61-0D1E2F3A4B5C}";
    const struct {
        Root root;
        std::string key;
        const char* name;
        std::optional<std::string> text;
    } strings[] = {
        {Root::currentUser, "\\Software\\Jeskola\\Buzz\\Settings", "BuzzPath",
         "C:\\Program Files\\Jeskola Buzz\\"},
        {Root::currentUser, "software\\JESKOLA\\buzz\\settings\\", "buzzpath",
         "C:\\Program Files\\Jeskola Buzz\\"},
        {Root::currentUser, "\\Software\\Jeskola\\Buzz\\Settings", "OpenSongDir", "D:\\Songs\\\"Best\" of"},
        {Root::currentUser, "\\Software\\Jeskola\\Buzz\\Settings", "AfterHex", "still here"},
        {Root::currentUser, "\\Software\\Jeskola\\Buzz\\Settings", "Theme", std::nullopt},
        {Root::currentUser, "\\Software\\Jeskola\\Buzz\\Settings", "Missing", std::nullopt},
        {Root::currentUser, "\\Software\\Jeskola\\Buzz\\Settings", "", std::nullopt},
        {Root::currentUser, "\\Software\\Jeskola\\Buzz\\Windows Waveform Audio", "DeviceID", std::nullopt},
        {Root::localMachine, "\\Software\\ASIO\\Vantle JACK", "CLSID", clsid},
        {Root::localMachine, "\\Software\\ASIO\\asio4all V2", "clsid",
         "{232685C6-6548-49D8-846D-4141A3EF7560}"},
        {Root::classesRoot, "CLSID\\" + clsid + "\\InprocServer32", "",
         "/usr/lib/vantle/vantle_asio_jack.so"},
        {Root::classesRoot, "clsid\\{8a5c3e10-2b44-4f0e-9c61-0d1e2f3a4b5c}\\inprocserver32", "",
         "/usr/lib/vantle/vantle_asio_jack.so"},
        {Root::classesRoot, "CLSID\\" + clsid + "\\InprocServer32", "threadingmodel", "Apartment"},
        // the same path under another root is another key
        {Root::localMachine, "\\Software\\Jeskola\\Buzz\\Settings", "BuzzPath", std::nullopt},
    };
    for (const auto& c : strings)
        EXPECT_EQ(readString(c.root, c.key, c.name), c.text) << c.key << " " << c.name;

    const struct {
        const char* name;
        std::optional<std::uint32_t> value;
    } integers[] = {
        {"DeviceID", 2u}, {"deviceid", 2u},          {"Largest", 0xFFFFFFFFu},
        {"Short", 0x1Au}, {"Missing", std::nullopt},
    };
    // dword values take one to eight hex digits in either case: 1a gives 0x1A and FFFFFFFF fills
    // all 32 bits. readInteger gives nothing for a string value.
    for (const auto& c : integers)
        EXPECT_EQ(readInteger(Root::currentUser, "\\Software\\Jeskola\\Buzz\\Windows Waveform Audio", c.name),
                  c.value)
            << c.name;
    EXPECT_EQ(readInteger(Root::currentUser, "\\Software\\Jeskola\\Buzz\\Settings", "BuzzPath"),
              std::nullopt);

    auto settings = vn_registry::openKeyReadOnly(Root::currentUser, "software\\jeskola\\buzz\\settings");
    ASSERT_TRUE(settings);
    // path() returns the spelling from the file without the leading backslash, whatever spelling
    // opened the key; Theme, a hex value, does not count as existing.
    EXPECT_EQ(settings->path(), "Software\\Jeskola\\Buzz\\Settings");
    EXPECT_TRUE(settings->valueExists("OPENSONGDIR"));
    EXPECT_FALSE(settings->valueExists("Theme"));

    // Parents of named keys exist and list their children in first-seen order.
    const struct {
        Root root;
        const char* key;
        std::vector<std::string> children;
    } trees[] = {
        {Root::currentUser, "Software", {"Jeskola"}},
        {Root::currentUser, "\\Software\\Jeskola", {"Buzz"}},
        {Root::currentUser, "Software\\Jeskola\\Buzz", {"Settings", "Windows Waveform Audio"}},
        {Root::currentUser, "Software\\Jeskola\\Buzz\\Settings", {}},
        {Root::localMachine, "\\Software\\ASIO", {"Vantle JACK", "ASIO4ALL v2"}},
        {Root::localMachine, "software", {"ASIO"}},
        {Root::classesRoot, "CLSID", {clsid}},
        {Root::currentUser, "Software\\Nobody", {"<not opened>"}},
        {Root::users, "Software", {"<not opened>"}},
    };
    // Parents named only inside a longer key path exist and list their children in the order they
    // first appear in the file, not sorted. A root with no keys, like users here, opens nothing.
    for (const auto& c : trees)
        EXPECT_EQ(subKeys(c.root, c.key), c.children) << c.key;
}

TEST_F(RegistryTest, ReadsTheKeysTheProgramUsesInEveryFileForm) {
    const struct {
        const char* name;
        std::string contents;
    } variants[] = {
        {"REGEDIT4, LF", buzzFile("REGEDIT4", "\n")},
        {"REGEDIT4, CR LF", buzzFile("REGEDIT4", "\r\n")},
        {"version 5, CR LF", buzzFile("Windows Registry Editor Version 5.00", "\r\n")},
        {"version 5, UTF-8 with byte order mark",
         "\xEF\xBB\xBF" + buzzFile("Windows Registry Editor Version 5.00", "\r\n")},
        {"version 5, UTF-16", utf16(buzzFile("Windows Registry Editor Version 5.00", "\r\n"))},
        {"no header", buzzFile("", "\n")},
        {"no header, UTF-8 byte order mark", "\xEF\xBB\xBF" + buzzFile("", "\n")},
    };
    // Each RegistryFile makes its contents the file in use, and the same expectations run against
    // every variant.
    for (const auto& v : variants) {
        vn_test::RegistryFile file(folder, v.contents);
        expectBuzzKeys(v.name);
    }
}

TEST_F(RegistryTest, Utf16TextIsReadAsLatin1) {
    // e acute, euro sign, a surrogate pair (one character), a lone surrogate, '!'.
    const char units[] = {'\xE9', 0, '\xAC', 0x20, 0x3D, '\xD8', 0, '\xDE', 0, '\xDC', '!', 0};
    std::string file = utf16("Windows Registry Editor Version 5.00\r\n[HKEY_CURRENT_USER\\T]\r\n\"V\"=\"");
    file.append(units, sizeof units);
    // substr(2) drops the second byte order mark so only the start of the file carries one.
    file += utf16("\"\r\n").substr(2);
    vn_test::RegistryFile registry(folder, file);
    EXPECT_EQ(readString(Root::currentUser, "T", "V"), std::string("\xE9??") + "?!");
}

// Each case checks that a broken or dropped line takes no neighbour with it.
TEST_F(RegistryTest, MalformedLinesSpoilOnlyThemselves) {
    vn_test::RegistryFile file(folder, "REGEDIT4\r\n"
                                       "\"orphan\"=\"before any key\"\r\n"
                                       "; a comment that ends in a folder C:\\Buzz\\\r\n"
                                       "[HKEY_CURRENT_USER\\A]\r\n"
                                       "\"bin\"=hex:01,02,\\\r\n"
                                       "  03,04,\\\r\n"
                                       "  05\r\n"
                                       "\"one\"=\"1\"\r\n"
                                       "\"redefined\"=\"first\"\r\n"
                                       "\"cut\"=hex(2):41,00,\\\r\n"
                                       "\"two\"=\"2\"\r\n"
                                       "   ; indented comment ending in \\\r\n"
                                       "\"three\"=\"3\"\r\n"
                                       "\"unterminated\"=\"4\r\n"
                                       "\"noEquals\" \"5\"\r\n"
                                       "noQuotes=\"6\"\r\n"
                                       "\"hexPrefix\"=dword:0x10\r\n"
                                       "\"negative\"=dword:-1\r\n"
                                       "\"tooLong\"=dword:123456789\r\n"
                                       "\"empty\"=dword:\r\n"
                                       "\"trailing\"=dword:1G\r\n"
                                       "\"spaced\" = dword:00000010 \r\n"
                                       "\"plainPath\"=\"C:\\Buzz\\Gear\"\r\n"
                                       "\"deleted\"=-\r\n"
                                       "[HKEY_NOWHERE\\B]\r\n"
                                       "\"lost\"=\"x\"\r\n"
                                       "[-HKEY_CURRENT_USER\\A]\r\n"
                                       "\"alsoLost\"=\"x\"\r\n"
                                       "[HKEY_CURRENT_USER\\A\\\\Double]\r\n"
                                       "[HKEY_CURRENT_USER\\Unclosed\r\n"
                                       "\"stillLost\"=\"x\"\r\n"
                                       "[HKEY_CURRENT_USER\\A]\r\n"
                                       "\"redefined\"=\"second\"\r\n"
                                       "\"later\"=dword:7\r\n");
    // Sections under an unknown root, after a deletion header [-...] or after a header with no
    // closing bracket put their values nowhere; the deletion header does not remove A's earlier
    // values.
    auto a = vn_registry::openKeyReadOnly(Root::currentUser, "A");
    ASSERT_TRUE(a);
    const struct {
        const char* name;
        std::optional<std::string> text;
        std::optional<std::uint32_t> integer;
    } cases[] = {
        {"one", "1", std::nullopt},
        {"redefined", "second", std::nullopt},
        {"two", "2", std::nullopt},
        {"three", "3", std::nullopt},
        {"plainPath", "C:\\Buzz\\Gear", std::nullopt},
        {"spaced", std::nullopt, 0x10u},
        {"later", std::nullopt, 7u},
        {"bin", std::nullopt, std::nullopt},
        {"cut", std::nullopt, std::nullopt},
        {"orphan", std::nullopt, std::nullopt},
        {"unterminated", std::nullopt, std::nullopt},
        {"noEquals", std::nullopt, std::nullopt},
        {"noQuotes", std::nullopt, std::nullopt},
        {"hexPrefix", std::nullopt, std::nullopt},
        {"negative", std::nullopt, std::nullopt},
        {"tooLong", std::nullopt, std::nullopt},
        {"empty", std::nullopt, std::nullopt},
        {"trailing", std::nullopt, std::nullopt},
        {"deleted", std::nullopt, std::nullopt},
        {"lost", std::nullopt, std::nullopt},
        {"alsoLost", std::nullopt, std::nullopt},
        {"stillLost", std::nullopt, std::nullopt},
    };
    // Lines before any key, lines without quotes or an equals sign, strings with no closing quote
    // and =- deletions leave no value. A dword needs one to eight hex digits with no 0x, sign or
    // trailing junk, though spaces around = and after the digits are allowed. A single backslash
    // before an ordinary letter is kept. Hex values, whole or cut off, are unreadable, yet the
    // line after a trailing backslash in cut or in a comment still loads.
    for (const auto& c : cases) {
        EXPECT_EQ(a->readString(c.name), c.text) << c.name;
        EXPECT_EQ(a->readInteger(c.name), c.integer) << c.name;
        EXPECT_EQ(a->valueExists(c.name), c.text || c.integer) << c.name;
    }
    // A doubled backslash in a header collapses, giving the single child Double; the current-user
    // root lists only A, since the unclosed header and the unknown root add no keys.
    EXPECT_EQ(a->subKeyNames(), std::vector<std::string>{"Double"});
    EXPECT_TRUE(vn_registry::openKeyReadOnly(Root::currentUser, "A\\Double"));
    EXPECT_EQ(subKeys(Root::currentUser, ""), (std::vector<std::string>{"A"}));
    EXPECT_FALSE(vn_registry::openKeyReadOnly(Root::currentUser, "B"));
}

TEST_F(RegistryTest, TheFileComesFromTheEnvironmentOrElseTheProgramFolder) {
    const std::string local = "REGEDIT4\n[HKEY_CURRENT_USER\\Where]\n\"From\"=\"program folder\"\n";
    const std::string named = "REGEDIT4\n[HKEY_CURRENT_USER\\Where]\n\"From\"=\"environment\"\n";

    // No file: no keys, and every open is counted.
    EXPECT_FALSE(vn_registry::openKeyReadOnly(Root::currentUser, "Where"));
    EXPECT_FALSE(vn_registry::openKeyReadOnly(Root::currentUser, ""));
    EXPECT_EQ(vn_registry::accessCount(), 2u);

    folder.writeFile("vantle.reg", local);
    // The file is read only by reload(), so writing vantle.reg changes nothing until then.
    EXPECT_FALSE(vn_registry::openKeyReadOnly(Root::currentUser, "Where")) << "read before reload()";
    vn_registry::reload();
    EXPECT_EQ(readString(Root::currentUser, "Where", "From"), "program folder");
    {
        vn_test::RegistryFile file(folder, named);
        EXPECT_EQ(readString(Root::currentUser, "Where", "From"), "environment");
    }
    // An empty $VANTLE_REGISTRY counts as unset.
    EXPECT_EQ(readString(Root::currentUser, "Where", "From"), "program folder");

    // A named file that does not exist gives no keys rather than falling back to vantle.reg in the
    // program folder.
    setenv("VANTLE_REGISTRY", (folder.path() + "missing.reg").c_str(), 1);
    vn_registry::reload();
    EXPECT_FALSE(vn_registry::openKeyReadOnly(Root::currentUser, "Where"));

    // Seven opens: two with no file, one before reload, one from each of the three readString
    // calls and the last open; reload() leaves the count alone.
    EXPECT_EQ(vn_registry::accessCount(), 7u);
    vn_registry::resetAccessCount();
    EXPECT_EQ(vn_registry::accessCount(), 0u);
}

// An opened key reads the current file at each call, so after reload() it sees new values and
// children, and none once the file holds no keys.
TEST_F(RegistryTest, AnOpenedKeyReadsTheReloadedFile) {
    vn_test::RegistryFile first(folder, "REGEDIT4\n[HKEY_CURRENT_USER\\K]\n\"V\"=\"old\"\n");
    auto key = vn_registry::openKeyReadOnly(Root::currentUser, "k");
    ASSERT_TRUE(key);
    EXPECT_EQ(key->readString("v"), "old");
    folder.writeFile("test.reg",
                     "REGEDIT4\n[HKEY_CURRENT_USER\\K]\n\"V\"=\"new\"\n[HKEY_CURRENT_USER\\K\\Sub]\n");
    vn_registry::reload();
    EXPECT_EQ(key->readString("v"), "new");
    EXPECT_EQ(key->subKeyNames(), std::vector<std::string>{"Sub"});
    folder.writeFile("test.reg", "REGEDIT4\n");
    vn_registry::reload();
    EXPECT_EQ(key->readString("v"), std::nullopt);
    EXPECT_TRUE(key->subKeyNames().empty());
    // Only the one openKeyReadOnly counts; reads and listings through the opened key, and the
    // reloads, add nothing.
    EXPECT_EQ(vn_registry::accessCount(), 1u);
}

} // namespace
