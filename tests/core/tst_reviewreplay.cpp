/*
 * Feeds review histories in CSV form to replayReviews and checks the JSON lines or the error text
 * that come back. Most tests build the CSV as a byte array and send it through replay(), which
 * wraps it in a QBuffer; the endless stream and the request for fuzz call replayReviews directly,
 * because they need their own device or parameters. Expected values come from reference vectors,
 * from literal text, or from running FsrsScheduler by hand. The tests share no state, so each can
 * run alone. An outcome holds either one line per review or an error with no lines.
 */
#include "fsrsvectors.h"
#include "reviewreplay.h"

#include <QBuffer>
#include <QDateTime>
#include <QRegularExpression>
#include <QTest>
#include <QTimeZone>

#include <algorithm>

using namespace quorvi;

namespace {

// QBuffer works on a non-const array that it does not own, so the input is copied first and the
// copy lives until replayReviews has returned its outcome.
ReplayOutcome replay(const QByteArray &csv)
{
    QByteArray copy = csv;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    return replayReviews(buffer);
}

// Writes UTC with three fraction digits even when they are zero: 1704164645000 gives
// 2024-01-02T03:04:05.000Z. Callers rely on that fixed .000Z ending when they swap it for a
// shorter form.
QByteArray isoTime(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs).toLatin1();
}

// A stream that never ends, as a pipe fed by something hostile would be.
class EndlessDevice : public QIODevice
{
public:
    // Opened here so that a test can hand the device straight to replayReviews.
    EndlessDevice() { open(QIODevice::ReadOnly); }
    // A sequential device has no size to ask for, so a reader can learn that the input is too
    // large only by counting what it reads.
    bool isSequential() const override { return true; }
    // Answers at once that more data is ready, so a reader that waits between reads meets neither
    // a timeout nor an end.
    bool waitForReadyRead(int) override { return true; }
    // Counts the bytes handed to QIODevice, which may read ahead into its own buffer, so this can
    // exceed what the reader has consumed.
    qint64 served = 0;

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        // This row is not the header, so a reader that judged the first line before the size would
        // report a header error instead of the size error endlessStream expects.
        static const QByteArray row = "card,2024-01-02T03:04:05Z,3\n";
        // The row is 28 bytes long and the index carries on from the bytes served before, so rows
        // join up across reads: after a first read of 30 bytes the next one starts at row[2].
        for (qint64 i = 0; i < maxSize; ++i)
            data[i] = row[(served + i) % row.size()];
        // Advanced only after the loop, which uses the old value as its starting offset.
        served += maxSize;
        return maxSize;
    }
    // QIODevice declares this pure virtual, so it must exist; -1 is the error result, and the
    // device is opened for reading only.
    qint64 writeData(const char *, qint64) override { return -1; }
};

} // namespace

// Qt Test runs each private slot as a test, except that a slot ending in _data fills the table for
// the slot it is named after. Adding a slot here is enough to add a test.
class ReviewReplayTest : public QObject
{
    Q_OBJECT
private slots:
    void replaysReferenceHistories();
    void exactLines();
    void acceptedForms_data();
    void acceptedForms();
    void refusals_data();
    void refusals();
    void oversizedFile();
    void endlessStream();
    void fuzzIsOff();
};

