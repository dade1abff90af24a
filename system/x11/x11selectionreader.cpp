#include "x11selectionreader.h"

#include "accessibility.h"
#include "coordinates.h"
#include "windowclasses.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QPointer>
#include <QScopeGuard>
#include <QSocketNotifier>
#include <QTimer>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotimer.h>

#include <atomic>

#include <unistd.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xfixes.h>
#include <X11/keysym.h>

namespace quorvi {

X11SelectionReader::X11SelectionReader(QObject *parent)
    : QObject(parent)
    , m_trustCheck(isAccessibilityTrusted)
    , m_transfer(std::make_unique<X11SelectionTransfer>())
{
    // X11 has no change counter: XFixes reports every new owner of PRIMARY
    // and CLIPBOARD, including an application taking it again.
    Display *display = m_x11.display();
    int errorBase = 0;
    if (display && XFixesQueryExtension(display, &m_xfixesEventBase, &errorBase)) {
        const Window root = DefaultRootWindow(display);
        m_primaryAtom = XInternAtom(display, "PRIMARY", False);
        m_clipboardAtom = XInternAtom(display, "CLIPBOARD", False);
        XFixesSelectSelectionInput(display, root, m_primaryAtom, XFixesSetSelectionOwnerNotifyMask);
        XFixesSelectSelectionInput(display, root, m_clipboardAtom, XFixesSetSelectionOwnerNotifyMask);
        XFlush(display);
        m_notifier = std::make_unique<QSocketNotifier>(ConnectionNumber(display), QSocketNotifier::Read);
        connect(m_notifier.get(), &QSocketNotifier::activated, this, &X11SelectionReader::readOwnerChanges);
    }
}

bool X11SelectionReader::hasFreshPrimary()
{
    readOwnerChanges();
    return m_primaryChanges != m_primarySeen;
}

void X11SelectionReader::readOwnerChanges()
{
    Display *display = m_x11.display();
    while (m_xfixesEventBase >= 0 && XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type != m_xfixesEventBase + XFixesSelectionNotify)
            continue;
        const auto *notify = reinterpret_cast<const XFixesSelectionNotifyEvent *>(&event);
        // An emptied selection holds nothing new, and our own restored
        // clipboard is not a change made by the user.
        if (notify->owner == None || notify->owner == m_ownClipboardOwner)
            continue;
        if (notify->selection == m_primaryAtom)
            ++m_primaryChanges;
        else if (notify->selection == m_clipboardAtom)
            ++m_clipboardChanges;
    }
}

X11SelectionReader::~X11SelectionReader() = default;

std::optional<qint64> X11SelectionReader::frontmostPid()
{
    const auto window = m_x11.activeWindow();
    if (!window)
        return std::nullopt;
    const auto pid = m_x11.windowPid(*window);
    // Our own process answers on the accessibility bus from the GUI thread,
    // which may be the one waiting for the answer.
    if (!pid || *pid == static_cast<qint64>(getpid()))
        return std::nullopt;
    return pid;
}

std::optional<SelectionResult> X11SelectionReader::finishRead(std::optional<AtspiSelectionRead> found)
{
    // An editable text in front with nothing selected: whatever PRIMARY
    // still holds is an older selection, and a copy would copy nothing (or,
    // in some editors, the whole line).
    m_nothingSelected = found && found->nothingSelected;
    if (!found || found->nothingSelected)
        return std::nullopt;
    std::optional<QRectF> bounds;
    if (found->rect)
        bounds = fromTopLeft(QRectF(*found->rect));
    return SelectionResult{found->text, bounds};
}

QFuture<std::optional<AtspiSelectionRead>> X11SelectionReader::startRead(bool withText)
{
    m_nothingSelected = false;
    using Result = std::optional<AtspiSelectionRead>;
    if (!m_trustCheck || !m_trustCheck())
        return QtFuture::makeReadyFuture(Result());
    const auto pid = frontmostPid();
    if (!pid)
        return QtFuture::makeReadyFuture(Result());
    // A read still waiting for the worker when a newer one is asked for is
    // dropped unread: only the newest selection matters.
    return readAtspiSelection(*pid, withText, m_readSerial);
}

std::optional<SelectionResult> X11SelectionReader::readSelection()
{
    QFuture<std::optional<AtspiSelectionRead>> read = startRead(true);
    read.waitForFinished();
    return finishRead(read.result());
}

