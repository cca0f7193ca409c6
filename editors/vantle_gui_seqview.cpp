/*
 * Edits the song arrangement with time running downward and one column per sequence; each row
 * covers zoom_ ticks, starting at topTick_. The cursor is a column and tick pair. The selection
 * runs from an anchor to a corner, and setCorner() and setSelection() convert between the two
 * forms. buildColumns() runs at the start of rendering, the timer, the mouse handlers and
 * openPattern(), so every stored column index is clamped to the current machines before it is
 * used. render() draws into bitmap_ in a fixed order: rows, header, events, ruler numbers, loop
 * and selection, then the pattern list. Paint() then copies the result to the screen. timerTick()
 * draws the play bar and position readout straight onto the widget, and it scrolls after playback
 * when follow is on.
 */
#include "vantle_gui_seqview.h"

#include "vantle_gui.h"
#include "vantle_gui_popup.h"
#include "vn_atomic.h"
#include "vn_binding.h"
#include "vn_edit.h"
#include "vn_grid.h"
#include "vn_lcl.h"
#include "vn_machine.h"
#include "vn_machines.h"
#include "vn_pattern.h"
#include "vn_seq_edit.h"
#include "vn_sequence.h"
#include "vn_song.h"
#include "vn_transport.h"
#include "vn_utils.h"
#include "vn_view.h"
#include "vn_view_frame.h"

#include <algorithm>
#include <limits>
#include <string>

using namespace vn_seq_geometry;

namespace {

Tvn_song* programSong() {
    return vantle_gui::program().song.get();
}

// This is true only when a song exists with a machine list holding at least one machine. The mouse
// handlers check it before using any column.
bool hasMachines(const Tvn_song* song) {
    return song && song->MACHINES && song->MACHINES->NUM > 0;
}

} // namespace

Tvn_gui_seqview::Tvn_gui_seqview(QObject* owner) : Tvn_gui_viewbase(owner) {
    vn_utils::put(0, "Tvn_gui_seqview.Create - 0a");
    popup_ = new Tvn_popup(this);
    // The menu item flips settings.seqFollow, which timerTick() reads on every tick.
    popup_->Add(popup_->addItem(
        "Toggle &Follow", true,
        [](QObject*) {
            Tvn_gui_settings& settings = vantle_gui::program().settings;
            settings.seqFollow = !settings.seqFollow;
        },
        0));
    setPopupMenu(popup_);
    const Tvn_song* song = programSong();
    // Without a song, the zoom starts at 1 tick per row.
    zoom_ = song ? initialZoom(song->HOSTINFO) : 1;
    setColor(vn_utils::COL[3]);
    vn_utils::put(0, "Tvn_gui_seqview.Create - 1");
    SetBounds(0, 0, 100, 100);
    bitmap_.SetSize(Width(), Height());
    vn_utils::put(0, "Tvn_gui_seqview.Create - 2");
    buildColumns();
    vn_utils::put(0, "Tvn_gui_seqview.Create - 3");
    timer_ = vn_view::makeViewTimer(this, [this] { timerTick(); });
    vn_utils::put(0, "Tvn_gui_seqview.Create - end");

    // The columns follow the machines at once, so no key or click meets a
    // column of a machine that is gone.
    vantle_gui::Tvn_program& program = vantle_gui::program();
    // Rebuilding the columns also clamps the cursor, the anchor and the selection to the new
    // column count.
    const auto rebuild = [this] {
        buildColumns();
        Invalidate();
    };
    connect(&program, &vantle_gui::Tvn_program::machinesChanged, this, rebuild);
    connect(&program, &vantle_gui::Tvn_program::machineDeleted, this, rebuild);
    connect(&program, &vantle_gui::Tvn_program::machinesSwapped, this, rebuild);
    connect(&program, &vantle_gui::Tvn_program::patternsChanged, this, [this] { Invalidate(); });
}

// ---- Columns, cursor and selection ------------------------------------------------

