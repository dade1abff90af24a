/*
 * Sends sign-up, sign-in and refresh requests through an httplib client and turns the answers into
 * Reply values. The wrappers build a path and a body, postRaw sends them, and toReply copies and
 * parses the answer. An HTTP error status is an ordinary Reply for the test to inspect, while a
 * request that got no response throws.
 */
#pragma once

// Small client helpers for tests that talk to the identity endpoints of a running server.

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>

namespace quorvi::test {

inline constexpr const char *kTestApiKey = "test-api-key";

struct Reply {
    int status = 0;
    // A discarded value when the answer was not JSON; raw still holds the text.
    nlohmann::json body;
    std::string raw;
    httplib::Headers headers;

    // The short code of an identity error ("EMAIL_EXISTS" from "EMAIL_EXISTS : detail").
    std::string code() const
    {
        // contains() is false for anything but an object, so a discarded body gives an empty code
        // instead of throwing.
        if (!body.contains("error") || !body["error"].contains("message"))
            return {};
        const auto message = body["error"]["message"].get<std::string>();
        const auto colon = message.find(" : ");
        return colon == std::string::npos ? message : message.substr(0, colon);
    }
};

inline Reply toReply(const httplib::Result &res)
{
    if (!res)
        throw std::runtime_error("no response: " + httplib::to_string(res.error()));
    Reply r;
    r.status = res->status;
    r.raw = res->body;
    r.headers = res->headers;
    // The false turns parse exceptions off.
    r.body = nlohmann::json::parse(res->body, nullptr, false);
    return r;
}

inline Reply postRaw(httplib::Client &client, const std::string &path, const std::string &body,
                     const std::string &contentType = "application/json")
{
    return toReply(client.Post(path.c_str(), body, contentType.c_str()));
}

inline Reply callIdentity(httplib::Client &client, const std::string &method, const nlohmann::json &body,
                          const std::string &key = kTestApiKey)
{
    return postRaw(client, "/identitytoolkit.googleapis.com/v1/accounts:" + method + "?key=" + key, body.dump());
}

inline Reply signUp(httplib::Client &client, const std::string &email, const std::string &password)
{
    return callIdentity(client, "signUp", {{"email", email}, {"password", password}, {"returnSecureToken", true}});
}

inline Reply signIn(httplib::Client &client, const std::string &email, const std::string &password)
{
    return callIdentity(client, "signInWithPassword",
                        {{"email", email}, {"password", password}, {"returnSecureToken", true}});
}

inline Reply refresh(httplib::Client &client, const std::string &refreshToken)
{
    // The token goes into the form unescaped, so it must hold no character with a meaning there,
    // such as & or %.
    return postRaw(client, std::string("/securetoken.googleapis.com/v1/token?key=") + kTestApiKey,
                   "grant_type=refresh_token&refresh_token=" + refreshToken, "application/x-www-form-urlencoded");
}

} // namespace quorvi::test
