/*
 * Shows and edits one machine's pattern as a grid: rows are pattern ticks, and there is one column
 * for each parameter of each connection track, of the single global track and of each voice track.
 * A binding holds the machine and the pattern; ready rechecks it and lays the columns out again
 * when the machine's shape has changed, and layoutColumns also places a slider above each column.
 * Paint renders into an offscreen bitmap and copies it, while a timer draws the play-position bar
 * straight onto the control and restores the strip under the old bar from that bitmap. Mouse and
 * wheel handlers move the cursor, extend the selection, draw values, scroll and scrub the song.
 */
#include "vantle_gui_patview.h"

#include "vantle_gui.h"
#include "vantle_gui_paramctrl.h"
#include "vn_atomic.h"
#include "vn_edit.h"
#include "vn_grid.h"
#include "vn_keys.h"
#include "vn_lcl.h"
#include "vn_machine.h"
#include "vn_sequence.h"
#include "vn_song.h"
#include "vn_transport.h"
#include "vn_utils.h"
#include "vn_view.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace {

// The header strip and every row are this many pixels high; row r starts at y = (r - topRow + 1) *
// 16.
constexpr int ROW_HEIGHT = 16;
// Width of one character of the fixed font; text and cursor positions are multiples of it.
constexpr int CHAR_PIXELS = 8;
// Room for the row numbers; columns whose x is left of it are not drawn.
constexpr int GUTTER = 32;

Tvn_song* programSong() {
    return vantle_gui::program().song.get();
}

} // namespace

Tvn_gui_patview::Tvn_gui_patview(QObject* owner) : Tvn_control(owner), bitmap_(100, 100) {
    SetBounds(0, 0, 100, 100);
    setFocusPolicy(Qt::StrongFocus);
    WantTabs = true;
    // headerControls starts with one empty slot; sliders are created on demand in placeHeader.
    headerControls.resize(1);
    timer_ = vn_view::makeViewTimer(this, [this] { timerTick(); });
    vantle_gui::Tvn_program& program = vantle_gui::program();
    // Another view's edits: drop what is gone, show what changed.
    connect(&binding_, &Tvn_binding::unbound, this, [this] {
        layoutColumns();
        Invalidate();
    });
    // Changes made elsewhere go through ready, which lays the columns out again only when the
    // machine's shape differs.
    connect(&program, &vantle_gui::Tvn_program::patternsChanged, this, [this](Tvn_machine*) {
        ready();
        Invalidate();
    });
    connect(&program, &vantle_gui::Tvn_program::connectionsChanged, this, [this](Tvn_machine*) {
        ready();
        Invalidate();
    });
    // Only the deletion of the bound machine unbinds; replacing all machines always unbinds.
    connect(&program, &vantle_gui::Tvn_program::machineAboutToBeDeleted, this,
            [this](Tvn_machine* machine, int) {
                if (machine == binding_.machine())
                    binding_.unbind();
            });
    connect(&program, &vantle_gui::Tvn_program::machinesAboutToBeReplaced, this,
            [this] { binding_.unbind(); });
    connect(&program, &vantle_gui::Tvn_program::machinesChanged, this, [this] { ready(); });
}

const QImage& Tvn_gui_patview::bitmap() const {
    return bitmap_.image();
}

void Tvn_gui_patview::change() {
    if (OnChange)
        OnChange(this);
}

// ---- Binding and layout ----------------------------------------------------------

void Tvn_gui_patview::setPattern(Tvn_machine* machine, Tvn_pattern* pattern) {
    binding_.bind(machine, pattern);
    // If the binding does not check out, colour, scroll position and caption are left as they
    // were.
    if (!binding_.check())
        return;
    setColor(machine->COL);
    topRow = 0;
    scrollX = 0;
    layoutColumns();
    // Clamped after layout, because the cursor and selection may lie beyond the new pattern's
    // columns or rows.
    clampToTable();
    setCaption(machine->NAME + " - Pattern View");
    Repaint();
}

