/*
 * Sends a word to the lookup function and remembers the answer for the session. define() tries the
 * cache first and falls through to defineWithBody(), which posts the request, decodes the reply,
 * then fills the cache and the recent list in that order. The cache is guarded by a mutex, while
 * the list is changed only on the thread this object lives in when a lookup is recorded.
 */
#include "definitionservice.h"

#include "errors.h"
#include "httptransport.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QPointer>
#include <QStringDecoder>
#include <QThread>
#include <QUrl>

namespace quorvi {

namespace {

QString bodyText(const QByteArray &body)
{
    // Stateless makes a sequence cut off at the end count as an error instead of being held back
    // for a next call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(body);
    if (decoder.hasError())
        return QStringLiteral("Unknown error");
    return text;
}

} // namespace

DefinitionService::DefinitionService(const QString &endpoint, HttpTransport &transport, QObject *parent)
    : QObject(parent)
    , m_endpoint(endpoint)
    , m_transport(&transport)
    , m_recentLookups(this)
{}

QString DefinitionService::cacheKey(const QString &word, const QString &nativeLanguage)
{
    // Both parts are lowercased, so "Haus" with "DE" and "haus" with "de" share the entry
    // "haus_de".
    return lowercased(word) + QLatin1Char('_') + lowercased(nativeLanguage);
}

int DefinitionService::currentTimezoneOffsetMinutes()
{
    // Integer division truncates toward zero, as the offset rule wants.
    return QDateTime::currentDateTime().offsetFromUtc() / 60;
}

std::optional<DefinitionResponse> DefinitionService::cachedResult(const QString &word,
                                                                  const QString &nativeLanguage) const
{
    QMutexLocker lock(&m_cacheMutex);
    const auto it = m_sessionCache.constFind(cacheKey(word, nativeLanguage));
    if (it == m_sessionCache.constEnd())
        return std::nullopt;
    // The copy is made while the lock is still held, since a later insert may move the entries.
    return *it;
}

QCoro::Task<DefinitionResponse> DefinitionService::define(QString word, QString nativeLanguage, QString idToken)
{
    // A hit ends here: nothing is sent and the recent list does not change.
    if (auto cached = cachedResult(word, nativeLanguage))
        co_return *cached;
    Answer answer = co_await defineWithBody(word, nativeLanguage, idToken);
    co_return std::move(answer.response);
}

QCoro::Task<DefinitionService::Answer> DefinitionService::defineWithBody(QString word, QString nativeLanguage,
                                                                         QString idToken)
{
    const QString key = cacheKey(word, nativeLanguage);
    const QUrl url(m_endpoint, QUrl::StrictMode);
    // Checked before anything is sent; a relative address has no host to connect to.
    if (!url.isValid() || url.isRelative() || url.host().isEmpty())
        throw DefinitionError::networkError(QStringLiteral("Invalid endpoint URL"));

    QJsonObject body;
    body.insert(QStringLiteral("word"), lowercased(word));
    body.insert(QStringLiteral("nativeLanguage"), nativeLanguage);
    body.insert(QStringLiteral("timezoneOffset"), currentTimezoneOffsetMinutes());

    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setRawHeader(QByteArrayLiteral("Authorization"), "Bearer " + idToken.toUtf8());

    // The service may be destroyed while the request is in flight. This pointer lives in the
    // coroutine's own frame, so it can be tested after resuming, before any member is touched.
    QPointer<DefinitionService> self(this);
    const HttpReply reply =
        co_await m_transport->send(QByteArrayLiteral("POST"), request,
                                   QJsonDocument(body).toJson(QJsonDocument::Compact), kTimeoutMs, kMaxAnswerBytes);
    if (!self)
        throw DefinitionError::networkError(QStringLiteral("The lookup was cancelled."));
    const QByteArray payload = reply.body;
    if (!HttpTransport::isSuccess(reply.status))
        throw DefinitionError::serverError(bodyText(payload));

    // A decode failure throws here, ahead of both updates below, which is what leaves the cache
    // and the list as they were.
    DefinitionResponse response = DefinitionResponse::fromJson(payload);
    {
        // The inner scope releases the lock before recordLookup(), which may wait for this
        // object's thread. Holding it there would deadlock if that thread were itself waiting in
        // cachedResult().
        QMutexLocker lock(&m_cacheMutex);
        // Filed under the word asked for, not response.word, so the same question hits again even
        // when the answer names another form.
        m_sessionCache.insert(key, response);
    }
    recordLookup(response);
    co_return Answer{std::move(response), payload};
}

void DefinitionService::recordLookup(const DefinitionResponse &response)
{
    const CachedLookup entry = CachedLookup::make(response);
    // A blocking queued call to one's own thread would wait for itself for ever, so that case
    // changes the list directly.
    if (QThread::currentThread() == thread()) {
        m_recentLookups.prepend(entry);
        return;
    }
    // Observers live on the main thread; the caller resumes only after the
    // list has changed there.
    QMetaObject::invokeMethod(
        this, [this, entry] { m_recentLookups.prepend(entry); }, Qt::BlockingQueuedConnection);
}

void DefinitionService::markAsSaved(const QString &word)
{
    // Only the recent list carries a saved flag; the session cache holds bare responses and needs
    // no update.
    m_recentLookups.markAsSaved(word);
}

} // namespace quorvi
