/*
 * Builds and runs the program's main window: the panels, spin edits, meters, labels, console and
 * song-info editor, the actions, the menus and the transport buttons. Its handlers act on the
 * shared program record: the song, the views, the settings and the audio driver. The update timer
 * drives the window: its first tick runs the start-up, and every later tick runs the heartbeat at
 * the configured update rate. Closing the window first asks whether it may quit and then detaches
 * the log sink; the destructor stops rendering, closes an open driver and frees the layout while
 * the window's controls still exist.
 */
#include "vantle_form.h"

#include "vantle_gui.h"
#include "vantle_gui_config.h"
#include "vantle_gui_saved.h"
#include "vantle_gui_startup.h"
#include "vn_atomic.h"
#include "vn_audiodriver.h"
#include "vn_canvas.h"
#include "vn_clock.h"
#include "vn_edit.h"
#include "vn_guard.h"
#include "vn_gui_button.h"
#include "vn_lcl.h"
#include "vn_machine.h"
#include "vn_machines.h"
#include "vn_memo.h"
#include "vn_render.h"
#include "vn_song.h"
#include "vn_splash.h"
#include "vn_transport.h"
#include "vn_utils.h"

#include <Qsci/qsciscintilla.h>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFont>
#include <QFontMetrics>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QScopeGuard>
#include <QScreen>
#include <QSpinBox>
#include <QStatusBar>

#include <random>

