#pragma once

#include "fsrs.h"
#include "practiceservice.h"
#include "wordentry.h"

#include <QDate>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include <QCoroTask>

#include <optional>

namespace quorvi {

class AudioService;
class AuthService;
class Clock;
class SettingsStore;
class VaultWordsModel;

// The Practice tab: the words due, one card at a time, and the grades.
// It works on the vault's words as the live listener delivers them; a grade
// shows the next card at once and is written behind it, so the listener's
// next delivery of the word is what it already shows. It lives as long as
// the application, so the tray can show how many words are due.
class PracticeState : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The application makes the practice state")
    Q_PROPERTY(int dueCount READ dueCount NOTIFY dueCountChanged)
    Q_PROPERTY(bool hasCard READ hasCard NOTIFY cardChanged)
    Q_PROPERTY(QString word READ word NOTIFY cardChanged)
    Q_PROPERTY(QString phonetic READ phonetic NOTIFY cardChanged)
    Q_PROPERTY(QString partOfSpeech READ partOfSpeech NOTIFY cardChanged)
    Q_PROPERTY(QString definition READ definition NOTIFY cardChanged)
    Q_PROPERTY(QString translation READ translation NOTIFY cardChanged)
    Q_PROPERTY(QString example READ example NOTIFY cardChanged)
    Q_PROPERTY(QString mnemonic READ mnemonic NOTIFY cardChanged)
    Q_PROPERTY(QString targetLanguage READ targetLanguage NOTIFY cardChanged)
    // "New", "Learning", "Review" or "Relearning": where the card stands.
    Q_PROPERTY(QString cardState READ cardState NOTIFY cardChanged)
    Q_PROPERTY(bool answerShown READ answerShown NOTIFY answerShownChanged)
    // What each grade would give, Again to Easy: "10m", "1d", "4d", "2mo".
    Q_PROPERTY(QStringList intervalLabels READ intervalLabels NOTIFY cardChanged)
    Q_PROPERTY(bool canUndo READ canUndo NOTIFY canUndoChanged)
    // With no card: why, and when the next word is due.
    Q_PROPERTY(QString emptyTitle READ emptyTitle NOTIFY emptyTextChanged)
    Q_PROPERTY(QString emptyDetail READ emptyDetail NOTIFY emptyTextChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorMessageChanged)
    Q_PROPERTY(int reviewedThisSession READ reviewedThisSession NOTIFY reviewedThisSessionChanged)
public:
    // New words wait behind the words already learning; a word's grade
    // brings it back no earlier than its due time.
    PracticeState(VaultWordsModel *words, PracticeService *service, AuthService *auth, SettingsStore *settings,
                  AudioService *audio, const Clock &clock, QObject *parent = nullptr);
    ~PracticeState() override;

    int dueCount() const { return m_dueCount; }
    bool hasCard() const { return m_current.has_value(); }
    QString word() const { return m_current ? m_current->word : QString(); }
    QString phonetic() const { return m_current ? m_current->phonetic : QString(); }
    QString partOfSpeech() const { return m_current ? m_current->partOfSpeech : QString(); }
    QString definition() const { return m_current ? m_current->definition : QString(); }
    QString translation() const { return m_current ? m_current->translation : QString(); }
    QString example() const { return m_current ? m_current->example : QString(); }
    QString mnemonic() const { return m_current ? m_current->mnemonic : QString(); }
    QString targetLanguage() const { return m_current ? m_current->targetLanguage : QString(); }
    QString cardState() const;
    bool answerShown() const { return m_answerShown; }
    QStringList intervalLabels() const { return m_intervalLabels; }
    bool canUndo() const { return m_last.has_value(); }
    QString emptyTitle() const { return m_emptyTitle; }
    QString emptyDetail() const { return m_emptyDetail; }
    QString errorMessage() const { return m_errorMessage; }
    int reviewedThisSession() const { return m_reviewedThisSession; }
    // The current card's document id.
    QString currentWordId() const { return m_current ? m_current->id.value_or(QString()) : QString(); }
    // When the next word not yet due becomes due (0: none).
    qint64 nextDueAt() const { return m_nextDueAt; }

