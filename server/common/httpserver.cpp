#include "httpserver.h"

#include "http.h"
#include "requestreader.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <set>
#include <stdexcept>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace quorvi::server {

using Clock = std::chrono::steady_clock;

struct HttpExchange {
    std::uint64_t connection = 0;
    int fd = -1;
    std::string request;
    bool keepAlive = true;
    std::string remoteAddr;
    int remotePort = 0;
    std::string localAddr;
    int localPort = 0;

    std::string response;
    // How much of the response the worker sent itself.
    std::size_t sent = 0;
    bool close = false;
    std::shared_ptr<ResponseStream> stream;

    // For a direct route: its handler and the request, already taken apart (then `request` is
    // empty).
    const httplib::Server::Handler *direct = nullptr;
    httplib::Request parsed;

    // The event thread stopped watching the connection when it handed the request over: the
    // worker may read the next request itself, and the event thread takes the connection back
    // when the exchange completes.
    bool lent = false;
    // Bytes the worker read from a lent connection and did not answer (an unfinished, malformed
    // or pipelined request): the event thread reads on from them.
    std::string carry;
};

namespace {

thread_local HttpExchange *t_exchange = nullptr;

// What a client that sent its request whole is answered with, after a refusal, is read and thrown
// away for a moment before the socket closes: closing with unread bytes would reset the
// connection and could lose the answer on the way.
constexpr std::size_t kDrainBytes = 8u << 20;
constexpr std::chrono::milliseconds kDrainTime{2000};
// On stop, answers and streams under way get this long to finish.
constexpr std::chrono::milliseconds kStopGrace{2000};
// Requests waiting for a worker beyond this are answered 503 at once.
constexpr std::size_t kMaxQueuedRequests = 4096;
// Bytes of following requests read while one is being answered, before reading pauses.
constexpr std::size_t kMaxReadAhead = 64u << 10;
// Past the bound on unsent output, a connection is cut only when its client left more than this
// unread: small answers still go out.
constexpr std::size_t kMinOutputCut = 256u << 10;

constexpr std::uint64_t kListenId = 0;
constexpr std::uint64_t kWakeId = 1;

// The request as httplib's parser reads it, and the answer it writes, both in memory.
class ExchangeStream final : public httplib::Stream
{
public:
    explicit ExchangeStream(HttpExchange &exchange)
        : m_exchange(exchange)
    {}

    bool is_readable() const override { return m_read < m_exchange.request.size(); }
    bool is_writable() const override { return true; }
    ssize_t read(char *ptr, size_t size) override
    {
        const size_t n = std::min(size, m_exchange.request.size() - m_read);
        std::memcpy(ptr, m_exchange.request.data() + m_read, n);
        m_read += n;
        return static_cast<ssize_t>(n);
    }
    ssize_t write(const char *ptr, size_t size) override
    {
        m_exchange.response.append(ptr, size);
        return static_cast<ssize_t>(size);
    }
    void get_remote_ip_and_port(std::string &ip, int &port) const override
    {
        ip = m_exchange.remoteAddr;
        port = m_exchange.remotePort;
    }
    void get_local_ip_and_port(std::string &ip, int &port) const override
    {
        ip = m_exchange.localAddr;
        port = m_exchange.localPort;
    }
    // There is no socket behind it; httplib only compares the number against FD_SETSIZE.
    socket_t socket() const override { return INVALID_SOCKET; }

private:
    HttpExchange &m_exchange;
    size_t m_read = 0;
};

const char *reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 409:
        return "Conflict";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 400:
        return "Bad Request";
    case 408:
        return "Request Timeout";
    case 413:
        return "Payload Too Large";
    case 414:
        return "URI Too Long";
    case 415:
        return "Unsupported Media Type";
    case 417:
        return "Expectation Failed";
    case 501:
        return "Not Implemented";
    case 503:
        return "Service Unavailable";
    case 505:
        return "HTTP Version Not Supported";
    default:
        return "Error";
    }
}

std::string addressText(const sockaddr_storage &address, int &port)
{
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        const auto *in = reinterpret_cast<const sockaddr_in *>(&address);
        inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
        port = ntohs(in->sin_port);
    } else if (address.ss_family == AF_INET6) {
        const auto *in6 = reinterpret_cast<const sockaddr_in6 *>(&address);
        inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
        port = ntohs(in6->sin6_port);
    }
    return text;
}

// The key connections are counted under: the address, or an IPv6 address's /64.
std::string addressKey(const sockaddr_storage &address)
{
    if (address.ss_family == AF_INET6) {
        const auto *in6 = reinterpret_cast<const sockaddr_in6 *>(&address);
        if (!IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr))
            return std::string(reinterpret_cast<const char *>(in6->sin6_addr.s6_addr), 8);
        return std::string(reinterpret_cast<const char *>(in6->sin6_addr.s6_addr) + 12, 4);
    }
    if (address.ss_family == AF_INET) {
        const auto *in = reinterpret_cast<const sockaddr_in *>(&address);
        return std::string(reinterpret_cast<const char *>(&in->sin_addr), 4);
    }
    return {};
}

std::string hex(std::size_t value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%zx", value);
    return text;
}

} // namespace

void ResponseStream::notify()
{
    std::function<void()> notifier;
    {
        std::lock_guard<std::mutex> guard(m_notifierMutex);
        notifier = m_notifier;
    }
    if (notifier)
        notifier();
}

