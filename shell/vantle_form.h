// The main window: transport controls, position display and meters, song-info
// memo, log console, status bar, main menu and the actions the views also run.
#pragma once

#include "vn_view.h"

#include <QMainWindow>
#include <QString>

#include <cstdint>
#include <string>
#include <vector>

class QAction;
class QCloseEvent;
class QShowEvent;
class QMenu;
class QPlainTextEdit;
class QProgressBar;
class QSpinBox;
class QStatusBar;
class QWidget;
class QsciScintilla;
class Tvn_gui_button;
class Tvn_label;
class Tvn_panel;
class Tvn_splitter;
class Tvn_timer;
class TsplashForm;

// The GUI version text: window caption and application title.
inline const std::string GUI_VERSION = "Vantle GUI v0.01 R78 2005-11-28-advent";

class Tvantle_form : public QMainWindow {
    Q_OBJECT
public:
    // Creates the designed controls, the actions and menus, the splash (shown
    // unless showSplash is false) and the transport buttons.
    explicit Tvantle_form(bool showSplash = true, QWidget* parent = nullptr);
    ~Tvantle_form() override;

    // ---- Designed controls -------------------------------------------------
    // The client area left of toolsSplitter; the configuration's panel layout
    // fills it (its children are aligned like LCL controls).
    Tvn_panel* clientPanel = nullptr;
    QStatusBar* StatusBar1 = nullptr;
    Tvn_panel* sidePanel = nullptr;
    Tvn_splitter* toolsSplitter = nullptr;
    Tvn_panel* controlPanel = nullptr;
    Tvn_panel* toolsPanel = nullptr;
    Tvn_label* syncLabelInt = nullptr;
    Tvn_label* syncLabelExt = nullptr;
    QSpinBox* MeasSpinEdit1 = nullptr;
    QSpinBox* RPBSpinEdit1 = nullptr;
    QSpinBox* TPRSpinEdit1 = nullptr;
    QSpinBox* BPMSpinEdit1 = nullptr;
    Tvn_panel* infoPanel = nullptr;
    Tvn_label* InfoLabel1 = nullptr;
    QProgressBar* vuProgress1 = nullptr;
    QProgressBar* cpuLoadProgress1 = nullptr;
    QsciScintilla* SynMemo1 = nullptr;
    QPlainTextEdit* consoleMemo = nullptr;
    // The heartbeat; its Tag is the heartbeat's state: 0 not started, 1 running.
    Tvn_timer* updateTimer = nullptr;

    // The guard flag of the tempo hook (the Tag of TPRSpinEdit1): 1 while the
    // hook writes the speed spin edits, otherwise 0.
    int TPRSpinEdit1Tag = 0;

    // ---- Transport buttons, created with the window -------------------------
    Tvn_gui_button* playButt = nullptr;
    Tvn_gui_button* recButt = nullptr;
    Tvn_gui_button* agcButt = nullptr;
    Tvn_gui_button* panicButt = nullptr;
    Tvn_gui_button* skipButt = nullptr;
    Tvn_gui_button* delayButt = nullptr;
    Tvn_gui_button* nextButt = nullptr;
    Tvn_gui_button* prevButt = nullptr;

    // ---- Fields the heartbeat and the transport keep ------------------------
    // Stamps are vn_utils::timeGetMSec() milliseconds, rounded; 0 until the first.
    std::uint32_t prevGuiTick = 0;
    std::int64_t lastIntStamp = 0;
    std::int64_t lastExtStamp = 0;
    std::int32_t intInterval = 0;
    std::int32_t extInterval = 0;

    // ---- Transport (vantle_form_transport.cpp) ---------------------------------
    // Each takes the modifiers held when its event arrived; the actions pass
    // QGuiApplication::keyboardModifiers().
    // Play from where the song stands; Ctrl+Alt re-starts on the measure grid.
    void playActionExecute(Qt::KeyboardModifiers shift);
    // PLAYING := false (rendering goes on).
    void stopActionExecute(Qt::KeyboardModifiers shift);
    // Re-start on the nearer measure start, ahead by the time already audible.
    void speedStartActionExecute(Qt::KeyboardModifiers shift);
    // One tempo tap: from the third tap of a run the tempo follows the taps.
    void speedTapActionExecute(Qt::KeyboardModifiers shift);
    // One delay or skip step of settings.SkipDelaySamples frames.
    void speedDelayActionExecute(Qt::KeyboardModifiers shift);
    void speedSkipActionExecute(Qt::KeyboardModifiers shift);
    // An internal beat (the heartbeat saw a new beat): lamp on, interval kept.
    void beatInt(double stamp);
    void beatIntNow();
    // Lamps off 20 ms after their flash.
    void lampsOff(double stamp);
    // An external tap: lamp on; from the second tap the position moves to the
    // nearer internal beat.
    void syncTapExt(double stamp);
    void syncTapExtNow();
    // The buttons, the lamp and the speed fields.
    void playButtClick(Qt::KeyboardModifiers shift);
    void panicButtClick();
    void panicAction1Execute();
    void recButtClick();
    void recActionExecute();
    void delayButtMouseDown(Qt::KeyboardModifiers shift);
    void skipButtMouseDown(Qt::KeyboardModifiers shift);
    void prevButtMouseDown(Qt::KeyboardModifiers shift);
    void nextButtMouseDown(Qt::KeyboardModifiers shift);
    void syncLabelExtMouseDown(Qt::KeyboardModifiers shift);
    // Takes the four speed fields into the song.
    void TPRSpinEdit1MouseUp();
    // Enter (CR or LF) takes the speed fields.
    void TPRSpinEdit1KeyPress(char key);

