// What the user does in the machine graph: mouse gestures, keys, the wheel, the
// context menu and its handlers, and the "&Clean up" layout.
#include "vantle_form.h"
#include "vantle_gui.h"
#include "vantle_gui_indexview.h"
#include "vantle_gui_machview.h"
#include "vantle_gui_paramview.h"
#include "vantle_gui_popup.h"
#include "vn_edit.h"
#include "vn_faultguard.h"
#include "vn_machine.h"
#include "vn_machines.h"
#include "vn_render.h"
#include "vn_song.h"
#include "vn_utils.h"
#include "vn_view.h"

#include <QAction>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <string>

using vn_machview_geometry::centreOf;

namespace {

// Rounded value of pi, added in cleanUp when the root sits below the origin (b < 0) to turn atan's
// half-plane result (-pi/2..pi/2) toward the other side.
constexpr double PI_APPROX = 3.141592;
// Quarter of pi; layoutSources multiplies, rounds and divides by it to snap the angle. For
// example, angle 1.0 gives 0.785, which rounds to 1, and 1 / 0.785 gives about 1.27 radians.
constexpr double QUARTER_PI = 0.7853981633974483;
// Seven eighths of pi: the arc that layoutSources shares out among a machine's sources, so the fan
// never closes into a full half circle.
constexpr double SEVEN_EIGHTHS_PI = 2.748893571891069;

// Decimal text of an index for the log lines.
std::string number(std::int64_t value) {
    return std::to_string(value);
}

// A switch of the main window: its action (which keeps its check mark), or the
// setting itself when there is no main window.
void flipSwitch(QAction* action, bool& setting) {
    // Triggering the main window's action both flips its setting and keeps the menu check mark in
    // step; without a main window, the setting alone is flipped.
    if (action)
        action->trigger();
    else
        setting = !setting;
}

// The sequence editor shows per-machine columns, so edits that add sequences or delete machines
// redraw it too.
void repaintSequenceEditor() {
    if (QWidget* editor = vantle_gui::program().seqView)
        editor->repaint();
}

} // namespace

// Per-clean-up bookkeeping, sized to the machine count. It stops loops and shared sources from
// being placed twice, and stops a chain of shoves from pushing the same box again.
struct Tvn_gui_machview::Tvn_layoutPass {
    std::vector<bool> visited; // machines laid out (placed, or a root)
    std::vector<bool> shoved;  // machines pushed aside by another
};

// ---- Selection ------------------------------------------------------------------------

void Tvn_gui_machview::clearSelection() {
    // Clears every mark but keeps the vector's size, so indexes stay valid.
    std::fill(selected.begin(), selected.end(), false);
}

// Grows the marks to the song's machine count first, so a newly added machine can be selected; an
// index out of range leaves everything unselected.
void Tvn_gui_machview::selectOnly(std::int32_t index) {
    // Never shrinks, so marks past the current count survive until overwritten.
    selected.resize(std::max(selected.size(), static_cast<std::size_t>(machineCount())), false);
    clearSelection();
    if (index >= 0 && static_cast<std::size_t>(index) < selected.size())
        selected[static_cast<std::size_t>(index)] = true;
}

// Index order comes from the plain loop. withMachine0 false starts at 1; except = -1 excludes
// nothing.
std::vector<std::int32_t> Tvn_gui_machview::selection(std::int32_t except, bool withMachine0) const {
    std::vector<std::int32_t> result;
    for (std::int32_t i = withMachine0 ? 0 : 1; i < machineCount(); ++i)
        if (i != except && isSelected(i))
            result.push_back(i);
    return result;
}

// ---- Mouse --------------------------------------------------------------------------------

void Tvn_gui_machview::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) {
    // The base class runs first; MouseMove later reads its dragging and mouseButton.
    Tvn_gui_viewbase::MouseDown(Button, Shift, X, Y);
    vantle_gui::Tvn_program& program = vantle_gui::program();
    // The press point anchors the rubber band, the connection preview and the first move delta.
    lastX = X;
    lastY = Y;
    focusMachine = machineAt(X, Y);
    // Grows the marks so focusMachine can be indexed below even right after a machine was added.
    selected.resize(std::max(selected.size(), static_cast<std::size_t>(machineCount())), false);
    const bool ctrl = (Shift & ssCtrl) != 0;
    // Left press on empty space without Ctrl drops the selection and the program's current
    // machine; with Ctrl the selection stays.
    if (Button == mbLeft && focusMachine < 0 && !ctrl) {
        program.currentMachine = -1;
        clearSelection();
    } else if (Button == mbLeft && focusMachine >= 0) {
        // A plain press on a selected machine keeps the selection (a drag moves it all).
        if (!ctrl && isSelected(focusMachine))
            return;
        // With Ctrl the pressed machine is toggled and the others keep their marks. Without Ctrl
        // it is unselected here (the early return handled the selected case), so it becomes the
        // only selected machine.
        for (std::size_t i = 0; i < selected.size(); ++i) {
            if (static_cast<std::int32_t>(i) == focusMachine)
                selected[i] = !selected[i];
            else if (!ctrl)
                selected[i] = false;
        }
        program.currentMachine = focusMachine;
    }
    // Middle drags only scroll, so they must not pick up a slider that MouseMove would then treat
    // as the pad.
    if (Button != mbMiddle)
        cursorCon = connectionAt(X, Y);
}

