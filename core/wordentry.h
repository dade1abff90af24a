#pragma once

#include "definitionresponse.h"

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

    // A new, unsaved entry for `response`. The caller picks the target
    // language; the response's own targetLanguage is not consulted here.
    static WordEntry fromResponse(const DefinitionResponse &response, const QString &userId,
                                  const QString &targetLanguage);

    // The 16 document fields: strings as QString, integers as qint64, "tags"
    // as QStringList. No "id".
    QVariantMap toDocument() const;

    // Lenient read-back: a missing or mistyped field takes its default, and
    // no document is ever rejected.
    static WordEntry fromDocument(const QString &id, const QVariantMap &data);

    bool operator==(const WordEntry &) const = default;
};

} // namespace quorvi