// Counts connections, voices and each group's parameter declarations, with a missing list counted
// as 0; a change in any count means the columns are stale.
Tvn_gui_patview::Tvn_shape Tvn_gui_patview::shapeOf(const Tvn_machine& machine) const {
    Tvn_shape shape;
    shape.connections = machine.CONS ? machine.CONS->NUM : 0;
    shape.voices = machine.VOICES;
    for (int group = 0; group < 3; ++group)
        shape.params[group] = machine.PARAMDECLS[group] ? machine.PARAMDECLS[group]->NUM : 0;
    return shape;
}

// Returns false when there is nothing to draw. Columns are cleared only when the machine is gone;
// with a machine but no pattern they are kept.
bool Tvn_gui_patview::ready() {
    if (!binding_.check() || !binding_.pattern()) {
        if (!columns.empty() && !binding_.machine())
            columns.clear();
        return false;
    }
    if (shapeOf(*binding_.machine()) != shape_) {
        layoutColumns();
        clampToTable();
    }
    return true;
}

void Tvn_gui_patview::clampToTable() {
    // With no columns or rows both upper bounds become 0. Example: 5 columns give lastColumn 4,
    // and a 0-tick pattern gives last = max(0, -1) = 0.
    const std::int32_t lastColumn = std::max<std::int32_t>(0, static_cast<std::int32_t>(columns.size()) - 1);
    const std::int32_t last = std::max(0, lastRow());
    cursorColumn = std::clamp(cursorColumn, 0, lastColumn);
    selColStart = std::clamp(selColStart, 0, lastColumn);
    selColEnd = std::clamp(selColEnd, 0, lastColumn);
    cursorRow = std::clamp(cursorRow, 0, last);
    selRowStart = std::clamp(selRowStart, 0, last);
    selRowEnd = std::clamp(selRowEnd, 0, last);
    const std::int32_t digits =
        columns.empty() ? 1 : digitsOf(columns[static_cast<std::size_t>(cursorColumn)]);
    // The digit stays within the cursor column's digits, e.g. 0 to 2 for a three-digit column.
    cursorDigit = std::clamp(cursorDigit, 0, std::max(0, digits - 1));
}

void Tvn_gui_patview::layoutColumns() {
    columns.clear();
    Tvn_machine* machine = binding_.check() ? binding_.machine() : nullptr;
    if (!machine || !binding_.pattern()) {
        shape_ = Tvn_shape{};
        hideHeadersFrom(0);
        return;
    }
    shape_ = shapeOf(*machine);
    // x is in screen pixels: it starts after the gutter minus the sideways scroll, so columns
    // scrolled away have x below GUTTER.
    std::int32_t x = GUTTER - scrollX;
    // Tracks are separated by one extra character, and so are parameters within a track; each
    // column is its digits times CHAR_PIXELS plus columnSpacing wide. Example: start 32, 2 digits,
    // spacing 8: x becomes 32 + 16 + 8 = 56, and the next parameter starts at 64.
    const auto addGroup = [&](std::uint8_t group, std::int32_t tracks) {
        for (std::int32_t track = 0; track < tracks; ++track) {
            if (track > 0)
                x += CHAR_PIXELS;
            for (std::int32_t param = 0; param < std::min(shape_.params[group], 256); ++param) {
                if (param > 0)
                    x += CHAR_PIXELS;
                Tvn_column column;
                column.x = x;
                column.group = group;
                column.track = static_cast<std::uint8_t>(track);
                column.param = static_cast<std::uint8_t>(param);
                x += digitsOf(column) * CHAR_PIXELS + columnSpacing;
                columns.push_back(column);
                // The header slider spans from the column's x to the x just after it, before the
                // next separator.
                placeHeader(columns.size() - 1, column, x);
            }
        }
    };
    // Groups and tracks beyond 256 cannot be addressed (the pattern's fields are bytes).
    addGroup(0, std::min(shape_.connections, 256));
    // One character separates the connection tracks from the global track, and the global track
    // from the voices.
    x += CHAR_PIXELS;
    addGroup(1, 1);
    x += CHAR_PIXELS;
    addGroup(2, std::min(shape_.voices, 256));
    // The sliders of columns that are gone (another machine's) are hidden.
    hideHeadersFrom(columns.size());
    // With no columns the width pass below would read columns.back(), so layout stops after
    // logging.
    if (columns.empty()) {
        vn_utils::put(66, "error in gui_patView: l>colDigit");
        return;
    }
    // A width reaches the next column's x, so it includes the separators; the last column ends at
    // the final x.
    for (std::size_t i = 0; i + 1 < columns.size(); ++i)
        columns[i].width = columns[i + 1].x - columns[i].x;
    columns.back().width = x - columns.back().x;
}