namespace {

// The design's client width in pixels; the constructor adds the menu bar's height to the client
// height below.
constexpr int CLIENT_WIDTH = 739;
constexpr int CLIENT_HEIGHT = 527;
// The console's block limit: once it holds this many lines, the oldest line at the top is dropped
// for each new one.
constexpr int CONSOLE_LINES = 2000;

// Each byte becomes one character, and the explicit length keeps every byte, embedded zeros
// included.
QString latin1(const std::string& text) {
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

// The owner and the parent control are set separately; the parent may be null, as it is for the
// client panel, which the window then takes as its central widget.
Tvn_panel* newPanel(QObject* owner, QWidget* parent, TAlign align, const char* name) {
    auto* panel = new Tvn_panel(owner);
    panel->setObjectName(QString::fromLatin1(name));
    panel->setParentControl(parent);
    panel->setBevelOuter(bvNone);
    panel->setBevelInner(bvNone);
    panel->setAlign(align);
    return panel;
}

// Every spin edit is 48 by 20 pixels at the given position, and it shows at once.
QSpinBox* newSpinEdit(QWidget* parent, const char* name, int left, int top, int minimum, int maximum,
                      int value, const char* hint) {
    auto* spinEdit = new QSpinBox(parent);
    spinEdit->setObjectName(QString::fromLatin1(name));
    spinEdit->setGeometry(left, top, 48, 20);
    spinEdit->setRange(minimum, maximum);
    spinEdit->setValue(value);
    spinEdit->setToolTip(QString::fromLatin1(hint));
    spinEdit->show();
    return spinEdit;
}

// The bar's range is 0 to 100 and it starts empty; it keeps its width, takes the given height and
// stacks at the bottom of its parent.
QProgressBar* newProgressBar(QWidget* parent, const char* name, int height, const char* hint) {
    auto* bar = new QProgressBar(parent);
    bar->setObjectName(QString::fromLatin1(name));
    bar->setRange(0, 100);
    bar->setValue(0);
    bar->setTextVisible(false);
    bar->setToolTip(QString::fromLatin1(hint));
    bar->resize(bar->width(), height);
    vn_lcl::setAlign(bar, alBottom);
    return bar;
}

} // namespace

// The order is needed: the menus add the actions that createActions makes, and the transport
// buttons go on the tools panel that createDesignedControls makes.
Tvantle_form::Tvantle_form(bool showSplash, QWidget* parent) : QMainWindow(parent) {
    setObjectName(QStringLiteral("vantle_form"));
    setWindowTitle(QStringLiteral("Vantle - vantle_form"));
    vantle_gui::program().form = this;

    createDesignedControls();
    createActions();
    createMenus();

    // The window's creation: splash, transport buttons, caption.
    vantle_gui::Tvn_program& program = vantle_gui::program();
    // The form owns the splash and deletes it in the destructor; the program record only shares
    // the pointer.
    splash_ = new TsplashForm();
    program.splashForm = splash_;
    program.splashForm->setStatus(vn_utils::ENGINE_ID);
    if (showSplash) {
        program.splashForm->show();
        program.splashForm->raise();
    } else {
        program.splashForm->hide();
    }
    // The buttons exist before connectTransport and connectMidi run.
    createTransportButtons();
    connectTransport();
    connectMidi();
    // The version text replaces the caption set at the top of the constructor.
    setWindowTitle(latin1(GUI_VERSION));
    QGuiApplication::setApplicationDisplayName(latin1(GUI_VERSION));

    // The design's client area below the menu bar, centred on the desktop; the
    // console memo is the active control.
    resize(CLIENT_WIDTH, CLIENT_HEIGHT + menuBar()->sizeHint().height());
    // Without a primary screen the window stays where it is; otherwise its centre moves to the
    // centre of the screen's available area.
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    consoleMemo->setFocus();
}

// Shuts down in a fixed order: detach the log sink, stop rendering, close the driver, free the
// layout, then drop the shared pointers that refer to this window.
Tvantle_form::~Tvantle_form() {
    vantle_gui::Tvn_program& program = vantle_gui::program();
    // No log line reaches the controls of a window that is going (closing
    // detaches the sink too).
    vn_utils::Tvn_put_notify_event sink = &vantle_gui::guiPut;
    // The exchange clears the sink only while it is still the GUI sink, so a different sink
    // installed meanwhile stays in place.
    vn_utils::onPut.compare_exchange_strong(sink, nullptr);
    vn_utils::put(10, "Tvn_form.onDestroy");
    vn_utils::put(20, vn_utils::ENGINE_ID + " is shutting down...");
    vn_utils::put(10, "Tvantle_form.Close: Good Bye!");
    // Rendering stops before the driver closes.
    if (program.song)
        vn_transport::setRender(*program.song, false);
    // Only an open driver is closed.
    if (program.audiodriver && program.audiodriver->open) {
        vn_utils::put(1, "engine-destroy (vantle_destroy): audiodriver.closeDriver...");
        program.audiodriver->closeDriver();
    }
    vn_utils::put(1, "engine-destroy (vantle_destroy): Stop custom console (onPut:=nil)...");
    // Only the form registered as the program's form frees the layout and clears that reference.
    if (program.form == this) {
        // The layout's frames and panels go while the window's controls still exist.
        vantle_gui_config::freeLayout(program);
        program.form = nullptr;
    }
    // The shared pointer is cleared only if it still refers to this form's splash; the splash is
    // deleted either way.
    if (program.splashForm == splash_)
        program.splashForm = nullptr;
    delete splash_;
}

void Tvantle_form::createDesignedControls() {
    // The client area: everything below the menu bar, aligned like the LCL does.
    clientPanel = newPanel(this, nullptr, alNone, "clientPanel");
    setCentralWidget(clientPanel);

    StatusBar1 = new QStatusBar(clientPanel);
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    StatusBar1->setSizeGripEnabled(false);
    StatusBar1->setFixedHeight(20);
    StatusBar1->showMessage(QStringLiteral("Loading..."));
    vn_lcl::setAlign(StatusBar1, alBottom);

    // The side panel is 208 pixels wide, and the splitter's minimum size of 208 matches that
    // width.
    sidePanel = newPanel(this, clientPanel, alRight, "sidePanel");
    sidePanel->setWidth(208);

    toolsSplitter = new Tvn_splitter(this);
    toolsSplitter->setObjectName(QStringLiteral("toolsSplitter"));
    toolsSplitter->setParentControl(clientPanel);
    toolsSplitter->setAlign(alRight);
    toolsSplitter->setWidth(6);
    toolsSplitter->MinSize = 208;

    // The control panel's height of 168 is the tools panel's 112 plus the info panel's 56.
    controlPanel = newPanel(this, sidePanel, alTop, "controlPanel");
    controlPanel->setHeight(168);

    toolsPanel = newPanel(this, controlPanel, alTop, "toolsPanel");
    toolsPanel->setHeight(112);
    toolsPanel->setMinimumSize(208, 112);

    syncLabelInt = new Tvn_label(this);
    syncLabelInt->setObjectName(QStringLiteral("syncLabelInt"));
    syncLabelInt->setParentControl(toolsPanel);
    syncLabelInt->SetBounds(4, 84, 48, 24);
    syncLabelInt->setCaption("int");
    syncLabelInt->setAlignment(taCenter);
    syncLabelInt->setTextLayout(tlCenter);
    syncLabelInt->setHint("Internal Clock signal");
    syncLabelInt->setShowHint(true);

    syncLabelExt = new Tvn_label(this);
    syncLabelExt->setObjectName(QStringLiteral("syncLabelExt"));
    syncLabelExt->setParentControl(toolsPanel);
    syncLabelExt->SetBounds(56, 84, 48, 24);
    syncLabelExt->setCaption("ext");
    syncLabelExt->setAlignment(taCenter);
    syncLabelExt->setTextLayout(tlCenter);
    syncLabelExt->setHint("External Clock (Click for Synching, Ctrl+Alt+Click for BPM-TAP)");
    syncLabelExt->setShowHint(true);

    // The four spin edits sit in one row at a top of 60, 52 pixels apart (4, 56, 108, 160), in the
    // same columns as the transport buttons.
    MeasSpinEdit1 = newSpinEdit(toolsPanel, "MeasSpinEdit1", 4, 60, 1, 32, 4, "Beats per Measure");
    RPBSpinEdit1 = newSpinEdit(toolsPanel, "RPBSpinEdit1", 56, 60, 1, 64, 4, "Rows per Beat");
    TPRSpinEdit1 = newSpinEdit(toolsPanel, "TPRSpinEdit1", 108, 60, 1, 64, 2, "Subticks (Ticks per Row)");
    BPMSpinEdit1 = newSpinEdit(toolsPanel, "BPMSpinEdit1", 160, 60, 1, 512, 100, "Beats per Minute");

    infoPanel = newPanel(this, controlPanel, alTop, "infoPanel");
    infoPanel->setHeight(56);
    infoPanel->setMinimumSize(208, 48);

    // Bottom-aligned controls stack upwards in the order they are added: the CPU
    // bar lies below the VU bar.
    cpuLoadProgress1 = newProgressBar(infoPanel, "cpuLoadProgress1", 8, "CPU load (smoothed)");
    vuProgress1 = newProgressBar(infoPanel, "vuProgress1", 16, "Master VU meter");

    // The label fills the part of the info panel above the two bars.
    InfoLabel1 = new Tvn_label(this);
    InfoLabel1->setObjectName(QStringLiteral("InfoLabel1"));
    InfoLabel1->setParentControl(infoPanel);
    InfoLabel1->setAlign(alClient);
    InfoLabel1->setAlignment(taCenter);
    InfoLabel1->setTextLayout(tlCenter);
    InfoLabel1->Font().Name = "Fixedsys";
    InfoLabel1->Font().setHeight(-12);
    InfoLabel1->setFontColor(0x000000);
    InfoLabel1->setCaption("Time Info");

    // The console is 144 pixels high at the bottom of the side panel, and the song-info editor
    // fills the space between it and the control panel.
    consoleMemo = new QPlainTextEdit(sidePanel);
    consoleMemo->setObjectName(QStringLiteral("consoleMemo"));
    consoleMemo->resize(consoleMemo->width(), 144);
    consoleMemo->setReadOnly(true);
    // Bounded: MIDI clock alone logs about 100 lines a second.
    consoleMemo->setMaximumBlockCount(CONSOLE_LINES);
    consoleMemo->setLineWrapMode(QPlainTextEdit::NoWrap);
    consoleMemo->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    consoleMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    {
        // Grey text on a black background, in a 9-pixel monospaced face taken from
        // vn_canvas::mapFontName.
        QPalette colours = consoleMemo->palette();
        colours.setColor(QPalette::Base, Qt::black);
        colours.setColor(QPalette::Text, QColor(0x80, 0x80, 0x80));
        consoleMemo->setPalette(colours);
        QFont font(vn_canvas::mapFontName("Courier New"));
        font.setPixelSize(9);
        font.setFixedPitch(true);
        font.setStyleHint(QFont::Monospace);
        consoleMemo->setFont(font);
    }
    vn_lcl::setAlign(consoleMemo, alBottom);
    vn_memo::followNewestLine(*consoleMemo);

    SynMemo1 = new QsciScintilla(sidePanel);
    SynMemo1->setObjectName(QStringLiteral("SynMemo1"));
    vn_memo::applyMemoSettings(*SynMemo1);
    SynMemo1->setText(QStringLiteral("Song Info"));
    // Every text change writes the song info back to the song, and any failure it raises is caught
    // by vn_gui::guarded.
    connect(SynMemo1, &QsciScintilla::textChanged, this,
            [this] { vn_gui::guarded([this] { SynMemo1Change(); }); });
    vn_lcl::setAlign(SynMemo1, alClient);

    // The first tick after 1000 ms runs the start-up; Timer1Timer then sets the interval to the
    // update rate.
    updateTimer = new Tvn_timer(this);
    updateTimer->setObjectName(QStringLiteral("updateTimer"));
    updateTimer->setInterval(1000);
    updateTimer->OnTimer = [this](QObject*) { Timer1Timer(); };
    updateTimer->setEnabled(true);
}

// Each action is added to the window, so its shortcut works while the window is active, and it is
// also recorded in ActionList1.
void Tvantle_form::createActions() {
    auto newAction = [this](QAction*& action, const char* name, const char* caption,
                            const QKeySequence& shortcut) {
        action = new QAction(QString::fromLatin1(caption), this);
        action->setObjectName(QString::fromLatin1(name));
        // An empty key sequence, passed as {}, leaves the action without a shortcut.
        if (!shortcut.isEmpty())
            action->setShortcut(shortcut);
        addAction(action);
        ActionList1.push_back(action);
    };
    newAction(NewAction1, "NewAction1", "&New", QKeySequence(Qt::CTRL | Qt::Key_N));
    newAction(openAction, "openAction", "&Open", QKeySequence(Qt::CTRL | Qt::Key_O));
    newAction(mergeAction, "mergeAction", "&Merge a song", {});
    newAction(saveAsAction, "saveAsAction", "&Save As", QKeySequence(Qt::CTRL | Qt::Key_S));
    newAction(quitAction, "quitAction", "&Quit Vantle",
              QKeySequence(Qt::SHIFT | Qt::ALT | Qt::Key_Backspace));
    newAction(playAction, "playAction", "&Play", QKeySequence(Qt::Key_F5));
    newAction(stopAction, "stopAction", "&Stop", QKeySequence(Qt::Key_F8));
    newAction(recAction, "recAction", "&Record", QKeySequence(Qt::Key_F7));
    newAction(panicAction, "panicAction", "Pa&nic!", QKeySequence(Qt::Key_F12));
    newAction(speedDelayAction, "speedDelayAction", "Speed Delay", {});
    speedDelayAction->setToolTip(QStringLiteral("Delay a bit (for synchronizing)"));
    newAction(speedSkipAction, "speedSkipAction", "Speed Skip", {});
    speedSkipAction->setToolTip(QStringLiteral("Skip a little further (for synchronizing)"));
    newAction(speedTapAction, "speedTapAction", "speedTapAction", {});
    newAction(speedStartAction, "speedStartAction", "speedStartAction", {});
    newAction(goPatternAction, "goPatternAction", "Go to &Pattern", QKeySequence(Qt::Key_F2));
    newAction(goMachineviewAction, "goMachineviewAction", "Go to &Machine View", QKeySequence(Qt::Key_F3));
    newAction(goSequenceAction, "goSequenceAction", "Go to &Sequence", QKeySequence(Qt::Key_F4));
    newAction(ConfigAction1, "ConfigAction1", "&Config", QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_C));
    newAction(loadConfigAction1, "loadConfigAction1", "loadConfigAction1", {});
    newAction(helpAboutAction1, "helpAboutAction1", "&About Vantle", {});
    newAction(helpAction1, "helpAction1", "&Help", QKeySequence(Qt::Key_F1));
    newAction(helpDonatorsAction1, "helpDonatorsAction1", "&List of Donators",
              QKeySequence(Qt::SHIFT | Qt::Key_F1));

