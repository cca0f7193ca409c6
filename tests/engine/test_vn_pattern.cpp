/*
 * Tests how a machine stores its patterns. Each tick holds one parameter set per input connection
 * (group 0), one global set (group 1) and one set per voice (group 2), each as long as that
 * group's declaration list. New cells take the declaration's no-value. The fixture is a master
 * with two connections, three voices and declaration counts 2, 5 and 4. After any change to these
 * counts, UpdateNumVoicesInGroup must run for the group: until then SetValue checks against the
 * new counts while the stored arrays keep the old sizes. The tests also show which errors are
 * logged at level 66 and which throw ERangeError.
 */
#include "vn_errors.h"
#include "vn_machine.h"
#include "vn_pattern.h"
#include "vn_song.h"
#include "vn_test_support.h"

#include <string>
#include <vector>

namespace {

// No-values of the test machine's declarations, distinct per cell.
const std::vector<std::int32_t> CON_NOVAL = {100, 101};
// The first three entries are the no-values of the master's own global declarations. The
// constructor adds declarations only for entries 3 and 4.
const std::vector<std::int32_t> GLOBAL_NOVAL = {-1, -1, 255, 200, 201};
const std::vector<std::int32_t> VOICE_NOVAL = {300, 301, 302, 303};

// Adds a word parameter with range 0..1000. Only the no-value differs between calls, and it fills
// the cells that later resizes create.
void addDeclaration(Tvn_paramDecls& list, std::int32_t noVal) {
    tvn_param_info* info = list.Add();
    info->TYP = PT_WORD;
    info->setName("test");
    info->MINVAL = 0;
    info->MAXVAL = 1000;
    info->NOVAL = noVal;
}

// A flat copy of every stored cell, with the sizes of each array, for "nothing changed" checks.
std::vector<std::int64_t> snapshot(const Tvn_pattern& p) {
    // Each array's length comes before its values, so a shift of values between arrays cannot
    // compare equal. TICKS is stored apart from TICK's length, so a mismatch between the two also
    // shows.
    std::vector<std::int64_t> out{p.TICKS, static_cast<std::int64_t>(p.TICK.size())};
    for (const Tvn_pattern_tick& tick : p.TICK) {
        out.push_back(static_cast<std::int64_t>(tick.CONS.size()));
        for (const auto& set : tick.CONS) {
            out.push_back(static_cast<std::int64_t>(set.size()));
            out.insert(out.end(), set.begin(), set.end());
        }
        out.push_back(static_cast<std::int64_t>(tick.GLOBALS.size()));
        out.insert(out.end(), tick.GLOBALS.begin(), tick.GLOBALS.end());
        out.push_back(static_cast<std::int64_t>(tick.VOICES.size()));
        for (const auto& set : tick.VOICES) {
            out.push_back(static_cast<std::int64_t>(set.size()));
            out.insert(out.end(), set.begin(), set.end());
        }
    }
    return out;
}

// A master with 2 input connections, 3 voices and declaration counts 2, 5 and 4.
class PatternTest : public vn_test::EngineTest {
protected:
    PatternTest() {
        // The master already has two connection declarations; only their no-values are replaced.
        m.PARAMDECLS[0]->ITEM[0]->NOVAL = CON_NOVAL[0];
        m.PARAMDECLS[0]->ITEM[1]->NOVAL = CON_NOVAL[1];
        for (std::size_t i = 3; i < GLOBAL_NOVAL.size(); ++i)
            addDeclaration(*m.PARAMDECLS[1], GLOBAL_NOVAL[i]);
        for (std::int32_t noVal : VOICE_NOVAL)
            addDeclaration(*m.PARAMDECLS[2], noVal);
        // VOICES is set directly, and patterns created after this build three voice sets.
        m.VOICES = 3;
        m.CONS->Add(1);
        m.CONS->Add(2);
        // Cleared so that messages from setup are not counted by the tests.
        log.clear();
    }

