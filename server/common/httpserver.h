#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace quorvi::server {

struct HttpExchange;

struct HttpServerOptions {
    // Threads that run handlers. Nothing else holds one: reading requests, writing answers and
    // feeding open streams happen on the one event thread.
    int workers = 16;
    // After answering, a worker waits this long on the connection for its next request and, when
    // it comes whole, answers it too, while at least two other workers are free: a client asking
    // one thing after another (a reader's lookups) then wakes one thread per request instead of
    // the event thread and then a worker. Zero hands every connection back at once.
    std::chrono::microseconds lingerTime{2000};
    // A request must arrive whole this long after its first byte, however it trickles.
    std::chrono::milliseconds requestTimeout{10000};
    // How long a connection may wait for its next request (its first one included).
    std::chrono::milliseconds idleTimeout{30000};
    // An answer or a stream with bytes waiting that the client takes none of for this long is cut.
    std::chrono::milliseconds writeTimeout{30000};
    // Connections beyond this are closed as they arrive.
    std::size_t maxConnections = 16384;
    // Connections one client address may hold (IPv6 addresses count by their /64, which one
    // host usually has whole); more from it are closed as they arrive.
    std::size_t maxConnectionsPerAddress = 1024;
    // The last sixteenth of the slots is kept for addresses holding fewer than this many, so a
    // client that takes all it may still leaves a way in for others.
    std::size_t reserveForAddressesBelow = 8;
    // A stream whose client reads slower than it is fed is cut once this much waits for it.
    std::size_t maxStreamBacklog = 64u << 20;
    // Memory all connections together may hold in requests not yet read whole. A request that
    // is still arriving when the total passes this is answered 503 and its bytes are let go, so
    // half-sent bodies cannot pile up across connections however many there are.
    std::size_t maxUnreadInput = 256u << 20;
    // Memory all connections together may hold in answers and stream lines their clients have
    // not taken yet. A connection whose client leaves more than a little unread when the total
    // passes this is cut, so clients that never read cannot pile answers up across connections.
    std::size_t maxUnsentOutput = 256u << 20;
};

// A response body that is produced over time, such as a listen stream. The server sends what it
// has whenever the client can take it; no thread waits on the stream in between.
class ResponseStream
{
public:
    virtual ~ResponseStream() = default;

    // Appends what is ready to `out`. Returns false once the stream has ended; nothing is asked
    // of it after that. Called on the server's event thread.
    virtual bool drain(std::string &out) = 0;
    // The server is done with the stream (it ended, its client left or the server stops).
    // Called once, on the event thread.
    virtual void closed() {}
    // After this long without a byte sent, heartbeat() is sent; zero sends none.
    virtual std::chrono::milliseconds heartbeatInterval() const { return std::chrono::milliseconds(0); }
    virtual std::string heartbeat() const { return {}; }

    // Tells the server that drain() has something new. Any thread.
    void notify();

    // Used by the server: who to tell when notify() is called.
    void setNotifier(std::function<void()> notifier);

private:
    std::mutex m_notifierMutex;
    std::function<void()> m_notifier;
};

// Only inside a handler run by HttpServer: answers 200 with `contentType` and chunked framing, and
// takes the body from `stream` from then on. Throws std::logic_error anywhere else.
void streamResponse(httplib::Response &res, const std::string &contentType, std::shared_ptr<ResponseStream> stream);

// Serves the routes registered on it (it is an httplib::Server, so route registration, the error,
// exception and log handlers and request parsing are httplib's) with a front end of its own: one
// event thread accepts connections and reads each request whole, with a time-out per request
// rather than per byte, refusing compressed bodies and capping chunked ones while they arrive;
// only complete requests reach the worker threads; and streamed answers are fed by the event
// thread, so an open stream holds no thread. See HttpServerOptions for the limits.
class HttpServer : public httplib::Server
{
public:
    explicit HttpServer(HttpServerOptions options = {});
    ~HttpServer() override;
    HttpServer(const HttpServer &) = delete;
    HttpServer &operator=(const HttpServer &) = delete;

    // Binds host:port (port 0 picks one). Returns the port, or -1.
    int bindTo(const std::string &host, int port);
    // Serves until stop(). Returns false when it could not start.
    bool run();
    // Stops accepting, lets answers under way finish for a moment, then closes everything. Any
    // thread; run() returns afterwards.
    void stop();

    // What installCommonHandlers gives httplib, for the routes served directly.
    struct Hooks {
        httplib::Server::HandlerWithResponse preRouting;
        // For an answer of 400 or more.
        httplib::Server::HandlerWithResponse onError;
        httplib::Server::ExceptionHandler onException;
        httplib::Logger logger;
    };
    void setHooks(Hooks hooks) { m_hooks = std::move(hooks); }

    // Answers `method` on exactly `target` with `handler`, from the request as the event thread
    // read it instead of having httplib parse it again and try every route's pattern: for small,
    // hot routes such as the lookup. The hooks apply as httplib applies its handlers. The answer
    // goes out with a Content-Length and uncompressed; `handler` may not stream. Register the same
    // handler with httplib too, for targets only its routing matches (a query, escapes). Before
    // run() only.
    void serveDirectly(std::string method, std::string target, httplib::Server::Handler handler);

    std::size_t openConnections() const { return m_openConnections.load(); }
    std::size_t openStreams() const { return m_openStreams.load(); }

private:
    class Reactor;
    HttpServerOptions m_options;
    std::unique_ptr<Reactor> m_reactor;
    std::atomic<std::size_t> m_openConnections{0};
    std::atomic<std::size_t> m_openStreams{0};
    int m_listenFd = -1;

    std::mutex m_runMutex;
    bool m_stopRequested = false;

    struct DirectRoute {
        std::string method;
        std::string target;
        httplib::Server::Handler handler;
    };
    std::vector<DirectRoute> m_direct;
    Hooks m_hooks;

    const httplib::Server::Handler *directRoute(std::string_view method, std::string_view target) const;
    // Runs one complete request through httplib's routing, or its direct route, on a worker thread.
    void process(HttpExchange &exchange);
    void processDirectly(HttpExchange &exchange);
};

} // namespace quorvi::server
