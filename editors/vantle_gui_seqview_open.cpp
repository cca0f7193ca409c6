// The sequence editor opens the pattern under the cursor: in the docked pattern
// editor, or in a floating window of its own.
#include "vantle_gui.h"
#include "vantle_gui_patview.h"
#include "vantle_gui_seqview.h"
#include "vn_editor_window.h"
#include "vn_gui_form.h"
#include "vn_lcl.h"
#include "vn_machine.h"
#include "vn_pattern.h"

#include <QGuiApplication>
#include <QScreen>

// Without newWindow and with a docked pattern view, the pattern is shown there and the view takes
// focus. Otherwise a new floating window gets a pattern view of its own that fills its client
// panel.
void Tvn_gui_seqview::showPattern(Tvn_machine* machine, Tvn_pattern* pattern, bool newWindow) {
    vantle_gui::Tvn_program& program = vantle_gui::program();
    auto* docked = qobject_cast<Tvn_gui_patview*>(program.patView.data());
    if (!newWindow && docked) {
        docked->setPattern(machine, pattern);
        docked->show();
        docked->setFocus();
        return;
    }
    Tvn_form* form = vn_editor_window::open(vn_lcl::owner(this), *machine, "Pattern");
    auto* editor = new Tvn_gui_patview(form);
    editor->setParentControl(form->clientPanel);
    editor->setAlign(alClient);
    editor->setPattern(machine, pattern);
    // The fullscreen setting maximises the window and keeps it on top. Otherwise the window is
    // sized to the editor's last column and the pattern's rows, capped by the screen height less
    // 128. 768 is used when no screen is found.
    if (program.settings.openPatFullscreen) {
        form->maximiseToggle();
        form->setWindowFlag(Qt::WindowStaysOnTopHint, true);
        form->show();
    } else if (!editor->columns.empty()) {
        const QScreen* screen = form->screen() ? form->screen() : QGuiApplication::primaryScreen();
        const int screenHeight = screen ? screen->geometry().height() : 768;
        form->setWidth(vn_seq_geometry::patternWindowWidth(editor->columns.back().x));
        form->setHeight(
            vn_seq_geometry::patternWindowHeight(pattern->TICKS, form->captionHeight, screenHeight));
    }
    editor->show();
    if (editor->isVisible())
        editor->setFocus();
    // Held in a QPointer, so it reads null once the window closes and frees itself.
    lastWindow_ = form;
}
