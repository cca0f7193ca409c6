// The pattern editor's keyboard, its selection operations and its clipboard.
#include "vantle_gui_patview.h"

#include "vantle_form.h"
#include "vantle_gui.h"
#include "vn_atomic.h"
#include "vn_cliptext.h"
#include "vn_edit.h"
#include "vn_errors.h"
#include "vn_grid.h"
#include "vn_gui_dialogs.h"
#include "vn_gui_form.h"
#include "vn_machine.h"
#include "vn_machines.h"
#include "vn_param.h"
#include "vn_param_queue.h"
#include "vn_pattern_edit.h"
#include "vn_sequence.h"
#include "vn_song.h"
#include "vn_transport.h"
#include "vn_types.h"
#include "vn_utils.h"
#include "vn_utils_clip.h"

#include <QAction>

#include <algorithm>
#include <cmath>
#include <optional>
#include <random>
#include <string>

namespace {

// Whether a pasted value goes into a cell of this parameter as it is: the
// cell's no-value, a note-off in a note column or a value inside MIN..MAX.
bool takesValue(const tvn_param_info& info, std::int32_t value) {
    // A pasted value is accepted as it is when it is the parameter's no-value, a note-off in a
    // note column (type PT_NOTE), or inside MINVAL..MAXVAL. The upper bound is max(MINVAL,
    // MAXVAL), so a declaration whose MAXVAL lies below MINVAL admits only MINVAL.
    return value == info.NOVAL || (info.TYP == PT_NOTE && value == NOTE_OFF) ||
           (value >= info.MINVAL && value <= std::max(info.MINVAL, info.MAXVAL));
}

// A value as the editor shows it in a column of this parameter.
std::string shownValue(const tvn_param_info& info, std::int32_t value) {
    // Used only in paste's refusal message, so the bad value and the range bounds are printed with
    // the same digit count the column shows for its type and MAXVAL.
    return "$" + vn_utils::intToHex(value, vn_utils::maxDigits(info.TYP, info.MAXVAL));
}

// Note offsets by the scan code of the physical key; -1 is no note key, 255 note-off.
int noteOffset(std::uint16_t scanCode) {
    // Keys outside the table give -1, and valueEntry then ignores the key. Offsets 12 to 15 and 28
    // to 31 are skipped because a note is written as octave * 16 + 1 + offset (see valueEntry).
    // For example, at octave 3, offset 16 gives 65, the first note of octave 4.
    switch (scanCode) {
    case 2:
        return 255;
    case 44:
        return 0;
    case 31:
        return 1;
    case 45:
        return 2;
    case 32:
        return 3;
    case 46:
        return 4;
    case 47:
        return 5;
    case 34:
        return 6;
    case 48:
        return 7;
    case 35:
        return 8;
    case 49:
        return 9;
    case 36:
        return 10;
    case 50:
        return 11;
    case 16:
        return 16;
    case 3:
        return 17;
    case 17:
        return 18;
    case 4:
        return 19;
    case 18:
        return 20;
    case 19:
        return 21;
    case 6:
        return 22;
    case 20:
        return 23;
    case 7:
        return 24;
    case 21:
        return 25;
    case 8:
        return 26;
    case 22:
        return 27;
    case 23:
        return 32;
    case 10:
        return 33;
    case 24:
        return 34;
    case 11:
        return 35;
    case 25:
        return 36;
    default:
        return -1;
    }
}

// May be null. Every caller here either checks it or falls back: tableKey uses 4 ticks per beat
// and newPattern uses a default host info.
Tvn_song* programSong() {
    return vantle_gui::program().song.get();
}

Tvantle_form* mainForm() {
    return vantle_gui::program().form;
}

// Takes a pointer to a QAction member of the main form, so one helper can fire any of the form's
// actions. Nothing happens when there is no form or that action is null.
void trigger(QAction* Tvantle_form::*action) {
    if (Tvantle_form* form = mainForm(); form && form->*action)
        (form->*action)->trigger();
}

// A length typed into "Pattern Length": a whole number of 0 to 65535.
std::uint16_t patternLength(const std::string& text) {
    // Surrounding blanks are trimmed first. Any other character, or an empty result, throws
    // EConvertError, so the callers' dialogs change nothing on bad input.
    const std::string_view digits = vn_utils::trim(text);
    std::int64_t value = 0;
    bool any = false;
    for (const char c : digits) {
        // The 65535 test runs before each digit is appended, so the value stays below 655360. A
        // last digit that carries it past 65535 (e.g. "70000") is left to checkedNarrow.
        if (c < '0' || c > '9' || value > 65535)
            throw EConvertError("'" + text + "' is not a valid integer value");
        value = value * 10 + (c - '0');
        any = true;
    }
    if (!any)
        throw EConvertError("'" + text + "' is not a valid integer value");
    return vn_errors::checkedNarrow<std::uint16_t>(value);
}

std::mt19937& randomSource() {
    // Seeded once from std::random_device on first use. Every later randomise call then continues
    // the same sequence.
    static std::mt19937 source{std::random_device{}()};
    return source;
}

} // namespace

