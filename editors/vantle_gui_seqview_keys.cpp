// The sequence editor's keyboard: cursor and view keys, event keys, song and
// transport keys. The clipboard keys are in vantle_gui_seqview_clip.cpp.
#include "vantle_form.h"
#include "vantle_gui.h"
#include "vantle_gui_qseqview.h"
#include "vantle_gui_seqview.h"
#include "vn_atomic.h"
#include "vn_edit.h"
#include "vn_machine.h"
#include "vn_machines.h"
#include "vn_pattern.h"
#include "vn_seq_edit.h"
#include "vn_sequence.h"
#include "vn_song.h"
#include "vn_transport.h"
#include "vn_utils.h"

#include <QAction>

#include <algorithm>
#include <functional>
#include <limits>
#include <string>

using namespace vn_seq_geometry;

namespace {

// The highest value a 32-bit tick field of the song can hold.
constexpr std::int64_t INT32_HIGH = std::numeric_limits<std::int32_t>::max();

// True only when both Ctrl and Alt are held.
bool ctrlAlt(TShiftState shift) {
    return (shift & ssCtrl) && (shift & ssAlt);
}

// Runs one of the main window's transport actions (none without a main window).
void runAction(QAction* Tvantle_form::*action) {
    Tvantle_form* form = vantle_gui::program().form;
    if (form && form->*action)
        (form->*action)->trigger();
}

// Loop bounds are 32-bit fields, so ticks are held to 0..INT32_HIGH; for example, -5 becomes 0.
std::int32_t tickField(std::int64_t tick) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(tick, 0, INT32_HIGH));
}

} // namespace

// The base handler runs first and may zero Key. The columns are then rebuilt so that the handlers
// see the song as it is now. The handlers are tried in order and the first to claim the key wins.
// This order splits plus and minus three ways: cursorKey takes them without Ctrl, eventKey takes
// them with Ctrl alone, and songKey takes them with Ctrl+Alt.
void Tvn_gui_seqview::KeyDown(std::uint16_t& Key, TShiftState Shift) {
    Tvn_gui_viewbase::KeyDown(Key, Shift);
    buildColumns();
    Tvn_song* song = vantle_gui::program().song.get();
    if (!song || Key == 0)
        return;
    bool repaint = true;
    bool skipCurrent = false;
    if (!cursorKey(Key, Shift, repaint)) {
        if (!eventKey(Key, Shift, repaint, skipCurrent) && !songKey(Key, Shift, repaint) &&
            !clipboardKey(Key, Shift, repaint))
            return;
        // The quick sequence view shows the same events.
        if (auto* quick = qobject_cast<Tvn_gui_qseqview*>(vantle_gui::program().qseqView.data()))
            quick->Invalidate();
    }
    // Rebuilt again because event keys can add, delete or move sequences, which shifts the column
    // table.
    buildColumns();
    if (!skipCurrent) {
        // The cursor column's machine becomes current. With no valid column it is the song's last
        // machine index (NUM - 1). When skipCurrent is set, the current machine is left as it was.
        vantle_gui::program().currentMachine = validColumn(cursorColumn_)
                                                   ? columns_[static_cast<std::size_t>(cursorColumn_)].machine
                                                   : song->MACHINES->NUM - 1;
    }
    if (repaint)
        Repaint();
}

// ---- Cursor and view keys ---------------------------------------------------------------

