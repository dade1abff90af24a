/*
 * Turns a list of vocabulary entries into an Anki package: a SQLite collection, numbered sound
 * files and a list of their names, all in one zip. write() drives it: it works out the decks,
 * fills the collection in a temporary folder, zips everything beside the target and renames the
 * result into place. The field order is shared knowledge: names, field values, card templates and
 * the bare indexes in the code must agree on it. One guid per word ties its note to its sound
 * file.
 */
#include "ankipackage.h"

#include "pronunciationsource.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include <sqlite3.h>
#include <zip.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>

namespace quorvi {

namespace {

// The collection's tables exactly as schema 11 declares them; importers
// read these columns by position.
constexpr const char *kSchema = R"(
CREATE TABLE col (id integer primary key, crt integer not null, mod integer not null, scm integer not null,
  ver integer not null, dty integer not null, usn integer not null, ls integer not null, conf text not null,
  models text not null, decks text not null, dconf text not null, tags text not null);
CREATE TABLE notes (id integer primary key, guid text not null, mid integer not null, mod integer not null,
  usn integer not null, tags text not null, flds text not null, sfld integer not null, csum integer not null,
  flags integer not null, data text not null);
CREATE TABLE cards (id integer primary key, nid integer not null, did integer not null, ord integer not null,
  mod integer not null, usn integer not null, type integer not null, queue integer not null, due integer not null,
  ivl integer not null, factor integer not null, reps integer not null, lapses integer not null,
  left integer not null, odue integer not null, odid integer not null, flags integer not null, data text not null);
CREATE TABLE revlog (id integer primary key, cid integer not null, usn integer not null, ease integer not null,
  ivl integer not null, lastIvl integer not null, factor integer not null, time integer not null,
  type integer not null);
CREATE TABLE graves (usn integer not null, oid integer not null, type integer not null);
CREATE INDEX ix_notes_usn on notes (usn);
CREATE INDEX ix_cards_usn on cards (usn);
CREATE INDEX ix_revlog_usn on revlog (usn);
CREATE INDEX ix_cards_nid on cards (nid);
CREATE INDEX ix_cards_sched on cards (did, queue, due);
CREATE INDEX ix_revlog_cid on revlog (cid);
CREATE INDEX ix_notes_csum on notes (csum);
)";

// Separates the fields inside the single flds column. printable() drops this character from the
// words' own text, so no entry can add a field and shift the ones after it.
constexpr QChar kFieldSeparator(0x1f);

struct DbCloser {
    // sqlite3_close refuses while a statement is still open, so statements have to be destroyed
    // before the connection.
    void operator()(sqlite3 *db) const { sqlite3_close(db); }
};
struct StatementFinalizer {
    void operator()(sqlite3_stmt *statement) const { sqlite3_finalize(statement); }
};
using Db = std::unique_ptr<sqlite3, DbCloser>;
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

// Text a field can hold: no control characters but tab and line feed; the
// field separator is one of them.
QString printable(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // Line ends become plain line feeds: in a pair the carriage return is skipped and its line
        // feed kept, and a lone one is replaced. "a\r\nb\rc" gives three lines without empty ones
        // between them.
        if (c == QLatin1Char('\r')) {
            if (i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n'))
                continue;
            out += QLatin1Char('\n');
        } else if (c.unicode() >= 0x20 && c.unicode() != 0x7f) {
            out += c;
        } else if (c == QLatin1Char('\n') || c == QLatin1Char('\t')) {
            out += c;
        }
    }
    return out;
}

QString fieldHtml(const QString &text)
{
    // Escaping comes first; the other way round the inserted breaks would be escaped too and show
    // as text. A field "a<b" is stored as "a&lt;b".
    QString html = printable(text).toHtmlEscaped();
    html.replace(QLatin1Char('\n'), QLatin1String("<br>"));
    return html;
}

// Replaces entities in one pass over the original text, so what a replacement produces is not
// decoded again: "&amp;lt;" becomes "&lt;" and stays so. Names that are not in the table are left
// as written.
QString decodeEntities(const QString &text)
{
    static const QRegularExpression entity(QStringLiteral("&(#[0-9]+|#[xX][0-9a-fA-F]+|[A-Za-z]+);"));
    static const QHash<QString, QString> named = {
        {QStringLiteral("amp"), QStringLiteral("&")},  {QStringLiteral("lt"), QStringLiteral("<")},
        {QStringLiteral("gt"), QStringLiteral(">")},   {QStringLiteral("quot"), QStringLiteral("\"")},
        {QStringLiteral("apos"), QStringLiteral("'")}, {QStringLiteral("#39"), QStringLiteral("'")},
        {QStringLiteral("nbsp"), QStringLiteral(" ")},
    };
    QString out;
    qsizetype last = 0;
    auto it = entity.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        const QString name = match.captured(1);
        QString replacement = match.captured(0);
        if (name.startsWith(QLatin1Char('#'))) {
            bool ok = false;
            // After the # comes either x and a hexadecimal number or a decimal one: "#x41" is read
            // from its third character in base 16, "#65" from its second in base 10, and both give
            // A.
            const uint code = (name.size() > 1 && (name.at(1) == QLatin1Char('x') || name.at(1) == QLatin1Char('X')))
                                  ? name.mid(2).toUInt(&ok, 16)
                                  : name.mid(1).toUInt(&ok, 10);
            // Zero, surrogates and values above the Unicode range are no characters, and a number
            // too large for uint clears ok; in these cases the entity stays in the text unchanged.
            if (ok && code > 0 && code <= 0x10ffff && !(code >= 0xd800 && code <= 0xdfff)) {
                const char32_t c = code;
                replacement = QString::fromUcs4(&c, 1);
            }
        } else if (const auto found = named.constFind(name); found != named.constEnd()) {
            replacement = *found;
        }
        // Copies the text between the previous match and this one; the line after the loop adds
        // what follows the last match.
        out += QStringView(text).mid(last, match.capturedStart() - last);
        out += replacement;
        last = match.capturedEnd();
    }
    out += QStringView(text).mid(last);
    return out;
}

