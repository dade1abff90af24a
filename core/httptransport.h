#pragma once

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QObject>

#include <QCoroTask>

#include <functional>
#include <optional>

class QNetworkReply;

namespace quorvi {

// What came back for one request: the HTTP status and the body.
struct HttpReply {
    int status = 0;
    QByteArray body;
};

// The one HTTP client of Quorvi: the lookup function, the identity service,
// the document database, Google's token endpoint, the update feed and the
// local services' health check all go through it. One network access
// manager, one rule for success, a cap on what each answer may weigh, one
// place for the "refresh the token once after a 401" rule, and one wording
// for failures that a user can act on. A request that gets no HTTP answer at
// all (no connection, a time-out, a dropped or oversized body) throws
// TransportError; every answer that arrived is returned, whatever its
// status, so that each client reads its service's error bodies itself.
class HttpTransport : public QObject
{
    Q_OBJECT
public:
    // Far above any answer of these services (a whole vault of ten thousand
    // words is a few megabytes); more is not theirs and is refused.
    static constexpr qint64 kMaxBodyBytes = qint64{64} * 1024 * 1024;
    static constexpr qint64 kReadBufferBytes = qint64{256} * 1024;

    // Gives the current ID token, a freshly refreshed one when asked; nothing
    // when nobody is signed in.
    using TokenProvider = std::function<QCoro::Task<std::optional<QString>>(bool forceRefresh)>;

    explicit HttpTransport(QObject *parent = nullptr);

    QNetworkAccessManager *network() { return &m_network; }

    // The services answer with 2xx; a 3xx that Qt did not follow is no
    // failure either.
    static bool isSuccess(int status) { return status >= 200 && status < 400; }

    // An answer longer than `maxBodyBytes` (declared or received) throws
    // AnswerTooLargeError as soon as that is known.
    virtual QCoro::Task<HttpReply> send(QByteArray verb, QNetworkRequest request, QByteArray body, int timeoutMs,
                                        qint64 maxBodyBytes);
    // The same with "Authorization: Bearer <token>" (left out when there is
    // no token). A 401 fetches a refreshed token and sends the request once
    // more; the second answer stands, whatever it is.
    QCoro::Task<HttpReply> sendWithToken(QByteArray verb, QNetworkRequest request, QByteArray body, int timeoutMs,
                                         qint64 maxBodyBytes, TokenProvider tokens);
    // A streaming request whose reply the caller reads as it arrives and
    // deletes; no cap and no time-out.
    QNetworkReply *openStream(QByteArray verb, const QNetworkRequest &request, const QByteArray &body);

    // What a user reads when `url` gave no answer: what happened, in words,
    // and what to do about it. `detail` is the network library's own text.
    static QString describeFailure(int networkError, const QUrl &url, const QString &detail);

private:
    QNetworkAccessManager m_network;
};

} // namespace quorvi
