#include "cachedlookup.h"
#include "definitionresponse.h"
#include "errors.h"
#include "wordentry.h"

#include <QDateTime>
#include <QTest>

using namespace quorvi;

class RecordsTest : public QObject
{
    Q_OBJECT
private slots:
    void decode_data();
    void decode();
    void decodeFailures_data();
    void decodeFailures();
    void encodeWritesWordThenPresentFieldsInOrder();
    void encodeRoundTripsEscapes();
    void entryFromResponse();
    void entryKeepsTargetLanguagePassedIn();
    void entryLowercasesFullUnicodeWithoutTrimming_data();
    void entryLowercasesFullUnicodeWithoutTrimming();
    void documentFormHasSixteenTypedKeys();
    void documentReadBack_data();
    void documentReadBack();
    void cachedLookupIsFreshAndUnique();
};

void RecordsTest::decode_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("word");
    QTest::addColumn<QString>("phonetic"); // "<absent>" for none
    QTest::addColumn<QString>("definition");

    QTest::addRow("word only") << QByteArray(R"({"word":"apple"})") << "apple"
                               << "<absent>"
                               << "<absent>";
    QTest::addRow("null is absent") << QByteArray(R"({"word":"apple","phonetic":null})") << "apple"
                                    << "<absent>"
                                    << "<absent>";
    QTest::addRow("extra keys ignored") << QByteArray(
                                               R"({"word":"Apple","definition":"a fruit","rank":3,"nested":{"a":[1]}})")
                                        << "Apple"
                                        << "<absent>"
                                        << "a fruit";
    QTest::addRow("no normalisation") << QByteArray(R"({"word":"  Apple ","phonetic":"/ˈæp.əl/"})") << "  Apple "
                                      << "/ˈæp.əl/"
                                      << "<absent>";
    QTest::addRow("empty strings stay present") << QByteArray(R"({"word":"","phonetic":""})") << ""
                                                << ""
                                                << "<absent>";
}

void RecordsTest::decode()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, word);
    QFETCH(QString, phonetic);
    QFETCH(QString, definition);
    const auto text = [](const std::optional<QString> &v) { return v ? *v : QStringLiteral("<absent>"); };
    const DefinitionResponse r = DefinitionResponse::fromJson(json);
    QCOMPARE(r.word, word);
    QCOMPARE(text(r.phonetic), phonetic);
    QCOMPARE(text(r.definition), definition);
    QVERIFY(!r.sourceLanguage && !r.targetLanguage && !r.partOfSpeech && !r.translation && !r.example && !r.mnemonic);
}

void RecordsTest::decodeFailures_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addRow("no word") << QByteArray(R"({"phonetic":"x"})");
    QTest::addRow("word null") << QByteArray(R"({"word":null})");
    QTest::addRow("word number") << QByteArray(R"({"word":42})");
    QTest::addRow("optional not a string") << QByteArray(R"({"word":"a","example":["x"]})");
    QTest::addRow("optional bool") << QByteArray(R"({"word":"a","mnemonic":false})");
    QTest::addRow("array") << QByteArray(R"([{"word":"a"}])");
    QTest::addRow("truncated") << QByteArray(R"({"word":"a")");
    QTest::addRow("empty") << QByteArray();
    QTest::addRow("binary") << QByteArray("\xff\xfe\x00\x01", 4);
    QTest::addRow("html") << QByteArray("<html>502 Bad Gateway</html>");
    QTest::addRow("huge nesting") << QByteArray(100000, '[');
}

void RecordsTest::decodeFailures()
{
    QFETCH(QByteArray, json);
    try {
        DefinitionResponse::fromJson(json);
        QFAIL("decoded");
    } catch (const DecodeError &e) {
        QVERIFY(!e.description().isEmpty());
    }
}

void RecordsTest::encodeWritesWordThenPresentFieldsInOrder()
{
    DefinitionResponse r;
    r.word = QStringLiteral("apple");
    r.mnemonic = QStringLiteral("m");
    r.phonetic = QStringLiteral("p");
    r.sourceLanguage = QStringLiteral("English");
    r.targetLanguage = QStringLiteral("French");
    r.example = QStringLiteral("e");
    QCOMPARE(
        r.toJson(),
        QByteArray(
            R"({"word":"apple","sourceLanguage":"English","targetLanguage":"French","phonetic":"p","example":"e","mnemonic":"m"})"));
}

