// POST /defineWord against the real quorvi-server: answers, error
// sentences, and token checks. Tokens come from the server's own sign-up.
#include "server/identityclient.h"
#include "server/serverprocess.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>
#include <thread>

using namespace quorvi::test;

namespace {

// Tests that need another setting append it to a copy, so this shared list stays as it is.
const std::vector<std::string> kServerArgs = {"--api-key",           kTestApiKey, "--lookup-cache",      "off",
                                              "--password-hash-ops", "1",         "--password-hash-mem", "8192"};

struct Answer {
    int status = 0;
    std::string body;
    std::string contentType;
    // The third argument turns parse exceptions off: a body that is not JSON, such as an error
    // sentence, gives a discarded value instead of throwing.
    nlohmann::json json() const { return nlohmann::json::parse(body, nullptr, false); }
};

// The body goes out byte for byte, so tests can send malformed JSON. The caller owns the client
// and thereby decides whether requests share a connection.
Answer defineWord(httplib::Client &client, const std::string &body, const std::string &authorization)
{
    httplib::Headers headers;
    // An empty string sends no Authorization header at all, which is a different case from "Bearer
    // " with nothing after it.
    if (!authorization.empty())
        headers.emplace("Authorization", authorization);
    auto res = client.Post("/defineWord", headers, body, "application/json");
    // A false result means that no HTTP reply arrived, so there is no status to return and nothing
    // to dereference.
    if (!res)
        throw std::runtime_error("no response: " + httplib::to_string(res.error()));
    return {res->status, res->body, res->get_header_value("Content-Type")};
}

// Builds a well-formed body such as
// {"nativeLanguage":"French","timezoneOffset":60,"word":"apple"}. dump() throws on invalid UTF-8,
// so bodies with broken bytes, missing fields or wrong types have to be written by hand.
std::string request(const std::string &word, const std::string &language = "French", int offset = 60)
{
    return nlohmann::json{{"word", word}, {"nativeLanguage", language}, {"timezoneOffset", offset}}.dump();
}

// Signs up an account on the server behind the client and returns the token from the reply. It
// throws on failure because gtest's ASSERT macros need a function that returns void.
std::string newToken(httplib::Client &client, const std::string &email)
{
    const auto reply = signUp(client, email, "correct horse");
    if (reply.status != 200)
        throw std::runtime_error("sign-up failed: " + reply.raw);
    return reply.body["idToken"].get<std::string>();
}

// Tests in this suite share one server process and one signed-up reader. gtest builds a new
// fixture object for each test, so what they share has to be static, and no test may change the
// server or the account in a way that others would notice.
class DefineWordServer : public testing::Test
{
protected:
    // Runs once before the suite's first test. The server must be up before the sign-up, and the
    // token stored before define() is called.
    static void SetUpTestSuite()
    {
        s_server = new ServerProcess(QUORVI_SERVER_BINARY, kServerArgs);
        auto client = s_server->client();
        s_token = newToken(client, "reader@example.com");
    }
    static void TearDownTestSuite()
    {
        delete s_server;
        s_server = nullptr;
    }
    // The default header is built anew at each call, so it holds the token that SetUpTestSuite()
    // stored, not the empty string s_token starts with. Each call also opens its own client; tests
    // that want one connection call defineWord() themselves.
    Answer define(const std::string &body, const std::string &authorization = "Bearer " + s_token)
    {
        auto client = s_server->client();
        return defineWord(client, body, authorization);
    }