void Tvn_gui_seqview::buildColumns() {
    const Tvn_song* song = programSong();
    columns_ = song ? vn_seq_geometry::buildColumns(*song) : std::vector<Tvn_seq_column>{};
    // Taking the maximum with 0 keeps the upper bound of each clamp from falling below its lower
    // bound when there are no columns, so every index falls to 0.
    const std::int32_t last = std::max(lastColumn(), 0);
    cursorColumn_ = std::clamp(cursorColumn_, 0, last);
    anchorColumn_ = std::clamp(anchorColumn_, 0, last);
    selection_.colStart = std::clamp(selection_.colStart, 0, last);
    // colEnd is clamped between colStart and the last column, so the start never comes after the
    // end.
    selection_.colEnd = std::clamp(selection_.colEnd, selection_.colStart, last);
}

Tvn_sequence* Tvn_gui_seqview::sequenceOf(std::int32_t column) const {
    if (!validColumn(column))
        return nullptr;
    const Tvn_seq_column& c = columns_[static_cast<std::size_t>(column)];
    return vn_binding::sequenceAt(programSong(), c.machine, c.sequence);
}

Tvn_machine* Tvn_gui_seqview::machineOf(std::int32_t column) const {
    const Tvn_song* song = programSong();
    if (!validColumn(column) || !song)
        return nullptr;
    const std::int32_t m = columns_[static_cast<std::size_t>(column)].machine;
    // The machine index is checked again against the song's current machine count, besides the
    // column check.
    if (m < 0 || m >= song->MACHINES->NUM)
        return nullptr;
    return song->MACHINES->ITEM[static_cast<std::size_t>(m)].get();
}

std::int64_t Tvn_gui_seqview::heldTick(std::int64_t tick) {
    // Every tick the view stores is held between 0 and LAST_TICK.
    return std::clamp<std::int64_t>(tick, 0, LAST_TICK);
}

void Tvn_gui_seqview::setTopTick(std::int64_t tick) {
    topTick_ = heldTick(tick);
}

void Tvn_gui_seqview::setCursor(std::int32_t column, std::int64_t tick) {
    cursorColumn_ = std::clamp(column, 0, std::max(lastColumn(), 0));
    cursorTick_ = heldTick(tick);
}

void Tvn_gui_seqview::setZoom(std::int32_t zoom) {
    // The zoom is the number of ticks per row, held between 1 and MAX_ZOOM.
    zoom_ = std::clamp(zoom, 1, MAX_ZOOM);
}

void Tvn_gui_seqview::setCorner(std::int32_t column, std::int64_t tick) {
    cornerTick_ = tick;
    selection_.colStart = std::min(anchorColumn_, column);
    selection_.colEnd = std::max(anchorColumn_, column);
    selection_.tickStart = std::min(anchorTick_, tick);
    // The end of the selection includes the whole row at the later tick. With anchor 96, tick 192
    // and zoom 48, the selection runs from 96 to 240.
    selection_.tickEnd = std::max(anchorTick_, tick) + zoom_;
}

// With anchor set, the selection restarts at the cursor. Without it, as on a Shift click, the
// selection grows from the anchor that was kept.
void Tvn_gui_seqview::followSelection(bool anchor) {
    if (anchor) {
        anchorColumn_ = cursorColumn_;
        anchorTick_ = cursorTick_;
    }
    setCorner(cursorColumn_, cursorTick_);
}

void Tvn_gui_seqview::setSelection(const Tvn_selection& selection) {
    const std::int32_t last = std::max(lastColumn(), 0);
    // A reversed selection is put in order. Columns 3 to 1 become 1 to 3, and ticks are handled
    // the same way.
    selection_.colStart = std::clamp(std::min(selection.colStart, selection.colEnd), 0, last);
    selection_.colEnd = std::clamp(std::max(selection.colStart, selection.colEnd), 0, last);
    selection_.tickStart = heldTick(std::min(selection.tickStart, selection.tickEnd));
    selection_.tickEnd = heldTick(std::max(selection.tickStart, selection.tickEnd));
    anchorColumn_ = selection_.colStart;
    anchorTick_ = selection_.tickStart;
    // This undoes setCorner()'s extra row: the corner is the start of the last row, but never
    // before tickStart.
    cornerTick_ = std::max(selection_.tickEnd - zoom_, selection_.tickStart);
}

