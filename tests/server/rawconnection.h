#pragma once

// Plain TCP connections to a server under test, for what an HTTP client library will not send:
// requests split at chosen bytes, bodies that trickle in or never end, pipelined requests, and
// many connections held open at once. Also the server's resident memory, and a gzip bomb.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quorvi::test {

using namespace std::chrono_literals;

struct RawResponse {
    int status = 0;
    std::string head;
    std::string body;
};

class RawConnection
{
public:
    // `source`: the local address to connect from (any loopback address on Linux), to be a
    // client of another address.
    RawConnection(const std::string &host, int port, const std::string &source = {})
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_fd < 0)
            throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
        if (!source.empty()) {
            sockaddr_in local{};
            local.sin_family = AF_INET;
            inet_pton(AF_INET, source.c_str(), &local.sin_addr);
            if (::bind(m_fd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0) {
                const std::string why = std::strerror(errno);
                ::close(m_fd);
                throw std::runtime_error("bind " + source + ": " + why);
            }
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, host.c_str(), &address.sin_addr);
        if (::connect(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
            const std::string why = std::strerror(errno);
            ::close(m_fd);
            throw std::runtime_error("connect: " + why);
        }
        const int on = 1;
        setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    ~RawConnection()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    RawConnection(const RawConnection &) = delete;
    RawConnection &operator=(const RawConnection &) = delete;

    int fd() const { return m_fd; }

    // false once the server no longer takes bytes (it closed or reset the connection).
    bool send(std::string_view data)
    {
        while (!data.empty()) {
            const ssize_t n = ::send(m_fd, data.data(), data.size(), MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            data.remove_prefix(static_cast<size_t>(n));
        }
        return true;
    }

    void shutdownWrite() { ::shutdown(m_fd, SHUT_WR); }

    // Whether bytes (or the end) can be read within `timeout`.
    bool readable(std::chrono::milliseconds timeout) const
    {
        if (!m_buffer.empty())
            return true;
        pollfd p{m_fd, POLLIN, 0};
        return ::poll(&p, 1, static_cast<int>(timeout.count())) > 0;
    }

    // Everything until the server closes the connection, or what came within `timeout`.
    std::string readAll(std::chrono::milliseconds timeout = 20s)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        std::string out = std::exchange(m_buffer, {});
        while (fill(deadline)) {
            out += m_buffer;
            m_buffer.clear();
        }
        return out;
    }

    // What arrives within `timeout` in one read (empty at the end of the stream or on time-out).
    std::string readSome(std::chrono::milliseconds timeout)
    {
        if (m_buffer.empty())
            fill(std::chrono::steady_clock::now() + timeout);
        return std::exchange(m_buffer, {});
    }

    // One response: head, then a Content-Length body or a chunked one decoded to its end.
    std::optional<RawResponse> readResponse(std::chrono::milliseconds timeout = 20s)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        size_t headEnd;
        while ((headEnd = m_buffer.find("\r\n\r\n")) == std::string::npos) {
            if (!fill(deadline))
                return std::nullopt;
        }
        RawResponse response;
        response.head = m_buffer.substr(0, headEnd);
        m_buffer.erase(0, headEnd + 4);
        if (response.head.size() < 12)
            return std::nullopt;
        response.status = std::stoi(response.head.substr(9, 3));
        if (response.status == 100)
            return readResponse(
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
        if (header(response.head, "transfer-encoding") == "chunked") {
            while (true) {
                size_t lineEnd;
                while ((lineEnd = m_buffer.find("\r\n")) == std::string::npos) {
                    if (!fill(deadline))
                        return std::nullopt;
                }
                const size_t size = std::stoul(m_buffer.substr(0, lineEnd), nullptr, 16);
                while (m_buffer.size() < lineEnd + 2 + size + 2) {
                    if (!fill(deadline))
                        return std::nullopt;
                }
                response.body += m_buffer.substr(lineEnd + 2, size);
                m_buffer.erase(0, lineEnd + 2 + size + 2);
                if (size == 0)
                    return response;
            }
        }
        const std::string length = header(response.head, "content-length");
        const size_t size = length.empty() ? 0 : std::stoul(length);
        while (m_buffer.size() < size) {
            if (!fill(deadline))
                return std::nullopt;
        }
        response.body = m_buffer.substr(0, size);
        m_buffer.erase(0, size);
        return response;
    }

    // Whether the server closed the connection within `timeout` (bytes before the end are
    // dropped).
    bool closedByServer(std::chrono::milliseconds timeout)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (fill(deadline))
            m_buffer.clear();
        return m_closed;
    }

    // The value of a header in a response head, lower-cased name, or empty.
    static std::string header(const std::string &head, const std::string &name)
    {
        size_t start = head.find("\r\n");
        while (start != std::string::npos && start + 2 < head.size()) {
            const size_t end = head.find("\r\n", start + 2);
            const std::string line = head.substr(start + 2, end == std::string::npos ? end : end - start - 2);
            const size_t colon = line.find(':');
            std::string key = line.substr(0, colon);
            for (char &c : key)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (colon != std::string::npos && key == name) {
                std::string value = line.substr(colon + 1);
                while (!value.empty() && value.front() == ' ')
                    value.erase(value.begin());
                return value;
            }
            start = end;
        }
        return {};
    }

private:
    // Reads more into the buffer; false at the end of the stream or the deadline.
    bool fill(std::chrono::steady_clock::time_point deadline)
    {
        if (m_closed)
            return false;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(std::max<long long>(left.count(), 0))) <= 0)
            return false;
        char chunk[65536];
        const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
        if (n <= 0) {
            m_closed = true;
            return false;
        }
        m_buffer.append(chunk, static_cast<size_t>(n));
        return true;
    }

    int m_fd = -1;
    std::string m_buffer;
    bool m_closed = false;
};