    // Every cell of ticks from..to-1 holds its no-value, with cons and voices sets.
    void expectEmptyTicks(const Tvn_pattern& p, std::size_t from, std::size_t to, std::size_t cons,
                          std::size_t voices) {
        for (std::size_t t = from; t < to; ++t) {
            SCOPED_TRACE("tick " + std::to_string(t));
            const Tvn_pattern_tick& tick = p.TICK.at(t);
            ASSERT_EQ(tick.CONS.size(), cons);
            for (const auto& set : tick.CONS)
                EXPECT_EQ(set, CON_NOVAL);
            EXPECT_EQ(tick.GLOBALS, GLOBAL_NOVAL);
            ASSERT_EQ(tick.VOICES.size(), voices);
            for (const auto& set : tick.VOICES)
                EXPECT_EQ(set, VOICE_NOVAL);
        }
    }

    // A distinct value for every cell, so that moved or lost cells show.
    static std::int32_t mark(std::int32_t tick, int group, int voice, int index) {
        // For example, mark(3, 2, 1, 2) = 10000 + 3000 + 200 + 10 + 2 = 13212. Values stay
        // distinct while the group, voice and index are each below 10.
        return 10000 + tick * 1000 + group * 100 + voice * 10 + index;
    }

    // The per-group counts 2, 5 and 4 are written out, so cells from declarations added later keep
    // their no-values. Globals are written with voice 0.
    void markAll(Tvn_pattern& p) {
        for (std::int32_t t = 0; t < p.TICKS; ++t) {
            for (int c = 0; c < m.CONS->NUM; ++c)
                for (int i = 0; i < 2; ++i)
                    p.SetValue(t, 0, static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(i),
                               mark(t, 0, c, i));
            for (int i = 0; i < 5; ++i)
                p.SetValue(t, 1, 0, static_cast<std::uint8_t>(i), mark(t, 1, 0, i));
            for (int v = 0; v < m.VOICES; ++v)
                for (int i = 0; i < 4; ++i)
                    p.SetValue(t, 2, static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(i),
                               mark(t, 2, v, i));
        }
    }

