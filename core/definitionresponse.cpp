/*
 * Decodes a lookup answer from JSON, encodes it again, and lowercases text without regard to
 * locale. Decoding and encoding walk the same table of optional keys, so a row added there takes
 * effect in both directions, while "word" is handled apart because it is required. Decoding throws
 * at the first value of the wrong kind, so a caller gets a complete result or none. The
 * lowercasing shares no state with the JSON code.
 */
#include "definitionresponse.h"

#include "errors.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace quorvi {

namespace {

using Field = std::optional<QString> DefinitionResponse::*;

// Ties a JSON key to the member that holds its value, so one loop can read or write the optional
// fields through a pointer to member.
struct OptionalKey {
    const char *name;
    Field field;
};

// The order of this table is the order of the encoded keys.
constexpr OptionalKey kOptionalKeys[] = {
    {"sourceLanguage", &DefinitionResponse::sourceLanguage},
    {"targetLanguage", &DefinitionResponse::targetLanguage},
    {"phonetic", &DefinitionResponse::phonetic},
    {"partOfSpeech", &DefinitionResponse::partOfSpeech},
    {"definition", &DefinitionResponse::definition},
    {"translation", &DefinitionResponse::translation},
    {"example", &DefinitionResponse::example},
    {"mnemonic", &DefinitionResponse::mnemonic},
};

QByteArray jsonString(const QString &text)
{
    // Let Qt's writer do the escaping; strip the array brackets around it.
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    // The quotes stay part of the result: for the text hi the array is ["hi"], 6 bytes, and the 4
    // bytes from index 1 are "hi" with its quotes.
    return array.mid(1, array.size() - 2);
}

} // namespace

DefinitionResponse DefinitionResponse::fromJson(const QByteArray &json)
{
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &err);
    if (err.error != QJsonParseError::NoError)
        throw DecodeError(QStringLiteral("The data couldn't be read because it isn't valid JSON (%1 at offset %2).")
                              .arg(err.errorString())
                              .arg(err.offset));
    if (!doc.isObject())
        throw DecodeError(QStringLiteral("The data couldn't be read because it isn't a JSON object."));
    const QJsonObject object = doc.object();

    DefinitionResponse response;
    const QJsonValue word = object.value(QLatin1String("word"));
    // A missing key reads as undefined, but a null "word" does not, so null gets past this test
    // and fails the string check below.
    if (word.isUndefined())
        throw DecodeError(QStringLiteral("The data couldn't be read because the key \"word\" is missing."));
    if (!word.isString())
        throw DecodeError(QStringLiteral("The data couldn't be read because \"word\" is not a string."));
    response.word = word.toString();

    for (const OptionalKey &key : kOptionalKeys) {
        const QJsonValue value = object.value(QLatin1String(key.name));
        // Null and missing end up the same, so toJson() leaves out a key that arrived as null.
        if (value.isUndefined() || value.isNull())
            continue;
        if (!value.isString())
            throw DecodeError(QStringLiteral("The data couldn't be read because \"%1\" is not a string.")
                                  .arg(QLatin1String(key.name)));
        response.*(key.field) = value.toString();
    }
    return response;
}

QByteArray DefinitionResponse::toJson() const
{
    // QJsonObject would write its keys sorted, so the text is joined by hand to keep the order.
    // The names go in unescaped, which holds only while the table has plain names.
    QByteArray out = "{\"word\":" + jsonString(word);
    for (const OptionalKey &key : kOptionalKeys) {
        // An empty string is still a value and is written as ""; only an absent field is skipped.
        const std::optional<QString> &value = this->*(key.field);
        if (value)
            out += ",\"" + QByteArray(key.name) + "\":" + jsonString(*value);
    }
    out += '}';
    return out;
}

QString lowercased(const QString &text)
{
    // QString::toLower applies the Unicode case mappings, special (one to
    // many) mappings included, and never consults the locale. The one
    // context-dependent rule that holds in every language, final sigma, it
    // leaves out, so apply it here.
    QString lower = text.toLower();
    constexpr char16_t kCapitalSigma = 0x03A3;
    constexpr char16_t kFinalSigma = 0x03C2;
    // The loop writes into lower at an index found in text, which is right only while both have
    // the same length. U+0130, for one, lowercases to two units and shifts what follows.
    if (!text.contains(QChar(kCapitalSigma)) || lower.size() != text.size())
        return lower;
    const auto isCaseIgnorable = [](QChar c) {
        const auto cat = c.category();
        return cat == QChar::Mark_NonSpacing || cat == QChar::Mark_Enclosing || cat == QChar::Other_Format ||
               cat == QChar::Letter_Modifier || cat == QChar::Symbol_Modifier || c == QLatin1Char('\'') ||
               c == QChar(0x2019) || c == QLatin1Char('.') || c == QLatin1Char(':') || c == QChar(0x00B7);
    };
    const auto cased = [](QChar c) { return c.isLetter() && (c.isUpper() || c.isLower() || c.isTitleCase()); };
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) != QChar(kCapitalSigma))
            continue;
        // Both scans step over marks and punctuation such as apostrophes to find the nearest
        // character that counts. In the capitals ΟΔΟΣ the sigma is at 3, before stops at 2 on a
        // cased letter and after reaches 4, the end, so the final form is written. A lone Σ leaves
        // before at -1 and keeps the ordinary form.
        qsizetype before = i - 1;
        while (before >= 0 && isCaseIgnorable(text.at(before)))
            --before;
        qsizetype after = i + 1;
        while (after < text.size() && isCaseIgnorable(text.at(after)))
            ++after;
        const bool precededByCased = before >= 0 && cased(text.at(before));
        const bool followedByCased = after < text.size() && cased(text.at(after));
        if (precededByCased && !followedByCased)
            lower[i] = QChar(kFinalSigma);
    }
    return lower;
}

} // namespace quorvi