    static ServerProcess *s_server;
    static std::string s_token;
};

ServerProcess *DefineWordServer::s_server = nullptr;
std::string DefineWordServer::s_token;

TEST_F(DefineWordServer, AnswersWithTheDefinitionRecord)
{
    // The padding and the capital letter matter: the answer's word must be "Running", trimmed but
    // with its case kept.
    const auto answer = define(request("  Running ", "French", 330));
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(answer.contentType, "application/json; charset=utf-8");
    const auto json = answer.json();
    EXPECT_EQ(json["word"], "Running");
    EXPECT_EQ(json["sourceLanguage"], "English");
    EXPECT_EQ(json["targetLanguage"], "French");
    EXPECT_EQ(json["partOfSpeech"], "verb");
    EXPECT_EQ(json["definition"], "move fast by using one's feet, with one foot off the ground at any given time");
    EXPECT_EQ(json["example"], "Don't run--you'll be out of breath");
    EXPECT_EQ(json["phonetic"], "/ɹˈʌnɪŋ/");
    EXPECT_NE(json["translation"].get<std::string>().find("courir"), std::string::npos);
    // Keys in the record's order, nothing else.
    std::vector<std::string> keys;
    for (const auto &[key, value] : json.items())
        keys.push_back(key);
    // nlohmann::json iterates an object by sorted key, so the loop tests membership: a field
    // outside this list fails by name, while a listed one that is absent, such as mnemonic,
    // passes.
    const std::vector<std::string> order = {"word",        "sourceLanguage", "targetLanguage",
                                            "phonetic",    "partOfSpeech",   "definition",
                                            "translation", "example",        "mnemonic"};
    for (const auto &key : keys)
        EXPECT_NE(std::find(order.begin(), order.end(), key), order.end()) << key;
}

TEST_F(DefineWordServer, AbsentFieldsAreOmitted)
{
    // No dictionary covers Mongolian, and WordNet has no example for this sense of "apple".
    const auto answer = define(request("apple", "Mongolian"));
    ASSERT_EQ(answer.status, 200) << answer.body;
    const auto json = answer.json();
    // A field without a value must be left out; a null or an empty string under the key would fail
    // here.
    EXPECT_FALSE(json.contains("translation"));
    EXPECT_FALSE(json.contains("example"));
    EXPECT_EQ(json["targetLanguage"], "Mongolian");
    EXPECT_EQ(json["mnemonic"], "From Old English appel; compare German \u201CApfel\u201D.");
}

TEST_F(DefineWordServer, RecognisesAForeignWord)
{
    // The word is foreign to an English reader, so French must be detected as the source and the
    // translation be into English.
    const auto answer = define(request("bonjour", "English"));
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(answer.json()["sourceLanguage"], "French");
    EXPECT_NE(answer.json()["translation"].get<std::string>().find("good morning"), std::string::npos);
}

// Failures come back as a plain-text sentence, not JSON. A well-formed request for a word with no
// entry is 404, apart from the 400 of a bad request.
TEST_F(DefineWordServer, UnknownWordIsA404Sentence)
{
    const auto answer = define(request("petrichor"));
    EXPECT_EQ(answer.status, 404);
    EXPECT_EQ(answer.body, "No definition found for \u201Cpetrichor\u201D.");
    EXPECT_EQ(answer.contentType, "text/plain; charset=utf-8");
}

TEST_F(DefineWordServer, BadRequestsGetTheirSentence)
{
    struct Case {
        std::string body;
        std::string sentence;
    };
    const std::vector<Case> cases = {
        {request(""), "Please enter a word to look up."},
        {request("   \t "), "Please enter a word to look up."},
        {request(std::string(10000, 'w')),
         "That is too long to look up; please choose a single word or a short phrase."},
        {std::string("{\"word\":\"\x80\x81\",\"nativeLanguage\":\"French\",\"timezoneOffset\":0}"),
         "The word to look up is not valid text."},
        {std::string("\x00\x01\x02\xff", 4), "The word to look up is not valid text."},
        {request("p\u0430per"), "\u201Cp\u0430per\u201D mixes letters of different alphabets."},
        {R"({"word":5,"nativeLanguage":"French","timezoneOffset":0})", "The word to look up must be text."},
        {R"({"word":"apple","nativeLanguage":"French","timezoneOffset":"0"})",
         "The time zone offset must be a whole number of minutes."},
        {R"({"nativeLanguage":"French","timezoneOffset":0})", "The lookup request has no word to look up."},
        {R"({"word":"apple","timezoneOffset":0})", "The lookup request does not say which language to translate into."},
        {R"({"word":"apple","nativeLanguage":"French"})", "The lookup request has no time zone offset."},
        {R"({"word":"apple","nativeLanguage":"French","timezoneOffset":0,"x":1})",
         "The lookup request has an unknown field \u201Cx\u201D."},
        {request("apple", "Elvish"), "\u201CElvish\u201D is not a supported translation language."},
        {"{\"word\":", "The lookup request could not be read."},
    };
    for (const auto &c : cases) {
        // define() sends the valid token here, because a token failure is answered first and would
        // hide the 400.
        const auto answer = define(c.body);
        EXPECT_EQ(answer.status, 400) << c.sentence;
        EXPECT_EQ(answer.body, c.sentence);
        EXPECT_EQ(answer.contentType, "text/plain; charset=utf-8");
    }
}

TEST_F(DefineWordServer, EveryListedLanguageIsAccepted)
{
    // Repeated in full, so that a language dropped or renamed on the server fails this test. Only
    // these names are sent, so a new language is covered once it is added here and to the count
    // below.
    const std::vector<std::string> languages = {"Afrikaans",
                                                "Albanian",
                                                "Amharic",
                                                "Arabic",
                                                "Armenian",
                                                "Azerbaijani",
                                                "Basque",
                                                "Belarusian",
                                                "Bengali",
                                                "Bosnian",
                                                "Bulgarian",
                                                "Catalan",
                                                "Cebuano",
                                                "Chichewa",
                                                "Chinese (Simplified)",
                                                "Chinese (Traditional)",
                                                "Corsican",
                                                "Croatian",
                                                "Czech",
                                                "Danish",
                                                "Dutch",
                                                "English",
                                                "Esperanto",
                                                "Estonian",
                                                "Filipino",
                                                "Finnish",
                                                "French",
                                                "Frisian",
                                                "Galician",
                                                "Georgian",
                                                "German",
                                                "Greek",
                                                "Gujarati",
                                                "Haitian Creole",
                                                "Hausa",
                                                "Hawaiian",
                                                "Hebrew",
                                                "Hindi",
                                                "Hmong",
                                                "Hungarian",
                                                "Icelandic",
                                                "Igbo",
                                                "Indonesian",
                                                "Irish",
                                                "Italian",
                                                "Japanese",
                                                "Javanese",
                                                "Kannada",
                                                "Kazakh",
                                                "Khmer",
                                                "Kinyarwanda",
                                                "Korean",
                                                "Kurdish (Kurmanji)",
                                                "Kyrgyz",
                                                "Lao",
                                                "Latin",
                                                "Latvian",
                                                "Lithuanian",
                                                "Luxembourgish",
                                                "Macedonian",
                                                "Malagasy",
                                                "Malay",
                                                "Malayalam",
                                                "Maltese",
                                                "Maori",
                                                "Marathi",
                                                "Mongolian",
                                                "Myanmar (Burmese)",
                                                "Nepali",
                                                "Norwegian",
                                                "Odia (Oriya)",
                                                "Pashto",
                                                "Persian",
                                                "Polish",
                                                "Portuguese",
                                                "Punjabi",
                                                "Romanian",
                                                "Russian",
                                                "Samoan",
                                                "Scots Gaelic",
                                                "Serbian",
                                                "Sesotho",
                                                "Shona",
                                                "Sindhi",
                                                "Sinhala",
                                                "Slovak",
                                                "Slovenian",
                                                "Somali",
                                                "Spanish",
                                                "Sundanese",
                                                "Swahili",
                                                "Swedish",
                                                "Tajik",
                                                "Tamil",
                                                "Tatar",
                                                "Telugu",
                                                "Thai",
                                                "Turkish",
                                                "Turkmen",
                                                "Ukrainian",
                                                "Urdu",
                                                "Uyghur",
                                                "Uzbek",
                                                "Vietnamese",
                                                "Welsh",
                                                "Xhosa",
                                                "Yiddish",
                                                "Yoruba",
                                                "Zulu"};
    // Guards the list itself: a lost comma would make C++ join two neighbouring literals into one
    // name, "AfrikaansAlbanian" for example, and the size would be 108.
    ASSERT_EQ(languages.size(), 109u);
    auto client = s_server->client();
    client.set_keep_alive(true);
    for (const auto &language : languages) {
        const auto answer = defineWord(client, request("house", language), "Bearer " + s_token);
        // Stops at the first refused language, since an error sentence has no targetLanguage to
        // read.
        ASSERT_EQ(answer.status, 200) << language << ": " << answer.body;
        EXPECT_EQ(answer.json()["targetLanguage"], language);
    }
}

// The body is valid in all but the last check. There "garbage" would earn a 400 if it were read,
// so the 401 shows that the token comes first.
TEST_F(DefineWordServer, TokensAreChecked)
{
    // An absent header gets the sentence that invites the reader to sign in; a token that fails
    // verification gets another one below.
    EXPECT_EQ(define(request("apple"), "").body, "Please sign in to look up words.");
    EXPECT_EQ(define(request("apple"), "").status, 401);
    EXPECT_EQ(define(request("apple"), "Basic dXNlcjpwYXNz").status, 401);
    EXPECT_EQ(define(request("apple"), "Bearer ").status, 401);

    // A changed payload no longer matches its signature.
    std::string forged = s_token;
    // A JWT is header.payload.signature, so the first dot ends the header and dot + 5 is the fifth
    // character of the payload.
    const auto dot = forged.find('.');
    // Writes 'A', or 'B' if 'A' is already there, so the token is sure to differ while it stays
    // within the base64url alphabet.
    forged[dot + 5] = forged[dot + 5] == 'A' ? 'B' : 'A';
    const auto forgedAnswer = define(request("apple"), "Bearer " + forged);
    EXPECT_EQ(forgedAnswer.status, 401);
    EXPECT_EQ(forgedAnswer.body, "Your sign-in could not be verified. Please sign in again.");
    EXPECT_EQ(define(request("apple"), "Bearer not.a.jwt").status, 401);
    EXPECT_EQ(define(request("apple"), "Bearer " + std::string(5000, 'x')).status, 401);

    // A well-formed token signed by another server's key.
    ServerProcess other(QUORVI_SERVER_BINARY, kServerArgs);
    auto otherClient = other.client();
    // Both servers run with the same arguments, so the difference lies in who signed. The reply
    // does not tell this case from the changed payload.
    const auto foreign = define(request("apple"), "Bearer " + newToken(otherClient, "someone@example.com"));
    EXPECT_EQ(foreign.status, 401);
    EXPECT_EQ(foreign.body, "Your sign-in could not be verified. Please sign in again.");

    // Tokens are checked before the body is read.
    EXPECT_EQ(define("garbage", "").status, 401);
}

// The lookup checks a token's signature once, yet a disabled account's token
// stops working at once: the account's state is asked on every lookup.
TEST(DefineWordTokens, RememberedTokenOfADisabledAccountIsRefused)
{
    ServerProcess server(QUORVI_SERVER_BINARY, kServerArgs);
    auto client = server.client();
    const std::string token = newToken(client, "leaving@example.com");
    // The later rounds present a token the server has already verified, and all three show that
    // the account worked until it was disabled.
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(defineWord(client, request("apple"), "Bearer " + token).status, 200);
    // Runs the binary as a command on the same data directory while the server is still up, so the
    // change has to take effect without a restart. Exit code 0 is required, or the refusal below
    // would prove nothing about disabling.
    ASSERT_EQ(ServerProcess::runOnce(QUORVI_SERVER_BINARY, server.dataDir(), {"disable-user", "leaving@example.com"}),
              0);
    const auto refused = defineWord(client, request("apple"), "Bearer " + token);
    EXPECT_EQ(refused.status, 401);
    EXPECT_EQ(refused.body, "Your sign-in could not be verified. Please sign in again.");
}

TEST(DefineWordTokens, ExpiredTokenAsksToSignInAgain)
{
    std::vector<std::string> args = kServerArgs;
    args.insert(args.end(), {"--token-lifetime", "1"});
    ServerProcess server(QUORVI_SERVER_BINARY, args);
    auto client = server.client();
    const std::string token = newToken(client, "brief@example.com");
    Answer answer;
    // The moment of expiry is not known exactly, so the loop polls instead of sleeping for a fixed
    // time. It asks at least once, waits 100 ms after a status other than 401 and gives up after
    // 20 seconds. If the token is still accepted then, answer holds the last 200 and the checks
    // below fail.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    do {
        answer = defineWord(client, request("apple"), "Bearer " + token);
        if (answer.status == 401)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } while (std::chrono::steady_clock::now() < deadline);
    EXPECT_EQ(answer.status, 401);
    EXPECT_EQ(answer.body, "Your sign-in has expired. Please sign in again.");
}