    Tvn_song song;
    // The machine is built with a pointer to song, so song must be declared before it.
    Tvn_machine m{&song, MT_MASTER, "Master", 0, nullptr};
};

TEST_F(PatternTest, NewPatternIsEmptyAndOwnedByItsMachine) {
    Tvn_pattern p(&m);
    EXPECT_EQ(p.NAME, "pattern just created");
    EXPECT_EQ(p.TICKS, 0);
    EXPECT_TRUE(p.TICK.empty());
    EXPECT_EQ(p.LASTXMLTICK, 0);
    EXPECT_EQ(p.LASTXMLGROUP, 0);
    EXPECT_EQ(p.LASTXMLVOICE, 0);
    EXPECT_EQ(p.LASTXMLINDEX, 0);
    EXPECT_EQ(p.MACHINE, &m);
}

// Sixteen ticks, each with 2 connection sets of 2, globals of 5, and 3 voice sets of 4.
TEST_F(PatternTest, AddBuildsTheWholeCubeFilledWithNoValues) {
    Tvn_patterns& list = *m.PATTERNS;
    Tvn_pattern* p = list.Add("Intro", 16);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(list.NUM, 1);
    ASSERT_EQ(list.ITEM.size(), 1u);
    EXPECT_EQ(list.ITEM[0].get(), p);
    EXPECT_EQ(p->NAME, "Intro");
    EXPECT_EQ(p->MACHINE, &m);
    EXPECT_EQ(p->TICKS, 16);
    ASSERT_EQ(p->TICK.size(), 16u);
    expectEmptyTicks(*p, 0, 16, 2, 3);
    // The last cell of the last voice holds 303 at both ends of the pattern.
    for (std::int32_t t : {0, 15})
        EXPECT_EQ(p->GetValue(t, 2, 2, 3), 303);

    // A zero-tick pattern is accepted and holds no ticks.
    Tvn_pattern* second = list.Add("Verse", 0);
    EXPECT_EQ(list.NUM, 2);
    EXPECT_EQ(list.ITEM[1].get(), second);
    EXPECT_EQ(second->TICKS, 0);
    EXPECT_TRUE(second->TICK.empty());
}

TEST_F(PatternTest, SetNumTicksKeepsLeadingTicksAndFillsNewOnes) {
    Tvn_pattern* p = m.PATTERNS->Add("p", 16);
    markAll(*p);
    // Shrinking drops ticks 8..15. Growing back to 32 does not bring their marks back: ticks 8..31
    // are filled with no-values.
    p->SetNumTicks(8);
    EXPECT_EQ(p->TICKS, 8);
    ASSERT_EQ(p->TICK.size(), 8u);
    p->SetNumTicks(32);
    EXPECT_EQ(p->TICKS, 32);
    ASSERT_EQ(p->TICK.size(), 32u);
    for (std::int32_t t = 0; t < 8; ++t) {
        EXPECT_EQ(p->GetValue(t, 0, 1, 1), mark(t, 0, 1, 1));
        EXPECT_EQ(p->GetValue(t, 1, 0, 4), mark(t, 1, 0, 4));
        EXPECT_EQ(p->GetValue(t, 2, 2, 0), mark(t, 2, 2, 0));
    }
    expectEmptyTicks(*p, 8, 32, 2, 3);

    p->SetNumTicks(0);
    EXPECT_EQ(p->TICKS, 0);
    EXPECT_TRUE(p->TICK.empty());
}

TEST_F(PatternTest, VoiceCountChangesKeepTheRemainingVoices) {
    Tvn_pattern* p = m.PATTERNS->Add("p", 4);
    markAll(*p);
    m.VOICES = 5;
    // The list-level call resizes group 2 of every pattern. Voices 0..2 keep their marks and the
    // new voices 3 and 4 get no-values; shrinking later drops the highest voices.
    m.PATTERNS->UpdateNumVoicesInGroup(2);
    for (std::int32_t t = 0; t < 4; ++t) {
        ASSERT_EQ(p->TICK[t].VOICES.size(), 5u);
        for (int v = 0; v < 3; ++v)
            EXPECT_EQ(p->GetValue(t, 2, static_cast<std::uint8_t>(v), 3), mark(t, 2, v, 3));
        EXPECT_EQ(p->TICK[t].VOICES[3], VOICE_NOVAL);
        EXPECT_EQ(p->TICK[t].VOICES[4], VOICE_NOVAL);
    }
    m.VOICES = 2;
    m.PATTERNS->UpdateNumVoicesInGroup(2);
    for (std::int32_t t = 0; t < 4; ++t) {
        ASSERT_EQ(p->TICK[t].VOICES.size(), 2u);
        EXPECT_EQ(p->GetValue(t, 2, 1, 2), mark(t, 2, 1, 2));
        // The other groups are left alone.
        EXPECT_EQ(p->GetValue(t, 0, 1, 0), mark(t, 0, 1, 0));
        EXPECT_EQ(p->GetValue(t, 1, 0, 2), mark(t, 1, 0, 2));
    }
}

TEST_F(PatternTest, ConnectionCountChangesKeepLeadingSetsAndDropTheLast) {
    Tvn_pattern* p = m.PATTERNS->Add("p", 4);
    markAll(*p);
    // A third connection is added; the resize appends a no-value set for it at the end.
    m.CONS->Add(3);
    m.PATTERNS->UpdateNumVoicesInGroup(0);
    for (std::int32_t t = 0; t < 4; ++t) {
        ASSERT_EQ(p->TICK[t].CONS.size(), 3u);
        EXPECT_EQ(p->GetValue(t, 0, 1, 1), mark(t, 0, 1, 1));
        EXPECT_EQ(p->TICK[t].CONS[2], CON_NOVAL);
    }
    // Del leaves the patterns to the caller; the resize drops the LAST sets.
    m.CONS->Del(3);
    m.CONS->Del(2);
    // The two Del calls leave the machine with one connection, but the stored sets stay at three
    // until the resize.
    EXPECT_EQ(p->TICK[0].CONS.size(), 3u);
    m.PATTERNS->UpdateNumVoicesInGroup(0);
    for (std::int32_t t = 0; t < 4; ++t) {
        ASSERT_EQ(p->TICK[t].CONS.size(), 1u);
        EXPECT_EQ(p->GetValue(t, 0, 0, 0), mark(t, 0, 0, 0));
        EXPECT_EQ(p->GetValue(t, 0, 0, 1), mark(t, 0, 0, 1));
    }
}

// Each declaration list grows by one. The resize appends the new no-value (102, 202 or 304) to
// every stored set and keeps the marked values before it.
TEST_F(PatternTest, GrownDeclarationListsExtendStoredSetsAndKeepTheirValues) {
    Tvn_pattern* p = m.PATTERNS->Add("p", 2);
    markAll(*p);
    addDeclaration(*m.PARAMDECLS[0], 102);
    addDeclaration(*m.PARAMDECLS[1], 202);
    addDeclaration(*m.PARAMDECLS[2], 304);
    for (std::uint8_t g : {0, 1, 2})
        p->UpdateNumVoicesInGroup(g);
    for (std::int32_t t = 0; t < 2; ++t) {
        EXPECT_EQ(p->GetValue(t, 0, 1, 1), mark(t, 0, 1, 1));
        EXPECT_EQ(p->GetValue(t, 0, 1, 2), 102);
        EXPECT_EQ(p->GetValue(t, 1, 0, 4), mark(t, 1, 0, 4));
        EXPECT_EQ(p->GetValue(t, 1, 0, 5), 202);
        EXPECT_EQ(p->GetValue(t, 2, 2, 3), mark(t, 2, 2, 3));
        EXPECT_EQ(p->GetValue(t, 2, 2, 4), 304);
    }
    // A shorter declaration list leaves the stored globals as they are.
    m.PARAMDECLS[1]->ITEM.pop_back();
    // NUM is kept apart from ITEM, so it is set by hand to match after pop_back.
    m.PARAMDECLS[1]->NUM = 5;
    p->UpdateNumVoicesInGroup(1);
    // The globals stay at 6 entries, so resizing group 1 only lengthens the sets.
    EXPECT_EQ(p->TICK[0].GLOBALS.size(), 6u);
    // Groups other than 0 to 2 change nothing.
    const auto before = snapshot(*p);
    p->UpdateNumVoicesInGroup(3);
    p->UpdateNumVoicesInGroup(200);
    EXPECT_EQ(snapshot(*p), before);
}

// The voice argument means the connection index in group 0, is ignored in group 1, and means the
// voice in group 2.
TEST_F(PatternTest, SetValueAndGetValueAddressEachGroup) {
    Tvn_pattern* p = m.PATTERNS->Add("p", 4);
    p->SetValue(1, 0, 1, 1, 1234);
    p->SetValue(2, 1, 7, 4, -5); // the voice of a global is ignored
    p->SetValue(3, 2, 2, 3, 65535);
    p->SetValue(0, 1, 0, 0, 99999); // no check against the declaration's range
    EXPECT_EQ(p->TICK[1].CONS[1][1], 1234);
    EXPECT_EQ(p->TICK[2].GLOBALS[4], -5);
    EXPECT_EQ(p->TICK[3].VOICES[2][3], 65535);
    EXPECT_EQ(p->GetValue(1, 0, 1, 1), 1234);
    EXPECT_EQ(p->GetValue(2, 1, 0, 4), -5);
    EXPECT_EQ(p->GetValue(2, 1, 200, 4), -5);
    EXPECT_EQ(p->GetValue(3, 2, 2, 3), 65535);
    EXPECT_EQ(p->GetValue(0, 1, 0, 0), 99999);
    // An untouched cell still reads its no-value.
    EXPECT_EQ(p->GetValue(1, 0, 0, 1), CON_NOVAL[1]);
    // None of these reads or writes logs anything at level 60 or above.
    EXPECT_TRUE(log.textsAtLeast(60).empty());
}

TEST_F(PatternTest, GetValueOutsideTheTicksOrGroupsGivesZero) {
    Tvn_pattern* p = m.PATTERNS->Add("p", 4);
    p->SetValue(0, 1, 0, 0, 7);
    struct Case {
        std::int32_t line;
        std::uint8_t group;
    };
    // Ticks outside 0..TICKS-1 and groups of 3 or more read as 0, not as a no-value.
    for (const Case& c : {Case{-1, 1}, Case{4, 1}, Case{1000, 1}, Case{0, 3}, Case{0, 4}, Case{0, 255}}) {
        SCOPED_TRACE(std::to_string(c.line) + "/" + std::to_string(c.group));
        EXPECT_EQ(p->GetValue(c.line, c.group, 0, 0), 0);
    }
    EXPECT_EQ(p->GetValue(0, 1, 0, 0), 7);
}

// SetValue checks the tick, the parameter index against the group's declaration count, and the
// connection or voice index against the machine's count. Each failure logs one level-66 message
// and writes nothing. isMax is the count minus one: 15 for 16 ticks, 1 for 2 connections, 2 for 3
// voices.
TEST_F(PatternTest, SetValueOutOfRangeLogsAndWritesNothing) {
    m.PARAMDECLS[3]->Add()->NOVAL = 0; // one attribute: group 3 passes the index check
    Tvn_pattern* p = m.PATTERNS->Add("p", 16);
    const auto before = snapshot(*p);
    struct Case {
        std::int32_t line;
        std::uint8_t group, voice, index;
        std::string text; // empty: nothing is logged
    };
    const Case cases[] = {
        {16, 1, 0, 0, "Tvn_pattern.SetValue() - line index out of range! (wanted=16, isMax=15)"},
        {-1, 1, 0, 0, "Tvn_pattern.SetValue() - line index out of range! (wanted=-1, isMax=15)"},
        {0, 0, 0, 2, "Tvn_pattern.SetValue() - param index out of range!"},
        {0, 1, 0, 5, "Tvn_pattern.SetValue() - param index out of range!"},
        {0, 2, 0, 4, "Tvn_pattern.SetValue() - param index out of range!"},
        {0, 3, 0, 1, "Tvn_pattern.SetValue() - param index out of range!"},
        {0, 0, 2, 0, "Tvn_pattern.SetValue() - con index out of range! (wanted=2, isMax=1)"},
        {0, 0, 255, 0, "Tvn_pattern.SetValue() - con index out of range! (wanted=255, isMax=1)"},
        {5, 2, 3, 0, "Tvn_pattern.SetValue() - voice index out of range! (wanted=3, isMax=2)"},
        {0, 3, 0, 0, ""}, // attributes are not stored
    };
    // The log is cleared for each case, so exactly the expected message, or none at all, must
    // appear.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        log.clear();
        p->SetValue(c.line, c.group, c.voice, c.index, 5);
        const std::vector<std::string> expected =
            c.text.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.text};
        // Level 0 takes in every logged text, so no other message slips past.
        EXPECT_EQ(log.textsAtLeast(0), expected);
        if (!c.text.empty()) {
            EXPECT_EQ(log.count(66, c.text), 1);
        }
        // The pattern is compared after every case, so any partial write shows.
        EXPECT_EQ(snapshot(*p), before);
    }
}

