#pragma once

#include "cachedlookup.h"

#include <QAbstractListModel>
#include <QList>

namespace quorvi {

// The recent-lookup list, newest first, as a model QML views can observe
// row by row. Changed on the main thread only.
class RecentLookupsModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)
public:
    static constexpr int kCapacity = 20;

    enum Role {
        IdRole = Qt::UserRole + 1,
        WordRole,
        SourceLanguageRole,
        TargetLanguageRole,
        PhoneticRole,
        PartOfSpeechRole,
        DefinitionRole,
        TranslationRole,
        ExampleRole,
        MnemonicRole,
        TimestampRole,
        IsSavedRole,
    };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return static_cast<int>(m_entries.size()); }
    const QList<CachedLookup> &entries() const { return m_entries; }

    // Inserts at the front and drops whatever falls beyond the capacity.
    void prepend(const CachedLookup &entry);
    // Marks the newest entry of `word` (compared lowercased) as saved.
    void markAsSaved(const QString &word);

signals:
    void countChanged();

private:
    QList<CachedLookup> m_entries;
};

} // namespace quorvi