TEST(DefineWordData, MissingDictionariesGiveA503Sentence)
{
    std::vector<std::string> args = kServerArgs;
    // The server has to start and sign users up even without dictionaries. The lack shows when a
    // word is looked up, as a 503, so it is not mistaken for the 404 of an unknown word.
    args.insert(args.end(), {"--dictionary-root", "/nonexistent-dictionary-root"});
    ServerProcess server(QUORVI_SERVER_BINARY, args);
    auto client = server.client();
    const auto answer = defineWord(client, request("apple"), "Bearer " + newToken(client, "a@example.com"));
    EXPECT_EQ(answer.status, 503);
    EXPECT_EQ(answer.body, "The dictionaries are not installed on this server.");
}

TEST(DefineWordStandalone, ServesOnlyTheLookupWithAKeySetFile)
{
    // Splits the roles: this server signs the reader up and publishes its keys, and a second one
    // only looks words up, verifying tokens against a saved copy of those keys. The key file is
    // all that the test hands from one server to the other.
    ServerProcess identity(QUORVI_SERVER_BINARY, kServerArgs);
    auto identityClient = identity.client();
    const std::string token = newToken(identityClient, "scale@example.com");
    const auto keys = identityClient.Get("/.well-known/jwks.json");
    ASSERT_TRUE(keys);
    ASSERT_EQ(keys->status, 200);
    TemporaryDirectory dir;
    const std::string keyFile = dir.path() + "/jwks.json";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the lookup server is started with it. A named stream could still hold the text
    // in its buffer.
    std::ofstream(keyFile) << keys->body;

    ServerProcess lookup(QUORVI_SERVER_BINARY, {"--define-only", "--jwks", keyFile, "--lookup-cache", "off"});
    auto client = lookup.client();
    const auto answer = defineWord(client, request("house"), "Bearer " + token);
    EXPECT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(answer.json()["definition"], "a dwelling that serves as living quarters for one or more families");
    EXPECT_EQ(defineWord(client, request("house"), "").status, 401);
    // The sign-up route must not exist here. The two file checks come after this attempt, so they
    // show that neither the start nor the request created an account database or a signing key.
    const auto signUpThere = signUp(client, "x@example.com", "secret-password");
    EXPECT_EQ(signUpThere.status, 404);
    EXPECT_FALSE(std::filesystem::exists(lookup.dataDir() + "/identity.sqlite"));
    EXPECT_FALSE(std::filesystem::exists(lookup.dataDir() + "/signing-key.pem"));
}