void Tvn_gui_patview::KeyDown(std::uint16_t& Key, TShiftState Shift) {
    // The base handler runs before the binding check, so it sees every key even when no pattern is
    // bound.
    Tvn_control::KeyDown(Key, Shift);
    if (!ready())
        return;
    bool advance = false;
    bool redraw = false;
    const TShiftState modifiers = Shift & ssModifiers;
    // Any key the first table claims is finished there, whatever the modifiers. Only unclaimed
    // keys go to value entry (no modifiers) or to the Ctrl table.
    if (tableKey(Key, Shift, advance, redraw)) {
        // The Ctrl table matches none of the first table's keys.
    } else if (modifiers == 0) {
        valueEntry(Key, advance, redraw);
    } else if (modifiers & ssCtrl) {
        ctrlKey(Key, Shift);
    }
    // A handler may have left the binding empty (deletePattern, leave, a dialog). The cursor step
    // below needs lastRow() of a bound pattern, so it is skipped and only a repaint follows.
    if (!binding_.check() || !binding_.pattern()) {
        Repaint();
        return;
    }
    // The cursor moves down by editStep, which Ctrl+0..9 sets. With editStep 0 it stays on its
    // row. The result is held to 0..lastRow().
    if (advance)
        cursorRow = std::clamp(cursorRow + editStep, 0, std::max(0, lastRow()));
    if (redraw)
        Repaint();
}

