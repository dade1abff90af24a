/*
 * Runs VaultExport::write on made-up entries in a temporary folder and checks the outcome from
 * outside. Entries come from word() and manyWords(), go through exportTo(), which hands back the
 * error text (empty on success), and the written file is then read by other means: libzip and
 * SQLite for a package, Python's csv module for CSV, Qt's parser for JSON. Stripped text and
 * checksums are worked out again here, while ids, guids and sound file names are compared with
 * what AnkiPackage gives. Package::open() has to succeed before a test looks at its tables. The
 * refusal and failure tests look at the message and at what is left in the folder.
 */
#include "ankipackage.h"
#include "espeakpronunciation.h"
#include "pronunciationsource.h"
#include "vaultexport.h"
#include "wordentry.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <sqlite3.h>
#include <sys/resource.h>
#include <zip.h>

#include <csignal>
#include <map>
#include <memory>

using namespace quorvi;

namespace {

// Speaks nothing: the "sound" is the word itself behind a WAV-like header,
// so a test can tell which file belongs to which note.
class FakePronunciation : public PronunciationSource
{
public:
    // The language is part of the bytes, so a test can also tell which language was asked for:
    // German "Äpfel" gives "RIFF-fake:German:Äpfel".
    QByteArray wav(const QString &text, const QString &languageName) override
    {
        ++calls;
        return QByteArrayLiteral("RIFF-fake:") + languageName.toUtf8() + ':' + text.toUtf8();
    }
    // Lets a test prove that an entry with nothing to speak was not sent here at all.
    int calls = 0;
};

// Fills the text fields, so a test changes or clears just the one it studies. The text is repeated
// inside the definition, translation, example and mnemonic, which keeps those fields different
// from entry to entry.
WordEntry word(const QString &id, const QString &text, const QString &language = QStringLiteral("English"))
{
    WordEntry entry;
    entry.id = id;
    entry.word = text;
    entry.phonetic = QStringLiteral("/fəˈnɛtɪk/");
    entry.partOfSpeech = QStringLiteral("noun");
    entry.definition = QStringLiteral("A definition of ") + text;
    entry.translation = QStringLiteral("перевод ") + text;
    entry.example = QStringLiteral("An example with ") + text;
    entry.mnemonic = QStringLiteral("remember ") + text;
    entry.sourceLanguage = language;
    entry.targetLanguage = QStringLiteral("Mongolian");
    // Milliseconds since 1970: this is 2025-03-09 12:00:00 UTC, which the CSV test relies on after
    // adding 123 ms.
    entry.createdAt = 1741521600000;
    entry.userId = QStringLiteral("u1");
    entry.tags = {QStringLiteral("food")};
    return entry;
}

// Ids and words are numbered from 0 and creation times are one millisecond apart, so no two
// entries share an id, a word or a time.
QList<WordEntry> manyWords(int count)
{
    QList<WordEntry> words;
    words.reserve(count);
    for (int i = 0; i < count; ++i) {
        WordEntry entry = word(QStringLiteral("doc%1").arg(i), QStringLiteral("word%1").arg(i));
        entry.createdAt += i;
        words << entry;
    }
    return words;
}

// --- An independent reader of the package: libzip and SQLite, and the rules
// of the flash-card program written out again here, not taken from the
// writer. ---

std::map<QString, QByteArray> unzip(const QString &path)
{
    // Maps entry names to their bytes. An archive that can't be opened gives an empty map, and an
    // entry that can't be read in full is left out, so callers see both as missing files.
    std::map<QString, QByteArray> files;
    int error = 0;
    // ZIP_CHECKCONS makes libzip check the archive's structure more strictly while opening, so an
    // inconsistent package already fails here.
    zip_t *archive = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (!archive)
        return files;
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &stat) != 0)
            continue;
        zip_file_t *file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
        // The buffer may start uninitialized because it is kept only if the read below fills it to
        // the last byte.
        QByteArray bytes(static_cast<qsizetype>(stat.size), Qt::Uninitialized);
        const zip_int64_t read = zip_fread(file, bytes.data(), stat.size);
        zip_fclose(file);
        if (read == static_cast<zip_int64_t>(stat.size))
            files.emplace(QString::fromUtf8(stat.name), bytes);
    }
    zip_close(archive);
    return files;
}

using Row = QVariantList;

// Owns a read-only connection: opened by the constructor, closed by the destructor. Reading only
// means a check can't alter the collection it is checking.
struct Sqlite {
    sqlite3 *db = nullptr;
    explicit Sqlite(const QString &path)
    {
        sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    }
    ~Sqlite() { sqlite3_close(db); }
    // Returns the result as lists of values in the order of the SELECT. A statement that does not
    // compile, for example because a table is missing, gives an empty list, just as an empty table
    // does.
    QList<Row> rows(const char *sql) const
    {
        QList<Row> out;
        sqlite3_stmt *statement = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK)
            return out;
        while (sqlite3_step(statement) == SQLITE_ROW) {
            Row row;
            for (int i = 0; i < sqlite3_column_count(statement); ++i) {
                // This is the type of the stored value, not of the column. The sfld column is
                // declared integer, yet a word such as "apple" stays text in it and comes out as a
                // string.
                switch (sqlite3_column_type(statement, i)) {
                case SQLITE_INTEGER:
                    row << QVariant::fromValue<qint64>(sqlite3_column_int64(statement, i));
                    break;
                case SQLITE_NULL:
                    row << QVariant();
                    break;
                default:
                    // Other types are read as text. Passing the byte length keeps text whole even
                    // if it holds a NUL.
                    row << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(statement, i)),
                                             sqlite3_column_bytes(statement, i));
                }
            }
            out << row;
        }
        sqlite3_finalize(statement);
        return out;
    }
    QStringList columns(const QString &table) const
    {
        QStringList names;
        for (const Row &row : rows(QStringLiteral("PRAGMA table_info(%1)").arg(table).toUtf8().constData()))
            names << row.at(1).toString() + QLatin1Char(' ') + row.at(2).toString().toLower();
        return names;
    }
};

