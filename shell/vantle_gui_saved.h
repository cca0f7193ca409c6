// Whether the song holds work that is not on disk: the song as the last load,
// New or save left it is kept as a digest of what a save writes, and compared
// with the song as it is now, so that no edit path can forget to mark a change.
#pragma once

#include <cstdint>
#include <string>

class Tvn_song;
class Tvantle_form;

namespace vantle_gui {
class Tvn_program;
}

namespace vantle_gui_saved {

// The song as it is now is what is on disk; fileName is the file loaded or
// written (empty for New or no file).
void markSaved(vantle_gui::Tvn_program& program, const std::string& fileName);

// Whether the song differs from the last load, New or save (false before the first).
bool hasUnsavedChanges(vantle_gui::Tvn_program& program);

// The name the question at quit uses: the file last loaded or saved, else the
// song's name.
std::string songName(const vantle_gui::Tvn_program& program);

// Whether the program may end now. With unsaved work it asks "Save changes to
// <name>?": Yes runs Save As on that file and ends only when the song is then saved (a
// cancelled or failed save, or an export, keeps the program open), No ends,
// Cancel stays.
bool mayQuit(Tvantle_form& form);

} // namespace vantle_gui_saved