void ResponseStream::setNotifier(std::function<void()> notifier)
{
    std::lock_guard<std::mutex> guard(m_notifierMutex);
    m_notifier = std::move(notifier);
}

void streamResponse(httplib::Response &res, const std::string &contentType, std::shared_ptr<ResponseStream> stream)
{
    if (t_exchange == nullptr)
        throw std::logic_error("streamResponse is only for handlers that HttpServer runs");
    t_exchange->stream = std::move(stream);
    res.status = 200;
    // The provider only makes httplib write a chunked head; the body is sent by the event thread.
    res.set_chunked_content_provider(contentType, [](size_t, httplib::DataSink &) { return false; });
}

// The event thread and the workers.
class HttpServer::Reactor
{
public:
    Reactor(HttpServer &server, int listenFd);
    ~Reactor();
    Reactor(const Reactor &) = delete;
    Reactor &operator=(const Reactor &) = delete;

    void run();
    void stop();

private:
    enum class Phase { Reading, Working, Writing, Streaming, Draining };

    struct Connection {
        std::uint64_t id = 0;
        int fd = -1;
        Phase phase = Phase::Reading;
        RequestReader reader;
        std::string in;
        std::string out;
        std::size_t outOffset = 0;
        bool closeAfterWrite = false;
        bool continueSent = false;
        bool peerClosed = false;
        // Closed while a worker answers it: the socket stays open (the worker may still write
        // to it) until the answer is in, then closes.
        bool abandoned = false;
        bool streamEnded = false;
        bool keepAliveAfterStream = true;
        std::shared_ptr<ResponseStream> stream;
        Clock::time_point deadline = Clock::time_point::max();
        Clock::time_point idleSince;
        Clock::time_point requestStart;
        Clock::time_point lastProgress;
        Clock::time_point lastSent;
        std::size_t drained = 0;
        std::uint32_t events = 0;
        std::string remoteAddr;
        int remotePort = 0;
        std::string localAddr;
        int localPort = 0;
        std::string addressKey;
        // What this connection's unfinished input counts in m_heldInput, and its unsent output
        // in m_heldOutput.
        std::size_t heldInput = 0;
        std::size_t heldOutput = 0;
    };

    // Lets streams wake the event thread without outliving it.
    struct Waker {
        std::mutex mutex;
        Reactor *reactor = nullptr;
    };

    void acceptAll();
    void onEvents(Connection &c, std::uint32_t events);
    void readFrom(Connection &c);
    void advance(Connection &c);
    void dispatch(Connection &c);
    void refuse(Connection &c, int status, const std::string &message);
    void flush(Connection &c);
    void afterWritten(Connection &c);
    void drainStream(Connection &c);
    void appendChunk(Connection &c, const std::string &data);
    void closeConnection(Connection &c);
    // Closes the socket and forgets the connection: the end of every connection.
    void release(Connection &c);
    bool admits(const std::string &addressKey) const;
    // Brings the connection's share of the input total up to date; false when the total is over
    // its bound and the connection, holding an unfinished request, was refused for it.
    bool accountInput(Connection &c);
    void setInterest(Connection &c, std::uint32_t events);
    void setDeadline(Connection &c, Clock::time_point when);
    void updateDeadline(Connection &c);
    void onDeadline(Connection &c, Clock::time_point now);
    void takeCompletions();
    void beginStop();
    bool busy() const;

    void awaitAnswer(const Connection &c);
    // The request `reader` holds, as the worker takes it.
    void takeRequest(HttpExchange &exchange, const RequestReader &reader) const;
    void workerLoop();
    // Waits a moment on a lent connection for its next request; true when one arrived whole and
    // `exchange` now holds it.
    bool takeNextRequest(HttpExchange &exchange);
    void complete(std::unique_ptr<HttpExchange> exchange, bool wake);
    void wake(std::uint64_t id);
    void signal();

    HttpServer &m_server;
    const HttpServerOptions &m_options;
    int m_listenFd;
    int m_epoll = -1;
    int m_eventFd = -1;
    int m_spareFd = -1;
    std::size_t m_maxConnections;
    std::uint64_t m_nextId = 2;
    std::unordered_map<std::uint64_t, std::unique_ptr<Connection>> m_connections;
    std::unordered_map<std::string, std::size_t> m_perAddress;
    std::size_t m_heldInput = 0;
    std::size_t m_heldOutput = 0;
    std::size_t m_reserve = 1;
    std::set<std::pair<Clock::time_point, std::uint64_t>> m_deadlines;
    std::shared_ptr<Waker> m_waker;

    std::atomic<bool> m_stopRequested{false};
    bool m_stopping = false;
    Clock::time_point m_stopDeadline;

    std::mutex m_signalMutex;
    bool m_signalled = false;
    std::vector<std::unique_ptr<HttpExchange>> m_completed;
    std::vector<std::uint64_t> m_woken;
    // Connections whose client moved (sent more, or left) while a worker answers: their answer
    // wakes the event thread.
    std::unordered_set<std::uint64_t> m_awaiting;

    std::mutex m_jobsMutex;
    std::condition_variable m_jobsChanged;
    std::deque<std::unique_ptr<HttpExchange>> m_jobs;
    // Workers waiting for a job.
    int m_idleWorkers = 0;
    bool m_workersStop = false;
    std::vector<std::thread> m_workers;
};