    // Only the actions listed below get a handler here; play, stop, record, panic and the speed
    // actions get none from this method.
    auto handle = [this](QAction* action, void (Tvantle_form::*handler)()) {
        connect(action, &QAction::triggered, this,
                [this, handler] { vn_gui::guarded([&] { (this->*handler)(); }); });
    };
    handle(NewAction1, &Tvantle_form::NewAction1Execute);
    handle(openAction, &Tvantle_form::openActionExecute);
    handle(mergeAction, &Tvantle_form::mergeActionExecute);
    handle(saveAsAction, &Tvantle_form::saveAsActionExecute);
    handle(ConfigAction1, &Tvantle_form::ConfigAction1Execute);
    handle(helpAboutAction1, &Tvantle_form::helpAboutAction1Execute);
    handle(helpAction1, &Tvantle_form::help_Action1Execute);
    handle(helpDonatorsAction1, &Tvantle_form::help_donatorsAction1Execute);
    handle(quitAction, &Tvantle_form::quitActionExecute);
    handle(goPatternAction, &Tvantle_form::goPatternActionExecute);
    handle(goMachineviewAction, &Tvantle_form::goMachineviewActionExecute);
    handle(goSequenceAction, &Tvantle_form::goSequenceActionExecute);
    handle(loadConfigAction1, &Tvantle_form::loadConfigAction1Execute);
}

