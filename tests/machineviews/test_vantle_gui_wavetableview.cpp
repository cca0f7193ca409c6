// The wavetable view: its rows, the keys it logs and its repaint on a new song.
#include "../shell/test_vn_input.h"
#include "../shell/vn_program_reset.h"
#include "vantle_gui.h"
#include "vantle_gui_wavetableview.h"
#include "vn_canvas.h"
#include "vn_qt_app.h"
#include "vn_song.h"
#include "vn_test_support.h"
#include "vn_utils.h"
#include "vn_wavetable.h"

#include <QImage>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

class WavetableView : public vn_test::EngineTest {
protected:
    // Each test starts from a reset program with an empty song. The view is 200 by 240 pixels.
    WavetableView() {
        vn_test::qtApp();
        vn_shell_test::resetProgram();
        vantle_gui::program().song = std::make_unique<Tvn_song>();
        view = std::make_unique<Tvn_gui_wavetableview>();
        view->resize(200, 240);
    }
    ~WavetableView() override {
        // The view is destroyed before the program is reset, because the view reads the program's
        // song.
        view.reset();
        vn_shell_test::resetProgram();
    }

    Tvn_wavetable& waves() { return *vantle_gui::program().song->WAVETABLE; }

    void addWaves(int count) {
        // The waves are named "wave 0", "wave 1" and so on, so each row's name shows its position.
        for (int i = 0; i < count; ++i)
            vn_wavetable::setSampleName(*waves().Add(), "wave " + std::to_string(i));
    }

    // The picture of a text drawn as a row draws it: font, colours and a 16-pixel row.
    static QImage rowPicture(int width, const std::string& text) {
        QImage image(width, 16, QImage::Format_RGB32);
        Tvn_canvas canvas(&image);
        canvas.Brush.Color = vn_utils::COL[3];
        canvas.FillRect(0, 0, width, 16);
        canvas.Font.Name = "Fixedsys";
        canvas.Font.setSize(10);
        canvas.Font.Color = vn_utils::COL[0];
        canvas.TextOut(0, 0, text);
        return image;
    }

    static QImage background(int width, int height) {
        QImage image(width, height, QImage::Format_RGB32);
        Tvn_canvas canvas(&image);
        canvas.Brush.Color = vn_utils::COL[3];
        canvas.FillRect(0, 0, width, height);
        return image;
    }

    // Part of the view's picture.
    QImage part(int x, int y, int width, int height) {
        // The copy is converted to RGB32 so that it compares pixel for pixel with the reference
        // images built here.
        return view->Image().copy(x, y, width, height).convertToFormat(QImage::Format_RGB32);
    }

    std::unique_ptr<Tvn_gui_wavetableview> view;
};

TEST_F(WavetableView, EverySlotInUseIsARowOfIndexAndName) {
    addWaves(11);
    for (int i : {0, 10}) {
        SCOPED_TRACE(i);
        // Rows are 16 pixels high and start at y 16, below an empty top band. Row 10 lies at y
        // 176.
        const int y = 16 * i + 16;
        // The index is two hex digits in the first 24 pixels, so 10 shows as "0A". The name
        // follows from x 24.
        EXPECT_EQ(part(0, y, 24, 16), rowPicture(24, i == 0 ? "00" : "0A"));
        EXPECT_EQ(part(24, y, 100, 16), rowPicture(100, "wave " + std::to_string(i)));
    }
    // Above the first row and below the last one: only the background.
    EXPECT_EQ(part(0, 0, 199, 16), background(199, 16));
    // With 11 rows the last one ends at y 192, so the strip from 192 to the bottom is plain
    // background.
    EXPECT_EQ(part(0, 192, 199, 47), background(199, 47));
}

TEST_F(WavetableView, ASlotWithoutWaveOrNameShowsItsIndexOnly) {
    addWaves(3);
    vn_wavetable::freeItem(waves().ITEM[1]);
    waves().ITEM[1] = nullptr;
    vn_utils::freePChar(waves().ITEM[2]->SAMPLENAME);
    waves().ITEM[2]->SAMPLENAME = nullptr;
    for (int i : {1, 2}) {
        SCOPED_TRACE(i);
        // The 124-pixel strip covers both the index and the name columns. A null slot or a null
        // name leaves just the index.
        EXPECT_EQ(part(0, 16 * i + 16, 124, 16), rowPicture(124, "0" + std::to_string(i)));
    }
}

TEST_F(WavetableView, WithoutWavesOrSongOnlyTheBackgroundShows) {
    const QImage empty = part(0, 0, 199, 239);
    // With no song at all, the repainted view equals the picture of an empty wavetable.
    vantle_gui::program().song.reset();
    view->Invalidate();
    EXPECT_EQ(part(0, 0, 199, 239), empty);
    EXPECT_EQ(empty, background(199, 239));
}

TEST_F(WavetableView, ANewSongIsShownAtOnce) {
    const QImage empty = part(0, 0, 199, 239);
    addWaves(2);
    // Adding waves alone does not repaint, so the view still shows the empty picture.
    EXPECT_EQ(part(0, 0, 199, 239), empty); // nothing asked for a repaint
    // machinesChanged triggers the repaint, and row 1 then appears at y 32.
    emit vantle_gui::program().machinesChanged();
    EXPECT_EQ(part(24, 32, 100, 16), rowPicture(100, "wave 1"));
}

TEST_F(WavetableView, KeysAreLoggedButForEnterAndTheMovementKeys) {
    struct Case {
        int qtKey;
        Qt::KeyboardModifiers modifiers;
        const char* logged; // nullptr: nothing
    };
    const Case cases[] = {
        {Qt::Key_A, Qt::NoModifier, "keypressed = 65"},
        {Qt::Key_Space, Qt::NoModifier, "keypressed = 32"},
        {Qt::Key_F1, Qt::NoModifier, "keypressed = 112"},
        {Qt::Key_Return, Qt::NoModifier, nullptr},
        {Qt::Key_Up, Qt::NoModifier, nullptr},
        {Qt::Key_PageUp, Qt::NoModifier, nullptr},
        {Qt::Key_Home, Qt::NoModifier, nullptr},
        {Qt::Key_Insert, Qt::NoModifier, nullptr},
        {Qt::Key_Delete, Qt::NoModifier, nullptr},
        {Qt::Key_Plus, Qt::KeypadModifier, nullptr},
        {Qt::Key_Minus, Qt::KeypadModifier, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.qtKey);
        log.clear();
        vn_test_input::key(view.get(), c.qtKey, c.modifiers);
        // Logged keys appear with their key code as text, for example 65 for A.
        if (c.logged) {
            EXPECT_TRUE(log.contains(0, c.logged));
        } else {
            EXPECT_TRUE(log.entries().empty()) << log.entries().front().text;
        }
    }
    log.clear();
    vn_test_input::wheel(view.get(), QPoint(5, 5), 120);
    EXPECT_TRUE(log.contains(0, "machviewView mouseWheel"));
}

TEST_F(WavetableView, APressDragsUntilItsReleaseAndTheRightButtonClicks) {
    int clicks = 0;
    view->OnClick = [&clicks](QObject*) { ++clicks; };
    // The right-button press starts a drag and records its button. The release ends the drag and
    // fires OnClick exactly once.
    vn_test_input::press(view.get(), QPoint(5, 5), Qt::RightButton);
    EXPECT_TRUE(view->dragging);
    EXPECT_EQ(view->mouseButton, mbRight);
    vn_test_input::release(view.get(), QPoint(5, 5), Qt::RightButton);
    EXPECT_FALSE(view->dragging);
    EXPECT_EQ(clicks, 1);
}

} // namespace
