/*
 * Holds the HTTP steps that routes share: refusing cross-site requests, reading JSON and form
 * bodies, building JSON replies and logging. installCommonHandlers() ties them together through
 * hooks. The pre-routing hook records the start time and may refuse the request, the error hook
 * gives failures without a body one, and the exception hook turns a throw into a 500. The logger
 * then prints the line from the start time held per thread.
 */
#include "http.h"

#include "httpserver.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <chrono>
#include <cstdio>

namespace quorvi::server {

namespace {

// Kept per thread without a lock, which relies on one request's pre-routing hook and logger
// running on the same thread.
thread_local std::chrono::steady_clock::time_point t_requestStart;
// httplib refuses some requests (an oversized body) before routing, so no start was taken for
// them; their log line then carries no duration rather than a stale one.
thread_local bool t_requestTimed = false;

// Returns -1 for anything but a hex digit; percentDecode() checks for that before it combines two
// digits.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Paths come from the client; keep the log one line and printable whatever they hold.
std::string printable(std::string_view text)
{
    std::string out;
    out.reserve(std::min<std::size_t>(text.size(), 512));
    for (char c : text.substr(0, 512)) {
        // The cast matters where char is signed: a UTF-8 byte from 0x80 up would be negative,
        // compare below 0x20 and turn into '?'.
        const auto u = static_cast<unsigned char>(c);
        out.push_back(u < 0x20 || u == 0x7f ? '?' : c);
    }
    return out;
}

std::string lowerAscii(std::string_view text)
{
    std::string out(text);
    for (auto &c : out) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// The media type of a Content-Type value, lower-cased, without parameters.
std::string mediaType(std::string_view contentType)
{
    // Without a ';' find() gives npos and substr() takes the whole value. "Application/JSON ;
    // charset=utf-8" comes out as "application/json".
    auto type = contentType.substr(0, contentType.find(';'));
    while (!type.empty() && (type.back() == ' ' || type.back() == '\t'))
        type.remove_suffix(1);
    while (!type.empty() && (type.front() == ' ' || type.front() == '\t'))
        type.remove_prefix(1);
    return lowerAscii(type);
}

} // namespace

// Strips brackets, port and one trailing dot, then accepts "localhost" or a literal loopback
// address. Names are not resolved, so "LOCALHOST.:8080" and "[::1]:80" pass, while
// "127.0.0.1.example.com" fails because inet_pton() takes it for no address.
bool isLoopbackHost(std::string_view host)
{
    std::string name;
    if (!host.empty() && host.front() == '[') {
        const auto close = host.find(']');
        if (close == std::string_view::npos)
            return false;
        name = host.substr(1, close - 1);
        // Only a port may follow the bracket: "[::1]:80" goes on, "[::1]x" is refused.
        const auto rest = host.substr(close + 1);
        if (!rest.empty() && rest.front() != ':')
            return false;
    } else {
        // With no colon at all, colon + 1 wraps to 0 and the second search finds nothing either;
        // the separate npos test is what keeps the whole host in that case.
        const auto colon = host.find(':');
        // More than one colon: an IPv6 address without brackets, as a listen address is written.
        name = host.find(':', colon + 1) == std::string_view::npos && colon != std::string_view::npos
                   ? std::string(host.substr(0, colon))
                   : std::string(host);
    }
    name = lowerAscii(name);
    if (!name.empty() && name.back() == '.')
        name.pop_back();
    if (name == "localhost")
        return true;
    in_addr v4{};
    if (inet_pton(AF_INET, name.c_str(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    return inet_pton(AF_INET6, name.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

std::optional<Refusal> crossSiteRefusal(const httplib::Request &req, bool loopbackOnly)
{
    const auto host = req.get_header_value("Host");
    if (loopbackOnly && req.has_header("Host") && !isLoopbackHost(host))
        return Refusal{403, "This server answers only requests addressed to localhost or a loopback address."};
    if (req.has_header("Origin") && lowerAscii(req.get_header_value("Origin")) != "http://" + lowerAscii(host))
        return Refusal{403, "Requests from other sites' pages are not accepted."};
    const auto length = req.get_header_value("Content-Length");
    if (!length.empty() && length != "0") {
        const auto type = mediaType(req.get_header_value("Content-Type"));
        // The token endpoint is the one path that may take a form. Elsewhere a form is refused
        // because another site's page can post one without a CORS preflight, which
        // application/json would trigger.
        const bool form =
            type == "application/x-www-form-urlencoded" && req.path == "/securetoken.googleapis.com/v1/token";
        if (type != "application/json" && !form)
            return Refusal{415, "The request body must be sent as Content-Type: application/json."};
    }
    return std::nullopt;
}

std::string statusNameFor(int httpStatus)
{
    switch (httpStatus) {
    case 200:
        return "OK";
    case 400:
        return "INVALID_ARGUMENT";
    case 401:
        return "UNAUTHENTICATED";
    case 403:
        return "PERMISSION_DENIED";
    case 404:
        return "NOT_FOUND";
    case 405:
        return "UNIMPLEMENTED";
    case 408:
        return "DEADLINE_EXCEEDED";
    case 409:
        return "ABORTED";
    case 412:
    case 417:
        return "FAILED_PRECONDITION";
    case 413:
    case 414:
    case 415:
        return "INVALID_ARGUMENT";
    case 429:
        return "RESOURCE_EXHAUSTED";
    case 501:
        return "UNIMPLEMENTED";
    case 503:
        return "UNAVAILABLE";
    case 505:
        return "UNIMPLEMENTED";
    // Codes without a case of their own are split at 500: 502 becomes INTERNAL, 418 becomes
    // UNKNOWN.
    default:
        return httpStatus >= 500 ? "INTERNAL" : "UNKNOWN";
    }
}

std::string dumpJson(const nlohmann::json &value)
{
    // Invalid UTF-8 in a string is replaced with U+FFFD; the default handler would throw, and a
    // reply that echoes client bytes could not be sent.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void sendJson(httplib::Response &res, const nlohmann::json &body, int httpStatus)
{
    res.status = httpStatus;
    res.set_content(dumpJson(body), "application/json; charset=utf-8");
}

nlohmann::json statusBody(int httpStatus, std::string_view message, std::string_view status)
{
    // An empty status is filled in from the code, so 404 alone yields "NOT_FOUND"; a caller passes
    // its own name where that mapping does not fit.
    return {{"error",
             {{"code", httpStatus},
              {"message", std::string(message)},
              {"status", status.empty() ? statusNameFor(httpStatus) : std::string(status)}}}};
}

void sendStatus(httplib::Response &res, int httpStatus, std::string_view message, std::string_view status)
{
    sendJson(res, statusBody(httpStatus, message, status), httpStatus);
}

// On nullopt the error reply is already in res, so the caller has only to return.
std::optional<nlohmann::json> readJsonBody(const httplib::Request &req, httplib::Response &res, bool requireObject)
{
    if (req.body.size() > kMaxBodyBytes) {
        sendStatus(res, 413, "Request body is larger than 1 MiB.");
        return std::nullopt;
    }
    // The false turns exceptions off: bad JSON comes back as a discarded value and gets a 400,
    // where a throw would end as a 500 in the exception hook.
    auto parsed = nlohmann::json::parse(req.body, nullptr, false);
    if (parsed.is_discarded()) {
        sendStatus(res, 400, "Invalid JSON payload received.");
        return std::nullopt;
    }
    if (requireObject && !parsed.is_object()) {
        sendStatus(res, 400, "Invalid JSON payload received. Expected an object.");
        return std::nullopt;
    }
    return parsed;
}

// Decodes in a single pass, so "%2541" becomes "%41" and not "A". A '%' without two hex digits
// after it is kept as it stands: "100%" and "%zz" come out unchanged.
std::string percentDecode(std::string_view text, bool plusIsSpace)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+' && plusIsSpace) {
            out.push_back(' ');
        } else if (c == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
            i += 2;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// Splits at '&' and at the first '=' before decoding, so encoded separators stay part of the data:
// "a=1%262&b" gives a the value "1&2" and b an empty one. Empty pairs are skipped, and a repeated
// key keeps its last value.
std::map<std::string, std::string> parseForm(std::string_view text)
{
    std::map<std::string, std::string> fields;
    while (!text.empty()) {
        const auto amp = text.find('&');
        const std::string_view pair = text.substr(0, amp);
        text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
        if (pair.empty())
            continue;
        const auto eq = pair.find('=');
        const auto key = percentDecode(pair.substr(0, eq), true);
        const auto value = eq == std::string_view::npos ? std::string() : percentDecode(pair.substr(eq + 1), true);
        fields[key] = value;
    }
    return fields;
}

std::optional<std::string> bearerToken(const httplib::Request &req)
{
    const auto header = req.get_header_value("Authorization");
    constexpr std::string_view scheme = "bearer ";
    // A header no longer than the scheme has no token, and the check also keeps the loop below
    // within the header.
    if (header.size() <= scheme.size())
        return std::nullopt;
    for (std::size_t i = 0; i < scheme.size(); ++i) {
        // The scheme matches in any letter case, since only the header's side needs lowering.
        if (std::tolower(static_cast<unsigned char>(header[i])) != scheme[i])
            return std::nullopt;
    }
    auto token = header.substr(scheme.size());
    while (!token.empty() && token.front() == ' ')
        token.erase(token.begin());
    while (!token.empty() && token.back() == ' ')
        token.pop_back();
    // Reached with nothing left when only spaces followed the scheme; callers thus never get an
    // empty token.
    if (token.empty())
        return std::nullopt;
    return token;
}

void logRequest(std::string_view method, std::string_view path, int status, std::optional<double> millis)
{
    if (millis)
        std::fprintf(stderr, "%s %s %d %.1fms\n", printable(method).c_str(), printable(path).c_str(), status, *millis);
    else
        std::fprintf(stderr, "%s %s %d -\n", printable(method).c_str(), printable(path).c_str(), status);
}

void installCommonHandlers(httplib::Server &server, bool loopbackOnly)
{
    // httplib refuses a larger body itself (413) before reading it; the error handler below
    // gives that refusal the same google.rpc.Status shape as every other error.
    server.set_payload_max_length(kMaxBodyBytes);
    // Small JSON answers should leave at once, not wait on Nagle for the previous segment's ACK.
    server.set_tcp_nodelay(true);
    // Handled ends the request here with the refusal as its answer; Unhandled lets it go on to
    // routing. The start time is taken first so that refused requests are timed as well.
    auto preRouting = [loopbackOnly](const httplib::Request &req, httplib::Response &res) {
        t_requestStart = std::chrono::steady_clock::now();
        t_requestTimed = true;
        if (const auto refusal = crossSiteRefusal(req, loopbackOnly)) {
            sendStatus(res, refusal->status, refusal->message);
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    };
    // A reply that already has a body is left alone, so a route's own 404 message is not
    // overwritten. Only bare failures, such as those httplib raises itself, get a body here.
    auto onError = [](const httplib::Request &req, httplib::Response &res) {
        if (!res.body.empty())
            return httplib::Server::HandlerResponse::Unhandled;
        if (res.status == 413)
            sendStatus(res, 413, "Request body is larger than 1 MiB.");
        else if (res.status == 404)
            sendStatus(res, 404, "Not found: " + printable(req.path));
        else if (res.status == 400)
            sendStatus(res, 400, "Malformed request.");
        else
            sendStatus(res, res.status, "HTTP status " + std::to_string(res.status) + ".");
        return httplib::Server::HandlerResponse::Handled;
    };
    auto onException = [](const httplib::Request &req, httplib::Response &res, std::exception_ptr error) {
        // The exception text stays out of the response; the log gets it for whoever runs the server.
        std::string what = "unknown exception";
        // An exception_ptr gives no access to its exception, so it is rethrown to reach what().
        // Anything not derived from std::exception keeps the default text.
        try {
            std::rethrow_exception(error);
        } catch (const std::exception &e) {
            what = e.what();
        } catch (...) {
        }
        std::fprintf(stderr, "internal error on %s: %s\n", printable(req.path).c_str(), printable(what).c_str());
        sendStatus(res, 500, "Internal error.");
    };
    auto logger = [](const httplib::Request &req, const httplib::Response &res) {
        std::optional<double> ms;
        if (t_requestTimed)
            ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t_requestStart).count();
        logRequest(req.method, req.path, res.status, ms);
        // Without this reset, a later request on the same thread that is refused before routing
        // would be logged with a duration counted from this one's start.
        t_requestTimed = false;
    };
    server.set_pre_routing_handler(preRouting);
    server.set_error_handler(httplib::Server::HandlerWithResponse(onError));
    server.set_exception_handler(onException);
    server.set_logger(logger);
    // The routes HttpServer answers itself go through the same steps.
    if (auto *direct = dynamic_cast<HttpServer *>(&server))
        direct->setHooks({preRouting, onError, onException, logger});
}

} // namespace quorvi::server
