#pragma once

#include <QDate>
#include <QString>

#include <optional>

namespace quorvi {

// What the per-user statistics document says; a missing or mistyped field
// takes the default.
struct UserStats {
    qint64 currentStreak = 0;
    std::optional<QString> nativeLanguage;
    std::optional<bool> autoSave;
    std::optional<QString> theme;
    // The newest day with activity, where the statistics say (the local
    // server keeps it beside the streak).
    std::optional<QDate> lastActiveDay;

    // The streak as of `today`: a streak whose newest day is older than
    // yesterday has ended, whatever the document still says.
    qint64 streakOn(const QDate &today) const
    {
        if (lastActiveDay && *lastActiveDay < today.addDays(-1))
            return 0;
        return currentStreak;
    }

    bool operator==(const UserStats &) const = default;
};

} // namespace quorvi
