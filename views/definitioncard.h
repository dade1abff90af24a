#pragma once

#include "definitionresponse.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <QCoroTask>

#include <memory>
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
    Q_PROPERTY(quorvi::DefinitionCard::Content content READ content NOTIFY contentChanged)
    Q_PROPERTY(quorvi::DefinitionCard::Status status READ status NOTIFY stateChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY stateChanged)
    Q_PROPERTY(QString errorMessage READ errorMessageText NOTIFY stateChanged)
    Q_PROPERTY(bool saveEnabled READ saveEnabled NOTIFY contentChanged)
    // The result's texts as shown: empty when absent or empty, badges in
    // upper case.
    Q_PROPERTY(QString resultWord READ resultWord NOTIFY stateChanged)
    Q_PROPERTY(QString phonetic READ phonetic NOTIFY stateChanged)
    Q_PROPERTY(QString partOfSpeechBadge READ partOfSpeechBadge NOTIFY stateChanged)
    Q_PROPERTY(QString sourceLanguageBadge READ sourceLanguageBadge NOTIFY stateChanged)
    Q_PROPERTY(QString definition READ definition NOTIFY stateChanged)
    Q_PROPERTY(QString translation READ translation NOTIFY stateChanged)
    Q_PROPERTY(QString example READ example NOTIFY stateChanged)
    Q_PROPERTY(QString mnemonic READ mnemonic NOTIFY stateChanged)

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

    static constexpr const char *kSignInMessage = "Please sign in to look up words.";
    static constexpr const char *kSaveFailedPrefix = "Failed to save: ";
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
    bool isLoading() const { return m_isLoading; }
    std::optional<QString> errorMessage() const { return m_errorMessage; }
    QString errorMessageText() const { return m_errorMessage.value_or(QString()); }
    const std::optional<DefinitionResponse> &result() const { return m_result; }
    bool isSaving() const { return m_isSaving; }
    bool isSaved() const { return m_isSaved; }
    bool isFromVault() const { return m_isFromVault; }
    bool autoSaved() const { return m_autoSaved; }
    bool saveEnabled() const;

    QString resultWord() const;
    QString phonetic() const;
    QString partOfSpeechBadge() const;
    QString sourceLanguageBadge() const;
    QString definition() const;
    QString translation() const;
    QString example() const;
    QString mnemonic() const;

    // A field as the card shows it: an empty text counts as absent.
    static QString shown(const std::optional<QString> &field);
    // A badge's text: the field in upper case.
    static QString badge(const std::optional<QString> &field);

signals:
    void contentChanged();
    void stateChanged();
    // The close button was pressed.
    void dismissRequested();

private:
    QCoro::Task<> lookUp();
    static QCoro::Task<> saveFromButton(QPointer<DefinitionCard> card, QPointer<LookupFlow> flow,
                                        DefinitionResponse response, QString userId, QString targetLanguage);
    bool isSignedIn() const;
    std::optional<QString> userId() const;
    void fail(const QString &message);
    void changed();

    const QString m_word;
    QPointer<LookupFlow> m_flow;
    QPointer<AudioService> m_audio;
    const QString m_nativeLanguage;
    const bool m_autoSave;

    std::optional<DefinitionResponse> m_result;
    bool m_isLoading = true;
    std::optional<QString> m_errorMessage;
    bool m_isSaving = false;
    bool m_isSaved = false;
    bool m_isFromVault = false;
    bool m_autoSaved = false;

    bool m_started = false;
    // Shared with the running lookup, which outlives a closed card until its
    // current step returns.
    std::shared_ptr<bool> m_cancelled = std::make_shared<bool>(false);
};

} // namespace quorvi
