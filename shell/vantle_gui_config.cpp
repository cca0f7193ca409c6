/*
 * Loads the program's configuration XML and applies it in a fixed order: colours, scale, GUI
 * settings, audio driver, the main window's panel layout, a colour pass and the MIDI devices. The
 * layout keeps module state between calls: the original parent, alignment and geometry of the four
 * designed panels, the floating frames and panels it made, and one placeholder panel per view kind
 * that has no factory. Each layoutPanels first restores the designed panels, parks every view
 * hidden in the main window and frees what the previous layout made, then places each panel entry
 * into program.panels by its index. Views are built once per kind by registered factories, so
 * setViewFactory must run before a layout for a real view to appear.
 */
#include "vantle_gui_config.h"
#include "vantle_gui_indexview.h"

#include "vantle_form.h"
#include "vn_atomic.h"
#include "vn_audiodriver.h"
#include "vn_audiodriver_asio.h"
#include "vn_audiodriver_debug.h"
#include "vn_audiodriver_mme.h"
#include "vn_errors.h"
#include "vn_gui_form.h"
#include "vn_lcl.h"
#include "vn_midi_io.h"
#include "vn_path.h"
#include "vn_registry.h"
#include "vn_render.h"
#include "vn_song.h"
#include "vn_songxml.h"
#include "vn_transport.h"
#include "vn_utils.h"
#include "vn_xml.h"

#include <Qsci/qsciscintilla.h>

#include <QAction>
#include <QColor>
#include <QPalette>
#include <QScreen>

#include <algorithm>
#include <map>
#include <set>
#include <utility>