// The language as a deck name and as the key of deckIds in write(). Both uses must go through
// here, or the lookup there would miss. Words without a language share the deck "Unknown".
QString languageOf(const WordEntry &entry)
{
    QString language = printable(entry.sourceLanguage).simplified();
    // Anki reads a double colon in a deck name as a step to a deck below, so "a::b" is turned into
    // "a:b" to keep one level per language.
    language.replace(QLatin1String("::"), QLatin1String(":"));
    return language.isEmpty() ? QStringLiteral("Unknown") : language;
}

// One entry of the decks column. The conf value 1 refers to the options group that
// deckConfigJson() writes, and usn -1 marks the deck as not yet synchronised.
QJsonObject deckJson(qint64 id, const QString &name, qint64 modSeconds)
{
    const QJsonArray zeroes{0, 0};
    return QJsonObject{
        {QStringLiteral("id"), id},           {QStringLiteral("name"), name},
        {QStringLiteral("mod"), modSeconds},  {QStringLiteral("usn"), -1},
        {QStringLiteral("lrnToday"), zeroes}, {QStringLiteral("revToday"), zeroes},
        {QStringLiteral("newToday"), zeroes}, {QStringLiteral("timeToday"), zeroes},
        {QStringLiteral("collapsed"), false}, {QStringLiteral("browserCollapsed"), false},
        {QStringLiteral("desc"), QString()},  {QStringLiteral("dyn"), 0},
        {QStringLiteral("conf"), 1},          {QStringLiteral("extendNew"), 0},
        {QStringLiteral("extendRev"), 0},
    };
}

