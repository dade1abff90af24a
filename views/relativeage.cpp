/*
 * Puts the distance between two moments into a short phrase through ICU. relativeAge hands
 * largestUnit the earlier moment first, largestUnit picks the biggest unit that has fully passed,
 * and ICU words the number, whose sign tells past from future. Nothing is kept between calls.
 */
#include "relativeage.h"

#include <unicode/locid.h>
#include <unicode/reldatefmt.h>
#include <unicode/unistr.h>

namespace quorvi {

namespace {

struct Span {
    double value;
    URelativeDateTimeUnit unit;
};

// Whole months from `from` to `to` (from <= to), as a calendar counts them.
qint64 wholeMonths(const QDateTime &from, const QDateTime &to)
{
    const QDate a = from.date();
    const QDate b = to.date();
    // Day and time are left out here, so the count can be one too high: 31 January to 1 March
    // gives 2, but 31 January plus 2 months is 31 March, later than `to`, so it drops to 1.
    qint64 months = qint64(b.year() - a.year()) * 12 + (b.month() - a.month());
    if (months > 0 && from.addMonths(int(months)) > to)
        --months;
    return months;
}

Span largestUnit(const QDateTime &from, const QDateTime &to)
{
    const qint64 months = wholeMonths(from, to);
    // Whole units only: the divisions below round down on purpose.
    if (months >= 12) {
        const qint64 years = months / 12;
        return {static_cast<double>(years), UDAT_REL_UNIT_YEAR};
    }
    if (months >= 1)
        return {double(months), UDAT_REL_UNIT_MONTH};
    const qint64 seconds = from.secsTo(to);
    // daysTo counts midnights, not full days: Monday 23:00 to Tuesday 01:00 gives 1, the check
    // below makes it 0, and the span ends up as 2 hours.
    qint64 days = from.daysTo(to);
    if (days > 0 && from.addDays(days) > to)
        --days;
    if (days >= 7) {
        const qint64 weeks = days / 7;
        return {static_cast<double>(weeks), UDAT_REL_UNIT_WEEK};
    }
    if (days >= 1)
        return {double(days), UDAT_REL_UNIT_DAY};
    if (seconds >= 3600) {
        const qint64 hours = seconds / 3600;
        return {static_cast<double>(hours), UDAT_REL_UNIT_HOUR};
    }
    if (seconds >= 60) {
        const qint64 minutes = seconds / 60;
        return {static_cast<double>(minutes), UDAT_REL_UNIT_MINUTE};
    }
    return {double(seconds), UDAT_REL_UNIT_SECOND};
}

icu::Locale icuLocale(const QLocale &locale)
{
    // The C locale has no words of its own; its texts are English.
    if (locale.language() == QLocale::C)
        return {"en"};
    return {locale.name().toLatin1().constData()};
}

} // namespace

QLocale interfaceLocale()
{
    return {QLocale::English, QLocale::UnitedStates};
}

QString relativeAge(const QDateTime &moment, const QDateTime &now, const QLocale &locale)
{
    // Equal moments count as past and come out as 0 seconds. The swap keeps largestUnit's `from`
    // no later than its `to`.
    const bool past = moment <= now;
    const Span span = past ? largestUnit(moment, now) : largestUnit(now, moment);

    UErrorCode status = U_ZERO_ERROR;
    icu::RelativeDateTimeFormatter formatter(icuLocale(locale), nullptr, UDAT_STYLE_SHORT, UDISPCTX_CAPITALIZATION_NONE,
                                             status);
    icu::UnicodeString text;
    if (U_SUCCESS(status))
        formatter.formatNumeric(past ? -span.value : span.value, span.unit, text, status);
    // One status covers both making the formatter and formatting; a failure in either shows the
    // date itself.
    if (U_FAILURE(status))
        return QLocale(locale).toString(moment, QLocale::ShortFormat);
    // getBuffer() promises no terminating null, hence the length.
    return QString(reinterpret_cast<const QChar *>(text.getBuffer()), text.length());
}

QString relativeAgeOfMillis(qint64 millisSinceEpoch, const QDateTime &now, const QLocale &locale)
{
    return relativeAge(QDateTime::fromMSecsSinceEpoch(millisSinceEpoch).toLocalTime(), now, locale);
}

} // namespace quorvi
