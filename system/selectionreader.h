#pragma once

#include "selectionresult.h"

#include <QRectF>
#include <QString>

#include <optional>

namespace quorvi {

// Which text has the user selected in the application in front, and where.
// All calls are synchronous, run on the main thread, and yield nothing on any
// failure; nothing is trimmed or shortened here.
class SelectionReader
{
public:
    virtual ~SelectionReader() = default;

    // Through the accessibility interface: the text, never empty, with its
    // rectangle when the focused element can report it.
    virtual std::optional<SelectionResult> readSelection() = 0;
    // The rectangle of the focused element's selection on its own.
    virtual std::optional<QRectF> readSelectionBounds() = 0;
    // The fallback for elements that do not expose their text: the
    // selection as the application copies it. Never has a rectangle.
    virtual std::optional<QString> copySelectionViaPasteboard() = 0;
};

} // namespace quorvi