    // ---- Actions (ActionList1) ----------------------------------------------
    QAction* NewAction1 = nullptr;
    QAction* openAction = nullptr;
    QAction* mergeAction = nullptr;
    QAction* saveAsAction = nullptr;
    QAction* quitAction = nullptr;
    QAction* playAction = nullptr;
    QAction* stopAction = nullptr;
    QAction* recAction = nullptr;
    QAction* panicAction = nullptr;
    QAction* speedDelayAction = nullptr;
    QAction* speedSkipAction = nullptr;
    QAction* speedTapAction = nullptr;
    QAction* speedStartAction = nullptr;
    QAction* goPatternAction = nullptr;
    QAction* goMachineviewAction = nullptr;
    QAction* goSequenceAction = nullptr;
    QAction* ConfigAction1 = nullptr;
    QAction* loadConfigAction1 = nullptr;
    QAction* helpAboutAction1 = nullptr;
    QAction* helpAction1 = nullptr;
    QAction* helpDonatorsAction1 = nullptr;
    // The file name the open dialog starts with (set by the start-up).
    std::string openDialogFileName;
    // Every action of the list, in the order above.
    std::vector<QAction*> ActionList1;

    // ---- Main menu (MainMenu1 is the window's menu bar) ----------------------
    QMenu* fileMenu = nullptr;
    QMenu* controlMenu = nullptr;
    QMenu* metronomeMenu = nullptr;
    QMenu* viewMenu = nullptr;
    QMenu* updateSpeedMenu = nullptr;
    QMenu* toolsMenu = nullptr;
    QMenu* helpMenu = nullptr;
    // "&Off", "&Beep", "&Wave" (Tags 0, 1, 2).
    std::vector<QAction*> metronomeItems;
    // "&5 fps" .. "&40 fps" (Tags 5, 10, 20, 30, 40).
    std::vector<QAction*> updateSpeedItems;
    QAction* drawOscMenuItem1 = nullptr;
    QAction* RainbowMenuItem1 = nullptr;
    QAction* showPatParamNameMenuItem1 = nullptr;
    QAction* PingMenuItem1 = nullptr;
    QAction* RespawnMenuItem1 = nullptr;

    // ---- File menu (vantle_form_file.cpp) --------------------------------------
    void NewAction1Execute();
    void openActionExecute();
    void mergeActionExecute();
    void saveAsActionExecute();
    // Save As; with a songFile (the file the question at quit asks about) the
    // dialog first proposes that file in its folder, as a .vantle.
    void saveSongAs(const std::string& songFile);
    // What the file dialogs keep between uses (the open dialog's file name is
    // openDialogFileName). An empty folder starts at the outside host's song
    // folder when that is a folder here.
    std::string openDialogInitialDir;
    std::string saveDialogInitialDir;
    int saveDialogFilterIndex = 1;

    // ---- About, help, configuration editor (vantle_form_help.cpp) -------------
    void helpAboutAction1Execute();
    void help_Action1Execute();
    void help_donatorsAction1Execute();
    // Opens another configuration editor window.
    void ConfigAction1Execute();

    // ---- Handlers ------------------------------------------------------------
    void goPatternActionExecute();
    void goMachineviewActionExecute();
    void goSequenceActionExecute();
    void quitActionExecute();
    void drawOscMenuItem1Click();
    void RainbowMenuItem1Click();
    void showPatParamNameMenuItem1Click();
    // Update speed: updateRate := 1000 div tag.
    void MenuItem16Click(int tag);
    // Metronome: the song's METRONOME := tag.
    void MenuItem18Click(int tag);
    void RespawnMenuItem1Click();
    void PingMenuItem1Click();
    // Loads the configuration (colours, settings, driver, panel layout, MIDI).
    void loadConfigAction1Execute();

    // The heartbeat (updateTimer's tick). Its first tick runs the start-up.
    void Timer1Timer();

    // ---- Heartbeat and live MIDI (vantle_form_heartbeat.cpp, vantle_form_midi.cpp)
    // One tick of the running heartbeat: the MIDI queue, the audible position,
    // the beat lamp, the meters, the play and panic mirrors, the gain control.
    void heartbeatTick();
    // Takes the next queued MIDI message and plays it on the current machine.
    void midiInputEvent();
    // The notification the MIDI input posts for each message.
    void midiInputMessage();
    // The start-up sequence, run once by the first heartbeat tick.
    void vantle_create();
    // The program's arguments for the start-up's command-line parser (Qt's own
    // options already removed).
    std::vector<std::string> commandLineArguments;

    // How long the respawn waits with rendering off (ms); tests shorten it.
    int respawnWaitMs = 500;

    // ---- Song info (SynMemo1) -------------------------------------------------
    // The memo shows the song's SONGINFO; what the user types goes into it.
    void showSongInfo();
    void SynMemo1Change();

    // ---- What the log sink writes ---------------------------------------------
    void setStatusText(const QString& text);
    QString statusText() const;
    void appendConsoleLine(const QString& line);

protected:
    // Takes the MIDI input's notifications (vantle_form_midi.cpp).
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    // Keeps the splash above the window while it shows (also without a window
    // manager that honours stay-on-top).
    void showEvent(QShowEvent* event) override;

private:
    void createDesignedControls();
    void createActions();
    void createMenus();
    void createTransportButtons();
    // Connects the transport actions, buttons, lamp and speed fields.
    void connectTransport();
    // Installs midiInputEvent as the MIDI input's event.
    void connectMidi();
    vn_view::Tvn_reportOnce heartbeatReport_; // a failing tick is reported once
    TsplashForm* splash_ = nullptr;           // the splash this window made
};
