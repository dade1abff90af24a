/*
 * Holds the settings in one JSON object in memory and mirrors it to a file. The constructor loads
 * the file once, and after that reads are answered from memory, with a default where the stored
 * value is missing or of the wrong type. The named setters lead to setValue, which, like remove,
 * changes the object, writes the whole file and then emits the signals, in that order. With an
 * empty path nothing is loaded or written, but values and signals work the same.
 */
#include "settingsstore.h"

#include "fsrs.h"
#include "paths.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QHostAddress>
#include <QJsonDocument>
#include <QSaveFile>
#include <QTextStream>
#include <QUrl>

#include <algorithm>
#include <cmath>

namespace quorvi {

namespace {
// A larger file is not parsed; the constructor treats it like one that is not JSON and moves it
// aside.
constexpr qint64 kMaxFileSize = 1024 * 1024;
}

SettingsStore::SettingsStore(const QString &path, QObject *parent)
    : QObject(parent)
    , m_path(path)
{
    if (m_path.isEmpty())
        return;
    QFile file(m_path);
    // A missing file is the normal first run: loadError() stays empty and the defaults apply.
    if (!file.exists())
        return;
    if (!file.open(QIODevice::ReadOnly)) {
        m_loadError = QStringLiteral("%1: cannot be read (%2)").arg(m_path, file.errorString());
        return;
    }
    QJsonParseError err{};
    const QJsonDocument doc =
        file.size() > kMaxFileSize ? QJsonDocument() : QJsonDocument::fromJson(file.readAll(), &err);
    // Anything but an object at the top level counts as unreadable, such as an array, an empty
    // file or the null document that stands for an oversized one.
    if (doc.isObject()) {
        m_values = doc.object();
        return;
    }
    // Keep the unreadable file for the user instead of overwriting it with
    // defaults on the next change.
    const QString aside = m_path + QStringLiteral(".broken-") +
                          QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMddHHmmss"));
    file.close();
    // The UTC time to the second in the name keeps files set aside at different times apart, as in
    // settings.json.broken-20240102030405. QFile::rename does not replace a file that already
    // exists.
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
    // A missing key gives an undefined value, which fails the type test, so absent and wrong type
    // end the same way here and in the other typed reads.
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
    // Nothing is converted: a stored number 5 is not read as the text "5".
    const QJsonValue v = m_values.value(key);
    if (!v.isString())
        return std::nullopt;
    return v.toString();
}

std::optional<double> SettingsStore::doubleValue(const QString &key) const
{
    // A whole number is fine here, since JSON does not tell 1 from 1.0.
    const QJsonValue v = m_values.value(key);
    if (!v.isDouble() || !std::isfinite(v.toDouble()))
        return std::nullopt;
    return v.toDouble();
}

void SettingsStore::setValue(const QString &key, const QVariant &value)
{
    const QJsonValue v = QJsonValue::fromVariant(value);
    // An unchanged value causes no write and no signal, which also ends the loop when a view
    // writes back what it was just told. The comparison is with what is stored, not with the
    // default, so setting a default for the first time still stores it.
    if (m_values.contains(key) && m_values.value(key) == v)
        return;
    m_values.insert(key, v);
    // Saved before the signals go out, so a slot that runs now finds both memory and, if the write
    // worked, the file up to date. If the write fails, the value still applies until the program
    // ends.
    save();
    announce(key);
}

void SettingsStore::remove(const QString &key)
{
    // Removing an absent key is silent. Otherwise the setting falls back to its default, and the
    // signals are sent even if that equals the value removed.
    if (!m_values.contains(key))
        return;
    m_values.remove(key);
    save();
    announce(key);
}

void SettingsStore::announce(const QString &key)
{
    // Sent for any key, before the key's own signal.
    emit valueChanged(key);
    using Signal = void (SettingsStore::*)();
    // Built on the first call and shared by all stores. A property needs its row here, or views
    // bound to it would not hear of changes. Keys without a property, such as
    // kPracticeReminderShownDay, send just valueChanged.
    static const QHash<QString, Signal> kSignals = {
        {QString::fromLatin1(kNativeLanguage), &SettingsStore::nativeLanguageChanged},
        {QString::fromLatin1(kAutoSave), &SettingsStore::autoSaveChanged},
        {QString::fromLatin1(kAutoPopup), &SettingsStore::autoPopupChanged},
        {QString::fromLatin1(kTheme), &SettingsStore::themeChanged},
        {QString::fromLatin1(kHotkeyKeyCode), &SettingsStore::hotkeyKeyCodeChanged},
        {QString::fromLatin1(kHotkeyModifiers), &SettingsStore::hotkeyModifiersChanged},
        {QString::fromLatin1(kLaunchAtLoginConfigured), &SettingsStore::launchAtLoginConfiguredChanged},
        {QString::fromLatin1(kAccessibilityPromptShown), &SettingsStore::accessibilityPromptShownChanged},
        {QString::fromLatin1(kAutomaticallyChecksForUpdates), &SettingsStore::automaticallyChecksForUpdatesChanged},
        {QString::fromLatin1(kPracticeNewPerDay), &SettingsStore::practiceNewPerDayChanged},
        {QString::fromLatin1(kDesiredRetention), &SettingsStore::desiredRetentionChanged},
        {QString::fromLatin1(kPracticeReminder), &SettingsStore::practiceReminderChanged},
        {QString::fromLatin1(kPracticeReminderHour), &SettingsStore::practiceReminderHourChanged},
        {QString::fromLatin1(kAnkiRecallCards), &SettingsStore::ankiRecallCardsChanged},
        {QString::fromLatin1(kAnkiSendSavedWords), &SettingsStore::ankiSendSavedWordsChanged},
        {QString::fromLatin1(kAnkiConnectUrl), &SettingsStore::ankiConnectUrlChanged},
    };
    if (const auto it = kSignals.constFind(key); it != kSignals.constEnd())
        emit(this->*(*it))();
}

QString SettingsStore::nativeLanguage() const
{
    // The default steps in when the key is missing or not a string; a stored string is returned
    // unchecked.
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

QString SettingsStore::theme() const
{
    return stringValue(QString::fromLatin1(kTheme)).value_or(QString());
}

// The hotkey's code and modifiers have no setters of their own. They are changed through setValue
// with their keys, and announce still sends their signals.
qint64 SettingsStore::hotkeyKeyCode() const
{
    return intValue(QString::fromLatin1(kHotkeyKeyCode)).value_or(kDefaultHotkeyKeyCode);
}

qint64 SettingsStore::hotkeyModifiers() const
{
    return intValue(QString::fromLatin1(kHotkeyModifiers)).value_or(kDefaultHotkeyModifiers);
}

bool SettingsStore::launchAtLoginConfigured() const
{
    return boolValue(QString::fromLatin1(kLaunchAtLoginConfigured)).value_or(false);
}

bool SettingsStore::accessibilityPromptShown() const
{
    return boolValue(QString::fromLatin1(kAccessibilityPromptShown)).value_or(false);
}

bool SettingsStore::automaticallyChecksForUpdates() const
{
    return boolValue(QString::fromLatin1(kAutomaticallyChecksForUpdates)).value_or(true);
}

int SettingsStore::practiceNewPerDay() const
{
    // Clamped while still 64 bits wide, so a huge stored number cannot wrap when it becomes an
    // int. A stored 900 gives 500 and -5 gives 0, but 20.5 is no integer and gives the default of
    // 20.
    const qint64 count = intValue(QString::fromLatin1(kPracticeNewPerDay)).value_or(kDefaultPracticeNewPerDay);
    return int(std::clamp<qint64>(count, 0, kMaxPracticeNewPerDay));
}

double SettingsStore::desiredRetention() const
{
    // Bounded on reading as well as in the setter, because the file may have been edited by hand
    // or the value stored through setValue.
    return FsrsParameters::boundedRetention(
        doubleValue(QString::fromLatin1(kDesiredRetention)).value_or(FsrsParameters::kDefaultDesiredRetention));
}

bool SettingsStore::practiceReminder() const
{
    return boolValue(QString::fromLatin1(kPracticeReminder)).value_or(true);
}

int SettingsStore::practiceReminderHour() const
{
    const qint64 hour = intValue(QString::fromLatin1(kPracticeReminderHour)).value_or(kDefaultPracticeReminderHour);
    // An hour outside the day gives the default instead of the nearest end: 25 means 19, not 23.
    return hour >= 0 && hour <= 23 ? int(hour) : kDefaultPracticeReminderHour;
}

void SettingsStore::setNativeLanguage(const QString &language)
{
    setValue(QString::fromLatin1(kNativeLanguage), language);
}

void SettingsStore::setAutoSave(bool on)
{
    setValue(QString::fromLatin1(kAutoSave), on);
}

void SettingsStore::setAutoPopup(bool on)
{
    setValue(QString::fromLatin1(kAutoPopup), on);
}

void SettingsStore::setTheme(const QString &theme)
{
    setValue(QString::fromLatin1(kTheme), theme);
}

void SettingsStore::setLaunchAtLoginConfigured(bool configured)
{
    setValue(QString::fromLatin1(kLaunchAtLoginConfigured), configured);
}

void SettingsStore::setAccessibilityPromptShown(bool shown)
{
    setValue(QString::fromLatin1(kAccessibilityPromptShown), shown);
}

void SettingsStore::setAutomaticallyChecksForUpdates(bool on)
{
    setValue(QString::fromLatin1(kAutomaticallyChecksForUpdates), on);
}

void SettingsStore::setPracticeNewPerDay(int count)
{
    // Limited before it is stored, so the file holds the number that practiceNewPerDay() will
    // return.
    setValue(QString::fromLatin1(kPracticeNewPerDay), std::clamp(count, 0, kMaxPracticeNewPerDay));
}

void SettingsStore::setDesiredRetention(double retention)
{
    // NaN and infinity cannot be written as JSON numbers; the call is ignored and the old value
    // stays.
    if (!std::isfinite(retention))
        return;
    // Kept to two decimals, the steps Settings offers: no 0.8900000001 in
    // the file.
    const double bounded = FsrsParameters::boundedRetention(retention);
    // For example, 0.876 becomes 87.6, then 88, and is stored as 0.88, provided the bounds leave
    // it as it is.
    setValue(QString::fromLatin1(kDesiredRetention), std::round(bounded * 100.0) / 100.0);
}

void SettingsStore::setPracticeReminder(bool on)
{
    setValue(QString::fromLatin1(kPracticeReminder), on);
}

void SettingsStore::setPracticeReminderHour(int hour)
{
    // A wrong hour is dropped without a signal, and the stored one is kept.
    if (hour < 0 || hour > 23)
        return;
    setValue(QString::fromLatin1(kPracticeReminderHour), hour);
}

bool SettingsStore::ankiRecallCards() const
{
    return boolValue(QString::fromLatin1(kAnkiRecallCards)).value_or(false);
}

bool SettingsStore::ankiSendSavedWords() const
{
    return boolValue(QString::fromLatin1(kAnkiSendSavedWords)).value_or(false);
}

QString SettingsStore::ankiConnectUrl() const
{
    const std::optional<QString> stored = stringValue(QString::fromLatin1(kAnkiConnectUrl));
    // Checked again on reading, since a value can reach the store from the file or through
    // setValue without passing setAnkiConnectUrl.
    return stored && isAcceptedAnkiConnectUrl(*stored) ? *stored : QString::fromLatin1(kDefaultAnkiConnectUrl);
}

bool SettingsStore::isAcceptedAnkiConnectUrl(const QString &text)
{
    // Strict mode refuses malformed text instead of repairing it. QUrl puts the scheme and host in
    // lower case, so "HTTP" matches too. A port is allowed, but a user name, query, fragment or
    // any path beyond "/" is not.
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("http") || !url.userInfo().isEmpty() || url.hasQuery() ||
        url.hasFragment() || (!url.path().isEmpty() && url.path() != QLatin1String("/")))
        return false;
    const QString host = url.host();
    if (host == QLatin1String("localhost"))
        return true;
    // QHostAddress reads numeric addresses and looks up no names, so a host name other than
    // localhost becomes a null address and is refused. IPv6 loopback passes along with the 127
    // range.
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

void SettingsStore::setAnkiRecallCards(bool on)
{
    setValue(QString::fromLatin1(kAnkiRecallCards), on);
}

void SettingsStore::setAnkiSendSavedWords(bool on)
{
    setValue(QString::fromLatin1(kAnkiSendSavedWords), on);
}

bool SettingsStore::setAnkiConnectUrl(const QString &url)
{
    if (!isAcceptedAnkiConnectUrl(url))
        return false;
    // True means the address was accepted, not that anything changed: setting the stored address
    // again writes nothing and sends no signal.
    setValue(QString::fromLatin1(kAnkiConnectUrl), url);
    return true;
}

void SettingsStore::save()
{
    if (m_path.isEmpty())
        return;
    // The settings folder may not exist yet, and QSaveFile does not create it.
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    // QSaveFile writes to a temporary file and replaces the real one on commit, so a crash halfway
    // leaves the old settings whole.
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly)) {
        // Failures are just printed: save() returns nothing, so setters and their callers do not
        // learn of them.
        QTextStream(stderr) << "quorvi: cannot write " << m_path << ": " << file.errorString() << '\n';
        return;
    }
    // The whole object is written, so keys from the file that this class does not know survive a
    // save. The result of write needs no test of its own, because commit fails after a failed
    // write.
    file.write(QJsonDocument(m_values).toJson(QJsonDocument::Indented));
    if (!file.commit())
        QTextStream(stderr) << "quorvi: cannot write " << m_path << ": " << file.errorString() << '\n';
}

} // namespace quorvi
