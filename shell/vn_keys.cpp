/*
 * Translates Qt key and mouse input into Windows virtual-key codes, set-1 scan codes and
 * shift-state bits, using US-layout tables for characters. mapKeyEvent joins the parts: virtualKey
 * from the Qt key and modifiers, shiftState from the modifiers, and a scan code from the native X
 * keycode when the platform gives one. Each side then fills in the other: without a native code
 * the scan code comes from scanCodeOfKey, and a key Qt gives no virtual key gets one back through
 * keyOfScanCode. keyOfScanCode inverts scanCodeOfKey by search, so the two stay consistent;
 * nothing is kept between calls.
 */
#include "vn_keys.h"

#include <QGuiApplication>
#include <QKeyEvent>

namespace vn_keys {

namespace {

// Printable ASCII of a US keyboard: the key that carries the character, and
// whether Shift types it.
Tvn_key symbolKey(int c) {
    // Upper-case letters need Shift, lower-case ones map to the same code without it, and digits
    // are their own codes: 'q' gives {'Q', 0}, '%' gives {'5', ssShift}.
    if (c >= 'A' && c <= 'Z')
        return {static_cast<std::uint16_t>(c), ssShift};
    if (c >= 'a' && c <= 'z')
        return {static_cast<std::uint16_t>(c - 'a' + 'A'), 0};
    if (c >= '0' && c <= '9')
        return {static_cast<std::uint16_t>(c), 0};
    switch (c) {
    case ' ':
        return {VK_SPACE, 0};
    case '!':
        return {'1', ssShift};
    case '@':
        return {'2', ssShift};
    case '#':
        return {'3', ssShift};
    case '$':
        return {'4', ssShift};
    case '%':
        return {'5', ssShift};
    case '^':
        return {'6', ssShift};
    case '&':
        return {'7', ssShift};
    case '*':
        return {'8', ssShift};
    case '(':
        return {'9', ssShift};
    case ')':
        return {'0', ssShift};
    case '-':
        return {VK_OEM_MINUS, 0};
    case '_':
        return {VK_OEM_MINUS, ssShift};
    case '=':
        return {VK_OEM_PLUS, 0};
    case '+':
        return {VK_OEM_PLUS, ssShift};
    case '[':
        return {VK_OEM_4, 0};
    case '{':
        return {VK_OEM_4, ssShift};
    case ']':
        return {VK_OEM_6, 0};
    case '}':
        return {VK_OEM_6, ssShift};
    case '\\':
        return {VK_OEM_5, 0};
    case '|':
        return {VK_OEM_5, ssShift};
    case ';':
        return {VK_OEM_1, 0};
    case ':':
        return {VK_OEM_1, ssShift};
    case '\'':
        return {VK_OEM_7, 0};
    case '"':
        return {VK_OEM_7, ssShift};
    case ',':
        return {VK_OEM_COMMA, 0};
    case '<':
        return {VK_OEM_COMMA, ssShift};
    case '.':
        return {VK_OEM_PERIOD, 0};
    case '>':
        return {VK_OEM_PERIOD, ssShift};
    case '/':
        return {VK_OEM_2, 0};
    case '?':
        return {VK_OEM_2, ssShift};
    case '`':
        return {VK_OEM_3, 0};
    case '~':
        return {VK_OEM_3, ssShift};
    case '\t':
        return {VK_TAB, 0};
    // Both line ends type Return.
    case '\r':
    case '\n':
        return {VK_RETURN, 0};
    case '\b':
        return {VK_BACK, 0};
    case 27:
        return {VK_ESCAPE, 0};
    // Anything else, bytes above 127 included, has no key; the scan code stays 0 here and
    // keyOfChar fills it in.
    default:
        return {0, 0};
    }
}

std::uint16_t keypadKey(int qtKey) {
    // Qt's digit keys are contiguous, so Key_7 gives VK_NUMPAD0 + 7 = 0x67.
    if (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9)
        return static_cast<std::uint16_t>(VK_NUMPAD0 + (qtKey - Qt::Key_0));
    switch (qtKey) {
    case Qt::Key_Asterisk:
        return VK_MULTIPLY;
    case Qt::Key_Plus:
        return VK_ADD;
    case Qt::Key_Minus:
        return VK_SUBTRACT;
    case Qt::Key_Slash:
        return VK_DIVIDE;
    // The keypad's period and comma both give VK_DECIMAL.
    case Qt::Key_Period:
    case Qt::Key_Comma:
        return VK_DECIMAL;
    // 0 sends virtualKey on to the general mapping, e.g. keypad Enter to VK_RETURN.
    default:
        return 0;
    }
}

} // namespace

std::uint16_t virtualKey(int qtKey, Qt::KeyboardModifiers modifiers) {
    // Keypad codes are tried only when Qt marks the key as from the keypad; keypad keys without a
    // code here, such as Enter or Home, take the ordinary path.
    if (modifiers & Qt::KeypadModifier) {
        if (const std::uint16_t key = keypadKey(qtKey))
            return key;
    }
    // Qt's F1 to F24 run in the same order as the virtual keys, so Key_F5 gives 0x70 + 4 = 0x74.
    if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F24)
        return static_cast<std::uint16_t>(VK_F1 + (qtKey - Qt::Key_F1));
    switch (qtKey) {
    case Qt::Key_Backspace:
        return VK_BACK;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        return VK_TAB;
    case Qt::Key_Clear:
        return VK_CLEAR;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return VK_RETURN;
    case Qt::Key_Shift:
        return VK_SHIFT;
    case Qt::Key_Control:
        return VK_CONTROL;
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
        return VK_MENU;
    case Qt::Key_Pause:
        return VK_PAUSE;
    case Qt::Key_CapsLock:
        return VK_CAPITAL;
    case Qt::Key_Escape:
        return VK_ESCAPE;
    case Qt::Key_Space:
        return VK_SPACE;
    case Qt::Key_PageUp:
        return VK_PRIOR;
    case Qt::Key_PageDown:
        return VK_NEXT;
    case Qt::Key_End:
        return VK_END;
    case Qt::Key_Home:
        return VK_HOME;
    case Qt::Key_Left:
        return VK_LEFT;
    case Qt::Key_Up:
        return VK_UP;
    case Qt::Key_Right:
        return VK_RIGHT;
    case Qt::Key_Down:
        return VK_DOWN;
    case Qt::Key_Select:
        return VK_SELECT;
    case Qt::Key_Printer:
        return VK_PRINT;
    case Qt::Key_Execute:
        return VK_EXECUTE;
    case Qt::Key_Print:
        return VK_SNAPSHOT;
    case Qt::Key_Insert:
        return VK_INSERT;
    case Qt::Key_Delete:
        return VK_DELETE;
    case Qt::Key_Help:
        return VK_HELP;
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
        return VK_LWIN;
    case Qt::Key_Super_R:
        return VK_RWIN;
    case Qt::Key_Menu:
        return VK_APPS;
    case Qt::Key_NumLock:
        return VK_NUMLOCK;
    case Qt::Key_ScrollLock:
        return VK_SCROLL;
    default:
        break;
    }
    // Qt gives printable ASCII keys their character code, letters in upper case, so symbols go
    // through the US table: Key_Exclam ('!') gives '1'. Other keys, such as é, get 0 here and a
    // key from the scan code in mapKeyEvent.
    if (qtKey >= 0x20 && qtKey <= 0x7E)
        return symbolKey(qtKey).Key;
    return 0;
}

