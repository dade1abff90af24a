#pragma once

#include "desktopintegration.h"

#include <QDBusConnection>
#include <QPointer>

#include <optional>

namespace quorvi {

class GnomeHelper;

// GNOME without Quorvi's Shell extension running: the extension installed
// but off is turned on from Quorvi (GNOME Shell finds a newly installed one
// only at the next login); without it, GNOME's own keyboard shortcuts can
// run `quorvi lookup`.
class GnomeDesktopIntegration : public DesktopIntegration
{
    Q_OBJECT
public:
    GnomeDesktopIntegration(GnomeHelper *helper, QDBusConnection bus, QObject *parent = nullptr);

    void setShortcut(const QString &shortcut) override;
    void act() override;

    // Where Quorvi's keyboard shortcut is kept among GNOME's own.
    static constexpr auto customBindingPath =
        "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/quorvi/";
    static constexpr auto lookupCommand = "quorvi lookup";

    // The shortcut GNOME runs `quorvi lookup` on ("<Alt>d"), if it has one
    // from Quorvi; empty when GNOME keeps no such shortcuts.
    static std::optional<QString> desktopShortcut();
    // Binds `quorvi lookup` to that accelerator among GNOME's shortcuts.
    static bool bindDesktopShortcut(const QString &accelerator);
    static bool desktopShortcutsAvailable();

    // How long the extension has to come up once GNOME Shell has enabled it.
    void setStartWaitMs(int ms) { m_startWaitMs = ms; }

private:
    void refresh();
    void turnOn();
    // After a first install: the Shell enables the extension at the next
    // login, from its list of enabled extensions.
    void enableAtNextLogin();

    QPointer<GnomeHelper> m_helper;
    QDBusConnection m_bus;
    bool m_awaitingLogin = false;
    QString m_failure;
    int m_startWaitMs = 5000;
};

} // namespace quorvi
