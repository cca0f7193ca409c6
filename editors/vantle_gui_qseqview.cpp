/*
 * Draws a compact overview of the song with one row per sequence and time running left to right.
 * render() paints each frame into bitmap_, and Paint() copies that bitmap to the screen. render()
 * rebuilds the row list from the song every time it runs and stores rightTick_, which timerTick()
 * later reads to scroll the view after the play position and move the play bar. A press or drag in
 * the top ruler row moves the song position. A double click opens the parameter window of a
 * machine from the name area, or opens the pattern of the event under the pointer.
 */
#include "vantle_gui_qseqview.h"

#include "vantle_gui.h"
#include "vantle_gui_paramview.h"
#include "vantle_gui_qpatview.h"
#include "vn_atomic.h"
#include "vn_binding.h"
#include "vn_edit.h"
#include "vn_editor_window.h"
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

#include <QCursor>

#include <algorithm>
#include <string>

using namespace vn_seq_geometry;

namespace {

Tvn_song* programSong() {
    return vantle_gui::program().song.get();
}

} // namespace

Tvn_gui_qseqview::Tvn_gui_qseqview(QObject* owner) : Tvn_gui_viewbase(owner) {
    setColor(vn_utils::COL[3]);
    SetBounds(0, 0, 100, 100);
    bitmap_.SetSize(Width(), Height());
    timer_ = vn_view::makeViewTimer(this, [this] { timerTick(); });
    // The rows follow the song's machines, sequences and patterns at once.
    vantle_gui::Tvn_program& program = vantle_gui::program();
    // Invalidating is enough because render() rebuilds the rows from the song on every paint.
    const auto redraw = [this] { Invalidate(); };
    connect(&program, &vantle_gui::Tvn_program::machinesChanged, this, redraw);
    connect(&program, &vantle_gui::Tvn_program::machineDeleted, this, redraw);
    connect(&program, &vantle_gui::Tvn_program::machinesSwapped, this, redraw);
    connect(&program, &vantle_gui::Tvn_program::patternsChanged, this, redraw);
    connect(&program, &vantle_gui::Tvn_program::sequencesChanged, this, redraw);
}

void Tvn_gui_qseqview::setZoom(double zoom) {
    // A NaN zoom falls back to 1.0, and any zoom below MIN_ZOOM is raised to it. This keeps the
    // zoom positive, so the wheel scroll's division by zoom_ never divides by zero. There is no
    // upper limit.
    zoom_ = std::isnan(zoom) ? 1.0 : std::max(zoom, MIN_ZOOM);
}

void Tvn_gui_qseqview::setLeftTick(std::int64_t tick) {
    // The left edge never goes before tick 0 and never past the largest 32-bit unsigned tick.
    leftTick_ = std::clamp<std::int64_t>(tick, 0, std::numeric_limits<std::uint32_t>::max());
}

void Tvn_gui_qseqview::Paint() {
    render();
    Canvas().Draw(0, 0, bitmap_.image());
}

