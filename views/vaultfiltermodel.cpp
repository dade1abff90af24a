#include "vaultfiltermodel.h"

#include "firestoreservice.h"
#include "relativeage.h"
#include "serviceerror.h"
#include "stdoutlog.h"

namespace quorvi {

VaultFilterModel::VaultFilterModel(QObject *parent)
    : QSortFilterProxyModel(parent)
{
    connect(this, &QAbstractItemModel::rowsInserted, this, &VaultFilterModel::countChanged);
    connect(this, &QAbstractItemModel::rowsRemoved, this, &VaultFilterModel::countChanged);
    connect(this, &QAbstractItemModel::modelReset, this, &VaultFilterModel::countChanged);
    connect(this, &QAbstractItemModel::layoutChanged, this, &VaultFilterModel::countChanged);
}

void VaultFilterModel::setWords(VaultWordsModel *words)
{
    if (words == m_words)
        return;
    m_words = words;
    m_lowered.clear();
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

namespace {

// Same text; the same shared text is found by its address first.
bool same(const QString &a, const QString &b)
{
    return a.constData() == b.constData() ? a.size() == b.size() : a == b;
}

} // namespace

const VaultFilterModel::Lowered &VaultFilterModel::lowered(int sourceRow, const WordEntry &entry) const
{
    if (m_lowered.size() <= sourceRow)
        m_lowered.resize(sourceRow + 1);
    Lowered &cached = m_lowered[sourceRow];
    if (!same(cached.word, entry.word) || !same(cached.translation, entry.translation) ||
        !same(cached.definition, entry.definition) || (cached.lowerWord.isNull() && !entry.word.isNull())) {
        cached = {entry.word,
                  entry.translation,
                  entry.definition,
                  lowercased(entry.word),
                  lowercased(entry.translation),
                  lowercased(entry.definition)};
    }
    return cached;
}

bool VaultFilterModel::filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const
{
    if (sourceParent.isValid() || !m_words)
        return false;
    if (m_lowerCasedSearch.isEmpty())
        return true;
    const QList<WordEntry> &words = m_words->words();
    if (sourceRow < 0 || sourceRow >= words.size())
        return false;
    const Lowered &text = lowered(sourceRow, words.at(sourceRow));
    return text.lowerWord.contains(m_lowerCasedSearch) || text.lowerTranslation.contains(m_lowerCasedSearch) ||
           text.lowerDefinition.contains(m_lowerCasedSearch);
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
    deleteWordTask(wordId);
}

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
