#include "vn_editors.h"

#include "vantle_gui_config.h"

namespace vn_editors {

void registerViews() {}

} // namespace vn_editors
