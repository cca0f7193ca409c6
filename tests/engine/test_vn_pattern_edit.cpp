/*
 * Tests block edits on pattern cells: interpolation, smoothing, steps of one, random values, row
 * insert and delete, clearing and pasting. Through the fake socket, the fixture describes a
 * generator with byte globals A and B (0..200, empty 255), a note global and a byte track
 * parameter. A builder makes a master, a generator with two tracks, and an eight-row pattern for
 * it. A column names a group, track, parameter index and declaration. Each edit takes a list of
 * columns and an inclusive row range, and columns without a declaration are skipped. The helpers
 * read or write a whole column through GetValue and SetValue.
 */
#include "vn_pattern_edit.h"

#include "vn_edit.h"
#include "vn_fake_socket.h"
#include "vn_machines.h"
#include "vn_pattern.h"
#include "vn_song.h"
#include "vn_song_builder.h"
#include "vn_test_support.h"

#include <random>
#include <vector>

namespace {

// A generator with two byte globals (0..200, empty 255), a note global and a
// byte track parameter, two tracks, and an 8-row pattern.
class PatternEditTest : public vn_test::EngineTest {
protected:
    PatternEditTest() {
        socket.description.globals.push_back(vn_test::fakeParameter(pt_byte, "A", 0, 200, 255, 0, 0));
        socket.description.globals.push_back(vn_test::fakeParameter(pt_byte, "B", 0, 200, 255, 0, 0));
        socket.description.globals.push_back(vn_test::fakeParameter(pt_note, "Note", 1, 0x9C, 0, 0, 0));
        socket.description.tracks.push_back(vn_test::fakeParameter(pt_byte, "Vol", 0, 200, 255, 0, 0));
        build.master();
        g = build.generator("G");
        // Two tracks, so that track 1 exists for the row tests.
        vn_edit::setNumVoices(machine(), 2);
        pattern = &build.pattern(g, "P", 8);
        // Each column is group 1, track 0, a parameter index, and the machine's declaration for
        // that index.
        a = {1, 0, 0, machine().declaration(1, 0)};
        b = {1, 0, 1, machine().declaration(1, 1)};
        note = {1, 0, 2, machine().declaration(1, 2)};
    }

    Tvn_machine& machine() { return *song.MACHINES->ITEM[static_cast<std::size_t>(g)]; }
    std::vector<std::int32_t> rows(const vn_pattern_edit::Tvn_cellColumn& column) {
        std::vector<std::int32_t> values;
        for (std::int32_t r = 0; r < pattern->TICKS; ++r)
            values.push_back(pattern->GetValue(r, column.group, column.track, column.param));
        return values;
    }
    void fill(const vn_pattern_edit::Tvn_cellColumn& column, const std::vector<std::int32_t>& values) {
        for (std::size_t r = 0; r < values.size(); ++r)
            pattern->SetValue(static_cast<std::int32_t>(r), column.group, column.track, column.param,
                              values[r]);
    }