bool Tvn_gui_patview::tableKey(std::uint16_t key, TShiftState shift, bool& advance, bool& redraw) {
    const bool ctrl = shift & ssCtrl;
    const bool alt = shift & ssAlt;
    const bool withShift = shift & ssShift;
    const std::int32_t lastColumn = static_cast<std::int32_t>(columns.size()) - 1;
    const std::int32_t last = std::max(0, lastRow());
    const Tvn_song* song = programSong();
    // The step size for PageUp/PageDown. Without a song it falls back to 4 ticks per beat.
    const std::int32_t ticksPerBeat = song ? vn_grid::ticksPerBeat(song->HOSTINFO) : 4;
    switch (key) {
    case VK_DIVIDE:
        // The octave for note entry is kept within 0..8.
        if (octave > 0)
            --octave;
        return true;
    case VK_MULTIPLY:
        if (octave < 8)
            ++octave;
        return true;
    case VK_SPACE:
        // Ctrl+Space taps against the external sync; with Alt added it also fires the form's
        // speed-tap action first.
        if (ctrl) {
            if (alt)
                trigger(&Tvantle_form::speedTapAction);
            if (Tvantle_form* form = mainForm())
                form->syncTapExtNow();
        } else {
            playToggle();
        }
        return true;
    case VK_RETURN:
        if (ctrl && alt) {
            trigger(&Tvantle_form::speedStartAction);
        } else if (ctrl) {
            newPattern();
        } else if (alt) {
            // Alt+Enter toggles between maximised and normal. setWindowState only acts on an
            // editor frame of its own.
            const QWidget* window = this->window();
            setWindowState(window && window->isMaximized() ? Qt::WindowNoState : Qt::WindowMaximized);
        } else {
            leave();
        }
        return true;
    case VK_ESCAPE:
        leave();
        return true;
    case VK_HOME:
    case VK_END:
        // With no columns the key is still taken, so it never reaches value entry.
        if (columns.empty())
            return true;
        if (ctrl) {
            // Ctrl+Home/End jumps to the first or last column, at its first digit. Without Ctrl
            // they jump to the first or last row.
            cursorColumn = key == VK_HOME ? 0 : lastColumn;
            cursorDigit = 0;
            columnMoved(shift);
        } else {
            cursorRow = key == VK_HOME ? 0 : last;
            rowMoved(shift);
        }
        redraw = true;
        return true;
    case VK_TAB:
        nextNoteColumn(withShift);
        redraw = true;
        return true;
    case VK_LEFT:
    case VK_RIGHT:
        if (ctrl) {
            // Ctrl+Left/Right scrolls by 128 pixels, never left of 0. layoutColumns re-applies
            // scrollX to every column's x and to the header sliders.
            scrollX = key == VK_LEFT ? std::max(0, scrollX - 128) : scrollX + 128;
            layoutColumns();
        } else if (!columns.empty()) {
            key == VK_LEFT ? moveLeft() : moveRight();
            columnMoved(shift);
        }
        redraw = true;
        return true;
    case VK_UP:
    case VK_DOWN:
        if (ctrl && alt) {
            trigger(key == VK_UP ? &Tvantle_form::speedDelayAction : &Tvantle_form::speedSkipAction);
        } else if (ctrl) {
            // Ctrl+Up/Down scrolls the view one row without moving the cursor. topRow stays within
            // 0..last.
            topRow = key == VK_UP ? std::max(0, topRow - 1) : std::min(last, topRow + 1);
        } else {
            if (key == VK_UP && cursorRow > 0)
                --cursorRow;
            if (key == VK_DOWN && cursorRow < last)
                ++cursorRow;
            rowMoved(shift);
        }
        redraw = true;
        return true;
    case VK_PRIOR:
    case VK_NEXT: {
        // Four beats of rows.
        const std::int32_t n = 4 * ticksPerBeat / ticksPerBeat;
        // The jump is held to the table's rows and then extends or collapses the selection like
        // any other row move.
        cursorRow = key == VK_PRIOR ? std::max(0, cursorRow - n) : std::min(last, cursorRow + n);
        rowMoved(shift);
        redraw = true;
        return true;
    }
    case VK_ADD:
    case VK_SUBTRACT:
        if (ctrl) {
            changeTracks(key == VK_ADD);
        } else if (withShift) {
            plusMinusOne(key == VK_ADD);
        } else {
            // Plus widens the spacing by 32. Minus narrows it by 32 only when it is above 4, else
            // sets 0; the max below keeps it non-negative. For example, 40 goes to 8 and 20 goes
            // to 0.
            columnSpacing = key == VK_ADD ? columnSpacing + 32 : (columnSpacing > 4 ? columnSpacing - 32 : 0);
            columnSpacing = std::max(0, columnSpacing);
            layoutColumns();
        }
        redraw = true;
        return true;
    case VK_INSERT:
        shiftRows(true);
        redraw = true;
        return true;
    case VK_DELETE:
        // Ctrl+Delete deletes the whole pattern; plain Delete removes the cursor row.
        ctrl ? deletePattern() : shiftRows(false);
        redraw = true;
        return true;
    case VK_F6:
        playFromPattern(withShift);
        return true;
    case VK_OEM_PERIOD:
        // The period key empties the cursor cell by writing the parameter's no-value. The cursor
        // still advances by editStep, as after any entry.
        if (!columns.empty() && rowCount() > 0) {
            // cursorColumn is inside columns here because ready() keeps the cursor inside the
            // table.
            const Tvn_column& column = columns[static_cast<std::size_t>(cursorColumn)];
            if (const tvn_param_info* info = declarationOf(column))
                binding_.pattern()->SetValue(cursorRow, column.group, column.track, column.param,
                                             info->NOVAL);
        }
        advance = true;
        redraw = true;
        return true;
    case VK_BACK:
        // Ctrl+Backspace opens the length and name dialogs. Plain Backspace only pulls a stale
        // cursor row back into range and sets no redraw.
        if (ctrl)
            patternProperties();
        else
            cursorRow = std::min(cursorRow, last);
        return true;
    default:
        return false;
    }
}

void Tvn_gui_patview::ctrlKey(std::uint16_t key, TShiftState shift) {
    // Ctrl+0..9 sets the number of rows the cursor advances after each entry.
    if (key >= '0' && key <= '9') {
        editStep = key - '0';
        return;
    }
    switch (key) {
    case 'C':
        copy(false);
        break;
    case 'X':
        copy(true);
        break;
    case 'V':
        paste();
        break;
    case 'R':
        // Ctrl+Shift+R also fills empty cells; Ctrl+R alone does not.
        randomise(shift & ssShift);
        break;
    case 'I':
        interpolate();
        break;
    case 'M':
        smooth();
        break;
    case 'L':
        solo();
        break;
    default:
        break;
    }
}

