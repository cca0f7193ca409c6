#include "test_vn_bmx_machines.h"
#include "vn_bmx_file_builder.h"
#include "vn_errors.h"
#include "vn_path.h"
#include "vn_song_builder.h"
#include "vn_wavetable.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using vn_bmx_test::BmxBytes;
using vn_bmx_test::BmxFile;
using vn_test::fakeParameter;

std::uint32_t dwordAt(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i)
        value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes.at(at + i))) << (8 * i);
    return value;
}

std::uint16_t wordAt(const std::string& bytes, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes.at(at)) |
                                      (static_cast<unsigned char>(bytes.at(at + 1)) << 8));
}

struct Entry {
    std::string name;
    std::uint32_t offset, size;
};

// The 31 entries of a written file's directory.
std::vector<Entry> directory(const std::string& file) {
    std::vector<Entry> entries;
    for (std::size_t i = 0; i < 31; ++i) {
        const std::size_t at = 8 + 12 * i;
        entries.push_back({file.substr(at, 4), dwordAt(file, at + 4), dwordAt(file, at + 8)});
    }
    return entries;
}

std::string sectionOf(const std::string& file, const std::string& name) {
    std::uint32_t count = dwordAt(file, 4);
    for (const Entry& entry : directory(file))
        if (count-- > 0 && entry.name == name)
            return file.substr(entry.offset, entry.size);
    ADD_FAILURE() << "no section " << name;
    return {};
}

class BmxWriterTest : public vn_bmx_test::BmxSongTest {
protected:
    std::string save(Tvn_song& s, const std::string& name) {
        log.clear();
        const std::string path = programFolder.path() + name;
        EXPECT_TRUE(s.asBMX(path));
        return vn_test::readFile(path);
    }
    bool saved() const { return log.contains(1, "Tvn_song.asBMX...OK"); }

    static void setVoices(Tvn_machine& m, std::uint16_t voices) {
        auto lock = m.lockSong();
        m.VOICES = voices;
        m.SOCKET.SETNUMVOICES(m.SOCKET.INSTANCE, voices);
        m.PATTERNS->UpdateNumVoicesInGroup(GROUP_VOICES);
    }

    static vn_wavetable::ItemPointer wave(const std::string& name, std::int32_t flags, bool stereo,
                                          const std::vector<std::int32_t>& frames) {
        vn_wavetable::ItemPointer item = vn_wavetable::newItem();
        vn_wavetable::setSampleName(*item, name);
        vn_wavetable::setFileName(*item, name + ".wav");
        item->INFO->FLAGS = flags;
        item->INFO->VOLUME = 0.8f;
        item->STEREO = stereo;
        vn_wavetable::setLevels(*item, static_cast<std::int32_t>(frames.size()));
        for (std::size_t l = 0; l < frames.size(); ++l) {
            Tvn_wave_level& level = *item->LEVEL[l];
            level.SAMPLES = frames[l];
            level.LOOPSTART = frames[l] / 4;
            level.LOOPEND = frames[l] / 2;
            level.SAMPLESPERSEC = 22050 + static_cast<std::int32_t>(l);
            level.ROOTNOTE = 49 + static_cast<std::int32_t>(l);
            const std::size_t samples = static_cast<std::size_t>(frames[l]) * (stereo ? 2 : 1);
            std::int16_t* data = vn_wavetable::setLevelData(level, samples);
            for (std::size_t i = 0; i < samples; ++i)
                data[i] = static_cast<std::int16_t>(i * 977 + l * 13 - 30000);
        }
        return item;
    }
};

// ---- Layout -------------------------------------------------------------------------

TEST_F(BmxWriterTest, AMasterOnlySongGivesTenSectionsAndTheProvisionalRest) {
    song->MACHINES->Add(MT_MASTER, "Master");
    const std::string file = save(*song, "master.bmx");
    EXPECT_TRUE(log.contains(66,
                             "Tvn_song.asBMX: The BMX writer is not yet fully re-implemented - the produced "
                             "file may be unreadable/corrupt! Be aware of that fact before continuing"));
    EXPECT_TRUE(saved());
    EXPECT_EQ(file.substr(0, 4), "Buzz");
    EXPECT_EQ(dwordAt(file, 4), 10u);
    const std::vector<Entry> entries = directory(file);
    const std::vector<std::string> names = {"BVER", "PARA", "MACH", "CONN", "PATT",
                                            "SEQU", "PDLG", "WAVT", "CWAV", "BLAH"};
    std::uint32_t next = 380;
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(entries[i].name, names[i]);
        EXPECT_EQ(entries[i].offset, next);
        next += entries[i].size;
    }
    EXPECT_EQ(next, file.size());
    for (std::size_t i = 10; i < 31; ++i) {
        EXPECT_EQ(entries[i].name, "....");
        EXPECT_EQ(entries[i].offset, 0u);
        EXPECT_EQ(entries[i].size, 0u);
    }
    EXPECT_EQ(sectionOf(file, "BVER"), std::string("Vantle engine v0.01 R78 2005-12-24-xmas") + '\0');
    EXPECT_EQ(sectionOf(file, "PDLG"), std::string("\x01\x00", 2));
    EXPECT_EQ(sectionOf(file, "BLAH"), std::string("\x0A\0\0\0empty song", 14)); // a new song's info
    // The master: name, kind, position, no data, no attributes, volume 1, tempo, no tracks.
    const std::string mach = sectionOf(file, "MACH");
    EXPECT_EQ(wordAt(mach, 0), 1);
    EXPECT_EQ(mach.substr(2, 8), std::string("Master\0\0", 8));
    EXPECT_EQ(dwordAt(mach, 18), 0u);
    EXPECT_EQ(wordAt(mach, 22), 0);
    EXPECT_EQ(wordAt(mach, 24), 1);
    EXPECT_EQ(wordAt(mach, 26), 130);
    EXPECT_EQ(static_cast<unsigned char>(mach.at(28)), 4);
    EXPECT_EQ(wordAt(mach, 29), 0);
    EXPECT_EQ(mach.size(), 31u);
}

