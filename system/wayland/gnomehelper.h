#pragma once

#include "compositorhelper.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QHash>

namespace quorvi {

// GNOME Shell (43 and later) through Quorvi's Shell extension
// (data/gnome-shell), which exports an object on the session bus from inside
// the Shell. Only the Shell's own connection is listened to: any client of
// the session bus could claim the extension's name or send its signals.
class GnomeHelper : public CompositorHelper
{
    Q_OBJECT
public:
    explicit GnomeHelper(QDBusConnection bus, QObject *parent = nullptr);
    ~GnomeHelper() override;

    QString name() const override { return QStringLiteral("gnome"); }
    // True inside GNOME Shell, with or without the extension; the helper
    // then follows the extension as it comes and goes.
    bool start() override;
    // The extension runs inside the Shell and speaks Quorvi's protocol.
    bool isConnected() const { return !m_shellOwner.isEmpty(); }
    QCoro::Task<std::optional<FocusedWindow>> focusedWindow() override;
    std::optional<QPoint> pointer() const override;
    void placeWindow(QWindow *window, const QRect &geometry, FloatingWindowKind kind) override;
    bool bindShortcut(const QString &sequence) override;
    void unbindShortcut() override;
    bool offersPrimarySelection() const override { return isConnected(); }
    QCoro::Task<std::optional<QString>> primarySelection() override;

    static constexpr auto serviceName = "org.quorvi.Quorvi.Shell";
    static constexpr auto objectPath = "/org/quorvi/Quorvi/Shell";
    static constexpr auto interfaceName = "org.quorvi.Quorvi.Shell";
    static constexpr auto extensionUuid = "quorvi@quorvi.org";
    static constexpr uint protocolVersion = 1;

    // A key combination in Qt's portable text ("Alt+D") as GNOME writes
    // it ("<Alt>d"); nothing when it is not one combination GNOME can bind.
    static std::optional<QString> acceleratorFor(const QString &sequence);

    // GNOME Shell runs without the extension: says once how to enable it
    // when it is installed.
    static void explainMissingExtension();
    // Installed where the Shell looks for extensions: the user's, then the
    // system's.
    static bool isExtensionInstalled();

    // Checks a reply from the extension: from the Shell's connection, of the
    // signature expected. Public for the tests.
    static bool isAnswer(const QDBusMessage &reply, const QString &shellOwner, const char *signature);

signals:
    void connectedChanged(bool connected);

private slots:
    void onExtensionSignal(const QDBusMessage &message);

private:
    QDBusMessage callExtension(const QString &method, const QVariantList &arguments = {}, int timeoutMs = 1000) const;
    bool hello();
    // The extension's name has this owner now (empty: none).
    void follow(const QString &extensionOwner);
    void connectSignals();
    void disconnectSignals();

    QDBusConnection m_bus;
    bool m_started = false;
    // The Shell's unique name while the extension runs inside it: the only
    // sender listened to. Empty without the extension.
    QString m_shellOwner;
    QString m_accelerator;
    QHash<QWindow *, QString> m_titles;
    QHash<QString, QRect> m_places;
};

} // namespace quorvi
