/*
 * Presents cached lookups to views through named roles, one row per entry with the newest at row
 * 0. prepend() and markAsSaved() change the list and send the matching model signals, so views
 * update single rows instead of reloading. Repeated words are not merged and may fill several
 * rows.
 */
#include "recentlookupsmodel.h"

namespace quorvi {

int RecentLookupsModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: rows have no children, so a valid parent gets 0.
    return parent.isValid() ? 0 : count();
}

QVariant RecentLookupsModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= count())
        return {};
    const CachedLookup &entry = m_entries.at(index.row());
    const DefinitionResponse &r = entry.response;
    // An absent optional becomes an invalid QVariant, which stays distinct from an empty string.
    const auto text = [](const std::optional<QString> &value) { return value ? QVariant(*value) : QVariant(); };
    switch (role) {
    case IdRole:
        return entry.id.toString(QUuid::WithoutBraces);
    case Qt::DisplayRole:
    case WordRole:
        return r.word;
    case SourceLanguageRole:
        return text(r.sourceLanguage);
    case TargetLanguageRole:
        return text(r.targetLanguage);
    case PhoneticRole:
        return text(r.phonetic);
    case PartOfSpeechRole:
        return text(r.partOfSpeech);
    case DefinitionRole:
        return text(r.definition);
    case TranslationRole:
        return text(r.translation);
    case ExampleRole:
        return text(r.example);
    case MnemonicRole:
        return text(r.mnemonic);
    case TimestampRole:
        return entry.timestamp;
    case IsSavedRole:
        return entry.isSaved;
    default:
        return {};
    }
}

QHash<int, QByteArray> RecentLookupsModel::roleNames() const
{
    return {
        {IdRole, "lookupId"},
        {WordRole, "word"},
        {SourceLanguageRole, "sourceLanguage"},
        {TargetLanguageRole, "targetLanguage"},
        {PhoneticRole, "phonetic"},
        {PartOfSpeechRole, "partOfSpeech"},
        {DefinitionRole, "definition"},
        {TranslationRole, "translation"},
        {ExampleRole, "example"},
        {MnemonicRole, "mnemonic"},
        {TimestampRole, "timestamp"},
        {IsSavedRole, "isSaved"},
    };
}

void RecentLookupsModel::prepend(const CachedLookup &entry)
{
    beginInsertRows({}, 0, 0);
    m_entries.prepend(entry);
    endInsertRows();
    if (m_entries.size() > kCapacity) {
        // The rows to go must be announced before the list shrinks. With 21 entries this removes
        // row 20 only.
        beginRemoveRows({}, kCapacity, count() - 1);
        m_entries.resize(kCapacity);
        endRemoveRows();
    }
    emit countChanged();
}

void RecentLookupsModel::markAsSaved(const QString &word)
{
    const QString wanted = lowercased(word);
    for (int row = 0; row < count(); ++row) {
        CachedLookup &entry = m_entries[row];
        if (lowercased(entry.response.word) != wanted)
            continue;
        if (!entry.isSaved) {
            entry.isSaved = true;
            const QModelIndex changed = index(row);
            emit dataChanged(changed, changed, {IsSavedRole});
        }
        // Stops at the first match from the front, saved already or not, so older entries of the
        // same word keep their state.
        return;
    }
}

} // namespace quorvi
