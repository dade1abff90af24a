/*
 * Checks the static helpers of FirestoreService that turn a word into a query, read user
 * statistics from a map and name a day's statistics document. The forms and stats tests are
 * table-driven: Qt Test runs the matching _data slot first and then the test once per row. The two
 * query tests compare the compact JSON text byte by byte, so a change in structure or in array
 * order shows up as a failure. No service object is constructed.
 */
#include "firestoreservice.h"

#include <QtTest>

using namespace quorvi;

class WordQueryTest : public QObject
{
    Q_OBJECT
private slots:
    void forms_data();
    void forms();
    void queryShape();
    void listenerQueryShape();
    void stats_data();
    void stats();
    void dailyStatsIdUsesTheLocalDate();
};

// The rows fix both content and order: the trimmed word in lower case, as typed, in upper case,
// then with a leading capital, each spelling listed once at its first place. "aPPle" gives four
// forms, while "apple" gives three because lower case and typed coincide.
void WordQueryTest::forms_data()
{
    QTest::addColumn<QString>("word");
    QTest::addColumn<QStringList>("forms");
    QTest::addRow("lower") << "apple" << QStringList{"apple", "APPLE", "Apple"};
    QTest::addRow("mixed") << "aPPle" << QStringList{"apple", "aPPle", "APPLE", "Apple"};
    QTest::addRow("capitalised") << "Apple" << QStringList{"apple", "Apple", "APPLE"};
    QTest::addRow("upper") << "APPLE" << QStringList{"apple", "APPLE", "Apple"};
    QTest::addRow("white space") << " \t apple\n " << QStringList{"apple", "APPLE", "Apple"};
    // The capitalised form raises the first letter of the whole phrase and lowers the rest, so
    // "New york" differs from the typed "New York" and all four forms remain.
    QTest::addRow("phrase") << "New York" << QStringList{"new york", "New York", "NEW YORK", "New york"};
    // After trimming, the four forms are the same empty string, so the result is a list with one
    // empty entry, not an empty list.
    QTest::addRow("empty") << "   " << QStringList{""};
    QTest::addRow("one letter") << "a" << QStringList{"a", "A"};
    QTest::addRow("cyrillic") << "Яблоко" << QStringList{"яблоко", "Яблоко", "ЯБЛОКО"};
    QTest::addRow("digits") << "42" << QStringList{"42"};
    // Upper-casing turns ß into SS, so this form is one character longer than the word (7 instead
    // of 6).
    QTest::addRow("sharp s") << "straße" << QStringList{"straße", "STRASSE", "Straße"};
}

void WordQueryTest::forms()
{
    QFETCH(QString, word);
    QFETCH(QStringList, forms);
    QCOMPARE(FirestoreService::wordForms(word), forms);
}

void WordQueryTest::queryShape()
{
    const QJsonObject query = FirestoreService::wordQuery(QStringLiteral(" Apple "), QStringLiteral("uid-1"));
    // QJsonObject keeps its keys sorted, which makes the text predictable: from, limit, where.
    // Arrays keep their insertion order, so the user filter must come before the word filter, and
    // the forms must follow the order that wordForms gives.
    const QByteArray expected =
        R"({"from":[{"collectionId":"words"}],"limit":1,"where":{"compositeFilter":{"filters":[)"
        R"({"fieldFilter":{"field":{"fieldPath":"userId"},"op":"EQUAL","value":{"stringValue":"uid-1"}}},)"
        R"({"fieldFilter":{"field":{"fieldPath":"word"},"op":"IN","value":{"arrayValue":{"values":[)"
        R"({"stringValue":"apple"},{"stringValue":"Apple"},{"stringValue":"APPLE"}]}}}}],"op":"AND"}}})";
    QCOMPARE(QJsonDocument(query).toJson(QJsonDocument::Compact), expected);
}

