#pragma once

#include "http.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvi::server {

struct RequestLimits {
    // The request line and each header line.
    std::size_t maxLineBytes = 8192;
    std::size_t maxHeadBytes = 64 * 1024;
    std::size_t maxHeaders = 100;
    // Decoded body, whether framed by Content-Length or chunked.
    std::size_t maxBodyBytes = kMaxBodyBytes;
};

// Reads one HTTP/1.1 request from bytes as they arrive, holding no more than the limits allow: the
// head, then the body by Content-Length or chunked framing, decoded as it comes and refused the
// moment it passes the limit. A body the hosted services never receive (compressed, or in a
// transfer coding other than chunked) is refused from its head alone, before a byte of it is read.
// A complete request is handed on re-written with a Content-Length, so what routes it never sees
// chunks or waits for a body that is not coming.
class RequestReader
{
public:
    enum class State { Head, Body, Complete, Failed };

    explicit RequestReader(RequestLimits limits = {});

    // Consumes bytes of this request from `data` and returns how many; the rest belongs to the
    // next request on the connection. Stops consuming once Complete or Failed.
    std::size_t feed(std::string_view data);
    // Ready for the next request on the same connection.
    void reset();
    // Memory the request read so far holds.
    std::size_t heldBytes() const { return m_head.capacity() + m_line.capacity() + m_body.capacity(); }

    State state() const { return m_state; }
    // Some byte of this request has arrived (so a time-out is a slow request, not an idle line).
    bool started() const { return m_started; }
    // The head is in and the client waits for "100 Continue" before it sends the body.
    bool expectsContinue() const { return m_state == State::Body && m_expectContinue; }

    // Failed: the status to answer and why.
    int errorStatus() const { return m_errorStatus; }
    const std::string &errorMessage() const { return m_errorMessage; }

    // What the head said, once read (empty before).
    const std::string &method() const { return m_method; }
    const std::string &target() const { return m_target; }
    // The target without its query, for the log.
    std::string path() const;
    bool keepAlive() const { return m_keepAlive; }

    // Complete: request line, headers without the framing ones, Content-Length and the body.
    std::string normalized() const;
    // The headers as sent, framing ones included, and the version from the request line.
    const std::vector<std::pair<std::string, std::string>> &headers() const { return m_headers; }
    std::string_view version() const;
    // Whether a header is one of those that frame the body, which normalized() re-writes.
    static bool isFraming(std::string_view name);
    const std::string &body() const { return m_body; }

private:
    enum class BodyMode { None, Length, Chunked };
    enum class ChunkPhase { Size, Data, DataEnd, Trailer };

    std::size_t feedHead(std::string_view data);
    std::size_t feedBody(std::string_view data);
    bool parseHead();
    void fail(int status, std::string message);

    RequestLimits m_limits;
    State m_state = State::Head;
    bool m_started = false;
    std::string m_head;
    std::size_t m_lineStart = 0;

    std::string m_method;
    std::string m_target;
    std::string m_requestLine;
    std::vector<std::pair<std::string, std::string>> m_headers;
    bool m_keepAlive = true;
    bool m_expectContinue = false;

    BodyMode m_bodyMode = BodyMode::None;
    std::size_t m_remaining = 0;
    ChunkPhase m_chunkPhase = ChunkPhase::Size;
    std::string m_line;
    std::size_t m_trailerBytes = 0;
    std::string m_body;

    int m_errorStatus = 0;
    std::string m_errorMessage;
};

} // namespace quorvi::server
