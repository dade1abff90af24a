// libatspi pulls in GLib, whose headers use "signals" as a plain name: it
// has to come before any Qt header.
#include <atspi/atspi.h>

#include "x11selectionreader.h"

#include "accessibility.h"
#include "atspiworker.h"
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

namespace {

// Large enough for any real window's tree, small enough to bound a walk of a
// document that exposes every paragraph.
constexpr int kMaxNodesVisited = 4000;

struct AtspiRef {
    AtspiAccessible *object = nullptr;
    explicit AtspiRef(AtspiAccessible *o = nullptr)
        : object(o)
    {}
    AtspiRef(const AtspiRef &) = delete;
    AtspiRef &operator=(const AtspiRef &) = delete;
    AtspiRef(AtspiRef &&other) noexcept
        : object(std::exchange(other.object, nullptr))
    {}
    AtspiRef &operator=(AtspiRef &&other) noexcept
    {
        std::swap(object, other.object);
        return *this;
    }
    ~AtspiRef()
    {
        if (object)
            g_object_unref(object);
    }
};

bool hasState(AtspiAccessible *object, AtspiStateType state)
{
    AtspiStateSet *set = atspi_accessible_get_state_set(object);
    if (!set)
        return false;
    const bool result = atspi_state_set_contains(set, state);
    g_object_unref(set);
    return result;
}

AtspiAccessible *findFocused(AtspiAccessible *node, int &budget)
{
    if (--budget < 0)
        return nullptr;
    if (hasState(node, ATSPI_STATE_FOCUSED)) {
        g_object_ref(node);
        return node;
    }
    const int count = atspi_accessible_get_child_count(node, nullptr);
    for (int i = 0; i < count && budget >= 0; ++i) {
        AtspiRef child(atspi_accessible_get_child_at_index(node, i, nullptr));
        if (!child.object)
            continue;
        if (AtspiAccessible *found = findFocused(child.object, budget))
            return found;
    }
    return nullptr;
}

AtspiAccessible *applicationOf(qint64 pid)
{
    AtspiRef desktop(atspi_get_desktop(0));
    if (!desktop.object)
        return nullptr;
    const int count = atspi_accessible_get_child_count(desktop.object, nullptr);
    for (int i = 0; i < count; ++i) {
        AtspiAccessible *app = atspi_accessible_get_child_at_index(desktop.object, i, nullptr);
        if (!app)
            continue;
        GError *error = nullptr;
        const guint appPid = atspi_accessible_get_process_id(app, &error);
        if (!error && static_cast<qint64>(appPid) == pid)
            return app;
        g_clear_error(&error);
        g_object_unref(app);
    }
    return nullptr;
}

// AT-SPI has no "absent" rectangle: toolkits answer all zeros (Qt) or all
// minus ones (ATK) when they cannot place the range.
bool isUnknownRect(const AtspiRect &rect)
{
    const bool zeros = rect.x == 0 && rect.y == 0 && rect.width == 0 && rect.height == 0;
    const bool minusOnes = rect.x == -1 && rect.y == -1 && rect.width == -1 && rect.height == -1;
    return zeros || minusOnes;
}

// What the worker found: the selected text (when asked for) and the
// selection's rectangle in the X server's space; or that the focused element
// is an editable text with nothing selected, which settles the question.
struct AtspiSelection {
    QString text;
    std::optional<QRect> rect;
    bool nothingSelected = false;
};

struct Focus {
    AtspiRef element;
    AtspiText *text = nullptr;
    ~Focus()
    {
        if (text)
            g_object_unref(text);
    }
    Focus() = default;
    Focus(const Focus &) = delete;
    Focus &operator=(const Focus &) = delete;
};

// The element that last took the keyboard focus anywhere on the desktop, as
// the accessibility bus announced it, and its application's process id. A
// read asks it directly instead of walking a window's tree, which in a long
// document means thousands of calls. Worker thread only.
struct FocusTracker {
    AtspiAccessible *element = nullptr;
    qint64 pid = -1;
    AtspiEventListener *listener = nullptr;