// The program's "strip HTML" for sort fields and checksums.
QString independentStrip(QString html)
{
    // Comments go before tags. For "<!-- a > b -->" the tag pattern alone would stop at the first
    // ">" and leave " b -->" behind.
    html.remove(QRegularExpression(QStringLiteral("<!--.*?-->"), QRegularExpression::DotMatchesEverythingOption));
    html.remove(QRegularExpression(QStringLiteral("<.*?>"), QRegularExpression::DotMatchesEverythingOption));
    html.replace(QLatin1String("&nbsp;"), QLatin1String(" "));
    // Entities are decoded only after the tags are gone, so an escaped "&lt;b&gt;" becomes the
    // visible text "<b>" and isn't removed as a tag.
    html.replace(QLatin1String("&lt;"), QLatin1String("<"));
    html.replace(QLatin1String("&gt;"), QLatin1String(">"));
    html.replace(QLatin1String("&quot;"), QLatin1String("\""));
    html.replace(QLatin1String("&#39;"), QLatin1String("'"));
    // The ampersand must come last: "&amp;lt;" stands for the text "&lt;", and decoding "&amp;"
    // first would turn it into "<".
    html.replace(QLatin1String("&amp;"), QLatin1String("&"));
    return html;
}

// Takes the first 8 hex digits of the SHA-1 of the stripped field as a number. That is 32 bits
// without a sign, up to 4294967295, so it needs the 64-bit return type to stay positive.
qint64 independentChecksum(const QString &firstField)
{
    const QByteArray hex =
        QCryptographicHash::hash(independentStrip(firstField).toUtf8(), QCryptographicHash::Sha1).toHex();
    return hex.left(8).toLongLong(nullptr, 16);
}

// Line breaks are turned back first because the strip would drop the tag: "one<br>two" has to
// become two lines, not "onetwo".
QString independentUnescape(QString html)
{
    html.replace(QLatin1String("<br>"), QLatin1String("\n"));
    return independentStrip(html);
}

// A package taken apart for inspection: the raw archive entries, the parsed JSON and the rows of
// the tables. The tests address the rows by position, so the column order in the SELECTs of open()
// is part of the contract.
struct Package {
    std::map<QString, QByteArray> files;
    QTemporaryDir dir;
    // Declared after dir, so it is destroyed first and the connection is closed before the
    // temporary folder is removed.
    std::unique_ptr<Sqlite> db;
    QJsonObject media, models, decks, dconf, conf;
    QList<Row> col, notes, cards;

    // Returns false if the archive lacks the collection or the media list, or if col does not hold
    // exactly one row. JSON that doesn't parse isn't reported here; it shows as an empty object.
    bool open(const QString &path)
    {
        files = unzip(path);
        if (!files.count(QStringLiteral("collection.anki2")) || !files.count(QStringLiteral("media")))
            return false;
        // SQLite opens a file by path, so the collection is copied out of memory into the
        // temporary folder first.
        QFile collection(dir.filePath(QStringLiteral("collection.anki2")));
        if (!collection.open(QIODevice::WriteOnly))
            return false;
        collection.write(files.at(QStringLiteral("collection.anki2")));
        // Closing flushes the buffered bytes, which must be on disk before SQLite opens the same
        // file.
        collection.close();
        db = std::make_unique<Sqlite>(collection.fileName());
        media = QJsonDocument::fromJson(files.at(QStringLiteral("media"))).object();
        // Positions used later: 2 mod, 4 ver, 8 conf, 9 models, 10 decks, 11 dconf, 12 tags. A
        // column added in the middle would shift them.
        col = db->rows("SELECT id, crt, mod, scm, ver, dty, usn, ls, conf, models, decks, dconf, tags FROM col");
        if (col.size() != 1)
            return false;
        conf = QJsonDocument::fromJson(col[0][8].toString().toUtf8()).object();
        models = QJsonDocument::fromJson(col[0][9].toString().toUtf8()).object();
        decks = QJsonDocument::fromJson(col[0][10].toString().toUtf8()).object();
        dconf = QJsonDocument::fromJson(col[0][11].toString().toUtf8()).object();
        // Sorting by id gives the rows a fixed order; tests that compare notes[i] with words[i]
        // expect ids to rise in the order of the exported list.
        notes = db->rows("SELECT id, guid, mid, mod, usn, tags, flds, sfld, csum, flags, data FROM notes ORDER BY id");
        cards = db->rows("SELECT id, nid, did, ord, mod, usn, type, queue, due, ivl, factor, reps, lapses, left, odue,"
                         " odid, flags, data FROM cards ORDER BY id");
        return true;
    }
    // Position 6 is flds, one string with the fields joined by 0x1f. A separator left inside a
    // text would raise the number of parts above ten, which is why tests check the count.
    QStringList fields(const Row &note) const { return note.at(6).toString().split(QChar(0x1f)); }
    // Finds a deck by its full name, with "::" between levels. 0 means there is none, so callers
    // can use the result as a condition.
    qint64 deckId(const QString &name) const
    {
        for (const QJsonValue &deck : decks)
            if (deck[QLatin1String("name")].toString() == name)
                return deck[QLatin1String("id")].toInteger();
        return 0;
    }
};

