#pragma once

#include "documentpath.h"
#include "fieldpath.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvi::server {

// One write of a commit (or of a create, patch or delete request): an update
// of the named document, optionally limited to the fields of a mask and
// followed by field transforms, or a delete; either guarded by a
// precondition.
struct DocumentWrite {
    enum class Kind { Update, Delete };
    struct Transform {
        FieldPath field;
        // Increment carries its operand; RequestTime sets the commit time.
        enum class Kind { Increment, RequestTime } kind = Kind::Increment;
        nlohmann::json operand;
    };
    struct Precondition {
        std::optional<bool> exists;
        std::optional<int64_t> updateTime;
    };

    Kind kind = Kind::Update;
    DocumentPath path;
    nlohmann::json fields = nlohmann::json::object();
    std::optional<std::vector<FieldPath>> mask;
    std::vector<Transform> transforms;
    Precondition precondition;

    // A Write object of a commit body; root is "projects/P/databases/D/documents".
    // Throws FirestoreError (INVALID_ARGUMENT).
    static DocumentWrite parseCommitWrite(const nlohmann::json &write, const std::string &root);
    static Precondition parsePrecondition(const nlohmann::json &precondition);
    static std::vector<FieldPath> parseMask(const nlohmann::json &mask);
    // The fields of a document body {"name"?, "fields"?, ...}, checked.
    static nlohmann::json parseDocumentFields(const nlohmann::json &document);
};

} // namespace quorvi::server
