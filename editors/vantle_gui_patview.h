// The pattern editor: one pattern of one machine as a grid, rows are the
// pattern's ticks and columns the machine's parameters (every input
// connection's, the globals, every track's), with a header band of parameter
// sliders, a row-number gutter, the cursor, the hatched selection and the play
// position. Every frame is drawn into an off-screen bitmap and copied in one
// piece; the play bar is drawn on the control only and erased by copying the
// strip back from the bitmap.
#pragma once

#include "vn_binding.h"
#include "vn_control.h"
#include "vn_pattern_edit.h"

#include <QPointer>

#include <cstdint>
#include <functional>
#include <vector>

class Tvn_gui_paramctrl;
class Tvn_machine;
class Tvn_pattern;
class Tvn_event;
class Tvn_timer;
struct tvn_param_info;

class Tvn_gui_patview : public Tvn_control {
    Q_OBJECT
public:
    struct Tvn_column {
        std::int32_t x = 0;     // left edge, shifted by scrollX
        std::int32_t width = 0; // to the next column's x
        std::uint8_t group = 0; // 0 connection, 1 global, 2 track
        std::uint8_t track = 0; // connection or track number
        std::uint8_t param = 0;
    };

    explicit Tvn_gui_patview(QObject* owner = nullptr);

    // Binds the editor to a machine and one of its patterns (or none).
    void setPattern(Tvn_machine* machine, Tvn_pattern* pattern);
    Tvn_machine* machine() { return ready(), binding_.machine(); }
    Tvn_pattern* pattern() { return ready(), binding_.pattern(); }
    // Rebuilds the column table and places the header sliders.
    void layoutColumns();
    // Follows and marks the play position.
    void timerTick();
    // Raises OnChange.
    virtual void change();
    TNotifyEvent OnChange;

    // The tick audible now; the song's realtime-tick log unless replaced (tests).
    std::function<std::int64_t()> playTickSource;

    bool focused = false;
    TMouseButton mouseButton = mbLeft;
    bool dragging = false;
    std::int32_t lastX = 0, lastY = 0;
    std::int32_t lastBarY = 0;
    std::int32_t topRow = 0;
    std::int32_t scrollX = 0;
    std::int32_t columnSpacing = 0;
    std::int32_t octave = 3;
    std::int32_t editStep = 1;
    std::int32_t selColStart = 0, selColEnd = 0;
    std::int32_t selRowStart = 0, selRowEnd = 0;
    std::int32_t cursorRow = 0;
    std::int32_t cursorColumn = 0;
    std::int32_t cursorDigit = 0;
    std::vector<Tvn_column> columns;
    std::vector<QPointer<Tvn_gui_paramctrl>> headerControls;

    // The off-screen picture of the last frame.
    const QImage& bitmap() const;
    Tvn_timer* timer() const { return timer_; }

protected:
    void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) override;
    void MouseMove(TShiftState Shift, int X, int Y) override;
    void MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) override;
    void KeyDown(std::uint16_t& Key, TShiftState Shift) override;
    bool DoMouseWheel(TShiftState Shift, int WheelDelta, TPoint MousePos) override;
    void Resize() override;
    void DoEnter() override;
    void DoExit() override;
    void Paint() override;

private:
    // The machine's table shape: when it differs from the laid-out one, the
    // columns are laid out again.
    struct Tvn_shape {
        std::int32_t connections = -1, voices = -1;
        std::int32_t params[3] = {-1, -1, -1};
        bool operator==(const Tvn_shape&) const = default;
    };

    // The binding check every handler, timer tick and paint starts with: lets go
    // of what the song no longer holds, re-lays out a changed table and keeps the
    // cursor and selection inside it. Returns whether a pattern is bound.
    bool ready();
    Tvn_shape shapeOf(const Tvn_machine& machine) const;
    void clampToTable();
    void placeHeader(std::size_t i, const Tvn_column& column, std::int32_t right);
    void hideHeadersFrom(std::size_t first);
    void render();
    void renderRows(Tvn_canvas& canvas, const Tvn_pattern& pattern);
    void renderSelection(Tvn_canvas& canvas);

    // ---- Shared by keys and mouse ----
    const tvn_param_info* declarationOf(const Tvn_column& column) const;
    std::int32_t digitsOf(const Tvn_column& column) const;
    std::int32_t rowCount() const;
    std::int32_t lastRow() const;
    void collapseSelection();
    std::int32_t rowAt(int y) const;
    std::int32_t columnAt(int x) const;
    // The event of the bound pattern near the song's position, or nullptr.
    Tvn_event* findEvent() const;
    // The song tick of the cursor row in the event, held to the event.
    std::int64_t cursorRowTick(const Tvn_event& event) const;

    // ---- Keys (vantle_gui_patview_keys.cpp) ----
    bool tableKey(std::uint16_t key, TShiftState shift, bool& advance, bool& redraw);
    void ctrlKey(std::uint16_t key, TShiftState shift);
    void valueEntry(std::uint16_t key, bool& advance, bool& redraw);
    void rowMoved(TShiftState shift);
    void columnMoved(TShiftState shift);
    void moveLeft();
    void moveRight();
    void nextNoteColumn(bool backwards);
    void playToggle();
    void playFromPattern(bool fromCursor);
    void newPattern();
    void patternProperties();
    void deletePattern();
    void leave();
    void shiftRows(bool insert);
    void changeTracks(bool add);
    void orderSelection();
    // The selection's columns (ordered first; none when the table is empty).
    std::vector<vn_pattern_edit::Tvn_cellColumn> selectedColumns();
    void plusMinusOne(bool plus);
    void randomise(bool emptyCellsToo);
    void interpolate();
    void smooth();
    void solo();
    void copy(bool cut);
    void paste();
    void setWindowState(Qt::WindowState state);

    Tvn_binding binding_;
    Tvn_shape shape_;
    Tvn_bitmap bitmap_;
    Tvn_timer* timer_;
};
