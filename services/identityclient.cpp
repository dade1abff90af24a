/*
 * Keeps at most one signed-in session and hands out its ID tokens, calling the identity service
 * over HTTP. Both sign-in methods send their request through post() and give the answer to
 * finishSignIn(), which installs the session, saves it and tells the listeners. restore() rebuilds
 * a session from the saved record and checks it with a forced refresh in idToken(), where
 * concurrent callers share a single refresh. The session can be replaced or dropped while a
 * coroutine is suspended, so idToken(), refreshSession() and persist() look at it again after
 * waiting.
 */
#include "identityclient.h"

#include "nextsignal.h"

#include "autherror.h"
#include "secretstore.h"

#include <QJsonDocument>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrlQuery>

#include <cstdio>

namespace quorvi {

namespace {

// Thirty seconds, applied by post() to sign-ins and token refreshes alike.
constexpr int kRequestTimeoutMs = 30'000;

// Accepts the lifetime as a string or a number: "1800" and 1800 both give 1800. A missing value,
// unreadable text, zero or a negative number gives 3600, so the result is always positive.
qint64 expiresInSeconds(const QJsonValue &value)
{
    bool ok = false;
    const qint64 seconds = value.isString() ? value.toString().toLongLong(&ok) : value.toInteger(-1);
    if (value.isString() && !ok)
        return 3600;
    return seconds > 0 ? seconds : 3600;
}

// A refresh that the server refused for good: the account is gone, disabled
// or its sessions were revoked. Anything else (no network) keeps the user.
bool endsSession(const AuthError &error)
{
    switch (error.code()) {
    case AuthError::UserDisabled:
    case AuthError::UserNotFound:
    case AuthError::UserTokenExpired:
    case AuthError::InvalidUserToken:
        return true;
    default:
        break;
    }
    // Matching only the start also accepts a message that carries more detail after the code.
    const QString message = error.userInfo().value(QStringLiteral("serverMessage")).toString();
    return message.startsWith(QLatin1String("INVALID_REFRESH_TOKEN"));
}

void sayStoreUnavailable(const QString &detail)
{
    const QByteArray line =
        "quorvi: no usable Secret Service (" + detail.toUtf8() + "); the sign-in lasts until this process ends\n";
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
}

} // namespace

IdentityClient::IdentityClient(const HostingConfig &config, std::unique_ptr<SecretStore> store,
                               HttpTransport &transport, QObject *parent)
    : QObject(parent)
    , m_config(config)
    , m_store(std::move(store))
    , m_transport(&transport)
{}

IdentityClient::~IdentityClient() = default;

QDateTime IdentityClient::now() const
{
    return m_clock ? m_clock() : QDateTime::currentDateTimeUtc();
}

// The method name follows the colon, so "signInWithIdp" gives
// ".../accounts:signInWithIdp?key=...".
QUrl IdentityClient::identityUrl(const QString &method) const
{
    QUrl url(m_config.identityUrl + QStringLiteral("/accounts:") + method);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("key"), m_config.apiKey);
    url.setQuery(query);
    return url;
}

// The first report runs as a coroutine nobody awaits. Once restore() has finished, it does not
// suspend, so the listener is called before this returns and before the caller has the handle.
int IdentityClient::addStateListener(StateListener listener)
{
    const int handle = m_nextHandle++;
    m_listeners.emplace(handle, std::move(listener));
    QPointer<IdentityClient> self(this);
    // Captures nothing on purpose: parameters are copied into the coroutine's frame, while
    // captures would live in the lambda object, which is gone once this method returns.
    auto report = [](QPointer<IdentityClient> self, int handle) -> QCoro::Task<> {
        co_await self->restore();
        if (!self)
            co_return;
        // Looked up only now, because the listener may have been removed during the wait.
        const auto it = self->m_listeners.find(handle);
        if (it != self->m_listeners.end())
            it->second(self->currentUser());
    };
    report(self, handle);
    return handle;
}

void IdentityClient::removeStateListener(int handle)
{
    m_listeners.erase(handle);
}

void IdentityClient::notifyListeners()
{
    // A listener may remove itself (or others) while being told.
    std::vector<int> handles;
    // The handles are copied first, so changes to the map cannot upset the loop. A listener added
    // during the round is not in the copy; addStateListener() gives it its own first report.
    for (const auto &entry : m_listeners)
        handles.push_back(entry.first);
    const std::optional<AuthUser> user = currentUser();
    for (int handle : handles) {
        const auto it = m_listeners.find(handle);
        if (it != m_listeners.end())
            it->second(user);
    }
}

// While restore() is checking a saved sign-in, this already gives the saved user, although the
// server has not confirmed it yet.
std::optional<AuthUser> IdentityClient::currentUser() const
{
    if (!m_session)
        return std::nullopt;
    return m_session->user;
}

