#pragma once

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace quorvi::server {

// Request bodies beyond this are answered 413 before any handler sees them.
inline constexpr std::size_t kMaxBodyBytes = 1024 * 1024;

// The canonical google.rpc.Code name for an HTTP status ("INVALID_ARGUMENT" for 400, ...).
std::string statusNameFor(int httpStatus);

// Serialises JSON for the wire. Strings that came from a client may hold invalid UTF-8; they are
// replaced with U+FFFD instead of throwing halfway through a response.
std::string dumpJson(const nlohmann::json &value);

void sendJson(httplib::Response &res, const nlohmann::json &body, int httpStatus = 200);

// A google.rpc.Status body: {"error":{"code":N,"message":"...","status":"NAME"}}. An empty status
// uses the canonical name of httpStatus.
nlohmann::json statusBody(int httpStatus, std::string_view message, std::string_view status = {});
void sendStatus(httplib::Response &res, int httpStatus, std::string_view message, std::string_view status = {});

// Parses the request body as JSON. On failure the response is already filled in (413 beyond
// kMaxBodyBytes, 400 INVALID_ARGUMENT for malformed JSON or, with requireObject, a non-object)
// and nullopt is returned.
std::optional<nlohmann::json> readJsonBody(const httplib::Request &req, httplib::Response &res,
                                           bool requireObject = true);

// Parses application/x-www-form-urlencoded text. '+' is a space; a malformed escape is kept
// literally. Later duplicates win.
std::map<std::string, std::string> parseForm(std::string_view text);
std::string percentDecode(std::string_view text, bool plusIsSpace);

// The token of an "Authorization: Bearer <token>" header; nullopt when absent or another scheme.
std::optional<std::string> bearerToken(const httplib::Request &req);

// One line of the request log on standard error: method, path, status and, when known, how long
// the answer took. Control characters are replaced so the line stays one line.
void logRequest(std::string_view method, std::string_view path, int status, std::optional<double> millis);

// Whether a Host header (or a listen address) names this machine's loopback interface:
// localhost, 127.0.0.0/8 or ::1, with or without a port.
bool isLoopbackHost(std::string_view host);

// Why a request must not reach any route, or nullopt when it may. A web page the user visits can
// make the browser send requests to this server, with the user's network position: refused when
// the page's Origin is not this server's own, and when a body is not declared as JSON (the
// token exchange also takes a form), which a page can only send after the server agreed to it
// across origins. With `loopbackOnly`, a Host naming anything but loopback is refused too: a
// DNS-rebinding page reaches a loopback server under its own host name, and could read answers.
struct Refusal {
    int status = 0;
    std::string message;
};
std::optional<Refusal> crossSiteRefusal(const httplib::Request &req, bool loopbackOnly);

// Installs what every route relies on: the body limit, the refusal of cross-site requests above,
// google.rpc.Status bodies for errors that httplib raises itself (404 on an unknown path, 413,
// exceptions), and one log line per request on standard error: method, path without the query,
// status and duration. Bodies, queries and headers are never logged, so passwords and tokens stay
// out of the log.
void installCommonHandlers(httplib::Server &server, bool loopbackOnly = false);

} // namespace quorvi::server
