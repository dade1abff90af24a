/*
 * Rebuilds the state of each card by feeding a CSV of past reviews to FsrsScheduler and writes one
 * JSON line per review. Control runs one way: the whole input is loaded under a byte cap, its line
 * breaks are made uniform, RecordReader splits it into rows, and each row is checked before it
 * reaches the scheduler. The state of the cards lives in a hash for the length of one call, so a
 * row builds on the earlier rows of the same card. The first bad row ends the replay and drops the
 * lines already made. Times travel as UTC milliseconds since 1970 between parsing and formatting.
 */
#include "reviewreplay.h"

#include <QDate>
#include <QHash>
#include <QIODevice>
#include <QStringDecoder>
#include <QTime>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <optional>

namespace quorvi {

namespace {

// One CSV record. Its line number, counted from 1, is that of the line it starts on, even when a
// quoted line break makes it span several.
struct Row {
    qint64 line = 0;
    QList<QByteArray> fields;
};

struct ParseError {
    qint64 line = 0;
    QString message;
};

// The message goes in last, so a "%1" inside it, say from a card name, is not taken for a
// placeholder.
QString lineError(qint64 line, const QString &message)
{
    return QStringLiteral("line %1: %2").arg(line).arg(message);
}

// Reads RFC 4180 records one at a time from text whose line breaks are all
// "\n". A quoted field may hold commas, quotes written twice and line breaks.
class RecordReader
{
public:
    explicit RecordReader(const QByteArray &text)
        : m_text(text)
    {}

    // The next record that is not a blank line, into `row`; false at the end or
    // on an error, which error() then holds.
    bool next(Row &row)
    {
        while (m_pos < m_text.size()) {
            if (!read(row))
                return false;
            // A blank line parses as a single empty field. So does a line that holds just a pair
            // of quotes, which is skipped as well.
            if (!(row.fields.size() == 1 && row.fields.first().isEmpty()))
                return true;
        }
        // The end of the text and a syntax error both give false, so the caller has to look at
        // error() to tell them apart.
        return false;
    }
    const std::optional<ParseError> &error() const { return m_error; }

private:
    bool fail(const Row &row, const QString &message)
    {
        m_error = ParseError{row.line, message};
        return false;
    }
    bool tooLong(const Row &row)
    {
        return fail(row, QStringLiteral("the line is longer than %1 bytes").arg(kMaxReplayLineBytes));
    }

    bool read(Row &row)
    {
        const char *text = m_text.constData();
        const qsizetype n = m_text.size();
        row.line = m_line;
        row.fields.clear();
        // The length limit counts from here, over the whole record with its quotes, commas and
        // quoted line breaks, not field by field.
        const qsizetype start = m_pos;
        qsizetype i = m_pos;
        // Each turn reads one field and then looks at what ended it. A comma always starts another
        // field, so "a," gives two, the second empty.
        for (;;) {
            QByteArray field;
            if (i < n && text[i] == '"') {
                ++i;
                for (;;) {
                    if (i >= n)
                        return fail(row, QStringLiteral("a quoted field is not closed"));
                    // Checked for each character, so an unclosed quote stops at the limit instead
                    // of copying the rest of the text into the field.
                    if (i - start > kMaxReplayLineBytes)
                        return tooLong(row);
                    const char c = text[i++];
                    if (c == '"') {
                        // Two quotes in a row stand for one: "a""b" in quotes gives a"b. A single
                        // one closes the field.
                        if (i < n && text[i] == '"') {
                            field += '"';
                            ++i;
                            continue;
                        }
                        break;
                    }
                    // Quoted line breaks count too, or the line numbers of later records would be
                    // too low.
                    if (c == '\n')
                        ++m_line;
                    field += c;
                }
                if (i < n && text[i] != ',' && text[i] != '\n')
                    return fail(row, QStringLiteral("unexpected text after a closing quote"));
            } else {
                const qsizetype from = i;
                while (i < n && text[i] != ',' && text[i] != '\n') {
                    if (text[i] == '"')
                        return fail(row, QStringLiteral("a quote inside an unquoted field"));
                    ++i;
                }
                if (i - start > kMaxReplayLineBytes)
                    return tooLong(row);
                field = QByteArray(text + from, i - from);
            }
            row.fields.append(field);
            if (i < n && text[i] == ',') {
                ++i;
                continue;
            }
            // The last record may lack a line break, in which case there is nothing left to step
            // over.
            if (i < n) {
                ++i; // '\n'
                ++m_line;
            }
            m_pos = i;
            return true;
        }
    }

