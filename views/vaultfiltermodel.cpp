/*
 * Filters the saved words by a search text, using one lower-cased index over the whole list. A new
 * search text runs findMatches, which builds the index if it is out of date and sets a bit for
 * each matching source row; the proxy then asks filterAcceptsRow, which reads those bits. A change
 * in the source words drops both index and bits, and rows are judged one by one through matches
 * until the search text changes again.
 */
#include "vaultfiltermodel.h"

#include "firestoreservice.h"
#include "relativeage.h"
#include "serviceerror.h"
#include "stdoutlog.h"

#include <algorithm>

namespace quorvi {

VaultFilterModel::VaultFilterModel(QObject *parent)
    : QSortFilterProxyModel(parent)
{
    // The count is the proxy's rowCount, so the proxy's own row signals announce it; countChanged
    // can fire with the number unchanged.
    connect(this, &QAbstractItemModel::rowsInserted, this, &VaultFilterModel::countChanged);
    connect(this, &QAbstractItemModel::rowsRemoved, this, &VaultFilterModel::countChanged);
    connect(this, &QAbstractItemModel::modelReset, this, &VaultFilterModel::countChanged);
    connect(this, &QAbstractItemModel::layoutChanged, this, &VaultFilterModel::countChanged);
}

void VaultFilterModel::setWords(VaultWordsModel *words)
{
    if (words == m_words)
        return;
    // Cuts just the connections made below; the base class manages its own to the source model.
    for (const QMetaObject::Connection &connection : std::as_const(m_wordsConnections))
        disconnect(connection);
    m_wordsConnections.clear();
    m_words = words;
    // Has to come before setSourceModel: bits set for the old list would otherwise be read for the
    // new one's rows.
    forgetMatches();
    // Connected before the proxy connects its own handlers, so that the
    // matches are forgotten before it asks about the changed words.
    if (m_words) {
        m_wordsConnections = {
            connect(m_words, &QAbstractItemModel::rowsInserted, this, &VaultFilterModel::forgetMatches),
            connect(m_words, &QAbstractItemModel::rowsRemoved, this, &VaultFilterModel::forgetMatches),
            connect(m_words, &QAbstractItemModel::rowsMoved, this, &VaultFilterModel::forgetMatches),
            connect(m_words, &QAbstractItemModel::dataChanged, this, &VaultFilterModel::forgetMatches),
            connect(m_words, &QAbstractItemModel::modelReset, this, &VaultFilterModel::forgetMatches),
            connect(m_words, &QAbstractItemModel::layoutChanged, this, &VaultFilterModel::forgetMatches),
        };
    }
    setSourceModel(words);
    emit wordsChanged();
}

void VaultFilterModel::setFirestoreService(FirestoreService *vault)
{
    if (vault == m_vault)
        return;
    m_vault = vault;
    emit firestoreServiceChanged();
}

void VaultFilterModel::setSearchText(const QString &text)
{
    if (text == m_searchText)
        return;
    m_searchText = text;
    m_lowerCasedSearch = lowercased(text);
    // Runs before invalidate, which has the rows judged again from the bits set here.
    findMatches();
    // One reset instead of a removal or insertion per scattered row: a list
    // view then rebuilds only the rows on screen.
    invalidate();
    emit searchTextChanged();
}

bool VaultFilterModel::matches(const WordEntry &entry, const QString &lowerCasedSearch)
{
    if (lowerCasedSearch.isEmpty())
        return true;
    return lowercased(entry.word).contains(lowerCasedSearch) ||
           lowercased(entry.translation).contains(lowerCasedSearch) ||
           lowercased(entry.definition).contains(lowerCasedSearch);
}

void VaultFilterModel::forgetMatches()
{
    // Index and bits both go by source row number, so a single inserted row would put the later
    // ones off by one.
    m_indexValid = false;
    m_matchesValid = false;
}

void VaultFilterModel::buildIndex()
{
    m_indexText.clear();
    m_rowStart.clear();
    const QList<WordEntry> &words = m_words->words();
    m_rowStart.reserve(words.size() + 1);
    // A word "Ab" with translation "c" and no definition adds "ab", U+0000, "c", U+0000, U+0000:
    // six characters, so the next word starts at 6.
    for (const WordEntry &entry : words) {
        m_rowStart.append(m_indexText.size());
        for (const QString *text : {&entry.word, &entry.translation, &entry.definition}) {
            m_indexText += lowercased(*text);
            // Without the separator, a search for "bc" would match across the end of "ab" and the
            // start of "c".
            m_indexText += QChar(0);
        }
    }
    // The extra last entry marks the end of the text, so the last row has a following start too.
    m_rowStart.append(m_indexText.size());
    m_indexValid = true;
}

void VaultFilterModel::findMatches()
{
    // Cleared first, so that the early return leaves filterAcceptsRow to its word by word check.
    m_matchesValid = false;
    // A search for U+0000 itself would find the separators; it is judged
    // word by word instead.
    if (!m_words || m_lowerCasedSearch.isEmpty() || m_lowerCasedSearch.contains(QChar(0)))
        return;
    if (!m_indexValid)
        buildIndex();
    const qsizetype rows = m_rowStart.size() - 1;
    m_matches.fill(false, rows);
    const QStringView all(m_indexText);
    qsizetype from = 0;
    for (qsizetype at = all.indexOf(m_lowerCasedSearch, from); at >= 0; at = all.indexOf(m_lowerCasedSearch, from)) {
        // The row is the last one starting at or before the hit. With starts 0, 6, 14, a hit at 6
        // or 7 finds 14 at position 2, which gives row 1.
        const qsizetype row = std::upper_bound(m_rowStart.cbegin(), m_rowStart.cend(), at) - m_rowStart.cbegin() - 1;
        m_matches.setBit(row);
        // One match is enough for a word: go on with the next one.
        from = m_rowStart.at(row + 1);
    }
    m_matchesValid = true;
}

bool VaultFilterModel::filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const
{
    if (sourceParent.isValid() || !m_words)
        return false;
    if (m_lowerCasedSearch.isEmpty())
        return true;
    // Bits hold only for the list they were made from; otherwise the word itself is compared.
    if (m_matchesValid && sourceRow >= 0 && sourceRow < m_matches.size())
        return m_matches.testBit(sourceRow);
    const QList<WordEntry> &words = m_words->words();
    return sourceRow >= 0 && sourceRow < words.size() && matches(words.at(sourceRow), m_lowerCasedSearch);
}

QStringList VaultFilterModel::shownWords() const
{
    QStringList out;
    for (int row = 0; row < rowCount(); ++row)
        out << index(row, 0).data(VaultWordsModel::WordRole).toString();
    return out;
}

void VaultFilterModel::toggleExpanded(const QString &wordId)
{
    m_expandedWordId = m_expandedWordId == wordId ? QString() : wordId;
    emit expandedWordIdChanged();
}

void VaultFilterModel::deleteWord(const QString &wordId)
{
    // The returned task is dropped; a QCoro task starts at once and runs on without it.
    deleteWordTask(wordId);
}

// The id is taken by value because a reference could dangle once the coroutine suspends.
QCoro::Task<> VaultFilterModel::deleteWordTask(QString wordId)
{
    if (wordId.isEmpty() || !m_vault)
        co_return;
    QPointer<FirestoreService> vault = m_vault;
    try {
        co_await vault->deleteWord(wordId);
    } catch (const ServiceError &error) {
        writeStdoutLine(QStringLiteral("Failed to delete word: ") + error.description());
    }
}

QString VaultFilterModel::ageText(qint64 createdAt)
{
    return relativeAgeOfMillis(createdAt);
}

} // namespace quorvi
