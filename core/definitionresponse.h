#pragma once

#include <QByteArray>
#include <QMetaType>
#include <QString>

#include <optional>

namespace quorvi {

// One lookup result, as the lookup function returns it. Nothing is trimmed or
// lowercased on the way in: `word` is exactly what the function sent.
struct DefinitionResponse {
    QString word;
    std::optional<QString> sourceLanguage;
    std::optional<QString> targetLanguage;
    std::optional<QString> phonetic;
    std::optional<QString> partOfSpeech;
    std::optional<QString> definition;
    std::optional<QString> translation;
    std::optional<QString> example;
    std::optional<QString> mnemonic;

    // "word" must be a string; an optional key that is missing or null is
    // absent, and one holding anything but a string fails the decode. Other
    // keys are ignored. Throws DecodeError.
    static DefinitionResponse fromJson(const QByteArray &json);
    // "word" first, then the present optional fields in declaration order.
    QByteArray toJson() const;

    bool operator==(const DefinitionResponse &) const = default;
};

// Full Unicode lowercasing that does not depend on the user's locale.
QString lowercased(const QString &text);

} // namespace quorvi

Q_DECLARE_METATYPE(quorvi::DefinitionResponse)