// ---- Drawing ----------------------------------------------------------------------

int Tvn_gui_seqview::yHeld(std::int64_t tick) const {
    // The y position is held to just outside the bitmap, from -2 to height + 2. Loop and selection
    // edges that lie off screen then stay hidden instead of taking huge coordinates.
    return static_cast<int>(
        std::clamp<std::int64_t>(yOfTick(tick, topTick_, zoom_), -2, std::int64_t{bitmap_.Height()} + 2));
}

void Tvn_gui_seqview::Resize() {
    Tvn_gui_viewbase::Resize();
    bitmap_.SetSize(Width(), Height());
    // The info box starts 71 pixels from the right edge. drawPatternList() later sets its bottom
    // to fit the number of lines.
    infoRect_.Left = Width() - 71;
    infoRect_.Top = 21;
    infoRect_.Right = infoRect_.Left + 64;
    infoRect_.Bottom = infoRect_.Top + 28;
}

void Tvn_gui_seqview::Paint() {
    render();
    // The picture is opaque: a plain copy shows it as drawing it over would.
    const TRect all = Rect(0, 0, bitmap_.Width(), bitmap_.Height());
    Canvas().CopyRect(all, bitmap_.Canvas, all);
}

void Tvn_gui_seqview::render() {
    buildColumns();
    // The bitmap is resized again if the widget has changed size since the last Resize().
    if (bitmap_.Width() != Width() || bitmap_.Height() != Height())
        bitmap_.SetSize(Width(), Height());
    Tvn_canvas& canvas = bitmap_.Canvas;
    const Tvn_canvas::Painting painting(canvas); // one painter for every text of the frame
    const Tvn_gui_settings& settings = vantle_gui::program().settings;
    const int height = bitmap_.Height();
    // Keep the cursor in sight while the editor has the focus.
    if (focused) {
        const std::int64_t lastRow = lastRowTick(height, topTick_, zoom_);
        // The top moves by whole rows only. With top 480, cursor 240 and zoom 48, the top drops by
        // 240 / 48 * 48 = 240 to 240. With a cursor less than one row below the last row, the step
        // rounds to 0.
        if (cursorTick_ <= topTick_)
            topTick_ -= (topTick_ - cursorTick_) / zoom_ * zoom_;
        else if (cursorTick_ + 2 >= lastRow)
            topTick_ += (cursorTick_ - lastRow) / zoom_ * zoom_;
        topTick_ = heldTick(topTick_);
    }
    canvas.Font.Name = "Arial";
    canvas.Font.setSize(8);
    canvas.Font.Color = vn_utils::COL[0];
    canvas.Pen.Width = 1;
    canvas.Brush.Style = bsSolid;
    // Without measure shading, everything right of x 5 is cleared, and drawRows() then shades only
    // the ruler.
    if (!settings.showMeasures) {
        canvas.Brush.Color = vn_utils::COL[3];
        canvas.FillRect(5, 0, bitmap_.Width(), height);
    }
    const Tvn_song* song = programSong();
    if (!song) {
        canvas.Brush.Color = vn_utils::COL[3];
        canvas.FillRect(0, 0, bitmap_.Width(), height);
        return;
    }
    drawRows(canvas, *song);
    drawHeader(canvas, *song);
    // With no columns, drawing stops after the header, because the later steps index
    // columns_.back().
    if (columns_.empty())
        return;
    // drawEvents() returns the latest event end it saw, but never less than topTick_. That value
    // limits how far down the ruler numbers run.
    drawRulerNumbers(canvas, drawEvents(canvas, *song));
    drawLoopAndSelection(canvas, *song);
    canvas.Brush.Style = bsSolid;
    canvas.Pen.Color = vn_utils::COL[0];
    drawPatternList(canvas);
}

