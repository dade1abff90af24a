/*
 * Checks the translation between Firestore's typed JSON values and QVariant in both directions.
 * Table rows feed one wire object at a time to decode and compare type as well as value, or feed a
 * QVariant to encode and compare the JSON text. The round-trip tests send the output of one
 * direction through the other. A refused value is expected as an empty optional, while
 * decodeFields leaves out an unreadable entry and keeps the rest. The tests share no state, so
 * each can run alone.
 */
#include "firestorevalue.h"

#include <QtTest>

#include <cmath>
#include <limits>

using namespace quorvi;

namespace {

// `text` has to be a valid JSON object: for anything else QJsonDocument yields an empty object,
// which decode refuses as a value without a kind.
QJsonObject json(const char *text)
{
    return QJsonDocument::fromJson(text).object();
}

} // namespace

class FirestoreValueTest : public QObject
{
    Q_OBJECT
private slots:
    void decodes_data();
    void decodes();
    void refusesMalformed_data();
    void refusesMalformed();
    void encodes_data();
    void encodes();
    void roundTripsADocument();
    void timestampsRoundTrip_data();
    void timestampsRoundTrip();
    void specialDoubles();
    void deepNestingIsRefused();
    void fieldsSkipUnreadableValues();
};

// The type of each expected QVariant counts as much as its value, which is why integers are
// spelled fromValue<qint64> and not left as plain int.
void FirestoreValueTest::decodes_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QVariant>("expected");
    // Firestore writes 64-bit integers as strings, because a JSON number read as a double is exact
    // only up to 2^53. A plain number, as in the next row, is accepted too.
    QTest::addRow("integer string") << QByteArray(R"({"integerValue":"1741500000000"})")
                                    << QVariant::fromValue<qint64>(1741500000000);
    QTest::addRow("integer number") << QByteArray(R"({"integerValue":42})") << QVariant::fromValue<qint64>(42);
    // This is -2^63. Its magnitude does not fit a positive qint64, so parsing the digits first and
    // negating afterwards would fail here.
    QTest::addRow("integer min") << QByteArray(R"({"integerValue":"-9223372036854775808"})")
                                 << QVariant::fromValue<qint64>(std::numeric_limits<qint64>::min());
    QTest::addRow("double") << QByteArray(R"({"doubleValue":1.5})") << QVariant(1.5);
    QTest::addRow("double string") << QByteArray(R"({"doubleValue":"2.5"})") << QVariant(2.5);
    QTest::addRow("bool") << QByteArray(R"({"booleanValue":true})") << QVariant(true);
    QTest::addRow("string") << QByteArray(R"({"stringValue":"apple"})") << QVariant(QStringLiteral("apple"));
    QTest::addRow("empty string") << QByteArray(R"({"stringValue":""})") << QVariant(QString(""));
    // fromValue(nullptr) is a valid QVariant holding a null pointer type. It differs from a
    // default QVariant, whose type is invalid, so a decoded null can be told from no value.
    QTest::addRow("null") << QByteArray(R"({"nullValue":null})") << QVariant::fromValue(nullptr);
    QTest::addRow("NULL_VALUE") << QByteArray(R"({"nullValue":"NULL_VALUE"})") << QVariant::fromValue(nullptr);
    // An empty array may come without its "values" key, and an empty map without "fields"; both
    // must decode to an empty container, not to a refusal.
    QTest::addRow("empty array") << QByteArray(R"({"arrayValue":{}})") << QVariant(QVariantList{});
    QTest::addRow("array") << QByteArray(R"({"arrayValue":{"values":[{"stringValue":"a"},{"integerValue":"1"}]}})")
                           << QVariant(QVariantList{QStringLiteral("a"), QVariant::fromValue<qint64>(1)});
    QTest::addRow("empty map") << QByteArray(R"({"mapValue":{}})") << QVariant(QVariantMap{});
    QTest::addRow("map") << QByteArray(R"({"mapValue":{"fields":{"k":{"booleanValue":false}}}})")
                         << QVariant(QVariantMap{{QStringLiteral("k"), false}});
    QTest::addRow("bytes") << QByteArray(R"({"bytesValue":"aGk="})") << QVariant(QByteArray("hi"));
    QTest::addRow("reference") << QByteArray(R"({"referenceValue":"projects/p/databases/d/documents/c/x"})")
                               << QVariant(QStringLiteral("projects/p/databases/d/documents/c/x"));
    QTest::addRow("timestamp") << QByteArray(R"({"timestampValue":"2025-03-09T12:00:00.123Z"})")
                               << QVariant(QDateTime(QDate(2025, 3, 9), QTime(12, 0, 0, 123), Qt::UTC));
    // 14:00 at +02:00 is 12:00 UTC, so this row expects the same instant as the one above.
    QTest::addRow("timestamp with offset") << QByteArray(R"({"timestampValue":"2025-03-09T14:00:00.123+02:00"})")
                                           << QVariant(QDateTime(QDate(2025, 3, 9), QTime(12, 0, 0, 123), Qt::UTC));
    // This row and the next are the two ends of the accepted range, years 1 to 9999 in UTC.
    QTest::addRow("first timestamp") << QByteArray(R"({"timestampValue":"0001-01-01T00:00:00Z"})")
                                     << QVariant(QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC));
    QTest::addRow("last timestamp") << QByteArray(R"({"timestampValue":"9999-12-31T23:59:59.999Z"})")
                                    << QVariant(QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59, 999), Qt::UTC));
}

