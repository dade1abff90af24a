#include "keycodetable.h"

#include <Qt>

#include <array>

#include <X11/keysym.h>

namespace quorvi {

namespace {

struct KeyEntry {
    quint16 code;
    unsigned long keysym;
    int qtKey;
    char letter; // non-zero for the letter keys, whose names are shown
};

constexpr std::array kKeys{
    KeyEntry{0, XK_a, Qt::Key_A, 'A'},
    KeyEntry{1, XK_s, Qt::Key_S, 'S'},
    KeyEntry{2, XK_d, Qt::Key_D, 'D'},
    KeyEntry{3, XK_f, Qt::Key_F, 'F'},
    KeyEntry{4, XK_h, Qt::Key_H, 'H'},
    KeyEntry{5, XK_g, Qt::Key_G, 'G'},
    KeyEntry{6, XK_z, Qt::Key_Z, 'Z'},
    KeyEntry{7, XK_x, Qt::Key_X, 'X'},
    KeyEntry{8, XK_c, Qt::Key_C, 'C'},
    KeyEntry{9, XK_v, Qt::Key_V, 'V'},
    KeyEntry{11, XK_b, Qt::Key_B, 'B'},
    KeyEntry{12, XK_q, Qt::Key_Q, 'Q'},
    KeyEntry{13, XK_w, Qt::Key_W, 'W'},
    KeyEntry{14, XK_e, Qt::Key_E, 'E'},
    KeyEntry{15, XK_r, Qt::Key_R, 'R'},
    KeyEntry{16, XK_y, Qt::Key_Y, 'Y'},
    KeyEntry{17, XK_t, Qt::Key_T, 'T'},
    KeyEntry{18, XK_1, Qt::Key_1, 0},
    KeyEntry{19, XK_2, Qt::Key_2, 0},
    KeyEntry{20, XK_3, Qt::Key_3, 0},
    KeyEntry{21, XK_4, Qt::Key_4, 0},
    KeyEntry{22, XK_6, Qt::Key_6, 0},
    KeyEntry{23, XK_5, Qt::Key_5, 0},
    KeyEntry{24, XK_equal, Qt::Key_Equal, 0},
    KeyEntry{25, XK_9, Qt::Key_9, 0},
    KeyEntry{26, XK_7, Qt::Key_7, 0},
    KeyEntry{27, XK_minus, Qt::Key_Minus, 0},
    KeyEntry{28, XK_8, Qt::Key_8, 0},
    KeyEntry{29, XK_0, Qt::Key_0, 0},
    KeyEntry{30, XK_bracketright, Qt::Key_BracketRight, 0},
    KeyEntry{31, XK_o, Qt::Key_O, 'O'},
    KeyEntry{32, XK_u, Qt::Key_U, 'U'},
    KeyEntry{33, XK_bracketleft, Qt::Key_BracketLeft, 0},
    KeyEntry{34, XK_i, Qt::Key_I, 'I'},
    KeyEntry{35, XK_p, Qt::Key_P, 'P'},
    KeyEntry{36, XK_Return, Qt::Key_Return, 0},
    KeyEntry{37, XK_l, Qt::Key_L, 'L'},
    KeyEntry{38, XK_j, Qt::Key_J, 'J'},
    KeyEntry{39, XK_apostrophe, Qt::Key_Apostrophe, 0},
    KeyEntry{40, XK_k, Qt::Key_K, 'K'},
    KeyEntry{41, XK_semicolon, Qt::Key_Semicolon, 0},
    KeyEntry{42, XK_backslash, Qt::Key_Backslash, 0},
    KeyEntry{43, XK_comma, Qt::Key_Comma, 0},
    KeyEntry{44, XK_slash, Qt::Key_Slash, 0},
    KeyEntry{45, XK_n, Qt::Key_N, 'N'},
    KeyEntry{46, XK_m, Qt::Key_M, 'M'},
    KeyEntry{47, XK_period, Qt::Key_Period, 0},
    KeyEntry{48, XK_Tab, Qt::Key_Tab, 0},
    KeyEntry{49, XK_space, Qt::Key_Space, 0},
    KeyEntry{50, XK_grave, Qt::Key_QuoteLeft, 0},
    KeyEntry{51, XK_BackSpace, Qt::Key_Backspace, 0},
    KeyEntry{53, XK_Escape, Qt::Key_Escape, 0},
    KeyEntry{55, XK_Super_L, Qt::Key_Meta, 0},
    KeyEntry{56, XK_Shift_L, Qt::Key_Shift, 0},
    KeyEntry{58, XK_Alt_L, Qt::Key_Alt, 0},
    KeyEntry{59, XK_Control_L, Qt::Key_Control, 0},
    KeyEntry{96, XK_F5, Qt::Key_F5, 0},
    KeyEntry{97, XK_F6, Qt::Key_F6, 0},
    KeyEntry{98, XK_F7, Qt::Key_F7, 0},
    KeyEntry{99, XK_F3, Qt::Key_F3, 0},
    KeyEntry{100, XK_F8, Qt::Key_F8, 0},
    KeyEntry{101, XK_F9, Qt::Key_F9, 0},
    KeyEntry{103, XK_F11, Qt::Key_F11, 0},
    KeyEntry{109, XK_F10, Qt::Key_F10, 0},
    KeyEntry{111, XK_F12, Qt::Key_F12, 0},
    KeyEntry{115, XK_Home, Qt::Key_Home, 0},
    KeyEntry{116, XK_Prior, Qt::Key_PageUp, 0},
    KeyEntry{117, XK_Delete, Qt::Key_Delete, 0},
    KeyEntry{118, XK_F4, Qt::Key_F4, 0},
    KeyEntry{119, XK_End, Qt::Key_End, 0},
    KeyEntry{120, XK_F2, Qt::Key_F2, 0},
    KeyEntry{121, XK_Next, Qt::Key_PageDown, 0},
    KeyEntry{122, XK_F1, Qt::Key_F1, 0},
    KeyEntry{123, XK_Left, Qt::Key_Left, 0},
    KeyEntry{124, XK_Right, Qt::Key_Right, 0},
    KeyEntry{125, XK_Down, Qt::Key_Down, 0},
    KeyEntry{126, XK_Up, Qt::Key_Up, 0},
};

} // namespace

std::optional<unsigned long> keysymForVirtualKey(quint16 code)
{
    for (const KeyEntry &entry : kKeys) {
        if (entry.code == code)
            return entry.keysym;
    }
    return std::nullopt;
}

std::optional<quint16> virtualKeyForQtKey(int qtKey)
{
    // The right-hand and alternative names of the modifier keys.
    switch (qtKey) {
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
        return VirtualKey::kCommand;
    case Qt::Key_AltGr:
        return VirtualKey::kOption;
    case Qt::Key_Enter:
        return quint16(36);
    case Qt::Key_Backtab:
        return quint16(48);
    default:
        break;
    }
    for (const KeyEntry &entry : kKeys) {
        if (entry.qtKey == qtKey)
            return entry.code;
    }
    return std::nullopt;
}

std::optional<quint16> virtualKeyForKeysym(unsigned long keysym)
{
    // Keys seen on the keyboard report their unshifted keysym; the right-hand
    // modifiers share the left-hand codes.
    switch (keysym) {
    case XK_Super_R:
        return VirtualKey::kCommand;
    case XK_Shift_R:
        return VirtualKey::kShift;
    case XK_Alt_R:
        return VirtualKey::kOption;
    case XK_Control_R:
        return VirtualKey::kControl;
    case XK_KP_Enter:
        return quint16(36);
    default:
        break;
    }
    for (const KeyEntry &entry : kKeys) {
        if (entry.keysym == keysym)
            return entry.code;
    }
    return std::nullopt;
}

QString virtualKeyName(quint16 code)
{
    for (const KeyEntry &entry : kKeys) {
        if (entry.code == code && entry.letter != 0)
            return QString(QLatin1Char(entry.letter));
    }
    return QStringLiteral("Key") + QString::number(code);
}

} // namespace quorvi