void Tvn_gui_seqview::drawRows(Tvn_canvas& canvas, const Tvn_song& song) {
    const bool whole = vantle_gui::program().settings.showMeasures;
    const std::int64_t measure = vn_grid::ticksPerMeasure(song.HOSTINFO);
    const int height = bitmap_.Height();
    std::int64_t t = topTick_;
    // Row shading follows the tick at the top of each row. With a 384-tick measure, tick 6144 gets
    // COL[1] as a multiple of 16 measures, and tick 1536 gets COL[2] as a multiple of 4 measures.
    for (int y = ROW_HEIGHT; y <= height; y += ROW_HEIGHT, t += zoom_) {
        if (t % (16 * measure) == 0)
            canvas.Brush.Color = vn_utils::COL[1];
        else if (t % (4 * measure) == 0)
            canvas.Brush.Color = vn_utils::COL[2];
        else
            canvas.Brush.Color = vn_utils::COL[3];
        canvas.FillRect(0, y, whole ? bitmap_.Width() : RULER_WIDTH, y + ROW_HEIGHT);
    }
}

void Tvn_gui_seqview::drawHeader(Tvn_canvas& canvas, const Tvn_song& song) {
    const int height = bitmap_.Height();
    canvas.Pen.Color = vn_utils::COL[0];
    canvas.Brush.Color = vn_utils::COL[3];
    canvas.FillRect(0, 0, RULER_WIDTH, ROW_HEIGHT);
    canvas.Rectangle(RULER_WIDTH, 0, bitmap_.Width(), ROW_HEIGHT);
    if (columns_.empty())
        return;
    // A dividing line runs between the ruler and the first column, down the whole height.
    canvas.Line(RULER_WIDTH, 0, RULER_WIDTH, height);
    for (const Tvn_seq_column& column : columns_) {
        const Tvn_machine& machine = *song.MACHINES->ITEM[static_cast<std::size_t>(column.machine)];
        canvas.Brush.Color = machine.COL;
        canvas.FillRect(column.x + 1, 0, column.x + COLUMN_WIDTH, ROW_HEIGHT);
        // Names are centred by assuming 5 pixels per character. The length is capped at 1000 so it
        // stays in int range. A 6-character name starts (COLUMN_WIDTH - 30) / 2 pixels into the
        // column.
        const int length = static_cast<int>(std::min<std::size_t>(machine.NAME.size(), 1000));
        canvas.TextOut(column.x + (COLUMN_WIDTH - 5 * length) / 2, 0, machine.NAME);
        canvas.Line(column.x + COLUMN_WIDTH, 0, column.x + COLUMN_WIDTH, height);
    }
}

