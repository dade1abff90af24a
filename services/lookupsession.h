#pragma once

#include "definitionresponse.h"

#include <QMetaType>
#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoroTask>

#include <optional>

namespace quorvi {

class LookupFlow;

// A lookup result as the views draw it: every text present (empty when the
// answer had none or an empty one), the badges in upper case.
struct LookupResult {
    Q_GADGET
    Q_PROPERTY(QString word MEMBER word)
    Q_PROPERTY(QString phonetic MEMBER phonetic)
    Q_PROPERTY(QString partOfSpeechBadge MEMBER partOfSpeechBadge)
    Q_PROPERTY(QString sourceLanguageBadge MEMBER sourceLanguageBadge)
    Q_PROPERTY(QString definition MEMBER definition)
    Q_PROPERTY(QString translation MEMBER translation)
    Q_PROPERTY(QString example MEMBER example)
    Q_PROPERTY(QString mnemonic MEMBER mnemonic)
    // The language a translation was asked for and did not come back in;
    // empty when one came, or when none was to be expected.
    Q_PROPERTY(QString untranslatedLanguage MEMBER untranslatedLanguage)
public:
    QString word;
    QString phonetic;
    QString partOfSpeechBadge;
    QString sourceLanguageBadge;
    QString definition;
    QString translation;
    QString example;
    QString mnemonic;
    QString untranslatedLanguage;

    // `targetLanguage` is the language the translation was asked in.
    static LookupResult from(const DefinitionResponse &response, const QString &targetLanguage);
    bool operator==(const LookupResult &) const = default;
};

// One word's lookup, whoever shows it (the floating card, the popover's
// search): the token, the lookup function, the one vault query that tells
// whether the word is saved already, and the automatic save. The views draw
// its state and differ only in what they pass in: when the vault is asked
// (the card asks before it shows the result, the popover after) and whether
// they offer a Save button. A session may run many lookups one after the
// other (the popover's), or one (a card's).
class LookupSession : public QObject
{
    Q_OBJECT
    Q_PROPERTY(quorvi::LookupSession::Status status READ status NOTIFY changed)
    Q_PROPERTY(quorvi::LookupSession::SaveState saveState READ saveState NOTIFY changed)
    Q_PROPERTY(bool hasResult READ hasResult NOTIFY changed)
    Q_PROPERTY(quorvi::LookupResult result READ result NOTIFY changed)
    Q_PROPERTY(bool hasError READ hasError NOTIFY changed)
    Q_PROPERTY(QString errorMessage READ errorMessageText NOTIFY changed)
    Q_PROPERTY(bool saveEnabled READ saveEnabled NOTIFY changed)

public:
    enum class Status {
        Idle,    // nothing asked yet
        Loading, // the lookup (and, before the result, the vault) is running
        Done,    // the last lookup ended, with a result or an error
    };
    Q_ENUM(Status)

    enum class SaveState {
        Unsaved,
        Saving, // the Save button's save is running
        Saved,
        AutoSaved,
        InVault, // the vault held the word before this lookup
    };
    Q_ENUM(SaveState)

    enum class VaultCheck {
        BeforeResult, // the result shows with its badge already decided
        AfterResult,  // the result shows at once; the badge follows
    };
    Q_ENUM(VaultCheck)

    static constexpr const char *kSignInMessage = "Please sign in to look up words.";
    static constexpr const char *kSaveFailedPrefix = "Failed to save: ";

    // `flow` is long-lived and not owned.
    LookupSession(LookupFlow *flow, VaultCheck vaultCheck, QObject *parent = nullptr);
    ~LookupSession() override;

    // Looks `word` up (as given: the vault is asked for it as given too),
    // translated into `nativeLanguage`, and with `autoSave` saves a word the
    // vault does not hold yet. Failures end in errorMessage(); a cancelled
    // lookup ends silently.
    QCoro::Task<> lookUp(QString word, QString nativeLanguage, bool autoSave);
    // Shows a result that needs no lookup (a saved word, a recent lookup).
    // A lookup still running replaces it when it ends.
    void show(const DefinitionResponse &response, const QString &nativeLanguage, SaveState saveState);
    // The Save button. Not tied to the session's lookups: it runs to its
    // end even when the lookup is cancelled.
    Q_INVOKABLE void save();
    void clearError();
    // Nothing the running lookup still does is shown or written.
    void cancel();

    Status status() const { return m_status; }
    bool isLoading() const { return m_status == Status::Loading; }
    SaveState saveState() const { return m_saveState; }
    bool hasResult() const { return m_response.has_value(); }
    const std::optional<DefinitionResponse> &response() const { return m_response; }
    LookupResult result() const { return m_result; }
    bool hasError() const { return m_errorMessage.has_value(); }
    std::optional<QString> errorMessage() const { return m_errorMessage; }
    QString errorMessageText() const { return m_errorMessage.value_or(QString()); }
    bool saveEnabled() const;
    // Saved in any way: by hand, automatically, or before.
    bool isSaved() const
    {
        return m_saveState == SaveState::Saved || m_saveState == SaveState::AutoSaved ||
               m_saveState == SaveState::InVault;
    }
    LookupFlow *flow() const { return m_flow; }

signals:
    void changed();

private:
    QCoro::Task<> saveFromButton(DefinitionResponse response, QString userId, QString targetLanguage);
    std::optional<QString> userId() const;
    void setResponse(const DefinitionResponse &response, const QString &targetLanguage);
    void fail(const QString &message);

    QPointer<LookupFlow> m_flow;
    const VaultCheck m_vaultCheck;

    Status m_status = Status::Idle;
    SaveState m_saveState = SaveState::Unsaved;
    std::optional<DefinitionResponse> m_response;
    LookupResult m_result;
    QString m_targetLanguage;
    std::optional<QString> m_errorMessage;
    // Raised by every lookup and by cancel(): a lookup whose number is no
    // longer current has been cancelled.
    quint64 m_generation = 0;
};

} // namespace quorvi

Q_DECLARE_METATYPE(quorvi::LookupResult)
