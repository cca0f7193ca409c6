// The configuration editor: a floating window with the configuration file in an
// XML memo and a "Save and Apply" button that writes the text back and reloads
// the whole configuration. Each opening makes another window; the last save wins.
#pragma once

#include <optional>
#include <string>

class QString;
class QsciScintilla;
class Tvantle_form;
class Tvn_form;

namespace vantle_gui_configeditor {

// The file edited: Vantle_config.xml in the program folder.
std::string configFileName();

// Nothing when text is well-formed XML, else the reader's message and where it
// stopped.
std::optional<std::string> wellFormedError(const QString& text);

// The text the editor opens with: the file read and written again in the
// dialect's layout with an empty header; a file that is not well-formed XML as
// it is stored, after a level-66 line, so that it can be mended. Raises
// EInOutError when the file cannot be read.
std::string editorText(const std::string& fileName);

// Opens a new editor window (owned by the main window's owner) on the
// configuration file and returns it; an unreadable file raises and opens none.
Tvn_form* openConfigEditor(Tvantle_form& form);

// The button's click: the memo's text is written to the configuration file (a
// text that is not well-formed XML only when the user says so) and the main
// window's loadConfigAction1 runs. False when the text was not written. Closing
// an editor whose text was changed since it opened or was saved asks "Save
// changes to Vantle_config.xml?" (Yes saves, No closes, Cancel stays).
bool configApplyClick(Tvantle_form& form, QsciScintilla& memo);

} // namespace vantle_gui_configeditor
