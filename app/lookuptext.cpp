#include "lookuptext.h"

#include <QTextBoundaryFinder>

namespace quorvi {

int userPerceivedLength(const QString &text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() > 0)
        ++count;
    return count;
}

std::optional<QString> textForLookup(const QString &selected)
{
    QString text = selected.trimmed();
    if (userPerceivedLength(text) > kMaxLookupCharacters) {
        const auto space = std::find_if(text.cbegin(), text.cend(), [](QChar c) { return c.isSpace(); });
        text.truncate(space - text.cbegin());
    }
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

} // namespace quorvi
