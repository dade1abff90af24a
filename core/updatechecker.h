#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <optional>

namespace quorvi {

class HttpTransport;
class SettingsStore;

// Checks the update feed for a newer Quorvi. The feed is RSS 2.0; an item
// announces a release with a version in Quorvi's namespace and the page to
// download it from:
//
//   <item>
//     <title>Quorvi 0.2.0</title>
//     <link>https://quorvi.example/download/0.2.0</link>
//     <quorvi:version xmlns:quorvi="https://quorvi.org/xmlns/update/1">0.2.0</quorvi:version>
//   </item>
//
// The newest version across the items wins. Nothing is downloaded but the
// feed, and nothing from it is run: the result is a version and an http(s)
// page the user may open.
class UpdateChecker : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool canCheckForUpdates READ canCheckForUpdates NOTIFY canCheckForUpdatesChanged)
    Q_PROPERTY(bool automaticallyChecksForUpdates READ automaticallyChecksForUpdates WRITE
                   setAutomaticallyChecksForUpdates NOTIFY automaticallyChecksForUpdatesChanged)
    Q_PROPERTY(bool checking READ isChecking NOTIFY checkingChanged)
    Q_PROPERTY(Status status READ status NOTIFY resultChanged)
    Q_PROPERTY(QString availableVersion READ availableVersion NOTIFY resultChanged)
    Q_PROPERTY(QUrl downloadPage READ downloadPage NOTIFY resultChanged)
    Q_PROPERTY(QString failureText READ failureText NOTIFY resultChanged)
    Q_PROPERTY(QString currentVersion READ currentVersion CONSTANT)
public:
    // The outcome of the last check the user may see.
    enum class Status {
        None,            // nothing to show yet
        UpdateAvailable, // availableVersion at downloadPage
        UpToDate,
        Failed, // failureText
    };
    Q_ENUM(Status)

    static constexpr const char *kNamespace = "https://quorvi.org/xmlns/update/1";
    // A feed lists a few releases; a body beyond this is not a feed.
    static constexpr qint64 kMaxFeedSize = qint64{1024} * 1024;
    static constexpr int kTransferTimeoutMs = 30000;

    // An empty feed URL means no feed: no checks at all. `settings` keeps
    // the automatic-check flag; `transport` is the application's one HTTP
    // client and outlives this.
    UpdateChecker(const QUrl &feedUrl, const QString &currentVersion, SettingsStore *settings, HttpTransport &transport,
                  QObject *parent = nullptr);
    ~UpdateChecker() override;

    bool canCheckForUpdates() const;
    bool automaticallyChecksForUpdates() const;
    void setAutomaticallyChecksForUpdates(bool on);
    bool isChecking() const { return m_checking; }
    Status status() const { return m_status; }
    QString availableVersion() const { return m_availableVersion; }
    QUrl downloadPage() const { return m_downloadPage; }
    QString failureText() const { return m_failureText; }
    QString currentVersion() const { return m_currentVersion; }

    // The launch's one automatic check, when automatic checks are on: shows
    // only a newer version; being up to date or failing changes nothing the
    // user sees (a failure is logged in one line). Later calls do nothing.
    Q_INVOKABLE void checkInBackground();
    // A check the user asked for: reports a newer version, being up to
    // date and failures alike. During a running check it takes that check
    // over and reports its outcome.
    Q_INVOKABLE void checkForUpdates();

    struct Release {
        QString version;
        QUrl downloadPage;
    };
    struct FeedResult {
        std::optional<Release> newest;
        QString error; // a sentence for the user when newest is absent
    };
    // Reads a feed body; any malformed item refuses the whole feed.
    static FeedResult parseFeed(const QByteArray &body);
    // "1.10.2" as its numeric components: one to four of up to nine digits.
    static std::optional<QList<quint32>> parseVersion(const QString &text);
    // Negative, zero or positive as a is older than, equal to or newer than
    // b; missing components count as 0 (1.2 equals 1.2.0).
    static int compareVersions(const QList<quint32> &a, const QList<quint32> &b);

signals:
    void canCheckForUpdatesChanged();
    void automaticallyChecksForUpdatesChanged();
    void checkingChanged();
    void resultChanged();
    // A newer release was found, by either kind of check.
    void updateFound(const QString &version, const QUrl &downloadPage);

private:
    void start(bool userStarted);
    QCoro::Task<> fetch();
    void finish(const FeedResult &result);
    void setResult(Status status, const QString &version, const QUrl &page, const QString &failure);

    QUrl m_feedUrl;
    QString m_currentVersion;
    SettingsStore *m_settings;
    HttpTransport *m_transport;
    bool m_checking = false;
    bool m_userStarted = false;
    bool m_backgroundDone = false;
    Status m_status = Status::None;
    QString m_availableVersion;
    QUrl m_downloadPage;
    QString m_failureText;
};

} // namespace quorvi
