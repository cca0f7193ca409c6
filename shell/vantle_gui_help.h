// The help: HTML pages in the help folder next to the program, opened with the
// desktop's viewer through the launcher presenter (vn_gui_dialogs::openUrl),
// which returns at once.
#pragma once

#include <string>

namespace vantle_gui_help {

// The help pages' folder: "help/" in the program folder.
std::string helpFolder();

// Opens a help page: "index.html" for an empty topic, otherwise the topic, a
// plain file name in the help folder. A page that is not there is reported at
// level 66 ("help file [path] not found"), as is a viewer that cannot be started.
void showHelp(const std::string& topic);

} // namespace vantle_gui_help