void Tvantle_form::createMenus() {
    QMenuBar* MainMenu1 = menuBar();
    MainMenu1->setObjectName(QStringLiteral("MainMenu1"));
    auto handle = [this](QAction* action, void (Tvantle_form::*handler)()) {
        connect(action, &QAction::triggered, this,
                [this, handler] { vn_gui::guarded([&] { (this->*handler)(); }); });
    };
    // Each item carries its tag both as its data and as the argument its handler receives, and it
    // is appended to the given item list.
    auto taggedItems = [this](QMenu* menu, std::vector<QAction*>& items,
                              std::initializer_list<std::pair<const char*, int>> entries,
                              void (Tvantle_form::*handler)(int)) {
        for (const auto& [caption, tag] : entries) {
            QAction* item = menu->addAction(QString::fromLatin1(caption));
            item->setData(tag);
            connect(item, &QAction::triggered, this,
                    [this, handler, tag] { vn_gui::guarded([&] { (this->*handler)(tag); }); });
            items.push_back(item);
        }
    };

    fileMenu = MainMenu1->addMenu(QStringLiteral("&File"));
    fileMenu->addActions({NewAction1, openAction, mergeAction, saveAsAction, quitAction});

    controlMenu = MainMenu1->addMenu(QStringLiteral("&Control"));
    controlMenu->addActions({playAction, stopAction, recAction, panicAction});
    metronomeMenu = controlMenu->addMenu(QStringLiteral("&Metronome"));
    // The tags 0, 1 and 2 go through MenuItem18Click to the song's metronome setting.
    taggedItems(metronomeMenu, metronomeItems, {{"&Off", 0}, {"&Beep", 1}, {"&Wave", 2}},
                &Tvantle_form::MenuItem18Click);

    viewMenu = MainMenu1->addMenu(QStringLiteral("&View"));
    viewMenu->addActions({goPatternAction, goMachineviewAction, goSequenceAction});
    updateSpeedMenu = viewMenu->addMenu(QStringLiteral("&Update Speed"));
    // The tags are frames per second, which MenuItem16Click turns into milliseconds.
    taggedItems(updateSpeedMenu, updateSpeedItems,
                {{"&5 fps", 5}, {"&10 fps", 10}, {"&20 fps", 20}, {"&30 fps", 30}, {"&40 fps", 40}},
                &Tvantle_form::MenuItem16Click);
    drawOscMenuItem1 = viewMenu->addAction(QStringLiteral("(Machine View) Draw &Osc's"));
    drawOscMenuItem1->setObjectName(QStringLiteral("drawOscMenuItem1"));
    drawOscMenuItem1->setCheckable(true);
    drawOscMenuItem1->setChecked(true);
    handle(drawOscMenuItem1, &Tvantle_form::drawOscMenuItem1Click);
    RainbowMenuItem1 = viewMenu->addAction(QStringLiteral("(Machine View) &Rainbow Link"));
    RainbowMenuItem1->setObjectName(QStringLiteral("RainbowMenuItem1"));
    RainbowMenuItem1->setCheckable(true);
    RainbowMenuItem1->setShortcut(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_R));
    handle(RainbowMenuItem1, &Tvantle_form::RainbowMenuItem1Click);
    showPatParamNameMenuItem1 = viewMenu->addAction(QStringLiteral("(Pattern View) Show Param &Names"));
    showPatParamNameMenuItem1->setObjectName(QStringLiteral("showPatParamNameMenuItem1"));
    showPatParamNameMenuItem1->setCheckable(true);
    handle(showPatParamNameMenuItem1, &Tvantle_form::showPatParamNameMenuItem1Click);

    toolsMenu = MainMenu1->addMenu(QStringLiteral("&Tools"));
    toolsMenu->addAction(ConfigAction1);
    PingMenuItem1 = toolsMenu->addAction(QStringLiteral("&Ping Socket"));
    PingMenuItem1->setObjectName(QStringLiteral("PingMenuItem1"));
    handle(PingMenuItem1, &Tvantle_form::PingMenuItem1Click);
    RespawnMenuItem1 = toolsMenu->addAction(QStringLiteral("&Respawn (if dead)"));
    RespawnMenuItem1->setObjectName(QStringLiteral("RespawnMenuItem1"));
    handle(RespawnMenuItem1, &Tvantle_form::RespawnMenuItem1Click);

    // "&?" sits against the right edge of the menu bar.
    helpMenu = new QMenu(QStringLiteral("&?"), this);
    helpMenu->addActions({helpAboutAction1, helpAction1, helpDonatorsAction1});
    auto* helpBar = new QMenuBar(MainMenu1);
    helpBar->setObjectName(QStringLiteral("helpMenuBar"));
    helpBar->addMenu(helpMenu);
    MainMenu1->setCornerWidget(helpBar, Qt::TopRightCorner);
}

