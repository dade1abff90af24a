#include "settingsstore.h"

#include "paths.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSaveFile>
#include <QTextStream>

#include <cmath>

namespace quorvi {

namespace {
constexpr qint64 kMaxFileSize = 1024 * 1024;
}

SettingsStore::SettingsStore(const QString &path, QObject *parent)
    : QObject(parent)
    , m_path(path)
{
    if (m_path.isEmpty())
        return;
    QFile file(m_path);
    if (!file.exists())
        return;
    if (!file.open(QIODevice::ReadOnly)) {
        m_loadError = QStringLiteral("%1: cannot be read (%2)").arg(m_path, file.errorString());
        return;
    }
    QJsonParseError err{};
    const QJsonDocument doc =
        file.size() > kMaxFileSize ? QJsonDocument() : QJsonDocument::fromJson(file.readAll(), &err);
    if (doc.isObject()) {
        m_values = doc.object();
        return;
    }
    // Keep the unreadable file for the user instead of overwriting it with
    // defaults on the next change.
    const QString aside = m_path + QStringLiteral(".broken-") +
                          QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMddHHmmss"));
    file.close();
    QFile::rename(m_path, aside);
    m_loadError = QStringLiteral("%1: not a JSON object, moved aside to %2; using defaults").arg(m_path, aside);
}

QString SettingsStore::defaultPath()
{
    return configDir() + QStringLiteral("/settings.json");
}

bool SettingsStore::contains(const QString &key) const
{
    return m_values.contains(key);
}

QVariant SettingsStore::value(const QString &key) const
{
    return m_values.contains(key) ? m_values.value(key).toVariant() : QVariant();
}

std::optional<bool> SettingsStore::boolValue(const QString &key) const
{
    const QJsonValue v = m_values.value(key);
    if (!v.isBool())
        return std::nullopt;
    return v.toBool();
}

std::optional<qint64> SettingsStore::intValue(const QString &key) const
{
    const QJsonValue v = m_values.value(key);
    if (!v.isDouble())
        return std::nullopt;
    const double d = v.toDouble();
    // JSON has one number type; only whole numbers that fit count as integers.
    if (!std::isfinite(d) || std::floor(d) != d || std::fabs(d) > 9007199254740992.0)
        return std::nullopt;
    return static_cast<qint64>(d);
}

std::optional<QString> SettingsStore::stringValue(const QString &key) const
{
    const QJsonValue v = m_values.value(key);
    if (!v.isString())
        return std::nullopt;
    return v.toString();
}

void SettingsStore::setValue(const QString &key, const QVariant &value)
{
    const QJsonValue v = QJsonValue::fromVariant(value);
    if (m_values.contains(key) && m_values.value(key) == v)
        return;
    m_values.insert(key, v);
    save();
    emit valueChanged(key);
}

void SettingsStore::remove(const QString &key)
{
    if (!m_values.contains(key))
        return;
    m_values.remove(key);
    save();
    emit valueChanged(key);
}

QString SettingsStore::nativeLanguage() const
{
    return stringValue(QString::fromLatin1(kNativeLanguage)).value_or(QString::fromLatin1(kDefaultNativeLanguage));
}

bool SettingsStore::autoSave() const
{
    return boolValue(QString::fromLatin1(kAutoSave)).value_or(true);
}

bool SettingsStore::autoPopup() const
{
    return boolValue(QString::fromLatin1(kAutoPopup)).value_or(true);
}

void SettingsStore::save()
{
    if (m_path.isEmpty())
        return;
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly)) {
        QTextStream(stderr) << "quorvi: cannot write " << m_path << ": " << file.errorString() << '\n';
        return;
    }
    file.write(QJsonDocument(m_values).toJson(QJsonDocument::Indented));
    if (!file.commit())
        QTextStream(stderr) << "quorvi: cannot write " << m_path << ": " << file.errorString() << '\n';
}

} // namespace quorvi