void Tvn_gui_qseqview::render() {
    Tvn_canvas& canvas = vn_view_frame::begin(bitmap_, Width(), Height(), vn_utils::COL[3]);
    const int width = bitmap_.Width();
    const int height = bitmap_.Height();
    canvas.Font.Color = vn_utils::COL[0];
    // This is stored for timerTick(), which compares the play position against the right edge of
    // the last frame drawn.
    rightTick_ = quickRightTick(width, leftTick_, zoom_);
    canvas.Pen.Color = vn_utils::COL[0];
    canvas.Brush.Color = vn_utils::COL[4];
    canvas.Rectangle(0, 0, width, ROW_HEIGHT);
    const Tvn_song* song = programSong();
    if (!song)
        return;
    // Beat marks in the ruler, measure lines through every row.
    const std::int64_t beat = vn_grid::ticksPerBeat(song->HOSTINFO);
    const std::int64_t measure = vn_grid::ticksPerMeasure(song->HOSTINFO);
    // The loop starts at the first beat at or after leftTick_ by rounding up. With beat 96 and
    // leftTick_ 100, it computes 195 / 96 * 96 = 192.
    for (std::int64_t t = (leftTick_ + beat - 1) / beat * beat; t <= rightTick_; t += beat) {
        const int x = quickXOfTick(t, leftTick_, zoom_);
        canvas.Pen.Color = vn_utils::COL[0];
        canvas.MoveTo(x, 0);
        // A tick on a measure line draws a line through the ruler and on down every row in COL[2].
        // Any other beat gets only a short mark 7 pixels high.
        if (t % measure == 0) {
            canvas.LineTo(x, ROW_HEIGHT);
            canvas.Pen.Color = vn_utils::COL[2];
            canvas.LineTo(x, height);
        } else {
            canvas.LineTo(x, 7);
        }
    }
    canvas.Pen.Color = vn_utils::COL[2];
    const std::vector<Tvn_seq_column> rows = buildColumns(*song);
    int y = ROW_HEIGHT;
    for (const Tvn_seq_column& row : rows) {
        // Rows that start below the bitmap are not drawn.
        if (y >= height)
            break;
        // row.machine and row.sequence come from buildColumns() of this same song. They index the
        // item lists directly, with no range check here.
        const Tvn_machine& machine = *song->MACHINES->ITEM[static_cast<std::size_t>(row.machine)];
        canvas.TextOut(0, y, machine.NAME);
        const tvn_events& events = *machine.SEQUENCES->ITEM[static_cast<std::size_t>(row.sequence)]->EVENTS;
        // The loop runs only to the smaller of NUM and the vector size, so a count larger than the
        // list cannot index past it.
        for (std::int32_t i = 0; i < std::min(events.NUM, static_cast<std::int32_t>(events.ITEM.size()));
             ++i) {
            const Tvn_event& event = *events.ITEM[static_cast<std::size_t>(i)];
            const std::int64_t tickOn = loadRelaxed(event.TICKON);
            const std::int64_t tickOff = loadRelaxed(event.TICKOFF);
            // An event is skipped if it ends before the left edge or starts at or after the right
            // edge.
            if (tickOff < leftTick_ || tickOn >= rightTick_)
                continue;
            const int x1 = quickXOfTick(tickOn, leftTick_, zoom_);
            const int x2 = quickXOfTick(tickOff, leftTick_, zoom_);
            canvas.Brush.Color = machine.COL;
            canvas.Rectangle(x1, y, x2, y + ROW_HEIGHT);
            // The label is drawn with a clear brush so the machine colour stays behind the text.
            // The solid brush is restored for the next rectangle.
            if (const Tvn_pattern* pattern = vn_seq_edit::patternOf(machine, loadRelaxed(event.PATTERN))) {
                canvas.Brush.Style = bsClear;
                canvas.TextRect(Rect(x1, y, x2, y + ROW_HEIGHT), x1 + 1, y, pattern->NAME);
                canvas.Brush.Style = bsSolid;
            }
        }
        y += ROW_HEIGHT;
    }
}

void Tvn_gui_qseqview::timerTick() {
    if (!programSong())
        return;
    const std::int64_t play = vn_view_frame::playTick(playTick_);
    const std::int64_t measure = vn_grid::ticksPerMeasure(programSong()->HOSTINFO);
    // The view scrolls only when the play position lies left of the view or within one measure of
    // its right edge.
    if (leftTick_ > play || play + measure > rightTick_) {
        // Each timer tick moves the view a quarter of the remaining distance, in either direction.
        // With leftTick_ 0 and play 400, the left edge moves to 100, then to 175, and so on. Once
        // the gap is under 4 ticks, the integer step becomes 0 and scrolling stops.
        const std::int64_t step = (play - leftTick_) / 4;
        if (step != 0) {
            setLeftTick(leftTick_ + step);
            Repaint();
        }
    }
    const int x = quickXOfTick(play, leftTick_, zoom_);
    // The play bar is redrawn on the widget only when the play position falls on a different
    // pixel.
    if (x != barX_)
        vn_view_frame::moveVerticalBar(Canvas(), bitmap_, barX_, x, QUICK_LEFT, Width(), Height());
}

