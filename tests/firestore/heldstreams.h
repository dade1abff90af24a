#pragma once

// Many listen streams held open at once, each on a connection of its own, all read (and their
// lines dropped) by one thread: what hundreds of tray clients look like to the server.

#include "../server/rawconnection.h"
#include "firestoreclient.h"

#include <poll.h>

#include <map>
#include <memory>

namespace quorvi::test {

class HeldStreams
{
public:
    explicit HeldStreams(const ServerProcess &server)
        : m_host(server.host())
        , m_port(server.port())
    {
        raiseDescriptorLimit();
        m_reader = std::thread([this] { readLoop(); });
    }
    ~HeldStreams()
    {
        m_stop = true;
        m_reader.join();
    }
    HeldStreams(const HeldStreams &) = delete;
    HeldStreams &operator=(const HeldStreams &) = delete;

    // Opens a stream on the user's words and waits for its first set to be current. Returns the
    // HTTP status: 200 for a stream now held, anything else for a refusal (then not held).
    int open(const TestUser &user, std::chrono::milliseconds timeout = 30s)
    {
        auto connection = std::make_unique<RawConnection>(m_host, m_port);
        const std::string body = listenRequest(user.uid).dump();
        connection->send(rawRequest("POST", kDocuments + ":listen", body,
                                    {"Authorization: Bearer " + user.idToken, "Content-Type: application/json"}));
        std::string seen;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (seen.find("\"CURRENT\"") == std::string::npos) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return 0;
            const std::string more = connection->readSome(left);
            if (more.empty())
                break;
            seen += more;
            if (seen.rfind("HTTP/1.1 200", 0) != 0 && seen.find("\r\n\r\n") != std::string::npos)
                break;
        }
        const int status = seen.size() >= 12 ? std::stoi(seen.substr(9, 3)) : 0;
        if (status == 200 && seen.find("\"CURRENT\"") != std::string::npos) {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_open.emplace(connection->fd(), std::move(connection));
        }
        return status;
    }

    size_t held() const
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_open.size();
    }
    // Streams the server ended since they were opened.
    size_t ended() const { return m_ended.load(); }
    void closeAll()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_open.clear();
    }

private:
    void readLoop()
    {
        std::vector<pollfd> fds;
        char buffer[65536];
        while (!m_stop) {
            fds.clear();
            {
                std::lock_guard<std::mutex> guard(m_mutex);
                for (const auto &[fd, connection] : m_open)
                    fds.push_back({fd, POLLIN, 0});
            }
            if (fds.empty()) {
                std::this_thread::sleep_for(20ms);
                continue;
            }
            if (::poll(fds.data(), fds.size(), 50) <= 0)
                continue;
            std::lock_guard<std::mutex> guard(m_mutex);
            for (const auto &p : fds) {
                if (!(p.revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                const ssize_t n = ::recv(p.fd, buffer, sizeof buffer, MSG_DONTWAIT);
                if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
                    m_open.erase(p.fd);
                    ++m_ended;
                }
            }
        }
    }

    std::string m_host;
    int m_port;
    mutable std::mutex m_mutex;
    std::map<int, std::unique_ptr<RawConnection>> m_open;
    std::atomic<size_t> m_ended{0};
    std::atomic<bool> m_stop{false};
    std::thread m_reader;
};

} // namespace quorvi::test
