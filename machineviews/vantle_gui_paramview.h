// A machine's parameter window: a 64-px oscilloscope strip of the machine's
// output over a scrolling list of group panels ("cons #c - source", "globals",
// "voices #v"), each followed by one slider per parameter.
#pragma once

#include "vn_binding.h"
#include "vn_control.h"

#include <QPoint>

#include <cstdint>
#include <utility>
#include <vector>

class QScrollArea;
class Tvn_connection;
class Tvn_form;
class Tvn_gui_paramctrl;
class Tvn_machine;
class Tvn_panel;
class Tvn_timer;

class Tvn_gui_paramview : public Tvn_control {
    Q_OBJECT
public:
    static constexpr int STRIP_HEIGHT = 64;
    static constexpr int PANEL_HEIGHT = 24;
    static constexpr int SLIDER_HEIGHT = 16;

    explicit Tvn_gui_paramview(QObject* owner = nullptr);

    // Fills the view with the machine's groups and sliders; the view's height
    // becomes contentHeight.
    void setMachine(Tvn_machine* machine);
    Tvn_machine* machine() { return binding_.check() ? binding_.machine() : nullptr; }
    // The height of the list plus the strip.
    std::int32_t contentHeight() const { return contentHeight_; }
    const std::vector<Tvn_gui_paramctrl*>& paramCtrls() const { return paramCtrls_; }
    // The group panels' captions, top to bottom.
    std::vector<std::string> panelCaptions() const;
    QScrollArea* scrollBox() const { return scrollBox_; }
    Tvn_timer* timer() const { return timer_; }
    // The strip's timer tick: closes the window once its machine is gone, and
    // rebuilds it when its connections are no longer those it shows.
    void timerTick();
    // Raises OnChange.
    void change();
    TNotifyEvent OnChange;

protected:
    void KeyDown(std::uint16_t& Key, TShiftState Shift) override;
    void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) override;
    void MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) override;
    bool DoMouseWheel(TShiftState Shift, int WheelDelta, TPoint MousePos) override;
    void Resize() override;
    void DoEnter() override;
    void DoExit() override;
    void Paint() override;

private:
    void clearList();
    // Whether the machine's connections or their sources differ from those the
    // panels were made for (a deleted source takes its connection away and
    // another moves into its slot).
    bool connectionsMoved() const;
    // Rebuilds the list when the connections moved.
    void followConnections();
    void addPanel(const std::string& caption);
    void addSlider(std::int32_t group, std::int32_t voice, std::int32_t index);
    void drawScopeStrip();
    // Closes the frame the view lives in (or only empties a view without one).
    void closeWindow();

    Tvn_binding binding_;
    Tvn_timer* timer_;
    QScrollArea* scrollBox_;
    QWidget* list_; // the scroll box's content
    std::vector<Tvn_gui_paramctrl*> paramCtrls_;
    std::vector<Tvn_panel*> panels_;
    // The connections the "cons" sliders drive, in slot order, with their sources.
    std::vector<std::pair<const Tvn_connection*, const Tvn_machine*>> shownConnections_;
    std::int32_t contentHeight_ = 0;
    bool filled_ = false; // setMachine has shown a machine
    bool focused_ = false;
    TMouseButton mouseButton_ = mbLeft;
    bool dragging_ = false;
    int lastX_ = 0, lastY_ = 0;
};

// The window's height: the frame's four caption heights (64) and the content,
// at most the screen height - 128 and at least the frame's minimum.
int paramWindowHeight(int contentHeight, int screenHeight);

// Opens a parameter window for machine `machine` of the program's song with its
// top-left corner at screenTopLeft, owned by owner; nullptr (and a level-66
// message) when the index names no machine. The window deletes itself when
// closed, and closes when its machine goes.
Tvn_form* openParamWindow(std::int32_t machine, QPoint screenTopLeft, QObject* owner);
