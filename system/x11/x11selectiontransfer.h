#pragma once

#include "x11connection.h"

#include <QByteArray>
#include <QObject>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class QSocketNotifier;

namespace quorvi {

// Asks another X client for the contents of a selection (PRIMARY,
// CLIPBOARD) in one target format, on a connection and window of its own,
// and awaits the answer: the event loop runs on however long the owner takes,
// and an owner that does not answer in time counts as having none. Large
// answers arrive in pieces (INCR) and are put together here.
class X11SelectionTransfer : public QObject
{
    Q_OBJECT
public:
    enum class Outcome {
        Ok,
        Refused,  // the owner has no such format (or there is no owner)
        TimedOut, // the owner did not answer in time
        Failed,   // no X server, already busy, or the answer was too large
    };
    struct Result {
        Outcome outcome = Outcome::Failed;
        QByteArray data; // 32-bit items (atoms) as 4 bytes each
        QByteArray type; // the property type, e.g. "UTF8_STRING", "ATOM"
    };

    static constexpr int kTimeoutMs = 2000; // for each answer or piece
    static constexpr qsizetype kMaxBytes = 256 * 1024 * 1024;

    explicit X11SelectionTransfer(QObject *parent = nullptr);
    ~X11SelectionTransfer() override;

    // One conversion at a time; a second one meanwhile fails at once.
    QCoro::Task<Result> convert(QByteArray selection, QByteArray target, int timeoutMs = kTimeoutMs);
    bool isBusy() const { return m_busy; }

    // The names of atoms (e.g. the items of a TARGETS answer).
    QList<QByteArray> atomNames(const QByteArray &atoms);

signals:
    void eventsArrived();

private:
    // Only what a transfer waits for is kept: the owner's notice for our
    // window, and changes of our window's properties.
    struct Event {
        int type = 0;
        unsigned long atom = 0; // the property, for both kinds
        int state = 0;          // for property changes: new value or deleted
    };
    void readEvents();
    std::optional<Event> takeEvent(int type, unsigned long atom);
    QCoro::Task<std::optional<Event>> waitForEvent(int type, unsigned long atom, int timeoutMs);
    bool readProperty(Result &result, bool *incremental);

    X11Connection m_x11;
    unsigned long m_window = 0;
    unsigned long m_property = 0;
    unsigned long m_incrAtom = 0;
    bool m_busy = false;
    QList<Event> m_events;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

} // namespace quorvi