TShiftState shiftState(Qt::KeyboardModifiers modifiers, Qt::MouseButtons buttons) {
    // ssDouble is never set here; only modifier and button bits.
    TShiftState state = 0;
    if (modifiers & Qt::ShiftModifier)
        state |= ssShift;
    if (modifiers & Qt::ControlModifier)
        state |= ssCtrl;
    if (modifiers & Qt::AltModifier)
        state |= ssAlt;
    if (modifiers & Qt::MetaModifier)
        state |= ssMeta;
    // Button bits come only from the caller's buttons; the default passes none.
    if (buttons & Qt::LeftButton)
        state |= ssLeft;
    if (buttons & Qt::RightButton)
        state |= ssRight;
    if (buttons & Qt::MiddleButton)
        state |= ssMiddle;
    if (buttons & Qt::BackButton)
        state |= ssExtra1;
    if (buttons & Qt::ForwardButton)
        state |= ssExtra2;
    return state;
}

std::uint16_t scanCodeOfNative(std::string_view platform, std::uint32_t nativeScanCode) {
    // Both X servers' keycode sets (evdev and the older xfree86 one) agree on the
    // letter and digit block; Qt's wayland plugin reports the evdev code + 8 too.
    if (platform != "xcb" && !platform.starts_with("wayland"))
        return 0;
    // Synthetic events carry 0, and X keycodes start above 8, so nothing at or below 8 names a
    // key.
    if (nativeScanCode <= 8)
        return 0;
    // Example: X keycode 38 gives code 30 = 0x1E, the set-1 code of A, as scanCodeOfKey('A') also
    // gives.
    const std::uint32_t code = nativeScanCode - 8;
    // Escape to F12, the main block and the numeric pad are the set-1 codes
    // themselves (84 is not assigned).
    if (code <= 88 && code != 84)
        return static_cast<std::uint16_t>(code);
    // Extended keys: the code that follows the E0 prefix.
    static constexpr struct {
        std::uint32_t code;
        std::uint16_t scanCode;
    } extended[] = {
        {96, 0x1C},  // numeric-pad Enter
        {97, 0x1D},  // right Ctrl
        {98, 0x35},  // numeric-pad divide
        {100, 0x38}, // right Alt
        {102, 0x47}, // Home
        {103, 0x48}, // Up
        {104, 0x49}, // Page Up
        {105, 0x4B}, // Left
        {106, 0x4D}, // Right
        {107, 0x4F}, // End
        {108, 0x50}, // Down
        {109, 0x51}, // Page Down
        {110, 0x52}, // Insert
        {111, 0x53}, // Delete
        {125, 0x5B}, // left Windows key
        {126, 0x5C}, // right Windows key
        {127, 0x5D}, // menu key
    };
    // Linear search; the E0 prefix is dropped, so right Ctrl gives the same 0x1D as left Ctrl and
    // Home the same 0x47 as keypad 7. Codes not listed give 0.
    for (const auto& key : extended) {
        if (key.code == code)
            return key.scanCode;
    }
    return 0;
}

