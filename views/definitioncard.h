#pragma once

#include "definitionresponse.h"
#include "lookupsession.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <QCoroTask>

#include <optional>

namespace quorvi {

class AudioService;
class LookupFlow;
class SettingsStore;

// One word's definition card: what it shows and the lookup it runs. The
// panel makes one per word and draws it with DefinitionCardView.qml; tests
// drive it without QML. The lookup runs once, from start(), and belongs to
// the card: once the card is closed or gone nothing it still does is shown
// or written. A save from the Save button does not belong to the card and
// runs to its end.
class DefinitionCard : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The definition panel makes the cards.")

    Q_PROPERTY(QString word READ word CONSTANT)
    Q_PROPERTY(quorvi::LookupSession *session READ session CONSTANT)
    Q_PROPERTY(quorvi::DefinitionCard::Content content READ content NOTIFY contentChanged)
    Q_PROPERTY(quorvi::DefinitionCard::Status status READ status NOTIFY stateChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY stateChanged)
    Q_PROPERTY(QString errorMessage READ errorMessageText NOTIFY stateChanged)
    Q_PROPERTY(bool saveEnabled READ saveEnabled NOTIFY contentChanged)

public:
    // What the card's body shows; the first that holds, in this order.
    enum class Content {
        Loading,         // the lookup has not finished
        SignedOutPrompt, // nobody is signed in, whatever else holds
        Error,           // errorMessage is set
        Result,          // the lookup's result
        Nothing,
    };
    Q_ENUM(Content)

    // The control at the end of the result's first row.
    enum class Status {
        SaveButton,
        Saving, // the Save button with a progress indicator
        Saved,
        AutoSaved,
        InVault,
    };
    Q_ENUM(Status)

    static constexpr const char *kSignInMessage = LookupSession::kSignInMessage;
    static constexpr const char *kSaveFailedPrefix = LookupSession::kSaveFailedPrefix;
    // Pronunciation is always American English, whatever the source language.
    static constexpr const char *kSpeechLanguage = "en-US";

    // The services are long-lived and not owned. The settings are read here,
    // once: later changes only reach cards made afterwards.
    DefinitionCard(QString word, LookupFlow *flow, AudioService *audio, SettingsStore *settings,
                   QObject *parent = nullptr);
    ~DefinitionCard() override;

    // Starts the lookup; the card is on screen. Only the first call counts.
    void start();
    // From here on nothing the lookup still does is shown or written.
    void cancel();

    Q_INVOKABLE void save();
    Q_INVOKABLE void speak();
    // The close button: asks the host to remove the card.
    Q_INVOKABLE void close();

    QString word() const { return m_word; }
    QString nativeLanguage() const { return m_nativeLanguage; }
    bool autoSave() const { return m_autoSave; }

    Content content() const;
    Status status() const;
    LookupSession *session() { return &m_session; }
    bool isLoading() const { return m_session.status() != LookupSession::Status::Done; }
    std::optional<QString> errorMessage() const { return m_session.errorMessage(); }
    QString errorMessageText() const { return m_session.errorMessageText(); }
    const std::optional<DefinitionResponse> &result() const { return m_session.response(); }
    bool isSaving() const { return m_session.saveState() == LookupSession::SaveState::Saving; }
    bool isSaved() const { return m_session.saveState() == LookupSession::SaveState::Saved; }
    bool isFromVault() const { return m_session.saveState() == LookupSession::SaveState::InVault; }
    bool autoSaved() const { return m_session.saveState() == LookupSession::SaveState::AutoSaved; }
    bool saveEnabled() const { return m_session.saveEnabled(); }

    QString resultWord() const { return m_session.result().word; }
    QString phonetic() const { return m_session.result().phonetic; }
    QString partOfSpeechBadge() const { return m_session.result().partOfSpeechBadge; }
    QString sourceLanguageBadge() const { return m_session.result().sourceLanguageBadge; }
    QString definition() const { return m_session.result().definition; }
    QString translation() const { return m_session.result().translation; }
    QString example() const { return m_session.result().example; }
    QString mnemonic() const { return m_session.result().mnemonic; }

signals:
    void contentChanged();
    void stateChanged();
    // The close button was pressed.
    void dismissRequested();

private:
    bool isSignedIn() const;

    const QString m_word;
    QPointer<LookupFlow> m_flow;
    QPointer<AudioService> m_audio;
    const QString m_nativeLanguage;
    const bool m_autoSave;
    // The card shows its result once the vault has been asked, so that the
    // badge does not change under the user's eyes.
    LookupSession m_session;
    bool m_started = false;
};

} // namespace quorvi
