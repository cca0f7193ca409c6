// The sequence editor's keys, grouped as the editor groups them; every key is
// checked against the song's events (or loop, tempo, mute flags) after it.
#include "vantle_form.h"
#include "vn_cliptext.h"
#include "vn_edit.h"
#include "vn_seqview_fixture.h"
#include "vn_utils.h"

#include <cmath>
#include <limits>
#include <random>
#include <utility>

using vn_seqview_test::SeqviewTest;
using vn_seqview_test::Span;
using Sel = Tvn_gui_seqview::Tvn_selection;

namespace {

TEST_F(SeqviewTest, CursorAndViewKeys) {
    struct Case {
        const char* name;
        int column;
        std::int64_t tick;
        int qtKey;
        Qt::KeyboardModifiers modifiers;
        int wantColumn;
        std::int64_t wantTick;
    };
    const Qt::KeyboardModifiers none = Qt::NoModifier;
    const Case cases[] = {
        {"up", 1, 8, Qt::Key_Up, none, 1, 4},
        {"up at the top", 1, 0, Qt::Key_Up, none, 1, 0},
        {"up held at 0", 1, 2, Qt::Key_Up, none, 1, 0},
        {"down", 1, 8, Qt::Key_Down, none, 1, 12},
        {"page up held at 0", 0, 8, Qt::Key_PageUp, none, 0, 0},
        {"page down", 0, 8, Qt::Key_PageDown, none, 0, 40},
        {"home", 2, 8, Qt::Key_Home, none, 0, 8},
        {"ctrl home after the loop", 1, 80, Qt::Key_Home, Qt::ControlModifier, 1, 64},
        {"ctrl home inside the loop", 1, 20, Qt::Key_Home, Qt::ControlModifier, 1, 0},
        {"end", 0, 8, Qt::Key_End, none, 2, 8},
        {"ctrl end", 0, 8, Qt::Key_End, Qt::ControlModifier, 2, 64},
        {"left held at 0", 0, 8, Qt::Key_Left, none, 0, 8},
        {"right held at the last", 2, 8, Qt::Key_Right, none, 2, 8},
        {"right", 0, 8, Qt::Key_Right, none, 1, 8},
    };
    for (const Case& c : cases) {
        cursorTo(c.column, c.tick);
        key(c.qtKey, c.modifiers);
        EXPECT_EQ(view->cursorColumn(), c.wantColumn) << c.name;
        EXPECT_EQ(view->cursorTick(), c.wantTick) << c.name;
        EXPECT_EQ(view->selection(), (Sel{c.wantColumn, c.wantColumn, c.wantTick, c.wantTick + 4})) << c.name;
        EXPECT_EQ(program.currentMachine, c.wantColumn == 2 ? B : A) << c.name;
    }

    // Shift+Up twice from a one-cell selection: three rows down to the anchor.
    cursorTo(1, 20);
    key(Qt::Key_Up, Qt::ShiftModifier);
    key(Qt::Key_Up, Qt::ShiftModifier);
    EXPECT_EQ(view->selection(), (Sel{1, 1, 12, 24}));
    // Shift+Left moves only the corner's column.
    key(Qt::Key_Left, Qt::ShiftModifier);
    EXPECT_EQ(view->selection(), (Sel{0, 1, 12, 24}));

    // Ctrl+Page Down scrolls the view, the cursor stays.
    cursorTo(0, 8);
    key(Qt::Key_PageDown, Qt::ControlModifier);
    EXPECT_EQ(view->topTick(), 16);
    EXPECT_EQ(view->cursorTick(), 8);
    key(Qt::Key_PageUp, Qt::ControlModifier);
    key(Qt::Key_PageUp, Qt::ControlModifier);
    EXPECT_EQ(view->topTick(), 0); // held at once, not at the next drawing
}

TEST_F(SeqviewTest, ZoomKeysSnapTheCursor) {
    view->setZoom(1);
    cursorTo(0, 7);
    view->setTopTick(3);
    keypad(Qt::Key_Plus);
    EXPECT_EQ(view->zoom(), 1);
    keypad(Qt::Key_Minus);
    EXPECT_EQ(view->zoom(), 2);
    EXPECT_EQ(view->cursorTick(), 6);
    EXPECT_EQ(view->topTick(), 2);
    view->setZoom(65535);
    keypad(Qt::Key_Minus);
    EXPECT_EQ(view->zoom(), 65535);
}

TEST_F(SeqviewTest, PlacingAndFindingPatterns) {
    event(A, 0, 0, 16, 1);
    event(A, 0, 24, 40, 0);
    // 3 inside an event of pattern 1: it ends at the cursor, pattern 3 follows,
    // cut where the next event starts; the cursor moves a row down.
    cursorTo(0, 8);
    key(Qt::Key_3);
    EXPECT_EQ(spans(A, 0), (std::vector<Span>{{0, 8, 1}, {8, 24, 3}, {24, 40, 0}}));
    EXPECT_EQ(view->cursorTick(), 12);
    // 2 at an event's first tick replaces it.
    cursorTo(0, 24);
    key(Qt::Key_2);
    EXPECT_EQ(spans(A, 0), (std::vector<Span>{{0, 8, 1}, {8, 24, 3}, {24, 32, 2}}));
    // A digit beyond the patterns changes nothing.
    cursorTo(0, 48);
    key(Qt::Key_7);
    EXPECT_EQ(spans(A, 0).size(), 3u);
    EXPECT_EQ(view->cursorTick(), 48);

    // Ctrl+3 below the event of pattern 3 jumps back to it; Ctrl+2 from the
    // top finds it ahead.
    cursorTo(0, 44);
    key(Qt::Key_3, Qt::ControlModifier);
    EXPECT_EQ(view->cursorTick(), 8);
    cursorTo(0, 0);
    key(Qt::Key_2, Qt::ControlModifier);
    EXPECT_EQ(view->cursorTick(), 24);
    cursorTo(0, 44);
    key(Qt::Key_0, Qt::ControlModifier);
    EXPECT_EQ(view->cursorTick(), 44);
    EXPECT_TRUE(log.contains(1, "Pattern #0 not found in current sequence"));
}

TEST_F(SeqviewTest, FindingIsQuickWithAFarLoopEnd) {
    storeRelaxed(program.song->HOSTINFO.TICKLOOPEND, std::numeric_limits<std::int32_t>::max());
    event(A, 0, 2000000000, 2000000016, 1);
    cursorTo(0, 4);
    key(Qt::Key_1, Qt::ControlModifier);
    EXPECT_EQ(view->cursorTick(), 2000000000);
}

TEST_F(SeqviewTest, DeletingAndInsertingTime) {
    const auto reset = [this] {
        for (int s : {0, 1})
            while (events(A, s).NUM > 0)
                events(A, s).Del(0);
        event(A, 0, 0, 8, 0);
        event(A, 0, 8, 16, 1);
        event(A, 0, 16, 24, 2);
        event(A, 1, 4, 12, 3);
        // An overlap: a second event starting at 8 that the list lookup misses.
        event(A, 1, 12, 20, 1).TICKON = 8;
    };
    // Backspace: every event starting in the selection goes, nothing moves.
    reset();
    view->setSelection({0, 1, 8, 16});
    key(Qt::Key_Backspace);
    EXPECT_EQ(spans(A, 0), (std::vector<Span>{{0, 8, 0}, {16, 24, 2}}));
    EXPECT_EQ(spans(A, 1), (std::vector<Span>{{4, 12, 3}}));

    // Delete: as Backspace, then the later events move up by the span; the one
    // reaching into the selection from above keeps its ticks.
    reset();
    view->setSelection({0, 1, 8, 16});
    key(Qt::Key_Delete);
    EXPECT_EQ(spans(A, 0), (std::vector<Span>{{0, 8, 0}, {8, 16, 2}}));
    EXPECT_EQ(spans(A, 1), (std::vector<Span>{{4, 12, 3}}));

    // Insert over two columns and one row: an empty row in both, no copies.
    reset();
    view->setSelection({0, 1, 8, 12});
    key(Qt::Key_Insert);
    EXPECT_EQ(spans(A, 0), (std::vector<Span>{{0, 8, 0}, {12, 20, 1}, {20, 28, 2}}));
    EXPECT_EQ(spans(A, 1), (std::vector<Span>{{4, 12, 3}, {12, 24, 1}}));

    // Insert over three columns: the selected events are copied into the gap.
    reset();
    event(B, 0, 8, 16, 0);
    view->setSelection({0, 2, 8, 12});
    key(Qt::Key_Insert);
    EXPECT_EQ(spans(A, 0), (std::vector<Span>{{0, 8, 0}, {8, 12, 1}, {12, 20, 1}, {20, 28, 2}}));
    EXPECT_EQ(spans(B, 0), (std::vector<Span>{{8, 12, 0}, {12, 20, 0}}));

    // Ctrl+I: the selection's span in every column, without copies.
    reset();
    view->setSelection({0, 0, 8, 16});
    key(Qt::Key_I, Qt::ControlModifier);
    EXPECT_EQ(spans(A, 0), (std::vector<Span>{{0, 8, 0}, {16, 24, 1}, {24, 32, 2}}));
    EXPECT_EQ(spans(A, 1), (std::vector<Span>{{4, 12, 3}, {16, 28, 1}}));

    // Ctrl+D: the cursor row goes in every column.
    reset();
    cursorTo(0, 8);
    key(Qt::Key_D, Qt::ControlModifier);
    EXPECT_EQ(spans(A, 0), (std::vector<Span>{{0, 8, 0}, {12, 20, 2}}));
    EXPECT_EQ(spans(A, 1), (std::vector<Span>{{4, 12, 3}}));
}

TEST_F(SeqviewTest, DeletingASequenceClampsTheCursorAtOnce) {
    event(B, 0, 0, 8, 0);
    cursorTo(2, 0);
    view->setSelection({1, 2, 0, 4});
    key(Qt::Key_Delete, Qt::ControlModifier);
    EXPECT_EQ(machine(B).SEQUENCES->NUM, 0);
    EXPECT_EQ(view->columns().size(), 2u);
    EXPECT_EQ(view->cursorColumn(), 1);
    EXPECT_EQ(view->selection().colEnd, 1);
    // The next keys work on what is there.
    key(Qt::Key_Right);
    EXPECT_EQ(view->cursorColumn(), 1);
}

TEST_F(SeqviewTest, BreakSliceClearAndJoin) {
    const auto reset = [this] {
        while (events(A, 0).NUM > 0)
            events(A, 0).Del(0);
        event(A, 0, 0, 16, 1);
    };
    // Comma ends the event at the cursor.
    reset();
    cursorTo(0, 8);
    key(Qt::Key_Comma);
    EXPECT_EQ(spans(A, 0), (std::vector<Span>{{0, 8, 1}}));
    EXPECT_EQ(view->cursorTick(), 12); // no event under the cursor: a row down
    // Shift+comma leaves a second event that continues the pattern.
    reset();
    cursorTo(0, 8);
    key(Qt::Key_Comma, Qt::ShiftModifier);
    EXPECT_EQ(spans(A, 0), (std::vector<Span>{{0, 8, 1}, {8, 16, 1}}));
    EXPECT_EQ(vn_edit::eventAt(events(A, 0), 8)->OFFSET, 8);
    EXPECT_EQ(view->cursorTick(), 8);
    // Comma at an event's start removes it.
    cursorTo(0, 8);
    key(Qt::Key_Comma);
    EXPECT_EQ(spans(A, 0), (std::vector<Span>{{0, 8, 1}}));

    // Full stop clears the event; with Shift only its part above the cursor.
    reset();
    cursorTo(0, 4);
    key(Qt::Key_Period, Qt::ShiftModifier);
    EXPECT_EQ(spans(A, 0), (std::vector<Span>{{4, 16, 1}}));
    EXPECT_EQ(vn_edit::eventAt(events(A, 0), 4)->OFFSET, 4);
    key(Qt::Key_Period);
    EXPECT_TRUE(spans(A, 0).empty());

    // Full stop just below an event of speed 2 joins it: 16 pattern ticks in 8.
    reset();
    Tvn_event& fast = *events(A, 0).ITEM[0];
    fast.TICKOFF = 4;
    fast.SPEED = 2.0f;
    cursorTo(0, 4);
    key(Qt::Key_Period);
    EXPECT_EQ(spans(A, 0), (std::vector<Span>{{0, 8, 1}}));
    EXPECT_EQ(view->cursorTick(), 8);
    // A NaN speed counts as 1; an offset past the pattern's end still leaves one tick.
    fast.SPEED = std::numeric_limits<float>::quiet_NaN();
    cursorTo(0, 8);
    key(Qt::Key_Period);
    EXPECT_EQ(spans(A, 0), (std::vector<Span>{{0, 16, 1}}));
    fast.SPEED = 1.0f;
    fast.OFFSET = 40;
    cursorTo(0, 16);
    key(Qt::Key_Period);
    EXPECT_EQ(spans(A, 0), (std::vector<Span>{{0, 1, 1}}));
}

TEST_F(SeqviewTest, SpeedAndOffsetKeys) {
    Tvn_event& e = event(A, 0, 0, 16, 1);
    cursorTo(0, 0);
    keypad(Qt::Key_Asterisk);
    EXPECT_FLOAT_EQ(e.SPEED, 1.25f);
    EXPECT_EQ(e.TICKOFF, 16u);
    e.SPEED = 1.0f;
    keypad(Qt::Key_Asterisk, Qt::ShiftModifier);
    EXPECT_FLOAT_EQ(e.SPEED, 1.25f);
    EXPECT_EQ(e.TICKOFF, 12u); // 4 x 16 div 5
    // From 0.25 the slow-down plays backwards from the pattern's end.
    e.SPEED = 0.25f;
    keypad(Qt::Key_Slash);
    EXPECT_FLOAT_EQ(e.SPEED, -0.25f);
    EXPECT_EQ(e.OFFSET, 16);
    // And back: the offset is mirrored.
    e.OFFSET = 4;
    keypad(Qt::Key_Asterisk);
    EXPECT_FLOAT_EQ(e.SPEED, 0.25f);
    EXPECT_EQ(e.OFFSET, 12);
    // An infinite speed counts as 1.
    e.SPEED = std::numeric_limits<float>::infinity();
    keypad(Qt::Key_Slash);
    EXPECT_FLOAT_EQ(e.SPEED, 0.75f);

    keypad(Qt::Key_Plus, Qt::ControlModifier);
    EXPECT_EQ(e.OFFSET, 13);
    keypad(Qt::Key_Plus, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(e.OFFSET, 14);
    EXPECT_EQ(e.TICKOFF, 13u);
    // Shortening stops at one tick: the event never becomes empty.
    e.TICKOFF = 1;
    keypad(Qt::Key_Minus, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(e.OFFSET, 13);
    EXPECT_EQ(spans(A, 0), (std::vector<Span>{{0, 1, 1}}));
    // Without an event at the cursor nothing changes.
    cursorTo(0, 40);
    keypad(Qt::Key_Asterisk);
    EXPECT_EQ(spans(A, 0), (std::vector<Span>{{0, 1, 1}}));
}

TEST_F(SeqviewTest, LoopTempoSoloAndTransportKeys) {
    cursorTo(0, 80);
    key(Qt::Key_B, Qt::ControlModifier);
    EXPECT_EQ(std::pair(loopBegin(), loopEnd()), std::pair(80, 84));
    cursorTo(0, 40);
    key(Qt::Key_E, Qt::ControlModifier); // at or above the loop begin: one row
    EXPECT_EQ(std::pair(loopBegin(), loopEnd()), std::pair(40, 44));
    key(Qt::Key_B); // without Ctrl nothing
    EXPECT_EQ(loopBegin(), 40);

    keypad(Qt::Key_Plus, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_EQ(program.song->HOSTINFO.BEATSPERMIN, 121);
    program.song->HOSTINFO.BEATSPERMIN = 16;
    keypad(Qt::Key_Minus, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_EQ(program.song->HOSTINFO.BEATSPERMIN, 16);

    // Solo: every other generator is muted, then everything is unmuted.
    cursorTo(0, 0);
    key(Qt::Key_L);
    EXPECT_FALSE(machine(A).MUTED);
    EXPECT_TRUE(machine(B).MUTED);
    EXPECT_FALSE(machine(E).MUTED);
    key(Qt::Key_L);
    EXPECT_FALSE(machine(B).MUTED);

    // Space starts playing at the cursor and stops again.
    storeRelaxed(program.song->HOSTINFO.PLAYING, false);
    cursorTo(0, 12);
    key(Qt::Key_Space);
    EXPECT_TRUE(loadRelaxed(program.song->HOSTINFO.PLAYING));
    EXPECT_EQ(tickPos(), 12);
    key(Qt::Key_Space);
    EXPECT_FALSE(loadRelaxed(program.song->HOSTINFO.PLAYING));
    cursorTo(0, 20);
    key(Qt::Key_F6);
    EXPECT_EQ(tickPos(), 20);
}

TEST_F(SeqviewTest, TransportKeysRunTheMainWindowsActions) {
    programFolder.makeFolder("Gear");
    auto form = std::make_unique<Tvantle_form>(false);
    form->updateTimer->setEnabled(false);
    program.form = form.get();
    storeRelaxed(program.song->HOSTINFO.PLAYING, false);
    cursorTo(0, 20);
    key(Qt::Key_F6);
    EXPECT_TRUE(loadRelaxed(program.song->HOSTINFO.PLAYING));
    EXPECT_EQ(tickPos(), 20);
    key(Qt::Key_Space, Qt::ControlModifier);
    EXPECT_EQ(log.count(0, "syncTapExt"), 1);
    clock.advance(500);
    key(Qt::Key_Space, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_TRUE(log.contains(1, "TAP #1"));
    EXPECT_EQ(log.count(0, "syncTapExt"), 2);
    program.form = nullptr;
}

TEST_F(SeqviewTest, TrackMoves) {
    Tvn_machine* a = &machine(A);
    Tvn_machine* b = &machine(B);
    event(A, 1, 0, 8, 2);
    // Within a machine the sequences swap.
    cursorTo(1, 0);
    key(Qt::Key_Left, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_EQ(view->cursorColumn(), 0);
    EXPECT_EQ(spans(A, 0), (std::vector<Span>{{0, 8, 2}}));
    // On a machine's first sequence the machines swap; the cursor stays on it.
    cursorTo(2, 0);
    key(Qt::Key_Left, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_EQ(&machine(A), b);
    EXPECT_EQ(&machine(B), a);
    EXPECT_EQ(view->cursorColumn(), 0);
    EXPECT_EQ(view->columns()[0].machine, A);
    EXPECT_EQ(program.currentMachine, A);
    // The connection from the moved machine follows it.
    EXPECT_EQ(program.song->MACHINES->ITEM[0]->CONS->ITEM[1]->FROMMACHINE, A);
    key(Qt::Key_Right, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_EQ(&machine(A), a);
    EXPECT_EQ(view->cursorColumn(), 2);
}

TEST_F(SeqviewTest, SequCopyCutAndPaste) {
    event(A, 0, 0, 16, 3);
    // One column over four ticks with pattern 3 at the first tick.
    view->setSelection({0, 0, 0, 4});
    key(Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(clipboard, "SEQU\r\n0000000000000004\r\n0380008010\r\nFF\r\nFF\r\nFF\r\n");
    EXPECT_TRUE(log.contains(1, "Copy!"));
    // An event that began above the copied ticks is not copied.
    view->setSelection({0, 0, 4, 8});
    key(Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(clipboard, "SEQU\r\n0000000000000004\r\nFF\r\nFF\r\nFF\r\nFF\r\n");

    // Speed -0.25 travels as $7FFC.
    events(A, 0).ITEM[0]->SPEED = -0.25f;
    view->setSelection({0, 1, 0, 1});
    key(Qt::Key_X, Qt::ControlModifier);
    EXPECT_EQ(clipboard, "SEQU\r\n0000000100000001\r\n0380007FFCFF\r\n");
    EXPECT_TRUE(spans(A, 0).empty());

    // Paste at the last column: the second column of the block is dropped, the
    // rest of the line stays in step.
    clipboard = "SEQU\r\n0000000100000002\r\n01800280100080008010\r\nFF0280008010\r\n";
    cursorTo(2, 4);
    key(Qt::Key_V, Qt::ControlModifier);
    EXPECT_TRUE(spans(B, 0).empty()); // B has no pattern 1
    cursorTo(1, 4);
    key(Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(spans(A, 1), (std::vector<Span>{{4, 20, 1}}));
    EXPECT_EQ(events(A, 1).ITEM[0]->OFFSET, 2);
    EXPECT_EQ(view->selection(), (Sel{1, 2, 4, 6}));
    // Shift clears what starts at the pasted ticks first.
    event(A, 0, 5, 9, 3);
    clipboard = "SEQU\r\n0000000000000002\r\nFF\r\nFF\r\n";
    cursorTo(0, 4);
    key(Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(spans(A, 0), (std::vector<Span>{{5, 9, 3}}));
    key(Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(spans(A, 0).empty());

    // Another kind of text changes nothing.
    clipboard = "NONE";
    key(Qt::Key_V, Qt::ControlModifier);
    EXPECT_TRUE(log.contains(20, "Clipboard contains [NONE] data, not sequence data."));
}

TEST_F(SeqviewTest, RefusedSequPastesAreOneLineAndChangeNothing) {
    event(A, 0, 0, 16, 3);
    struct Case {
        const char* name;
        std::string text;
        const char* reason;
    };
    const Case cases[] = {
        {"columns past the last number", "SEQU\r\n7FFFFFFE00000000\r\n",
         "Clipboard data holds more columns than the sequence editor can number."},
        {"truncated", "SEQU\r\n0000000000000003\r\nFF\r\n", "Clipboard data is incomplete."},
        {"count out of range", "SEQU\r\n0000000080000000\r\n",
         "Clipboard data announces a block size out of range."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clipboard = c.text;
        cursorTo(2, 4);
        log.clear();
        key(Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
        EXPECT_EQ(log.textsAtLeast(20), std::vector<std::string>{c.reason});
        EXPECT_EQ(view->selection(), (Sel{2, 2, 4, 8}));
        EXPECT_EQ(spans(A, 0), (std::vector<Span>{{0, 16, 3}}));
    }
}

TEST_F(SeqviewTest, AHugeSequHeaderIsCutToTheSongsColumnsBeforeAnythingIsBuilt) {
    event(A, 0, 0, 16, 3);
    event(B, 0, 8, 24, 0);
    const std::vector<Span> a0 = spans(A, 0), b0 = spans(B, 0);
    // 2^31 - 1 columns and no tick in 24 bytes: an empty block, whose columns
    // beyond the song's three go; the selection ends at the last column.
    for (const int column : {0, 1}) {
        for (const Qt::KeyboardModifiers modifiers :
             {Qt::ControlModifier | Qt::NoModifier, Qt::ControlModifier | Qt::ShiftModifier}) {
            SCOPED_TRACE(column);
            clipboard = "SEQU\r\n7FFFFFFE00000000\r\n";
            cursorTo(column, 8);
            log.clear();
            key(Qt::Key_V, modifiers);
            EXPECT_TRUE(log.textsAtLeast(20).empty());
            EXPECT_EQ(view->selection(), (Sel{column, 2, 8, 8}));
            EXPECT_EQ(spans(A, 0), a0);
            EXPECT_EQ(spans(B, 0), b0);
        }
    }
    // A block of a thousand columns: the song's columns take its first ones.
    clipboard = "SEQU\r\n000003E700000001\r\n0180008010" + std::string(2 * 999, 'F') + "\r\n";
    cursorTo(1, 40);
    log.clear();
    key(Qt::Key_V, Qt::ControlModifier);
    EXPECT_TRUE(log.textsAtLeast(20).empty());
    EXPECT_EQ(spans(A, 1), (std::vector<Span>{{40, 56, 1}}));
    EXPECT_EQ(view->selection(), (Sel{1, 2, 40, 41}));
}

// Seeded headers of every size over a few cell lines, at every column and at
// ticks up to the last one: a paste is refused in one line and changes nothing,
// or places only events that fit the song.
TEST_F(SeqviewTest, SequHeaderSweep) {
    std::mt19937 random(43);
    const std::uint32_t edges[] = {0, 1, 2, 3, 0x7FFFFFFD, 0x7FFFFFFE, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF};
    const auto header = [&]() -> std::uint32_t {
        const std::uint32_t pick = random() % 12;
        if (pick < std::size(edges))
            return edges[pick];
        return pick == 9 ? random() : random() % 8;
    };
    const std::string cells[] = {"FF", "0380008010", "0080018000", "FE80008010"};
    const std::int64_t ticks[] = {0, 4, 0xFFFFFFF0, 0xFFFFFFFF};
    for (int round = 0; round < 400; ++round) {
        std::string text =
            "SEQU\r\n" + vn_utils::intToHex(header(), 8) + vn_utils::intToHex(header(), 8) + "\r\n";
        for (std::uint32_t line = random() % 4; line > 0; --line) {
            for (std::uint32_t cell = random() % 5; cell > 0; --cell)
                text += cells[random() % std::size(cells)];
            text += "\r\n";
        }
        SCOPED_TRACE(text);
        std::vector<std::vector<Span>> before;
        for (const auto& [m, s] : {std::pair{A, 0}, {A, 1}, {B, 0}})
            before.push_back(spans(m, s));
        clipboard = text;
        cursorTo(static_cast<int>(random() % 3), ticks[random() % std::size(ticks)]);
        log.clear();
        key(Qt::Key_V, Qt::ControlModifier | (random() % 2 ? Qt::ShiftModifier : Qt::NoModifier));
        const std::vector<std::string> refusals = log.textsAtLeast(20);
        ASSERT_LE(refusals.size(), 1u);
        const Sel selection = view->selection();
        EXPECT_LE(selection.colStart, selection.colEnd);
        EXPECT_LE(selection.colEnd, 2);
        EXPECT_LE(selection.tickStart, selection.tickEnd);
        std::size_t i = 0;
        for (const auto& [m, s] : {std::pair{A, 0}, {A, 1}, {B, 0}}) {
            const std::vector<Span> now = spans(m, s);
            if (!refusals.empty()) {
                EXPECT_EQ(now, before[i]);
            }
            for (const auto& [on, off, pattern] : now) {
                EXPECT_LT(on, off);
                EXPECT_LT(pattern, machine(m).PATTERNS->NUM);
            }
            ++i;
        }
    }
}

TEST_F(SeqviewTest, CopyingAHugeSpanIsRefusedBeforeAnyTextIsBuilt) {
    event(A, 0, 0, 16, 3);
    event(A, 0, 20000000, 20000016, 3);
    // 20,000,016 ticks of one column would be an 80 MB text.
    view->setSelection({0, 0, 0, 20000016});
    key(Qt::Key_X, Qt::ControlModifier);
    EXPECT_EQ(clipboard, "NONE");
    EXPECT_EQ(spans(A, 0), (std::vector<Span>{{0, 16, 3}, {20000000, 20000016, 3}}));
    EXPECT_EQ(
        log.textsAtLeast(20),
        std::vector<std::string>{"Selection too large to copy: 20000016 ticks in 1 columns would make a "
                                 "text of more than 16777216 bytes."});
    // Up to the limit the copy goes through: ticks of two characters and a line end.
    const std::int64_t ticks = (vn_cliptext::MAX_TEXT_LENGTH - 24 - 8) / 4;
    view->setSelection({0, 0, 0, ticks});
    key(Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(static_cast<std::int64_t>(clipboard.size()), vn_cliptext::MAX_TEXT_LENGTH);
    EXPECT_TRUE(clipboard.starts_with("SEQU\r\n00000000" + vn_utils::intToHex(ticks, 8) +
                                      "\r\n0380008010\r\nFF\r\n"));
    view->setSelection({0, 0, 0, ticks + 1});
    key(Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(static_cast<std::int64_t>(clipboard.size()), vn_cliptext::MAX_TEXT_LENGTH);
}

} // namespace
