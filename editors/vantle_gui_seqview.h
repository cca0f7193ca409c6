// The sequence editor: every sequence of every machine as a column, time
// running down in rows of zoom ticks, each event a block labelled with its
// pattern's name; a tick ruler at the left that sets the song position and the
// loop, a header of machine names that toggles their mute flag, a cursor cell,
// a selection, the loop frame and the cursor machine's pattern list.
#pragma once

#include "vn_canvas.h"
#include "vn_gui_form.h"
#include "vn_gui_viewbase.h"
#include "vn_seq_geometry.h"

#include <QPointer>

#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

class Tvn_event;
class Tvn_machine;
class Tvn_pattern;
class Tvn_popup;
class Tvn_sequence;
class Tvn_song;
class Tvn_timer;
class tvn_events;

class Tvn_gui_seqview : public Tvn_gui_viewbase {
    Q_OBJECT
public:
    explicit Tvn_gui_seqview(QObject* owner = nullptr);

    // The selection in order: columns colStart..colEnd and ticks
    // tickStart..tickEnd - 1.
    struct Tvn_selection {
        std::int32_t colStart = 0;
        std::int32_t colEnd = 0;
        std::int64_t tickStart = 0;
        std::int64_t tickEnd = 0;
        friend bool operator==(const Tvn_selection&, const Tvn_selection&) = default;
    };

    // Rebuilds the column table from the song and holds the cursor and the
    // selection inside it.
    Q_INVOKABLE void buildColumns();
    // Draws the whole image into the bitmap.
    void render();
    // Follows the play position: the ruler box and the play bar.
    void timerTick();
    // Opens the pattern under the cursor (double click and Enter); newWindow
    // opens it in a floating window of its own.
    void openPattern(bool newWindow);
    // Never fired by the editor.
    void change() {}
    TNotifyEvent OnChange;

    // The tick audible now; the song's realtime-tick log unless replaced (tests).
    void setPlayTickSource(std::function<std::int64_t()> source) { playTick_ = std::move(source); }

    const std::vector<vn_seq_geometry::Tvn_seq_column>& columns() const { return columns_; }
    const Tvn_selection& selection() const { return selection_; }
    // Sets the selection (held to the column table) and makes its top-left
    // cell the anchor.
    void setSelection(const Tvn_selection& selection);
    std::int64_t topTick() const { return topTick_; }
    std::int64_t cursorTick() const { return cursorTick_; }
    std::int32_t cursorColumn() const { return cursorColumn_; }
    std::int32_t zoom() const { return zoom_; }
    void setTopTick(std::int64_t tick);
    void setCursor(std::int32_t column, std::int64_t tick);
    void setZoom(std::int32_t zoom);
    const TRect& infoRect() const { return infoRect_; }
    int barY() const { return barY_; }
    Tvn_popup* popup() const { return popup_; }
    Tvn_timer* timer() const { return timer_; }
    const Tvn_bitmap& bitmap() const { return bitmap_; }
    // The floating window the last opening made, while it exists.
    Tvn_form* lastPatternWindow() const { return lastWindow_; }

protected:
    void KeyDown(std::uint16_t& Key, TShiftState Shift) override;
    void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) override;
    void MouseMove(TShiftState Shift, int X, int Y) override;
    void DblClick() override;
    bool DoMouseWheel(TShiftState Shift, int WheelDelta, TPoint MousePos) override;
    void Resize() override;
    void Paint() override;

private:
    // ---- Cursor, selection and columns ----
    bool validColumn(std::int32_t column) const {
        return column >= 0 && column < static_cast<std::int32_t>(columns_.size());
    }
    std::int32_t lastColumn() const { return static_cast<std::int32_t>(columns_.size()) - 1; }
    // The sequence of a column, or nullptr.
    Tvn_sequence* sequenceOf(std::int32_t column) const;
    Tvn_machine* machineOf(std::int32_t column) const;
    // The event lists of the columns first..last (null where a column has none).
    std::vector<tvn_events*> columnLists(std::int32_t first, std::int32_t last) const;
    // The cursor cell becomes the selection's corner (and with anchor its anchor).
    void followSelection(bool anchor);
    void setCorner(std::int32_t column, std::int64_t tick);
    // The last tick an event can hold, and ticks held to that range.
    static constexpr std::int64_t LAST_TICK = std::numeric_limits<std::uint32_t>::max();
    static std::int64_t heldTick(std::int64_t tick);

    // ---- Drawing ----
    void drawRows(Tvn_canvas& canvas, const Tvn_song& song);
    void drawHeader(Tvn_canvas& canvas, const Tvn_song& song);
    std::int64_t drawEvents(Tvn_canvas& canvas, const Tvn_song& song);
    void drawCursorCell(Tvn_canvas& canvas, const Tvn_song& song,
                        const vn_seq_geometry::Tvn_seq_column& column);
    void drawRulerNumbers(Tvn_canvas& canvas, std::int64_t maxTick);
    void drawLoopAndSelection(Tvn_canvas& canvas, const Tvn_song& song);
    void drawPatternList(Tvn_canvas& canvas);
    int yHeld(std::int64_t tick) const;

    // ---- Mouse ----
    void rulerPress(TMouseButton button, int y);
    void moveLoopTo(std::int64_t tick);

    // ---- Keys (vantle_gui_seqview_keys.cpp) ----
    bool cursorKey(std::uint16_t key, TShiftState shift, bool& repaint);
    bool eventKey(std::uint16_t key, TShiftState shift, bool& repaint, bool& skipCurrent);
    bool songKey(std::uint16_t key, TShiftState shift, bool& repaint);
    bool clipboardKey(std::uint16_t key, TShiftState shift, bool& repaint);
    void moveTrack(bool right);
    void copySelection(bool cut);
    void paste(bool clearFirst);

    // ---- Pattern windows ----
    void showPattern(Tvn_machine* machine, Tvn_pattern* pattern, bool newWindow);

    std::function<std::int64_t()> playTick_;
    Tvn_popup* popup_ = nullptr;
    Tvn_timer* timer_ = nullptr;
    Tvn_bitmap bitmap_;
    std::vector<vn_seq_geometry::Tvn_seq_column> columns_;
    int lastX_ = 0, lastY_ = 0;
    int barY_ = 0;
    std::int64_t topTick_ = 0;
    std::int64_t cursorTick_ = 0;
    std::int32_t cursorColumn_ = 0;
    std::int32_t zoom_ = 1;
    Tvn_selection selection_;
    std::int32_t anchorColumn_ = 0;
    std::int64_t anchorTick_ = 0;
    std::int64_t cornerTick_ = 0;
    TRect infoRect_;
    QPointer<Tvn_form> lastWindow_;
};
