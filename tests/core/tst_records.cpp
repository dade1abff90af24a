/*
 * Checks the records a looked-up word passes through, without network or storage. A JSON answer is
 * decoded into a DefinitionResponse, which becomes a WordEntry, which is written to and read from
 * a document map; a PracticeQueue then picks from such entries the one to practise next. The two
 * ways in differ in strictness: JSON of the wrong shape throws a DecodeError, while a bad value in
 * a document falls back to a default and leaves the rest of the word intact. Times are in
 * milliseconds since the epoch.
 */
#include "cachedlookup.h"
#include "definitionresponse.h"
#include "errors.h"
#include "practicequeue.h"
#include "wordentry.h"

#include <QDateTime>
#include <QTest>

#include <limits>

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
    void reviewRoundTripsThroughTheDocument();
    void reviewReadBackIsLenient_data();
    void reviewReadBackIsLenient();
    void practiceQueueOrder();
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
    // An explicit null counts as a missing key, unlike a value of another wrong type, which
    // decodeFailures expects to be refused.
    QTest::addRow("null is absent") << QByteArray(R"({"word":"apple","phonetic":null})") << "apple"
                                    << "<absent>"
                                    << "<absent>";
    QTest::addRow("extra keys ignored") << QByteArray(
                                               R"({"word":"Apple","definition":"a fruit","rank":3,"nested":{"a":[1]}})")
                                        << "Apple"
                                        << "<absent>"
                                        << "a fruit";
    // Decoding keeps spaces and capitals as sent. Lowercasing happens later, in
    // WordEntry::fromResponse.
    QTest::addRow("no normalisation") << QByteArray(R"({"word":"  Apple ","phonetic":"/ˈæp.əl/"})") << "  Apple "
                                      << "/ˈæp.əl/"
                                      << "<absent>";
    // Present but empty differs from absent, which is why the table needs a marker for absent.
    // Even the required word may be empty.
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
    // No row sets these six, so a value in one of them would mean that a key had landed in the
    // wrong field.
    QVERIFY(!r.sourceLanguage && !r.targetLanguage && !r.partOfSpeech && !r.translation && !r.example && !r.mnemonic);
}

void RecordsTest::decodeFailures_data()
{
    QTest::addColumn<QByteArray>("json");
    // The word is the one required key, and null does not satisfy it.
    QTest::addRow("no word") << QByteArray(R"({"phonetic":"x"})");
    QTest::addRow("word null") << QByteArray(R"({"word":null})");
    QTest::addRow("word number") << QByteArray(R"({"word":42})");
    // One optional field of the wrong type fails the whole answer instead of being dropped.
    QTest::addRow("optional not a string") << QByteArray(R"({"word":"a","example":["x"]})");
    QTest::addRow("optional bool") << QByteArray(R"({"word":"a","mnemonic":false})");
    // The root must be an object, even if an array holds a valid one.
    QTest::addRow("array") << QByteArray(R"([{"word":"a"}])");
    QTest::addRow("truncated") << QByteArray(R"({"word":"a")");
    QTest::addRow("empty") << QByteArray();
    // The length is given because the data contains a zero byte, at which the constructor would
    // otherwise stop.
    QTest::addRow("binary") << QByteArray("\xff\xfe\x00\x01", 4);
    QTest::addRow("html") << QByteArray("<html>502 Bad Gateway</html>");
    // 100000 brackets that are never closed: the parser has to give up with an error and not run
    // out of stack.
    QTest::addRow("huge nesting") << QByteArray(100000, '[');
}

void RecordsTest::decodeFailures()
{
    QFETCH(QByteArray, json);
    try {
        // The result is not used, since the exception is what counts. An exception of another type
        // would pass the catch below and fail the test.
        DefinitionResponse::fromJson(json);
        QFAIL("decoded");
    } catch (const DecodeError &e) {
        QVERIFY(!e.description().isEmpty());
    }
}

void RecordsTest::encodeWritesWordThenPresentFieldsInOrder()
{
    // The fields are set in a different order from the one expected: mnemonic comes second here
    // and last in the output. Fields without a value, such as definition, are left out and not
    // written as null.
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
    // Covers what JSON must escape (quote, newline, backslash) and an emoji, which takes two
    // UTF-16 units.
    r.word = QStringLiteral("\"quoted\"\n\\ ünïcödé 😀");
    r.definition = QStringLiteral("tab\there");
    // Comparing whole objects also shows that fields that were absent stay absent.
    QCOMPARE(DefinitionResponse::fromJson(r.toJson()), r);
}