// Lays the buttons out from a table; each entry's field is a reference to a member pointer, so the
// loop also fills the form's button members.
void Tvantle_form::createTransportButtons() {
    struct ButtonDesign {
        Tvn_gui_button*& field;
        const char* name;
        const char* caption;
        int left;
        int top;
        bool checkable;
        const char* hint;
    };
    // The first row, at a top of 4, holds the four checkable buttons; the second row, at 32, holds
    // the push buttons.
    const ButtonDesign designs[] = {
        {playButt, "playButt", "play", 4, 4, true, nullptr},
        {recButt, "recButt", "rec", 56, 4, true, "Record Controller Moves to Patterns"},
        {agcButt, "agcButt", "AGC", 108, 4, true, "Toggle Automatic Gain Control"},
        {panicButt, "panicButt", "panic", 160, 4, true, "Toggle Sound Rendering"},
        {delayButt, "delayButt", "< delay", 4, 32, false, "Delay a bit (Shift = more)"},
        {skipButt, "skipButt", "skip >", 56, 32, false, "Skip a little (Shift = more)"},
        {prevButt, "prevButt", "prev", 108, 32, false, "Prev. Measure (Shift = 2x, Ctrl=Beat)"},
        {nextButt, "nextButt", "next", 160, 32, false, "Next Measure (Shift = 2x, Ctrl=Beat)"},
    };
    for (const ButtonDesign& design : designs) {
        auto* button = new Tvn_gui_button(this);
        button->setObjectName(QString::fromLatin1(design.name));
        button->setParentControl(toolsPanel);
        button->setCheckable(design.checkable);
        button->setCaption(design.caption);
        button->setLeft(design.left);
        button->setTop(design.top);
        button->show();
        // Only buttons with a hint show a tooltip; the play button has none.
        if (design.hint) {
            button->setHint(design.hint);
            button->setShowHint(true);
        }
        design.field = button;
    }
}