TEST(DefineWordStandalone, RefusesToStartWithoutAKeySet)
{
    TemporaryDirectory dir;
    std::string output;
    // The process must end by itself with code 2 instead of serving, and its output must name the
    // missing option.
    EXPECT_EQ(ServerProcess::runOnce(QUORVI_SERVER_BINARY, dir.path(), {"--define-only"}, &output), 2);
    EXPECT_NE(output.find("--define-only needs --jwks"), std::string::npos) << output;
}

TEST_F(DefineWordServer, ConcurrentKeepAliveClientsAllGetAnswers)
{
    const std::vector<std::string> words = {"running", "mice", "the", "bonjour", "water", "give up", "better", "café"};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    // 2 threads with 5 rounds of 8 words make 80 lookups, each thread on its own client but with
    // the same token. t is captured by value because the loop changes it; the references stay
    // valid because both threads are joined before the test returns.
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&, t] {
            auto client = s_server->client();
            client.set_keep_alive(true);
            for (int round = 0; round < 5; ++round)
                for (const auto &word : words) {
                    const auto answer =
                        defineWord(client, request(word, t == 0 ? "German" : "Japanese"), "Bearer " + s_token);
                    // Threads only count failures; the check is made once after the joins, when
                    // the number is final.
                    if (answer.status != 200)
                        ++failures;
                }
        });
    }
    for (auto &thread : threads)
        thread.join();
    EXPECT_EQ(failures, 0);
}

} // namespace

