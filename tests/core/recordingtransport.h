#pragma once

#include "errors.h"
#include "httptransport.h"

#include <QList>
#include <QNetworkRequest>

#include <functional>
#include <optional>

namespace quorvi::test {

// The application's HTTP client with nothing on the wire: it keeps every
// request as it was handed over and answers what the test queued, so a test
// can hold a client to exactly what it sends.
class RecordingTransport : public HttpTransport
{
public:
    struct Request {
        QByteArray verb;
        QNetworkRequest request;
        QByteArray body;
        int timeoutMs = 0;
        qint64 maxBodyBytes = 0;
    };

    QList<Request> requests;
    // Answers in order; a request with none queued fails as unreachable.
    QList<HttpReply> replies;

    QCoro::Task<HttpReply> send(QByteArray verb, QNetworkRequest request, QByteArray body, int timeoutMs,
                                qint64 maxBodyBytes) override
    {
        requests.append({verb, request, body, timeoutMs, maxBodyBytes});
        if (replies.isEmpty())
            throw TransportError(describeFailure(1 /* refused */, request.url(), QStringLiteral("refused")));
        HttpReply reply = replies.takeFirst();
        if (reply.body.size() > maxBodyBytes)
            throw AnswerTooLargeError(maxBodyBytes);
        co_return reply;
    }
};

} // namespace quorvi::test
