/*
 * Turns bytes that arrive in arbitrary pieces into one parsed request, or into a status and
 * message to answer with. feed() runs the head stage and then, on the bytes left over, the body
 * stage; m_state moves from Head through Body to Complete or Failed, and a request without a body
 * skips Body. The head is gathered whole in m_head and parsed when its empty line arrives, which
 * settles m_bodyMode and, for a declared length, m_remaining. Partial lines and counts live in
 * members, so a call may end at any byte and the next resumes there. reset() must come before the
 * next request.
 */
#include "requestreader.h"

#include <algorithm>

namespace quorvi::server {

namespace {

// Bounds a chunk size line with its extensions; the digits themselves are capped at 15 in
// feedBody().
constexpr std::size_t kMaxChunkLineBytes = 1024;

bool isTokenChar(char c)
{
    const auto u = static_cast<unsigned char>(c);
    if (u >= '0' && u <= '9')
        return true;
    // Setting bit 0x20 maps 'A' (0x41) onto 'a' (0x61). Bytes from 0x80 up stay above 'z' and are
    // refused.
    if ((u | 0x20) >= 'a' && (u | 0x20) <= 'z')
        return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool isToken(std::string_view text)
{
    // all_of is true for an empty range, so the first test is what refuses a missing method or a
    // header line such as ": x".
    return !text.empty() && std::all_of(text.begin(), text.end(), isTokenChar);
}

std::string lower(std::string_view text)
{
    std::string out(text);
    for (char &c : out) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && lower(a) == lower(b);
}

std::string_view trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// The comma-separated elements of every header named `name`, trimmed and lower-cased.
std::vector<std::string> listOf(const std::vector<std::pair<std::string, std::string>> &headers, std::string_view name)
{
    std::vector<std::string> out;
    for (const auto &[key, value] : headers) {
        if (!equalsIgnoringCase(key, name))
            continue;
        std::string_view rest = value;
        while (true) {
            const auto comma = rest.find(',');
            // For the last element comma is npos, and substr then takes all that is left. "gzip,
            // ,Identity" gives "gzip" and "identity".
            const auto item = trim(rest.substr(0, comma));
            if (!item.empty())
                out.push_back(lower(item));
            if (comma == std::string_view::npos)
                break;
            rest.remove_prefix(comma + 1);
        }
    }
    return out;
}

std::string_view withoutCr(std::string_view line)
{
    // The carriage return is optional, so lines ended by a bare line feed read the same. Only one
    // is removed; a header value still holding another is refused by parseHead().
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return line;
}

// A line read with its line feed: without it and a carriage return before it.
std::string_view contentOf(std::string_view line)
{
    if (!line.empty() && line.back() == '\n')
        line.remove_suffix(1);
    return withoutCr(line);
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    // Callers must test for this before using the digit in a sum.
    return -1;
}

} // namespace

RequestReader::RequestReader(RequestLimits limits)
    : m_limits(limits)
{}

// Assigning a fresh reader returns each member to its default, so a member added later is covered
// too; only the limits carry over. Strings handed out by reference, such as method(), are emptied
// with it.
void RequestReader::reset()
{
    *this = RequestReader(m_limits);
}

std::string RequestReader::path() const
{
    // Without a '?' find gives npos and the whole target is kept; "/a?b=1" gives "/a".
    return m_target.substr(0, m_target.find('?'));
}

void RequestReader::fail(int status, std::string message)
{
    // Only records the failure. The caller must still return or break, and the feeding loops then
    // stop because they test m_state.
    m_state = State::Failed;
    m_errorStatus = status;
    m_errorMessage = std::move(message);
}

std::size_t RequestReader::feed(std::string_view data)
{
    std::size_t used = 0;
    // Two separate tests, because the head can end inside `data`: of 200 bytes with a 150-byte
    // head, feedBody() gets the last 50. If there is no body, those 50 are left unconsumed.
    if (m_state == State::Head)
        used += feedHead(data);
    if (m_state == State::Body)
        used += feedBody(data.substr(used));
    return used;
}

std::size_t RequestReader::feedHead(std::string_view data)
{
    std::size_t used = 0;
    while (used < data.size() && m_state == State::Head) {
        // Empty lines before a request line are tolerated (RFC 9112, 2.2), not kept.
        if (m_head.empty() && (data[used] == '\r' || data[used] == '\n')) {
            ++used;
            continue;
        }
        // Set after the skip above, so stray line breaks between requests leave started() false.
        m_started = true;
        const auto newline = data.find('\n', used);
        const auto take = newline == std::string_view::npos ? data.size() - used : newline - used + 1;
        m_head.append(data.substr(used, take));
        used += take;
        // Measured from m_lineStart, so it includes parts of the line that came in earlier calls.
        const std::size_t lineBytes = m_head.size() - m_lineStart;
        const bool complete = newline != std::string_view::npos;
        // The line feed is not counted and one byte is allowed for a carriage return: at a limit
        // of 8192, 8192 characters plus CRLF make 8194 - 1 = 8193, which passes. Unfinished lines
        // are tested too, so one that never ends is still refused.
        if (lineBytes - (complete ? 1 : 0) > m_limits.maxLineBytes + 1) {
            if (m_lineStart == 0)
                fail(414, "The request line is longer than " + std::to_string(m_limits.maxLineBytes) + " bytes.");
            else
                fail(400, "A request header line is longer than " + std::to_string(m_limits.maxLineBytes) + " bytes.");
            break;
        }
        if (m_head.size() > m_limits.maxHeadBytes) {
            fail(400, "The request headers are larger than " + std::to_string(m_limits.maxHeadBytes) + " bytes.");
            break;
        }
        if (!complete)
            break;
        const bool emptyLine = withoutCr(std::string_view(m_head).substr(m_lineStart, lineBytes - 1)).empty();
        if (emptyLine && m_lineStart > 0) {
            // On false, parseHead() has already set Failed, which must not be overwritten here.
            if (parseHead())
                m_state = m_bodyMode == BodyMode::None ? State::Complete : State::Body;
            break;
        }
        m_lineStart = m_head.size();
    }
    return used;
}

bool RequestReader::parseHead()
{
    // These views point into m_head, which must not change while they are in use; whatever
    // outlives parsing is copied into members.
    std::vector<std::string_view> lines;
    std::string_view rest = m_head;
    while (!rest.empty()) {
        // m_head ends in a line feed here, so this always finds one. With npos, newline + 1 would
        // wrap to 0 and the loop would never advance.
        const auto newline = rest.find('\n');
        lines.push_back(withoutCr(rest.substr(0, newline)));
        rest.remove_prefix(newline + 1);
    }
    // The last line is the empty one that ended the head.
    lines.pop_back();
    // One extra for the request line: with a limit of 100, 101 lines pass and 102 fail.
    if (lines.size() > m_limits.maxHeaders + 1) {
        fail(400, "The request has more than " + std::to_string(m_limits.maxHeaders) + " header lines.");
        return false;
    }

    const std::string_view requestLine = lines.front();
    // Splitting at the first and last space leaves any inner space in the target, where the
    // printable test refuses it: "GET /a b HTTP/1.1" gives "/a b".
    const auto firstSpace = requestLine.find(' ');
    const auto lastSpace = requestLine.rfind(' ');
    if (firstSpace == std::string_view::npos || firstSpace == lastSpace) {
        fail(400, "Malformed request line.");
        return false;
    }
    const auto method = requestLine.substr(0, firstSpace);
    const auto target = requestLine.substr(firstSpace + 1, lastSpace - firstSpace - 1);
    const auto version = requestLine.substr(lastSpace + 1);
    const bool printableTarget = std::all_of(target.begin(), target.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u > 0x20 && u < 0x7f;
    });
    if (!isToken(method) || target.empty() || !printableTarget) {
        fail(400, "Malformed request line.");
        return false;
    }
    if (version != "HTTP/1.1" && version != "HTTP/1.0") {
        // "HTTP/2.0" gets 505, while text that is no HTTP version at all gets 400.
        if (version.substr(0, 5) == "HTTP/")
            fail(505, "Only HTTP/1.1 and HTTP/1.0 are served.");
        else
            fail(400, "Malformed request line.");
        return false;
    }
    m_method = method;
    m_target = target;
    m_requestLine = requestLine;

    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        // front() needs a character, and each line has one: the first empty line ended the head
        // and was popped above.
        if (line.front() == ' ' || line.front() == '\t') {
            fail(400, "Folded header lines are not accepted.");
            return false;
        }
        const auto colon = line.find(':');
        // The token test also refuses a space before the colon, as in "Host : x".
        if (colon == std::string_view::npos || !isToken(line.substr(0, colon))) {
            fail(400, "Malformed request header.");
            return false;
        }
        const auto value = trim(line.substr(colon + 1));
        // Refusing control characters keeps a stray carriage return out of the headers that
        // normalized() writes out again. Tabs and bytes from 0x80 up pass.
        const bool clean = std::none_of(value.begin(), value.end(), [](char c) {
            const auto u = static_cast<unsigned char>(c);
            return (u < 0x20 && u != '\t') || u == 0x7f;
        });
        if (!clean) {
            fail(400, "Malformed request header.");
            return false;
        }
        // Names keep their case and repeated headers stay separate entries in order; listOf()
        // joins them when needed.
        m_headers.emplace_back(line.substr(0, colon), value);
    }