void Tvn_gui_patview::hideHeadersFrom(std::size_t first) {
    for (std::size_t i = first; i < headerControls.size(); ++i)
        if (Tvn_gui_paramctrl* slider = headerControls[i]) {
            slider->setEnabled(false);
            slider->hide();
            slider->timer()->setEnabled(false);
        }
}

// Sliders are created once and reused across layouts, and each is pointed again at its column's
// parameter. Only a column whose left edge lies inside the client width shows its slider;
// otherwise the slider is hidden and its timer stopped.
void Tvn_gui_patview::placeHeader(std::size_t i, const Tvn_column& column, std::int32_t right) {
    if (headerControls.size() < i + 1)
        headerControls.resize(i + 1);
    if (!headerControls[i]) {
        auto* slider = new Tvn_gui_paramctrl(this);
        slider->setParentControl(this);
        headerControls[i] = slider;
    }
    Tvn_gui_paramctrl& slider = *headerControls[i];
    slider.setParam(binding_.machine(), column.group, column.track, column.param);
    if (column.x >= 0 && column.x < ClientWidth()) {
        slider.setColor(Color());
        slider.SetBounds(column.x, 0, right - column.x + 1, ROW_HEIGHT);
        slider.setEnabled(true);
        slider.show();
        slider.timer()->setEnabled(true);
    } else {
        slider.hide();
        slider.setEnabled(false);
        slider.timer()->setEnabled(false);
    }
}

// ---- Shared helpers ------------------------------------------------------------------

const tvn_param_info* Tvn_gui_patview::declarationOf(const Tvn_column& column) const {
    const Tvn_machine* machine = binding_.machine();
    return machine ? machine->declaration(column.group, column.param) : nullptr;
}

std::int32_t Tvn_gui_patview::digitsOf(const Tvn_column& column) const {
    const tvn_param_info* info = declarationOf(column);
    // At least 1, even without a declaration.
    return info ? std::max(1, vn_utils::maxDigits(info->TYP, info->MAXVAL)) : 1;
}

std::int32_t Tvn_gui_patview::rowCount() const {
    const Tvn_pattern* pattern = binding_.pattern();
    // 0 without a pattern, so lastRow is then -1; callers wrap it in max(0, ...).
    return pattern ? pattern->TICKS : 0;
}

std::int32_t Tvn_gui_patview::lastRow() const {
    return rowCount() - 1;
}

void Tvn_gui_patview::collapseSelection() {
    selColStart = selColEnd = cursorColumn;
    selRowStart = selRowEnd = cursorRow;
}

std::int32_t Tvn_gui_patview::rowAt(int y) const {
    // The header takes the first ROW_HEIGHT pixels. Example: topRow 10 and y 40 give (40 - 16) /
    // 16 = 1, so row 11; a y inside the header truncates to 0 and gives topRow.
    const std::int64_t row = std::int64_t{topRow} + (y - ROW_HEIGHT) / ROW_HEIGHT;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(row, 0, std::max(0, lastRow())));
}

std::int32_t Tvn_gui_patview::columnAt(int x) const {
    // The column before the first one that starts right of x; left of the first
    // column, the first.
    const std::int32_t count = static_cast<std::int32_t>(columns.size());
    // Example: columns at x 32, 64 and 96 with x = 70: index 2 is the first one right of it, so 1
    // is returned. With no columns the result is -1, so callers check that first.
    for (std::int32_t i = 0; i < count; ++i)
        if (columns[static_cast<std::size_t>(i)].x > x)
            return std::max(0, i - 1);
    return count - 1;
}

