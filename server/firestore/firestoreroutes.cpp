/*
 * Serves document requests over HTTP: reads, writes, queries and long-lived listen streams. Each
 * route checks the project and database, authenticates the bearer token and hands the caller to a
 * serve method, whose thrown errors become status answers. Patch, delete, create and commit
 * requests all turn into DocumentWrite values and meet in commit(), where the access rules are
 * applied and the streaks updated. Gets and queries have read checks of their own. A watcher
 * thread, started by the constructor and joined by stop(), ends listen streams whose session has
 * expired or is no longer allowed.
 */
#include "firestoreroutes.h"

#include "accessrules.h"
#include "auth/idtoken.h"
#include "auth/sessiongate.h"
#include "common/database.h"
#include "common/http.h"
#include "common/httpserver.h"
#include "firestoreerror.h"
#include "valuecodec.h"

#include <httplib.h>

#include <random>

namespace quorvi::server {

using nlohmann::json;

namespace {

// serveCommit's error text spells this number out, so the two must change together.
constexpr size_t kMaxWritesPerCommit = 500;

// Picks 20 characters from 62 letters and digits; the distribution includes both bounds, hence
// size() - 1. The generator is thread_local, so request threads share no state and need no lock.
// Uniqueness is not checked here but left to serveCreate's precondition.
std::string generateId()
{
    static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937_64 generator{std::random_device{}()};
    std::uniform_int_distribution<size_t> pick(0, kAlphabet.size() - 1);
    std::string id(20, 'A');
    for (char &c : id) {
        c = kAlphabet[pick(generator)];
    }
    return id;
}

// Returns a JSON object or throws, so callers can use contains() and items() without testing the
// type. An empty body is not valid JSON and is refused as well.
json parseBody(const httplib::Request &req)
{
    // Tested before parsing, so no work is spent on an oversized body.
    if (req.body.size() > kMaxBodyBytes) {
        throw FirestoreError(FirestoreStatus::InvalidArgument, "Request body is larger than 1 MiB.");
    }
    // The false turns off parse exceptions; a syntax error comes back as a discarded value
    // instead.
    json body = json::parse(req.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) {
        throw invalidArgument("Invalid JSON payload received.");
    }
    return body;
}

// Preconditions of patch and delete come as query parameters.
DocumentWrite::Precondition preconditionFromQuery(const httplib::Request &req)
{
    DocumentWrite::Precondition out;
    if (req.has_param("currentDocument.exists")) {
        const std::string value = req.get_param_value("currentDocument.exists");
        if (value != "true" && value != "false") {
            throw invalidArgument("currentDocument.exists must be true or false");
        }
        out.exists = value == "true";
    }
    if (req.has_param("currentDocument.updateTime")) {
        out.updateTime = ValueCodec::parseTimestamp(req.get_param_value("currentDocument.updateTime"));
        // An empty result means the time could not be read. Without this test a mistyped parameter
        // would look like no precondition at all, and the write would run unguarded.
        if (!out.updateTime) {
            throw invalidArgument("currentDocument.updateTime must be an RFC 3339 time");
        }
        // The two conditions exclude each other, so even exists=true next to a valid updateTime is
        // refused.
        if (out.exists) {
            throw invalidArgument("currentDocument holds exactly one of exists or updateTime");
        }
    }
    return out;
}

// Absent parts are left out rather than sent as null, so a result with neither an update time nor
// transform results becomes {}.
json writeResultJson(const DocumentStore::WriteResult &result)
{
    json out = json::object();
    if (result.updateTime) {
        out["updateTime"] = ValueCodec::formatTimestamp(*result.updateTime);
    }
    if (!result.transformResults.empty()) {
        out["transformResults"] = result.transformResults;
    }
    return out;
}

// For text that is already serialized, as toJsonText returns it, so that it is not parsed or
// encoded again.
void sendJsonText(httplib::Response &res, std::string text)
{
    res.status = 200;
    res.set_content(std::move(text), "application/json; charset=utf-8");
}

void sendError(httplib::Response &res, const FirestoreError &error)
{
    sendStatus(res, error.httpStatus(), error.what(), error.statusName());
}

// A write whose precondition says the document exists (or names its update time) can only
// change an existing document.
bool isUpdateOnly(const DocumentWrite &write)
{
    // The optional's value counts as well as its presence: exists set to false, as for a create,
    // gives false.
    return (write.precondition.exists && *write.precondition.exists) || write.precondition.updateTime.has_value();
}

// Reads a numeric claim as whole seconds; going through double also accepts fractions, so
// 1700000000.5 becomes 1700000000. A missing or non-numeric claim gives 0, which watchSessions
// takes as no expiry time.
int64_t claimSeconds(const json &claims, const char *name)
{
    const auto it = claims.find(name);
    return it != claims.end() && it->is_number() ? static_cast<int64_t>(it->get<double>()) : 0;
}

} // namespace

// m_root is built from m_options and not from the options parameter, whose content has been moved
// away by then.
FirestoreService::FirestoreService(Database &database, const IdTokenVerifier &verifier, FirestoreOptions options)
    : m_verifier(verifier)
    , m_options(std::move(options))
    , m_root("projects/" + m_options.projectId + "/databases/" + m_options.databaseId + "/documents")
    , m_store(database)
    , m_hub(m_store, m_root)
    , m_streaks(m_store)
{
    m_hub.setKeepAlive(m_options.listenKeepAlive);
    m_hub.setStreamsPerUser(m_options.listenStreamsPerUser);
    m_hub.setStreamsInTotal(m_options.listenStreamsInTotal);
    m_store.setResumeWindow(m_options.listenResumeWindow);
    m_store.setMaxCommitBytes(m_options.maxCommitBytes);
    // Started last, because watchSessions uses the hub and the options at once and should find the
    // limits above already set.
    m_watcher = std::thread([this] { watchSessions(); });
}

// Destroying a std::thread that is still joinable terminates the process, so the watcher has to be
// joined before the members go.
FirestoreService::~FirestoreService()
{
    stop();
}

// Stops the watcher first and the hub second, so a session check on the watcher thread is not
// still walking the streams while the hub shuts down. After an earlier stop() the thread is no
// longer joinable, and the destructor's call skips the join.
void FirestoreService::stop()
{
    {
        // The flag is set under the mutex so that the watcher cannot test it, miss the change and
        // then sleep through the notification.
        std::lock_guard<std::mutex> guard(m_watchMutex);
        m_watchStop = true;
    }
    m_watchWake.notify_all();
    // A thread cannot join itself, so a call from the watcher thread skips this step.
    if (m_watcher.joinable() && m_watcher.get_id() != std::this_thread::get_id()) {
        m_watcher.join();
    }
    m_hub.stop();
}

// Looks at the open streams about every 250 ms until stop() wakes it. Expiry is tested in each
// round, while the session gate is asked about streams only when its revision has changed since
// the round before. As revision starts at 0, any other value at the start causes a check in the
// first round.
void FirestoreService::watchSessions()
{
    uint64_t revision = 0;
    std::unique_lock<std::mutex> guard(m_watchMutex);
    while (true) {
        m_watchWake.wait_for(guard, std::chrono::milliseconds(250), [this] { return m_watchStop; });
        if (m_watchStop) {
            return;
        }
        // Released during the check so that stop() can set its flag without waiting for the walk
        // over the streams.
        guard.unlock();
        try {
            const auto now =
                std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                    .count();
            bool recheck = false;
            if (m_options.sessions) {
                // The revision is read before the streams are walked, so a change made during the
                // walk shows up as a difference in the next round.
                const uint64_t current = m_options.sessions->revision();
                recheck = current != revision;
                revision = current;
            }
            m_hub.endWhere([&](const ListenStream &stream) {
                const auto &session = stream.session();
                // The expiry second itself already counts as expired: with expiresAt 1000 the
                // stream ends once now is 1000.
                if (session.expiresAt > 0 && session.expiresAt <= now) {
                    return true;
                }
                // recheck can be true only when m_options.sessions is set, which guards the
                // pointer here.
                return recheck && !m_options.sessions->allows(session.uid, session.issuedAt);
            });
        } catch (const std::exception &e) {
            // An exception leaving a thread function would terminate the process, so it is logged
            // and the next round tries again.
            std::fprintf(stderr, "listen session check failed: %s\n", e.what());
        }
        guard.lock();
    }
}

// Returns the verified claims or throws Unauthenticated. A token that verifies but has an empty
// uid is refused too, since the access rules and the listen sessions work by uid.
IdTokenClaims FirestoreService::authenticate(const httplib::Request &req) const
{
    const auto token = bearerToken(req);
    if (!token) {
        throw FirestoreError(FirestoreStatus::Unauthenticated,
                             "Request is missing required authentication credential.");
    }
    auto claims = m_verifier.verify(*token);
    if (!claims || claims->uid.empty()) {
        throw FirestoreError(FirestoreStatus::Unauthenticated, "Request had invalid authentication credentials.");
    }
    return std::move(*claims);
}

void FirestoreService::registerRoutes(httplib::Server &server)
{
    // Wraps a serve function with the steps common to all routes. The handler captures this, so
    // the service must outlive the server's use of its routes.
    const auto route = [this](auto serve) {
        return [this, serve](const httplib::Request &req, httplib::Response &res) {
            try {
                // Comes before authentication, so a wrong project or database is answered with 404
                // whether or not a token was sent.
                if (req.matches[1] != m_options.projectId || req.matches[2] != m_options.databaseId) {
                    throw FirestoreError(FirestoreStatus::NotFound,
                                         "Project '" + std::string(req.matches[1]) + "' or database '" +
                                             std::string(req.matches[2]) + "' does not exist.");
                }
                const IdTokenClaims caller = authenticate(req);
                serve(caller, std::string(req.matches[3]), req, res);
            } catch (const FirestoreError &error) {
                sendError(res, error);
            } catch (const json::exception &error) {
                // Reading JSON as the wrong type throws inside nlohmann; that is put down to the
                // request and answered with 400.
                sendStatus(res, 400, std::string("Invalid request: ") + error.what(), "INVALID_ARGUMENT");
            }
        };
    };
    // The third group is what follows documents: empty, or starting with a slash or a colon. So
    // documents/users/u1 gives /users/u1 and documents:commit gives :commit, while documentsX does
    // not match.
    const std::string pattern = R"(/v1/projects/([^/]+)/databases/([^/]+)/documents(|[/:].*))";
    server.Get(pattern, route([this](const IdTokenClaims &caller, const std::string &rest, const httplib::Request &,
                                     httplib::Response &res) { serveGet(caller.uid, rest, res); }));
    server.Patch(pattern,
                 route([this](const IdTokenClaims &caller, const std::string &rest, const httplib::Request &req,
                              httplib::Response &res) { servePatch(caller.uid, rest, req, res); }));
    server.Delete(pattern,
                  route([this](const IdTokenClaims &caller, const std::string &rest, const httplib::Request &req,
                               httplib::Response &res) { serveDelete(caller.uid, rest, req, res); }));
    server.Post(pattern, route([this](const IdTokenClaims &caller, const std::string &rest, const httplib::Request &req,
                                      httplib::Response &res) { servePost(caller, rest, req, res); }));
}

void FirestoreService::serveGet(const std::string &uid, const std::string &rest, httplib::Response &res)
{
    if (rest.size() < 2 || rest[0] != '/') {
        throw FirestoreError(FirestoreStatus::Unimplemented, "Listing documents is not supported; use runQuery.");
    }
    const DocumentPath path = DocumentPath::parse(rest.substr(1));
    if (!path.isDocument()) {
        throw FirestoreError(FirestoreStatus::Unimplemented, "Listing documents is not supported; use runQuery.");
    }
    const auto document = m_store.get(path);
    // The rules see the document, or its absence, before the 404 is considered, so a caller they
    // refuse gets their error instead of learning here that nothing was found.
    AccessRules::checkRead(uid, path, document);
    if (!document) {
        throw FirestoreError(FirestoreStatus::NotFound,
                             "Document \"" + m_root + "/" + path.relative() + "\" not found.");
    }
    sendJson(res, document->toJson(m_root));
}

void FirestoreService::servePatch(const std::string &uid, const std::string &rest, const httplib::Request &req,
                                  httplib::Response &res)
{
    if (rest.size() < 2 || rest[0] != '/') {
        throw invalidArgument("PATCH needs a document path");
    }
    DocumentWrite write;
    write.path = DocumentPath::parseDocument(rest.substr(1));
    const json body = parseBody(req);
    // The name in the body is optional, but when present it must be the full name that the URL
    // stands for.
    if (body.contains("name") && body["name"] != m_root + "/" + write.path.relative()) {
        throw invalidArgument("the document name in the body differs from the path");
    }
    write.fields = DocumentWrite::parseDocumentFields(body);
    // The parameter is repeated once per path, as in
    // updateMask.fieldPaths=a&updateMask.fieldPaths=b.c. Without it write.mask stays unset, which
    // means no limit and is not the same as an empty mask.
    if (req.has_param("updateMask.fieldPaths")) {
        std::vector<FieldPath> mask;
        const size_t count = req.get_param_value_count("updateMask.fieldPaths");
        for (size_t i = 0; i < count; ++i) {
            mask.push_back(FieldPath::parse(req.get_param_value("updateMask.fieldPaths", i)));
        }
        write.mask = std::move(mask);
    }
    write.precondition = preconditionFromQuery(req);
    const auto result = commit(uid, {write});
    sendJsonText(res, result.document->toJsonText(m_root));
}

// Needs only the kind, the path and the precondition; the request body is not read. A refusal
// arrives as an exception, so {} is sent only after commit() has returned.
void FirestoreService::serveDelete(const std::string &uid, const std::string &rest, const httplib::Request &req,
                                   httplib::Response &res)
{
    if (rest.size() < 2 || rest[0] != '/') {
        throw invalidArgument("DELETE needs a document path");
    }
    DocumentWrite write;
    write.kind = DocumentWrite::Kind::Delete;
    write.path = DocumentPath::parseDocument(rest.substr(1));
    write.precondition = preconditionFromQuery(req);
    commit(uid, {write});
    sendJson(res, json::object());
}

// Tells custom methods from creates: a colon in the last path segment names a method, and anything
// else must be a collection path. runQuery may have a document as its parent, while commit and
// listen work only at the database root.
void FirestoreService::servePost(const IdTokenClaims &caller, const std::string &rest, const httplib::Request &req,
                                 httplib::Response &res)
{
    const std::string &uid = caller.uid;
    const size_t slash = rest.rfind('/');
    // The search starts at the last slash, so a colon in an earlier segment is part of an id:
    // /users/a:b/posts is a create in users/a:b/posts, while /users/u1:runQuery splits into
    // /users/u1 and runQuery.
    const size_t colon = rest.find(':', slash == std::string::npos ? 0 : slash);
    if (colon != std::string::npos) {
        const std::string method = rest.substr(colon + 1);
        const std::string parent = rest.substr(0, colon);
        if (method == "runQuery") {
            if (!parent.empty() && !DocumentPath::parse(parent.substr(1)).isDocument()) {
                throw invalidArgument("runQuery's parent must be a document or the database root");
            }
            serveRunQuery(uid, parent.empty() ? std::string() : parent.substr(1), req, res);
            return;
        }
        if (!parent.empty()) {
            throw FirestoreError(FirestoreStatus::NotFound, "Unknown method: " + method);
        }
        if (method == "commit") {
            serveCommit(uid, req, res);
        } else if (method == "listen") {
            serveListen(caller, req, res);
        } else {
            throw FirestoreError(FirestoreStatus::Unimplemented, "Method " + method + " is not supported.");
        }
        return;
    }
    if (rest.size() < 2 || rest[0] != '/') {
        throw invalidArgument("POST needs a collection path");
    }
    serveCreate(uid, rest.substr(1), req, res);
}

void FirestoreService::serveCreate(const std::string &uid, const std::string &collection, const httplib::Request &req,
                                   httplib::Response &res)
{
    const DocumentPath parent = DocumentPath::parseCollection(collection);
    const json body = parseBody(req);
    if (body.contains("name")) {
        throw invalidArgument("a new document's name is given by the path and documentId, not the body");
    }
    DocumentWrite write;
    const std::string id = req.has_param("documentId") ? req.get_param_value("documentId") : generateId();
    write.path = parent.child(id);
    write.fields = DocumentWrite::parseDocumentFields(body);
    // Makes the write a pure create, so an id that is already taken, whether given or generated,
    // fails instead of overwriting the document.
    write.precondition.exists = false;
    const auto result = commit(uid, {write});
    sendJsonText(res, result.document->toJsonText(m_root));
}

// The shared way into the store for all writes, so rules and streaks apply alike to single
// requests and batches.
DocumentStore::CommitResult FirestoreService::commit(const std::string &uid, const std::vector<DocumentWrite> &writes)
{
    // Lives until the return, so it spans both the store's commit and the streak update.
    const ListenHub::Writer writer(m_hub, uid);
    auto result = m_store.commit(writes, [&](const DocumentWrite &w, const std::optional<StoredDocument> &before,
                                             const std::optional<StoredDocument> &after) {
        // The rules get the document before and after the write, so they can judge the change and
        // not just the path. No result is returned, so a refusal has to be an exception.
        AccessRules::checkWrite(uid, w.path, before, after, isUpdateOnly(w));
    });
    // Before the answer: a client that reads its statistics after its write sees the new streak.
    m_streaks.afterCommit(uid, writes);
    return result;
}

void FirestoreService::serveRunQuery(const std::string &uid, const std::string &parent, const httplib::Request &req,
                                     httplib::Response &res)
{
    const json body = parseBody(req);
    // Unknown fields are refused rather than ignored, so a client is not given an answer that
    // silently leaves out an option it asked for.
    for (const auto &item : body.items()) {
        if (item.key() != "structuredQuery") {
            throw invalidArgument("unsupported field in runQuery: " + item.key());
        }
    }
    if (!body.contains("structuredQuery")) {
        throw invalidArgument("runQuery needs a structuredQuery");
    }
    const StructuredQuery query = StructuredQuery::parse(body["structuredQuery"], m_root, parent);
    AccessRules::checkQuery(uid, query);
    // Read through a view of its own: a long query holds up no writer, and no commit holds it up.
    std::vector<StoredDocument> documents;
    // Declared outside the block so that the view is released before the documents are turned into
    // JSON.
    int64_t readTime = 0;
    {
        const auto view = m_store.openReadView();
        documents = view->runQuery(query);
        // A view time of 0 is reported as 1, so the read time sent is always positive.
        readTime = std::max<int64_t>(view->time(), 1);
    }
    const std::string time = ValueCodec::formatTimestamp(readTime);
    json out = json::array();
    for (const auto &document : documents) {
        out.push_back(json{{"document", document.toJson(m_root)}, {"readTime", time}});
    }
    // An empty result still yields one element, so the client learns the read time even when no
    // document matched.
    if (out.empty()) {
        out.push_back(json{{"readTime", time}});
    }
    sendJson(res, out);
}

// All writes are parsed before the first is applied, so one malformed entry refuses the whole
// request. A body without writes reaches commit() with an empty list.
void FirestoreService::serveCommit(const std::string &uid, const httplib::Request &req, httplib::Response &res)
{
    const json body = parseBody(req);
    std::vector<DocumentWrite> writes;
    for (const auto &[key, value] : body.items()) {
        if (key != "writes") {
            throw invalidArgument("unsupported field in commit: " + key);
        }
        if (!value.is_array()) {
            throw invalidArgument("writes must be an array");
        }
        if (value.size() > kMaxWritesPerCommit) {
            throw invalidArgument("a commit holds at most 500 writes");
        }
        for (const json &write : value) {
            writes.push_back(DocumentWrite::parseCommitWrite(write, m_root));
        }
    }
    const auto result = commit(uid, writes);
    json results = json::array();
    for (const auto &writeResult : result.writeResults) {
        results.push_back(writeResultJson(writeResult));
    }
    sendJson(res, json{{"writeResults", results}, {"commitTime", ValueCodec::formatTimestamp(result.commitTime)}});
}

// Checks the whole request before it opens a stream, so a bad field or a refused query leaves
// nothing behind in the hub. Each connection carries one target, and its answer is a stream of
// newline-delimited JSON.
void FirestoreService::serveListen(const IdTokenClaims &caller, const httplib::Request &req, httplib::Response &res)
{
    const std::string &uid = caller.uid;
    const json body = parseBody(req);
    const std::string database = "projects/" + m_options.projectId + "/databases/" + m_options.databaseId;
    for (const auto &item : body.items()) {
        if (item.key() != "database" && item.key() != "addTarget" && item.key() != "labels") {
            throw invalidArgument("unsupported field in a listen request: " + item.key() +
                                  " (one target per connection; close the connection to remove it)");
        }
    }
    if (body.contains("database") && body["database"] != database) {
        throw FirestoreError(FirestoreStatus::NotFound, "Unknown database in the listen request.");
    }
    if (!body.contains("addTarget") || !body["addTarget"].is_object()) {
        throw invalidArgument("a listen request needs addTarget");
    }
    const json &target = body["addTarget"];
    int32_t targetId = 1;
    std::optional<std::string> resumeToken;
    bool once = false;
    const json *queryTarget = nullptr;
    for (const auto &[key, value] : target.items()) {
        if (key == "targetId") {
            // The range is tested on 64 bits before narrowing to 32, so a large id is refused
            // instead of wrapping. 0 is accepted and becomes 1, the same as when no id is given.
            if (!value.is_number_integer() || value.get<int64_t>() < 0 || value.get<int64_t>() > INT32_MAX) {
                throw invalidArgument("targetId must be a positive 32-bit integer");
            }
            targetId = value.get<int32_t>() == 0 ? 1 : value.get<int32_t>();
        } else if (key == "resumeToken") {
            if (!value.is_string()) {
                throw invalidArgument("resumeToken must be a base64 string");
            }
            resumeToken = value.get<std::string>();
        } else if (key == "once") {
            if (!value.is_boolean()) {
                throw invalidArgument("once must be a boolean");
            }
            once = value.get<bool>();
        } else if (key == "query") {
            // Points into body, which lives until the end of this method; the query's own fields
            // are read after the loop.
            queryTarget = &value;
        } else if (key == "readTime" || key == "expectedCount") {
            // Without a resume token the full set is sent, which is always valid.
        } else {
            throw invalidArgument("unsupported field in a listen target: " + key);
        }
    }
    if (queryTarget == nullptr || !queryTarget->is_object() || !queryTarget->contains("structuredQuery")) {
        throw invalidArgument("a listen target needs a query with a structuredQuery");
    }
    std::string parent;
    for (const auto &[key, value] : queryTarget->items()) {
        if (key == "parent") {
            if (!value.is_string()) {
                throw invalidArgument("query.parent must be a string");
            }
            const std::string text = value.get<std::string>();
            // The root itself leaves parent empty; a document name below it is cut to its relative
            // path, so the root followed by /users/u1 gives users/u1.
            if (text != m_root) {
                parent = DocumentPath::parseDocumentName(text, m_root).relative();
            }
        } else if (key != "structuredQuery") {
            throw invalidArgument("unsupported field in a query target: " + key);
        }
    }
    StructuredQuery query = StructuredQuery::parse((*queryTarget)["structuredQuery"], m_root, parent);
    AccessRules::checkQuery(uid, query);

    // Keeps what watchSessions needs later: the uid and issue time for the session gate, and the
    // expiry time for its own test.
    ListenSession session{uid, claimSeconds(caller.claims, "iat"), claimSeconds(caller.claims, "exp")};
    auto stream = m_hub.open(std::move(query), targetId, resumeToken, std::move(session));
    if (once) {
        m_hub.close(stream);
    }
    ListenHub *hub = &m_hub;
    // The callback is kept by the stream itself, so a shared pointer here would form a cycle and
    // the stream would never be freed. The hub is held as a plain pointer and must outlive the
    // callback.
    stream->setOnClosed([hub, weak = std::weak_ptr<ListenStream>(stream)] {
        if (const auto strong = weak.lock()) {
            hub->close(strong);
        }
    });
    try {
        streamResponse(res, "application/x-ndjson", stream);
    } catch (...) {
        // When the answer cannot be set up, the stream is taken out of the hub here, and the error
        // goes on to the route's handlers.
        m_hub.close(stream);
        throw;
    }
}

// The registered routes hold a plain pointer to the returned service, so the caller must keep it
// alive for as long as the server may handle requests.
std::unique_ptr<FirestoreService> registerFirestoreRoutes(httplib::Server &server, Database &database,
                                                          const IdTokenVerifier &verifier,
                                                          const FirestoreOptions &options)
{
    auto service = std::make_unique<FirestoreService>(database, verifier, options);
    service->registerRoutes(server);
    return service;
}

} // namespace quorvi::server
