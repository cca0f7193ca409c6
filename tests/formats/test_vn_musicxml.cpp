/*
 * Checks the song's MusicXML export against a fixture song with a master and one fake generator.
 * The generator's socket declares one global note, plus a byte and a note per voice over three
 * voices. Tests attach patterns through sequences, export the score tree and read it back through
 * small helpers. The helpers collect direct children by tag, read an element's text with "(none)"
 * as the missing marker, spell a part's first measure as pitch strings, and compare two trees. The
 * cases cover the header elements, part ids and MIDI channels, pitch spelling, voice priority,
 * rests, the loop end, escaping, a save and reload, and a range error.
 */
#include "vn_errors.h"
#include "vn_fake_socket.h"
#include "vn_machines.h"
#include "vn_musicxml.h"
#include "vn_song.h"
#include "vn_test_support.h"
#include "vn_utils.h"
#include "vn_xml.h"

#include <memory>
#include <string>
#include <vector>

namespace {

using vn_test::fakeParameter;

// Each test gets a fresh song from the constructor: the master is machine #0 and the generator
// machine #1.
class MusicXmlTest : public vn_test::EngineTest {
protected:
    // A fixed clock makes the encoding-date element predictable.
    vn_test::FakeClock clock;
    // The constructor fills this socket's description before it adds the generator, so the
    // generator is created with those parameters.
    vn_test::FakeSocket socket;
    Tvn_song song;
    // Stays null until the constructor adds the generator.
    Tvn_machine* synth = nullptr;

    // Master 0 and "Synth" 1: a global note, then per voice a byte and a note, three voices.
    MusicXmlTest() {
        // The encoding-date expectation in the first test follows from this fixed date.
        clock.setDateTime({2026, 3, 7, 12, 0, 0, 0});
        vn_utils::vn_utils_init();
        song.NAME = "Score";
        // Added first, so the export logs it as machine #0.
        song.MACHINES->Add(MT_MASTER, "Master");
        socket.description.name = "Synth";
        // Three voices, so each pattern row carries three copies of the per-voice parameters.
        socket.description.minTracks = 3;
        // The single global parameter is a note; SetValue addresses it as group 1, voice 0,
        // parameter 0.
        socket.description.globals = {fakeParameter(pt_note, "Global Note", 1, 156, 0, 0, 0)};
        // Per voice, parameter 0 is a byte and parameter 1 a note; SetValue addresses them in
        // group 2.
        socket.description.tracks = {fakeParameter(pt_byte, "Velocity", 0, 127, 255, 0, 0),
                                     fakeParameter(pt_note, "Note", 1, 156, 0, 0, 0)};
        synth = song.MACHINES->Add(MT_GENERATOR, vn_test::fakeMachineFile(programFolder, "Generators/Synth"));
    }

    // A pattern of ticks rows played once from tick 0 by a new sequence.
    Tvn_pattern& playedPattern(std::uint16_t ticks) {
        // The name uses the pattern count before the add, so the first pattern is "P0"; ticks is
        // its length in rows.
        Tvn_pattern& pattern = *synth->PATTERNS->Add("P" + std::to_string(synth->PATTERNS->NUM), ticks);
        // After the add, NUM - 1 is the new pattern's index. The event plays it from tick 0 to
        // tick ticks in a fresh sequence, so each call also adds one part to the score.
        synth->SEQUENCES->Add()->EVENTS->Add(0, ticks, static_cast<std::uint16_t>(synth->PATTERNS->NUM - 1));
        return pattern;
    }

    // Only direct children are searched, kept in document order; grandchildren are not visited.
    static std::vector<const Tvn_xml_node*> children(const Tvn_xml_node& node, const std::string& tag) {
        std::vector<const Tvn_xml_node*> found;
        for (const auto& child : node.CHILD)
            if (child->TAG == tag)
                found.push_back(child.get());
        return found;
    }

    static std::string textOf(const Tvn_xml_node& node, const std::string& tag) {
        const Tvn_xml_node* child = node.getChild(tag);
        // A missing element yields "(none)", so a comparison fails with a readable value instead
        // of dereferencing null.
        return child ? child->DATA : "(none)";
    }