// The ending of the path picks the format. A null audio source means an export without sound.
QString exportTo(const QString &path, const QList<WordEntry> &words, bool recall = false,
                 PronunciationSource *audio = nullptr)
{
    VaultExport::Options options;
    options.recallCards = recall;
    options.pronunciation = audio;
    return VaultExport::write(path, words, options);
}

// Files in `dir` besides the ones named.
QStringList strayFiles(const QString &dir, const QStringList &expected)
{
    // Hidden files are listed too, so a temporary file left under a name with a leading dot is
    // noticed.
    QStringList names = QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QString &name : expected)
        names.removeAll(name);
    return names;
}

} // namespace

// Qt Test runs the private slots as tests in the order declared here. A slot ending in _data fills
// the table of rows for the slot of the same name, which then runs once per row.
class VaultExportTest : public QObject
{
    Q_OBJECT
private slots:
    void packageHasTheCollectionTablesWithTheirColumns();
    void packageNotesAndCards_data();
    void packageNotesAndCards();
    void packageMediaListAndFiles();
    void packageGuidsStayAcrossExports();
    void packageSplitsDecksBySourceLanguage();
    void packageKeepsHostileText_data();
    void packageKeepsHostileText();
    void emptyVault_data();
    void emptyVault();
    void realPronunciationIsAWaveFile();
    void csvReadBackByPython();
    void jsonIsTheDocumentForm();
    void unknownExtensionIsRefused_data();
    void unknownExtensionIsRefused();
    void failedWriteLeavesNothing_data();
    void failedWriteLeavesNothing();
    void unwritablePathSaysSo_data();
    void unwritablePathSaysSo();
    void exportFigures_data();
    void exportFigures();
};

// Checks the layout of the database itself, using a single entry, before other tests look at what
// the rows hold.
void VaultExportTest::packageHasTheCollectionTablesWithTheirColumns()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("vault.apkg"));
    QCOMPARE(exportTo(path, {word(QStringLiteral("a"), QStringLiteral("apple"))}), QString());
    Package package;
    QVERIFY(package.open(path));
    const std::map<QString, QStringList> expected = {
        {QStringLiteral("col"),
         {"id integer", "crt integer", "mod integer", "scm integer", "ver integer", "dty integer", "usn integer",
          "ls integer", "conf text", "models text", "decks text", "dconf text", "tags text"}},
        {QStringLiteral("notes"),
         {"id integer", "guid text", "mid integer", "mod integer", "usn integer", "tags text", "flds text",
          "sfld integer", "csum integer", "flags integer", "data text"}},
        {QStringLiteral("cards"),
         {"id integer", "nid integer", "did integer", "ord integer", "mod integer", "usn integer", "type integer",
          "queue integer", "due integer", "ivl integer", "factor integer", "reps integer", "lapses integer",
          "left integer", "odue integer", "odid integer", "flags integer", "data text"}},
        {QStringLiteral("revlog"),
         {"id integer", "cid integer", "usn integer", "ease integer", "ivl integer", "lastIvl integer",
          "factor integer", "time integer", "type integer"}},
        {QStringLiteral("graves"), {"usn integer", "oid integer", "type integer"}},
    };
    // Names, declared types and order all have to match, and a missing table fails too because its
    // list is empty.
    for (const auto &[table, columns] : expected)
        QCOMPARE(package.db->columns(table), columns);
    QCOMPARE(package.col[0][4].toLongLong(), 11); // ver
    QCOMPARE(package.col[0][12].toString(), QStringLiteral("{}"));
    // Tells milliseconds from seconds: a present-day time is about 1.7 million million in the
    // first unit but only 1.7 thousand million in the second.
    QVERIFY(package.col[0][2].toLongLong() > 1'000'000'000'000); // mod in ms
    QCOMPARE(package.dconf[QLatin1String("1")][QLatin1String("id")].toInteger(), 1);
    QCOMPARE(package.conf[QLatin1String("curModel")].toInteger(), AnkiPackage::kModelId);
    // A deck the program always has, and ours.
    QCOMPARE(package.deckId(QStringLiteral("Default")), 1);
    QCOMPARE(package.deckId(QStringLiteral("Quorvi")), AnkiPackage::kDeckId);
    // The indexes are only searched for the expected names, so additional ones in the database
    // don't fail the test.
    const QStringList indexes = [&] {
        QStringList names;
        for (const Row &row : package.db->rows("SELECT name FROM sqlite_master WHERE type='index'"))
            names << row[0].toString();
        return names;
    }();
    for (const char *index : {"ix_notes_usn", "ix_cards_usn", "ix_revlog_usn", "ix_cards_nid", "ix_cards_sched",
                              "ix_revlog_cid", "ix_notes_csum"})
        QVERIFY2(indexes.contains(QLatin1String(index)), index);
}

void VaultExportTest::packageNotesAndCards_data()
{
    QTest::addColumn<bool>("recall");
    QTest::addRow("recognition only") << false;
    QTest::addRow("with recall") << true;
}