void RecordsTest::entryFromResponse()
{
    DefinitionResponse r;
    r.word = QStringLiteral("ApPlE");
    r.definition = QStringLiteral("a fruit");
    // The creation time is taken inside fromResponse, so it can only be bracketed by one clock
    // reading before the call and one after.
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    const WordEntry e = WordEntry::fromResponse(r, QStringLiteral("uid-1"), QStringLiteral("French"));
    const qint64 after = QDateTime::currentMSecsSinceEpoch();
    // A new entry has no id; it is given one from outside, as fromDocument does.
    QVERIFY(!e.id);
    QCOMPARE(e.word, QStringLiteral("apple"));
    QCOMPARE(e.definition, QStringLiteral("a fruit"));
    // What the answer lacks becomes an empty string in the entry, so the difference between absent
    // and empty ends here.
    QCOMPARE(e.phonetic, QString());
    QCOMPARE(e.partOfSpeech, QString());
    QCOMPARE(e.translation, QString());
    QCOMPARE(e.example, QString());
    QCOMPARE(e.mnemonic, QString());
    // English is the fallback when the answer names no source language. The last check shows that
    // a language it does name is kept.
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
    // The caller's target language wins over the one in the answer: German came back, but Russian
    // was passed in and stays.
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
    // A capital sigma at the end of a word takes the final form, but one standing alone takes the
    // ordinary one. The result depends on the neighbouring letters, so lowering one character at a
    // time would not do.
    QTest::addRow("greek final sigma") << "ΟΔΟΣ ΣΑΣ Σ"
                                       << "οδος σας σ";
    // Dotted capital I lowercases to i plus a combining dot, in every locale.
    QTest::addRow("dotted I") << "İSTANBUL" << QStringLiteral("i\u0307stanbul");
    // The test runs under a Turkish default locale, in which lowercasing by locale would give a
    // dotless first letter.
    QTest::addRow("dotless I stays Latin") << "IRMAK"
                                           << "irmak";
    QTest::addRow("cyrillic") << "ЯБЛОКО"
                              << "яблоко";
    // This letter takes two UTF-16 units, so lowering unit by unit would leave it unchanged.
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
    // Run without and with an id, because the id must stay out of the map in both cases:
    // fromDocument takes it as a separate argument.
    for (const bool withId : {false, true}) {
        if (withId)
            e.id = QStringLiteral("doc123");
        const QVariantMap doc = e.toDocument();
        // Ten strings, five integers and the tags make 16. The key for a review is added only when
        // there is one.
        QCOMPARE(doc.size(), 16);
        QVERIFY(!doc.contains(QStringLiteral("id")));
        const QStringList strings{"word",    "phonetic", "partOfSpeech",   "definition",     "translation",
                                  "example", "mnemonic", "sourceLanguage", "targetLanguage", "userId"};
        for (const QString &key : strings)
            QCOMPARE(doc.value(key).typeId(), QMetaType::QString);
        // The exact type matters: a counter stored as a plain int would fail here, although its
        // value is the same.
        for (const char *key : {"mastery", "createdAt", "practiceCount", "correctCount", "incorrectCount"})
            QCOMPARE(doc.value(QLatin1String(key)).typeId(), QMetaType::LongLong);
        QCOMPARE(doc.value(QStringLiteral("tags")).typeId(), QMetaType::QStringList);
    }
    // What goes out comes back.
    e.tags = QStringList{QStringLiteral("fruit")};
    e.mastery = 3;
    // The id must be the one set in the last pass of the loop, or the entries would differ in that
    // field.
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

    // Each missing key takes its default: empty text, zero or an empty list.
    QTest::addRow("empty document") << QVariantMap() << "" << qint64(0) << qint64(0) << QStringList();
    // Values are not converted between types, so the text "5" gives mastery 0 and not 5. The same
    // goes for the number 7 as a word and for 1.5 as createdAt.
    QTest::addRow("mastery as string") << QVariantMap{{"word", "apple"}, {"mastery", "5"}} << "apple" << qint64(0)
                                       << qint64(0) << QStringList();
    QTest::addRow("tags as single string")
        << QVariantMap{{"tags", "fruit"}} << "" << qint64(0) << qint64(0) << QStringList();
    // One element that is not a string empties the whole list; "a" is not kept on its own.
    QTest::addRow("tags with a number") << QVariantMap{{"tags", QVariantList{"a", 1}}} << "" << qint64(0) << qint64(0)
                                        << QStringList();
    QTest::addRow("tags as variant list of strings")
        << QVariantMap{{"tags", QVariantList{"a", "b"}}} << "" << qint64(0) << qint64(0) << QStringList{"a", "b"};
    QTest::addRow("word as number") << QVariantMap{{"word", 7}} << "" << qint64(0) << qint64(0) << QStringList();
    QTest::addRow("createdAt as double") << QVariantMap{{"createdAt", 1.5}} << "" << qint64(0) << qint64(0)
                                         << QStringList();
    // Too large for 32 bits, so this row fails if the value passes through an int on the way.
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
    // The id comes from the argument, whatever the map holds.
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
    // The same response made twice gives two ids, so the id cannot be derived from the content.
    QVERIFY(a.id != b.id);
    QVERIFY(!a.id.isNull());
    QVERIFY(a.timestamp >= before && a.timestamp <= QDateTime::currentDateTime());
}

