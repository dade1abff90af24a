#pragma once

#include "firestoreservice.h"
#include "vaultwordsmodel.h"

#include <QBitArray>
#include <QPointer>
#include <QSortFilterProxyModel>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <QCoroTask>

namespace quorvi {

// The vault tab's state: the saved words that match the search text, the
// one expanded row, and deleting a word. The search text is lower-cased
// but not trimmed, and a word matches when its word, translation or
// definition, lower-cased, contains it. A view makes one for as long as it
// is on screen.
class VaultFilterModel : public QSortFilterProxyModel
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(quorvi::VaultWordsModel *words READ words WRITE setWords NOTIFY wordsChanged)
    Q_PROPERTY(quorvi::FirestoreService *firestoreService READ firestoreService WRITE setFirestoreService NOTIFY
                   firestoreServiceChanged)
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY searchTextChanged)
    Q_PROPERTY(QString expandedWordId READ expandedWordId NOTIFY expandedWordIdChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)
public:
    explicit VaultFilterModel(QObject *parent = nullptr);

    VaultWordsModel *words() const { return m_words; }
    void setWords(VaultWordsModel *words);
    FirestoreService *firestoreService() const { return m_vault; }
    void setFirestoreService(FirestoreService *vault);
    QString searchText() const { return m_searchText; }
    void setSearchText(const QString &text);
    // Empty when no row is expanded.
    QString expandedWordId() const { return m_expandedWordId; }
    int count() const { return rowCount(); }

    // The words shown, in order.
    QStringList shownWords() const;

    // Opens the word's row, closing the open one; closes it when it is open.
    Q_INVOKABLE void toggleExpanded(const QString &wordId);
    // Asks the vault store to delete the word, without a question; the row
    // goes when the listener delivers the list without it. A failure is
    // only logged.
    Q_INVOKABLE void deleteWord(const QString &wordId);
    QCoro::Task<> deleteWordTask(QString wordId);
    // How long ago a saved word was saved, in the user's locale.
    Q_INVOKABLE static QString ageText(qint64 createdAt);

    static bool matches(const WordEntry &entry, const QString &lowerCasedSearch);

signals:
    void wordsChanged();
    void firestoreServiceChanged();
    void searchTextChanged();
    void expandedWordIdChanged();
    void countChanged();

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;

private:
    // Every word's lower-cased word, translation and definition in one text,
    // each followed by U+0000, with where each word's part starts: a search
    // is then one pass of a fast substring search over the whole vault
    // instead of three searches per word. Made again after the words change.
    void buildIndex();
    // The words that match the current search, found through the index.
    void findMatches();
    // The words changed: the index and the matches are out of date.
    void forgetMatches();

    QPointer<VaultWordsModel> m_words;
    QList<QMetaObject::Connection> m_wordsConnections;
    QPointer<FirestoreService> m_vault;
    QString m_searchText;
    QString m_lowerCasedSearch;
    QString m_expandedWordId;
    QString m_indexText;
    QList<qsizetype> m_rowStart;
    bool m_indexValid = false;
    QBitArray m_matches;
    bool m_matchesValid = false;
};

} // namespace quorvi
