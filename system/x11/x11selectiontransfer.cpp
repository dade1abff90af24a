/*
 * Fetches a selection by having its owner write it into a property of a private window, with Xlib
 * events turned into awaitable steps. convert() sends the request and suspends in waitForEvent(),
 * which looks through m_events by way of takeEvent(). readEvents() fills that queue, called by the
 * socket notifier or by takeEvent() itself, and eventsArrived wakes the waiting coroutine.
 * readProperty() then moves the bytes into the result and deletes the property, which during INCR
 * also asks for the next piece. Queue and property serve one conversion at a time, which m_busy
 * enforces.
 */
#include "x11selectiontransfer.h"

#include <QDeadlineTimer>
#include <QPointer>
#include <QScopeGuard>
#include <QSocketNotifier>

#include <qcoro/qcorosignal.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <climits>

namespace quorvi {

X11SelectionTransfer::X11SelectionTransfer(QObject *parent)
    : QObject(parent)
{
    Display *display = m_x11.display();
    if (!display)
        return;
    XSetWindowAttributes attributes{};
    // SelectionNotify reaches the requestor without a mask, but PropertyNotify does not: without
    // this mask no INCR piece would ever be noticed.
    attributes.event_mask = PropertyChangeMask;
    m_window = XCreateWindow(display, DefaultRootWindow(display), -10, -10, 1, 1, 0, CopyFromParent, InputOnly,
                             CopyFromParent, CWEventMask, &attributes);
    m_property = XInternAtom(display, "_QUORVI_SELECTION", False);
    m_incrAtom = XInternAtom(display, "INCR", False);
    XFlush(display);
    m_notifier = std::make_unique<QSocketNotifier>(ConnectionNumber(display), QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &X11SelectionTransfer::readEvents);
}

X11SelectionTransfer::~X11SelectionTransfer()
{
    // The notifier watches the connection's descriptor, so it goes before the window and the
    // connection do.
    m_notifier.reset();
    if (m_window)
        XDestroyWindow(m_x11.display(), m_window);
}

void X11SelectionTransfer::readEvents()
{
    Display *display = m_x11.display();
    bool any = false;
    while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == SelectionNotify && event.xselection.requestor == m_window) {
            m_events.append(Event{SelectionNotify, event.xselection.property, 0});
            any = true;
        } else if (event.type == PropertyNotify && event.xproperty.window == m_window) {
            m_events.append(Event{PropertyNotify, event.xproperty.atom, event.xproperty.state});
            any = true;
        }
    }
    // Signalled once the queue is drained, so one wake-up covers a whole batch of events.
    if (any)
        emit eventsArrived();
}

std::optional<X11SelectionTransfer::Event> X11SelectionTransfer::takeEvent(int type, unsigned long atom)
{
    // Round trips may have read events into Xlib's queue without the socket
    // telling anyone: look there too.
    readEvents();
    for (qsizetype i = 0; i < m_events.size(); ++i) {
        const Event event = m_events[i];
        // Our own deletions of the property raise PropertyNotify too; the state check keeps them
        // from passing for a new piece.
        const bool matches = type == SelectionNotify ? event.type == SelectionNotify
                                                     : event.type == PropertyNotify && event.atom == atom &&
                                                           event.state == PropertyNewValue;
        if (matches) {
            // With INCR the owner writes its marker first and then sends the notice, so the queue
            // holds a new value at 0 and SelectionNotify at 1. Taking the notice removes both, and
            // the marker is not mistaken for the first piece.
            m_events.remove(0, i + 1); // anything older is stale
            return event;
        }
    }
    return std::nullopt;
}

QCoro::Task<std::optional<X11SelectionTransfer::Event>> X11SelectionTransfer::waitForEvent(int type, unsigned long atom,
                                                                                           int timeoutMs)
{
    QPointer<X11SelectionTransfer> self(this);
    // Fixed once for the whole wait: unrelated events wake the loop but do not extend the time.
    const QDeadlineTimer deadline(timeoutMs);
    while (true) {
        if (auto event = takeEvent(type, atom))
            co_return event;
        const qint64 left = deadline.remainingTime();
        if (left <= 0)
            co_return std::nullopt;
        co_await qCoro(this, &X11SelectionTransfer::eventsArrived, std::chrono::milliseconds(left));
        if (!self)
            co_return std::nullopt;
    }
}

