#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvi::server {

// Values travel in the proto3 JSON mapping ({"stringValue":"x"},
// {"integerValue":"12"}, ...). Incoming values are checked and brought into
// one canonical spelling, so that stored documents compare, index and echo
// back consistently. Every check failure throws FirestoreError
// (INVALID_ARGUMENT).
class ValueCodec
{
public:
    static constexpr int kMaxDepth = 20;
    static constexpr size_t kMaxStringBytes = 1048487;
    static constexpr size_t kMaxFieldNameBytes = 1500;

    static nlohmann::json normalizeValue(const nlohmann::json &value, int depth = 0);
    // A document's "fields" object (or a map value's): name -> value.
    static nlohmann::json normalizeFields(const nlohmann::json &fields, int depth = 0);
    static void checkFieldName(std::string_view name);

    // A total order across types (null < bool < number < timestamp < string
    // < bytes < reference < geo point < array < map); strings compare by
    // their UTF-8 bytes, integers and doubles compare numerically.
    static int compare(const nlohmann::json &a, const nlohmann::json &b);
    static bool equal(const nlohmann::json &a, const nlohmann::json &b);

    // A key under which a scalar value is indexed, equal for values that
    // compare equal; nullopt for values that are never indexed. A key longer than
    // kMaxIndexKeyBytes is replaced by its SHA-256 ("h:" and 64 hex digits): index rows stay
    // small, since SQLite reads a long key whole each time a search compares against it, and
    // a query still checks every candidate against its own filters.
    static std::optional<std::string> indexKey(const nlohmann::json &value);
    static constexpr size_t kMaxIndexKeyBytes = 200;

    static bool isUtf8(std::string_view text);
    static std::optional<int64_t> parseTimestamp(std::string_view text);
    static std::string formatTimestamp(int64_t microsSinceEpoch);

    static std::optional<int64_t> integerOf(const nlohmann::json &value);
    static std::optional<double> doubleOf(const nlohmann::json &value);
};

} // namespace quorvi::server