void RecordsTest::reviewRoundTripsThroughTheDocument()
{
    WordEntry e;
    e.word = QStringLiteral("harbour");
    // Nearly every field gets a value other than its neighbours', so two fields swapped in writing
    // or reading would show in the final comparison.
    ReviewCard card;
    card.state = ReviewState::Relearning;
    card.stability = 3.25;
    card.difficulty = 7.5;
    card.due = 1'741'521'600'123;
    card.lastReview = 1'741'520'000'000;
    card.reps = 9;
    card.lapses = 2;
    card.step = 1;
    card.scheduledDays = 0;
    e.review = card;
    const QVariantMap doc = e.toDocument();
    // The usual 16 keys and the review, which is a nested map under a single key.
    QCOMPARE(doc.size(), 17);
    const QVariantMap review = doc.value(QStringLiteral("review")).toMap();
    // The state is stored by name and not as a number, so these names are part of the stored
    // format: renaming one would make existing reviews unreadable.
    QCOMPARE(review.value(QStringLiteral("state")), QVariant(QStringLiteral("Relearning")));
    QCOMPARE(review.value(QStringLiteral("due")).typeId(), QMetaType::LongLong);
    QCOMPARE(review.value(QStringLiteral("stability")).typeId(), QMetaType::Double);
    QCOMPARE(WordEntry::fromDocument(QStringLiteral("id"), doc).review, std::optional<ReviewCard>(card));
    // A word never practised has no review, and practises as a new card.
    e.review.reset();
    QVERIFY(!e.toDocument().contains(QStringLiteral("review")));
    // Callers of reviewCard() need not check for a missing review, since they get a default card.
    QCOMPARE(e.reviewCard(), ReviewCard{});
}

void RecordsTest::reviewReadBackIsLenient_data()
{
    QTest::addColumn<QVariant>("review");
    QTest::addColumn<bool>("kept");
    // Holds five of the keys a full card is written with. The others, such as lapses and step, may
    // be missing without the review being dropped.
    const QVariantMap good{{QStringLiteral("state"), QStringLiteral("Review")},
                           {QStringLiteral("stability"), 12.5},
                           {QStringLiteral("difficulty"), 5.0},
                           {QStringLiteral("due"), qint64(2000)},
                           {QStringLiteral("reps"), qint64(3)}};
    // Copies the good map and replaces one key, so a row fails or passes because of that value
    // alone.
    auto with = [&good](const char *key, const QVariant &value) {
        QVariantMap map = good;
        map.insert(QLatin1String(key), value);
        return QVariant(map);
    };
    QTest::addRow("good") << QVariant(good) << true;
    // An integer is accepted for a double, though not the other way round: createdAt given as 1.5
    // is read as 0.
    QTest::addRow("integers where doubles go") << with("stability", qint64(12)) << true;
    QTest::addRow("not a map") << QVariant(QStringLiteral("Review")) << false;
    QTest::addRow("no state") << QVariant(QVariantMap{{QStringLiteral("stability"), 1.0}}) << false;
    // State names match by case: "Review" is known and "review" is not.
    QTest::addRow("unknown state") << with("state", QStringLiteral("review")) << false;
    QTest::addRow("state not a string") << with("state", qint64(2)) << false;
    // Stability must be above zero. NaN has a row of its own because a test such as "stability <=
    // 0" is false for it and would let it through.
    QTest::addRow("zero stability") << with("stability", 0.0) << false;
    QTest::addRow("NaN stability") << with("stability", std::numeric_limits<double>::quiet_NaN()) << false;
    QTest::addRow("difficulty out of range") << with("difficulty", 11.0) << false;
    QTest::addRow("stability a string") << with("stability", QStringLiteral("12")) << false;
    // A bad count is corrected and the review kept, whereas a bad state, stability or difficulty
    // drops the review.
    QTest::addRow("negative reps kept as 0") << with("reps", qint64(-5)) << true;
    // Stability and difficulty are needed only once a card has left the New state.
    QTest::addRow("a new card needs no memory")
        << QVariant(QVariantMap{{QStringLiteral("state"), QStringLiteral("New")}}) << true;
}

