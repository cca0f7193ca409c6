/*
 * Builds and runs a machine's parameter window. setMachine stacks group panels and sliders inside
 * a scroll area that sits below a scope strip, in the order connections, globals, voices, and
 * sizes the view to fit. A binding follows the machine: when it lets go, the window closes. Each
 * timer tick and each machine deletion compares the machine's connections with those the panels
 * were made for and rebuilds on any difference; the program's connectionsChanged signal rebuilds
 * at once. openParamWindow makes the frame, fills the view, then sizes the frame and keeps it on
 * screen.
 */
#include "vantle_gui_paramview.h"

#include "vantle_gui.h"
#include "vantle_gui_paramctrl.h"
#include "vn_atomic.h"
#include "vn_connection.h"
#include "vn_gui_draw.h"
#include "vn_gui_form.h"
#include "vn_lcl.h"
#include "vn_machines.h"
#include "vn_song.h"
#include "vn_types.h"
#include "vn_utils.h"
#include "vn_view.h"

#include <QGuiApplication>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>

namespace {

// Sliders address connections, voices and parameters as bytes.
constexpr std::int32_t BYTE_LIMIT = 256;
constexpr int CAPTION_HEIGHT = 16;
// The name in the strip is centred on 7 pixels per character.
constexpr int STRIP_CHAR_WIDTH = 7;
constexpr int STRIP_NAME_Y = 24;

// The count is capped at 256 because sliders take the index as a byte; any declarations past the
// cap get no slider.
std::int32_t declarationCount(const Tvn_machine& machine, int group) {
    return std::min<std::int32_t>(machine.PARAMDECLS[static_cast<std::size_t>(group)]->NUM, BYTE_LIMIT);
}

// The engine makes the connection parameters and the master's globals without
// the state flag; they get sliders all the same.
bool shown(const Tvn_machine& machine, int group, std::int32_t index) {
    // These two groups always get sliders; every other declaration needs MPF_STATE set.
    if (group == GROUP_CONS || (group == GROUP_GLOBALS && machine.TYP == MT_MASTER))
        return true;
    return (machine.PARAMDECLS[static_cast<std::size_t>(group)]
                ->ITEM[static_cast<std::size_t>(index)]
                ->FLAGS &
            MPF_STATE) != 0;
}

// The song machine a connection comes from, or nullptr when its index names none.
const Tvn_machine* sourceOf(const Tvn_connection& connection) {
    const Tvn_machines& machines = *vantle_gui::program().song->MACHINES;
    const std::int32_t from = connection.FROMMACHINE;
    // An index outside the song's machine list gives nullptr, and the panel caption then ends in "
    // - " with no name.
    return from >= 0 && from < machines.NUM ? machines.ITEM[static_cast<std::size_t>(from)].get() : nullptr;
}

} // namespace

Tvn_gui_paramview::Tvn_gui_paramview(QObject* owner) : Tvn_control(owner) {
    setColor(vn_utils::COL[3]);
    Canvas().Font.Name = "Arial";
    Canvas().Font.setSize(10);
    Canvas().Font.Style = fsBold;
    Canvas().Font.Color = vn_utils::COL[2];
    Canvas().Brush.Color = vn_utils::COL[3];
    setTabStop(true);

    scrollBox_ = new QScrollArea(this);
    scrollBox_->setFrameShape(QFrame::NoFrame);
    scrollBox_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scrollBox_->setWidgetResizable(false);
    list_ = new QWidget;
    list_->setAutoFillBackground(false);
    scrollBox_->setWidget(list_);
    // Lays out the scroll box below the strip before any machine is shown.
    Resize();

    timer_ = vn_view::makeViewTimer(this, [this] { timerTick(); });

    // The binding lets go when its machine is about to be deleted, when the
    // machines are replaced, and when a check no longer finds it in the song.
    connect(&binding_, &Tvn_binding::unbound, this, [this] {
        // A view that setMachine never filled is left as it is; closeWindow clears filled_ first,
        // so this handler does not call back into it.
        if (filled_)
            closeWindow();
    });
    vantle_gui::Tvn_program& program = vantle_gui::program();
    // A slider under "cons #c" must not drive the connection that moves into slot c.
    connect(&program, &vantle_gui::Tvn_program::connectionsChanged, this, [this](Tvn_machine* machine) {
        // Only a rebuild of this view's own machine, and only while the binding still holds it.
        if (machine && machine == binding_.machine() && binding_.check())
            setMachine(machine);
    });
    // A deleted machine takes its connections away, so the slots are compared again.
    connect(&program, &vantle_gui::Tvn_program::machineDeleted, this, [this] { followConnections(); });
}

