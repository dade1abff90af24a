/*
 * Signs the user in with Google through the system browser, using OAuth's authorization code flow
 * with PKCE. signIn() listens on a loopback port, opens the browser with a redirect to that port
 * and suspends until redirected() is emitted or the wait times out. readRedirect() emits the
 * signal once it has matched the browser's request to m_state, and cancel() emits it to end the
 * wait early. signIn() then exchanges the code for tokens. m_state and m_listener belong to the
 * attempt in progress and are reset when its wait ends.
 */
#include "googlesignin.h"

#include "autherror.h"
#include "httptransport.h"

#include <QCryptographicHash>
#include <QDesktopServices>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrlQuery>

#include <qcoro/qcorosignal.h>

#include <memory>

namespace quorvi {

namespace {

// A browser's request line and headers fit easily; anything bigger is not
// a browser coming back and is dropped.
constexpr qsizetype kMaxRequestBytes = 16 * 1024;
constexpr int kTokenTimeoutMs = 30'000;

// The coroutine resumes from inside the emitting object's own signal, so the
// objects are never deleted on the spot.
struct LaterDeleter {
    void operator()(QObject *object) const { object->deleteLater(); }
};

// Content-Length counts bytes, so `text` must already be UTF-8. It goes into the page unescaped;
// the callers pass fixed texts. disconnectFromHost() closes only after the pending bytes are
// written.
void answer(QTcpSocket *socket, const QByteArray &status, const QByteArray &text)
{
    const QByteArray page = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Quorvi</title></head>"
                            "<body><p>" +
                            text + "</p></body></html>";
    socket->write("HTTP/1.1 " + status +
                  "\r\nContent-Type: text/html; charset=utf-8\r\nConnection: close\r\nContent-Length: " +
                  QByteArray::number(page.size()) + "\r\n\r\n" + page);
    socket->disconnectFromHost();
}

} // namespace

GoogleSignIn::GoogleSignIn(const HostingConfig &config, HttpTransport &transport, QObject *parent)
    : QObject(parent)
    , m_config(config)
    , m_transport(&transport)
    , m_opener([](const QUrl &url) { return QDesktopServices::openUrl(url); })
{}

GoogleSignIn::~GoogleSignIn() = default;

// Draws from the operating system's generator. The 66 characters are those a URL leaves unescaped
// and also those allowed in a PKCE verifier. sizeof counts the closing null, hence the minus one,
// and bounded() excludes its limit, so the index runs from 0 to 65.
QString GoogleSignIn::randomUrlSafe(int length)
{
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~";
    QString out;
    out.reserve(length);
    for (int i = 0; i < length; ++i)
        out += QLatin1Char(kAlphabet[QRandomGenerator::system()->bounded(static_cast<int>(sizeof kAlphabet - 1))]);
    return out;
}

// The S256 method: SHA-256 in URL-safe base64 without padding, so 32 bytes give 43 characters. The
// browser request carries only this hash; the verifier follows with the code and proves that both
// requests come from the same client.
QString GoogleSignIn::codeChallenge(const QString &verifier)
{
    const QByteArray digest = QCryptographicHash::hash(verifier.toLatin1(), QCryptographicHash::Sha256);
    return QString::fromLatin1(digest.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// Sends the error that Google reports when the user refuses, so signIn() ends both cases with
// googleCanceled().
void GoogleSignIn::cancel()
{
    emit redirected({}, QStringLiteral("access_denied"));
}

// Runs on each readyRead, and a request may arrive in several pieces. Until the blank line that
// ends the headers appears, the bytes wait in the socket's "buffered" property.
void GoogleSignIn::readRedirect(QTcpSocket *socket)
{
    QByteArray buffered = socket->property("buffered").toByteArray() + socket->readAll();
    if (buffered.size() > kMaxRequestBytes) {
        socket->abort();
        return;
    }
    if (!buffered.contains("\r\n\r\n")) {
        socket->setProperty("buffered", buffered);
        return;
    }
    // Expects three parts, as in "GET /?state=S&code=C HTTP/1.1".
    const QList<QByteArray> requestLine = buffered.left(buffered.indexOf("\r\n")).split(' ');
    if (requestLine.size() != 3 || requestLine.at(0) != "GET") {
        answer(socket, "400 Bad Request", "Bad request.");
        return;
    }
    const QUrl target(QString::fromLatin1(requestLine.at(1)));
    // Browsers also ask for paths such as /favicon.ico; these get a 404 and the wait goes on.
    if (target.path() != QLatin1String("/")) {
        answer(socket, "404 Not Found", "Not found.");
        return;
    }
    const QUrlQuery query(target);
    // Only the browser we sent off knows the state; anything else on the
    // loopback port must not finish (or abort) the sign-in.
    if (m_state.isEmpty() || query.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded) != m_state) {
        answer(socket, "400 Bad Request", "This sign-in attempt is not the one Quorvi is waiting for.");
        return;
    }
    // Decoding turns escapes such as %2F back into plain characters; signIn() encodes the code
    // again for the token request.
    const QString code = query.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded);
    const QString error = query.queryItemValue(QStringLiteral("error"), QUrl::FullyDecoded);
    if (code.isEmpty() && error.isEmpty()) {
        answer(socket, "400 Bad Request", "The answer carries neither a code nor an error.");
        return;
    }
    answer(socket, "200 OK",
           error.isEmpty() ? "Signed in. You can close this tab and return to Quorvi."
                           : "Sign-in cancelled. You can close this tab.");
    // With the state cleared, a repeated request fails the check above. This must precede the
    // emit, which can resume signIn(); clearing afterwards could wipe the state of a following
    // attempt.
    m_state.clear();
    emit redirected(code, error);
}

// Failures surface as AuthError: googleCanceled() for a refusal, a cancel(), a timeout or the
// destruction of this object while waiting, and google() with a message for the rest.
QCoro::Task<GoogleSignIn::Result> GoogleSignIn::signIn()
{
    if (m_config.oauthClientId.isEmpty())
        throw AuthError::google(QStringLiteral("No OAuth client id is configured."));
    // Ends an attempt that is still waiting. This has to happen before the new state is set,
    // because the earlier coroutine clears m_listener and m_state when it resumes.
    if (m_listener)
        cancel();

    std::unique_ptr<QTcpServer, LaterDeleter> listener(new QTcpServer);
    // Port 0 lets the system choose a free port, which is read back for the redirect address.
    if (!listener->listen(QHostAddress::LocalHost, 0))
        throw AuthError::google(QStringLiteral("Cannot listen on the loopback interface: ") + listener->errorString());
    connect(listener.get(), &QTcpServer::newConnection, this, [this, server = listener.get()] {
        // More than one connection may be pending when the signal is handled, so the loop takes
        // them all.
        while (QTcpSocket *socket = server->nextPendingConnection()) {
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readRedirect(socket); });
        }
    });
    m_listener = listener.get();

    // PKCE allows 43 to 128 characters. The verifier stays in this coroutine until the token
    // request.
    const QString verifier = randomUrlSafe(64);
    m_state = randomUrlSafe(32);
    // The token request repeats this string, and the exchange is refused if the two differ.
    const QString redirectUri = QStringLiteral("http://127.0.0.1:%1/").arg(listener->serverPort());

    QUrl authUrl(m_config.oauthAuthUrl);
    // Starting from the configured address keeps any query items it already has.
    QUrlQuery authQuery(authUrl);
    authQuery.addQueryItem(QStringLiteral("client_id"), m_config.oauthClientId);
    authQuery.addQueryItem(QStringLiteral("redirect_uri"), redirectUri);
    authQuery.addQueryItem(QStringLiteral("response_type"), QStringLiteral("code"));
    authQuery.addQueryItem(QStringLiteral("scope"), QStringLiteral("openid email profile"));
    authQuery.addQueryItem(QStringLiteral("code_challenge"), codeChallenge(verifier));
    authQuery.addQueryItem(QStringLiteral("code_challenge_method"), QStringLiteral("S256"));
    authQuery.addQueryItem(QStringLiteral("state"), m_state);
    authQuery.addQueryItem(QStringLiteral("prompt"), QStringLiteral("select_account"));
    authUrl.setQuery(authQuery);

    QPointer<GoogleSignIn> self(this);
    // The server goes away with the throw, so m_listener and the state are reset first; otherwise
    // the next call would take this attempt for one still waiting.
    if (!m_opener(authUrl)) {
        m_listener = nullptr;
        m_state.clear();
        throw AuthError::google(QStringLiteral("The web browser could not be opened."));
    }
    const auto outcome = co_await qCoro(this, &GoogleSignIn::redirected, m_timeout);
    // The object may have been destroyed during the wait, so no member may be touched before this
    // check.
    if (!self)
        throw AuthError::googleCanceled();
    m_listener = nullptr;
    m_state.clear();
    listener.reset();
    // No outcome means that m_timeout ran out.
    if (!outcome)
        throw AuthError::googleCanceled();
    const auto &[code, error] = *outcome;
    if (error == QLatin1String("access_denied"))
        throw AuthError::googleCanceled();
    if (!error.isEmpty())
        throw AuthError::google(QStringLiteral("Google sign-in failed: ") + error);

    QUrlQuery form;
    // QUrlQuery leaves a plus sign as it is, and a form reader would take it for a space. Encoding
    // the value first turns a+b into a%2Bb.
    const auto add = [&form](const QString &key, const QString &value) {
        form.addQueryItem(key, QString::fromLatin1(QUrl::toPercentEncoding(value)));
    };
    add(QStringLiteral("code"), code);
    add(QStringLiteral("client_id"), m_config.oauthClientId);
    add(QStringLiteral("client_secret"), m_config.oauthClientSecret);
    add(QStringLiteral("code_verifier"), verifier);
    add(QStringLiteral("grant_type"), QStringLiteral("authorization_code"));
    add(QStringLiteral("redirect_uri"), redirectUri);
    QNetworkRequest request{QUrl(m_config.oauthTokenUrl)};
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    HttpReply reply;
    try {
        // A token answer is a few kilobytes.
        reply = co_await m_transport->send(QByteArrayLiteral("POST"), request,
                                           form.toString(QUrl::FullyEncoded).toLatin1(), kTokenTimeoutMs, 1024 * 1024);
    } catch (const ServiceError &error) {
        throw AuthError::google(QStringLiteral("Google sign-in failed: ") + error.description());
    }
    // A body that is not a JSON object gives an empty one, so a failure without a readable reason
    // is reported by its HTTP status.
    const QJsonObject body = QJsonDocument::fromJson(reply.body).object();
    if (reply.status < 200 || reply.status >= 300) {
        const QString reason = body.value(QLatin1String("error")).toString();
        const QString detail = body.value(QLatin1String("error_description")).toString();
        if (reason.isEmpty())
            throw AuthError::google(
                QStringLiteral("Google sign-in failed: Google answered HTTP %1.").arg(reply.status));
        throw AuthError::google(QStringLiteral("Google sign-in failed: ") + reason +
                                (detail.isEmpty() ? QString() : QStringLiteral(" (") + detail + QLatin1Char(')')));
    }
    // A token absent from the answer comes back as an empty string.
    co_return Result{body.value(QLatin1String("id_token")).toString(),
                     body.value(QLatin1String("access_token")).toString()};
}

} // namespace quorvi