void RecordsTest::reviewReadBackIsLenient()
{
    QFETCH(QVariant, review);
    QFETCH(bool, kept);
    QVariantMap data{{QStringLiteral("word"), QStringLiteral("w")},
                     {QStringLiteral("practiceCount"), qint64(4)},
                     {QStringLiteral("review"), review}};
    const WordEntry e = WordEntry::fromDocument(QStringLiteral("id"), data);
    QCOMPARE(e.review.has_value(), kept);
    // What cannot be scheduled from loses nothing else of the word.
    QCOMPARE(e.practiceCount, 4);
    if (kept)
        QVERIFY(e.review->reps >= 0);
}

void RecordsTest::practiceQueueOrder()
{
    const qint64 now = 1'000'000'000'000;
    // The id equals the name, so the tests can use names where the queue looks up overrides and
    // the skipped word by id.
    const auto word = [](const char *name, qint64 createdAt, std::optional<ReviewCard> card) {
        WordEntry e;
        e.id = QString::fromLatin1(name);
        e.word = QString::fromLatin1(name);
        e.createdAt = createdAt;
        e.review = card;
        return e;
    };
    const auto card = [](ReviewState state, qint64 due) {
        ReviewCard c;
        c.state = state;
        c.stability = 2;
        c.difficulty = 5;
        c.due = due;
        c.lastReview = due - 1000;
        return c;
    };
    // Newest first, as the vault lists them.
    const QList<WordEntry> words{
        word("newest", 5, std::nullopt),
        word("review-late", 4, card(ReviewState::Review, now - 100)),
        word("review-early", 3, card(ReviewState::Review, now - 5000)),
        word("learning", 2, card(ReviewState::Learning, now - 10)),
        word("future", 1, card(ReviewState::Review, now + 60000)),
        word("oldest", 0, std::nullopt),
    };
    const auto nextOf = [&](qint64 allowance, const QHash<QString, ReviewCard> &overrides = {},
                            const QString &skip = {}) {
        // next is an index into the list passed to build(), and negative when nothing is left to
        // practise. Check it before using it.
        const PracticeQueue q = PracticeQueue::build(words, now, allowance, overrides, skip);
        return q.next < 0 ? QString() : words.at(q.next).word;
    };
    QCOMPARE(nextOf(20), QStringLiteral("learning"));
    PracticeQueue queue = PracticeQueue::build(words, now, 20);
    // One learning card, two reviews and two new words are due. "future" is not, and its due time
    // becomes nextDueAt.
    QCOMPARE(queue.dueCount, 5);
    QCOMPARE(queue.nextDueAt, now + 60000);
    // The allowance limits the new words and nothing else: three cards are due in any case, and 1
    // adds one of the two new words. A negative allowance counts as 0.
    QCOMPARE(PracticeQueue::build(words, now, 1).dueCount, 4);
    QCOMPARE(PracticeQueue::build(words, now, 0).dueCount, 3);
    QCOMPARE(PracticeQueue::build(words, now, -3).dueCount, 3);
    // Learning first, then reviews earliest due first, then the oldest new.
    QCOMPARE(nextOf(20, {}, QStringLiteral("learning")), QStringLiteral("review-early"));
    // Cards passed as overrides replace those in the list, as if the words had just been graded.
    // All three now lie in the future, which leaves the new words, and with an allowance of 0
    // nothing at all.
    QHash<QString, ReviewCard> graded{{QStringLiteral("learning"), card(ReviewState::Learning, now + 600000)},
                                      {QStringLiteral("review-early"), card(ReviewState::Review, now + 1)},
                                      {QStringLiteral("review-late"), card(ReviewState::Review, now + 2)}};
    QCOMPARE(nextOf(20, graded), QStringLiteral("oldest"));
    QCOMPARE(nextOf(0, graded), QString());
    queue = PracticeQueue::build(words, now, 20, graded, QStringLiteral("oldest"));
    // The skipped word is passed over for next, yet the queue reports that it is still due, so a
    // caller can tell this from having finished.
    QVERIFY(queue.skippedStillDue);
    QCOMPARE(words.at(queue.next).word, QStringLiteral("newest"));
    // The earliest of the overridden times, now + 1, and not the now + 60000 of "future".
    QCOMPARE(queue.nextDueAt, now + 1);
    // Words without an id (not stored yet) are not practised.
    QCOMPARE(PracticeQueue::build({WordEntry{}}, now, 20).dueCount, 0);
}

QTEST_GUILESS_MAIN(RecordsTest)
#include "tst_records.moc"
