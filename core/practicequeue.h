#pragma once

#include "fsrs.h"
#include "wordentry.h"

#include <QHash>
#include <QList>

namespace quorvi {

// What is due among a vault's words at one moment, and which word comes
// next: first the words in (re)learning whose step is over, then the
// reviews due, earliest first, then new words, oldest saved first, as many
// as today's allowance of new words leaves.
struct PracticeQueue {
    int dueCount = 0;
    // Due words already practised, and new words in the vault.
    qint64 dueReviews = 0;
    qint64 newWords = 0;
    // The next word to show (skipping `skipId`), or -1; an index into the
    // words the queue was built from.
    qsizetype next = -1;
    // Whether the skipped word is still due.
    bool skippedStillDue = false;
    // When the first word not yet due becomes due; 0 when none.
    qint64 nextDueAt = 0;

    // `overrides` replaces the stored card of a word by id (grades not yet
    // delivered back); `newAllowed` is how many new words may still start
    // today.
    static PracticeQueue build(const QList<WordEntry> &words, qint64 nowMs, qint64 newAllowed,
                               const QHash<QString, ReviewCard> &overrides = {}, const QString &skipId = {});
};

} // namespace quorvi
