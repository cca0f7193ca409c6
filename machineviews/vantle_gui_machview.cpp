/*
 * Draws the machine view into an off-screen bitmap and copies it to the widget on each paint. The
 * bitmap holds a grid, optional coloured links to the sequence editor, connection arrows, and then
 * the machine boxes with their names. A view timer draws an overlay straight onto the widget's
 * canvas: each machine's oscilloscope or mute hatch, a level meter, and the pan/amplitude pad of
 * the cursor connection. render fills machineRects and sliderRects by machine index, and the
 * overlay and hit tests read them only while they match the machine count. The program's signals
 * remap or clear the selection, focus and cursor indexes when machines are deleted, swapped or
 * replaced.
 */
#include "vantle_gui_machview.h"

#include "vantle_form.h"
#include "vantle_gui.h"
#include "vantle_gui_popup.h"
#include "vn_atomic.h"
#include "vn_gui_draw.h"
#include "vn_lcl.h"
#include "vn_machine.h"
#include "vn_machines.h"
#include "vn_song.h"
#include "vn_utils.h"
#include "vn_view.h"

#include <QWidget>

#include <algorithm>
#include <cmath>
#include <string>

using vn_machview_geometry::Tvn_viewport;
using vn_view::toPixel;

namespace {

// A slider square no point lies in (a connection that is not drawn).
constexpr TRect NO_SQUARE{0, 0, -1, -1};

// The sequence editor, or the panel that holds its place until it exists.
QWidget* sequenceEditor() {
    // The sequence editor view is used if it exists, otherwise the form's child named "sequ". If
    // neither exists, the result is null and no rainbow links are drawn.
    vantle_gui::Tvn_program& program = vantle_gui::program();
    if (program.seqView)
        return program.seqView;
    if (program.form)
        return program.form->findChild<QWidget*>(QStringLiteral("sequ"));
    return nullptr;
}

} // namespace

Tvn_gui_machview::Tvn_gui_machview(QObject* owner) : Tvn_gui_viewbase(owner) {
    vantle_gui::Tvn_program& program = vantle_gui::program();
    popup_ = new Tvn_popup(this);
    popup_->OnPopup = [this](QObject*) { onPopUp(); };
    setPopupMenu(popup_);
    timer_ = vn_view::makeViewTimer(this, [this] { timerTick(); });
    // The bitmap starts at the widget's size; Resize and render keep it in step.
    bitmap_.SetSize(Width(), Height());
    zoom = vn_machview_geometry::clampZoom(program.settings.defZoom);
    connect(&program, &vantle_gui::Tvn_program::machineDeleted, this,
            [this](int index, int movedFrom) { machineDeleted(index, movedFrom); });
    connect(&program, &vantle_gui::Tvn_program::machinesSwapped, this,
            [this](int a, int b) { machinesSwapped(a, b); });
    // On machinesChanged every held index is dropped and a repaint is queued.
    // machinesAboutToBeReplaced drops them earlier, so nothing reads an old index between the two
    // signals.
    connect(&program, &vantle_gui::Tvn_program::machinesChanged, this, [this] {
        forgetMachines();
        Invalidate(); // the next paint shows the new song
    });
    connect(&program, &vantle_gui::Tvn_program::connectionsChanged, this, [this] { Invalidate(); });
    connect(&program, &vantle_gui::Tvn_program::machinesAboutToBeReplaced, this,
            [this] { forgetMachines(); });
}

void Tvn_gui_machview::change() {
    if (OnChange)
        OnChange(this);
}

// ---- The song and its machines ------------------------------------------------------

Tvn_song* Tvn_gui_machview::song() const {
    Tvn_song* current = vantle_gui::program().song.get();
    // A song with no machines counts as no song, so every method below treats it as empty.
    return current && current->MACHINES && current->MACHINES->NUM > 0 ? current : nullptr;
}

std::int32_t Tvn_gui_machview::machineCount() const {
    const Tvn_song* current = song();
    if (!current)
        return 0;
    // Taking the smaller of NUM and the vector's size keeps any index below the count valid for
    // ITEM.
    return std::min<std::int32_t>(current->MACHINES->NUM,
                                  static_cast<std::int32_t>(current->MACHINES->ITEM.size()));
}