QCoro::Task<std::optional<SelectionResult>> X11SelectionReader::readSelectionAsync()
{
    QPointer<X11SelectionReader> self(this);
    // An application that is slow to answer does not hold the lookup up:
    // past the deadline the primary selection answers instead.
    auto found = co_await withDeadline(startRead(true), m_readDeadlineMs);
    if (!self)
        co_return std::nullopt;
    co_return finishRead(std::move(found));
}

std::optional<QRectF> X11SelectionReader::readSelectionBounds()
{
    QFuture<std::optional<AtspiSelectionRead>> read = startRead(false);
    read.waitForFinished();
    const auto found = read.result();
    if (!found || !found->rect)
        return std::nullopt;
    return fromTopLeft(QRectF(*found->rect));
}

QCoro::Task<std::optional<QString>> X11SelectionReader::readText(QByteArray selection)
{
    // UTF-8 where the owner offers it; Latin-1 from old clients.
    QPointer<X11SelectionReader> self(this);
    // An older read still waiting on an owner that hangs holds the reader's
    // transfer: a newer trigger asks through one of its own.
    std::unique_ptr<X11SelectionTransfer> own;
    X11SelectionTransfer *transfer = m_transfer.get();
    if (transfer->isBusy()) {
        own = std::make_unique<X11SelectionTransfer>();
        transfer = own.get();
    }
    auto answer = co_await transfer->convert(selection, "UTF8_STRING");
    if (self && answer.outcome == X11SelectionTransfer::Outcome::Ok)
        co_return QString::fromUtf8(answer.data);
    if (!self || answer.outcome != X11SelectionTransfer::Outcome::Refused)
        co_return std::nullopt;
    answer = co_await transfer->convert(selection, "STRING");
    if (self && answer.outcome == X11SelectionTransfer::Outcome::Ok)
        co_return QString::fromLatin1(answer.data);
    co_return std::nullopt;
}

QCoro::Task<X11SelectionReader::Snapshot> X11SelectionReader::snapshotClipboard()
{
    QPointer<X11SelectionReader> self(this);
    Snapshot snapshot;
    snapshot.data = std::make_unique<QMimeData>();
    const auto targets = co_await m_transfer->convert("CLIPBOARD", "TARGETS");
    if (!self)
        co_return snapshot;
    if (targets.outcome == X11SelectionTransfer::Outcome::Refused) {
        snapshot.complete = true; // nothing there, or nothing it will tell
        co_return snapshot;
    }
    if (targets.outcome != X11SelectionTransfer::Outcome::Ok)
        co_return snapshot;
    // Requests about the selection itself, X resources the owner may free,
    // and the other names of text, which Qt offers again for plain text.
    static const QList<QByteArray> skipped{"TARGETS", "MULTIPLE",         "TIMESTAMP",       "SAVE_TARGETS",
                                           "DELETE",  "INSERT_SELECTION", "INSERT_PROPERTY", "PIXMAP",
                                           "BITMAP",  "DRAWABLE",         "COLORMAP",        "STRING",
                                           "TEXT",    "COMPOUND_TEXT",    "C_STRING",        "application/x-qt-image"};
    const QList<QByteArray> names = m_transfer->atomNames(targets.data);
    for (const QByteArray &name : names) {
        if (skipped.contains(name))
            continue;
        const auto answer = co_await m_transfer->convert("CLIPBOARD", name);
        if (!self)
            co_return snapshot;
        if (answer.outcome == X11SelectionTransfer::Outcome::Refused)
            continue;
        if (answer.outcome != X11SelectionTransfer::Outcome::Ok)
            co_return snapshot; // an owner that stops answering cannot be copied whole
        if (name == "UTF8_STRING")
            snapshot.data->setText(QString::fromUtf8(answer.data));
        else
            snapshot.data->setData(QString::fromLatin1(name), answer.data);
    }
    if (!snapshot.data->hasText() && names.contains("STRING")) {
        const auto answer = co_await m_transfer->convert("CLIPBOARD", "STRING");
        if (!self)
            co_return snapshot;
        if (answer.outcome == X11SelectionTransfer::Outcome::Ok)
            snapshot.data->setText(QString::fromLatin1(answer.data));
    }
    snapshot.complete = true;
    co_return snapshot;
}

