#pragma once

#include "fsrs.h"
#include "wordentry.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>

#include <qcoro/qcorotask.h>

namespace quorvi {

class FirestoreService;

// One grade as it was stored: enough to show it and to take it back.
struct ReviewRecord {
    QString userId;
    QString wordId;
    QString reviewId; // the document of collection "reviews"
    ReviewRating rating = ReviewRating::Good;
    qint64 reviewedAt = 0; // milliseconds since the epoch
    ReviewCard before;
    ReviewCard after;
    bool firstReview = false; // the word was new before this grade
    QString wordUpdateTime;   // the word's update time after the grade
};

// Writes practice into the document database. A grade changes the word
// ("review", "mastery" and the counters), keeps the grade in "reviews" and
// counts it on the day ("reviewsDone", and "newWordsStarted" for a word seen
// for the first time), all in one commit. The grade is scheduled from the
// word as stored, and the commit holds only while the word is still as it
// was read, so a grade given on another device at the same time is never
// lost: the commit that comes second is worked out again on top of it.
class PracticeService : public QObject
{
    Q_OBJECT
public:
    static constexpr int kCommitAttempts = 6;

    // `vault` is not owned; its client does the calls.
    explicit PracticeService(FirestoreService *vault, QObject *parent = nullptr);

    // Throws FirestoreError: the word is gone, or cannot be read or written.
    QCoro::Task<ReviewRecord> review(QString userId, QString wordId, ReviewRating rating, qint64 nowMs,
                                     FsrsParameters parameters);
    // Takes a grade back: the word as it was before it (counters included),
    // the grade's document deleted, the day's counts lowered. Throws
    // FirestoreError, FAILED_PRECONDITION when the word changed since.
    QCoro::Task<> undo(ReviewRecord record);
    // The words seen for the first time on the local day of `now`; 0 when
    // that cannot be read.
    QCoro::Task<qint64> newWordsStartedOn(QString userId, QDateTime now);

    // The commit of one grade; `wordUpdateTime` is the precondition.
    QJsonArray reviewWrites(const ReviewRecord &record, const QString &wordUpdateTime, const QDateTime &time) const;
    QJsonArray undoWrites(const ReviewRecord &record) const;

    static QVariantMap reviewHistoryDocument(const ReviewRecord &record);

signals:
    // A grade or its undo was stored.
    void reviewWritten();

private:
    QPointer<FirestoreService> m_vault;
};

} // namespace quorvi