void RecordsTest::encodeRoundTripsEscapes()
{
    DefinitionResponse r;
    r.word = QStringLiteral("\"quoted\"\n\\ ünïcödé 😀");
    r.definition = QStringLiteral("tab\there");
    QCOMPARE(DefinitionResponse::fromJson(r.toJson()), r);
}

void RecordsTest::entryFromResponse()
{
    DefinitionResponse r;
    r.word = QStringLiteral("ApPlE");
    r.definition = QStringLiteral("a fruit");
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    const WordEntry e = WordEntry::fromResponse(r, QStringLiteral("uid-1"), QStringLiteral("French"));
    const qint64 after = QDateTime::currentMSecsSinceEpoch();
    QVERIFY(!e.id);
    QCOMPARE(e.word, QStringLiteral("apple"));
    QCOMPARE(e.definition, QStringLiteral("a fruit"));
    QCOMPARE(e.phonetic, QString());
    QCOMPARE(e.partOfSpeech, QString());
    QCOMPARE(e.translation, QString());
    QCOMPARE(e.example, QString());
    QCOMPARE(e.mnemonic, QString());
    QCOMPARE(e.sourceLanguage, QStringLiteral("English"));
    QCOMPARE(e.targetLanguage, QStringLiteral("French"));
    QCOMPARE(e.userId, QStringLiteral("uid-1"));
    QCOMPARE(e.mastery, 0);
    QVERIFY(e.tags.isEmpty());
    QCOMPARE(e.practiceCount + e.correctCount + e.incorrectCount, 0);
    QVERIFY(e.createdAt >= before && e.createdAt <= after);

    r.sourceLanguage = QStringLiteral("French");
    QCOMPARE(WordEntry::fromResponse(r, {}, {}).sourceLanguage, QStringLiteral("French"));
}

void RecordsTest::entryKeepsTargetLanguagePassedIn()
{
    DefinitionResponse r;
    r.word = QStringLiteral("apple");
    r.targetLanguage = QStringLiteral("German");
    QCOMPARE(WordEntry::fromResponse(r, QStringLiteral("u"), QStringLiteral("Russian")).targetLanguage,
             QStringLiteral("Russian"));
}

void RecordsTest::entryLowercasesFullUnicodeWithoutTrimming_data()
{
    QTest::addColumn<QString>("word");
    QTest::addColumn<QString>("expected");
    QTest::addRow("ascii") << "APPLE"
                           << "apple";
    QTest::addRow("spaces kept") << " Apple "
                                 << " apple ";
    QTest::addRow("german") << "STRASSE Ärger"
                            << "strasse ärger";
    QTest::addRow("greek final sigma") << "ΟΔΟΣ ΣΑΣ Σ"
                                       << "οδος σας σ";
    // Dotted capital I lowercases to i plus a combining dot, in every locale.
    QTest::addRow("dotted I") << "İSTANBUL" << QStringLiteral("i\u0307stanbul");
    QTest::addRow("dotless I stays Latin") << "IRMAK"
                                           << "irmak";
    QTest::addRow("cyrillic") << "ЯБЛОКО"
                              << "яблоко";
    QTest::addRow("deseret, outside the BMP") << QStringLiteral("\U00010400") << QStringLiteral("\U00010428");
}

void RecordsTest::entryLowercasesFullUnicodeWithoutTrimming()
{
    QFETCH(QString, word);
    QFETCH(QString, expected);
    // A Turkish locale must not turn I into dotless ı.
    QLocale::setDefault(QLocale(QLocale::Turkish, QLocale::Turkey));
    DefinitionResponse r;
    r.word = word;
    QCOMPARE(WordEntry::fromResponse(r, {}, {}).word, expected);
    QLocale::setDefault(QLocale::c());
}