TEST_F(BmxWriterTest, TheSongInfoIsWrittenLastAsBlahAndReadBack) {
    song->MACHINES->Add(MT_MASTER, "Master");
    const std::string info = "Lead: J.\r\nMixed at 130 BPM \xE4\xF6\xFC";
    song->SONGINFO = info;
    const std::string file = save(*song, "info.bmx");
    EXPECT_TRUE(saved());
    ASSERT_EQ(dwordAt(file, 4), 10u);
    const std::vector<Entry> entries = directory(file);
    EXPECT_EQ(entries[9].name, "BLAH");
    EXPECT_EQ(entries[9].offset + entries[9].size, file.size());
    EXPECT_EQ(entries[10].name, "....");
    const std::string blah = sectionOf(file, "BLAH");
    EXPECT_EQ(dwordAt(blah, 0), info.size());
    EXPECT_EQ(blah.substr(4), info);

    auto loaded = std::make_unique<Tvn_song>();
    loaded->SONGINFO = "replaced by the file's";
    loaded->fromBMX(programFolder.path() + "info.bmx");
    EXPECT_EQ(loaded->SONGINFO, info);
    // Saved again, the file is the same; an emptied info is saved empty.
    EXPECT_EQ(save(*loaded, "again.bmx"), file);
    loaded->SONGINFO.clear();
    EXPECT_EQ(sectionOf(save(*loaded, "empty.bmx"), "BLAH"), std::string(4, '\0'));
}

TEST_F(BmxWriterTest, OnlyAudioConnectionsAreWrittenWithTwoByteCells) {
    vn_test::SongBuilder b(*song, programFolder);
    b.master();
    const int gen = b.generator("Fake Gen");
    b.connect(gen, 0, 1.0f, 0.5f);
    // A parameter link into the master: no place for it in the file.
    {
        auto link = std::make_unique<Tvn_connection>(&b.machine(0));
        link->TYP = 1;
        link->FROMMACHINE = gen;
        auto lock = b.machine(0).lockSong();
        b.machine(0).CONS->ITEM.push_back(std::move(link));
        ++b.machine(0).CONS->NUM;
    }
    Tvn_pattern& pattern = b.pattern(0, "M", 2);
    b.machine(0).PATTERNS->UpdateNumVoicesInGroup(GROUP_CONS);
    pattern.SetValue(0, GROUP_CONS, 0, 0, 8192);
    pattern.SetValue(1, GROUP_CONS, 1, 0, 1234); // the link's column
    const std::string file = save(*song, "conn.bmx");
    ASSERT_TRUE(saved());

    const std::string conn = sectionOf(file, "CONN");
    ASSERT_EQ(conn.size(), 2u + 8u);
    EXPECT_EQ(wordAt(conn, 0), 1);
    EXPECT_EQ(wordAt(conn, 2), 1);     // from the generator
    EXPECT_EQ(wordAt(conn, 4), 0);     // into the master
    EXPECT_EQ(wordAt(conn, 6), 16384); // unity
    EXPECT_EQ(wordAt(conn, 8), 16384); // centre

    // Master: pattern count, tracks, name, rows, source, 2 rows of (amp, pan), 2 rows of globals.
    const std::string patt = sectionOf(file, "PATT");
    EXPECT_EQ(wordAt(patt, 0), 1);
    EXPECT_EQ(patt.substr(4, 2), std::string("M\0", 2));
    EXPECT_EQ(wordAt(patt, 6), 2);
    EXPECT_EQ(wordAt(patt, 8), 1);
    EXPECT_EQ(wordAt(patt, 10), 8192);
    EXPECT_EQ(wordAt(patt, 12), 65535); // the word no-value
    EXPECT_EQ(wordAt(patt, 14), 65535);
    EXPECT_EQ(wordAt(patt, 18), 65535); // row 0's master volume: the globals follow at once

    auto loaded = std::make_unique<Tvn_song>();
    loaded->fromBMX(programFolder.path() + "conn.bmx");
    ASSERT_EQ(loaded->MACHINES->NUM, 2);
    ASSERT_EQ(loaded->MACHINES->ITEM[0]->CONS->NUM, 1);
    EXPECT_EQ(loaded->MACHINES->ITEM[0]->PATTERNS->ITEM[0]->GetValue(0, GROUP_CONS, 0, 0), 8192);
    EXPECT_EQ(loaded->MACHINES->ITEM[0]->PATTERNS->ITEM[0]->GetValue(0, GROUP_GLOBALS, 0, 0), -1);
}

