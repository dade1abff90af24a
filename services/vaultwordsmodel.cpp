/*
 * Applies each delivered word list to a flat list model as the row signals a view needs.
 * `setWords` drops repeated ids, removes vanished rows, then walks the new order from the top,
 * changing, inserting or moving rows until each position matches; too many moves turn the rest
 * into a reset. Every edit of the list happens between its begin and end calls or is followed by
 * `dataChanged`. `countChanged` and `wordsChanged` come last, when the rows are already final.
 */
#include "vaultwordsmodel.h"

#include "definitionresponse.h"

#include <QSet>

namespace quorvi {

int VaultWordsModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : count();
}

QVariant VaultWordsModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const WordEntry &entry = m_words.at(index.row());
    switch (role) {
    case IdRole:
        return idOf(entry);
    case Qt::DisplayRole:
    case WordRole:
        return entry.word;
    case PhoneticRole:
        return entry.phonetic;
    case PartOfSpeechRole:
        return entry.partOfSpeech;
    case DefinitionRole:
        return entry.definition;
    case TranslationRole:
        return entry.translation;
    case ExampleRole:
        return entry.example;
    case MnemonicRole:
        return entry.mnemonic;
    case SourceLanguageRole:
        return entry.sourceLanguage;
    case TargetLanguageRole:
        return entry.targetLanguage;
    case CreatedAtRole:
        return entry.createdAt;
    default:
        return {};
    }
}

QHash<int, QByteArray> VaultWordsModel::roleNames() const
{
    return {
        {IdRole, "wordId"},
        {WordRole, "word"},
        {PhoneticRole, "phonetic"},
        {PartOfSpeechRole, "partOfSpeech"},
        {DefinitionRole, "definition"},
        {TranslationRole, "translation"},
        {ExampleRole, "example"},
        {MnemonicRole, "mnemonic"},
        {SourceLanguageRole, "sourceLanguage"},
        {TargetLanguageRole, "targetLanguage"},
        {CreatedAtRole, "createdAt"},
    };
}

std::optional<WordEntry> VaultWordsModel::at(int row) const
{
    if (row < 0 || row >= count())
        return std::nullopt;
    return m_words.at(row);
}

void VaultWordsModel::replaceRow(int row, const WordEntry &entry)
{
    // An unchanged entry emits nothing, so delivering the same list again does not make views
    // update their rows. `row` must exist.
    if (m_words.at(row) == entry)
        return;
    m_words[row] = entry;
    const QModelIndex changed = index(row);
    emit dataChanged(changed, changed);
}

void VaultWordsModel::setWords(const QList<WordEntry> &delivered)
{
    const int before = count();
    // One row per id: a repeated id would have two rows claiming one
    // document (the first, newest, stands).
    QList<WordEntry> words;
    words.reserve(delivered.size());
    QSet<QString> wanted;
    wanted.reserve(delivered.size());
    for (const WordEntry &entry : delivered) {
        if (!wanted.contains(idOf(entry))) {
            wanted.insert(idOf(entry));
            words.append(entry);
        }
    }

    // Rows that went away, bottom up, one signal per contiguous run.
    for (int row = count() - 1; row >= 0; --row) {
        if (wanted.contains(idOf(m_words.at(row))))
            continue;
        const int last = row;
        while (row > 0 && !wanted.contains(idOf(m_words.at(row - 1))))
            --row;
        // With rows A B C D and only A and D still wanted, `last` is 2 and `row` steps back to 1,
        // giving one removal of rows 1 to 2. Working from the bottom keeps the row numbers still
        // to be visited valid.
        beginRemoveRows({}, row, last);
        m_words.remove(row, last - row + 1);
        endRemoveRows();
    }

    // From here on the model holds only wanted ids, and `present` tells a row to move from a row
    // to insert.
    QSet<QString> present;
    present.reserve(m_words.size());
    for (const WordEntry &entry : std::as_const(m_words))
        present.insert(idOf(entry));

    int moves = 0;
    for (int row = 0; row < words.size(); ++row) {
        const WordEntry &next = words.at(row);
        const QString id = idOf(next);
        // Rows above `row` already match the new list at this point; each branch below keeps that
        // true.
        if (row < count() && idOf(m_words.at(row)) == id) {
            replaceRow(row, next);
            continue;
        }
        if (!present.contains(id)) {
            // New rows, as one run.
            int end = row;
            while (end + 1 < words.size() && !present.contains(idOf(words.at(end + 1))))
                ++end;
            beginInsertRows({}, row, end);
            for (int i = row; i <= end; ++i) {
                m_words.insert(i, words.at(i));
                present.insert(idOf(words.at(i)));
            }
            endInsertRows();
            row = end;
            continue;
        }
        // The 65th move gives up: the reset installs the whole list, so nothing is left to walk.
        if (++moves > kMaxMoves) {
            beginResetModel();
            m_words = words;
            endResetModel();
            break;
        }
        // The id is present and not above `row`, so the search must find it. Turning A B C into B
        // C A takes two moves, because rows are only pulled up: B to row 0, then C to row 1.
        int from = row + 1;
        while (idOf(m_words.at(from)) != id)
            ++from;
        beginMoveRows({}, from, from, {}, row);
        m_words.move(from, row);
        endMoveRows();
        replaceRow(row, next);
    }
    // Equal numbers of rows added and removed leave the count as it was and emit no
    // `countChanged`.
    if (count() != before)
        emit countChanged();
    emit wordsChanged();
}

std::optional<WordEntry> VaultWordsModel::findWord(const QString &query) const
{
    const QString wanted = lowercased(query);
    for (const WordEntry &entry : m_words) {
        if (lowercased(entry.word) == wanted)
            return entry;
    }
    return std::nullopt;
}

} // namespace quorvi