    void remember(AtspiAccessible *object, qint64 objectPid)
    {
        if (object)
            g_object_ref(object);
        if (element)
            g_object_unref(element);
        element = object;
        pid = object ? objectPid : -1;
    }
};

FocusTracker &focusTracker()
{
    static FocusTracker tracker;
    return tracker;
}

void focusEvent(AtspiEvent *event, void *)
{
    if (!event)
        return;
    // The event is ours to free.
    const auto freeEvent = qScopeGuard([event] { g_boxed_free(ATSPI_TYPE_EVENT, event); });
    // A state change's detail1 is 1 when the state was set, 0 when it was
    // cleared; the older "focus:" event only ever tells of a gain.
    const bool gained = event->detail1 == 1 || (event->type && g_str_has_prefix(event->type, "focus:"));
    if (!event->source || !gained)
        return;
    GError *error = nullptr;
    const guint pid = atspi_accessible_get_process_id(event->source, &error);
    if (error) {
        g_clear_error(&error);
        return;
    }
    focusTracker().remember(event->source, static_cast<qint64>(pid));
}

// Starts following focus changes, once. Applications send these events only
// while someone listens, so the earlier this runs the better.
void followFocus()
{
    FocusTracker &tracker = focusTracker();
    if (tracker.listener)
        return;
    tracker.listener = atspi_event_listener_new(focusEvent, nullptr, nullptr);
    // Toolkits differ in which of the two they send.
    for (const char *type : {"object:state-changed:focused", "focus:"}) {
        GError *error = nullptr;
        if (!atspi_event_listener_register(tracker.listener, type, &error))
            g_clear_error(&error);
    }
}

// The focused element of the application with that process id, with its
// text interface. On the worker thread only.
bool findFocusedText(qint64 pid, Focus &focus)
{
    if (!AtspiWorker::instance().ensureAtspi())
        return false;
    followFocus();
    FocusTracker &tracker = focusTracker();
    // A widget that was destroyed, or lost the focus through an event we
    // missed, fails the state check and is looked for again.
    if (tracker.element && tracker.pid == pid && hasState(tracker.element, ATSPI_STATE_FOCUSED)) {
        g_object_ref(tracker.element);
        focus.element = AtspiRef(tracker.element);
    } else {
        // Nothing heard yet from this application (it had the focus before
        // we listened): find it once, and remember it.
        AtspiRef app(applicationOf(pid));
        if (!app.object)
            return false;
        atspi_accessible_clear_cache(app.object);
        int budget = kMaxNodesVisited;
        focus.element = AtspiRef(findFocused(app.object, budget));
        if (!focus.element.object)
            return false;
        tracker.remember(focus.element.object, pid);
    }
    focus.text = atspi_accessible_get_text_iface(focus.element.object);
    return focus.text != nullptr;
}

// The first selected range; nothing when there is none or it is empty.
std::optional<std::pair<int, int>> selectedRange(AtspiText *text)
{
    GError *error = nullptr;
    AtspiRange *range = atspi_text_get_selection(text, 0, &error);
    if (error || !range) {
        g_clear_error(&error);
        g_free(range);
        return std::nullopt;
    }
    const int start = range->start_offset;
    const int end = range->end_offset;
    g_free(range);
    if (start == end)
        return std::nullopt;
    return std::pair(qMin(start, end), qMax(start, end));
}

std::optional<QRect> rangeRect(AtspiText *text, std::pair<int, int> range)
{
    GError *error = nullptr;
    AtspiRect *rect = atspi_text_get_range_extents(text, range.first, range.second, ATSPI_COORD_TYPE_SCREEN, &error);
    std::optional<QRect> result;
    if (!error && rect && !isUnknownRect(*rect))
        result = QRect(rect->x, rect->y, rect->width, rect->height);
    g_clear_error(&error);
    g_free(rect);
    return result;
}

// The whole accessibility read, on the worker thread: the focused element,
// its selected text (unless only the rectangle is wanted) and the rectangle.
QString textOf(AtspiText *text, std::pair<int, int> range)
{
    GError *error = nullptr;
    gchar *raw = atspi_text_get_text(text, range.first, range.second, &error);
    const QString result = error ? QString() : QString::fromUtf8(raw);
    g_clear_error(&error);
    g_free(raw);
    return result;
}

// The character that stands for a child object in its parent's text.
constexpr char16_t kEmbeddedObject = 0xFFFC;

// A document (a web page) holds each paragraph as an embedded object: the
// selection it reports is the character standing for the paragraph. The
// selection is read in that object instead, down to the text that holds it.
// False when it cannot be followed.
bool descendIntoEmbeddedObjects(Focus &focus, std::pair<int, int> &range, QString &text)
{
    for (int depth = 0; depth < 8 && text.contains(QChar(kEmbeddedObject)); ++depth) {
        // AT-SPI counts characters (code points), QString UTF-16 units.
        const int offset = range.first + int(text.left(text.indexOf(QChar(kEmbeddedObject))).toUcs4().size());
        AtspiHypertext *hypertext = atspi_accessible_get_hypertext_iface(focus.element.object);
        if (!hypertext)
            return false;
        GError *error = nullptr;
        const int index = atspi_hypertext_get_link_index(hypertext, offset, &error);
        AtspiHyperlink *link = !error && index >= 0 ? atspi_hypertext_get_link(hypertext, index, &error) : nullptr;
        g_object_unref(hypertext);
        AtspiAccessible *child = link && !error ? atspi_hyperlink_get_object(link, 0, &error) : nullptr;
        if (link)
            g_object_unref(link);
        g_clear_error(&error);
        if (!child)
            return false;
        AtspiRef object(child);
        AtspiText *childText = atspi_accessible_get_text_iface(object.object);
        if (!childText)
            return false;
        const auto childRange = selectedRange(childText);
        if (!childRange) {
            g_object_unref(childText);
            return false;
        }
        if (focus.text)
            g_object_unref(focus.text);
        focus.element = std::move(object);
        focus.text = childText;
        range = *childRange;
        text = textOf(focus.text, range);
    }
    return !text.isEmpty() && !text.contains(QChar(kEmbeddedObject));
}

std::optional<AtspiSelection> readOnWorker(qint64 pid, bool withText)
{
    Focus focus;
    if (!findFocusedText(pid, focus))
        return std::nullopt;
    auto range = selectedRange(focus.text);
    if (!range) {
        // Editors and text fields report their selection faithfully; a
        // page or a label may not, and then the primary selection decides.
        if (hasState(focus.element.object, ATSPI_STATE_EDITABLE))
            return AtspiSelection{QString(), std::nullopt, true};
        return std::nullopt;
    }
    AtspiSelection result;
    result.text = textOf(focus.text, *range);
    if (!descendIntoEmbeddedObjects(focus, *range, result.text))
        return std::nullopt;
    if (!withText)
        result.text.clear();
    result.rect = rangeRect(focus.text, *range);
    if (!withText && !result.rect)
        return std::nullopt;
    return result;
}

} // namespace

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