QCoro::Task<> IdentityClient::restore()
{
    if (m_restored)
        co_return;
    QPointer<IdentityClient> self(this);
    // A read is under way: wait for its end instead of asking the store a second time. The flag
    // below is set before the first suspension, so two overlapping calls cannot both get past this
    // point.
    if (m_restoreStarted) {
        co_await NextSignal(this, &IdentityClient::restoreFinished);
        co_return;
    }
    m_restoreStarted = true;

    std::optional<QByteArray> saved;
    if (m_store) {
        try {
            saved = co_await m_store->load();
        } catch (const SecretStoreError &error) {
            if (!self)
                co_return;
            sayStoreUnavailable(error.description());
            // A keyring the user would not unlock is not asked again at
            // sign-in.
            m_storeRefused = true;
        }
    }
    if (!self)
        co_return;

    // A sign-in completed while the store was being read wins over the saved record. A record that
    // is not valid JSON parses to an empty object, fails the check for uid and refresh token, and
    // leaves the user signed out.
    if (saved && !m_session) {
        const QJsonObject record = QJsonDocument::fromJson(*saved).object();
        const QString uid = record.value(QLatin1String("uid")).toString();
        const QString refreshToken = record.value(QLatin1String("refreshToken")).toString();
        if (!uid.isEmpty() && !refreshToken.isEmpty()) {
            Session session;
            session.user.uid = uid;
            if (record.value(QLatin1String("email")).isString())
                session.user.email = record.value(QLatin1String("email")).toString();
            session.refreshToken = refreshToken;
            // The record came from the store, so signOut() has an item to remove and a rotated
            // refresh token must be written back.
            session.persisted = true;
            m_session = session;
            // The refresh both fetches a token and asks the server whether the
            // account still exists and is enabled.
            co_await idToken(true);
            if (!self)
                co_return;
        }
    }
    // Set before the signal, so whoever it wakes finds the restore complete and does not wait for
    // a signal that has already been sent.
    m_restored = true;
    emit restoreFinished();
}

// Sends one POST and gives back its JSON object. A transport failure, an unsuccessful status, a
// body that is not a JSON object and an error reported inside a successful reply all become
// AuthError. The arguments are taken by value because the coroutine still needs them after the
// caller's expression has ended.
QCoro::Task<QJsonObject> IdentityClient::post(QUrl url, QByteArray body, QByteArray contentType)
{
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
    HttpReply reply;
    try {
        // Identity answers are a few kilobytes.
        reply = co_await m_transport->send(QByteArrayLiteral("POST"), request, body, kRequestTimeoutMs,
                                           qint64{1024} * 1024);
    } catch (const ServiceError &error) {
        throw AuthError::fromReply(false, 0, {}, error.description());
    }
    const QByteArray answer = reply.body;
    if (!HttpTransport::isSuccess(reply.status))
        throw AuthError::fromReply(true, reply.status, answer, {});

    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(answer, &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isObject())
        throw AuthError::fromReply(true, reply.status, answer, {});
    // signInWithIdp reports some failures as 200 with "errorMessage".
    if (doc.object().value(QLatin1String("errorMessage")).isString())
        throw AuthError::fromReply(true, reply.status, answer, {});
    co_return doc.object();
}

QCoro::Task<AuthUser> IdentityClient::signInWithPassword(QString email, QString password)
{
    const QJsonObject body{{QStringLiteral("email"), email},
                           {QStringLiteral("password"), password},
                           {QStringLiteral("returnSecureToken"), true}};
    const QUrl url = identityUrl(QStringLiteral("signInWithPassword"));
    const QByteArray payload = QJsonDocument(body).toJson(QJsonDocument::Compact);
    const QByteArray contentType("application/json");
    const QJsonObject response = co_await post(url, payload, contentType);
    co_return co_await finishSignIn(response);
}

QCoro::Task<AuthUser> IdentityClient::signInWithGoogle(QString googleIdToken, QString googleAccessToken)
{
    // Tokens are percent-encoded before they enter the query, because QUrlQuery leaves "+" alone
    // and a form decoder reads it as a space: "a+b" has to travel as "a%2Bb".
    QUrlQuery form;
    form.addQueryItem(QStringLiteral("providerId"), QStringLiteral("google.com"));
    if (!googleIdToken.isEmpty())
        form.addQueryItem(QStringLiteral("id_token"), QString::fromLatin1(QUrl::toPercentEncoding(googleIdToken)));
    if (!googleAccessToken.isEmpty())
        form.addQueryItem(QStringLiteral("access_token"),
                          QString::fromLatin1(QUrl::toPercentEncoding(googleAccessToken)));
    const QJsonObject body{{QStringLiteral("requestUri"), QStringLiteral("http://localhost")},
                           {QStringLiteral("postBody"), form.toString(QUrl::FullyEncoded)},
                           {QStringLiteral("returnSecureToken"), true},
                           {QStringLiteral("returnIdpCredential"), true},
                           {QStringLiteral("autoCreate"), true}};
    const QUrl url = identityUrl(QStringLiteral("signInWithIdp"));
    const QByteArray payload = QJsonDocument(body).toJson(QJsonDocument::Compact);
    const QByteArray contentType("application/json");
    const QJsonObject response = co_await post(url, payload, contentType);
    // The request succeeded, yet the answer has no token because the address belongs to another
    // account. Without this check finishSignIn() would report only a vague internal error.
    if (response.value(QLatin1String("needConfirmation")).toBool() &&
        response.value(QLatin1String("idToken")).toString().isEmpty())
        throw AuthError::fromServerMessage(QStringLiteral("FEDERATED_USER_ID_ALREADY_LINKED : An account already "
                                                          "exists with the same email address."));
    co_return co_await finishSignIn(response);
}

