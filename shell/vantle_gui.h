// The interactive program's shared state (what every view reads), its log sink
// and the song hooks it installs.
#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class Tvn_song;
class Tvn_audiodriver;
class Tvantle_form;
class TsplashForm;
class TMidiInput;
class TMidiOutput;

// GUI settings, in their order; every field zero/false until the
// configuration is loaded.
struct Tvn_gui_settings {
    bool openPatFullscreen = false;
    bool showMeasures = false;
    bool showPatternLength = false;
    bool seqFollow = false;
    bool patFollow = false;
    bool showParamNames = false;
    bool rainbowLink = false;
    bool collision = false;
    bool drawOsc = false;
    std::uint8_t arrowStyle = 0;
    std::int32_t arrowRadius = 0;
    std::int32_t conRadius = 0;
    float defZoom = 0;
    float arrowAngle = 0;
    float conSticky = 0;
    std::int32_t updateRate = 0; // ms
    std::int32_t barSize = 0;    // pixels
    std::int32_t verboseLevel = 0;
    std::int32_t SkipDelaySamples = 0;
    std::int32_t mouseWheelDiv = 0;
};

namespace vantle_gui {

// The main unit's globals, in one object so that views can be tested without a
// main window. Lives for the whole run.
class Tvn_program : public QObject {
    Q_OBJECT
public:
    Tvn_program();
    ~Tvn_program() override;

    std::unique_ptr<Tvn_song> song; // created by the start-up
    Tvantle_form* form = nullptr;   // vantle_form, the main window
    TsplashForm* splashForm = nullptr;
    Tvn_gui_settings settings;

    // One instance per view kind, created by the panel layout; empty until then.
    QPointer<QWidget> patView, machView, seqView, qseqView, qpatView, analView, wavetableView, indexView;
    // The panel slots of the layout, indexed by the configuration's panel index.
    std::vector<QPointer<QWidget>> panels;

    // Index in the song's machine list of the machine the user works on.
    std::int32_t currentMachine = 0;
    std::vector<std::int64_t> tapStamps; // ms

    // Audio driver choice and the current driver.
    std::string driverType = "mme";
    std::int32_t driverIndex = 0;
    std::uint16_t bufferSize = 4096;
    std::unique_ptr<Tvn_audiodriver> audiodriver;

    // Live MIDI devices, created on first use by the configuration.
    std::unique_ptr<TMidiInput> midiIn;
    std::unique_ptr<TMidiOutput> midiOut;

    // The machine currentMachine names, or -1 when it names none.
    std::int32_t validCurrentMachine() const;

signals:
    // The song's machines were replaced (open, merge, new): views drop their
    // references to machines and patterns that no longer exist.
    void machinesChanged();
};

Tvn_program& program();

// The log sink installed as vn_utils::onPut during the run.
void guiPut(std::uint8_t level, const std::string& text);
// The song's onMasterChange hook: speed spin edits and play button follow the song.
void songOnMasterChange(void* sender);
// The song's onMasterTick hook: does nothing.
void songOnMasterTick(void* sender);

} // namespace vantle_gui
