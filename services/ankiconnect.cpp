/*
 * Turns one add-on action into an HTTP POST and its answer into either a JSON value or an
 * AnkiConnectError. The checks run from the outside in: transport, HTTP status, JSON shape, then
 * the add-on's own error. The kind of the exception tells callers how far the exchange got.
 */
#include "ankiconnect.h"

#include "errors.h"
#include "httptransport.h"

#include <QJsonDocument>
#include <QNetworkRequest>
#include <QUrl>

namespace quorvi {

AnkiConnect::AnkiConnect(HttpTransport &transport, QString url)
    : m_transport(transport)
    , m_url(std::move(url))
{}

bool AnkiConnect::isDuplicateError(const QString &message)
{
    return message.contains(QLatin1String("duplicate"), Qt::CaseInsensitive);
}

// The arguments are taken by value because they must outlive the suspension. This object and its
// transport have to live until the task ends.
QCoro::Task<QJsonValue> AnkiConnect::invoke(QString action, QJsonObject params)
{
    QJsonObject request{{QStringLiteral("action"), action}, {QStringLiteral("version"), kVersion}};
    if (!params.isEmpty())
        request.insert(QStringLiteral("params"), params);
    QNetworkRequest http{QUrl(m_url)};
    http.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    HttpReply reply;
    try {
        reply = co_await m_transport.send(QByteArrayLiteral("POST"), http,
                                          QJsonDocument(request).toJson(QJsonDocument::Compact), kTimeoutMs,
                                          kMaxAnswerBytes);
    } catch (const AnswerTooLargeError &) {
        // Something did answer, so this counts as Unreadable and not as NotRunning.
        throw AnkiConnectError(AnkiConnectError::Kind::Unreadable,
                               QStringLiteral("Anki's add-on sent an answer too large to read."));
    } catch (const TransportError &error) {
        throw AnkiConnectError(AnkiConnectError::Kind::NotRunning, error.description());
    }
    if (!HttpTransport::isSuccess(reply.status))
        throw AnkiConnectError(AnkiConnectError::Kind::Unreadable,
                               QStringLiteral("Anki's add-on answered with HTTP status %1.").arg(reply.status));
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(reply.body, &parseError);
    const QJsonObject answer = document.object();
    // Both keys must be present, though either may be null: {"result": null, "error": null} is a
    // success whose result is null.
    if (parseError.error != QJsonParseError::NoError || !document.isObject() ||
        !answer.contains(QLatin1String("result")) || !answer.contains(QLatin1String("error")))
        throw AnkiConnectError(AnkiConnectError::Kind::Unreadable,
                               QStringLiteral("The program at %1 does not answer as Anki's add-on does.").arg(m_url));
    const QJsonValue error = answer.value(QLatin1String("error"));
    if (!error.isNull()) {
        const QString text = error.isString() ? error.toString() : QStringLiteral("an unreadable error");
        // The text can end up in a status line, so it is cut to 500 characters.
        throw AnkiConnectError(AnkiConnectError::Kind::Refused, text.left(500));
    }
    co_return answer.value(QLatin1String("result"));
}

} // namespace quorvi