    // Compressed bodies are refused from the head alone: unpacking one is how a small request
    // becomes gigabytes.
    for (const auto &coding : listOf(m_headers, "content-encoding")) {
        if (coding != "identity") {
            fail(415, "Compressed request bodies are not accepted; send the body uncompressed.");
            return false;
        }
    }
    const auto transfer = listOf(m_headers, "transfer-encoding");
    const auto lengths = listOf(m_headers, "content-length");
    if (!transfer.empty()) {
        // With both, the body would have two possible ends.
        if (!lengths.empty()) {
            fail(400, "A request cannot carry both Content-Length and Transfer-Encoding.");
            return false;
        }
        if (transfer.size() != 1 || transfer.front() != "chunked") {
            fail(501, "Only the chunked transfer coding is accepted for request bodies.");
            return false;
        }
        m_bodyMode = BodyMode::Chunked;
    } else if (!lengths.empty()) {
        const std::string &first = lengths.front();
        // Eighteen digits always fit in 64 bits, so stoull cannot throw for range.
        const bool digits = !first.empty() && first.size() <= 18 &&
                            std::all_of(first.begin(), first.end(), [](char c) { return c >= '0' && c <= '9'; });
        // Repeated lengths pass only when their text is equal: "5, 5" is accepted, "5, 05" is not.
        if (!digits || std::any_of(lengths.begin(), lengths.end(), [&](const auto &l) { return l != first; })) {
            fail(400, "Malformed Content-Length.");
            return false;
        }
        const auto length = static_cast<std::size_t>(std::stoull(first));
        if (length > m_limits.maxBodyBytes) {
            fail(413, "Request body is larger than 1 MiB.");
            return false;
        }
        m_remaining = length;
        // A declared length of 0 counts as no body, so the request completes with its head and
        // m_expectContinue stays false.
        m_bodyMode = length == 0 ? BodyMode::None : BodyMode::Length;
    }