void Tvn_gui_machview::MouseMove(TShiftState Shift, int X, int Y) {
    Tvn_gui_viewbase::MouseMove(Shift, X, Y);
    // Moves without a held button only reach the base class.
    if (!dragging)
        return;
    // Middle drag scrolls by the pixel delta and re-anchors lastX/lastY at every step.
    if (mouseButton == mbMiddle) {
        scrollX += X - lastX;
        scrollY += Y - lastY;
        lastX = X;
        lastY = Y;
        Repaint();
        return;
    }
    // With no machine under the press, a slider hit from MouseDown turns the drag into a pad edit;
    // otherwise it draws a selection band. Neither path updates lastX/lastY here: the band stays
    // anchored at the press, and movePad sets them itself.
    if (!validFocus()) {
        if (cursorConMach >= 0 && cursorCon >= 0)
            movePad(X, Y);
        else
            rubberBand(X, Y);
        return;
    }
    // Shift only previews; the connection is made on MouseUp.
    if (Shift & ssShift) {
        connectionPreview(X, Y);
    } else {
        // Pixel deltas become song coordinates relative to the view size and zoom. For example, 80
        // px on an 800 px wide view at zoom 1 gives dx = 0.1.
        const double dx = (X - lastX) / (vn_view::atLeastOne(Width()) * static_cast<double>(zoom));
        const double dy = (Y - lastY) / (vn_view::atLeastOne(Height()) * static_cast<double>(zoom));
        // Every selected machine moves, including the pressed one, since MouseDown left it
        // selected.
        for (const std::int32_t i : selection(-1))
            moveMachine(i, 1, dx, dy);
        Repaint();
    }
    lastX = X;
    lastY = Y;
}

void Tvn_gui_machview::movePad(int x, int y) {
    // Re-checked against the song, so a connection removed meanwhile simply ends the edit.
    Tvn_connection* connection = cursorConnection();
    if (!connection)
        return;
    const Tvn_gui_settings& settings = vantle_gui::program().settings;
    // padStep takes the current amplitude and pan, the old and new pointer and the pad's scale,
    // and returns the new values plus where the pointer counts as being now. The sticky zone
    // shrinks as zoom grows.
    const auto state = vn_machview_geometry::padStep(
        connection->MULT.load(std::memory_order_relaxed), connection->POS.load(std::memory_order_relaxed),
        lastX, lastY, x, y, vn_machview_geometry::padDivisor(settings.conRadius, zoom),
        settings.conSticky / zoom, mouseButton == mbLeft);
    vn_edit::setAmplitude(*connection, state.amplitude);
    // Only the left button changes pan; other buttons edit amplitude alone.
    if (mouseButton == mbLeft)
        vn_edit::setPan(*connection, state.pan);
    // Stored from padStep rather than the raw pointer, so the next step continues from the point
    // padStep chose.
    lastX = state.x;
    lastY = state.y;
}

void Tvn_gui_machview::rubberBand(int x, int y) {
    // Normalised so the band works when dragged up or left of the press.
    const int x1 = std::min(lastX, x), x2 = std::max(lastX, x);
    const int y1 = std::min(lastY, y), y2 = std::max(lastY, y);
    for (std::size_t i = 0; i < machineRects.size() && i < selected.size(); ++i) {
        const TRect& box = machineRects[i];
        bool inside = false;
        // A box counts as inside when any of its four corners lies in the band. The left edge is
        // exclusive (x1 < cx), the other edges inclusive.
        for (const int cx : {box.Left, box.Right})
            for (const int cy : {box.Top, box.Bottom})
                inside = inside || (x1 < cx && cx <= x2 && y1 <= cy && cy <= y2);
        // Overwrites, so a box leaving the band is unselected again during the same drag.
        selected[i] = inside;
    }
    // The repaint comes first and the band is drawn straight onto the control's canvas afterwards,
    // so the next repaint erases it.
    Repaint();
    Tvn_canvas& canvas = Canvas();
    canvas.Pen.Color = vn_utils::COL[5];
    canvas.Brush.Color = vn_utils::COL[5];
    canvas.Brush.Style = bsFDiagonal;
    canvas.Rectangle(x1, y1, x2, y2);
    canvas.Brush.Style = bsSolid;
}