TEST_F(BmxWriterTest, ASequenceWithoutEventsIsItsMachineAndACountOf0) {
    song->MACHINES->Add(MT_MASTER, "Master");
    song->MACHINES->ITEM[0]->SEQUENCES->Add();
    song->HOSTINFO.TICKLOOPBEGIN = 2;
    song->HOSTINFO.TICKLOOPEND = 40;
    const std::string sequ = sectionOf(save(*song, "sequ.bmx"), "SEQU");
    EXPECT_EQ(sequ, BmxBytes().u32(40).u32(2).u32(40).u16(1).u16(0).u32(0).data);
}

TEST_F(BmxWriterTest, StereoLevelsStoreTwoSamplesPerFrameAndCountFrames) {
    song->MACHINES->Add(MT_MASTER, "Master");
    song->WAVETABLE->Add();
    song->WAVETABLE->store(0, wave("Pad", WF_STEREO, true, {100}));
    const std::string file = save(*song, "stereo.bmx");
    const std::string cwav = sectionOf(file, "CWAV");
    ASSERT_EQ(cwav.size(), 2u + 2u + 1u + 4u + 400u);
    EXPECT_EQ(wordAt(cwav, 2), 0);
    EXPECT_EQ(cwav.at(4), '\0');       // raw
    EXPECT_EQ(dwordAt(cwav, 5), 100u); // the total counts frames
    EXPECT_EQ(static_cast<std::int16_t>(wordAt(cwav, 9 + 2)), static_cast<std::int16_t>(977 - 30000));
}

TEST_F(BmxWriterTest, AWavetableFilledToIndex5WritesSixRecordsWithThePadding) {
    load("five.bmx", BmxFile()
                         .section("WAVT", BmxBytes()
                                              .u16(1)
                                              .u16(5)
                                              .z("")
                                              .z("Five")
                                              .f32(1)
                                              .u8(0)
                                              .u8(1)
                                              .i32(2)
                                              .i32(0)
                                              .i32(2)
                                              .i32(44100)
                                              .u8(65))
                         .section("CWAV", BmxBytes().u16(1).u16(5).u8(0).u32(2).u16(7).u16(8))
                         .build());
    const std::string wavt = sectionOf(save(*song, "six.bmx"), "WAVT");
    EXPECT_EQ(wordAt(wavt, 0), 6);
    std::size_t at = 2;
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(wordAt(wavt, at), i);
        at += 2;
        at = wavt.find('\0', at) + 1; // file name
        const std::size_t end = wavt.find('\0', at);
        EXPECT_EQ(wavt.substr(at, end - at), i < 5 ? "padding sample" : "Five");
        at = end + 1 + 4;
        const int levels = static_cast<unsigned char>(wavt.at(at + 1));
        at += 2 + 17 * static_cast<std::size_t>(levels);
    }
    EXPECT_EQ(at, wavt.size());
}

TEST_F(BmxWriterTest, TheEnvelopePointWordCarriesTheDisabledFlag) {
    song->MACHINES->Add(MT_MASTER, "Master");
    for (bool disabled : {false, true}) {
        Tvn_wavetable& table = *song->WAVETABLE;
        table.NUM = 0;
        table.Add();
        vn_wavetable::ItemPointer item = wave("Env", WF_ENVELOPES, false, {4});
        vn_wavetable::setEnvelopes(*item, 1);
        vn_wavetable::setPoints(*item->ENVELOPE[0], 3);
        item->ENVELOPE_DISABLED = disabled;
        table.store(0, std::move(item));
        const std::string wavt = sectionOf(save(*song, "env.bmx"), "WAVT");
        // count, index, file name, sample name, volume, flags, envelope count, ADSR, subdivision, flags.
        const std::size_t word = 2 + 2 + 8 + 4 + 4 + 1 + 2 + 8 + 2;
        EXPECT_EQ(wordAt(wavt, word), disabled ? 0x8003 : 0x0003);
    }
}

TEST_F(BmxWriterTest, MachineDataComesFromTheSocketsSave) {
    vn_test::SongBuilder b(*song, programFolder);
    b.master();
    b.generator("Fake Gen");
    socket.setSaveData(1, {9, 8, 7, 6, 5});
    const std::string mach = sectionOf(save(*song, "data.bmx"), "MACH");
    const std::size_t library = mach.find(std::string("\x01"
                                                      "Fake Gen\0",
                                                      10));
    ASSERT_NE(library, std::string::npos);
    EXPECT_EQ(mach.substr(library + 10 + 8, 9), std::string("\x05\0\0\0\x09\x08\x07\x06\x05", 9));
    EXPECT_EQ(b.machine(1).MACHDATASIZE, 5);
    EXPECT_TRUE(log.contains(1, "Machine returned [5] bytes of custom data"));
    EXPECT_TRUE(log.contains(1, "  machData: saving [5] bytes"));
}

TEST_F(BmxWriterTest, AMachineWithoutItsLibraryIsWrittenWithoutDescriptionAndData) {
    song->MACHINES->Add(MT_MASTER, "Master");
    song->MACHINES->Add(MT_GENERATOR, song->BUZZGEARDIR + "\\Generators\\Lost One");
    song->MACHINES->ITEM[1]->CONS->Add(0)->MULT.store(0.5f); // it declares no connection parameters
    const std::string file = save(*song, "lost.bmx");
    ASSERT_TRUE(saved());
    EXPECT_EQ(log.textsAtLeast(66).size(), 1u) << ::testing::PrintToString(log.textsAtLeast(66));
    EXPECT_EQ(sectionOf(file, "CONN"), BmxBytes().u16(1).u16(0).u16(1).u16(8192).u16(16384).data);
    const std::string para = sectionOf(file, "PARA");
    const std::size_t lost = para.find(std::string("Tvn_machine.create() - unnamed\0", 31));
    ASSERT_NE(lost, std::string::npos);
    EXPECT_EQ(para.substr(lost + 31), std::string(1 + 4 + 4, '\0')); // empty short name, no parameters
    const std::string mach = sectionOf(file, "MACH");
    const std::size_t library = mach.find(std::string("Lost One\0", 9));
    ASSERT_NE(library, std::string::npos);
    EXPECT_EQ(mach.substr(library + 9 + 8), std::string(4 + 2 + 2, '\0')); // no data, attributes or tracks
}