    const auto expect = listOf(m_headers, "expect");
    if (!expect.empty()) {
        if (expect.size() != 1 || expect.front() != "100-continue") {
            fail(417, "Only \"Expect: 100-continue\" is understood.");
            return false;
        }
        m_expectContinue = m_bodyMode != BodyMode::None;
    }

    const auto connection = listOf(m_headers, "connection");
    const auto has = [&connection](const char *token) {
        return std::find(connection.begin(), connection.end(), token) != connection.end();
    };
    // HTTP/1.1 stays open unless told to close, HTTP/1.0 closes unless asked to stay open.
    // listOf() lower-cased the tokens, so "Close" matches.
    m_keepAlive = version == "HTTP/1.1" ? !has("close") : has("keep-alive");
    return true;
}

std::size_t RequestReader::feedBody(std::string_view data)
{
    std::size_t used = 0;
    if (m_bodyMode == BodyMode::Length) {
        // Taking no more than m_remaining leaves the next request's bytes alone: with 10 remaining
        // and 25 given, 10 are consumed.
        const auto take = std::min(m_remaining, data.size());
        m_body.append(data.substr(0, take));
        m_remaining -= take;
        if (m_remaining == 0)
            m_state = State::Complete;
        return take;
    }
    // Chunked: size line, data, CRLF, ...; a zero size, then trailer lines up to an empty one.
    const auto readLine = [&](std::size_t limit) -> bool {
        // Adds to m_line up to and including the line feed. False means the line is unfinished or
        // was refused; an unfinished one stays in m_line for the next call. After a complete line
        // the caller must clear m_line.
        const auto newline = data.find('\n', used);
        const auto take = newline == std::string_view::npos ? data.size() - used : newline - used + 1;
        m_line.append(data.substr(used, take));
        used += take;
        // The two extra bytes are for CRLF. Testing before the line is complete keeps an endless
        // one from growing.
        if (m_line.size() > limit + 2) {
            fail(400, "Malformed chunked body.");
            return false;
        }
        return newline != std::string_view::npos;
    };
    while (used < data.size() && m_state == State::Body) {
        switch (m_chunkPhase) {
        case ChunkPhase::Size: {
            if (!readLine(kMaxChunkLineBytes))
                break;
            const auto raw = contentOf(m_line);
            // Cuts off extensions, so "1A;x=y" gives "1A". The copy is needed because m_line,
            // which raw points into, is cleared next.
            const std::string line(trim(raw.substr(0, raw.find(';'))));
            m_line.clear();
            if (line.empty() || line.size() > 15 ||
                !std::all_of(line.begin(), line.end(), [](char c) { return hexDigit(c) >= 0; })) {
                fail(400, "Malformed chunked body.");
                break;
            }
            // Fifteen hex digits are at most 60 bits, so a 64-bit size cannot overflow. "1a" gives
            // 1 * 16 + 10 = 26.
            std::size_t size = 0;
            for (char c : line)
                size = size * 16 + static_cast<std::size_t>(hexDigit(c));
            // Refused as soon as a chunk would pass the limit, before its bytes are read.
            if (size > m_limits.maxBodyBytes - m_body.size()) {
                fail(413, "Request body is larger than 1 MiB.");
                break;
            }
            // Only sizes that fit get here, so m_body never passes maxBodyBytes and the
            // subtraction in the test above cannot wrap.
            m_remaining = size;
            m_chunkPhase = size == 0 ? ChunkPhase::Trailer : ChunkPhase::Data;
            break;
        }
        case ChunkPhase::Data: {
            const auto take = std::min(m_remaining, data.size() - used);
            m_body.append(data.substr(used, take));
            used += take;
            m_remaining -= take;
            if (m_remaining == 0)
                m_chunkPhase = ChunkPhase::DataEnd;
            break;
        }
        case ChunkPhase::DataEnd: {
            // With a limit of 0 at most two bytes fit. "x\n" still gets through readLine() and is
            // refused by the empty test below.
            if (!readLine(0))
                break;
            const bool empty = contentOf(m_line).empty();
            m_line.clear();
            if (!empty)
                fail(400, "Malformed chunked body.");
            else
                m_chunkPhase = ChunkPhase::Size;
            break;
        }
        case ChunkPhase::Trailer: {
            const auto before = used;
            const bool complete = readLine(m_limits.maxLineBytes);
            // m_line is cleared after each trailer line, so this running total is what bounds many
            // short ones.
            m_trailerBytes += used - before;
            if (m_state != State::Body)
                break;
            if (m_trailerBytes > m_limits.maxHeadBytes) {
                fail(400, "The request trailers are too large.");
                break;
            }
            if (!complete)
                break;
            // Trailer fields carry nothing these services read; they are dropped.
            if (contentOf(m_line).empty())
                m_state = State::Complete;
            m_line.clear();
            break;
        }
        }
    }
    return used;
}

