/*
 * Builds the JSON queries and writes for the word vault, the daily counters and the per-user
 * settings, and runs them through a FirestoreClient. Static helpers shape the JSON; the coroutines
 * check the client, await the call and convert what comes back. A successful add or delete emits
 * wordsWritten(), which refreshes the registrations handed out by listenToWords(). After an await,
 * a QPointer to the service tells whether it still exists before its signals or members are used.
 */
#include "firestoreservice.h"

#include "firestoreclient.h"
#include "firestoreerror.h"
#include "firestorevalue.h"
#include "stdoutlog.h"

#include <QJsonArray>

namespace quorvi {

namespace {

const QString kWords = QStringLiteral("words");
const QString kDailyStats = QStringLiteral("dailyStats");
const QString kUserStats = QStringLiteral("user_stats");

// Status 0 gives this the Network kind, and sharing the type of a failed call lets callers handle
// both in one catch.
FirestoreError noDatabase()
{
    return {0, QStringLiteral("FAILED_PRECONDITION"), QStringLiteral("The database is not configured.")};
}

QJsonObject fieldFilter(const QString &field, const QString &op, const QJsonObject &value)
{
    return {{QStringLiteral("fieldFilter"),
             QJsonObject{{QStringLiteral("field"), QJsonObject{{QStringLiteral("fieldPath"), field}}},
                         {QStringLiteral("op"), op},
                         {QStringLiteral("value"), value}}}};
}

// Keeps the order of the query result, on which the newest-first list depends.
QList<WordEntry> entriesOf(const QList<FirestoreDocument> &documents)
{
    QList<WordEntry> entries;
    entries.reserve(documents.size());
    for (const FirestoreDocument &document : documents)
        entries.append(WordEntry::fromDocument(document.id(), document.fields));
    return entries;
}

} // namespace

FirestoreService::FirestoreService(FirestoreClient *db, QObject *parent)
    : QObject(parent)
    , m_db(db)
{}

// Lists the lowercase form, the word as typed, all capitals and first letter capitalised, without
// repeats. "Haus" gives haus, Haus and HAUS, since its capitalised form equals the typed one.
QStringList FirestoreService::wordForms(const QString &word)
{
    const QString trimmed = word.trimmed();
    const QString lower = lowercased(trimmed);
    QString capitalised = lower;
    if (!lower.isEmpty()) {
        // The first character, which may be a surrogate pair.
        const qsizetype firstLength = lower.at(0).isHighSurrogate() && lower.size() > 1 ? 2 : 1;
        // Upper-casing can lengthen the text (ß becomes SS), so the rest is cut by the length in
        // `lower`, not by that of the result.
        capitalised = lower.left(firstLength).toUpper() + lower.mid(firstLength);
    }
    QStringList forms;
    for (const QString &form : {lower, trimmed, trimmed.toUpper(), capitalised}) {
        if (!forms.contains(form))
            forms.append(form);
    }
    return forms;
}

// Finds one of the user's entries in any spelling from wordForms(). The IN comparison is exact, so
// only the listed spellings match, and they travel as a single arrayValue. One result is enough,
// because saveWord() and wordExists() only look at whether there is a match.
QJsonObject FirestoreService::wordQuery(const QString &word, const QString &userId)
{
    QJsonArray values;
    for (const QString &form : wordForms(word))
        values.append(FirestoreValue::encode(form));
    const QJsonArray filters{
        fieldFilter(QStringLiteral("userId"), QStringLiteral("EQUAL"), FirestoreValue::encode(userId)),
        fieldFilter(QStringLiteral("word"), QStringLiteral("IN"),
                    QJsonObject{{QStringLiteral("arrayValue"), QJsonObject{{QStringLiteral("values"), values}}}})};
    return {{QStringLiteral("from"), QJsonArray{QJsonObject{{QStringLiteral("collectionId"), kWords}}}},
            {QStringLiteral("where"),
             QJsonObject{{QStringLiteral("compositeFilter"), QJsonObject{{QStringLiteral("op"), QStringLiteral("AND")},
                                                                         {QStringLiteral("filters"), filters}}}}},
            {QStringLiteral("limit"), 1}};
}

// Shared by listenToWords() and fetchWords(), so both give the same words in the same order.
// Ordering by createdAt also leaves out documents that lack the field.
QJsonObject FirestoreService::listenerQuery(const QString &userId)
{
    return {{QStringLiteral("from"), QJsonArray{QJsonObject{{QStringLiteral("collectionId"), kWords}}}},
            {QStringLiteral("where"),
             fieldFilter(QStringLiteral("userId"), QStringLiteral("EQUAL"), FirestoreValue::encode(userId))},
            {QStringLiteral("orderBy"),
             QJsonArray{QJsonObject{
                 {QStringLiteral("field"), QJsonObject{{QStringLiteral("fieldPath"), QStringLiteral("createdAt")}}},
                 {QStringLiteral("direction"), QStringLiteral("DESCENDING")}}}}};
}

QJsonObject FirestoreService::dailyStatsWrite(const QString &name, const QString &userId, const QDateTime &time,
                                              const QList<std::pair<QString, qint64>> &increments)
{
    // Merge in the user, the date and the time, and raise the counters in
    // the same write.
    const QString date = time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd"));
    // `date` is the local day, while lastUpdated counts milliseconds since the epoch. At 00:30 in
    // UTC+2 the new local day is counted, although UTC is still on the day before.
    const QVariantMap fields{{QStringLiteral("userId"), userId},
                             {QStringLiteral("date"), date},
                             {QStringLiteral("lastUpdated"), QVariant::fromValue<qint64>(time.toMSecsSinceEpoch())}};
    // The amounts are qint64 and so go out as integers: 1 becomes {"integerValue": "1"}. A counter
    // that does not exist yet starts at the given amount.
    QJsonArray transforms;
    for (const auto &[field, by] : increments)
        transforms.append(QJsonObject{{QStringLiteral("fieldPath"), field},
                                      {QStringLiteral("increment"), FirestoreValue::encode(by)}});
    return {{QStringLiteral("update"), QJsonObject{{QStringLiteral("name"), name},
                                                   {QStringLiteral("fields"), FirestoreValue::encodeFields(fields)}}},
            // The incremented fields stay out of the mask, or the mask would
            // clear them before the increment.
            {QStringLiteral("updateMask"),
             QJsonObject{{QStringLiteral("fieldPaths"), QJsonArray{QStringLiteral("userId"), QStringLiteral("date"),
                                                                   QStringLiteral("lastUpdated")}}}},
            {QStringLiteral("updateTransforms"), transforms}};
}

// One document per user and local day: user abc on 5 March 2024 gives abc_2024-03-05. The day is
// formatted as in dailyStatsWrite(); a change to one needs the other, or the id and the date field
// disagree.
QString FirestoreService::dailyStatsId(const QString &userId, const QDateTime &localNow)
{
    return userId + QLatin1Char('_') + localNow.toLocalTime().toString(QStringLiteral("yyyy-MM-dd"));
}

// Takes a field only when its stored type fits and otherwise keeps the default from UserStats, so
// one bad field does not cost the others.
UserStats FirestoreService::statsFrom(const QVariantMap &data)
{
    UserStats stats;
    const QVariant streak = data.value(QStringLiteral("currentStreak"));
    // An integerValue decodes to qint64; a streak stored as a doubleValue is passed over.
    if (streak.typeId() == QMetaType::LongLong || streak.typeId() == QMetaType::Int)
        stats.currentStreak = streak.toLongLong();
    const QVariant language = data.value(QStringLiteral("nativeLanguage"));
    if (language.typeId() == QMetaType::QString)
        stats.nativeLanguage = language.toString();
    const QVariant autoSave = data.value(QStringLiteral("autoSave"));
    if (autoSave.typeId() == QMetaType::Bool)
        stats.autoSave = autoSave.toBool();
    const QVariant theme = data.value(QStringLiteral("theme"));
    if (theme.typeId() == QMetaType::QString)
        stats.theme = theme.toString();
    const QDate lastActive =
        QDate::fromString(data.value(QStringLiteral("lastActiveDay")).toString(), QStringLiteral("yyyy-MM-dd"));
    // toString() above converts other types as well, so the type check admits only a stored
    // string. An impossible day such as 2024-02-30 fails isValid().
    if (data.value(QStringLiteral("lastActiveDay")).typeId() == QMetaType::QString && lastActive.isValid())
        stats.lastActiveDay = lastActive;
    return stats;
}

// When the query finds a spelling of the word, this ends without a write or a signal. Otherwise
// addWord() does the rest, and its errors reach the caller because it runs outside the try block.
QCoro::Task<> FirestoreService::saveWord(WordEntry entry)
{
    if (!m_db)
        throw noDatabase();
    QPointer<FirestoreService> self(this);
    QPointer<FirestoreClient> db = m_db;
    try {
        const QJsonObject query = wordQuery(entry.word, entry.userId);
        const QList<FirestoreDocument> found = co_await db->runQuery(query);
        if (!found.isEmpty())
            co_return;
    } catch (const FirestoreError &) {
        // An unreachable duplicate check must not stop the save itself.
    }
    // addWord() reads m_db, so this must be checked before the call: the service may have been
    // destroyed during the query.
    if (!self)
        throw noDatabase();
    co_await addWord(std::move(entry));
}

QCoro::Task<> FirestoreService::addWord(WordEntry entry)
{
    if (!m_db)
        throw noDatabase();
    QPointer<FirestoreService> self(this);
    const QVariantMap document = entry.toDocument();
    const FirestoreDocument created = co_await m_db->createDocument(kWords, document);
    // The word is stored by now; if the service is gone, only the signals are dropped. The id
    // comes from the created document and is set before wordAdded() passes the entry on.
    if (self) {
        entry.id = created.id();
        emit wordsWritten();
        emit wordAdded(entry);
    }
}

// False means not found or not known. A caller that goes on to addWord() still learns of a missing
// client, as that call throws.
QCoro::Task<bool> FirestoreService::wordExists(QString word, QString userId)
{
    if (!m_db)
        co_return false;
    try {
        const QJsonObject query = wordQuery(word, userId);
        const QList<FirestoreDocument> found = co_await m_db->runQuery(query);
        co_return !found.isEmpty();
    } catch (const FirestoreError &) {
        co_return false;
    }
}

// Wraps the handler so that it receives WordEntry values instead of raw documents. The caller owns
// the registration and ends the listening by destroying it.
std::unique_ptr<ListenRegistration>
FirestoreService::listenToWords(const QString &userId, std::function<void(const QList<WordEntry> &)> handler)
{
    auto registration = std::make_unique<ListenRegistration>(
        m_db.data(), listenerQuery(userId),
        [handler = std::move(handler)](const QList<FirestoreDocument> &documents) { handler(entriesOf(documents)); });
    // Qt drops this connection when either object is destroyed, so a released registration needs
    // no disconnect.
    connect(this, &FirestoreService::wordsWritten, registration.get(), &ListenRegistration::refreshNow);
    return registration;
}

// Unlike wordExists(), it lets a failed query through, so an empty list means that the query
// succeeded and found nothing.
QCoro::Task<QList<WordEntry>> FirestoreService::fetchWords(QString userId)
{
    if (!m_db)
        throw noDatabase();
    const QJsonObject query = listenerQuery(userId);
    const QList<FirestoreDocument> documents = co_await m_db->runQuery(query);
    co_return entriesOf(documents);
}

// An exception from the await skips the signal, so listeners are refreshed only after a deletion
// that succeeded.
QCoro::Task<> FirestoreService::deleteWord(QString documentId)
{
    if (!m_db)
        throw noDatabase();
    QPointer<FirestoreService> self(this);
    co_await m_db->deleteDocument(kWords, documentId);
    if (self)
        emit wordsWritten();
}

// noDatabase() is thrown inside the try block, as is any error from documentName(), so both end in
// the same log line as a failed commit.
QCoro::Task<> FirestoreService::incrementDailyStats(QString userId)
{
    try {
        if (!m_db)
            throw noDatabase();
        // One clock reading serves the document id and the fields. Two readings around midnight
        // could put one day in the id and the next in the date.
        const QDateTime time = now();
        const QJsonObject write = dailyStatsWrite(m_db->documentName(kDailyStats, dailyStatsId(userId, time)), userId,
                                                  time, {{QStringLiteral("wordsAdded"), 1}});
        QJsonArray writes;
        writes.append(write);
        co_await m_db->commit(writes);
    } catch (const FirestoreError &error) {
        writeStdoutLine(QStringLiteral("Failed to update daily stats: ") + error.description());
    }
}

// A missing client, a missing document and a failed read all give the same defaults; the caller
// cannot tell them apart.
QCoro::Task<UserStats> FirestoreService::loadUserStats(QString userId)
{
    if (!m_db)
        co_return UserStats{};
    try {
        const auto document = co_await m_db->getDocument(kUserStats, userId);
        if (!document)
            co_return UserStats{};
        co_return statsFrom(document->fields);
    } catch (const FirestoreError &) {
        co_return UserStats{};
    }
}

// Sends a map with one entry, and since patchDocument() writes only the masked fields, the user's
// other settings stay as they are. The variant's type matters: statsFrom() reads theme back only
// as a string and autoSave only as a bool.
QCoro::Task<> FirestoreService::updateUserSetting(QString userId, QString key, QVariant value)
{
    try {
        if (!m_db)
            throw noDatabase();
        QVariantMap fields;
        fields.insert(key, value);
        co_await m_db->patchDocument(kUserStats, userId, fields);
    } catch (const FirestoreError &error) {
        writeStdoutLine(QStringLiteral("Failed to update ") + key + QStringLiteral(": ") + error.description());
    }
}

} // namespace quorvi
