// libatspi pulls in GLib, whose headers use "signals" as a plain name: it
// has to come before any Qt header.
#include <atspi/atspi.h>

#include "atspiselection.h"

#include "atspiworker.h"

#include <QPromise>
#include <QScopeGuard>
#include <QTimer>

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
    if (tracker.element && (tracker.pid == pid || pid < 0) && hasState(tracker.element, ATSPI_STATE_FOCUSED)) {
        g_object_ref(tracker.element);
        focus.element = AtspiRef(tracker.element);
    } else {
        // Nothing heard yet from this application (it had the focus before
        // we listened): find it once, and remember it.
        if (pid < 0)
            return false;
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

void followFocusChanges()
{
    AtspiWorker::instance().post([] {
        if (AtspiWorker::instance().ensureAtspi())
            followFocus();
    });
}

QFuture<std::optional<AtspiSelectionRead>> readAtspiSelection(qint64 pid, bool withText,
                                                              std::shared_ptr<std::atomic<quint64>> serial)
{
    using Result = std::optional<AtspiSelectionRead>;
    const quint64 mine = ++*serial;
    return AtspiWorker::instance().submit<Result>([pid, withText, mine, latest = std::move(serial)]() -> Result {
        if (mine != latest->load())
            return std::nullopt;
        const auto found = readOnWorker(pid, withText);
        if (!found)
            return std::nullopt;
        return AtspiSelectionRead{found->text, found->rect, found->nothingSelected};
    });
}

QFuture<std::optional<AtspiSelectionRead>> withDeadline(QFuture<std::optional<AtspiSelectionRead>> read, int deadlineMs)
{
    using Result = std::optional<AtspiSelectionRead>;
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

} // namespace quorvi
