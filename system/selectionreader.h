#pragma once

#include "selectionresult.h"

#include <QRectF>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

namespace quorvi {

// Which text has the user selected in the application in front, and where.
// Every call yields nothing on any failure; nothing is trimmed or shortened
// here. The synchronous calls block the calling thread until they have an
// answer; the awaitable ones let the event loop run meanwhile (an
// application that hangs can take seconds to answer).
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

    // readSelection and copySelectionViaPasteboard to be awaited; by default
    // they run the synchronous calls.
    virtual QCoro::Task<std::optional<SelectionResult>> readSelectionAsync() { co_return readSelection(); }
    virtual QCoro::Task<std::optional<QString>> copySelectionAsync() { co_return copySelectionViaPasteboard(); }
};

} // namespace quorvi
