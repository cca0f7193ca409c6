// The sequence editor's and the quick views' geometry and the floating windows'
// size rules, as tables.
#include "vn_seq_geometry.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

using namespace vn_seq_geometry;

namespace {

TEST(SeqGeometry, RowsColumnsAndTicks) {
    struct Case {
        std::int64_t tick, top;
        std::int32_t zoom;
        std::int64_t y;
    };
    for (const Case c : {Case{0, 0, 16, 14}, Case{16, 0, 16, 28}, Case{8, 0, 16, 21}, Case{0, 32, 16, -14},
                         Case{5, 3, 1, 42}, Case{4294967295LL, 0, 1, 4294967295LL * 14 + 14}})
        EXPECT_EQ(yOfTick(c.tick, c.top, c.zoom), c.y) << c.tick << " " << c.top << " " << c.zoom;

    struct Row {
        int y;
        std::int64_t top;
        std::int32_t zoom;
        std::int64_t grid, ruler;
    };
    for (const Row r : {Row{14, 0, 16, 0, 0}, Row{27, 0, 16, 0, 14}, Row{28, 32, 16, 48, 48},
                        Row{35, 0, 4, 4, 6}, Row{20, 0, 65535, 0, 28086}})
        EXPECT_EQ(std::make_pair(gridTickAt(r.y, r.top, r.zoom), rulerTickAt(r.y, r.top, r.zoom)),
                  std::make_pair(r.grid, r.ruler))
            << r.y;

    EXPECT_EQ(columnAt(64), 0);
    EXPECT_EQ(columnAt(127), 0);
    EXPECT_EQ(columnAt(128), 1);
    EXPECT_EQ(columnAt(10), 0); // trunc toward zero over the ruler
    EXPECT_EQ(snap(47, 16), 32);
    EXPECT_EQ(snap(47, 0), 47); // a zoom of 0 counts as 1
    EXPECT_EQ(lastRowTick(126, 0, 16), 112);
    EXPECT_EQ(toDrawing(std::int64_t{1} << 40), DRAWING_LIMIT);
    EXPECT_EQ(toDrawing(-(std::int64_t{1} << 40)), -DRAWING_LIMIT);
}

TEST(SeqGeometry, ZoomIsHeldFromCreationAndOnTheWheel) {
    tvn_hostInfo h{};
    struct Case {
        std::int32_t ticksPerRow, rowsPerBeat, beatsPerMeasure, zoom;
    };
    // A file's grid of 0 or less counts as 1; a huge one stops at 65535.
    for (const Case c : {Case{1, 4, 4, 16}, Case{1, 4, 0, 4}, Case{1, 4, -3, 4}, Case{0, 0, 0, 1},
                         Case{1000, 1000, 1000, 65535}}) {
        h.TICKSPERROW = c.ticksPerRow;
        h.ROWSPERBEAT = c.rowsPerBeat;
        h.TICKSPERBEAT = c.ticksPerRow * c.rowsPerBeat;
        h.BEATSPERMEASURE = c.beatsPerMeasure;
        EXPECT_EQ(initialZoom(h), c.zoom)
            << c.ticksPerRow << " " << c.rowsPerBeat << " " << c.beatsPerMeasure;
    }
    h.ROWSPERBEAT = 4;
    EXPECT_EQ(wheelZoom(16, 2, h), 18);
    EXPECT_EQ(wheelZoom(16, -20, h), 4); // never below rows per beat
    EXPECT_EQ(wheelZoom(65530, 20, h), 65535);
    h.ROWSPERBEAT = 0;
    EXPECT_EQ(wheelZoom(3, -5, h), 1);
}

TEST(SeqGeometry, TheLoopMovesByWholeLengthsArithmetically) {
    struct Case {
        Tvn_loop loop;
        std::int64_t tick;
        Tvn_loop moved;
    };
    const std::int64_t far = std::numeric_limits<std::int32_t>::max() - 5;
    for (const Case c :
         {Case{{0, 16}, 8, {0, 16}},         // already held
          Case{{0, 16}, 16, {16, 32}},       // the end itself is outside
          Case{{0, 16}, 40, {32, 48}},       // two lengths
          Case{{8, 8}, 10, {10, 11}},        // an empty loop moves by one tick
          Case{{20, 10}, 12, {12, 13}},      // an inverted one too
          Case{{0, 1}, far, {far, far + 1}}, // 2^31 lengths, computed at once
          Case{{0, 1000},
               far,
               {std::numeric_limits<std::int32_t>::max() - 1000, std::numeric_limits<std::int32_t>::max()}}})
        EXPECT_EQ(loopHolding(c.loop, c.tick), c.moved)
            << c.loop.begin << ".." << c.loop.end << " " << c.tick;
}

TEST(SeqGeometry, LabelsUseTheShortestDecimal) {
    EXPECT_EQ(eventSuffix(1.0f, 0), "");
    EXPECT_EQ(eventSuffix(0.5f, -3), " x0.5 -3");
    EXPECT_EQ(eventSuffix(1.25f, 7), " x1.25 +7");
    EXPECT_EQ(eventSuffix(-0.25f, 0), " x-0.25");
    EXPECT_EQ(speedText(0.1f), "0.1");
}

TEST(SeqGeometry, PatternWindowSize) {
    struct Case {
        int ticks, caption, screen, height;
    };
    for (const Case c : {Case{64, 16, 1200, 1024}, Case{64, 16, 1024, 896}, Case{16, 16, 1200, 352},
                         Case{65535, 16, 1000, 872}})
        EXPECT_EQ(patternWindowHeight(c.ticks, c.caption, c.screen), c.height) << c.ticks << " " << c.screen;
    EXPECT_EQ(patternWindowWidth(640), 720);
}

TEST(QuickGeometry, TicksAndPixels) {
    struct Case {
        std::int64_t tick, left;
        double zoom;
        int x;
    };
    for (const Case c : {Case{0, 0, 1.0, 48}, Case{4, 0, 1.0, 52}, Case{10, 2, 0.5, 52},
                         Case{0, 10, 16.0, -112}, Case{1LL << 40, 0, 1e9, 10000048}})
        EXPECT_EQ(quickXOfTick(c.tick, c.left, c.zoom), c.x) << c.tick;
    EXPECT_EQ(qseqTickAt(52, 0, 1.0), 4);
    EXPECT_EQ(qseqTickAt(10, 0, 1.0), 0); // never below 0
    EXPECT_EQ(qseqTickAt(58, 100, 0.025), 500);
    EXPECT_EQ(qpatTickAt(48, 0, 16.0), 0); // round(-0.5) is 0
    EXPECT_EQ(qpatTickAt(72, 0, 16.0), 1); // round(1.0)
    EXPECT_EQ(qpatTickAt(88, 0, 16.0), 2); // round(2.0)
    EXPECT_EQ(qpatTickAt(20, 5, 16.0), 3); // round(-2.25) + 5
    EXPECT_EQ(quickRightTick(448, 10, 16.0), 35);
}

TEST(QuickGeometry, NoteRowsAndBars) {
    // top 156: value 155's row ends at y 21.
    EXPECT_EQ(noteBottom(155, 156, 0), 21);
    EXPECT_EQ(noteBottom(155, 156, 64), -43);
    struct Press {
        int y;
        std::int64_t scrollY, minVal, note;
    };
    for (const Press p : {Press{20, 0, 0, 155},           // a plain note
                          Press{20 + 7 * 140, 0, 0, 12},  // the blank row of value 15 gives the B below it
                          Press{20 + 7 * 154, 0, 0, 1},   // the lowest C
                          Press{20 + 7 * 160, 0, 0, 1},   // below value 1: the lowest note
                          Press{20 + 7 * 160, 0, 14, 17}, // or the first note from MINVAL up
                          Press{20, 7, 0, 155 - 1}})
        EXPECT_EQ(playableNote(noteAt(p.y, 156, p.scrollY), p.minVal), p.note) << p.y;

    EXPECT_EQ(barValueAt(110, 128, 128, 207), 65);
    EXPECT_EQ(barValueAt(14, 128, 128, 207), 124);
    EXPECT_EQ(barTop(128, 128, 128, 207), 14);
    EXPECT_EQ(barTop(0, 128, 128, 207), 207); // 221, held to the height
    EXPECT_EQ(barTop(64, 128, 128, 207), 117);
}

} // namespace
