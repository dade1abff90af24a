#pragma once

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace quorvi {

class MouseWatcher;
class SelectionReader;
class SettingsStore;

// Notices a short text selected with the mouse in another application (a
// drag, a double- or triple-click), waits for it to settle, reads it and
// reports it once through selectionDetected.
class SelectionMonitorService : public QObject
{
    Q_OBJECT
public:
    static constexpr double kDragThreshold = 4.0;
    static constexpr int kDebounceMs = 300;
    static constexpr int kMaxCharacters = 100;
    static constexpr int kMaxWords = 4;

    SelectionMonitorService(SettingsStore *settings, SelectionReader *reader, MouseWatcher *mouse,
                            QObject *parent = nullptr);
    ~SelectionMonitorService() override;

    // The platform's answers: the class of the window in front (none: no
    // application is excluded) and whether the accessibility bus is on
    // (none: never).
    void setFrontmostWindowClass(std::function<QString()> lookup) { m_frontmostWindowClass = std::move(lookup); }
    void setTrustCheck(std::function<bool()> check) { m_trustCheck = std::move(check); }

    void startMonitoring();
    void stopMonitoring();
    bool isMonitoring() const { return m_monitoring; }

    std::optional<QPointF> mouseDownLocation() const { return m_mouseDownLocation; }
    QString lastSelection() const { return m_lastSelection; }
    // A check is scheduled, or its reads are under way.
    bool hasPendingCheck() const { return m_debounce.isActive() || m_checking; }
    // A check is scheduled and its delay has not expired yet.
    bool hasScheduledCheck() const { return m_debounce.isActive(); }

    // The filters of the settled check, on their own: the trimmed text when
    // it is worth offering, otherwise nothing.
    static std::optional<QString> acceptableText(const QString &text);

signals:
    // The trimmed text and, when the reader could place it, its rectangle
    // (Quorvi coordinates). The arguments are registered types, so the
    // signal may be queued to another thread.
    void selectionDetected(const QString &text, std::optional<QRectF> bounds);

private:
    void mouseDown(const QPointF &position);
    void mouseUp(const QPointF &position, int clickCount);
    void selectionSettled();
    void checkSelection();
    QCoro::Task<> runCheck();

    QPointer<SettingsStore> m_settings;
    SelectionReader *m_reader;
    QPointer<MouseWatcher> m_mouse;
    std::function<QString()> m_frontmostWindowClass;
    std::function<bool()> m_trustCheck;
    std::optional<QPointF> m_mouseDownLocation;
    QString m_lastSelection;
    QTimer m_debounce;
    bool m_monitoring = false;
    bool m_checking = false;
    // A check became due while one was under way: run it after.
    bool m_checkAgain = false;
    quint64 m_checkGeneration = 0;
    QList<QMetaObject::Connection> m_connections;
};

} // namespace quorvi
