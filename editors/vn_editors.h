// The editors' registration with the panel layout.
#pragma once

namespace vn_editors {

// Gives the layout the factories of the views this library makes.
void registerViews();

} // namespace vn_editors