// Histories from the reference, interleaved by time under awkward card ids,
// come out review by review as the reference computed them.
void ReviewReplayTest::replaysReferenceHistories()
{
    // Each id tests the reading or the escaping in its own way: commas, quotes and line breaks
    // need CSV quoting, outer spaces must survive, "12" must stay a string, and "card" repeats a
    // column name.
    const QStringList ids = {QStringLiteral("plain"),
                             QStringLiteral("with, comma"),
                             QStringLiteral("say \"hi\""),
                             QStringLiteral("日本語"),
                             QStringLiteral("line\nbreak"),
                             QStringLiteral("back\\slash"),
                             QStringLiteral("  spaced  "),
                             QStringLiteral("tab\there"),
                             QStringLiteral("12"),
                             QStringLiteral("card"),
                             QStringLiteral("Ünïcødé ✓ 🙂"),
                             QStringLiteral("z")};
    // The loop below takes every seventh history, from index 0 to 77 for the twelve ids.
    // QJsonArray::at gives an undefined value past the end, which turns into an empty object
    // rather than an error.
    const QJsonArray histories =
        fsrsvectors::set(QStringLiteral("defaults")).value(QLatin1String("histories")).toArray();
    struct Expected {
        QString card;
        fsrsvectors::Review review;
    };
    QList<Expected> rows;
    for (qsizetype i = 0; i < ids.size(); ++i) {
        for (const fsrsvectors::Review &review : fsrsvectors::reviews(histories.at(i * 7).toObject()))
            rows.append({ids.at(i), review});
    }
    // Sorting by time interleaves the cards, so the replay has to keep a separate state for each
    // of them. The sort is stable, so reviews with equal times stay in the order they were
    // appended, and a card's own history is not reshuffled.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const Expected &a, const Expected &b) { return a.review.time < b.review.time; });

    QByteArray csv = "card,time,rating\r\n";
    for (qsizetype i = 0; i < rows.size(); ++i) {
        QString quoted = rows.at(i).card;
        quoted.replace(QLatin1String("\""), QLatin1String("\"\""));
        // Testing for a quote after the doubling still works, since a doubled quote is still a
        // quote. Every third row is quoted whether it needs it or not, so plain ids appear in both
        // forms.
        const bool needsQuotes = quoted.contains(QLatin1Char(',')) || quoted.contains(QLatin1Char('"')) ||
                                 quoted.contains(QLatin1Char('\n')) || i % 3 == 0;
        csv += (needsQuotes ? '"' + quoted.toUtf8() + '"' : quoted.toUtf8()) + ',';
        // The same instants written three ways.
        QByteArray time = isoTime(rows.at(i).review.time);
        // Rows with i % 3 == 0 keep the full .000Z ending. A time with a nonzero fraction matches
        // neither pattern and stays as isoTime wrote it.
        if (i % 3 == 1)
            time.replace(".000Z", "Z");
        else if (i % 3 == 2)
            time.replace(".000Z", "+00:00");
        // Records end in CRLF while the id with a line break holds a bare LF inside its quotes, so
        // both kinds of break occur in one file.
        csv += time + ',' + QByteArray::number(rows.at(i).review.rating) + "\r\n";
    }

    const ReplayOutcome outcome = replay(csv);
    QVERIFY2(outcome.error.isEmpty(), qPrintable(outcome.error));
    // One line comes out for each row and in file order, which is what lets the loop below pair
    // them by index.
    QCOMPARE(outcome.lines.size(), rows.size());
    // Keeps the test from passing on a reference set that has shrunk to little or nothing.
    QVERIFY(rows.size() > 100);
    // Checks the raw text for what is lost once the JSON is parsed: the order of the members, the
    // absence of spaces, and that a line break in a card id is escaped so that each review stays
    // on one line.
    static const QRegularExpression shape(QStringLiteral(
        R"(^\{"card":"[^\n]*","time":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(?:\.\d{3})?Z","rating":[1-4],"state":"[A-Za-z]+",)"
        R"("stability":[0-9.e+-]+,"difficulty":[0-9.e+-]+,"due":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(?:\.\d{3})?Z","scheduledDays":\d+\}$)"));
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const QByteArray &line = outcome.lines.at(i);
        QVERIFY2(shape.match(QString::fromUtf8(line)).hasMatch(), line);
        // Parsing undoes the JSON escaping, so the card can be compared with the id as it was
        // before CSV quoting.
        const QJsonObject object = QJsonDocument::fromJson(line).object();
        const fsrsvectors::Review &expected = rows.at(i).review;
        QCOMPARE(object.value(QLatin1String("card")).toString(), rows.at(i).card);
        // Whichever of the three input forms was used, a whole second comes out without its
        // fraction.
        QCOMPARE(object.value(QLatin1String("time")).toString().toLatin1(),
                 isoTime(expected.time).replace(".000Z", "Z"));
        QCOMPARE(object.value(QLatin1String("rating")).toInt(), expected.rating);
        QCOMPARE(object.value(QLatin1String("state")).toString(), reviewStateName(expected.card.state));
        // Stability and difficulty are decimals and may differ from the reference by less than
        // 0.0001; state, due time and days must match exactly.
        QVERIFY2(std::abs(object.value(QLatin1String("stability")).toDouble() - expected.card.stability) < 1e-4, line);
        QVERIFY2(std::abs(object.value(QLatin1String("difficulty")).toDouble() - expected.card.difficulty) < 1e-4,
                 line);
        QCOMPARE(object.value(QLatin1String("due")).toString().toLatin1(),
                 isoTime(expected.card.due).replace(".000Z", "Z"));
        QCOMPARE(object.value(QLatin1String("scheduledDays")).toInteger(), expected.card.scheduledDays);
    }
}

