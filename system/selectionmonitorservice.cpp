/*
 * Turns mouse activity into at most one report for a newly selected short text. A release that
 * looks like a selection, or a settled selection from the watcher, passes the settings, trust and
 * window class checks and starts a single-shot timer. When the timer fires, runCheck() reads the
 * selection in a coroutine, filters it and emits selectionDetected. One check runs at a time, and
 * a generation number lets stopMonitoring() silence a check whose reads are still awaited.
 */
#include "selectionmonitorservice.h"

#include "accessibility.h"
#include "mousewatcher.h"
#include "selectionreader.h"
#include "settingsstore.h"
#include "windowclasses.h"

#include <QLineF>
#include <QPointer>
#include <QTextBoundaryFinder>

#include <memory>

namespace quorvi {

namespace {

// Counts grapheme clusters rather than UTF-16 units: an "e" followed by a combining accent counts
// as 1, where size() would give 2.
int userPerceivedLength(const QString &text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

// Words are separated by the Unicode space separators and the tab; a newline
// does not split.
int wordCount(const QString &text)
{
    // A word is counted where a non-separator follows a separator or the start, so a run of spaces
    // adds nothing: "a  b" gives 2, and "a", newline, "b" gives 1.
    int words = 0;
    bool inWord = false;
    for (const QChar c : text) {
        const bool separator = c.category() == QChar::Separator_Space || c == QLatin1Char('\t');
        if (separator) {
            inWord = false;
        } else if (!inWord) {
            inWord = true;
            ++words;
        }
    }
    return words;
}

} // namespace

SelectionMonitorService::SelectionMonitorService(SettingsStore *settings, SelectionReader *reader, MouseWatcher *mouse,
                                                 QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_reader(reader)
    , m_mouse(mouse)
{
    registerSelectionMetaTypes();
    m_debounce.setSingleShot(true);
    m_debounce.setInterval(kDebounceMs);
    connect(&m_debounce, &QTimer::timeout, this, &SelectionMonitorService::checkSelection);
}

SelectionMonitorService::~SelectionMonitorService()
{
    stopMonitoring();
}

void SelectionMonitorService::startMonitoring()
{
    // Drops earlier connections first; a second start would otherwise handle each mouse event
    // twice.
    stopMonitoring();
    if (!m_mouse)
        return;
    // Connections to this object are dropped with it, so the watcher never
    // calls into a destroyed service.
    m_connections.append(
        connect(m_mouse, &MouseWatcher::leftButtonPressed, this, [this](QPointF position) { mouseDown(position); }));
    m_connections.append(connect(m_mouse, &MouseWatcher::leftButtonReleased, this,
                                 [this](QPointF position, int clickCount) { mouseUp(position, clickCount); }));
    m_connections.append(connect(m_mouse, &MouseWatcher::selectionSettled, this, [this] { selectionSettled(); }));
    // When the watcher fails to start, m_monitoring is already false, so stopMonitoring() removes
    // the connections without stopping the watcher.
    m_monitoring = m_mouse->start();
    if (!m_monitoring)
        stopMonitoring();
}

void SelectionMonitorService::stopMonitoring()
{
    for (const auto &connection : std::as_const(m_connections))
        disconnect(connection);
    m_connections.clear();
    if (m_monitoring && m_mouse)
        m_mouse->stop();
    m_monitoring = false;
    m_debounce.stop();
    // A check under way is cancelled too: it reports nothing.
    m_checkAgain = false;
    // runCheck() compares this with the number it noted at its start.
    ++m_checkGeneration;
}

void SelectionMonitorService::mouseDown(const QPointF &position)
{
    m_mouseDownLocation = position;
}

void SelectionMonitorService::mouseUp(const QPointF &position, int clickCount)
{
    const bool autoPopup = m_settings ? m_settings->autoPopup() : true;
    if (!autoPopup)
        return;
    if (!m_trustCheck || !m_trustCheck())
        return;
    if (m_frontmostWindowClass && isExcludedWindowClass(m_frontmostWindowClass()))
        return;

    // A drag must be longer than 4 pixels: a move by (3, 4) has length 5 and counts, one by (0, 4)
    // does not. Without a known press, the click count alone decides.
    bool counts = false;
    if (!m_mouseDownLocation) {
        counts = clickCount >= 2;
    } else {
        const double distance = QLineF(*m_mouseDownLocation, position).length();
        m_mouseDownLocation.reset();
        counts = distance > kDragThreshold || clickCount >= 2;
    }
    if (!counts)
        return;
    // Starting a running timer begins its 300 ms anew, so the releases of a triple-click lead to
    // one check after the last of them.
    m_debounce.start();
}

void SelectionMonitorService::selectionSettled()
{
    const bool autoPopup = m_settings ? m_settings->autoPopup() : true;
    if (!autoPopup || !m_trustCheck || !m_trustCheck())
        return;
    if (m_frontmostWindowClass && isExcludedWindowClass(m_frontmostWindowClass()))
        return;
    m_debounce.start();
}

std::optional<QString> SelectionMonitorService::acceptableText(const QString &text)
{
    // Limits apply to the trimmed text and are inclusive: 100 characters or 4 words pass, 101
    // characters or 5 words do not.
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty() || userPerceivedLength(trimmed) > kMaxCharacters)
        return std::nullopt;
    const int words = wordCount(trimmed);
    if (words == 0 || words > kMaxWords)
        return std::nullopt;
    return trimmed;
}

void SelectionMonitorService::checkSelection()
{
    if (!m_reader)
        return;
    // However many checks come due during the reads, one flag remembers them and a single further
    // check follows.
    if (m_checking) {
        m_checkAgain = true;
        return;
    }
    runCheck();
}

QCoro::Task<> SelectionMonitorService::runCheck()
{
    // The reads are awaited: the event loop runs on while an application
    // takes its time to answer, and this service may be gone afterwards.
    QPointer<SelectionMonitorService> self(this);
    SelectionReader *reader = m_reader;
    const quint64 generation = m_checkGeneration;
    m_checking = true;
    QString text;
    std::optional<QRectF> bounds;
    bool found = false;
    if (auto result = co_await reader->readSelectionAsync()) {
        text = result->text;
        bounds = result->bounds;
        found = true;
    } else if (self) {
        // The copy is tried only when accessibility yields nothing; its text comes without bounds.
        if (auto copied = co_await reader->copySelectionAsync()) {
            text = *copied;
            found = true;
        }
    }
    // Once the service is gone, no member may be touched, so this comes before the rest.
    if (!self)
        co_return;
    // Cleared before the generation test, or a cancelled check would block later ones.
    m_checking = false;
    if (generation != m_checkGeneration)
        co_return;
    // Forgetting the last text when nothing is selected lets the same word be reported again
    // later. Selected twice without such a gap, it is reported once.
    if (!found) {
        m_lastSelection.clear();
    } else if (const QString trimmed = text.trimmed(); !trimmed.isEmpty() && trimmed != m_lastSelection) {
        if (const auto accepted = acceptableText(trimmed)) {
            m_lastSelection = *accepted;
            emit selectionDetected(*accepted, bounds);
        }
    }
    if (m_checkAgain && m_monitoring) {
        m_checkAgain = false;
        checkSelection();
    }
}

} // namespace quorvi