// Searches tick by tick, first backwards from the play position to tick 0 and then forwards to the
// loop end, for an event of any sequence that plays the bound pattern; at each tick the last
// sequence that matches wins.
Tvn_event* Tvn_gui_patview::findEvent() const {
    const Tvn_machine* machine = binding_.machine();
    const Tvn_pattern* pattern = binding_.pattern();
    Tvn_song* song = programSong();
    if (!machine || !pattern || !song || !machine->SEQUENCES)
        return nullptr;
    const auto eventAt = [&](std::int64_t tick) -> Tvn_event* {
        Tvn_event* found = nullptr;
        const Tvn_sequences& sequences = *machine->SEQUENCES;
        for (std::int32_t s = 0; s < sequences.NUM; ++s) {
            Tvn_event* event = vn_edit::eventAt(*sequences.ITEM[static_cast<std::size_t>(s)]->EVENTS, tick);
            // The PATTERN index is checked against NUM before ITEM is read.
            if (event && event->PATTERN < machine->PATTERNS->NUM &&
                machine->PATTERNS->ITEM[event->PATTERN].get() == pattern)
                found = event;
        }
        return found;
    };
    const std::int64_t position = loadRelaxed(song->HOSTINFO.TICKPOS);
    for (std::int64_t t = position; t >= 0; --t)
        if (Tvn_event* event = eventAt(t))
            return event;
    const std::int64_t loopEnd = loadRelaxed(song->HOSTINFO.TICKLOOPEND);
    for (std::int64_t t = position; t < loopEnd; ++t)
        if (Tvn_event* event = eventAt(t))
            return event;
    return nullptr;
}

// Maps the cursor row back to a song tick by solving row = OFFSET + ticks * SPEED for ticks,
// rounding, and clamping to TICKON..TICKOFF-1. Example: OFFSET 0, SPEED 2, row 5 gives 2.5, which
// rounds to 2 under the default rounding mode; with TICKON 100 the result is 102.
std::int64_t Tvn_gui_patview::cursorRowTick(const Tvn_event& event) const {
    const std::int64_t on = event.TICKON;
    // Never below TICKON, so an event with no length maps to TICKON.
    const std::int64_t last = std::max<std::int64_t>(on, std::int64_t{event.TICKOFF} - 1);
    const double ticks = (double{1.0} * cursorRow - event.OFFSET) / event.SPEED;
    // A zero SPEED gives an infinite or NaN quotient, and then TICKON is used.
    if (!std::isfinite(ticks))
        return on;
    const double tick = static_cast<double>(on) + std::nearbyint(ticks);
    return static_cast<std::int64_t>(std::clamp(tick, static_cast<double>(on), static_cast<double>(last)));
}

// ---- Drawing --------------------------------------------------------------------------

void Tvn_gui_patview::Paint() {
    // A hidden control gets its resize event only when shown.
    if (bitmap_.Width() != Width() || bitmap_.Height() != Height())
        Resize();
    // ready runs before render, so a shape change elsewhere re-lays the columns before they are
    // drawn.
    ready();
    render();
    Canvas().CopyRect(ClientRect(), bitmap_.Canvas, Rect(0, 0, bitmap_.Width(), bitmap_.Height()));
    // The copied frame has no play bar, so timerTick draws it afresh without restoring any strip.
    lastBarY = -1;
}

void Tvn_gui_patview::Resize() {
    Tvn_control::Resize();
    // The bitmap keeps its old size while the control has no area.
    if (Width() > 0 && Height() > 0)
        bitmap_.SetSize(Width(), Height());
}

