// The floating window an editor opens for one machine: a frame that frees
// itself when closed, captioned with the machine's name and a suffix and
// coloured in the machine's colour.
#pragma once

#include <string>

class QObject;
class Tvn_form;
class Tvn_machine;

namespace vn_editor_window {

// A new frame owned by owner, shown; caption and caption bar "name - suffix".
Tvn_form* open(QObject* owner, const Tvn_machine& machine, const std::string& suffix);

} // namespace vn_editor_window
