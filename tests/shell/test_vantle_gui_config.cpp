// Loading the configuration without a main window: value conversions, colours,
// note names, GUI settings, checked values, the audio driver and MIDI devices.
#include "test_vantle_gui_config.h"

#include "vn_atomic.h"
#include "vn_audiodriver_asio.h"
#include "vn_audiodriver_debug.h"
#include "vn_audiodriver_mme.h"
#include "vn_errors.h"
#include "vn_midi_io.h"
#include "vn_registry.h"

#include <QCoreApplication>

#include <clocale>
#include <string>
#include <typeinfo>
#include <vector>

namespace {

using vn_config_test::ConfigTest;
namespace cfg = vantle_gui_config;

// ---- Conversions ----

TEST(ConfigConversion, IntegersInDecimalOrHexadecimal) {
    // Each pair is an input text and the 32-bit value toInteger must give. Spaces around the
    // number and a leading sign are allowed, and "$", "0x" or a bare "x" marks hexadecimal; the
    // sign goes before the prefix, as "-$10" gives -16. "$FFFFFFFF" gives -1 because the hex
    // digits fill the 32 bits and are read as signed, while the decimal "2147483648", one above
    // INT32_MAX, is refused below.
    const std::pair<const char*, std::int32_t> cases[] = {{"12", 12},
                                                          {" -5 ", -5},
                                                          {"+7", 7},
                                                          {"$FF", 255},
                                                          {"0x10", 16},
                                                          {"x1f", 31},
                                                          {"-$10", -16},
                                                          {"$FFFFFFFF", -1},
                                                          {"2147483647", INT32_MAX},
                                                          {"-2147483648", INT32_MIN},
                                                          {"0", 0}};
    for (const auto& [text, value] : cases)
        EXPECT_EQ(cfg::toInteger(text), value) << text;
    // Each of these must raise EConvertError rather than return a partial number: empty or blank
    // text, letters, a fraction, trailing junk, decimals outside the int32 range, hex wider than
    // 32 bits ("$100000000" has nine digits), doubled signs, a prefix with no digits and inner
    // spaces.
    for (const char* bad : {"", " ", "abc", "1.5", "12a", "2147483648", "-2147483649", "$100000000", "--1",
                            "+-1", "$", "0x", "1 2"})
        EXPECT_THROW(cfg::toInteger(bad), EConvertError) << bad;
}

// toReal takes either '.' or ',' as the decimal separator, trims spaces and accepts a plain
// integer; "inf", "nan" and trailing letters throw.
TEST(ConfigConversion, RealsWithPointOrComma) {
    EXPECT_FLOAT_EQ(cfg::toReal("0.8"), 0.8f);
    EXPECT_FLOAT_EQ(cfg::toReal("0,8"), 0.8f);
    EXPECT_FLOAT_EQ(cfg::toReal(" -1.25 "), -1.25f);
    EXPECT_FLOAT_EQ(cfg::toReal("3"), 3.0f);
    for (const char* bad : {"", "abc", "0.8x", "inf", "nan"})
        EXPECT_THROW(cfg::toReal(bad), EConvertError) << bad;
}

// Words are matched without regard to case and spaces are trimmed; both 1 and -1 read as true.
// "yes" and "on" are not accepted words.
TEST(ConfigConversion, BooleansAsWordsOrNumbers) {
    const std::pair<const char*, bool> cases[] = {{"true", true},   {"TRUE", true},  {"False", false},
                                                  {"false", false}, {"1", true},     {"0", false},
                                                  {"-1", true},     {" true ", true}};
    for (const auto& [text, value] : cases)
        EXPECT_EQ(cfg::toBoolean(text), value) << text;
    for (const char* bad : {"", "yes", "on", "truex"})
        EXPECT_THROW(cfg::toBoolean(bad), EConvertError) << bad;
}

// Reals read the same under a locale whose decimal separator is ','.
TEST_F(ConfigTest, RealsDoNotDependOnTheLocale) {
    // The current numeric locale name is copied into a std::string because the pointer setlocale
    // returns may be overwritten by the next setlocale call, and it is needed to restore the
    // locale afterwards.
    const std::string previous = std::setlocale(LC_NUMERIC, nullptr);
    // Two spellings of a German locale are tried. If neither is installed, the test still runs
    // under the old locale, and `german` is only printed with a failure so such a run can be told
    // apart.
    const bool german = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr ||
                        std::setlocale(LC_NUMERIC, "de_DE") != nullptr;
    // One value uses a point and the other a comma, so both separators are checked under a comma
    // locale; the nil audioDriver element lets the load run to its end.
    writeConfig("<guiSettings><machine defZoom=\"1.5\" arrowAngle=\"0,25\"/></guiSettings>"
                "<audioDriver type=\"nil\"/>");
    load();
    // The locale is restored right after loading, before any check, so later tests in the process
    // see the original one.
    std::setlocale(LC_NUMERIC, previous.c_str());
    EXPECT_FLOAT_EQ(program.settings.defZoom, 1.5f) << "german locale: " << german;
    EXPECT_FLOAT_EQ(program.settings.arrowAngle, 0.25f);
}

// ---- Colours and note names ----

TEST_F(ConfigTest, ColoursAreReadAsRRGGBBAndStoredAsBBGGRR) {
    // The file gives colours as RRGGBB text and COL stores them with red in the low byte: "123456"
    // becomes 0x563412 and "FF0000" becomes 0x0000FF. Entries without hex, with an index outside
    // 0..5, or without an index (taken as -1) leave COL unchanged.
    writeConfig("<colors>"
                "<c index=\"5\"/>"                // no hex: unchanged
                "<c index=\"4\" hex=\"FF0000\"/>" // red
                "<c index=\"1\" hex=\"123456\"/>"
                "<c index=\"2\" hex=\"00ff00\"/>"
                "<c index=\"6\" hex=\"ABCDEF\"/>" // outside 0..5: ignored
                "<c index=\"-1\" hex=\"ABCDEF\"/>"
                "<c hex=\"ABCDEF\"/>" // no index: -1
                "</colors><audioDriver type=\"nil\"/>");
    load();
    // COL[5], COL[0] and COL[3] are not written by any valid entry, so they keep their starting
    // values; this also shows that the refused entries did not land in another slot.
    EXPECT_EQ(vn_utils::COL[5], 0x00B0FFu);
    EXPECT_EQ(vn_utils::COL[4], 0x0000FFu);
    EXPECT_EQ(vn_utils::COL[1], 0x563412u);
    EXPECT_EQ(vn_utils::COL[2], 0x00FF00u);
    EXPECT_EQ(vn_utils::COL[0], 0x000000u);
    EXPECT_EQ(vn_utils::COL[3], 0xC0C0C0u);
}

TEST_F(ConfigTest, ScaleCaptionsGiveTheirFirstTwoCharacters) {
    // A caption keeps only its first two characters ("Do!" gives "Do"), a one-character caption is
    // stored as it is, and an index outside 0..15 or a missing caption leaves NOTETXT alone.
    writeConfig("<scale>"
                "<n index=\"0\" caption=\"Do!\"/>"
                "<n index=\"1\" caption=\"X\"/>"
                "<n index=\"2\"/>"                 // no caption: unchanged
                "<n index=\"16\" caption=\"Zz\"/>" // outside 0..15
                "<n index=\"15\" caption=\"ab\"/>"
                "</scale><audioDriver type=\"nil\"/>");
    load();
    // If index 16 wrapped around to 0, this entry would read "Zz" instead.
    EXPECT_EQ(vn_utils::NOTETXT[0], "Do");
    EXPECT_EQ(vn_utils::NOTETXT[1], "X");
    // Entries 2 and 14 are never written, so they show the starting names.
    EXPECT_EQ(vn_utils::NOTETXT[2], "D-");
    EXPECT_EQ(vn_utils::NOTETXT[15], "ab");
    EXPECT_EQ(vn_utils::NOTETXT[14], "3-");
}

// ---- GUI settings ----

TEST_F(ConfigTest, AbsentGuiSettingsGiveTheDefaultsAndLeaveThreeFieldsAsTheyWere) {
    // Five fields are set to non-default values before a load whose file has no guiSettings
    // section. showParamNames, drawOsc and SkipDelaySamples come back unchanged, while
    // verboseLevel (3 to 10) and updateRate (5 to 66) are reset, so only part of the struct is
    // reset.
    Tvn_gui_settings& s = program.settings;
    s.showParamNames = true;
    s.drawOsc = true;
    s.SkipDelaySamples = 123;
    s.verboseLevel = 3;
    s.updateRate = 5;
    writeConfig("<audioDriver type=\"nil\"/>");
    load();
    EXPECT_FALSE(s.openPatFullscreen);
    EXPECT_TRUE(s.showMeasures);
    EXPECT_TRUE(s.showPatternLength);
    EXPECT_TRUE(s.seqFollow);
    EXPECT_TRUE(s.patFollow);
    EXPECT_TRUE(s.showParamNames);
    EXPECT_FALSE(s.rainbowLink);
    EXPECT_TRUE(s.collision);
    EXPECT_TRUE(s.drawOsc);
    EXPECT_EQ(s.arrowStyle, 0);
    EXPECT_EQ(s.arrowRadius, 20);
    EXPECT_EQ(s.conRadius, 64);
    EXPECT_FLOAT_EQ(s.defZoom, 0.8f);
    EXPECT_FLOAT_EQ(s.arrowAngle, 0.52f);
    EXPECT_FLOAT_EQ(s.conSticky, 0.025f);
    EXPECT_EQ(s.updateRate, 66);
    EXPECT_EQ(s.barSize, 2);
    // With the section absent verboseLevel becomes 10, but an empty general element gives 0 in the
    // next test, so the two kinds of default differ.
    EXPECT_EQ(s.verboseLevel, 10);
    EXPECT_EQ(s.SkipDelaySamples, 123);
    EXPECT_EQ(s.mouseWheelDiv, 60);
}

// Here every section is present but has no keys, which applies the reader's per-key defaults:
// showParamNames turns off, drawOsc turns on, SkipDelaySamples becomes 200 and verboseLevel 0,
// unlike the absent-section case above.
TEST_F(ConfigTest, SectionsWithoutKeysGiveTheFileDefaults) {
    Tvn_gui_settings& s = program.settings;
    s.showParamNames = true;
    s.drawOsc = false;
    s.SkipDelaySamples = 123;
    writeConfig("<guiSettings><general/><sequence/><pattern/><machine/></guiSettings>"
                "<audioDriver type=\"nil\"/>");
    load();
    EXPECT_EQ(s.verboseLevel, 0);
    EXPECT_EQ(s.SkipDelaySamples, 200);
    EXPECT_EQ(s.updateRate, 66);
    EXPECT_EQ(s.mouseWheelDiv, 60);
    EXPECT_FALSE(s.showParamNames);
    EXPECT_TRUE(s.drawOsc);
    EXPECT_TRUE(s.seqFollow);
    EXPECT_TRUE(s.patFollow);
    EXPECT_FLOAT_EQ(s.defZoom, 0.8f);
}

// Each key must reach its own field through its converter: "0" and "FALSE" read as booleans, "$20"
// as hex gives conRadius 32, "0,5" with a comma gives 0.5, and a negative arrowRadius is taken as
// it is. The key follow appears in both sequence and pattern and sets seqFollow and patFollow
// separately. arrowStyle 255 is the largest value accepted, since 256 is refused further down.
TEST_F(ConfigTest, EveryKeyIsRead) {
    writeConfig(
        "<guiSettings>"
        "<general verboseLevel=\"30\" updateRate=\"40\" barSize=\"3\" mouseWheelDiv=\"120\" "
        "SkipDelaySamples=\"500\"/>"
        "<sequence openPatFullscreen=\"true\" showMeasures=\"false\" showPatternLength=\"0\" "
        "follow=\"FALSE\"/>"
        "<pattern follow=\"false\" showParamNames=\"true\"/>"
        "<machine rainbowLink=\"true\" collision=\"false\" drawOsc=\"false\" defZoom=\"1.25\" "
        "arrowStyle=\"255\" arrowRadius=\"-4\" arrowAngle=\"0.75\" conRadius=\"$20\" conSticky=\"0,5\"/>"
        "</guiSettings><audioDriver type=\"nil\"/>");
    load();
    const Tvn_gui_settings& s = program.settings;
    EXPECT_EQ(s.verboseLevel, 30);
    EXPECT_EQ(s.updateRate, 40);
    EXPECT_EQ(s.barSize, 3);
    EXPECT_EQ(s.mouseWheelDiv, 120);
    EXPECT_EQ(s.SkipDelaySamples, 500);
    EXPECT_TRUE(s.openPatFullscreen);
    EXPECT_FALSE(s.showMeasures);
    EXPECT_FALSE(s.showPatternLength);
    EXPECT_FALSE(s.seqFollow);
    EXPECT_FALSE(s.patFollow);
    EXPECT_TRUE(s.showParamNames);
    EXPECT_TRUE(s.rainbowLink);
    EXPECT_FALSE(s.collision);
    EXPECT_FALSE(s.drawOsc);
    EXPECT_FLOAT_EQ(s.defZoom, 1.25f);
    EXPECT_EQ(s.arrowStyle, 255);
    EXPECT_EQ(s.arrowRadius, -4);
    EXPECT_FLOAT_EQ(s.arrowAngle, 0.75f);
    EXPECT_EQ(s.conRadius, 32);
    EXPECT_FLOAT_EQ(s.conSticky, 0.5f);
}

// updateRate and mouseWheelDiv must be at least 1. A smaller value is logged at level 66 together
// with the kept value, and the field stays as it was; 1 is accepted with nothing logged at level
// 60 or above.
TEST_F(ConfigTest, RatesBelowOneAreRefusedAndTheDefaultKept) {
    struct Case {
        const char* general;
        std::int32_t updateRate, mouseWheelDiv;
        const char* refused; // level-66 text, or empty
    };
    const Case cases[] = {
        {"updateRate=\"0\"", 66, 60,
         "init: config XML: guiSettings/general updateRate=[0] is outside 1.. - keeping 66"},
        {"updateRate=\"-5\"", 66, 60,
         "init: config XML: guiSettings/general updateRate=[-5] is outside 1.. - keeping 66"},
        {"mouseWheelDiv=\"0\"", 66, 60,
         "init: config XML: guiSettings/general mouseWheelDiv=[0] is outside 1.. - keeping 60"},
        {"updateRate=\"1\" mouseWheelDiv=\"1\"", 1, 1, ""},
    };
    for (const Case& c : cases) {
        // The log and the settings are reset on each round so that a message or value left over
        // from an earlier case cannot satisfy this one.
        log.clear();
        program.settings = Tvn_gui_settings{};
        writeConfig(std::string("<guiSettings><general ") + c.general +
                    "/></guiSettings><audioDriver type=\"nil\"/>");
        load();
        EXPECT_EQ(program.settings.updateRate, c.updateRate) << c.general;
        EXPECT_EQ(program.settings.mouseWheelDiv, c.mouseWheelDiv) << c.general;
        // An empty refused text marks the case where both values are accepted.
        if (*c.refused) {
            EXPECT_TRUE(logged(66, c.refused)) << c.general;
        } else {
            // textsAtLeast(60) collects the messages logged at level 60 or higher; none may appear
            // when both values are valid.
            EXPECT_TRUE(log.textsAtLeast(60).empty()) << c.general;
        }
    }
}

// An arrowStyle of 256 does not fit a byte and raises ERangeError instead of being clamped or
// refused with a message, and loading stops there. The colour and verboseLevel read earlier stay
// applied, while the audioDriver step is never logged and no driver is created.
TEST_F(ConfigTest, ArrowStyleOutsideAByteEndsTheLoadingKeepingWhatWasApplied) {
    writeConfig("<colors><c index=\"0\" hex=\"112233\"/></colors>"
                "<guiSettings><general verboseLevel=\"7\"/><machine arrowStyle=\"256\"/></guiSettings>"
                "<audioDriver type=\"nil\"/>");
    EXPECT_THROW(load(), ERangeError);
    EXPECT_EQ(vn_utils::COL[0], 0x332211u);
    EXPECT_EQ(program.settings.verboseLevel, 7);
    EXPECT_EQ(position("init: loading config XML...audioDriver"), -1);
    EXPECT_EQ(program.audiodriver, nullptr);
}

// A non-numeric colour index throws EConvertError in the colours section. The colour entry before
// it is already stored (COL[1] holds 0x030201), and the scale section after it is never read, so
// NOTETXT[0] keeps "C-".
TEST_F(ConfigTest, ANumberThatDoesNotConvertEndsTheLoadingKeepingWhatWasApplied) {
    writeConfig("<colors><c index=\"1\" hex=\"010203\"/><c index=\"one\" hex=\"FFFFFF\"/></colors>"
                "<scale><n index=\"0\" caption=\"Xx\"/></scale>");
    EXPECT_THROW(load(), EConvertError);
    EXPECT_EQ(vn_utils::COL[1], 0x030201u);
    EXPECT_EQ(vn_utils::NOTETXT[0], "C-");

    // A bad hex digit also throws, and COL[3] keeps its starting value rather than a partly
    // converted one.
    writeConfig("<colors><c index=\"3\" hex=\"GG0000\"/></colors>");
    EXPECT_THROW(load(), EConvertError);
    EXPECT_EQ(vn_utils::COL[3], 0xC0C0C0u);
}

// No config file exists here, so loading fails with EInOutError. verboseLevel already reads the
// default 10, which shows the defaults are set before the file is opened; the colours step is
// never logged.
TEST_F(ConfigTest, AMissingFileRaisesAfterTheDefaultsAreSet) {
    program.settings.verboseLevel = 99;
    EXPECT_THROW(load(), EInOutError);
    EXPECT_EQ(program.settings.verboseLevel, 10);
    EXPECT_TRUE(logged(1, "init: loading config XML..."));
    EXPECT_EQ(position("init: loading config XML...colors"), -1);
}

// position gives where a text sits in the log, or -1 when it is absent. Each step must come
// strictly after the one before it, so a step that is absent or out of order fails.
TEST_F(ConfigTest, LoadingLogsItsStepsInOrder) {
    writeConfig("<audioDriver type=\"nil\"/>");
    load();
    const char* steps[] = {"init: loading config XML...",
                           "init: loading config XML...colors",
                           "init: loading config XML...scale",
                           "init: loading config XML...guiSettings",
                           "init: loading config XML...audioDriver",
                           "Tvn_audiodriver.create [nil]...",
                           "init: config.XML: audioDriver settings (cascading the Registry settings)...",
                           "init: audioDriver: openDriver",
                           "init: panels...",
                           "init: midiInput...",
                           "Live MIDI Input disabled (in config)",
                           "init: midiOutput...",
                           "Live MIDI Output disabled (in config)",
                           "init: config parsing finished."};
    // Starting from -1 means the first step only has to be present.
    int previous = -1;
    for (const char* step : steps) {
        const int at = position(step);
        EXPECT_GT(at, previous) << step;
        previous = at;
    }
}

// ---- Audio driver ----

TEST_F(ConfigTest, EachTypeCreatesItsDriverAndOpensIt) {
    // Each case pairs the type text with the type the created driver must have; the subclass is
    // checked through typeid of the dereferenced driver.
    struct Case {
        const char* type;
        const std::type_info& driver;
    };
    const Case cases[] = {{"nil", typeid(Tvn_audiodriver)},
                          {"debug", typeid(Tvn_audiodriver_debug)},
                          {"mme", typeid(Tvn_audiodriver_mme)},
                          {"asio", typeid(Tvn_audiodriver_asio)}};
    // Each load in this loop replaces the driver, and driverType keeps the type text taken from
    // the file.
    for (const Case& c : cases) {
        writeConfig(std::string("<audioDriver type=\"") + c.type +
                    "\" driverIndex=\"0\" bufferSize=\"512\"/>");
        load();
        ASSERT_NE(program.audiodriver, nullptr) << c.type;
        const Tvn_audiodriver& driver = *program.audiodriver;
        EXPECT_EQ(typeid(driver), c.driver) << c.type;
        EXPECT_TRUE(driver.open) << c.type;
        EXPECT_EQ(program.driverType, c.type);
        EXPECT_TRUE(logged(1, std::string("Tvn_audiodriver.create [") + c.type + "]..."));
    }
    // Across all four loads at most one level-66 message may appear, and the message ties it to
    // the ASIO driver list.
    EXPECT_TRUE(log.textsAtLeast(66).size() <= 1) << "only the ASIO driver list may complain";
}

// An unknown type falls back to the plain driver with a level-66 warning, yet driverType keeps
// "beep". accessCount staying 0 shows the registry is not read for a type that is not recognised.
TEST_F(ConfigTest, AnUnknownTypeGivesThePlainDriverWithoutTouchingTheRegistry) {
    writeConfig("<audioDriver type=\"beep\"/>");
    vn_registry::resetAccessCount();
    load();
    ASSERT_NE(program.audiodriver, nullptr);
    EXPECT_EQ(typeid(*program.audiodriver), typeid(Tvn_audiodriver));
    EXPECT_TRUE(program.audiodriver->open);
    EXPECT_TRUE(logged(66, "init: Unknown audioDriver type [beep] specified in config XML! Using [nil]"));
    EXPECT_EQ(vn_registry::accessCount(), 0u);
    EXPECT_EQ(program.driverType, "beep");
}

// The registry file gives the waveOut DeviceID 3 and a song folder. The config sets only
// bufferSize, so driverIndex comes from the registry (3) and the device opens with that id. The
// registry values are logged before the config's audioDriver settings, so the file's values are
// applied on top of them.
TEST_F(ConfigTest, TheRegistryComesFirstAndTheFileWins) {
    vn_test::RegistryFile registry(programFolder,
                                   "REGEDIT4\r\n\r\n"
                                   "[HKEY_CURRENT_USER\\Software\\Jeskola\\Buzz\\Settings]\r\n"
                                   "\"OpenSongDir\"=\"C:\\\\Songs\\\\Mine\"\r\n\r\n"
                                   "[HKEY_CURRENT_USER\\Software\\Jeskola\\Buzz\\Windows Waveform "
                                   "Audio]\r\n"
                                   "\"DeviceID\"=dword:00000003\r\n");
    writeConfig("<audioDriver type=\"mme\" bufferSize=\"2048\"/>");
    load();
    EXPECT_EQ(program.driverIndex, 3);
    EXPECT_EQ(program.bufferSize, 2048);
    EXPECT_EQ(cfg::openSongDir(), "C:\\Songs\\Mine");
    EXPECT_TRUE(logged(1, "init: Buzz registry: OpenSongDir=[C:\\Songs\\Mine]"));
    EXPECT_TRUE(logged(1, "init: Buzz registry: DeviceID=3"));
    EXPECT_EQ(waveOut.deviceId(), 3u);
    EXPECT_LT(position("init: Buzz registry: DeviceID=3"),
              position("init: config.XML: audioDriver settings (cascading the Registry settings)..."));

    // The second file sets driverIndex 1, which overrides the registry's 3. bufferSize stays 2048
    // although this file omits it, so a value from the previous load carries over when its key is
    // absent.
    log.clear();
    writeConfig("<audioDriver type=\"mme\" driverIndex=\"1\"/>");
    load();
    EXPECT_EQ(program.driverIndex, 1);
    EXPECT_EQ(program.bufferSize, 2048);
    EXPECT_EQ(waveOut.deviceId(), 1u);
}

// An empty registry file logs both absent keys at level 50. driverIndex, set beforehand, stays 2,
// and bufferSize reads 4096 with neither the registry nor the file giving one.
TEST_F(ConfigTest, MissingRegistryKeysKeepTheValues) {
    vn_test::RegistryFile registry(programFolder, "REGEDIT4\r\n");
    program.driverIndex = 2;
    writeConfig("<audioDriver type=\"mme\"/>");
    load();
    EXPECT_TRUE(logged(50, "init: Buzz Gear registry not found"));
    EXPECT_TRUE(logged(50, "init: Buzz Settings for WindowsWaveFormAudio not found"));
    EXPECT_EQ(program.driverIndex, 2);
    EXPECT_EQ(program.bufferSize, 4096);
}

// The debug driver reads the registry zero times even though a DeviceID is present, so driverIndex
// keeps 0. For asio only a level-30 message is logged, and the waveOut DeviceID 5 is not taken.
TEST_F(ConfigTest, OnlyWaveOutAndAsioReadTheRegistry) {
    vn_test::RegistryFile registry(
        programFolder, "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Jeskola\\Buzz\\Windows Waveform "
                       "Audio]\r\n\"DeviceID\"=dword:00000005\r\n");
    writeConfig("<audioDriver type=\"debug\"/>");
    vn_registry::resetAccessCount();
    load();
    EXPECT_EQ(vn_registry::accessCount(), 0u);
    EXPECT_EQ(program.driverIndex, 0);

    writeConfig("<audioDriver type=\"asio\"/>");
    load();
    EXPECT_TRUE(
        logged(30, "init: Searching original Buzz-Registry for ASIO settings not yet implemented..."));
    EXPECT_EQ(program.driverIndex, 0) << "the waveOut device number is not the ASIO driver's";
}

// Each case resets bufferSize to 1024, so a refused value shows as 1024 kept, and values from 1 to
// 16384 are taken. "65536" and "70000" are refused instead of wrapping into a uint16_t, where they
// would give 0 and 4464.
TEST_F(ConfigTest, BufferSizesOutside1To16384AreRefused) {
    const std::pair<const char*, std::uint16_t> cases[] = {{"0", 1024},     {"-1", 1024},    {"16385", 1024},
                                                           {"65536", 1024}, {"70000", 1024}, {"16384", 16384},
                                                           {"1", 1}};
    for (const auto& [text, expected] : cases) {
        program.bufferSize = 1024;
        log.clear();
        writeConfig(std::string("<audioDriver type=\"nil\" bufferSize=\"") + text + "\"/>");
        load();
        EXPECT_EQ(program.bufferSize, expected) << text;
        if (expected == 1024) {
            EXPECT_TRUE(logged(66, std::string("init: config XML: audioDriver bufferSize=[") + text +
                                       "] is outside 1..16384 - keeping 1024"))
                << text;
        }
    }
    // Text that is not a number is a conversion error that ends the load, not a refusal with a
    // message.
    writeConfig("<audioDriver type=\"nil\" bufferSize=\"4k\"/>");
    EXPECT_THROW(load(), EConvertError);
}

// An empty file has no audioDriver section, so the driverType, driverIndex and bufferSize set
// beforehand choose and size the driver; "debug" gives the debug driver with a bufferSize of 256.
TEST_F(ConfigTest, WithoutTheSectionTheDriverChoiceStays) {
    program.driverType = "debug";
    program.driverIndex = 4;
    program.bufferSize = 256;
    writeConfig("");
    load();
    ASSERT_NE(program.audiodriver, nullptr);
    EXPECT_EQ(typeid(*program.audiodriver), typeid(Tvn_audiodriver_debug));
    EXPECT_EQ(program.driverIndex, 4);
    EXPECT_EQ(program.audiodriver->bufferSize, 256);
}

// The first load opens the waveOut device once. Switching to debug closes it once, and the log
// must show the generic close, then the mme close finishing, before the debug driver is created
// and opened.
TEST_F(ConfigTest, ChangingTheDriverClosesTheOldOneBeforeTheNewOneOpens) {
    writeConfig("<audioDriver type=\"mme\"/>");
    load();
    ASSERT_TRUE(waveOut.isOpen());
    EXPECT_EQ(waveOut.opens(), 1);

    log.clear();
    writeConfig("<audioDriver type=\"debug\"/>");
    load();
    EXPECT_FALSE(waveOut.isOpen());
    EXPECT_EQ(waveOut.closes(), 1);
    ASSERT_NE(program.audiodriver, nullptr);
    EXPECT_EQ(typeid(*program.audiodriver), typeid(Tvn_audiodriver_debug));
    EXPECT_TRUE(program.audiodriver->open);
    // Asserting only closing >= 0 is enough, since each following EXPECT_LT then forces the next
    // position above it to be found too.
    const int closing = position("Tvn_audiodriver.closeDriver...");
    const int closed = position("Tvn_audiodriver_mme.closeDriver: done.");
    const int created = position("Tvn_audiodriver.create [debug]...");
    ASSERT_GE(closing, 0);
    EXPECT_LT(closing, closed);
    EXPECT_LT(closed, created);
    EXPECT_LT(created, position("Tvn_audiodriver_debug.openDriver()"));
}

// HOSTINFO fields are written and read through storeRelaxed and loadRelaxed. Each load must copy
// the bufferSize 1000 into BUFFERSIZE and leave RENDER as it was stored, checked for both true and
// false.
TEST_F(ConfigTest, TheSongGetsTheBufferSizeAndKeepsItsRenderFlag) {
    program.song = std::make_unique<Tvn_song>();
    tvn_hostInfo& h = program.song->HOSTINFO;
    for (bool render : {true, false}) {
        storeRelaxed(h.RENDER, render);
        writeConfig("<audioDriver type=\"nil\" bufferSize=\"1000\"/>");
        load();
        EXPECT_EQ(loadRelaxed(h.BUFFERSIZE), 1000);
        EXPECT_EQ(loadRelaxed(h.RENDER), render);
    }
}

// ---- MIDI ----

TEST_F(ConfigTest, MidiStaysOffUnlessEnabledIsExactlyTrue) {
    // Only the exact lowercase "true" turns MIDI on. "True", "TRUE", "1" and "false" all leave
    // both directions disabled, although toBoolean accepts these forms; no device is opened and no
    // component is created.
    vn_midi_io::TestDevices devices({"In A"}, {"Out A"});
    for (const char* enabled : {"True", "TRUE", "1", "false"}) {
        log.clear();
        writeConfig(std::string("<audioDriver type=\"nil\"/><midiInput enabled=\"") + enabled +
                    "\" driverIndex=\"0\"/><midiOutput enabled=\"" + enabled + "\" driverIndex=\"0\"/>");
        load();
        EXPECT_TRUE(logged(1, "Live MIDI Input disabled (in config)")) << enabled;
        EXPECT_TRUE(logged(1, "Live MIDI Output disabled (in config)")) << enabled;
        EXPECT_FALSE(devices.inputOpen(0));
        EXPECT_FALSE(devices.outputOpen(0));
    }
    EXPECT_EQ(program.midiIn, nullptr);
    EXPECT_EQ(program.midiOut, nullptr);
}

// With no devices, enabling still creates both components, but each stays closed and logs a
// level-66 message.
TEST_F(ConfigTest, MidiWithoutDevices) {
    vn_midi_io::TestDevices devices({}, {});
    writeConfig("<audioDriver type=\"nil\"/><midiInput enabled=\"true\" driverIndex=\"0\"/>"
                "<midiOutput enabled=\"true\" driverIndex=\"0\"/>");
    load();
    EXPECT_TRUE(logged(66, "Do not activate MIDI in since you aint got no accessible devices."));
    EXPECT_TRUE(logged(66, "Dont activate MIDI out, since you aint got no accessible MIDI out devies."));
    ASSERT_NE(program.midiIn, nullptr);
    ASSERT_NE(program.midiOut, nullptr);
    EXPECT_FALSE(program.midiIn->isOpen());
    EXPECT_FALSE(program.midiOut->isOpen());
}

// Two inputs make 0..1 the valid range, so index 2 is refused. The output element has no
// driverIndex, which is reported as -1. Neither device is opened even once, as the open counters
// stay 0.
TEST_F(ConfigTest, MidiWithAnInvalidDeviceNumber) {
    vn_midi_io::TestDevices devices({"In A", "In B"}, {"Out A"});
    writeConfig("<audioDriver type=\"nil\"/><midiInput enabled=\"true\" driverIndex=\"2\"/>"
                "<midiOutput enabled=\"true\"/>");
    load();
    EXPECT_TRUE(logged(66,
                       "Invalid MIDI input deviceID specified (valid=0..1, you said=2) in vantle config XML. "
                       "MIDI in disabled."));
    EXPECT_TRUE(logged(66,
                       "Invalid MIDI Output deviceID specified (valid=0..0, you said=-1) in vantle config "
                       "XML. MIDI Out disabled."));
    EXPECT_FALSE(program.midiIn->isOpen());
    EXPECT_FALSE(program.midiOut->isOpen());
    EXPECT_EQ(devices.inputOpens() + devices.outputOpens(), 0);
}

// The handler is set before loading and receives the QObject that posted the event. It drains
// GetMidiEvent until no event is left and keeps Data1, so injecting 0x90, 60, 100 records 60.
TEST_F(ConfigTest, MidiWithAValidDeviceOpensItAndNamesIt) {
    vn_midi_io::TestDevices devices({"In A", "In B"}, {"Out A", "Out B"});
    std::vector<std::uint8_t> heard;
    cfg::setMidiInputHandler([&heard](QObject* sender) {
        auto* in = qobject_cast<TMidiInput*>(sender);
        while (auto event = in->GetMidiEvent())
            heard.push_back(event->Data1);
    });
    writeConfig("<audioDriver type=\"nil\"/><midiInput enabled=\"true\" driverIndex=\"1\"/>"
                "<midiOutput enabled=\"true\" driverIndex=\"0\"/>");
    load();
    EXPECT_TRUE(logged(1, "init: midiInput... enabling..."));
    EXPECT_TRUE(logged(1, "Activating MIDI in..."));
    EXPECT_TRUE(logged(1, "Live MIDI input from device #1 = [In B]"));
    EXPECT_TRUE(logged(1, "init: midiOutput... enabling..."));
    EXPECT_TRUE(logged(1, "Live MIDI Output from device #0 = [Out A]"));
    EXPECT_TRUE(devices.inputOpen(1));
    EXPECT_TRUE(devices.outputOpen(0));
    EXPECT_TRUE(program.midiIn->isStarted());
    EXPECT_TRUE(devices.sent(0).empty()) << "nothing is sent to the output";

    // Without a main window the component's input event takes the message.
    ASSERT_TRUE(devices.inject(1, {0x90, 60, 100}));
    // The injected message reaches the handler as a posted Qt event, so posted events for the
    // input component are flushed here to run the handler before the check.
    QCoreApplication::sendPostedEvents(program.midiIn.get());
    EXPECT_EQ(heard, std::vector<std::uint8_t>{60});
}

// A reload with new indexes keeps the same input component but closes device 0 and opens device 1,
// in both directions. A later file that disables input and has no output section closes both, and
// the input's opens and closes then balance.
TEST_F(ConfigTest, ReloadingMovesOrClosesTheMidiDevices) {
    vn_midi_io::TestDevices devices({"In A", "In B"}, {"Out A", "Out B"});
    writeConfig("<audioDriver type=\"nil\"/><midiInput enabled=\"true\" driverIndex=\"0\"/>"
                "<midiOutput enabled=\"true\" driverIndex=\"0\"/>");
    load();
    TMidiInput* in = program.midiIn.get();
    ASSERT_TRUE(devices.inputOpen(0));

    writeConfig("<audioDriver type=\"nil\"/><midiInput enabled=\"true\" driverIndex=\"1\"/>"
                "<midiOutput enabled=\"true\" driverIndex=\"1\"/>");
    load();
    EXPECT_EQ(program.midiIn.get(), in) << "the component is re-used";
    EXPECT_FALSE(devices.inputOpen(0));
    EXPECT_TRUE(devices.inputOpen(1));
    EXPECT_FALSE(devices.outputOpen(0));
    EXPECT_TRUE(devices.outputOpen(1));

    writeConfig("<audioDriver type=\"nil\"/><midiInput enabled=\"false\"/>");
    load();
    EXPECT_FALSE(devices.inputOpen(1));
    EXPECT_FALSE(devices.outputOpen(1));
    EXPECT_FALSE(program.midiIn->isOpen());
    EXPECT_FALSE(program.midiOut->isOpen());
    EXPECT_EQ(devices.inputOpens(), devices.inputCloses());
}

} // namespace