void FirestoreValueTest::decodes()
{
    QFETCH(QByteArray, input);
    QFETCH(QVariant, expected);
    const auto decoded = FirestoreValue::decode(QJsonDocument::fromJson(input).object());
    QVERIFY(decoded.has_value());
    // QVariant's == converts between numeric types, so an int 42 would equal a qint64 42.
    // Comparing the type first catches a decoder that returns the wrong one.
    QCOMPARE(decoded->typeId(), expected.typeId());
    QCOMPARE(*decoded, expected);
}

void FirestoreValueTest::refusesMalformed_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addRow("no kind") << QByteArray("{}");
    // With two kinds the result would depend on which key is looked at first, so neither is taken.
    QTest::addRow("two kinds") << QByteArray(R"({"stringValue":"a","booleanValue":true})");
    QTest::addRow("unknown kind") << QByteArray(R"({"geoPointValue":{}})");
    QTest::addRow("integer words") << QByteArray(R"({"integerValue":"twelve"})");
    // 2^63, one more than the largest qint64, 9223372036854775807.
    QTest::addRow("integer overflow") << QByteArray(R"({"integerValue":"9223372036854775808"})");
    QTest::addRow("integer fraction") << QByteArray(R"({"integerValue":1.5})");
    // 1e300 is a whole number, so a check for fractions alone would let it through to a cast that
    // cannot hold it.
    QTest::addRow("integer huge number") << QByteArray(R"({"integerValue":1e300})");
    QTest::addRow("bool as string") << QByteArray(R"({"booleanValue":"true"})");
    QTest::addRow("string as number") << QByteArray(R"({"stringValue":5})");
    QTest::addRow("null as string") << QByteArray(R"({"nullValue":"nothing"})");
    QTest::addRow("array not object") << QByteArray(R"({"arrayValue":[]})");
    QTest::addRow("values not array") << QByteArray(R"({"arrayValue":{"values":{}}})");
    // One bad element refuses the whole array; dropping it would shift the positions of the
    // others.
    QTest::addRow("bad element") << QByteArray(R"({"arrayValue":{"values":[{"stringValue":1}]}})");
    QTest::addRow("fields not object") << QByteArray(R"({"mapValue":{"fields":[]}})");
    QTest::addRow("bad base64") << QByteArray(R"({"bytesValue":"!!!"})");
    QTest::addRow("bad timestamp") << QByteArray(R"({"timestampValue":"yesterday"})");
    // Their UTC instants fall outside years 1 to 9999.
    QTest::addRow("timestamp after 9999") << QByteArray(R"({"timestampValue":"9999-12-31T23:59:59.999-01:00"})");
    // Midnight at +01:00 is 23:00 UTC on the day before 0001-01-01. The row above lands at
    // 00:59:59.999 UTC on the first day of year 10000.
    QTest::addRow("timestamp before 1") << QByteArray(R"({"timestampValue":"0001-01-01T00:00:00+01:00"})");
}

void FirestoreValueTest::refusesMalformed()
{
    QFETCH(QByteArray, input);
    QVERIFY(!FirestoreValue::decode(QJsonDocument::fromJson(input).object()).has_value());
}

void FirestoreValueTest::encodes_data()
{
    QTest::addColumn<QVariant>("input");
    QTest::addColumn<QByteArray>("expected");
    QTest::addRow("qint64") << QVariant::fromValue<qint64>(1741500000000)
                            << QByteArray(R"({"integerValue":"1741500000000"})");
    // A plain int takes the same string form as a qint64, so callers need not widen it first.
    QTest::addRow("int") << QVariant(7) << QByteArray(R"({"integerValue":"7"})");
    QTest::addRow("double") << QVariant(0.25) << QByteArray(R"({"doubleValue":0.25})");
    QTest::addRow("bool") << QVariant(false) << QByteArray(R"({"booleanValue":false})");
    QTest::addRow("string") << QVariant(QStringLiteral("Mongolian")) << QByteArray(R"({"stringValue":"Mongolian"})");
    QTest::addRow("null") << QVariant::fromValue(nullptr) << QByteArray(R"({"nullValue":null})");
    // A default QVariant is written as null and would be read back as a null pointer value, so
    // this case does not return to its exact starting type.
    QTest::addRow("invalid is null") << QVariant() << QByteArray(R"({"nullValue":null})");
    QTest::addRow("string list") << QVariant(QStringList{QStringLiteral("a"), QStringLiteral("b")})
                                 << QByteArray(
                                        R"({"arrayValue":{"values":[{"stringValue":"a"},{"stringValue":"b"}]}})");
    // The "values" key is left out for an empty list, the same form the "empty array" row decodes.
    QTest::addRow("empty list") << QVariant(QStringList{}) << QByteArray(R"({"arrayValue":{}})");
    QTest::addRow("map") << QVariant(QVariantMap{{QStringLiteral("n"), 1}})
                         << QByteArray(R"({"mapValue":{"fields":{"n":{"integerValue":"1"}}}})");
}