bool RequestReader::isFraming(std::string_view name)
{
    // By the time normalized() drops these, the body is held whole and decoded: the old framing no
    // longer describes it, and the only content coding parseHead() lets through is identity.
    return equalsIgnoringCase(name, "content-length") || equalsIgnoringCase(name, "transfer-encoding") ||
           equalsIgnoringCase(name, "expect") || equalsIgnoringCase(name, "content-encoding");
}

std::string_view RequestReader::version() const
{
    const auto space = m_requestLine.rfind(' ');
    return space == std::string::npos ? std::string_view() : std::string_view(m_requestLine).substr(space + 1);
}

std::string RequestReader::normalized() const
{
    std::string out;
    // The 48 covers the request line's CRLF, the Content-Length line and the empty line: 2 + 16 +
    // up to 20 digits + 4 = 42. Framing headers are counted though skipped, so this errs on the
    // large side.
    std::size_t size = m_requestLine.size() + m_body.size() + 48;
    for (const auto &[name, value] : m_headers)
        size += name.size() + value.size() + 4;
    out.reserve(size);
    out += m_requestLine;
    out += "\r\n";
    for (const auto &[name, value] : m_headers) {
        if (isFraming(name))
            continue;
        out += name;
        out += ": ";
        out += value;
        out += "\r\n";
    }
    out += "Content-Length: " + std::to_string(m_body.size()) + "\r\n\r\n";
    out += m_body;
    return out;
}

} // namespace quorvi::server