void Tvn_gui_paramview::clearList() {
    for (Tvn_gui_paramctrl* control : paramCtrls_)
        delete control;
    for (Tvn_panel* panel : panels_)
        delete panel;
    paramCtrls_.clear();
    panels_.clear();
    shownConnections_.clear();
    // Reset so the next setMachine stacks from the top again.
    contentHeight_ = 0;
}

bool Tvn_gui_paramview::connectionsMoved() const {
    const Tvn_machine& m = *binding_.machine();
    const std::int32_t connections = std::min<std::int32_t>(m.CONS->NUM, BYTE_LIMIT);
    // The count is capped as in setMachine, so a machine with over 256 connections does not count
    // as moved for ever.
    if (static_cast<std::size_t>(connections) != shownConnections_.size())
        return true;
    for (std::int32_t c = 0; c < connections; ++c) {
        const Tvn_connection* connection = m.CONS->ITEM[static_cast<std::size_t>(c)].get();
        // A slot counts as moved when its connection object or its source machine differs; for
        // example, after the source of slot 0 is deleted, the connection from slot 1 now sits in
        // slot 0 with a different pointer.
        if (shownConnections_[static_cast<std::size_t>(c)] != std::pair{connection, sourceOf(*connection)})
            return true;
    }
    return false;
}

void Tvn_gui_paramview::followConnections() {
    if (binding_.check() && connectionsMoved())
        setMachine(binding_.machine());
}

void Tvn_gui_paramview::setMachine(Tvn_machine* machine) {
    binding_.bind(machine);
    clearList();
    // An unbound machine leaves an empty list of height 0 and no strip height is added.
    if (!binding_.check()) {
        list_->resize(scrollBox_->viewport()->width(), 0);
        return;
    }
    filled_ = true;
    const Tvn_machine& m = *machine;
    const std::int32_t connections = std::min<std::int32_t>(m.CONS->NUM, BYTE_LIMIT);
    for (std::int32_t c = 0; c < connections; ++c) {
        const Tvn_connection& connection = *m.CONS->ITEM[static_cast<std::size_t>(c)];
        const Tvn_machine* source = sourceOf(connection);
        // Recorded even when the connection gets no slider, so connectionsMoved compares every
        // slot.
        shownConnections_.emplace_back(&connection, source);
        bool first = true;
        // Every connection uses the same declarations; the slider's voice argument carries the
        // connection's slot c.
        for (std::int32_t i = 0; i < declarationCount(m, GROUP_CONS); ++i) {
            if (!shown(m, GROUP_CONS, i))
                continue;
            // The panel is added only before a group's first shown slider, so a group with no
            // shown parameter gets no panel.
            if (first) {
                addPanel(GROUPNAME[GROUP_CONS] + " #" + std::to_string(c) + " - " +
                         (source ? source->NAME : std::string()));
                first = false;
            }
            addSlider(GROUP_CONS, c, i);
        }
    }
    bool first = true;
    for (std::int32_t i = 0; i < declarationCount(m, GROUP_GLOBALS); ++i) {
        if (!shown(m, GROUP_GLOBALS, i))
            continue;
        if (first)
            addPanel(GROUPNAME[GROUP_GLOBALS]);
        first = false;
        addSlider(GROUP_GLOBALS, 0, i);
    }
    const std::int32_t voices = std::min<std::int32_t>(m.VOICES, BYTE_LIMIT);
    for (std::int32_t v = 0; v < voices; ++v) {
        first = true;
        for (std::int32_t i = 0; i < declarationCount(m, GROUP_VOICES); ++i) {
            if (!shown(m, GROUP_VOICES, i))
                continue;
            if (first)
                addPanel(GROUPNAME[GROUP_VOICES] + " #" + std::to_string(v));
            first = false;
            addSlider(GROUP_VOICES, v, i);
        }
    }
    // The list is sized to the panels and sliders alone; the strip is added after. For example, a
    // globals panel with three sliders gives a list of 24 + 3 * 16 = 72 and a view of 72 + 64 =
    // 136.
    list_->resize(scrollBox_->viewport()->width(), contentHeight_);
    contentHeight_ += STRIP_HEIGHT;
    SetBounds(0, 0, Width(), contentHeight_);
}