// Pins the output byte for byte, including the number of digits and a whole number written as 1
// rather than 1.0. The first review is due ten minutes later with 0 scheduled days; the second, 30
// hours after it, moves to Review and is due 12 days on, from 3 to 15 January at the same time of
// day.
void ReviewReplayTest::exactLines()
{
    const ReplayOutcome outcome = replay("card,time,rating\n"
                                         "a,2024-01-02T03:04:05Z,3\n"
                                         "a,2024-01-03T09:04:05Z,4\n");
    QVERIFY2(outcome.error.isEmpty(), qPrintable(outcome.error));
    QCOMPARE(outcome.lines,
             (QList<QByteArray>{
                 R"({"card":"a","time":"2024-01-02T03:04:05Z","rating":3,"state":"Learning","stability":2.3065,)"
                 R"("difficulty":2.11810397,"due":"2024-01-02T03:14:05Z","scheduledDays":0})",
                 R"({"card":"a","time":"2024-01-03T09:04:05Z","rating":4,"state":"Review","stability":11.6874828,)"
                 R"("difficulty":1,"due":"2024-01-15T09:04:05Z","scheduledDays":12})"}));
}

void ReviewReplayTest::acceptedForms_data()
{
    // The card column holds the expected JSON text with its surrounding quotes and escapes, not
    // the bare id.
    QTest::addColumn<QByteArray>("csv");
    QTest::addColumn<QByteArray>("card");
    QTest::addColumn<QByteArray>("time");
    // Has no line break of its own, so the rows that append nothing after it also cover a file
    // that stops without a final newline.
    const QByteArray row = ",2024-01-02T03:04:05Z,3";
    QTest::addRow("no final newline") << "card,time,rating\na" + row << QByteArray(R"("a")")
                                      << QByteArray("2024-01-02T03:04:05Z");
    QTest::addRow("CRLF") << "card,time,rating\r\na" + row + "\r\n"
                          << QByteArray(R"("a")") << QByteArray("2024-01-02T03:04:05Z");
    // The literal is split after the mark because a hex escape takes in every hex digit that
    // follows: joined to "card", \xBF would swallow the c and the a.
    QTest::addRow("byte order mark") << "\xEF\xBB\xBF"
                                        "card,time,rating\na" +
                                            row + "\n"
                                     << QByteArray(R"("a")") << QByteArray("2024-01-02T03:04:05Z");
    QTest::addRow("blank line before the header")
        << "\ncard,time,rating\na" + row << QByteArray(R"("a")") << QByteArray("2024-01-02T03:04:05Z");
    QTest::addRow("blank lines") << "card,time,rating\n\na" + row + "\n\n\n"
                                 << QByteArray(R"("a")") << QByteArray("2024-01-02T03:04:05Z");
    // A fraction that is not zero is padded to three digits, so .5 becomes .500.
    QTest::addRow("fraction of a second") << QByteArray("card,time,rating\na,2024-01-02T03:04:05.5Z,3\n")
                                          << QByteArray(R"("a")") << QByteArray("2024-01-02T03:04:05.500Z");
    // Digits beyond the millisecond are accepted but not kept. This value gives .123 whether it is
    // cut or rounded.
    QTest::addRow("nanoseconds") << QByteArray("card,time,rating\na,2024-01-02T03:04:05.123456789Z,3\n")
                                 << QByteArray(R"("a")") << QByteArray("2024-01-02T03:04:05.123Z");
    QTest::addRow("+00:00") << QByteArray("card,time,rating\na,2024-01-02T03:04:05+00:00,3\n") << QByteArray(R"("a")")
                            << QByteArray("2024-01-02T03:04:05Z");
    QTest::addRow("leap day") << QByteArray("card,time,rating\na,2024-02-29T23:59:59Z,3\n") << QByteArray(R"("a")")
                              << QByteArray("2024-02-29T23:59:59Z");
    // Spaces are trimmed from the time and the rating but not from the card, as the id "  spaced
    // " in the reference test shows.
    QTest::addRow("spaces around time and rating") << QByteArray("card,time,rating\na, 2024-01-02T03:04:05Z , 3 \n")
                                                   << QByteArray(R"("a")") << QByteArray("2024-01-02T03:04:05Z");
    QTest::addRow("quoted") << "card,time,rating\n\"a\"" + row << QByteArray(R"("a")")
                            << QByteArray("2024-01-02T03:04:05Z");
    // Inside quotes a doubled quote stands for one, so the field reads x, "y" and JSON then
    // escapes each quote with a backslash.
    QTest::addRow("quoted comma and quotes") << "card,time,rating\n\"x, \"\"y\"\"\"" + row
                                             << QByteArray(R"("x, \"y\"")") << QByteArray("2024-01-02T03:04:05Z");
    // A CRLF inside a quoted card comes out as a single \n.
    QTest::addRow("quoted line break") << "card,time,rating\r\n\"two\r\nlines\"" + row << QByteArray(R"("two\nlines")")
                                       << QByteArray("2024-01-02T03:04:05Z");
    QTest::addRow("control characters") << QByteArray("card,time,rating\n\"a\x01\tb\\\"") + row
                                        << QByteArray(R"("a\u0001\tb\\")") << QByteArray("2024-01-02T03:04:05Z");
    QTest::addRow("UTF-8") << "card,time,rating\n\xC3\xA9t\xC3\xA9 \xF0\x9F\x99\x82" + row
                           << QByteArray("\"\xC3\xA9t\xC3\xA9 \xF0\x9F\x99\x82\"")
                           << QByteArray("2024-01-02T03:04:05Z");
}

