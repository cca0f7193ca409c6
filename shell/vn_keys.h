// Keyboard and mouse state in the terms the views are written in: Windows
// virtual-key codes and an LCL-like shift state.
#pragma once

#include <Qt>

#include <cstdint>
#include <string_view>

class QKeyEvent;

// ---- Shift state (bit set) --------------------------------------------------
using TShiftState = std::uint32_t;
inline constexpr TShiftState ssShift = 1u << 0;
inline constexpr TShiftState ssAlt = 1u << 1;
inline constexpr TShiftState ssCtrl = 1u << 2;
inline constexpr TShiftState ssLeft = 1u << 3;
inline constexpr TShiftState ssRight = 1u << 4;
inline constexpr TShiftState ssMiddle = 1u << 5;
inline constexpr TShiftState ssDouble = 1u << 6;
inline constexpr TShiftState ssMeta = 1u << 7;
inline constexpr TShiftState ssExtra1 = 1u << 8;
inline constexpr TShiftState ssExtra2 = 1u << 9;
// The keyboard part of a shift state.
inline constexpr TShiftState ssModifiers = ssShift | ssAlt | ssCtrl | ssMeta;

enum TMouseButton { mbLeft, mbRight, mbMiddle, mbExtra1, mbExtra2 };

// ---- Windows virtual-key codes ------------------------------------------------
// Letters and digits are their upper-case ASCII codes ('A' = 65, '0' = 48).
inline constexpr std::uint16_t VK_LBUTTON = 0x01;
inline constexpr std::uint16_t VK_RBUTTON = 0x02;
inline constexpr std::uint16_t VK_MBUTTON = 0x04;
inline constexpr std::uint16_t VK_BACK = 0x08;
inline constexpr std::uint16_t VK_TAB = 0x09;
inline constexpr std::uint16_t VK_CLEAR = 0x0C;
inline constexpr std::uint16_t VK_RETURN = 0x0D;
inline constexpr std::uint16_t VK_SHIFT = 0x10;
inline constexpr std::uint16_t VK_CONTROL = 0x11;
inline constexpr std::uint16_t VK_MENU = 0x12;
inline constexpr std::uint16_t VK_PAUSE = 0x13;
inline constexpr std::uint16_t VK_CAPITAL = 0x14;
inline constexpr std::uint16_t VK_ESCAPE = 0x1B;
inline constexpr std::uint16_t VK_SPACE = 0x20;
inline constexpr std::uint16_t VK_PRIOR = 0x21;
inline constexpr std::uint16_t VK_NEXT = 0x22;
inline constexpr std::uint16_t VK_END = 0x23;
inline constexpr std::uint16_t VK_HOME = 0x24;
inline constexpr std::uint16_t VK_LEFT = 0x25;
inline constexpr std::uint16_t VK_UP = 0x26;
inline constexpr std::uint16_t VK_RIGHT = 0x27;
inline constexpr std::uint16_t VK_DOWN = 0x28;
inline constexpr std::uint16_t VK_SELECT = 0x29;
inline constexpr std::uint16_t VK_PRINT = 0x2A;
inline constexpr std::uint16_t VK_EXECUTE = 0x2B;
inline constexpr std::uint16_t VK_SNAPSHOT = 0x2C;
inline constexpr std::uint16_t VK_INSERT = 0x2D;
inline constexpr std::uint16_t VK_DELETE = 0x2E;
inline constexpr std::uint16_t VK_HELP = 0x2F;
inline constexpr std::uint16_t VK_0 = 0x30; // '0'..'9' = 0x30..0x39
inline constexpr std::uint16_t VK_A = 0x41; // 'A'..'Z' = 0x41..0x5A
inline constexpr std::uint16_t VK_LWIN = 0x5B;
inline constexpr std::uint16_t VK_RWIN = 0x5C;
inline constexpr std::uint16_t VK_APPS = 0x5D;
inline constexpr std::uint16_t VK_NUMPAD0 = 0x60; // ..VK_NUMPAD9 = 0x69
inline constexpr std::uint16_t VK_NUMPAD1 = 0x61;
inline constexpr std::uint16_t VK_NUMPAD2 = 0x62;
inline constexpr std::uint16_t VK_NUMPAD3 = 0x63;
inline constexpr std::uint16_t VK_NUMPAD4 = 0x64;
inline constexpr std::uint16_t VK_NUMPAD5 = 0x65;
inline constexpr std::uint16_t VK_NUMPAD6 = 0x66;
inline constexpr std::uint16_t VK_NUMPAD7 = 0x67;
inline constexpr std::uint16_t VK_NUMPAD8 = 0x68;
inline constexpr std::uint16_t VK_NUMPAD9 = 0x69;
inline constexpr std::uint16_t VK_MULTIPLY = 0x6A;
inline constexpr std::uint16_t VK_ADD = 0x6B;
inline constexpr std::uint16_t VK_SEPARATOR = 0x6C;
inline constexpr std::uint16_t VK_SUBTRACT = 0x6D;
inline constexpr std::uint16_t VK_DECIMAL = 0x6E;
inline constexpr std::uint16_t VK_DIVIDE = 0x6F;
inline constexpr std::uint16_t VK_F1 = 0x70; // ..VK_F24 = 0x87
inline constexpr std::uint16_t VK_F2 = 0x71;
inline constexpr std::uint16_t VK_F3 = 0x72;
inline constexpr std::uint16_t VK_F4 = 0x73;
inline constexpr std::uint16_t VK_F5 = 0x74;
inline constexpr std::uint16_t VK_F6 = 0x75;
inline constexpr std::uint16_t VK_F7 = 0x76;
inline constexpr std::uint16_t VK_F8 = 0x77;
inline constexpr std::uint16_t VK_F9 = 0x78;
inline constexpr std::uint16_t VK_F10 = 0x79;
inline constexpr std::uint16_t VK_F11 = 0x7A;
inline constexpr std::uint16_t VK_F12 = 0x7B;
inline constexpr std::uint16_t VK_F24 = 0x87;
inline constexpr std::uint16_t VK_NUMLOCK = 0x90;
inline constexpr std::uint16_t VK_SCROLL = 0x91;
inline constexpr std::uint16_t VK_OEM_1 = 0xBA;      // ;:
inline constexpr std::uint16_t VK_OEM_PLUS = 0xBB;   // =+
inline constexpr std::uint16_t VK_OEM_COMMA = 0xBC;  // ,<
inline constexpr std::uint16_t VK_OEM_MINUS = 0xBD;  // -_
inline constexpr std::uint16_t VK_OEM_PERIOD = 0xBE; // .>
inline constexpr std::uint16_t VK_OEM_2 = 0xBF;      // /?
inline constexpr std::uint16_t VK_OEM_3 = 0xC0;      // `~
inline constexpr std::uint16_t VK_OEM_4 = 0xDB;      // [{
inline constexpr std::uint16_t VK_OEM_5 = 0xDC;      // \|
inline constexpr std::uint16_t VK_OEM_6 = 0xDD;      // ]}
inline constexpr std::uint16_t VK_OEM_7 = 0xDE;      // '"
inline constexpr std::uint16_t VK_OEM_102 = 0xE2;    // <> of the ISO keyboard

