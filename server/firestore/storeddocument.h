#pragma once

#include "valuecodec.h"

#include <nlohmann/json.hpp>

#include <cstdint>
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
};

} // namespace quorvi::server
