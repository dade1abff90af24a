#pragma once

#include <QString>

#include <optional>

namespace quorvi {

// The signed-in user as the rest of the application sees it.
struct AuthUser {
    QString uid;
    std::optional<QString> email;

    bool operator==(const AuthUser &) const = default;
};

} // namespace quorvi