std::optional<SelectionResult> X11SelectionReader::finishRead(std::optional<AtspiSelectionResult> found)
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

QFuture<std::optional<X11SelectionReader::AtspiSelectionResult>> X11SelectionReader::startRead(bool withText)
{
    m_nothingSelected = false;
    using Result = std::optional<AtspiSelectionResult>;
    if (!m_trustCheck || !m_trustCheck())
        return QtFuture::makeReadyFuture(Result());
    const auto pid = frontmostPid();
    if (!pid)
        return QtFuture::makeReadyFuture(Result());
    // A read still waiting for the worker when a newer one is asked for is
    // dropped unread: only the newest selection matters.
    const quint64 serial = ++*m_readSerial;
    return AtspiWorker::instance().submit<Result>([pid = *pid, withText, serial, latest = m_readSerial]() -> Result {
        if (serial != latest->load())
            return std::nullopt;
        const auto found = readOnWorker(pid, withText);
        if (!found)
            return std::nullopt;
        return AtspiSelectionResult{found->text, found->rect, found->nothingSelected};
    });
}

std::optional<SelectionResult> X11SelectionReader::readSelection()
{
    QFuture<std::optional<AtspiSelectionResult>> read = startRead(true);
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

QFuture<std::optional<X11SelectionReader::AtspiSelectionResult>>
X11SelectionReader::withDeadline(QFuture<std::optional<AtspiSelectionResult>> read, int deadlineMs)
{
    using Result = std::optional<AtspiSelectionResult>;
    if (read.isFinished())
        return read;
    struct Race {
        QPromise<Result> promise;
        std::atomic_flag settled;
        void settle(Result value)
        {
            if (settled.test_and_set())
                return;
            promise.addResult(std::move(value));
            promise.finish();
        }
    };
    auto race = std::make_shared<Race>();
    race->promise.start();
    QFuture<Result> answer = race->promise.future();
    // Neither side is tied to this object: whichever comes first settles the
    // answer, so an awaiting caller always resumes.
    read.then([race](Result value) { race->settle(std::move(value)); });
    QTimer::singleShot(deadlineMs, [race] { race->settle(std::nullopt); });
    return answer;
}

std::optional<QRectF> X11SelectionReader::readSelectionBounds()
{
    QFuture<std::optional<AtspiSelectionResult>> read = startRead(false);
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
