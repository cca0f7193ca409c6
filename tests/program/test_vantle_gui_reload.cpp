// Reloading the layout (Respawn, or the configuration editor's "Save and Apply")
// rebuilds the panels around the views: every view's context menu outlives it.
#include "vn_program_fixture.h"

#include "test_vn_input.h"
#include "vantle_gui_configeditor.h"
#include "vn_control.h"
#include "vn_gui_button.h"
#include "vn_gui_form.h"

#include <Qsci/qsciscintilla.h>

#include <QAction>
#include <QMenu>
#include <QPointer>

#include <functional>
#include <string>
#include <vector>

namespace {

using vn_program_test::ProgramTest;

// Pairs the name shown in the trace with an action that reloads the layout of the given window.
struct Reload {
    const char* name;
    std::function<void(Tvantle_form&)> run;
};

TEST_F(ProgramTest, EveryViewsPopupOpensAfterTheLayoutIsReloaded) {
    // The shipped layout shows all three views.
    start();
    ASSERT_TRUE(program.song);
    const std::vector<Reload> reloads{
        {"Respawn", [](Tvantle_form& form) { form.RespawnMenuItem1->trigger(); }},
        {"Save and Apply",
         [](Tvantle_form& form) {
             QPointer<Tvn_form> editor = vantle_gui_configeditor::openConfigEditor(form);
             // Inside the lambda, ASSERT_ returns only from the lambda. A failure ends this
             // reload's action, not the loop.
             ASSERT_TRUE(editor);
             auto* button = editor->findChild<Tvn_gui_button*>(QStringLiteral("configApplyButton"));
             ASSERT_NE(button, nullptr);
             vn_test_input::click(button, QPoint(4, 4));
             // The click may already have closed the editor, so it is closed only if it still
             // exists.
             if (editor)
                 editor->close();
         }},
    };
    for (const Reload& reload : reloads) {
        SCOPED_TRACE(reload.name);
        // Two rounds per reload, so the second reload starts from a layout that has already been
        // rebuilt once.
        for (int round = 0; round < 2; ++round) {
            std::vector<Tvn_control*> views;
            for (QWidget* widget : {program.seqView.data(), program.machView.data(), program.analView.data()})
                views.push_back(qobject_cast<Tvn_control*>(widget));
            // A menu deleted by the reload shows up here as null rather than as a dangling
            // pointer.
            std::vector<QPointer<QMenu>> menus;
            for (Tvn_control* view : views) {
                ASSERT_NE(view, nullptr);
                menus.emplace_back(view->PopupMenu());
                ASSERT_TRUE(menus.back());
            }
            reload.run(*form);
            QApplication::processEvents();
            for (std::size_t i = 0; i < views.size(); ++i) {
                Tvn_control* view = views[i];
                SCOPED_TRACE(view->metaObject()->className());
                // The view keeps its menu; a right click opens it.
                ASSERT_TRUE(menus[i]);
                // The view must keep the very same menu object, not just some menu.
                ASSERT_EQ(view->PopupMenu(), menus[i].data());
                ASSERT_TRUE(view->isVisible());
                // A right click at the centre of the view.
                const QPoint at(view->width() / 2, view->height() / 2);
                vn_test_input::press(view, at, Qt::RightButton);
                vn_test_input::release(view, at, Qt::RightButton);
                ASSERT_TRUE(menus[i]);
                EXPECT_TRUE(menus[i]->isVisible());
                menus[i]->hide();
            }
        }
    }
}

} // namespace