Tvn_machine* Tvn_gui_machview::machine(std::int32_t index) const {
    if (index < 0 || index >= machineCount())
        return nullptr;
    return song()->MACHINES->ITEM[static_cast<std::size_t>(index)].get();
}

bool Tvn_gui_machview::validFocus() const {
    return machine(focusMachine) != nullptr;
}

// selected can be shorter than the machine count until render resizes it, hence the size check.
bool Tvn_gui_machview::isSelected(std::int32_t index) const {
    return index >= 0 && index < machineCount() && static_cast<std::size_t>(index) < selected.size() &&
           selected[static_cast<std::size_t>(index)];
}

Tvn_connection* Tvn_gui_machview::cursorConnection() const {
    const Tvn_machine* target = machine(cursorConMach);
    // The connection index is checked against both NUM and the vector's size of the target
    // machine.
    if (!target || cursorCon < 0 || cursorCon >= target->CONS->NUM ||
        static_cast<std::size_t>(cursorCon) >= target->CONS->ITEM.size())
        return nullptr;
    return target->CONS->ITEM[static_cast<std::size_t>(cursorCon)].get();
}

Tvn_viewport Tvn_gui_machview::viewport() const {
    return Tvn_viewport{bitmap_.Width(), bitmap_.Height(), scrollX, scrollY, zoom};
}

TColor Tvn_gui_machview::boxColor(std::int32_t index, TColor own) const {
    // A selected box is COL[5] while the view has focus and COL[4] without it; an unselected box
    // keeps the machine's own colour.
    if (isSelected(index))
        return focused ? vn_utils::COL[5] : vn_utils::COL[4];
    return own;
}

// ---- Frame ------------------------------------------------------------------------------

void Tvn_gui_machview::Paint() {
    // Each paint redraws the whole scene into the bitmap, so the timer's overlay is covered until
    // its next tick.
    render();
    Canvas().CopyRect(ClientRect(), bitmap_.Canvas, ClientRect());
}

void Tvn_gui_machview::Resize() {
    Tvn_gui_viewbase::Resize();
    bitmap_.SetSize(Width(), Height());
}

void Tvn_gui_machview::render() {
    // Resizes here as well, in case a paint arrives before Resize has run.
    if (bitmap_.Width() != Width() || bitmap_.Height() != Height())
        bitmap_.SetSize(Width(), Height());
    Tvn_canvas& canvas = bitmap_.Canvas;
    const Tvn_viewport port = viewport();
    canvas.Pen.Color = vn_utils::COL[0];
    canvas.Pen.Width = 1;
    canvas.Brush.Color = vn_utils::COL[3];
    canvas.Brush.Style = bsSolid;
    canvas.FillRect(0, 0, port.width, port.height);
    canvas.Font.Name = "Arial";
    canvas.Font.setSize(10);
    canvas.Font.Style = fsBold;
    canvas.Font.Color = vn_utils::COL[0];
    const Tvn_song* current = song();
    if (!current)
        return;
    const std::int32_t count = machineCount();
    const auto size = static_cast<std::size_t>(count);
    // Resizing selected with false keeps the marks of indexes that remain and leaves new machines
    // unselected.
    machineRects.resize(size);
    selected.resize(size, false);
    for (std::int32_t i = 0; i < count; ++i) {
        const Tvn_machine& item = *machine(i);
        machineRects[static_cast<std::size_t>(i)] = vn_machview_geometry::machineBox(port, item.X, item.Y);
    }
    // gridPenWidth_ is assigned further down, so the grid takes the pen width of the previous
    // render.
    drawGrid(canvas, port);
    const Tvn_gui_settings& settings = vantle_gui::program().settings;
    if (settings.rainbowLink)
        drawRainbowLinks(canvas, *current, port);

    canvas.Pen.Color = vn_utils::COL[0];
    // The pen width scales with zoom but stays at least one pixel.
    canvas.Pen.Width = vn_view::atLeastOne(toPixel(zoom));
    gridPenWidth_ = canvas.Pen.Width;
    // r is half the side of a slider square; arrowRadius 10 at zoom 0.5 gives r = 5, a 10-pixel
    // square.
    const int r = toPixel(settings.arrowRadius * static_cast<double>(zoom));
    sliderRects.assign(size, {});
    for (std::int32_t i = 0; i < count; ++i) {
        const Tvn_connections& connections = *machine(i)->CONS;
        std::vector<TRect>& squares = sliderRects[static_cast<std::size_t>(i)];
        // Each connection starts with NO_SQUARE, so a connection that is skipped keeps a square no
        // point can hit.
        squares.assign(static_cast<std::size_t>(std::max(connections.NUM, 0)), NO_SQUARE);
        const TPoint t = vn_machview_geometry::centreOf(machineRects[static_cast<std::size_t>(i)]);
        for (std::size_t j = 0; j < squares.size() && j < connections.ITEM.size(); ++j) {
            // Connections are stored on their target machine i and name the source by index, so
            // each line runs from the source centre s to this centre t.
            const std::int32_t from = connections.ITEM[j]->FROMMACHINE;
            if (from < 0 || from >= count)
                continue; // a source that names no machine is not drawn
            const TPoint s = vn_machview_geometry::centreOf(machineRects[static_cast<std::size_t>(from)]);
            drawConnection(canvas, t, s);
            // The slider square is centred on the midpoint between the two box centres.
            const TPoint m{(t.X + s.X) / 2, (t.Y + s.Y) / 2};
            squares[j] = TRect{m.X - r, m.Y - r, m.X + r, m.Y + r};
        }
    }

    for (std::int32_t i = 0; i < count; ++i) {
        const Tvn_machine& item = *machine(i);
        const TRect& box = machineRects[static_cast<std::size_t>(i)];
        canvas.Brush.Style = bsSolid;
        canvas.Brush.Color = boxColor(i, item.COL);
        canvas.Rectangle(box);
        // The name is centred assuming 7 pixels per character and 16 pixels of height. A
        // 10-character name in a 100-pixel box starts 15 pixels in.
        const int length = static_cast<int>(item.NAME.size());
        canvas.TextOut(box.Left + (box.width() - 7 * length) / 2, box.Top + (box.height() - 16) / 2,
                       item.NAME);
    }
}

