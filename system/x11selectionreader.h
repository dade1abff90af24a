#pragma once

#include "selectionreader.h"
#include "x11connection.h"
#include "x11selectiontransfer.h"

#include <QFuture>
#include <QObject>
#include <QRect>

#include <functional>
#include <memory>

class QMimeData;
class QSocketNotifier;

namespace quorvi {

// Reads the selection of the active window's application through AT-SPI2,
// and falls back to the X11 PRIMARY selection or a synthetic Ctrl+C. Every
// AT-SPI call runs on the process's one AT-SPI thread (AtspiWorker), so the
// awaitable reads never hold up the GUI thread; the synchronous ones wait
// for that thread.
class X11SelectionReader
    : public QObject
    , public SelectionReader
{
    Q_OBJECT
public:
    // How long the copy fallback lets the application copy.
    static constexpr int kCopyWaitMs = 100;

    explicit X11SelectionReader(QObject *parent = nullptr);
    ~X11SelectionReader() override;

    std::optional<SelectionResult> readSelection() override;
    std::optional<QRectF> readSelectionBounds() override;
    std::optional<QString> copySelectionViaPasteboard() override;
    QCoro::Task<std::optional<SelectionResult>> readSelectionAsync() override;
    QCoro::Task<std::optional<QString>> copySelectionAsync() override;

    // Injectable for tests; defaults to isAccessibilityTrusted(). Called on
    // the AT-SPI thread.
    void setTrustCheck(std::function<bool()> check) { m_trustCheck = std::move(check); }

    // Whether PRIMARY has a new owner since it was last read.
    bool hasFreshPrimary();
    // Whether the last copySelectionViaPasteboard sent the keystroke.
    bool lastCopySentKeystroke() const { return m_lastCopySentKeystroke; }

private:
    struct AtspiSelectionResult {
        QString text;
        std::optional<QRect> rect; // X server space
    };
    std::optional<qint64> frontmostPid();
    QFuture<std::optional<AtspiSelectionResult>> startRead(bool withText);
    std::optional<SelectionResult> finishRead(std::optional<AtspiSelectionResult> found);
    struct Snapshot {
        bool complete = false;
        std::unique_ptr<QMimeData> data;
    };
    QCoro::Task<std::optional<QString>> readText(QByteArray selection);
    QCoro::Task<Snapshot> snapshotClipboard();
    void sendCopyKeystroke();
    void readOwnerChanges();

    X11Connection m_x11;
    std::function<bool()> m_trustCheck;
    bool m_copying = false;
    bool m_lastCopySentKeystroke = false;
    // X11 has no change counter: count owner changes as reported by XFixes.
    quint64 m_primaryChanges = 0;
    quint64 m_primarySeen = 0;
    quint64 m_clipboardChanges = 0;
    int m_xfixesEventBase = -1;
    unsigned long m_primaryAtom = 0;
    unsigned long m_clipboardAtom = 0;
    unsigned long m_ownClipboardOwner = 0;
    std::unique_ptr<QSocketNotifier> m_notifier;
    std::unique_ptr<X11SelectionTransfer> m_transfer;
};

} // namespace quorvi