TEST_F(PatternTest, SetValueOnAnEmptyPatternReportsMinusOne) {
    Tvn_pattern* p = m.PATTERNS->Add("p", 0);
    p->SetValue(0, 1, 0, 0, 5);
    // With zero ticks, isMax is 0 - 1 = -1.
    EXPECT_EQ(log.count(66, "Tvn_pattern.SetValue() - line index out of range! (wanted=0, isMax=-1)"), 1);
    m.VOICES = 0;
    Tvn_pattern* q = m.PATTERNS->Add("q", 1);
    q->SetValue(0, 2, 0, 0, 5);
    // With zero voices the voice bound is also -1.
    EXPECT_EQ(log.count(66, "Tvn_pattern.SetValue() - voice index out of range! (wanted=0, isMax=-1)"), 1);
}

// Here the counts pass SetValue's checks, but the stored arrays are shorter, so access past their
// ends throws ERangeError.
TEST_F(PatternTest, CellsOutsideTheStoredArraysRaiseTheRangeError) {
    Tvn_pattern* p = m.PATTERNS->Add("p", 2);
    // Counts raised without the resizing calls.
    m.VOICES = 4;
    m.CONS->Add(9);
    addDeclaration(*m.PARAMDECLS[1], 202);
    const auto before = snapshot(*p);
    EXPECT_THROW(p->SetValue(0, 2, 3, 0, 1), ERangeError);
    EXPECT_THROW(p->GetValue(0, 2, 3, 0), ERangeError);
    // Connection index 2 passes the new count of 3, but only 2 sets are stored.
    EXPECT_THROW(p->SetValue(1, 0, 2, 1, 1), ERangeError);
    EXPECT_THROW(p->GetValue(1, 0, 2, 1), ERangeError);
    // Global index 5 passes the 6 declarations, but only 5 globals are stored.
    EXPECT_THROW(p->SetValue(0, 1, 0, 5, 1), ERangeError);
    EXPECT_THROW(p->GetValue(0, 1, 0, 5), ERangeError);
    // GetValue does not check the machine's counts, only the stored arrays.
    EXPECT_THROW(p->GetValue(0, 2, 200, 0), ERangeError);
    // Parameter 2 lies past a connection set of length 2.
    EXPECT_THROW(p->GetValue(0, 0, 0, 2), ERangeError);
    // There is no group 4 to check an index against.
    EXPECT_THROW(p->SetValue(0, 4, 0, 0, 1), ERangeError);
    // The calls that threw left every cell as it was.
    EXPECT_EQ(snapshot(*p), before);

    // Once all three groups are resized, the same cells accept and return values.
    m.PATTERNS->UpdateNumVoicesInGroup(0);
    m.PATTERNS->UpdateNumVoicesInGroup(1);
    m.PATTERNS->UpdateNumVoicesInGroup(2);
    p->SetValue(0, 2, 3, 0, 1);
    p->SetValue(1, 0, 2, 1, 2);
    p->SetValue(0, 1, 0, 5, 3);
    EXPECT_EQ(p->GetValue(0, 2, 3, 0), 1);
    EXPECT_EQ(p->GetValue(1, 0, 2, 1), 2);
    EXPECT_EQ(p->GetValue(0, 1, 0, 5), 3);
}

