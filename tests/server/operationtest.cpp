#include "common/database.h"
#include "identityclient.h"
#include "serverprocess.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>

using namespace quorvi::test;
using nlohmann::json;

namespace {

std::vector<std::string> serverArgs()
{
    return {"--api-key", kTestApiKey, "--password-hash-ops", "1", "--password-hash-mem", "8"};
}

int countOf(const std::string &text, const std::string &needle)
{
    int n = 0;
    for (auto pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1))
        ++n;
    return n;
}

} // namespace

TEST(Operation, AnnouncesItsAddressAnswersHealthzAndStopsCleanlyOnSigterm)
{
    ServerProcess server(QUORVI_SERVER_BINARY, serverArgs());
    EXPECT_EQ(server.host(), "127.0.0.1");
    EXPECT_GT(server.port(), 0);
    auto c = server.client();
    const auto health = c.Get("/healthz");
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, 200);
    const int status = server.stop();
    ASSERT_TRUE(WIFEXITED(status)) << "killed by a signal instead of exiting";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(Operation, RequestsRefusedBeforeRoutingStillGetAStatusBody)
{
    ServerProcess server(QUORVI_SERVER_BINARY, serverArgs());
    auto c = server.client();
    struct Case {
        const char *name;
        httplib::Result result;
        int status;
        const char *statusName;
    };
    Case cases[] = {
        {"unknown path", c.Get("/no/such/thing"), 404, "NOT_FOUND"},
        {"oversized header", c.Get("/healthz", {{"X-Big", std::string(20000, 'a')}}), 400, "INVALID_ARGUMENT"},
        {"oversized body",
         c.Post("/identitytoolkit.googleapis.com/v1/accounts:lookup?key=k", std::string(2 * 1024 * 1024, ' '),
                "application/json"),
         413, "INVALID_ARGUMENT"},
    };
    for (auto &k : cases) {
        const auto r = toReply(k.result);
        EXPECT_EQ(r.status, k.status) << k.name;
        ASSERT_TRUE(r.body.is_object()) << k.name << ": " << r.raw;
        EXPECT_EQ(r.body["error"]["code"], k.status) << k.name;
        EXPECT_EQ(r.body["error"]["status"], k.statusName) << k.name;
        EXPECT_FALSE(r.body["error"]["message"].get<std::string>().empty()) << k.name;
    }
    // The server is still fine after all of them.
    EXPECT_EQ(c.Get("/healthz")->status, 200);
}

TEST(Operation, AcknowledgedAccountsSurviveKill9)
{
    TemporaryDirectory dir;
    const auto dataDir = dir.path() + "/data";
    std::vector<std::string> refreshTokens;
    std::vector<std::string> idTokens;
    {
        ServerProcess server(QUORVI_SERVER_BINARY, serverArgs(), dataDir);
        auto c = server.client();
        for (int i = 0; i < 20; ++i) {
            const auto r = signUp(c, "crash" + std::to_string(i) + "@example.com", "secret1");
            ASSERT_EQ(r.status, 200);
            refreshTokens.push_back(r.body["refreshToken"]);
            idTokens.push_back(r.body["idToken"]);
        }
        // No clean shutdown: the last acknowledgement is followed directly by SIGKILL.
        const int status = server.kill();
        ASSERT_TRUE(WIFSIGNALED(status));
    }
    ServerProcess restarted(QUORVI_SERVER_BINARY, serverArgs(), dataDir);
    auto c = restarted.client();
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(signIn(c, "crash" + std::to_string(i) + "@example.com", "secret1").status, 200) << i;
        EXPECT_EQ(refresh(c, refreshTokens[i]).status, 200) << i;
        // The signing key was kept, so tokens issued before the crash still verify.
        EXPECT_EQ(callIdentity(c, "lookup", {{"idToken", idTokens[i]}}).status, 200) << i;
    }
}