    // The tab is shown: today's count of new words is read again.
    Q_INVOKABLE void opened();
    // Space or "Show Answer".
    Q_INVOKABLE void showAnswer();
    // 1 Again, 2 Hard, 3 Good, 4 Easy; only once the answer shows.
    Q_INVOKABLE void grade(int rating);
    // Ctrl+Z: the last grade taken back and its word shown again.
    Q_INVOKABLE void undo();
    Q_INVOKABLE void speak();

    QCoro::Task<> refreshNewWordsStarted();
    // Resolves once every grade and undo given so far is stored (or failed).
    QCoro::Task<> writesSettled();

    // The scheduler with the user's settings.
    FsrsParameters parameters() const;

    // "3 hours", "tomorrow at 09:00"-style text for when `dueMs` comes.
    static QString dueText(qint64 nowMs, qint64 dueMs);

signals:
    void dueCountChanged();
    void cardChanged();
    void answerShownChanged();
    void canUndoChanged();
    void emptyTextChanged();
    void errorMessageChanged();
    void reviewedThisSessionChanged();
    // A grade's or an undo's write has been answered.
    void writeFinished();

private:
    // The words with the grades given here and not yet delivered back.
    ReviewCard cardOf(const WordEntry &entry) const;
    void wordsChanged();
    // Counts what is due and, without a card on screen, takes the next one.
    void recompute(bool keepCurrent);
    void setCurrent(std::optional<WordEntry> entry);
    void setAnswerShown(bool shown);
    void setError(const QString &message);
    void setEmptyText(const QString &title, const QString &detail);
    void scheduleWake();
    QCoro::Task<> write(QString userId, QString wordId, ReviewRating rating, qint64 nowMs, quint64 serial);
    QCoro::Task<> takeBack();
    // A write of the word starts: counted, and given its turn's ticket.
    quint64 beginWrite(const QString &wordId);
    void finishWrite(const QString &wordId);
    QString userId() const;
    QDate today() const;

    QPointer<VaultWordsModel> m_words;
    QPointer<PracticeService> m_service;
    QPointer<AuthService> m_auth;
    QPointer<SettingsStore> m_settings;
    QPointer<AudioService> m_audio;
    const Clock &m_clock;

    // Grades given here that the listener has not delivered back yet, by
    // word id.
    QHash<QString, ReviewCard> m_local;
    std::optional<WordEntry> m_current;
    bool m_answerShown = false;
    QStringList m_intervalLabels;
    int m_dueCount = 0;
    qint64 m_nextDueAt = 0;
    QString m_emptyTitle;
    QString m_emptyDetail;
    QString m_errorMessage;
    int m_reviewedThisSession = 0;

    // New words started today, as the day's statistics said plus those
    // started here since.
    qint64 m_newStartedToday = 0;
    QDate m_newStartedDay;

    // The last grade, to take back: its word as it was shown, and the
    // stored record once the write is done.
    struct LastGrade {
        WordEntry word;
        ReviewCard before;
        bool firstReview = false;
        std::optional<ReviewRecord> record;
        bool writing = true;
        quint64 serial = 0;
    };
    std::optional<LastGrade> m_last;
    quint64 m_gradeSerial = 0;
    // Grades taken back before their write was answered, and the answers
    // they wait for.
    QSet<quint64> m_awaited;
    QHash<quint64, std::optional<ReviewRecord>> m_answers;
    // Writes not yet answered.
    int m_writesInFlight = 0;
    // Each word's writes take turns: the next ticket, and the one served;
    // a word is here while a write of it is unanswered.
    struct Turns {
        quint64 next = 0;
        quint64 serving = 0;
    };
    QHash<QString, Turns> m_turns;
    QTimer m_wake;
};

} // namespace quorvi