// The debug flag prints the scored candidates behind a lookup and exits; a
// word or language a request could not carry is refused the same way.
TEST(DefineWordExplain, PrintsTheScoredCandidatesForAWord)
{
    TemporaryDirectory dir;
    std::string output;
    ASSERT_EQ(ServerProcess::runOnce(QUORVI_SERVER_BINARY, dir.path(),
                                     {"--lookup-cache", "off", "--explain-lookup", "Haus"}, &output),
              0)
        << output;
    const std::size_t house = output.find("1. Haus: house");
    ASSERT_NE(house, std::string::npos) << output;
    // find() gives npos, the largest size_t, for text that is not there, so this holds when
    // "establishment" comes later and also when it is not printed.
    EXPECT_LT(house, output.find("establishment")) << output;
    EXPECT_NE(output.find("definition: house"), std::string::npos) << output;

    ASSERT_EQ(ServerProcess::runOnce(
                  QUORVI_SERVER_BINARY, dir.path(),
                  {"--lookup-cache", "off", "--explain-lookup", "apple", "--native-language", "Japanese"}, &output),
              0)
        << output;
    // The line break and the "1. " belong to the pattern, so a heading with no candidate under it
    // fails.
    EXPECT_NE(output.find("Japanese renderings of \"apple\", best first:\n  1. "), std::string::npos) << output;
    EXPECT_NE(output.find("dropped: \u82F9\u679C (Chinese form)"), std::string::npos) << output;
    EXPECT_NE(output.find("translates back to the word"), std::string::npos) << output;
}