void Tvn_gui_patview::rowMoved(TShiftState shift) {
    // With Shift, the selection's far corner follows the cursor and the start stays anchored.
    // Without it the selection shrinks to the cursor cell.
    if (shift & ssShift)
        selRowEnd = cursorRow;
    else
        collapseSelection();
}

void Tvn_gui_patview::columnMoved(TShiftState shift) {
    if (shift & ssShift)
        selColEnd = cursorColumn;
    else
        collapseSelection();
}

void Tvn_gui_patview::moveLeft() {
    // Stepping left within a column just lowers the digit. From digit 0 it moves to the last digit
    // of the previous column. At the first column it stays on digit 0.
    if (--cursorDigit >= 0)
        return;
    if (cursorColumn == 0) {
        cursorDigit = 0;
        return;
    }
    --cursorColumn;
    cursorDigit = digitsOf(columns[static_cast<std::size_t>(cursorColumn)]) - 1;
}

void Tvn_gui_patview::moveRight() {
    // The mirror of moveLeft. Past the column's last digit it moves to digit 0 of the next column;
    // at the last column it stays on the last digit.
    if (++cursorDigit < digitsOf(columns[static_cast<std::size_t>(cursorColumn)]))
        return;
    if (cursorColumn + 1 < static_cast<std::int32_t>(columns.size())) {
        ++cursorColumn;
        cursorDigit = 0;
    } else {
        --cursorDigit;
    }
}

void Tvn_gui_patview::nextNoteColumn(bool backwards) {
    const std::int32_t count = static_cast<std::int32_t>(columns.size());
    const auto isNote = [this](std::int32_t c) {
        const tvn_param_info* info = declarationOf(columns[static_cast<std::size_t>(c)]);
        // Type 0 is the type that valueEntry treats as a note.
        return info && info->TYP == 0;
    };
    const auto search = [&](int step) {
        for (std::int32_t c = cursorColumn + step; c >= 0 && c < count; c += step)
            if (isNote(c))
                return c;
        return -1;
    };
    // Tab searches away from the cursor in its direction. If nothing is found there, it takes the
    // nearest note column on the other side. The search does not wrap, and with no note column the
    // cursor stays put.
    std::int32_t found = search(backwards ? -1 : 1);
    if (found < 0)
        found = search(backwards ? 1 : -1);
    if (found >= 0) {
        cursorColumn = found;
        cursorDigit = 0;
    }
}

