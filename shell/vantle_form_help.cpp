// The main window's help menu (about, help pages) and the configuration editor.
#include "vantle_form.h"

#include "vantle_gui.h"
#include "vantle_gui_configeditor.h"
#include "vantle_gui_help.h"
#include "vn_splash.h"
#include "vn_utils.h"

void Tvantle_form::helpAboutAction1Execute() {
    // The splash with the engine banner, on top until its picture is clicked.
    TsplashForm* splash = vantle_gui::program().splashForm;
    if (!splash)
        return;
    splash->show();
    splash->raise();
    splash->setStatus(vn_utils::ENGINE_ID);
}

void Tvantle_form::help_Action1Execute() {
    vantle_gui_help::showHelp("");
}

void Tvantle_form::help_donatorsAction1Execute() {
    vantle_gui_help::showHelp("Donators.html");
}

void Tvantle_form::ConfigAction1Execute() {
    vantle_gui_configeditor::openConfigEditor(*this);
}
