// The quick pattern view: one parameter of one pattern as a picture that the
// mouse draws into. A note parameter is a piano roll (a keyboard at the left,
// one 7-pixel row per note, each note a bar until the next value), any other a
// bar chart; keypad + and - step through the machine's parameters.
#pragma once

#include "vn_binding.h"
#include "vn_canvas.h"
#include "vn_gui_viewbase.h"

#include <cstdint>
#include <functional>

class Tvn_machine;
class Tvn_pattern;
class Tvn_timer;
struct tvn_param_info;

class Tvn_gui_qpatview : public Tvn_gui_viewbase {
    Q_OBJECT
public:
    static constexpr double MIN_ZOOM = 0.25;

    explicit Tvn_gui_qpatview(QObject* owner = nullptr);

    // Binds the view and chooses the parameter: the first note parameter of the
    // highest usable group that has one, else the first global one (else the
    // first of any usable group). Does not paint.
    void setMachine(Tvn_machine* machine, Tvn_pattern* pattern);
    Tvn_machine* machine() { return binding_.check() ? binding_.machine() : nullptr; }
    Tvn_pattern* pattern() { return binding_.check() ? binding_.pattern() : nullptr; }

    void render();
    // Follows the shown pattern where it is being played, and draws the play bar.
    void timerTick();

    // The tick audible now; the song's realtime-tick log unless replaced (tests).
    void setPlayTickSource(std::function<std::int64_t()> source) { playTick_ = std::move(source); }

    std::int32_t group() const { return group_; }
    std::int32_t index() const { return index_; }
    std::int32_t voice() const { return voice_; }
    double zoom() const { return zoom_; }
    std::int64_t leftTick() const { return leftTick_; }
    void setLeftTick(std::int64_t tick);
    std::int64_t rightTick() const { return rightTick_; }
    std::int64_t scrollY() const { return scrollY_; }
    int barX() const { return barX_; }
    Tvn_timer* timer() const { return timer_; }
    const Tvn_bitmap& bitmap() const { return bitmap_; }

protected:
    void KeyDown(std::uint16_t& Key, TShiftState Shift) override;
    void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) override;
    void MouseMove(TShiftState Shift, int X, int Y) override;
    bool DoMouseWheel(TShiftState Shift, int WheelDelta, TPoint MousePos) override;
    void Paint() override;

private:
    // Whether the bound machine has parameters to show in the group: a
    // declaration, and an input connection (group 0) or a voice (group 2).
    bool usable(std::int32_t group) const;
    std::int32_t declarationCount(std::int32_t group) const;
    // The shown declaration, or nullptr when the choice names none.
    const tvn_param_info* declaration() const;
    void nextParameter();
    void previousParameter();
    // Writes the value under (x, y) into the pattern and sends it to the machine.
    void editAt(int x, int y, TMouseButton button, bool drag);
    void drawKeyboard(Tvn_canvas& canvas, const tvn_param_info& decl, std::int64_t top);
    void drawNotes(Tvn_canvas& canvas, const tvn_param_info& decl, std::int64_t top);
    void drawBars(Tvn_canvas& canvas, const tvn_param_info& decl, std::int64_t top, std::int64_t range);
    std::int32_t valueAt(std::int64_t tick) const;

    Tvn_binding binding_;
    std::function<std::int64_t()> playTick_;
    Tvn_timer* timer_ = nullptr;
    Tvn_bitmap bitmap_;
    int lastX_ = 0, lastY_ = 0;
    double zoom_ = 16.0;
    int barX_ = 0;
    std::int64_t leftTick_ = 0;
    std::int64_t rightTick_ = 0;
    std::int64_t scrollY_ = 0;
    std::int32_t group_ = 1;
    std::int32_t index_ = 0;
    std::int32_t voice_ = 0;
};
