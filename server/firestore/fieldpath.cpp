/*
 * Turns field path text into segments and uses them to read, set or remove a value in a document's
 * JSON fields. parse splits and checks the text, and canonical writes the segments back with
 * quoting that parse accepts. find, set and erase walk the same shape: every segment but the last
 * leads through an entry's mapValue and its fields object to the next level.
 */
#include "fieldpath.h"

#include "firestoreerror.h"
#include "valuecodec.h"

namespace quorvi::server {

using nlohmann::json;

namespace {

// True when canonical can write the segment without back-quotes: ASCII letters, digits and
// underscores with no leading digit, so total_1 passes while 1st and a-b do not.
bool isSimpleSegment(std::string_view s)
{
    if (s.empty() || (s.front() >= '0' && s.front() <= '9')) {
        return false;
    }
    for (const char c : s) {
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) {
            return false;
        }
    }
    return true;
}

} // namespace

FieldPath FieldPath::parse(std::string_view text)
{
    if (text.empty()) {
        throw invalidArgument("empty field path");
    }
    if (text.size() > ValueCodec::kMaxFieldNameBytes) {
        throw invalidArgument("field path is longer than 1500 bytes");
    }
    FieldPath path;
    size_t i = 0;
    // Each turn reads one segment and then either stops at the end of the text or steps over a
    // dot, so `odd.name`.x gives the segments odd.name and x.
    while (true) {
        std::string segment;
        if (i < text.size() && text[i] == '`') {
            ++i;
            bool closed = false;
            while (i < text.size()) {
                const char c = text[i++];
                // A backslash takes the next character literally; one at the very end leaves
                // closed false, so the path is refused as unterminated.
                if (c == '\\') {
                    if (i >= text.size()) {
                        break;
                    }
                    segment += text[i++];
                } else if (c == '`') {
                    closed = true;
                    break;
                } else {
                    segment += c;
                }
            }
            if (!closed) {
                throw invalidArgument("unterminated back-quote in field path: " + std::string(text));
            }
        } else {
            while (i < text.size() && text[i] != '.') {
                segment += text[i++];
            }
            if (segment.empty() || segment.find('`') != std::string::npos) {
                throw invalidArgument("malformed field path: " + std::string(text));
            }
        }
        // Quoted segments may hold dots but may not be empty; canonical relies on that when it
        // tests out.empty() to place its dots.
        if (segment.empty() || !ValueCodec::isUtf8(segment)) {
            throw invalidArgument("malformed field path: " + std::string(text));
        }
        path.m_segments.push_back(std::move(segment));
        if (i == text.size()) {
            break;
        }
        // Only a dot with more text behind it may follow a segment, which refuses both a trailing
        // dot and text directly after a closing quote, as in `a`b.
        if (text[i] != '.' || i + 1 == text.size()) {
            throw invalidArgument("malformed field path: " + std::string(text));
        }
        ++i;
    }
    return path;
}

bool FieldPath::startsWith(const FieldPath &other) const
{
    if (other.m_segments.size() > m_segments.size()) {
        return false;
    }
    for (size_t i = 0; i < other.m_segments.size(); ++i) {
        if (m_segments[i] != other.m_segments[i]) {
            return false;
        }
    }
    return true;
}

std::string FieldPath::canonical() const
{
    std::string out;
    for (const auto &segment : m_segments) {
        if (!out.empty()) {
            out += '.';
        }
        if (isSimpleSegment(segment)) {
            out += segment;
            continue;
        }
        out += '`';
        for (const char c : segment) {
            if (c == '`' || c == '\\') {
                out += '\\';
            }
            out += c;
        }
        out += '`';
    }
    return out;
}

const json *FieldPath::find(const json &fields) const
{
    const json *level = &fields;
    for (size_t i = 0; i < m_segments.size(); ++i) {
        if (!level->is_object()) {
            return nullptr;
        }
        const auto it = level->find(m_segments[i]);
        if (it == level->end()) {
            return nullptr;
        }
        if (i + 1 == m_segments.size()) {
            return &*it;
        }
        // find on a JSON value that is not an object returns end(), so a scalar in the middle of
        // the path counts as absent.
        const auto map = it->find("mapValue");
        if (map == it->end()) {
            return nullptr;
        }
        const auto inner = map->find("fields");
        if (inner == map->end()) {
            return nullptr;
        }
        level = &*inner;
    }
    return nullptr;
}

void FieldPath::set(json &fields, json value) const
{
    json *level = &fields;
    for (size_t i = 0; i + 1 < m_segments.size(); ++i) {
        // operator[] inserts null for a missing key, and the test below turns that null, like a
        // scalar, into an empty map.
        json &entry = (*level)[m_segments[i]];
        if (!entry.is_object() || !entry.contains("mapValue")) {
            entry = json{{"mapValue", json::object()}};
        }
        json &map = entry["mapValue"];
        if (!map.contains("fields")) {
            map["fields"] = json::object();
        }
        level = &map["fields"];
    }
    (*level)[m_segments.back()] = std::move(value);
}

// Removes only the last segment's entry: erasing stats.count keeps stats, even as an empty map,
// and a missing step on the way makes the call do nothing.
void FieldPath::erase(json &fields) const
{
    json *level = &fields;
    for (size_t i = 0; i + 1 < m_segments.size(); ++i) {
        const auto it = level->find(m_segments[i]);
        if (it == level->end() || !it->contains("mapValue") || !(*it)["mapValue"].contains("fields")) {
            return;
        }
        level = &(*it)["mapValue"]["fields"];
    }
    level->erase(m_segments.back());
}

} // namespace quorvi::server