void Tvn_gui_machview::connectionPreview(int x, int y) {
    // Repainted first so the previous preview lines vanish before the new ones are drawn.
    Repaint();
    const std::int32_t target = machineAt(x, y);
    // Lines start at the centre of the machine under the pointer, or at the pointer itself over
    // empty space.
    const TPoint from = target >= 0 ? centreOf(machineRects[static_cast<std::size_t>(target)]) : TPoint{x, y};
    Tvn_canvas& canvas = Canvas();
    canvas.Pen.Color = vn_utils::COL[5];
    canvas.Pen.Width = 1;
    // The target is excluded, so a machine never previews a line to itself.
    for (const std::int32_t i : selection(target))
        if (static_cast<std::size_t>(i) < machineRects.size()) {
            const TPoint to = centreOf(machineRects[static_cast<std::size_t>(i)]);
            canvas.Line(from.X, from.Y, to.X, to.Y);
        }
}

void Tvn_gui_machview::moveMachine(std::int32_t index, int depth, double dx, double dy) {
    // The user-moved machine is depth 1. With collision on, overlapped neighbours are pushed up to
    // depth 3; with it off, only depth 1 moves.
    if (depth > 3 || (!vantle_gui::program().settings.collision && depth > 1))
        return;
    Tvn_machine* moved = machine(index);
    if (!moved)
        return;
    // Neighbours are pushed before this machine's own position changes, so overlap is measured
    // from where it was.
    for (std::int32_t j = 0; j < machineCount(); ++j) {
        const Tvn_machine& other = *machine(j);
        // Overlap means closer than 1/12 in X and 0.25 in Y in song units.
        if (j == index || !(std::fabs(moved->X - other.X) < 1.0 / 12) ||
            !(std::fabs(moved->Y - other.Y) < 0.25))
            continue;
        // A neighbour gets half the drag plus a push away from this machine, weaker at each depth.
        // For example, moved.X - other.X = 0.05 at depth 1 and zoom 1 adds -0.025 to the
        // neighbour's dx.
        moveMachine(j, depth + 1, 0.5 * dx - 0.5 * zoom * (moved->X - other.X) / depth,
                    0.5 * dy - 0.5 * zoom * (moved->Y - other.Y) / depth);
    }
    vn_edit::setPosition(*moved, static_cast<double>(moved->X) + dx, static_cast<double>(moved->Y) + dy);
}

void Tvn_gui_machview::MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) {
    Tvn_gui_viewbase::MouseUp(Button, Shift, X, Y);
    // Ends any pad edit, so the next drag starts fresh.
    cursorConMach = -1;
    if (Button != mbLeft)
        return;
    Tvn_song* current = song();
    // Shift released over a machine connects every selected machine but that one into it; over
    // empty space nothing happens.
    if (current && validFocus() && (Shift & ssShift)) {
        const std::int32_t target = machineAt(X, Y);
        if (target >= 0)
            connectSources(*current, selection(target), target, true);
    }
    Repaint();
}

void Tvn_gui_machview::connectSources(Tvn_song& current, const std::vector<std::int32_t>& sources,
                                      std::int32_t target, bool withLog) {
    // Each source that the target already feeds closes a loop. It is warned about, but it is still
    // connected.
    for (const std::int32_t i : sources) {
        if (withLog)
            vn_utils::put(0, "MACHINEVIEW: connect machine " + number(i) + " to " + number(target));
        if (vn_edit::feeds(current, target, i))
            vn_utils::put(20, "connection makes a loop: machine #" + number(i) + " to machine #" +
                                  number(target) + " closes it, everything in the loop is silent");
    }
    if (withLog) {
        vn_utils::put(0, "MACHINEVIEW: connect: updating patterns...");
        vn_utils::put(0, "MACHINEVIEW: connect: creating render tree");
    }
    // One call for all sources; connectionsChanged is emitted only when it reports a change.
    const bool changed = vn_edit::connectAll(current, sources, target, true);
    if (withLog)
        vn_utils::put(0, "MACHINEVIEW: connect: done.");
    if (changed)
        emit vantle_gui::program().connectionsChanged(machine(target));
}

