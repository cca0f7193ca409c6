#include "vn_keys.h"

#include <QKeyEvent>

#include <gtest/gtest.h>

#include <string>
#include <vector>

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

struct NativeCase {
    const char* platform;
    std::uint32_t nativeScanCode;
    int qtKey;
    Qt::KeyboardModifiers modifiers;
    std::uint16_t key;
    std::uint16_t scanCode;
};

const NativeCase nativeCases[] = {
    // X keycodes are the Linux input codes + 8: the physical key whatever the layout.
    {"xcb", 24, Qt::Key_Q, Qt::NoModifier, 'Q', 16},
    {"xcb", 10, Qt::Key_1, Qt::NoModifier, '1', 2},
    {"xcb", 52, Qt::Key_Z, Qt::NoModifier, 'Z', 44},
    // German layout: the key at the US Z types Y and the one at the US Y types Z.
    {"xcb", 52, Qt::Key_Y, Qt::NoModifier, 'Y', 44},
    {"xcb", 29, Qt::Key_Z, Qt::ShiftModifier, 'Z', 21},
    // AZERTY: A at the US Q, & on the 1 key, and a key whose character has no
    // virtual key takes that of its US counterpart.
    {"xcb", 24, Qt::Key_A, Qt::NoModifier, 'A', 16},
    {"xcb", 10, Qt::Key_Ampersand, Qt::NoModifier, '7', 2},
    {"xcb", 11, Qt::Key_Eacute, Qt::NoModifier, '2', 3},
    {"xcb", 47, Qt::Key_Odiaeresis, Qt::NoModifier, VK_OEM_1, 0x27},
    // Wayland reports the same codes.
    {"wayland", 38, Qt::Key_Q, Qt::NoModifier, 'Q', 30},
    {"wayland-egl", 59, Qt::Key_Comma, Qt::NoModifier, VK_OEM_COMMA, 0x33},
    // Numeric pad, function keys, and extended keys (the code after E0).
    {"xcb", 79, Qt::Key_7, Qt::KeypadModifier, VK_NUMPAD7, 0x47},
    {"xcb", 75, Qt::Key_F9, Qt::NoModifier, VK_F9, 0x43},
    {"xcb", 96, Qt::Key_F12, Qt::NoModifier, VK_F12, 0x58},
    {"xcb", 104, Qt::Key_Enter, Qt::KeypadModifier, VK_RETURN, 0x1C},
    {"xcb", 111, Qt::Key_Up, Qt::NoModifier, VK_UP, 0x48},
    {"xcb", 119, Qt::Key_Delete, Qt::NoModifier, VK_DELETE, 0x53},
    // No usable native code: the US layout's code of the virtual key.
    {"xcb", 0, Qt::Key_Q, Qt::NoModifier, 'Q', 16},
    {"xcb", 8, Qt::Key_Z, Qt::NoModifier, 'Z', 44},
    {"xcb", 92, Qt::Key_M, Qt::NoModifier, 'M', 0x32},
    {"xcb", 0, Qt::Key_Eacute, Qt::NoModifier, 0, 0},
    {"offscreen", 52, Qt::Key_Y, Qt::NoModifier, 'Y', 21},
    {"", 24, Qt::Key_A, Qt::NoModifier, 'A', 30},
};

TEST(Keys, NativeScanCodesNameThePhysicalKey) {
    for (const NativeCase& c : nativeCases) {
        const QKeyEvent event(QEvent::KeyPress, c.qtKey, c.modifiers, c.nativeScanCode, 0, 0);
        const vn_keys::Tvn_key mapped = vn_keys::mapKeyEvent(event, c.platform);
        EXPECT_EQ(mapped.Key, c.key) << c.platform << " " << c.nativeScanCode;
        EXPECT_EQ(mapped.ScanCode, c.scanCode) << c.platform << " " << c.nativeScanCode;
        EXPECT_EQ(mapped.Shift, vn_keys::shiftState(c.modifiers)) << c.platform << " " << c.nativeScanCode;
    }
}

TEST(Keys, TheRunningPlatformDecidesWhetherNativeCodesCount) {
    // Tests run offscreen, whose events carry no keyboard's codes.
    const QKeyEvent event(QEvent::KeyPress, Qt::Key_Y, Qt::NoModifier, 52, 0, 0);
    EXPECT_EQ(vn_keys::mapKeyEvent(event).ScanCode, 21);
    const QKeyEvent synthetic(QEvent::KeyPress, Qt::Key_1, Qt::NoModifier);
    EXPECT_EQ(vn_keys::mapKeyEvent(synthetic).ScanCode, 2);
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
    EXPECT_EQ(vn_keys::keyOfChar('q').ScanCode, 0x10);
    EXPECT_EQ(vn_keys::keyOfChar('<').ScanCode, 0x33);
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

TEST(Keys, KeyOfScanCodeInvertsTheLetterDigitAndPunctuationKeys) {
    const std::string keys = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::vector<std::uint16_t> virtualKeys(keys.begin(), keys.end());
    for (std::uint16_t key : {VK_OEM_1, VK_OEM_PLUS, VK_OEM_COMMA, VK_OEM_MINUS, VK_OEM_PERIOD, VK_OEM_2,
                              VK_OEM_3, VK_OEM_4, VK_OEM_5, VK_OEM_6, VK_OEM_7, VK_OEM_102})
        virtualKeys.push_back(key);
    for (const std::uint16_t key : virtualKeys)
        EXPECT_EQ(vn_keys::keyOfScanCode(vn_keys::scanCodeOfKey(key)), key) << key;
    // Keys that always have a virtual key of their own are left out.
    for (const int scanCode : {0x00, 0x01, 0x1C, 0x39, 0x3B, 0x48, 0x52, 0x5B, 0xFF})
        EXPECT_EQ(vn_keys::keyOfScanCode(static_cast<std::uint16_t>(scanCode)), 0) << scanCode;
}

} // namespace