void Tvn_gui_patview::valueEntry(std::uint16_t key, bool& advance, bool& redraw) {
    // The key code of every plain key is logged, including keys that change nothing.
    vn_utils::put(0, "keypressed = " + std::to_string(key));
    if (columns.empty() || rowCount() == 0)
        return;
    const Tvn_column& column = columns[static_cast<std::size_t>(cursorColumn)];
    const tvn_param_info* info = declarationOf(column);
    if (!info)
        return;
    Tvn_pattern& pattern = *binding_.pattern();
    // An empty cell is edited as if it held 0. A typed digit therefore starts from zeros, and a
    // note's octave digit is not applied to it.
    std::int32_t value = pattern.GetValue(cursorRow, column.group, column.track, column.param);
    const bool empty = value == info->NOVAL;
    if (empty)
        value = 0;
    const bool digitKey = key >= '0' && key <= '9';
    switch (info->TYP) {
    case 0:
        // Digits 0 and 1 of a note column take a physical note key. Digit 2 takes a typed octave.
        if (cursorDigit <= 1) {
            // The scan code of the physical key is used rather than the key code, so the note keys
            // follow the key's position.
            const int offset = noteOffset(EventScanCode());
            if (offset < 0)
                return;
            // Example: octave 3 with offset 4 gives 3 * 16 + 1 + 4 = 53. The note-off offset gives
            // 255 directly.
            value = offset == 255 ? 255 : octave * 16 + 1 + offset;
        } else if (cursorDigit == 2) {
            // The octave digit; a note-off or an empty cell keeps its value.
            if (!empty && digitKey && value != 255) {
                octave = key - '0';
                // value % 16 keeps the note within its octave. For example, 53 with the key '5'
                // becomes 5 * 16 + 5 = 85, and the typed digit also becomes the entry octave.
                value = octave * 16 + (value % 16);
            }
        }
        advance = true;
        redraw = true;
        break;
    case 1:
    case 2:
    case 3: {
        // Only 0..9 and A..F are hex digits. Any other key leaves the cell untouched and does not
        // advance.
        std::int32_t digit = -1;
        if (digitKey)
            digit = key - '0';
        else if (key >= 'A' && key <= 'F')
            digit = key - 'A' + 10;
        if (digit < 0)
            return;
        // Only a NOVAL of 0 is still NOVAL here.
        if (value == info->NOVAL)
            value = info->DEFVAL;
        // The cursor digit counts from the left, so this is the bit offset of its nibble. Example:
        // a 2-digit column holding 0x3A, digit 0, key '5': shift 4, and (0x3A & ~0xF0) | 0x50 =
        // 0x5A.
        const std::int32_t shift = (digitsOf(column) - cursorDigit - 1) * 4;
        if (shift >= 0 && shift < 32)
            value = static_cast<std::int32_t>((static_cast<std::uint32_t>(value) & ~(15u << shift)) |
                                              (static_cast<std::uint32_t>(digit) << shift));
        advance = true;
        break;
    }
    default:
        return;
    }
    // A negative MINVAL makes the parameter a switch: any entered value of 1 or more becomes 1,
    // anything else 0. A note-off in a note column is kept. All other values are held to the
    // declared range.
    if (value != info->NOVAL) {
        if (info->MINVAL < 0)
            value = value >= 1 ? 1 : 0;
        else if (!(info->TYP == 0 && value == 255))
            value = std::clamp(value, info->MINVAL, std::max(info->MINVAL, info->MAXVAL));
    }
    pattern.SetValue(cursorRow, column.group, column.track, column.param, value);
    // The new value also goes straight to the machine, so the edit is heard without waiting for
    // playback to reach the row.
    vn_param_queue::sendParam(*binding_.machine(), column.group, column.track, column.param, value);
    redraw = true;
}

// ---- Playing from the pattern --------------------------------------------------------------

void Tvn_gui_patview::playToggle() {
    Tvn_song* song = programSong();
    if (!song)
        return;
    // When togglePlaying returns false nothing more happens. Otherwise the form's play action
    // fires and playback jumps to the cursor row inside the event found near the song position.
    if (!vn_transport::togglePlaying(*song))
        return;
    trigger(&Tvantle_form::playAction);
    if (const Tvn_event* event = findEvent())
        vn_transport::gotoTick(*song, cursorRowTick(*event));
}

void Tvn_gui_patview::playFromPattern(bool fromCursor) {
    Tvn_song* song = programSong();
    if (!song)
        return;
    // F6 always starts playback. Shift starts at the cursor row, otherwise at the event's TICKON.
    // With no event near the song position the position is left where it is.
    vn_transport::setPlaying(*song, true);
    if (const Tvn_event* event = findEvent())
        vn_transport::gotoTick(*song, fromCursor ? cursorRowTick(*event) : std::int64_t{event->TICKON});
}

// ---- Patterns --------------------------------------------------------------------------------

void Tvn_gui_patview::newPattern() {
    // The machine is bound here, because KeyDown returns earlier when ready() fails.
    Tvn_machine& machine = *binding_.machine();
    Tvn_song* song = programSong();
    const tvn_hostInfo hostInfo = song ? song->HOSTINFO : tvn_hostInfo{};
    const std::int32_t n = machine.PATTERNS->NUM;
    // The first dialog offers the host's default length. Invalid text throws from patternLength
    // before anything is added.
    const std::uint16_t length = patternLength(vn_gui_dialogs::inputBox(
        "Set Pattern Props", "Pattern Length", std::to_string(vn_grid::defaultPatternLength(hostInfo))));
    // The default name is the current pattern count in two hex digits.
    const std::string name =
        vn_gui_dialogs::inputBox("Set Pattern Props", "Pattern Name", vn_utils::intToHex(n, 2));
    Tvn_pattern* pattern = vn_edit::addPattern(machine, name, length);
    // The editor moves to the new pattern at once. The cursor row is then held to its length; a
    // length of 0 leaves row 0.
    binding_.bind(&machine, pattern);
    cursorRow = std::clamp(cursorRow, 0, std::max(0, length - 1));
    clampToTable();
    emit vantle_gui::program().patternsChanged(&machine);
    if (QWidget* seqView = vantle_gui::program().seqView)
        seqView->repaint();
    Repaint();
}