void FirestoreValueTest::encodes()
{
    QFETCH(QVariant, input);
    QFETCH(QByteArray, expected);
    // The text can be compared directly because each object in these rows has a single key, so key
    // order plays no part.
    QCOMPARE(QJsonDocument(FirestoreValue::encode(input)).toJson(QJsonDocument::Compact), expected);
}

void FirestoreValueTest::roundTripsADocument()
{
    const QVariantMap fields{{QStringLiteral("word"), QStringLiteral("ephemeral")},
                             {QStringLiteral("createdAt"), QVariant::fromValue<qint64>(1741500000000)},
                             {QStringLiteral("tags"), QVariantList{QStringLiteral("x")}},
                             {QStringLiteral("nested"), QVariantMap{{QStringLiteral("ok"), true}}},
                             {QStringLiteral("nothing"), QVariant::fromValue(nullptr)}};
    // decodeFields skips what it cannot read, so a field encoded wrongly shows up here as a
    // missing key rather than as an error.
    QCOMPARE(FirestoreValue::decodeFields(FirestoreValue::encodeFields(fields)), fields);
}

void FirestoreValueTest::timestampsRoundTrip_data()
{
    QTest::addColumn<QByteArray>("input");
    // 01:00:00.5 at +05:30 is 19:30:00.5 UTC on 8 March: the day changes, and the single fraction
    // digit means 500 ms.
    QTest::addRow("offset") << QByteArray(R"({"timestampValue":"2025-03-09T01:00:00.5+05:30"})");
    QTest::addRow("first") << QByteArray(R"({"timestampValue":"0001-01-01T00:00:00Z"})");
    QTest::addRow("last") << QByteArray(R"({"timestampValue":"9999-12-31T23:59:59.999Z"})");
    // With +01:00 this is 22:59:59.999 UTC, still inside the range, unlike the refused row with
    // -01:00.
    QTest::addRow("last by offset") << QByteArray(R"({"timestampValue":"9999-12-31T23:59:59.999+01:00"})");
}

// Every timestamp that is read can be written back as the same instant.
void FirestoreValueTest::timestampsRoundTrip()
{
    QFETCH(QByteArray, input);
    const auto decoded = FirestoreValue::decode(QJsonDocument::fromJson(input).object());
    QVERIFY(decoded.has_value());
    const auto back = FirestoreValue::decode(FirestoreValue::encode(*decoded));
    QVERIFY2(back.has_value(), QJsonDocument(FirestoreValue::encode(*decoded)).toJson().constData());
    // QDateTime equality compares instants, so the offset may be written differently as long as
    // the moment is the same.
    QCOMPARE(back->toDateTime(), decoded->toDateTime());
}

void FirestoreValueTest::specialDoubles()
{
    // JSON numbers have no form for NaN or the infinities, so these three need a representation
    // that ordinary doubles do not.
    const double values[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity()};
    for (double value : values) {
        const auto back = FirestoreValue::decode(FirestoreValue::encode(value));
        QVERIFY(back.has_value());
        // NaN does not equal itself, so it is recognised by isnan; the infinities compare
        // normally.
        if (std::isnan(value))
            QVERIFY(std::isnan(back->toDouble()));
        else
            QCOMPARE(back->toDouble(), value);
    }
}

void FirestoreValueTest::deepNestingIsRefused()
{
    QJsonObject value = json(R"({"stringValue":"leaf"})");
    // Each pass wraps the value in one more array, from the leaf outwards. The leaf and each
    // wrapper are well formed, so depth is the only reason for refusal; the extra 5 puts it
    // clearly past the limit.
    for (int i = 0; i < FirestoreValue::kMaxDepth + 5; ++i)
        value = QJsonObject{{QStringLiteral("arrayValue"), QJsonObject{{QStringLiteral("values"), QJsonArray{value}}}}};
    QVERIFY(!FirestoreValue::decode(value).has_value());
}

void FirestoreValueTest::fieldsSkipUnreadableValues()
{
    // "bad" is an object with an unreadable integer and "worse" is no object at all. Both
    // disappear from the result without affecting "good".
    const QVariantMap fields =
        FirestoreValue::decodeFields(json(R"({"good":{"stringValue":"a"},"bad":{"integerValue":"x"},"worse":7})"));
    QCOMPARE(fields, (QVariantMap{{QStringLiteral("good"), QStringLiteral("a")}}));
}

QTEST_GUILESS_MAIN(FirestoreValueTest)
#include "tst_firestorevalue.moc"