void Tvn_gui_machview::drawGrid(Tvn_canvas& canvas, const Tvn_viewport& port) {
    canvas.Pen.Color = vn_utils::COL[2];
    canvas.Pen.Width = gridPenWidth_;
    // Lines lie at k/16 of the zoomed size on each side of the centre, for k from 0 to 15. A width
    // of 800 at zoom 1 gives 50-pixel spacing.
    const double w = port.width * static_cast<double>(zoom);
    const double h = port.height * static_cast<double>(zoom);
    for (int k = 0; k < 16; ++k) {
        for (const int x : {port.centreX() + toPixel(k / 16.0 * w), port.centreX() + toPixel(-k / 16.0 * w)})
            canvas.Line(x, 0, x, port.height);
        for (const int y : {port.centreY() + toPixel(k / 16.0 * h), port.centreY() + toPixel(-k / 16.0 * h)})
            canvas.Line(0, y, port.width, y);
    }
}

void Tvn_gui_machview::drawRainbowLinks(Tvn_canvas& canvas, const Tvn_song& current,
                                        const Tvn_viewport& port) {
    QWidget* editor = sequenceEditor();
    if (!editor)
        return;
    // The anchors lie on the editor's bottom edge when it sits above the view.
    const int editorBottom = editor->mapToGlobal(QPoint(0, editor->height())).y();
    // When the editor's bottom edge is at or above the view's top in screen coordinates, the
    // anchors sit on that bottom edge; otherwise they sit on its top edge.
    const int anchorY = editorBottom <= mapToGlobal(QPoint(0, 0)).y() ? editor->height() : 0;
    canvas.Pen.Width = 1;
    int n = 0;
    for (std::int32_t i = 0; i < machineCount(); ++i) {
        const Tvn_machine& item = *current.MACHINES->ITEM[static_cast<std::size_t>(i)];
        // The machine's X and Y scale by the view size and zoom from the centre; half a box is
        // added to reach the box's centre.
        const TPoint p0{port.centreX() + toPixel(port.width * static_cast<double>(item.X) * zoom) +
                            port.boxWidth() / 2,
                        port.centreY() + toPixel(port.height * static_cast<double>(item.Y) * zoom) +
                            port.boxHeight() / 2};
        // n counts sequences across all machines, so each sequence gets its own anchor 64 pixels
        // further right. The third sequence overall anchors at x = 192 in the editor, and each
        // triangle's base is 64 pixels wide.
        for (std::int32_t s = 0; s < item.SEQUENCES->NUM; ++s) {
            ++n;
            const QPoint anchor = mapFromGlobal(editor->mapToGlobal(QPoint(64 * n, anchorY)));
            canvas.Pen.Color = item.COL;
            canvas.Brush.Color = item.COL;
            canvas.Brush.Style = bsSolid;
            canvas.Polygon({p0, TPoint{anchor.x(), anchor.y()}, TPoint{anchor.x() + 64, anchor.y()}});
        }
    }
}