void Tvn_gui_paramview::addPanel(const std::string& caption) {
    auto* panel = new Tvn_panel(list_);
    panel->setParentControl(list_);
    // Each panel goes at the current bottom of the list and moves that bottom down by its own
    // height.
    panel->SetBounds(0, contentHeight_, scrollBox_->viewport()->width(), PANEL_HEIGHT);
    panel->setBevelInner(bvNone);
    panel->setBevelOuter(bvNone);
    panel->setBorderWidth(0);
    panel->setColor(vn_utils::COL[3]);
    panel->setAlignment(taCenter);
    panel->setCaption(caption);
    panels_.push_back(panel);
    contentHeight_ += panel->Height();
}

void Tvn_gui_paramview::addSlider(std::int32_t group, std::int32_t voice, std::int32_t index) {
    auto* control = new Tvn_gui_paramctrl(list_);
    paramCtrls_.push_back(control);
    control->setParentControl(list_);
    control->setColor(vn_utils::COL[3]);
    control->SetBounds(0, contentHeight_, scrollBox_->viewport()->width(), SLIDER_HEIGHT);
    contentHeight_ += control->Height();
    // The slider is bound only after it has its bounds.
    control->setParam(binding_.machine(), group, voice, index);
}

std::vector<std::string> Tvn_gui_paramview::panelCaptions() const {
    std::vector<std::string> result;
    for (const Tvn_panel* panel : panels_)
        result.push_back(panel->Caption());
    return result;
}

void Tvn_gui_paramview::Resize() {
    Tvn_control::Resize();
    // The scroll box fills everything below the strip; its height is clamped to 0 for a view
    // shorter than the strip.
    scrollBox_->setGeometry(0, STRIP_HEIGHT, Width(), std::max(Height() - STRIP_HEIGHT, 0));
    const int width = scrollBox_->viewport()->width();
    // Panels and sliders follow the viewport's width, which leaves out a vertical scroll bar when
    // one is shown.
    list_->resize(width, list_->height());
    for (Tvn_panel* panel : panels_)
        panel->setWidth(width);
    for (Tvn_gui_paramctrl* control : paramCtrls_)
        control->setWidth(width);
}

void Tvn_gui_paramview::timerTick() {
    followConnections();
    drawScopeStrip(); // checks the machine first
}

void Tvn_gui_paramview::closeWindow() {
    // Cleared before unbinding, so the unbound handler sees a view that is no longer filled.
    filled_ = false;
    binding_.unbind();
    clearList();
    // Walks up to the nearest enclosing frame and closes only that one.
    for (QWidget* widget = parentWidget(); widget; widget = widget->parentWidget())
        if (auto* form = qobject_cast<Tvn_form*>(widget)) {
            form->close();
            return;
        }
}

void Tvn_gui_paramview::Paint() {
    Tvn_control::Paint();
    drawScopeStrip();
}

void Tvn_gui_paramview::drawScopeStrip() {
    if (!binding_.check() || !vantle_gui::program().settings.drawOsc)
        return;
    Tvn_machine& m = *binding_.machine();
    Tvn_song& song = *m.SONG;
    // Only the shorter of the host's buffer size and the machine's output buffer is read.
    const std::int32_t ringLength = std::min<std::int32_t>(loadRelaxed(song.HOSTINFO.BUFFERSIZE),
                                                           static_cast<std::int32_t>(m.BUFOUT->size()));
    const int width = Width();
    if (ringLength <= 0 || width < 1)
        return; // no driver has set the buffer size yet
    Tvn_canvas& canvas = Canvas();
    canvas.Brush.Style = bsSolid;
    canvas.Brush.Color = m.COL;
    canvas.FillRect(0, 0, width, STRIP_HEIGHT);
    canvas.Brush.Style = bsClear;
    // The name is centred on a guess of 7 pixels per character: width 200 and a 10-character name
    // give x = 65; a name wider than the strip starts at 0.
    const int nameX = (width - STRIP_CHAR_WIDTH * static_cast<int>(m.NAME.size())) / 2;
    canvas.TextOut(std::max(nameX, 0), STRIP_NAME_Y, m.NAME);
    canvas.Brush.Style = bsSolid;
    canvas.Brush.Color = vn_utils::COL[3];
    canvas.Pen.Color = vn_utils::COL[0];
    // The trace starts at twice the realtime tick's position in the buffer; drawScope sets each
    // column's pixel twice (exponent 1) and spans one tick's samples across the width.
    const std::int32_t start = 2 * song.getRealtimeTickNow().POSINBUF;
    vn_gui_draw::drawScope(canvas, 0, 0, width, STRIP_HEIGHT, 1, m.BUFOUT.get(), ringLength, start,
                           loadRelaxed(song.HOSTINFO.SAMPLESPERTICK));
}

void Tvn_gui_paramview::change() {
    if (OnChange)
        OnChange(this);
}

