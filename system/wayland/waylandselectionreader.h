#pragma once

#include "atspiselection.h"
#include "selectionreader.h"

#include <QObject>

#include <atomic>
#include <functional>
#include <memory>

namespace quorvi {

class CompositorHelper;

// The selection on Wayland: the accessibility bus first, its rectangle (on
// Wayland relative to the window's client area) moved by the focused
// window's origin as the compositor reports it; else the primary selection
// from the compositor's helper when it offers it, or through the
// data-control protocol (wl-paste). There is no synthetic copy:
// Wayland lets no client type into another.
class WaylandSelectionReader
    : public QObject
    , public SelectionReader
{
    Q_OBJECT
public:
    static constexpr int kReadDeadlineMs = 150;
    // wl-paste answers in a few milliseconds; an owner that hangs does not
    // hold a lookup longer than this.
    static constexpr int kPrimaryTimeoutMs = 400;
    // More than any selection worth looking up; a larger one is not read.
    static constexpr qint64 kMaxPrimaryBytes = 1024 * 1024;

    // Without a helper the rectangle's place on screen is unknown: reads
    // then have no bounds.
    explicit WaylandSelectionReader(CompositorHelper *helper, QObject *parent = nullptr);
    ~WaylandSelectionReader() override;

    std::optional<SelectionResult> readSelection() override;
    std::optional<QRectF> readSelectionBounds() override;
    std::optional<QString> copySelectionViaPasteboard() override;
    QCoro::Task<std::optional<SelectionResult>> readSelectionAsync() override;
    QCoro::Task<std::optional<QString>> copySelectionAsync() override;

    void setTrustCheck(std::function<bool()> check) { m_trustCheck = std::move(check); }
    void setReadDeadline(int ms) { m_readDeadlineMs = ms; }

    // The primary selection's text, read now; nothing when empty, refused
    // or not offered.
    static QCoro::Task<std::optional<QString>> readPrimary();

private:
    QCoro::Task<std::optional<SelectionResult>> read(bool withText);

    CompositorHelper *m_helper;
    std::function<bool()> m_trustCheck;
    int m_readDeadlineMs = kReadDeadlineMs;
    std::shared_ptr<std::atomic<quint64>> m_readSerial = std::make_shared<std::atomic<quint64>>(0);
    bool m_nothingSelected = false;
};

} // namespace quorvi
