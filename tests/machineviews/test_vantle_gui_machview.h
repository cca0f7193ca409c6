// A machine graph over a small song on the fake socket: the master and, as a
// test adds them, generators and effects, in a 640 x 480 view at zoom 1.
#pragma once

#include "test_vn_input.h"
#include "vantle_gui.h"
#include "vantle_gui_machview.h"
#include "vantle_gui_popup.h"
#include "vn_fake_socket.h"
#include "vn_gui_form.h"
#include "vn_machine.h"
#include "vn_machines.h"
#include "vn_program_reset.h"
#include "vn_qt_app.h"
#include "vn_song.h"
#include "vn_song_builder.h"
#include "vn_test_support.h"

#include <QApplication>
#include <QCoreApplication>
#include <QPointer>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace vn_machview_test {

// The configuration's machine graph settings, at zoom 1.
inline void useGraphSettings(Tvn_gui_settings& settings) {
    settings.arrowStyle = 0;
    settings.arrowRadius = 20;
    settings.arrowAngle = 0.52f;
    settings.conRadius = 64;
    settings.conSticky = 0.025f;
    settings.defZoom = 1.0f;
    settings.updateRate = 66;
    settings.mouseWheelDiv = 60;
}

class MachViewTest : public vn_test::EngineTest {
protected:
    MachViewTest() {
        vn_test::qtApp();
        vn_shell_test::resetProgram();
        useGraphSettings(program.settings);
        program.song = std::make_unique<Tvn_song>();
        builder().master();
        machine(0).X = 0.3f;
        machine(0).Y = 0.3f;
        view = std::make_unique<Tvn_gui_machview>();
        view->resize(640, 480);
        log.clear(); // the new song's report of the missing Gear folder
    }
    ~MachViewTest() override {
        view.reset();
        // Parameter windows the test opened.
        std::vector<QPointer<Tvn_form>> forms;
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* form = qobject_cast<Tvn_form*>(widget))
                forms.emplace_back(form);
        for (const QPointer<Tvn_form>& form : forms)
            delete form.data();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        vn_shell_test::resetProgram();
    }

    Tvn_machine& machine(int index) { return *program.song->MACHINES->ITEM[static_cast<std::size_t>(index)]; }
    vn_test::SongBuilder builder() { return vn_test::SongBuilder(*program.song, programFolder); }
    // A machine named `name` at (x, y).
    int generator(const std::string& name, float x, float y) {
        return named(builder().generator(name), name, x, y);
    }
    int effect(const std::string& name, float x, float y) {
        return named(builder().effect(name), name, x, y);
    }
    int named(int index, const std::string& name, float x, float y) {
        machine(index).NAME = name;
        return placed(index, x, y);
    }
    int placed(int index, float x, float y) {
        machine(index).X = x;
        machine(index).Y = y;
        return index;
    }
    // Draws a frame (the rectangles the gestures read).
    void frame() { view->Repaint(); }
    TColor pixel(int x, int y) const { return vn_canvas::fromPixel(view->frame().pixel(x, y)); }
    TColor shown(int x, int y) { return vn_canvas::fromPixel(view->Image().pixel(x, y)); }
    QPoint centre(int index) const {
        const TRect& box = view->machineRects.at(static_cast<std::size_t>(index));
        return QPoint((box.Left + box.Right) / 2, (box.Top + box.Bottom) / 2);
    }
    QPoint slider(int target, int connection) const {
        const TRect& square =
            view->sliderRects.at(static_cast<std::size_t>(target)).at(static_cast<std::size_t>(connection));
        return QPoint((square.Left + square.Right) / 2, (square.Top + square.Bottom) / 2);
    }
    std::vector<int> selection() const {
        std::vector<int> result;
        for (int i = 0; i < program.song->MACHINES->NUM; ++i)
            if (view->isSelected(i))
                result.push_back(i);
        return result;
    }

    // The menu as it opens after a right-button press at the point.
    void openMenu(QPoint at) {
        vn_test_input::press(view.get(), at, Qt::RightButton);
        view->onPopUp();
    }
    // The entry with this caption: at the top level, or in the submenu of `parent`.
    QAction* entry(const std::string& caption, const std::string& parent = {}) const {
        QMenu* menu = view->popup();
        if (!parent.empty()) {
            QAction* parentItem = entry(parent);
            auto* item = qobject_cast<Tvn_menuItem*>(parentItem);
            menu = item ? item->subMenu() : nullptr;
        }
        if (!menu)
            return nullptr;
        for (QAction* action : menu->actions())
            if (action->text() == QString::fromLatin1(caption.c_str()))
                return action;
        return nullptr;
    }
    // Chooses the entry, as a click on it does.
    void choose(const std::string& caption, const std::string& parent = {}) {
        QAction* action = entry(caption, parent);
        if (!action) {
            ADD_FAILURE() << "no entry " << caption;
            return;
        }
        action->trigger();
    }
    std::vector<std::string> captions(const std::string& parent = {}) const {
        QMenu* menu = view->popup();
        if (!parent.empty())
            menu = qobject_cast<Tvn_menuItem*>(entry(parent))->subMenu();
        std::vector<std::string> result;
        for (QAction* action : menu->actions())
            result.push_back(action->isSeparator() ? "-" : action->text().toStdString());
        return result;
    }

    vantle_gui::Tvn_program& program = vantle_gui::program();
    vn_test::FakeSocket socket;
    vn_test::FakeClock clock;
    std::unique_ptr<Tvn_gui_machview> view;
};

} // namespace vn_machview_test