// Appends the property's contents to result. Pass incremental for the first answer, to learn
// whether it is an INCR marker; pass null for the pieces that follow.
bool X11SelectionTransfer::readProperty(Result &result, bool *incremental)
{
    Display *display = m_x11.display();
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char *data = nullptr;
    // The length counts 32-bit units and is large enough to take the property in one call; True
    // deletes it once read.
    const int status = XGetWindowProperty(display, m_window, m_property, 0, LONG_MAX / 4, True, AnyPropertyType, &type,
                                          &format, &count, &after, &data);
    if (status != Success) {
        if (data)
            XFree(data);
        return false;
    }
    if (incremental)
        *incremental = type == m_incrAtom;
    QByteArray bytes;
    if (data && count > 0) {
        if (format == 32) {
            // Xlib hands out 32-bit items as longs.
            const auto *items = reinterpret_cast<const unsigned long *>(data);
            // On a 64-bit system a long is 8 bytes, so three atoms fill 24 bytes here and are
            // packed into 12.
            bytes.reserve(qsizetype(count) * 4);
            for (unsigned long i = 0; i < count; ++i) {
                const quint32 item = quint32(items[i]);
                bytes.append(reinterpret_cast<const char *>(&item), 4);
            }
        } else {
            bytes = QByteArray(reinterpret_cast<const char *>(data), qsizetype(count) * (format / 8));
        }
    }
    if (data)
        XFree(data);
    // The marker's value is a size hint, not content: it is left out of data, and the type is
    // taken from the first piece instead.
    if (incremental && *incremental)
        return true;
    if (result.type.isEmpty() && type != None) {
        char *name = XGetAtomName(display, type);
        result.type = name ? QByteArray(name) : QByteArray();
        if (name)
            XFree(name);
    }
    // Checked before appending, so data never grows past the limit: 200 MiB held plus a 60 MiB
    // piece fails.
    if (result.data.size() + bytes.size() > kMaxBytes)
        return false;
    result.data += bytes;
    return true;
}

QCoro::Task<X11SelectionTransfer::Result> X11SelectionTransfer::convert(QByteArray selection, QByteArray target,
                                                                        int timeoutMs)
{
    Result result;
    Display *display = m_x11.display();
    // Leaves with the default outcome, Failed, and before the guard exists, so a refused second
    // call cannot clear the flag of the running one.
    if (!display || !m_window || m_busy)
        co_return result;
    m_busy = true;
    QPointer<X11SelectionTransfer> self(this);
    const auto done = qScopeGuard([self] {
        if (self)
            self->m_busy = false;
    });

    const Atom selectionAtom = XInternAtom(display, selection.constData(), False);
    const Atom targetAtom = XInternAtom(display, target.constData(), False);
    if (XGetSelectionOwner(display, selectionAtom) == None) {
        result.outcome = Outcome::Refused;
        co_return result;
    }
    // Drain first, then clear: events still unread on the connection would otherwise land in the
    // queue after the clearing and be taken for this request's answer.
    readEvents();
    m_events.clear();
    XDeleteProperty(display, m_window, m_property);
    XConvertSelection(display, selectionAtom, targetAtom, m_property, m_window, CurrentTime);
    XFlush(display);

    // The owner's notice: the data is in our property, or there is no
    // property when it refuses.
    const auto notice = co_await waitForEvent(SelectionNotify, 0, timeoutMs);
    if (!self)
        co_return result;
    if (!notice) {
        result.outcome = Outcome::TimedOut;
        co_return result;
    }
    if (notice->atom == None) {
        result.outcome = Outcome::Refused;
        co_return result;
    }

    bool incremental = false;
    if (!readProperty(result, &incremental))
        co_return result;
    if (!incremental) {
        result.outcome = Outcome::Ok;
        co_return result;
    }
    // INCR: deleting the property asked for the first piece; each piece
    // comes as a new value, an empty one ends the answer.
    XFlush(display);
    while (true) {
        const auto piece = co_await waitForEvent(PropertyNotify, m_property, timeoutMs);
        if (!self)
            co_return result;
        if (!piece) {
            result.outcome = Outcome::TimedOut;
            co_return result;
        }
        // readProperty() only appends, so an unchanged size means the piece was empty.
        const qsizetype before = result.data.size();
        if (!readProperty(result, nullptr)) {
            XDeleteProperty(display, m_window, m_property);
            XFlush(display);
            co_return result; // too large, or gone
        }
        XFlush(display);
        if (result.data.size() == before) {
            result.outcome = Outcome::Ok;
            co_return result;
        }
    }
}

QList<QByteArray> X11SelectionTransfer::atomNames(const QByteArray &atoms)
{
    QList<QByteArray> names;
    Display *display = m_x11.display();
    if (!display)
        return names;
    // Reads the packed 4-byte items that readProperty() produces; an incomplete tail is ignored,
    // so 10 bytes give two atoms.
    for (qsizetype at = 0; at + 4 <= atoms.size(); at += 4) {
        quint32 atom = 0;
        memcpy(&atom, atoms.constData() + at, 4);
        if (atom == None)
            continue;
        char *name = nullptr;
        // The atoms come from another client and may be invalid. XGetAtomName then raises BadAtom,
        // which Xlib's default handler answers by ending the process; here name stays null and the
        // atom is skipped.
        m_x11.trapErrors([&] { name = XGetAtomName(display, atom); });
        if (name) {
            names.append(QByteArray(name));
            XFree(name);
        }
    }
    return names;
}

} // namespace quorvi
