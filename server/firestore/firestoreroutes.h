#pragma once

#include "auth/idtoken.h"
#include "common/database.h"
#include "documentstore.h"
#include "listenhub.h"
#include "streakkeeper.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace httplib {
class Server;
struct Request;
struct Response;
} // namespace httplib

namespace quorvi::server {

class Database;
class IdTokenVerifier;
class SessionGate;

struct FirestoreOptions {
    std::string projectId;
    std::string databaseId;
    // How long a listen stream may stay silent before a keep-alive line.
    std::chrono::milliseconds listenKeepAlive{30000};
    // Listen streams one user may hold open at once; more answer RESOURCE_EXHAUSTED.
    size_t listenStreamsPerUser = 10;
    // Listen streams open at once on the server, all users together.
    size_t listenStreamsInTotal = 4096;
    // How far back a listen may resume with only what changed; older resume tokens get the
    // full set again.
    // Bytes of stored documents one commit may read and write together; more answer
    // INVALID_ARGUMENT "Transaction too big. Decrease transaction size."
    size_t maxCommitBytes = DocumentStore::kDefaultMaxCommitBytes;
    std::chrono::seconds listenResumeWindow = std::chrono::hours(24 * 7);
    // When set, open listen streams end once their account is disabled or its sessions are
    // revoked (requests are checked by the verifier itself).
    SessionGate *sessions = nullptr;
};

// The document database under /v1/projects/{p}/databases/{d}/documents:
// get, create, patch, delete, :runQuery, :commit and :listen, every request
// authenticated by an ID token of this server and checked by AccessRules.
// Writes to a user's dailyStats keep that user's streak (see StreakKeeper).
// Owns the store and the open listen streams; stop() ends the streams so a
// server shutdown is not held up by them. A stream ends when its ID token
// expires, or its account is disabled or its sessions revoked; the client
// reconnects with a fresh token and resumes.
class FirestoreService
{
public:
    FirestoreService(Database &database, const IdTokenVerifier &verifier, FirestoreOptions options);
    ~FirestoreService();
    FirestoreService(const FirestoreService &) = delete;
    FirestoreService &operator=(const FirestoreService &) = delete;

    void registerRoutes(httplib::Server &server);
    void stop();

    DocumentStore &store() { return m_store; }
    ListenHub &listens() { return m_hub; }
    const std::string &root() const { return m_root; }

private:
    IdTokenClaims authenticate(const httplib::Request &req) const;
    void watchSessions();
    void serveGet(const std::string &uid, const std::string &rest, httplib::Response &res);
    void servePatch(const std::string &uid, const std::string &rest, const httplib::Request &req,
                    httplib::Response &res);
    void serveDelete(const std::string &uid, const std::string &rest, const httplib::Request &req,
                     httplib::Response &res);
    void servePost(const IdTokenClaims &caller, const std::string &rest, const httplib::Request &req,
                   httplib::Response &res);
    void serveRunQuery(const std::string &uid, const std::string &parent, const httplib::Request &req,
                       httplib::Response &res);
    void serveCommit(const std::string &uid, const httplib::Request &req, httplib::Response &res);
    void serveListen(const IdTokenClaims &caller, const httplib::Request &req, httplib::Response &res);
    void serveCreate(const std::string &uid, const std::string &collection, const httplib::Request &req,
                     httplib::Response &res);
    // Every write of a request goes in here: checked by AccessRules as the caller's, and
    // followed by what the server keeps itself (the streak).
    DocumentStore::CommitResult commit(const std::string &uid, const std::vector<DocumentWrite> &writes);

    const IdTokenVerifier &m_verifier;
    FirestoreOptions m_options;
    std::string m_root;
    DocumentStore m_store;
    ListenHub m_hub;
    StreakKeeper m_streaks;

    std::mutex m_watchMutex;
    std::condition_variable m_watchWake;
    bool m_watchStop = false;
    std::thread m_watcher;
};

// Creates the service on `database` (opened with DocumentStore::migrations())
// and registers its routes. Keep the result alive as long as the server, and
// call stop() on it before stopping the server.
std::unique_ptr<FirestoreService> registerFirestoreRoutes(httplib::Server &server, Database &database,
                                                          const IdTokenVerifier &verifier,
                                                          const FirestoreOptions &options);

} // namespace quorvi::server