// Describes the note type. The position of a field here must be that of its value in fieldsFor(),
// and the position of a template is the number that the cards carry in their ord column: 0 for
// recognition, 1 for recall.
QJsonObject modelJson(bool recall, qint64 modSeconds)
{
    QJsonArray fields;
    for (int i = 0; i < AnkiPackage::fieldNames().size(); ++i) {
        fields.append(QJsonObject{
            {QStringLiteral("name"), AnkiPackage::fieldNames().at(i)},
            {QStringLiteral("ord"), i},
            {QStringLiteral("sticky"), false},
            {QStringLiteral("rtl"), false},
            {QStringLiteral("font"), QStringLiteral("Arial")},
            {QStringLiteral("size"), 20},
            {QStringLiteral("media"), QJsonArray()},
        });
    }
    QJsonArray templates;
    const QList<AnkiPackage::Template> list = AnkiPackage::templates(recall);
    for (int i = 0; i < list.size(); ++i) {
        templates.append(QJsonObject{
            {QStringLiteral("name"), list.at(i).name},
            {QStringLiteral("ord"), i},
            {QStringLiteral("qfmt"), list.at(i).front},
            {QStringLiteral("afmt"), list.at(i).back},
            {QStringLiteral("bqfmt"), QString()},
            {QStringLiteral("bafmt"), QString()},
            {QStringLiteral("did"), QJsonValue::Null},
            {QStringLiteral("bfont"), QString()},
            {QStringLiteral("bsize"), 0},
        });
    }
    // Which fields a template needs to make a card: the word, and for
    // recall the translation.
    QJsonArray req{QJsonArray{0, QStringLiteral("any"), QJsonArray{0}}};
    // Index 4 is the translation, counted from zero in fieldNames(). write() tests the same index
    // before it makes a recall card, so the two must change together.
    if (recall)
        req.append(QJsonArray{1, QStringLiteral("any"), QJsonArray{4}});
    return QJsonObject{
        {QStringLiteral("id"), AnkiPackage::kModelId},
        {QStringLiteral("name"), QLatin1String(AnkiPackage::kModelName)},
        {QStringLiteral("type"), 0},
        {QStringLiteral("mod"), modSeconds},
        {QStringLiteral("usn"), -1},
        {QStringLiteral("sortf"), 0},
        {QStringLiteral("did"), AnkiPackage::kDeckId},
        {QStringLiteral("tmpls"), templates},
        {QStringLiteral("flds"), fields},
        {QStringLiteral("css"), AnkiPackage::css()},
        {QStringLiteral("latexPre"),
         QStringLiteral("\\documentclass[12pt]{article}\n\\special{papersize=3in,5in}\n\\usepackage[utf8]{inputenc}\n"
                        "\\usepackage{amssymb,amsmath}\n\\pagestyle{empty}\n\\setlength{\\parindent}{0in}\n"
                        "\\begin{document}\n")},
        {QStringLiteral("latexPost"), QStringLiteral("\\end{document}")},
        {QStringLiteral("latexsvg"), false},
        {QStringLiteral("req"), req},
        {QStringLiteral("tags"), QJsonArray()},
        {QStringLiteral("vers"), QJsonArray()},
    };
}

// The options group with id 1, which each deck from deckJson() names; without it those references
// would lead nowhere.
QJsonObject deckConfigJson()
{
    return QJsonObject{
        {QStringLiteral("1"),
         QJsonObject{
             {QStringLiteral("id"), 1},
             {QStringLiteral("name"), QStringLiteral("Default")},
             {QStringLiteral("mod"), 0},
             {QStringLiteral("usn"), 0},
             {QStringLiteral("maxTaken"), 60},
             {QStringLiteral("autoplay"), true},
             {QStringLiteral("timer"), 0},
             {QStringLiteral("replayq"), true},
             {QStringLiteral("dyn"), false},
             {QStringLiteral("new"), QJsonObject{{QStringLiteral("delays"), QJsonArray{1, 10}},
                                                 {QStringLiteral("ints"), QJsonArray{1, 4, 0}},
                                                 {QStringLiteral("initialFactor"), 2500},
                                                 {QStringLiteral("order"), 1},
                                                 {QStringLiteral("perDay"), 20},
                                                 {QStringLiteral("bury"), false}}},
             {QStringLiteral("rev"), QJsonObject{{QStringLiteral("perDay"), 200},
                                                 {QStringLiteral("ease4"), 1.3},
                                                 {QStringLiteral("ivlFct"), 1},
                                                 {QStringLiteral("maxIvl"), 36500},
                                                 {QStringLiteral("hardFactor"), 1.2},
                                                 {QStringLiteral("bury"), false}}},
             {QStringLiteral("lapse"), QJsonObject{{QStringLiteral("delays"), QJsonArray{10}},
                                                   {QStringLiteral("mult"), 0},
                                                   {QStringLiteral("minInt"), 1},
                                                   {QStringLiteral("leechFails"), 8},
                                                   {QStringLiteral("leechAction"), 1}}},
         }},
    };
}

