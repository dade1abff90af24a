#include "reviewreplay.h"

#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QIODevice>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTime>
#include <QTimeZone>

#include <charconv>
#include <cmath>
#include <optional>

namespace quorvi {

namespace {

struct Row {
    qint64 line = 0;
    QList<QByteArray> fields;
};

struct ParseError {
    qint64 line = 0;
    QString message;
};

QString lineError(qint64 line, const QString &message)
{
    return QStringLiteral("line %1: %2").arg(line).arg(message);
}

// Splits the text into RFC 4180 records (line breaks already "\n"). A quoted
// field may hold commas, quotes written twice and line breaks; `line` is where a
// record starts, for messages.
std::optional<ParseError> splitRecords(const QByteArray &text, QList<Row> &rows)
{
    qint64 line = 1;
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n) {
        Row row;
        row.line = line;
        const qsizetype recordStart = i;
        const auto tooLong = [&] {
            return ParseError{row.line, QStringLiteral("the line is longer than %1 bytes").arg(kMaxReplayLineBytes)};
        };
        for (;;) {
            QByteArray field;
            if (i < n && text[i] == '"') {
                ++i;
                for (;;) {
                    if (i >= n)
                        return ParseError{row.line, QStringLiteral("a quoted field is not closed")};
                    if (i - recordStart > kMaxReplayLineBytes)
                        return tooLong();
                    const char c = text[i++];
                    if (c == '"') {
                        if (i < n && text[i] == '"') {
                            field += '"';
                            ++i;
                            continue;
                        }
                        break;
                    }
                    if (c == '\n')
                        ++line;
                    field += c;
                }
                if (i < n && text[i] != ',' && text[i] != '\n')
                    return ParseError{row.line, QStringLiteral("unexpected text after a closing quote")};
            } else {
                while (i < n && text[i] != ',' && text[i] != '\n') {
                    if (text[i] == '"')
                        return ParseError{row.line, QStringLiteral("a quote inside an unquoted field")};
                    if (i - recordStart > kMaxReplayLineBytes)
                        return tooLong();
                    field += text[i++];
                }
            }
            row.fields.append(field);
            if (i < n && text[i] == ',') {
                ++i;
                continue;
            }
            if (i < n) {
                ++i; // '\n'
                ++line;
            }
            break;
        }
        // Blank lines carry nothing; a trailing newline leaves one at the end.
        if (!(row.fields.size() == 1 && row.fields.first().isEmpty()))
            rows.append(row);
    }
    return std::nullopt;
}

std::optional<qint64> parseUtcTime(const QByteArray &text)
{
    static const QRegularExpression pattern(
        QStringLiteral("^(\\d{4})-(\\d{2})-(\\d{2})T(\\d{2}):(\\d{2}):(\\d{2})(?:\\.(\\d{1,9}))?(?:Z|\\+00:00)$"));
    const QRegularExpressionMatch match = pattern.match(QString::fromLatin1(text));
    if (!match.hasMatch())
        return std::nullopt;
    const QDate date(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
    const QTime time(match.captured(4).toInt(), match.captured(5).toInt(), match.captured(6).toInt());
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    const int ms = match.captured(7).leftJustified(3, QLatin1Char('0')).left(3).toInt();
    return QDateTime(date, time, QTimeZone::utc()).toMSecsSinceEpoch() + ms;
}

QByteArray formatUtcTime(qint64 ms)
{
    const QDateTime time = QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc());
    const QString format =
        ms % 1000 == 0 ? QStringLiteral("yyyy-MM-ddTHH:mm:ssZ") : QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ");
    return time.toString(format).toLatin1();
}

// Shortest digits that read back as the same double, as a JSON number.
QByteArray jsonNumber(double value)
{
    if (!std::isfinite(value))
        return QByteArrayLiteral("null");
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return QByteArray(buffer, result.ptr - buffer);
}

QByteArray jsonString(const QString &text)
{
    QByteArray out;
    out.reserve(text.size() + 2);
    out += '"';
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        switch (u) {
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
            if (u < 0x20 || u == 0x2028 || u == 0x2029)
                out += QStringLiteral("\\u%1").arg(static_cast<int>(u), 4, 16, QLatin1Char('0')).toLatin1();
            else
                out += QString(c).toUtf8();
        }
    }
    out += '"';
    return out;
}

} // namespace