// Forms of the same row that must all be read; the card comes out as a JSON
// string and the time in one canonical form.
void ReviewReplayTest::acceptedForms()
{
    QFETCH(QByteArray, csv);
    QFETCH(QByteArray, card);
    QFETCH(QByteArray, time);
    const ReplayOutcome outcome = replay(csv);
    QVERIFY2(outcome.error.isEmpty(), qPrintable(outcome.error));
    QCOMPARE(outcome.lines.size(), 1);
    // Each row of the table has rating 3, so this prefix can be fixed. Only the three input
    // columns are compared here; the scheduling values are left to the other tests.
    QVERIFY2(outcome.lines.first().startsWith("{\"card\":" + card + ",\"time\":\"" + time + "\",\"rating\":3,"),
             outcome.lines.first());
    QVERIFY(!QJsonDocument::fromJson(outcome.lines.first()).isNull());
}

void ReviewReplayTest::refusals_data()
{
    QTest::addColumn<QByteArray>("csv");
    QTest::addColumn<QString>("error");
    const QByteArray header = "card,time,rating\n";
    const QByteArray good = "a,2024-01-02T03:04:05Z,3\n";
    const auto rating = [&](const QByteArray &value) {
        return header + good + good + "a,2024-01-02T03:04:05Z," + value + "\n";
    };
    const auto time = [&](const QByteArray &value) { return header + "a," + value + ",3\n"; };
    const QString badRating = QStringLiteral("line 4: rating must be 1, 2, 3 or 4");
    const QString badTime = QStringLiteral("line 2: time must be ISO 8601 UTC, such as 2024-01-02T03:04:05Z");

    QTest::addRow("empty") << QByteArray() << QStringLiteral("the file is empty");
    // Blank lines are skipped before the header is looked for, so this counts as empty rather than
    // as a wrong header.
    QTest::addRow("only blank lines") << QByteArray("\n\r\n\n") << QStringLiteral("the file is empty");
    QTest::addRow("only a byte order mark") << QByteArray("\xEF\xBB\xBF") << QStringLiteral("the file is empty");
    QTest::addRow("no header") << good << QStringLiteral("line 1: the header must be card,time,rating");
    QTest::addRow("columns swapped") << "card,rating,time\n" + good
                                     << QStringLiteral("line 1: the header must be card,time,rating");
    QTest::addRow("header in capitals") << "Card,Time,Rating\n" + good
                                        << QStringLiteral("line 1: the header must be card,time,rating");
    QTest::addRow("header with a fourth column")
        << "card,time,rating,note\n" + good << QStringLiteral("line 1: the header must be card,time,rating");
    QTest::addRow("header only") << header << QStringLiteral("the file has no reviews after its header");

    QTest::addRow("rating 5") << rating("5") << badRating;
    QTest::addRow("rating 0") << rating("0") << badRating;
    QTest::addRow("rating -1") << rating("-1") << badRating;
    // The rating must be exactly one digit from 1 to 4; 3.0 and 33 would slip past a check that
    // parsed a number loosely or looked at the first character alone.
    QTest::addRow("rating 3.0") << rating("3.0") << badRating;
    QTest::addRow("rating 33") << rating("33") << badRating;
    QTest::addRow("rating word") << rating("Good") << badRating;
    // The last comma still opens a third, empty column, so the complaint is about the rating and
    // not about the column count.
    QTest::addRow("rating missing") << rating("") << badRating;
    QTest::addRow("rating quoted 9") << rating("\"9\"") << badRating;

    QTest::addRow("two columns") << header + "a,2024-01-02T03:04:05Z\n"
                                 << QStringLiteral("line 2: expected 3 columns (card,time,rating), found 2");
    QTest::addRow("one column") << header + good + "a\n"
                                << QStringLiteral("line 3: expected 3 columns (card,time,rating), found 1");
    QTest::addRow("four columns") << header + "a,2024-01-02T03:04:05Z,3,x\n"
                                  << QStringLiteral("line 2: expected 3 columns (card,time,rating), found 4");
    // A comma at the end starts a fourth, empty column, hence the count of 4.
    QTest::addRow("trailing comma") << header + "a,2024-01-02T03:04:05Z,3,\n"
                                    << QStringLiteral("line 2: expected 3 columns (card,time,rating), found 4");
    QTest::addRow("empty card") << header + ",2024-01-02T03:04:05Z,3\n" << QStringLiteral("line 2: the card is empty");
    QTest::addRow("empty quoted card") << header + "\"\",2024-01-02T03:04:05Z,3\n"
                                       << QStringLiteral("line 2: the card is empty");

    QTest::addRow("time missing") << time("") << badTime;
    QTest::addRow("no zone") << time("2024-01-02T03:04:05") << badTime;
    // Only a zero offset is taken as UTC; the accepted forms include +00:00.
    QTest::addRow("other zone") << time("2024-01-02T03:04:05+01:00") << badTime;
    QTest::addRow("space for T") << time("2024-01-02 03:04:05Z") << badTime;
    QTest::addRow("date only") << time("2024-01-02") << badTime;
    QTest::addRow("month 13") << time("2024-13-02T03:04:05Z") << badTime;
    // 2024 is a leap year whose February ends on the 29th, and 2023 is not, so the day has to be
    // checked against both month and year.
    QTest::addRow("30 February") << time("2024-02-30T03:04:05Z") << badTime;
    QTest::addRow("29 February 2023") << time("2023-02-29T03:04:05Z") << badTime;
    QTest::addRow("hour 24") << time("2024-01-02T24:00:00Z") << badTime;
    QTest::addRow("leap second") << time("2024-06-30T23:59:60Z") << badTime;
    QTest::addRow("empty fraction") << time("2024-01-02T03:04:05.Z") << badTime;
    // This is the same instant as 2024-01-02T03:04:05Z, refused for its form and not for its
    // value.
    QTest::addRow("epoch milliseconds") << time("1704164645000") << badTime;
    // The form is valid here, so the message is about the range instead. The bound itself is
    // excluded, as the next row shows.
    QTest::addRow("before 1970") << time("1969-12-31T23:59:59Z")
                                 << QStringLiteral("line 2: time must be after 1970-01-01T00:00:00Z");
    QTest::addRow("at 1970") << time("1970-01-01T00:00:00Z")
                             << QStringLiteral("line 2: time must be after 1970-01-01T00:00:00Z");

    // Order is kept per card: b may be earlier than a, but the second review of a is one
    // millisecond before its first. The message names the card and the time of its previous
    // review.
    QTest::addRow("time goes backwards")
        << header + "a,2024-01-02T03:04:05Z,3\nb,2024-01-01T00:00:00Z,3\na,2024-01-02T03:04:04.999Z,3\n"
        << QStringLiteral("line 4: time goes backwards for card \"a\": it was reviewed at 2024-01-02T03:04:05Z");

    QTest::addRow("unclosed quote") << header + good + "\"a,2024-01-02T03:04:05Z,3\n"
                                    << QStringLiteral("line 3: a quoted field is not closed");
    QTest::addRow("text after a quote") << header + "\"a\"b,2024-01-02T03:04:05Z,3\n"
                                        << QStringLiteral("line 2: unexpected text after a closing quote");
    QTest::addRow("quote inside a field") << header + "a\"b,2024-01-02T03:04:05Z,3\n"
                                          << QStringLiteral("line 2: a quote inside an unquoted field");
    QTest::addRow("invalid UTF-8") << header + "\xff\xfe,2024-01-02T03:04:05Z,3\n"
                                   << QStringLiteral("line 2: the card is not valid UTF-8");
    // Together the two bytes make a valid character, so this fails only if each field is decoded
    // on its own and nothing carries over to the next row.
    QTest::addRow("half a character, then its other half")
        << header + "\xC3,2024-01-02T03:04:05Z,3\n\xA9,2024-01-02T03:04:05Z,3\n"
        << QStringLiteral("line 2: the card is not valid UTF-8");
    QTest::addRow("line count after a quoted line break")
        << header + "\"a\nb\",2024-01-02T03:04:05Z,3\r\nc,2024-01-02T03:04:05Z,7\n"
        << QStringLiteral("line 4: rating must be 1, 2, 3 or 4");
    QTest::addRow("line count after blank lines") << header + "\n\n" + good + "a,2024-01-02T03:04:05Z,x\n"
                                                  << QStringLiteral("line 5: rating must be 1, 2, 3 or 4");
    QTest::addRow("huge line") << header + good + QByteArray(100000, 'x') + ",2024-01-02T03:04:05Z,3\n"
                               << QStringLiteral("line 3: the line is longer than 65536 bytes");
    QTest::addRow("huge quoted field") << header + '"' + QByteArray(100000, 'x') + "\",2024-01-02T03:04:05Z,3\n"
                                       << QStringLiteral("line 2: the line is longer than 65536 bytes");
    // Line breaks inside an open quote do not restart the length count, and the error names the
    // line where the record began.
    QTest::addRow("huge unclosed quote") << header + '"' + QByteArray(100000, '\n')
                                         << QStringLiteral("line 2: the line is longer than 65536 bytes");
    QTest::addRow("error after many good rows") << header + good.repeated(5000) + "a,2024-01-02T03:04:05Z,\n"
                                                << QStringLiteral("line 5002: rating must be 1, 2, 3 or 4");
}

