/*
 * Builds the requests these tests send and reads what comes back. Plain calls go through
 * request(), which picks the HTTP verb and turns the answer into a Reply; the JSON helpers produce
 * the bodies for it. A listen answer stays open, so ListenClient sends it from a thread of its
 * own, cuts the incoming bytes into lines and queues them. The test thread takes lines from that
 * queue, and one mutex and one condition variable guard everything the two threads share.
 */
#pragma once

// Helpers for tests that talk to the document database of a running quorvi-server.

#include "../server/identityclient.h"
#include "../server/serverprocess.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace quorvi::test {

// The database's resource name. The next two strings are built from it, so it has to stay defined
// before them.
inline const std::string kDatabase = "projects/quorvi-local/databases/quorvi";
// The HTTP path of the documents root. A document name taken from a reply becomes a path the same
// way, as "/v1/" + name.
inline const std::string kDocuments = "/v1/" + kDatabase + "/documents";
// The same root as a resource name, without "/v1/". Request bodies and expected document names use
// this form.
inline const std::string kRootName = kDatabase + "/documents";

// The server options these tests start with: cheap password hashing (sign-ups are set-up, not
// the subject), a short keep-alive so keep-alive lines can be waited for, and no dictionary
// cache, which these tests never use.
inline std::vector<std::string> firestoreServerArgs(std::vector<std::string> more = {})
{
    std::vector<std::string> args = {"--api-key",           kTestApiKey, "--password-hash-ops",   "1",
                                     "--password-hash-mem", "8",         "--listen-keepalive-ms", "300",
                                     "--lookup-cache",      "off"};
    // Extra options follow the ten default arguments, so {"--token-lifetime", "2"} makes twelve.
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

struct TestUser {
    std::string uid;
    std::string idToken;
};

// Throws when the sign-up fails, because a function that returns a value can't use gtest's ASSERT
// macros. Tests that sign in again must repeat the password used here.
inline TestUser createUser(httplib::Client &client, const std::string &email)
{
    const Reply reply = signUp(client, email, "correct horse");
    if (reply.status != 200) {
        throw std::runtime_error("sign-up failed: " + reply.raw);
    }
    return TestUser{reply.body["localId"], reply.body["idToken"]};
}

inline Reply request(httplib::Client &client, const std::string &method, const std::string &path,
                     const std::string &token, const std::optional<nlohmann::json> &body = std::nullopt)
{
    httplib::Headers headers;
    // An empty token sends no Authorization header at all, which is how tests act as a caller who
    // is not signed in.
    if (!token.empty()) {
        headers.emplace("Authorization", "Bearer " + token);
    }
    const std::string text = body ? body->dump() : std::string();
    if (method == "GET") {
        return toReply(client.Get(path.c_str(), headers));
    }
    if (method == "DELETE") {
        return toReply(client.Delete(path.c_str(), headers));
    }
    if (method == "PATCH") {
        return toReply(client.Patch(path.c_str(), headers, text, "application/json"));
    }
    // Any method name other than the three above is sent as POST. GET and DELETE drop the body
    // they are given.
    return toReply(client.Post(path.c_str(), headers, text, "application/json"));
}

inline nlohmann::json stringValue(const std::string &s)
{
    return {{"stringValue", s}};
}

// Integers travel as decimal strings: createdAt 5 becomes {"integerValue": "5"}. Tests that
// compare fields must expect the string form.
inline nlohmann::json wordFields(const std::string &uid, const std::string &word, int64_t createdAt)
{
    return {{"word", stringValue(word)},          {"userId", stringValue(uid)},
            {"translation", stringValue("t")},    {"createdAt", {{"integerValue", std::to_string(createdAt)}}},
            {"mastery", {{"integerValue", "0"}}}, {"tags", {{"arrayValue", nlohmann::json::object()}}}};
}

// Asks for at most one of the user's words whose text is among the given forms. In these nested
// lists a doubled brace around a key and value makes an object, and a third brace makes an array
// holding that object, so adding or dropping a pair changes the JSON.
inline nlohmann::json duplicateQuery(const std::string &uid, const std::vector<std::string> &forms)
{
    nlohmann::json values = nlohmann::json::array();
    for (const auto &f : forms) {
        values.push_back(stringValue(f));
    }
    return {
        {"structuredQuery",
         {{"from", {{{"collectionId", "words"}}}},
          {"where",
           {{"compositeFilter",
             {{"op", "AND"},
              {"filters",
               {{{"fieldFilter", {{"field", {{"fieldPath", "userId"}}}, {"op", "EQUAL"}, {"value", stringValue(uid)}}}},
                {{"fieldFilter",
                  {{"field", {{"fieldPath", "word"}}},
                   {"op", "IN"},
                   {"value", {{"arrayValue", {{"values", values}}}}}}}}}}}}}},
          {"limit", 1}}}};
}

// Asks for the user's words, newest createdAt first. The target id comes back in the server's
// lines, so a test can pass an unusual one to recognise it.
inline nlohmann::json listenRequest(const std::string &uid, const std::optional<std::string> &resumeToken = {},
                                    int targetId = 1)
{
    nlohmann::json target = {
        {"targetId", targetId},
        {"query",
         {{"parent", kRootName},
          {"structuredQuery",
           {{"from", {{{"collectionId", "words"}}}},
            {"where",
             {{"fieldFilter", {{"field", {{"fieldPath", "userId"}}}, {"op", "EQUAL"}, {"value", stringValue(uid)}}}}},
            {"orderBy", {{{"field", {{"fieldPath", "createdAt"}}}, {"direction", "DESCENDING"}}}}}}}}};
    // The key is left out altogether when there is no token, which asks for a fresh start and not
    // for a resume.
    if (resumeToken) {
        target["resumeToken"] = *resumeToken;
    }
    return {{"database", kDatabase}, {"addTarget", target}};
}

// One open listen stream read on its own thread; lines are handed out as
// they arrive, with their arrival time.
class ListenClient
{
public:
    struct Line {
        nlohmann::json message;
        std::chrono::steady_clock::time_point arrived;
    };

    ListenClient(const ServerProcess &server, const std::string &token, const nlohmann::json &body)
        : m_client(server.client())
    {
        // Applies to each wait for data, not to the stream as a whole; the 300 ms keep-alives keep
        // a healthy stream far below it.
        m_client.set_read_timeout(60);
        // Started in the constructor body, when the members declared after m_thread already exist.
        // Token and body are captured by value because the thread outlives the constructor's
        // arguments.
        m_thread = std::thread([this, token, body] {
            httplib::Request req;
            req.method = "POST";
            req.path = kDocuments + ":listen";
            req.headers.emplace("Authorization", "Bearer " + token);
            req.body = body.dump();
            req.set_header("Content-Type", "application/json");
            // Runs when the headers arrive. Without it the status of an open stream would stay
            // unknown, since send() returns only when the stream is over.
            req.response_handler = [this](const httplib::Response &res) {
                std::lock_guard<std::mutex> guard(m_mutex);
                m_status = res.status;
                m_changed.notify_all();
                return true;
            };
            req.content_receiver = [this](const char *data, size_t size, uint64_t, uint64_t) {
                std::lock_guard<std::mutex> guard(m_mutex);
                // Chunks need not match lines: one may hold several, or stop in the middle of one.
                // After {"a":1}, a newline and {"b", the first object is queued and {"b" waits
                // here for the rest.
                m_buffer.append(data, size);
                size_t newline = 0;
                while ((newline = m_buffer.find('\n')) != std::string::npos) {
                    const std::string text = m_buffer.substr(0, newline);
                    m_buffer.erase(0, newline + 1);
                    if (!text.empty()) {
                        m_lines.push_back(Line{nlohmann::json::parse(text), std::chrono::steady_clock::now()});
                    }
                }
                m_changed.notify_all();
                // Returning false makes the client abandon the response.
                return !m_cancel;
            };
            auto result = m_client.send(req);
            std::lock_guard<std::mutex> guard(m_mutex);
            if (result) {
                m_status = result->status;
                m_errorBody = result->body;
            }
            // Set whether the stream closed normally or the connection failed, so waiting callers
            // wake up in both cases.
            m_ended = true;
            m_changed.notify_all();
        });
    }

    ~ListenClient()
    {
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_cancel = true;
        }
        // Unblocks a read that is waiting for data, where the cancel flag alone would not be seen
        // until the next chunk. The lock is released first, because the reader needs it to finish
        // and join() would otherwise wait forever.
        m_client.stop();
        m_thread.join();
    }

    // The next line, or nullopt if none arrives within the timeout or the stream ended.
    std::optional<Line> next(std::chrono::milliseconds timeout = std::chrono::seconds(20))
    {
        std::unique_lock<std::mutex> guard(m_mutex);
        // Lines already queued are still handed out after the end of the stream; nullopt comes
        // once the queue is empty.
        m_changed.wait_for(guard, timeout, [this] { return !m_lines.empty() || m_ended; });
        if (m_lines.empty()) {
            return std::nullopt;
        }
        Line line = std::move(m_lines.front());
        m_lines.pop_front();
        return line;
    }

    // The next line that is not a keep-alive.
    std::optional<Line> nextEvent(std::chrono::milliseconds timeout = std::chrono::seconds(20))
    {
        // One deadline covers the whole call. Restarting the timeout after each skipped keep-alive
        // would let a quiet stream hold the caller without end.
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (true) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                return std::nullopt;
            }
            auto line = next(left);
            if (!line || line->message != nlohmann::json::parse(R"({"targetChange":{}})")) {
                return line;
            }
        }
    }

    bool waitEnded(std::chrono::milliseconds timeout = std::chrono::seconds(20))
    {
        std::unique_lock<std::mutex> guard(m_mutex);
        return m_changed.wait_for(guard, timeout, [this] { return m_ended; });
    }

    int status()
    {
        std::unique_lock<std::mutex> guard(m_mutex);
        // Stays 0 when no headers came within 20 seconds or the connection failed before them.
        m_changed.wait_for(guard, std::chrono::seconds(20), [this] { return m_status != 0 || m_ended; });
        return m_status;
    }

    std::string errorBody()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        // A refusal's body passes through the content receiver like stream data, so text without a
        // newline is found in m_buffer.
        return m_errorBody + m_buffer;
    }

private:
    httplib::Client m_client;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Line> m_lines;
    // Bytes received after the last newline, kept until the rest of their line arrives.
    std::string m_buffer;
    std::string m_errorBody;
    int m_status = 0;
    bool m_ended = false;
    bool m_cancel = false;
};

} // namespace quorvi::test