std::int64_t Tvn_gui_seqview::drawEvents(Tvn_canvas& canvas, const Tvn_song& song) {
    const bool blocks = vantle_gui::program().settings.showPatternLength;
    const int height = bitmap_.Height();
    std::int64_t maxTick = topTick_;
    canvas.Pen.Color = vn_utils::COL[1];
    for (std::size_t c = 0; c < columns_.size(); ++c) {
        const Tvn_seq_column& column = columns_[c];
        const Tvn_machine& machine = *song.MACHINES->ITEM[static_cast<std::size_t>(column.machine)];
        const Tvn_sequence* sequence = sequenceOf(static_cast<std::int32_t>(c));
        canvas.Brush.Color = machine.COL;
        canvas.Brush.Style = bsSolid;
        canvas.Font.Color = vn_utils::COL[0];
        canvas.Pen.Color = vn_utils::COL[1];
        const tvn_events& events = *sequence->EVENTS;
        // Events are drawn from last to first, so where events overlap, the earlier one is drawn
        // over the later.
        for (std::int32_t i = std::min(events.NUM, static_cast<std::int32_t>(events.ITEM.size())) - 1; i >= 0;
             --i) {
            const Tvn_event& event = *events.ITEM[static_cast<std::size_t>(i)];
            const std::int64_t tickOn = loadRelaxed(event.TICKON);
            const std::int64_t tickOff = loadRelaxed(event.TICKOFF);
            // The maximum takes every event into account, including those off screen.
            maxTick = std::max(maxTick, tickOff);
            const std::int64_t y1 = yOfTick(tickOn, topTick_, zoom_);
            const std::int64_t y2 = yOfTick(tickOff, topTick_, zoom_);
            // An event is skipped if it ends at or above the header or starts at or below the
            // bottom edge. The rest are clamped to the visible area.
            if (y2 <= ROW_HEIGHT || y1 >= height)
                continue;
            const int top = static_cast<int>(std::clamp<std::int64_t>(y1, ROW_HEIGHT, height));
            const int bottom = static_cast<int>(std::clamp<std::int64_t>(y2, ROW_HEIGHT, height));
            // With showPatternLength set, each event is outlined as a whole block. Otherwise only
            // a line at its end is drawn.
            if (blocks)
                canvas.Rectangle(column.x, top, column.x + COLUMN_WIDTH, bottom);
            else
                canvas.Line(column.x, bottom, column.x + COLUMN_WIDTH, bottom);
            // An event naming no pattern gets no label; the label leaves the outline.
            if (const Tvn_pattern* pattern = vn_seq_edit::patternOf(machine, loadRelaxed(event.PATTERN))) {
                canvas.Brush.Style = bsClear;
                canvas.TextRect(Rect(column.x, top, column.x + COLUMN_WIDTH, bottom), column.x + 4, top,
                                pattern->NAME +
                                    eventSuffix(loadRelaxed(event.SPEED), loadRelaxed(event.OFFSET)));
                canvas.Brush.Style = bsSolid;
            }
        }
        // The cursor cell is drawn after its column's events, so it sits on top of them.
        if (static_cast<std::int32_t>(c) == cursorColumn_)
            drawCursorCell(canvas, song, column);
    }
    return maxTick;
}

void Tvn_gui_seqview::drawCursorCell(Tvn_canvas& canvas, const Tvn_song& song, const Tvn_seq_column& column) {
    const int y = toDrawing(yOfTick(cursorTick_, topTick_, zoom_));
    // The cursor cell is highlighted in COL[5] while the editor has focus and in COL[4] otherwise.
    canvas.Brush.Color = focused ? vn_utils::COL[5] : vn_utils::COL[4];
    canvas.Brush.Style = bsSolid;
    canvas.FillRect(column.x + 1, y + 1, column.x + COLUMN_WIDTH, y + ROW_HEIGHT);
    canvas.Font.Color = vn_utils::COL[0];
    std::string text = "...";
    const Tvn_sequence* sequence = sequenceOf(cursorColumn_);
    if (const Tvn_event* event = sequence ? vn_edit::eventAt(*sequence->EVENTS, cursorTick_) : nullptr) {
        const Tvn_machine& machine = *song.MACHINES->ITEM[static_cast<std::size_t>(column.machine)];
        const Tvn_pattern* pattern = vn_seq_edit::patternOf(machine, loadRelaxed(event->PATTERN));
        // At an event's first tick the cell shows the pattern name, or nothing if the event names
        // no pattern. Inside an event it shows ":". Both cases add the speed and offset suffix,
        // and an empty spot keeps "...".
        text = loadRelaxed(event->TICKON) == cursorTick_ ? (pattern ? pattern->NAME : std::string()) : ":";
        text += eventSuffix(loadRelaxed(event->SPEED), loadRelaxed(event->OFFSET));
    }
    canvas.TextOut(column.x + 4, y, text);
}

