/*
 * Translates between Qt keys and stored key codes by walking one constant table, in either
 * direction. Alternative Qt keys are folded onto one code before the table is searched, so the two
 * directions are not exact inverses: Enter becomes 36, and 36 comes back as Return. A key or code
 * the table lacks gives an empty optional, while naming a code still gives some text.
 */
#include "keycodetable.h"

#include <Qt>

#include <array>

namespace quorvi {

namespace {

// The letter doubles as a flag: zero sends virtualKeyName() to its numbered form.
struct KeyEntry {
    quint16 code;
    int qtKey;
    char letter; // non-zero for the letter keys, whose names are shown
};

// Codes follow key positions, not the alphabet or the digits, so 22 is the 6 key and 23 the 5 key.
// The searches return the first match, so a code or Qt key entered twice would hide its later
// entry. Gaps such as 10 are codes without an entry.
constexpr std::array kKeys{
    KeyEntry{0, Qt::Key_A, 'A'},      KeyEntry{1, Qt::Key_S, 'S'},        KeyEntry{2, Qt::Key_D, 'D'},
    KeyEntry{3, Qt::Key_F, 'F'},      KeyEntry{4, Qt::Key_H, 'H'},        KeyEntry{5, Qt::Key_G, 'G'},
    KeyEntry{6, Qt::Key_Z, 'Z'},      KeyEntry{7, Qt::Key_X, 'X'},        KeyEntry{8, Qt::Key_C, 'C'},
    KeyEntry{9, Qt::Key_V, 'V'},      KeyEntry{11, Qt::Key_B, 'B'},       KeyEntry{12, Qt::Key_Q, 'Q'},
    KeyEntry{13, Qt::Key_W, 'W'},     KeyEntry{14, Qt::Key_E, 'E'},       KeyEntry{15, Qt::Key_R, 'R'},
    KeyEntry{16, Qt::Key_Y, 'Y'},     KeyEntry{17, Qt::Key_T, 'T'},       KeyEntry{18, Qt::Key_1, 0},
    KeyEntry{19, Qt::Key_2, 0},       KeyEntry{20, Qt::Key_3, 0},         KeyEntry{21, Qt::Key_4, 0},
    KeyEntry{22, Qt::Key_6, 0},       KeyEntry{23, Qt::Key_5, 0},         KeyEntry{24, Qt::Key_Equal, 0},
    KeyEntry{25, Qt::Key_9, 0},       KeyEntry{26, Qt::Key_7, 0},         KeyEntry{27, Qt::Key_Minus, 0},
    KeyEntry{28, Qt::Key_8, 0},       KeyEntry{29, Qt::Key_0, 0},         KeyEntry{30, Qt::Key_BracketRight, 0},
    KeyEntry{31, Qt::Key_O, 'O'},     KeyEntry{32, Qt::Key_U, 'U'},       KeyEntry{33, Qt::Key_BracketLeft, 0},
    KeyEntry{34, Qt::Key_I, 'I'},     KeyEntry{35, Qt::Key_P, 'P'},       KeyEntry{36, Qt::Key_Return, 0},
    KeyEntry{37, Qt::Key_L, 'L'},     KeyEntry{38, Qt::Key_J, 'J'},       KeyEntry{39, Qt::Key_Apostrophe, 0},
    KeyEntry{40, Qt::Key_K, 'K'},     KeyEntry{41, Qt::Key_Semicolon, 0}, KeyEntry{42, Qt::Key_Backslash, 0},
    KeyEntry{43, Qt::Key_Comma, 0},   KeyEntry{44, Qt::Key_Slash, 0},     KeyEntry{45, Qt::Key_N, 'N'},
    KeyEntry{46, Qt::Key_M, 'M'},     KeyEntry{47, Qt::Key_Period, 0},    KeyEntry{48, Qt::Key_Tab, 0},
    KeyEntry{49, Qt::Key_Space, 0},   KeyEntry{50, Qt::Key_QuoteLeft, 0}, KeyEntry{51, Qt::Key_Backspace, 0},
    KeyEntry{53, Qt::Key_Escape, 0},  KeyEntry{55, Qt::Key_Meta, 0},      KeyEntry{56, Qt::Key_Shift, 0},
    KeyEntry{58, Qt::Key_Alt, 0},     KeyEntry{59, Qt::Key_Control, 0},   KeyEntry{96, Qt::Key_F5, 0},
    KeyEntry{97, Qt::Key_F6, 0},      KeyEntry{98, Qt::Key_F7, 0},        KeyEntry{99, Qt::Key_F3, 0},
    KeyEntry{100, Qt::Key_F8, 0},     KeyEntry{101, Qt::Key_F9, 0},       KeyEntry{103, Qt::Key_F11, 0},
    KeyEntry{109, Qt::Key_F10, 0},    KeyEntry{111, Qt::Key_F12, 0},      KeyEntry{115, Qt::Key_Home, 0},
    KeyEntry{116, Qt::Key_PageUp, 0}, KeyEntry{117, Qt::Key_Delete, 0},   KeyEntry{118, Qt::Key_F4, 0},
    KeyEntry{119, Qt::Key_End, 0},    KeyEntry{120, Qt::Key_F2, 0},       KeyEntry{121, Qt::Key_PageDown, 0},
    KeyEntry{122, Qt::Key_F1, 0},     KeyEntry{123, Qt::Key_Left, 0},     KeyEntry{124, Qt::Key_Right, 0},
    KeyEntry{125, Qt::Key_Down, 0},   KeyEntry{126, Qt::Key_Up, 0},
};

} // namespace

std::optional<quint16> virtualKeyForQtKey(int qtKey)
{
    // The right-hand and alternative names of the modifier keys.
    switch (qtKey) {
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
        return VirtualKey::kCommand;
    // AltGr shares Alt's code, so recordKey() sees it as a modifier key and does not accept it.
    case Qt::Key_AltGr:
        return VirtualKey::kOption;
    case Qt::Key_Enter:
        return quint16(36);
    // Qt reports Shift with Tab as Backtab; giving it Tab's code 48 lets that combination be
    // recorded, with Shift kept in the modifier bits.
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

std::optional<int> qtKeyForVirtualKey(quint16 code)
{
    for (const KeyEntry &entry : kKeys) {
        if (entry.code == code)
            return entry.qtKey;
    }
    return std::nullopt;
}

QString virtualKeyName(quint16 code)
{
    for (const KeyEntry &entry : kKeys) {
        // A digit key has an entry but no letter, so code 18 gives "Key18", just as the absent
        // code 10 gives "Key10"; code 0 gives "A".
        if (entry.code == code && entry.letter != 0)
            return QString(QLatin1Char(entry.letter));
    }
    return QStringLiteral("Key") + QString::number(code);
}

} // namespace quorvi
