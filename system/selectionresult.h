#pragma once

#include <QMetaType>
#include <QRectF>
#include <QString>

#include <optional>

namespace quorvi {

// What the user has selected in another application: the text exactly as
// reported and, when the focused element can tell, where it is on screen
// (Quorvi coordinates: bottom-left origin of the primary screen, y up).
struct SelectionResult {
    QString text;
    std::optional<QRectF> bounds;
};

// Makes the types above known by name, so that signals carrying them can be
// queued across threads and recorded by QSignalSpy. Idempotent.
void registerSelectionMetaTypes();

} // namespace quorvi
