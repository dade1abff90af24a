/*
 * Keeps a single light-or-dark answer current from two inputs, the desktop portal's setting over
 * D-Bus and the application palette. Portal replies, change signals and the loss of the service
 * rewrite m_portalScheme and then call update(), which weighs it against the palette. Palette
 * changes reach update() through an event filter on the application. m_generation marks each
 * asynchronous read, so that a late reply cannot overwrite newer news.
 */
#include "appearance.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QEvent>
#include <QGuiApplication>
#include <QPalette>

namespace quorvi {

namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString kNamespace = QStringLiteral("org.freedesktop.appearance");
const QString kKey = QStringLiteral("color-scheme");

// Lightness runs from 0 to 1: a window colour of #202020 gives about 0.13 and counts as dark,
// #f0f0f0 about 0.94 and counts as light. Without a GUI application there is no palette to ask,
// and the answer is light.
bool paletteIsDark()
{
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return false;
    return QGuiApplication::palette().color(QPalette::Window).lightnessF() < 0.5;
}

} // namespace

Appearance::Appearance(QObject *parent)
    : Appearance(QDBusConnection::sessionBus(), parent)
{}

Appearance::Appearance(const QDBusConnection &bus, QObject *parent)
    : QObject(parent)
    , m_bus(bus)
    , m_dark(paletteIsDark())
{
    // Installed before the bus is looked at, so the palette is followed even without a session
    // bus.
    if (QCoreApplication::instance())
        QCoreApplication::instance()->installEventFilter(this);
    // This settles inside the constructor, before a caller can connect to settled(); isSettled()
    // tells it instead.
    if (!m_bus.isConnected()) {
        settle();
        return;
    }
    // Listen before asking, so that no change between the two is lost.
    m_bus.connect(kService, kPath, kInterface, QStringLiteral("SettingChanged"), this,
                  SLOT(settingChanged(QString, QString, QDBusVariant)));
    // A portal that starts later, restarts or goes away is followed too.
    m_watcher = new QDBusServiceWatcher(kService, m_bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(m_watcher, &QDBusServiceWatcher::serviceRegistered, this, [this] { readFromPortal(); });
    connect(m_watcher, &QDBusServiceWatcher::serviceUnregistered, this, [this] {
        // Makes a read still under way stale, so its reply cannot bring back a value from the
        // departed service.
        ++m_generation;
        m_portalScheme.reset();
        update();
    });
    readFromPortal();
}

Appearance::~Appearance()
{
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeEventFilter(this);
}

Appearance::ColorScheme Appearance::colorSchemeFromPortalValue(const QVariant &value)
{
    QVariant inner = value;
    // A uint 1 inside two variants takes two turns to unwrap; the bound of four stops at deeper
    // nesting, which then counts as no preference.
    for (int depth = 0; depth < 4 && inner.metaType() == QMetaType::fromType<QDBusVariant>(); ++depth)
        inner = inner.value<QDBusVariant>().variant();
    // The type is checked first because toLongLong() would also convert a string such as "1".
    switch (inner.metaType().id()) {
    case QMetaType::UInt:
    case QMetaType::Int:
    case QMetaType::UShort:
    case QMetaType::Short:
    case QMetaType::UChar:
    case QMetaType::ULongLong:
    case QMetaType::LongLong:
        break;
    default:
        return ColorScheme::NoPreference;
    }
    switch (inner.toLongLong()) {
    case 1:
        return ColorScheme::Dark;
    case 2:
        return ColorScheme::Light;
    default:
        return ColorScheme::NoPreference;
    }
}

void Appearance::readFromPortal()
{
    QDBusMessage read = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Read"));
    read << kNamespace << kKey;
    // If a second read raises the counter from 1 to 2, the first reply still carries 1 and is
    // dropped.
    const quint64 generation = ++m_generation;
    auto *call = new QDBusPendingCallWatcher(m_bus.asyncCall(read, kPortalTimeoutMs), this);
    connect(call, &QDBusPendingCallWatcher::finished, this,
            [this, generation](QDBusPendingCallWatcher *finished) { readFinished(finished, generation); });
}

void Appearance::readFinished(QDBusPendingCallWatcher *call, quint64 generation)
{
    // Comes before the stale check so that dropped replies are freed too, and is deferred because
    // the watcher is still emitting finished().
    call->deleteLater();
    if (generation != m_generation)
        return; // a signal or a newer read came meanwhile
    const QDBusPendingReply<QDBusVariant> reply = *call;
    if (reply.isError()) {
        // No portal, or one without this setting: the palette decides.
        m_portalScheme.reset();
    } else {
        m_portalScheme = colorSchemeFromPortalValue(QVariant::fromValue(reply.value()));
    }
    // Updating first means that a slot on settled() already reads the final isDark().
    update();
    settle();
}

void Appearance::settingChanged(const QString &nameSpace, const QString &key, const QDBusVariant &value)
{
    // The signal serves all of the portal's settings, not just this one.
    if (nameSpace != kNamespace || key != kKey)
        return;
    // The overtaken read will return early without settling, so this method settles itself.
    ++m_generation;
    m_portalScheme = colorSchemeFromPortalValue(QVariant::fromValue(value));
    update();
    settle();
}

bool Appearance::eventFilter(QObject *watched, QEvent *event)
{
    // A filter on the application also sees events bound for other objects, hence the check of the
    // receiver.
    if (watched == QCoreApplication::instance() && event->type() == QEvent::ApplicationPaletteChange)
        update();
    return QObject::eventFilter(watched, event);
}

void Appearance::settle()
{
    if (m_settled)
        return;
    m_settled = true;
    emit settled();
}

void Appearance::update()
{
    // An empty m_portalScheme and NoPreference both match neither branch and leave the palette's
    // answer standing.
    bool dark = paletteIsDark();
    if (m_portalScheme == ColorScheme::Dark)
        dark = true;
    else if (m_portalScheme == ColorScheme::Light)
        dark = false;
    if (dark == m_dark)
        return;
    // Stored before the signal, so that slots reading isDark() get the new value.
    m_dark = dark;
    emit darkChanged();
}

} // namespace quorvi