Tvn_key mapKeyEvent(const QKeyEvent& event, std::string_view platform) {
    // The shift state carries only modifiers; buttons are not asked for.
    Tvn_key mapped{virtualKey(event.key(), event.modifiers()), shiftState(event.modifiers()), 0};
    mapped.ScanCode = scanCodeOfNative(platform, event.nativeScanCode());
    // The native code comes first because it names the physical key whatever the layout; without
    // one (other platforms, synthetic events) the US table derives it from the virtual key.
    if (mapped.ScanCode == 0)
        mapped.ScanCode = scanCodeOfKey(mapped.Key);
    else if (mapped.Key == 0)
        mapped.Key = keyOfScanCode(mapped.ScanCode);
    return mapped;
}

Tvn_key mapKeyEvent(const QKeyEvent& event) {
    // The platform name is asked on each call; the std::string lives until the call returns.
    const QString platform = QGuiApplication::platformName();
    return mapKeyEvent(event, platform.toStdString());
}

TShiftState keyboardShiftState() {
    return shiftState(QGuiApplication::queryKeyboardModifiers());
}

TMouseButton mouseButton(Qt::MouseButton button) {
    switch (button) {
    case Qt::RightButton:
        return mbRight;
    case Qt::MiddleButton:
        return mbMiddle;
    case Qt::BackButton:
        return mbExtra1;
    case Qt::ForwardButton:
        return mbExtra2;
    // Qt::LeftButton and every button not listed give mbLeft.
    default:
        return mbLeft;
    }
}

Tvn_key keyOfChar(char c) {
    // The cast keeps bytes above 127 positive so they reach symbolKey's default; scanCodeOfKey(0)
    // is 0, so they give {0, 0, 0}.
    Tvn_key key = symbolKey(static_cast<unsigned char>(c));
    key.ScanCode = scanCodeOfKey(key.Key);
    return key;
}