bool Tvn_gui_seqview::cursorKey(std::uint16_t key, TShiftState shift, bool& repaint) {
    const Tvn_song& song = *vantle_gui::program().song;
    const bool ctrl = (shift & ssCtrl) != 0;
    // Without Shift the cursor drags the anchor along; with Shift it stretches the selection from
    // the anchor.
    const bool plain = !(shift & ssShift);
    const std::int64_t zoom = zoom_;
    const std::int64_t loopBegin = loadRelaxed(song.HOSTINFO.TICKLOOPBEGIN);
    const std::int64_t loopEnd = loadRelaxed(song.HOSTINFO.TICKLOOPEND);
    switch (key) {
    case VK_UP:
        if (ctrlAlt(shift)) {
            runAction(&Tvantle_form::speedDelayAction);
            repaint = false;
        } else if (cursorTick_ <= 0) {
            repaint = false;
        } else {
            cursorTick_ = heldTick(cursorTick_ - zoom);
            followSelection(plain);
        }
        return true;
    case VK_DOWN:
        if (ctrlAlt(shift)) {
            runAction(&Tvantle_form::speedSkipAction);
            repaint = false;
        } else {
            cursorTick_ = heldTick(cursorTick_ + zoom);
            followSelection(plain);
        }
        return true;
    case VK_PRIOR:
    case VK_NEXT: {
        const std::int64_t sign = key == VK_PRIOR ? -1 : 1;
        // Ctrl+PgUp/PgDn scroll the view by 4 rows and leave the cursor; without Ctrl the cursor
        // moves 8 rows.
        if (ctrl)
            setTopTick(topTick_ + sign * 4 * zoom);
        else
            cursorTick_ = heldTick(cursorTick_ + sign * 8 * zoom);
        followSelection(plain);
        return true;
    }
    case VK_HOME:
        if (ctrl) {
            // Steps back through the loop marks. For example, with a loop of 64..128, a cursor at
            // 200 goes to 128, one at 100 goes to 64, and one at 64 goes to 0.
            cursorTick_ = cursorTick_ > loopEnd ? loopEnd : cursorTick_ > loopBegin ? loopBegin : 0;
            cursorTick_ = heldTick(cursorTick_);
        } else if (cursorColumn_ == 0) {
            repaint = false;
            return true;
        } else {
            cursorColumn_ = 0;
        }
        followSelection(plain);
        return true;
    case VK_END:
        // max with 0 keeps the column at 0 for an empty table. Ctrl also jumps to the loop begin
        // when before it, otherwise to the loop end.
        cursorColumn_ = std::max(lastColumn(), 0);
        if (ctrl)
            cursorTick_ = heldTick(cursorTick_ < loopBegin ? loopBegin : loopEnd);
        followSelection(plain);
        return true;
    case VK_LEFT:
    case VK_RIGHT:
        if (ctrlAlt(shift)) {
            moveTrack(key == VK_RIGHT);
            return true;
        }
        // With Shift only the corner's column moves and its tick is kept.
        cursorColumn_ = std::clamp(cursorColumn_ + (key == VK_RIGHT ? 1 : -1), 0, std::max(lastColumn(), 0));
        if (plain)
            followSelection(true);
        else
            setCorner(cursorColumn_, cornerTick_);
        return true;
    case VK_ADD:
    case VK_SUBTRACT:
        // Ctrl+plus/minus are left for the event offset keys and the tempo keys.
        if (ctrl)
            return false;
        // Plus lowers the ticks per row, which zooms in. The cursor and the top are then snapped
        // to the new row grid; for example, at zoom 4 a cursor at 10 becomes 8.
        setZoom(key == VK_ADD ? zoom_ - 1 : zoom_ + 1);
        cursorTick_ = snap(cursorTick_, zoom_);
        topTick_ = snap(topTick_, zoom_);
        return true;
    default:
        return false;
    }
}

// vn_edit::moveTrack moves the cursor column's sequence, and the cursor follows by the number of
// columns it moved. A non-negative swappedWith means two machines traded places. Otherwise a move
// within the machine signals a sequence change. Columns are rebuilt and the machine view repainted
// even without a valid column.
void Tvn_gui_seqview::moveTrack(bool right) {
    vantle_gui::Tvn_program& program = vantle_gui::program();
    Tvn_song& song = *program.song;
    if (validColumn(cursorColumn_)) {
        const Tvn_seq_column column = columns_[static_cast<std::size_t>(cursorColumn_)];
        const std::int32_t m = column.machine;
        const vn_edit::Tvn_trackMove move = vn_edit::moveTrack(song, m, column.sequence, right);
        cursorColumn_ += move.columns;
        if (move.swappedWith >= 0)
            emit program.machinesSwapped(m, move.swappedWith);
        else if (move.columns != 0)
            emit program.sequencesChanged(song.MACHINES->ITEM[static_cast<std::size_t>(m)].get());
    }
    buildColumns();
    if (program.machView)
        program.machView->repaint();
}

// ---- Event keys -------------------------------------------------------------------------