// Uses three entries: a plain one, one without a translation and one with awkward tags. Run with
// and without recall cards, it shows which cards each of them gets.
void VaultExportTest::packageNotesAndCards()
{
    QFETCH(bool, recall);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("vault.apkg"));
    WordEntry noTranslation = word(QStringLiteral("b"), QStringLiteral("banana"));
    noTranslation.translation.clear();
    // Creation times rise with the list, matching the comparison by index further down.
    noTranslation.createdAt += 1;
    WordEntry tagged = word(QStringLiteral("c"), QStringLiteral("cherry"));
    // Three cases in one: a tag with a space, a capital letter that must be kept, and the tag the
    // export adds itself, which must not appear twice.
    tagged.tags = {QStringLiteral("two words"), QStringLiteral("Food"), QStringLiteral("quorvi")};
    tagged.createdAt += 2;
    const QList<WordEntry> words{word(QStringLiteral("a"), QStringLiteral("apple")), noTranslation, tagged};
    FakePronunciation audio;
    QCOMPARE(exportTo(path, words, recall, &audio), QString());
    Package package;
    QVERIFY(package.open(path));

    // The note type: its fixed id, the ten fields in order, one template or two.
    const QJsonObject model = package.models[QString::number(AnkiPackage::kModelId)].toObject();
    QCOMPARE(model[QLatin1String("id")].toInteger(), AnkiPackage::kModelId);
    QCOMPARE(model[QLatin1String("name")].toString(), QStringLiteral("Quorvi"));
    QStringList fieldNames;
    for (const QJsonValue &field : model[QLatin1String("flds")].toArray())
        fieldNames << field[QLatin1String("name")].toString();
    QCOMPARE(fieldNames, (QStringList{"Word", "Phonetic", "Part of speech", "Definition", "Translation", "Example",
                                      "Memory aid", "Audio", "Source language", "Target language"}));
    const QJsonArray templates = model[QLatin1String("tmpls")].toArray();
    QCOMPARE(templates.size(), recall ? 2 : 1);
    QVERIFY(templates[0][QLatin1String("qfmt")].toString().contains(QLatin1String("{{Word}}")));
    if (recall)
        QVERIFY(templates[1][QLatin1String("qfmt")].toString().contains(QLatin1String("{{Translation}}")));

    // Notes sorted by id are paired with the entries by index, so this loop also checks that the
    // list order is kept.
    QCOMPARE(package.notes.size(), 3);
    QSet<qint64> noteIds;
    for (qsizetype i = 0; i < package.notes.size(); ++i) {
        const Row &note = package.notes[i];
        const WordEntry &entry = words[i];
        noteIds.insert(note[0].toLongLong());
        // The id is dereferenced, so the entry must have one; word() sets it.
        QCOMPARE(note[1].toString(), AnkiPackage::guidFor(*entry.id));
        QCOMPARE(note[2].toLongLong(), AnkiPackage::kModelId);
        QCOMPARE(note[4].toLongLong(), -1);
        const QStringList fields = package.fields(note);
        QCOMPARE(fields.size(), 10);
        QCOMPARE(fields[0], entry.word);
        // Definition and translation are compared after undoing the HTML, since the stored fields
        // hold markup and not the raw text. The cleared translation must come back empty.
        QCOMPARE(independentUnescape(fields[3]), entry.definition);
        QCOMPARE(independentUnescape(fields[4]), entry.translation);
        // The sound file is named after the guid, which ties it to the note and not to the
        // spelling of the word.
        QCOMPARE(fields[7], QStringLiteral("[sound:quorvi-%1.wav]").arg(note[1].toString()));
        QCOMPARE(fields[8], entry.sourceLanguage);
        // The sort field and the checksum both derive from the stripped first field, so they must
        // agree with the stored text and not merely with the entry.
        QCOMPARE(note[7].toString(), independentStrip(fields[0]));
        QCOMPARE(note[8].toLongLong(), independentChecksum(fields[0]));
        QCOMPARE(note[9].toLongLong(), 0);
        QCOMPARE(note[10].toString(), QString());
    }
    // The stored tags have a space at both ends as well as between them, and "quorvi" closes the
    // list.
    QCOMPARE(package.notes[0][5].toString(), QStringLiteral(" food quorvi "));
    QCOMPARE(package.notes[2][5].toString(), QStringLiteral(" two_words Food quorvi "));

    // One recognition card per note; a recall card only where there is a
    // translation to ask from.
    QList<int> ords;
    for (const Row &card : package.cards) {
        QVERIFY(noteIds.contains(card[1].toLongLong()));
        // All three entries share one source language, so the cards go straight into the main deck
        // without a deck per language.
        QCOMPARE(card[2].toLongLong(), AnkiPackage::kDeckId);
        QCOMPARE(card[5].toLongLong(), -1);
        QCOMPARE(card[6].toLongLong(), 0); // new
        QCOMPARE(card[7].toLongLong(), 0);
        QVERIFY(card[8].toLongLong() >= 1);
        QCOMPARE(card[17].toString(), QString());
        ords << card[3].toInt();
    }
    // Three notes give three cards with ord 0. With recall there are two with ord 1, because the
    // entry without a translation gets none.
    QCOMPARE(ords.count(0), 3);
    QCOMPARE(ords.count(1), recall ? 2 : 0);
}

