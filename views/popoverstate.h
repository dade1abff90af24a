#pragma once

#include "audioservice.h"
#include "authservice.h"
#include "definitionresponse.h"
#include "firestoreservice.h"
#include "listenregistration.h"
#include "lookupflow.h"
#include "lookupsession.h"
#include "recentlookupsmodel.h"
#include "settingsstore.h"
#include "vaultexportstate.h"
#include "vaultwordsmodel.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <QCoroTask>

#include <memory>
#include <optional>

namespace quorvi {

// Everything the tray popover shows besides the settings and the sign-in
// form: the active tab, the dictionary's search and its result, the streak,
// and the one live listener on the signed-in user's saved words, whose words
// the vault tab lists. It lives as long as the application; closing the
// popover keeps it.
class PopoverState : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The application makes the popover's state")
    Q_PROPERTY(Tab activeTab READ activeTab WRITE setActiveTab NOTIFY activeTabChanged)
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY searchTextChanged)
    Q_PROPERTY(bool canSearch READ canSearch NOTIFY searchTextChanged)
    // The dictionary's lookups and their result.
    Q_PROPERTY(quorvi::LookupSession *session READ session CONSTANT)
    Q_PROPERTY(bool hasResult READ hasResult NOTIFY currentResultChanged)
    Q_PROPERTY(bool currentResultAlreadySaved READ currentResultAlreadySaved NOTIFY currentResultAlreadySavedChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    Q_PROPERTY(bool hasErrorMessage READ hasErrorMessage NOTIFY errorMessageChanged)
    Q_PROPERTY(QString errorMessage READ errorMessageText NOTIFY errorMessageChanged)
    Q_PROPERTY(int streak READ streak NOTIFY streakChanged)
    Q_PROPERTY(QString nativeLanguage READ nativeLanguage NOTIFY nativeLanguageChanged)
    Q_PROPERTY(quorvi::VaultWordsModel *vaultWords READ vaultWords CONSTANT)
    Q_PROPERTY(quorvi::VaultExportState *vaultExport READ vaultExport CONSTANT)
    Q_PROPERTY(bool vaultIsLoading READ vaultIsLoading NOTIFY vaultIsLoadingChanged)
    Q_PROPERTY(quorvi::RecentLookupsModel *recentLookups READ recentLookups CONSTANT)
    // Neither a result nor a recent lookup: the dictionary's empty state.
    Q_PROPERTY(bool showsEmptyState READ showsEmptyState NOTIFY showsEmptyStateChanged)
    Q_PROPERTY(quorvi::AuthService *authService READ authService CONSTANT)
    Q_PROPERTY(quorvi::FirestoreService *firestoreService READ firestoreService CONSTANT)
    Q_PROPERTY(quorvi::AudioService *audioService READ audioService CONSTANT)
    Q_PROPERTY(QUrl homePage READ homePage CONSTANT)
public:
    enum class Tab { Dictionary, Vault, Settings, Practice };
    Q_ENUM(Tab)

    // None of the objects is owned; `audio` may be null (no speech).
    PopoverState(LookupFlow *flow, SettingsStore *settings, AudioService *audio, QUrl homePage,
                 QObject *parent = nullptr);
    ~PopoverState() override;

    Tab activeTab() const { return m_activeTab; }
    void setActiveTab(Tab tab);
    QString searchText() const { return m_searchText; }
    void setSearchText(const QString &text);
    // The text holds something besides spaces and tabs.
    bool canSearch() const;
    LookupSession *session() { return &m_session; }
    std::optional<DefinitionResponse> currentResult() const { return m_session.response(); }
    bool hasResult() const { return m_session.hasResult(); }
    bool currentResultAlreadySaved() const { return m_session.isSaved(); }
    bool isLoading() const { return m_session.isLoading(); }
    std::optional<QString> errorMessage() const { return m_session.errorMessage(); }
    bool hasErrorMessage() const { return m_session.hasError(); }
    QString errorMessageText() const { return m_session.errorMessageText(); }
    int streak() const { return m_streak; }
    QString nativeLanguage() const { return m_nativeLanguage; }
    VaultWordsModel *vaultWords() { return &m_vaultWords; }
    VaultExportState *vaultExport() { return &m_vaultExport; }
    bool vaultIsLoading() const { return m_vaultIsLoading; }
    bool hasVaultListener() const { return m_vaultListener != nullptr; }
    RecentLookupsModel *recentLookups() const;
    bool showsEmptyState() const;
    AuthService *authService() const;
    FirestoreService *firestoreService() const;
    AudioService *audioService() const { return m_audio; }
    QUrl homePage() const { return m_homePage; }

    // Return in the search field, or the arrow beside it: the saved word
    // when the vault holds it, else a lookup (saved at once with auto-save).
    Q_INVOKABLE void performSearch();
    // A click on a recent lookup: its result, as it was, without a request.
    Q_INVOKABLE void selectRecent(int row);
    // Each time the popover opens: the statistics, then the listener.
    Q_INVOKABLE void appeared();
    Q_INVOKABLE void speak(const QString &word);
    Q_INVOKABLE void signOut() const;
    // The product's home page, in the desktop's browser.
    Q_INVOKABLE void openHomePage();
    Q_INVOKABLE void quit() { emit quitRequested(); }

    // The same operations, to await.
    QCoro::Task<> search();
    QCoro::Task<> appear();
    QCoro::Task<> refreshStats();
    void startVaultListener();
    void stopVaultListener();

signals:
    void activeTabChanged();
    void searchTextChanged();
    void currentResultChanged();
    void currentResultAlreadySavedChanged();
    void isLoadingChanged();
    void errorMessageChanged();
    void streakChanged();
    void nativeLanguageChanged();
    void vaultIsLoadingChanged();
    void showsEmptyStateChanged();
    // "Quit": the application ends.
    void quitRequested();
    // Escape with nothing inside the popover that takes it: the popover
    // closes, as a popup does.
    void closeRequested();
    // The popover has been opened: the search field takes the keyboard, so
    // that a word can be typed at once.
    void shown();

private:
    void signedInChanged();
    // Tells the view what the session's last change changed.
    void sessionChanged();
    void setStreak(int streak);
    void setNativeLanguage(const QString &language);
    void setVaultIsLoading(bool loading);
    void updateShowsEmptyState();

    QPointer<LookupFlow> m_flow;
    QPointer<SettingsStore> m_settings;
    QPointer<AudioService> m_audio;
    QUrl m_homePage;

    Tab m_activeTab = Tab::Dictionary;
    QString m_searchText;
    // The result shows at once; whether the vault holds the word follows.
    LookupSession m_session;
    // What the view was last told.
    std::optional<DefinitionResponse> m_shownResult;
    bool m_shownSaved = false;
    bool m_shownLoading = false;
    std::optional<QString> m_shownError;
    int m_streak = 0;
    QString m_nativeLanguage;
    VaultWordsModel m_vaultWords;
    VaultExportState m_vaultExport;
    bool m_vaultIsLoading = true;
    std::unique_ptr<ListenRegistration> m_vaultListener;
    bool m_showsEmptyState = true;
};

} // namespace quorvi