bool Tvn_gui_seqview::eventKey(std::uint16_t key, TShiftState shift, bool& repaint, bool& skipCurrent) {
    const bool ctrl = (shift & ssCtrl) != 0;
    const bool withShift = (shift & ssShift) != 0;
    Tvn_sequence* sequence = sequenceOf(cursorColumn_);
    Tvn_machine* machine = machineOf(cursorColumn_);
    // Keys that need the cursor column stop without it.
    const auto stop = [&] {
        repaint = false;
        skipCurrent = true;
        return true;
    };
    // A copy, so the edits below keep the selection as it was when the key came.
    const Tvn_selection sel = selection_;
    Tvn_song& song = *vantle_gui::program().song;
    // Applies one edit to the event list of every selected column that has one, through eachList
    // on the song.
    const auto selectedEvents = [&](const std::function<void(tvn_events&)>& edit) {
        vn_seq_edit::eachList(song, columnLists(sel.colStart, sel.colEnd), edit);
    };
    const auto everyColumn = [&](const std::function<void(tvn_events&)>& edit) {
        vn_seq_edit::eachList(song, columnLists(0, lastColumn()), edit);
    };
    // tickEnd is exclusive, so this is the selection's length in ticks.
    const std::int64_t span = sel.tickEnd - sel.tickStart;

    // With a digit n and no Ctrl, pattern n is placed at the cursor with its own length and the
    // cursor steps one row. With Ctrl, pattern n is searched for from the cursor up to the loop
    // end. A digit past the machine's pattern count stops.
    if (key >= VK_0 && key <= VK_0 + 9) {
        const std::int32_t n = key - VK_0;
        if (!sequence || !machine || n >= machine->PATTERNS->NUM)
            return stop();
        if (!ctrl) {
            vn_seq_edit::placePattern(*sequence->EVENTS, cursorTick_, n,
                                      machine->PATTERNS->ITEM[static_cast<std::size_t>(n)]->TICKS);
            cursorTick_ = heldTick(cursorTick_ + zoom_);
            return true;
        }
        const vn_seq_edit::Tvn_found found = vn_seq_edit::findPattern(
            *sequence->EVENTS, cursorTick_, loadRelaxed(vantle_gui::program().song->HOSTINFO.TICKLOOPEND), n);
        // A hit moves the cursor and notFound reports a message; any other kind does nothing.
        if (found.kind == vn_seq_edit::Tvn_found::found)
            cursorTick_ = found.tick;
        else if (found.kind == vn_seq_edit::Tvn_found::notFound)
            vn_utils::put(1, "Pattern #" + std::to_string(n) + " not found in current sequence");
        return true;
    }
    switch (key) {
    case VK_BACK:
        selectedEvents(
            [&](tvn_events& events) { vn_seq_edit::deleteStarting(events, sel.tickStart, sel.tickEnd); });
        return true;
    case VK_INSERT: {
        // Duplicates when the span is longer than one row or the selection covers at least three
        // columns; for example, columns 2..4 duplicate.
        const bool duplicate = span > zoom_ || sel.colEnd - sel.colStart >= 2;
        selectedEvents(
            [&](tvn_events& events) { vn_seq_edit::insertTime(events, sel.tickStart, span, duplicate); });
        return true;
    }
    case VK_DELETE:
        if (!ctrl) {
            selectedEvents([&](tvn_events& events) { vn_seq_edit::removeTime(events, sel.tickStart, span); });
            return true;
        }
        if (!sequence || !machine)
            return stop();
        // Ctrl+Delete removes the cursor column's sequence. The columns are rebuilt at once
        // because every later column's index shifts.
        vn_edit::deleteSequence(*machine, columns_[static_cast<std::size_t>(cursorColumn_)].sequence);
        buildColumns();
        emit vantle_gui::program().sequencesChanged(machine);
        return true;
    // Ctrl+D deletes the cursor's row in every column; a plain D is swallowed.
    case 'D':
        if (ctrl)
            everyColumn([&](tvn_events& events) { vn_seq_edit::deleteRow(events, cursorTick_, zoom_); });
        else
            repaint = false;
        return true;
    case 'I':
        if (ctrl)
            everyColumn(
                [&](tvn_events& events) { vn_seq_edit::insertTime(events, sel.tickStart, span, false); });
        else
            repaint = false;
        return true;
    default:
        break;
    }

    // Offsets take Ctrl without Alt, since Ctrl+Alt plus/minus are tempo keys.
    const bool offsetKey = (key == VK_ADD || key == VK_SUBTRACT) && ctrl && !(shift & ssAlt);
    if (key != VK_OEM_COMMA && key != VK_OEM_PERIOD && key != VK_MULTIPLY && key != VK_DIVIDE && !offsetKey)
        return false;
    if (!sequence || !machine)
        return stop();
    tvn_events& events = *sequence->EVENTS;
    Tvn_event* event = vn_edit::eventAt(events, cursorTick_);
    // After an edit, the cursor steps down one row when no event remains under it.
    const auto stepPastEmpty = [&] {
        if (!vn_edit::eventAt(events, cursorTick_))
            cursorTick_ = heldTick(cursorTick_ + zoom_);
    };
    if (key == VK_OEM_PERIOD && !event) {
        // Below an event: join it up to its pattern's end.
        if (cursorTick_ <= 0)
            return stop();
        // The event covering the tick just above is the one to extend.
        Tvn_event* above = vn_edit::eventAt(events, cursorTick_ - 1);
        if (above) {
            if (const Tvn_pattern* pattern = vn_seq_edit::patternOf(*machine, loadRelaxed(above->PATTERN)))
                vn_seq_edit::join(events, above, pattern->TICKS);
        }
        cursorTick_ = heldTick(cursorTick_ + zoom_);
        // The current machine is left unchanged after a join.
        skipCurrent = true;
        return true;
    }
    if (!event)
        return stop();
    switch (key) {
    case VK_OEM_COMMA:
        // Breaks the event at the cursor; Shift selects breakAt's other form.
        vn_seq_edit::breakAt(events, event, cursorTick_, withShift);
        stepPastEmpty();
        return true;
    case VK_OEM_PERIOD:
        vn_seq_edit::clearAt(events, event, cursorTick_, withShift);
        stepPastEmpty();
        return true;
    case VK_MULTIPLY:
    case VK_DIVIDE: {
        // Speed changes need the pattern's length, so an event whose pattern is missing stops.
        const Tvn_pattern* pattern = vn_seq_edit::patternOf(*machine, loadRelaxed(event->PATTERN));
        if (!pattern)
            return stop();
        vn_seq_edit::changeSpeed(events, event, pattern->TICKS, key == VK_MULTIPLY, withShift);
        return true;
    }
    default:
        // Only the Ctrl offset keys reach here: plus gives +1 and minus gives -1.
        vn_seq_edit::changeOffset(events, event, key == VK_ADD ? 1 : -1, withShift);
        return true;
    }
}

