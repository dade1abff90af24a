// quorvi-server: the local stand-in for the hosted identity service, document database and
// lookup function, so Quorvi works on one machine with nothing else to install.
#include "auth/accountstore.h"
#include "auth/identityroutes.h"
#include "auth/idtoken.h"
#include "auth/passwordhasher.h"
#include "auth/sessiongate.h"
#include "auth/signingkey.h"
#include "common/http.h"
#include "common/httpserver.h"
#include "common/shutdownsignal.h"
#include "web/homepage.h"

#if QUORVI_HAS_FIRESTORE
#include "firestore/firestoreroutes.h"
#endif
#if QUORVI_HAS_LOOKUP
#include "lookup/lookuproutes.h"
#include "lookup/tokenmemory.h"
#endif

#include <httplib.h>

#include <malloc.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {

using namespace quorvi::server;

// Turns a command line into a run: an admin command that changes one account and exits, a printed
// explanation of one lookup, or a server that runs until SIGTERM or SIGINT. main sets the signal
// handling and heap threshold first, then parseOptions fills an Options, which the chosen run
// reads without changing. runServer builds from the bottom up: keys, verifiers and accounts, then
// routes, then the listening socket. Later objects are given earlier ones by reference or pointer,
// so the order of its local declarations matters. Bad arguments travel as std::invalid_argument to
// main, which ends with status 2.
constexpr const char *kUsage = R"(Usage: quorvi-server [OPTIONS]
       quorvi-server [--data-dir DIR] disable-user EMAIL
       quorvi-server [--data-dir DIR] enable-user EMAIL

Local stand-in for Quorvi's hosted services: the identity service (accounts and ID tokens),
the document database (the vault) and the lookup function, over the same REST protocols.

