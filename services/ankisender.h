#pragma once

#include "wordentry.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <QCoroTask>

namespace quorvi {

class HttpTransport;
class PronunciationSource;
class SettingsStore;

// Saved words sent to the flash-card program as notes, through its add-on on
// this machine. Words wait in a queue kept on disk until the program takes
// them: a closed program, a missing add-on or an answer that makes no sense
// keeps them there, and the queue is tried again on a timer that backs off,
// and at the next save. A word the program already has is not added twice.
// Nothing is sent anywhere but to the address the settings allow.
class AnkiSender : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString status READ status NOTIFY statusChanged)
    Q_PROPERTY(int waiting READ waiting NOTIFY statusChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
public:
    static constexpr int kFirstRetryMs = 30 * 1000;
    static constexpr int kLastRetryMs = 30 * 60 * 1000;

    // The outcome of one round.
    struct Result {
        int sent = 0; // added now
        int alreadyThere = 0;
        int waiting = 0; // still queued
        QString error;   // empty when the program took every word
    };

    // `queuePath` is the queue's JSON file; `pronunciation` may be none.
    AnkiSender(HttpTransport &transport, SettingsStore &settings, QString queuePath, PronunciationSource *pronunciation,
               QObject *parent = nullptr);

    static QString defaultQueuePath();

    QString status() const { return m_status; }
    int waiting() const { return static_cast<int>(m_queue.size()); }
    bool busy() const { return m_busy; }
    const QList<WordEntry> &queue() const { return m_queue; }
    // The wait before the next automatic try; 0 when none is planned.
    int retryIntervalMs() const { return m_retry.isActive() ? m_retry.interval() : 0; }

    // A word the vault just saved: queued and sent when the setting is on,
    // ignored when it is off.
    void wordSaved(const WordEntry &entry);
    // Queues `words` (those already queued once) and sends the queue,
    // whatever the setting: the terminal's --to-anki.
    QCoro::Task<Result> sendWords(QList<WordEntry> words);
    // Sends what waits. A round already running is not started twice; the
    // call then gives that round's state.
    QCoro::Task<Result> sendQueue();

signals:
    void statusChanged();
    void busyChanged();

private:
    void enqueue(const QList<WordEntry> &words);
    // Adds what the file holds and the queue does not.
    void loadQueue();
    bool saveQueue();
    void setStatus(const QString &status);
    void scheduleRetry();
    static QString statusFor(const Result &result);

    HttpTransport &m_transport;
    SettingsStore &m_settings;
    QString m_queuePath;
    PronunciationSource *m_pronunciation = nullptr;
    QList<WordEntry> m_queue;
    QString m_status;
    bool m_busy = false;
    bool m_again = false;
    QTimer m_retry;
};

} // namespace quorvi