    // The notes of a part as "C4", "C#4" or "rest".
    static std::vector<std::string> notesOf(const Tvn_xml_node& part) {
        std::vector<std::string> notes;
        const Tvn_xml_node* measure = part.getChild("measure");
        // Without a measure the list is empty, which fails any size check in the caller.
        if (!measure)
            return notes;
        // Each note must last one division and sit in voice 1; these checks run as a side effect.
        // A note with a rest child gives "rest", one without pitch gives "?", otherwise step plus
        // "#" when alter is "1" plus octave: step C, alter 1, octave 4 gives "C#4".
        for (const Tvn_xml_node* note : children(*measure, "note")) {
            EXPECT_EQ(textOf(*note, "duration"), "1");
            EXPECT_EQ(textOf(*note, "voice"), "1");
            if (note->getChild("rest")) {
                notes.push_back("rest");
                continue;
            }
            const Tvn_xml_node* pitch = note->getChild("pitch");
            if (!pitch) {
                notes.push_back("?");
                continue;
            }
            const Tvn_xml_node* alter = pitch->getChild("alter");
            notes.push_back(textOf(*pitch, "step") + (alter && alter->DATA == "1" ? "#" : "") +
                            textOf(*pitch, "octave"));
        }
        return notes;
    }

    std::vector<std::string> notesOfFirstPart() {
        // The song is exported afresh on each call, so changes made before the call are seen.
        auto score = song.asMusicXML();
        auto parts = children(*score, "part");
        if (parts.empty())
            return {"(no part)"};
        return notesOf(*parts[0]);
    }

