#pragma once

#include <QString>

#include <optional>

namespace quorvi {

// What the shortcut looks up for a selection: the text trimmed of white
// space and line breaks; a text longer than kMaxCharacters user-perceived
// characters is cut to its first word. Nothing when no text is left.
constexpr int kMaxLookupCharacters = 100;
std::optional<QString> textForLookup(const QString &selected);

// User-perceived characters (grapheme clusters): "é" written as e plus a
// combining accent, or a flag, is one.
int userPerceivedLength(const QString &text);

} // namespace quorvi
