#pragma once

// The services a definition card works with, wired as the application wires
// them, against a real quorvi-server: the popover's stack plus speech, with
// an account of its own per card test.

#include "audioservice.h"
#include "servicestack.h"

#include <QDateTime>

#include <atomic>
#include <string>

namespace quorvi::test {

struct CardStack : ServiceStack {
    using ServiceStack::ServiceStack;

    // A fresh account on `server`, signed in; its uid.
    QString signUpAndIn(LocalServer &server)
    {
        static std::atomic<int> next{0};
        const std::string email = "card" + std::to_string(next++) + "-" +
                                  std::to_string(QDateTime::currentMSecsSinceEpoch()) + "@example.com";
        server.signUp(email, "card password");
        m_email = QString::fromStdString(email);
        signInAgain();
        return auth.userId();
    }
    void signInAgain() { wait(auth.signIn(m_email, QStringLiteral("card password"))); }

    // What the vault and the day's statistics hold for the signed-in user.
    int savedWords() { return int(words().size()); }
    qint64 wordsAddedToday()
    {
        const auto day = wait(db.getDocument(
            QStringLiteral("dailyStats"), FirestoreService::dailyStatsId(auth.userId(), QDateTime::currentDateTime())));
        return day ? day->fields.value(QStringLiteral("wordsAdded")).toLongLong() : 0;
    }
    // Whether the most recent lookup is marked saved.
    bool recentLookupSaved()
    {
        const auto entries = definitions.recentLookups()->entries();
        return !entries.isEmpty() && entries.first().isSaved;
    }
    int recentLookupCount() { return int(definitions.recentLookups()->entries().size()); }

    AudioService audio;

private:
    QString m_email;
};

} // namespace quorvi::test