void Tvn_gui_machview::DblClick() {
    vn_utils::put(1, "dblclick on machView");
    Tvn_gui_viewbase::DblClick();
    // On a machine, double-click opens its parameters; on empty space it moves focus to the
    // visible browser's search field.
    if (validFocus()) {
        openParams(focusMachine);
        return;
    }
    // qobject_cast yields nullptr when the index view is absent or of another type.
    auto* browser = qobject_cast<Tvn_gui_indexview*>(vantle_gui::program().indexView.data());
    if (browser && browser->isVisible())
        browser->focusSearch();
}

void Tvn_gui_machview::openParams(std::int32_t index) {
    // The window opens at the bottom-right corner of the machine's box.
    if (machineRects.size() != static_cast<std::size_t>(machineCount()))
        Repaint();
    // Fallback position at the view's centre when the index has no box.
    QPoint corner = mapToGlobal(QPoint(Width() / 2, Height() / 2));
    if (index >= 0 && static_cast<std::size_t>(index) < machineRects.size()) {
        const TRect& box = machineRects[static_cast<std::size_t>(index)];
        corner = mapToGlobal(QPoint(box.Right, box.Bottom));
    }
    openParamWindow(index, corner, vantle_gui::program().form);
}

bool Tvn_gui_machview::DoMouseWheel(TShiftState, int WheelDelta, TPoint) {
    // Each wheel step scales zoom by 4%, then it is clamped. For example, two steps from 1.0 give
    // 1.08.
    zoom = vn_machview_geometry::clampZoom(
        static_cast<float>((1 + 0.04 * vn_view::wheelSteps(WheelDelta)) * static_cast<double>(zoom)));
    Repaint();
    return true;
}

// ---- Keys ---------------------------------------------------------------------------------

void Tvn_gui_machview::KeyDown(std::uint16_t& Key, TShiftState Shift) {
    // Arrow keys measure from the focus box's centre; without a valid focus they measure from the
    // view's origin (0, 0).
    TPoint f{0, 0};
    if (validFocus() && static_cast<std::size_t>(focusMachine) < machineRects.size())
        f = centreOf(machineRects[static_cast<std::size_t>(focusMachine)]);
    // The base handler sees every key first; keys left unconsumed below are passed to it again.
    Tvn_gui_viewbase::KeyDown(Key, Shift);
    const bool ctrl = (Shift & ssCtrl) != 0;
    bool consumed = false;
    switch (Key) {
    // Ctrl+Return acts like a double-click; plain Return opens the parameters of every selected
    // machine.
    case VK_RETURN:
        if (ctrl) {
            DblClick();
        } else {
            for (const std::int32_t i : selection(-1))
                openParams(i);
            consumed = true;
        }
        break;
    // Space toggles the focus machine's mark, growing the marks first so the index is valid.
    case VK_SPACE:
        if (validFocus()) {
            selected.resize(std::max(selected.size(), static_cast<std::size_t>(machineCount())), false);
            selected[static_cast<std::size_t>(focusMachine)] =
                !selected[static_cast<std::size_t>(focusMachine)];
            Repaint();
            consumed = true;
        }
        break;
    // Home and End are swallowed here.
    case VK_END:
    case VK_HOME:
        consumed = true;
        break;
    case VK_LEFT:
    case VK_RIGHT:
    case VK_UP:
    case VK_DOWN: {
        consumed = true;
        // Finds the nearest box whose centre lies strictly in the arrow's direction, measured
        // along that axis only. 65535 only seeds the minimum.
        int best = 65535;
        std::int32_t found = -1;
        for (std::size_t i = 0; i < machineRects.size() && i < static_cast<std::size_t>(machineCount());
             ++i) {
            // Without Ctrl the marks are cleared as the boxes are scanned; selectOnly then marks
            // only the new focus.
            if (!ctrl && i < selected.size())
                selected[i] = false;
            const TPoint c = centreOf(machineRects[i]);
            const int along = Key == VK_LEFT    ? f.X - c.X
                              : Key == VK_RIGHT ? c.X - f.X
                              : Key == VK_UP    ? f.Y - c.Y
                                                : c.Y - f.Y;
            if (along > 0 && along < best) {
                best = along;
                found = static_cast<std::int32_t>(i);
            }
        }
        // When nothing lies in that direction, focus stays, but without Ctrl the selection has
        // already been cleared.
        if (found >= 0) {
            focusMachine = found;
            if (!ctrl)
                selectOnly(found);
            Repaint();
        }
        break;
    }
    default:
        break;
    }
    if (consumed)
        Key = 0;
    else
        Tvn_gui_viewbase::KeyDown(Key, Shift);
}

// ---- Context menu ---------------------------------------------------------------------------