// ---- Refusals -------------------------------------------------------------------------

struct RefusalCase {
    const char* name;
    std::function<void(Tvn_song&, vn_test::SongBuilder&)> spoil;
    std::string text;
};

class BmxWriterRefusals : public BmxWriterTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(BmxWriterRefusals, RefuseWithAMessageAndWriteNothing) {
    const RefusalCase& c = GetParam();
    vn_test::SongBuilder b(*song, programFolder);
    b.master();
    const int gen = b.generator("Fake Gen");
    b.connect(gen, 0);
    b.pattern(gen, "P", 4);
    b.event(gen, 0, 0, 4, 0);
    c.spoil(*song, b);
    const std::string path = programFolder.writeFile("old.bmx", "old contents");
    log.clear();
    EXPECT_FALSE(song->asBMX(path));
    const std::vector<std::string> reports = log.textsAtLeast(66);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[1].rfind("Tvn_song.asBMX: the song cannot be saved as a BMX file: ", 0), 0u)
        << reports[1];
    EXPECT_NE(reports[1].find(c.text), std::string::npos) << reports[1];
    EXPECT_EQ(vn_test::readFile(path), "old contents");
    EXPECT_FALSE(log.contains(1, "Tvn_song.asBMX...OK"));
}

const RefusalCase REFUSAL_CASES[] = {
    {"EventBeyondTick65535", [](Tvn_song&, vn_test::SongBuilder& b) { b.event(1, 0, 70000, 70004, 0); },
     "an event position in sequence #0 of machine #1 [Fake Gen] is 70000, but the file holds only 0..65535"},
    {"PatternNumberAbove239", [](Tvn_song&, vn_test::SongBuilder& b) { b.event(1, 1, 8, 12, 240); },
     "an event's pattern number in sequence #1 of machine #1 [Fake Gen] is 240"},
    {"AmplitudeAbove4",
     [](Tvn_song&, vn_test::SongBuilder& b) { b.machine(0).CONS->ITEM[0]->MULT.store(5.0f); },
     "the amplitude of connection #0 into machine #0 [Master] is 81920"},
    {"ByteCellAbove255",
     [](Tvn_song&, vn_test::SongBuilder& b) {
         b.machine(1).PATTERNS->ITEM[0]->SetValue(1, GROUP_GLOBALS, 0, 2, 300);
     },
     "a cell of pattern [P] of machine #1 [Fake Gen] is 300, but the file holds only -1..255"},
    {"WordCellBelowTheNoValue",
     [](Tvn_song&, vn_test::SongBuilder& b) {
         b.machine(1).PATTERNS->ITEM[0]->SetValue(0, GROUP_GLOBALS, 0, 3, -2);
     },
     "is -2, but the file holds only -1..65535"},
    {"WordCellAbove65535",
     [](Tvn_song&, vn_test::SongBuilder& b) {
         b.machine(1).PATTERNS->ITEM[0]->SetValue(0, GROUP_GLOBALS, 0, 3, 65536);
     },
     "is 65536, but the file holds only -1..65535"},
    {"MoreThan255Tracks",
     [](Tvn_song&, vn_test::SongBuilder& b) {
         auto lock = b.machine(1).lockSong();
         b.machine(1).VOICES = 256;
     },
     "the track count of machine #1 [Fake Gen] is 256"},
    {"NegativeLoop", [](Tvn_song& s, vn_test::SongBuilder&) { s.HOSTINFO.TICKLOOPBEGIN = -1; },
     "the loop start is -1"},
    {"WaveFlagsAboveAByte",
     [](Tvn_song& s, vn_test::SongBuilder&) {
         s.WAVETABLE->Add();
         s.WAVETABLE->ITEM[0]->INFO->FLAGS = 256;
     },
     "the flags of wave #0 is 256"},
};