// ---- Song and transport keys --------------------------------------------------------------

bool Tvn_gui_seqview::songKey(std::uint16_t key, TShiftState shift, bool& repaint) {
    vantle_gui::Tvn_program& program = vantle_gui::program();
    Tvn_song& song = *program.song;
    const tvn_hostInfo& h = song.HOSTINFO;
    const bool ctrl = (shift & ssCtrl) != 0;
    switch (key) {
    case VK_ADD:
    case VK_SUBTRACT:
        if (!ctrlAlt(shift))
            return false;
        // Ctrl+Alt plus/minus change the tempo one step without redrawing the editor.
        vn_transport::changeTempo(song, key == VK_ADD ? 1 : -1);
        repaint = false;
        return true;
    case 'B':
        if (!ctrl) {
            repaint = false;
            return true;
        }
        {
            const std::int32_t begin = tickField(cursorTick_);
            const std::int32_t end = loadRelaxed(h.TICKLOOPEND);
            // When the cursor is at or past the loop end, the end moves one row past the new
            // begin. For example, with an end at 64, a cursor at 80 and zoom 4, the loop becomes
            // 80..84.
            vn_transport::setLoop(song, begin, begin >= end ? tickField(std::int64_t{begin} + zoom_) : end);
            return true;
        }
    case 'E':
        if (!ctrl) {
            repaint = false;
            return true;
        }
        {
            const std::int32_t end = tickField(cursorTick_);
            const std::int32_t begin = loadRelaxed(h.TICKLOOPBEGIN);
            // Mirrors Ctrl+B: an end at or before the begin makes the loop end..end + zoom.
            if (end <= begin)
                vn_transport::setLoop(song, end, tickField(std::int64_t{end} + zoom_));
            else
                vn_transport::setLoop(song, begin, end);
            return true;
        }
    case 'L': {
        repaint = false;
        const Tvn_machine* soloed = machineOf(cursorColumn_);
        // Without a machine under the cursor, L does nothing.
        if (!soloed)
            return true;
        vn_edit::solo(song, soloed);
        return true;
    }
    case VK_SPACE:
        repaint = false;
        if (!ctrl) {
            // Toggles playing and, when togglePlaying returns true, jumps to the cursor tick.
            if (vn_transport::togglePlaying(song))
                vn_transport::gotoTick(song, cursorTick_);
        } else {
            // Ctrl+Alt+Space taps the speed first; Ctrl+Space in either form then syncs the tap in
            // the main window, if there is one.
            if (shift & ssAlt)
                runAction(&Tvantle_form::speedTapAction);
            if (program.form)
                program.form->syncTapExtNow();
        }
        return true;
    case VK_F6:
        repaint = false;
        // F6 plays from the cursor tick.
        vn_transport::gotoTick(song, cursorTick_);
        runAction(&Tvantle_form::playAction);
        return true;
    case VK_RETURN:
        // Ctrl+Alt+Enter starts the speed run from the cursor. Otherwise the pattern opens, with
        // Ctrl giving it a floating window.
        if (ctrlAlt(shift)) {
            vn_transport::gotoTick(song, cursorTick_);
            runAction(&Tvantle_form::speedStartAction);
        } else {
            openPattern(ctrl);
        }
        return true;
    default:
        return false;
    }
}