HttpServer::Reactor::Reactor(HttpServer &server, int listenFd)
    : m_server(server)
    , m_options(server.m_options)
    , m_listenFd(listenFd)
    , m_maxConnections(server.m_options.maxConnections)
    , m_waker(std::make_shared<Waker>())
{
    m_epoll = epoll_create1(EPOLL_CLOEXEC);
    m_eventFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_epoll < 0 || m_eventFd < 0)
        throw std::runtime_error(std::string("cannot set up the event loop: ") + std::strerror(errno));
    // Streams and slow clients each hold a socket; the soft limit (often 1024) would cut the
    // server off long before memory or the hard limit does.
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur > 128)
        m_maxConnections = std::min<std::size_t>(m_maxConnections, static_cast<std::size_t>(limit.rlim_cur) - 64);
    m_spareFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    m_reserve = std::max<std::size_t>(1, m_maxConnections / 16);

    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = kListenId;
    epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_listenFd, &ev);
    ev.data.u64 = kWakeId;
    epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_eventFd, &ev);
    {
        std::lock_guard<std::mutex> guard(m_waker->mutex);
        m_waker->reactor = this;
    }
    for (int i = 0; i < std::max(1, m_options.workers); ++i)
        m_workers.emplace_back([this] { workerLoop(); });
}

HttpServer::Reactor::~Reactor()
{
    {
        std::lock_guard<std::mutex> guard(m_waker->mutex);
        m_waker->reactor = nullptr;
    }
    {
        std::lock_guard<std::mutex> guard(m_jobsMutex);
        m_workersStop = true;
    }
    m_jobsChanged.notify_all();
    for (auto &worker : m_workers)
        worker.join();
    for (auto &[id, c] : m_connections) {
        if (c->stream) {
            c->stream->setNotifier({});
            c->stream->closed();
            --m_server.m_openStreams;
        }
        ::close(c->fd);
        --m_server.m_openConnections;
    }
    m_connections.clear();
    // Answers that finished after the event loop ended: their streams still need their end.
    for (auto &exchange : m_completed) {
        if (exchange->stream)
            exchange->stream->closed();
    }
    for (auto &exchange : m_jobs) {
        if (exchange->stream)
            exchange->stream->closed();
    }
    ::close(m_eventFd);
    ::close(m_epoll);
    if (m_spareFd >= 0)
        ::close(m_spareFd);
}

void HttpServer::Reactor::signal()
{
    // Called with m_signalMutex held.
    if (!m_signalled) {
        m_signalled = true;
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(m_eventFd, &one, sizeof one);
    }
}

void HttpServer::Reactor::stop()
{
    m_stopRequested = true;
    std::lock_guard<std::mutex> guard(m_signalMutex);
    signal();
}

void HttpServer::Reactor::wake(std::uint64_t id)
{
    std::lock_guard<std::mutex> guard(m_signalMutex);
    m_woken.push_back(id);
    signal();
}

void HttpServer::Reactor::complete(std::unique_ptr<HttpExchange> exchange, bool wake)
{
    std::lock_guard<std::mutex> guard(m_signalMutex);
    if (m_awaiting.erase(exchange->connection) > 0)
        wake = true;
    m_completed.push_back(std::move(exchange));
    if (wake)
        signal();
}

void HttpServer::Reactor::awaitAnswer(const Connection &c)
{
    std::lock_guard<std::mutex> guard(m_signalMutex);
    m_awaiting.insert(c.id);
    // The answer may be in already. Asked for from the loop's reading, this pass of the loop takes
    // it; asked for while the loop settles answers (a pipelined request dispatched after the one
    // before was written), the loop would next sleep, so it is woken.
    if (!m_completed.empty())
        signal();
}

