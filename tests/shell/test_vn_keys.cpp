#include "vn_keys.h"

#include <QKeyEvent>

#include <gtest/gtest.h>

namespace {

struct KeyCase {
    int qtKey;
    Qt::KeyboardModifiers modifiers;
    std::uint16_t key;
    TShiftState shift;
};

const KeyCase keyCases[] = {
    // Letters are their capitals whatever the shift; digits and the symbols a US
    // keyboard puts on them.
    {Qt::Key_A, Qt::NoModifier, 'A', 0},
    {Qt::Key_Z, Qt::ShiftModifier, 'Z', ssShift},
    {Qt::Key_0, Qt::NoModifier, '0', 0},
    {Qt::Key_9, Qt::NoModifier, '9', 0},
    {Qt::Key_Exclam, Qt::ShiftModifier, '1', ssShift},
    {Qt::Key_ParenRight, Qt::ShiftModifier, '0', ssShift},
    {Qt::Key_Period, Qt::NoModifier, VK_OEM_PERIOD, 0},
    {Qt::Key_Greater, Qt::ShiftModifier, VK_OEM_PERIOD, ssShift},
    {Qt::Key_Minus, Qt::NoModifier, VK_OEM_MINUS, 0},
    {Qt::Key_Plus, Qt::ShiftModifier, VK_OEM_PLUS, ssShift},
    {Qt::Key_Comma, Qt::NoModifier, VK_OEM_COMMA, 0},
    {Qt::Key_BracketLeft, Qt::NoModifier, VK_OEM_4, 0},
    {Qt::Key_Space, Qt::NoModifier, VK_SPACE, 0},
    // Function keys.
    {Qt::Key_F1, Qt::NoModifier, VK_F1, 0},
    {Qt::Key_F6, Qt::ShiftModifier, VK_F6, ssShift},
    {Qt::Key_F12, Qt::NoModifier, VK_F12, 0},
    {Qt::Key_F24, Qt::NoModifier, VK_F24, 0},
    // Cursor block.
    {Qt::Key_Left, Qt::NoModifier, VK_LEFT, 0},
    {Qt::Key_Up, Qt::ControlModifier, VK_UP, ssCtrl},
    {Qt::Key_Right, Qt::NoModifier, VK_RIGHT, 0},
    {Qt::Key_Down, Qt::ShiftModifier, VK_DOWN, ssShift},
    {Qt::Key_Insert, Qt::NoModifier, VK_INSERT, 0},
    {Qt::Key_Delete, Qt::ControlModifier, VK_DELETE, ssCtrl},
    {Qt::Key_Home, Qt::NoModifier, VK_HOME, 0},
    {Qt::Key_End, Qt::NoModifier, VK_END, 0},
    {Qt::Key_PageUp, Qt::NoModifier, VK_PRIOR, 0},
    {Qt::Key_PageDown, Qt::NoModifier, VK_NEXT, 0},
    // Numeric pad: digits with Num Lock, the cursor keys without it.
    {Qt::Key_0, Qt::KeypadModifier, VK_NUMPAD0, 0},
    {Qt::Key_7, Qt::KeypadModifier, VK_NUMPAD7, 0},
    {Qt::Key_Asterisk, Qt::KeypadModifier, VK_MULTIPLY, 0},
    {Qt::Key_Plus, Qt::KeypadModifier, VK_ADD, 0},
    {Qt::Key_Minus, Qt::KeypadModifier, VK_SUBTRACT, 0},
    {Qt::Key_Slash, Qt::KeypadModifier, VK_DIVIDE, 0},
    {Qt::Key_Period, Qt::KeypadModifier, VK_DECIMAL, 0},
    {Qt::Key_Enter, Qt::KeypadModifier, VK_RETURN, 0},
    {Qt::Key_Home, Qt::KeypadModifier, VK_HOME, 0},
    {Qt::Key_Clear, Qt::KeypadModifier, VK_CLEAR, 0},
    // Editing keys and the modifiers themselves.
    {Qt::Key_Return, Qt::NoModifier, VK_RETURN, 0},
    {Qt::Key_Backspace, Qt::NoModifier, VK_BACK, 0},
    {Qt::Key_Tab, Qt::NoModifier, VK_TAB, 0},
    {Qt::Key_Backtab, Qt::ShiftModifier, VK_TAB, ssShift},
    {Qt::Key_Escape, Qt::NoModifier, VK_ESCAPE, 0},
    // (a modifier's own press reports it held, as the platform's state does after it)
    {Qt::Key_Shift, Qt::NoModifier, VK_SHIFT, ssShift},
    {Qt::Key_Control, Qt::NoModifier, VK_CONTROL, ssCtrl},
    {Qt::Key_Alt, Qt::NoModifier, VK_MENU, ssAlt},
    {Qt::Key_C, Qt::ControlModifier | Qt::AltModifier, 'C', ssCtrl | ssAlt},
    {Qt::Key_S, Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier, 'S',
     ssShift | ssCtrl | ssAlt | ssMeta},
    // No virtual key.
    {Qt::Key_unknown, Qt::NoModifier, 0, 0},
    {Qt::Key_Adiaeresis, Qt::NoModifier, 0, 0},
};

TEST(Keys, QtKeyEventsMapToVirtualKeysAndShiftState) {
    for (const KeyCase& c : keyCases) {
        const QKeyEvent event(QEvent::KeyPress, c.qtKey, c.modifiers);
        const vn_keys::Tvn_key mapped = vn_keys::mapKeyEvent(event);
        EXPECT_EQ(mapped.Key, c.key) << std::hex << c.qtKey << " " << c.modifiers.toInt();
        EXPECT_EQ(mapped.Shift, c.shift) << std::hex << c.qtKey;
    }
}

TEST(Keys, MouseButtonsJoinTheShiftState) {
    EXPECT_EQ(vn_keys::shiftState(Qt::ShiftModifier, Qt::LeftButton | Qt::MiddleButton),
              ssShift | ssLeft | ssMiddle);
    EXPECT_EQ(vn_keys::shiftState(Qt::NoModifier, Qt::RightButton), ssRight);
    EXPECT_EQ(vn_keys::mouseButton(Qt::LeftButton), mbLeft);
    EXPECT_EQ(vn_keys::mouseButton(Qt::RightButton), mbRight);
    EXPECT_EQ(vn_keys::mouseButton(Qt::MiddleButton), mbMiddle);
}

TEST(Keys, UsLayoutCharactersAndScanCodes) {
    EXPECT_EQ(vn_keys::keyOfChar('q').Key, 'Q');
    EXPECT_EQ(vn_keys::keyOfChar('q').Shift, 0u);
    EXPECT_EQ(vn_keys::keyOfChar('Q').Shift, ssShift);
    EXPECT_EQ(vn_keys::keyOfChar('2').Key, '2');
    EXPECT_EQ(vn_keys::keyOfChar('@').Key, '2');
    EXPECT_EQ(vn_keys::keyOfChar('@').Shift, ssShift);
    EXPECT_EQ(vn_keys::keyOfChar(',').Key, VK_OEM_COMMA);
    EXPECT_EQ(vn_keys::keyOfChar('\xE4').Key, 0);

    EXPECT_EQ(vn_keys::scanCodeOfKey('1'), 0x02);
    EXPECT_EQ(vn_keys::scanCodeOfKey('0'), 0x0B);
    EXPECT_EQ(vn_keys::scanCodeOfKey('Q'), 0x10);
    EXPECT_EQ(vn_keys::scanCodeOfKey('P'), 0x19);
    EXPECT_EQ(vn_keys::scanCodeOfKey('A'), 0x1E);
    EXPECT_EQ(vn_keys::scanCodeOfKey('L'), 0x26);
    EXPECT_EQ(vn_keys::scanCodeOfKey('Z'), 0x2C);
    EXPECT_EQ(vn_keys::scanCodeOfKey('M'), 0x32);
    EXPECT_EQ(vn_keys::scanCodeOfKey(VK_OEM_COMMA), 0x33);
    EXPECT_EQ(vn_keys::scanCodeOfKey(VK_F1), 0x3B);
    EXPECT_EQ(vn_keys::scanCodeOfKey(VK_F12), 0x58);
    EXPECT_EQ(vn_keys::scanCodeOfKey(VK_F24), 0);
}

} // namespace
