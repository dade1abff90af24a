/*
 * Sends requests through one shared network access manager and turns each outcome into either an
 * HTTP status with its body or an exception. send() does the work: it collects the body under a
 * cap while it arrives, then separates answers from connections that failed, for which
 * describeFailure() words the message. sendWithToken() wraps send() with a token supplied by the
 * caller and one retry, while openStream() bypasses the cap and hands the raw reply over. The
 * coroutines take their arguments by value because they outlive the call that started them.
 */
#include "httptransport.h"

#include "errors.h"

#include <QCoroNetworkReply>
#include <QHostAddress>
#include <QNetworkReply>
#include <QPointer>

#include <algorithm>
#include <memory>

namespace quorvi {

namespace {

// The coroutine can resume from within one of the reply's own signals, where deleting the reply
// directly is not allowed; deleteLater() waits for the event loop. Held in a unique_ptr, it also
// covers the paths that throw.
struct LaterDeleter {
    void operator()(QNetworkReply *reply) const { reply->deleteLater(); }
};

// Errors below 200 are the connection's own (refused, closed early, timed
// out, proxy); a body cut short by one of them is no answer.
bool isTransportFailure(QNetworkReply::NetworkError error)
{
    // A 404 sets an error above 200 but still has a status and a body, so it counts as an answer.
    // ProtocolFailure lies outside the range and has to be named.
    return (error > QNetworkReply::NoError && error < 200) || error == QNetworkReply::ProtocolFailure;
}

} // namespace

HttpTransport::HttpTransport(QObject *parent)
    : QObject(parent)
{}

QCoro::Task<HttpReply> HttpTransport::send(QByteArray verb, QNetworkRequest request, QByteArray body, int timeoutMs,
                                           qint64 maxBodyBytes)
{
    // This limits the time without progress, not the whole transfer, so a slow answer that keeps
    // moving is not cut off.
    request.setTransferTimeout(timeoutMs);
    const QUrl url = request.url();
    std::unique_ptr<QNetworkReply, LaterDeleter> reply(
        m_network.sendCustomRequest(request, verb, body.isEmpty() && verb != "POST" ? QByteArray() : body));
    QNetworkReply *raw = reply.get();
    // Read as it arrives, with a bounded buffer, so that an endless answer
    // is cut off at the cap instead of being buffered whole first; an answer
    // that declares more than the cap is not read at all.
    raw->setReadBufferSize(std::min(kReadBufferBytes, maxBodyBytes + 1));
    QByteArray answer;
    bool tooLarge = false;
    auto take = [raw, &answer, &tooLarge, maxBodyBytes] {
        // abort() below can emit signals that lead back here; the flag is set before that call, so
        // a nested run stops at once.
        if (tooLarge)
            return;
        const QVariant declared = raw->header(QNetworkRequest::ContentLengthHeader);
        if (!declared.isNull() && declared.toLongLong() > maxBodyBytes) {
            tooLarge = true;
        } else {
            // One byte beyond the cap is enough to prove excess. With a cap of 10, a body of 10
            // bytes passes, while an 11th byte makes the size 11 and sets the flag.
            answer += raw->read(maxBodyBytes + 1 - answer.size());
            tooLarge = answer.size() > maxBodyBytes;
        }
        if (tooLarge) {
            answer.clear();
            raw->abort();
        }
    };
    QObject::connect(raw, &QNetworkReply::metaDataChanged, raw, take);
    QObject::connect(raw, &QNetworkReply::readyRead, raw, take);
    co_await raw;
    // Picks up whatever is still buffered once the reply has finished.
    take();
    // Checked before the reply's error, because abort() leaves a cancellation there that would
    // read as a time-out.
    if (tooLarge)
        throw AnswerTooLargeError(maxBodyBytes);
    const QVariant status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid() || isTransportFailure(raw->error())) {
        if (raw->error() != QNetworkReply::NoError)
            throw TransportError(describeFailure(raw->error(), url, raw->errorString()));
        throw TransportError(describeFailure(QNetworkReply::ProtocolFailure, url, QStringLiteral("no HTTP answer")));
    }
    co_return HttpReply{status.toInt(), answer};
}

QString HttpTransport::describeFailure(int networkError, const QUrl &url, const QString &detail)
{
    const QHostAddress address(url.host());
    const bool local = url.host() == QLatin1String("localhost") || (!address.isNull() && address.isLoopback());
    const QString host = url.host().isEmpty() ? QStringLiteral("The server") : url.host();
    switch (networkError) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
        if (local)
            return QStringLiteral("Quorvi's local services are not answering. Quit Quorvi from its tray icon and "
                                  "start it again.");
        return QStringLiteral("Can't reach %1. Check your internet connection, then try again.").arg(host);
    case QNetworkReply::TimeoutError:
    // An expired transfer timeout aborts the reply, which Qt can report as a cancelled operation,
    // hence the shared wording.
    case QNetworkReply::OperationCanceledError:
        if (local)
            return QStringLiteral("Quorvi's local services did not answer in time. Try again in a moment.");
        return QStringLiteral("%1 did not answer in time. Try again in a moment.").arg(host);
    case QNetworkReply::SslHandshakeFailedError:
        return QStringLiteral("The secure connection to %1 failed (%2). Check the date and time of this computer, "
                              "then try again.")
            .arg(host, detail);
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::ProxyAuthenticationRequiredError:
        return QStringLiteral("The network proxy refused the connection to %1 (%2). Check the proxy settings.")
            .arg(host, detail);
    default:
        return QStringLiteral("The connection to %1 failed (%2). Try again in a moment.").arg(host, detail);
    }
}

QCoro::Task<HttpReply> HttpTransport::sendWithToken(QByteArray verb, QNetworkRequest request, QByteArray body,
                                                    int timeoutMs, qint64 maxBodyBytes, TokenProvider tokens)
{
    // The transport may be destroyed while a token is being fetched. The guard is tested before
    // each send, since send() uses the network manager that this object owns.
    QPointer<HttpTransport> self(this);
    std::optional<QString> token = co_await tokens(false);
    for (int attempt = 0;; ++attempt) {
        if (!self)
            throw TransportError(QStringLiteral("The request was cancelled."));
        if (token)
            request.setRawHeader("Authorization", "Bearer " + token->toUtf8());
        else
            request.setRawHeader("Authorization", QByteArray());
        HttpReply reply = co_await send(verb, request, body, timeoutMs, maxBodyBytes);
        // Only the first attempt may retry: 401 then 200 returns the 200, and 401 then 401 returns
        // the second 401.
        if (reply.status == 401 && attempt == 0) {
            token = co_await tokens(true);
            continue;
        }
        co_return reply;
    }
}

QNetworkReply *HttpTransport::openStream(QByteArray verb, const QNetworkRequest &request, const QByteArray &body)
{
    return m_network.sendCustomRequest(request, verb, body);
}

} // namespace quorvi