void HttpServer::Reactor::workerLoop()
{
    while (true) {
        std::unique_ptr<HttpExchange> exchange;
        {
            std::unique_lock<std::mutex> guard(m_jobsMutex);
            ++m_idleWorkers;
            m_jobsChanged.wait(guard, [this] { return m_workersStop || !m_jobs.empty(); });
            --m_idleWorkers;
            if (m_jobs.empty())
                return;
            exchange = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        do {
            m_server.process(*exchange);
            // The worker sends the answer itself: the client has it without waiting for the event
            // thread to be scheduled. That thread only needs waking when something is left for it
            // (a stream, a close, bytes the socket would not take, a lent connection to watch
            // again); otherwise it settles the connection when it next wakes, at the latest for
            // the client's next request.
            if (!exchange->stream) {
                while (exchange->sent < exchange->response.size()) {
                    const ssize_t n = ::send(exchange->fd, exchange->response.data() + exchange->sent,
                                             exchange->response.size() - exchange->sent, MSG_NOSIGNAL | MSG_DONTWAIT);
                    if (n > 0)
                        exchange->sent += static_cast<size_t>(n);
                    else if (n < 0 && errno == EINTR)
                        continue;
                    else
                        break;
                }
            }
        } while (takeNextRequest(*exchange));
        const bool wake =
            exchange->lent || exchange->stream || exchange->close || exchange->sent < exchange->response.size();
        complete(std::move(exchange), wake);
    }
}

bool HttpServer::Reactor::takeNextRequest(HttpExchange &exchange)
{
    if (!exchange.lent || exchange.stream || exchange.close || exchange.sent < exchange.response.size() ||
        m_options.lingerTime.count() <= 0 || m_stopRequested)
        return false;
    {
        // A worker that waits here is one fewer for the queue: only while others are free.
        std::lock_guard<std::mutex> guard(m_jobsMutex);
        if (!m_jobs.empty() || m_idleWorkers < 2 || m_workersStop)
            return false;
    }
    pollfd waiting{exchange.fd, POLLIN, 0};
    const timespec linger{0, static_cast<long>(std::chrono::nanoseconds(m_options.lingerTime).count())};
    int ready = 0;
    do {
        ready = ::ppoll(&waiting, 1, &linger, nullptr);
    } while (ready < 0 && errno == EINTR);
    // Leaving, errors and time-outs are the event thread's to see once it watches again.
    if (ready <= 0 || (waiting.revents & POLLIN) == 0 || m_stopRequested)
        return false;
    char buffer[16384];
    const ssize_t n = ::recv(exchange.fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n <= 0)
        return false;
    const std::string_view received(buffer, static_cast<std::size_t>(n));
    RequestReader reader;
    // Only a request that came whole, and nothing after it, is answered here; anything else
    // (a request still arriving, a malformed one, pipelined ones) goes back to the event thread
    // as it was read, which applies its deadlines, limits and refusals as usual.
    if (reader.feed(received) != received.size() || reader.state() != RequestReader::State::Complete) {
        exchange.carry.assign(received);
        return false;
    }
    takeRequest(exchange, reader);
    exchange.keepAlive = reader.keepAlive();
    exchange.response.clear();
    exchange.sent = 0;
    return true;
}

void HttpServer::Reactor::takeRequest(HttpExchange &exchange, const RequestReader &reader) const
{
    exchange.direct = m_server.directRoute(reader.method(), reader.target());
    if (!exchange.direct) {
        exchange.request = reader.normalized();
        return;
    }
    exchange.request.clear();
    httplib::Request &req = exchange.parsed;
    req = httplib::Request();
    req.method = reader.method();
    req.target = reader.target();
    req.path = reader.target();
    req.version = reader.version();
    for (const auto &[name, value] : reader.headers())
        if (!RequestReader::isFraming(name))
            req.headers.emplace(name, value);
    req.headers.emplace("Content-Length", std::to_string(reader.body().size()));
    req.body = reader.body();
    req.remote_addr = exchange.remoteAddr;
    req.remote_port = exchange.remotePort;
    req.local_addr = exchange.localAddr;
    req.local_port = exchange.localPort;
}

void HttpServer::Reactor::run()
{
    std::vector<epoll_event> events(256);
    while (true) {
        if (m_stopRequested && !m_stopping)
            beginStop();
        const auto now = Clock::now();
        if (m_stopping && (!busy() || now >= m_stopDeadline))
            break;
        int timeout = 1000;
        if (!m_deadlines.empty()) {
            const auto until =
                std::chrono::duration_cast<std::chrono::milliseconds>(m_deadlines.begin()->first - now).count() + 1;
            timeout = static_cast<int>(std::clamp<long long>(until, 0, 1000));
        }
        if (m_stopping)
            timeout = std::min(timeout, 50);
        const int n = epoll_wait(m_epoll, events.data(), static_cast<int>(events.size()), timeout);
        if (n < 0 && errno != EINTR)
            break;
        for (int i = 0; i < n; ++i) {
            const std::uint64_t id = events[size_t(i)].data.u64;
            if (id == kListenId) {
                acceptAll();
            } else if (id == kWakeId) {
                std::uint64_t value = 0;
                [[maybe_unused]] const auto read = ::read(m_eventFd, &value, sizeof value);
            } else if (const auto it = m_connections.find(id); it != m_connections.end()) {
                onEvents(*it->second, events[size_t(i)].events);
            }
        }
        takeCompletions();
        const auto after = Clock::now();
        while (!m_deadlines.empty() && m_deadlines.begin()->first <= after) {
            const auto id = m_deadlines.begin()->second;
            m_deadlines.erase(m_deadlines.begin());
            if (const auto it = m_connections.find(id); it != m_connections.end()) {
                it->second->deadline = Clock::time_point::max();
                onDeadline(*it->second, after);
            }
        }
    }
    // Whatever is left is closed by the destructor.
}

bool HttpServer::Reactor::busy() const
{
    for (const auto &[id, c] : m_connections) {
        if (c->phase == Phase::Working || c->phase == Phase::Writing || c->phase == Phase::Streaming)
            return true;
    }
    return false;
}

void HttpServer::Reactor::beginStop()
{
    m_stopping = true;
    m_stopDeadline = Clock::now() + kStopGrace;
    epoll_ctl(m_epoll, EPOLL_CTL_DEL, m_listenFd, nullptr);
    std::vector<Connection *> idle;
    for (auto &[id, c] : m_connections) {
        if (c->phase == Phase::Reading || c->phase == Phase::Draining)
            idle.push_back(c.get());
    }
    for (auto *c : idle)
        closeConnection(*c);
}

void HttpServer::Reactor::acceptAll()
{
    for (int i = 0; i < 64 && !m_stopping; ++i) {
        sockaddr_storage remote{};
        socklen_t length = sizeof remote;
        const int fd =
            accept4(m_listenFd, reinterpret_cast<sockaddr *>(&remote), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if ((errno == EMFILE || errno == ENFILE) && m_spareFd >= 0) {
                // Out of descriptors: take the waiting connection with the spare one and close it,
                // or it would stay in the queue and wake this loop forever.
                ::close(m_spareFd);
                const int refused = accept(m_listenFd, nullptr, nullptr);
                if (refused >= 0)
                    ::close(refused);
                m_spareFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
                continue;
            }
            return;
        }
        auto key = addressKey(remote);
        if (!admits(key)) {
            ::close(fd);
            continue;
        }
        const int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        auto c = std::make_unique<Connection>();
        c->id = m_nextId++;
        c->fd = fd;
        c->remoteAddr = addressText(remote, c->remotePort);
        sockaddr_storage local{};
        socklen_t localLength = sizeof local;
        if (getsockname(fd, reinterpret_cast<sockaddr *>(&local), &localLength) == 0)
            c->localAddr = addressText(local, c->localPort);
        c->idleSince = Clock::now();
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u64 = c->id;
        if (epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &ev) != 0) {
            ::close(fd);
            continue;
        }
        c->events = EPOLLIN;
        c->addressKey = std::move(key);
        ++m_perAddress[c->addressKey];
        auto &ref = *c;
        m_connections.emplace(c->id, std::move(c));
        ++m_server.m_openConnections;
        updateDeadline(ref);
    }
}

