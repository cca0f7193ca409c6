/*
 * Registers the analyser, machine and wavetable views with the GUI configuration under short keys.
 * Each factory constructs a new view with the owner object it is handed.
 */
#include "vn_machineviews.h"

#include "vantle_gui_analview.h"
#include "vantle_gui_config.h"
#include "vantle_gui_machview.h"
#include "vantle_gui_wavetableview.h"

namespace vn_machineviews {

void registerViews() {
    vantle_gui_config::setViewFactory("anal", [](QObject* owner) { return new Tvn_gui_analview(owner); });
    vantle_gui_config::setViewFactory("mach", [](QObject* owner) { return new Tvn_gui_machview(owner); });
    vantle_gui_config::setViewFactory("wave",
                                      [](QObject* owner) { return new Tvn_gui_wavetableview(owner); });
}

} // namespace vn_machineviews