void Tvn_gui_machview::drawConnection(Tvn_canvas& canvas, TPoint t, TPoint s) {
    const Tvn_gui_settings& settings = vantle_gui::program().settings;
    const double z = zoom;
    const double radius = settings.arrowRadius;
    const double spread = settings.arrowAngle;
    const double dx = s.X - t.X;
    // A zero dy becomes 0.01 so that dx / dy below is defined.
    const double dy = s.Y - t.Y == 0 ? 0.01 : s.Y - t.Y;
    // atan alone covers only half the directions; adding about pi when dy is negative turns a into
    // the full angle from t toward s, with sin giving x and cos giving y.
    double a = std::atan(dx / dy);
    if (dy < 0)
        a += 3.141592;
    const TPoint m{(t.X + s.X) / 2, (t.Y + s.Y) / 2};
    // The arrowhead's tip p is moved half a radius from the midpoint toward the target.
    const TPoint p{m.X - toPixel(radius * z * std::sin(a)) / 2, m.Y - toPixel(radius * z * std::cos(a)) / 2};
    double length = radius * z;
    auto disc = [&] {
        canvas.Brush.Color = vn_utils::COL[2];
        canvas.Brush.Style = bsSolid;
        const int e = toPixel((settings.arrowRadius / 2) * z) + 2;
        canvas.Ellipse(m.X - e, m.Y - e, m.X + e, m.Y + e);
    };
    switch (settings.arrowStyle) {
    case 0: {
        // Style 0 leaves a gap around the head: the line runs from the source to a point a shaft's
        // length from p, then from p to the target.
        const double shaft = (radius - 5.5 * spread) * z;
        canvas.MoveTo(s.X, s.Y);
        canvas.LineTo(p.X + toPixel(shaft * std::sin(a)), p.Y + toPixel(shaft * std::cos(a)));
        canvas.MoveTo(p.X, p.Y);
        canvas.LineTo(t.X, t.Y);
        break;
    }
    // Style 1 runs vertical, horizontal, vertical through the midpoint's height, with a disc at
    // the midpoint.
    case 1:
        canvas.MoveTo(s.X, s.Y);
        canvas.LineTo(s.X, m.Y);
        canvas.LineTo(t.X, m.Y);
        canvas.LineTo(t.X, t.Y);
        disc();
        break;
    // Style 2 is a curve whose control points lie at the midpoint's height, with a shorter head.
    case 2:
        canvas.PolyBezier({t, TPoint{t.X, m.Y}, TPoint{s.X, m.Y}, s});
        disc();
        length = 0.75 * radius * z;
        break;
    // Any other style draws neither line nor head.
    default:
        return;
    }
    // The head is a closed triangle from p with sides of the given length at a - spread and a +
    // spread.
    canvas.MoveTo(p.X, p.Y);
    canvas.LineTo(p.X + toPixel(length * std::sin(a - spread)), p.Y + toPixel(length * std::cos(a - spread)));
    canvas.LineTo(p.X + toPixel(length * std::sin(a + spread)), p.Y + toPixel(length * std::cos(a + spread)));
    canvas.LineTo(p.X, p.Y);
}

// ---- Overlay ------------------------------------------------------------------------------

void Tvn_gui_machview::timerTick() {
    // Draws only the overlay; it does not trigger a repaint.
    drawOscillators();
}

