#pragma once

#include "auth/idtoken.h"
#include "lookupengine.h"

#include <httplib.h>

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

} // namespace quorvi::server
