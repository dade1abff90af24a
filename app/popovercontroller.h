#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

class QQuickView;

namespace quorvi {

class GlobalInputMonitor;
class ViewEngine;

// The tray's popover: a frameless window of one QML view, opened under the
// tray icon, focused when shown, and closed by a click outside it or when it
// loses the focus. The window is made once and kept, so the view's state
// (tab, search, result) survives closing and reopening.
class PopoverController : public QObject
{
    Q_OBJECT
public:
    // A toggle this soon after the popover closed itself is the click that
    // closed it (on the tray icon), not a request to open it again.
    static constexpr int kReopenGuardMs = 400;

    // `input` is the popover's own: it is started while the popover shows.
    PopoverController(ViewEngine *views, GlobalInputMonitor *input, QObject *parent = nullptr);
    ~PopoverController() override;

    // Builds the window with the view's file and required properties.
    bool mount(const QString &file, const QVariantMap &properties);
    QQuickView *window() const { return m_window.get(); }

    // Where the tray icon is (Quorvi coordinates), when the tray host tells.
    // While this says so, losing the keyboard or a click elsewhere leaves
    // the popover open: a window the popover's own action brought up (the
    // keyring's password prompt during a sign-in) is working for it.
    void setHoldOpen(std::function<bool()> holdOpen) { m_holdOpen = std::move(holdOpen); }

    void setIconGeometry(std::function<std::optional<QRectF>()> iconGeometry)
    {
        m_iconGeometry = std::move(iconGeometry);
    }

    bool isShown() const;
    void show();
    void close();
    void toggle();

signals:
    // Each time the popover comes on screen.
    void appeared();
    void shownChanged(bool shown);

private:
    // `maybeTheIcon`: the close may come from a click on the tray icon,
    // whose activation follows and must not reopen the popover.
    void closeFromOutside(bool maybeTheIcon);
    bool pointerMayBeOnIcon() const;

    QPointer<ViewEngine> m_views;
    QPointer<GlobalInputMonitor> m_input;
    std::unique_ptr<QQuickView> m_window;
    std::function<std::optional<QRectF>()> m_iconGeometry;
    std::function<bool()> m_holdOpen;
    QElapsedTimer m_closedByOutside;
    QList<QMetaObject::Connection> m_inputConnections;
};

} // namespace quorvi
