/*
 * Tracks whether the song differs from what was last loaded, created or saved by keeping a digest
 * of the song at that moment and recomputing it on demand. markSaved sets that baseline,
 * hasUnsavedChanges and songName read it, and mayQuit combines them into the question asked at
 * quit.
 */
#include "vantle_gui_saved.h"

#include "vantle_form.h"
#include "vantle_gui.h"
#include "vn_machine.h"
#include "vn_machines.h"
#include "vn_messagebox.h"
#include "vn_path.h"
#include "vn_song.h"
#include "vn_song_digest.h"
#include "vn_xml.h"

namespace vantle_gui_saved {

void markSaved(vantle_gui::Tvn_program& program, const std::string& fileName) {
    // Without a song nothing is recorded, so the previous digest and file name remain.
    if (!program.song)
        return;
    program.savedDigest = vn_song_digest::songDigest(*program.song);
    program.savedFileName = fileName;
}

bool hasUnsavedChanges(vantle_gui::Tvn_program& program) {
    return program.song && program.savedDigest &&
           *program.savedDigest != vn_song_digest::songDigest(*program.song);
}

std::string songName(const vantle_gui::Tvn_program& program) {
    if (!program.savedFileName.empty())
        return vn_path::extractFileName(program.savedFileName);
    return program.song ? program.song->NAME : std::string();
}

bool mayQuit(Tvantle_form& form) {
    vantle_gui::Tvn_program& program = vantle_gui::program();
    if (!hasUnsavedChanges(program))
        return true;
    switch (vn_messagebox::show("Save changes to " + songName(program) + "?", GUI_VERSION,
                                vn_messagebox::MB_YESNOCANCEL | vn_messagebox::MB_ICONQUESTION)) {
    case vn_messagebox::IDYES:
        form.saveSongAs(program.savedFileName);
        // Checking again after Save As means a cancelled or failed save returns false and keeps
        // the program open.
        return !hasUnsavedChanges(program);
    case vn_messagebox::IDNO:
        return true;
    // Cancel, closing the box or any other result lands here and keeps the program running.
    default:
        return false;
    }
}

} // namespace vantle_gui_saved