TEST_F(PatternTest, PatternWithInvalidTicksIsNotResized) {
    Tvn_pattern* p = m.PATTERNS->Add("p", 4);
    markAll(*p);
    // TICKS now says 6 while TICK holds 4. Every resize on this pattern is refused with one
    // level-66 message and changes nothing.
    p->TICKS = 6; // disagrees with TICK
    m.VOICES = 5;
    m.CONS->Add(9);
    const auto before = snapshot(*p);
    for (std::uint8_t g : {0, 1, 2}) {
        log.clear();
        p->UpdateNumVoicesInGroup(g);
        EXPECT_EQ(log.textsAtLeast(0), std::vector<std::string>{"pattern has invalid ticks!"});
        EXPECT_EQ(log.count(66, "pattern has invalid ticks!"), 1);
    }
    EXPECT_EQ(snapshot(*p), before);
    // Reads below TICKS but past the stored ticks are refused; writes check the stored length.
    EXPECT_THROW(p->GetValue(5, 1, 0, 0), ERangeError);
    log.clear();
    p->SetValue(5, 1, 0, 0, 1);
    // isMax is 3, taken from the 4 stored ticks and not from TICKS.
    EXPECT_EQ(log.count(66, "Tvn_pattern.SetValue() - line index out of range! (wanted=5, isMax=3)"), 1);
    // SetNumTicks repairs it.
    p->SetNumTicks(6);
    // The two new ticks take the current counts, 3 connections and 5 voices, while the old ticks
    // keep their marks.
    expectEmptyTicks(*p, 4, 6, 3, 5);
    EXPECT_EQ(p->GetValue(3, 2, 2, 2), mark(3, 2, 2, 2));
}

