#pragma once

// An update feed on 127.0.0.1, port chosen by the system, answering what the
// test sets: a body, a status, a redirect or an endless stream. It can hold
// requests until the test lets them go, to catch a check while it runs.

#include <httplib.h>

#include <QUrl>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

class FeedServer
{
public:
    struct Answer {
        int status = 200;
        std::string body;
        std::string location; // a redirect's target
        bool endless = false; // stream without end (and without a length)
    };

    FeedServer()
    {
        m_server.Get("/.*", [this](const httplib::Request &, httplib::Response &res) {
            ++m_requests;
            Answer answer;
            {
                std::unique_lock lock(m_mutex);
                m_released.wait(lock, [this] { return !m_holding; });
                answer = m_answer;
            }
            res.status = answer.status;
            if (!answer.location.empty())
                res.set_header("Location", answer.location);
            if (answer.endless) {
                res.set_chunked_content_provider("application/rss+xml", [](size_t, httplib::DataSink &sink) {
                    const std::string chunk(std::size_t{64} * 1024, ' ');
                    return sink.write(chunk.data(), chunk.size());
                });
                return;
            }
            res.set_content(answer.body, "application/rss+xml");
        });
        // One request per connection: a client that keeps its connections
        // (the application's one transport) must not hold up stop().
        m_server.set_keep_alive_max_count(1);
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        while (!m_server.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    ~FeedServer()
    {
        release();
        m_server.stop();
        m_thread.join();
    }

    void answer(Answer answer)
    {
        std::lock_guard lock(m_mutex);
        m_answer = std::move(answer);
    }
    void hold()
    {
        std::lock_guard lock(m_mutex);
        m_holding = true;
    }
    void release()
    {
        {
            std::lock_guard lock(m_mutex);
            m_holding = false;
        }
        m_released.notify_all();
    }

    int requests() const { return m_requests; }
    QUrl url(const char *path = "/feed.xml") const
    {
        return {QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(QLatin1String(path))};
    }

private:
    httplib::Server m_server;
    int m_port = 0;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_released;
    bool m_holding = false;
    Answer m_answer;
    std::atomic<int> m_requests{0};
};
