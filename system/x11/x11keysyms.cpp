/*
 * Translates between virtual key codes, X keysyms and Qt keys, with the Qt key as the middle step.
 * One table pairs keysyms with Qt keys and is searched from either side, while keycodetable.h
 * supplies the step between Qt keys and virtual codes. A key unknown at either step gives an empty
 * result. The hotkey backend goes towards the keysym, the input monitor comes from it.
 */
#include "x11keysyms.h"

#include "keycodetable.h"

#include <Qt>

#include <array>

#include <X11/keysym.h>

namespace quorvi {

namespace {

// Both searches return the first match, so a second row with the same keysym or Qt key would never
// be found from that side. The numbers differ even for letters, XK_a being 0x61 and Qt::Key_A
// 0x41, so a cast cannot replace the table.
struct KeysymEntry {
    unsigned long keysym;
    int qtKey;
};

// The keysym each key of the virtual key table reports at its unshifted
// level.
constexpr std::array kKeysyms{
    KeysymEntry{XK_a, Qt::Key_A},
    KeysymEntry{XK_s, Qt::Key_S},
    KeysymEntry{XK_d, Qt::Key_D},
    KeysymEntry{XK_f, Qt::Key_F},
    KeysymEntry{XK_h, Qt::Key_H},
    KeysymEntry{XK_g, Qt::Key_G},
    KeysymEntry{XK_z, Qt::Key_Z},
    KeysymEntry{XK_x, Qt::Key_X},
    KeysymEntry{XK_c, Qt::Key_C},
    KeysymEntry{XK_v, Qt::Key_V},
    KeysymEntry{XK_b, Qt::Key_B},
    KeysymEntry{XK_q, Qt::Key_Q},
    KeysymEntry{XK_w, Qt::Key_W},
    KeysymEntry{XK_e, Qt::Key_E},
    KeysymEntry{XK_r, Qt::Key_R},
    KeysymEntry{XK_y, Qt::Key_Y},
    KeysymEntry{XK_t, Qt::Key_T},
    KeysymEntry{XK_1, Qt::Key_1},
    KeysymEntry{XK_2, Qt::Key_2},
    KeysymEntry{XK_3, Qt::Key_3},
    KeysymEntry{XK_4, Qt::Key_4},
    KeysymEntry{XK_6, Qt::Key_6},
    KeysymEntry{XK_5, Qt::Key_5},
    KeysymEntry{XK_equal, Qt::Key_Equal},
    KeysymEntry{XK_9, Qt::Key_9},
    KeysymEntry{XK_7, Qt::Key_7},
    KeysymEntry{XK_minus, Qt::Key_Minus},
    KeysymEntry{XK_8, Qt::Key_8},
    KeysymEntry{XK_0, Qt::Key_0},
    KeysymEntry{XK_bracketright, Qt::Key_BracketRight},
    KeysymEntry{XK_o, Qt::Key_O},
    KeysymEntry{XK_u, Qt::Key_U},
    KeysymEntry{XK_bracketleft, Qt::Key_BracketLeft},
    KeysymEntry{XK_i, Qt::Key_I},
    KeysymEntry{XK_p, Qt::Key_P},
    KeysymEntry{XK_Return, Qt::Key_Return},
    KeysymEntry{XK_l, Qt::Key_L},
    KeysymEntry{XK_j, Qt::Key_J},
    KeysymEntry{XK_apostrophe, Qt::Key_Apostrophe},
    KeysymEntry{XK_k, Qt::Key_K},
    KeysymEntry{XK_semicolon, Qt::Key_Semicolon},
    KeysymEntry{XK_backslash, Qt::Key_Backslash},
    KeysymEntry{XK_comma, Qt::Key_Comma},
    KeysymEntry{XK_slash, Qt::Key_Slash},
    KeysymEntry{XK_n, Qt::Key_N},
    KeysymEntry{XK_m, Qt::Key_M},
    KeysymEntry{XK_period, Qt::Key_Period},
    KeysymEntry{XK_Tab, Qt::Key_Tab},
    KeysymEntry{XK_space, Qt::Key_Space},
    KeysymEntry{XK_grave, Qt::Key_QuoteLeft},
    KeysymEntry{XK_BackSpace, Qt::Key_Backspace},
    KeysymEntry{XK_Escape, Qt::Key_Escape},
    KeysymEntry{XK_Super_L, Qt::Key_Meta},
    KeysymEntry{XK_Shift_L, Qt::Key_Shift},
    KeysymEntry{XK_Alt_L, Qt::Key_Alt},
    KeysymEntry{XK_Control_L, Qt::Key_Control},
    KeysymEntry{XK_F5, Qt::Key_F5},
    KeysymEntry{XK_F6, Qt::Key_F6},
    KeysymEntry{XK_F7, Qt::Key_F7},
    KeysymEntry{XK_F3, Qt::Key_F3},
    KeysymEntry{XK_F8, Qt::Key_F8},
    KeysymEntry{XK_F9, Qt::Key_F9},
    KeysymEntry{XK_F11, Qt::Key_F11},
    KeysymEntry{XK_F10, Qt::Key_F10},
    KeysymEntry{XK_F12, Qt::Key_F12},
    KeysymEntry{XK_Home, Qt::Key_Home},
    KeysymEntry{XK_Prior, Qt::Key_PageUp},
    KeysymEntry{XK_Delete, Qt::Key_Delete},
    KeysymEntry{XK_F4, Qt::Key_F4},
    KeysymEntry{XK_End, Qt::Key_End},
    KeysymEntry{XK_F2, Qt::Key_F2},
    KeysymEntry{XK_Next, Qt::Key_PageDown},
    KeysymEntry{XK_F1, Qt::Key_F1},
    KeysymEntry{XK_Left, Qt::Key_Left},
    KeysymEntry{XK_Right, Qt::Key_Right},
    KeysymEntry{XK_Down, Qt::Key_Down},
    KeysymEntry{XK_Up, Qt::Key_Up},
};

} // namespace

// Qt::Key_Shift leads to XK_Shift_L, as the table holds just the left-hand modifiers.
// Qt::Key_Enter has no row, so a code that maps to it would give nothing.
std::optional<unsigned long> keysymForVirtualKey(quint16 code)
{
    const auto qtKey = qtKeyForVirtualKey(code);
    if (!qtKey)
        return std::nullopt;
    for (const KeysymEntry &entry : kKeysyms) {
        if (entry.qtKey == *qtKey)
            return entry.keysym;
    }
    return std::nullopt;
}

std::optional<int> qtKeyForKeysym(unsigned long keysym)
{
    // Keys seen on the keyboard report their unshifted keysym; the right-hand
    // modifiers are the same keys to Qt.
    switch (keysym) {
    // Handled outside the table so that the search by Qt key keeps finding the left-hand keysym. A
    // row for XK_Super_R ahead of XK_Super_L would change what keysymForVirtualKey() returns for
    // Key_Meta.
    case XK_Super_R:
        return int(Qt::Key_Meta);
    case XK_Shift_R:
        return int(Qt::Key_Shift);
    case XK_Alt_R:
        return int(Qt::Key_Alt);
    case XK_Control_R:
        return int(Qt::Key_Control);
    // The keypad's Enter is a key of its own to Qt; the main one, XK_Return, becomes Key_Return
    // through the table.
    case XK_KP_Enter:
        return int(Qt::Key_Enter);
    default:
        break;
    }
    // Expects an unshifted keysym: XK_a is found, XK_A is not.
    for (const KeysymEntry &entry : kKeysyms) {
        if (entry.keysym == keysym)
            return entry.qtKey;
    }
    return std::nullopt;
}

// What the Qt key does not tell apart is lost here too: XK_Control_L and XK_Control_R give the
// same code.
std::optional<quint16> virtualKeyForKeysym(unsigned long keysym)
{
    const auto qtKey = qtKeyForKeysym(keysym);
    return qtKey ? virtualKeyForQtKey(*qtKey) : std::nullopt;
}

} // namespace quorvi
