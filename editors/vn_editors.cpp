/*
 * Registers one factory each for the pattern, sequence, quick sequence and quick pattern views
 * under "patt", "sequ", "qseq" and "qpat", each building its view with the owner it is given.
 */
#include "vn_editors.h"

#include "vantle_gui_config.h"
#include "vantle_gui_patview.h"
#include "vantle_gui_qpatview.h"
#include "vantle_gui_qseqview.h"
#include "vantle_gui_seqview.h"

namespace vn_editors {

void registerViews() {
    vantle_gui_config::setViewFactory("patt", [](QObject* owner) { return new Tvn_gui_patview(owner); });
    vantle_gui_config::setViewFactory("sequ", [](QObject* owner) { return new Tvn_gui_seqview(owner); });
    vantle_gui_config::setViewFactory("qseq", [](QObject* owner) { return new Tvn_gui_qseqview(owner); });
    vantle_gui_config::setViewFactory("qpat", [](QObject* owner) { return new Tvn_gui_qpatview(owner); });
}

} // namespace vn_editors
