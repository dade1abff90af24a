#pragma once

#include <QtGlobal>

#include <optional>

namespace quorvi {

// The X keysym of a virtual key code, if the key is known.
std::optional<unsigned long> keysymForVirtualKey(quint16 code);
// The Qt key (Qt::Key) of an X keysym as a key reports it (its unshifted
// level), if the key is known; the right-hand modifiers give the same keys
// as the left-hand ones.
std::optional<int> qtKeyForKeysym(unsigned long keysym);
// The virtual key code of such a keysym, if the key is known.
std::optional<quint16> virtualKeyForKeysym(unsigned long keysym);

} // namespace quorvi
