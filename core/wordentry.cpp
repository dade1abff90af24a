#include "wordentry.h"

#include <QDateTime>

#include <algorithm>
#include <cmath>
#include <limits>

namespace quorvi {

namespace {

struct StringField {
    const char *key;
    QString WordEntry::*field;
};

struct IntField {
    const char *key;
    qint64 WordEntry::*field;
};

// A row added here is both written and read. The keys are the stored names, so renaming one makes
// existing documents read as empty in that field.
constexpr StringField kStringFields[] = {
    {"word", &WordEntry::word},
    {"phonetic", &WordEntry::phonetic},
    {"partOfSpeech", &WordEntry::partOfSpeech},
    {"definition", &WordEntry::definition},
    {"translation", &WordEntry::translation},
    {"example", &WordEntry::example},
    {"mnemonic", &WordEntry::mnemonic},
    {"sourceLanguage", &WordEntry::sourceLanguage},
    {"targetLanguage", &WordEntry::targetLanguage},
    {"userId", &WordEntry::userId},
};

constexpr IntField kIntFields[] = {
    {"mastery", &WordEntry::mastery},
    {"createdAt", &WordEntry::createdAt},
    {"practiceCount", &WordEntry::practiceCount},
    {"correctCount", &WordEntry::correctCount},
    {"incorrectCount", &WordEntry::incorrectCount},
};

bool isIntegerType(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::Long:
    case QMetaType::Short:
        return true;
    case QMetaType::ULongLong:
        // Above 9223372036854775807 the conversion to qint64 would come out negative.
        return value.toULongLong() <= static_cast<qulonglong>(std::numeric_limits<qint64>::max());
    default:
        return false;
    }
}

QStringList stringList(const QVariant &value)
{
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList();
    if (value.typeId() != QMetaType::QVariantList)
        return {};
    QStringList out;
    for (const QVariant &item : value.toList()) {
        // A list with anything but strings in it is not a tag list.
        if (item.typeId() != QMetaType::QString)
            return {};
        out << item.toString();
    }
    return out;
}

} // namespace

WordEntry WordEntry::fromResponse(const DefinitionResponse &response, const QString &userId,
                                  const QString &targetLanguage)
{
    WordEntry entry;
    entry.word = lowercased(response.word);
    // What the response lacks becomes an empty string, except the source language, which falls
    // back to English. The id, tags, counters and review are not set here, so reviewCard() gives a
    // new card.
    entry.phonetic = response.phonetic.value_or(QString());
    entry.partOfSpeech = response.partOfSpeech.value_or(QString());
    entry.definition = response.definition.value_or(QString());
    entry.translation = response.translation.value_or(QString());
    entry.example = response.example.value_or(QString());
    entry.mnemonic = response.mnemonic.value_or(QString());
    entry.sourceLanguage = response.sourceLanguage.value_or(QStringLiteral("English"));
    entry.targetLanguage = targetLanguage;
    const double seconds = static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    entry.createdAt = static_cast<qint64>(std::trunc(seconds * 1000.0));
    entry.userId = userId;
    return entry;
}

QVariantMap WordEntry::toDocument() const
{
    QVariantMap document;
    for (const StringField &f : kStringFields)
        document.insert(QLatin1String(f.key), this->*(f.field));
    // The explicit qint64 gives the value a type that isIntegerType() accepts when the document is
    // read back.
    for (const IntField &f : kIntFields)
        document.insert(QLatin1String(f.key), QVariant::fromValue<qint64>(this->*(f.field)));
    document.insert(QStringLiteral("tags"), tags);
    // The key is left out for a word without a card, and reviewFromDocument() reads a missing
    // value back as no card.
    if (review)
        document.insert(QStringLiteral("review"), reviewDocument(*review));
    return document;
}

WordEntry WordEntry::fromDocument(const QString &id, const QVariantMap &data)
{
    WordEntry entry;
    entry.id = id;
    for (const StringField &f : kStringFields) {
        // value() gives an invalid QVariant for a missing key, which fails the type test just as a
        // mistyped value does.
        const QVariant value = data.value(QLatin1String(f.key));
        if (value.typeId() == QMetaType::QString)
            entry.*(f.field) = value.toString();
    }
    for (const IntField &f : kIntFields) {
        const QVariant value = data.value(QLatin1String(f.key));
        if (isIntegerType(value))
            entry.*(f.field) = value.toLongLong();
    }
    entry.tags = stringList(data.value(QStringLiteral("tags")));
    entry.review = reviewFromDocument(data.value(QStringLiteral("review")));
    return entry;
}

QVariantMap WordEntry::reviewDocument(const ReviewCard &card)
{
    return {{QStringLiteral("due"), QVariant::fromValue<qint64>(card.due)},
            {QStringLiteral("lastReview"), QVariant::fromValue<qint64>(card.lastReview)},
            {QStringLiteral("stability"), card.stability},
            {QStringLiteral("difficulty"), card.difficulty},
            {QStringLiteral("state"), reviewStateName(card.state)},
            {QStringLiteral("reps"), QVariant::fromValue<qint64>(card.reps)},
            {QStringLiteral("lapses"), QVariant::fromValue<qint64>(card.lapses)},
            {QStringLiteral("step"), QVariant::fromValue<qint64>(card.step)},
            {QStringLiteral("scheduledDays"), QVariant::fromValue<qint64>(card.scheduledDays)}};
}

std::optional<ReviewCard> WordEntry::reviewFromDocument(const QVariant &value)
{
    if (value.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    const QVariantMap map = value.toMap();
    const std::optional<ReviewState> state = reviewStateFromName(map.value(QStringLiteral("state")).toString());
    // toString() also turns a number into text, so the type of the stored value is tested as well.
    if (!state || map.value(QStringLiteral("state")).typeId() != QMetaType::QString)
        return std::nullopt;
    const auto integer = [&map](const char *key) {
        const QVariant v = map.value(QLatin1String(key));
        return isIntegerType(v) ? v.toLongLong() : 0;
    };
    // Integers are accepted too, so a stability held as the integer 5 reads as 5.0. Other types
    // read as 0.
    const auto number = [&map](const char *key) {
        const QVariant v = map.value(QLatin1String(key));
        if (isIntegerType(v))
            return double(v.toLongLong());
        return v.typeId() == QMetaType::Double ? v.toDouble() : 0.0;
    };
    ReviewCard card;
    card.state = *state;
    card.due = integer("due");
    card.lastReview = integer("lastReview");
    card.stability = number("stability");
    card.difficulty = number("difficulty");
    // Negative counts are raised to 0, so a stored "reps" of -3 reads as 0. "due" and "lastReview"
    // are taken as they stand.
    card.reps = std::max<qint64>(integer("reps"), 0);
    card.lapses = std::max<qint64>(integer("lapses"), 0);
    card.step = std::max<qint64>(integer("step"), 0);
    card.scheduledDays = std::max<qint64>(integer("scheduledDays"), 0);
    // A new card skips this test, so its stability and difficulty may be 0. In any other state a
    // stability of 0, which is also what a missing value reads as, gives no card.
    if (card.state != ReviewState::New) {
        // A memory state FSRS never produces would schedule nonsense (or
        // divide by zero): start the word afresh instead.
        const bool sane = std::isfinite(card.stability) && card.stability > 0 && card.stability <= 1e6 &&
                          std::isfinite(card.difficulty) && card.difficulty >= 1 && card.difficulty <= 10;
        if (!sane)
            return std::nullopt;
    }
    return card;
}

} // namespace quorvi