TEST(DefineWordExplain, RefusesWhatARequestCouldNotCarry)
{
    TemporaryDirectory dir;
    const struct {
        std::vector<std::string> args;
        const char *message;
    } cases[] = {
        {{"--explain-lookup", ""}, "word"},
        {{"--explain-lookup", std::string(101, 'a')}, "too long"},
        {{"--explain-lookup", "\xff\xfe"}, "not letters"},
        {{"--explain-lookup", "p\u0430per"}, "alphabet"},
        {{"--explain-lookup", "water", "--native-language", "Klingon"}, "Klingon"},
        {{"--explain-lookup"}, "--explain-lookup needs a value"},
    };
    for (const auto &c : cases) {
        std::string output;
        EXPECT_EQ(ServerProcess::runOnce(QUORVI_SERVER_BINARY, dir.path(), c.args, &output), 2) << output;
        EXPECT_NE(output.find(c.message), std::string::npos) << output;
        // Exactly one newline means that the refusal is a single line, with no usage text after
        // it.
        EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << "one line: " << output;
    }
    std::string output;
    // The word is fine but the directory holds no dictionaries, so the exit code is 1 and not the
    // 2 of a refused argument.
    EXPECT_EQ(ServerProcess::runOnce(QUORVI_SERVER_BINARY, dir.path(),
                                     {"--dictionary-root", dir.path(), "--explain-lookup", "water"}, &output),
              1);
    EXPECT_NE(output.find("not installed"), std::string::npos) << output;
}
