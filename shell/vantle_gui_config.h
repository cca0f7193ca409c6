// Loading Vantle_config.xml: colours, note names, GUI settings, the audio driver
// (registry first, then the file), the panel layout and the MIDI devices.
//
// loadConfig is the body of the main window's loadConfigAction1. It takes the
// program context and the main window; without a main window (tests) the menu
// check marks, the panel layout and the colour pass are left out, and the MIDI
// input posts its notifications to no window.
#pragma once

#include "vantle_gui.h"
#include "vantle_gui_config_read.h"

#include <QObject>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class Tvn_audiodriver;
class Tvn_xml_node;
class Tvantle_form;

namespace vantle_gui_config {

inline const std::string CONFIG_FILENAME = "Vantle_config.xml";

// ---- Sections ----------------------------------------------------------------
// guiSettings; form (may be null) gets the check marks of its menu items.
void loadGuiSettings(Tvn_gui_settings& settings, const Tvn_xml_node* guiSettings, Tvantle_form* form);

// ---- Audio driver ----------------------------------------------------------------
// A new driver object of that type ("asio", "mme", "debug", "nil"); any other
// word gives the plain driver after a level-66 message.
std::unique_ptr<Tvn_audiodriver> createDriver(const std::string& type);
// Closes and frees the current driver (waiting for its thread), takes the type
// from the section, creates the driver, cascades the outside host's registry
// settings and the section's values, and opens it with the render flag off.
void loadAudioDriver(vantle_gui::Tvn_program& program, const Tvn_xml_node* audioDriver);
// The song folder the outside host's registry names (OpenSongDir); the open and
// save dialogs start there. Empty when none was found.
const std::string& openSongDir();

// ---- Panel layout ------------------------------------------------------------------
// Frees what the previous layout created (floating frames, plain panels,
// splitters) after moving the designed controls back to their designed places
// and the view instances into the main window (hidden), then lays out every
// panel entry and maximises the main window.
void layoutPanels(vantle_gui::Tvn_program& program, Tvantle_form& form, const Tvn_xml_node& panels);
// Frees the layout's frames, panels, splitters and stand-in views now (the main
// window going, tests).
void freeLayout(vantle_gui::Tvn_program& program);
// The floating frames the layout made that still exist.
std::vector<QWidget*> layoutFrames();

// The view of a panel type ("patt", "mach", "sequ", "qseq", "qpat", "anal",
// "wave", "indx"). A view that has a factory is created by it (with its owner)
// and kept in the program context's instance field; until then the layout
// holds an empty panel of that kind in its place.
using ViewFactory = std::function<QWidget*(QObject* owner)>;
void setViewFactory(const std::string& type, ViewFactory factory);
// The one instance of a view type (the view or its stand-in); null when the
// layout has not made one.
QWidget* viewInstance(std::string_view type);

// ---- Colours and MIDI ----------------------------------------------------------------
// Every component the main window owns, recursively, whose class is exactly the
// panel or label class: colour COL[2], font colour COL[0]; then the song-info
// memo: background COL[3], line-number gutter COL[2].
void colourPass(Tvantle_form& form);
// The MIDI input and output sections (null: disabled).
void loadMidi(vantle_gui::Tvn_program& program, Tvantle_form* form, const Tvn_xml_node* midiInput,
              const Tvn_xml_node* midiOutput);
// The input event given to an enabled MIDI input (the live MIDI input handler);
// unset: none.
void setMidiInputHandler(std::function<void(QObject* sender)> handler);

// ---- The whole loading --------------------------------------------------------------
// fileName empty: CONFIG_FILENAME in the program folder. Errors (file missing,
// a number that does not convert, colorIndex outside 0..5, arrowStyle outside
// 0..255) end the loading where they occur and propagate to the caller.
void loadConfig(vantle_gui::Tvn_program& program, Tvantle_form* form, const std::string& fileName = {});
// The main window's loadConfigAction1: loadConfig(program(), &form).
void loadConfig(Tvantle_form& form);

} // namespace vantle_gui_config