bool HttpServer::Reactor::admits(const std::string &addressKey) const
{
    const std::size_t open = m_connections.size();
    if (open >= m_maxConnections)
        return false;
    const auto it = m_perAddress.find(addressKey);
    const std::size_t held = it == m_perAddress.end() ? 0 : it->second;
    if (held >= m_options.maxConnectionsPerAddress)
        return false;
    return open + m_reserve < m_maxConnections || held < m_options.reserveForAddressesBelow;
}

bool HttpServer::Reactor::accountInput(Connection &c)
{
    const bool reading = c.phase == Phase::Reading;
    // A connection between requests keeps no read buffer of the size its last request needed.
    if (c.in.empty() && c.in.capacity() > 4096)
        std::string().swap(c.in);
    const std::size_t held = reading ? c.in.capacity() + c.reader.heldBytes() : 0;
    m_heldInput = m_heldInput - c.heldInput + held;
    c.heldInput = held;
    if (!reading || m_heldInput <= m_options.maxUnreadInput || !c.reader.started())
        return true;
    // Over the bound: this unfinished request goes, and with it what it holds. Those that
    // arrive whole are untouched.
    const std::uint64_t id = c.id;
    refuse(c, 503, "The server holds too many unfinished requests; try again shortly.");
    if (m_connections.contains(id)) {
        c.reader.reset();
        std::string().swap(c.in);
        m_heldInput -= c.heldInput;
        c.heldInput = 0;
    }
    return false;
}

void HttpServer::Reactor::release(Connection &c)
{
    m_heldInput -= c.heldInput;
    c.heldInput = 0;
    m_heldOutput -= c.heldOutput;
    c.heldOutput = 0;
    ::close(c.fd);
    if (const auto it = m_perAddress.find(c.addressKey); it != m_perAddress.end() && --it->second == 0)
        m_perAddress.erase(it);
    --m_server.m_openConnections;
    m_connections.erase(c.id);
}

void HttpServer::Reactor::setInterest(Connection &c, std::uint32_t events)
{
    if (c.events == events)
        return;
    epoll_event ev{};
    ev.events = events;
    ev.data.u64 = c.id;
    epoll_ctl(m_epoll, EPOLL_CTL_MOD, c.fd, &ev);
    c.events = events;
}

void HttpServer::Reactor::setDeadline(Connection &c, Clock::time_point when)
{
    if (c.deadline == when)
        return;
    if (c.deadline != Clock::time_point::max())
        m_deadlines.erase({c.deadline, c.id});
    c.deadline = when;
    if (when != Clock::time_point::max())
        m_deadlines.insert({when, c.id});
}

void HttpServer::Reactor::updateDeadline(Connection &c)
{
    const bool pending = c.outOffset < c.out.size();
    switch (c.phase) {
    case Phase::Reading:
        setDeadline(c, c.reader.started() ? c.requestStart + m_options.requestTimeout
                                          : c.idleSince + m_options.idleTimeout);
        break;
    case Phase::Working:
        setDeadline(c, Clock::time_point::max());
        break;
    case Phase::Writing:
        setDeadline(c, c.lastProgress + m_options.writeTimeout);
        break;
    case Phase::Streaming: {
        auto when = Clock::time_point::max();
        if (pending)
            when = c.lastProgress + m_options.writeTimeout;
        else if (!c.streamEnded && c.stream && c.stream->heartbeatInterval().count() > 0)
            when = c.lastSent + c.stream->heartbeatInterval();
        setDeadline(c, when);
        break;
    }
    case Phase::Draining:
        break;
    }
}

void HttpServer::Reactor::onDeadline(Connection &c, Clock::time_point now)
{
    switch (c.phase) {
    case Phase::Reading:
        if (c.reader.started() && c.out.empty())
            refuse(c, 408, "The request did not arrive in time.");
        else
            closeConnection(c);
        return;
    case Phase::Streaming:
        if (c.outOffset < c.out.size()) {
            closeConnection(c);
            return;
        }
        appendChunk(c, c.stream->heartbeat());
        c.lastSent = now;
        flush(c);
        return;
    case Phase::Working:
        return;
    case Phase::Writing:
    case Phase::Draining:
        closeConnection(c);
        return;
    }
}

void HttpServer::Reactor::onEvents(Connection &c, std::uint32_t events)
{
    const std::uint64_t id = c.id;
    if (events & (EPOLLERR | EPOLLHUP)) {
        closeConnection(c);
        return;
    }
    if (events & EPOLLIN)
        readFrom(c);
    if (!m_connections.contains(id))
        return;
    if ((events & EPOLLOUT) && (c.phase == Phase::Writing || c.phase == Phase::Streaming))
        flush(c);
}