void Tvn_gui_machview::addItem(const std::string& caption, void (Tvn_gui_machview::*handler)(Tvn_menuItem*),
                               std::int32_t tag) {
    // Items without a handler, such as separators, get an empty click event.
    TNotifyEvent onClick;
    if (handler)
        onClick = [this, handler](QObject* sender) {
            // Items tagged below zero never run their handler; this is how the submenu headers
            // stay inert.
            if (auto* item = qobject_cast<Tvn_menuItem*>(sender); item && item->Tag >= 0)
                (this->*handler)(item);
        };
    popup_->Add(popup_->addItem(caption, true, onClick, tag));
}

void Tvn_gui_machview::onPopUp() {
    // The menu is rebuilt from scratch on every open, so names and states are current.
    popup_->clear();
    // Right-clicking an unselected machine makes it the only selection, so the menu acts on what
    // was clicked.
    if (validFocus() && !isSelected(focusMachine))
        selectOnly(focusMachine);
    // The slider test uses the press point, which MouseDown stored.
    cursorCon = connectionAt(lastX, lastY);
    if (cursorCon >= 0) {
        vn_utils::put(1, "Tvn_gui_machview.onPopUp - cursorConMach=" + number(cursorConMach) +
                             ", cursorCon=" + number(cursorCon));
        // The entry keeps the connection it was made for.
        const std::int32_t target = cursorConMach;
        const std::int32_t connection = cursorCon;
        const Tvn_connection* expected = cursorConnection();
        const std::int32_t source = expected ? expected->FROMMACHINE : -1;
        popup_->Add(popup_->addItem(
            "&Disconnect", true,
            [this, target, connection, expected, source](QObject*) {
                disconnectSlider(target, connection, expected, source);
            },
            target));
        popup_->Add(popup_->addItem("-", true, {}, 0));
        // Cleared so a drag after the menu closes is not taken as a pad edit.
        cursorConMach = -1;
    }
    Repaint();
    const Tvn_gui_settings& settings = vantle_gui::program().settings;
    addItem("&Add new Machine...", &Tvn_gui_machview::addMachineClick, 0);
    addItem(settings.rainbowLink ? "Switch OFF &Rainbow Link" : "Switch ON &Rainbow Link",
            &Tvn_gui_machview::rainbowClick, 0);
    addItem(settings.drawOsc ? "Switch OFF &Oscillators" : "Switch ON &Oscillators",
            &Tvn_gui_machview::oscillatorsClick, 0);
    addItem("&Clean up", &Tvn_gui_machview::cleanUpClick, 0);
    // The remaining items need a machine under the press.
    if (!validFocus())
        return;
    const Tvn_machine& focus = *machine(focusMachine);
    addItem("-", nullptr, 0);
    if (focus.MUTED.load(std::memory_order_relaxed))
        addItem("Un-&Mute", &Tvn_gui_machview::unMuteClick, 0);
    else
        addItem("&Mute", &Tvn_gui_machview::muteClick, 0);
    addItem("Open Machine Parameters", &Tvn_gui_machview::openParamsClick, 0);
    addItem("Add Se&quence", &Tvn_gui_machview::addSequenceClick, 0);
    addItem("&Delete Machine", &Tvn_gui_machview::deleteMachineClick, 0);
    addItem("-", nullptr, 0);
    addCommandItems(focusMachine);

    // Wraps a handler the same way addItem does, for items added to submenus.
    auto onItem = [this](void (Tvn_gui_machview::*handler)(Tvn_menuItem*)) {
        return [this, handler](QObject* sender) {
            if (auto* item = qobject_cast<Tvn_menuItem*>(sender); item && item->Tag >= 0)
                (this->*handler)(item);
        };
    };
    // Header tagged -1, so clicking it runs nothing.
    Tvn_menuItem* connectTo = popup_->addItem("&Connect to", true, {}, -1);
    popup_->Add(connectTo);
    for (std::int32_t i = 0; i < machineCount(); ++i) {
        const Tvn_machine& item = *machine(i);
        // A machine cannot connect to itself or to a generator; those entries are shown disabled.
        connectTo->Add(popup_->addItem(item.NAME, i != focusMachine && item.TYP != MT_GENERATOR,
                                       onItem(&Tvn_gui_machview::connectToClick), i));
    }
    Tvn_menuItem* disconnectFrom = popup_->addItem("&Disconnect from", true, {}, -1);
    popup_->Add(disconnectFrom);
    // One entry for each connection whose source is selected or is the focus, tagged with the
    // target's index. A target fed by several chosen sources therefore appears more than once.
    for (std::int32_t i = 0; i < machineCount(); ++i) {
        const Tvn_machine& item = *machine(i);
        for (std::int32_t c = 0; c < item.CONS->NUM; ++c) {
            const std::int32_t from = item.CONS->ITEM[static_cast<std::size_t>(c)]->FROMMACHINE;
            if (isSelected(from) || from == focusMachine)
                disconnectFrom->Add(
                    popup_->addItem(item.NAME, true, onItem(&Tvn_gui_machview::disconnectFromClick), i));
        }
    }
}

