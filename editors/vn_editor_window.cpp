#include "vn_editor_window.h"

#include "vn_gui_form.h"
#include "vn_machine.h"

#include <initializer_list>

namespace vn_editor_window {

Tvn_form* open(QObject* owner, const Tvn_machine& machine, const std::string& suffix) {
    auto* form = new Tvn_form(owner);
    // Closing frees the window and the view in it; the view lets go of what
    // it shows on the program's lifetime signals until then.
    form->setAttribute(Qt::WA_DeleteOnClose);
    form->show();
    form->setCaption(machine.NAME + " - " + suffix);
    form->captionPanel->setCaption(form->Caption());
    form->captionPanel->setColor(machine.COL);
    for (Tvn_control* part :
         std::initializer_list<Tvn_control*>{form->clientPanel, form->closeLabel, form->minLabel})
        part->setColor(form->captionPanel->Color());
    return form;
}

} // namespace vn_editor_window
