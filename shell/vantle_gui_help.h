// The help: HTML pages in the help folder next to the program, opened with the
// desktop's viewer through the launcher presenter (vn_gui_dialogs::openUrl),
// which returns at once; without a viewer, in the program's own help window.
#pragma once

#include <string>

class QTextBrowser;

namespace vantle_gui_help {

// The help pages' folder: "help/" in the program folder.
std::string helpFolder();

// Opens a help page: "index.html" for an empty topic, otherwise the topic, a
// plain file name in the help folder. A page that is not there is reported at
// level 66 ("help file [path] not found"). When the desktop has no viewer the
// page shows in the help window.
void showHelp(const std::string& topic);

// The help window's browser (links, back and forward), or nullptr while there
// is no help window.
QTextBrowser* helpBrowser();

} // namespace vantle_gui_help
