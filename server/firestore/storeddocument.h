#pragma once

#include "valuecodec.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <string>

namespace quorvi::server {

// One document as the store keeps it. Times are microseconds since the
// epoch; updateSeq is the commit sequence number that last wrote it.
struct StoredDocument {
    std::string collection;
    std::string id;
    nlohmann::json fields = nlohmann::json::object();
    int64_t createTime = 0;
    int64_t updateTime = 0;
    int64_t updateSeq = 0;
    // fields.dump(), when a commit has made it already: stored and streamed as is, so a large
    // document is encoded once, before the store's lock is taken, not once per listener under it.
    std::shared_ptr<const std::string> encodedFields;
    // The size of the stored encoding, for documents read from the store.
    size_t storedBytes = 0;

    std::string relativePath() const { return collection + "/" + id; }
    // The wire form {"name","fields","createTime","updateTime"}; root is
    // "projects/P/databases/D/documents". An empty document has no "fields".
    nlohmann::json toJson(const std::string &root) const
    {
        nlohmann::json out{{"name", root + "/" + relativePath()}};
        if (!fields.empty()) {
            out["fields"] = fields;
        }
        out["createTime"] = ValueCodec::formatTimestamp(createTime);
        out["updateTime"] = ValueCodec::formatTimestamp(updateTime);
        return out;
    }
    // toJson(root).dump(), made from encodedFields when there is one instead of copying and
    // encoding the fields again.
    std::string toJsonText(const std::string &root) const
    {
        if (!encodedFields) {
            return toJson(root).dump();
        }
        std::string out = R"({"createTime":")" + ValueCodec::formatTimestamp(createTime) + "\"";
        if (!fields.empty()) {
            out += R"(,"fields":)";
            out += *encodedFields;
        }
        out +=
            R"(,"name":)" +
            nlohmann::json(root + "/" + relativePath()).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        out += R"(,"updateTime":")" + ValueCodec::formatTimestamp(updateTime) + "\"}";
        return out;
    }
};

} // namespace quorvi::server