TEST(Operation, SecretsLiveInAnOwnerOnlyDataDirectory)
{
    ServerProcess server(QUORVI_SERVER_BINARY, serverArgs());
    struct stat st {
    };
    ASSERT_EQ(::stat(server.dataDir().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700);
    ASSERT_EQ(::stat((server.dataDir() + "/signing-key.pem").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600);
}

#if QUORVI_HAS_FIRESTORE
TEST(Operation, OpensNoSoundServerAndAnswersWritesPastAFileSizeLimitWithAnError)
{
    // A sound server of the test's own: the server must never connect to it.
    TemporaryDirectory sound;
    const std::string socketPath = sound.path() + "/native";
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    const std::string pulseServer = "unix:" + socketPath;
    // Far below the 64 MiB the sound server's shared memory takes, and soon reached by writes.
    constexpr rlim_t kFileSizeLimit = 6u << 20;
    auto args = serverArgs();
    args.insert(args.end(), {"--lookup-cache", "off"});
    ServerProcess server(QUORVI_SERVER_BINARY, args, {}, [&pulseServer] {
        ::setenv("PULSE_SERVER", pulseServer.c_str(), 1);
        const rlimit limit{kFileSizeLimit, kFileSizeLimit};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    });
    pollfd p{listener, POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 300), 0) << "the server connected to the sound server";
    ::close(listener);

    auto c = server.client();
    const auto user = signUp(c, "sizelimit@example.com", "secret1");
    ASSERT_EQ(user.status, 200);
    const auto uid = user.body["localId"].get<std::string>();
    const httplib::Headers auth = {{"Authorization", "Bearer " + user.body["idToken"].get<std::string>()}};
    const std::string words = "/v1/projects/quorvi-local/databases/quorvi/documents/words/";
    const json document = {{"fields",
                            {{"userId", {{"stringValue", uid}}},
                             {"word", {{"stringValue", "w"}}},
                             {"translation", {{"stringValue", std::string(400 * 1024, 'x')}}}}}};
    const std::string body = document.dump();
    int acknowledged = 0;
    int refusal = 0;
    // Twice the limit's worth of writes, at most.
    for (int i = 0; i < 32 && refusal == 0; ++i) {
        const auto path = words + "w" + std::to_string(i);
        const auto res = c.Patch(path.c_str(), auth, body, "application/json");
        ASSERT_TRUE(res) << "write " << i << " got no answer: " << httplib::to_string(res.error());
        if (res->status == 200)
            ++acknowledged;
        else
            refusal = res->status;
    }
    std::printf("file-size limit of %zu MiB: %d writes of 400 KiB acknowledged, then answered %d\n",
                static_cast<std::size_t>(kFileSizeLimit >> 20), acknowledged, refusal);
    EXPECT_GE(refusal, 400) << "no write failed past the file-size limit";
    EXPECT_GT(acknowledged, 0);
    ASSERT_EQ(::waitpid(server.pid(), nullptr, WNOHANG), 0) << "the server died";
    const auto health = c.Get("/healthz");
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, 200);
    for (int i = 0; i < acknowledged; ++i) {
        const auto path = words + "w" + std::to_string(i);
        const auto res = c.Get(path.c_str(), auth);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200) << "acknowledged write " << i << " was lost";
    }
}
#endif

TEST(Operation, LogsOneLinePerRequestWithoutSecrets)
{
    ServerProcess server(QUORVI_SERVER_BINARY, serverArgs());
    auto c = server.client();
    const std::string password = "Sup3rSecretPassw0rd";
    const auto created = signUp(c, "log@example.com", password);
    ASSERT_EQ(created.status, 200);
    signIn(c, "log@example.com", "Wr0ngSecretPassw0rd");
    const auto refreshToken = created.body["refreshToken"].get<std::string>();
    const auto refreshed = refresh(c, refreshToken);
    ASSERT_EQ(refreshed.status, 200);
    httplib::Headers bearer = {{"Authorization", "Bearer " + created.body["idToken"].get<std::string>()}};
    c.Get("/.well-known/jwks.json", bearer);
    c.Get("/.well-known/jwks.json?token=query-secret");
    server.stop();

    const auto log = server.log();
    EXPECT_EQ(countOf(log, "POST /identitytoolkit.googleapis.com/v1/accounts:signUp 200"), 1) << log;
    EXPECT_EQ(countOf(log, "POST /identitytoolkit.googleapis.com/v1/accounts:signInWithPassword 400"), 1) << log;
    EXPECT_EQ(countOf(log, "POST /securetoken.googleapis.com/v1/token 200"), 1) << log;
    EXPECT_EQ(countOf(log, "GET /.well-known/jwks.json 200"), 2) << log;
    EXPECT_NE(log.find("ms\n"), std::string::npos) << log;
    for (const std::string &secret :
         {password, std::string("Wr0ngSecretPassw0rd"), refreshToken, created.body["idToken"].get<std::string>(),
          refreshed.body["id_token"].get<std::string>(), std::string(kTestApiKey), std::string("query-secret")})
        EXPECT_EQ(log.find(secret), std::string::npos) << "secret in the log: " << secret.substr(0, 12);
}