void VaultExportTest::packageMediaListAndFiles()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("vault.apkg"));
    // Not an empty string, but only spaces and a control character, so the exporter has to notice
    // that nothing speakable is left.
    WordEntry blank = word(QStringLiteral("blank"), QStringLiteral(" \x01 "));
    const QList<WordEntry> words{word(QStringLiteral("a"), QStringLiteral("apple")),
                                 word(QStringLiteral("b"), QStringLiteral("Äpfel"), QStringLiteral("German")), blank};
    FakePronunciation audio;
    QCOMPARE(exportTo(path, words, false, &audio), QString());
    Package package;
    QVERIFY(package.open(path));
    // Nothing to speak, no sound.
    QCOMPARE(audio.calls, 2);
    QCOMPARE(package.media.size(), 2);
    // The collection, the media list and two sounds.
    QCOMPARE(package.files.size(), size_t{4});
    QSet<QString> sounds;
    for (const Row &note : package.notes) {
        // "[sound:" is 7 characters and the closing bracket 1, so the name starts at 7 and is 8
        // shorter than the field: "[sound:a.wav]" has 13 characters and gives the 5 of "a.wav".
        const QString field = package.fields(note)[7];
        if (!field.isEmpty())
            sounds.insert(field.mid(7, field.size() - 8));
    }
    // The media list maps an entry name in the archive to the real file name. Each key must exist
    // as an entry, and each value must be a sound that some note plays.
    for (auto it = package.media.constBegin(); it != package.media.constEnd(); ++it) {
        QVERIFY(package.files.count(it.key()));
        QVERIFY2(sounds.contains(it.value().toString()), qPrintable(it.value().toString()));
    }
    // The bytes are stored under the list's key, so the German entry's sound has to be looked up
    // by its real file name first.
    QString germanFile;
    for (auto it = package.media.constBegin(); it != package.media.constEnd(); ++it)
        if (it.value().toString() == AnkiPackage::audioFileName(AnkiPackage::guidFor(QStringLiteral("b"))))
            germanFile = it.key();
    // Shows that the word was spoken in the entry's source language and that its bytes reached the
    // archive unchanged.
    QCOMPARE(package.files.at(germanFile), QByteArray("RIFF-fake:German:Äpfel"));
}

// A note must keep its guid from one export to the next. Two exports are compared by word, which
// is unique in manyWords().
void VaultExportTest::packageGuidsStayAcrossExports()
{
    QTemporaryDir dir;
    QList<WordEntry> words = manyWords(5);
    QCOMPARE(exportTo(dir.filePath(QStringLiteral("one.apkg")), words), QString());
    // Later, with a word deleted and one added in front.
    words.removeAt(2);
    // Adding in front and removing from the middle shifts the positions, so a guid made from an
    // entry's place in the list would change and fail.
    words.prepend(word(QStringLiteral("new"), QStringLiteral("newcomer")));
    QCOMPARE(exportTo(dir.filePath(QStringLiteral("two.apkg")), words), QString());
    Package one;
    Package two;
    QVERIFY(one.open(dir.filePath(QStringLiteral("one.apkg"))));
    QVERIFY(two.open(dir.filePath(QStringLiteral("two.apkg"))));
    std::map<QString, QString> first;
    for (const Row &note : one.notes)
        first[one.fields(note)[0]] = note[1].toString();
    int shared = 0;
    for (const Row &note : two.notes) {
        if (const auto it = first.find(two.fields(note)[0]); it != first.end()) {
            QCOMPARE(note[1].toString(), it->second);
            ++shared;
        }
    }
    // Five words less the deleted one. The count also keeps the loop from passing without having
    // compared anything.
    QCOMPARE(shared, 4);
    // Distinct documents, distinct guids, even for the same word.
    QVERIFY(AnkiPackage::guidFor(QStringLiteral("x")) != AnkiPackage::guidFor(QStringLiteral("y")));
    QCOMPARE(AnkiPackage::guidFor(QStringLiteral("x")), AnkiPackage::guidFor(QStringLiteral("x")));
    // 16 characters from letters, digits, "_" and "-", so the guid can be used in a file name as
    // it is.
    QVERIFY(QRegularExpression(QStringLiteral("^[A-Za-z0-9_-]{16}$"))
                .match(AnkiPackage::guidFor(QStringLiteral("x")))
                .hasMatch());
}

// With several source languages, each gets its own deck below the main one.
void VaultExportTest::packageSplitsDecksBySourceLanguage()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("vault.apkg"));
    const QList<WordEntry> words{word(QStringLiteral("a"), QStringLiteral("apple")),
                                 word(QStringLiteral("b"), QStringLiteral("pomme"), QStringLiteral("French")),
                                 word(QStringLiteral("c"), QStringLiteral("odd"), QStringLiteral("Bad::Name"))};
    QCOMPARE(exportTo(path, words), QString());
    Package package;
    QVERIFY(package.open(path));
    const qint64 english = package.deckId(QStringLiteral("Quorvi::English"));
    const qint64 french = package.deckId(QStringLiteral("Quorvi::French"));
    // "::" separates deck levels, so a language called "Bad::Name" would open one more level. It
    // is reduced to a single colon.
    const qint64 odd = package.deckId(QStringLiteral("Quorvi::Bad:Name"));
    QVERIFY(english && french && odd);
    QVERIFY(package.deckId(QStringLiteral("Quorvi")));
    // Maps note id to deck id. Without recall a note has one card, so no entry is overwritten.
    std::map<qint64, qint64> deckOfNote;
    for (const Row &card : package.cards)
        deckOfNote[card[1].toLongLong()] = card[2].toLongLong();
    QCOMPARE(deckOfNote.at(package.notes[0][0].toLongLong()), english);
    for (const Row &note : package.notes) {
        const QString language = package.fields(note)[8];
        QCOMPARE(deckOfNote.at(note[0].toLongLong()), language == QLatin1String("French")    ? french
                                                      : language == QLatin1String("English") ? english
                                                                                             : odd);
    }
}

