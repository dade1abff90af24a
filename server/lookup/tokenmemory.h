#pragma once

#include "auth/idtoken.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace quorvi::server {

// Verifies like `inner` the first time it sees a token and remembers the
// claims until the token's own expiry, so a reader's every lookup does not
// check the same RS256 signature again. Remembered by the whole token text:
// a token with another signature, payload or key id is another token and is
// verified afresh. Refusals are never remembered. At most `capacity` tokens;
// `now` gives seconds since the epoch (tests move it on).
std::unique_ptr<IdTokenVerifier> makeRememberingVerifier(const IdTokenVerifier &inner, std::size_t capacity = 4096,
                                                         std::function<std::int64_t()> now = {});

} // namespace quorvi::server