TEST(Operation, HelpDocumentsEverySettingAndBadFlagsAreRefused)
{
    TemporaryDirectory dir;
    std::string help;
    EXPECT_EQ(ServerProcess::runOnce(QUORVI_SERVER_BINARY, dir.path(), {"--help"}, &help), 0);
    for (const char *flag : {"--data-dir",
                             "--listen",
                             "--project-id",
                             "--database-id",
                             "--api-key",
                             "--token-lifetime",
                             "--email-privacy",
                             "--lockout-failures",
                             "--lockout-window",
                             "--lockout-duration",
                             "--password-hash-ops",
                             "--password-hash-mem",
                             "--google-jwks",
                             "--google-client-id",
                             "--google-issuer",
                             "--listen-keepalive-ms",
                             "--listen-streams-per-user",
                             "--listen-resume-window",
                             "--listen-streams",
                             "--sign-ups-per-address",
                             "--request-timeout-ms",
                             "--max-connections",
                             "--connections-per-address",
                             "--max-unread-input-mib",
                             "--max-unsent-output-mib",
                             "--max-commit-mib",
                             "--refresh-token-lifetime",
                             "--refresh-token-grace",
                             "disable-user",
                             "enable-user"})
        EXPECT_NE(help.find(flag), std::string::npos) << flag;

    struct Case {
        std::vector<std::string> args;
        const char *message;
    };
    const Case cases[] = {
        {{"--no-such-flag", "1"}, "unknown option"},
        {{"--token-lifetime", "soon"}, "--token-lifetime"},
        {{"--token-lifetime", "0"}, "--token-lifetime"},
        {{"--listen", "127.0.0.1:99999"}, "--listen"},
        {{"--listen", "nowhere"}, "--listen"},
        {{"--email-privacy", "maybe"}, "--email-privacy"},
        {{"--google-jwks", "/tmp/x.json"}, "--google-client-id"},
        {{"--api-key"}, "needs a value"},
        {{"--listen-streams-per-user", "0"}, "--listen-streams-per-user"},
        {{"--listen-resume-window", "-1"}, "--listen-resume-window"},
        {{"--request-timeout-ms", "soon"}, "--request-timeout-ms"},
        {{"--max-commit-mib", "0"}, "--max-commit-mib"},
        {{"--refresh-token-lifetime", "0"}, "--refresh-token-lifetime"},
        {{"--refresh-token-grace", "-1"}, "--refresh-token-grace"},
    };
    for (const auto &k : cases) {
        std::string out;
        EXPECT_EQ(ServerProcess::runOnce(QUORVI_SERVER_BINARY, dir.path(), k.args, &out), 2) << k.args[0];
        EXPECT_NE(out.find(k.message), std::string::npos) << out;
    }
}

TEST(Operation, RefusesAnIdentityDatabaseFromANewerBuild)
{
    TemporaryDirectory dir;
    {
        auto db = quorvi::server::Database::open(dir.path() + "/identity.sqlite", {});
        db->exec("PRAGMA user_version = 99");
    }
    std::string out;
    EXPECT_EQ(ServerProcess::runOnce(QUORVI_SERVER_BINARY, dir.path(), {"--listen", "127.0.0.1:0"}, &out), 1);
    EXPECT_NE(out.find("newer"), std::string::npos) << out;
}

