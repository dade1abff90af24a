#pragma once

#include "auth/idtoken.h"
#include "lookupengine.h"

#include <httplib.h>

#include <cstdio>
#include <memory>
#include <string>

namespace quorvi::server {

struct LookupOptions {
    std::string dataDir;
    // Root of the installed dictionary packages (wordnet/, dictd/).
    std::string dictionaryRoot = "/usr/share";
    // Inflate the dictzip files into dataDir/lookup-cache at first start so
    // each article read is a copy instead of an inflate.
    bool decompressedCache = true;
};

// Builds the engine (once; it is shared by every request) and serves
// POST /defineWord, verifying the caller's ID token first.
void registerLookupRoutes(httplib::Server &server, const IdTokenVerifier &verifier, const LookupOptions &options);

// The same with an engine the caller already has (tests, benchmarks).
void registerLookupRoutes(httplib::Server &server, const IdTokenVerifier &verifier,
                          std::shared_ptr<const LookupEngine> engine);

// One /defineWord exchange without HTTP: status and body for the given
// Authorization header value and request body.
struct DefineWordReply {
    int status = 200;
    std::string body;
    std::string contentType;
};
DefineWordReply handleDefineWord(const LookupEngine &engine, const IdTokenVerifier &verifier,
                                 std::string_view authorization, std::string_view body);

// The server's --explain-lookup flag: prints on `out` what the lookup of
// `word` for a reader of `nativeLanguage` chooses and the scored candidates
// behind the choice. The word and language pass the same checks as a
// request; a refusal is one sentence on `err`. Returns the exit status.
int explainLookup(const LookupOptions &options, std::string_view word, std::string_view nativeLanguage, std::FILE *out,
                  std::FILE *err);

} // namespace quorvi::server