void Tvn_gui_patview::patternProperties() {
    Tvn_machine& machine = *binding_.machine();
    Tvn_pattern& pattern = *binding_.pattern();
    QWidget* window = this->window();
    const Qt::WindowStates state = window ? window->windowState() : Qt::WindowNoState;
    // The editor frame is minimised while the dialogs are open. The Restore guard below puts the
    // saved state back, even when patternLength throws.
    setWindowState(Qt::WindowMinimized);
    // The window comes back on every way out.
    struct Restore {
        Tvn_gui_patview* view;
        Qt::WindowStates state;
        ~Restore() {
            if (QWidget* w = view->window(); w && dynamic_cast<Tvn_form*>(w))
                w->setWindowState(state);
        }
    } restore{this, state};
    const std::uint16_t length = patternLength(
        vn_gui_dialogs::inputBox("Set Pattern Props", "Pattern Length", std::to_string(pattern.TICKS)));
    // The binding is checked again after the modal dialog, because the song may have dropped the
    // pattern meanwhile. A failed resize also skips the rename.
    if (!binding_.check() || binding_.pattern() != &pattern ||
        !vn_edit::resizePattern(machine, pattern, length))
        return;
    const std::string name = vn_gui_dialogs::inputBox("Set Pattern Props", "Pattern Name", pattern.NAME);
    if (binding_.check() && binding_.pattern() == &pattern)
        vn_edit::renamePattern(machine, pattern, name);
    cursorRow = std::clamp(cursorRow, 0, std::max(0, length - 1));
    clampToTable();
    emit vantle_gui::program().patternsChanged(&machine);
    Repaint();
    if (QWidget* seqView = vantle_gui::program().seqView)
        seqView->repaint();
}

void Tvn_gui_patview::deletePattern() {
    Tvn_machine& machine = *binding_.machine();
    std::int32_t index = -1;
    // Looks up the bound pattern's index in the machine's list. -1 means the pattern is not there,
    // and nothing is deleted.
    for (std::int32_t i = 0; i < machine.PATTERNS->NUM; ++i)
        if (machine.PATTERNS->ITEM[static_cast<std::size_t>(i)].get() == binding_.pattern())
            index = i;
    if (index < 0 || !vn_edit::deletePattern(machine, index))
        return;
    // After deletion the editor shows the machine's last remaining pattern, or none when the list
    // is empty.
    Tvn_pattern* last =
        machine.PATTERNS->NUM > 0 ? machine.PATTERNS->ITEM[machine.PATTERNS->NUM - 1u].get() : nullptr;
    setPattern(&machine, last);
    emit vantle_gui::program().patternsChanged(&machine);
}

void Tvn_gui_patview::setWindowState(Qt::WindowState state) {
    // Only a frame of our own is minimised or maximised, never the main window.
    QWidget* w = window();
    if (w && dynamic_cast<Tvn_form*>(w))
        w->setWindowState(state);
}

void Tvn_gui_patview::leave() {
    vantle_gui::Tvn_program& program = vantle_gui::program();
    // The editor is a layout panel if the program's panel list holds it.
    const bool layoutPanel = std::any_of(program.panels.begin(), program.panels.end(),
                                         [this](const QPointer<QWidget>& panel) { return panel == this; });
    // A frame the editors made goes; a layout frame stays (nothing could show it again).
    if (auto* frame = dynamic_cast<Tvn_form*>(Owner()); frame && !layoutPanel)
        frame->deleteLater();
    // Focus returns to the sequence view whichever way the frame is handled.
    if (QWidget* seqView = program.seqView)
        seqView->setFocus();
}

// ---- Rows and tracks ---------------------------------------------------------------------------

void Tvn_gui_patview::shiftRows(bool insert) {
    Tvn_pattern& pattern = *binding_.pattern();
    // An empty pattern has no cursor row to insert or delete at.
    if (rowCount() == 0)
        return;
    // Insert moves the rows below the cursor down and empties the cursor row;
    // delete moves them up and empties the last row.
    vn_utils::put(0, insert ? "Tvn_gui_patview: InsRow - moving down..."
                            : "Tvn_gui_patview: DelRow - moving up...");
    vn_utils::put(0, insert ? "Tvn_gui_patview: InsRow - setting cursorRow to noVal..."
                            : "Tvn_gui_patview: DelRow - setting last row to noVal...");
    if (insert)
        vn_pattern_edit::insertRow(pattern, cursorRow);
    else
        vn_pattern_edit::deleteRow(pattern, cursorRow);
}

