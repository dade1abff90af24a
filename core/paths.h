#pragma once

#include <QString>

namespace quorvi {

// $XDG_CONFIG_HOME/quorvi, falling back to ~/.config/quorvi.
QString configDir();
// $XDG_DATA_HOME/quorvi, falling back to ~/.local/share/quorvi.
QString dataDir();

} // namespace quorvi