// Removing connection i moves the last set into slot i and drops the last slot. With sets [0, 1,
// 2], removing 0 leaves [2, 1].
TEST_F(PatternTest, RemoveConnectionMovesTheLastSetIntoTheSlot) {
    m.CONS->Add(3);
    Tvn_pattern* p = m.PATTERNS->Add("p", 3);
    markAll(*p);
    p->RemoveConnection(0);
    for (std::int32_t t = 0; t < 3; ++t) {
        ASSERT_EQ(p->TICK[t].CONS.size(), 2u);
        EXPECT_EQ(p->TICK[t].CONS[0], (Tvn_param_values{mark(t, 0, 2, 0), mark(t, 0, 2, 1)}));
        EXPECT_EQ(p->TICK[t].CONS[1], (Tvn_param_values{mark(t, 0, 1, 0), mark(t, 0, 1, 1)}));
    }
    p->RemoveConnection(1); // the last one: only dropped
    for (std::int32_t t = 0; t < 3; ++t) {
        ASSERT_EQ(p->TICK[t].CONS.size(), 1u);
        EXPECT_EQ(p->TICK[t].CONS[0], (Tvn_param_values{mark(t, 0, 2, 0), mark(t, 0, 2, 1)}));
    }
    // A negative index throws rather than logging.
    EXPECT_THROW(p->RemoveConnection(-1), ERangeError);
}

