#pragma once

#include "firestoreclient.h"
#include "firestoredocument.h"
#include "watchstate.h"

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <functional>

class QNetworkReply;

namespace quorvi {

// A live query. Against a server with the listen stream it keeps one stream
// open and reconnects with its resume token after a drop; otherwise it runs
// the query every few seconds and whenever refreshNow() is called. Either way
// the handler hears each changed result, on the thread the registration lives
// on, in the query's order; errors are never delivered. Destroying or
// removing the registration stops it at once.
class ListenRegistration : public QObject
{
    Q_OBJECT
public:
    using Handler = std::function<void(const QList<FirestoreDocument> &)>;

    static constexpr std::chrono::milliseconds kDefaultPollInterval{5000};

    ListenRegistration(FirestoreClient *client, const QJsonObject &structuredQuery, Handler handler,
                       QObject *parent = nullptr);
    ~ListenRegistration() override;

    void remove();
    bool isActive() const { return m_active; }
    bool isPolling() const { return m_polling; }

    void setPollInterval(std::chrono::milliseconds interval);
    // Polls at once (after this client wrote to the queried collection).
    void refreshNow();

signals:
    // For tests and diagnostics: a stream connection was (re)opened.
    void streamOpened();

private:
    void start();
    void openStream();
    void readStream();
    void streamFinished();
    void scheduleReconnect();
    void closeStream();
    void poll();
    void deliver(const QList<FirestoreDocument> &documents);

    QPointer<FirestoreClient> m_client;
    QJsonObject m_query;
    Handler m_handler;
    bool m_active = true;
    bool m_polling = false;

    // Stream mode.
    WatchState m_watch;
    QNetworkReply *m_reply = nullptr;
    QByteArray m_buffer;
    QTimer m_reconnectTimer;
    std::chrono::milliseconds m_backoff;
    bool m_refreshToken = false;
    int m_openSerial = 0;

    // Poll mode.
    QTimer m_pollTimer;
    bool m_pollRunning = false;
    bool m_pollAgain = false;
    bool m_pollDeliveredOnce = false;
    QList<std::pair<QString, QString>> m_lastPoll;
};

} // namespace quorvi