    // A reference, not a copy: the text must outlive the reader and stay unchanged while it reads.
    const QByteArray &m_text;
    qsizetype m_pos = 0;
    qint64 m_line = 1;
    std::optional<ParseError> m_error;
};

constexpr qint64 kMsPerDay = 86400000;
constexpr qint64 kUnixEpochJulianDay = 2440588;

// Digits at text[from, from + count), or -1.
int digits(QByteArrayView text, qsizetype from, qsizetype count)
{
    // The caller makes sure the range lies inside the text. The calls here ask for at most nine
    // digits, and 999999999 still fits an int.
    int value = 0;
    for (qsizetype i = from; i < from + count; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// "2024-01-02T03:04:05Z", with optional fractional seconds (to the millisecond
// kept) and "+00:00" for "Z".
std::optional<qint64> parseUtcTime(QByteArrayView text)
{
    // The shortest accepted text is 19 characters of date and time plus "Z". The size is tested
    // first, which keeps the indexes after it in range.
    if (text.size() < 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':')
        return std::nullopt;
    qsizetype end = text.size();
    if (text.endsWith("Z"))
        end -= 1;
    else if (text.endsWith("+00:00"))
        end -= 6;
    else
        return std::nullopt;
    int ms = 0;
    if (end > 19) {
        // The number of digits after the dot: "05.25Z" has 2, and "05.Z" has 0 and is refused.
        const qsizetype fraction = end - 20;
        if (text[19] != '.' || fraction < 1 || fraction > 9 || digits(text, 20, fraction) < 0)
            return std::nullopt;
        // Digits past the third are cut, not rounded: ".1239" gives 123. Shorter fractions are
        // filled up by the loop, so ".25" gives 25 and then 250.
        ms = digits(text, 20, std::min<qsizetype>(fraction, 3));
        for (qsizetype i = fraction; i < 3; ++i)
            ms *= 10;
    } else if (end != 19) {
        // A short text that ends in "+00:00" lands here: with 20 characters, end is 14.
        return std::nullopt;
    }
    const QDate date(digits(text, 0, 4), digits(text, 5, 2), digits(text, 8, 2));
    const int hour = digits(text, 11, 2);
    const int minute = digits(text, 14, 2);
    const int second = digits(text, 17, 2);
    // The year needs its own test because QDate accepts negative years, so the -1 from bad digits
    // could pass as a date. A month, day, hour, minute or second of -1 already fails the validity
    // checks, as does a second of 60.
    if (!date.isValid() || digits(text, 0, 4) < 0 || !QTime::isValid(hour, minute, second, 0))
        return std::nullopt;
    // For 2024-01-02T03:04:05Z this is 19724 days and 11045 seconds, which makes 1704164645000.
    return (date.toJulianDay() - kUnixEpochJulianDay) * kMsPerDay + ((hour * 60 + minute) * 60 + second) * 1000LL + ms;
}

QByteArray formatUtcTime(qint64 ms)
{
    // Rounds down for negative times too, so that inDay stays between 0 and one day. For -1 it
    // gives day -1 and 86399999 ms, which is 23:59:59.999 on 1969-12-31.
    const qint64 days = ms >= 0 ? ms / kMsPerDay : -((-ms + kMsPerDay - 1) / kMsPerDay);
    const qint64 inDay = ms - days * kMsPerDay;
    const QDate date = QDate::fromJulianDay(days + kUnixEpochJulianDay);
    char buffer[40];
    const int seconds = static_cast<int>(inDay / 1000);
    int length = std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d", date.year(), date.month(),
                               date.day(), seconds / 3600, seconds / 60 % 60, seconds % 60);
    // Whole seconds get no fraction; 250 ms is written as ".250".
    if (inDay % 1000 != 0)
        length += std::snprintf(buffer + length, sizeof buffer - length, ".%03d", static_cast<int>(inDay % 1000));
    buffer[length++] = 'Z';
    return QByteArray(buffer, length);
}

// Shortest digits that read back as the same double, as a JSON number.
QByteArray jsonNumber(double value)
{
    // JSON has no way to write NaN or infinity.
    if (!std::isfinite(value))
        return QByteArrayLiteral("null");
    char buffer[64];
    // to_chars ignores the locale, so the decimal mark is always a point. It writes no terminating
    // zero, hence the length taken from result.ptr.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return QByteArray(buffer, result.ptr - buffer);
}

bool isValidUtf8(QByteArrayView bytes)
{
    // Stateless, so that half a character at the end is an error rather than
    // kept for the next call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
    // The decoder does its work when its result is turned into a QString, so this unused-looking
    // string is what makes hasError() meaningful.
    const QString text = decoder(bytes);
    return !decoder.hasError();
}

// A JSON string of UTF-8 text, with the characters JSON does not allow raw escaped.
QByteArray jsonString(const QByteArray &utf8)
{
    QByteArray out;
    out.reserve(utf8.size() + 2);
    out += '"';
    // Going byte by byte is enough: the bytes of a multi-byte UTF-8 character are all 0x80 or
    // above and match none of the cases.
    for (const char c : utf8) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            // Without the cast, bytes from 0x80 up would be negative where char is signed and
            // would be escaped as control characters.
            if (static_cast<unsigned char>(c) < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned char>(c));
                out += escaped;
            } else {
                out += c;
            }
        }
    }
    out += '"';
    return out;
}

} // namespace