    // The same tags, texts, attributes and children; read back, an element with
    // children holds the indentation between them as its text.
    static bool sameTree(const Tvn_xml_node& a, const Tvn_xml_node& b) {
        // A leaf must match its text exactly. An element with children must have empty text in the
        // built tree, while the reread tree may hold only spaces, CR and LF there.
        const bool sameText = a.CHILD.empty()
                                  ? a.DATA == b.DATA
                                  : a.DATA.empty() && b.DATA.find_first_not_of(" \r\n") == std::string::npos;
        if (a.TAG != b.TAG || !sameText || a.ATT.size() != b.ATT.size() || a.CHILD.size() != b.CHILD.size())
            return false;
        // Attributes must match position by position, so a changed order counts as a difference.
        for (std::size_t i = 0; i < a.ATT.size(); ++i)
            if (a.ATT[i].KEY != b.ATT[i].KEY || a.ATT[i].VALUE != b.ATT[i].VALUE)
                return false;
        // Children are compared recursively, in order.
        for (std::size_t i = 0; i < a.CHILD.size(); ++i)
            if (!sameTree(*a.CHILD[i], *b.CHILD[i]))
                return false;
        return true;
    }
};

TEST_F(MusicXmlTest, TheScoreHasWorkIdentificationAndOnePartPerSequence) {
    // One sequence plays a one-row pattern and a second, empty sequence is added; each sequence
    // gives a part.
    playedPattern(1);
    synth->SEQUENCES->Add();
    auto score = song.asMusicXML();
    ASSERT_EQ(score->TAG, "score-partwise");
    // The root carries no attributes.
    EXPECT_TRUE(score->ATT.empty());
    std::vector<std::string> tags;
    for (const auto& child : score->CHILD)
        tags.push_back(child->TAG);
    // Order matters: the header elements come first, then one part per sequence.
    EXPECT_EQ(tags, (std::vector<std::string>{"work", "identification", "part-list", "part", "part"}));

    const Tvn_xml_node& work = *score->getChild("work");
    EXPECT_EQ(textOf(work, "work-number"), "0000");
    EXPECT_EQ(textOf(work, "work-title"), "Score");

    const Tvn_xml_node& identification = *score->getChild("identification");
    auto creators = children(identification, "creator");
    ASSERT_EQ(creators.size(), 2u);
    // Composer comes first, then poet.
    EXPECT_EQ(creators[0]->getAtt("type"), "composer");
    EXPECT_EQ(creators[1]->getAtt("type"), "poet");
    // Only non-emptiness is checked for the composer text and the rights text.
    EXPECT_FALSE(creators[0]->DATA.empty());
    EXPECT_FALSE(textOf(identification, "rights").empty());
    const Tvn_xml_node& encoding = *identification.getChild("encoding");
    EXPECT_EQ(textOf(encoding, "software"), "Vantle engine v0.01 R78 2005-12-24-xmas");
    EXPECT_EQ(textOf(encoding, "encoding-date"), "2026-03-07");

    // Two sequences of one machine: two score-parts with the same name, ids and
    // channels of their own.
    auto scoreParts = children(*score->getChild("part-list"), "score-part");
    ASSERT_EQ(scoreParts.size(), 2u);
    // For k = 1 and 2, part "Pk" uses instrument id "Pk-I1" and MIDI channel k. Both parts share
    // the machine's name.
    for (int k = 1; k <= 2; ++k) {
        SCOPED_TRACE(k);
        const Tvn_xml_node& part = *scoreParts[static_cast<std::size_t>(k - 1)];
        const std::string id = "P" + std::to_string(k);
        EXPECT_EQ(part.getAtt("id"), id);
        EXPECT_EQ(textOf(part, "part-name"), "Synth");
        EXPECT_EQ(part.getChild("score-instrument")->getAtt("id"), id + "-I1");
        EXPECT_EQ(textOf(*part.getChild("score-instrument"), "instrument-name"), "Synth");
        const Tvn_xml_node& midi = *part.getChild("midi-instrument");
        EXPECT_EQ(midi.getAtt("id"), id + "-I1");
        EXPECT_EQ(textOf(midi, "midi-channel"), std::to_string(k));
        EXPECT_EQ(textOf(midi, "midi-program"), "1");
    }
    // The part elements carry the same ids as their score-parts.
    auto parts = children(*score, "part");
    EXPECT_EQ(parts[0]->getAtt("id"), "P1");
    EXPECT_EQ(parts[1]->getAtt("id"), "P2");

    // Default timing: divisions 4, 4/4, G clef; one note per tick up to the loop end.
    const Tvn_xml_node& measure = *parts[0]->getChild("measure");
    EXPECT_EQ(measure.getAtt("number"), "1");
    const Tvn_xml_node& attributes = *measure.getChild("attributes");
    EXPECT_EQ(textOf(attributes, "divisions"), "4");
    EXPECT_EQ(textOf(*attributes.getChild("key"), "fifths"), "0");
    EXPECT_EQ(textOf(*attributes.getChild("time"), "beats"), "4");
    EXPECT_EQ(textOf(*attributes.getChild("time"), "beat-type"), "4");
    EXPECT_EQ(textOf(*attributes.getChild("clef"), "sign"), "G");
    EXPECT_EQ(textOf(*attributes.getChild("clef"), "line"), "2");
    EXPECT_EQ(children(measure, "note").size(), 32u);
    // Each machine, the master included, is logged exactly once at level 0.
    EXPECT_EQ(log.count(0, "MusicXML: machine #0"), 1);
    EXPECT_EQ(log.count(0, "MusicXML: machine #1"), 1);
}

TEST_F(MusicXmlTest, MidiChannelsWrapAfterSixteenParts) {
    // With 17 sequences on one machine, channels run 1..16 and the 17th part goes back to channel
    // 1, while its ids keep counting to P17.
    for (int i = 0; i < 17; ++i)
        synth->SEQUENCES->Add();
    auto score = song.asMusicXML();
    auto scoreParts = children(*score->getChild("part-list"), "score-part");
    ASSERT_EQ(scoreParts.size(), 17u);
    EXPECT_EQ(textOf(*scoreParts[15]->getChild("midi-instrument"), "midi-channel"), "16");
    EXPECT_EQ(textOf(*scoreParts[16]->getChild("midi-instrument"), "midi-channel"), "1");
    EXPECT_EQ(scoreParts[16]->getChild("midi-instrument")->getAtt("id"), "P17-I1");
}

TEST_F(MusicXmlTest, NoteBytesGiveStepAlterAndOctave) {
    struct Case {
        std::int32_t value;
        std::string note;
    };
    // Each case pairs a note byte with the spelling the export must print. Sharps get an alter of
    // 1, and naturals get no alter element at all.
    const Case cases[] = {{0x41, "C4"},  {0x42, "C#4"}, {0x43, "D4"},  {0x45, "E4"},  {0x46, "F4"},
                          {0x47, "F#4"}, {0x4A, "A4"},  {0x4B, "A#4"}, {0x4C, "B4"},  {0x11, "C1"},
                          {0x4D, "C4"},  {0x4E, "C#4"}, {0x4F, "D4"},  {0x50, "D#4"}, {0x01, "C0"}};
    // One row per case, so row t holds case t.
    const auto count = static_cast<std::uint16_t>(std::size(cases));
    Tvn_pattern& pattern = playedPattern(count);
    for (std::uint16_t t = 0; t < count; ++t)
        pattern.SetValue(t, 2, 0, 1, cases[t].value);
    // Setting the loop end to the row count gives exactly one note per case.
    song.HOSTINFO.TICKLOOPEND = count;
    const std::vector<std::string> notes = notesOfFirstPart();
    ASSERT_EQ(notes.size(), std::size(cases));
    for (std::size_t t = 0; t < notes.size(); ++t)
        EXPECT_EQ(notes[t], cases[t].note) << "value " << cases[t].value;

    // No alter element at all for natural notes.
    auto score = song.asMusicXML();
    // The first case is a natural; its pitch must lack alter entirely rather than hold 0.
    const Tvn_xml_node& first = *children(*children(*score, "part")[0]->getChild("measure"), "note")[0];
    EXPECT_EQ(first.getChild("pitch")->getChild("alter"), nullptr);
}

TEST_F(MusicXmlTest, TheHighestVoiceWithANoteWinsOverTheGlobalNote) {
    Tvn_pattern& pattern = playedPattern(5);
    pattern.SetValue(0, 1, 0, 0, 0x41); // global only
    pattern.SetValue(1, 1, 0, 0, 0x41); // global and voice 1
    pattern.SetValue(1, 2, 1, 1, 0x45);
    pattern.SetValue(2, 2, 0, 1, 0x43); // voices 0 and 2
    pattern.SetValue(2, 2, 2, 1, 0x4C);
    pattern.SetValue(3, 2, 0, 0, 100);  // a byte parameter is no note
    pattern.SetValue(4, 2, 1, 1, 0x47); // voice 1, voice 2 holding a note-off
    pattern.SetValue(4, 2, 2, 1, 255);
    song.HOSTINFO.TICKLOOPEND = 5;
    // Row by row: row 0 has only the global note (C4). On row 1 voice 1's E4 beats the global
    // note. On row 2 voice 2's B4 beats voice 0. Row 3 holds only a byte, giving a rest. On row 4
    // voice 2's note-off does not count, so voice 1's F#4 is printed.
    EXPECT_EQ(notesOfFirstPart(), (std::vector<std::string>{"C4", "E4", "B4", "rest", "F#4"}));
}

TEST_F(MusicXmlTest, TicksWithoutANoteAreRests) {
    Tvn_pattern& pattern = playedPattern(4);
    pattern.SetValue(0, 2, 0, 1, 0x41);
    pattern.SetValue(1, 2, 0, 1, 255); // note-off
    // row 2 holds only no-values
    pattern.SetValue(3, 2, 0, 1, 0x45);
    // a second event plays the pattern at double speed: it ends after two ticks
    Tvn_event& fast = *synth->SEQUENCES->ITEM[0]->EVENTS->Add(6, 10, 0);
    fast.SPEED = 2.0f;
    // and an event naming no pattern plays nothing
    synth->SEQUENCES->ITEM[0]->EVENTS->Add(10, 12, 7);
    // Thirteen ticks: the first event covers 0..3, ticks 4 and 5 have no event, and tick 12 falls
    // after the last event.
    song.HOSTINFO.TICKLOOPEND = 13;
    EXPECT_EQ(notesOfFirstPart(), (std::vector<std::string>{"C4", "rest", "rest", "E4",   // the pattern
                                                            "rest", "rest",               // no event
                                                            "C4", "rest", "rest", "rest", // double speed
                                                            "rest", "rest", "rest"}));    // no pattern
}

TEST_F(MusicXmlTest, ALoopEndOfZeroLeavesOnlyTheAttributes) {
    playedPattern(4).SetValue(0, 2, 0, 1, 0x41);
    // A loop end of zero and a negative loop end both give a measure with no notes.
    for (std::int32_t end : {0, -5}) {
        song.HOSTINFO.TICKLOOPEND = end;
        auto score = song.asMusicXML();
        const Tvn_xml_node& measure = *children(*score, "part").at(0)->getChild("measure");
        // Only the attributes child remains.
        ASSERT_EQ(measure.CHILD.size(), 1u);
        EXPECT_EQ(measure.CHILD[0]->TAG, "attributes");
    }
}

TEST_F(MusicXmlTest, ASongWithoutSequencesHasAnEmptyPartList) {
    auto score = song.asMusicXML();
    // With no sequences, part-list has no score-part and the score has no part element.
    EXPECT_TRUE(score->getChild("part-list")->CHILD.empty());
    EXPECT_EQ(score->getChild("part"), nullptr);
    // Machines without sequences are still logged.
    EXPECT_EQ(log.count(0, "MusicXML: machine #0"), 1);
    EXPECT_EQ(log.count(0, "MusicXML: machine #1"), 1);
}

TEST_F(MusicXmlTest, TextsAreEscapedAndNamesPrintable) {
    // The title holds all four XML specials, a byte above 127 and a control byte. The expected
    // text has the high byte as a numeric reference and the control byte as a dot.
    song.NAME = "Tom & Jerry <\"live\"> \xE4\x01";
    // In part-name, both the tab and the high byte print as dots.
    synth->NAME = "Bass\t\xFC";
    // The instrument name is the part of the file name after the last backslash, escaped.
    synth->FILENAME = "C:\\Gear\\Generators\\Jeskola <Bass>";
    synth->SEQUENCES->Add();
    auto score = song.asMusicXML();
    // The node's text already holds the escaped form, not the raw title.
    EXPECT_EQ(textOf(*score->getChild("work"), "work-title"),
              "Tom &amp; Jerry &lt;&quot;live&quot;&gt; &#228;.");
    const Tvn_xml_node& scorePart = *score->getChild("part-list")->getChild("score-part");
    EXPECT_EQ(textOf(scorePart, "part-name"), "Bass..");
    EXPECT_EQ(textOf(*scorePart.getChild("score-instrument"), "instrument-name"), "Jeskola &lt;Bass&gt;");
}

TEST_F(MusicXmlTest, TheWrittenScoreReadsBackUnchanged) {
    song.NAME = "Round <trip> & back";
    Tvn_pattern& pattern = playedPattern(4);
    // Voice 0's note on row 0 and the global note on row 2, plus an empty second sequence, give
    // two parts of notes and rests.
    pattern.SetValue(0, 2, 0, 1, 0x42);
    pattern.SetValue(2, 1, 0, 0, 0x4C);
    synth->SEQUENCES->Add();
    song.HOSTINFO.TICKLOOPEND = 6;
    Tvn_xml document;
    document.ROOT = song.asMusicXML();
    const std::string file = programFolder.path() + "score.music.xml";
    document.saveToFile(file, "");
    Tvn_xml reread;
    reread.loadFromFile(file);
    ASSERT_NE(reread.ROOT, nullptr);
    // On a mismatch, the saved file's text is printed.
    EXPECT_TRUE(sameTree(*document.ROOT, *reread.ROOT)) << vn_test::readFile(file);
    // The save action puts the MusicXML document type after the declaration.
    const std::string text = document.getData(vn_musicxml::DOCUMENT_TYPE);
    EXPECT_TRUE(
        text.find("?>\r\n<!DOCTYPE score-partwise PUBLIC \"-//Recordare//DTD MusicXML 1.0 Partwise//EN\" "
                  "\"http://www.musicxml.org/dtds/partwise.dtd\">\r\n<score-partwise>\r\n") !=
        std::string::npos);
}

TEST_F(MusicXmlTest, ARowShorterThanTheDeclarationsEndsTheExportWithARangeError) {
    // The pattern is created while the machine has three voices, so its rows hold three voices.
    playedPattern(2).SetValue(0, 2, 0, 1, 0x41);
    // Raising the voice count afterwards leaves every row shorter than the machine now declares,
    // and the export must throw ERangeError.
    synth->VOICES = 4; // the pattern still holds three voices
    EXPECT_THROW(song.asMusicXML(), ERangeError);
}

} // namespace