// Each refusal names its line, and nothing at all is given out with it.
void ReviewReplayTest::refusals()
{
    QFETCH(QByteArray, csv);
    QFETCH(QString, error);
    const ReplayOutcome outcome = replay(csv);
    QCOMPARE(outcome.error, error);
    QVERIFY(outcome.lines.isEmpty());
}

// Each row is valid, so the size is the one thing left to refuse.
void ReviewReplayTest::oversizedFile()
{
    QByteArray csv = "card,time,rating\n";
    const QByteArray row = "a,2024-01-02T03:04:05Z,3\n";
    // The last append starts at or below the cap and adds one row, so this capacity is enough and
    // the array need not be moved while it grows.
    csv.reserve(kMaxReplayBytes + row.size());
    while (csv.size() <= kMaxReplayBytes)
        csv += row;
    const ReplayOutcome outcome = replay(csv);
    QCOMPARE(outcome.error, QStringLiteral("the file is larger than 64 MiB"));
    QVERIFY(outcome.lines.isEmpty());
}

void ReviewReplayTest::endlessStream()
{
    EndlessDevice device;
    const ReplayOutcome outcome = replayReviews(device);
    QCOMPARE(outcome.error, QStringLiteral("the file is larger than 64 MiB"));
    QVERIFY(outcome.lines.isEmpty());
    // It stopped reading just past the cap.
    QVERIFY(device.served > kMaxReplayBytes);
    // Reading goes in chunks and QIODevice buffers ahead, so some overshoot is allowed, but no
    // more than 2 MiB. Without this bound a reader that took in far more before refusing would
    // still pass.
    QVERIFY(device.served <= kMaxReplayBytes + 2 * 1024 * 1024);
}

