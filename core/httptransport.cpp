#include "httptransport.h"

#include "errors.h"

#include <QCoroNetworkReply>
#include <QNetworkReply>
#include <QPointer>

#include <memory>

namespace quorvi {

namespace {

struct LaterDeleter {
    void operator()(QNetworkReply *reply) const { reply->deleteLater(); }
};

// Errors below 200 are the connection's own (refused, closed early, timed
// out, proxy); a body cut short by one of them is no answer.
bool isTransportFailure(QNetworkReply::NetworkError error)
{
    return (error > QNetworkReply::NoError && error < 200) || error == QNetworkReply::ProtocolFailure;
}

} // namespace

HttpTransport::HttpTransport(QObject *parent)
    : QObject(parent)
{}

QCoro::Task<HttpReply> HttpTransport::send(QByteArray verb, QNetworkRequest request, QByteArray body, int timeoutMs)
{
    request.setTransferTimeout(timeoutMs);
    std::unique_ptr<QNetworkReply, LaterDeleter> reply(
        m_network.sendCustomRequest(request, verb, body.isEmpty() && verb != "POST" ? QByteArray() : body));
    QNetworkReply *raw = reply.get();
    // Read as it arrives, with a bounded buffer, so that an endless answer
    // is cut off at the cap instead of being buffered whole first.
    raw->setReadBufferSize(kReadBufferBytes);
    QByteArray answer;
    bool tooLarge = false;
    auto take = [raw, &answer, &tooLarge] {
        if (tooLarge)
            return;
        answer += raw->readAll();
        if (answer.size() > kMaxBodyBytes) {
            tooLarge = true;
            answer.clear();
            raw->abort();
        }
    };
    QObject::connect(raw, &QNetworkReply::readyRead, raw, take);
    co_await raw;
    take();
    if (tooLarge)
        throw TransportError(QStringLiteral("The answer is too large."));
    const QVariant status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid() || isTransportFailure(raw->error())) {
        if (raw->error() != QNetworkReply::NoError)
            throw TransportError(raw->errorString());
        throw TransportError(QStringLiteral("Invalid response"));
    }
    co_return HttpReply{status.toInt(), answer};
}

QCoro::Task<HttpReply> HttpTransport::sendWithToken(QByteArray verb, QNetworkRequest request, QByteArray body,
                                                    int timeoutMs, TokenProvider tokens)
{
    QPointer<HttpTransport> self(this);
    std::optional<QString> token = co_await tokens(false);
    for (int attempt = 0;; ++attempt) {
        if (!self)
            throw TransportError(QStringLiteral("The request was cancelled."));
        if (token)
            request.setRawHeader("Authorization", "Bearer " + token->toUtf8());
        else
            request.setRawHeader("Authorization", QByteArray());
        HttpReply reply = co_await send(verb, request, body, timeoutMs);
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
