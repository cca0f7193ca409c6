/*
 * Tests Tvn_connections, a machine's list of incoming connections, and how removals keep each
 * pattern's per-connection cell sets lined up with the list. Add reuses an audio connection (TYP
 * 0) from the same source and otherwise appends one with defaults. Del drops a connection by
 * moving the last one into its slot and leaves patterns alone. Remove and RemoveAllFrom make the
 * same move in every pattern tick's sets. The fixture owns a song with a master machine and reads
 * the log to count creations and destructions. Tests tag connections through TOINDEX and matching
 * pattern values, to follow each one through the moves.
 */
#include "vn_connection.h"
#include "vn_errors.h"
#include "vn_machine.h"
#include "vn_song.h"
#include "vn_test_support.h"

#include <string>
#include <vector>

namespace {

class ConnectionTest : public vn_test::EngineTest {
protected:
    ConnectionTest() { log.clear(); }

    // The sources of the list, in index order.
    std::vector<std::int32_t> sources() const {
        std::vector<std::int32_t> out;
        for (const auto& connection : cons.ITEM)
            out.push_back(connection->FROMMACHINE);
        return out;
    }

    // Gives every connection an identity (kept in TOINDEX) and writes it into its
    // group-0 cells of every pattern: amplitude = id, pan = id + 1, per tick.
    void tagConnections() {
        // The ids run 1000, 1010, 1020 and so on, far from the -1 of empty cells.
        for (std::int32_t c = 0; c < cons.NUM; ++c)
            cons.ITEM[c]->TOINDEX = 1000 + c * 10;
        for (const auto& pattern : m.PATTERNS->ITEM)
            for (std::int32_t t = 0; t < pattern->TICKS; ++t)
                for (std::int32_t c = 0; c < cons.NUM; ++c) {
                    // Group 0 holds one set per connection; its parameter 0 gets id + t and
                    // parameter 1 gets id + t + 1, so a set that moved to another slot shows up at
                    // once.
                    pattern->SetValue(t, 0, static_cast<std::uint8_t>(c), 0, cons.ITEM[c]->TOINDEX + t);
                    pattern->SetValue(t, 0, static_cast<std::uint8_t>(c), 1, cons.ITEM[c]->TOINDEX + t + 1);
                }
    }

    // Every pattern holds one set per connection, and each set still belongs to its connection.
    void expectPatternsPaired() {
        for (const auto& pattern : m.PATTERNS->ITEM)
            for (std::int32_t t = 0; t < pattern->TICKS; ++t) {
                // Sets that fall out of step with the list fail here before the values are
                // compared.
                ASSERT_EQ(pattern->TICK[t].CONS.size(), static_cast<std::size_t>(cons.NUM));
                for (std::int32_t c = 0; c < cons.NUM; ++c) {
                    SCOPED_TRACE(pattern->NAME + " tick " + std::to_string(t) + " connection " +
                                 std::to_string(c));
                    EXPECT_EQ(pattern->GetValue(t, 0, static_cast<std::uint8_t>(c), 0),
                              cons.ITEM[c]->TOINDEX + t);
                    EXPECT_EQ(pattern->GetValue(t, 0, static_cast<std::uint8_t>(c), 1),
                              cons.ITEM[c]->TOINDEX + t + 1);
                }
            }
    }