void Tvn_gui_patview::render() {
    Tvn_canvas& canvas = bitmap_.Canvas;
    const Tvn_canvas::Painting painting(canvas); // one painter for every text of the frame
    canvas.Brush.Style = bsSolid;
    const Tvn_machine* machine = binding_.machine();
    const Tvn_pattern* pattern = binding_.pattern();
    // Without a pattern the whole bitmap is filled with the machine's colour, or with the
    // background colour, and nothing else is drawn.
    if (!machine || !pattern) {
        canvas.Brush.Color = machine ? machine->COL : vn_utils::COL[3];
        canvas.FillRect(0, 0, bitmap_.Width(), bitmap_.Height());
        return;
    }
    canvas.Font.Name = "Fixedsys";
    canvas.Font.setSize(10);
    canvas.Font.Color = vn_utils::COL[0];
    canvas.Brush.Color = Color();
    canvas.FillRect(0, 0, bitmap_.Width(), ROW_HEIGHT);
    canvas.Brush.Color = vn_utils::COL[3];
    canvas.FillRect(0, ROW_HEIGHT, bitmap_.Width(), bitmap_.Height());
    if (columns.empty())
        return;

    // Sideways follow, one step per frame. A step back is taken only when the
    // column then still fits, so the two steps never undo each other.
    const auto cursorX = [this] { return columns[static_cast<std::size_t>(cursorColumn)].x; };
    // Example: scrollX 200, client width 500, cursor x 40: back is 128, and 40 + 128 + 32 = 200 is
    // within 500, so scrollX drops to 72.
    const std::int32_t back = std::min(scrollX, 128);
    // A cursor within 32 pixels of the right edge scrolls the view right by 128.
    if (cursorX() + 32 > ClientWidth()) {
        scrollX += 128;
        layoutColumns();
    } else if (scrollX > 0 && cursorX() < 64 && cursorX() + back + 32 <= ClientWidth()) {
        scrollX -= back;
        layoutColumns();
    }
    // The cursor is kept in view while the editor has the focus; otherwise the
    // play position leads (timerTick).
    if (focused) {
        if (cursorRow < topRow)
            topRow = cursorRow;
        // The last row that may hold the cursor: rows fitting the bitmap plus topRow, minus 4 as a
        // margin. Example: height 320 gives 20 rows, so with topRow 0 the limit is 16, and cursor
        // row 18 moves topRow to 2.
        const std::int32_t last = bitmap_.Height() / ROW_HEIGHT + topRow - 4;
        if (cursorRow > last)
            topRow += cursorRow - last;
    }
    renderRows(canvas, *pattern);
    renderSelection(canvas);
}

void Tvn_gui_patview::renderRows(Tvn_canvas& canvas, const Tvn_pattern& pattern) {
    const Tvn_song* song = programSong();
    // Without a song the grid uses 4 ticks per beat and 4 beats per measure.
    const std::int32_t ticksPerBeat = song ? vn_grid::ticksPerBeat(song->HOSTINFO) : 4;
    const std::int32_t beatsPerMeasure = song ? vn_grid::beatsPerMeasure(song->HOSTINFO) : 4;
    for (std::int32_t r = std::max(0, topRow); r < pattern.TICKS; ++r) {
        const int y = (r - topRow) * ROW_HEIGHT + ROW_HEIGHT;
        // Drawing stops at the first row that would reach the bottom edge.
        if (y + ROW_HEIGHT >= ClientHeight())
            break;
        canvas.Brush.Style = bsSolid;
        // Rows starting a beat are shaded, and rows starting a measure get COL[1]. Example: with 4
        // and 4, row 16 starts a measure and row 4 only a beat.
        if (r % ticksPerBeat == 0) {
            canvas.Brush.Color =
                (r / ticksPerBeat) % beatsPerMeasure == 0 ? vn_utils::COL[1] : vn_utils::COL[2];
            canvas.FillRect(0, y, bitmap_.Width(), y + ROW_HEIGHT);
        }
        // Texts are drawn transparently: shading and value bars stay visible.
        canvas.Brush.Style = bsClear;
        const std::string number = std::to_string(r);
        // Right-aligned in four characters: "7" is drawn at x 24 and "123" at x 8.
        canvas.TextOut((4 - static_cast<int>(number.size())) * CHAR_PIXELS, y, number);
        for (std::size_t c = 0; c < columns.size(); ++c) {
            const Tvn_column& column = columns[c];
            // Columns scrolled into the gutter or past the right edge are skipped.
            if (column.x < GUTTER || column.x >= ClientWidth())
                continue;
            const tvn_param_info* info = declarationOf(column);
            if (!info)
                continue;
            const std::int32_t value = pattern.GetValue(r, column.group, column.track, column.param);
            const std::string text = vn_utils::readable(info->TYP, value, info->NOVAL, info->MAXVAL);
            const std::int64_t range = std::abs(std::int64_t{info->MAXVAL} - info->MINVAL);
            // A bar is drawn except for type 1, for the empty value and for an empty range; its
            // length is the column's width times (value - MINVAL) / range. Example: MINVAL 0,
            // MAXVAL 128, value 64, 2 digits and spacing 8 give 24 * 0.5 = 12 pixels.
            if (info->TYP != 1 && value != info->NOVAL && range > 0) {
                const double width = double(digitsOf(column) * CHAR_PIXELS + columnSpacing) *
                                     (double(value) - info->MINVAL) / double(range);
                canvas.Brush.Style = bsSolid;
                canvas.Brush.Color = vn_utils::COL[4];
                canvas.FillRect(column.x, y, column.x + vn_view::toPixel(width), y + ROW_HEIGHT);
                canvas.Brush.Style = bsClear;
            }
            canvas.TextOut(column.x - 1, y, text);
            // The cursor cell is one character wide at cursorDigit, brighter while focused, and
            // its digit is drawn again over the fill.
            if (r == cursorRow && static_cast<std::int32_t>(c) == cursorColumn) {
                const int cx = column.x + cursorDigit * CHAR_PIXELS;
                canvas.Brush.Style = bsSolid;
                canvas.Brush.Color = focused ? vn_utils::COL[5] : vn_utils::COL[4];
                canvas.FillRect(cx, y, cx + CHAR_PIXELS, y + ROW_HEIGHT);
                canvas.Brush.Style = bsClear;
                if (static_cast<std::size_t>(cursorDigit) < text.size())
                    canvas.TextOut(cx - 1, y, text.substr(static_cast<std::size_t>(cursorDigit), 1));
            }
        }
    }
    canvas.Brush.Style = bsSolid;
}