ReplayOutcome replayReviews(QIODevice &csv, const FsrsParameters &parameters)
{
    ReplayOutcome outcome;
    const auto fail = [&outcome](const QString &message) {
        outcome.lines.clear();
        outcome.error = message;
        return outcome;
    };

    // Read one byte past the cap, so that a file exactly at it passes and one
    // byte more is refused without holding any more of it.
    if (!csv.isSequential() && csv.size() - csv.pos() > kMaxReplayBytes)
        return fail(QStringLiteral("the file is larger than %1 MiB").arg(kMaxReplayBytes / (1024 * 1024)));
    QByteArray text;
    while (text.size() <= kMaxReplayBytes) {
        const QByteArray chunk = csv.read(std::min<qint64>(1 << 20, kMaxReplayBytes + 1 - text.size()));
        if (chunk.isEmpty() && !csv.waitForReadyRead(-1))
            break;
        text += chunk;
    }
    if (text.size() > kMaxReplayBytes)
        return fail(QStringLiteral("the file is larger than %1 MiB").arg(kMaxReplayBytes / (1024 * 1024)));
    if (text.isEmpty())
        return fail(QStringLiteral("the file is empty"));
    if (text.startsWith("\xEF\xBB\xBF"))
        text.remove(0, 3);
    text.replace("\r\n", "\n");

    QList<Row> rows;
    if (const std::optional<ParseError> error = splitRecords(text, rows))
        return fail(lineError(error->line, error->message));
    if (rows.isEmpty())
        return fail(QStringLiteral("the file is empty"));

    const Row &header = rows.first();
    if (header.fields != QList<QByteArray>{"card", "time", "rating"})
        return fail(lineError(header.line, QStringLiteral("the header must be card,time,rating")));
    if (rows.size() == 1)
        return fail(QStringLiteral("the file has no reviews after its header"));

    FsrsParameters replayParameters = parameters;
    replayParameters.enableFuzz = false;
    const FsrsScheduler scheduler(replayParameters);

    QHash<QString, ReviewCard> cards;
    outcome.lines.reserve(rows.size() - 1);
    for (qsizetype r = 1; r < rows.size(); ++r) {
        const Row &row = rows.at(r);
        if (row.fields.size() != 3)
            return fail(lineError(
                row.line, QStringLiteral("expected 3 columns (card,time,rating), found %1").arg(row.fields.size())));
        QStringDecoder decoder(QStringDecoder::Utf8);
        const QString card = decoder(row.fields.at(0));
        if (decoder.hasError())
            return fail(lineError(row.line, QStringLiteral("the card is not valid UTF-8")));
        if (card.isEmpty())
            return fail(lineError(row.line, QStringLiteral("the card is empty")));
        const std::optional<qint64> time = parseUtcTime(row.fields.at(1).trimmed());
        if (!time)
            return fail(lineError(row.line, QStringLiteral("time must be ISO 8601 UTC, such as 2024-01-02T03:04:05Z")));
        // 0 marks a card that was never reviewed.
        if (*time <= 0)
            return fail(lineError(row.line, QStringLiteral("time must be after 1970-01-01T00:00:00Z")));
        const QByteArray ratingText = row.fields.at(2).trimmed();
        if (ratingText.size() != 1 || ratingText[0] < '1' || ratingText[0] > '4')
            return fail(lineError(row.line, QStringLiteral("rating must be 1, 2, 3 or 4")));
        const int rating = ratingText[0] - '0';

        ReviewCard &state = cards[card];
        if (state.lastReview > *time)
            return fail(lineError(row.line, QStringLiteral("time goes backwards for card %1: it was reviewed at %2")
                                                .arg(QString::fromUtf8(jsonString(card)),
                                                     QString::fromLatin1(formatUtcTime(state.lastReview)))));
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
    return outcome;
}

} // namespace quorvi
