#pragma once

#include "firestoredocument.h"
#include "firestoreerror.h"
#include "hostingconfig.h"
#include "httptransport.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QObject>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QNetworkReply;

namespace quorvi {

// The document database's REST calls for one database. Every request carries
// a fresh ID token; an answer of 401 fetches a refreshed token and sends the
// request once more. Failures are thrown as FirestoreError.
class FirestoreClient : public QObject
{
    Q_OBJECT
public:
    // Gives the current ID token, refreshed first when asked; nothing when
    // nobody is signed in (the request then goes out without one).
    using TokenProvider = HttpTransport::TokenProvider;

    // `transport` is the application's one HTTP client; it outlives this.
    FirestoreClient(const HostingConfig &config, TokenProvider tokens, HttpTransport &transport,
                    QObject *parent = nullptr);

    // The local server streams query changes; the hosted service offers no
    // listen over REST, so its listeners poll.
    bool offersListenStream() const { return m_offersListenStream; }
    void setOffersListenStream(bool offers) { m_offersListenStream = offers; }

    QString databaseName() const { return m_config.databaseName(); }
    // Throws FirestoreError for an id that is not one path segment.
    QString documentName(const QString &collection, const QString &id) const;

    QCoro::Task<FirestoreDocument> createDocument(QString collection, QVariantMap fields);
    // Nothing when the document does not exist.
    QCoro::Task<std::optional<FirestoreDocument>> getDocument(QString collection, QString id);
    // Writes the masked fields only, creating the document when missing.
    QCoro::Task<> patchDocument(QString collection, QString id, QVariantMap fields);
    QCoro::Task<QJsonObject> commit(QJsonArray writes);
    QCoro::Task<> deleteDocument(QString collection, QString id);
    QCoro::Task<QList<FirestoreDocument>> runQuery(QJsonObject structuredQuery);

    // Starts the listen stream for one target, with a refreshed token when
    // asked. The reply is the caller's; nothing when the client went away.
    QCoro::Task<QNetworkReply *> openListen(QJsonObject target, bool refreshToken);

    // Reads a google.rpc.Status error body (an object, or the first element
    // of an array); `httpStatus` 0 means no response arrived.
    static FirestoreError errorFrom(int httpStatus, const QByteArray &body, const QString &transportError);

private:
    QCoro::Task<QByteArray> call(QByteArray verb, QUrl url, QByteArray body);
    QNetworkRequest request(const QUrl &url, const std::optional<QString> &token = std::nullopt) const;
    QUrl url(const QString &path, const QList<std::pair<QString, QString>> &query = {}) const;

    HostingConfig m_config;
    TokenProvider m_tokens;
    HttpTransport *m_transport;
    bool m_offersListenStream;
};

} // namespace quorvi