// Builds the new session apart from m_session and checks it first, so an incomplete answer throws
// and leaves an earlier sign-in untouched.
QCoro::Task<AuthUser> IdentityClient::finishSignIn(QJsonObject response)
{
    Session session;
    session.user.uid = response.value(QLatin1String("localId")).toString();
    if (response.value(QLatin1String("email")).isString() &&
        !response.value(QLatin1String("email")).toString().isEmpty())
        session.user.email = response.value(QLatin1String("email")).toString();
    session.idToken = response.value(QLatin1String("idToken")).toString();
    session.refreshToken = response.value(QLatin1String("refreshToken")).toString();
    // The expiry is counted on the local clock: "3600" received at 12:00 gives 13:00, and with the
    // five-minute margin the cached token is handed out until just before 12:55.
    session.idTokenExpiry = now().addSecs(expiresInSeconds(response.value(QLatin1String("expiresIn"))));
    if (session.user.uid.isEmpty() || session.idToken.isEmpty() || session.refreshToken.isEmpty())
        throw AuthError::internal(QStringLiteral("The identity service's answer lacks the user or its tokens."));

    QPointer<IdentityClient> self(this);
    // A sign-in while the saved one is still being read must not be
    // overwritten by it afterwards.
    m_restored = m_restored || m_restoreStarted;
    m_session = session;
    // A store that refuses does not fail the sign-in, since persist() handles SecretStoreError
    // itself. Listeners are told after the attempt, when isSessionSaved() has its answer.
    co_await persist();
    if (!self)
        throw AuthError::internal(QStringLiteral("The identity client went away."));
    notifyListeners();
    co_return session.user;
}

// Writes uid, email and refresh token to the store. The ID token is left out, which is why
// restore() has to refresh before it has one.
QCoro::Task<> IdentityClient::persist()
{
    if (!m_session)
        co_return;
    if (!m_store || m_storeRefused) {
        m_session->persisted = false;
        emit sessionStorageChanged();
        co_return;
    }
    const QJsonObject record{
        {QStringLiteral("uid"), m_session->user.uid},
        {QStringLiteral("email"), m_session->user.email ? QJsonValue(*m_session->user.email) : QJsonValue()},
        {QStringLiteral("refreshToken"), m_session->refreshToken}};
    // Remembered because the save may wait on a prompt, and by its end another user may have
    // signed in or nobody may be left.
    const QString uid = m_session->user.uid;
    QPointer<IdentityClient> self(this);
    bool saved = false;
    // Set before the signal, so a slot that asks isSavingSession() sees the save in progress.
    m_saving = true;
    emit sessionStorageChanged();
    try {
        const QByteArray secret = QJsonDocument(record).toJson(QJsonDocument::Compact);
        co_await m_store->save(secret);
        saved = true;
    } catch (const SecretStoreError &error) {
        sayStoreUnavailable(error.description());
        // Asked once: a cancelled prompt is not shown again at the next
        // sign-in of this run.
        if (self)
            m_storeRefused = true;
    }
    if (!self)
        co_return;
    m_saving = false;
    // The outcome counts only for the user whose record was written. A failed rewrite does not
    // clear an earlier true, so signOut() still tries to remove the item.
    if (m_session && m_session->user.uid == uid)
        m_session->persisted = m_session->persisted || saved;
    emit sessionStorageChanged();
}

void IdentityClient::signOut()
{
    // The item is removed before the session is reset: if removal throws, the user stays signed in
    // and can try again. The other order would leave a saved sign-in that the next start restores.
    if (m_session && m_session->persisted && m_store) {
        try {
            m_store->remove();
        } catch (const SecretStoreError &error) {
            throw AuthError::keychain(error.description());
        }
    }
    const bool hadUser = m_session.has_value();
    m_session.reset();
    if (hadUser)
        notifyListeners();
}

