/*
 * Keeps a queue of words in memory and in a JSON file, and drains it into Anki one word at a time.
 * Adding words merges the file into memory, drops duplicates by document id and saves; a round
 * then checks the collection, searches for each word, adds it if absent, and removes it from the
 * queue once Anki has answered. Just one round runs at a time, guarded by a busy flag. A failure
 * ends the round with the remaining words still queued, and a timer starts another if the setting
 * allows.
 */
#include "ankisender.h"

#include "ankiconnect.h"
#include "ankipackage.h"
#include "paths.h"
#include "pronunciationsource.h"
#include "settingsstore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QSaveFile>

namespace quorvi {

Q_LOGGING_CATEGORY(lcAnki, "quorvi.anki")

namespace {

// A queue file larger than this is not one Quorvi wrote.
constexpr qint64 kMaxQueueBytes = qint64{256} * 1024 * 1024;

QString waitingText(int count)
{
    return count == 1 ? QStringLiteral("1 word waits") : QStringLiteral("%1 words wait").arg(count);
}

QString sentText(int count)
{
    return count == 1 ? QStringLiteral("Sent 1 word") : QStringLiteral("Sent %1 words").arg(count);
}

// The identity of a word throughout this code: it removes duplicates from the queue, is stored as
// "id" in the file and seeds the guid that names the note and its sound. An entry without an id is
// known by its word.
QString documentIdOf(const WordEntry &entry)
{
    return entry.id.value_or(entry.word);
}

QJsonObject noteFor(const WordEntry &entry)
{
    const QString guid = AnkiPackage::guidFor(documentIdOf(entry));
    QJsonObject fields;
    const QStringList values = AnkiPackage::fieldsFor(entry, guid, true);
    // Values and names are paired by position, so fieldsFor must follow the order of fieldNames
    // and return no more values than there are names.
    for (int i = 0; i < values.size(); ++i)
        fields.insert(AnkiPackage::fieldNames().at(i), values.at(i));
    return QJsonObject{
        {QStringLiteral("deckName"), QLatin1String(AnkiPackage::kDeckName)},
        {QStringLiteral("modelName"), QLatin1String(AnkiPackage::kModelName)},
        {QStringLiteral("fields"), fields},
        {QStringLiteral("tags"),
         QJsonArray::fromStringList(AnkiPackage::tagsFor(entry.tags).split(QLatin1Char(' '), Qt::SkipEmptyParts))},
        {QStringLiteral("options"), QJsonObject{{QStringLiteral("allowDuplicate"), false},
                                                {QStringLiteral("duplicateScope"), QStringLiteral("deck")}}},
    };
}

// The sound reference carries the guid, which makes the note findable by
// its vault document.
QString findQuery(const WordEntry &entry)
{
    // The quotes keep each term whole even if a name contains a space, and the stars let the file
    // name match anywhere inside the Audio field.
    return QStringLiteral("\"note:%1\" \"Audio:*%2*\"")
        .arg(QLatin1String(AnkiPackage::kModelName),
             AnkiPackage::audioFileName(AnkiPackage::guidFor(documentIdOf(entry))));
}

QJsonObject createModelParams(bool recall)
{
    QJsonArray templates;
    for (const AnkiPackage::Template &t : AnkiPackage::templates(recall))
        templates.append(QJsonObject{
            {QStringLiteral("Name"), t.name}, {QStringLiteral("Front"), t.front}, {QStringLiteral("Back"), t.back}});
    return {{QStringLiteral("modelName"), QLatin1String(AnkiPackage::kModelName)},
            {QStringLiteral("inOrderFields"), QJsonArray::fromStringList(AnkiPackage::fieldNames())},
            {QStringLiteral("css"), AnkiPackage::css()},
            {QStringLiteral("isCloze"), false},
            {QStringLiteral("cardTemplates"), templates}};
}

QJsonObject createDeckParams()
{
    return {{QStringLiteral("deck"), QLatin1String(AnkiPackage::kDeckName)}};
}

QJsonObject findParams(const WordEntry &entry)
{
    return {{QStringLiteral("query"), findQuery(entry)}};
}

QJsonObject mediaParams(const WordEntry &entry, const QByteArray &wav)
{
    // The name must be the one findQuery searches for. The bytes travel as base64 because JSON
    // cannot carry raw binary.
    return {{QStringLiteral("filename"), AnkiPackage::audioFileName(AnkiPackage::guidFor(documentIdOf(entry)))},
            {QStringLiteral("data"), QString::fromLatin1(wav.toBase64())}};
}

QJsonObject addParams(const WordEntry &entry)
{
    return {{QStringLiteral("note"), noteFor(entry)}};
}

AnkiConnectError unreadable(const char *what)
{
    return {AnkiConnectError::Kind::Unreadable, QString::fromLatin1(what)};
}

// Runs before any note is sent, as notes name a deck and a note type that must exist. Only what is
// missing is created, so `recall` has an effect just when the note type is first made; an existing
// one keeps its cards.
QCoro::Task<> prepareCollection(AnkiConnect &anki, bool recall)
{
    const QJsonValue version = co_await anki.invoke(QStringLiteral("version"));
    // JSON numbers are doubles in Qt, so this accepts a number and rejects null or text.
    if (!version.isDouble())
        throw unreadable("Anki's add-on did not say its version.");
    if (version.toInt() < AnkiConnect::kVersion)
        throw AnkiConnectError(AnkiConnectError::Kind::Unreadable,
                               QStringLiteral("Anki's add-on is too old (version %1); update it").arg(version.toInt()));
    const QJsonValue decks = co_await anki.invoke(QStringLiteral("deckNames"));
    if (!decks.isArray())
        throw unreadable("Anki's add-on sent no deck list.");
    if (!decks.toArray().contains(QLatin1String(AnkiPackage::kDeckName)))
        co_await anki.invoke(QStringLiteral("createDeck"), createDeckParams());
    const QJsonValue models = co_await anki.invoke(QStringLiteral("modelNames"));
    if (!models.isArray())
        throw unreadable("Anki's add-on sent no note type list.");
    if (!models.toArray().contains(QLatin1String(AnkiPackage::kModelName)))
        co_await anki.invoke(QStringLiteral("createModel"), createModelParams(recall));
}

} // namespace

AnkiSender::AnkiSender(HttpTransport &transport, SettingsStore &settings, QString queuePath,
                       PronunciationSource *pronunciation, QObject *parent)
    : QObject(parent)
    , m_transport(transport)
    , m_settings(settings)
    , m_queuePath(std::move(queuePath))
    , m_pronunciation(pronunciation)
{
    m_retry.setSingleShot(true);
    connect(&m_retry, &QTimer::timeout, this, [this] { sendQueue(); });
    loadQueue();
    // Words left from an earlier run are not sent at once: the first try comes after
    // kFirstRetryMs, and only with the setting on.
    if (!m_queue.isEmpty()) {
        setStatus(QStringLiteral("Not sent yet: ") + waitingText(waiting()));
        if (m_settings.ankiSendSavedWords())
            scheduleRetry();
    }
}

QString AnkiSender::defaultQueuePath()
{
    return dataDir() + QStringLiteral("/anki-queue.json");
}

void AnkiSender::wordSaved(const WordEntry &entry)
{
    if (!m_settings.ankiSendSavedWords())
        return;
    enqueue({entry});
    // The task is dropped on purpose of the call's shape: a QCoro task starts right away and runs
    // on without being awaited, and the outcome shows through the status.
    sendQueue();
}

QCoro::Task<AnkiSender::Result> AnkiSender::sendWords(QList<WordEntry> words)
{
    enqueue(words);
    co_return co_await sendQueue();
}

void AnkiSender::enqueue(const QList<WordEntry> &words)
{
    // The terminal's commands and the tray share the file: what another
    // process queued is kept, not overwritten.
    loadQueue();
    // The first entry queued under an id stands; a later one with the same id is skipped, not
    // merged.
    QSet<QString> queued;
    for (const WordEntry &entry : std::as_const(m_queue))
        queued.insert(documentIdOf(entry));
    for (const WordEntry &entry : words) {
        if (queued.contains(documentIdOf(entry)))
            continue;
        queued.insert(documentIdOf(entry));
        m_queue.append(entry);
    }
    saveQueue();
    // The waiting count shares this signal with the status text, so it is emitted although the
    // text is unchanged.
    emit statusChanged();
}

QCoro::Task<AnkiSender::Result> AnkiSender::sendQueue()
{
    if (m_busy) {
        // The running round picks the new words up before it ends.
        m_again = true;
        co_return Result{0, 0, waiting(), {}};
    }
    // The sender may be deleted while the coroutine waits for an answer. The pointer then turns
    // null, which the checks below use to leave early.
    QPointer<AnkiSender> self(this);
    loadQueue();
    m_busy = true;
    emit busyChanged();
    // Stopping keeps the timer's interval, from which scheduleRetry works out the next, longer
    // wait.
    m_retry.stop();
    Result result;
    AnkiConnect anki(m_transport, m_settings.ankiConnectUrl());
    try {
        co_await prepareCollection(anki, m_settings.ankiRecallCards());
        do {
            // Cleared before the queue is drained, so that a call arriving during the drain is
            // still seen by the loop's condition.
            m_again = false;
            while (self && !m_queue.isEmpty()) {
                // A copy, because enqueue may append to the list during a wait and move its
                // elements. Appending leaves the front in place and no second round can run, so
                // removeFirst below takes off this same word.
                const WordEntry entry = m_queue.first();
                const QJsonValue found = co_await anki.invoke(QStringLiteral("findNotes"), findParams(entry));
                if (!found.isArray())
                    throw unreadable("Anki's add-on sent no search result.");
                bool added = false;
                if (found.toArray().isEmpty()) {
                    const QByteArray wav =
                        m_pronunciation ? m_pronunciation->wav(entry.word, entry.sourceLanguage) : QByteArray();
                    // The sound is stored ahead of the note that refers to it. With no sound
                    // available the note is added all the same.
                    if (!wav.isEmpty())
                        co_await anki.invoke(QStringLiteral("storeMediaFile"), mediaParams(entry, wav));
                    try {
                        const QJsonValue id = co_await anki.invoke(QStringLiteral("addNote"), addParams(entry));
                        // This throw passes through the catch below, which rethrows it because its
                        // kind is not Refused.
                        if (!id.isDouble())
                            throw unreadable("Anki's add-on did not say which note it made.");
                        added = true;
                    } catch (const AnkiConnectError &error) {
                        // A duplicate refusal means the word is there already, so it leaves the
                        // queue like a sent one. Any other error ends the round with this word
                        // still first.
                        if (error.kind() != AnkiConnectError::Kind::Refused ||
                            !AnkiConnect::isDuplicateError(error.message()))
                            throw;
                    }
                }
                if (!self)
                    co_return result;
                ++(added ? result.sent : result.alreadyThere);
                // The queue is saved after each word. If the program stops between addNote and
                // this save, the word is still in the file, and the next round finds its note and
                // counts it as already there.
                m_queue.removeFirst();
                saveQueue();
                emit statusChanged();
            }
        } while (self && m_again);
    } catch (const AnkiConnectError &error) {
        if (!self)
            co_return result;
        switch (error.kind()) {
        case AnkiConnectError::Kind::NotRunning:
            // The status gets a fixed phrase here; the transport's own description goes to the log
            // below.
            result.error = QStringLiteral("Anki is not running");
            break;
        case AnkiConnectError::Kind::Unreadable:
            result.error = error.message();
            break;
        case AnkiConnectError::Kind::Refused:
            result.error = QStringLiteral("Anki refused: ") + error.message();
            break;
        }
        qCWarning(lcAnki) << "sending to Anki failed:" << error.message();
    }
    if (!self)
        co_return result;
    result.waiting = waiting();
    // Cleared before the signals, so a slot that reads busy() or starts a new round sees this one
    // as finished.
    m_busy = false;
    emit busyChanged();
    setStatus(statusFor(result));
    // A failure lengthens the wait. Otherwise the interval goes back to 0, so the next failure
    // starts again from kFirstRetryMs.
    if (!result.error.isEmpty() && m_settings.ankiSendSavedWords())
        scheduleRetry();
    else
        m_retry.setInterval(0);
    co_return result;
}

QString AnkiSender::statusFor(const Result &result)
{
    // A final full stop is dropped so the count can follow: "Anki's add-on sent no deck list."
    // with two words left becomes "Anki's add-on sent no deck list: 2 words wait". A clean round
    // may read "Sent 3 words (1 already in Anki)".
    if (!result.error.isEmpty()) {
        QString error = result.error;
        if (error.endsWith(QLatin1Char('.')))
            error.chop(1);
        return error + QStringLiteral(": ") + waitingText(result.waiting);
    }
    QString text = sentText(result.sent);
    if (result.alreadyThere > 0)
        text += QStringLiteral(" (%1 already in Anki)").arg(result.alreadyThere);
    return text;
}

void AnkiSender::scheduleRetry()
{
    const int previous = m_retry.interval();
    // Doubles from 30 seconds: 30, 60, 120, 240, 480 and 960 seconds, then 1800, because 1920 is
    // over the limit. An interval of 0 means no failure came before.
    const int next = previous < kFirstRetryMs ? kFirstRetryMs : std::min(previous * 2, kLastRetryMs);
    m_retry.start(next);
}

void AnkiSender::setStatus(const QString &status)
{
    if (m_status == status)
        return;
    m_status = status;
    emit statusChanged();
}

// Merges rather than replaces: words in memory keep their place and their version, and unknown ids
// from the file go behind them. An empty path means the queue lives in memory alone.
void AnkiSender::loadQueue()
{
    QFile file(m_queuePath);
    if (m_queuePath.isEmpty() || !file.exists())
        return;
    if (file.size() > kMaxQueueBytes || !file.open(QIODevice::ReadOnly)) {
        qCWarning(lcAnki) << "the Anki queue cannot be read:" << m_queuePath;
        return;
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError || !document.isArray()) {
        // Kept aside rather than overwritten: the words in it are the user's.
        const QString aside = m_queuePath + QStringLiteral(".unreadable");
        // QFile::rename does not overwrite, so a file set aside earlier has to go first.
        QFile::remove(aside);
        file.close();
        QFile::rename(m_queuePath, aside);
        qCWarning(lcAnki) << "the Anki queue is not JSON; moved to" << aside;
        return;
    }
    QSet<QString> queued;
    for (const WordEntry &entry : std::as_const(m_queue))
        queued.insert(documentIdOf(entry));
    for (const QJsonValue &value : document.array()) {
        const QJsonObject object = value.toObject();
        const QString id = object.value(QLatin1String("id")).toString();
        // A value that is not an object becomes an empty one and is skipped here too, for want of
        // an id.
        if (id.isEmpty() || queued.contains(id))
            continue;
        queued.insert(id);
        m_queue.append(WordEntry::fromDocument(id, object.toVariantMap()));
    }
}

bool AnkiSender::saveQueue()
{
    if (m_queuePath.isEmpty())
        return true;
    // An empty queue is stored as no file at all, so nothing is left to load at the next start.
    if (m_queue.isEmpty())
        return !QFile::exists(m_queuePath) || QFile::remove(m_queuePath);
    QJsonArray list;
    for (const WordEntry &entry : std::as_const(m_queue)) {
        QJsonObject object = QJsonObject::fromVariantMap(entry.toDocument());
        // Needed for reading back, since loadQueue drops an object without an id.
        object.insert(QStringLiteral("id"), documentIdOf(entry));
        list.append(object);
    }
    QDir().mkpath(QFileInfo(m_queuePath).absolutePath());
    // QSaveFile writes to a temporary file and replaces the real one at commit, so a failed or
    // short write leaves the previous queue on disk, and the words stay in memory.
    QSaveFile file(m_queuePath);
    const QByteArray bytes = QJsonDocument(list).toJson(QJsonDocument::Compact);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        qCWarning(lcAnki) << "the Anki queue cannot be saved:" << file.errorString();
        return false;
    }
    return true;
}

} // namespace quorvi