void RecordsTest::documentFormHasSixteenTypedKeys()
{
    DefinitionResponse r;
    r.word = QStringLiteral("apple");
    WordEntry e = WordEntry::fromResponse(r, QStringLiteral("u"), QStringLiteral("French"));
    for (const bool withId : {false, true}) {
        if (withId)
            e.id = QStringLiteral("doc123");
        const QVariantMap doc = e.toDocument();
        QCOMPARE(doc.size(), 16);
        QVERIFY(!doc.contains(QStringLiteral("id")));
        const QStringList strings{"word",    "phonetic", "partOfSpeech",   "definition",     "translation",
                                  "example", "mnemonic", "sourceLanguage", "targetLanguage", "userId"};
        for (const QString &key : strings)
            QCOMPARE(doc.value(key).typeId(), QMetaType::QString);
        for (const char *key : {"mastery", "createdAt", "practiceCount", "correctCount", "incorrectCount"})
            QCOMPARE(doc.value(QLatin1String(key)).typeId(), QMetaType::LongLong);
        QCOMPARE(doc.value(QStringLiteral("tags")).typeId(), QMetaType::QStringList);
    }
    // What goes out comes back.
    e.tags = QStringList{QStringLiteral("fruit")};
    e.mastery = 3;
    WordEntry back = WordEntry::fromDocument(QStringLiteral("doc123"), e.toDocument());
    QCOMPARE(back, e);
}

void RecordsTest::documentReadBack_data()
{
    QTest::addColumn<QVariantMap>("data");
    QTest::addColumn<QString>("word");
    QTest::addColumn<qint64>("mastery");
    QTest::addColumn<qint64>("createdAt");
    QTest::addColumn<QStringList>("tags");

    QTest::addRow("empty document") << QVariantMap() << "" << qint64(0) << qint64(0) << QStringList();
    QTest::addRow("mastery as string") << QVariantMap{{"word", "apple"}, {"mastery", "5"}} << "apple" << qint64(0)
                                       << qint64(0) << QStringList();
    QTest::addRow("tags as single string")
        << QVariantMap{{"tags", "fruit"}} << "" << qint64(0) << qint64(0) << QStringList();
    QTest::addRow("tags with a number") << QVariantMap{{"tags", QVariantList{"a", 1}}} << "" << qint64(0) << qint64(0)
                                        << QStringList();
    QTest::addRow("tags as variant list of strings")
        << QVariantMap{{"tags", QVariantList{"a", "b"}}} << "" << qint64(0) << qint64(0) << QStringList{"a", "b"};
    QTest::addRow("word as number") << QVariantMap{{"word", 7}} << "" << qint64(0) << qint64(0) << QStringList();
    QTest::addRow("createdAt as double") << QVariantMap{{"createdAt", 1.5}} << "" << qint64(0) << qint64(0)
                                         << QStringList();
    QTest::addRow("big createdAt") << QVariantMap{{"createdAt", QVariant::fromValue<qint64>(1741521600123)}} << ""
                                   << qint64(0) << qint64(1741521600123) << QStringList();
    QTest::addRow("null values") << QVariantMap{{"word", QVariant::fromValue(nullptr)}, {"mastery", QVariant()}} << ""
                                 << qint64(0) << qint64(0) << QStringList();
}

void RecordsTest::documentReadBack()
{
    QFETCH(QVariantMap, data);
    QFETCH(QString, word);
    QFETCH(qint64, mastery);
    QFETCH(qint64, createdAt);
    QFETCH(QStringList, tags);
    const WordEntry e = WordEntry::fromDocument(QStringLiteral("abc"), data);
    QCOMPARE(e.id, std::optional<QString>(QStringLiteral("abc")));
    QCOMPARE(e.word, word);
    QCOMPARE(e.mastery, mastery);
    QCOMPARE(e.createdAt, createdAt);
    QCOMPARE(e.tags, tags);
    QCOMPARE(e.userId, QString());
}

void RecordsTest::cachedLookupIsFreshAndUnique()
{
    DefinitionResponse r;
    r.word = QStringLiteral("apple");
    const QDateTime before = QDateTime::currentDateTime();
    const CachedLookup a = CachedLookup::make(r);
    const CachedLookup b = CachedLookup::make(r);
    QVERIFY(!a.isSaved);
    QVERIFY(a.id != b.id);
    QVERIFY(!a.id.isNull());
    QVERIFY(a.timestamp >= before && a.timestamp <= QDateTime::currentDateTime());
}

QTEST_GUILESS_MAIN(RecordsTest)
#include "tst_records.moc"
