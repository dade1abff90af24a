/*
 * Answers word lookups by taking a request through a fixed chain of checks: bearer token, token
 * verification, request body, installed dictionaries, and only then the engine. The first check
 * that fails decides the reply, so the body is not parsed for a caller who is not signed in. The
 * HTTP handler is a thin wrapper around handleDefineWord, which knows nothing of sockets. The
 * command-line explanation skips the token but uses the same body parser and engine settings, so
 * it accepts and refuses the same words as the route does.
 */
#include "lookuproutes.h"

#include "common/httpserver.h"
#include "definerequest.h"
#include "textutil.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>

namespace quorvi::server {
namespace {

constexpr const char *kText = "text/plain; charset=utf-8";
constexpr const char *kJson = "application/json; charset=utf-8";

DefineWordReply textReply(int status, std::string message)
{
    return {status, std::move(message), kText};
}

// The scheme is compared without regard to case and the spaces around the token are dropped, so
// "bearer  abc " gives "abc". A missing header, another scheme or a scheme with no token gives
// nothing.
std::optional<std::string> bearer(std::string_view header)
{
    header = text::trim(header);
    constexpr std::string_view scheme = "Bearer ";
    // This also keeps the loop below inside the header: a trimmed "Bearer" has 6 characters
    // against the scheme's 7.
    if (header.size() <= scheme.size())
        return std::nullopt;
    for (std::size_t i = 0; i < scheme.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(header[i])) != std::tolower(static_cast<unsigned char>(scheme[i])))
            return std::nullopt;
    std::string_view token = text::trim(header.substr(scheme.size()));
    if (token.empty())
        return std::nullopt;
    return std::string(token);
}

// Whether a token that failed verification carries an expiry in the past:
// only chooses which sentence to show, never whether the token is accepted.
bool looksExpired(std::string_view jwt)
{
    // The payload is what lies between the first two dots; with fewer than two there is no payload
    // to read.
    const std::size_t first = jwt.find('.');
    const std::size_t second = first == std::string_view::npos ? first : jwt.find('.', first + 1);
    if (second == std::string_view::npos)
        return false;
    std::string payload(jwt.substr(first + 1, second - first - 1));
    for (char &c : payload) {
        // Tokens use the URL form of base64, while the table below holds the standard alphabet.
        if (c == '-')
            c = '+';
        else if (c == '_')
            c = '/';
    }
    while (payload.size() % 4)
        payload += '=';
    static constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string decoded;
    unsigned value = 0;
    int bits = 0;
    for (char c : payload) {
        if (c == '=')
            break;
        const std::size_t d = alphabet.find(c);
        if (d == std::string_view::npos)
            return false;
        // Each character adds six bits, and a byte leaves as soon as eight are waiting. For "ey"
        // the values are 30 and 50, so value is 1970 with 12 bits; shifting right by 4 gives 123,
        // which is "{", and 4 bits stay for the next byte. Older bits pushed off the top have
        // already been written out.
        value = (value << 6) | static_cast<unsigned>(d);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            decoded += static_cast<char>((value >> bits) & 0xFF);
        }
    }
    // With exceptions turned off, broken JSON comes back as a discarded value, which has to be
    // ruled out before the claims are read.
    const auto claims = nlohmann::json::parse(decoded, nullptr, false);
    if (claims.is_discarded() || !claims.is_object() || !claims.contains("exp") || !claims["exp"].is_number())
        return false;
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    // Read as a double because the claim may be whole or fractional; an expiry equal to the
    // current second already counts as past.
    return claims["exp"].get<double>() <= static_cast<double>(now);
}

