#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

namespace quorvi {

// Stored shortcuts use layout-independent virtual key codes (ANSI key
// positions) and modifier bits; these translate them at the window-system
// boundary.
namespace HotkeyFlags {
constexpr quint64 kShift = 0x20000;
constexpr quint64 kControl = 0x40000;
constexpr quint64 kOption = 0x80000;   // Alt
constexpr quint64 kCommand = 0x100000; // Super
constexpr quint64 kAll = kShift | kControl | kOption | kCommand;
} // namespace HotkeyFlags

namespace VirtualKey {
constexpr quint16 kEscape = 53;
constexpr quint16 kCommand = 55;
constexpr quint16 kShift = 56;
constexpr quint16 kOption = 58;
constexpr quint16 kControl = 59;
} // namespace VirtualKey

// The virtual key code of a Qt key (Qt::Key), if the key is known. The
// modifier keys map to their own codes.
std::optional<quint16> virtualKeyForQtKey(int qtKey);
// The Qt key of a virtual key code, if the key is known.
std::optional<int> qtKeyForVirtualKey(quint16 code);
// The printable name of the 26 letter keys; "Key" and the number otherwise.
QString virtualKeyName(quint16 code);

} // namespace quorvi
