#pragma once

#include "listenregistration.h"
#include "userstats.h"
#include "wordentry.h"

#include <QDateTime>
#include <QJsonObject>
#include <QObject>
#include <QPointer>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

namespace quorvi {

// The vault (collection "words"), the words added per day ("dailyStats") and
// the per-user statistics and settings ("user_stats"). Holds no data of its
// own: every operation is one query or write.
class FirestoreService : public QObject
{
    Q_OBJECT
public:
    // `db` is the client of the named database; not owned.
    explicit FirestoreService(FirestoreClient *db, QObject *parent = nullptr);

    FirestoreClient *database() const { return m_db; }

    // Throws FirestoreError when the add fails; a word already in the vault
    // is not written again and is not an error.
    QCoro::Task<> saveWord(WordEntry entry);
    // The add alone, for a caller that has just asked wordExists() and
    // heard no. Throws FirestoreError.
    QCoro::Task<> addWord(WordEntry entry);
    // False when the query fails.
    QCoro::Task<bool> wordExists(QString word, QString userId);
    // The user's words, newest first, delivered on this thread after every
    // change until the registration is removed or destroyed.
    std::unique_ptr<ListenRegistration> listenToWords(const QString &userId,
                                                      std::function<void(const QList<WordEntry> &)> handler);
    // The same list, once. Throws FirestoreError.
    QCoro::Task<QList<WordEntry>> fetchWords(QString userId);
    // Throws FirestoreError.
    QCoro::Task<> deleteWord(QString documentId);
    // Never fails; a failure is logged.
    QCoro::Task<> incrementDailyStats(QString userId);
    // Defaults when the document is missing or cannot be read.
    QCoro::Task<UserStats> loadUserStats(QString userId);
    // Never fails; a failure is logged.
    QCoro::Task<> updateUserSetting(QString userId, QString key, QVariant value);

    // The spellings of `word` that count as the same word in the vault.
    static QStringList wordForms(const QString &word);
    static QJsonObject wordQuery(const QString &word, const QString &userId);
    static QJsonObject listenerQuery(const QString &userId);
    static UserStats statsFrom(const QVariantMap &data);
    static QString dailyStatsId(const QString &userId, const QDateTime &localNow);
    // The write that counts something on the day of `time`: the day's
    // document `name` is created or merged, each field raised by its amount.
    static QJsonObject dailyStatsWrite(const QString &name, const QString &userId, const QDateTime &time,
                                       const QList<std::pair<QString, qint64>> &increments);

    // For tests: the clock behind the day of "dailyStats" and "lastUpdated".
    void setClock(std::function<QDateTime()> clock) { m_clock = std::move(clock); }
    QDateTime now() const { return m_clock ? m_clock() : QDateTime::currentDateTime(); }

signals:
    // This client added or removed a word; polling listeners look at once.
    void wordsWritten();
    // A word this client added, with its new document id.
    void wordAdded(const quorvi::WordEntry &entry);

private:
    QPointer<FirestoreClient> m_db;
    std::function<QDateTime()> m_clock;
};

} // namespace quorvi