void Tvn_gui_machview::addCommandItems(std::int32_t index) {
    // The machine's optional command list, one caption per line.
    const CMachineInfo* info = machine(index)->SOCKET.MACHINEINFO;
    if (!info || !info->Commands)
        return;
    // Each line feed ends an item, also an empty one; the rest is one when not empty.
    const std::string commands = info->Commands;
    std::int32_t tag = 0;
    std::size_t start = 0;
    // For example, "A\nB\n\nC" gives A=0, B=1, an empty item=2 and C=3; "A\n" gives only A. The
    // tag becomes the command number passed to CUSTOM.
    for (std::size_t end = commands.find('\n'); end != std::string::npos; end = commands.find('\n', start)) {
        addItem(commands.substr(start, end - start), &Tvn_gui_machview::machineCommandClick, tag++);
        start = end + 1;
    }
    if (start < commands.size())
        addItem(commands.substr(start), &Tvn_gui_machview::machineCommandClick, tag++);
    // The separator follows the commands only when at least one item was added.
    if (tag > 0)
        addItem("-", nullptr, 0);
}

// ---- Menu handlers -------------------------------------------------------------------------

template <typename F>
void Tvn_gui_machview::forSelectionOrFocus(F&& action) {
    // Machine 0 is never taken from the selection.
    const std::vector<std::int32_t> chosen = selection(-1, false);
    // When only machine 0 is selected, chosen is empty and the focus is used, even if the focus is
    // machine 0.
    for (const std::int32_t i : chosen)
        action(i);
    if (chosen.empty() && validFocus())
        action(focusMachine);
}

void Tvn_gui_machview::muteClick(Tvn_menuItem*) {
    forSelectionOrFocus([this](std::int32_t i) { vn_edit::setMuted(*machine(i), true); });
}

void Tvn_gui_machview::unMuteClick(Tvn_menuItem*) {
    forSelectionOrFocus([this](std::int32_t i) { vn_edit::setMuted(*machine(i), false); });
}

void Tvn_gui_machview::openParamsClick(Tvn_menuItem*) {
    forSelectionOrFocus([this](std::int32_t i) { openParams(i); });
}

void Tvn_gui_machview::addSequenceClick(Tvn_menuItem*) {
    forSelectionOrFocus([this](std::int32_t i) {
        // Only machines that actually got a sequence announce it.
        if (vn_edit::addSequence(*machine(i)))
            emit vantle_gui::program().sequencesChanged(machine(i));
    });
    repaintSequenceEditor();
    Repaint();
}

void Tvn_gui_machview::deleteMachineClick(Tvn_menuItem*) {
    // Only the focus machine goes, never the rest of the selection.
    if (validFocus())
        vantle_gui::deleteMachine(vantle_gui::program(), focusMachine);
    Repaint();
    repaintSequenceEditor();
}

void Tvn_gui_machview::machineCommandClick(Tvn_menuItem* item) {
    // Commands go to the focus machine, whichever selection the menu was built on.
    if (!validFocus())
        return;
    Tvn_machine& focus = *machine(focusMachine);
    const tSocketAPI& socket = focus.SOCKET;
    // Machines without a custom command entry, or not ready, ignore the item.
    if (!socket.CUSTOM || !socket.READY)
        return;
    // The machine's own box may open here: the song is silent meanwhile, and
    // the song's lock is not held while it waits for the user.
    const vn_render::RenderOff renderOff(focus.SONG);
    if (focus.SONG)
        vn_render::waitForBuffer(*focus.SONG);
    std::string message;
    const std::int32_t command = item->Tag;
    // A fault inside the machine's code is caught and logged at level 60 instead of ending the
    // program.
    if (vn_faultguard::run([&socket, command] { socket.CUSTOM(socket.INSTANCE, command); }, &message) !=
        vn_faultguard::Fault::none)
        vn_utils::put(60, "!! EXCEPTION IN [" + focus.NAME + "] customCommand: " + message);
}

void Tvn_gui_machview::connectToClick(Tvn_menuItem* item) {
    Tvn_song* current = song();
    if (!current)
        return;
    const std::int32_t target = item->Tag;
    const vn_render::RenderOff renderOff(current);
    // The target is never one of its own sources; with no other selection the focus alone
    // connects, unless it is the target.
    std::vector<std::int32_t> sources = selection(target);
    if (sources.empty() && validFocus() && focusMachine != target)
        sources.push_back(focusMachine);
    connectSources(*current, sources, target, false);
    Repaint();
}

