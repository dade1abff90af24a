#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace quorvi::server {

// A dotted field path such as "stats.count" or "`odd.name`.x" (back-quoted
// segments may hold any character, with \` and \\ escapes), addressing a
// value inside a document's fields through nested map values.
class FieldPath
{
public:
    // Throws FirestoreError (INVALID_ARGUMENT) on an empty or malformed path.
    static FieldPath parse(std::string_view text);

    const std::vector<std::string> &segments() const { return m_segments; }
    bool isDocumentName() const { return m_segments.size() == 1 && m_segments.front() == "__name__"; }
    bool isTopLevel() const { return m_segments.size() == 1; }
    // True when this path equals other or lies inside it.
    bool startsWith(const FieldPath &other) const;
    std::string canonical() const;

    // The value at this path in a fields object, or nullptr when absent.
    const nlohmann::json *find(const nlohmann::json &fields) const;
    // Sets the value, creating (or replacing non-map values with) maps on the way.
    void set(nlohmann::json &fields, nlohmann::json value) const;
    void erase(nlohmann::json &fields) const;

private:
    std::vector<std::string> m_segments;
};

} // namespace quorvi::server
