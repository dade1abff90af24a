#pragma once

#include "definitionresponse.h"
#include "recentlookupsmodel.h"

#include <QCoroTask>
#include <QHash>
#include <QMutex>
#include <QObject>
#include <QString>

#include <optional>

namespace quorvi {

class HttpTransport;

// The one client of the lookup function. Answers repeated lookups from an
// in-memory cache and keeps the list of recent lookups for the popover.
class DefinitionService : public QObject
{
    Q_OBJECT
    Q_PROPERTY(quorvi::RecentLookupsModel *recentLookups READ recentLookups CONSTANT)
public:
    static constexpr int kTimeoutMs = 60 * 1000;

    // An answer is a few kilobytes; far more is no answer of the function.
    static constexpr qint64 kMaxAnswerBytes = qint64{1024} * 1024;

    // `transport` is the application's one HTTP client; it outlives this.
    DefinitionService(const QString &endpoint, HttpTransport &transport, QObject *parent = nullptr);

    QString endpoint() const { return m_endpoint; }
    RecentLookupsModel *recentLookups() { return &m_recentLookups; }

    // Several lookups may run at once. Throws DefinitionError, TransportError
    // or DecodeError; a failure leaves the cache and the list untouched.
    QCoro::Task<DefinitionResponse> define(QString word, QString nativeLanguage, QString idToken);

    struct Answer {
        DefinitionResponse response;
        QByteArray body; // exactly the bytes the function sent
    };
    // The same lookup, always sent to the function (a script that asks for
    // the raw answer wants the function's own bytes, not a cached decode).
    QCoro::Task<Answer> defineWithBody(QString word, QString nativeLanguage, QString idToken);

    Q_INVOKABLE void markAsSaved(const QString &word);

    std::optional<DefinitionResponse> cachedResult(const QString &word, const QString &nativeLanguage) const;

    static QString cacheKey(const QString &word, const QString &nativeLanguage);
    // Minutes east of UTC of the local time zone right now.
    static int currentTimezoneOffsetMinutes();

private:
    void recordLookup(const DefinitionResponse &response);

    const QString m_endpoint;
    HttpTransport *m_transport;
    mutable QMutex m_cacheMutex;
    QHash<QString, DefinitionResponse> m_sessionCache;
    RecentLookupsModel m_recentLookups;
};

} // namespace quorvi