std::uint16_t keyOfScanCode(std::uint16_t scanCode) {
    if (scanCode == 0)
        return 0;
    const auto matches = [scanCode](int key) {
        return scanCodeOfKey(static_cast<std::uint16_t>(key)) == scanCode;
    };
    // Each candidate is run through scanCodeOfKey, letters and digits before punctuation, and the
    // first match wins: 0x10 gives 'Q'. Codes of keypad, navigation or modifier keys give 0
    // because those virtual keys are not searched.
    for (int key = '0'; key <= 'Z'; ++key) {
        if (matches(key))
            return static_cast<std::uint16_t>(key);
    }
    for (int key = VK_OEM_1; key <= VK_OEM_102; ++key) {
        if (matches(key))
            return static_cast<std::uint16_t>(key);
    }
    return 0;
}

std::uint16_t scanCodeOfKey(std::uint16_t key) {
    // Set-1 make codes of a US keyboard, by rows.
    static const char* const rows[] = {"1234567890", "QWERTYUIOP", "ASDFGHJKL", "ZXCVBNM"};
    static const std::uint16_t firstCode[] = {0x02, 0x10, 0x1E, 0x2C};
    for (int row = 0; row < 4; ++row) {
        // Each row's codes run on from its first: 'E' is row 1, index 2, so 0x10 + 2 = 0x12.
        for (int i = 0; rows[row][i] != 0; ++i) {
            if (key == static_cast<unsigned char>(rows[row][i]))
                return static_cast<std::uint16_t>(firstCode[row] + i);
        }
    }
    // F1 to F10 are 0x3B to 0x44; F11 and F12 have separate codes below.
    if (key >= VK_F1 && key <= VK_F1 + 9)
        return static_cast<std::uint16_t>(0x3B + (key - VK_F1));
    switch (key) {
    case VK_ESCAPE:
        return 0x01;
    case VK_OEM_MINUS:
        return 0x0C;
    case VK_OEM_PLUS:
        return 0x0D;
    case VK_BACK:
        return 0x0E;
    case VK_TAB:
        return 0x0F;
    case VK_OEM_4:
        return 0x1A;
    case VK_OEM_6:
        return 0x1B;
    case VK_RETURN:
        return 0x1C;
    case VK_CONTROL:
        return 0x1D;
    case VK_OEM_1:
        return 0x27;
    case VK_OEM_7:
        return 0x28;
    case VK_OEM_3:
        return 0x29;
    case VK_SHIFT:
        return 0x2A;
    case VK_OEM_5:
        return 0x2B;
    case VK_OEM_COMMA:
        return 0x33;
    case VK_OEM_PERIOD:
        return 0x34;
    case VK_OEM_2:
        return 0x35;
    case VK_MULTIPLY:
        return 0x37;
    case VK_MENU:
        return 0x38;
    case VK_SPACE:
        return 0x39;
    case VK_CAPITAL:
        return 0x3A;
    case VK_NUMLOCK:
        return 0x45;
    case VK_SCROLL:
        return 0x46;
    // Keypad digits share codes with the navigation keys, whose E0 prefix is not kept.
    case VK_NUMPAD7:
    case VK_HOME:
        return 0x47;
    case VK_NUMPAD8:
    case VK_UP:
        return 0x48;
    case VK_NUMPAD9:
    case VK_PRIOR:
        return 0x49;
    case VK_SUBTRACT:
        return 0x4A;
    case VK_NUMPAD4:
    case VK_LEFT:
        return 0x4B;
    case VK_NUMPAD5:
    case VK_CLEAR:
        return 0x4C;
    case VK_NUMPAD6:
    case VK_RIGHT:
        return 0x4D;
    case VK_ADD:
        return 0x4E;
    case VK_NUMPAD1:
    case VK_END:
        return 0x4F;
    case VK_NUMPAD2:
    case VK_DOWN:
        return 0x50;
    case VK_NUMPAD3:
    case VK_NEXT:
        return 0x51;
    case VK_NUMPAD0:
    case VK_INSERT:
        return 0x52;
    case VK_DECIMAL:
    case VK_DELETE:
        return 0x53;
    case VK_OEM_102:
        return 0x56;
    case VK_F11:
        return 0x57;
    case VK_F12:
        return 0x58;
    // Keys not listed, 0 included, have no code.
    default:
        return 0;
    }
}

} // namespace vn_keys