// Fuzz asked for is not used: a replay is the same every time, and matches the
// reference computed without it.
void ReviewReplayTest::fuzzIsOff()
{
    QByteArray csv = "card,time,rating\n";
    // Gives nine reviews, on days 1, 4, 7 and so on to 25, each padded to two digits as the time
    // format requires.
    for (int day = 1; day < 28; day += 3)
        csv += "a,2024-01-" + QByteArray::number(day).rightJustified(2, '0') + "T10:00:00Z,3\n";
    FsrsParameters fuzzed;
    fuzzed.enableFuzz = true;
    QByteArray copy = csv;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    const ReplayOutcome withFuzzAsked = replayReviews(buffer, fuzzed);
    const ReplayOutcome plain = replay(csv);
    QVERIFY2(plain.error.isEmpty(), qPrintable(plain.error));
    // The lines are compared whole, so a change in any value caused by the fuzz flag would show.
    QCOMPARE(withFuzzAsked.lines, plain.lines);
    FsrsParameters unfuzzed;
    unfuzzed.enableFuzz = false;
    const FsrsScheduler scheduler(unfuzzed);
    // Carries the state from one review to the next, so the reviews must be applied in the same
    // order as the rows of the CSV.
    ReviewCard card;
    for (int day = 1, i = 0; day < 28; day += 3, ++i) {
        // Must be the same instant as the CSV row for that day, 10:00 UTC, because the interval
        // depends on the time since the last review.
        const qint64 now = QDateTime(QDate(2024, 1, day), QTime(10, 0), QTimeZone::utc()).toMSecsSinceEpoch();
        card = scheduler.review(card, ReviewRating::Good, now);
        const QJsonObject object = QJsonDocument::fromJson(plain.lines.at(i)).object();
        QCOMPARE(object.value(QLatin1String("scheduledDays")).toInteger(), card.scheduledDays);
    }
}

// Runs under QCoreApplication, so no display is needed. The moc include after it is required
// because the class with Q_OBJECT is defined in a .cpp file.
QTEST_GUILESS_MAIN(ReviewReplayTest)
#include "tst_reviewreplay.moc"