// ---- Handlers ------------------------------------------------------------------

void Tvantle_form::goPatternActionExecute() {
    // Without a pattern view nothing happens.
    QWidget* view = vantle_gui::program().patView;
    // A docked pattern editor squeezed to zero height is left alone.
    if (view && view->height() > 0) {
        view->show();
        view->setFocus();
    }
}

void Tvantle_form::goMachineviewActionExecute() {
    if (QWidget* view = vantle_gui::program().machView) {
        view->show();
        view->setFocus();
    }
}

void Tvantle_form::goSequenceActionExecute() {
    if (QWidget* view = vantle_gui::program().seqView) {
        view->show();
        view->setFocus();
    }
}

// close() goes through closeEvent, so the quit question still applies.
void Tvantle_form::quitActionExecute() {
    close();
}

void Tvantle_form::drawOscMenuItem1Click() {
    // Triggered fires after the check toggles, so the setting takes the new state.
    vantle_gui::program().settings.drawOsc = drawOscMenuItem1->isChecked();
}

void Tvantle_form::RainbowMenuItem1Click() {
    vantle_gui::program().settings.rainbowLink = RainbowMenuItem1->isChecked();
    // The machine view repaints at once, so the link colours change without waiting for the next
    // tick.
    if (QWidget* view = vantle_gui::program().machView)
        view->repaint();
}