// Reached only when columns exist, since render returns earlier without them, so count - 1 is at
// least 0. The ends may be in any order; row positions are clamped to just beyond the bitmap
// before the cast to int.
void Tvn_gui_patview::renderSelection(Tvn_canvas& canvas) {
    const std::int32_t count = static_cast<std::int32_t>(columns.size());
    const std::int32_t c1 = std::clamp(std::min(selColStart, selColEnd), 0, count - 1);
    const std::int32_t c2 = std::clamp(std::max(selColStart, selColEnd), 0, count - 1);
    const std::int32_t r1 = std::min(selRowStart, selRowEnd);
    const std::int32_t r2 = std::max(selRowStart, selRowEnd);
    const auto yOf = [&](std::int32_t r) {
        const std::int64_t y = (std::int64_t{r} - topRow) * ROW_HEIGHT + ROW_HEIGHT;
        return static_cast<int>(std::clamp<std::int64_t>(y, -2, bitmap_.Height() + 2));
    };
    const int right =
        c2 + 1 < count ? columns[static_cast<std::size_t>(c2 + 1)].x - CHAR_PIXELS : columns.back().x + 32;
    canvas.Pen.Color = vn_utils::COL[5];
    canvas.Pen.Width = 1;
    canvas.Pen.Style = psSolid;
    canvas.Brush.Color = vn_utils::COL[5];
    canvas.Brush.Style = bsFDiagonal;
    canvas.Rectangle(columns[static_cast<std::size_t>(c1)].x, yOf(r1), right, yOf(r2) + ROW_HEIGHT);
    canvas.Brush.Style = bsSolid;
}

// ---- Play position ----------------------------------------------------------------------