namespace vantle_gui_config {

using vantle_gui::Tvn_program;

namespace {

// Set from the registry while the driver loads; stays empty when no value is found.
std::string songDir;
// Copied into the MIDI input only when loadMidi opens a device, so it must be set before loadMidi
// for that device to use it.
std::function<void(QObject*)> midiInputHandler;

std::string number(std::int64_t value) {
    return std::to_string(value);
}

// The first attribute of that key, when the element has one.
std::optional<std::string> attribute(const Tvn_xml_node& node, std::string_view key) {
    // Unlike getAtt it has no default, so the caller can tell a missing key from one that is
    // present.
    for (const auto& att : node.ATT)
        if (att.KEY == key)
            return att.VALUE;
    return std::nullopt;
}

QColor qtColor(TColor color) {
    // TColor keeps red in the low byte, then green, then blue: 0x00FF8040 gives red 0x40, green
    // 0x80, blue 0xFF.
    return QColor(static_cast<int>(color & 0xFF), static_cast<int>((color >> 8) & 0xFF),
                  static_cast<int>((color >> 16) & 0xFF));
}

// ---- Panel layout state ----

// What a designed control looked like before a layout moved it.
struct DesignedHome {
    QPointer<QWidget> widget;
    // A null parent, or one already destroyed, means the control cannot go back; releaseLayout
    // skips it.
    QPointer<QWidget> parent;
    // Alignment, geometry and hidden state are restored exactly as recorded.
    TAlign align = alNone;
    QRect geometry;
    bool hidden = false;
    bool placed = false; // moved by the current layout
    // The siblings that came after it, so that its place in the parent's
    // alignment order comes back too.
    std::vector<QPointer<QWidget>> followers;
};

// An empty panel that holds a view's place until the view exists. Its own
// class, so that the colour pass leaves it alone as it does the views.
class Tvn_view_standin : public Tvn_panel {
public:
    using Tvn_panel::Tvn_panel;
};

struct LayoutState {
    // The window whose designed panels homes describe; attaching a different window resets all the
    // state.
    QPointer<Tvantle_form> form;
    std::vector<DesignedHome> homes;
    // Floating frames made by newFrame; forgetLayout deletes them before each new layout.
    std::vector<QPointer<Tvn_form>> frames;
    std::vector<QPointer<QWidget>> created; // plain panels and splitters
    // One placeholder per view type, kept across layouts until the window changes or freeLayout
    // runs.
    std::map<std::string, QPointer<QWidget>, std::less<>> standIns;
};

// One per process, built on first use.
LayoutState& layoutState() {
    static LayoutState state;
    return state;
}

std::map<std::string, ViewFactory, std::less<>>& viewFactories() {
    static std::map<std::string, ViewFactory, std::less<>> factories;
    return factories;
}

// The program context's field for each view kind.
QPointer<QWidget>* viewField(Tvn_program& program, std::string_view type) {
    // Each four-letter type maps to one view member; any other type gives nullptr, which
    // layoutEntry reads as "not a view".
    static const std::pair<const char*, QPointer<QWidget> Tvn_program::*> fields[] = {
        {"indx", &Tvn_program::indexView}, {"wave", &Tvn_program::wavetableView},
        {"anal", &Tvn_program::analView},  {"mach", &Tvn_program::machView},
        {"sequ", &Tvn_program::seqView},   {"patt", &Tvn_program::patView},
        {"qseq", &Tvn_program::qseqView},  {"qpat", &Tvn_program::qpatView}};
    for (const auto& [name, field] : fields)
        if (type == name)
            return &(program.*field);
    return nullptr;
}

std::string captionOf(QWidget* widget) {
    // Controls report their own caption; other widgets give their window title as Latin-1.
    if (auto* control = qobject_cast<Tvn_control*>(widget))
        return control->Caption();
    const QByteArray text = widget->windowTitle().toLatin1();
    return std::string(text.constData(), static_cast<std::size_t>(text.size()));
}

void setColorOf(QWidget* widget, TColor color, Tvantle_form& form) {
    if (widget == &form) {
        // The form's own background is its client panel.
        if (form.clientPanel)
            form.clientPanel->setColor(color);
        return;
    }
    // Controls paint their own colour through setColor.
    if (auto* control = qobject_cast<Tvn_control*>(widget)) {
        control->setColor(color);
        return;
    }
    // Other widgets take the colour as the palette's Window role, and autoFillBackground makes
    // them actually paint it.
    QPalette colours = widget->palette();
    colours.setColor(QPalette::Window, qtColor(color));
    widget->setPalette(colours);
    widget->setAutoFillBackground(true);
}

void setBound(QWidget* widget, char which, int value) {
    // Controls go through their own setters; any `which` other than 'x', 'y' or 'w' sets the
    // height.
    if (auto* control = qobject_cast<Tvn_control*>(widget)) {
        switch (which) {
        case 'x':
            control->setLeft(value);
            break;
        case 'y':
            control->setTop(value);
            break;
        case 'w':
            control->setWidth(value);
            break;
        default:
            control->setHeight(value);
            break;
        }
        return;
    }
    // Plain widgets keep the other coordinate or dimension as it was.
    switch (which) {
    case 'x':
        widget->move(value, widget->y());
        break;
    case 'y':
        widget->move(widget->x(), value);
        break;
    case 'w':
        widget->resize(value, widget->height());
        break;
    default:
        widget->resize(widget->width(), value);
        break;
    }
}

// LCL Parent := parent; the same parent again changes nothing (not even the
// order in which the parent aligns its children).
void moveTo(QWidget* widget, QWidget* parent) {
    if (widget->parentWidget() != parent)
        vn_lcl::setParent(widget, parent);
}

// The widget that holds the children of a slot's control: the main window's
// client area for the main window.
QWidget* containerOf(QWidget* slotControl, Tvantle_form& form) {
    if (slotControl != &form)
        return slotControl;
    // Without a client panel, the central widget and then the window itself hold the children.
    if (form.clientPanel)
        return form.clientPanel;
    return form.centralWidget() ? form.centralWidget() : &form;
}

DesignedHome* homeOf(QWidget* widget) {
    // Linear search; nullptr for any widget that is not one of the designed panels.
    for (auto& home : layoutState().homes)
        if (home.widget == widget)
            return &home;
    return nullptr;
}

void forgetLayout(LayoutState& state) {
    // QPointer reads null for a widget already gone, such as a panel deleted with its frame just
    // before, so delete never receives a freed pointer.
    for (auto& frame : state.frames)
        delete frame.data();
    for (auto& widget : state.created)
        delete widget.data();
    state.frames.clear();
    state.created.clear();
}

// A new main window: the layout of the one before is gone with it.
void attachForm(Tvantle_form& form) {
    LayoutState& state = layoutState();
    // The same window keeps its homes, so they always describe the design as first recorded, never
    // a later layout.
    if (state.form == &form)
        return;
    forgetLayout(state);
    for (auto& [type, standIn] : state.standIns)
        delete standIn.data();
    state.standIns.clear();
    state.homes.clear();
    state.form = &form;
    // Only these four designed panels get homes; other controls a layout uses are views or panels
    // it creates.
    for (QWidget* designed :
         {static_cast<QWidget*>(form.sidePanel), static_cast<QWidget*>(form.controlPanel),
          static_cast<QWidget*>(form.toolsPanel), static_cast<QWidget*>(form.infoPanel)}) {
        if (!designed)
            continue;
        DesignedHome home{designed,
                          designed->parentWidget(),
                          vn_lcl::align(designed),
                          designed->geometry(),
                          designed->isHidden(),
                          false,
                          {}};
        // Followers are the widget siblings after the panel in its parent's child order at the
        // moment it is recorded.
        if (home.parent) {
            const QObjectList& siblings = home.parent->children();
            for (qsizetype i = siblings.indexOf(designed) + 1; i < siblings.size(); ++i)
                if (auto* sibling = qobject_cast<QWidget*>(siblings[i]))
                    home.followers.emplace_back(sibling);
        }
        state.homes.push_back(std::move(home));
    }
    // Floating frames belong to the main window's owner, not to the window:
    // they go when the window goes.
    QObject::connect(&form, &QObject::destroyed, [] {
        LayoutState& current = layoutState();
        forgetLayout(current);
        for (auto& [type, standIn] : current.standIns)
            delete standIn.data();
        current.standIns.clear();
        current.homes.clear();
    });
}

// Before a new layout: designed controls go back to their designed places,
// views wait hidden in the main window, and what the old layout made is freed.
void releaseLayout(Tvn_program& program, Tvantle_form& form) {
    LayoutState& state = layoutState();
    for (auto& home : state.homes) {
        // Only panels moved by the current layout, whose widget and designed parent are both still
        // alive, are put back.
        if (!home.placed || !home.widget || !home.parent)
            continue;
        // Reparenting puts the panel last; raising the followers again in their old order puts it
        // back in front of them.
        if (home.widget->parentWidget() != home.parent) {
            moveTo(home.widget, home.parent);
            // raise() also moves a widget to the end of its parent's children.
            for (const auto& follower : home.followers)
                if (follower && follower->parentWidget() == home.parent)
                    follower->raise();
        }
        vn_lcl::setAlign(home.widget, home.align);
        home.widget->setGeometry(home.geometry);
        home.widget->setHidden(home.hidden);
        home.placed = false;
    }
    // Placeholders and real views are collected alike, since either may sit inside a frame or
    // panel of the old layout.
    std::vector<QWidget*> views;
    for (const auto& [type, standIn] : state.standIns)
        if (standIn)
            views.push_back(standIn);
    for (const char* type : {"indx", "wave", "anal", "mach", "sequ", "patt", "qseq", "qpat"})
        if (QPointer<QWidget>* field = viewField(program, type); field && *field)
            views.push_back(*field);
    // Each view is owned by, hidden in and reparented to the main window before forgetLayout runs,
    // so deleting the old frames and panels cannot delete a view inside them.
    for (QWidget* view : views) {
        vn_lcl::setOwner(view, &form);
        view->hide();
        moveTo(view, &form);
    }
    forgetLayout(state);
}

Tvn_form* newFrame(Tvantle_form& form) {
    auto* frame = new Tvn_form(vn_lcl::owner(&form));
    frame->show();
    frame->closeLabel->setEnabled(false);
    // Recorded so that the next layout or freeLayout deletes it.
    layoutState().frames.push_back(frame);
    return frame;
}

// The one instance of a view kind: made by its factory, or the stand-in.
QWidget* viewFor(Tvn_program& program, const std::string& type, QObject* owner) {
    QPointer<QWidget>* field = viewField(program, type);
    // The factory runs only while the member is empty, so each kind is made once with the first
    // entry's owner and reused by later layouts.
    if (field && !*field) {
        auto& factories = viewFactories();
        if (auto factory = factories.find(type); factory != factories.end() && factory->second)
            *field = factory->second(owner);
    }
    if (field && *field) {
        // The browser shows the index from the moment it is placed.
        if (auto* browser = qobject_cast<Tvn_gui_indexview*>(field->data()))
            browser->buildTree();
        return *field;
    }
    // Without a member, a factory or a result from it, one placeholder per type is made once and
    // reused; its object name is the type.
    LayoutState& state = layoutState();
    QPointer<QWidget>& standIn = state.standIns[type];
    if (!standIn) {
        auto* panel = new Tvn_view_standin(owner);
        panel->setObjectName(QString::fromLatin1(type.data(), static_cast<qsizetype>(type.size())));
        standIn = panel;
    }
    return standIn;
}

// The window cannot be made so small that a view of the layout has no room left
// (as far as the screen allows).
void keepRoomForViews(Tvantle_form& form) {
    constexpr int LEAST_VIEW_SIZE = 96;
    QWidget* client = form.centralWidget();
    if (!client)
        return;
    // The client's least aligned size plus the menu bar's height hint, capped to the screen's
    // available area so the window can still fit on it.
    QSize least = vn_lcl::minimumAlignedSize(client, LEAST_VIEW_SIZE);
    if (const QWidget* menu = form.menuWidget())
        least.rheight() += menu->sizeHint().height();
    if (const QScreen* screen = form.screen())
        least = least.boundedTo(screen->availableGeometry().size());
    form.setMinimumSize(least);
}

void layoutEntry(Tvn_program& program, Tvantle_form& form, const Tvn_xml_node& entry, std::int32_t position) {
    LayoutState& state = layoutState();
    auto& panels = program.panels;

    const std::optional<std::int32_t> index = readPanelIndex(entry, position);
    // An entry whose index cannot be read is skipped.
    if (!index)
        return;
    const std::int32_t idx = *index;
    // panels grows to reach idx; the new slots are empty, and an empty slot named as a parent
    // makes its entry float.
    if (static_cast<std::size_t>(idx) >= panels.size())
        panels.resize(static_cast<std::size_t>(idx) + 1);

    const std::string type = entry.getAtt("type", "panel");
    vn_utils::put(1, "init: panels: type=[" + type + "]");
    // "para" entries are refused with a level-66 message and take no slot content.
    if (type == "para") {
        vn_utils::put(
            66, "para-windows are automatically opened by machineView. Not yet customizable in this release");
        return;
    }
    const bool isForm = type == "form";

    // Where the entry goes: a slot's control, or a new floating frame.
    QWidget* parentControl = nullptr;
    Tvn_form* frame = nullptr;
    bool floating = false;
    if (!isForm) {
        // The parent defaults to -1, so an entry without one floats.
        const std::int32_t p = intAtt(entry, "parent", "-1");
        // An empty slot floats like a missing one: nothing else would show it.
        floating =
            p < 0 || static_cast<std::size_t>(p) >= panels.size() || !panels[static_cast<std::size_t>(p)];
        // A floating entry gets its own frame only for an index above 0; a floating slot 0 falls
        // back to the window as owner.
        if (!floating)
            parentControl = panels[static_cast<std::size_t>(p)];
        else if (idx > 0)
            frame = newFrame(form);
    }
    // Owner order: the frame, else the parent slot's control, else the window.
    QObject* owner = frame ? static_cast<QObject*>(frame) : parentControl ? parentControl : &form;

    QWidget* control = nullptr;
    bool created = false;
    if (isForm) {
        control = &form;
    } else if (type == "sepa") {
        // Splitters and unknown types are made new and listed in created, so the next layout frees
        // them.
        control = new Tvn_splitter(owner);
        created = true;
    } else if (type == "side") {
        control = form.sidePanel;
    } else if (type == "cpl") {
        control = form.controlPanel;
    } else if (type == "info") {
        control = form.infoPanel;
    } else if (type == "tools") {
        control = form.toolsPanel;
    } else if (viewField(program, type)) {
        control = viewFor(program, type, owner);
    } else {
        control = new Tvn_panel(owner);
        created = true;
    }
    if (!control)
        return;
    if (created)
        state.created.push_back(control);
    // Marked placed so that releaseLayout restores it before the next layout.
    if (DesignedHome* home = homeOf(control))
        home->placed = true;
    // The slot holds the control whether it is new, designed, a view or the window itself.
    panels[static_cast<std::size_t>(idx)] = control;

    if (!isForm) {
        if (frame) {
            // In a frame the control fills the client panel, and both the frame and its caption
            // panel show the control's caption.
            moveTo(control, frame->clientPanel);
            vn_lcl::setAlign(control, alClient);
            const std::string caption = captionOf(control);
            frame->setCaption(caption);
            frame->captionPanel->setCaption(caption);
        } else if (idx > 0 || created || !control->parentWidget()) {
            // Slot 0 is the main window's: an entry there moves no control
            // that already has a place.
            QWidget* target = parentControl ? containerOf(parentControl, form) : containerOf(&form, form);
            // Refuses to move a control into itself or its own descendant, which would make a
            // parent cycle.
            if (target == control || control->isAncestorOf(target))
                vn_utils::put(66, "init: panels: panel [" + number(idx) + "] cannot be put into itself");
            else
                moveTo(control, target);
        }

        static const std::pair<const char*, TAlign> aligns[] = {{"none", alNone},     {"top", alTop},
                                                                {"bottom", alBottom}, {"left", alLeft},
                                                                {"right", alRight},   {"client", alClient}};
        // An unknown align word leaves the alignment as it is; a missing one sets alNone.
        const std::string align = entry.getAtt("align", "none");
        for (const auto& [word, value] : aligns)
            if (align == word)
                vn_lcl::setAlign(control, value);
    }

    // The colour comes from the table entry readColorIndex chooses; for the window it colours the
    // client panel.
    setColorOf(control, vn_utils::COL[readColorIndex(entry)], form);

    const std::pair<const char*, char> bounds[] = {{"x", 'x'}, {"y", 'y'}, {"width", 'w'}, {"height", 'h'}};
    if (frame) {
        // Frame entries take any missing bound from the control's current one.
        const int left = intAtt(entry, "x", number(control->x()));
        const int top = intAtt(entry, "y", number(control->y()));
        const int width = intAtt(entry, "width", number(control->width()));
        const int height = intAtt(entry, "height", number(control->height()));
        // The frame adds its borders: width 300 with captionHeight 4 gives 308, and the height
        // adds captionHeight plus the caption panel's height.
        frame->SetBounds(left, top, width + 2 * frame->captionHeight,
                         height + frame->captionHeight + frame->captionPanel->Height());
    } else {
        // Docked controls take only bounds that are present and non-empty, leaving the rest to
        // their alignment.
        for (const auto& [key, which] : bounds) {
            const std::optional<std::string> text = attribute(entry, key);
            if (text && !text->empty())
                setBound(control, which, toInteger(*text));
        }
    }

    if (control->isHidden())
        control->show();
}

} // namespace

void loadGuiSettings(Tvn_gui_settings& settings, const Tvn_xml_node* guiSettings, Tvantle_form* form) {
    // Without a guiSettings section the settings keep the defaults loadConfig set first.
    if (!guiSettings)
        return;
    readGuiSettings(settings, guiSettings);
    if (!form)
        return;
    // Menu checks are synced only when the matching section exists and the menu item is there.
    if (guiSettings->getChild("pattern") && form->showPatParamNameMenuItem1)
        form->showPatParamNameMenuItem1->setChecked(settings.showParamNames);
    if (guiSettings->getChild("machine")) {
        if (form->RainbowMenuItem1)
            form->RainbowMenuItem1->setChecked(settings.rainbowLink);
        if (form->drawOscMenuItem1)
            form->drawOscMenuItem1->setChecked(settings.drawOsc);
    }
}

// ---- Audio driver ----

std::unique_ptr<Tvn_audiodriver> createDriver(const std::string& type) {
    // The ASIO unit's message window stays unset: the main window has no use
    // for the driver's posted requests, so none are posted.
    if (type == "asio")
        return std::make_unique<Tvn_audiodriver_asio>();
    if (type == "mme")
        return std::make_unique<Tvn_audiodriver_mme>();
    if (type == "debug")
        return std::make_unique<Tvn_audiodriver_debug>();
    // "nil" gives the base driver quietly; any other unknown type is logged first and gets the
    // same base driver.
    if (type != "nil")
        vn_utils::put(66,
                      "init: Unknown audioDriver type [" + type + "] specified in config XML! Using [nil]");
    return std::make_unique<Tvn_audiodriver>();
}

const std::string& openSongDir() {
    return songDir;
}

void loadAudioDriver(Tvn_program& program, const Tvn_xml_node* audioDriver) {
    vn_utils::put(1, "init: loading config XML...audioDriver");
    // Only an open driver is closed before it is released.
    if (program.audiodriver && program.audiodriver->open) {
        vn_utils::put(1, "Tvn_audiodriver.closeDriver...");
        program.audiodriver->closeDriver();
    }
    // The old driver's thread has ended before the new driver opens.
    program.audiodriver.reset();

    // Without an audioDriver element the previous type stays, "mme" by default.
    if (audioDriver)
        program.driverType = audioDriver->getAtt("type", "mme");
    const std::string& type = program.driverType;
    vn_utils::put(1, "Tvn_audiodriver.create [" + type + "]...");
    program.audiodriver = createDriver(type);

    // Registry defaults are read only for these two types; songDir and driverIndex change only
    // when their value is found.
    if (type == "mme" || type == "asio") {
        using vn_registry::Root;
        vn_utils::put(1, "init: Accessing original Buzz registry...");
        if (auto settings =
                vn_registry::openKeyReadOnly(Root::currentUser, "\\Software\\Jeskola\\Buzz\\Settings")) {
            if (auto folder = settings->readString("OpenSongDir")) {
                songDir = *folder;
                vn_utils::put(1, "init: Buzz registry: OpenSongDir=[" + songDir + "]");
            }
        } else {
            vn_utils::put(50, "init: Buzz Gear registry not found");
        }
        if (type == "mme") {
            vn_utils::put(1, "init: Accessing registry for Buzz default MME-audioDriver-DeviceID...");
            if (auto wave = vn_registry::openKeyReadOnly(
                    Root::currentUser, "\\Software\\Jeskola\\Buzz\\Windows Waveform Audio")) {
                if (auto device = wave->readInteger("DeviceID")) {
                    program.driverIndex = static_cast<std::int32_t>(*device);
                    vn_utils::put(1, "init: Buzz registry: DeviceID=" + number(program.driverIndex));
                }
            } else {
                vn_utils::put(50, "init: Buzz Settings for WindowsWaveFormAudio not found");
            }
        } else {
            vn_utils::put(30,
                          "init: Searching original Buzz-Registry for ASIO settings not yet implemented...");
        }
    }

    vn_utils::put(1, "init: config.XML: audioDriver settings (cascading the Registry settings)...");
    // The XML values are read after the registry, so they override it.
    if (audioDriver)
        readDriverValues(*audioDriver, program.driverIndex, program.bufferSize);

    // The render flag is off while the driver opens, and comes back however
    // the opening ends.
    const vn_render::RenderOff renderOff(program.song.get());
    // The song learns the buffer size before the driver opens, while rendering is off.
    if (program.song)
        vn_transport::setBufferSize(*program.song, program.bufferSize);
    vn_utils::put(1, "init: audioDriver: openDriver");
    program.audiodriver->openDriver(program.driverIndex, program.bufferSize, audiodriver_callback);
}

// ---- Panel layout ----

void layoutPanels(Tvn_program& program, Tvantle_form& form, const Tvn_xml_node& panels) {
    // attachForm runs before releaseLayout, so a new window's homes are recorded before anything
    // is restored.
    attachForm(form);
    releaseLayout(program, form);
    // position counts every child element, panel or not, and is passed to readPanelIndex with the
    // entry.
    std::int32_t position = 0;
    for (const auto& child : panels.CHILD) {
        const std::int32_t i = position++;
        if (child->TAG != "panel")
            continue;
        layoutEntry(program, form, *child, i);
    }
    // Run after every entry is placed, so the minimum size accounts for the whole layout.
    keepRoomForViews(form);
    // Normal and then maximized, so the window ends maximized with its new minimum size whatever
    // state it had.
    form.setWindowState(Qt::WindowNoState);
    form.setWindowState(Qt::WindowMaximized);
}

void freeLayout(Tvn_program& program) {
    // The homes and the window are kept, so a later layoutPanels on the same window still restores
    // from them.
    LayoutState& state = layoutState();
    if (state.form)
        releaseLayout(program, *state.form);
    forgetLayout(state);
    for (auto& [type, standIn] : state.standIns)
        delete standIn.data();
    state.standIns.clear();
}

std::vector<QWidget*> layoutFrames() {
    // Frames already destroyed are skipped.
    std::vector<QWidget*> frames;
    for (const auto& frame : layoutState().frames)
        if (frame)
            frames.push_back(frame);
    return frames;
}

void setViewFactory(const std::string& type, ViewFactory factory) {
    // Replaces any earlier factory for the type; it takes effect only while that view member is
    // still empty.
    viewFactories()[type] = std::move(factory);
}

QWidget* viewInstance(std::string_view type) {
    // A real view comes before a placeholder; nullptr when there is neither.
    if (QPointer<QWidget>* field = viewField(vantle_gui::program(), type); field && *field)
        return *field;
    const auto& standIns = layoutState().standIns;
    auto it = standIns.find(type);
    return it == standIns.end() ? nullptr : it->second.data();
}

// ---- Colours ----

void colourPass(Tvantle_form& form) {
    const TColor panelColour = vn_utils::COL[2];
    const TColor textColour = vn_utils::COL[0];
    std::set<const QObject*> seen;
    // An iterative walk over the ownership tree; the seen set visits each component once even if
    // it is reached twice.
    std::vector<QObject*> pending = vn_lcl::ownedComponents(&form);
    while (!pending.empty()) {
        QObject* component = pending.back();
        pending.pop_back();
        if (!component || !seen.insert(component).second)
            continue;
        // The client panel stands for the window's own background.
        if (component != form.clientPanel &&
            (vn_lcl::isExactPanel(component) || vn_lcl::isExactLabel(component))) {
            auto* control = static_cast<Tvn_control*>(component);
            control->setColor(panelColour);
            control->setFontColor(textColour);
        }
        for (QObject* owned : vn_lcl::ownedComponents(component))
            pending.push_back(owned);
    }
    // The console memo takes its paper and margin colours from the table too.
    if (form.SynMemo1) {
        form.SynMemo1->setPaper(qtColor(vn_utils::COL[3]));
        form.SynMemo1->setMarginsBackgroundColor(qtColor(vn_utils::COL[2]));
    }
}

// ---- MIDI ----

void setMidiInputHandler(std::function<void(QObject* sender)> handler) {
    midiInputHandler = std::move(handler);
}

void loadMidi(Tvn_program& program, Tvantle_form* form, const Tvn_xml_node* midiInput,
              const Tvn_xml_node* midiOutput) {
    vn_utils::put(1, "init: midiInput...");
    // MIDI input is enabled only when the attribute is exactly "true".
    if (midiInput && midiInput->getAtt("enabled", "false") == "true") {
        vn_utils::put(1, "init: midiInput... enabling...");
        // An existing input is stopped and closed before it is reused; otherwise a new one is
        // made.
        if (program.midiIn) {
            program.midiIn->Stop();
            program.midiIn->Close();
        } else {
            program.midiIn = std::make_unique<TMidiInput>();
        }
        TMidiInput& in = *program.midiIn;
        in.MessageWindow = form;
        const std::int32_t dev = intAtt(*midiInput, "driverIndex", "-1");
        const auto n = static_cast<std::int64_t>(in.NumDevs());
        // With no devices, or an index outside 0..n-1, the input is logged at level 66 and stays
        // closed.
        if (n == 0) {
            vn_utils::put(66, "Do not activate MIDI in since you aint got no accessible devices.");
        } else if (dev < 0 || dev >= n) {
            vn_utils::put(66, "Invalid MIDI input deviceID specified (valid=0.." + number(n - 1) +
                                  ", you said=" + number(dev) + ") in vantle config XML. MIDI in disabled.");
        } else {
            vn_utils::put(1, "Activating MIDI in...");
            in.DeviceID = dev;
            in.Open();
            in.Start();
            vn_utils::put(1, "Live MIDI input from device #" + number(in.DeviceID) + " = [" +
                                 in.ProductName() + "]");
            // The handler is set only after the device is open and started.
            in.OnMidiInput = midiInputHandler;
        }
    } else {
        // Disabling closes only an open device; the object itself is kept.
        if (program.midiIn && program.midiIn->isOpen()) {
            program.midiIn->Stop();
            program.midiIn->Close();
        }
        vn_utils::put(1, "Live MIDI Input disabled (in config)");
    }

    vn_utils::put(1, "init: midiOutput...");
    if (midiOutput && midiOutput->getAtt("enabled", "false") == "true") {
        vn_utils::put(1, "init: midiOutput... enabling...");
        // The output is handled like the input, except that it has no Start and no handler.
        if (program.midiOut)
            program.midiOut->Close();
        else
            program.midiOut = std::make_unique<TMidiOutput>();
        TMidiOutput& out = *program.midiOut;
        out.MessageWindow = form;
        const std::int32_t dev = intAtt(*midiOutput, "driverIndex", "-1");
        const auto n = static_cast<std::int64_t>(out.NumDevs());
        if (n == 0) {
            vn_utils::put(66, "Dont activate MIDI out, since you aint got no accessible MIDI out devies.");
        } else if (dev < 0 || dev >= n) {
            vn_utils::put(66, "Invalid MIDI Output deviceID specified (valid=0.." + number(n - 1) +
                                  ", you said=" + number(dev) + ") in vantle config XML. MIDI Out disabled.");
        } else {
            out.DeviceID = dev;
            out.Open();
            vn_utils::put(1, "Live MIDI Output from device #" + number(out.DeviceID) + " = [" +
                                 out.ProductName() + "]");
        }
    } else {
        if (program.midiOut && program.midiOut->isOpen())
            program.midiOut->Close();
        vn_utils::put(1, "Live MIDI Output disabled (in config)");
    }
}

// ---- The whole loading ----

void loadConfig(Tvn_program& program, Tvantle_form* form, const std::string& fileName) {
    // Defaults come first, so anything missing from the XML keeps them.
    setSettingsDefaults(program.settings);
    vn_utils::put(1, "init: loading config XML...");
    Tvn_xml xml;
    // An empty file name means CONFIG_FILENAME in the program folder.
    xml.loadFromFile(fileName.empty() ? vn_path::programFolder() + CONFIG_FILENAME : fileName);
    const Tvn_xml_node empty;
    // A file without a root is read as an empty node, so the steps below run with no sections.
    const Tvn_xml_node& config = xml.ROOT ? *xml.ROOT : empty;

    vn_utils::put(1, "init: loading config XML...colors");
    loadColors(config.getChild("colors"));
    vn_utils::put(1, "init: loading config XML...scale");
    loadScale(config.getChild("scale"));
    vn_utils::put(1, "init: loading config XML...guiSettings");
    loadGuiSettings(program.settings, config.getChild("guiSettings"), form);

    // The driver loads even without a window; layout and colour pass need one.
    loadAudioDriver(program, config.getChild("audioDriver"));

    vn_utils::put(1, "init: panels...");
    if (const Tvn_xml_node* panels = config.getChild("panels"); panels && form)
        layoutPanels(program, *form, *panels);

    // Runs after the layout, so panels the layout made are recoloured too.
    if (form)
        colourPass(*form);

    loadMidi(program, form, config.getChild("midiInput"), config.getChild("midiOutput"));

    vn_utils::put(1, "init: config parsing finished.");
}

void loadConfig(Tvantle_form& form) {
    // Uses the program's shared state with the default configuration file.
    loadConfig(vantle_gui::program(), &form);
}

} // namespace vantle_gui_config
