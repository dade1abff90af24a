/*
 * Turns a list of saved words into a file for other programs. write() takes the format from the
 * path, gives .apkg paths to AnkiPackage::write(), and for the other two builds the whole content
 * in memory with csv() or json() before opening the file. Errors come back as text for the user,
 * and an empty string means success.
 */
#include "vaultexport.h"

#include <QDateTime>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QTimeZone>

namespace quorvi {

namespace {

// Quotes inside a quoted field are doubled: say "hi" becomes "say ""hi""". Testing single bytes
// works because in UTF-8 the bytes of these ASCII characters do not occur inside a longer
// sequence.
void appendCsvField(QByteArray &out, const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    const bool quote = utf8.contains(',') || utf8.contains('"') || utf8.contains('\n') || utf8.contains('\r');
    if (!quote) {
        out += utf8;
        return;
    }
    out += '"';
    for (const char c : utf8) {
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
}

// Spaces separate the tags in the result, so those within a tag become underscores: "phrasal verb"
// and "noun" give "phrasal_verb noun". Blank tags are dropped.
QString spaceSeparated(const QStringList &tags)
{
    QStringList out;
    for (const QString &tag : tags) {
        QString clean = tag.simplified();
        clean.replace(QLatin1Char(' '), QLatin1Char('_'));
        if (!clean.isEmpty())
            out << clean;
    }
    return out.join(QLatin1Char(' '));
}

} // namespace

std::optional<VaultExport::Format> VaultExport::formatFor(const QString &path)
{
    const QFileInfo info(path);
    // ".csv" alone is a hidden file without an extension.
    if (info.completeBaseName().isEmpty())
        return std::nullopt;
    // The suffix is what follows the last dot: "my.words.CSV" is CSV, while "words.csv.bak" is
    // unknown.
    const QString suffix = info.suffix().toLower();
    if (suffix == QLatin1String("apkg"))
        return Format::AnkiPackage;
    if (suffix == QLatin1String("csv"))
        return Format::Csv;
    if (suffix == QLatin1String("json"))
        return Format::Json;
    return std::nullopt;
}

QString VaultExport::unknownFormatMessage(const QString &path)
{
    const QString suffix = QFileInfo(path).suffix();
    return (suffix.isEmpty() ? QStringLiteral("%1 has no extension") : QStringLiteral("%1 is not a known format"))
               .arg(QFileInfo(path).fileName()) +
           QStringLiteral(": name the file .apkg (flash cards), .csv (spreadsheet) or .json.");
}

QStringList VaultExport::csvHeader()
{
    QStringList header = AnkiPackage::fieldNames();
    header.removeAt(AnkiPackage::kAudioField);
    header << QStringLiteral("createdAt") << QStringLiteral("tags");
    return header;
}

QByteArray VaultExport::csv(const QList<WordEntry> &words)
{
    QByteArray out;
    out.reserve(words.size() * 256);
    const auto row = [&out](const QStringList &fields) {
        for (qsizetype i = 0; i < fields.size(); ++i) {
            if (i > 0)
                out += ',';
            appendCsvField(out, fields.at(i));
        }
        out += "\r\n";
    };
    row(csvHeader());
    for (const WordEntry &entry : words) {
        // These cells are matched to csvHeader() by position alone, so a change to
        // AnkiPackage::fieldNames() or its order needs the same change here. A createdAt of 0 is
        // written as 1970-01-01T00:00:00.000Z.
        row({entry.word, entry.phonetic, entry.partOfSpeech, entry.definition, entry.translation, entry.example,
             entry.mnemonic, entry.sourceLanguage, entry.targetLanguage,
             QDateTime::fromMSecsSinceEpoch(entry.createdAt, Qt::UTC).toString(Qt::ISODateWithMs),
             spaceSeparated(entry.tags)});
    }
    return out;
}

QByteArray VaultExport::json(const QList<WordEntry> &words)
{
    QJsonArray list;
    for (const WordEntry &entry : words) {
        QJsonObject object = QJsonObject::fromVariantMap(entry.toDocument());
        object.insert(QStringLiteral("id"), entry.id.value_or(QString()));
        list.append(object);
    }
    return QJsonDocument(list).toJson(QJsonDocument::Indented);
}

QString VaultExport::write(const QString &path, const QList<WordEntry> &words, const Options &options)
{
    const std::optional<Format> format = formatFor(path);
    if (!format)
        return unknownFormatMessage(path);
    if (QFileInfo(path).isDir())
        return QStringLiteral("Cannot write %1: it is a folder.").arg(path);
    if (*format == Format::AnkiPackage)
        return AnkiPackage::write(path, words, options);

    const QByteArray bytes = *format == Format::Csv ? csv(words) : json(words);
    // The formats built in memory report progress once, as complete, before the file is written.
    if (options.progress)
        options.progress(words.size(), words.size());
    // QSaveFile writes beside the file and renames at commit, so a full disk
    // leaves the old file, or none, in place.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QStringLiteral("Cannot write %1: %2").arg(path, file.errorString());
    // write() may only fill a buffer, so commit() has to succeed as well. A short write skips
    // commit(), and the destructor then discards the temporary file.
    if (file.write(bytes) != bytes.size() || !file.commit())
        return QStringLiteral("Cannot write %1: %2").arg(path, file.errorString());
    return {};
}

} // namespace quorvi