void Tvn_gui_machview::disconnectFromClick(Tvn_menuItem* item) {
    Tvn_song* current = song();
    if (!current)
        return;
    const std::int32_t target = item->Tag;
    const vn_render::RenderOff renderOff(current);
    std::vector<std::int32_t> sources = selection(target);
    // The log labels tell a selection (case 2) from a focus fallback (case 3); case 1 is the
    // slider entry.
    const std::string which = sources.empty() ? "[case 3]" : "[case 2]";
    if (sources.empty() && validFocus())
        sources.push_back(focusMachine);
    for (const std::int32_t source : sources) {
        vn_utils::put(1, "disconnect " + which + ": Disconnecting mach #" + number(target) +
                             " from machine #" + number(source));
        vn_utils::put(1, "disconnect " + which + ": updating pattern data...");
    }
    // Removes each source's connection into target in one call; the logs above are written before
    // it runs.
    const bool changed = vn_edit::disconnectAll(*current, target, sources);
    vn_utils::put(1, "disconnect done. Continuing playback...");
    if (changed)
        emit vantle_gui::program().connectionsChanged(machine(target));
    Repaint();
}

void Tvn_gui_machview::disconnectSlider(std::int32_t target, std::int32_t connection,
                                        const Tvn_connection* expected, std::int32_t source) {
    Tvn_song* current = song();
    if (!current)
        return;
    const vn_render::RenderOff renderOff(current);
    const Tvn_machine* targetMachine = machine(target);
    // All checks must hold: the index is in range, the slot still holds the same connection
    // object, and that object still comes from the recorded source. Otherwise nothing is removed.
    const bool listed = targetMachine && connection >= 0 && connection < targetMachine->CONS->NUM &&
                        targetMachine->CONS->ITEM[static_cast<std::size_t>(connection)].get() == expected &&
                        expected->FROMMACHINE == source;
    if (listed)
        vn_utils::put(1, "disconnect [case 1]: Disconnecting mach #" + number(target) + " from machine #" +
                             number(source));
    // The && keeps disconnectConnection from running when the check failed.
    const bool changed = listed && vn_edit::disconnectConnection(*current, target, expected, source);
    if (listed) {
        vn_utils::put(1, "disconnect [case 1]: updating pattern data...");
        // After a removal the focus and the slider hit are cleared.
        focusMachine = -1;
        cursorCon = -1;
    }
    vn_utils::put(1, "disconnect done. Continuing playback...");
    if (changed)
        emit vantle_gui::program().connectionsChanged(machine(target));
    Repaint();
}

void Tvn_gui_machview::addMachineClick(Tvn_menuItem*) {
    // Same path as a double-click: with a valid focus this opens that machine's parameters instead
    // of focusing the browser.
    DblClick();
}

void Tvn_gui_machview::rainbowClick(Tvn_menuItem*) {
    vantle_gui::Tvn_program& program = vantle_gui::program();
    // Goes through the main window's menu item when one exists, so both menus show the same state.
    flipSwitch(program.form ? program.form->RainbowMenuItem1 : nullptr, program.settings.rainbowLink);
    Repaint();
}

void Tvn_gui_machview::oscillatorsClick(Tvn_menuItem*) {
    vantle_gui::Tvn_program& program = vantle_gui::program();
    flipSwitch(program.form ? program.form->drawOscMenuItem1 : nullptr, program.settings.drawOsc);
}

void Tvn_gui_machview::cleanUpClick(Tvn_menuItem*) {
    cleanUp();
}

// ---- Clean-up -------------------------------------------------------------------------------