void X11SelectionReader::sendCopyKeystroke()
{
    Display *display = m_x11.display();
    // A shortcut's modifiers may still be down; with Alt held the window
    // would see Ctrl+Alt+C and copy nothing.
    char pressed[32] = {};
    XQueryKeymap(display, pressed);
    if (XModifierKeymap *map = XGetModifierMapping(display)) {
        for (int i = 0; i < 8 * map->max_keypermod; ++i) {
            const KeyCode key = map->modifiermap[i];
            if (key != 0 && (pressed[key / 8] & (1 << (key % 8))))
                XTestFakeKeyEvent(display, key, False, CurrentTime);
        }
        XFreeModifiermap(map);
    }
    const KeyCode control = XKeysymToKeycode(display, XK_Control_L);
    const KeyCode c = XKeysymToKeycode(display, XK_c);
    if (control == 0 || c == 0)
        return;
    XTestFakeKeyEvent(display, control, True, CurrentTime);
    XTestFakeKeyEvent(display, c, True, CurrentTime);
    XTestFakeKeyEvent(display, c, False, CurrentTime);
    XTestFakeKeyEvent(display, control, False, CurrentTime);
    XFlush(display);
}

std::optional<QString> X11SelectionReader::copySelectionViaPasteboard()
{
    // The wait runs the event loop, as an awaited copy lets it run.
    return QCoro::waitFor(copySelectionAsync());
}

QCoro::Task<std::optional<QString>> X11SelectionReader::copySelectionAsync()
{
    QPointer<X11SelectionReader> self(this);
    // The copy changes the desktop's clipboard: never two at a time. A call
    // that comes while another one only waits for PRIMARY goes ahead.
    if (m_copying)
        co_return std::nullopt;
    m_lastCopySentKeystroke = false;
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (!clipboard || !m_x11.isOpen())
        co_return std::nullopt;

    // The accessibility bus has just said that nothing is selected in the
    // text in front: PRIMARY would give an older selection.
    if (std::exchange(m_nothingSelected, false))
        co_return std::nullopt;

    // A mouse or keyboard selection lands in PRIMARY with no keystroke at
    // all; it is read afresh every time, as terminals keep their selection
    // there and nowhere else. Its owner is asked without waiting on it: it
    // may hang, and a newer trigger reads it meanwhile.
    readOwnerChanges();
    m_primarySeen = m_primaryChanges;
    const auto primary = co_await readText("PRIMARY");
    if (!self)
        co_return std::nullopt;
    if (primary && !primary->isEmpty())
        co_return primary;

    if (m_copying)
        co_return std::nullopt;
    m_copying = true;
    const auto done = qScopeGuard([self] {
        if (self)
            self->m_copying = false;
    });

    const auto window = m_x11.activeWindow();
    if (!window || isTerminalWindowClass(m_x11.windowClass(*window)))
        co_return std::nullopt;

    // Everything the user had copied, in every format, so that it can be put
    // back whole: an image or rich text must survive a lookup. What cannot
    // be read whole is not replaced.
    Snapshot snapshot = co_await snapshotClipboard();
    if (!self || !snapshot.complete)
        co_return std::nullopt;

    readOwnerChanges();
    const quint64 changesBefore = m_clipboardChanges;
    sendCopyKeystroke();
    m_lastCopySentKeystroke = true;
    // The application's time to copy; the event loop runs on meanwhile.
    co_await QCoro::sleepFor(std::chrono::milliseconds(kCopyWaitMs));
    if (!self)
        co_return std::nullopt;
    XSync(m_x11.display(), False);
    readOwnerChanges();
    if (m_clipboardChanges == changesBefore)
        co_return std::nullopt;

    const auto copied = co_await readText("CLIPBOARD");
    if (!self)
        co_return std::nullopt;
    const QString text = copied.value_or(QString());
    if (snapshot.data->formats().isEmpty()) {
        // An empty clipboard stays empty. CurrentTime, because the copy's
        // owner took it later than any time Qt has seen.
        Display *display = m_x11.display();
        XSetSelectionOwner(display, m_clipboardAtom, None, CurrentTime);
        XSync(display, False); // done before anyone is told the copy is over
    } else {
        clipboard->setMimeData(snapshot.data.release(), QClipboard::Clipboard);
        m_ownClipboardOwner = XGetSelectionOwner(m_x11.display(), m_clipboardAtom);
    }
    if (text.isEmpty())
        co_return std::nullopt;
    co_return text;
}

} // namespace quorvi