void Tvn_gui_seqview::drawRulerNumbers(Tvn_canvas& canvas, std::int64_t maxTick) {
    // On the ruler's own shading.
    canvas.Brush.Style = bsClear;
    canvas.Font.Color = vn_utils::COL[0];
    std::int64_t t = topTick_;
    // Numbers are right-aligned to x 58 at 5 pixels per digit, so "384" starts at 43. They stop at
    // maxTick or at the bottom of the bitmap.
    for (int y = ROW_HEIGHT; t < maxTick && y <= bitmap_.Height(); y += ROW_HEIGHT, t += zoom_) {
        const std::string number = std::to_string(t);
        canvas.TextOut(58 - 5 * static_cast<int>(number.size()), y, number);
    }
    canvas.Brush.Style = bsSolid;
}

void Tvn_gui_seqview::drawLoopAndSelection(Tvn_canvas& canvas, const Tvn_song& song) {
    canvas.Pen.Color = vn_utils::COL[5];
    canvas.Brush.Color = vn_utils::COL[5];
    canvas.Brush.Style = bsClear;
    canvas.Pen.Width = 2;
    // The loop is drawn as a 2-pixel outline from x 66 to the right edge of the last column.
    const int right = columns_.back().x + COLUMN_WIDTH;
    canvas.Rectangle(66, yHeld(loadRelaxed(song.HOSTINFO.TICKLOOPBEGIN)), right - 1,
                     yHeld(loadRelaxed(song.HOSTINFO.TICKLOOPEND)));
    canvas.Pen.Width = 1;
    canvas.Brush.Style = bsFDiagonal;
    // The selection's column indices are limited to the last column before they index columns_.
    const Tvn_seq_column& first =
        columns_[static_cast<std::size_t>(std::min(selection_.colStart, lastColumn()))];
    const Tvn_seq_column& last =
        columns_[static_cast<std::size_t>(std::min(selection_.colEnd, lastColumn()))];
    canvas.Rectangle(first.x, yHeld(selection_.tickStart), last.x + COLUMN_WIDTH, yHeld(selection_.tickEnd));
}

void Tvn_gui_seqview::drawPatternList(Tvn_canvas& canvas) {
    const Tvn_machine* machine = machineOf(cursorColumn_);
    if (!machine)
        return;
    const int count = machine->PATTERNS ? machine->PATTERNS->NUM : 0;
    canvas.Font.Color = vn_utils::COL[0];
    canvas.Brush.Color = vn_utils::COL[4];
    // Lines past the bitmap are not drawn.
    const int shown = std::min(count, bitmap_.Height() / ROW_HEIGHT + 1);
    // The box is sized for the patterns plus two hint lines. Its fill stops at the bottom of the
    // bitmap.
    infoRect_.Bottom = infoRect_.Top + (count + 2) * ROW_HEIGHT;
    canvas.FillRect(infoRect_.Left - 4, infoRect_.Top - 4, infoRect_.Right + 4,
                    std::min(infoRect_.Bottom, bitmap_.Height()) + 4);
    int y = infoRect_.Top;
    const auto line = [&](const std::string& text) {
        canvas.TextOut(infoRect_.Left, y, text);
        y += ROW_HEIGHT;
    };
    if (count == 0) {
        line("no patterns.");
        line("RETURN creates");
        return;
    }
    // When the machine has patterns, two key hints come first, then each pattern's index and name.
    line(". clear/unslice");
    line(", break/slice");
    for (int i = 0; i < shown; ++i)
        line(std::to_string(i) + " " + machine->PATTERNS->ITEM[static_cast<std::size_t>(i)]->NAME);
}

// ---- Timer --------------------------------------------------------------------------

