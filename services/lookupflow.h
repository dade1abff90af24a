#pragma once

#include "definitionresponse.h"
#include "definitionservice.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoroTask>

namespace quorvi {

class AuthService;
class FirestoreService;

// The steps every lookup takes, whoever starts it (the floating card, the
// popover's search, the terminal): an ID token, then the lookup function;
// then whether the vault already holds the word; then the save, counted in
// the day's statistics and marked in the recent lookups. The callers differ
// only in what they show between the steps and in which steps they take, so
// they sequence the steps themselves; each step lives here once.
class LookupFlow : public QObject
{
    Q_OBJECT
public:
    LookupFlow(AuthService *auth, DefinitionService *definitions, FirestoreService *vault, QObject *parent = nullptr);

    AuthService *auth() const { return m_auth; }
    DefinitionService *definitions() const { return m_definitions; }
    FirestoreService *vault() const { return m_vault; }

    // Token, then `define` (answered from the cache when it can be). Throws
    // DefinitionError::notSignedIn() when no token can be had, and the lookup
    // client's errors (all of them ServiceError).
    QCoro::Task<DefinitionResponse> define(QString word, QString nativeLanguage);
    // The same, always sent, with the function's own bytes.
    QCoro::Task<DefinitionService::Answer> defineWithBody(QString word, QString nativeLanguage);

    // The language a saved entry is filed under: the response's own target
    // language, else the one asked for.
    static QString targetLanguage(const DefinitionResponse &response, const QString &nativeLanguage);

    // Whether `userId`'s vault holds `word`; false on any failure.
    QCoro::Task<bool> isInVault(QString word, QString userId);

    // Whether save() asks the vault for the word before it writes: not when
    // the caller has just asked it and heard no.
    enum class Duplicates { Check, AlreadyChecked };

    // Saves the word (with Check, a word already stored is not written
    // twice), counts it in today's statistics and marks the recent lookup
    // saved. Throws the save's ServiceError; the count never fails.
    QCoro::Task<> save(DefinitionResponse response, QString userId, QString targetLanguage,
                       Duplicates duplicates = Duplicates::Check);

    // Marks the newest recent lookup of `word` saved: the vault holds it.
    void markSaved(const QString &word);

private:
    QPointer<AuthService> m_auth;
    QPointer<DefinitionService> m_definitions;
    QPointer<FirestoreService> m_vault;
};

} // namespace quorvi