void Tvantle_form::showPatParamNameMenuItem1Click() {
    vantle_gui::program().settings.showParamNames = showPatParamNameMenuItem1->isChecked();
}

void Tvantle_form::MenuItem16Click(int tag) {
    // A tag of zero or less is ignored, which also keeps the division from running by zero.
    if (tag <= 0)
        return;
    vantle_gui::Tvn_program& program = vantle_gui::program();
    // 20 fps gives 1000 / 20 = 50 ms; 30 fps gives 33 ms after integer division.
    program.settings.updateRate = 1000 / tag;
    updateTimer->setInterval(program.settings.updateRate);
    // The new rate is both applied to the local timer and announced to everything connected to
    // updateRateChanged.
    emit program.updateRateChanged(program.settings.updateRate);
}

void Tvantle_form::MenuItem18Click(int tag) {
    // Without a song nothing changes; the tag is narrowed to a byte.
    if (Tvn_song* song = vantle_gui::program().song.get())
        vn_transport::setMetronome(*song, static_cast<std::uint8_t>(tag));
}

void Tvantle_form::RespawnMenuItem1Click() {
    vn_utils::put(1, "Stopping playback...");
    // A failed reload leaves the song silent (the panic button shows it).
    const vn_render::RenderOff renderOff(vantle_gui::program().song.get(), true, true);
    // The sleep runs on the GUI thread and blocks the event loop for respawnWaitMs.
    vn_clock::sleepMilliseconds(static_cast<std::uint32_t>(respawnWaitMs));
    loadConfigAction1Execute();
    vn_utils::put(10, "done!");
}

void Tvantle_form::PingMenuItem1Click() {
    vantle_gui::Tvn_program& program = vantle_gui::program();
    // A negative index means no valid machine; a valid one indexes the song's machine list
    // directly.
    const std::int32_t index = program.validCurrentMachine();
    if (index < 0) {
        vn_utils::put(20, "no machine selected");
        return;
    }
    Tvn_machine& machine = *program.song->MACHINES->ITEM[static_cast<std::size_t>(index)];
    // A ping needs both the socket's ping function and a machine instance.
    if (!machine.SOCKET.PING || !machine.SOCKET.INSTANCE) {
        vn_utils::put(66, "Socket has no ping()!");
        return;
    }
    // The generator is seeded once from the monotonic clock, on the first ping; its values lie
    // between 0 and 32766 and are logged as four hex digits.
    static std::minstd_rand random(static_cast<std::uint32_t>(vn_clock::monotonicMilliseconds()));
    const auto v = static_cast<std::int32_t>(random() % 32767);
    vn_utils::put(80, "Ping [" + vn_utils::intToHex(v, 4) + "]");
    // Both the value sent and the value returned are logged, so they can be compared in the
    // console.
    const std::int32_t r = vn_edit::ping(machine, v);
    vn_utils::put(80, "Pong [" + vn_utils::intToHex(r, 4) + "]");
}