INSTANTIATE_TEST_SUITE_P(Table, BmxWriterRefusals, ::testing::ValuesIn(REFUSAL_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(BmxWriterTest, AWordValueOf65535IsSavedAndReported) {
    vn_test::SongBuilder b(*song, programFolder);
    b.master();
    const int gen = b.generator("Fake Gen");
    b.pattern(gen, "P", 2).SetValue(1, GROUP_GLOBALS, 0, 3, 65535);
    save(*song, "max.bmx");
    EXPECT_TRUE(saved());
    EXPECT_TRUE(log.contains(66,
                             "Tvn_song.asBMX: 1 parameter values of 65535 were saved; reading the file gives "
                             "them back as no value (-1)"));
    auto loaded = std::make_unique<Tvn_song>();
    loaded->fromBMX(programFolder.path() + "max.bmx");
    EXPECT_EQ(loaded->MACHINES->ITEM[1]->PATTERNS->ITEM[0]->GetValue(1, GROUP_GLOBALS, 0, 3), -1);
}

// A byte whose no-value is -1, as a tracker's effect data: a new pattern's empty
// cells and such current values are written as the low byte, 255. Those that
// reading gives back as 255 (cells, a state's value) are counted and reported.
TEST_F(BmxWriterTest, AByteNoValueOfMinus1IsSavedAsItsLowByteAndReported) {
    vn_test::FakeDescription tracker;
    tracker.name = "Byte Tracker";
    tracker.globals = {fakeParameter(pt_byte, "Speed", 1, 15, 0, MPF_STATE, 6),
                       fakeParameter(pt_byte, "Jump", 0, 255, -1, MPF_STATE, 0)};
    tracker.tracks = {fakeParameter(pt_note, "Note", 1, 156, 0, 0, 0),
                      fakeParameter(pt_byte, "Effect Data", 0, 255, -1, 0, 0)};
    socket.setDescriptionFor("Byte Tracker", tracker);
    vn_test::SongBuilder b(*song, programFolder);
    b.master();
    const int gen = b.generator("Byte Tracker");
    // The machine's current values are no-values too.
    const tSocketAPI& hosted = b.machine(gen).SOCKET;
    hosted.SETPARAM(hosted.INSTANCE, GROUP_GLOBALS, 0, 1, -1);
    hosted.SETPARAM(hosted.INSTANCE, GROUP_VOICES, 0, 1, -1);
    Tvn_pattern& pattern = b.pattern(gen, "00", 4);
    ASSERT_EQ(pattern.GetValue(0, GROUP_VOICES, 0, 1), -1);
    pattern.SetValue(1, GROUP_VOICES, 0, 0, 0x41);
    pattern.SetValue(1, GROUP_VOICES, 0, 1, 0x20);
    pattern.SetValue(2, GROUP_GLOBALS, 0, 1, 3);
    b.event(gen, 0, 0, 4, 0);

    const std::string file = save(*song, "bytes.bmx");
    ASSERT_TRUE(saved());
    // Four rows of (speed, jump) and then four of (note, effect data): the empty
    // speeds are 0, the -1s are 255.
    const std::string patt = sectionOf(file, "PATT");
    const std::string rows = std::string("\x00\xFF\x00\xFF\x00\x03\x00\xFF", 8) +
                             std::string("\x00\xFF\x41\x20\x00\xFF\x00\xFF", 8);
    EXPECT_EQ(patt.substr(patt.size() - rows.size()), rows);
    // Three jumps and three effect data cells, and the jump's value.
    EXPECT_TRUE(log.contains(66, "Tvn_song.asBMX: 7 byte parameter values of -1 (no value) were saved as "
                                 "255; reading the file gives them back as 255"))
        << ::testing::PrintToString(log.textsAtLeast(66));

    auto loaded = std::make_unique<Tvn_song>();
    loaded->fromBMX(programFolder.path() + "bytes.bmx");
    ASSERT_EQ(loaded->MACHINES->NUM, 2);
    const Tvn_pattern& read = *loaded->MACHINES->ITEM[1]->PATTERNS->ITEM[0];
    EXPECT_EQ(read.GetValue(0, GROUP_VOICES, 0, 1), 255);
    EXPECT_EQ(read.GetValue(1, GROUP_VOICES, 0, 0), 0x41);
    EXPECT_EQ(read.GetValue(1, GROUP_VOICES, 0, 1), 0x20);
    EXPECT_EQ(read.GetValue(2, GROUP_GLOBALS, 0, 1), 3);
    EXPECT_EQ(read.GetValue(3, GROUP_GLOBALS, 0, 1), 255);
    EXPECT_EQ(loaded->MACHINES->ITEM[1]->getParam(GROUP_GLOBALS, 0, 1), 255);
    // The song read saves again.
    save(*loaded, "again.bmx");
    EXPECT_TRUE(saved());

    // A value below the no-value or above a byte is still refused.
    for (const std::int32_t value : {-2, 256}) {
        SCOPED_TRACE(value);
        pattern.SetValue(3, GROUP_VOICES, 0, 1, value);
        log.clear();
        EXPECT_FALSE(song->asBMX(programFolder.path() + "refused.bmx"));
        EXPECT_TRUE(logHas(66, "a cell of pattern [00] of machine #1 [Byte Tracker] is " +
                                   std::to_string(value) + ", but the file holds only -1..255"));
        EXPECT_FALSE(vn_path::fileExists(programFolder.path() + "refused.bmx"));
    }
}

TEST_F(BmxWriterTest, AFileThatCannotBeCreatedRaisesAnInputOutputError) {
    song->MACHINES->Add(MT_MASTER, "Master");
    EXPECT_THROW((void)song->asBMX(programFolder.path() + "no folder/song.bmx"), EInOutError);
}

// ---- Round trips ------------------------------------------------------------------------

// Compares what the file format keeps of two songs.
void expectSameSong(Tvn_song& a, Tvn_song& b) {
    ASSERT_EQ(a.MACHINES->NUM, b.MACHINES->NUM);
    for (std::int32_t i = 0; i < a.MACHINES->NUM; ++i) {
        SCOPED_TRACE("machine #" + std::to_string(i));
        Tvn_machine& ma = *a.MACHINES->ITEM[static_cast<std::size_t>(i)];
        Tvn_machine& mb = *b.MACHINES->ITEM[static_cast<std::size_t>(i)];
        EXPECT_EQ(ma.TYP, mb.TYP);
        EXPECT_EQ(ma.NAME, mb.NAME);
        if (ma.TYP != MT_MASTER) {
            EXPECT_EQ(ma.FILENAME.substr(ma.FILENAME.find_last_of("/\\") + 1),
                      mb.FILENAME.substr(mb.FILENAME.find_last_of("/\\") + 1));
        }
        EXPECT_EQ(ma.X, mb.X);
        EXPECT_EQ(ma.Y, mb.Y);
        EXPECT_EQ(ma.VOICES, mb.VOICES);
        ASSERT_EQ(ma.CONS->NUM, mb.CONS->NUM);
        for (std::int32_t c = 0; c < ma.CONS->NUM; ++c) {
            EXPECT_EQ(ma.CONS->ITEM[c]->FROMMACHINE, mb.CONS->ITEM[c]->FROMMACHINE);
            EXPECT_EQ(ma.CONS->ITEM[c]->MULT.load(), mb.CONS->ITEM[c]->MULT.load());
            EXPECT_EQ(ma.CONS->ITEM[c]->POS.load(), mb.CONS->ITEM[c]->POS.load());
        }
        ASSERT_EQ(ma.PATTERNS->NUM, mb.PATTERNS->NUM);
        for (std::uint16_t p = 0; p < ma.PATTERNS->NUM; ++p) {
            const Tvn_pattern& pa = *ma.PATTERNS->ITEM[p];
            const Tvn_pattern& pb = *mb.PATTERNS->ITEM[p];
            EXPECT_EQ(pa.NAME, pb.NAME);
            ASSERT_EQ(pa.TICKS, pb.TICKS);
            for (std::size_t r = 0; r < pa.TICK.size(); ++r) {
                EXPECT_EQ(pa.TICK[r].CONS, pb.TICK[r].CONS) << "row " << r;
                EXPECT_EQ(pa.TICK[r].GLOBALS, pb.TICK[r].GLOBALS) << "row " << r;
                EXPECT_EQ(pa.TICK[r].VOICES, pb.TICK[r].VOICES) << "row " << r;
            }
        }
        ASSERT_EQ(ma.SEQUENCES->NUM, mb.SEQUENCES->NUM);
        for (std::int32_t s = 0; s < ma.SEQUENCES->NUM; ++s) {
            const tvn_events& ea = *ma.SEQUENCES->ITEM[s]->EVENTS;
            const tvn_events& eb = *mb.SEQUENCES->ITEM[s]->EVENTS;
            ASSERT_EQ(ea.NUM, eb.NUM);
            for (std::int32_t e = 0; e < ea.NUM; ++e) {
                EXPECT_EQ(ea.ITEM[e]->TICKON, eb.ITEM[e]->TICKON);
                EXPECT_EQ(ea.ITEM[e]->TICKOFF, eb.ITEM[e]->TICKOFF);
                EXPECT_EQ(ea.ITEM[e]->PATTERN, eb.ITEM[e]->PATTERN);
            }
        }
    }
    EXPECT_EQ(a.HOSTINFO.BEATSPERMIN, b.HOSTINFO.BEATSPERMIN);
    EXPECT_EQ(a.HOSTINFO.TICKSPERBEAT, b.HOSTINFO.TICKSPERBEAT);
    EXPECT_EQ(a.HOSTINFO.TICKLOOPBEGIN, b.HOSTINFO.TICKLOOPBEGIN);
    EXPECT_EQ(a.HOSTINFO.TICKLOOPEND, b.HOSTINFO.TICKLOOPEND);

    ASSERT_EQ(a.WAVETABLE->NUM, b.WAVETABLE->NUM);
    for (std::int32_t w = 0; w < a.WAVETABLE->NUM; ++w) {
        SCOPED_TRACE("wave #" + std::to_string(w));
        const Tvn_wavetable_item& wa = *a.WAVETABLE->ITEM[static_cast<std::size_t>(w)];
        const Tvn_wavetable_item& wb = *b.WAVETABLE->ITEM[static_cast<std::size_t>(w)];
        EXPECT_STREQ(wa.FILENAME, wb.FILENAME);
        EXPECT_STREQ(wa.SAMPLENAME, wb.SAMPLENAME);
        EXPECT_EQ(wa.INFO->VOLUME, wb.INFO->VOLUME);
        EXPECT_EQ(wa.INFO->FLAGS, wb.INFO->FLAGS);
        EXPECT_EQ(wa.STEREO, wb.STEREO);
        if (wa.INFO->FLAGS & WF_ENVELOPES) {
            EXPECT_EQ(wa.ENVELOPE_DISABLED, wb.ENVELOPE_DISABLED);
            ASSERT_EQ(wa.ENVELOPECOUNT, wb.ENVELOPECOUNT);
            for (std::int32_t e = 0; e < wa.ENVELOPECOUNT; ++e) {
                const Tvn_wave_envelope& ea = *wa.ENVELOPE[e];
                const Tvn_wave_envelope& eb = *wb.ENVELOPE[e];
                EXPECT_EQ(std::vector<int>(
                              {ea.ATTACK, ea.DECAY, ea.SUSTAIN, ea.RELEASE, ea.ADSRSUBDIV, ea.ADSRFLAGS}),
                          std::vector<int>(
                              {eb.ATTACK, eb.DECAY, eb.SUSTAIN, eb.RELEASE, eb.ADSRSUBDIV, eb.ADSRFLAGS}));
                ASSERT_EQ(ea.POINTCOUNT, eb.POINTCOUNT);
                for (std::int32_t p = 0; p < ea.POINTCOUNT; ++p)
                    EXPECT_EQ(std::vector<int>({ea.POINT[p]->X, ea.POINT[p]->Y, ea.POINT[p]->FLAGS}),
                              std::vector<int>({eb.POINT[p]->X, eb.POINT[p]->Y, eb.POINT[p]->FLAGS}));
            }
        }
        ASSERT_EQ(wa.LEVELCOUNT, wb.LEVELCOUNT);
        for (std::int32_t l = 0; l < wa.LEVELCOUNT; ++l) {
            const Tvn_wave_level& la = *wa.LEVEL[l];
            const Tvn_wave_level& lb = *wb.LEVEL[l];
            EXPECT_EQ(
                std::vector<int>({la.SAMPLES, la.LOOPSTART, la.LOOPEND, la.SAMPLESPERSEC, la.ROOTNOTE}),
                std::vector<int>({lb.SAMPLES, lb.LOOPSTART, lb.LOOPEND, lb.SAMPLESPERSEC, lb.ROOTNOTE}));
            const std::size_t samples = static_cast<std::size_t>(la.SAMPLES) * (wa.STEREO ? 2 : 1);
            EXPECT_EQ(std::vector<std::int16_t>(la.DATA, la.DATA + samples),
                      std::vector<std::int16_t>(lb.DATA, lb.DATA + samples));
        }
    }
}

TEST_F(BmxWriterTest, ARichSongRoundTripsAndSavesAgainByteForByte) {
    // Loaded machines save the data they were given, as machines do.
    socket.setSaveReturnsInitData(true);
    vn_test::SongBuilder b(*song, programFolder);
    const int master = b.master();
    const int lead = b.generator("Fake Gen");
    const int echo = b.effect("Fake Fx");
    const int bass = b.generator("Fake Gen");
    b.machine(lead).NAME = "Lead";
    b.machine(echo).NAME = "Echo";
    b.machine(bass).NAME = "Bass";
    b.machine(lead).X = 0.125f;
    b.machine(lead).Y = -0.75f;
    b.machine(echo).X = 0.5f;
    setVoices(b.machine(lead), 2);
    song->setMasterGlobal(1, 140);
    song->setMasterGlobal(2, 4);
    song->HOSTINFO.TICKLOOPBEGIN = 4;
    song->HOSTINFO.TICKLOOPEND = 48;

    b.connect(lead, echo, 0.75f, 0.25f);
    b.connect(echo, master, 1.0f, 0.5f);
    b.connect(bass, master, 0.5f, 0.0f);

    // Parameter state: switches read back as their default, so they hold it here.
    for (int m : {lead, bass})
        b.machine(m).setParam(GROUP_GLOBALS, 0, 1, 1);
    b.machine(lead).setParam(GROUP_GLOBALS, 0, 2, 200);
    b.machine(lead).setParam(GROUP_GLOBALS, 0, 3, 4321);
    b.machine(lead).setParam(GROUP_VOICES, 1, 1, 33);
    b.machine(echo).setParam(GROUP_GLOBALS, 0, 0, 777);
    b.machine(lead).SOCKET.SETPARAM(b.machine(lead).SOCKET.INSTANCE, GROUP_ATTRIBS, 0, 0, 42);
    b.machine(lead).SOCKET.SETPARAM(b.machine(lead).SOCKET.INSTANCE, GROUP_ATTRIBS, 0, 1, 999);
    socket.setSaveData(1, {0xDE, 0xAD, 0x00, 0x01, 0x02});

    Tvn_pattern& intro = b.pattern(lead, "Intro", 16);
    intro.SetValue(0, GROUP_GLOBALS, 0, 0, 0x31);
    intro.SetValue(0, GROUP_GLOBALS, 0, 3, 65534);
    intro.SetValue(2, GROUP_GLOBALS, 0, 2, 0);
    intro.SetValue(3, GROUP_VOICES, 1, 0, 0x45);
    intro.SetValue(3, GROUP_VOICES, 0, 1, 254);
    Tvn_pattern& verse = b.pattern(lead, "Verse", 32);
    verse.SetValue(31, GROUP_GLOBALS, 0, 4, 9);
    Tvn_pattern& swell = b.pattern(echo, "Swell", 8);
    swell.SetValue(0, GROUP_CONS, 0, 0, 8192);
    swell.SetValue(7, GROUP_CONS, 0, 1, 32768);
    swell.SetValue(4, GROUP_GLOBALS, 0, 0, 0);
    Tvn_pattern& tempo = b.pattern(master, "Tempo", 4);
    tempo.SetValue(0, GROUP_GLOBALS, 0, 1, 150);
    tempo.SetValue(1, GROUP_GLOBALS, 0, 2, 8);
    tempo.SetValue(2, GROUP_CONS, 1, 0, 12000);

    b.event(lead, 0, 0, 16, 0);
    b.event(lead, 0, 16, 48, 1);
    b.event(lead, 1, 4, 20, 0);
    b.event(echo, 0, 0, 8, 0);
    b.event(master, 0, 0, 4, 0);
    b.machine(bass).SEQUENCES->Add();

    Tvn_wavetable& table = *song->WAVETABLE;
    table.Add();
    table.Add();
    table.store(0, wave("Kick", WF_LOOP, false, {300}));
    vn_wavetable::ItemPointer pad = wave("Pad", WF_STEREO | WF_ENVELOPES | WF_BIDIRECT, true, {100, 51});
    vn_wavetable::setEnvelopes(*pad, 2);
    *pad->ENVELOPE[0] = Tvn_wave_envelope{10, 20, 30, 40, 5, 6, 0, nullptr};
    vn_wavetable::setPoints(*pad->ENVELOPE[0], 2);
    *pad->ENVELOPE[0]->POINT[1] = Tvn_wave_envelope_point{100, 65535, 3};
    *pad->ENVELOPE[1] = Tvn_wave_envelope{1, 2, 3, 4, 7, 8, 0, nullptr};
    pad->ENVELOPE_DISABLED = false;
    table.store(1, std::move(pad));
    b.finish();

    const std::string first = save(*song, "first.bmx");
    ASSERT_TRUE(saved());

    auto copy = std::make_unique<Tvn_song>();
    log.clear();
    copy->fromBMX(programFolder.path() + "first.bmx");
    EXPECT_TRUE(log.textsAtLeast(60).empty()) << ::testing::PrintToString(log.textsAtLeast(60));
    expectSameSong(*song, *copy);
    // Machine state: the data, the state parameters and the attributes (instances 4 to 6).
    EXPECT_EQ(socket.initData(4), (std::vector<std::uint8_t>{0xDE, 0xAD, 0x00, 0x01, 0x02}));
    EXPECT_EQ(socket.value(4, GROUP_GLOBALS, 0, 2), 200);
    EXPECT_EQ(socket.value(4, GROUP_GLOBALS, 0, 3), 4321);
    EXPECT_EQ(socket.value(4, GROUP_VOICES, 1, 1), 33);
    EXPECT_EQ(socket.value(4, GROUP_ATTRIBS, 0, 0), 42);
    EXPECT_EQ(socket.value(4, GROUP_ATTRIBS, 0, 1), 999);
    EXPECT_EQ(socket.value(5, GROUP_GLOBALS, 0, 0), 777);

    const std::string second = save(*copy, "second.bmx");
    ASSERT_TRUE(saved());
    EXPECT_TRUE(first == second) << "the second save differs from the first";
    vn_bmx_test::keepAsSeed("rich.bmx", first);
}

TEST_F(BmxWriterTest, CompressedWavesLoadSaveRawAndLoadAgain) {
    std::vector<std::int16_t> low, high, stereo;
    for (int i = 0; i < 1000; ++i) {
        low.push_back(static_cast<std::int16_t>((i * 37) % 4000 - 2000));
        stereo.push_back(static_cast<std::int16_t>(i * 50 - 25000));
        stereo.push_back(static_cast<std::int16_t>(i * 50 - 24000));
    }
    for (int i = 0; i < 13; ++i)
        high.push_back(static_cast<std::int16_t>(i * 4));
    vn_bmx_test::BitWriter mono, two;
    vn_bmx_test::LevelCoding shifted;
    shifted.resultShift = 2;
    vn_bmx_test::encodeLevel(mono, low, 1000, false);
    vn_bmx_test::encodeLevel(mono, high, 13, false, shifted);
    vn_bmx_test::LevelCoding summed;
    summed.sum = true;
    summed.order = [](std::uint32_t block, std::uint32_t) { return 3 - block % 4; };
    vn_bmx_test::encodeLevel(two, stereo, 1000, true, summed);
    BmxBytes wavt;
    wavt.u16(2);
    wavt.u16(0).z("a.wav").z("A").f32(1).u8(0).u8(2);
    wavt.i32(1000).i32(0).i32(1000).i32(44100).u8(65).i32(13).i32(2).i32(10).i32(22050).u8(49);
    wavt.u16(1).z("b.wav").z("B").f32(0.25f).u8(WF_STEREO).u8(1).i32(1000).i32(0).i32(1000).i32(44100).u8(65);
    BmxBytes cwav;
    cwav.u16(2).u16(0).u8(1).raw(mono.bytes()).u16(1).u8(1).raw(two.bytes());
    load("packed.bmx", BmxFile()
                           .section("MACH", vn_bmx_test::machSection({vn_bmx_test::masterRecord()}))
                           .section("WAVT", wavt)
                           .section("CWAV", cwav)
                           .build());
    const Tvn_wavetable& table = *song->WAVETABLE;
    ASSERT_EQ(table.NUM, 2);
    EXPECT_EQ(std::vector<std::int16_t>(table.ITEM[0]->LEVEL[0]->DATA, table.ITEM[0]->LEVEL[0]->DATA + 1000),
              low);
    EXPECT_EQ(std::vector<std::int16_t>(table.ITEM[0]->LEVEL[1]->DATA, table.ITEM[0]->LEVEL[1]->DATA + 13),
              high);
    EXPECT_EQ(std::vector<std::int16_t>(table.ITEM[1]->LEVEL[0]->DATA, table.ITEM[1]->LEVEL[0]->DATA + 2000),
              stereo);

    const std::string first = save(*song, "raw.bmx");
    auto copy = std::make_unique<Tvn_song>();
    copy->fromBMX(programFolder.path() + "raw.bmx");
    expectSameSong(*song, *copy);
    EXPECT_TRUE(first == save(*copy, "raw2.bmx"));
}

} // namespace