// Absent and empty fields are both left out, so a client meets a key only when it has text. The
// ordered type keeps the keys in the order they are put here.
std::string responseJson(const DefinitionResult &result)
{
    nlohmann::ordered_json json;
    json["word"] = result.word;
    const auto put = [&](const char *key, const std::optional<std::string> &value) {
        if (value && !value->empty())
            json[key] = *value;
    };
    put("sourceLanguage", result.sourceLanguage);
    put("targetLanguage", result.targetLanguage);
    put("phonetic", result.phonetic);
    put("partOfSpeech", result.partOfSpeech);
    put("definition", result.definition);
    put("translation", result.translation);
    put("example", result.example);
    put("mnemonic", result.mnemonic);
    // Dictionary text with invalid UTF-8 gets replacement characters; the default handler would
    // throw in the middle of a reply.
    return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace

DefineWordReply handleDefineWord(const LookupEngine &engine, const IdTokenVerifier &verifier,
                                 std::string_view authorization, std::string_view body)
{
    const auto token = bearer(authorization);
    if (!token)
        return textReply(401, "Please sign in to look up words.");
    if (!verifier.verify(*token)) {
        if (looksExpired(*token))
            return textReply(401, "Your sign-in has expired. Please sign in again.");
        return textReply(401, "Your sign-in could not be verified. Please sign in again.");
    }
    const auto parsed = parseDefineRequest(body);
    if (!parsed.request)
        return textReply(parsed.status, parsed.message);
    if (!engine.hasData())
        return textReply(503, "The dictionaries are not installed on this server.");
    const auto result = engine.define(parsed.request->word, parsed.request->nativeLanguage);
    if (!result)
        return textReply(404, "No definition found for " + quoteForMessage(parsed.request->word) + ".");
    return {200, responseJson(*result), kJson};
}

void registerLookupRoutes(httplib::Server &server, const IdTokenVerifier &verifier,
                          std::shared_ptr<const LookupEngine> engine)
{
    // Each copy of the handler shares ownership of the engine, but the verifier is held by
    // reference and must outlive the server.
    const httplib::Server::Handler handler = [engine, &verifier](const httplib::Request &req, httplib::Response &res) {
        const auto reply = handleDefineWord(*engine, verifier, req.get_header_value("Authorization"), req.body);
        res.status = reply.status;
        res.set_content(reply.body, reply.contentType.c_str());
    };
    // The ordinary route is registered in every case, so a plain httplib::Server, for which the
    // cast below gives null, still answers.
    server.Post("/defineWord", handler);
    // A reader's lookups are the server's commonest requests, and most of what one cost was
    // httplib parsing it again and trying every route before this one.
    if (auto *direct = dynamic_cast<HttpServer *>(&server))
        direct->serveDirectly("POST", "/defineWord", handler);
}

namespace {

LookupSettings settingsFor(const LookupOptions &options)
{
    LookupSettings settings;
    settings.dictionaryRoot = options.dictionaryRoot;
    if (options.decompressedCache && !options.dataDir.empty()) {
        settings.cacheDir = options.dataDir + "/lookup-cache";
        // The server answers at once; lookups compute everything until the table is ready.
        settings.precomputeInBackground = true;
        // The error_code overload keeps a failed directory creation from throwing; cacheDir stays
        // set either way.
        std::error_code ignored;
        std::filesystem::create_directories(settings.cacheDir, ignored);
    }
    return settings;
}

} // namespace

void registerLookupRoutes(httplib::Server &server, const IdTokenVerifier &verifier, const LookupOptions &options)
{
    registerLookupRoutes(server, verifier, std::make_shared<const LookupEngine>(settingsFor(options)));
}

int explainLookup(const LookupOptions &options, std::string_view word, std::string_view nativeLanguage, std::FILE *out,
                  std::FILE *err)
{
    // Arguments from a shell may not be valid UTF-8, so the dump replaces bad bytes instead of
    // throwing.
    const auto body = nlohmann::json{{"word", word}, {"nativeLanguage", nativeLanguage}, {"timezoneOffset", 0}}.dump(
        -1, ' ', false, nlohmann::json::error_handler_t::replace);
    const auto parsed = parseDefineRequest(body);
    if (!parsed.request) {
        std::fprintf(err, "quorvi-server: %s\n", parsed.message.c_str());
        return 2;
    }
    const LookupEngine engine(settingsFor(options));
    if (!engine.hasData()) {
        std::fprintf(err, "quorvi-server: The dictionaries are not installed on this server.\n");
        return 1;
    }
    const std::string explanation = engine.explain(parsed.request->word, parsed.request->nativeLanguage);
    // Written by length, so neither a percent sign nor a null byte in the explanation has an
    // effect.
    std::fwrite(explanation.data(), 1, explanation.size(), out);
    return 0;
}

} // namespace quorvi::server