void Tvn_gui_machview::drawOscillators() {
    Tvn_song* current = song();
    // The overlay is drawn only while the host is rendering and the rectangles match the machine
    // count. They stop matching after the index signals clear them, until the next render.
    if (!current || !loadRelaxed(current->HOSTINFO.RENDER) ||
        machineRects.size() != static_cast<std::size_t>(machineCount()))
        return;
    Tvn_canvas& canvas = Canvas();
    // The canvas stays locked for the whole overlay and is unlocked after the pad.
    canvas.Lock();
    canvas.Font.Name = "Arial";
    canvas.Font.setSize(10);
    canvas.Font.Style = fsBold;
    canvas.Font.Color = vn_utils::COL[0];
    canvas.Pen.Color = vn_utils::COL[0];
    canvas.Pen.Width = 1;
    const tvn_realtime_tick rt = current->getRealtimeTickNow();
    const std::int32_t entries =
        std::min<std::int32_t>(loadRelaxed(current->HOSTINFO.BUFFERSIZE), STATICBUFFERSIZE);
    // One tick of samples is the span each small scope shows.
    const std::int32_t span = loadRelaxed(current->HOSTINFO.SAMPLESPERTICK);
    const bool drawOsc = vantle_gui::program().settings.drawOsc;
    for (std::int32_t i = 0; i < machineCount(); ++i) {
        const Tvn_machine& item = *machine(i);
        const TRect& box = machineRects[static_cast<std::size_t>(i)];
        const int w = box.width();
        const int h = box.height();
        canvas.Brush.Style = bsSolid;
        canvas.Brush.Color = boxColor(i, item.COL);
        // A muted machine is hatched in COL[5] and shows no scope or name. With scopes turned off,
        // the box painted by render is left as it is.
        if (item.MUTED.load(std::memory_order_relaxed)) {
            canvas.Brush.Color = vn_utils::COL[5];
            canvas.Brush.Style = bsFDiagonal;
            canvas.Rectangle(box);
            canvas.Brush.Style = bsSolid;
        } else if (drawOsc) {
            canvas.Rectangle(box);
            if (entries > 0 && item.BUFOUT)
                vn_gui_draw::drawScope(canvas, box.Left, box.Top, w, h, 0, item.BUFOUT.get(), entries,
                                       2 * std::max(rt.POSINBUF, 0), span);
            const int length = static_cast<int>(item.NAME.size());
            canvas.TextOut(box.Left + (w - 7 * length) / 2, box.Top + (h - 16) / 2, item.NAME);
        }
        // The meter is 1/16 of the box wide, with VU read as a share of 65535 of the box height. A
        // VU of 32768 in a 60-pixel box sets lt 30 pixels above the bottom; COL[1] fills above lt
        // and COL[4] below.
        const int vw = w >> 4;
        const int lt = box.Bottom - toPixel(item.VU.load(std::memory_order_relaxed) / 65535.0 * h);
        canvas.Brush.Color = vn_utils::COL[1];
        canvas.Rectangle(box.Right - vw, box.Top, box.Right, lt);
        canvas.Brush.Color = vn_utils::COL[4];
        canvas.Rectangle(box.Right - vw, lt, box.Right, box.Bottom);
    }
    drawPad(canvas);
    canvas.Unlock();
}

void Tvn_gui_machview::drawPad(Tvn_canvas& canvas) {
    const Tvn_connection* connection = cursorConnection();
    // The pad is drawn only when the cursor connection exists and the last render made its square.
    if (!connection || static_cast<std::size_t>(cursorConMach) >= sliderRects.size() ||
        static_cast<std::size_t>(cursorCon) >= sliderRects[static_cast<std::size_t>(cursorConMach)].size())
        return;
    const TPoint c = vn_machview_geometry::centreOf(
        sliderRects[static_cast<std::size_t>(cursorConMach)][static_cast<std::size_t>(cursorCon)]);
    // k is the pad's half size, conRadius scaled by zoom. m is the knob's half size, and the
    // background reaches m beyond the pad.
    const int k = toPixel(vantle_gui::program().settings.conRadius * static_cast<double>(zoom));
    const int m = toPixel(4.0 * zoom);
    canvas.Brush.Style = bsSolid;
    canvas.Brush.Color = vn_utils::COL[1];
    canvas.FillRect(c.X - k - m, c.Y - k - m, c.X + k + m + 1, c.Y + k + m + 1);
    canvas.Pen.Color = vn_utils::COL[2];
    canvas.Line(c.X, c.Y - k, c.X, c.Y + k);
    canvas.Line(c.X - k, c.Y, c.X + k, c.Y);
    const float pan = connection->POS.load(std::memory_order_relaxed);
    const float amplitude = connection->MULT.load(std::memory_order_relaxed);
    // Pan runs 0..1 from left to right and amplitude 0..1 from bottom to top. With k = 20 and pan
    // 0.25, kx = c.X - 10. Exactly 0.5 is shown in COL[5].
    const int kx = c.X - k + toPixel(2.0 * k * pan);
    const int ky = c.Y + k - toPixel(2.0 * k * amplitude);
    canvas.Pen.Color = amplitude == 0.5f ? vn_utils::COL[5] : vn_utils::COL[4];
    canvas.Brush.Color = pan == 0.5f ? vn_utils::COL[5] : vn_utils::COL[4];
    canvas.Rectangle(kx - m, ky - m, kx + m, ky + m);
}

