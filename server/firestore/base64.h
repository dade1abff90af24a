#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvi::server {

// Standard (RFC 4648 section 4) alphabet with padding, as proto3 JSON uses for
// bytes values and as resume tokens travel.
class Base64
{
public:
    static std::string encode(std::string_view bytes);
    // Accepts padded or unpadded input, and the URL-safe alphabet too, since
    // proto3 JSON parsers accept both; anything else gives nullopt.
    static std::optional<std::string> decode(std::string_view text);
};

} // namespace quorvi::server
