/*
 * Builds a working client around one hosting configuration, so a test can sign in and then read or
 * write its vault through real requests. Sign-in comes first: auth supplies the user id stamped on
 * entries and used to fetch words, and the token that db asks for. The saving and fetching helpers
 * return once wait() has seen their task through.
 */
#pragma once

// The services as the application wires them, against the real
// quorvi-server, for the views' state objects.

#include "authservice.h"
#include "awaittask.h"
#include "definitionservice.h"
#include "firestoreclient.h"
#include "firestoreservice.h"
#include "httptransport.h"
#include "identityclient.h"
#include "localserver.h"
#include "lookupflow.h"
#include "practiceservice.h"
#include "secretstore.h"
#include "settingsstore.h"

#include <QDateTime>
#include <QRegularExpression>

#include <memory>

namespace quorvi::test {

struct ServiceStack {
    explicit ServiceStack(const HostingConfig &config)
        : identity(config, nullptr, transport)
        , auth(&identity, nullptr)
        , db(
              config, [this](bool refresh) { return auth.getIDToken(refresh); }, transport)
        , vault(&db)
        , definitions(config.defineUrl, transport)
        , flow(&auth, &definitions, &vault)
        , practice(&vault)
        , settings(QString())
    {}

    // A finished task does not prove a sign-in, so the state is checked and a failure stops the
    // test with the service's own text.
    void signIn(const QString &email, const QString &password)
    {
        wait(auth.signIn(email, password));
        if (!auth.isSignedIn())
            throw std::runtime_error("sign-in failed: " + auth.errorMessageText().toStdString());
    }
    QString uid() const { return auth.userId(); }

    WordEntry entry(const QString &word, const QString &translation = {}, const QString &definition = {},
                    qint64 createdAt = QDateTime::currentMSecsSinceEpoch()) const
    {
        WordEntry e;
        e.word = word;
        e.translation = translation;
        e.definition = definition;
        e.targetLanguage = QStringLiteral("German");
        e.sourceLanguage = QStringLiteral("English");
        e.userId = uid();
        e.createdAt = createdAt;
        return e;
    }
    void save(const WordEntry &e) { wait(vault.saveWord(e)); }
    QList<WordEntry> words() { return wait(vault.fetchWords(uid())); }
    // Fetches the vault anew on each call and ignores case: “Apple” and “apple” stored side by
    // side give 2.
    int countOf(const QString &word)
    {
        int n = 0;
        for (const WordEntry &e : words())
            n += e.word.compare(word, Qt::CaseInsensitive) == 0 ? 1 : 0;
        return n;
    }

    // Members are built in this order and destroyed in reverse. Later ones hold pointers to
    // earlier ones, so moving a line changes what is alive when.
    HttpTransport transport;
    IdentityClient identity;
    AuthService auth;
    FirestoreClient db;
    FirestoreService vault;
    DefinitionService definitions;
    LookupFlow flow;
    PracticeService practice;
    SettingsStore settings;
};

// How many requests the server logged whose method and path match.
inline int requestsMatching(LocalServer &server, const QString &pattern)
{
    const QString log = QString::fromStdString(server.process().log());
    int count = 0;
    // Counts matches, not log lines: a pattern that fits twice in one line adds 2.
    for (auto it = QRegularExpression(pattern).globalMatch(log); it.hasNext(); it.next())
        ++count;
    return count;
}

} // namespace quorvi::test