void Tvn_gui_paramview::KeyDown(std::uint16_t& Key, TShiftState Shift) {
    Tvn_control::KeyDown(Key, Shift);
    switch (Key) {
    case VK_SPACE:
    case VK_END:
    case VK_HOME:
    case VK_LEFT:
    case VK_UP:
    case VK_RIGHT:
    case VK_DOWN:
        // These keys are cleared after the base handler has seen them, so nothing later acts on
        // them.
        Key = 0;
        break;
    default:
        break;
    }
}

void Tvn_gui_paramview::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) {
    Tvn_control::MouseDown(Button, Shift, X, Y);
    mouseButton_ = Button;
    dragging_ = true;
    lastX_ = X;
    lastY_ = Y;
}

void Tvn_gui_paramview::MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) {
    Tvn_control::MouseUp(Button, Shift, X, Y);
    dragging_ = false;
    // A right-button release lets go of the mouse capture and raises Click.
    if (Button == mbRight) {
        releaseMouse();
        Click();
    }
}

bool Tvn_gui_paramview::DoMouseWheel(TShiftState, int, TPoint) {
    vn_utils::put(1, "paramView received MouseWheel message");
    // The wheel is reported as handled after a level-1 message, so it does nothing else here.
    return true;
}

void Tvn_gui_paramview::DoEnter() {
    Tvn_control::DoEnter();
    // The program's current machine changes only when the view is bound and the machine has an
    // index.
    const std::int32_t index = binding_.check() ? binding_.machineIndex() : -1;
    if (index >= 0)
        vantle_gui::program().currentMachine = index;
    focused_ = true;
    Invalidate();
}

void Tvn_gui_paramview::DoExit() {
    Tvn_control::DoExit();
    focused_ = false;
    Invalidate();
}

int paramWindowHeight(int contentHeight, int screenHeight) {
    const int minimum = CAPTION_HEIGHT + 2 * Tvn_form::BORDER_WIDTH + 2 * Tvn_form::EDGE;
    // For example, content 136 on a 1080-pixel screen gives min(64 + 136, 952) = 200, which is
    // then raised to the frame's minimum if it is below it.
    const int height = std::min(4 * CAPTION_HEIGHT + contentHeight, screenHeight - 128);
    return std::max(height, minimum);
}

Tvn_form* openParamWindow(std::int32_t machine, QPoint screenTopLeft, QObject* owner) {
    vantle_gui::Tvn_program& program = vantle_gui::program();
    if (!program.song || machine < 0 || machine >= program.song->MACHINES->NUM) {
        vn_utils::put(66, "dblclicked on nil-machine");
        return nullptr;
    }
    Tvn_machine* m = program.song->MACHINES->ITEM[static_cast<std::size_t>(machine)].get();
    auto* form = new Tvn_form(owner);
    // The frame deletes itself, and the view with it, when closed.
    form->setAttribute(Qt::WA_DeleteOnClose);
    auto* view = new Tvn_gui_paramview(form);
    view->setParentControl(form->clientPanel);
    view->setAlign(alClient);
    form->setCaption(m->NAME + " - Parameters");
    form->captionPanel->setCaption(form->Caption());
    form->captionPanel->setColor(m->COL);
    // The client panel and the close and minimise labels take the caption panel's machine colour.
    for (Tvn_control* part :
         std::initializer_list<Tvn_control*>{form->clientPanel, form->closeLabel, form->minLabel})
        part->setColor(form->captionPanel->Color());
    form->setLeft(screenTopLeft.x());
    form->setTop(screenTopLeft.y());
    form->show();
    // The view is filled after the frame is shown, and the frame's width is then taken from the
    // view.
    view->setMachine(m);
    form->setWidth(view->Width());
    const QScreen* screen = QGuiApplication::screenAt(screenTopLeft);
    // Falls back to the frame's screen and then to the primary screen; with none at all the height
    // uses 768 and the frame is not moved.
    if (!screen)
        screen = form->screen() ? form->screen() : QGuiApplication::primaryScreen();
    form->setHeight(paramWindowHeight(view->contentHeight(), screen ? screen->geometry().height() : 768));
    if (screen) {
        // A window that would reach past the screen is moved inside it.
        const QRect area = screen->availableGeometry();
        // For example, an area 1920 wide at x 0 and a frame 300 wide at 1800 give min(1800, 1620)
        // = 1620; a frame wider than the area goes to the area's left edge.
        form->setLeft(
            std::max(area.left(), std::min(form->Left(), area.left() + area.width() - form->Width())));
        form->setTop(
            std::max(area.top(), std::min(form->Top(), area.top() + area.height() - form->Height())));
    }
    return form;
}
