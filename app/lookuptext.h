#pragma once

#include <QString>

#include <optional>

namespace quorvi {

// What a lookup asks for a selection: the text trimmed of white space and
// line breaks; a text longer than kMaxCharacters user-perceived characters is
// cut to its first word; then punctuation, quotes and brackets around it are
// dropped (inner apostrophes and hyphens stay: "don't", "well-known").
// Nothing when no text is left.
constexpr int kMaxLookupCharacters = 100;
std::optional<QString> textForLookup(const QString &selected);

// User-perceived characters (grapheme clusters): "é" written as e plus a
// combining accent, or a flag, is one.
int userPerceivedLength(const QString &text);

// The text without the punctuation and white space at either end.
QString stripSurroundingPunctuation(const QString &text);

} // namespace quorvi