void Tvantle_form::loadConfigAction1Execute() {
    // The layout hides and moves the views, and the focus would pass on to the
    // first field of the tools panel: it goes back where it was, else to the
    // window's active control.
    const QPointer<QWidget> focused = focusWidget();
    // The guard also runs if loadConfig throws; the QPointer becomes null if the focused widget is
    // deleted during the reload, and then the focus goes to the console.
    const auto restoreFocus = qScopeGuard([this, &focused] {
        if (focused && focused->window() == this && focused->isVisible() && focused->isEnabled())
            focused->setFocus();
        else
            consoleMemo->setFocus();
    });
    vantle_gui_config::loadConfig(vantle_gui::program(), this);
}

// Tag is a two-state switch: 0 means the start-up has not run, 1 means the heartbeat is running,
// and any other value does nothing.
void Tvantle_form::Timer1Timer() {
    if (updateTimer->Tag == 0) {
        // The timer stays off while the start-up runs, so no tick can arrive in the middle of it;
        // the Tag switches before the start-up begins.
        updateTimer->setEnabled(false);
        updateTimer->Tag = 1;
        vantle_create();
        // An update rate of zero or less becomes a 1 ms interval.
        updateTimer->setInterval(std::max(1, vantle_gui::program().settings.updateRate));
        updateTimer->setEnabled(true);
    } else if (updateTimer->Tag == 1) {
        // Every tick after the start-up runs the heartbeat through heartbeatReport_.
        heartbeatReport_.run([this] { heartbeatTick(); });
    }
}

void Tvantle_form::vantle_create() {
    vantle_gui_startup::vantle_create(*this);
}

// ---- What the log sink writes ----------------------------------------------------

void Tvantle_form::setStatusText(const QString& text) {
    StatusBar1->showMessage(text);
}

QString Tvantle_form::statusText() const {
    return StatusBar1->currentMessage();
}

// CRLF pairs are replaced first, so "a\r\nb" becomes two lines rather than three; any remaining
// lone CR then becomes a line break too.
void Tvantle_form::appendConsoleLine(const QString& line) {
    QString text = line;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    consoleMemo->appendPlainText(text);
    // After each append, the console scrolls to the newest line.
    vn_memo::showNewestLine(*consoleMemo);
}

void Tvantle_form::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // A visible splash stays above the main window when the window is shown.
    if (splash_ && splash_->isVisible())
        splash_->raise();
}

void Tvantle_form::showSongInfo() {
    // Without a song the memo keeps its text; otherwise it shows the song's info bytes converted
    // by vn_canvas::fromBytes.
    if (const Tvn_song* song = vantle_gui::program().song.get())
        SynMemo1->setText(vn_canvas::fromBytes(song->SONGINFO));
}

void Tvantle_form::SynMemo1Change() {
    // Without a song nothing is written.
    if (Tvn_song* song = vantle_gui::program().song.get())
        vn_edit::setSongInfo(*song, vn_canvas::toBytes(SynMemo1->text()));
}

void Tvantle_form::closeEvent(QCloseEvent* event) {
    bool quit = false;
    // If mayQuit throws, guarded stops it there, quit stays false and the close is refused.
    vn_gui::guarded([&] { quit = vantle_gui_saved::mayQuit(*this); });
    if (!quit) {
        event->ignore();
        return;
    }
    // From here on no log line reaches the window's controls.
    vn_utils::Tvn_put_notify_event sink = &vantle_gui::guiPut;
    vn_utils::onPut.compare_exchange_strong(sink, nullptr);
    event->accept();
}
