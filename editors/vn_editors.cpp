#include "vn_editors.h"

#include "vantle_gui_config.h"
#include "vantle_gui_patview.h"

namespace vn_editors {

void registerViews() {
    vantle_gui_config::setViewFactory("patt", [](QObject* owner) { return new Tvn_gui_patview(owner); });
}

} // namespace vn_editors