void Tvn_gui_seqview::timerTick() {
    buildColumns();
    if (!programSong())
        return;
    const std::int64_t play = vn_view_frame::playTick(playTick_);
    const int height = Height();
    // With follow on, each tick scrolls 4 rows toward the play position. At zoom 48, that is 192
    // ticks per timer tick.
    if (vantle_gui::program().settings.seqFollow) {
        const std::int64_t lastRow = lastRowTick(height, topTick_, zoom_);
        if (topTick_ > play) {
            setTopTick(topTick_ - 4 * std::int64_t{zoom_});
            Repaint();
        } else if (play > lastRow) {
            setTopTick(topTick_ + 4 * std::int64_t{zoom_});
            Repaint();
        }
    }
    Tvn_canvas& canvas = Canvas();
    canvas.Brush.Color = vn_utils::COL[3];
    canvas.Brush.Style = bsSolid;
    canvas.Font.Name = "Arial";
    canvas.Font.setSize(8);
    canvas.Font.Color = vn_utils::COL[0];
    canvas.FillRect(0, 2, 62, ROW_HEIGHT);
    // An arrow in the header shows whether the play position lies above or below the visible rows.
    // The tick number is written beside it.
    if (play <= topTick_)
        canvas.TextOut(4, 2, "/\\");
    else if (topTick_ + std::int64_t{height / ROW_HEIGHT} * zoom_ <= play)
        canvas.TextOut(4, 2, "\\/");
    canvas.TextOut(32, 2, std::to_string(play));
    vn_view_frame::moveHorizontalBar(canvas, bitmap_, barY_, yOfTick(play, topTick_, zoom_), ROW_HEIGHT,
                                     Width(), height);
}

// ---- Mouse ----------------------------------------------------------------------------

bool Tvn_gui_seqview::DoMouseWheel(TShiftState Shift, int WheelDelta, TPoint) {
    buildColumns();
    const Tvn_song* song = programSong();
    const int steps = vn_view::wheelSteps(WheelDelta);
    // Ctrl with the wheel changes the zoom, then snaps the cursor and the top to the new row size
    // so the rows stay on the grid. Without Ctrl, the cursor moves one row per wheel step.
    if (Shift & ssCtrl) {
        if (song)
            zoom_ = wheelZoom(zoom_, steps, song->HOSTINFO);
        cursorTick_ = snap(cursorTick_, zoom_);
        topTick_ = snap(topTick_, zoom_);
    } else {
        cursorTick_ = heldTick(cursorTick_ - std::int64_t{steps} * zoom_);
    }
    Repaint();
    return true;
}

void Tvn_gui_seqview::moveLoopTo(std::int64_t tick) {
    Tvn_song& song = *programSong();
    // loopHolding() computes the new loop from the current loop and the tick, and the result goes
    // to the transport.
    const Tvn_loop moved =
        loopHolding({loadRelaxed(song.HOSTINFO.TICKLOOPBEGIN), loadRelaxed(song.HOSTINFO.TICKLOOPEND)}, tick);
    vn_transport::setLoop(song, moved.begin, moved.end);
}

void Tvn_gui_seqview::rulerPress(TMouseButton button, int y) {
    if (y < ROW_HEIGHT)
        return;
    std::int64_t tick = rulerTickAt(y, topTick_, zoom_);
    // A right press keeps the exact tick. Any other button snaps the tick to the row grid.
    if (button != mbRight)
        tick = snap(tick, zoom_);
    moveLoopTo(tick);
    Repaint();
    vn_transport::gotoTick(*programSong(), tick);
}

void Tvn_gui_seqview::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) {
    Tvn_gui_viewbase::MouseDown(Button, Shift, X, Y);
    lastX_ = X;
    lastY_ = Y;
    buildColumns();
    if (!hasMachines(programSong()))
        return;
    if (X < RULER_WIDTH) {
        rulerPress(Button, Y);
        return;
    }
    // The column under x is limited to the last column, so a press right of the columns acts on
    // the last one.
    const std::int32_t column = std::min(columnAt(X), lastColumn());
    // A press in the header row flips the mute of that column's machine.
    if (Y <= ROW_HEIGHT) {
        if (Tvn_machine* machine = machineOf(column))
            vn_edit::setMuted(*machine, !machine->MUTED.load());
        return;
    }
    cursorTick_ = heldTick(gridTickAt(Y, topTick_, zoom_));
    if (!validColumn(column))
        return;
    cursorColumn_ = column;
    // A Shift press extends the selection from the anchor that was kept, instead of starting a new
    // one.
    followSelection(!(Shift & ssShift));
    // The pressed column also makes its machine the program's current machine.
    vantle_gui::program().currentMachine = columns_[static_cast<std::size_t>(column)].machine;
    Repaint();
}

