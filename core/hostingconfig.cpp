/*
 * Supplies the service addresses and identifiers the program works with, either from a JSON file
 * or from built-in defaults for services on the local machine. load() decides between the two:
 * without a file it returns the defaults, on a port that an environment variable may change, and
 * with one it hands the bytes to parse(). parse() starts from the same defaults and lays the
 * file's values over them, driven by a table of accepted keys. The first problem found ends the
 * work with an error text and no configuration.
 */
#include "hostingconfig.h"

#include "paths.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

namespace quorvi {

namespace {

// The member pointer lets parse() store each key with the same assignment. A new setting needs a
// row in the table below, or its key is rejected as unknown.
struct Key {
    const char *name;
    QString HostingConfig::*field;
    bool isUrl;
};

constexpr Key kKeys[] = {
    {"apiKey", &HostingConfig::apiKey, false},
    {"projectId", &HostingConfig::projectId, false},
    {"databaseId", &HostingConfig::databaseId, false},
    {"defineUrl", &HostingConfig::defineUrl, true},
    {"identityUrl", &HostingConfig::identityUrl, true},
    {"secureTokenUrl", &HostingConfig::secureTokenUrl, true},
    {"firestoreUrl", &HostingConfig::firestoreUrl, true},
    {"oauthClientId", &HostingConfig::oauthClientId, false},
    {"oauthClientSecret", &HostingConfig::oauthClientSecret, false},
    {"oauthAuthUrl", &HostingConfig::oauthAuthUrl, true},
    {"oauthTokenUrl", &HostingConfig::oauthTokenUrl, true},
    {"homePage", &HostingConfig::homePage, true},
    {"updateFeedUrl", &HostingConfig::updateFeedUrl, true},
};

bool isHttpUrl(const QString &text)
{
    // Strict mode refuses malformed text instead of repairing it, and the host test turns away
    // text that is only a scheme.
    const QUrl url(text, QUrl::StrictMode);
    return url.isValid() && (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https")) &&
           !url.host().isEmpty();
}

} // namespace

// The OAuth client fields and the update feed are not set here and keep their initial values. The
// OAuth addresses are Google's public ones even in the local set-up.
HostingConfig HostingConfig::localDefaults(quint16 port)
{
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(port);
    HostingConfig c;
    c.apiKey = QString::fromLatin1(kDefaultLocalApiKey);
    c.projectId = QString::fromLatin1(kDefaultLocalProjectId);
    c.databaseId = QString::fromLatin1(kDefaultLocalDatabaseId);
    c.defineUrl = base + QStringLiteral("/defineWord");
    c.identityUrl = base + QStringLiteral("/identitytoolkit.googleapis.com/v1");
    c.secureTokenUrl = base + QStringLiteral("/securetoken.googleapis.com/v1");
    c.firestoreUrl = base + QStringLiteral("/v1");
    c.oauthAuthUrl = QStringLiteral("https://accounts.google.com/o/oauth2/v2/auth");
    c.oauthTokenUrl = QStringLiteral("https://oauth2.googleapis.com/token");
    c.homePage = base + QStringLiteral("/");
    return c;
}

QString HostingConfig::defaultPath()
{
    return configDir() + QStringLiteral("/hosting.json");
}

HostingConfig::LoadResult HostingConfig::load(const QString &path)
{
    QFile file(path);
    if (!file.exists()) {
        // Another port keeps a second copy (a development build, a test
        // suite) off the local services of the Quorvi the user runs.
        const QByteArray port = qgetenv(kLocalPortVariable);
        if (port.isEmpty())
            return {localDefaults(), {}};
        bool ok = false;
        const uint number = port.toUInt(&ok);
        // Zero parses without error but is no port to connect to, and the cast to quint16 would
        // silently cut down a larger number: 65537 would become 1.
        if (!ok || number == 0 || number > 65535)
            return {std::nullopt, QStringLiteral("%1 must be a port number from 1 to 65535, not \"%2\"")
                                      .arg(QLatin1String(kLocalPortVariable), QString::fromUtf8(port.left(64)))};
        return {localDefaults(static_cast<quint16>(number)), {}};
    }
    if (!file.open(QIODevice::ReadOnly))
        return {std::nullopt, QStringLiteral("%1: cannot be read (%2)").arg(path, file.errorString())};
    // A hosting file is a dozen short strings; anything huge is not one.
    constexpr qint64 kMaxSize = 64 * 1024;
    // Checked before readAll(), so that a huge file is not brought into memory.
    if (file.size() > kMaxSize)
        return {std::nullopt, QStringLiteral("%1: larger than %2 bytes, not a hosting file").arg(path).arg(kMaxSize)};
    LoadResult result = parse(file.readAll());
    // parse() sees only bytes, so the path is put in front of its message here.
    if (!result.config)
        result.error = path + QStringLiteral(": ") + result.error;
    return result;
}

HostingConfig::LoadResult HostingConfig::parse(const QByteArray &json)
{
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &err);
    if (err.error != QJsonParseError::NoError)
        return {std::nullopt,
                QStringLiteral("not valid JSON at offset %1 (%2)").arg(err.offset).arg(err.errorString())};
    if (!doc.isObject())
        return {std::nullopt, QStringLiteral("must hold one JSON object")};

    // Keys absent from the file keep the local value on the default port; load() does not read the
    // port variable once a file exists.
    HostingConfig config = localDefaults();
    config.fromFile = true;
    const QJsonObject object = doc.object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        // Names must match exactly, upper and lower case included.
        const Key *key = nullptr;
        for (const Key &k : kKeys) {
            if (it.key() == QLatin1String(k.name))
                key = &k;
        }
        // A misspelt key would otherwise silently leave a local default in
        // place and send, say, the vault to the wrong server.
        if (!key)
            return {std::nullopt, QStringLiteral("unknown key \"%1\"").arg(it.key())};
        if (!it.value().isString())
            return {std::nullopt, QStringLiteral("\"%1\" must be a string").arg(it.key())};
        const QString value = it.value().toString();
        if (key->isUrl && !isHttpUrl(value))
            return {std::nullopt, QStringLiteral("\"%1\" is not an http(s) URL: %2").arg(it.key(), value)};
        // Only the local copy changes, so an error in a later key discards what was read before
        // it.
        config.*(key->field) = value;
    }
    return {config, {}};
}

QString HostingConfig::databaseName() const
{
    // A single arg() call fills both places at once, so a marker such as "%2" inside projectId is
    // not replaced in turn.
    return QStringLiteral("projects/%1/databases/%2").arg(projectId, databaseId);
}

} // namespace quorvi
