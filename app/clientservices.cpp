#include "clientservices.h"

#include "secretstore.h"

#include <memory>

namespace quorvi {

ClientServices::ClientServices(const HostingConfig &config, const QString &settingsPath, bool useSecretStore,
                               QObject *parent)
    : QObject(parent)
    , m_config(config)
    , m_settings(settingsPath)
    // One item per deployment: signing in to the hosted services must not
    // overwrite the local server's session, nor the other way round.
    , m_identity(config, useSecretStore ? std::make_unique<SecretStore>(config.projectId) : nullptr, m_transport)
    , m_google(config, m_transport)
    , m_auth(&m_identity, &m_google)
    , m_definitions(config.defineUrl, m_transport)
    , m_database(
          config, [this](bool refresh) { return m_auth.getIDToken(refresh); }, m_transport)
    , m_vault(&m_database)
    , m_practice(&m_vault)
    , m_lookupFlow(&m_auth, &m_definitions, &m_vault)
    , m_anki(m_transport, m_settings, settingsPath.isEmpty() ? QString() : AnkiSender::defaultQueuePath(),
             &m_pronunciation)
{
    connect(&m_vault, &FirestoreService::wordAdded, &m_anki, &AnkiSender::wordSaved);
}

ClientServices::~ClientServices() = default;

} // namespace quorvi