namespace vn_keys {

struct Tvn_key {
    std::uint16_t Key = 0;      // virtual-key code, 0 when the key has none
    TShiftState Shift = 0;      // modifiers held (ssShift, ssCtrl, ssAlt, ssMeta)
    std::uint16_t ScanCode = 0; // set-1 scan code of the physical key, 0 when unknown
};

// The virtual-key code, shift state and scan code of a Qt key event; every view
// maps its keys through this. The scan code names the physical key whatever the
// layout (the key at the US Q types A on AZERTY and still gives 16); a key that
// types a character without a virtual key of its own (é on AZERTY) gets the
// virtual key of its US counterpart. The one-argument form asks the running
// platform (QGuiApplication::platformName).
Tvn_key mapKeyEvent(const QKeyEvent& event);
Tvn_key mapKeyEvent(const QKeyEvent& event, std::string_view platform);
// The set-1 scan code of a key event's native scan code on a platform: on xcb and
// wayland that is the X keycode, the Linux input (evdev) code + 8; 0 for other
// platforms, no code (synthetic events) and keys without a set-1 code.
std::uint16_t scanCodeOfNative(std::string_view platform, std::uint32_t nativeScanCode);
// The same from the parts of a key event (Qt::Key value and its modifiers; the
// keypad modifier selects the numeric-pad codes). Shifted symbols map to the key
// that carries them on a US keyboard ('!' -> '1').
std::uint16_t virtualKey(int qtKey, Qt::KeyboardModifiers modifiers);

// Modifier and mouse-button bits of a shift state.
TShiftState shiftState(Qt::KeyboardModifiers modifiers, Qt::MouseButtons buttons = Qt::NoButton);
// The modifiers held right now (the keyboard state at the moment of asking).
TShiftState keyboardShiftState();
// Qt button -> LCL button (anything else counts as the left one).
TMouseButton mouseButton(Qt::MouseButton button);

// US keyboard layout: the virtual key, shift and scan code that type a character
// ({0, 0, 0} when none does), the set-1 scan code of a virtual key (0 when
// unknown), and the virtual key of a letter, digit or punctuation key's scan code
// (0 for any other code).
Tvn_key keyOfChar(char c);
std::uint16_t scanCodeOfKey(std::uint16_t virtualKey);
std::uint16_t keyOfScanCode(std::uint16_t scanCode);

} // namespace vn_keys