Options:
  --data-dir DIR            where accounts, documents and the signing key live
                            (default: $XDG_DATA_HOME/quorvi/server, i.e. ~/.local/share/quorvi/server)
  --listen HOST:PORT        address to serve on (default 127.0.0.1:47815); port 0 picks a free
                            port. The first line on standard output is "listening on http://HOST:PORT".
  --project-id ID           project id: ID token audience and document names (default quorvi-local)
  --database-id ID          document database id (default quorvi)
  --api-key KEY             API key the identity calls must carry in ?key= (default quorvi-local-api-key)
  --token-lifetime SECONDS  ID token lifetime (default 3600)
  --refresh-token-lifetime SECONDS  how long a refresh token is good after it was issued
                            (default 2592000, 30 days). Every exchange answers with a new one and
                            retires the old, so only an app left unused that long signs in again
  --refresh-token-grace SECONDS  how long a retired refresh token may still be exchanged, for a
                            client retrying after a lost answer (default 60)
  --email-privacy on|off    on: unknown email and wrong password both answer
                            INVALID_LOGIN_CREDENTIALS (default off, which answers EMAIL_NOT_FOUND
                            and INVALID_PASSWORD). Turn it on whenever the server is reachable by
                            people other than you, so sign-in does not tell which emails have
                            accounts. Sign-up still answers EMAIL_EXISTS for a taken address, as
                            the hosted service does: only --sign-ups-per-address bounds that.
  --lockout-failures N      wrong passwords that lock an account (default 5; 0 never locks)
  --lockout-window SECONDS  period in which those failures must fall (default 900)
  --lockout-duration SECONDS  how long the account stays locked (default 300)
  --password-hash-ops N     argon2id passes (default 2, libsodium's interactive level)
  --password-hash-mem KIB   argon2id memory in KiB (default 65536)
  --google-jwks FILE|URL    key set of the OpenID issuer whose id_tokens Google sign-in accepts;
                            without it Google sign-in answers OPERATION_NOT_ALLOWED
                            (Google's: https://www.googleapis.com/oauth2/v3/certs)
  --google-client-id ID     OAuth client id the id_token audience must equal (needed with --google-jwks)
  --google-issuer ISS       issuer the id_token must name (default https://accounts.google.com
                            and accounts.google.com)
  --define-only             serve only the lookup function /defineWord (and /healthz), checking ID
                            tokens against --jwks, so it can run on its own behind a load balancer
  --jwks FILE|URL           key set of the identity service whose ID tokens /defineWord accepts
                            (needed with --define-only; a running server publishes its own at
                            /.well-known/jwks.json)
  --dictionary-root DIR     where the dictionary packages put their data (default /usr/share)
  --lookup-cache on|off     inflate the compressed dictionaries once into DIR/lookup-cache under the
                            data directory for faster lookups (default on; about 270 MB)
  --explain-lookup WORD     print what the lookup function chooses for WORD and every scored
                            candidate behind the choice (renderings, or a foreign word's senses),
                            then exit; the translation language is --native-language NAME
                            (default English)
  --listen-keepalive-ms MS  longest silence on a document listen stream before a keep-alive
                            line (default 30000)
  --listen-streams-per-user N  listen streams one account may hold open at once (default 10;
                            more answer RESOURCE_EXHAUSTED)
  --listen-streams N        listen streams open at once on the whole server (default 4096; more
                            answer RESOURCE_EXHAUSTED)
  --sign-ups-per-address N  sign-up attempts one client address (an IPv6 /64) may make per hour,
                            an address already taken counted too (default 100; more answer
                            TOO_MANY_ATTEMPTS_TRY_LATER). All local clients share 127.0.0.1.
  --max-commit-mib N        stored documents one commit may read and write together, in MiB
                            (default 16; more answer INVALID_ARGUMENT "Transaction too big.
                            Decrease transaction size.")
  --listen-resume-window S  how long deletions are remembered for listen streams resuming with
                            only what changed (default 604800, a week); older resume tokens get
                            the full set again
  --request-timeout-ms MS   a request must arrive whole within this time of its first byte
                            (default 10000); a connection waits for its next request 30000
  --max-connections N       connections open at once (default 16384, fewer when the descriptor
                            limit is lower); the last sixteenth is kept for client addresses that
                            hold fewer than 8
  --connections-per-address N  connections one client address (an IPv6 /64) may hold open at once
                            (default 1024); more are closed as they arrive
  --max-unread-input-mib N  memory all connections together may hold in requests still arriving
                            (default 256); a request still arriving past it answers 503
  --max-unsent-output-mib N  memory all connections together may hold in answers and stream lines
                            their clients have not read (default 256); past it, a connection
                            leaving more than 256 KiB unread is cut
  --help                    show this text

Commands:
  disable-user EMAIL        disable an account: sign-ins answer USER_DISABLED and its refresh
                            tokens stop working; takes effect on a running server too
  enable-user EMAIL         enable a disabled account again (old sessions stay revoked)
)";

// The initial values are what a run without flags gets. Numbers stay in the unit of their flag
// (KiB, MiB, milliseconds, seconds) and runServer converts them when it hands them on. Ranges are
// enforced by parseOptions alone, so a field set any other way is unchecked.
struct Options {
    std::string dataDir;
    std::string host = "127.0.0.1";
    int port = 47815;
    std::string projectId = "quorvi-local";
    std::string databaseId = "quorvi";
    IdentityOptions identity;
    unsigned long long hashOps = PasswordHasher::defaultOpsLimit();
    // The hasher counts in bytes but the flag in KiB: a default of 67108864 bytes is held as
    // 65536, and runServer multiplies by 1024 again.
    std::size_t hashMemKib = PasswordHasher::defaultMemLimit() / 1024;
    std::string googleJwks;
    // Empty means the flag was not given, and runServer then fills in Google's two spellings of
    // its issuer.
    std::vector<std::string> googleIssuers;
    // The first argument that does not start with "--" and everything after it. Empty means there
    // is no admin command to run.
    std::vector<std::string> command;
    bool defineOnly = false;
    long long listenKeepAliveMs = 30000;
    long long listenStreamsPerUser = 10;
    long long listenStreams = 4096;
    long long maxCommitMib = 16;
    long long listenResumeWindow = 7 * 24 * 3600;
    long long requestTimeoutMs = 10000;
    long long maxConnections = 16384;
    long long connectionsPerAddress = 1024;
    long long maxUnreadInputMib = 256;
    long long maxUnsentOutputMib = 256;
    std::string jwks;
    std::string dictionaryRoot = "/usr/share";
    bool lookupCache = true;
    // Optional rather than an empty string, so main can tell "not asked" from whatever word was
    // given.
    std::optional<std::string> explainWord;
    std::string explainLanguage = "English";
};

// Follows the XDG base directory convention. The result is only a path: nothing is created until
// prepareDataDir runs, and --data-dir replaces it.
std::string defaultDataDir()
{
    // An empty XDG_DATA_HOME counts as unset, as the convention asks; without the second test the
    // path would become /quorvi/server at the root.
    if (const char *xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg)
        return std::string(xdg) + "/quorvi/server";
    // With HOME unset the path is relative to the working directory: ./.local/share/quorvi/server.
    // The null test is needed because building a string from a null pointer is undefined.
    const char *home = std::getenv("HOME");
    return std::string(home ? home : ".") + "/.local/share/quorvi/server";
}

// Accepts the text only if the whole of it is one decimal number within min and max, both
// included. Every failure leaves as std::invalid_argument naming the flag and the range, so
// callers can narrow the result to int or size_t without testing it again.
long long parseNumber(const std::string &flag, const std::string &text, long long min, long long max)
{
    std::size_t used = 0;
    long long value = 0;
    try {
        // stoll stops at the first character that is not a digit and reports in used how far it
        // got: "30s" gives 30 with used 2, which the length test below refuses.
        value = std::stoll(text, &used);
    } catch (const std::exception &) {
        // stoll throws for text without a number and for one too large for long long. Zeroing used
        // makes the length test fail for any text that is not empty, so both cases end in the same
        // message.
        used = 0;
    }
    // Empty text has length 0, which equals used after a failed parse, so it needs its own test.
    if (used != text.size() || text.empty() || value < min || value > max)
        throw std::invalid_argument(flag + " needs a number from " + std::to_string(min) + " to " +
                                    std::to_string(max) + ", not \"" + text + "\"");
    return value;
}

// Reads the arguments from left to right. A repeated option keeps its last value, except
// --google-issuer, which collects them. Checks that involve two flags wait until the loop is over,
// so flags may come in any order.
Options parseOptions(int argc, char **argv)
{
    Options o;
    o.dataDir = defaultDataDir();
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        if (flag == "--help" || flag == "-h") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        }
        // The first word without "--" ends option parsing and takes the rest with it, so options
        // must stand before the command: in "--data-dir D disable-user E" the command is the last
        // two words.
        if (flag.rfind("--", 0) != 0) {
            o.command.assign(argv + i, argv + argc);
            break;
        }
        // Handled before the value is fetched because it takes none; further down it would swallow
        // the argument after it.
        if (flag == "--define-only") {
            o.defineOnly = true;
            continue;
        }
        // Every option from here on needs a value, so this test keeps the increment below from
        // stepping past argv.
        if (i + 1 >= argc)
            throw std::invalid_argument(flag + " needs a value");
        // The next argument is taken as it stands, even with a leading dash, so a negative number
        // reaches parseNumber and is refused by its range.
        const std::string value = argv[++i];
        if (flag == "--data-dir") {
            o.dataDir = value;
        } else if (flag == "--listen") {
            // Splits at the last colon because an IPv6 host has colons of its own: "[::1]:8080"
            // splits into "[::1]" and "8080". A leading colon would mean an empty host and is
            // refused.
            const auto colon = value.rfind(':');
            if (colon == std::string::npos || colon == 0)
                throw std::invalid_argument("--listen needs HOST:PORT");
            o.host = value.substr(0, colon);
            // The brackets only separate an IPv6 address from its port, so they are dropped here
            // ("[::1]" becomes "::1") and put back when runServer prints the URL.
            if (o.host.size() > 2 && o.host.front() == '[' && o.host.back() == ']')
                o.host = o.host.substr(1, o.host.size() - 2);
            o.port = static_cast<int>(parseNumber(flag, value.substr(colon + 1), 0, 65535));
        } else if (flag == "--project-id") {
            o.projectId = value;
        } else if (flag == "--database-id") {
            o.databaseId = value;
        } else if (flag == "--api-key") {
            o.identity.apiKey = value;
        } else if (flag == "--refresh-token-lifetime") {
            o.identity.refreshTokenLifetimeSeconds = parseNumber(flag, value, 1, 3650LL * 24 * 3600);
        } else if (flag == "--refresh-token-grace") {
            o.identity.refreshTokenGraceSeconds = parseNumber(flag, value, 0, 3600);
        } else if (flag == "--token-lifetime") {
            o.identity.tokenLifetimeSeconds = parseNumber(flag, value, 1, 7 * 24 * 3600);
        } else if (flag == "--email-privacy") {
            if (value != "on" && value != "off")
                throw std::invalid_argument("--email-privacy takes on or off");
            o.identity.emailPrivacy = value == "on";
        } else if (flag == "--lockout-failures") {
            o.identity.lockoutThreshold = static_cast<int>(parseNumber(flag, value, 0, 1000000));
        } else if (flag == "--lockout-window") {
            o.identity.lockoutWindowSeconds = parseNumber(flag, value, 1, 365LL * 24 * 3600);
        } else if (flag == "--lockout-duration") {
            o.identity.lockoutSeconds = parseNumber(flag, value, 1, 365LL * 24 * 3600);
        } else if (flag == "--password-hash-ops") {
            o.hashOps = static_cast<unsigned long long>(parseNumber(flag, value, 1, 100));
        } else if (flag == "--password-hash-mem") {
            // The upper limit is 4194304 KiB, or 4 GiB. runServer's multiplication by 1024 then
            // gives 4294967296 bytes, which needs a 64-bit size_t.
            o.hashMemKib = static_cast<std::size_t>(parseNumber(flag, value, 8, 4 * 1024 * 1024));
        } else if (flag == "--google-jwks") {
            o.googleJwks = value;
        } else if (flag == "--google-client-id") {
            o.identity.googleClientId = value;
        } else if (flag == "--google-issuer") {
            // Appends, so the flag may be given several times. The first use already replaces both
            // default issuers instead of adding to them.
            o.googleIssuers.push_back(value);
        } else if (flag == "--listen-keepalive-ms") {
            o.listenKeepAliveMs = parseNumber(flag, value, 10, 3600 * 1000);
        } else if (flag == "--listen-streams-per-user") {
            o.listenStreamsPerUser = parseNumber(flag, value, 1, 100000);
        } else if (flag == "--listen-streams") {
            o.listenStreams = parseNumber(flag, value, 1, 1000000);
        } else if (flag == "--sign-ups-per-address") {
            o.identity.signUpsPerAddress = static_cast<int>(parseNumber(flag, value, 1, 1000000000));
        } else if (flag == "--max-commit-mib") {
            o.maxCommitMib = parseNumber(flag, value, 1, 4096);
        } else if (flag == "--listen-resume-window") {
            o.listenResumeWindow = parseNumber(flag, value, 0, 365LL * 24 * 3600);
        } else if (flag == "--request-timeout-ms") {
            o.requestTimeoutMs = parseNumber(flag, value, 10, 3600 * 1000);
        } else if (flag == "--max-connections") {
            o.maxConnections = parseNumber(flag, value, 16, 1 << 20);
        } else if (flag == "--connections-per-address") {
            o.connectionsPerAddress = parseNumber(flag, value, 1, 1 << 20);
        } else if (flag == "--max-unread-input-mib") {
            // At the top of the range, 1048576 MiB, the shift by 20 in runServer gives 2 to the
            // 40th bytes, so a wider range must be checked against size_t there.
            o.maxUnreadInputMib = parseNumber(flag, value, 1, 1 << 20);
        } else if (flag == "--max-unsent-output-mib") {
            o.maxUnsentOutputMib = parseNumber(flag, value, 1, 1 << 20);
        } else if (flag == "--jwks") {
            o.jwks = value;
        } else if (flag == "--dictionary-root") {
            o.dictionaryRoot = value;
        } else if (flag == "--explain-lookup") {
            o.explainWord = value;
        } else if (flag == "--native-language") {
            o.explainLanguage = value;
        } else if (flag == "--lookup-cache") {
            if (value != "on" && value != "off")
                throw std::invalid_argument("--lookup-cache takes on or off");
            o.lookupCache = value == "on";
        } else {
            throw std::invalid_argument("unknown option " + flag + " (see --help)");
        }
    }
    // An id_token is signed for one particular client. Without a client id to compare, a token
    // issued to some other application of the same issuer could not be told apart, so the start is
    // refused.
    if (!o.googleJwks.empty() && o.identity.googleClientId.empty())
        throw std::invalid_argument("--google-jwks needs --google-client-id to check the token audience");
    // A define-only server makes no signing key, so it has no keys to check tokens with unless
    // they are given.
    if (o.defineOnly && o.jwks.empty())
        throw std::invalid_argument("--define-only needs --jwks to check ID tokens");
    // Copied once after the loop, so the identity service uses the same project id as the verifier
    // and the document names.
    o.identity.projectId = o.projectId;
    return o;
}

// Runs before anything opens a file in the directory, whichever kind of run it is. The mode is set
// each time, so a directory that already existed with wider access is narrowed too.
void prepareDataDir(const std::string &dir)
{
    // Makes missing parents as well and accepts a directory that is already there. Failure throws,
    // and main reports it with status 1.
    std::filesystem::create_directories(dir);
    // Holds the signing key and password hashes: the owner's alone.
    ::chmod(dir.c_str(), 0700);
}

// Works directly on the account database, without a request to a running server. Returns 2 for a
// malformed command, 1 when no account has the email and 0 on success.
int runAdminCommand(const Options &options)
{
    const auto &command = options.command;
    // Checked before the directory is prepared, so a mistyped command creates nothing on disk.
    if (command.size() != 2 || (command[0] != "disable-user" && command[0] != "enable-user")) {
        std::fprintf(stderr, "quorvi-server: unknown command (see --help)\n");
        return 2;
    }
    prepareDataDir(options.dataDir);
    AccountStore store(options.dataDir + "/identity.sqlite");
    const bool disable = command[0] == "disable-user";
    // The address is brought to its canonical form before the search, and the messages below print
    // that form rather than what was typed.
    const auto email = canonicalEmail(command[1]);
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    // A false result means that no account matched, which is reported as failure so that scripts
    // can notice a mistyped address.
    if (!store.setDisabled(email, disable, now)) {
        std::fprintf(stderr, "quorvi-server: no account has the email %s\n", email.c_str());
        return 1;
    }
    std::printf("%s %s\n", email.c_str(), disable ? "disabled" : "enabled");
    return 0;
}

// Builds the services, serves until stopped and returns the exit status. Locals are destroyed in
// reverse order, so whatever others refer to must be declared before them. The full server has all
// the services built in; define-only has just lookups and /healthz, and leaves the key, account
// and session objects empty.
int runServer(const Options &options)
{
    prepareDataDir(options.dataDir);
    const bool full = !options.defineOnly;
    std::optional<SigningKey> signingKey;
    if (full)
        signingKey.emplace(SigningKey::loadOrCreate(options.dataDir + "/signing-key.pem"));
    // A full server checks tokens against the public half of its own key and ignores --jwks; a
    // define-only server loads the key set of the service that issued them.
    const auto verifier = makeJwksVerifier(full ? signingKey->jwks() : loadJwks(options.jwks), options.projectId);
    std::optional<AccountStore> accounts;
    std::optional<SessionGate> sessions;
    std::unique_ptr<IdTokenVerifier> sessionVerifier;
    // These three are filled together or not at all, so later code may dereference them wherever
    // full is true.
    if (full) {
        accounts.emplace(options.dataDir + "/identity.sqlite");
        // Document requests, lookups and open streams also ask whether the token's account is
        // still enabled and its sessions not revoked.
        sessions.emplace(*accounts);
        sessionVerifier = makeSessionCheckingVerifier(*verifier, *sessions);
    }
    // Only one side of the choice is evaluated, so the null sessionVerifier of a define-only
    // server is never dereferenced.
    const IdTokenVerifier &requestVerifier = full ? *sessionVerifier : *verifier;
    const PasswordHasher hasher(options.hashOps, options.hashMemKib * 1024);

    std::unique_ptr<IdTokenVerifier> googleVerifier;
    // A copy, because options is const and the Google verifier has to be added below.
    IdentityOptions identity = options.identity;
    if (!options.googleJwks.empty()) {
        auto issuers = options.googleIssuers;
        if (issuers.empty())
            issuers = {"https://accounts.google.com", "accounts.google.com"};
        googleVerifier = makeOpenIdVerifier(loadJwks(options.googleJwks), issuers, identity.googleClientId);
        // A plain pointer that owns nothing: googleVerifier above keeps the object alive and must
        // stay in scope as long as the identity routes use it.
        identity.googleVerifier = googleVerifier.get();
    }

    ShutdownSignal shutdown;
    HttpServerOptions serverOptions;
    serverOptions.requestTimeout = std::chrono::milliseconds(options.requestTimeoutMs);
    serverOptions.maxConnections = static_cast<std::size_t>(options.maxConnections);
    serverOptions.maxConnectionsPerAddress = static_cast<std::size_t>(options.connectionsPerAddress);
    // MiB to bytes: 256 shifted left by 20 is 268435456. The cast comes first so the shift is done
    // in size_t.
    serverOptions.maxUnreadInput = static_cast<std::size_t>(options.maxUnreadInputMib) << 20;
    serverOptions.maxUnsentOutput = static_cast<std::size_t>(options.maxUnsentOutputMib) << 20;
    HttpServer server(serverOptions);
    // Bound to loopback, only this machine's clients are meant; a Host naming anything else is a
    // web page that had its own name resolved to this machine.
    installCommonHandlers(server, isLoopbackHost(options.host));
    // Registered in both modes and asks for no token, so a load balancer can probe it.
    server.Get("/healthz",
               [](const httplib::Request &, httplib::Response &res) { res.set_content("ok\n", "text/plain"); });
    std::optional<IdentityRoutes> identityRoutes;
    // Sign-in and the home page need accounts and a signing key, which a define-only server does
    // not have.
    if (full) {
        registerHomePage(server, identity.apiKey);
        identityRoutes.emplace(*accounts, *signingKey, hasher, *verifier, identity);
        identityRoutes->registerOn(server);
    }

#if QUORVI_HAS_FIRESTORE
    // Declared before the service that is given a reference to it, so on return the service is
    // destroyed first and the database after it.
    std::unique_ptr<Database> documents;
    std::unique_ptr<FirestoreService> firestore;
    if (full) {
        documents = Database::open(options.dataDir + "/documents.sqlite", DocumentStore::migrations());
        FirestoreOptions firestoreOptions{options.projectId, options.databaseId,
                                          std::chrono::milliseconds(options.listenKeepAliveMs)};
        firestoreOptions.listenStreamsPerUser = static_cast<size_t>(options.listenStreamsPerUser);
        firestoreOptions.listenStreamsInTotal = static_cast<size_t>(options.listenStreams);
        firestoreOptions.maxCommitBytes = static_cast<size_t>(options.maxCommitMib) << 20;
        firestoreOptions.listenResumeWindow = std::chrono::seconds(options.listenResumeWindow);
        // Holds a value whenever full is true. The pointer refers to the optional's content, so
        // sessions must not be reset or emplaced again while the service lives.
        firestoreOptions.sessions = &*sessions;
        firestore = registerFirestoreRoutes(server, *documents, requestVerifier, firestoreOptions);
    }
#endif
#if QUORVI_HAS_LOOKUP
    LookupOptions lookup;
    lookup.dataDir = options.dataDir;
    lookup.dictionaryRoot = options.dictionaryRoot;
    lookup.decompressedCache = options.lookupCache;
    // A reader's lookups come one after another with the same token: its signature is checked
    // once, while the account's state is still asked on every lookup.
    const auto lookupSignatures = makeRememberingVerifier(*verifier);
    // Wraps the remembering verifier, not the other way round: with the session check inside the
    // memory, a remembered token could pass after its account was disabled.
    std::unique_ptr<IdTokenVerifier> lookupSessions;
    if (full)
        lookupSessions = makeSessionCheckingVerifier(*lookupSignatures, *sessions);
    registerLookupRoutes(server, full ? *lookupSessions : *lookupSignatures, lookup);
#endif

    // Comes after all the routes are registered, so a client that connects as soon as it reads the
    // announced address finds them in place.
    const int port = server.bindTo(options.host, options.port);
    // Returns before the signal thread exists, so there is nothing to join on this path.
    if (port <= 0) {
        std::fprintf(stderr, "quorvi-server: cannot listen on %s:%d\n", options.host.c_str(), options.port);
        return 1;
    }
    const bool v6 = options.host.find(':') != std::string::npos;
    std::printf("listening on http://%s%s%s:%d\n", v6 ? "[" : "", options.host.c_str(), v6 ? "]" : "", port);
    // Output to a pipe is buffered in blocks, so without the flush a program waiting for this line
    // to learn the port might wait as long as the server runs.
    std::fflush(stdout);

    // SIGTERM and SIGINT are taken by one thread with sigwait (they were blocked in main before
    // any thread started), so stopping runs in ordinary code, not in a signal handler.
    std::thread signalThread([&] {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGTERM);
        sigaddset(&set, SIGINT);
        int signal = 0;
        // A signal that arrived before this thread started is not lost: being blocked, it stays
        // pending and sigwait returns at once.
        sigwait(&set, &signal);
        // Set before the server is stopped, so that the main thread, once run returns, sees that
        // the stop was asked for.
        shutdown.request();
#if QUORVI_HAS_FIRESTORE
        // End the listen streams first, so their clients get a clean end rather than a cut.
        if (firestore)
            firestore->stop();
#endif
        server.stop();
    });
    const bool ok = server.run();
    // If run ended by itself, the signal thread is still in sigwait and the join below would wait
    // forever. SIGTERM to the own process wakes it; as the signal is blocked in every thread, it
    // does not kill the process.
    if (!shutdown.requested())
        ::kill(::getpid(), SIGTERM);
    // The thread uses locals of this function by reference, so it must have ended before they are
    // destroyed.
    signalThread.join();
    std::fprintf(stderr, "quorvi-server: stopped\n");
    return ok ? 0 : 1;
}

} // namespace

