/*
 * Parses slash-separated paths into checked segments and joins them back into text. Both parse and
 * child run checkSegment on what they add, and the number of segments then decides between
 * document and collection. Errors made by invalidArgument are thrown at the first rule broken, and
 * parseDocument, parseCollection and parseDocumentName add their own test on top of parse.
 */
#include "documentpath.h"

#include "firestoreerror.h"
#include "valuecodec.h"

namespace quorvi::server {

void DocumentPath::checkSegment(std::string_view segment)
{
    if (segment.empty()) {
        throw invalidArgument("document paths cannot have empty segments");
    }
    if (segment.find('/') != std::string_view::npos) {
        // Only reachable through a document id given on its own (documentId=a%2Fb): such a
        // document could be listed but never named again to read or delete it.
        throw invalidArgument("document ids cannot contain \"/\"");
    }
    if (segment == "." || segment == "..") {
        throw invalidArgument("document paths cannot have \".\" or \"..\" segments");
    }
    if (segment.size() > kMaxSegmentBytes) {
        throw invalidArgument("a document path segment is longer than 1500 bytes");
    }
    if (!ValueCodec::isUtf8(segment)) {
        throw invalidArgument("document path is not valid UTF-8");
    }
    // The length test leaves "__" and "___" legal, where the same underscores would count as both
    // prefix and suffix; "____" is already reserved.
    if (segment.size() >= 4 && segment.starts_with("__") && segment.ends_with("__")) {
        throw invalidArgument("document path segments of the form __x__ are reserved");
    }
}

DocumentPath DocumentPath::parse(std::string_view relative)
{
    if (relative.size() > kMaxPathBytes) {
        throw invalidArgument("document path is longer than 6 KiB");
    }
    if (relative.empty()) {
        throw invalidArgument("empty document path");
    }
    DocumentPath path;
    size_t start = 0;
    // A path with n slashes gives n + 1 segments, so "/a", "a//b" and "a/" each yield an empty
    // one, which checkSegment refuses.
    while (true) {
        const size_t slash = relative.find('/', start);
        const std::string_view segment =
            relative.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        checkSegment(segment);
        path.m_segments.emplace_back(segment);
        if (slash == std::string_view::npos) {
            break;
        }
        start = slash + 1;
    }
    if (path.m_segments.size() > 200) {
        throw invalidArgument("document path is too deep");
    }
    return path;
}

DocumentPath DocumentPath::parseDocument(std::string_view relative)
{
    DocumentPath path = parse(relative);
    if (!path.isDocument()) {
        throw invalidArgument("not a document path: " + std::string(relative));
    }
    return path;
}

DocumentPath DocumentPath::parseCollection(std::string_view relative)
{
    DocumentPath path = parse(relative);
    if (path.isDocument()) {
        throw invalidArgument("not a collection path: " + std::string(relative));
    }
    return path;
}

DocumentPath DocumentPath::parseDocumentName(std::string_view name, std::string_view root)
{
    // The size test comes first so that name[root.size()] is in range; it also refuses the bare
    // root, with or without its slash. The slash test keeps a root ending in "documents" from
    // matching "documentsX/a".
    if (name.size() <= root.size() + 1 || name.substr(0, root.size()) != root || name[root.size()] != '/') {
        throw invalidArgument("document name must start with " + std::string(root) + "/");
    }
    return parseDocument(name.substr(root.size() + 1));
}

DocumentPath DocumentPath::child(std::string_view segment) const
{
    checkSegment(segment);
    DocumentPath path = *this;
    path.m_segments.emplace_back(segment);
    return path;
}

std::string DocumentPath::collection() const
{
    std::string out;
    // Dropping the last segment of "users/u1/notes/n1" gives "users/u1/notes".
    const size_t count = isDocument() ? m_segments.size() - 1 : m_segments.size();
    for (size_t i = 0; i < count; ++i) {
        if (i > 0) {
            out += '/';
        }
        out += m_segments[i];
    }
    return out;
}

std::string DocumentPath::relative() const
{
    std::string out;
    for (size_t i = 0; i < m_segments.size(); ++i) {
        if (i > 0) {
            out += '/';
        }
        out += m_segments[i];
    }
    return out;
}

} // namespace quorvi::server