// Each row gives a raw text and the exact form expected in the stored field. Control characters
// disappear except the tab, markup is escaped, and line breaks become tags.
void VaultExportTest::packageKeepsHostileText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("stored"); // the first field as the program reads it back
    QTest::addRow("html") << "<b>bold</b> & <script>x</script>"
                          << "&lt;b&gt;bold&lt;/b&gt; &amp; &lt;script&gt;x&lt;/script&gt;";
    // The literal is split because a hex escape takes in all hex digits that follow: "\x1fb" would
    // be read as one character.
    QTest::addRow("field separator") << QStringLiteral("a\x1f"
                                                       "b")
                                     << "ab";
    QTest::addRow("control characters") << QStringLiteral("a\x01\x02\x7f"
                                                          "b\tc")
                                        << "ab\tc";
    // "\r\n" counts as one break and a lone "\r" as one too, so there are two tags and not three.
    QTest::addRow("line breaks") << "one\r\ntwo\rthree"
                                 << "one<br>two<br>three";
    QTest::addRow("quotes") << "\"it's\""
                            << "&quot;it's&quot;";
    QTest::addRow("non-Latin") << "日本語 😀"
                               << "日本語 😀";
    // A million characters, to show that a long text isn't cut short.
    QTest::addRow("huge") << QString(1'000'000, QLatin1Char('x')) << QString(1'000'000, QLatin1Char('x'));
}

void VaultExportTest::packageKeepsHostileText()
{
    QFETCH(QString, text);
    QFETCH(QString, stored);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("vault.apkg"));
    // The same text goes into the first field, the definition and a tag, since the first field
    // also feeds the checksum and tags follow stricter rules.
    WordEntry entry = word(QStringLiteral("h"), text);
    entry.definition = text;
    entry.tags = {text};
    QCOMPARE(exportTo(path, {entry}), QString());
    Package package;
    QVERIFY(package.open(path));
    QCOMPARE(package.notes.size(), 1);
    const QStringList fields = package.fields(package.notes[0]);
    // The separator case matters here: if it got through, the split would give more than ten
    // fields.
    QCOMPARE(fields.size(), 10);
    QCOMPARE(fields[0], stored);
    QCOMPARE(fields[3], stored);
    QCOMPARE(package.notes[0][8].toLongLong(), independentChecksum(fields[0]));
    // Tags never hold a space or a control character.
    const QString tags = package.notes[0][5].toString();
    // Whatever the text turns into, the export's own tag still comes last with a space on either
    // side.
    QVERIFY(tags.startsWith(QLatin1Char(' ')) && tags.endsWith(QLatin1String(" quorvi ")));
    for (const QString &tag : tags.split(QLatin1Char(' '), Qt::SkipEmptyParts))
        for (const QChar c : tag)
            QVERIFY(c.unicode() > 0x20 && c.unicode() != 0x7f);
}

void VaultExportTest::emptyVault_data()
{
    QTest::addColumn<QString>("name");
    QTest::addRow("apkg") << "empty.apkg";
    QTest::addRow("csv") << "empty.csv";
    QTest::addRow("json") << "empty.json";
}

// Exporting no entries is a success and still gives a file of the right form: a package without
// notes, a CSV with only its header line ended by CRLF, or an empty JSON array.
void VaultExportTest::emptyVault()
{
    QFETCH(QString, name);
    QTemporaryDir dir;
    const QString path = dir.filePath(name);
    QCOMPARE(exportTo(path, {}), QString());
    if (name.endsWith(QLatin1String(".apkg"))) {
        Package package;
        QVERIFY(package.open(path));
        QVERIFY(package.notes.isEmpty());
        QVERIFY(package.cards.isEmpty());
        QVERIFY(package.media.isEmpty());
    } else {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        if (name.endsWith(QLatin1String(".csv")))
            QCOMPARE(bytes, VaultExport::csvHeader().join(QLatin1Char(',')).toUtf8() + "\r\n");
        else
            QCOMPARE(QJsonDocument::fromJson(bytes).array(), QJsonArray());
    }
}

// Runs the real speech source and checks the WAV layout byte by byte, then its helpers on small
// inputs whose results can be worked out by hand.
void VaultExportTest::realPronunciationIsAWaveFile()
{
    EspeakPronunciation espeak;
    const QByteArray wav = espeak.wav(QStringLiteral("apple"), QStringLiteral("English"));
    // The header takes 44 bytes, so this asks for more than 1000 bytes of samples behind it.
    QVERIFY(wav.size() > 44 + 1000);
    QVERIFY(wav.startsWith("RIFF"));
    QCOMPARE(wav.mid(8, 8), QByteArray("WAVEfmt "));
    // The size at offset 4 leaves out the first 8 bytes of the file, and the one at offset 40
    // counts only the samples after the 44-byte header. Both are little-endian.
    QCOMPARE(qFromLittleEndian<quint32>(wav.constData() + 4), quint32(wav.size() - 8));
    QCOMPARE(qFromLittleEndian<quint32>(wav.constData() + 40), quint32(wav.size() - 44));
    // The silence after the word is cut, the word itself kept.
    const std::vector<short> padded{0, 5, -3, 0, 1000, -2000, 1500, 0, 0, 4, 0, 0, 0};
    // The loud part runs from 1000 to 1500, and two samples are kept on either side of it. Small
    // values such as 5, -3 and 4 count as silence, so the 4 near the end does not extend the
    // sound.
    QCOMPARE(EspeakPronunciation::trimmed(padded, 40), (std::vector<short>{-3, 0, 1000, -2000, 1500, 0, 0}));
    // If nothing is loud enough, the result is empty rather than a short stretch of silence.
    QVERIFY(EspeakPronunciation::trimmed({0, 3, -3, 0}, 22050).empty());
    const QByteArray file = EspeakPronunciation::wavFile({1, -2}, 22050);
    // A 44-byte header and two samples of 2 bytes.
    QCOMPARE(file.size(), 48);
    // 1 is stored as 01 00 and -2 as fe ff. The length is given because the zero byte would
    // otherwise end the literal early.
    QCOMPARE(file.mid(44), QByteArray("\x01\x00\xfe\xff", 4));
    QCOMPARE(EspeakPronunciation::languageTag(QStringLiteral("French")), QStringLiteral("fr"));
    // An unknown language name falls back to English.
    QCOMPARE(EspeakPronunciation::languageTag(QStringLiteral("Klingon")), QStringLiteral("en"));
}