    Tvn_song song;
    Tvn_machine m{&song, MT_MASTER, "Master", 0, nullptr};
    Tvn_connections& cons = *m.CONS;
};

TEST_F(ConnectionTest, NewConnectionHasItsDefaults) {
    // A new connection is an audio connection with range 0..1, factor 1 and position 0.5, owned by
    // the list's machine.
    Tvn_connection* c = cons.Add(3);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(cons.NUM, 1);
    ASSERT_EQ(cons.ITEM.size(), 1u);
    EXPECT_EQ(cons.ITEM[0].get(), c);
    EXPECT_EQ(c->TYP, 0);
    EXPECT_EQ(c->FROMMACHINE, 3);
    EXPECT_EQ(c->FROMGROUP, 0);
    EXPECT_EQ(c->FROMVOICE, 0);
    EXPECT_EQ(c->FROMINDEX, 0);
    EXPECT_EQ(c->TOGROUP, 0);
    EXPECT_EQ(c->TOVOICE, 0);
    EXPECT_EQ(c->TOINDEX, 0);
    EXPECT_EQ(c->MIN, 0.0f);
    EXPECT_EQ(c->MAX, 1.0f);
    EXPECT_EQ(c->MULT.load(), 1.0f);
    EXPECT_EQ(c->POS.load(), 0.5f);
    EXPECT_EQ(c->MACHINE, &m);
    EXPECT_EQ(log.count(2, "vn_connection.create()"), 1);
    EXPECT_EQ(log.entries().size(), 1u);
}

TEST_F(ConnectionTest, ListCreationAndDestructionLogPerConnection) {
    {
        Tvn_connections list(&m);
        EXPECT_EQ(list.NUM, 0);
        EXPECT_TRUE(list.ITEM.empty());
        EXPECT_EQ(list.MACHINE, &m);
        list.Add(1);
        list.Add(2);
        EXPECT_EQ(log.count(2, "vn_connection.create()"), 2);
        EXPECT_EQ(log.count(2, "vn_connection.destroy()"), 0);
    }
    EXPECT_EQ(log.count(2, "vn_connection.destroy()"), 2);
}

TEST_F(ConnectionTest, AddReusesTheAudioConnectionFromTheSameSource) {
    Tvn_connection* first = cons.Add(3);
    // The second Add finds the audio connection from 3, logs the level-6 message and creates
    // nothing.
    Tvn_connection* again = cons.Add(3);
    EXPECT_EQ(again, first);
    EXPECT_EQ(cons.NUM, 1);
    EXPECT_EQ(log.count(6, "connection already exists!"), 1);
    EXPECT_EQ(log.count(2, "vn_connection.create()"), 1);
}

TEST_F(ConnectionTest, LinksAreNeverReused) {
    // Reuse looks only at audio connections: once the first is a link, a new audio connection is
    // added, and later Adds from 3 return that one.
    Tvn_connection* link = cons.Add(3);
    link->TYP = 1;
    Tvn_connection* audio = cons.Add(3);
    EXPECT_NE(audio, link);
    EXPECT_EQ(cons.NUM, 2);
    EXPECT_EQ(audio->TYP, 0);
    EXPECT_EQ(log.count(6, "connection already exists!"), 0);
    EXPECT_EQ(cons.Add(3), audio);
    EXPECT_EQ(cons.NUM, 2);
}

TEST_F(ConnectionTest, AddReturnsTheLastAudioConnectionFound) {
    // Two audio connections from one source, as a file may hold them.
    Tvn_connection* a = cons.Add(4);
    a->TYP = 1;
    Tvn_connection* b = cons.Add(4);
    a->TYP = 0;
    cons.Add(5)->TYP = 1;
    EXPECT_EQ(cons.Add(4), b);
    EXPECT_EQ(cons.NUM, 3);
}

TEST_F(ConnectionTest, DelMovesTheLastConnectionIntoTheHole) {
    cons.Add(2);
    Tvn_connection* five = cons.Add(5);
    Tvn_connection* seven = cons.Add(7);
    log.clear();
    // Connection 2 sits at index 0; the last one, 7, moves into the hole, giving 7, 5.
    cons.Del(2);
    EXPECT_EQ(cons.NUM, 2);
    ASSERT_EQ(cons.ITEM.size(), 2u);
    EXPECT_EQ(cons.ITEM[0].get(), seven);
    EXPECT_EQ(cons.ITEM[1].get(), five);
    EXPECT_EQ(log.count(2, "vn_connection.destroy()"), 1);

    log.clear();
    // An absent source changes nothing and logs nothing.
    cons.Del(9);
    EXPECT_EQ(cons.NUM, 2);
    EXPECT_EQ(sources(), (std::vector<std::int32_t>{7, 5}));
    EXPECT_TRUE(log.entries().empty());

    cons.Del(5); // the last one
    EXPECT_EQ(sources(), (std::vector<std::int32_t>{7}));
    cons.Del(7);
    EXPECT_EQ(cons.NUM, 0);
    EXPECT_TRUE(cons.ITEM.empty());
}

TEST_F(ConnectionTest, DelRemovesTheLastConnectionOfAnyTypeAndLeavesPatternsAlone) {
    Tvn_connection* audio = cons.Add(4);
    cons.Add(6);
    Tvn_connection* link = cons.Add(8);
    link->FROMMACHINE = 4; // a link from 4, after the audio connection
    link->TYP = 1;
    m.PATTERNS->Add("p", 2);
    ASSERT_EQ(m.PATTERNS->ITEM[0]->TICK[0].CONS.size(), 3u);

    // Del takes the last connection from 4, here the link at index 2, whatever its type. The
    // pattern keeps all three sets.
    cons.Del(4);
    EXPECT_EQ(cons.NUM, 2);
    EXPECT_EQ(cons.ITEM[0].get(), audio);
    EXPECT_EQ(sources(), (std::vector<std::int32_t>{4, 6}));
    EXPECT_EQ(m.PATTERNS->ITEM[0]->TICK[0].CONS.size(), 3u);
}

TEST_F(ConnectionTest, RemoveKeepsEachConnectionsPatternValues) {
    cons.Add(1);
    cons.Add(2);
    Tvn_connection* third = cons.Add(3);
    m.PATTERNS->Add("a", 4);
    m.PATTERNS->Add("b", 7);
    // Connection 0 carries amplitude cells only, connection 2 other cells.
    for (const auto& pattern : m.PATTERNS->ITEM)
        for (std::int32_t t = 0; t < pattern->TICKS; ++t) {
            pattern->SetValue(t, 0, 0, 0, 16384);
            pattern->SetValue(t, 0, 2, 0, 8000 + t);
            pattern->SetValue(t, 0, 2, 1, 100 + t);
        }

    // The last connection, 3, moves into slot 0 with its cells. Connection 0's 16384 cells are
    // gone, and connection 2's set stays empty (-1).
    cons.Remove(0);

    EXPECT_EQ(cons.NUM, 2);
    ASSERT_EQ(cons.ITEM.size(), 2u);
    EXPECT_EQ(cons.ITEM[0].get(), third);
    EXPECT_EQ(sources(), (std::vector<std::int32_t>{3, 2}));
    for (const auto& pattern : m.PATTERNS->ITEM)
        for (std::int32_t t = 0; t < pattern->TICKS; ++t) {
            ASSERT_EQ(pattern->TICK[t].CONS.size(), 2u);
            EXPECT_EQ(pattern->GetValue(t, 0, 0, 0), 8000 + t);
            EXPECT_EQ(pattern->GetValue(t, 0, 0, 1), 100 + t);
            EXPECT_EQ(pattern->GetValue(t, 0, 1, 0), -1);
            EXPECT_EQ(pattern->GetValue(t, 0, 1, 1), -1);
        }
    EXPECT_EQ(log.count(2, "vn_connection.destroy()"), 1);
}

TEST_F(ConnectionTest, RemoveOfEachIndexKeepsThePairing) {
    for (std::int32_t index = 0; index < 4; ++index) {
        SCOPED_TRACE("index " + std::to_string(index));
        Tvn_song otherSong;
        Tvn_machine target(&otherSong, MT_MASTER, "Master", 0, nullptr);
        Tvn_connections& list = *target.CONS;
        for (std::int32_t from : {1, 2, 3, 4})
            list.Add(from);
        Tvn_pattern* p = target.PATTERNS->Add("p", 3);
        for (std::int32_t c = 0; c < 4; ++c)
            for (std::int32_t t = 0; t < 3; ++t)
                p->SetValue(t, 0, static_cast<std::uint8_t>(c), 0, list.ITEM[c]->FROMMACHINE * 10 + t);
        // Each index in turn is removed from four connections, checking that the last one's values
        // follow it into the hole.
        list.Remove(index);
        ASSERT_EQ(list.NUM, 3);
        for (std::int32_t c = 0; c < 3; ++c)
            for (std::int32_t t = 0; t < 3; ++t)
                EXPECT_EQ(p->GetValue(t, 0, static_cast<std::uint8_t>(c), 0),
                          list.ITEM[c]->FROMMACHINE * 10 + t);
        EXPECT_EQ(p->TICK[0].CONS.size(), 3u);
    }
}

TEST_F(ConnectionTest, RemoveOutsideTheListRaisesTheRangeError) {
    cons.Add(1);
    cons.Add(2);
    m.PATTERNS->Add("p", 2);
    // Out-of-range indices raise ERangeError before any change: the list and the pattern's two
    // sets stay as they were.
    for (std::int32_t index : {-1, 2, 100}) {
        EXPECT_THROW(cons.Remove(index), ERangeError);
        EXPECT_EQ(sources(), (std::vector<std::int32_t>{1, 2}));
        EXPECT_EQ(m.PATTERNS->ITEM[0]->TICK[1].CONS.size(), 2u);
    }
    Tvn_connections empty(&m);
    EXPECT_THROW(empty.Remove(0), ERangeError);
}

TEST_F(ConnectionTest, RemoveBringsLaggingPatternsToTheConnectionCountFirst) {
    cons.Add(1);
    cons.Add(2);
    Tvn_pattern* p = m.PATTERNS->Add("p", 2);
    p->SetValue(0, 0, 1, 0, 222);
    cons.Add(3); // the patterns were not resized after this one
    // The pattern is first grown to three sets with an empty third, then that empty set moves into
    // slot 0. The 222 in slot 1 stays.
    cons.Remove(0);
    EXPECT_EQ(sources(), (std::vector<std::int32_t>{3, 2}));
    for (std::int32_t t = 0; t < 2; ++t) {
        ASSERT_EQ(p->TICK[t].CONS.size(), 2u);
        EXPECT_EQ(p->GetValue(t, 0, 0, 0), -1); // connection 3's set, still empty
        EXPECT_EQ(p->GetValue(t, 0, 1, 0), t == 0 ? 222 : -1);
    }
}

TEST_F(ConnectionTest, RemoveAllFromTakesEveryConnectionFromTheSource) {
    struct Case {
        std::vector<std::int32_t> from; // sources in order
        std::vector<std::uint8_t> typ;  // their types
        std::int32_t removed;
        std::vector<std::int32_t> left; // sources left, in order
    };
    // The removals end as if each moved the last connection into the hole, links included: in 1,
    // 5, 2, 3 the 3 fills 5's slot, giving 1, 3, 2.
    const Case cases[] = {
        {{5, 1, 5, 2, 5}, {0, 0, 1, 0, 1}, 5, {2, 1}},
        {{1, 5, 2, 3}, {0, 0, 0, 0}, 5, {1, 3, 2}},
        {{5, 5, 5}, {0, 1, 1}, 5, {}},
        {{1, 2}, {0, 0}, 5, {1, 2}},
        {{1, 2, 3, 5}, {0, 0, 0, 1}, 5, {1, 2, 3}},
    };
    for (const Case& c : cases) {
        Tvn_song otherSong;
        Tvn_machine target(&otherSong, MT_MASTER, "Master", 0, nullptr);
        Tvn_connections& list = *target.CONS;
        for (std::size_t i = 0; i < c.from.size(); ++i) {
            // Links may repeat a source; Add them from a free index, then point them.
            Tvn_connection* connection = list.Add(1000 + static_cast<std::int32_t>(i));
            connection->FROMMACHINE = c.from[i];
            connection->TYP = c.typ[i];
            connection->TOINDEX = 100 * static_cast<std::int32_t>(i);
        }
        Tvn_pattern* p = target.PATTERNS->Add("p", 2);
        for (std::int32_t i = 0; i < list.NUM; ++i)
            for (std::int32_t t = 0; t < 2; ++t) {
                p->SetValue(t, 0, static_cast<std::uint8_t>(i), 0, list.ITEM[i]->TOINDEX + t);
                p->SetValue(t, 0, static_cast<std::uint8_t>(i), 1, list.ITEM[i]->TOINDEX + t + 50);
            }

        // The check that follows compares the values by TOINDEX, proving each set moved with its
        // connection.
        list.RemoveAllFrom(c.removed);

        std::vector<std::int32_t> left;
        for (const auto& connection : list.ITEM)
            left.push_back(connection->FROMMACHINE);
        EXPECT_EQ(left, c.left);
        EXPECT_EQ(list.NUM, static_cast<std::int32_t>(c.left.size()));
        for (std::int32_t t = 0; t < 2; ++t) {
            ASSERT_EQ(p->TICK[t].CONS.size(), c.left.size());
            for (std::int32_t i = 0; i < list.NUM; ++i) {
                EXPECT_EQ(p->GetValue(t, 0, static_cast<std::uint8_t>(i), 0), list.ITEM[i]->TOINDEX + t);
                EXPECT_EQ(p->GetValue(t, 0, static_cast<std::uint8_t>(i), 1), list.ITEM[i]->TOINDEX + t + 50);
            }
        }
    }
}

TEST_F(ConnectionTest, RemovalsWithoutPatternsOrWithEmptyPatterns) {
    cons.Add(1);
    cons.Add(2);
    // With no pattern there is nothing to resize, and a zero-tick pattern stays at 0 ticks through
    // the removal.
    cons.Remove(1);
    EXPECT_EQ(sources(), (std::vector<std::int32_t>{1}));
    m.PATTERNS->Add("empty", 0);
    cons.Add(3);
    cons.RemoveAllFrom(1);
    EXPECT_EQ(sources(), (std::vector<std::int32_t>{3}));
    EXPECT_EQ(m.PATTERNS->ITEM[0]->TICKS, 0);
}

TEST_F(ConnectionTest, TaggedPatternsFollowMixedRemovals) {
    for (std::int32_t from : {1, 2, 3, 4, 5, 6})
        cons.Add(from);
    m.PATTERNS->Add("a", 3);
    m.PATTERNS->Add("b", 1);
    tagConnections();
    // 1..6 becomes 1, 2, 6, 4, 5. RemoveAllFrom(6) then moves 5 into slot 2, and Remove(0) moves 4
    // into slot 0, giving 4, 2, 5.
    cons.Remove(2);
    expectPatternsPaired();
    cons.RemoveAllFrom(6);
    expectPatternsPaired();
    cons.Remove(0);
    expectPatternsPaired();
    EXPECT_EQ(sources(), (std::vector<std::int32_t>{4, 2, 5}));
}

} // namespace