// Ends a session the server has refused. Unlike signOut(), it goes ahead even when the stored item
// cannot be removed.
void IdentityClient::dropSession()
{
    if (m_session && m_session->persisted && m_store) {
        try {
            m_store->remove();
        } catch (const SecretStoreError &) {
            // The server has refused the saved refresh token already; a stale
            // item only costs one refused refresh at the next start.
        }
    }
    m_session.reset();
    // While the saved sign-in is being checked, listeners wait for the
    // outcome and hear it once.
    if (m_restored)
        notifyListeners();
}

// Trades the refresh token for a new ID token and stores it in the session. The caller must make
// sure a session exists. A failed exchange throws AuthError; a session that changed hands
// meanwhile makes it return quietly.
QCoro::Task<> IdentityClient::refreshSession()
{
    QUrlQuery form;
    form.addQueryItem(QStringLiteral("grant_type"), QStringLiteral("refresh_token"));
    form.addQueryItem(QStringLiteral("refresh_token"),
                      QString::fromLatin1(QUrl::toPercentEncoding(m_session->refreshToken)));
    QUrl url(m_config.secureTokenUrl + QStringLiteral("/token"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("key"), m_config.apiKey);
    url.setQuery(query);
    const QString uid = m_session->user.uid;
    QPointer<IdentityClient> self(this);
    const QByteArray payload = form.toString(QUrl::FullyEncoded).toLatin1();
    const QByteArray contentType("application/x-www-form-urlencoded");
    const QJsonObject response = co_await post(url, payload, contentType);
    // The answer belongs to the user who was signed in when the request left; writing it into
    // another user's session would mix their tokens.
    if (!self || !m_session || m_session->user.uid != uid)
        co_return;
    const QString idToken = response.value(QLatin1String("id_token")).toString();
    if (idToken.isEmpty())
        throw AuthError::internal(QStringLiteral("The token refresh answer has no ID token."));
    m_session->idToken = idToken;
    m_session->idTokenExpiry = now().addSecs(expiresInSeconds(response.value(QLatin1String("expires_in"))));
    const QString rotated = response.value(QLatin1String("refresh_token")).toString();
    // The server may replace the refresh token. A session that was saved must be saved again, or
    // the next start would read the old one.
    if (!rotated.isEmpty() && rotated != m_session->refreshToken) {
        m_session->refreshToken = rotated;
        if (m_session->persisted)
            co_await persist();
    }
}

// Gives the cached token if it is fresh enough, otherwise joins the running refresh or starts one.
// A forced call skips the cache but still joins a running refresh.
QCoro::Task<std::optional<QString>> IdentityClient::idToken(bool forceRefresh)
{
    if (!m_session)
        co_return std::nullopt;
    // With the margin of 300 seconds, a token with 301 seconds left is fresh and one with exactly
    // 300 is not.
    auto fresh = [this] {
        return m_session && !m_session->idToken.isEmpty() &&
               now().secsTo(m_session->idTokenExpiry) > kTokenMarginSeconds;
    };
    // The cached token goes out as a copy made here: QCoro's promise moves from any non-const
    // lvalue given to co_return, and would empty the session's token, leaving the next caller
    // nothing but a refresh and a caller waiting on that refresh nothing at all.
    if (!forceRefresh && fresh())
        co_return std::optional<QString>(m_session->idToken);

    QPointer<IdentityClient> self(this);
    if (m_refreshing) {
        co_await NextSignal(this, &IdentityClient::refreshFinished);
        // What the refresh brought, as the one that refreshed takes it,
        // even if it came close to expiry.
        if (self && m_session && !m_session->idToken.isEmpty())
            co_return std::optional<QString>(m_session->idToken);
        co_return std::nullopt;
    }

    // Set before the first suspension, so callers arriving during the request wait above instead
    // of sending their own.
    m_refreshing = true;
    std::optional<QString> token;
    bool revoked = false;
    // A token that comes back already close to expiry means the clocks
    // disagree; one more refresh, then take what there is.
    for (int attempt = 0; attempt < 2 && self && m_session; ++attempt) {
        try {
            co_await refreshSession();
        } catch (const AuthError &error) {
            // Only a refusal for good signs the user out. After a network failure the session
            // stays, and the caller gets nothing, or the token of the first round if it was the
            // second that failed.
            revoked = endsSession(error);
            break;
        }
        if (!self || !m_session)
            break;
        // Kept even if not fresh: when tokens arrive with 200 seconds left, both rounds run and
        // the second token is returned.
        token = m_session->idToken;
        if (fresh())
            break;
    }
    if (!self)
        co_return std::nullopt;
    // The flag is cleared and a revoked session dropped before the signal, so woken callers either
    // read the new token, find no session, or can start another refresh.
    m_refreshing = false;
    if (revoked) {
        token.reset();
        dropSession();
    }
    emit refreshFinished();
    co_return token;
}

} // namespace quorvi
