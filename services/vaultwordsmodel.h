#pragma once

#include "wordentry.h"

#include <QAbstractListModel>
#include <QList>

#include <optional>

namespace quorvi {

// The signed-in user's saved words as the live listener delivers them,
// newest first. Every delivery is the whole list; the model turns it into
// row insertions, removals, moves and changes, so that a view keeps its
// scroll position, its expanded row and its delegates when one word comes or
// goes. Rows are identified by the document id.
class VaultWordsModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)
public:
    enum Role {
        IdRole = Qt::UserRole + 1,
        WordRole,
        PhoneticRole,
        PartOfSpeechRole,
        DefinitionRole,
        TranslationRole,
        ExampleRole,
        MnemonicRole,
        SourceLanguageRole,
        TargetLanguageRole,
        CreatedAtRole,
    };
    Q_ENUM(Role)

    // A delivery that would move more rows than this is applied as a reset:
    // finding each moved row is linear, and such a reorder is no edit a user
    // could follow row by row anyway.
    static constexpr int kMaxMoves = 64;

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return static_cast<int>(m_words.size()); }
    const QList<WordEntry> &words() const { return m_words; }
    // The entry of a row, if the row exists.
    std::optional<WordEntry> at(int row) const;

    void setWords(const QList<WordEntry> &words);
    void clear() { setWords({}); }

    // The first (newest) entry whose word equals `query`, both lower-cased.
    std::optional<WordEntry> findWord(const QString &query) const;

signals:
    void countChanged();
    // After every delivery, once the rows are updated.
    void wordsChanged();

private:
    static QString idOf(const WordEntry &entry) { return entry.id.value_or(QString()); }
    void replaceRow(int row, const WordEntry &entry);

    QList<WordEntry> m_words;
};

} // namespace quorvi