QString compact(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// A thin layer over the SQLite connection. Calls report success as a bool, so write() can chain
// them with || and stop at the first failure, and the reason is then in error.
class Collection
{
public:
    QString error;

    bool open(const QString &path)
    {
        sqlite3 *raw = nullptr;
        const int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &raw,
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
        // SQLite usually hands back a connection even when opening fails. Taking it over before
        // looking at the result lets fail() read its message and gets it closed.
        m_db.reset(raw);
        return rc == SQLITE_OK || fail();
    }
    bool exec(const char *sql)
    {
        return sqlite3_exec(m_db.get(), sql, nullptr, nullptr, nullptr) == SQLITE_OK || fail();
    }
    // On an error the returned statement is empty. run() refuses an empty one, so callers need not
    // check here; the message is already recorded.
    Statement prepare(const char *sql)
    {
        sqlite3_stmt *raw = nullptr;
        if (sqlite3_prepare_v2(m_db.get(), sql, -1, &raw, nullptr) != SQLITE_OK)
            fail();
        return Statement(raw);
    }
    // Binds the values in order, runs the statement once and resets it.
    bool run(sqlite3_stmt *statement, std::initializer_list<QVariant> values)
    {
        if (!statement)
            return false;
        // SQLite counts parameters from 1.
        int index = 1;
        for (const QVariant &value : values) {
            // Only strings are bound as text; any other value goes through toLongLong(), so a
            // value of another kind would need a branch of its own.
            if (value.typeId() == QMetaType::QString) {
                const QByteArray utf8 = value.toString().toUtf8();
                // SQLITE_TRANSIENT makes SQLite copy the bytes, which is needed because utf8 is
                // gone before the statement runs.
                sqlite3_bind_text(statement, index, utf8.constData(), static_cast<int>(utf8.size()), SQLITE_TRANSIENT);
            } else {
                sqlite3_bind_int64(statement, index, value.toLongLong());
            }
            ++index;
        }
        // The statements used here are inserts, which finish in a single step; any result but
        // SQLITE_DONE is an error.
        const int rc = sqlite3_step(statement);
        // A statement has to be reset before new values can be bound, and this is what lets one
        // prepared insert serve all the words.
        sqlite3_reset(statement);
        sqlite3_clear_bindings(statement);
        return rc == SQLITE_DONE || fail();
    }
    // Every statement must be finalized first.
    bool close()
    {
        if (sqlite3_close(m_db.get()) != SQLITE_OK)
            return fail();
        // The connection is given up only after it was really closed. Released earlier, a failed
        // close would leak it; not released, the destructor would close it a second time.
        m_db.release();
        return true;
    }

private:
    // Returns false in each case so that it can end an expression such as "ok || fail()". The
    // first message is kept, since later errors are often only its consequences.
    bool fail()
    {
        if (error.isEmpty())
            error = m_db ? QString::fromUtf8(sqlite3_errmsg(m_db.get())) : QStringLiteral("cannot open the collection");
        return false;
    }
    Db m_db;
};

struct ZipCloser {
    // zip_discard drops an archive without writing it, so leaving write() early does not produce a
    // package at the temporary name.
    void operator()(zip_t *archive) const { zip_discard(archive); }
};

QString zipError(zip_t *archive)
{
    // The string belongs to the archive, so it is copied here and must be asked for while the
    // archive still exists.
    return QString::fromUtf8(zip_strerror(archive));
}

// A file name beside `path` that nothing else uses yet.
QString siblingTemporaryName(const QString &path)
{
    const QFileInfo info(path);
    for (int attempt = 0;; ++attempt) {
        // The name lies in the target's own folder so that the final rename stays within one file
        // system. For words.apkg and process 812 the first try is ".words.apkg.part-812-0", then
        // "-1" and so on.
        const QString candidate = info.absolutePath() + QStringLiteral("/.") + info.fileName() +
                                  QStringLiteral(".part-%1-%2").arg(QCoreApplication::applicationPid()).arg(attempt);
        if (!QFileInfo::exists(candidate))
            return candidate;
    }
}

} // namespace

// The order is a contract: fieldsFor() fills the values in it, and write() and modelJson() use
// index 0 for the word and 4 for the translation. The templates refer to the fields by exactly
// these names.
const QStringList &AnkiPackage::fieldNames()
{
    static const QStringList kNames = {
        QStringLiteral("Word"),
        QStringLiteral("Phonetic"),
        QStringLiteral("Part of speech"),
        QStringLiteral("Definition"),
        QStringLiteral("Translation"),
        QStringLiteral("Example"),
        QStringLiteral("Memory aid"),
        QStringLiteral("Audio"),
        QStringLiteral("Source language"),
        QStringLiteral("Target language"),
    };
    return kNames;
}

