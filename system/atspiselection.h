#pragma once

#include <QFuture>
#include <QRect>
#include <QString>

#include <atomic>
#include <memory>
#include <optional>

namespace quorvi {

// The selection of the focused text as the accessibility bus reports it.
struct AtspiSelectionRead {
    QString text;
    // As the toolkit reports it for screen coordinates: the screen on X11,
    // the window's client area on Wayland.
    std::optional<QRect> rect;
    // An editable text has the focus and nothing in it is selected.
    bool nothingSelected = false;
};

// Reads the selection of the focused element on the AT-SPI thread. The
// element is the one the bus last announced as focused, if it belongs to
// the process pid; an application that had the focus before Quorvi
// listened is searched once. With pid -1 (the window system cannot tell
// whose window is in front) the last announced element answers alone.
// Without the text, only the rectangle is read. A read still queued when a
// newer one (a higher serial) is asked for is skipped unread.
QFuture<std::optional<AtspiSelectionRead>> readAtspiSelection(qint64 pid, bool withText,
                                                              std::shared_ptr<std::atomic<quint64>> serial);

// Starts following the focus on the accessibility bus now, rather than at
// the first read. Applications announce focus changes only while someone
// listens.
void followFocusChanges();

// The read's answer, or nothing once the deadline has passed: whichever
// comes first settles it, so an awaiting caller always resumes.
QFuture<std::optional<AtspiSelectionRead>> withDeadline(QFuture<std::optional<AtspiSelectionRead>> read,
                                                        int deadlineMs);

} // namespace quorvi
