/*
 * Runs document operations against Firestore's REST interface: each builds a URL and a JSON body,
 * sends them and turns the answer into documents or a FirestoreError. The ordinary operations
 * share url() for the address and call() for sending, where the time limit, size limit and token
 * provider are applied and failures pass through errorFrom. Operations that take a collection or
 * document id check it before anything is sent. openListen takes its own path, because it fetches
 * the token itself and returns an open stream instead of a finished body.
 */
#include "firestoreclient.h"

#include "firestoreerror.h"
#include "firestorevalue.h"

#include <QJsonDocument>
#include <QNetworkReply>
#include <QPointer>
#include <QUrlQuery>

namespace quorvi {

namespace {

// Applies to the calls made through call(); openListen passes no time limit.
constexpr int kRequestTimeoutMs = 30'000;

// An empty id is refused because the path would then name the collection instead of a document.
// The length counts UTF-16 units: 1500 passes, 1501 does not.
bool isSegment(const QString &id)
{
    return !id.isEmpty() && !id.contains(QLatin1Char('/')) && id != QLatin1String(".") && id != QLatin1String("..") &&
           id.size() <= 1500;
}

} // namespace

// The transport is kept as a plain pointer and not owned, so it has to outlive the client. The
// listen stream is offered only when the configuration did not come from a file.
FirestoreClient::FirestoreClient(const HostingConfig &config, TokenProvider tokens, HttpTransport &transport,
                                 QObject *parent)
    : QObject(parent)
    , m_config(config)
    , m_tokens(std::move(tokens))
    , m_transport(&transport)
    , m_offersListenStream(!config.fromFile)
{}

// Gives the full resource name, which url() then uses as the request path. A bad id throws before
// any request is made, and the message quotes at most 100 characters of it.
QString FirestoreClient::documentName(const QString &collection, const QString &id) const
{
    // Ids come from the user's data and the views; one must never reach
    // another collection or document through a slash or a dot segment.
    if (!isSegment(collection) || !isSegment(id))
        throw FirestoreError(400, QStringLiteral("INVALID_ARGUMENT"),
                             QStringLiteral("Not a document id: \"%1\"").arg(id.left(100)));
    return databaseName() + QStringLiteral("/documents/") + collection + QLatin1Char('/') + id;
}

QUrl FirestoreClient::url(const QString &path, const QList<std::pair<QString, QString>> &query) const
{
    QUrl url(m_config.firestoreUrl);
    // Appending keeps a path prefix of the configured address: "/v1" and "a/b" give "/v1/a/b".
    // setPath takes decoded text, so a "?" or "#" inside an id is escaped and stays part of the
    // path.
    url.setPath(url.path() + QLatin1Char('/') + path);
    QUrlQuery q;
    // QUrlQuery expects delimiters inside a value to be encoded already. Without this step "a&b"
    // would split into two items; encoded it travels as "a%26b".
    for (const auto &[key, value] : query)
        q.addQueryItem(key, QString::fromLatin1(QUrl::toPercentEncoding(value)));
    // The hosted service identifies the project by its API key as well.
    if (m_config.fromFile && !m_config.apiKey.isEmpty())
        q.addQueryItem(QStringLiteral("key"), QString::fromLatin1(QUrl::toPercentEncoding(m_config.apiKey)));
    url.setQuery(q);
    return url;
}

// Without a token the Authorization header is left out. call() relies on this, as it hands the
// token provider to the transport instead; openListen passes the token it fetched.
QNetworkRequest FirestoreClient::request(const QUrl &url, const std::optional<QString> &token) const
{
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    if (token)
        request.setRawHeader("Authorization", "Bearer " + token->toUtf8());
    return request;
}

FirestoreError FirestoreClient::errorFrom(int httpStatus, const QByteArray &body, const QString &transportError)
{
    // Status 0 stands for "no HTTP answer", so there is no body to read and the transport's text
    // becomes the message.
    if (httpStatus == 0)
        return {0, QStringLiteral("UNAVAILABLE"), transportError};
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    QJsonObject error;
    // The error object may be the top-level value or sit in the first element of an array. If
    // neither fits, `error` stays empty and the status code alone decides below.
    if (doc.isObject())
        error = doc.object().value(QLatin1String("error")).toObject();
    else if (doc.isArray() && !doc.array().isEmpty())
        error = doc.array().first().toObject().value(QLatin1String("error")).toObject();
    QString status = error.value(QLatin1String("status")).toString();
    QString message = error.value(QLatin1String("message")).toString();
    // The server's own status name wins; the switch only fills the gap. A 404 with an HTML body
    // becomes NOT_FOUND with the message "HTTP status 404".
    if (status.isEmpty()) {
        switch (httpStatus) {
        case 400:
            status = QStringLiteral("INVALID_ARGUMENT");
            break;
        case 401:
            status = QStringLiteral("UNAUTHENTICATED");
            break;
        case 403:
            status = QStringLiteral("PERMISSION_DENIED");
            break;
        case 404:
            status = QStringLiteral("NOT_FOUND");
            break;
        case 409:
            status = QStringLiteral("ALREADY_EXISTS");
            break;
        case 429:
            status = QStringLiteral("RESOURCE_EXHAUSTED");
            break;
        case 503:
            status = QStringLiteral("UNAVAILABLE");
            break;
        default:
            status = QStringLiteral("UNKNOWN");
        }
    }
    if (message.isEmpty())
        message = QStringLiteral("HTTP status %1").arg(httpStatus);
    return {httpStatus, status, message.left(1000)};
}

// The arguments are values, not references, because they must survive while the coroutine is
// suspended.
QCoro::Task<QByteArray> FirestoreClient::call(QByteArray verb, QUrl url, QByteArray body)
{
    QPointer<FirestoreClient> self(this);
    HttpReply reply;
    try {
        // A whole vault comes back in one answer.
        reply = co_await m_transport->sendWithToken(verb, request(url), body, kRequestTimeoutMs,
                                                    HttpTransport::kMaxBodyBytes, m_tokens);
    } catch (const ServiceError &error) {
        // Reported as status 0 and UNAVAILABLE, so operations see a failed send as a
        // FirestoreError like any other failure.
        throw errorFrom(0, {}, error.description());
    }
    // Throws instead of returning an empty body, which a caller could mistake for an answer.
    if (!self)
        throw FirestoreError(0, QStringLiteral("CANCELLED"), QStringLiteral("The database client went away."));
    if (HttpTransport::isSuccess(reply.status))
        co_return reply.body;
    throw errorFrom(reply.status, reply.body, {});
}

QCoro::Task<FirestoreDocument> FirestoreClient::createDocument(QString collection, QVariantMap fields)
{
    if (!isSegment(collection))
        throw FirestoreError(400, QStringLiteral("INVALID_ARGUMENT"), QStringLiteral("Not a collection id."));
    const QJsonObject body{{QStringLiteral("fields"), FirestoreValue::encodeFields(fields)}};
    const QByteArray verb("POST");
    // The address ends at the collection, which leaves the choice of the document id to the
    // server.
    const QUrl target = url(databaseName() + QStringLiteral("/documents/") + collection);
    const QByteArray payload = QJsonDocument(body).toJson(QJsonDocument::Compact);
    const QByteArray answer = co_await call(verb, target, payload);
    const auto document = FirestoreDocument::fromJson(QJsonDocument::fromJson(answer).object());
    // The request itself succeeded, hence status 200: the document may already exist, and
    // repeating the call could create a second one.
    if (!document)
        throw FirestoreError(200, QStringLiteral("INTERNAL"), QStringLiteral("The new document came back unnamed."));
    co_return *document;
}

QCoro::Task<std::optional<FirestoreDocument>> FirestoreClient::getDocument(QString collection, QString id)
{
    // Resolved outside the try block, since a bad id is a caller's mistake and not a missing
    // document.
    const QString name = documentName(collection, id);
    try {
        const QByteArray verb("GET");
        const QUrl target = url(name);
        const QByteArray answer = co_await call(verb, target, QByteArray());
        co_return FirestoreDocument::fromJson(QJsonDocument::fromJson(answer).object());
    } catch (const FirestoreError &error) {
        // Only 404 means "no such document". Other failures are rethrown, so a caller can tell an
        // absent document from an unreachable or forbidden one.
        if (error.httpStatus() == 404)
            co_return std::nullopt;
        throw;
    }
}

QCoro::Task<> FirestoreClient::patchDocument(QString collection, QString id, QVariantMap fields)
{
    const QString name = documentName(collection, id);
    // Firestore's PATCH changes only the fields named in the mask; stored fields that are not
    // listed keep their values. Fields "note" and "title" give two updateMask.fieldPaths items,
    // one for each key.
    QList<std::pair<QString, QString>> mask;
    for (auto it = fields.begin(); it != fields.end(); ++it)
        mask.append({QStringLiteral("updateMask.fieldPaths"), it.key()});
    const QJsonObject body{{QStringLiteral("fields"), FirestoreValue::encodeFields(fields)}};
    const QByteArray verb("PATCH");
    const QUrl target = url(name, mask);
    const QByteArray payload = QJsonDocument(body).toJson(QJsonDocument::Compact);
    co_await call(verb, target, payload);
}

// All writes travel in one request, and Firestore applies a commit as a whole or not at all. The
// entries are sent as given, so the caller must supply full document names. An answer that is not
// a JSON object comes back as an empty one.
QCoro::Task<QJsonObject> FirestoreClient::commit(QJsonArray writes)
{
    const QJsonObject body{{QStringLiteral("writes"), writes}};
    const QByteArray verb("POST");
    const QUrl target = url(databaseName() + QStringLiteral("/documents:commit"));
    const QByteArray payload = QJsonDocument(body).toJson(QJsonDocument::Compact);
    const QByteArray answer = co_await call(verb, target, payload);
    co_return QJsonDocument::fromJson(answer).object();
}

QCoro::Task<> FirestoreClient::deleteDocument(QString collection, QString id)
{
    // No precondition is sent along, so deleting a document that does not exist is not an error
    // for Firestore.
    const QString name = documentName(collection, id);
    const QByteArray verb("DELETE");
    const QUrl target = url(name);
    co_await call(verb, target, QByteArray());
}

QCoro::Task<QList<FirestoreDocument>> FirestoreClient::runQuery(QJsonObject structuredQuery)
{
    const QJsonObject body{{QStringLiteral("structuredQuery"), structuredQuery}};
    const QByteArray verb("POST");
    const QUrl target = url(databaseName() + QStringLiteral("/documents:runQuery"));
    const QByteArray payload = QJsonDocument(body).toJson(QJsonDocument::Compact);
    const QByteArray answer = co_await call(verb, target, payload);
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(answer, &parseError);
    // An unreadable answer must not pass for an empty result, which would look like a collection
    // without matches.
    if (parseError.error != QJsonParseError::NoError || !doc.isArray())
        throw FirestoreError(200, QStringLiteral("INTERNAL"), QStringLiteral("The query answer is not a JSON array."));
    QList<FirestoreDocument> documents;
    for (const QJsonValue &element : doc.array()) {
        const QJsonObject object = element.toObject();
        // A query can fail inside an answer with status 200. The element is serialised again so
        // that errorFrom finds its "error" member, and the documents gathered so far are dropped
        // with the throw.
        if (object.contains(QLatin1String("error")))
            throw errorFrom(200, QJsonDocument(object).toJson(), {});
        // Some elements carry only metadata such as a read time, as when nothing matches; they
        // yield no document and are skipped.
        if (const auto document = FirestoreDocument::fromJson(object.value(QLatin1String("document")).toObject()))
            documents.append(*document);
    }
    co_return documents;
}

QCoro::Task<QNetworkReply *> FirestoreClient::openListen(QJsonObject target, bool refreshToken)
{
    const QJsonObject body{{QStringLiteral("database"), databaseName()}, {QStringLiteral("addTarget"), target}};
    QPointer<FirestoreClient> self(this);
    // The provider is asked directly here, and `refreshToken` is passed on to it. Members are used
    // again after this wait, so the client must be checked first; a null result tells the caller
    // that it is gone.
    const std::optional<QString> token = co_await m_tokens(refreshToken);
    if (!self)
        co_return nullptr;
    QNetworkRequest req = request(url(databaseName() + QStringLiteral("/documents:listen")), token);
    // Asks for newline-delimited JSON, one object per line, which can be read piece by piece while
    // the stream stays open.
    req.setRawHeader("Accept", "application/x-ndjson");
    // Returns the reply as soon as the stream is opened, so reading it and handling its errors
    // fall to the caller; errorFrom is not applied here.
    co_return m_transport->openStream("POST", req, QJsonDocument(body).toJson(QJsonDocument::Compact));
}

} // namespace quorvi
