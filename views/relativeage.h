#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>

namespace quorvi {

// The locale of the interface's own texts, which are English: ages shown
// beside them follow it, not the system's locale, so that an English window
// never says "vor 2 Std.".
QLocale interfaceLocale();

// How long ago (or ahead) a moment is, as a person says it in `locale`:
// "2 hr. ago", "vor 2 Std.". The largest calendar unit that has passed in
// full (years, months, weeks, days, hours, minutes, seconds), in ICU's
// abbreviated relative date-time style.
QString relativeAge(const QDateTime &moment, const QDateTime &now = QDateTime::currentDateTime(),
                    const QLocale &locale = interfaceLocale());

// The same for a saved word's "createdAt": milliseconds since 1970-01-01 UTC.
QString relativeAgeOfMillis(qint64 millisSinceEpoch, const QDateTime &now = QDateTime::currentDateTime(),
                            const QLocale &locale = interfaceLocale());

} // namespace quorvi