void HttpServer::Reactor::readFrom(Connection &c)
{
    char buffer[65536];
    const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
    if (n < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            closeConnection(c);
        return;
    }
    if (n == 0) {
        c.peerClosed = true;
        if (c.phase == Phase::Reading) {
            advance(c);
            return;
        }
        if (c.phase == Phase::Working) {
            // Half closed: the answer still goes out, then the connection closes.
            setInterest(c, 0);
            awaitAnswer(c);
            return;
        }
        // A stream's client that leaves, or a refused client done sending.
        closeConnection(c);
        return;
    }
    switch (c.phase) {
    case Phase::Reading: {
        c.in.append(buffer, static_cast<size_t>(n));
        const std::uint64_t id = c.id;
        advance(c);
        if (m_connections.contains(id))
            accountInput(c);
        break;
    }
    case Phase::Draining:
        c.drained += static_cast<size_t>(n);
        if (c.drained > kDrainBytes)
            closeConnection(c);
        break;
    case Phase::Streaming:
        // Nothing is expected from a stream's client; its bytes are dropped.
        break;
    case Phase::Working:
        c.in.append(buffer, static_cast<size_t>(n));
        if (c.in.size() > kMaxReadAhead)
            setInterest(c, 0);
        awaitAnswer(c);
        break;
    case Phase::Writing:
        break;
    }
}

