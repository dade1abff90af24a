#pragma once

#include "fieldpath.h"
#include "storeddocument.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvi::server {

// A query on one collection: equality and IN filters joined by AND, an
// ordering, a limit. Documents lacking a filtered or ordered field never
// match; the document name breaks ties in the direction of the last order.
class StructuredQuery
{
public:
    static constexpr size_t kMaxInValues = 30;

    struct Filter {
        FieldPath field;
        // One value for EQUAL, up to 30 for IN.
        std::vector<nlohmann::json> values;
        bool isIn = false;
    };
    struct Order {
        FieldPath field;
        bool descending = false;
    };

    // parent is the collection's parent path relative to the documents root
    // (empty for a top-level collection); root is the database's
    // "projects/P/databases/D/documents". Throws FirestoreError.
    static StructuredQuery parse(const nlohmann::json &query, const std::string &root, const std::string &parent = {});

    // The collection path the query reads, relative to the documents root.
    const std::string &collection() const { return m_collection; }
    const std::vector<Filter> &filters() const { return m_filters; }
    const std::vector<Order> &orders() const { return m_orders; }
    std::optional<int64_t> limit() const { return m_limit; }

    bool matches(const StoredDocument &document) const;
    // Strict weak order of matching documents as the query returns them.
    bool before(const StoredDocument &a, const StoredDocument &b) const;
    // Filters, sorts and applies the limit.
    std::vector<StoredDocument> apply(std::vector<StoredDocument> candidates) const;

    // The value an EQUAL filter in the top-level AND pins a top-level field to.
    const nlohmann::json *equalityOn(std::string_view field) const;
    // The id of the one document an EQUAL filter on __name__ pins the query to, when it names
    // a document of the query's collection; a query of it reads that document alone.
    std::optional<std::string> pinnedId() const;

private:
    nlohmann::json fieldValue(const StoredDocument &document, const FieldPath &path) const;
    void addWhere(const nlohmann::json &where, int depth);

    std::string m_root;
    std::string m_collection;
    std::vector<Filter> m_filters;
    std::vector<Order> m_orders;
    std::optional<int64_t> m_limit;
};

} // namespace quorvi::server