void Tvn_gui_patview::timerTick() {
    if (!ready())
        return;
    const Tvn_machine& machine = *binding_.machine();
    Tvn_song* song = programSong();
    if (!song || !machine.SEQUENCES || machine.SEQUENCES->NUM < 1)
        return;
    // playTickSource overrides the song's realtime tick when it is set.
    const std::int64_t tick = playTickSource ? playTickSource() : song->getRealtimeTickNow().TICK;
    std::int64_t playRow = -1;
    for (std::int32_t s = 0; s < machine.SEQUENCES->NUM; ++s) {
        const Tvn_event* event =
            vn_edit::eventAt(*machine.SEQUENCES->ITEM[static_cast<std::size_t>(s)]->EVENTS, tick);
        if (event && event->PATTERN < machine.PATTERNS->NUM &&
            machine.PATTERNS->ITEM[event->PATTERN].get() == binding_.pattern())
            playRow = event->GetPatternTickAt(static_cast<std::int32_t>(tick - event->TICKON));
    }
    // While the pattern is not playing, the bar is left where it was.
    if (playRow < 0)
        return;
    // Follows only when enabled and while the editor lacks the focus. A play row above the view
    // becomes the top; a row past the bottom jumps the view so it lands about one beat above the
    // bottom, moving at least one row. Example: height 336, topRow 0 gives bottom 20, and with
    // play row 21 and 4 ticks per beat the top becomes max(16, 1) = 16.
    if (vantle_gui::program().settings.patFollow && !focused) {
        const std::int32_t ticksPerBeat = vn_grid::ticksPerBeat(song->HOSTINFO);
        const std::int64_t bottom = (Height() - ROW_HEIGHT) / ROW_HEIGHT + topRow;
        std::int64_t top = topRow;
        if (topRow > playRow)
            top = playRow;
        else if (playRow > bottom)
            top = std::max<std::int64_t>(bottom - ticksPerBeat, topRow + 1);
        top = std::clamp<std::int64_t>(top, 0, std::max(0, lastRow()));
        if (top != topRow) {
            topRow = static_cast<std::int32_t>(top);
            Repaint();
        }
    }
    const std::int64_t y = (playRow - topRow) * ROW_HEIGHT + ROW_HEIGHT;
    // An unchanged bar position means nothing is redrawn.
    if (y == lastBarY)
        return;
    const int barSize = vn_view::atLeastOne(vantle_gui::program().settings.barSize);
    Tvn_canvas& canvas = Canvas();
    // The strip under the old bar is restored from the bitmap, which holds the frame without a
    // bar.
    if (lastBarY >= 0) {
        const TRect strip = Rect(0, lastBarY, Width(), lastBarY + barSize);
        canvas.CopyRect(strip, bitmap_.Canvas, strip);
    }
    // The bar is drawn, and its position remembered, only when it lies inside the control.
    if (y >= 0 && y < Height()) {
        canvas.Brush.Style = bsSolid;
        canvas.Brush.Color = vn_utils::COL[0];
        canvas.FillRect(0, static_cast<int>(y), Width(), static_cast<int>(y) + barSize);
        lastBarY = static_cast<std::int32_t>(y);
    }
}

// ---- Focus and wheel ----------------------------------------------------------------------

void Tvn_gui_patview::DoEnter() {
    // Entering the editor makes the bound machine the program's current machine, if it has an
    // index.
    if (binding_.check()) {
        const std::int32_t index = binding_.machineIndex();
        if (index >= 0)
            vantle_gui::program().currentMachine = index;
    }
    focused = true;
    Repaint();
    Tvn_control::DoEnter();
}

void Tvn_gui_patview::DoExit() {
    focused = false;
    Repaint();
    Tvn_control::DoExit();
}

bool Tvn_gui_patview::DoMouseWheel(TShiftState, int WheelDelta, TPoint) {
    if (!ready())
        return true;
    const int steps = vn_view::wheelSteps(WheelDelta);
    // With Ctrl, each wheel step changes the column spacing by 8, never below 8; otherwise the
    // cursor row moves one row per step. Every case returns true.
    if (vn_keys::keyboardShiftState() & ssCtrl) {
        columnSpacing = std::max(8, columnSpacing - 8 * steps);
        layoutColumns();
    } else {
        cursorRow = std::clamp(cursorRow - steps, 0, std::max(0, lastRow()));
    }
    Repaint();
    return true;
}

// ---- Mouse ----------------------------------------------------------------------------------

