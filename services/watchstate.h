#pragma once

#include "firestoredocument.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <map>

namespace quorvi {

// The client side of one listen target: folds the stream's messages into the
// target's current documents and says when a consistent snapshot is ready.
// Kept across reconnects so that a resumed stream only sends what changed.
class WatchState
{
public:
    enum class Outcome {
        Nothing,  // nothing to deliver yet
        Snapshot, // `documents()` is a new consistent result
        Relisten, // the server's count disagrees: listen again from scratch
        Failed,   // the server removed the target with an error: stop
        Malformed // not a message of this protocol: drop the connection
    };

    explicit WatchState(int targetId = 1);

    // One line of the newline-delimited stream; empty lines are keep-alive.
    Outcome feedLine(const QByteArray &line);
    Outcome feed(const QJsonObject &message);

    int targetId() const { return m_targetId; }
    QString resumeToken() const { return m_resumeToken; }
    // The current documents in the listener query's order: "createdAt"
    // descending, then the document name descending.
    QList<FirestoreDocument> documents() const;
    QString failure() const { return m_failure; }

private:
    bool concernsUs(const QJsonValue &targetIds) const;
    Outcome snapshotIfChanged();

    int m_targetId;
    std::map<QString, FirestoreDocument> m_documents;
    bool m_current = false;
    QString m_resumeToken;
    QString m_failure;
    // (name, updateTime) of the last snapshot handed out; a resumed stream
    // that replays the same state is not a change.
    QList<std::pair<QString, QString>> m_delivered;
    bool m_deliveredOnce = false;
};

} // namespace quorvi
