/*
 * Tests the pattern view by feeding it key and mouse events and checking the cells, cursor,
 * selection, log and song state that result. PatviewTest supplies the view, machine A and its
 * 16-row pattern, plus the cell, cursor and key helpers. PatviewClipTest routes the clipboard
 * through its text member, so copies can be read and pastes set as plain strings.
 * PatviewTransportTest builds a main form and counts how often its transport actions fire. Google
 * Test builds a new fixture for each test, but the steps inside one test build on the state the
 * earlier steps leave behind.
 */
#include "vn_patview_fixture.h"

#include "vantle_form.h"
#include "vn_edit.h"
#include "vn_gui_dialogs.h"
#include "vn_lcl.h"
#include "vn_machine.h"
#include "vn_sequence.h"
#include "vn_utils_clip.h"

#include <QAction>

#include <deque>
#include <map>
#include <random>
#include <string>

namespace {

using vn_patview_test::PatviewTest;

// Each case starts again at row 0, so entering a note must both store the key's value and advance
// the cursor one row. Q is one octave (0x10) above Z, and Key_1 stores 255, the value later cases
// treat as a note-off.
TEST_F(PatviewTest, NoteKeysByPhysicalPosition) {
    // One note key and the value it must store at the view's starting octave.
    struct Case {
        int qtKey;
        std::int32_t value;
    } cases[] = {{Qt::Key_Z, 0x31}, {Qt::Key_S, 0x32}, {Qt::Key_Q, 0x41},
                 {Qt::Key_I, 0x51}, {Qt::Key_P, 0x55}, {Qt::Key_1, 255}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.qtKey);
        cursorTo(0, NOTE);
        key(c.qtKey);
        EXPECT_EQ(cell(0, NOTE), c.value);
        EXPECT_EQ(view->cursorRow, 1);
    }
    // At octave 8, P gives 165, above MAXVAL ($9F): MAXVAL is stored.
    view->octave = 8;
    cursorTo(0, NOTE);
    key(Qt::Key_P);
    EXPECT_EQ(cell(0, NOTE), 0x9F);
    // A key that is no note key changes nothing and does not move.
    cursorTo(5, NOTE);
    // F is not among the note keys, so both the empty cell (0) and the cursor row must stay as
    // they were.
    key(Qt::Key_F);
    EXPECT_EQ(cell(5, NOTE), 0);
    EXPECT_EQ(view->cursorRow, 5);
    // The octave digit: $31 becomes $51 and the octave 5; empty and note-off cells stay.
    setCell(2, NOTE, 0x31);
    setCell(3, NOTE, 255);
    // The third argument selects the digit; digit 2 of the note column is the octave digit, so the
    // low nibble 1 is kept and the octave nibble becomes 5.
    cursorTo(2, NOTE, 2);
    key(Qt::Key_5);
    EXPECT_EQ(cell(2, NOTE), 0x51);
    EXPECT_EQ(view->octave, 5);
    // A note-off has no octave to replace, so 255 survives the digit.
    cursorTo(3, NOTE, 2);
    key(Qt::Key_7);
    EXPECT_EQ(cell(3, NOTE), 255);
    // On an empty cell the digit stores nothing and leaves the octave at 5, but the cursor still
    // advances from row 4 to row 5.
    cursorTo(4, NOTE, 2);
    key(Qt::Key_7);
    EXPECT_EQ(cell(4, NOTE), 0);
    EXPECT_EQ(view->octave, 5);
    EXPECT_EQ(view->cursorRow, 5);
    // Octave keys stay within 0..8.
    view->octave = 8;
    // Keypad * raises the octave and keypad / lowers it; at 8 and at 0 the keys leave the octave
    // unchanged.
    key(Qt::Key_Asterisk, Qt::KeypadModifier);
    EXPECT_EQ(view->octave, 8);
    view->octave = 0;
    key(Qt::Key_Slash, Qt::KeypadModifier);
    EXPECT_EQ(view->octave, 0);
}

// Digit 0 of a byte column is its high nibble, so A over 0x07 gives 0xA7, and digit 1 is the low
// nibble, so 3 over 0x07 gives 0x03.
TEST_F(PatviewTest, HexDigitsInByteWordAndSwitchColumns) {
    setCell(0, VEL, 0x07);
    cursorTo(0, VEL, 0);
    key(Qt::Key_A);
    EXPECT_EQ(cell(0, VEL), 0xA7);
    setCell(1, VEL, 0x07);
    cursorTo(1, VEL, 1);
    key(Qt::Key_3);
    EXPECT_EQ(cell(1, VEL), 0x03);
    cursorTo(2, VEL, 1); // empty ($FF): the digit lands on 0
    key(Qt::Key_5);
    EXPECT_EQ(cell(2, VEL), 0x05);
    // The empty $FF counts as 0 here, so F in the high nibble makes 0xF0, which is held to VOL's
    // MAXVAL of 0x80.
    cursorTo(3, VOL, 0); // above MAXVAL $80: MAXVAL
    key(Qt::Key_F);
    EXPECT_EQ(cell(3, VOL), 0x80);
    // In the switch column the digit 7 stores 1.
    cursorTo(4, ON, 0);
    key(Qt::Key_7);
    EXPECT_EQ(cell(4, ON), 1);
    // The word column has four digits, and digit 3 is the lowest; its empty value counts as 0, so
    // 9 gives 9.
    cursorTo(5, CUT, 3);
    key(Qt::Key_9);
    EXPECT_EQ(cell(5, CUT), 9);
    // The value reached the machine.
    EXPECT_EQ(machine(A).getParam(1, 0, 1), 9);
    // A letter beyond F is ignored.
    cursorTo(6, CUT, 3);
    key(Qt::Key_G);
    EXPECT_EQ(cell(6, CUT), machine(A).declaration(1, 1)->NOVAL);
    EXPECT_EQ(view->cursorRow, 6);
    // Edit step 0 keeps the row; edit step 4 at row 14 lands on the last row.
    key(Qt::Key_0, Qt::ControlModifier);
    cursorTo(6, CUT, 3);
    key(Qt::Key_1);
    EXPECT_EQ(view->cursorRow, 6);
    key(Qt::Key_4, Qt::ControlModifier);
    cursorTo(14, CUT, 3);
    key(Qt::Key_1);
    EXPECT_EQ(view->cursorRow, 15);
    // Full stop empties the cell.
    cursorTo(0, VEL);
    // In VEL the empty value is 0xFF.
    key(Qt::Key_Period);
    EXPECT_EQ(cell(0, VEL), 0xFF);
}