QList<AnkiPackage::Template> AnkiPackage::templates(bool recall)
{
    // The parts between {{#Field}} and {{/Field}} appear only when that field has content, so an
    // entry without, say, an example leaves no empty block.
    QList<Template> list{{
        QStringLiteral("Recognition"),
        QStringLiteral("<div class=\"word\">{{Word}}</div>\n{{#Phonetic}}<div class=\"phonetic\">{{Phonetic}}</div>"
                       "{{/Phonetic}}\n{{Audio}}"),
        QStringLiteral("{{FrontSide}}\n<hr id=answer>\n{{#Part of speech}}<div class=\"pos\">{{Part of speech}}</div>"
                       "{{/Part of speech}}\n<div class=\"definition\">{{Definition}}</div>\n{{#Translation}}"
                       "<div class=\"translation\">{{Translation}}</div>{{/Translation}}\n{{#Example}}"
                       "<div class=\"example\">{{Example}}</div>{{/Example}}\n{{#Memory aid}}"
                       "<div class=\"mnemonic\">{{Memory aid}}</div>{{/Memory aid}}"),
    }};
    // The front of this card is nothing but the translation, so without one it would be blank;
    // write() makes no recall card for such a word.
    if (recall) {
        list.append({
            QStringLiteral("Recall"),
            QStringLiteral("{{#Translation}}<div class=\"translation\">{{Translation}}</div>{{/Translation}}"),
            QStringLiteral("{{FrontSide}}\n<hr id=answer>\n<div class=\"word\">{{Word}}</div>\n{{#Phonetic}}"
                           "<div class=\"phonetic\">{{Phonetic}}</div>{{/Phonetic}}\n{{Audio}}"),
        });
    }
    return list;
}

QString AnkiPackage::css()
{
    return QStringLiteral(".card { font-family: sans-serif; font-size: 20px; text-align: center; }\n"
                          ".word { font-size: 32px; font-weight: 600; }\n"
                          ".phonetic, .pos { color: #888; }\n"
                          ".example { font-style: italic; }\n"
                          ".mnemonic { color: #6a5acd; }\n");
}

