#pragma once

#include "definitionresponse.h"
#include "fsrs.h"

#include <QStringList>
#include <QVariantMap>

#include <optional>

namespace quorvi {

// One saved word of the vault, and its flat document form.
struct WordEntry {
    std::optional<QString> id; // the document id; never stored inside the document
    QString word;
    QString phonetic;
    QString partOfSpeech;
    QString definition;
    QString translation;
    QString example;
    QString mnemonic;
    QString sourceLanguage;
    QString targetLanguage;
    qint64 mastery = 0;
    qint64 createdAt = 0; // milliseconds since the epoch
    QString userId;
    QStringList tags;
    qint64 practiceCount = 0;
    qint64 correctCount = 0;
    qint64 incorrectCount = 0;
    // Where practice stands: the map field "review". Absent on a word never
    // practised, which is a new card.
    std::optional<ReviewCard> review;

    // A new, unsaved entry for `response`. The caller picks the target
    // language; the response's own targetLanguage is not consulted here.
    static WordEntry fromResponse(const DefinitionResponse &response, const QString &userId,
                                  const QString &targetLanguage);

    // The 16 document fields: strings as QString, integers as qint64, "tags"
    // as QStringList, and "review" once the word has been practised. No "id".
    QVariantMap toDocument() const;

    // The card practice works with: the stored one, or a new card.
    ReviewCard reviewCard() const { return review.value_or(ReviewCard{}); }

    // The "review" map: "due" and "lastReview" in milliseconds since the
    // epoch, "stability" and "difficulty" as doubles, "state" by name,
    // "reps", "lapses" and "step" (the learning step it is on) as integers.
    static QVariantMap reviewDocument(const ReviewCard &card);
    // Nothing when the value is not such a map, or when what it says cannot
    // be scheduled from (an unknown state, or a memory state out of range):
    // the word is then practised as a new one, and its counters are kept.
    static std::optional<ReviewCard> reviewFromDocument(const QVariant &value);

    // Lenient read-back: a missing or mistyped field takes its default, and
    // no document is ever rejected.
    static WordEntry fromDocument(const QString &id, const QVariantMap &data);

    bool operator==(const WordEntry &) const = default;
};

} // namespace quorvi