// VOL has two digits, so Right from digit 1 goes on to digit 0 of CUT, and Left from CUT digit 0
// comes back to VOL's last digit.
TEST_F(PatviewTest, MovementAndTheSelectionRule) {
    cursorTo(0, VOL);
    key(Qt::Key_Right);
    EXPECT_EQ(view->cursorDigit, 1);
    key(Qt::Key_Right);
    EXPECT_EQ(view->cursorColumn, CUT);
    EXPECT_EQ(view->cursorDigit, 0);
    key(Qt::Key_Left);
    EXPECT_EQ(view->cursorColumn, VOL);
    EXPECT_EQ(view->cursorDigit, 1);
    key(Qt::Key_Down, Qt::ShiftModifier);
    key(Qt::Key_Down, Qt::ShiftModifier);
    // Ctrl+Shift+End widens the selection to the last column, VEL, and keeps rows 0..2 from the
    // two Shift+Down presses.
    key(Qt::Key_End, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(view->selRowStart, 0);
    EXPECT_EQ(view->selRowEnd, 2);
    EXPECT_EQ(view->selColStart, VOL);
    EXPECT_EQ(view->selColEnd, VEL);
    // An unshifted move collapses the selection to the new cursor row, here from row 2 to row 1.
    key(Qt::Key_Up);
    EXPECT_EQ(view->selRowStart, 1);
    EXPECT_EQ(view->selRowEnd, 1);
    key(Qt::Key_End);
    EXPECT_EQ(view->cursorRow, 15);
    key(Qt::Key_Down);
    EXPECT_EQ(view->cursorRow, 15);
    // From row 15, PageUp lands on row 11, four rows up.
    key(Qt::Key_PageUp);
    EXPECT_EQ(view->cursorRow, 11);
    // Tab goes to the note column and back around.
    cursorTo(0, VOL);
    key(Qt::Key_Tab);
    EXPECT_EQ(view->cursorColumn, NOTE);
    // With one track there is no other note column, so Tab wraps round to the same NOTE.
    key(Qt::Key_Tab);
    EXPECT_EQ(view->cursorColumn, NOTE);
}

// Row r of VOL holds r, so each value shows where its row ended up after an insert or delete.
TEST_F(PatviewTest, RowsAndTracks) {
    for (int r = 0; r < 16; ++r)
        setCell(r, VOL, r);
    cursorTo(3, NOTE);
    // Insert empties row 3 and pushes rows 3..14 down; the value that was in row 15 is lost, and
    // the pattern still has 16 ticks.
    key(Qt::Key_Insert);
    EXPECT_EQ(cell(3, VOL), 0xFF);
    EXPECT_EQ(cell(4, VOL), 3);
    EXPECT_EQ(cell(15, VOL), 14);
    EXPECT_EQ(view->pattern()->TICKS, 16);
    // Delete pulls rows 4..15 back up and empties the last row, which the view logs.
    key(Qt::Key_Delete);
    EXPECT_EQ(cell(3, VOL), 3);
    EXPECT_EQ(cell(15, VOL), 0xFF);
    EXPECT_TRUE(log.contains(0, "Tvn_gui_patview: DelRow - setting last row to noVal..."));
    // Tracks: one to two, then refused; down to one, then refused.
    key(Qt::Key_Plus, Qt::ControlModifier | Qt::KeypadModifier);
    EXPECT_EQ(machine(A).VOICES, 2);
    EXPECT_EQ(view->columns.size(), 7u);
    EXPECT_TRUE(log.contains(1, "Adding Track - machine has maxTracks=2, you have 1 tracks already"));
    key(Qt::Key_Plus, Qt::ControlModifier | Qt::KeypadModifier);
    EXPECT_TRUE(log.contains(1, "Cannot add Track - machine has maxTracks=2, you have 2 tracks already"));
    // Column 6 belongs to the second track; once that track is deleted the table has 5 columns, so
    // the cursor is held to column 4.
    view->cursorColumn = 6;
    key(Qt::Key_Minus, Qt::ControlModifier | Qt::KeypadModifier);
    EXPECT_EQ(machine(A).VOICES, 1);
    EXPECT_EQ(view->columns.size(), 5u);
    EXPECT_EQ(view->cursorColumn, 4); // held to the table
    EXPECT_TRUE(log.contains(1, "Deleting Track - machine has maxTracks=2, you have 2 tracks already"));
    key(Qt::Key_Minus, Qt::ControlModifier | Qt::KeypadModifier);
    // Deleting the last remaining track is refused; this checks the newest message that
    // textsAtLeast(66) returns.
    EXPECT_EQ(log.textsAtLeast(66).back(),
              "Cannot delete Track - machine has minTracks=1, you have 1 tracks already");
}

// The cursor sets the selection's end row and column and selRowStart its first row, so the
// selection covers VOL rows 0..4.
TEST_F(PatviewTest, SelectionOperations) {
    // Interpolate rows 0..4 between $00 and $40.
    setCell(0, VOL, 0);
    setCell(4, VOL, 0x40);
    cursorTo(4, VOL);
    view->selRowStart = 0;
    key(Qt::Key_I, Qt::ControlModifier);
    for (int r = 0; r <= 4; ++r)
        EXPECT_EQ(cell(r, VOL), r * 0x10);
    // Plus at MAXVAL and minus at MINVAL write the same value back; empty cells stay.
    setCell(0, VOL, 0x80);
    setCell(1, VOL, 0);
    cursorTo(2, VOL);
    view->selRowStart = 0;
    // Shift+keypad + adds 1 to each selected cell in rows 0..2. Row 0 is already at 0x80, so it
    // stays; row 2 still holds 0x20 from the interpolation and becomes 0x21; row 5 lies outside
    // the selection.
    key(Qt::Key_Plus, Qt::ShiftModifier | Qt::KeypadModifier);
    EXPECT_EQ(cell(0, VOL), 0x80);
    EXPECT_EQ(cell(1, VOL), 1);
    EXPECT_EQ(cell(2, VOL), 0x21);
    EXPECT_EQ(cell(5, VOL), 0xFF);
    // Two decrements take row 1 from 1 to 0 and then hold it at 0.
    key(Qt::Key_Minus, Qt::ShiftModifier | Qt::KeypadModifier);
    key(Qt::Key_Minus, Qt::ShiftModifier | Qt::KeypadModifier);
    EXPECT_EQ(cell(1, VOL), 0);
    // Smoothing equal values keeps them.
    for (int r = 0; r < 4; ++r)
        setCell(r, VEL, 0x30);
    cursorTo(3, VEL);
    view->selRowStart = 0;
    // Ctrl+M smooths the selected cells.
    key(Qt::Key_M, Qt::ControlModifier);
    for (int r = 0; r < 4; ++r)
        EXPECT_EQ(cell(r, VEL), 0x30);
    // Randomise with Shift fills empty cells with valid values below MAXVAL.
    cursorTo(15, NOTE);
    view->selRowStart = 8;
    // Rows 8..15 of NOTE start empty. The low nibble of a note is its step within the octave, so
    // it must stay in 1..12.
    key(Qt::Key_R, Qt::ControlModifier | Qt::ShiftModifier);
    for (int r = 8; r < 16; ++r) {
        const std::int32_t v = cell(r, NOTE);
        EXPECT_GE(v, 1);
        EXPECT_LT(v, 0x9F);
        EXPECT_GE(v % 16, 1);
        EXPECT_LE(v % 16, 12);
    }
}

TEST_F(PatviewTest, SoloMutesTheOtherGeneratorsAndUnmutesAgain) {
    // The second generator uses machine A's file. Ctrl+L mutes it, but neither the soloed machine
    // A nor machine E.
    Tvn_machine& other = *program.song->MACHINES->Add(MT_GENERATOR, machine(A).FILENAME);
    key(Qt::Key_L, Qt::ControlModifier);
    EXPECT_TRUE(other.MUTED.load());
    EXPECT_FALSE(machine(A).MUTED.load());
    EXPECT_FALSE(machine(E).MUTED.load());
    key(Qt::Key_L, Qt::ControlModifier);
    EXPECT_FALSE(other.MUTED.load());
}

// Installs a clipboard hook that reads from and writes to text, then starts the clipboard through
// vn_utils. The hook that was there before is kept and put back in the destructor, so later tests
// get their old clipboard.
class PatviewClipTest : public PatviewTest {
protected:
    PatviewClipTest() {
        previous_ =
            vn_utils::setClipboardHook({[this] { return text; }, [this](const std::string& t) { text = t; }});
        vn_utils::clipStart();
    }
    ~PatviewClipTest() override { vn_utils::setClipboardHook(previous_); }
    // The clipboard's contents: copies are read from it, and tests set it before a paste.
    std::string text;

private:
    vn_utils::Tvn_clipboardHook previous_;
};

TEST_F(PatviewClipTest, CopyAndPasteReproduceTheBlock) {
    // The clipboard starts empty, so the first paste is refused with the [NONE] message.
    key(Qt::Key_V, Qt::ControlModifier);
    EXPECT_TRUE(log.contains(20, "Clipboard contains [NONE] data, not pattern data."));
    setCell(0, NOTE, 0x41);
    setCell(0, VEL, 0x80);
    setCell(2, NOTE, 255);
    setCell(2, VEL, 0x20);
    cursorTo(2, VEL);
    view->selColStart = NOTE;
    view->selRowStart = 0;
    // The copy writes PATT and then a header of two 8-digit hex fields, column count minus one and
    // row count minus one (here 1 and 2 for a 2x3 block). Each row follows as 8-digit cells; the
    // empty row 1 is written as note 0 and VEL FF.
    key(Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(text,
              "PATT\r\n0000000100000002\r\n0000004100000080\r\n00000000000000FF\r\n000000FF00000020\r\n");
    // Pasted at row 13, the block overhangs the last row: only rows 13..15 land.
    cursorTo(13, NOTE);
    key(Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(cell(13, NOTE), 0x41);
    EXPECT_EQ(cell(14, VEL), 0xFF);
    EXPECT_EQ(cell(15, VEL), 0x20);
    EXPECT_EQ(view->selRowEnd, 15);
    // At the last column the second column is dropped.
    cursorTo(5, VEL);
    key(Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(cell(5, VEL), 0x41);
    EXPECT_EQ(view->selColEnd, VEL + 1);
    // Cut empties what it copied.
    cursorTo(0, VEL);
    // The cursor alone is cut, so the header is 0 and 0 for one cell, and that cell holds 0x80.
    key(Qt::Key_X, Qt::ControlModifier);
    EXPECT_EQ(cell(0, VEL), 0xFF);
    EXPECT_EQ(text, "PATT\r\n0000000000000000\r\n00000080\r\n");
}

TEST_F(PatviewClipTest, HostileTextsLeaveThePatternAlone) {
    setCell(0, VOL, 0x11);
    // A header of 0x7FFFFFFF columns over one row with a short line; a header of two rows with
    // only one line; a bare PATT; a cell of seven digits. Each one must end in the incomplete-data
    // message and leave 0x11 in place.
    const std::string texts[] = {"PATT\r\n7FFFFFFF00000000\r\n00000000",
                                 "PATT\r\n0000000000000001\r\n00000022\r\n", "PATT",
                                 "PATT\r\n0000000000000000\r\n0000003"};
    for (const std::string& hostile : texts) {
        SCOPED_TRACE(hostile);
        text = hostile;
        cursorTo(0, VOL);
        // Clearing the log before each paste means the message checked comes from this paste.
        log.clear();
        key(Qt::Key_V, Qt::ControlModifier);
        EXPECT_EQ(cell(0, VOL), 0x11);
        EXPECT_TRUE(log.contains(20, "Clipboard data is incomplete."));
    }
}

TEST_F(PatviewClipTest, EmptyWordCellsTravelWithTheirNoValue) {
    // The word column's empty value is -1, and the copy writes it as FFFFFFFF.
    const std::int32_t noValue = machine(A).declaration(1, 1)->NOVAL;
    ASSERT_EQ(noValue, -1);
    setCell(1, CUT, 0x123);
    cursorTo(1, CUT);
    view->selRowStart = 0;
    key(Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(text, "PATT\r\n0000000000000001\r\nFFFFFFFF\r\n00000123\r\n");
    setCell(5, CUT, 7);
    cursorTo(5, CUT);
    // Pasting turns FFFFFFFF back into the empty value, which overwrites the 7 in row 5; the 0x123
    // lands in row 6.
    key(Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(cell(5, CUT), noValue);
    EXPECT_EQ(cell(6, CUT), 0x123);
}

// The same copied pair is pasted into each column in turn. The FFFFFFFF cell must become that
// column's own empty value, and the 1 must land below it, with no refusal logged.
TEST_F(PatviewClipTest, AnEmptyWordCellLandsEmptyInAnyColumn) {
    // Copied from the word column: an empty cell (-1) above a 1.
    setCell(1, CUT, 1);
    cursorTo(1, CUT);
    view->selRowStart = 0;
    key(Qt::Key_C, Qt::ControlModifier);
    ASSERT_EQ(text, "PATT\r\n0000000000000001\r\nFFFFFFFF\r\n00000001\r\n");
    struct Case {
        int column;
        std::int32_t empty;
    } cases[] = {{VOL, 0xFF}, {CUT, -1}, {ON, 255}, {NOTE, 0}, {VEL, 0xFF}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.column);
        setCell(4, c.column, 1);
        setCell(5, c.column, 0);
        cursorTo(4, c.column);
        log.clear();
        key(Qt::Key_V, Qt::ControlModifier);
        EXPECT_TRUE(log.textsAtLeast(20).empty());
        EXPECT_EQ(cell(4, c.column), c.empty);
        EXPECT_EQ(cell(5, c.column), 1);
    }
}

// Each case is a one-row paste at VOL with a single cell outside its parameter's range. The
// message names that cell with 1-based row and column and prints the range with the parameter's
// own digit count. Every other cell, including the one already in range, must stay untouched.
TEST_F(PatviewClipTest, AValueOutOfItsParametersRangeRefusesTheWholePaste) {
    struct Case {
        std::string cells; // one row from column VOL on
        const char* reason;
    };
    // In the fifth case the FF in ON is that column's empty value, so the refusal falls on the
    // note 0xA0, one above NOTE's 0x9F.
    const Case cases[] = {
        {"80000000",
         "Clipboard data has the value $80000000 in row 1, column 1: outside $00..$80 of parameter [Vol]."},
        {"0000001100001389",
         "Clipboard data has the value $1389 in row 1, column 2: outside $0000..$1388 of parameter [Cut]."},
        {"00000081",
         "Clipboard data has the value $81 in row 1, column 1: outside $00..$80 of parameter [Vol]."},
        {"00000011FFFFFFFE", "Clipboard data has the value $FFFFFFFE in row 1, column 2: outside "
                             "$0000..$1388 of parameter [Cut]."},
        {"0000001100000001000000FF000000A000000020",
         "Clipboard data has the value $0A0 in row 1, column 4: outside $001..$09F of parameter [Note]."},
        // An empty word cell next to a value out of range: still refused whole.
        {"FFFFFFFF00001389",
         "Clipboard data has the value $1389 in row 1, column 2: outside $0000..$1388 of parameter [Cut]."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cells);
        setCell(0, VOL, 0x22);
        setCell(0, CUT, 0x33);
        cursorTo(0, VOL);
        // Each cell is 8 hex characters; the five-cell case has 40, so the header announces
        // columns-1 = 4 and rows-1 = 0.
        const std::int32_t columns = static_cast<std::int32_t>(c.cells.size() / 8);
        text = "PATT\r\n" + vn_utils::intToHex(columns - 1, 8) + "00000000\r\n" + c.cells + "\r\n";
        log.clear();
        key(Qt::Key_V, Qt::ControlModifier);
        EXPECT_EQ(cell(0, VOL), 0x22);
        EXPECT_EQ(cell(0, CUT), 0x33);
        // A refused paste leaves the selection at the cursor. Beyond the one refusal,
        // textsAtLeast(21) must return nothing.
        EXPECT_EQ(view->selColEnd, VOL);
        EXPECT_TRUE(log.contains(20, c.reason));
        EXPECT_TRUE(log.textsAtLeast(21).empty());
    }
    // The bounds themselves, the no-values, a note-off and a cell that falls
    // outside the pattern go in or are dropped as before.
    cursorTo(15, VOL);
    // A 5-column, 2-row block at row 15. Row 1 holds VOL's maximum, CUT's empty value, 1, a
    // note-off and 0xFE, and all of them land. Row 2 starts with 80000000, which would be refused
    // if it landed, but it falls past row 15 and is dropped.
    text = "PATT\r\n0000000400000001\r\n00000080FFFFFFFF00000001000000FF000000FE\r\n"
           "80000000000013880000000000000000000000FF\r\n";
    log.clear();
    key(Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(cell(15, VOL), 0x80);
    EXPECT_EQ(cell(15, CUT), -1);
    EXPECT_EQ(cell(15, ON), 1);
    EXPECT_EQ(cell(15, NOTE), 255);
    EXPECT_EQ(cell(15, VEL), 0xFE);
    EXPECT_TRUE(log.textsAtLeast(20).empty());
}

// Headers that announce 0x7FFFFFFF columns or rows but carry almost no data must yield exactly one
// incomplete-data message, whichever column the cursor is in.
TEST_F(PatviewClipTest, AHugePattHeaderIsCutToTheEditorsColumnsAndRows) {
    setCell(0, VOL, 0x11);
    for (const int column : {VOL, CUT}) {
        for (const char* hostile :
             {"PATT\r\n7FFFFFFE00000000\r\n", "PATT\r\n000000007FFFFFFE\r\n00000000\r\n"}) {
            SCOPED_TRACE(hostile);
            text = hostile;
            cursorTo(0, column);
            log.clear();
            key(Qt::Key_V, Qt::ControlModifier);
            EXPECT_EQ(cell(0, VOL), 0x11);
            EXPECT_EQ(log.textsAtLeast(20), std::vector<std::string>{"Clipboard data is incomplete."});
        }
    }
    // A thousand columns over forty rows: the cells right of and below the
    // cursor take the block's first ones; the selection spans the whole block.
    text = "PATT\r\n000003E700000027\r\n";
    for (int row = 0; row < 40; ++row)
        text += "00000001" + std::string(8 * 999, '0') + "\r\n";
    // From (14, CUT), rows 14 and 15 take the block's first column, so CUT gets 1; VEL is the
    // block's fourth column and gets 0. The selection runs to CUT+999 and row 14+39.
    cursorTo(14, CUT);
    log.clear();
    key(Qt::Key_V, Qt::ControlModifier);
    EXPECT_TRUE(log.textsAtLeast(20).empty());
    EXPECT_EQ(cell(14, CUT), 1);
    EXPECT_EQ(cell(15, CUT), 1);
    EXPECT_EQ(cell(15, VEL), 0);
    EXPECT_EQ(view->selColEnd, CUT + 999);
    EXPECT_EQ(view->selRowEnd, 14 + 39);
}

// Seeded headers over a few rows of cells at every cursor cell: a paste is
// refused in one line and changes nothing, or leaves only values each cell's
// parameter takes.
TEST_F(PatviewClipTest, PattHeaderSweep) {
    // A fixed seed makes every round the same on each run, so a failure can be replayed.
    std::mt19937 random(43);
    const std::uint32_t edges[] = {0, 1, 2, 4, 0x7FFFFFFD, 0x7FFFFFFE, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF};
    // A pick of 0..8 takes one of the nine edge values, 9 takes a full 32-bit random value, and 10
    // or 11 take a small value 0..7.
    const auto header = [&]() -> std::uint32_t {
        const std::uint32_t pick = random() % 12;
        if (pick < std::size(edges))
            return edges[pick];
        return pick == 9 ? random() : random() % 8;
    };
    // The cell texts are zero, the word empty value, VOL's maximum, FF, one above CUT's maximum
    // and 80000000, so in-range, empty and out-of-range cells all turn up.
    const std::string values[] = {"00000000", "FFFFFFFF", "00000080", "000000FF", "00001389", "80000000"};
    const auto snapshot = [&] {
        std::vector<std::int32_t> cells;
        for (int row = 0; row < 16; ++row)
            for (int column = VOL; column <= VEL; ++column)
                cells.push_back(cell(row, column));
        return cells;
    };
    // Each of the 400 rounds adds 0..3 lines of 0..5 cells and pastes at a random row and one of
    // the five columns.
    for (int round = 0; round < 400; ++round) {
        std::string pasted =
            "PATT\r\n" + vn_utils::intToHex(header(), 8) + vn_utils::intToHex(header(), 8) + "\r\n";
        for (std::uint32_t line = random() % 4; line > 0; --line) {
            for (std::uint32_t value = random() % 6; value > 0; --value)
                pasted += values[random() % std::size(values)];
            pasted += "\r\n";
        }
        SCOPED_TRACE(pasted);
        const std::vector<std::int32_t> before = snapshot();
        text = pasted;
        cursorTo(static_cast<int>(random() % 16), static_cast<int>(random() % 5));
        log.clear();
        key(Qt::Key_V, Qt::ControlModifier);
        const std::vector<std::string> refusals = log.textsAtLeast(20);
        // At most one refusal may be logged, and a refused paste must leave every cell as it was.
        ASSERT_LE(refusals.size(), 1u);
        if (!refusals.empty()) {
            EXPECT_EQ(snapshot(), before);
        }
        // Refused or not, each cell must hold its parameter's NOVAL, a note-off in a note column,
        // or a value in MINVAL..MAXVAL.
        for (int row = 0; row < 16; ++row)
            for (int column = VOL; column <= VEL; ++column) {
                const auto& c = view->columns.at(static_cast<std::size_t>(column));
                const tvn_param_info& info = *machine(A).declaration(c.group, c.param);
                const std::int32_t value = cell(row, column);
                EXPECT_TRUE(value == info.NOVAL || (info.TYP == PT_NOTE && value == NOTE_OFF) ||
                            (value >= info.MINVAL && value <= info.MAXVAL))
                    << "row " << row << " column " << column << " holds " << value;
            }
    }
}

TEST_F(PatviewClipTest, ABlockSizeOutOfRangeIsOneLineAndNoBox) {
    setCell(0, VOL, 0x11);
    // Fields of 0x80000000, in columns or in rows, are refused with the size message before any
    // data is read. The 0x7FFFFFFE fields in the test above get past this check and fail as
    // incomplete.
    for (const char* hostile : {"PATT\r\n8000000000000000\r\n", "PATT\r\n0000000080000000\r\n"}) {
        SCOPED_TRACE(hostile);
        text = hostile;
        cursorTo(0, VOL);
        log.clear();
        key(Qt::Key_V, Qt::ControlModifier);
        EXPECT_EQ(cell(0, VOL), 0x11);
        EXPECT_EQ(log.textsAtLeast(20),
                  std::vector<std::string>{"Clipboard data announces a block size out of range."});
    }
}

TEST_F(PatviewTest, PlayingFromThePattern) {
    Tvn_song& song = *program.song;
    // An event from tick 16 to 48 on pattern 0. The song stands at tick 20, inside it.
    Tvn_event& event = *machine(A).SEQUENCES->Add()->EVENTS->Add(16, 48, 0);
    song.HOSTINFO.TICKPOS = 20;
    cursorTo(5, NOTE);
    // F6 starts playback at the event's start, 16. Shift+F6 starts at the cursor row instead, 16+5
    // = 21.
    key(Qt::Key_F6);
    EXPECT_TRUE(song.HOSTINFO.PLAYING);
    EXPECT_EQ(song.HOSTINFO.TICKPOS, 16);
    key(Qt::Key_F6, Qt::ShiftModifier);
    EXPECT_EQ(song.HOSTINFO.TICKPOS, 21);
    // Speed 0 plays from the event's start; a backward event (speed -1 from row 15).
    event.SPEED = 0;
    key(Qt::Key_F6, Qt::ShiftModifier);
    EXPECT_EQ(song.HOSTINFO.TICKPOS, 16);
    // Running backwards from offset 15, the event reaches row 5 after 15-5 = 10 ticks, at 16+10 =
    // 26.
    event.SPEED = -1;
    event.OFFSET = 15;
    key(Qt::Key_F6, Qt::ShiftModifier);
    EXPECT_EQ(song.HOSTINFO.TICKPOS, 26);
    // Found also when the song stands before the event (the forward search).
    song.HOSTINFO.TICKPOS = 2;
    event.SPEED = 1;
    event.OFFSET = 0;
    key(Qt::Key_F6);
    EXPECT_EQ(song.HOSTINFO.TICKPOS, 16);
}

TEST_F(PatviewTest, DeletingAPatternRepointsTheMovedOne) {
    // Patterns 0 (the fixture's), 1 (second) and 2 (third), with one event on pattern 0 and one on
    // pattern 2.
    Tvn_pattern* second = machine(A).PATTERNS->Add("01", 8);
    Tvn_pattern* third = machine(A).PATTERNS->Add("02", 4);
    tvn_events& events = *machine(A).SEQUENCES->Add()->EVENTS;
    events.Add(0, 16, 0);
    events.Add(16, 20, 2);
    view->setPattern(&machine(A), pattern);
    // Deleting pattern 0 moves the last pattern into its slot, so ITEM[0] becomes third while the
    // view moves to second. The event on pattern 0 is removed, and the event for pattern 2 now
    // names index 0.
    key(Qt::Key_Delete, Qt::ControlModifier);
    ASSERT_EQ(machine(A).PATTERNS->NUM, 2);
    EXPECT_EQ(machine(A).PATTERNS->ITEM[0].get(), third);
    EXPECT_EQ(view->pattern(), second);
    ASSERT_EQ(events.NUM, 1);
    EXPECT_EQ(events.ITEM[0]->PATTERN, 0); // the moved pattern's event follows it
    // Two more deletes empty the list; the view then has no pattern but keeps machine A.
    key(Qt::Key_Delete, Qt::ControlModifier);
    key(Qt::Key_Delete, Qt::ControlModifier);
    EXPECT_EQ(view->pattern(), nullptr);
    EXPECT_EQ(view->machine(), &machine(A));
}

TEST_F(PatviewTest, NewPatternAndPatternProperties) {
    std::deque<std::string> answers = {"4", "Short"};
    // The presenter hands out the queued answers in order, the length first and then the name.
    vn_gui_dialogs::setInputPresenter([&](const std::string&, const std::string&, const std::string&) {
        std::optional<std::string> answer = answers.front();
        answers.pop_front();
        return answer;
    });
    cursorTo(10, NOTE);
    // Ctrl+Return adds a 4-row pattern named Short and shows it, and the cursor at row 10 is held
    // to that pattern's last row, 3.
    key(Qt::Key_Return, Qt::ControlModifier);
    ASSERT_EQ(machine(A).PATTERNS->NUM, 2);
    EXPECT_EQ(view->pattern(), machine(A).PATTERNS->ITEM[1].get());
    EXPECT_EQ(view->pattern()->NAME, "Short");
    EXPECT_EQ(view->cursorRow, 3);
    // Properties of the first pattern: 16 rows become 8; a forward event ends at
    // 8 ticks, a backward one (offset 12, speed -2) after 6, a speed-0 one stays.
    view->setPattern(&machine(A), pattern);
    tvn_events& events = *machine(A).SEQUENCES->Add()->EVENTS;
    events.Add(0, 16, 0);
    Tvn_event* backward = events.Add(32, 48, 0);
    backward->SPEED = -2;
    backward->OFFSET = 12;
    Tvn_event* still = events.Add(64, 80, 0);
    still->SPEED = 0;
    answers = {"8", "Renamed"};
    // Ctrl+Backspace edits the shown pattern. Going from 16 rows to 8, the forward event ends at
    // 0+8. The backward one starts at offset 12 and moves 2 rows a tick, so it reaches row 0 after
    // 6 ticks and ends at 32+6 = 38. The speed-0 event keeps its 80.
    key(Qt::Key_Backspace, Qt::ControlModifier);
    EXPECT_EQ(pattern->TICKS, 8);
    EXPECT_EQ(pattern->NAME, "Renamed");
    ASSERT_EQ(events.NUM, 3);
    EXPECT_EQ(events.ITEM[0]->TICKOFF, 8u);
    EXPECT_EQ(events.ITEM[1]->TICKOFF, 38u);
    EXPECT_EQ(events.ITEM[2]->TICKOFF, 80u);
    // A length that is no number changes nothing.
    answers = {"lots"};
    key(Qt::Key_Backspace, Qt::ControlModifier);
    EXPECT_EQ(pattern->TICKS, 8);
    // The presenter holds a reference to answers, so it is cleared before the deque goes out of
    // scope.
    vn_gui_dialogs::setInputPresenter(nullptr);
}

TEST_F(PatviewTest, MouseClicksDragsAndScrub) {
    using namespace vn_test_input;
    // y = 20 is the first grid line; 12 pixels into Vol is its digit 1.
    press(view.get(), QPoint(52, 20));
    release(view.get(), QPoint(52, 20));
    EXPECT_EQ(view->cursorRow, 0);
    EXPECT_EQ(view->cursorColumn, VOL);
    EXPECT_EQ(view->cursorDigit, 1);
    // Left of the first column picks the first; a left drag selects from the press cell.
    press(view.get(), QPoint(70, 36));
    move(view.get(), QPoint(125, 84), Qt::LeftButton);
    release(view.get(), QPoint(125, 84));
    EXPECT_EQ(view->selColStart, CUT);
    EXPECT_EQ(view->selRowStart, 1);
    EXPECT_EQ(view->selColEnd, NOTE);
    EXPECT_EQ(view->selRowEnd, 4);
    // A middle drag of 40 pixels down moves topRow up by 2 and carries 8 pixels.
    view->topRow = 5;
    // 40 pixels is two full rows with 8 pixels left over. topRow drops from 5 to 3, and lastY
    // keeps 140-8 = 132 so the remainder counts toward the next row.
    press(view.get(), QPoint(100, 100), Qt::MiddleButton);
    move(view.get(), QPoint(100, 140), Qt::MiddleButton);
    EXPECT_EQ(view->topRow, 3);
    EXPECT_EQ(view->lastY, 132);
    release(view.get(), QPoint(100, 140), Qt::MiddleButton);
    // A right drag in the gutter moves the song with the row.
    view->topRow = 0;
    machine(A).SEQUENCES->Add()->EVENTS->Add(32, 48, 0);
    program.song->HOSTINFO.TICKPOS = 33;
    // The event starts at tick 32. Pressing in the gutter leaves the song at 33, and dragging to
    // row 4 moves it to 32+4 = 36.
    press(view.get(), QPoint(10, 36), Qt::RightButton);
    EXPECT_EQ(program.song->HOSTINFO.TICKPOS, 33);
    move(view.get(), QPoint(10, 84), Qt::RightButton);
    EXPECT_EQ(program.song->HOSTINFO.TICKPOS, 36);
    release(view.get(), QPoint(10, 84), Qt::RightButton);
    // Both buttons draw values: MINVAL at the column's left edge, MAXVAL at its right.
    cursorTo(0, VOL);
    press(view.get(), QPoint(41, 20));
    // Holding both buttons draws into the row under the pointer: x = 40 at row 2 stores VOL's
    // minimum and x = 56 at row 3 its maximum.
    move(view.get(), QPoint(40, 52), Qt::LeftButton | Qt::RightButton);
    EXPECT_EQ(cell(2, VOL), 0);
    move(view.get(), QPoint(56, 68), Qt::LeftButton | Qt::RightButton);
    EXPECT_EQ(cell(3, VOL), 0x80);
    release(view.get(), QPoint(56, 68));
}

} // namespace

namespace {

// Builds a main form with its update timer off and hooks it into program. A counter is connected
// to each transport action so the tests can see which of them the view's keys fire.
class PatviewTransportTest : public PatviewTest {
protected:
    PatviewTransportTest() {
        programFolder.makeFolder("Gear");
        form = std::make_unique<Tvantle_form>(false);
        form->updateTimer->setEnabled(false);
        program.form = form.get();
        for (QAction* action : {form->playAction, form->speedTapAction, form->speedStartAction,
                                form->speedDelayAction, form->speedSkipAction})
            QObject::connect(action, &QAction::triggered, [this, action] { ++triggered[action]; });
    }
    // The view goes first while the form still exists, and program.form is cleared before the form
    // is destroyed.
    ~PatviewTransportTest() override {
        view.reset();
        program.form = nullptr;
        form.reset();
    }
    std::unique_ptr<Tvantle_form> form;
    // How many times each watched action has fired.
    std::map<QAction*, int> triggered;
};

TEST_F(PatviewTransportTest, KeysRunTheMainWindowsActions) {
    Tvn_song& song = *program.song;
    machine(A).SEQUENCES->Add()->EVENTS->Add(16, 48, 0);
    song.HOSTINFO.TICKPOS = 20;
    cursorTo(3, NOTE);
    // Space fires the play action once and starts from the cursor row inside the event, 16+3 = 19.
    // A second Space stops playback without firing the action again.
    key(Qt::Key_Space);
    EXPECT_EQ(triggered[form->playAction], 1);
    EXPECT_TRUE(song.HOSTINFO.PLAYING);
    EXPECT_EQ(song.HOSTINFO.TICKPOS, 19);
    key(Qt::Key_Space);
    EXPECT_FALSE(song.HOSTINFO.PLAYING);
    EXPECT_EQ(triggered[form->playAction], 1);
    // Ctrl+Space is the external-sync tap; with Alt a tempo tap comes first.
    form->lastExtStamp = 0;
    // Ctrl+Space sets the external-sync stamp without a tempo tap. With Alt added, the tempo tap
    // also fires, and playback stays stopped.
    key(Qt::Key_Space, Qt::ControlModifier);
    EXPECT_NE(form->lastExtStamp, 0);
    EXPECT_EQ(triggered[form->speedTapAction], 0);
    form->lastExtStamp = 0;
    key(Qt::Key_Space, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_EQ(triggered[form->speedTapAction], 1);
    EXPECT_NE(form->lastExtStamp, 0);
    EXPECT_FALSE(song.HOSTINFO.PLAYING);
    // Ctrl+Alt with Return, Up and Down fire the start, delay and skip actions once each, and the
    // cursor stays on row 3.
    key(Qt::Key_Return, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_EQ(triggered[form->speedStartAction], 1);
    key(Qt::Key_Up, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_EQ(triggered[form->speedDelayAction], 1);
    key(Qt::Key_Down, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_EQ(triggered[form->speedSkipAction], 1);
    EXPECT_EQ(view->cursorRow, 3);
    // F6 plays without the play action.
    key(Qt::Key_F6);
    EXPECT_EQ(triggered[form->playAction], 1);
    EXPECT_TRUE(song.HOSTINFO.PLAYING);
}

} // namespace
