#pragma once

#include "ankisender.h"
#include "authservice.h"
#include "definitionservice.h"
#include "espeakpronunciation.h"
#include "firestoreclient.h"
#include "firestoreservice.h"
#include "googlesignin.h"
#include "hostingconfig.h"
#include "httptransport.h"
#include "identityclient.h"
#include "lookupflow.h"
#include "practiceservice.h"
#include "settingsstore.h"

#include <QObject>

namespace quorvi {

// The account, vault and lookup services wired to one configuration, the
// same way for the tray application and for the terminal commands, so both
// read the same settings and the same Secret Service item.
class ClientServices : public QObject
{
    Q_OBJECT
public:
    // `settingsPath` empty keeps the settings in memory. Without the secret
    // store the sign-in lasts for the process only.
    ClientServices(const HostingConfig &config, const QString &settingsPath, bool useSecretStore = true,
                   QObject *parent = nullptr);
    ~ClientServices() override;

    const HostingConfig &config() const { return m_config; }
    SettingsStore &settings() { return m_settings; }
    HttpTransport &transport() { return m_transport; }
    IdentityClient &identity() { return m_identity; }
    GoogleSignIn &google() { return m_google; }
    AuthService &auth() { return m_auth; }
    FirestoreClient &database() { return m_database; }
    FirestoreService &vault() { return m_vault; }
    PracticeService &practice() { return m_practice; }
    DefinitionService &definitions() { return m_definitions; }
    LookupFlow &lookupFlow() { return m_lookupFlow; }
    PronunciationSource &pronunciation() { return m_pronunciation; }
    AnkiSender &anki() { return m_anki; }

private:
    HostingConfig m_config;
    SettingsStore m_settings;
    // Declared before the clients that share it.
    HttpTransport m_transport;
    IdentityClient m_identity;
    GoogleSignIn m_google;
    AuthService m_auth;
    DefinitionService m_definitions;
    FirestoreClient m_database;
    FirestoreService m_vault;
    PracticeService m_practice;
    LookupFlow m_lookupFlow;
    EspeakPronunciation m_pronunciation;
    // Takes every word this client saves, when the setting says so.
    AnkiSender m_anki;
};

} // namespace quorvi
