#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorvi::server {

// A path below a database's documents root: an odd number of segments names
// a collection ("words", "users/u1/notes"), an even number a document
// ("words/abc"). Segments are non-empty UTF-8, at most 1500 bytes, never "."
// or "..", and never the reserved __x__ form.
class DocumentPath
{
public:
    static constexpr size_t kMaxSegmentBytes = 1500;
    static constexpr size_t kMaxPathBytes = 6144;

    // Throws FirestoreError (INVALID_ARGUMENT) on any invalid path.
    static DocumentPath parse(std::string_view relative);
    static DocumentPath parseDocument(std::string_view relative);
    static DocumentPath parseCollection(std::string_view relative);
    // A full name "projects/P/databases/D/documents/c/id"; root is the part
    // up to and including "/documents".
    static DocumentPath parseDocumentName(std::string_view name, std::string_view root);
    static void checkSegment(std::string_view segment);

    DocumentPath child(std::string_view segment) const;

    bool isDocument() const { return !m_segments.empty() && m_segments.size() % 2 == 0; }
    const std::vector<std::string> &segments() const { return m_segments; }
    // For a document: its collection path and id; for a collection: itself.
    std::string collection() const;
    std::string id() const { return isDocument() ? m_segments.back() : std::string(); }
    std::string relative() const;

private:
    std::vector<std::string> m_segments;
};

} // namespace quorvi::server
