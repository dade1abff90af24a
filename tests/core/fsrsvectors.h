/*
 * Loads a JSON file of recorded review histories and turns its pieces into the scheduler's own
 * types. document() parses the file, set() picks one named entry out of it, and parameters() and
 * reviews() convert the parts a test takes from that entry. A value that is absent or of the wrong
 * JSON type turns into 0, false or an empty list without a message.
 */
#pragma once

// The review histories the reference scheduler produced (fsrs/vectors.json),
// shared by the scheduler's and the replay's tests.

#include "fsrs.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace fsrsvectors {

// One review as recorded: [time ms, rating, state, stability, difficulty, due
// ms, scheduledDays, reps, lapses, step], the card as it is afterwards.
struct Review {
    qint64 time = 0;
    int rating = 0;
    quorvi::ReviewCard card;
};

inline Review review(const QJsonValue &value)
{
    const QJsonArray row = value.toArray();
    Review review;
    review.time = row.at(0).toInteger();
    review.rating = row.at(1).toInt();
    // The recorded number is cast as it stands, so the numbering in the file must match
    // ReviewState's values.
    review.card.state = static_cast<quorvi::ReviewState>(row.at(2).toInt());
    review.card.stability = row.at(3).toDouble();
    review.card.difficulty = row.at(4).toDouble();
    review.card.due = row.at(5).toInteger();
    // The row has no column for this: it describes the card just after the review, so the last
    // review is the row's own time.
    review.card.lastReview = review.time;
    review.card.scheduledDays = row.at(6).toInteger();
    review.card.reps = row.at(7).toInteger();
    review.card.lapses = row.at(8).toInteger();
    review.card.step = row.at(9).toInteger();
    return review;
}

inline QList<Review> reviews(const QJsonObject &history)
{
    QList<Review> out;
    for (const QJsonValue &value : history.value(QLatin1String("reviews")).toArray())
        out.append(review(value));
    return out;
}

inline quorvi::FsrsParameters parameters(const QJsonObject &config)
{
    quorvi::FsrsParameters parameters;
    parameters.maximumInterval = config.value(QLatin1String("maximumInterval")).toInteger();
    parameters.enableFuzz = config.value(QLatin1String("enableFuzz")).toBool();
    parameters.enableShortTerm = config.value(QLatin1String("enableShortTerm")).toBool();
    const auto steps = [&](const char *key) {
        std::vector<qint64> out;
        for (const QJsonValue &value : config.value(QLatin1String(key)).toArray())
            out.push_back(value.toInteger());
        return out;
    };
    parameters.learningSteps = steps("learningSteps");
    parameters.relearningSteps = steps("relearningSteps");
    return parameters;
}

inline const QJsonObject &document()
{
    // A static local: the file is read on the first call only, and the returned reference stays
    // valid for later calls.
    static const QJsonObject root = [] {
        QFile file(QStringLiteral(QUORVI_FSRS_VECTORS));
        if (!file.open(QIODevice::ReadOnly))
            qFatal("cannot read %s", QUORVI_FSRS_VECTORS);
        // Text that isn't valid JSON gives an empty object here; set() then finds no entry and
        // stops the run.
        return QJsonDocument::fromJson(file.readAll()).object();
    }();
    return root;
}

inline QJsonObject set(const QString &name)
{
    for (const QJsonValue &value : document().value(QLatin1String("sets")).toArray()) {
        if (value.toObject().value(QLatin1String("name")).toString() == name)
            return value.toObject();
    }
    qFatal("no set %s in the vectors", qPrintable(name));
}

} // namespace fsrsvectors