TEST_F(PatternTest, DelMovesTheLastPatternIntoTheSlot) {
    Tvn_patterns& list = *m.PATTERNS;
    list.Add("a", 1);
    Tvn_pattern* b = list.Add("b", 2);
    Tvn_pattern* c = list.Add("c", 3);
    // Indexes past the end and negative ones are each logged once, and nothing is removed.
    for (std::int32_t index : {3, -1, 1000}) {
        log.clear();
        list.Del(index);
        EXPECT_EQ(
            log.count(66, "Cannot delete pattern #" + std::to_string(index) + ", since machine only got 3"),
            1);
    }
    EXPECT_EQ(list.NUM, 3);
    ASSERT_EQ(list.ITEM.size(), 3u);

    // The last pattern c moves into slot 0, giving [c, b], and keeps its name and ticks.
    list.Del(0);
    EXPECT_EQ(list.NUM, 2);
    ASSERT_EQ(list.ITEM.size(), 2u);
    EXPECT_EQ(list.ITEM[0].get(), c);
    EXPECT_EQ(list.ITEM[1].get(), b);
    EXPECT_EQ(c->NAME, "c");
    EXPECT_EQ(c->TICKS, 3);

    list.Del(1); // the last one
    EXPECT_EQ(list.NUM, 1);
    ASSERT_EQ(list.ITEM.size(), 1u);
    EXPECT_EQ(list.ITEM[0].get(), c);
    list.Del(0);
    EXPECT_EQ(list.NUM, 0);
    EXPECT_TRUE(list.ITEM.empty());
    log.clear();
    // Deleting from an empty list is logged with a count of 0.
    list.Del(0);
    EXPECT_EQ(log.count(66, "Cannot delete pattern #0, since machine only got 0"), 1);
}

// The list-level resize reaches every pattern, whatever its tick count.
TEST_F(PatternTest, ListResizeReachesEveryPattern) {
    Tvn_pattern* a = m.PATTERNS->Add("a", 2);
    Tvn_pattern* b = m.PATTERNS->Add("b", 5);
    m.VOICES = 1;
    m.CONS->Add(7);
    m.PATTERNS->UpdateNumVoicesInGroup(2);
    m.PATTERNS->UpdateNumVoicesInGroup(0);
    expectEmptyTicks(*a, 0, 2, 3, 1);
    expectEmptyTicks(*b, 0, 5, 3, 1);
}

TEST_F(PatternTest, AddRefusesAPatternBeyondTheCountsRange) {
    Tvn_patterns& list = *m.PATTERNS;
    // Zero-tick patterns keep filling the list to 65535 cheap.
    for (int i = 0; i < 65535; ++i)
        list.Add("", 0);
    ASSERT_EQ(list.NUM, 65535);
    // The next add throws and leaves NUM and ITEM unchanged.
    EXPECT_THROW(list.Add("one too many", 1), ERangeError);
    EXPECT_EQ(list.NUM, 65535);
    EXPECT_EQ(list.ITEM.size(), 65535u);
}

} // namespace
