// The machine graph: every machine of the song as a box at its position, every
// input connection as a line with an arrow head and a slider square, a grid,
// rainbow links to the sequence editor's columns, and, while the song renders,
// oscilloscopes, level bars and the amplitude/pan pad of the slider under the
// pointer. The user selects, moves, connects, disconnects, mutes, deletes and
// lays out machines here.
#pragma once

#include "vn_canvas.h"
#include "vn_gui_viewbase.h"
#include "vn_machview_geometry.h"

#include <cstdint>
#include <vector>

class Tvn_connection;
class Tvn_machine;
class Tvn_menuItem;
class Tvn_popup;
class Tvn_song;
class Tvn_timer;

class Tvn_gui_machview : public Tvn_gui_viewbase {
    Q_OBJECT
public:
    explicit Tvn_gui_machview(QObject* owner = nullptr);

    TNotifyEvent OnChange;
    // The inherited change notification, then OnChange.
    void change();

    // ---- State the handlers share (read by tests) ---------------------------------
    int lastX = 0, lastY = 0;                    // the last press, then the last move that dragged something
    std::vector<TRect> machineRects;             // each machine's box in the last frame
    std::vector<std::vector<TRect>> sliderRects; // per target, per connection: its slider square
    std::vector<bool> selected;                  // selection mark per machine index
    std::int32_t focusMachine = 0;               // -1 for none
    std::int32_t cursorCon = -1;                 // connection of the last slider hit
    std::int32_t cursorConMach = -1;             // its target machine
    int scrollX = 0, scrollY = 0;
    float zoom = 1.0f;

    // Draws one frame into the bitmap and refreshes the rectangles.
    void render();
    // The overlay of a timer tick, straight onto the control's canvas.
    void drawOscillators();
    void timerTick();
    // Hit tests over the last frame (connectionAt also sets cursorConMach).
    std::int32_t machineAt(int x, int y) const;
    std::int32_t connectionAt(int x, int y);

    // Whether focusMachine names a machine of the song.
    bool validFocus() const;
    bool isSelected(std::int32_t index) const;
    // The frame in the off-screen bitmap (what the last render drew).
    const QImage& frame() const { return bitmap_.image(); }
    Tvn_popup* popup() const { return popup_; }
    Tvn_timer* timer() const { return timer_; }
    // Builds the context menu as it opens (public so tests can open it).
    void onPopUp();
    // "&Clean up": lays the sources of each selected machine out around it.
    void cleanUp();

protected:
    void Paint() override;
    void Resize() override;
    void DblClick() override;
    void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) override;
    void MouseMove(TShiftState Shift, int X, int Y) override;
    void MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) override;
    void KeyDown(std::uint16_t& Key, TShiftState Shift) override;
    bool DoMouseWheel(TShiftState Shift, int WheelDelta, TPoint MousePos) override;

private:
    // ---- Drawing (vantle_gui_machview.cpp) ------------------------------------------
    vn_machview_geometry::Tvn_viewport viewport() const;
    void drawGrid(Tvn_canvas& canvas, const vn_machview_geometry::Tvn_viewport& port);
    void drawRainbowLinks(Tvn_canvas& canvas, const Tvn_song& song,
                          const vn_machview_geometry::Tvn_viewport& port);
    void drawConnection(Tvn_canvas& canvas, TPoint target, TPoint source);
    void drawPad(Tvn_canvas& canvas);
    TColor boxColor(std::int32_t index, TColor own) const;
    // The program's song when it has machines, else nullptr.
    Tvn_song* song() const;
    std::int32_t machineCount() const;
    Tvn_machine* machine(std::int32_t index) const;
    // The connection the last slider hit names, re-checked against the song.
    Tvn_connection* cursorConnection() const;

    // ---- Editing (vantle_gui_machview_edit.cpp) -----------------------------------
    void selectOnly(std::int32_t index);
    void clearSelection();
    void rubberBand(int x, int y);
    void connectionPreview(int x, int y);
    void movePad(int x, int y);
    void moveMachine(std::int32_t index, int depth, double dx, double dy);
    // Connects each source into the target in one lock scope (a loop is made,
    // with a warning); withLog writes the Shift-drag's log lines.
    void connectSources(Tvn_song& song, const std::vector<std::int32_t>& sources, std::int32_t target,
                        bool withLog);
    // Selected machines other than except, in index order (machine 0 only when
    // withMachine0).
    std::vector<std::int32_t> selection(std::int32_t except, bool withMachine0 = true) const;
    void openParams(std::int32_t index);
    void addItem(const std::string& caption, void (Tvn_gui_machview::*handler)(Tvn_menuItem*),
                 std::int32_t tag);
    void addCommandItems(std::int32_t index);

    // Menu handlers; each reads its item's Tag.
    void muteClick(Tvn_menuItem* item);
    void unMuteClick(Tvn_menuItem* item);
    void openParamsClick(Tvn_menuItem* item);
    void addSequenceClick(Tvn_menuItem* item);
    void deleteMachineClick(Tvn_menuItem* item);
    void machineCommandClick(Tvn_menuItem* item);
    void connectToClick(Tvn_menuItem* item);
    void disconnectFromClick(Tvn_menuItem* item);
    void cleanUpClick(Tvn_menuItem* item);
    void addMachineClick(Tvn_menuItem* item);
    void rainbowClick(Tvn_menuItem* item);
    void oscillatorsClick(Tvn_menuItem* item);
    // The slider's own entry: removes exactly connection `connection` of `target`
    // when it is still the one (object and source) the menu was built on.
    void disconnectSlider(std::int32_t target, std::int32_t connection, const Tvn_connection* expected,
                          std::int32_t source);
    // Runs action for each selected machine but machine 0, or for the focus
    // machine when none is selected.
    template <typename F>
    void forSelectionOrFocus(F&& action);

    // ---- Lifetime of indexes ----------------------------------------------------------
    void machineDeleted(int index, int movedFrom);
    void machinesSwapped(int a, int b);
    void forgetMachines();

    // ---- Clean-up -------------------------------------------------------------------
    struct Tvn_layoutPass;
    void layoutSources(Tvn_layoutPass& pass, std::int32_t index, int depth, double angle);
    void moveSubtree(Tvn_layoutPass& pass, std::int32_t index, int depth, double dx, double dy);

    Tvn_bitmap bitmap_;
    Tvn_timer* timer_ = nullptr;
    Tvn_popup* popup_ = nullptr;
    int gridPenWidth_ = 1; // the grid is drawn with the previous frame's connection pen
};
