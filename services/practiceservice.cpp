/*
 * Records a practice grade in the database and can take it back. review() reads the word, has the
 * scheduler work out the next card and commits three writes together: the word, a history document
 * and the day's counters. The word's write is tied to the update time that was read, so a change
 * in between fails the whole commit and the loop starts again from fresh data. The returned record
 * holds the old card and the new update time, from which undo() builds the opposite writes.
 */
#include "practiceservice.h"

#include "firestoreclient.h"
#include "firestoreerror.h"
#include "firestoreservice.h"
#include "firestorevalue.h"

#include <QJsonArray>
#include <QRandomGenerator>

namespace quorvi {

namespace {

const QString kWords = QStringLiteral("words");
const QString kReviews = QStringLiteral("reviews");
const QString kDailyStats = QStringLiteral("dailyStats");

// Has the same status as a failed update-time condition, so isConflict() accepts it too. The
// checks in review() throw it outside the try block, which ends the loop instead of starting
// another attempt.
FirestoreError noDatabase()
{
    return {0, QStringLiteral("FAILED_PRECONDITION"), QStringLiteral("The database is not configured.")};
}

// The identifiers the document database gives new documents: 20 letters
// and digits.
QString newDocumentId()
{
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QString id;
    id.reserve(20);
    // sizeof counts the closing zero byte: 63 - 1 = 62 characters, and bounded(62) gives an index
    // from 0 to 61.
    for (int i = 0; i < 20; ++i)
        id.append(QLatin1Char(kAlphabet[QRandomGenerator::system()->bounded(int(sizeof kAlphabet) - 1)]));
    return id;
}

bool isCorrect(ReviewRating rating)
{
    return rating != ReviewRating::Again;
}

// The server adds `by` to the value it holds, so the count need not be read first and parallel
// changes are not lost.
QJsonObject increment(const QString &field, qint64 by)
{
    return {{QStringLiteral("fieldPath"), field}, {QStringLiteral("increment"), FirestoreValue::encode(by)}};
}

// The word's practice fields as `card` leaves them, its counters moved by
// `direction` (1 for a grade, -1 to take one back), while it is still at
// `updateTime`.
QJsonObject wordWrite(const QString &name, const ReviewCard &card, bool keepReview, ReviewRating rating,
                      qint64 direction, const QString &updateTime)
{
    QVariantMap fields{{QStringLiteral("mastery"), QVariant::fromValue<qint64>(FsrsScheduler::masteryLevel(card))}};
    // A word taken back to before its first grade has no "review" at all:
    // in the mask but not in the fields, the field is removed.
    if (keepReview)
        fields.insert(QStringLiteral("review"), WordEntry::reviewDocument(card));
    // The mask limits the update to two fields, leaving the word's other fields as they are. A
    // grade of Again adds 1 to practiceCount and incorrectCount; taking it back with the same
    // rating and direction -1 lowers the same two.
    return {
        {QStringLiteral("update"),
         QJsonObject{{QStringLiteral("name"), name}, {QStringLiteral("fields"), FirestoreValue::encodeFields(fields)}}},
        {QStringLiteral("updateMask"),
         QJsonObject{{QStringLiteral("fieldPaths"), QJsonArray{QStringLiteral("mastery"), QStringLiteral("review")}}}},
        {QStringLiteral("updateTransforms"),
         QJsonArray{increment(QStringLiteral("practiceCount"), direction),
                    increment(isCorrect(rating) ? QStringLiteral("correctCount") : QStringLiteral("incorrectCount"),
                              direction)}},
        {QStringLiteral("currentDocument"), QJsonObject{{QStringLiteral("updateTime"), updateTime}}}};
}

// The first status comes from a stale update time, the second from a commit that lost out to a
// concurrent one. Both can succeed after a new read.
bool isConflict(const FirestoreError &error)
{
    return error.status() == QLatin1String("FAILED_PRECONDITION") || error.status() == QLatin1String("ABORTED");
}

} // namespace

PracticeService::PracticeService(FirestoreService *vault, QObject *parent)
    : QObject(parent)
    , m_vault(vault)
{}

QVariantMap PracticeService::reviewHistoryDocument(const ReviewRecord &record)
{
    return {{QStringLiteral("userId"), record.userId},
            {QStringLiteral("wordId"), record.wordId},
            {QStringLiteral("rating"), QVariant::fromValue<qint64>(qint64(record.rating))},
            {QStringLiteral("reviewedAt"), QVariant::fromValue<qint64>(record.reviewedAt)},
            {QStringLiteral("stateBefore"), WordEntry::reviewDocument(record.before)},
            {QStringLiteral("stateAfter"), WordEntry::reviewDocument(record.after)}};
}

QJsonArray PracticeService::reviewWrites(const ReviewRecord &record, const QString &wordUpdateTime,
                                         const QDateTime &time) const
{
    FirestoreClient *db = m_vault ? m_vault->database() : nullptr;
    if (!db)
        throw noDatabase();
    QList<std::pair<QString, qint64>> counts{{QStringLiteral("reviewsDone"), 1}};
    if (record.firstReview)
        counts.append({QStringLiteral("newWordsStarted"), 1});
    // With `exists` false, an identifier already in use fails the commit instead of overwriting a
    // history entry.
    const QJsonObject history{
        {QStringLiteral("update"),
         QJsonObject{{QStringLiteral("name"), db->documentName(kReviews, record.reviewId)},
                     {QStringLiteral("fields"), FirestoreValue::encodeFields(reviewHistoryDocument(record))}}},
        {QStringLiteral("currentDocument"), QJsonObject{{QStringLiteral("exists"), false}}}};
    // The word must stay first: review() takes its new update time from result 0.
    return {wordWrite(db->documentName(kWords, record.wordId), record.after, true, record.rating, 1, wordUpdateTime),
            history,
            FirestoreService::dailyStatsWrite(
                db->documentName(kDailyStats, FirestoreService::dailyStatsId(record.userId, time)), record.userId, time,
                counts)};
}

QJsonArray PracticeService::undoWrites(const ReviewRecord &record) const
{
    FirestoreClient *db = m_vault ? m_vault->database() : nullptr;
    if (!db)
        throw noDatabase();
    QList<std::pair<QString, qint64>> counts{{QStringLiteral("reviewsDone"), -1}};
    if (record.firstReview)
        counts.append({QStringLiteral("newWordsStarted"), -1});
    // The grade is counted on the day it was given.
    const QDateTime gradedAt = QDateTime::fromMSecsSinceEpoch(record.reviewedAt);
    // The word's condition is the update time that the grade's own commit returned, so the undo
    // goes through only while nothing has changed the word since.
    return {wordWrite(db->documentName(kWords, record.wordId), record.before, !record.firstReview, record.rating, -1,
                      record.wordUpdateTime),
            QJsonObject{{QStringLiteral("delete"), db->documentName(kReviews, record.reviewId)}},
            FirestoreService::dailyStatsWrite(
                db->documentName(kDailyStats, FirestoreService::dailyStatsId(record.userId, gradedAt)), record.userId,
                gradedAt, counts)};
}

QCoro::Task<ReviewRecord> PracticeService::review(QString userId, QString wordId, ReviewRating rating, qint64 nowMs,
                                                  FsrsParameters parameters)
{
    if (!m_vault || !m_vault->database())
        throw noDatabase();
    QPointer<PracticeService> self(this);
    QPointer<FirestoreClient> db = m_vault->database();
    const FsrsScheduler scheduler(std::move(parameters));
    const QDateTime time = QDateTime::fromMSecsSinceEpoch(nowMs);
    ReviewRecord record;
    record.userId = userId;
    record.wordId = wordId;
    record.rating = rating;
    record.reviewedAt = nowMs;
    // Chosen before the loop, so each attempt names the same history document.
    record.reviewId = newDocumentId();
    for (int attempt = 1;; ++attempt) {
        if (!db)
            throw noDatabase();
        // Read anew on each attempt. If two devices read the word at T1 and the other commits
        // first, moving it to T2, this commit fails; the next pass reads T2 with the other's card
        // and schedules from there.
        const std::optional<FirestoreDocument> stored = co_await db->getDocument(kWords, wordId);
        if (!stored)
            throw FirestoreError(404, QStringLiteral("NOT_FOUND"),
                                 QStringLiteral("The word is no longer in the vault."));
        const WordEntry word = WordEntry::fromDocument(wordId, stored->fields);
        record.before = word.reviewCard();
        record.firstReview = !word.review || word.review->state == ReviewState::New;
        record.after = scheduler.review(record.before, rating, nowMs);
        // The service or client may have gone during the read, and reviewWrites() is a member.
        if (!db || !self)
            throw noDatabase();
        try {
            const QJsonObject answer = co_await db->commit(reviewWrites(record, stored->updateTime, time));
            const QJsonArray results = answer.value(QStringLiteral("writeResults")).toArray();
            record.wordUpdateTime = results.at(0).toObject().value(QStringLiteral("updateTime")).toString();
            break;
        } catch (const FirestoreError &error) {
            // Graded elsewhere since it was read: schedule on top of that.
            if (!isConflict(error) || attempt >= kCommitAttempts)
                throw;
        }
    }
    // The grade is stored by now, so a vanished service costs only the signal and the caller still
    // gets the record.
    if (self)
        emit reviewWritten();
    co_return record;
}

// Does not retry: on a conflict the word has moved on, and reading it again only to write the old
// card would discard that newer state. The error goes to the caller.
QCoro::Task<> PracticeService::undo(ReviewRecord record)
{
    if (!m_vault || !m_vault->database())
        throw noDatabase();
    QPointer<PracticeService> self(this);
    co_await m_vault->database()->commit(undoWrites(record));
    if (self)
        emit reviewWritten();
}

QCoro::Task<qint64> PracticeService::newWordsStartedOn(QString userId, QDateTime now)
{
    if (!m_vault || !m_vault->database())
        co_return 0;
    try {
        const auto day =
            co_await m_vault->database()->getDocument(kDailyStats, FirestoreService::dailyStatsId(userId, now));
        if (!day)
            co_return 0;
        const QVariant started = day->fields.value(QStringLiteral("newWordsStarted"));
        // A missing field cannot convert and counts as 0; a negative count, such as -1, is raised
        // to 0 as well.
        co_return started.canConvert<qint64>() ? std::max<qint64>(started.toLongLong(), 0) : 0;
    } catch (const FirestoreError &) {
        co_return 0;
    }
}

} // namespace quorvi
