#pragma once

#include "atspiselection.h"
#include "selectionreader.h"
#include "x11connection.h"
#include "x11selectiontransfer.h"

#include <QFuture>
#include <QObject>
#include <QRect>

#include <atomic>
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

    // Whether the accessibility bus may be asked, checked before every read
    // on the calling thread. The application hands in its
    // AccessibilityState's; the default asks the bus and waits.
    void setTrustCheck(std::function<bool()> check) { m_trustCheck = std::move(check); }

    // How long an awaited read waits for the accessibility bus before the
    // primary selection answers instead.
    static constexpr int kReadDeadlineMs = 150;
    void setReadDeadline(int ms) { m_readDeadlineMs = ms; }

    // Whether PRIMARY has a new owner since it was last read.
    bool hasFreshPrimary();
    // Whether the last copySelectionViaPasteboard sent the keystroke.
    bool lastCopySentKeystroke() const { return m_lastCopySentKeystroke; }

private:
    std::optional<qint64> frontmostPid();
    QFuture<std::optional<AtspiSelectionRead>> startRead(bool withText);
    std::optional<SelectionResult> finishRead(std::optional<AtspiSelectionRead> found);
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
    int m_readDeadlineMs = kReadDeadlineMs;
    // Counts reads asked for; shared with the worker, which skips any read
    // that a newer one has overtaken before it began.
    std::shared_ptr<std::atomic<quint64>> m_readSerial = std::make_shared<std::atomic<quint64>>(0);
    // The last accessibility read found an editable text with nothing
    // selected.
    bool m_nothingSelected = false;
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
