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

QString stripSurroundingPunctuation(const QString &text)
{
    // Quotes, brackets and sentence marks come along with a double-click or a
    // drag, and no dictionary has "quickly," as a headword. Symbols such as
    // the pluses of "C++" are part of the word and stay. Surrogates are
    // never punctuation to QChar, so a pair is never cut in two.
    const auto strippable = [](QChar c) { return c.isPunct() || c.isSpace(); };
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && strippable(text.at(begin)))
        ++begin;
    while (end > begin && strippable(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

std::optional<QString> textForLookup(const QString &selected)
{
    QString text = selected.trimmed();
    if (userPerceivedLength(text) > kMaxLookupCharacters) {
        const auto space = std::find_if(text.cbegin(), text.cend(), [](QChar c) { return c.isSpace(); });
        text.truncate(space - text.cbegin());
    }
    text = stripSurroundingPunctuation(text);
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

} // namespace quorvi