bool Tvn_gui_qseqview::DoMouseWheel(TShiftState Shift, int WheelDelta, TPoint) {
    const int steps = vn_view::wheelSteps(WheelDelta);
    // Ctrl with the wheel changes the zoom by MIN_ZOOM per step. Without Ctrl, the view scrolls 8
    // pixels per step, turned into ticks by dividing by the zoom.
    if (Shift & ssCtrl)
        setZoom(zoom_ - steps * MIN_ZOOM);
    else
        setLeftTick(leftTick_ - vn_view::toPixel(steps * 8 / zoom_));
    Repaint();
    return true;
}

void Tvn_gui_qseqview::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) {
    Tvn_gui_viewbase::MouseDown(Button, Shift, X, Y);
    // A left press in the ruler row moves the song to the tick under the pointer.
    if (Y < ROW_HEIGHT && Button == mbLeft && programSong())
        vn_transport::gotoTick(*programSong(), qseqTickAt(X, leftTick_, zoom_));
    // The press position is kept for MouseMove() and DblClick().
    lastX_ = X;
    lastY_ = Y;
}

void Tvn_gui_qseqview::MouseMove(TShiftState Shift, int X, int Y) {
    Tvn_gui_viewbase::MouseMove(Shift, X, Y);
    // lastY_ holds the press position, so a drag that began in the ruler keeps seeking even after
    // it leaves the ruler row.
    if (dragging && lastY_ < ROW_HEIGHT && mouseButton == mbLeft && programSong())
        vn_transport::gotoTick(*programSong(), qseqTickAt(X, leftTick_, zoom_));
}

void Tvn_gui_qseqview::DblClick() {
    Tvn_gui_viewbase::DblClick();
    const Tvn_song* song = programSong();
    // Above the first row nothing opens.
    if (!song || lastY_ < ROW_HEIGHT)
        return;
    // The row index comes from the press height below the ruler. With 14-pixel rows and lastY_ 45,
    // (45 - 14) / 14 = 2, which is the third row.
    const std::size_t row = static_cast<std::size_t>((lastY_ - ROW_HEIGHT) / ROW_HEIGHT);
    const std::vector<Tvn_seq_column> rows = buildColumns(*song);
    // Left of QUICK_LEFT is the name area, which opens the machine's parameter window at the
    // pointer.
    if (lastX_ < QUICK_LEFT) {
        if (row >= rows.size()) {
            vn_utils::put(66, "dblclicked on nil-machine");
            return;
        }
        openParamWindow(rows[row].machine, QCursor::pos(), vn_lcl::owner(this));
        return;
    }
    if (row < rows.size())
        openPatternAt(rows[row], lastX_, (EventShift() & ssCtrl) != 0);
}

void Tvn_gui_qseqview::openPatternAt(const Tvn_seq_column& row, int x, bool newWindow) {
    Tvn_sequence* sequence = vn_binding::sequenceAt(programSong(), row.machine, row.sequence);
    if (!sequence)
        return;
    // The event is found at the tick under the double-click x position. Nothing opens if there is
    // no event or it names no pattern.
    const Tvn_event* event = vn_edit::eventAt(*sequence->EVENTS, qseqTickAt(x, leftTick_, zoom_));
    Tvn_machine* machine = programSong()->MACHINES->ITEM[static_cast<std::size_t>(row.machine)].get();
    Tvn_pattern* pattern = event ? vn_seq_edit::patternOf(*machine, loadRelaxed(event->PATTERN)) : nullptr;
    if (!pattern)
        return;
    auto* docked = qobject_cast<Tvn_gui_qpatview*>(vantle_gui::program().qpatView.data());
    // qobject_cast yields null when the stored view is gone or has another type. In that case, or
    // when newWindow is set, a new editor window is opened.
    if (!newWindow && docked) {
        docked->setMachine(machine, pattern);
        docked->Repaint();
        return;
    }
    Tvn_form* form = vn_editor_window::open(vn_lcl::owner(this), *machine, "qPattern");
    // The new view is placed in the form's client panel and aligned to fill it.
    auto* view = new Tvn_gui_qpatview(form);
    view->setParentControl(form->clientPanel);
    view->setAlign(alClient);
    view->setMachine(machine, pattern);
    view->show();
    if (view->isVisible())
        view->setFocus();
    // lastWindow_ is a QPointer, so it reads null once the form is destroyed.
    lastWindow_ = form;
}
