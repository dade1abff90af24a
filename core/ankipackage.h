#pragma once

#include "wordentry.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

namespace quorvi {

class PronunciationSource;

// The vault as a deck package that every release of the flash-card program
// imports: the legacy form, a zip of a schema-11 collection ("collection.anki2"),
// a "media" list and the media files named by number. The note type and the
// deck are Quorvi's own, with fixed ids, and each note's guid comes from the
// vault document's id, so importing a later export updates the notes of an
// earlier one instead of adding them again.
class AnkiPackage
{
public:
    // Fixed for ever: an import matches the note type by this id.
    static constexpr qint64 kModelId = 1718049201337;
    static constexpr qint64 kDeckId = 1718049201338;
    static constexpr const char *kModelName = "Quorvi";
    static constexpr const char *kDeckName = "Quorvi";
    static constexpr const char *kTag = "quorvi";

    // The note type's fields, in order.
    static const QStringList &fieldNames();
    static constexpr int kAudioField = 7;

    struct Template {
        QString name;
        QString front;
        QString back;
    };
    // Recognition (word to meaning), and recall (translation to word) when
    // `recall` is on.
    static QList<Template> templates(bool recall);
    static QString css();

    // Stable for a document id: a URL-safe base64 of the first 96 bits of
    // SHA-1("quorvi:" + id), usable in a file name as it is.
    static QString guidFor(const QString &documentId);
    static QString audioFileName(const QString &guid);
    // The note's field values, HTML-escaped, line breaks as <br>, control
    // characters (the field separator among them) dropped. `audio` says
    // whether the note carries a sound file.
    static QStringList fieldsFor(const WordEntry &entry, const QString &guid, bool audio);
    // The word's tags as the program keeps them: no spaces inside a tag,
    // "quorvi" added, no duplicates, as " a b " (an empty list is "").
    static QString tagsFor(const QStringList &tags);
    // The program's text of a field for sorting and duplicate checks: tags
    // and comments removed, entities decoded.
    static QString stripHtml(const QString &html);
    // The first 32 bits of SHA-1 of the stripped text, as the program
    // computes "csum".
    static qint64 checksum(const QString &field);
    // "Quorvi", or "Quorvi::<source language>" when `split`.
    static QString deckNameFor(const WordEntry &entry, bool split);

    struct Options {
        bool recallCards = false;
        // Not owned; none leaves the Audio field empty.
        PronunciationSource *pronunciation = nullptr;
        // Words written so far; called from the writing thread.
        std::function<void(qsizetype done, qsizetype total)> progress;
    };

    // Writes the package to `path`, complete or not at all: it is built
    // beside it and renamed at the end. Gives the reason on failure, empty
    // on success.
    static QString write(const QString &path, const QList<WordEntry> &words, const Options &options);
};

} // namespace quorvi