void Tvn_gui_patview::changeTracks(bool add) {
    Tvn_machine& machine = *binding_.machine();
    const CMachineInfo* info = machine.SOCKET.MACHINEINFO;
    // Without machine info both limits are 0, so no track can be added.
    const std::int32_t minTracks = info ? info->minTracks : 0;
    const std::int32_t maxTracks = info ? info->maxTracks : 0;
    const std::string tail = ", you have " + std::to_string(machine.VOICES) + " tracks already";
    const std::string maxText = "machine has maxTracks=" + std::to_string(maxTracks) + tail;
    // The master and a machine whose set-up failed have no socket to tell.
    const bool usable = machine.TYP != MT_MASTER && machine.SOCKET.READY;
    if (add) {
        // A track is added only below maxTracks and removed only above minTracks. The message
        // reports the limit and the current count either way.
        if (!usable || machine.VOICES >= maxTracks) {
            vn_utils::put(1, "Cannot add Track - " + maxText);
            return;
        }
        vn_utils::put(1, "Adding Track - " + maxText);
        vn_edit::setNumVoices(machine, machine.VOICES + 1);
    } else {
        if (!usable || machine.VOICES <= minTracks) {
            vn_utils::put(66,
                          "Cannot delete Track - machine has minTracks=" + std::to_string(minTracks) + tail);
            return;
        }
        vn_utils::put(1, "Deleting Track - " + maxText);
        vn_edit::setNumVoices(machine, machine.VOICES - 1);
    }
    // The track columns have changed, so the table is laid out again and the cursor and selection
    // are held inside it.
    layoutColumns();
    clampToTable();
    Repaint();
}

// ---- Selection operations ------------------------------------------------------------------------

void Tvn_gui_patview::orderSelection() {
    // The corners are swapped so that start ≤ end, and then clamped. The selection operations and
    // the clipboard rely on that order.
    if (selColStart > selColEnd)
        std::swap(selColStart, selColEnd);
    if (selRowStart > selRowEnd)
        std::swap(selRowStart, selRowEnd);
    clampToTable();
}

std::vector<vn_pattern_edit::Tvn_cellColumn> Tvn_gui_patview::selectedColumns() {
    orderSelection();
    std::vector<vn_pattern_edit::Tvn_cellColumn> selected;
    if (columns.empty() || rowCount() == 0)
        return selected;
    // One cell column per selected table column, ordered left to right, each carrying its
    // declaration (null when none).
    for (std::int32_t c = selColStart; c <= selColEnd; ++c) {
        const Tvn_column& column = columns[static_cast<std::size_t>(c)];
        selected.push_back({column.group, column.track, column.param, declarationOf(column)});
    }
    return selected;
}

void Tvn_gui_patview::plusMinusOne(bool plus) {
    const std::vector<vn_pattern_edit::Tvn_cellColumn> selected = selectedColumns();
    vn_pattern_edit::plusMinusOne(*binding_.pattern(), selected, selRowStart, selRowEnd, plus);
    Repaint();
}

void Tvn_gui_patview::randomise(bool emptyCellsToo) {
    const std::vector<vn_pattern_edit::Tvn_cellColumn> selected = selectedColumns();
    vn_pattern_edit::randomise(*binding_.pattern(), selected, selRowStart, selRowEnd, emptyCellsToo,
                               randomSource());
    Repaint();
}

void Tvn_gui_patview::interpolate() {
    const std::vector<vn_pattern_edit::Tvn_cellColumn> selected = selectedColumns();
    vn_pattern_edit::interpolate(*binding_.pattern(), selected, selRowStart, selRowEnd);
    Repaint();
}

void Tvn_gui_patview::smooth() {
    const std::vector<vn_pattern_edit::Tvn_cellColumn> selected = selectedColumns();
    vn_pattern_edit::smooth(*binding_.pattern(), selected, selRowStart, selRowEnd);
    Repaint();
}

void Tvn_gui_patview::solo() {
    Tvn_song* song = programSong();
    if (!song)
        return;
    vn_edit::solo(*song, binding_.machine());
}