ReplayOutcome replayReviews(QIODevice &csv, const FsrsParameters &parameters)
{
    ReplayOutcome outcome;
    // Rows before the bad one have already added lines; clearing them keeps the rule that an
    // outcome holds lines or an error, not both.
    const auto fail = [&outcome](const QString &message) {
        outcome.lines.clear();
        outcome.error = message;
        return outcome;
    };

    // Refuses an oversized file before reading it. A sequential device, such as a pipe, has no
    // size to ask for and is caught by the loop below.
    if (!csv.isSequential() && csv.size() - csv.pos() > kMaxReplayBytes)
        return fail(QStringLiteral("the file is larger than %1 MiB").arg(kMaxReplayBytes / (1024 * 1024)));
    // Read one byte past the cap, so that a file exactly at it passes and a
    // longer one, or an endless stream, is refused without holding any more.
    QByteArray text;
    while (text.size() <= kMaxReplayBytes) {
        const QByteArray chunk = csv.read(std::min<qint64>(1 << 20, kMaxReplayBytes + 1 - text.size()));
        // On a sequential device an empty read may just mean that no data has come yet, so this
        // waits without a time limit. A false answer is taken as the end of the input.
        if (chunk.isEmpty() && !csv.waitForReadyRead(-1))
            break;
        text += chunk;
    }
    if (text.size() > kMaxReplayBytes)
        return fail(QStringLiteral("the file is larger than %1 MiB").arg(kMaxReplayBytes / (1024 * 1024)));
    if (text.isEmpty())
        return fail(QStringLiteral("the file is empty"));
    // A byte order mark would otherwise become part of the first header cell and make the header
    // check fail.
    if (text.startsWith("\xEF\xBB\xBF"))
        text.remove(0, 3);
    // RecordReader knows no line break but "\n". Breaks inside quoted cards change as well, so the
    // same card saved with either kind stays one card.
    text.replace("\r\n", "\n");

    RecordReader reader(text);
    Row row;
    if (!reader.next(row)) {
        if (const std::optional<ParseError> &error = reader.error())
            return fail(lineError(error->line, error->message));
        return fail(QStringLiteral("the file is empty"));
    }
    // The names must match exactly in case, order and spacing. Quoted names pass, since the reader
    // has removed the quotes.
    if (row.fields != QList<QByteArray>{"card", "time", "rating"})
        return fail(lineError(row.line, QStringLiteral("the header must be card,time,rating")));

    FsrsParameters replayParameters = parameters;
    replayParameters.enableFuzz = false;
    const FsrsScheduler scheduler(replayParameters);

    // Keyed by the bytes of the card as read. Unlike time and rating, the card is not trimmed, so
    // "a" and "a " are two cards.
    QHash<QByteArray, ReviewCard> cards;
    while (reader.next(row)) {
        if (row.fields.size() != 3)
            return fail(lineError(
                row.line, QStringLiteral("expected 3 columns (card,time,rating), found %1").arg(row.fields.size())));
        const QByteArray &card = row.fields.at(0);
        if (!isValidUtf8(card))
            return fail(lineError(row.line, QStringLiteral("the card is not valid UTF-8")));
        if (card.isEmpty())
            return fail(lineError(row.line, QStringLiteral("the card is empty")));
        const std::optional<qint64> time = parseUtcTime(QByteArrayView(row.fields.at(1)).trimmed());
        if (!time)
            return fail(lineError(row.line, QStringLiteral("time must be ISO 8601 UTC, such as 2024-01-02T03:04:05Z")));
        // 0 marks a card that was never reviewed.
        if (*time <= 0)
            return fail(lineError(row.line, QStringLiteral("time must be after 1970-01-01T00:00:00Z")));
        const QByteArray ratingText = row.fields.at(2).trimmed();
        if (ratingText.size() != 1 || ratingText[0] < '1' || ratingText[0] > '4')
            return fail(lineError(row.line, QStringLiteral("rating must be 1, 2, 3 or 4")));
        const int rating = ratingText[0] - '0';

        // Inserts a default ReviewCard the first time a card appears. The reference holds for the
        // rest of this turn because nothing else is inserted in between.
        ReviewCard &state = cards[card];
        // Compared per card, so rows of different cards may be in any order. Two reviews of one
        // card at the same time are accepted.
        if (state.lastReview > *time)
            return fail(lineError(row.line, QStringLiteral("time goes backwards for card %1: it was reviewed at %2")
                                                .arg(QString::fromUtf8(jsonString(card)),
                                                     QString::fromLatin1(formatUtcTime(state.lastReview)))));
        // The cast relies on the check above having limited the rating to 1 to 4. The new state
        // replaces the old one and is the start for this card's next row.
        state = scheduler.review(state, static_cast<ReviewRating>(rating), *time);

        QByteArray line;
        line.reserve(200 + card.size());
        line += "{\"card\":" + jsonString(card);
        line += ",\"time\":\"" + formatUtcTime(*time) + '"';
        line += ",\"rating\":" + QByteArray::number(rating);
        line += ",\"state\":\"" + reviewStateName(state.state).toLatin1() + '"';
        line += ",\"stability\":" + jsonNumber(state.stability);
        line += ",\"difficulty\":" + jsonNumber(state.difficulty);
        line += ",\"due\":\"" + formatUtcTime(state.due) + '"';
        line += ",\"scheduledDays\":" + QByteArray::number(state.scheduledDays);
        line += '}';
        outcome.lines.append(line);
    }
    // The loop also ends on a syntax error; without this check a broken row would pass for the end
    // of the file and cut the replay short.
    if (const std::optional<ParseError> &error = reader.error())
        return fail(lineError(error->line, error->message));
    if (outcome.lines.isEmpty())
        return fail(QStringLiteral("the file has no reviews after its header"));
    return outcome;
}

} // namespace quorvi
