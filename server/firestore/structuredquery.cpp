/*
 * Turns the JSON of a structured query into checked filters, orders and a limit, then decides in
 * memory which documents it returns and in what sequence. parse refuses what it cannot honour
 * instead of ignoring it, and runs filter values through ValueCodec::normalizeValue so that
 * matches can compare them directly. before dereferences ordered fields without a check, so
 * documents have to pass matches first, which is the order apply follows. equalityOn and pinnedId
 * look through the parsed filters to tell a caller how far the read can be narrowed.
 */
#include "structuredquery.h"

#include "documentpath.h"
#include "firestoreerror.h"
#include "valuecodec.h"

#include <algorithm>
#include <limits>

namespace quorvi::server {

using nlohmann::json;

namespace {

FieldPath fieldReference(const json &reference)
{
    // The size test refuses extra keys next to fieldPath. It and contains come before the lookup
    // because operator[] on a const object requires the key to exist.
    if (!reference.is_object() || reference.size() != 1 || !reference.contains("fieldPath") ||
        !reference["fieldPath"].is_string()) {
        throw invalidArgument("a field reference is {\"fieldPath\": \"...\"}");
    }
    return FieldPath::parse(reference["fieldPath"].get<std::string>());
}

// Checks only that no key lies outside the allowed ones. Whether a required key is there is left
// to the caller, which tests it before use.
void requireKeys(const json &object, std::initializer_list<std::string_view> allowed, std::string_view what)
{
    if (!object.is_object()) {
        throw invalidArgument(std::string(what) + " must be an object");
    }
    for (const auto &item : object.items()) {
        if (std::find(allowed.begin(), allowed.end(), item.key()) == allowed.end()) {
            throw invalidArgument("unsupported field in " + std::string(what) + ": " + item.key());
        }
    }
}

// Both kinds of operator are refused; this only lets the error tell an operator that exists but is
// not handled from a misspelt one.
bool isKnownUnsupportedOperator(const std::string &op)
{
    static const char *const kOthers[] = {
        "LESS_THAN",           "LESS_THAN_OR_EQUAL", "GREATER_THAN", "GREATER_THAN_OR_EQUAL",
        "NOT_EQUAL",           "ARRAY_CONTAINS",     "NOT_IN",       "ARRAY_CONTAINS_ANY",
        "OPERATOR_UNSPECIFIED"};
    return std::find(std::begin(kOthers), std::end(kOthers), op) != std::end(kOthers);
}

} // namespace

StructuredQuery StructuredQuery::parse(const json &query, const std::string &root, const std::string &parent)
{
    requireKeys(query, {"from", "where", "orderBy", "limit"}, "structuredQuery");
    StructuredQuery out;
    out.m_root = root;

    const auto from = query.find("from");
    if (from == query.end() || !from->is_array() || from->size() != 1) {
        throw invalidArgument("structuredQuery.from must name exactly one collection");
    }
    const json &selector = (*from)[0];
    requireKeys(selector, {"collectionId", "allDescendants"}, "from");
    if (!selector.contains("collectionId") || !selector["collectionId"].is_string()) {
        throw invalidArgument("from.collectionId must be a string");
    }
    // An explicit false means the same as leaving the key out; true or a non-boolean is refused.
    if (selector.contains("allDescendants") &&
        (!selector["allDescendants"].is_boolean() || selector["allDescendants"].get<bool>())) {
        throw invalidArgument("collection group queries are not supported");
    }
    const std::string collectionId = selector["collectionId"].get<std::string>();
    DocumentPath::checkSegment(collectionId);
    // With parent "users/u1" and collectionId "notes" the path becomes "users/u1/notes".
    out.m_collection = parent.empty() ? collectionId : parent + "/" + collectionId;

    if (const auto where = query.find("where"); where != query.end()) {
        out.addWhere(*where, 0);
    }

    if (const auto orderBy = query.find("orderBy"); orderBy != query.end()) {
        if (!orderBy->is_array()) {
            throw invalidArgument("orderBy must be an array");
        }
        for (const json &order : *orderBy) {
            requireKeys(order, {"field", "direction"}, "orderBy");
            if (!order.contains("field")) {
                throw invalidArgument("orderBy needs a field");
            }
            Order parsed{fieldReference(order["field"]), false};
            if (order.contains("direction")) {
                const json &direction = order["direction"];
                // A direction that is not a string equals none of the three names and so ends in
                // the throw.
                if (direction == "DESCENDING") {
                    parsed.descending = true;
                } else if (direction != "ASCENDING" && direction != "DIRECTION_UNSPECIFIED") {
                    throw invalidArgument("orderBy.direction must be ASCENDING or DESCENDING");
                }
            }
            out.m_orders.push_back(std::move(parsed));
        }
    }
    // Names are unique within a collection, so ending on the name leaves no ties. Ordering by a
    // descending becomes a descending, then name descending; with no orderBy at all, it is name
    // ascending.
    if (out.m_orders.empty() || !out.m_orders.back().field.isDocumentName()) {
        const bool descending = !out.m_orders.empty() && out.m_orders.back().descending;
        out.m_orders.push_back(Order{FieldPath::parse("__name__"), descending});
    }

    if (const auto limit = query.find("limit"); limit != query.end()) {
        std::optional<int64_t> value;
        if (limit->is_number_integer()) {
            // An unsigned number above the 32-bit maximum leaves value empty and is refused below.
            // Negative numbers are stored as signed, pass through here and fail the range check.
            if (!limit->is_number_unsigned() ||
                limit->get<uint64_t>() <= uint64_t(std::numeric_limits<int32_t>::max())) {
                value = limit->get<int64_t>();
            }
        } else if (limit->is_object() && limit->size() == 1 && limit->contains("value") &&
                   (*limit)["value"].is_number_integer()) {
            // The wrapped form {"value": 5}. An unsigned number too large for int64_t turns
            // negative in the conversion, so the range check refuses it as well.
            value = (*limit)["value"].get<int64_t>();
        }
        // Zero is a valid limit and makes apply return nothing.
        if (!value || *value < 0 || *value > std::numeric_limits<int32_t>::max()) {
            throw invalidArgument("limit must be a non-negative 32-bit integer");
        }
        out.m_limit = value;
    }
    return out;
}

// Flattens nested AND filters into m_filters in the order they are met, which keeps the meaning
// because a document must satisfy all of them. depth starts at 0 and bounds the recursion on
// nested input.
void StructuredQuery::addWhere(const json &where, int depth)
{
    if (depth > 10) {
        throw invalidArgument("filters nest too deeply");
    }
    if (!where.is_object() || where.size() != 1) {
        throw invalidArgument("a filter holds exactly one of fieldFilter or compositeFilter");
    }
    const std::string &kind = where.begin().key();
    const json &body = where.begin().value();
    if (kind == "compositeFilter") {
        requireKeys(body, {"op", "filters"}, "compositeFilter");
        if (!body.contains("op") || body["op"] != "AND") {
            throw invalidArgument("compositeFilter.op must be AND");
        }
        if (!body.contains("filters") || !body["filters"].is_array() || body["filters"].empty()) {
            throw invalidArgument("compositeFilter.filters must be a non-empty array");
        }
        for (const json &inner : body["filters"]) {
            addWhere(inner, depth + 1);
        }
        return;
    }
    if (kind != "fieldFilter") {
        throw invalidArgument("unsupported filter: " + kind);
    }
    requireKeys(body, {"field", "op", "value"}, "fieldFilter");
    if (!body.contains("field") || !body.contains("op") || !body.contains("value")) {
        throw invalidArgument("fieldFilter needs field, op and value");
    }
    if (!body["op"].is_string()) {
        throw invalidArgument("fieldFilter.op must be a string");
    }
    const std::string op = body["op"].get<std::string>();
    Filter filter{fieldReference(body["field"]), {}, false};
    json value = ValueCodec::normalizeValue(body["value"]);
    if (op == "EQUAL") {
        filter.values.push_back(std::move(value));
    } else if (op == "IN") {
        filter.isIn = true;
        // normalizeValue drops an empty "values", so a missing key here also covers IN with an
        // empty array.
        if (!value.contains("arrayValue") || !value["arrayValue"].contains("values")) {
            throw invalidArgument("IN needs a non-empty arrayValue");
        }
        json &values = value["arrayValue"]["values"];
        if (values.size() > kMaxInValues) {
            throw invalidArgument("IN allows at most 30 values");
        }
        for (json &v : values) {
            filter.values.push_back(std::move(v));
        }
    } else if (isKnownUnsupportedOperator(op)) {
        throw invalidArgument("operator " + op + " is not supported");
    } else {
        throw invalidArgument("unknown operator: " + op);
    }
    m_filters.push_back(std::move(filter));
}

// Returns a null json for a missing field. A stored null is the object {"nullValue": null}, so the
// two stay distinct. The document name is no stored field and is built as a reference under the
// query's root.
json StructuredQuery::fieldValue(const StoredDocument &document, const FieldPath &path) const
{
    if (path.isDocumentName()) {
        return json{{"referenceValue", m_root + "/" + document.relativePath()}};
    }
    const json *found = path.find(document.fields);
    return found ? *found : json();
}

bool StructuredQuery::matches(const StoredDocument &document) const
{
    if (document.collection != m_collection) {
        return false;
    }
    for (const Filter &filter : m_filters) {
        const json value = fieldValue(document, filter.field);
        if (value.is_null()) {
            return false;
        }
        // EQUAL carries one value and IN several, so the same test serves both. ValueCodec::equal
        // never matches NaN.
        const bool any = std::any_of(filter.values.begin(), filter.values.end(),
                                     [&](const json &wanted) { return ValueCodec::equal(value, wanted); });
        if (!any) {
            return false;
        }
    }
    // Besides leaving out documents without an ordered field, this is what makes the dereferences
    // in before valid.
    for (const Order &order : m_orders) {
        if (!order.field.isDocumentName() && order.field.find(document.fields) == nullptr) {
            return false;
        }
    }
    return true;
}

// The first order that tells the two apart decides. With a descending, then name descending,
// documents x and y with a = 2 and z with a = 1 come out as y, x, z. Both documents must have
// passed matches.
bool StructuredQuery::before(const StoredDocument &a, const StoredDocument &b) const
{
    for (const Order &order : m_orders) {
        int c = 0;
        if (order.field.isDocumentName()) {
            const std::string pa = a.relativePath();
            const std::string pb = b.relativePath();
            c = pa.compare(pb);
        } else {
            c = ValueCodec::compare(*order.field.find(a.fields), *order.field.find(b.fields));
        }
        if (c != 0) {
            return order.descending ? c > 0 : c < 0;
        }
    }
    return false;
}

std::vector<StoredDocument> StructuredQuery::apply(std::vector<StoredDocument> candidates) const
{
    std::erase_if(candidates, [this](const StoredDocument &d) { return !matches(d); });
    const auto less = [this](const StoredDocument &a, const StoredDocument &b) { return before(a, b); };
    // With 1000 matches and a limit of 10, only the first 10 places are put in order and the rest
    // is dropped. A limit equal to or above the count takes the full sort.
    if (m_limit && size_t(*m_limit) < candidates.size()) {
        std::partial_sort(candidates.begin(), candidates.begin() + *m_limit, candidates.end(), less);
        candidates.resize(size_t(*m_limit));
    } else {
        std::sort(candidates.begin(), candidates.end(), less);
    }
    return candidates;
}

// The first EQUAL on the field wins, and IN is passed over even with a single value. The pointer
// leads into m_filters, so it must not outlive the query. Null means no such filter.
const json *StructuredQuery::equalityOn(std::string_view field) const
{
    for (const Filter &filter : m_filters) {
        if (!filter.isIn && filter.field.isTopLevel() && filter.field.segments().front() == field) {
            return &filter.values.front();
        }
    }
    return nullptr;
}

std::optional<std::string> StructuredQuery::pinnedId() const
{
    const json *name = equalityOn("__name__");
    if (name == nullptr || !name->contains("referenceValue")) {
        return std::nullopt;
    }
    const std::string &reference = (*name)["referenceValue"].get_ref<const std::string &>();
    const std::string prefix = m_root + "/" + m_collection + "/";
    // For collection "users" under root R, "R/users/u1" gives "u1". "R/users/u1/notes/n1" lies
    // deeper and "R/users/" has no id, so both give none, as does a name in another collection.
    if (!reference.starts_with(prefix) || reference.find('/', prefix.size()) != std::string::npos ||
        reference.size() == prefix.size()) {
        return std::nullopt;
    }
    return reference.substr(prefix.size());
}

} // namespace quorvi::server
