#include "vantle_gui_help.h"

#include "vn_gui_dialogs.h"
#include "vn_path.h"
#include "vn_utils.h"

namespace vantle_gui_help {

std::string helpFolder() {
    return vn_path::programFolder() + "help/";
}

void showHelp(const std::string& topic) {
    const std::string page = topic.empty() ? "index.html" : topic;
    const std::string path = helpFolder() + page;
    // A topic never leads out of the help folder.
    if (!vn_path::isPlainFileName(page) || !vn_path::fileExists(path)) {
        vn_utils::put(66, "help file [" + path + "] not found");
        return;
    }
    if (!vn_gui_dialogs::openUrl(vn_path::resolve(path)))
        vn_utils::put(66, "help file [" + path + "] could not be opened: no viewer for HTML pages was found");
}

} // namespace vantle_gui_help
