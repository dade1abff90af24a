#pragma once

#include <QString>

#include <optional>

namespace quorvi {

// Where the hosted services live. One JSON file switches Quorvi from its
// local stand-in (quorvi-server on loopback) to the hosted services.
struct HostingConfig {
    // The port the local quorvi-server listens on unless told otherwise;
    // the client's local defaults point here.
    static constexpr quint16 kDefaultLocalPort = 47815;
    static constexpr const char *kDefaultLocalApiKey = "quorvi-local-api-key";
    static constexpr const char *kDefaultLocalProjectId = "quorvi-local";
    static constexpr const char *kDefaultLocalDatabaseId = "quorvi";
    // Without a hosting file, the local services' port comes from here when
    // it is set.
    static constexpr const char *kLocalPortVariable = "QUORVI_LOCAL_PORT";

    QString apiKey;
    QString projectId;
    QString databaseId;
    QString defineUrl;      // full URL of the lookup function
    QString identityUrl;    // Identity Toolkit v1 base
    QString secureTokenUrl; // secure token v1 base
    QString firestoreUrl;   // Firestore v1 base
    QString oauthClientId;
    QString oauthClientSecret;
    QString oauthAuthUrl;
    QString oauthTokenUrl;
    QString homePage;
    // The update feed (RSS items carrying a version and a download page);
    // empty when none is configured, and then no update checks run.
    QString updateFeedUrl;

    // True when the values came from a hosting file, false for the local
    // defaults. A hosting file means the document database may not offer
    // the listen stream.
    bool fromFile = false;

    static HostingConfig localDefaults(quint16 port = kDefaultLocalPort);

    // $XDG_CONFIG_HOME/quorvi/hosting.json (~/.config/quorvi/hosting.json).
    static QString defaultPath();

    struct LoadResult;
    // A missing file gives the local defaults (on $QUORVI_LOCAL_PORT when
    // that is set); a malformed one gives an
    // error and no configuration at all.
    static LoadResult load(const QString &path);
    static LoadResult parse(const QByteArray &json);

    // Full Firestore name of the database: projects/P/databases/D.
    QString databaseName() const;
};

struct HostingConfig::LoadResult {
    std::optional<HostingConfig> config;
    QString error; // one line for the user when config is absent
};

} // namespace quorvi