void WordQueryTest::listenerQueryShape()
{
    const QJsonObject query = FirestoreService::listenerQuery(QStringLiteral("u"));
    // With a single condition the fieldFilter stands directly under where, without a
    // compositeFilter around it. There is no limit here, and the newest words come first.
    const QByteArray expected =
        R"({"from":[{"collectionId":"words"}],)"
        R"("orderBy":[{"direction":"DESCENDING","field":{"fieldPath":"createdAt"}}],)"
        R"("where":{"fieldFilter":{"field":{"fieldPath":"userId"},"op":"EQUAL","value":{"stringValue":"u"}}}})";
    QCOMPARE(QJsonDocument(query).toJson(QJsonDocument::Compact), expected);
}

void WordQueryTest::stats_data()
{
    QTest::addColumn<QVariantMap>("data");
    QTest::addColumn<qint64>("streak");
    // An invalid QVariant in one of the next three columns means that the optional field is
    // expected to be empty.
    QTest::addColumn<QVariant>("language");
    QTest::addColumn<QVariant>("autoSave");
    QTest::addColumn<QVariant>("theme");
    QTest::addRow("empty") << QVariantMap{} << qint64(0) << QVariant() << QVariant() << QVariant();
    QTest::addRow("all") << QVariantMap{{"currentStreak", QVariant::fromValue<qint64>(5)},
                                        {"nativeLanguage", "German"},
                                        {"autoSave", false},
                                        {"theme", "dark"}}
                         << qint64(5) << QVariant("German") << QVariant(false) << QVariant("dark");
    // Each value has the wrong type although QVariant could convert some of them, such as "5" to
    // 5. The fields are expected to stay unset and the streak to stay 0.
    QTest::addRow("mistyped") << QVariantMap{{"currentStreak", "5"},
                                             {"nativeLanguage", QVariant::fromValue<qint64>(3)},
                                             {"autoSave", "false"},
                                             {"theme", true}}
                              << qint64(0) << QVariant() << QVariant() << QVariant();
    // Even a whole number counts as mistyped when it arrives as a double: 2.0 gives 0, not 2.
    QTest::addRow("double streak") << QVariantMap{{"currentStreak", 2.0}} << qint64(0) << QVariant() << QVariant()
                                   << QVariant();
}

void WordQueryTest::stats()
{
    QFETCH(QVariantMap, data);
    QFETCH(qint64, streak);
    QFETCH(QVariant, language);
    QFETCH(QVariant, autoSave);
    QFETCH(QVariant, theme);
    const UserStats stats = FirestoreService::statsFrom(data);
    QCOMPARE(stats.currentStreak, streak);
    // A failing QCOMPARE leaves the test function, so the optional is not dereferenced below when
    // it is unexpectedly empty.
    QCOMPARE(stats.nativeLanguage.has_value(), language.isValid());
    if (language.isValid())
        QCOMPARE(*stats.nativeLanguage, language.toString());
    QCOMPARE(stats.autoSave.has_value(), autoSave.isValid());
    if (autoSave.isValid())
        QCOMPARE(*stats.autoSave, autoSave.toBool());
    QCOMPARE(stats.theme.has_value(), theme.isValid());
    if (theme.isValid())
        QCOMPARE(*stats.theme, theme.toString());
}

void WordQueryTest::dailyStatsIdUsesTheLocalDate()
{
    // Adding 2 ms to 23:59:59.999 gives 00:00:00.001 on 10 March, local time. In a zone one hour
    // ahead of UTC both instants still fall on 9 March in UTC, so an id built from the UTC date
    // would fail the second comparison.
    const QDateTime beforeMidnight(QDate(2025, 3, 9), QTime(23, 59, 59, 999), Qt::LocalTime);
    QCOMPARE(FirestoreService::dailyStatsId(QStringLiteral("u1"), beforeMidnight), QStringLiteral("u1_2025-03-09"));
    QCOMPARE(FirestoreService::dailyStatsId(QStringLiteral("u1"), beforeMidnight.addMSecs(2)),
             QStringLiteral("u1_2025-03-10"));
}

QTEST_GUILESS_MAIN(WordQueryTest)
#include "tst_wordquery.moc"
