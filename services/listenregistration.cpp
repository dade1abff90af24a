/*
 * Keeps a handler supplied with the current documents of one query, over a long-lived listen
 * stream or, where the client offers none, by polling. In stream mode openStream() connects,
 * readStream() cuts the bytes into lines for m_watch and delivers its snapshots, and a lost stream
 * returns through scheduleReconnect() to openStream(). In polling mode poll() repeats the query
 * and delivers only when the result differs from the last one. Both modes stop once m_active is
 * false.
 */
#include "listenregistration.h"

#include "firestoreclient.h"

#include <QNetworkReply>

namespace quorvi {

namespace {

constexpr std::chrono::milliseconds kFirstBackoff{200};
constexpr std::chrono::milliseconds kMaxBackoff{10'000};
// One line is one message; a line longer than this is not one of ours.
constexpr qsizetype kMaxLineBytes = 16 * 1024 * 1024;
// Sent in the listen request and given to m_watch, so the two must agree.
constexpr int kTargetId = 1;

} // namespace

ListenRegistration::ListenRegistration(FirestoreClient *client, const QJsonObject &structuredQuery, Handler handler,
                                       QObject *parent)
    : QObject(parent)
    , m_client(client)
    , m_query(structuredQuery)
    , m_handler(std::move(handler))
    , m_watch(kTargetId)
    , m_backoff(kFirstBackoff)
{
    m_reconnectTimer.setSingleShot(true);
    connect(&m_reconnectTimer, &QTimer::timeout, this, &ListenRegistration::openStream);
    m_pollTimer.setInterval(kDefaultPollInterval);
    connect(&m_pollTimer, &QTimer::timeout, this, &ListenRegistration::poll);
    // Registrations are made on the thread that will hear them; the first
    // delivery never comes from inside the caller's own call.
    QMetaObject::invokeMethod(this, &ListenRegistration::start, Qt::QueuedConnection);
}

ListenRegistration::~ListenRegistration()
{
    remove();
}

// Can be called repeatedly, also from inside the handler. An open or a query still in flight is
// not interrupted; its coroutine finds m_active false when it resumes and delivers nothing.
void ListenRegistration::remove()
{
    m_active = false;
    m_handler = nullptr;
    m_reconnectTimer.stop();
    m_pollTimer.stop();
    closeStream();
}

void ListenRegistration::setPollInterval(std::chrono::milliseconds interval)
{
    m_pollTimer.setInterval(interval);
}

// Chooses the mode once. Polling asks immediately, so the first result does not wait for a whole
// interval.
void ListenRegistration::start()
{
    if (!m_active || !m_client)
        return;
    m_polling = !m_client->offersListenStream();
    if (m_polling) {
        m_pollTimer.start();
        poll();
    } else {
        openStream();
    }
}

// The registration may be gone when this returns, so callers must check before touching a member
// again.
void ListenRegistration::deliver(const QList<FirestoreDocument> &documents)
{
    if (!m_active || !m_handler)
        return;
    // The handler may remove (or destroy) this registration.
    const Handler handler = m_handler;
    handler(documents);
}

void ListenRegistration::closeStream()
{
    if (!m_reply)
        return;
    QNetworkReply *reply = m_reply;
    // Cleared and disconnected before abort(), which emits finished at once and would otherwise
    // run streamFinished() for a deliberate close. Deletion is deferred because this can be
    // running inside one of the reply's own signals.
    m_reply = nullptr;
    reply->disconnect(this);
    reply->abort();
    reply->deleteLater();
}

void ListenRegistration::openStream()
{
    if (!m_active || !m_client)
        return;
    closeStream();
    QJsonObject target{{QStringLiteral("targetId"), kTargetId},
                       {QStringLiteral("query"),
                        QJsonObject{{QStringLiteral("parent"), m_client->databaseName() + QStringLiteral("/documents")},
                                    {QStringLiteral("structuredQuery"), m_query}}}};
    // Lets the server continue from the last known point instead of sending the whole result
    // again.
    if (!m_watch.resumeToken().isEmpty())
        target.insert(QStringLiteral("resumeToken"), m_watch.resumeToken());
    // Numbers each attempt, so a reply that arrives after a newer openStream() call is recognised
    // below and aborted.
    const int serial = ++m_openSerial;
    // Reading the flag also clears it, so one 401 asks for a fresh token on one attempt only.
    const bool refresh = std::exchange(m_refreshToken, false);
    auto open = [](QPointer<ListenRegistration> self, QPointer<FirestoreClient> client, QJsonObject target,
                   bool refresh, int serial) -> QCoro::Task<> {
        QNetworkReply *reply = co_await client->openListen(target, refresh);
        if (!reply)
            co_return;
        if (!self || !self->m_active || self->m_openSerial != serial) {
            reply->abort();
            reply->deleteLater();
            co_return;
        }
        // Half a line left from the previous connection must not be joined to the first line of
        // this one.
        self->m_buffer.clear();
        self->m_reply = reply;
        connect(reply, &QNetworkReply::readyRead, self.data(), &ListenRegistration::readStream);
        connect(reply, &QNetworkReply::finished, self.data(), &ListenRegistration::streamFinished);
        emit self->streamOpened();
    };
    open(QPointer<ListenRegistration>(this), m_client, target, refresh, serial);
}

void ListenRegistration::readStream()
{
    if (!m_reply)
        return;
    const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status != 200) {
        // An error body, read when the reply finishes.
        return;
    }
    m_buffer += m_reply->readAll();
    qsizetype newline;
    // Data arrives in arbitrary pieces: "abc\nde" feeds "abc" and keeps "de" for the next call.
    // m_reply is tested on each round because the handler may have called remove().
    while (m_reply && (newline = m_buffer.indexOf('\n')) >= 0) {
        const QByteArray line = m_buffer.left(newline);
        m_buffer.remove(0, newline + 1);
        switch (m_watch.feedLine(line)) {
        case WatchState::Outcome::Nothing:
            break;
        case WatchState::Outcome::Snapshot: {
            // The delay is reset by a snapshot, not by a mere connection, so a server that accepts
            // and then drops the stream is still retried more and more slowly.
            m_backoff = kFirstBackoff;
            QPointer<ListenRegistration> self(this);
            deliver(m_watch.documents());
            if (!self)
                return;
            break;
        }
        case WatchState::Outcome::Relisten:
            closeStream();
            scheduleReconnect();
            return;
        case WatchState::Outcome::Failed:
            // Rules or the query refused: the listener ends, silently.
            closeStream();
            m_active = false;
            return;
        case WatchState::Outcome::Malformed:
            closeStream();
            scheduleReconnect();
            return;
        }
    }
    // What remains here has no line end yet; the limit keeps it from growing without bound.
    if (m_buffer.size() > kMaxLineBytes) {
        closeStream();
        scheduleReconnect();
    }
}

void ListenRegistration::streamFinished()
{
    if (!m_reply)
        return;
    // Read before closeStream(), which lets go of the reply.
    const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    closeStream();
    if (!m_active)
        return;
    // An expired token is worth another try with a new one. Other statuses, including a normal end
    // or no HTTP answer at all, reconnect with the same token.
    if (status == 401) {
        m_refreshToken = true;
    } else if (status == 400 || status == 403 || status == 404) {
        // Refused before streaming (rules, a bad query, no such database):
        // trying again cannot help.
        m_active = false;
        return;
    }
    scheduleReconnect();
}

void ListenRegistration::scheduleReconnect()
{
    if (!m_active)
        return;
    // Waits the current delay, then doubles it for next time: 200, 400, 800, 1600, 3200, 6400,
    // then 10000 ms from there on.
    m_reconnectTimer.start(m_backoff);
    m_backoff = std::min(m_backoff * 2, kMaxBackoff);
}

void ListenRegistration::refreshNow()
{
    if (m_polling && m_active)
        poll();
}

void ListenRegistration::poll()
{
    if (!m_active || !m_client)
        return;
    // One query runs at a time. However many calls arrive meanwhile, they add up to a single
    // further round.
    if (m_pollRunning) {
        m_pollAgain = true;
        return;
    }
    m_pollRunning = true;
    auto run = [](QPointer<ListenRegistration> self, QPointer<FirestoreClient> client,
                  QJsonObject query) -> QCoro::Task<> {
        std::optional<QList<FirestoreDocument>> documents;
        try {
            documents = co_await client->runQuery(query);
        } catch (const std::exception &) {
            // A failed round is dropped; the next one may succeed.
        }
        if (!self)
            co_return;
        // Cleared before delivery, so a handler that calls refreshNow() starts a new query
        // directly.
        self->m_pollRunning = false;
        if (documents && self->m_active) {
            QList<std::pair<QString, QString>> state;
            for (const FirestoreDocument &document : *documents)
                state.append({document.name, document.updateTime});
            // Names and update times are compared in order, so an edit, an addition, a removal or
            // a reordering counts as a change. The separate flag lets a first result without
            // documents through, as it would equal the initial empty list.
            if (!self->m_pollDeliveredOnce || state != self->m_lastPoll) {
                self->m_lastPoll = state;
                self->m_pollDeliveredOnce = true;
                self->deliver(*documents);
                if (!self)
                    co_return;
            }
        }
        if (std::exchange(self->m_pollAgain, false))
            self->poll();
    };
    run(QPointer<ListenRegistration>(this), m_client, m_query);
}

} // namespace quorvi