// A whole request: method and path, the headers given, and a Content-Length body.
inline std::string rawRequest(const std::string &method, const std::string &path, const std::string &body = {},
                              const std::vector<std::string> &headers = {})
{
    std::string out = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (const auto &h : headers)
        out += h + "\r\n";
    if (!body.empty() || method == "POST" || method == "PATCH")
        out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return out + "\r\n" + body;
}

// The resident memory of a process in KiB, -1 if unknown.
inline long residentKib(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    }
    return -1;
}

// Many connections are held at once; the usual soft limit of 1024 descriptors is too few.
inline void raiseDescriptorLimit()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// A gzip body that inflates to `mebibytes` MiB of zero bytes, about a thousandth of that on the
// wire. Built from one compressed MiB repeated (each ends with a full flush, so it stands alone),
// so making it costs no more than compressing that MiB.
inline std::string gzipBomb(size_t mebibytes)
{
    const std::string zeros(1 << 20, '\0');
    z_stream z{};
    if (deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_RLE) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    std::vector<unsigned char> buffer(1 << 16);
    std::string segment;
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(zeros.data()));
    z.avail_in = static_cast<uInt>(zeros.size());
    do {
        z.next_out = buffer.data();
        z.avail_out = static_cast<uInt>(buffer.size());
        deflate(&z, Z_FULL_FLUSH);
        segment.append(reinterpret_cast<char *>(buffer.data()), buffer.size() - z.avail_out);
    } while (z.avail_out == 0);
    std::string last;
    int rc = Z_OK;
    do {
        z.next_out = buffer.data();
        z.avail_out = static_cast<uInt>(buffer.size());
        rc = deflate(&z, Z_FINISH);
        last.append(reinterpret_cast<char *>(buffer.data()), buffer.size() - z.avail_out);
    } while (rc != Z_STREAM_END);
    deflateEnd(&z);

    const uLong oneCrc = crc32(0, reinterpret_cast<const Bytef *>(zeros.data()), static_cast<uInt>(zeros.size()));
    uLong crc = 0;
    for (size_t i = 0; i < mebibytes; ++i)
        crc = crc32_combine(crc, oneCrc, static_cast<z_off_t>(zeros.size()));
    const auto le32 = [](uint32_t value) {
        std::string out(4, '\0');
        for (int i = 0; i < 4; ++i)
            out[size_t(i)] = static_cast<char>((value >> (8 * i)) & 0xff);
        return out;
    };
    std::string out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03", 10);
    out.reserve(10 + segment.size() * mebibytes + last.size() + 8);
    for (size_t i = 0; i < mebibytes; ++i)
        out += segment;
    out += last;
    out += le32(static_cast<uint32_t>(crc));
    out += le32(static_cast<uint32_t>((mebibytes << 20) & 0xffffffffu));
    return out;
}

} // namespace quorvi::test
