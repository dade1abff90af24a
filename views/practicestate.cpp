/*
 * Runs spaced-repetition practice over the saved words: it offers a card, applies a grade on this
 * device at once and writes it to the store in the background. New words, the daily limit, the
 * wake timer and finished writes lead to recompute, which rebuilds the queue and from it the due
 * count, the current card, the empty text and the next wake. m_local holds cards ahead of the
 * stored ones, and cardOf prefers them. Writes to one word take turns by tickets in m_turns, with
 * writeFinished waking those that wait.
 */
#include "practicestate.h"

#include "audioservice.h"
#include "authservice.h"
#include "clock.h"
#include "firestoreerror.h"
#include "nextsignal.h"
#include "practicequeue.h"
#include "settingsstore.h"
#include "vaultwordsmodel.h"

#include <algorithm>
#include <limits>

namespace quorvi {

namespace {

constexpr qint64 kMinute = 60 * 1000;
constexpr qint64 kHour = 60 * kMinute;
// A timer far in the future is no use: the day changes, the words change.
constexpr qint64 kLongestWake = kHour;

QString plural(qint64 n, const char *one, const char *many)
{
    return QString::number(n) + QLatin1Char(' ') + QLatin1String(n == 1 ? one : many);
}

} // namespace

PracticeState::PracticeState(VaultWordsModel *words, PracticeService *service, AuthService *auth,
                             SettingsStore *settings, AudioService *audio, const Clock &clock, QObject *parent)
    : QObject(parent)
    , m_words(words)
    , m_service(service)
    , m_auth(auth)
    , m_settings(settings)
    , m_audio(audio)
    , m_clock(clock)
{
    m_wake.setSingleShot(true);
    connect(&m_wake, &QTimer::timeout, this, [this] { recompute(true); });
    if (m_words)
        connect(m_words, &VaultWordsModel::wordsChanged, this, &PracticeState::wordsChanged);
    if (m_settings) {
        connect(m_settings, &SettingsStore::practiceNewPerDayChanged, this, [this] { recompute(true); });
        // The queue is built without the retention, so the same card is set again just to renew
        // its interval labels; its answer stays shown.
        connect(m_settings, &SettingsStore::desiredRetentionChanged, this, [this] {
            if (m_current)
                setCurrent(m_current);
        });
    }
    if (m_auth)
        connect(m_auth, &AuthService::isSignedInChanged, this, [this] {
            // Drops what was kept for the previous user. The turns in m_turns stay, since writes
            // still running hold tickets in them.
            m_local.clear();
            m_last.reset();
            emit canUndoChanged();
            m_newStartedToday = 0;
            m_newStartedDay = {};
            m_reviewedThisSession = 0;
            emit reviewedThisSessionChanged();
            setCurrent(std::nullopt);
            refreshNewWordsStarted();
        });
    recompute(false);
}

PracticeState::~PracticeState() = default;

QString PracticeState::userId() const
{
    return m_auth ? m_auth->userId() : QString();
}

QDate PracticeState::today() const
{
    return m_clock.now().toLocalTime().date();
}

FsrsParameters PracticeState::parameters() const
{
    FsrsParameters parameters;
    if (m_settings)
        parameters.desiredRetention = m_settings->desiredRetention();
    return parameters;
}

QString PracticeState::cardState() const
{
    return m_current ? reviewStateName(cardOf(*m_current).state) : QString();
}

// A card worked out here wins over the stored one until the store's answer or the listener's words
// replace it, so a grade counts at once.
ReviewCard PracticeState::cardOf(const WordEntry &entry) const
{
    if (entry.id) {
        if (const auto it = m_local.constFind(*entry.id); it != m_local.constEnd())
            return *it;
    }
    return entry.reviewCard();
}

void PracticeState::wordsChanged()
{
    // What the listener delivers is what is stored: a grade still being
    // written keeps its card until its write is answered.
    for (auto it = m_local.begin(); it != m_local.end();) {
        if (!m_turns.contains(it.key()))
            it = m_local.erase(it);
        else
            ++it;
    }
    recompute(true);
}

void PracticeState::opened()
{
    refreshNewWordsStarted();
    recompute(true);
}

QCoro::Task<> PracticeState::refreshNewWordsStarted()
{
    const QString uid = userId();
    if (uid.isEmpty() || !m_service)
        co_return;
    QPointer<PracticeState> self(this);
    const QDate day = today();
    const qint64 started = co_await m_service->newWordsStartedOn(uid, m_clock.now());
    // During the read the user may have changed or midnight passed; the count would then belong to
    // someone else or to yesterday.
    if (!self || userId() != uid || today() != day)
        co_return;
    // Grades given here while the count was read are in it or not; the
    // larger of the two is right either way for this device.
    if (m_newStartedDay != day) {
        m_newStartedDay = day;
        m_newStartedToday = 0;
    }
    m_newStartedToday = std::max(m_newStartedToday, started);
    recompute(true);
}

// With keepCurrent, the card on show stays while it is still due, so that a background event does
// not swap it under the user; grade() passes false to move on.
void PracticeState::recompute(bool keepCurrent)
{
    const qint64 now = m_clock.nowMs();
    // The day is set before the read is started, because that read ends in recompute again and
    // must find the day already changed. On the first run there is no earlier day, and the read is
    // left to opened() or a change of sign-in.
    if (m_newStartedDay != today()) {
        const bool known = m_newStartedDay.isValid();
        m_newStartedDay = today();
        m_newStartedToday = 0;
        if (known)
            refreshNewWordsStarted();
    }
    const int newPerDay = m_settings ? m_settings->practiceNewPerDay() : SettingsStore::kDefaultPracticeNewPerDay;
    // A limit lowered below what was already started gives no negative allowance: 10 a day with 12
    // started is 0.
    const qint64 newAllowed = std::max<qint64>(0, newPerDay - m_newStartedToday);

    const QList<WordEntry> empty;
    const QList<WordEntry> &words = m_words && !userId().isEmpty() ? m_words->words() : empty;
    const QString currentId = keepCurrent ? currentWordId() : QString();
    const PracticeQueue queue = PracticeQueue::build(words, now, newAllowed, m_local, currentId);
    if (queue.dueCount != m_dueCount) {
        m_dueCount = queue.dueCount;
        emit dueCountChanged();
    }
    m_nextDueAt = queue.nextDueAt;
    const qint64 newWords = queue.newWords;
    const qint64 nextDue = queue.nextDueAt;

    const auto currentEntry =
        std::find_if(words.cbegin(), words.cend(), [&currentId](const WordEntry &e) { return e.id == currentId; });
    // A card still due is set again only if the listener changed its entry; otherwise unrelated
    // updates would send cardChanged for nothing.
    if (!currentId.isEmpty() && queue.skippedStillDue && currentEntry != words.cend()) {
        // The same word, with whatever the listener brought for it.
        if (!(*currentEntry == *m_current))
            setCurrent(*currentEntry);
    } else {
        setCurrent(queue.next >= 0 ? std::optional<WordEntry>(words.at(queue.next)) : std::nullopt);
    }

    // The text is worked out even while a card is on show, ready for when the queue runs dry. In
    // the middle case, a limit of 10 with 4 in newWords reads: You started today's 10 new words; 4
    // more wait for tomorrow.
    if (words.isEmpty()) {
        setEmptyText(QStringLiteral("Nothing to practice yet"),
                     QStringLiteral("Words you look up and save come here, to be practised until you know them."));
    } else if (newWords > 0 && newAllowed == 0) {
        QString detail = QStringLiteral("You started today's ") + plural(newPerDay, "new word", "new words") +
                         QStringLiteral("; ") + plural(newWords, "more waits", "more wait") +
                         QStringLiteral(" for tomorrow.");
        if (nextDue > 0 && QDateTime::fromMSecsSinceEpoch(nextDue).toLocalTime().date() == today())
            detail += QStringLiteral(" The next review is due ") + dueText(now, nextDue) + QLatin1Char('.');
        setEmptyText(QStringLiteral("All caught up for today"), detail);
    } else {
        setEmptyText(QStringLiteral("All caught up"),
                     nextDue > 0 ? QStringLiteral("The next word is due ") + dueText(now, nextDue) + QLatin1Char('.')
                                 : QString());
    }
    scheduleWake();
}

void PracticeState::scheduleWake()
{
    const qint64 now = m_clock.nowMs();
    qint64 wait = kLongestWake;
    // The extra 50 ms land the wake just after the due time, not a moment before it. A card due in
    // 20 minutes gives 1,200,050 ms, under the hour's cap, which also keeps the wait within int.
    if (m_nextDueAt > now)
        wait = std::min(wait, m_nextDueAt - now + 50);
    // Midnight brings the next day's new words.
    const QDateTime midnight = QDateTime(today().addDays(1), QTime(0, 0));
    wait = std::min(wait, std::max<qint64>(midnight.toMSecsSinceEpoch() - now + 50, 1000));
    m_wake.start(int(std::max<qint64>(wait, 1)));
}

// Minutes round up and hours go to the nearest: 90 seconds reads as 2 minutes, 90 minutes on the
// same day as 2 hours. From an hour on, the calendar date decides, so at 23:00 a card due at 01:00
// is due tomorrow. A time already past reads as less than a minute.
QString PracticeState::dueText(qint64 nowMs, qint64 dueMs)
{
    const qint64 wait = dueMs - nowMs;
    if (wait < kMinute)
        return QStringLiteral("in less than a minute");
    if (wait < kHour) {
        const qint64 minutes = (wait + kMinute - 1) / kMinute;
        return QStringLiteral("in ") + plural(minutes, "minute", "minutes");
    }
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(nowMs).toLocalTime();
    const QDateTime due = QDateTime::fromMSecsSinceEpoch(dueMs).toLocalTime();
    const qint64 days = now.date().daysTo(due.date());
    if (days == 0)
        return QStringLiteral("in ") + plural((wait + kHour / 2) / kHour, "hour", "hours");
    if (days == 1)
        return QStringLiteral("tomorrow");
    return QStringLiteral("in ") + plural(days, "day", "days");
}

void PracticeState::setCurrent(std::optional<WordEntry> entry)
{
    // Compared before m_current is replaced. The same word keeps its answer shown, so an update
    // from the listener does not turn the card back over.
    const bool sameWord = m_current && entry && m_current->id == entry->id;
    m_current = std::move(entry);
    if (!sameWord)
        setAnswerShown(false);
    QStringList labels;
    if (m_current) {
        const qint64 now = m_clock.nowMs();
        const std::array<ReviewCard, 4> next = FsrsScheduler(parameters()).preview(cardOf(*m_current), now);
        for (const ReviewCard &card : next)
            labels << FsrsScheduler::intervalLabel(now, card.due);
    }
    m_intervalLabels = labels;
    emit cardChanged();
}

void PracticeState::setAnswerShown(bool shown)
{
    if (shown == m_answerShown)
        return;
    m_answerShown = shown;
    emit answerShownChanged();
}

void PracticeState::setError(const QString &message)
{
    if (message == m_errorMessage)
        return;
    m_errorMessage = message;
    emit errorMessageChanged();
}

void PracticeState::setEmptyText(const QString &title, const QString &detail)
{
    if (title == m_emptyTitle && detail == m_emptyDetail)
        return;
    m_emptyTitle = title;
    m_emptyDetail = detail;
    emit emptyTextChanged();
}

void PracticeState::showAnswer()
{
    if (m_current)
        setAnswerShown(true);
}

// Needs a shown answer and a rating from 1 to 4, the values cast to ReviewRating. Since moving on
// hides the answer, a key pressed twice cannot grade the next card unseen.
void PracticeState::grade(int rating)
{
    if (!m_current || !m_answerShown || rating < 1 || rating > 4 || !m_current->id)
        return;
    const ReviewRating r = static_cast<ReviewRating>(rating);
    const qint64 now = m_clock.nowMs();
    const WordEntry word = *m_current;
    const ReviewCard before = cardOf(word);
    const ReviewCard after = FsrsScheduler(parameters()).review(before, r, now);
    const bool firstReview = before.state == ReviewState::New;

    // The new card goes in before recompute, which builds the queue from m_local and would
    // otherwise offer the word as it was.
    m_local.insert(*word.id, after);
    if (firstReview)
        ++m_newStartedToday;
    ++m_reviewedThisSession;
    emit reviewedThisSessionChanged();
    m_last = LastGrade{word, before, firstReview, std::nullopt, true, ++m_gradeSerial};
    emit canUndoChanged();
    setError(QString());
    // Clearing the card first hides the answer even when recompute brings the same word up again.
    setCurrent(std::nullopt);
    recompute(false);
    write(userId(), *word.id, r, now, m_gradeSerial);
}

// The arguments are copies, since the coroutine outlives the call in grade(). The ticket is drawn
// before the first wait, so writes line up in the order of the grades. writeFinished is sent for
// whichever word is done, hence the loop that looks again.
QCoro::Task<> PracticeState::write(QString uid, QString wordId, ReviewRating rating, qint64 nowMs, quint64 serial)
{
    QPointer<PracticeState> self(this);
    const quint64 ticket = beginWrite(wordId);
    while (self && m_turns.value(wordId).serving != ticket)
        co_await NextSignal(this, &PracticeState::writeFinished);
    if (!self)
        co_return;
    std::optional<ReviewRecord> record;
    QString failure;
    try {
        if (!m_service)
            throw FirestoreError(0, QStringLiteral("FAILED_PRECONDITION"), QStringLiteral("No vault to write to."));
        record = co_await m_service->review(uid, wordId, rating, nowMs, parameters());
    } catch (const FirestoreError &error) {
        failure = error.description();
    }
    if (!self)
        co_return;
    finishWrite(wordId);
    if (record) {
        // Graded on another device meanwhile, the stored card is the one
        // worked out on top of that grade.
        if (!m_turns.contains(wordId)) {
            // No later write of this word is waiting, so its local card can be settled: it goes if
            // the listener has already brought the stored one, else the stored card stands in
            // until the next delivery.
            const bool delivered =
                m_words && std::any_of(m_words->words().cbegin(), m_words->words().cend(), [&](const WordEntry &e) {
                    return e.id == wordId && e.reviewCard() == record->after;
                });
            if (delivered)
                m_local.remove(wordId);
            else
                m_local.insert(wordId, record->after);
        }
    } else {
        m_local.remove(wordId);
        setError(QStringLiteral("Failed to save the review: ") + failure);
    }
    // The serial tells whether this grade is still the one undo would take back; after a newer
    // grade m_last is left alone. A failed write leaves nothing to undo.
    if (m_last && m_last->serial == serial) {
        m_last->record = record;
        m_last->writing = false;
        if (!record) {
            m_last.reset();
            emit canUndoChanged();
        }
    }
    // An undo begun during the write has already emptied m_last, so it gets the record through
    // m_answers. That must be in place before writeFinished wakes it.
    if (m_awaited.remove(serial))
        m_answers.insert(serial, record);
    emit writeFinished();
    recompute(true);
}

quint64 PracticeState::beginWrite(const QString &wordId)
{
    ++m_writesInFlight;
    // One word's writes are stored in the order they were given: two at
    // once would both read the word, and the later one's retry would then
    // schedule the earlier grade on top of it.
    return m_turns[wordId].next++;
}

// Dropping the entry after its last turn is what lets m_turns.contains() mean that a write is
// outstanding. A ticket from beginWrite needs this call, or the word's later writes would wait for
// good.
void PracticeState::finishWrite(const QString &wordId)
{
    Turns &turns = m_turns[wordId];
    if (++turns.serving == turns.next)
        m_turns.remove(wordId);
    --m_writesInFlight;
}

void PracticeState::undo()
{
    if (m_last)
        takeBack();
}

// Shows the card as it was, then undoes the stored grade. m_last must be set, which undo() checks;
// it is emptied before the first wait, so a second undo finds nothing.
QCoro::Task<> PracticeState::takeBack()
{
    QPointer<PracticeState> self(this);
    LastGrade last = *m_last;
    m_last.reset();
    emit canUndoChanged();
    const QString wordId = last.word.id.value_or(QString());
    m_local.insert(wordId, last.before);
    if (last.firstReview)
        m_newStartedToday = std::max<qint64>(0, m_newStartedToday - 1);
    m_reviewedThisSession = std::max(0, m_reviewedThisSession - 1);
    emit reviewedThisSessionChanged();
    setCurrent(last.word);
    setAnswerShown(false);
    recompute(true);

    // Drawn before waiting for the grade's record, so that a new grade of the word lines up behind
    // the undo. The grade's own ticket is older, so it is served first and the wait below can end.
    const quint64 ticket = beginWrite(wordId);
    QString failure;
    if (last.writing) {
        m_awaited.insert(last.serial);
        while (self && !m_answers.contains(last.serial))
            co_await NextSignal(this, &PracticeState::writeFinished);
        if (!self)
            co_return;
        last.record = m_answers.take(last.serial);
    }
    while (self && m_turns.value(wordId).serving != ticket)
        co_await NextSignal(this, &PracticeState::writeFinished);
    if (!self)
        co_return;
    try {
        // Without a record the grade was not stored, and there is nothing to reverse.
        if (last.record && m_service)
            co_await m_service->undo(*last.record);
    } catch (const FirestoreError &error) {
        failure = error.description();
    }
    if (!self)
        co_return;
    finishWrite(wordId);
    if (!failure.isEmpty() || !last.record) {
        // Either the grade never reached the store or the store keeps it:
        // what the store says is shown again.
        m_local.remove(wordId);
        if (!failure.isEmpty())
            setError(QStringLiteral("Could not take the grade back: ") + failure);
    }
    emit writeFinished();
    recompute(true);
}

QCoro::Task<> PracticeState::writesSettled()
{
    QPointer<PracticeState> self(this);
    // Undos count as well as grades, and so do those begun during the wait, since the total is
    // read again after each signal.
    while (self && m_writesInFlight > 0)
        co_await NextSignal(this, &PracticeState::writeFinished);
}

void PracticeState::speak()
{
    if (m_current && m_audio)
        m_audio->speak(m_current->word, QStringLiteral("en-US"));
}

} // namespace quorvi