// Anki recognises a note by its guid on import, so the same document id must give the same guid in
// each export. Changing the prefix or the length would turn words that were imported before into
// duplicates.
QString AnkiPackage::guidFor(const QString &documentId)
{
    const QByteArray digest =
        QCryptographicHash::hash(QByteArrayLiteral("quorvi:") + documentId.toUtf8(), QCryptographicHash::Sha1);
    // Twelve bytes make exactly 16 characters of base64. The URL alphabet has no slash, which
    // matters because audioFileName() puts the guid into a file name.
    return QString::fromLatin1(
        digest.left(12).toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QString AnkiPackage::audioFileName(const QString &guid)
{
    return QStringLiteral("quorvi-") + guid + QStringLiteral(".wav");
}

// The values in the order of fieldNames(). All text is escaped except the sound reference, which
// Anki must find as it stands. The audio flag has to be known by now, as a reference without a
// file would be broken.
QStringList AnkiPackage::fieldsFor(const WordEntry &entry, const QString &guid, bool audio)
{
    return {
        fieldHtml(entry.word),
        fieldHtml(entry.phonetic),
        fieldHtml(entry.partOfSpeech),
        fieldHtml(entry.definition),
        fieldHtml(entry.translation),
        fieldHtml(entry.example),
        fieldHtml(entry.mnemonic),
        audio ? QStringLiteral("[sound:") + audioFileName(guid) + QLatin1Char(']') : QString(),
        fieldHtml(entry.sourceLanguage),
        fieldHtml(entry.targetLanguage),
    };
}

// Anki separates tags by spaces and stores the list with a space at each end. A space within a tag
// therefore becomes an underscore: "Big Cat" and "big cat" together give " Big_Cat " followed by
// the package's own tag.
QString AnkiPackage::tagsFor(const QStringList &tags)
{
    QStringList out;
    QSet<QString> seen;
    for (const QString &tag : tags + QStringList{QLatin1String(kTag)}) {
        QString clean = printable(tag).simplified();
        clean.replace(QLatin1Char(' '), QLatin1Char('_'));
        // Tags that differ only in case count as one, and the first spelling wins. The package's
        // tag comes last, so a user's tag of the same name takes its place.
        if (clean.isEmpty() || seen.contains(clean.toCaseFolded()))
            continue;
        seen.insert(clean.toCaseFolded());
        out << clean;
    }
    return QLatin1Char(' ') + out.join(QLatin1Char(' ')) + QLatin1Char(' ');
}

QString AnkiPackage::stripHtml(const QString &html)
{
    static const QRegularExpression comment(QStringLiteral("<!--.*?-->"),
                                            QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression style(QStringLiteral("<style.*?>.*?</style>"),
                                          QRegularExpression::DotMatchesEverythingOption |
                                              QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression script(QStringLiteral("<script.*?>.*?</script>"),
                                           QRegularExpression::DotMatchesEverythingOption |
                                               QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression tag(QStringLiteral("<.*?>"), QRegularExpression::DotMatchesEverythingOption);
    // The order matters: comments, styles and scripts go with their content while their tags are
    // still there to find it by. Entities are decoded last, so that an escaped "&lt;b&gt;"
    // survives as text and is not removed as a tag.
    QString text = html;
    text.remove(comment);
    text.remove(style);
    text.remove(script);
    text.remove(tag);
    return decodeEntities(text);
}

// Anki's checksum of a first field, by which it looks for duplicates: the first four bytes of the
// SHA-1 of the plain text, read as a big-endian number. Bytes 01 02 03 04 give 16909060. The casts
// to an unsigned type come before the shifts so that a high first byte cannot reach a sign bit.
qint64 AnkiPackage::checksum(const QString &field)
{
    const QByteArray digest = QCryptographicHash::hash(stripHtml(field).toUtf8(), QCryptographicHash::Sha1);
    return static_cast<qint64>((static_cast<quint32>(static_cast<uchar>(digest[0])) << 24) |
                               (static_cast<quint32>(static_cast<uchar>(digest[1])) << 16) |
                               (static_cast<quint32>(static_cast<uchar>(digest[2])) << 8) |
                               static_cast<quint32>(static_cast<uchar>(digest[3])));
}

// Must give the same names as the decks that write() creates, which joins the same parts itself:
// the base name alone, or with "::" and the language when the export is split.
QString AnkiPackage::deckNameFor(const WordEntry &entry, bool split)
{
    if (!split)
        return QLatin1String(kDeckName);
    return QLatin1String(kDeckName) + QStringLiteral("::") + languageOf(entry);
}

// Returns an empty string on success and a message for the user otherwise. The target path itself
// is touched only by the rename at the very end, so a failure before that leaves an existing
// package as it was.
QString AnkiPackage::write(const QString &path, const QList<WordEntry> &words, const Options &options)
{
    // Removed with all its content whenever the function returns, on the error paths too.
    QTemporaryDir staging;
    if (!staging.isValid())
        return QStringLiteral("Cannot make a temporary folder: ") + staging.errorString();
    // One moment for the whole export; the modification times and the first card id all derive
    // from it.
    const qint64 nowMs = QDateTime::currentMSecsSinceEpoch();
    const qint64 nowSeconds = nowMs / 1000;
    const qsizetype total = words.size();

    // One deck, or one below it per source language.
    std::map<QString, qint64> deckIds;
    // The map drops repeated languages and keeps the rest sorted; the zeros are replaced below if
    // the export is split.
    for (const WordEntry &entry : words)
        deckIds.emplace(languageOf(entry), 0);
    const bool split = deckIds.size() > 1;
    // The base deck is there in both cases: it holds the cards of an export in one language, and
    // is the parent of the language decks otherwise.
    QJsonObject decks{{QStringLiteral("1"), deckJson(1, QStringLiteral("Default"), nowSeconds)},
                      {QString::number(kDeckId), deckJson(kDeckId, QLatin1String(kDeckName), nowSeconds)}};
    if (split) {
        // Ids follow the languages' order; an import matches decks by name.
        qint64 next = kDeckId + 1;
        // With English and French the ids are kDeckId + 1 and kDeckId + 2, whatever the order of
        // the words.
        for (auto &[language, id] : deckIds) {
            id = next++;
            decks.insert(QString::number(id),
                         deckJson(id, QLatin1String(kDeckName) + QStringLiteral("::") + language, nowSeconds));
        }
    }

    const QString collectionPath = staging.filePath(QStringLiteral("collection.anki2"));
    // Declared before the statements below, so that on an early return they are destroyed first
    // and the connection can close.
    Collection db;
    // The file is a scratch copy that is thrown away on failure, so it needs neither a journal nor
    // syncing. The settings come before BEGIN because SQLite does not change them within a
    // transaction; the single transaction spares a commit per row.
    if (!db.open(collectionPath) || !db.exec("PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;") || !db.exec(kSchema) ||
        !db.exec("BEGIN"))
        return QStringLiteral("Cannot write the collection: ") + db.error;

    // New cards get the positions 1 to total, so nextPos, the next free one, is total + 1.
    const QJsonObject conf{
        {QStringLiteral("activeDecks"), QJsonArray{kDeckId}},
        {QStringLiteral("curDeck"), kDeckId},
        {QStringLiteral("newSpread"), 0},
        {QStringLiteral("collapseTime"), 1200},
        {QStringLiteral("timeLim"), 0},
        {QStringLiteral("estTimes"), true},
        {QStringLiteral("dueCounts"), true},
        {QStringLiteral("curModel"), kModelId},
        {QStringLiteral("nextPos"), total + 1},
        {QStringLiteral("sortType"), QStringLiteral("noteFld")},
        {QStringLiteral("sortBackwards"), false},
        {QStringLiteral("addToCur"), true},
    };
    // The seven open values are crt, mod, scm, conf, models, decks and dconf, in the order of the
    // list passed to run(); 11 is the schema version.
    Statement insertCol = db.prepare("INSERT INTO col VALUES (1,?,?,?,11,0,0,0,?,?,?,?,'{}')");
    const QDateTime today = QDateTime::currentDateTime();
    // Anki counts its days from crt, which is in seconds and set to 4 in the morning, its usual
    // start of a day. The two times after it are in milliseconds.
    const qint64 dayStart = QDateTime(today.date(), QTime(4, 0)).toSecsSinceEpoch();
    if (!db.run(insertCol.get(),
                {dayStart, nowMs, nowMs, compact(conf),
                 compact(QJsonObject{{QString::number(kModelId), modelJson(options.recallCards, nowSeconds)}}),
                 compact(decks), compact(deckConfigJson())}))
        return QStringLiteral("Cannot write the collection: ") + db.error;

    Statement insertNote = db.prepare("INSERT INTO notes VALUES (?,?,?,?,-1,?,?,?,?,0,'')");
    // Zero for both type and queue makes a new card, and for a new card due is its place in the
    // queue. The other zeros are a learning history that does not exist yet.
    Statement insertCard = db.prepare("INSERT INTO cards VALUES (?,?,?,?,?,-1,0,0,?,0,0,0,0,0,0,0,0,'')");
    QJsonObject media;
    QSet<qint64> noteIds;
    // Counts up by one for each card, so the ids stay unique when a word gets two cards.
    qint64 nextCardId = nowMs;
    QStringList mediaFiles;
    for (qsizetype i = 0; i < total; ++i) {
        const WordEntry &entry = words.at(i);
        // A word without a document id gets one from its place in the
        // export: stable only within it.
        const QString guid = guidFor(entry.id.value_or(QStringLiteral("#%1:%2").arg(i).arg(entry.word)));
        bool hasAudio = false;
        // A word with nothing printable in it is not sent to the speech source.
        if (options.pronunciation && !printable(entry.word).trimmed().isEmpty()) {
            const QByteArray wav = options.pronunciation->wav(printable(entry.word), entry.sourceLanguage);
            // No sound is not an error: the note is still written, with an empty audio field.
            if (!wav.isEmpty()) {
                // The package stores sounds under running numbers, here the count so far: the
                // first is "0", the second "1". The media list maps each number back to the name
                // that the note's sound reference uses.
                const QString number = QString::number(mediaFiles.size());
                QFile file(staging.filePath(number));
                if (!file.open(QIODevice::WriteOnly) || file.write(wav) != wav.size())
                    return QStringLiteral("Cannot write a sound file: ") + file.errorString();
                media.insert(number, audioFileName(guid));
                mediaFiles << number;
                hasAudio = true;
            }
        }
        const QStringList fields = fieldsFor(entry, guid, hasAudio);
        // The note's id is its creation time, as the program's own notes
        // have, made unique.
        qint64 noteId = entry.createdAt > 0 ? entry.createdAt : nowMs;
        // Words created in the same millisecond move to the next free id: with creation times
        // 1000, 1000 and 1001 the notes get 1000, 1001 and 1002.
        while (noteIds.contains(noteId))
            ++noteId;
        noteIds.insert(noteId);
        // at() throws for an unknown key, which cannot happen as long as the map was filled
        // through languageOf() too.
        const qint64 deckId = split ? deckIds.at(languageOf(entry)) : kDeckId;
        // The sort field and the checksum both come from the word, the first field, without its
        // markup. The column sfld is declared as integer, but SQLite keeps text there that is not
        // a number.
        if (!db.run(insertNote.get(),
                    {noteId, guid, kModelId, nowSeconds, tagsFor(entry.tags), fields.join(kFieldSeparator),
                     stripHtml(fields.at(0)), checksum(fields.at(0))}) ||
            !db.run(insertCard.get(), {nextCardId++, noteId, deckId, 0, nowSeconds, i + 1}))
            return QStringLiteral("Cannot write the collection: ") + db.error;
        // Three words of which one lacks a translation give five cards. Both cards of a word share
        // the same position, and only their ord tells them apart.
        if (options.recallCards && !fields.at(4).isEmpty() &&
            !db.run(insertCard.get(), {nextCardId++, noteId, deckId, 1, nowSeconds, i + 1}))
            return QStringLiteral("Cannot write the collection: ") + db.error;
        // Counts finished notes from 1 to total. The zipping that follows is not part of it, so
        // the last call comes before the file is there.
        if (options.progress)
            options.progress(i + 1, total);
    }
    // The statements must be finalized by hand here, as close() fails while one is open and they
    // would otherwise live to the end of the function.
    insertCol.reset();
    insertNote.reset();
    insertCard.reset();
    if (!db.exec("COMMIT") || !db.close())
        return QStringLiteral("Cannot write the collection: ") + db.error;

    QFile mediaList(staging.filePath(QStringLiteral("media")));
    const QByteArray mediaJson = QJsonDocument(media).toJson(QJsonDocument::Compact);
    // QFile buffers its writes, so a full disk may only show when flushing; that is why the flush
    // is checked too. Without sounds the list is an empty object, and the file is still added.
    if (!mediaList.open(QIODevice::WriteOnly) || mediaList.write(mediaJson) != mediaJson.size() || !mediaList.flush())
        return QStringLiteral("Cannot write the media list: ") + mediaList.errorString();
    mediaList.close();

    const QString partPath = siblingTemporaryName(path);
    int zipErrorCode = 0;
    // ZIP_EXCL makes the opening fail if a file of that name has appeared since
    // siblingTemporaryName() looked, instead of changing it.
    std::unique_ptr<zip_t, ZipCloser> archive(
        zip_open(QFile::encodeName(partPath).constData(), ZIP_CREATE | ZIP_EXCL, &zipErrorCode));
    if (!archive) {
        // There is no archive to ask for its message yet, so the text is made from the code alone
        // and copied before the error object is released.
        zip_error_t error;
        zip_error_init_with_code(&error, zipErrorCode);
        const QString text = QString::fromUtf8(zip_error_strerror(&error));
        zip_error_fini(&error);
        return QStringLiteral("Cannot write %1: %2").arg(path, text);
    }
    const auto addFile = [&](const QString &name, bool compress) {
        // Offset 0 and length -1 mean the whole file. libzip reads it only in zip_close(), so the
        // temporary folder has to stay until then.
        zip_source_t *source =
            zip_source_file(archive.get(), QFile::encodeName(staging.filePath(name)).constData(), 0, -1);
        if (!source)
            return false;
        const zip_int64_t index = zip_file_add(archive.get(), name.toUtf8().constData(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            // The archive takes over the source only when adding succeeds; after a failure it
            // still has to be freed here.
            zip_source_free(source);
            return false;
        }
        // Sound files gain nothing from deflating and would only cost time.
        return zip_set_file_compression(archive.get(), static_cast<zip_uint64_t>(index),
                                        compress ? ZIP_CM_DEFLATE : ZIP_CM_STORE, compress ? 6 : 0) == 0;
    };
    bool added = addFile(QStringLiteral("collection.anki2"), true) && addFile(QStringLiteral("media"), true);
    // After one failure the remaining files are skipped, so the archive's message is still that of
    // the first error.
    for (const QString &name : std::as_const(mediaFiles))
        added = added && addFile(name, false);
    if (!added)
        return QStringLiteral("Cannot write %1: %2").arg(path, zipError(archive.get()));
    // This is where the package is really written, so a full disk shows up here. A failed close
    // leaves the archive allocated, and its owner then discards it.
    if (zip_close(archive.get()) != 0) {
        const QString text = zipError(archive.get());
        QFile::remove(partPath);
        return QStringLiteral("Cannot write %1: %2").arg(path, text);
    }
    // A successful zip_close() has already freed the archive; without the release it would be
    // freed twice.
    archive.release();
    // Replaces an existing package in one step, so a reader finds either the old file or the
    // complete new one. std::rename is used because QFile::rename refuses a target that exists.
    if (std::rename(QFile::encodeName(partPath).constData(), QFile::encodeName(path).constData()) != 0) {
        // The message is taken before the removal, which could change errno.
        const QString text = QString::fromLocal8Bit(std::strerror(errno));
        QFile::remove(partPath);
        return QStringLiteral("Cannot write %1: %2").arg(path, text);
    }
    return {};
}

} // namespace quorvi
