#pragma once

#include "ankipackage.h"
#include "wordentry.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace quorvi {

// The vault written to a file for another program: a deck package, a
// spreadsheet (CSV) or a script (JSON), chosen by the file's extension.
class VaultExport
{
public:
    enum class Format { AnkiPackage, Csv, Json };

    // By the extension, in any case; nothing for any other.
    static std::optional<Format> formatFor(const QString &path);
    // What a user reads when the extension is none of them.
    static QString unknownFormatMessage(const QString &path);

    // UTF-8, a header row, CRLF line ends, fields quoted as RFC 4180 says
    // when they need it. The fields of the note type but the sound, then
    // "createdAt" (ISO 8601, UTC) and "tags" (space-separated).
    static QByteArray csv(const QList<WordEntry> &words);
    static QStringList csvHeader();
    // An array of the words' document forms with their "id"; "createdAt"
    // stays a number.
    static QByteArray json(const QList<WordEntry> &words);

    using Options = AnkiPackage::Options;

    // Writes `words` to `path` in the format of its extension, complete or
    // not at all: nothing half-written is ever left at `path`. Gives the
    // reason on failure, empty on success.
    static QString write(const QString &path, const QList<WordEntry> &words, const Options &options);
};

} // namespace quorvi
