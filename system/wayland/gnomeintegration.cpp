// GLib's headers use "signals" as a plain name: they come before Qt's.
#include <gio/gio.h>

#include "gnomeintegration.h"

#include "gnomehelper.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QLoggingCategory>
#include <QTimer>

namespace quorvi {

namespace {

Q_LOGGING_CATEGORY(lcGnomeIntegration, "quorvi.gnome", QtInfoMsg)

constexpr auto kKeysSchema = "org.gnome.settings-daemon.plugins.media-keys";
constexpr auto kBindingSchema = "org.gnome.settings-daemon.plugins.media-keys.custom-keybinding";
constexpr auto kShellSchema = "org.gnome.shell";

// Asked before g_settings_new() is called on a schema, because GLib aborts the whole process when
// the schema is not installed.
bool hasSchema(const char *id)
{
    GSettingsSchemaSource *source = g_settings_schema_source_get_default();
    if (!source)
        return false;
    // TRUE searches the parent sources too, so a schema installed system-wide is found behind a
    // user's own schema directory. The lookup returns a reference that has to be given back, while
    // the default source above stays GLib's.
    GSettingsSchema *schema = g_settings_schema_source_lookup(source, id, TRUE);
    if (!schema)
        return false;
    g_settings_schema_unref(schema);
    return true;
}

// Owns one GSettings reference for the length of a scope. The keys named must exist in the schema
// with the type read or written, since GLib treats anything else as a programming error.
struct Settings {
    GSettings *settings = nullptr;
    explicit Settings(GSettings *s)
        : settings(s)
    {}
    // A copy would drop the same reference a second time in its destructor.
    Settings(const Settings &) = delete;
    Settings &operator=(const Settings &) = delete;
    ~Settings()
    {
        if (settings)
            g_object_unref(settings);
    }
    QString string(const char *key) const
    {
        gchar *value = g_settings_get_string(settings, key);
        const QString result = QString::fromUtf8(value);
        g_free(value);
        return result;
    }
    QStringList strings(const char *key) const
    {
        // GLib hands over a null-terminated array that the caller frees whole. An empty setting is
        // an array holding just the terminator and gives an empty list.
        gchar **values = g_settings_get_strv(settings, key);
        QStringList result;
        for (gchar **v = values; v && *v; ++v)
            result << QString::fromUtf8(*v);
        g_strfreev(values);
        return result;
    }
    bool setStrings(const char *key, const QStringList &values)
    {
        // Keeps the encoded bytes alive: the array built below only points into them, so this list
        // must stay unchanged until g_settings_set_strv() returns.
        QList<QByteArray> utf8;
        for (const QString &value : values)
            utf8 << value.toUtf8();
        std::vector<const gchar *> raw;
        for (const QByteArray &value : std::as_const(utf8))
            raw.push_back(value.constData());
        // g_settings_set_strv() takes no length and reads up to this terminator.
        raw.push_back(nullptr);
        return g_settings_set_strv(settings, key, raw.data());
    }
};

// "<Alt>d" as people read it: "Alt+D".
QString readable(const QString &accelerator)
{
    QString result = accelerator;
    result.replace(QLatin1String("<Control>"), QLatin1String("Ctrl+"))
        .replace(QLatin1String("<Alt>"), QLatin1String("Alt+"))
        .replace(QLatin1String("<Shift>"), QLatin1String("Shift+"))
        .replace(QLatin1String("<Super>"), QLatin1String("Super+"));
    // The key starts after the last plus sign, or at 0 when there is no modifier.
    // "<Control><Alt>d" becomes "Ctrl+Alt+d", where the key is at 9 of 10 characters and is raised
    // to "D". "<Super>space" becomes "Super+space", whose key has five characters and stays as it
    // is.
    const qsizetype key = result.lastIndexOf(QLatin1Char('+')) + 1;
    if (result.size() - key == 1)
        result[key] = result.at(key).toUpper();
    return result;
}

} // namespace

GnomeDesktopIntegration::GnomeDesktopIntegration(GnomeHelper *helper, QDBusConnection bus, QObject *parent)
    : DesktopIntegration(parent)
    , m_helper(helper)
    , m_bus(std::move(bus))
{
    // The extension can come and go while Quorvi runs, so each change works out the offer again.
    // Without a helper, refresh() goes by the installed files and GNOME's settings alone.
    if (m_helper)
        connect(m_helper, &GnomeHelper::connectedChanged, this, &GnomeDesktopIntegration::refresh);
    refresh();
}

bool GnomeDesktopIntegration::desktopShortcutsAvailable()
{
    return hasSchema(kKeysSchema) && hasSchema(kBindingSchema);
}

std::optional<QString> GnomeDesktopIntegration::desktopShortcut()
{
    if (!desktopShortcutsAvailable())
        return std::nullopt;
    Settings keys(g_settings_new(kKeysSchema));
    if (!keys.strings("custom-keybindings").contains(QLatin1String(customBindingPath)))
        return std::nullopt;
    // The binding schema is relocatable, one instance for each shortcut, so it can be opened only
    // with a path.
    Settings binding(g_settings_new_with_path(kBindingSchema, customBindingPath));
    // An entry at Quorvi's path that runs another command does not count as Quorvi's shortcut.
    if (binding.string("command") != QLatin1String(lookupCommand))
        return std::nullopt;
    return binding.string("binding");
}

bool GnomeDesktopIntegration::bindDesktopShortcut(const QString &accelerator)
{
    if (!desktopShortcutsAvailable())
        return false;
    Settings binding(g_settings_new_with_path(kBindingSchema, customBindingPath));
    Settings keys(g_settings_new(kKeysSchema));
    bool written = g_settings_set_string(binding.settings, "name", "Quorvi: look up the selection") &&
                   g_settings_set_string(binding.settings, "command", lookupCommand) &&
                   g_settings_set_string(binding.settings, "binding", accelerator.toUtf8().constData());
    // The list last: GNOME takes up a binding the moment it is listed, and
    // should find it whole.
    QStringList paths = keys.strings("custom-keybindings");
    // When the path is already listed, rewriting the keys above is enough to change the
    // combination, and the list gets no duplicate. A failed write above leaves the path unlisted.
    if (written && !paths.contains(QLatin1String(customBindingPath))) {
        paths << QLatin1String(customBindingPath);
        written = keys.setStrings("custom-keybindings", paths);
    }
    // GSettings writes are queued; this blocks until they have been handed to the backend.
    g_settings_sync();
    return written;
}

void GnomeDesktopIntegration::setShortcut(const QString &shortcut)
{
    // The base class goes first, because refresh() reads the combination back through shortcut().
    DesktopIntegration::setShortcut(shortcut);
    refresh();
}

// Picks the offer from the current state, first match wins: a running extension, then an installed
// one, then GNOME's own shortcuts.
void GnomeDesktopIntegration::refresh()
{
    if (m_helper && m_helper->isConnected()) {
        m_awaitingLogin = false;
        m_failure.clear();
        set(Offer::None, {});
        return;
    }
    // While turnOn() waits, the offer stays as it is. The check for a running extension comes
    // earlier, so a connection clears the offer even then.
    if (busy())
        return;
    if (GnomeHelper::isExtensionInstalled()) {
        if (m_awaitingLogin) {
            set(Offer::Explain,
                QStringLiteral("Quorvi's GNOME Shell extension turns on at your next login: GNOME Shell finds a newly "
                               "installed extension only then. Log out and back in."));
            return;
        }
        QString caption = QStringLiteral("Quorvi's GNOME Shell extension is off. It gives Quorvi its shortcut and "
                                         "places the card beside the word.");
        if (!m_failure.isEmpty())
            caption += QLatin1Char(' ') + m_failure;
        set(Offer::TurnOnHelper, caption, QStringLiteral("Turn On Extension"));
        return;
    }
    if (!desktopShortcutsAvailable()) {
        set(Offer::Explain, manualShortcutCaption());
        return;
    }
    const auto wanted = GnomeHelper::acceleratorFor(shortcut());
    const auto bound = desktopShortcut();
    // The texts must match exactly: "<Alt>d" bound and wanted needs nothing more, while "<Alt>e"
    // bound leads to the update offer below. If GNOME cannot bind the wanted combination, the
    // existing shortcut is left alone.
    if (bound && (!wanted || *bound == *wanted)) {
        set(Offer::Explain, QStringLiteral("GNOME runs \"quorvi lookup\" on %1; the card opens where GNOME puts new "
                                           "windows. Install Quorvi's GNOME Shell extension to have it beside the "
                                           "word.")
                                .arg(readable(*bound)));
        return;
    }
    const QString why = QStringLiteral("Without Quorvi's GNOME Shell extension, GNOME keeps every shortcut to itself.");
    if (bound)
        set(Offer::AddDesktopShortcut,
            why + QStringLiteral(" GNOME runs \"quorvi lookup\" on %1, not on %2.").arg(readable(*bound), shortcut()),
            QStringLiteral("Update GNOME Shortcut"));
    else
        set(Offer::AddDesktopShortcut,
            why + QStringLiteral(" Add a GNOME keyboard shortcut that runs \"quorvi lookup\" on %1.").arg(shortcut()),
            QStringLiteral("Add GNOME Shortcut"));
}

void GnomeDesktopIntegration::act()
{
    if (busy())
        return;
    if (offer() == Offer::TurnOnHelper) {
        turnOn();
    } else if (offer() == Offer::AddDesktopShortcut) {
        const auto accelerator = GnomeHelper::acceleratorFor(shortcut());
        if (!accelerator || !bindDesktopShortcut(*accelerator))
            qCWarning(lcGnomeIntegration) << "GNOME did not take the shortcut" << shortcut();
        // Reads the settings again whether or not the write worked, so the offer follows what
        // GNOME now holds.
        refresh();
    }
}

void GnomeDesktopIntegration::turnOn()
{
    m_failure.clear();
    // Every way out of the reply handler has to call setBusy(false) and then refresh(), in that
    // order, as refresh() stops early while busy.
    setBusy(true);
    // What `gnome-extensions enable` asks of the Shell.
    QDBusMessage message =
        QDBusMessage::createMethodCall(QStringLiteral("org.gnome.Shell"), QStringLiteral("/org/gnome/Shell"),
                                       QStringLiteral("org.gnome.Shell.Extensions"), QStringLiteral("EnableExtension"));
    message << QLatin1String(GnomeHelper::extensionUuid);
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(message, 10000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher] {
        watcher->deleteLater();
        // A reply that does not carry a boolean counts as an error here too.
        const QDBusPendingReply<bool> reply = *watcher;
        if (reply.isError()) {
            qCWarning(lcGnomeIntegration) << "GNOME Shell did not turn the extension on:" << reply.error().message();
            // Added to the caption by refresh(), and kept until the next attempt or until the
            // extension connects.
            m_failure = QStringLiteral("GNOME Shell could not turn it on (%1).").arg(reply.error().message());
            setBusy(false);
            refresh();
            return;
        }
        if (!reply.value()) {
            // Installed after the Shell started: unknown to it until the
            // next login.
            enableAtNextLogin();
            m_awaitingLogin = true;
            setBusy(false);
            refresh();
            return;
        }
        // Enabled: the extension claims its name in a moment.
        if (m_helper && m_helper->isConnected()) {
            setBusy(false);
            refresh();
            return;
        }
        // Both outcomes end in this one timer: it runs out after m_startWaitMs, or a connection
        // restarts it at 0. The handler therefore runs once and asks the helper which of the two
        // happened.
        auto *timer = new QTimer(this);
        timer->setSingleShot(true);
        connect(timer, &QTimer::timeout, this, [this, timer] {
            timer->deleteLater();
            setBusy(false);
            if (!m_helper || !m_helper->isConnected())
                m_awaitingLogin = true;
            refresh();
        });
        // With the timer as context, this connection ends when the timer is deleted.
        if (m_helper)
            connect(m_helper, &GnomeHelper::connectedChanged, timer, [timer](bool connected) {
                if (connected)
                    timer->start(0);
            });
        timer->start(m_startWaitMs);
    });
}

void GnomeDesktopIntegration::enableAtNextLogin()
{
    if (!hasSchema(kShellSchema))
        return;
    Settings shell(g_settings_new(kShellSchema));
    QStringList enabled = shell.strings("enabled-extensions");
    // Adds to the user's list rather than replacing it, so other extensions stay enabled and a
    // repeated attempt adds no duplicate.
    if (!enabled.contains(QLatin1String(GnomeHelper::extensionUuid))) {
        enabled << QLatin1String(GnomeHelper::extensionUuid);
        shell.setStrings("enabled-extensions", enabled);
    }
    g_settings_sync();
}

} // namespace quorvi
