/*
 * Folds listen messages into a map of documents by name and reports what the caller should do
 * next. `feedLine` parses a line and `feed` sorts it by the key it finds: target changes steer the
 * state, document messages edit the map, and a filter checks its size. Edits stay silent; a
 * snapshot is reported only at a consistent point, once the target is current and if names or
 * update times differ from the last one. The caller then reads `documents()`.
 */
#include "watchstate.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>

namespace quorvi {

namespace {

qint64 createdAt(const FirestoreDocument &document)
{
    const QVariant value = document.fields.value(QStringLiteral("createdAt"));
    // Documents without an integer "createdAt" get the lowest value and so sort last in the
    // newest-first order.
    return value.typeId() == QMetaType::LongLong ? value.toLongLong() : std::numeric_limits<qint64>::min();
}

bool containsId(const QJsonValue &ids, int id)
{
    const QJsonArray array = ids.toArray();
    return std::any_of(array.begin(), array.end(), [id](const QJsonValue &v) { return v.toInt(-1) == id; });
}

} // namespace

WatchState::WatchState(int targetId)
    : m_targetId(targetId)
{}

bool WatchState::concernsUs(const QJsonValue &targetIds) const
{
    // No ids means every target of the stream.
    return targetIds.toArray().isEmpty() || containsId(targetIds, m_targetId);
}

QList<FirestoreDocument> WatchState::documents() const
{
    QList<FirestoreDocument> out;
    out.reserve(static_cast<qsizetype>(m_documents.size()));
    for (const auto &entry : m_documents)
        out.append(entry.second);
    std::sort(out.begin(), out.end(), [](const FirestoreDocument &a, const FirestoreDocument &b) {
        const qint64 ca = createdAt(a);
        const qint64 cb = createdAt(b);
        if (ca != cb)
            return ca > cb;
        // UTF-8 bytes are compared because QString's own order goes by UTF-16 units, which places
        // characters outside the Basic Multilingual Plane differently.
        return a.name.toUtf8() > b.name.toUtf8();
    });
    return out;
}

WatchState::Outcome WatchState::snapshotIfChanged()
{
    if (!m_current)
        return Outcome::Nothing;
    QList<std::pair<QString, QString>> state;
    for (const FirestoreDocument &document : documents())
        state.append({document.name, document.updateTime});
    // The separate flag lets an empty first result through: `state` and `m_delivered` would both
    // be empty and look unchanged.
    if (m_deliveredOnce && state == m_delivered)
        return Outcome::Nothing;
    m_delivered = state;
    m_deliveredOnce = true;
    return Outcome::Snapshot;
}

WatchState::Outcome WatchState::feedLine(const QByteArray &line)
{
    if (line.trimmed().isEmpty())
        return Outcome::Nothing;
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return Outcome::Malformed;
    return feed(doc.object());
}

WatchState::Outcome WatchState::feed(const QJsonObject &message)
{
    if (message.contains(QLatin1String("targetChange"))) {
        const QJsonValue changeValue = message.value(QLatin1String("targetChange"));
        if (!changeValue.isObject())
            return Outcome::Malformed;
        const QJsonObject change = changeValue.toObject();
        // A message without a type counts as NO_CHANGE, the enum's default, which JSON encoders
        // may leave out.
        const QString type = change.value(QLatin1String("targetChangeType")).toString(QStringLiteral("NO_CHANGE"));
        const QJsonValue ids = change.value(QLatin1String("targetIds"));
        // Kept before the type is looked at, so that keep-alives move the token on too.
        if (change.value(QLatin1String("resumeToken")).isString())
            m_resumeToken = change.value(QLatin1String("resumeToken")).toString();
        if (type == QLatin1String("NO_CHANGE")) {
            // An empty id list with a read time marks a consistent snapshot
            // of the whole stream; without a read time it is a keep-alive.
            if (ids.toArray().isEmpty() && change.contains(QLatin1String("readTime")))
                return snapshotIfChanged();
            return Outcome::Nothing;
        }
        if (!concernsUs(ids))
            return Outcome::Nothing;
        if (type == QLatin1String("CURRENT")) {
            // Delivers nothing by itself: the snapshot follows with the next NO_CHANGE that has a
            // read time and no ids.
            m_current = true;
        } else if (type == QLatin1String("RESET")) {
            // `m_delivered` stays, so if the server sends the same documents again, the next
            // consistent point is not reported as a change.
            m_documents.clear();
            m_current = false;
        } else if (type == QLatin1String("REMOVE")) {
            const QJsonObject cause = change.value(QLatin1String("cause")).toObject();
            m_failure = QStringLiteral("%1: %2")
                            .arg(cause.value(QLatin1String("code")).toInt())
                            .arg(cause.value(QLatin1String("message")).toString());
            return Outcome::Failed;
        } else if (type != QLatin1String("ADD")) {
            return Outcome::Malformed;
        }
        return Outcome::Nothing;
    }
    if (message.contains(QLatin1String("documentChange"))) {
        const QJsonObject change = message.value(QLatin1String("documentChange")).toObject();
        const auto document = FirestoreDocument::fromJson(change.value(QLatin1String("document")).toObject());
        if (!document)
            return Outcome::Malformed;
        // Unlike in `concernsUs`, an empty id list does not stand for every target here: the
        // message must name this one, either as matching or as no longer matching.
        if (containsId(change.value(QLatin1String("targetIds")), m_targetId))
            m_documents.insert_or_assign(document->name, *document);
        else if (containsId(change.value(QLatin1String("removedTargetIds")), m_targetId))
            m_documents.erase(document->name);
        return Outcome::Nothing;
    }
    // Deleted or merely no longer matching, the document leaves the result either way; erasing an
    // unknown name does nothing.
    for (const char *key : {"documentDelete", "documentRemove"}) {
        if (!message.contains(QLatin1String(key)))
            continue;
        const QJsonObject change = message.value(QLatin1String(key)).toObject();
        const QJsonValue name = change.value(QLatin1String("document"));
        if (!name.isString())
            return Outcome::Malformed;
        if (concernsUs(change.value(QLatin1String("removedTargetIds"))))
            m_documents.erase(name.toString());
        return Outcome::Nothing;
    }
    if (message.contains(QLatin1String("filter"))) {
        const QJsonObject filter = message.value(QLatin1String("filter")).toObject();
        if (filter.value(QLatin1String("targetId")).toInt(m_targetId) != m_targetId)
            return Outcome::Nothing;
        if (filter.value(QLatin1String("count")).toInteger(-1) == static_cast<qint64>(m_documents.size()))
            return Outcome::Nothing;
        // Holding 5 documents when the server counts 4 means the two sides have drifted apart. The
        // resume token goes too, since resuming from it would carry on from the state that proved
        // wrong.
        m_documents.clear();
        m_current = false;
        m_resumeToken.clear();
        return Outcome::Relisten;
    }
    return Outcome::Malformed;
}

} // namespace quorvi