TEST(Operation, RefusesAnUnusableGoogleKeySet)
{
    TemporaryDirectory dir;
    std::ofstream(dir.path() + "/jwks.json") << "{\"keys\": []}";
    std::string out;
    EXPECT_EQ(ServerProcess::runOnce(
                  QUORVI_SERVER_BINARY, dir.path() + "/data",
                  {"--listen", "127.0.0.1:0", "--google-jwks", dir.path() + "/jwks.json", "--google-client-id", "c"},
                  &out),
              1);
    EXPECT_NE(out.find("key"), std::string::npos) << out;
}

TEST(HomePage, IsServedWithItsOwnStyleAndScriptAndNothingFromOutside)
{
    ServerProcess server(QUORVI_SERVER_BINARY, serverArgs());
    auto c = server.client();
    const auto page = c.Get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
    EXPECT_NE(page->get_header_value("Content-Security-Policy").find("default-src 'self'"), std::string::npos);
    EXPECT_NE(page->body.find("Quorvi"), std::string::npos);
    EXPECT_NE(page->body.find("id=\"email\""), std::string::npos);
    EXPECT_NE(page->body.find("type=\"password\""), std::string::npos);
    EXPECT_NE(page->body.find(std::string("content=\"") + kTestApiKey + "\""), std::string::npos);
    for (const char *asset : {"/static/home.css", "/static/home.js"}) {
        const auto res = c.Get(asset);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200) << asset;
        EXPECT_EQ(res->body.find("http://"), std::string::npos) << asset;
        EXPECT_EQ(res->body.find("https://"), std::string::npos) << asset;
    }
    EXPECT_EQ(page->body.find("http://"), std::string::npos);
    EXPECT_EQ(page->body.find("https://"), std::string::npos);
}

TEST(HomePage, EscapesTheApiKeyIntoThePage)
{
    ServerProcess server(QUORVI_SERVER_BINARY, {"--api-key", "k\"><script>alert(1)</script>"});
    auto c = server.client();
    const auto page = c.Get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->body.find("<script>alert"), std::string::npos);
    EXPECT_NE(page->body.find("k&quot;&gt;&lt;script&gt;"), std::string::npos);
}

#if QUORVI_HAS_FIRESTORE
TEST(Operation, SigtermEndsOpenListenStreamsAndExitsCleanly)
{
    ServerProcess server(QUORVI_SERVER_BINARY, serverArgs());
    auto c = server.client();
    const auto user = signUp(c, "listener@example.com", "secret1");
    ASSERT_EQ(user.status, 200);
    const auto uid = user.body["localId"].get<std::string>();
    const std::string parent = "projects/quorvi-local/databases/quorvi/documents";
    const json request = {
        {"addTarget",
         {{"targetId", 1},
          {"query",
           {{"parent", parent},
            {"structuredQuery",
             {{"from", json::array({{{"collectionId", "words"}}})},
              {"where",
               {{"fieldFilter",
                 {{"field", {{"fieldPath", "userId"}}}, {"op", "EQUAL"}, {"value", {{"stringValue", uid}}}}}}},
              {"orderBy", json::array({{{"field", {{"fieldPath", "createdAt"}}}, {"direction", "DESCENDING"}}})}}}}}}}};

    std::mutex mutex;
    std::condition_variable changed;
    std::string received;
    bool ended = false;
    std::thread stream([&] {
        auto listener = server.client();
        listener.set_read_timeout(120);
        httplib::Headers headers = {{"Authorization", "Bearer " + user.body["idToken"].get<std::string>()}};
        httplib::Request req;
        req.method = "POST";
        req.path = "/v1/" + parent + ":listen";
        req.headers = headers;
        req.body = request.dump();
        req.set_header("Content-Type", "application/json");
        req.content_receiver = [&](const char *data, std::size_t length, uint64_t, uint64_t) {
            std::lock_guard lock(mutex);
            received.append(data, length);
            changed.notify_all();
            return true;
        };
        listener.send(req);
        std::lock_guard lock(mutex);
        ended = true;
        changed.notify_all();
    });
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30),
                                     [&] { return received.find("CURRENT") != std::string::npos || ended; }));
        ASSERT_FALSE(ended) << received;
    }
    const int status = server.stop();
    {
        std::unique_lock lock(mutex);
        EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return ended; }));
    }
    stream.join();
    ASSERT_TRUE(WIFEXITED(status)) << "killed by a signal instead of exiting";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
#endif
