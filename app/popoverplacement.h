#pragma once

#include "screens.h"

#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <optional>

namespace quorvi {

// Where the tray popover opens, in Quorvi coordinates (origin bottom-left of
// the primary screen, y up). Under the tray icon when the tray host reports
// its rectangle: centred on it, on the screen's side away from the panel
// the icon sits in (below an icon in the upper half, above one in the lower
// half), `gap` away. Without the icon's rectangle the pointer stands in for
// it (the user just clicked the icon); without either (a Wayland compositor
// that tells neither) the top-right corner of the first screen's available
// area, where bars keep their trays. Then the whole popover is moved into
// the available area of the screen that holds the anchor.
QRectF popoverFrame(const std::optional<QRectF> &icon, const std::optional<QPointF> &pointer,
                    const QList<ScreenArea> &screens, const QSizeF &size, double gap = 4);

} // namespace quorvi
