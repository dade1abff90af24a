#pragma once

// A stand-in lookup function on 127.0.0.1, port chosen by the system, that
// records every request and answers what the test tells it to.

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct RecordedRequest {
    std::string method;
    std::string path;
    std::map<std::string, std::string> headers; // lower-case names
    std::string body;
};

struct StubAnswer {
    int status = 200;
    std::string body;
    std::string contentType = "application/json";
};

class LookupStub
{
public:
    using Responder = std::function<StubAnswer(const RecordedRequest &)>;

    explicit LookupStub(Responder responder)
        : m_responder(std::move(responder))
    {
        m_server.Post("/defineWord", [this](const httplib::Request &req, httplib::Response &res) {
            RecordedRequest recorded{req.method, req.path, {}, req.body};
            for (const auto &[name, value] : req.headers) {
                std::string lower = name;
                for (char &c : lower)
                    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                recorded.headers[lower] = value;
            }
            {
                std::lock_guard lock(m_mutex);
                m_requests.push_back(recorded);
            }
            m_changed.notify_all();
            const StubAnswer answer = m_responder(recorded);
            res.status = answer.status;
            res.set_content(answer.body, answer.contentType);
        });
        // One request per connection: a client that keeps its connections
        // (the application's one transport) must not hold up stop().
        m_server.set_keep_alive_max_count(1);
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        while (!m_server.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    ~LookupStub() { stop(); }

    void stop()
    {
        m_server.stop();
        if (m_thread.joinable())
            m_thread.join();
    }

    int port() const { return m_port; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/defineWord"; }

    std::vector<RecordedRequest> requests() const
    {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }

    // Blocks a handler thread until `count` requests have arrived (or the
    // time runs out); lets a test prove that lookups overlap.
    bool waitForRequests(size_t count, std::chrono::milliseconds timeout)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, timeout, [&] { return m_requests.size() >= count; });
    }

private:
    Responder m_responder;
    httplib::Server m_server;
    int m_port = 0;
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<RecordedRequest> m_requests;
};