// Reads the CSV with a parser that shares no code with the exporter, and is skipped where python3
// is not installed.
void VaultExportTest::csvReadBackByPython()
{
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    if (python.isEmpty())
        QSKIP("python3 is not installed");
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("vault.csv"));
    // Holds a comma, quotes and a line break, the characters that force a CSV field to be quoted.
    WordEntry tricky = word(QStringLiteral("t"), QStringLiteral("a, \"quoted\"\nword"));
    tricky.definition = QStringLiteral("line one\r\nline two, \"three\"");
    tricky.translation = QStringLiteral("日本語 — Ünïcödé 😀");
    tricky.tags = {QStringLiteral("one"), QStringLiteral("two words")};
    tricky.createdAt = 1741521600123;
    const QList<WordEntry> words{tricky, word(QStringLiteral("p"), QStringLiteral("plain"))};
    QCOMPARE(exportTo(path, words), QString());

    QProcess reader;
    // With newline='' Python leaves "\r\n" inside a field as it is, and strict=True turns bad
    // quoting into an error and so a non-zero exit code. json.dumps writes plain ASCII, so the
    // console's encoding doesn't matter.
    reader.start(python, {QStringLiteral("-c"),
                          QStringLiteral("import csv, json, sys\n"
                                         "with open(sys.argv[1], newline='', encoding='utf-8') as f:\n"
                                         "    print(json.dumps(list(csv.reader(f, strict=True))))\n"),
                          path});
    QVERIFY(reader.waitForFinished(30000));
    QCOMPARE(reader.exitCode(), 0);
    const QJsonArray rows = QJsonDocument::fromJson(reader.readAllStandardOutput()).array();
    // The header and two entries; the line breaks inside the first one must not add rows.
    QCOMPARE(rows.size(), 3);
    QStringList header;
    for (const QJsonValue &cell : rows[0].toArray())
        header << cell.toString();
    // Unlike the package there is no Audio column, and the creation time and tags come last.
    QCOMPARE(header, (QStringList{"Word", "Phonetic", "Part of speech", "Definition", "Translation", "Example",
                                  "Memory aid", "Source language", "Target language", "createdAt", "tags"}));
    const QJsonArray first = rows[1].toArray();
    QCOMPARE(first[0].toString(), tricky.word);
    QCOMPARE(first[3].toString(), tricky.definition);
    QCOMPARE(first[4].toString(), tricky.translation);
    // The time is written in UTC with its milliseconds, whatever the machine's time zone.
    QCOMPARE(first[9].toString(), QStringLiteral("2025-03-09T12:00:00.123Z"));
    // A space inside a tag becomes "_" because spaces separate the tags. The package's own
    // "quorvi" tag is not added here.
    QCOMPARE(first[10].toString(), QStringLiteral("one two_words"));
    QCOMPARE(rows[2].toArray()[0].toString(), QStringLiteral("plain"));
}

// The JSON export is meant to be read back, so the test rebuilds the entry from it and expects an
// equal one.
void VaultExportTest::jsonIsTheDocumentForm()
{
    QTemporaryDir dir;
    // Upper case on purpose: the ending is recognized regardless of case.
    const QString path = dir.filePath(QStringLiteral("vault.JSON"));
    // The control character and the markup, which a package would remove or escape, must come
    // through JSON untouched.
    WordEntry entry = word(QStringLiteral("doc-1"), QStringLiteral("a\x1f<b>"));
    QCOMPARE(exportTo(path, {entry}), QString());
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QJsonArray list = QJsonDocument::fromJson(file.readAll()).array();
    QCOMPARE(list.size(), 1);
    const QJsonObject object = list[0].toObject();
    QCOMPARE(object[QLatin1String("id")].toString(), QStringLiteral("doc-1"));
    QVERIFY(object[QLatin1String("createdAt")].isDouble());
    QCOMPARE(object[QLatin1String("createdAt")].toInteger(), entry.createdAt);
    QVariantMap document = object.toVariantMap();
    // The exported object carries the id among its fields, while fromDocument() takes it as a
    // separate argument.
    document.remove(QStringLiteral("id"));
    QCOMPARE(WordEntry::fromDocument(QStringLiteral("doc-1"), document), entry);
}

// Only the last ending counts, so "vault.apkg.bak" is refused, and ".apkg" is a hidden file
// without an ending.
void VaultExportTest::unknownExtensionIsRefused_data()
{
    QTest::addColumn<QString>("name");
    QTest::addRow("txt") << "vault.txt";
    QTest::addRow("none") << "vault";
    QTest::addRow("double") << "vault.apkg.bak";
    QTest::addRow("dot file") << ".apkg";
}