void HttpServer::Reactor::advance(Connection &c)
{
    while (c.phase == Phase::Reading) {
        const bool wasStarted = c.reader.started();
        const auto used = c.reader.feed(c.in);
        c.in.erase(0, used);
        if (!wasStarted && c.reader.started())
            c.requestStart = Clock::now();
        switch (c.reader.state()) {
        case RequestReader::State::Complete:
            dispatch(c);
            return;
        case RequestReader::State::Failed:
            refuse(c, c.reader.errorStatus(), c.reader.errorMessage());
            return;
        case RequestReader::State::Head:
        case RequestReader::State::Body:
            break;
        }
        if (c.reader.expectsContinue() && !c.continueSent) {
            c.continueSent = true;
            c.out += "HTTP/1.1 100 Continue\r\n\r\n";
            // Sent from the reading phase: the rest of the request follows it.
            while (c.outOffset < c.out.size()) {
                const ssize_t n = ::send(c.fd, c.out.data() + c.outOffset, c.out.size() - c.outOffset, MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                c.outOffset += static_cast<size_t>(n);
            }
            c.out.clear();
            c.outOffset = 0;
        }
        if (c.peerClosed) {
            // The client stopped sending before its request was whole.
            closeConnection(c);
            return;
        }
        updateDeadline(c);
        return;
    }
}

void HttpServer::Reactor::dispatch(Connection &c)
{
    auto exchange = std::make_unique<HttpExchange>();
    exchange->connection = c.id;
    exchange->fd = c.fd;
    exchange->keepAlive = c.reader.keepAlive() && !c.peerClosed;
    exchange->remoteAddr = c.remoteAddr;
    exchange->remotePort = c.remotePort;
    exchange->localAddr = c.localAddr;
    exchange->localPort = c.localPort;
    takeRequest(*exchange, c.reader);
    // Nothing read ahead and the client still there: the worker may take the next request itself,
    // so the event thread stops reading the connection until it has it back.
    exchange->lent = c.in.empty() && !c.peerClosed && m_options.lingerTime.count() > 0;
    const bool lent = exchange->lent;
    bool queued = false;
    {
        std::lock_guard<std::mutex> guard(m_jobsMutex);
        if (m_jobs.size() < kMaxQueuedRequests) {
            m_jobs.push_back(std::move(exchange));
            queued = true;
        }
    }
    if (!queued) {
        refuse(c, 503, "The server is busy; try again shortly.");
        return;
    }
    m_jobsChanged.notify_one();
    c.phase = Phase::Working;
    accountInput(c);
    c.continueSent = false;
    // The next request may already be here (pipelined in the same write): no new input will wake
    // this thread for it, so the answer must.
    if (!c.in.empty())
        awaitAnswer(c);
    // Unless lent, reading stays armed: a following request is read ahead, and the client's
    // leaving is seen.
    setInterest(c, c.peerClosed || lent ? 0u : std::uint32_t{EPOLLIN});
    updateDeadline(c);
}

void HttpServer::Reactor::refuse(Connection &c, int status, const std::string &message)
{
    const std::string method = c.reader.method().empty() ? "-" : c.reader.method();
    const std::string path = c.reader.method().empty() ? "-" : c.reader.path();
    const std::string body = dumpJson(statusBody(status, message));
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reasonPhrase(status) + "\r\n";
    head += "Content-Type: application/json; charset=utf-8\r\n";
    if (status == 415)
        head += "Accept-Encoding: identity\r\n";
    head += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    c.out += head + body;
    logRequest(method, path, status, std::nullopt);
    c.phase = Phase::Writing;
    c.closeAfterWrite = true;
    c.lastProgress = Clock::now();
    flush(c);
}

void HttpServer::Reactor::flush(Connection &c)
{
    while (c.outOffset < c.out.size()) {
        const ssize_t n = ::send(c.fd, c.out.data() + c.outOffset, c.out.size() - c.outOffset, MSG_NOSIGNAL);
        if (n > 0) {
            c.outOffset += static_cast<size_t>(n);
            c.lastProgress = Clock::now();
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            break;
        }
        if (n < 0 && errno == EINTR)
            continue;
        closeConnection(c);
        return;
    }
    if (c.outOffset < c.out.size()) {
        // Keep what was sent from piling up in front of what was not.
        if (c.outOffset > (1u << 20)) {
            c.out.erase(0, c.outOffset);
            c.out.shrink_to_fit();
            c.outOffset = 0;
        }
        const std::size_t pending = c.out.size() - c.outOffset;
        // What the buffer takes, not only what is left to send: that is the memory it holds.
        m_heldOutput = m_heldOutput - c.heldOutput + c.out.capacity();
        c.heldOutput = c.out.capacity();
        if (m_heldOutput > m_options.maxUnsentOutput && pending > kMinOutputCut) {
            closeConnection(c);
            return;
        }
        setInterest(c, c.phase == Phase::Streaming ? (EPOLLIN | EPOLLOUT) : EPOLLOUT);
        updateDeadline(c);
        return;
    }
    // A long-lived stream keeps no buffer the size of the largest backlog it ever had.
    if (c.out.capacity() > kMaxReadAhead)
        std::string().swap(c.out);
    else
        c.out.clear();
    c.outOffset = 0;
    m_heldOutput -= c.heldOutput;
    c.heldOutput = 0;
    afterWritten(c);
}

void HttpServer::Reactor::afterWritten(Connection &c)
{
    if (c.phase == Phase::Streaming) {
        if (!c.streamEnded) {
            setInterest(c, EPOLLIN);
            updateDeadline(c);
            return;
        }
        c.stream->setNotifier({});
        c.stream->closed();
        c.stream.reset();
        --m_server.m_openStreams;
        if (!c.keepAliveAfterStream || m_stopping) {
            closeConnection(c);
            return;
        }
    } else if (c.phase != Phase::Writing) {
        return;
    }
    if (c.closeAfterWrite) {
        if (c.reader.state() != RequestReader::State::Complete && !c.peerClosed) {
            // The client may still be sending the request that was refused: read and drop it
            // for a moment, so closing does not reset the answer away.
            ::shutdown(c.fd, SHUT_WR);
            c.phase = Phase::Draining;
            setInterest(c, EPOLLIN);
            setDeadline(c, Clock::now() + kDrainTime);
            return;
        }
        closeConnection(c);
        return;
    }
    if (m_stopping) {
        closeConnection(c);
        return;
    }
    c.phase = Phase::Reading;
    c.reader.reset();
    c.idleSince = Clock::now();
    setInterest(c, c.peerClosed ? 0u : std::uint32_t{EPOLLIN});
    if (!c.in.empty() || c.peerClosed) {
        advance(c);
        return;
    }
    updateDeadline(c);
}

void HttpServer::Reactor::appendChunk(Connection &c, const std::string &data)
{
    if (data.empty())
        return;
    c.out += hex(data.size());
    c.out += "\r\n";
    c.out += data;
    c.out += "\r\n";
}

void HttpServer::Reactor::drainStream(Connection &c)
{
    std::string data;
    const bool more = c.stream->drain(data);
    if (!data.empty()) {
        appendChunk(c, data);
        c.lastSent = Clock::now();
    }
    if (!more) {
        c.out += "0\r\n\r\n";
        c.streamEnded = true;
    }
    if (c.out.size() - c.outOffset > m_options.maxStreamBacklog) {
        closeConnection(c);
        return;
    }
    flush(c);
}

void HttpServer::Reactor::takeCompletions()
{
    std::vector<std::unique_ptr<HttpExchange>> completed;
    std::vector<std::uint64_t> woken;
    {
        std::lock_guard<std::mutex> guard(m_signalMutex);
        completed.swap(m_completed);
        woken.swap(m_woken);
        m_signalled = false;
        for (const auto &exchange : completed)
            m_awaiting.erase(exchange->connection);
    }
    for (auto &exchange : completed) {
        const auto it = m_connections.find(exchange->connection);
        if (it == m_connections.end() || it->second->phase != Phase::Working || it->second->abandoned) {
            if (exchange->stream)
                exchange->stream->closed();
            if (it != m_connections.end() && it->second->abandoned)
                release(*it->second);
            continue;
        }
        Connection &c = *it->second;
        // What the worker read of a lent connection and left: the connection's next bytes.
        c.in.append(exchange->carry);
        c.out.append(exchange->response, exchange->sent);
        c.lastProgress = Clock::now();
        if (exchange->stream) {
            c.phase = Phase::Streaming;
            c.stream = std::move(exchange->stream);
            c.streamEnded = false;
            c.keepAliveAfterStream = !exchange->close;
            c.lastSent = c.lastProgress;
            ++m_server.m_openStreams;
            const std::uint64_t id = c.id;
            std::weak_ptr<Waker> waker = m_waker;
            c.stream->setNotifier([waker, id] {
                if (const auto strong = waker.lock()) {
                    std::lock_guard<std::mutex> guard(strong->mutex);
                    if (strong->reactor)
                        strong->reactor->wake(id);
                }
            });
            drainStream(c);
        } else {
            c.phase = Phase::Writing;
            c.closeAfterWrite = exchange->close;
            const std::uint64_t id = c.id;
            flush(c);
            // Bytes carried back count like any read.
            if (!exchange->carry.empty() && m_connections.contains(id))
                accountInput(c);
        }
    }
    for (const auto id : woken) {
        const auto it = m_connections.find(id);
        if (it != m_connections.end() && it->second->phase == Phase::Streaming && !it->second->streamEnded)
            drainStream(*it->second);
    }
}

void HttpServer::Reactor::closeConnection(Connection &c)
{
    setDeadline(c, Clock::time_point::max());
    epoll_ctl(m_epoll, EPOLL_CTL_DEL, c.fd, nullptr);
    if (c.phase == Phase::Working) {
        c.abandoned = true;
        return;
    }
    if (c.stream) {
        c.stream->setNotifier({});
        c.stream->closed();
        c.stream.reset();
        --m_server.m_openStreams;
    }
    release(c);
}

HttpServer::HttpServer(HttpServerOptions options)
    : m_options(options)
{
    keep_alive_timeout_sec_ =
        std::max<time_t>(1, std::chrono::duration_cast<std::chrono::seconds>(m_options.idleTimeout).count());
    keep_alive_max_count_ = 1000000;
}

HttpServer::~HttpServer()
{
    stop();
    if (m_listenFd >= 0)
        ::close(m_listenFd);
}

int HttpServer::bindTo(const std::string &host, int port)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo *found = nullptr;
    const std::string service = std::to_string(port);
    if (getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0)
        return -1;
    int fd = -1;
    for (auto *a = found; a != nullptr && fd < 0; a = a->ai_next) {
        fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0)
            continue;
        const int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (::bind(fd, a->ai_addr, a->ai_addrlen) != 0 || ::listen(fd, 1024) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(found);
    if (fd < 0)
        return -1;
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    getsockname(fd, reinterpret_cast<sockaddr *>(&bound), &length);
    int boundPort = -1;
    addressText(bound, boundPort);
    if (m_listenFd >= 0)
        ::close(m_listenFd);
    m_listenFd = fd;
    return boundPort;
}

bool HttpServer::run()
{
    if (m_listenFd < 0)
        return false;
    {
        std::lock_guard<std::mutex> guard(m_runMutex);
        if (m_stopRequested)
            return true;
        m_reactor = std::make_unique<Reactor>(*this, m_listenFd);
    }
    m_reactor->run();
    std::lock_guard<std::mutex> guard(m_runMutex);
    m_reactor.reset();
    return true;
}

void HttpServer::stop()
{
    std::lock_guard<std::mutex> guard(m_runMutex);
    m_stopRequested = true;
    if (m_reactor)
        m_reactor->stop();
}

void HttpServer::serveDirectly(std::string method, std::string target, httplib::Server::Handler handler)
{
    m_direct.push_back({std::move(method), std::move(target), std::move(handler)});
}

const httplib::Server::Handler *HttpServer::directRoute(std::string_view method, std::string_view target) const
{
    for (const auto &route : m_direct)
        if (route.method == method && route.target == target)
            return &route.handler;
    return nullptr;
}

void HttpServer::processDirectly(HttpExchange &exchange)
{
    const httplib::Request &req = exchange.parsed;
    httplib::Response res;
    if (!m_hooks.preRouting || m_hooks.preRouting(req, res) != HandlerResponse::Handled) {
        try {
            (*exchange.direct)(req, res);
        } catch (...) {
            res = httplib::Response();
            if (m_hooks.onException)
                m_hooks.onException(req, res, std::current_exception());
            else
                res.status = 500;
        }
    }
    if (res.status == -1)
        res.status = 200;
    if (res.status >= 400 && m_hooks.onError)
        m_hooks.onError(req, res);
    // The head httplib writes: its headers in their order, case aside.
    if (exchange.keepAlive)
        res.set_header("Keep-Alive", "timeout=" + std::to_string(keep_alive_timeout_sec_) +
                                         ", max=" + std::to_string(keep_alive_max_count_));
    else
        res.set_header("Connection", "close");
    if (!res.has_header("Content-Type") && !res.body.empty())
        res.set_header("Content-Type", "text/plain");
    res.headers.erase("Content-Length");
    res.set_header("Content-Length", std::to_string(res.body.size()));
    std::string &out = exchange.response;
    out = "HTTP/1.1 " + std::to_string(res.status) + " " + reasonPhrase(res.status) + "\r\n";
    for (const auto &[name, value] : res.headers) {
        out += name;
        out += ": ";
        out += value;
        out += "\r\n";
    }
    out += "\r\n";
    out += res.body;
    if (m_hooks.logger)
        m_hooks.logger(req, res);
    exchange.close = !exchange.keepAlive;
}

void HttpServer::process(HttpExchange &exchange)
{
    if (exchange.direct) {
        processDirectly(exchange);
        return;
    }
    ExchangeStream stream(exchange);
    t_exchange = &exchange;
    bool connectionClosed = false;
    const bool ok = process_request(stream, !exchange.keepAlive, connectionClosed, nullptr);
    t_exchange = nullptr;
    const bool closeAfter = connectionClosed || !exchange.keepAlive;
    if (exchange.stream) {
        // Only an answer that went out as a chunked 200 hands its body to the stream; a handler
        // that failed after choosing to stream answered with an error instead.
        const auto headEnd = exchange.response.find("\r\n\r\n");
        const std::string head = exchange.response.substr(0, headEnd);
        if (headEnd == std::string::npos || head.rfind("HTTP/1.1 200 ", 0) != 0 ||
            head.find("\r\nTransfer-Encoding: chunked") == std::string::npos) {
            exchange.stream->closed();
            exchange.stream.reset();
        } else {
            exchange.response.resize(headEnd + 4);
        }
    }
    exchange.close = closeAfter || (!ok && !exchange.stream);
}

} // namespace quorvi::server