// Signal handling and the allocator are set up before anything else, because threads started later
// inherit the signal mask and allocations made earlier would not follow the threshold.
int main(int argc, char **argv)
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    // Left unblocked in even one thread, SIGTERM or SIGINT could be delivered there and end the
    // process by default, bypassing the orderly stop.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // Writing to a connection the client has closed then fails with EPIPE instead of ending the
    // whole process.
    std::signal(SIGPIPE, SIG_IGN);
    // Past a file-size limit a write should fail and be answered as an error, not kill the
    // server with every connection on it.
    std::signal(SIGXFSZ, SIG_IGN);
    // Request bodies, answers and stream backlogs of hundreds of KiB come and go by the
    // thousand. A fixed threshold keeps them in mappings of their own that go back to the system
    // when freed; glibc's moving one would soon keep them in the heap, which does not shrink,
    // and memory let go under the input and output bounds would stay taken.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);

    try {
        const auto options = parseOptions(argc, argv);
        // An admin command comes first: when one is given, --explain-lookup has no effect.
        if (!options.command.empty())
            return runAdminCommand(options);
#if QUORVI_HAS_LOOKUP
        if (options.explainWord) {
            // The lookup may write its inflated dictionaries under this directory, so it is
            // prepared here just as for a server.
            prepareDataDir(options.dataDir);
            LookupOptions lookup;
            lookup.dataDir = options.dataDir;
            lookup.dictionaryRoot = options.dictionaryRoot;
            lookup.decompressedCache = options.lookupCache;
            return explainLookup(lookup, *options.explainWord, options.explainLanguage, stdout, stderr);
        }
#endif
        return runServer(options);
    } catch (const std::invalid_argument &e) {
        // This handler must stand before the one for std::exception, its base class, which would
        // otherwise catch bad arguments too and turn their status 2 into 1.
        std::fprintf(stderr, "quorvi-server: %s\n", e.what());
        return 2;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "quorvi-server: %s\n", e.what());
        return 1;
    }
}