void Tvn_gui_machview::cleanUp() {
    // Nothing to lay out without a song that has machines.
    Tvn_song* current = song();
    if (!current)
        return;
    const auto count = static_cast<std::size_t>(machineCount());
    selected.resize(std::max(selected.size(), count), false);
    // Without a focus, the machine at the end of the render tree becomes the single root and is
    // selected; an empty tree or an invalid index leaves the layout undone.
    if (!validFocus()) {
        if (current->RENDERTREE.empty() || !machine(current->RENDERTREE.back()->RENDER))
            return;
        focusMachine = current->RENDERTREE.back()->RENDER;
        selected[static_cast<std::size_t>(focusMachine)] = true;
    }
    Tvn_layoutPass pass{std::vector<bool>(count, false), std::vector<bool>(count, false)};
    // Roots are marked visited first, so no root is later placed as another root's source.
    for (const std::int32_t i : selection(-1)) {
        const Tvn_machine& root = *machine(i);
        pass.visited[static_cast<std::size_t>(i)] = true;
        // (a, b) points from the root toward the origin; layoutSources uses sin for x and cos for
        // y, so the sources fan out on the side facing the centre. For example, a root at (0.5,
        // 0.5) gives atan(1) + pi, which is about 3.93; sin and cos are both about -0.71, pointing
        // toward the origin.
        const double a = -static_cast<double>(root.X);
        double b = -static_cast<double>(root.Y);
        // A tiny b avoids dividing by zero for roots on the Y = 0 line.
        if (b == 0)
            b = 0.01;
        double angle = std::atan(a / b);
        if (b < 0)
            angle += PI_APPROX;
        layoutSources(pass, i, 1, angle);
    }
    Repaint();
}

void Tvn_gui_machview::layoutSources(Tvn_layoutPass& pass, std::int32_t index, int depth, double angle) {
    angle = std::nearbyint(angle * QUARTER_PI) / QUARTER_PI;
    // The fan's radius shrinks with depth: 1/3 around a root, 1/4 one level further out.
    const double r = 1.0 / (depth + 2);
    const Tvn_machine& centre = *machine(index);
    const std::int32_t n = centre.CONS->NUM;
    if (n <= 0)
        return;
    const double x = centre.X;
    const double y = centre.Y;
    // The fan is centred on angle. For example, n = 3 gives a spread of about 0.92, and the angles
    // are angle - 0.92, angle and angle + 0.92.
    const double spread = SEVEN_EIGHTHS_PI / n;
    double theta = angle - (n - 1) * spread / 2;
    for (std::int32_t j = 0; j < n; ++j, theta += spread) {
        const std::int32_t s = centre.CONS->ITEM[static_cast<std::size_t>(j)]->FROMMACHINE;
        // Each machine is laid out once: a loop or a shared source ends here.
        if (s == index || !machine(s) || pass.visited[static_cast<std::size_t>(s)])
            continue;
        pass.visited[static_cast<std::size_t>(s)] = true;
        const Tvn_machine& source = *machine(s);
        // The shift moves the source onto its point on the fan; the move may push other boxes
        // aside. Its own sources are then fanned around it, continuing its direction.
        moveSubtree(pass, s, 4, x + r * std::sin(theta) - source.X, y + r * std::cos(theta) - source.Y);
        layoutSources(pass, s, depth + 1, theta);
    }
}

void Tvn_gui_machview::moveSubtree(Tvn_layoutPass& pass, std::int32_t index, int depth, double dx,
                                   double dy) {
    // Chains of shoves start at depth 4, so they stop after at most seven levels.
    if (depth > 10)
        return;
    Tvn_machine& moved = *machine(index);
    // Positions are kept within -2..2 in both axes.
    vn_edit::setPosition(moved, std::clamp(static_cast<double>(moved.X) + dx, -2.0, 2.0),
                         std::clamp(static_cast<double>(moved.Y) + dy, -2.0, 2.0));
    // Each shove passes on a scaled share of the move: 0.55 at depth 4, 0.44 at depth 5, and so
    // on.
    const double o = 1.1 / (depth / 2.0);
    if (static_cast<std::size_t>(index) >= machineRects.size())
        return;
    // The box is from the last frame, that is, where the machine stood before this move; the test
    // asks what its leading corner would reach.
    const TRect box = machineRects[static_cast<std::size_t>(index)];
    const std::size_t count = std::min(machineRects.size(), pass.shoved.size());
    for (std::size_t j = 0; j < count; ++j) {
        if (static_cast<std::int32_t>(j) == index || pass.shoved[j])
            continue;
        const TRect& other = machineRects[j];
        using vn_machview_geometry::containsInclusive;
        // The corner of the moved box that leads the move lands on the other box.
        const bool lands = (containsInclusive(other, box.Left, box.Top) && dx <= 0 && dy <= 0) ||
                           (containsInclusive(other, box.Right, box.Top) && dx >= 0 && dy <= 0) ||
                           (containsInclusive(other, box.Left, box.Bottom) && dx <= 0 && dy >= 0) ||
                           (containsInclusive(other, box.Right, box.Bottom) && dx >= 0 && dy >= 0);
        if (!lands)
            continue;
        // Each machine is shoved at most once per clean-up.
        pass.shoved[j] = true;
        // Marked before recursing, so a box shoved back toward its pusher cannot start an endless
        // chain.
        moveSubtree(pass, static_cast<std::int32_t>(j), depth + 1, dx * o, dy * o);
    }
}
