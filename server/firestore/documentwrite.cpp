/*
 * Turns the JSON of one commit write into a DocumentWrite, or throws an invalidArgument error at
 * the first thing it does not accept. parseCommitWrite drives the work: it walks the keys of the
 * write and hands the document, mask, transforms and precondition to the smaller parsers. Unknown
 * keys are refused at each level checked here, so a misspelt option cannot be silently ignored.
 * Rules that span several keys are checked after the walk. Nothing here reads stored documents or
 * keeps state between calls.
 */
#include "documentwrite.h"

#include "firestoreerror.h"
#include "valuecodec.h"

namespace quorvi::server {

using nlohmann::json;

namespace {

DocumentWrite::Transform parseTransform(const json &transform)
{
    // The key must be known to exist before it is indexed, because operator[] on a const json has
    // no defined result for a missing key. A size of exactly 2 leaves room for fieldPath and one
    // transform, so the loop below picks exactly one kind.
    if (!transform.is_object() || !transform.contains("fieldPath") || !transform["fieldPath"].is_string() ||
        transform.size() != 2) {
        throw invalidArgument("a field transform is {\"fieldPath\": ..., <one transform>}");
    }
    // Kind starts as Increment, so the increment branch only has to fill in the operand. The
    // REQUEST_TIME branch changes the kind and leaves the operand as it was built.
    DocumentWrite::Transform out{
        FieldPath::parse(transform["fieldPath"].get<std::string>()), DocumentWrite::Transform::Kind::Increment, {}};
    for (const auto &[key, value] : transform.items()) {
        if (key == "fieldPath") {
            continue;
        }
        if (key == "increment") {
            out.operand = ValueCodec::normalizeValue(value);
            if (!out.operand.contains("integerValue") && !out.operand.contains("doubleValue")) {
                throw invalidArgument("increment needs an integerValue or doubleValue operand");
            }
        } else if (key == "setToServerValue") {
            // A value that is not a string also compares unequal, so it is rejected here without a
            // type check of its own.
            if (value != "REQUEST_TIME") {
                throw invalidArgument("setToServerValue must be REQUEST_TIME");
            }
            out.kind = DocumentWrite::Transform::Kind::RequestTime;
        } else {
            throw invalidArgument("unsupported field transform: " + key);
        }
    }
    return out;
}

} // namespace

// Accepts createTime and updateTime but does not use their values, so a client may send back a
// document as it received it. A document without "fields" gives an empty object, not an error.
json DocumentWrite::parseDocumentFields(const json &document)
{
    if (!document.is_object()) {
        throw invalidArgument("a document must be an object");
    }
    for (const auto &item : document.items()) {
        if (item.key() != "name" && item.key() != "fields" && item.key() != "createTime" &&
            item.key() != "updateTime") {
            throw invalidArgument("unknown field in document: " + item.key());
        }
    }
    const auto fields = document.find("fields");
    if (fields == document.end()) {
        return json::object();
    }
    return ValueCodec::normalizeFields(*fields);
}

DocumentWrite::Precondition DocumentWrite::parsePrecondition(const json &precondition)
{
    if (!precondition.is_object() || precondition.size() != 1) {
        throw invalidArgument("currentDocument holds exactly one of exists or updateTime");
    }
    Precondition out;
    if (precondition.contains("exists")) {
        if (!precondition["exists"].is_boolean()) {
            throw invalidArgument("currentDocument.exists must be a boolean");
        }
        out.exists = precondition["exists"].get<bool>();
    } else if (precondition.contains("updateTime")) {
        const json &time = precondition["updateTime"];
        if (time.is_string()) {
            out.updateTime = ValueCodec::parseTimestamp(time.get<std::string>());
        }
        // A time that is not a string skips the parse above and ends in this same error.
        if (!out.updateTime) {
            throw invalidArgument("currentDocument.updateTime must be an RFC 3339 time");
        }
    } else {
        throw invalidArgument("currentDocument holds exactly one of exists or updateTime");
    }
    return out;
}

// An empty object is a valid mask and gives an empty list of paths, which the caller still stores
// as a mask that is present.
std::vector<FieldPath> DocumentWrite::parseMask(const json &mask)
{
    if (!mask.is_object() || mask.size() > 1 || (mask.size() == 1 && !mask.contains("fieldPaths"))) {
        throw invalidArgument("a mask is {\"fieldPaths\": [...]}");
    }
    std::vector<FieldPath> out;
    if (mask.contains("fieldPaths")) {
        if (!mask["fieldPaths"].is_array()) {
            throw invalidArgument("fieldPaths must be an array");
        }
        for (const json &path : mask["fieldPaths"]) {
            if (!path.is_string()) {
                throw invalidArgument("a field path must be a string");
            }
            out.push_back(FieldPath::parse(path.get<std::string>()));
        }
    }
    return out;
}

DocumentWrite DocumentWrite::parseCommitWrite(const json &write, const std::string &root)
{
    if (!write.is_object()) {
        throw invalidArgument("a write must be an object");
    }
    DocumentWrite out;
    bool haveOperation = false;
    // The result does not depend on the order of the keys. They are unique within the object, so
    // haveOperation is found already set only when update and delete are both there.
    for (const auto &[key, value] : write.items()) {
        if (key == "update") {
            if (haveOperation) {
                throw invalidArgument("a write holds exactly one of update or delete");
            }
            haveOperation = true;
            out.kind = Kind::Update;
            if (!value.is_object() || !value.contains("name") || !value["name"].is_string()) {
                throw invalidArgument("update needs a document with a name");
            }
            out.path = DocumentPath::parseDocumentName(value["name"].get<std::string>(), root);
            out.fields = parseDocumentFields(value);
        } else if (key == "delete") {
            if (haveOperation) {
                throw invalidArgument("a write holds exactly one of update or delete");
            }
            haveOperation = true;
            out.kind = Kind::Delete;
            if (!value.is_string()) {
                throw invalidArgument("delete needs a document name");
            }
            out.path = DocumentPath::parseDocumentName(value.get<std::string>(), root);
        } else if (key == "updateMask") {
            out.mask = parseMask(value);
        } else if (key == "updateTransforms") {
            if (!value.is_array()) {
                throw invalidArgument("updateTransforms must be an array");
            }
            for (const json &transform : value) {
                out.transforms.push_back(parseTransform(transform));
            }
        } else if (key == "currentDocument") {
            out.precondition = parsePrecondition(value);
        } else {
            throw invalidArgument("unsupported field in write: " + key);
        }
    }
    if (!haveOperation) {
        throw invalidArgument("a write holds exactly one of update or delete");
    }
    // Has to wait until the loop ends, since the mask or transforms may be visited before or after
    // the delete. A mask that names no paths still counts as a mask here.
    if (out.kind == Kind::Delete && (out.mask || !out.transforms.empty())) {
        throw invalidArgument("a delete cannot carry a mask or transforms");
    }
    // Refuses transforms whose paths overlap, as one would write inside the value another sets.
    // The prefix test works one way only, so each pair is tried both ways: with "a" then "a.b",
    // i=0 and j=1 finds nothing, while i=1 and j=0 finds that "a.b" starts with "a".
    for (size_t i = 0; i < out.transforms.size(); ++i) {
        for (size_t j = 0; j < out.transforms.size(); ++j) {
            if (i != j && out.transforms[i].field.startsWith(out.transforms[j].field)) {
                throw invalidArgument("a field is transformed twice: " + out.transforms[i].field.canonical());
            }
        }
    }
    return out;
}

} // namespace quorvi::server