void Tvn_gui_patview::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) {
    Tvn_control::MouseDown(Button, Shift, X, Y);
    // Drag state is recorded before the readiness check, so MouseMove sees the drag even on an
    // empty view.
    mouseButton = Button;
    dragging = true;
    lastX = X;
    lastY = Y;
    if (!ready() || columns.empty() || rowCount() == 0)
        return;
    cursorRow = rowAt(Y);
    // A click in the left 40 pixels, the gutter and row numbers, moves the song to this row's tick
    // in the event that plays the pattern.
    if (X <= 40) {
        if (const Tvn_event* event = findEvent())
            vn_transport::gotoTick(*programSong(), cursorRowTick(*event));
        return;
    }
    cursorColumn = columnAt(X);
    const Tvn_column& column = columns[static_cast<std::size_t>(cursorColumn)];
    // The digit under the pointer. Example: column x 64 and a click at 81 give 17 / 8 = 2, clamped
    // to the column's digits minus one.
    cursorDigit = std::clamp((X - column.x) / CHAR_PIXELS, 0, digitsOf(column) - 1);
    // Shift extends the selection from its existing start; a plain click collapses it onto the
    // cursor.
    if (Shift & ssShift) {
        selColEnd = cursorColumn;
        selRowEnd = cursorRow;
    } else {
        collapseSelection();
    }
    Repaint();
}

void Tvn_gui_patview::MouseMove(TShiftState Shift, int X, int Y) {
    Tvn_control::MouseMove(Shift, X, Y);
    if (!dragging || !ready() || columns.empty())
        return;
    // Dragging with both buttons draws values: the pointer's fraction of the column width maps
    // linearly onto MINVAL..MAXVAL. Example: MINVAL 0, MAXVAL 100, a 24-pixel column and the
    // pointer 6 pixels in give 0.25, so 25.
    if ((Shift & ssLeft) && (Shift & ssRight) && X >= 40) {
        if (rowCount() == 0)
            return;
        cursorRow = rowAt(Y);
        const Tvn_column& column = columns[static_cast<std::size_t>(cursorColumn)];
        const tvn_param_info* info = declarationOf(column);
        if (!info || info->MAXVAL <= info->MINVAL)
            return;
        const double f = std::clamp(double(X - column.x) /
                                        double(std::max(1, digitsOf(column) * CHAR_PIXELS + columnSpacing)),
                                    0.0, 1.0);
        const std::int32_t value =
            info->MINVAL +
            static_cast<std::int32_t>(std::nearbyint((double(info->MAXVAL) - info->MINVAL) * f));
        binding_.pattern()->SetValue(cursorRow, column.group, column.track, column.param, value);
        Repaint();
        return;
    }
    // A middle drag pans sideways pixel for pixel and vertically in whole rows; lastY advances
    // only by the rows used, so leftover pixels carry over. Example: a 40-pixel drag moves 2 rows
    // and carries 8 pixels.
    if (mouseButton == mbMiddle) {
        scrollX -= X - lastX;
        layoutColumns();
        const int rows = (Y - lastY) / ROW_HEIGHT;
        topRow = std::clamp(topRow - rows, 0, std::max(0, lastRow()));
        clampToTable();
        Repaint();
        lastX = X;
        lastY += rows * ROW_HEIGHT;
        return;
    }
    if (rowCount() == 0)
        return;
    const std::int32_t row = rowAt(Y);
    // Over the columns the cursor follows the pointer, and a left drag also extends the selection.
    if (X > 40) {
        cursorRow = row;
        cursorColumn = columnAt(X);
        cursorDigit = 0;
        if (mouseButton == mbLeft) {
            selColEnd = cursorColumn;
            selRowEnd = cursorRow;
        }
        Repaint();
    } else {
        // Scrubbing: the song moves only when the tick changes.
        cursorRow = row;
        if (mouseButton == mbRight)
            if (const Tvn_event* event = findEvent()) {
                Tvn_song& song = *programSong();
                const std::int64_t tick = cursorRowTick(*event);
                if (tick != loadRelaxed(song.HOSTINFO.TICKPOS))
                    vn_transport::gotoTick(song, tick);
            }
    }
    lastX = X;
    lastY = Y;
}

void Tvn_gui_patview::MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) {
    Tvn_control::MouseUp(Button, Shift, X, Y);
    dragging = false;
    // Releasing a right-button press or drag triggers Click.
    if (mouseButton == mbRight)
        Click();
}
