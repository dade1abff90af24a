#pragma once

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

    bool operator==(const UserStats &) const = default;
};

} // namespace quorvi