    vn_test::FakeSocket socket;
    Tvn_song song;
    vn_test::SongBuilder build{song, programFolder};
    int g = 0;
    Tvn_pattern* pattern = nullptr;
    vn_pattern_edit::Tvn_cellColumn a, b, note;
};

TEST_F(PatternEditTest, InterpolationDrawsALineHeldToTheRange) {
    ASSERT_NE(a.info, nullptr);
    fill(a, {0, 255, 255, 255, 100, 7, 7, 7});
    fill(b, {9, 9, 200, 9, 9, 9, 9, 0});
    // A column with no declaration is skipped without error.
    const vn_pattern_edit::Tvn_cellColumn undeclared{1, 0, 7, nullptr};
    vn_pattern_edit::interpolate(*pattern, {a, undeclared}, 0, 4);
    // Rows 0..4 run from 0 to 100 in steps of (100 - 0) / 4 = 25, and rows after the range are
    // untouched.
    EXPECT_EQ(rows(a), (std::vector<std::int32_t>{0, 25, 50, 75, 100, 7, 7, 7}));
    // Downwards, and an empty end counts as its value, held to the range.
    vn_pattern_edit::interpolate(*pattern, {b}, 2, 7);
    // From 200 at row 2 to 0 at row 7 is five steps of 40.
    EXPECT_EQ(rows(b), (std::vector<std::int32_t>{9, 9, 200, 160, 120, 80, 40, 0}));
    fill(b, {0, 9, 9, 255, 9, 9, 9, 9});
    vn_pattern_edit::interpolate(*pattern, {b}, 0, 3);
    // The empty end counts as 255, giving 0, 85, 170, 255, and the last is then held to the
    // maximum of 200.
    EXPECT_EQ(rows(b), (std::vector<std::int32_t>{0, 85, 170, 200, 9, 9, 9, 9}));
    // One row is no line.
    vn_pattern_edit::interpolate(*pattern, {a}, 5, 5);
    // A reversed range also changes nothing.
    vn_pattern_edit::interpolate(*pattern, {a}, 6, 5);
    EXPECT_EQ(rows(a)[5], 7);
}

TEST_F(PatternEditTest, SmoothingIsARunningMeanWithEmptyCellsAtTheMinimum) {
    fill(a, {80, 0, 0, 255, 200, 200, 200, 200});
    vn_pattern_edit::smooth(*pattern, {a}, 0, 3);
    // The first row of the range is kept, and each later row is pulled toward its predecessor's
    // result. The figures fit one eighth of the previous result plus seven eighths of the cell,
    // rounded: row 1 = 80/8 + 0 = 10. The empty row 3 counts as the minimum 0.
    EXPECT_EQ(rows(a), (std::vector<std::int32_t>{80, 10, 1, 0, 200, 200, 200, 200}));
    vn_pattern_edit::smooth(*pattern, {a}, 3, 7);
    // Row 3 starts the range with its 0, so row 4 = 0/8 + 200·7/8 = 175, and row 5 = (175 +
    // 1400)/8 ≈ 197.
    EXPECT_EQ(rows(a), (std::vector<std::int32_t>{80, 10, 1, 0, 175, 197, 200, 200}));
}

TEST_F(PatternEditTest, StepsStopAtTheRangeAndLeaveEmptyCells) {
    fill(a, {0, 200, 255, 50});
    vn_pattern_edit::plusMinusOne(*pattern, {a}, 0, 3, true);
    // Rows 4..7 were never filled and stay empty. Stepping up turns 0 into 1, holds 200 at the
    // maximum, and leaves the empty 255 alone.
    EXPECT_EQ(rows(a), (std::vector<std::int32_t>{1, 200, 255, 51, 255, 255, 255, 255}));
    fill(a, {0, 200, 255, 50});
    vn_pattern_edit::plusMinusOne(*pattern, {a}, 0, 3, false);
    EXPECT_EQ(rows(a), (std::vector<std::int32_t>{0, 199, 255, 49, 255, 255, 255, 255}));
}

TEST_F(PatternEditTest, RandomValuesStayInTheRangeAndNotesAreNotes) {
    // A fixed seed makes the random values repeatable.
    std::mt19937 random(12345);
    fill(a, {5, 255, 5, 255, 5, 255, 5, 255});
    vn_pattern_edit::randomise(*pattern, {a}, 0, 7, false, random);
    const std::vector<std::int32_t> values = rows(a);
    for (std::size_t r = 0; r < values.size(); ++r) {
        // With the flag false, empty cells stay empty and filled ones get values from 0 to 199.
        if (r % 2)
            EXPECT_EQ(values[r], 255) << r;
        else
            EXPECT_TRUE(values[r] >= 0 && values[r] < 200) << r;
    }
    for (int round = 0; round < 20; ++round) {
        // With the flag true, every cell gets a value, empty ones included. Note values keep their
        // low four bits between 1 and 12.
        vn_pattern_edit::randomise(*pattern, {a, note}, 0, 7, true, random);
        for (const std::int32_t value : rows(a))
            EXPECT_TRUE(value >= 0 && value < 200) << value;
        for (const std::int32_t value : rows(note)) {
            EXPECT_TRUE(value >= 1 && value < 0x9C) << value;
            EXPECT_TRUE(value % 16 >= 1 && value % 16 <= 12) << value;
        }
    }
}

TEST_F(PatternEditTest, RowInsertAndDeleteMoveEveryCellOfThePattern) {
    const vn_pattern_edit::Tvn_cellColumn track1{2, 1, 0, machine().declaration(2, 0)};
    fill(a, {1, 2, 3, 4, 5, 6, 7, 8});
    fill(track1, {11, 12, 13, 14, 15, 16, 17, 18});
    // Every column of every group shifts down from row 2. The new row is empty and the last row is
    // lost.
    vn_pattern_edit::insertRow(*pattern, 2);
    EXPECT_EQ(rows(a), (std::vector<std::int32_t>{1, 2, 255, 3, 4, 5, 6, 7}));
    EXPECT_EQ(rows(track1), (std::vector<std::int32_t>{11, 12, 255, 13, 14, 15, 16, 17}));
    // Deleting row 0 shifts every column up and leaves the last row empty.
    vn_pattern_edit::deleteRow(*pattern, 0);
    EXPECT_EQ(rows(a), (std::vector<std::int32_t>{2, 255, 3, 4, 5, 6, 7, 255}));
    EXPECT_EQ(rows(track1), (std::vector<std::int32_t>{12, 255, 13, 14, 15, 16, 17, 255}));
    // Inserting at the last row only empties that row, which is already empty here.
    vn_pattern_edit::insertRow(*pattern, 7);
    EXPECT_EQ(rows(a), (std::vector<std::int32_t>{2, 255, 3, 4, 5, 6, 7, 255}));
    // The note column's empty value is 0.
    EXPECT_EQ(rows(note)[7], 0);
}

TEST_F(PatternEditTest, ClearingEmptiesTheCellsAndPastingDropsWhatOverhangs) {
    fill(a, {1, 2, 3, 4, 5, 6, 7, 8});
    fill(b, {1, 2, 3, 4, 5, 6, 7, 8});
    // Rows 2..3 of a become empty; the column without a declaration is skipped.
    vn_pattern_edit::clear(*pattern, {a, {1, 0, 7, nullptr}}, 2, 3);
    EXPECT_EQ(rows(a), (std::vector<std::int32_t>{1, 2, 255, 255, 5, 6, 7, 8}));

    vn_cliptext::Tvn_pattBlock block;
    block.columns = 3;
    block.rows = 3;
    // The values are row by row: three rows of three columns.
    block.values = {10, 20, 30, 11, 21, 31, 12, 22, 32};
    // From row 6 only two rows and two columns fit, so the third row and the third column (30, 31,
    // 32) are dropped. The note column is not among the targets and stays 0.
    vn_pattern_edit::paste(*pattern, {a, b}, 6, block);
    EXPECT_EQ(rows(a), (std::vector<std::int32_t>{1, 2, 255, 255, 5, 6, 10, 11}));
    EXPECT_EQ(rows(b), (std::vector<std::int32_t>{1, 2, 3, 4, 5, 6, 20, 21}));
    EXPECT_EQ(rows(note)[6], 0);
}

} // namespace