void VaultExportTest::unknownExtensionIsRefused()
{
    QFETCH(QString, name);
    QTemporaryDir dir;
    const QString error = exportTo(dir.filePath(name), manyWords(2));
    // The message has to name endings that would work, so the user knows what to type.
    QVERIFY2(error.contains(QLatin1String(".apkg")) && error.contains(QLatin1String(".csv")), qPrintable(error));
    // The refusal must come before anything is created, hidden files and folders included.
    QVERIFY(QDir(dir.path()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
}

// Takes over the three file names of the empty vault test, one per format.
void VaultExportTest::failedWriteLeavesNothing_data()
{
    emptyVault_data();
}

// A file size limit stands in for a full disk: every write beyond it fails.
void VaultExportTest::failedWriteLeavesNothing()
{
    QFETCH(QString, name);
    QTemporaryDir dir;
    const QString path = dir.filePath(name);
    {
        // An earlier export lies at the target and must survive the failure. The block closes the
        // file before the new export starts.
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("the previous export");
    }
    // Enough entries for the output of any of the three formats to pass the 64 KiB limit set
    // below.
    const QList<WordEntry> words = manyWords(2000);
    FakePronunciation audio;
    // By default this signal ends the process when a write passes the limit. Ignored, the write
    // returns an error instead, as it would on a full disk.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft one
    // again afterwards.
    rlimit small = saved;
    small.rlim_cur = 64 * 1024;
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
    const QString error = exportTo(path, words, false, &audio);
    // Restored before the first check, since a failing QVERIFY leaves the function at once and
    // later tests would run under the limit.
    setrlimit(RLIMIT_FSIZE, &saved);
    QVERIFY2(error.startsWith(QLatin1String("Cannot write")), qPrintable(error));
    QFile old(path);
    QVERIFY(old.open(QIODevice::ReadOnly));
    QCOMPARE(old.readAll(), QByteArray("the previous export"));
    // Only the old file may remain; a partly written temporary file would show up here.
    QCOMPARE(strayFiles(dir.path(), {name}), QStringList());
}

void VaultExportTest::unwritablePathSaysSo_data()
{
    QTest::addColumn<QString>("relative");
    QTest::addRow("missing folder") << "no/such/folder/vault.apkg";
    QTest::addRow("missing folder csv") << "no/such/folder/vault.csv";
    QTest::addRow("a folder") << "folder.json";
    QTest::addRow("a folder apkg") << "folder.apkg";
}

// Covers a target whose folder doesn't exist and a target that is itself a folder. The message
// must contain the path so the user can see which one failed.
void VaultExportTest::unwritablePathSaysSo()
{
    QFETCH(QString, relative);
    QTemporaryDir dir;
    QDir(dir.path()).mkdir(QStringLiteral("folder.json"));
    QDir(dir.path()).mkdir(QStringLiteral("folder.apkg"));
    const QString path = dir.filePath(relative);
    const QString error = exportTo(path, manyWords(3));
    QVERIFY2(error.startsWith(QLatin1String("Cannot write")) && error.contains(path), qPrintable(error));
    // strayFiles() lists files only, so the two folders made above don't count.
    QCOMPARE(strayFiles(dir.path(), {}), QStringList());
}

void VaultExportTest::exportFigures_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("speak"); // 0 none, 1 a stand-in, 2 espeak-ng
    QTest::addColumn<int>("count");
    QTest::addRow("apkg, no sound") << "big.apkg" << 0 << 10'000;
    QTest::addRow("apkg, stand-in sound") << "big-sound.apkg" << 1 << 10'000;
    // Real speech costs 2-4 ms and about 27 kB a word: fewer, to spare the
    // shared machine's disk.
    QTest::addRow("apkg, espeak-ng") << "big-espeak.apkg" << 2 << 2'000;
    QTest::addRow("csv") << "big.csv" << 0 << 10'000;
    QTest::addRow("json") << "big.json" << 0 << 10'000;
}

// Prints the time and size for the record; asserts only the result.
void VaultExportTest::exportFigures()
{
    QFETCH(QString, name);
    QFETCH(int, speak);
    QFETCH(int, count);
    QTemporaryDir dir;
    QList<WordEntry> words = manyWords(count);
    // Spoken, words as a vault holds them.
    const QStringList spoken = {QStringLiteral("serendipity"), QStringLiteral("apple"), QStringLiteral("ephemeral"),
                                QStringLiteral("mellifluous"), QStringLiteral("bread"), QStringLiteral("water"),
                                QStringLiteral("ubiquitous"),  QStringLiteral("house")};
    // Eight words are repeated over the whole list. The ids still differ, so each note keeps a
    // sound of its own.
    if (speak == 2)
        for (qsizetype i = 0; i < words.size(); ++i)
            words[i].word = spoken.at(i % spoken.size());
    FakePronunciation audio;
    EspeakPronunciation espeak;
    qsizetype lastProgress = 0;
    VaultExport::Options options;
    // The casts give both branches a common pointer type, which the conditional operator needs.
    options.pronunciation = speak == 1   ? static_cast<PronunciationSource *>(&audio)
                            : speak == 2 ? static_cast<PronunciationSource *>(&espeak)
                                         : nullptr;
    // Progress may repeat a number but never go back, and the total stays the number of entries. A
    // failed check leaves only this lambda, but Qt Test still records it.
    options.progress = [&](qsizetype done, qsizetype total) {
        QVERIFY(done >= lastProgress && total == count);
        lastProgress = done;
    };
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(VaultExport::write(dir.filePath(name), words, options), QString());
    qInfo("%s: %d words in %lld ms", qPrintable(name), count, timer.elapsed());
    // The last report must have reached the end, which also proves that progress was reported at
    // all.
    QCOMPARE(lastProgress, count);
    if (name.endsWith(QLatin1String(".apkg"))) {
        Package package;
        QVERIFY(package.open(dir.filePath(name)));
        QCOMPARE(package.notes.size(), count);
        // One sound per note, even where the same word was spoken several times.
        QCOMPARE(package.media.size(), speak ? count : 0);
        qInfo("%s: %lld bytes", qPrintable(name), QFileInfo(dir.filePath(name)).size());
    }
}

// Runs without a graphical application object, so the test needs no display. The moc output is
// included below because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(VaultExportTest)
#include "tst_vaultexport.moc"