void Tvn_gui_seqview::MouseMove(TShiftState Shift, int X, int Y) {
    Tvn_gui_viewbase::MouseMove(Shift, X, Y);
    buildColumns();
    if (!dragging || !hasMachines(programSong()))
        return;
    if (mouseButton == mbMiddle) {
        // A middle drag scrolls by whole rows only. lastY_ advances just by the rows used, so the
        // leftover pixels carry over. With 14-pixel rows, a 30-pixel move scrolls 2 rows and keeps
        // 2 pixels.
        const int rows = (Y - lastY_) / ROW_HEIGHT;
        setTopTick(topTick_ - std::int64_t{zoom_} * rows);
        lastY_ += rows * ROW_HEIGHT;
        lastX_ = X;
        Repaint();
    } else if (lastX_ < RULER_WIDTH) {
        if (mouseButton != mbRight || Y < ROW_HEIGHT)
            return;
        Tvn_song& song = *programSong();
        const std::int64_t tick = rulerTickAt(Y, topTick_, zoom_);
        const std::int64_t begin = loadRelaxed(song.HOSTINFO.TICKLOOPBEGIN);
        const std::int64_t end = loadRelaxed(song.HOSTINFO.TICKLOOPEND);
        // When a right drag in the ruler reaches the loop end, the loop is moved to start at the
        // tick and keeps its length. The end is capped at the 32-bit signed maximum, and the start
        // is never after the end.
        if (tick >= end) {
            // The loop keeps its length and starts at the tick.
            const std::int64_t newEnd =
                std::min<std::int64_t>(end - begin + tick, std::numeric_limits<std::int32_t>::max());
            vn_transport::setLoop(song, std::min(tick, newEnd), newEnd);
            Repaint();
        }
        // The song position follows the drag on each move, whether or not the loop moved.
        vn_transport::gotoTick(song, tick);
    } else if (lastY_ > ROW_HEIGHT && mouseButton == mbLeft && !columns_.empty()) {
        cursorTick_ = heldTick(gridTickAt(Y, topTick_, zoom_));
        cursorColumn_ = std::clamp(columnAt(X), 0, lastColumn());
        setCorner(cursorColumn_, cursorTick_);
        Repaint();
    }
}

void Tvn_gui_seqview::DblClick() {
    Tvn_gui_viewbase::DblClick();
    openPattern((EventShift() & ssCtrl) != 0);
}

void Tvn_gui_seqview::openPattern(bool newWindow) {
    buildColumns();
    Tvn_song* song = programSong();
    if (!hasMachines(song) || !validColumn(cursorColumn_))
        return;
    Tvn_machine* machine = machineOf(cursorColumn_);
    if (!machine) {
        vn_utils::put(66, "dblclicked on nil-machine");
        return;
    }
    Tvn_sequence* sequence = sequenceOf(cursorColumn_);
    if (!sequence)
        return;
    Tvn_pattern* pattern = nullptr;
    // An existing event under the cursor opens its own pattern.
    if (const Tvn_event* event = vn_edit::eventAt(*sequence->EVENTS, cursorTick_)) {
        // An event naming no pattern opens nothing.
        pattern = vn_seq_edit::patternOf(*machine, loadRelaxed(event->PATTERN));
        if (!pattern)
            return;
    } else {
        // On an empty spot, a machine with no patterns gets a new pattern of the song's default
        // length at the cursor, and the change is announced. Otherwise the machine's first pattern
        // opens.
        if (machine->PATTERNS->NUM == 0) {
            pattern = vn_edit::addPatternAt(*machine, *sequence->EVENTS, cursorTick_,
                                            vn_grid::defaultPatternLength(song->HOSTINFO));
            emit vantle_gui::program().patternsChanged(machine);
        } else {
            pattern = machine->PATTERNS->ITEM[0].get();
        }
        Invalidate();
    }
    showPattern(machine, pattern, newWindow);
}