// ---- Clipboard ---------------------------------------------------------------------------------

void Tvn_gui_patview::copy(bool cut) {
    vn_utils::put(1, cut ? "Cut!" : "Copy!");
    orderSelection();
    if (columns.empty() || rowCount() == 0)
        return;
    Tvn_pattern& pattern = *binding_.pattern();
    vn_cliptext::Tvn_pattBlock block;
    // The block is stored row by row with the column varying fastest. For example, 2 columns × 3
    // rows give 6 values.
    block.columns = selColEnd - selColStart + 1;
    block.rows = selRowEnd - selRowStart + 1;
    for (std::int32_t r = selRowStart; r <= selRowEnd; ++r)
        for (std::int32_t c = selColStart; c <= selColEnd; ++c) {
            const Tvn_column& column = columns[static_cast<std::size_t>(c)];
            block.values.push_back(pattern.GetValue(r, column.group, column.track, column.param));
        }
    // The whole text first: a value that cannot be written leaves the clipboard
    // and the pattern as they were.
    vn_utils::clipSetText(vn_cliptext::pattText(block));
    vn_utils::clipPublish();
    if (!cut)
        return;
    // A cut empties the copied cells only after the clipboard has been written.
    vn_pattern_edit::clear(pattern, selectedColumns(), selRowStart, selRowEnd);
    Repaint();
}

void Tvn_gui_patview::paste() {
    // The read position is reset, so the tag is read from the start of the clipboard text.
    vn_utils::clipReadReset();
    const std::string tag = vn_utils::clipReadTag();
    if (tag != "PATT") {
        vn_utils::put(20, "Clipboard contains [" + tag + "] data, not pattern data.");
        return;
    }
    // Only what lands on the editor's columns and the pattern's rows is kept.
    const vn_cliptext::Tvn_landing landing{std::ssize(columns) - cursorColumn,
                                           std::int64_t{rowCount()} - cursorRow};
    const std::optional<vn_cliptext::Tvn_pattBlock> read = vn_utils::clipReadPattBlock(landing);
    if (!read)
        return;
    vn_cliptext::Tvn_pattBlock block = *read;
    // Every cell that lands is checked before any is written. An empty word
    // cell (-1) lands as the cell's no-value, so blocks move between columns.
    std::size_t i = 0;
    for (std::int32_t r = 0; r < block.rows; ++r)
        for (std::int32_t c = 0; c < block.columns; ++c) {
            std::int32_t& value = block.values[i++];
            const tvn_param_info* info = declarationOf(columns[static_cast<std::size_t>(cursorColumn + c)]);
            // Cells of a column with no declaration are not checked.
            if (!info || takesValue(*info, value))
                continue;
            if (value == -1) {
                value = info->NOVAL;
                continue;
            }
            // One bad value refuses the whole paste before any cell is written, and the pattern
            // stays as it was.
            vn_utils::clipRefuse("Clipboard data has the value " + shownValue(*info, value) + " in row " +
                                 std::to_string(r + 1) + ", column " + std::to_string(c + 1) + ": outside " +
                                 shownValue(*info, info->MINVAL) + ".." + shownValue(*info, info->MAXVAL) +
                                 " of parameter [" + (info->NAME ? info->NAME : "") + "].");
            return;
        }
    Tvn_pattern& pattern = *binding_.pattern();
    selColStart = cursorColumn;
    selRowStart = cursorRow;
    // The selection spans the block's size as written in the text, not only what landed. The
    // 64-bit minimum keeps the end from overflowing.
    selColEnd =
        static_cast<std::int32_t>(std::min<std::int64_t>(selColStart + block.textColumns - 1, INT32_MAX));
    selRowEnd =
        static_cast<std::int32_t>(std::min<std::int64_t>(selRowStart + block.textRows - 1, INT32_MAX));
    // The block was cut to the columns from the cursor on.
    std::vector<vn_pattern_edit::Tvn_cellColumn> target;
    // The paste targets every column from the cursor to the right edge.
    for (std::size_t c = static_cast<std::size_t>(std::max(selColStart, 0)); c < columns.size(); ++c)
        target.push_back({columns[c].group, columns[c].track, columns[c].param, declarationOf(columns[c])});
    vn_pattern_edit::paste(pattern, target, selRowStart, block);
    Repaint();
}