// ---- Hit tests ------------------------------------------------------------------------------

std::int32_t Tvn_gui_machview::machineAt(int x, int y) const {
    return vn_machview_geometry::machineAt(machineRects, machineCount(), x, y);
}

std::int32_t Tvn_gui_machview::connectionAt(int x, int y) {
    // Each machine's NUM is passed so the hit test can bound its search in sliderRects.
    std::vector<std::int32_t> counts(static_cast<std::size_t>(machineCount()));
    for (std::size_t i = 0; i < counts.size(); ++i)
        counts[i] = machine(static_cast<std::int32_t>(i))->CONS->NUM;
    const vn_machview_geometry::Tvn_sliderHit hit =
        vn_machview_geometry::connectionAt(sliderRects, counts, x, y);
    // Stores the hit's machine in cursorConMach as a side effect; the caller gets only the
    // connection index.
    cursorConMach = hit.machine;
    return hit.connection;
}

// ---- Lifetime of indexes ------------------------------------------------------------------

void Tvn_gui_machview::machineDeleted(int index, int movedFrom) {
    // The deleted index becomes -1, and the machine moved from movedFrom takes the freed index.
    // Deleting 2 of 5 with movedFrom 4 turns a held 4 into 2 and a held 2 into -1.
    auto remap = [index, movedFrom](std::int32_t& held) {
        if (held == index)
            held = -1;
        else if (movedFrom >= 0 && held == movedFrom)
            held = index;
    };
    // The moved machine's selection mark moves into the freed slot, and its old slot is cleared.
    if (index >= 0 && static_cast<std::size_t>(index) < selected.size()) {
        const bool moved =
            movedFrom >= 0 && static_cast<std::size_t>(movedFrom) < selected.size() && selected[movedFrom];
        selected[static_cast<std::size_t>(index)] = moved;
        if (movedFrom >= 0 && static_cast<std::size_t>(movedFrom) < selected.size())
            selected[static_cast<std::size_t>(movedFrom)] = false;
    }
    remap(focusMachine);
    const std::int32_t target = cursorConMach;
    remap(cursorConMach);
    // cursorCon only has meaning together with cursorConMach, so it is dropped when that machine
    // is deleted.
    if (cursorConMach < 0 && target >= 0)
        cursorCon = -1; // the connection went with its machine
    // The frame's rectangles no longer match until the next frame.
    machineRects.clear();
    sliderRects.clear();
    Repaint();
}

void Tvn_gui_machview::machinesSwapped(int a, int b) {
    const auto size = static_cast<int>(selected.size());
    if (a >= 0 && b >= 0 && a < size && b < size) {
        const bool mark = selected[static_cast<std::size_t>(a)];
        selected[static_cast<std::size_t>(a)] = selected[static_cast<std::size_t>(b)];
        selected[static_cast<std::size_t>(b)] = mark;
    }
    // cursorCon is left as it is, because the connection list moves along with its machine.
    for (std::int32_t* held : {&focusMachine, &cursorConMach}) {
        if (*held == a)
            *held = b;
        else if (*held == b)
            *held = a;
    }
    // The old rectangles are cleared, so the overlay and hit tests skip until the next render
    // rebuilds them.
    machineRects.clear();
    sliderRects.clear();
    Repaint();
}

// Drops every index and rectangle, so no later frame or click reads a machine of the old song.
void Tvn_gui_machview::forgetMachines() {
    selected.clear();
    machineRects.clear();
    sliderRects.clear();
    focusMachine = -1;
    cursorCon = -1;
    cursorConMach = -1;
}
