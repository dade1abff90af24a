// The one HTTP client of the three services, against a real HTTP server on
// loopback: what counts as an answer, the size cap, and the single retry
// after a 401.
#include "awaittask.h"
#include "errors.h"
#include "httptransport.h"

#include <httplib.h>

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QtTest>

#include <thread>

using namespace quorvi;
using namespace quorvi::test;

namespace {

// Runs httplib on a thread of its own, so the test's thread is free to drive the client. The
// constructor returns once the server is running, and the destructor stops it and waits for the
// thread.
class Server
{
public:
    Server()
    {
        // The digits in the path become both the status and the body, so /status/404 answers 404
        // with "body of 404" and a test can check that the two belong together.
        m_server.Get(R"(/status/(\d+))", [](const httplib::Request &req, httplib::Response &res) {
            res.status = std::stoi(req.matches[1]);
            res.set_content("body of " + std::string(req.matches[1]), "text/plain");
        });
        // Declares far more than it sends, then hangs up.
        m_server.Get("/cut", [](const httplib::Request &, httplib::Response &res) {
            // The provider is asked again at offset 10, after its first write. Returning false
            // there ends the transfer with 990 of the declared 1000 bytes unsent.
            res.set_content_provider(1000, "text/plain", [](size_t offset, size_t, httplib::DataSink &sink) {
                if (offset > 0)
                    return false;
                sink.write("0123456789", 10);
                return true;
            });
        });
        // Twice what an answer may weigh, a chunk at a time.
        m_server.Get("/huge", [](const httplib::Request &, httplib::Response &res) {
            // With chunked transfer there is no Content-Length, so a client learns the size only
            // by counting what arrives. A failed write returns false and ends the stream once the
            // client has hung up.
            res.set_chunked_content_provider("application/octet-stream", [](size_t offset, httplib::DataSink &sink) {
                static const std::string chunk(1 << 20, 'x');
                if (offset > std::size_t(HttpTransport::kMaxBodyBytes) * 2)
                    return false;
                return sink.write(chunk.data(), chunk.size());
            });
        });
        // The header is recorded before the answer is chosen, so refused requests are counted too.
        // httplib yields an empty string when the header is missing.
        m_server.Get("/token", [this](const httplib::Request &req, httplib::Response &res) {
            m_authorizations.push_back(req.get_header_value("Authorization"));
            res.status = req.get_header_value("Authorization") == "Bearer fresh" ? 200 : 401;
        });
        // Binding happens here rather than in the thread, so the port is known before request()
        // can be called.
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        // noAnswerIsATransportError destroys its server right after building it. Without this
        // wait, stop() could come before the listening loop had started, and join() might then
        // never return.
        while (!m_server.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~Server()
    {
        // listen_after_bind() blocks until stop() is called, so joining first would hang.
        // Destroying a thread that is still joinable would end the process.
        m_server.stop();
        m_thread.join();
    }
    QNetworkRequest request(const QString &path) const
    {
        // The path brings its own leading slash, because the pattern has none after the port.
        return QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path)));
    }
    // One entry for each request to /token, in order of arrival. A server thread fills it without
    // a lock, so read or clear it only after the reply has been awaited.
    std::vector<std::string> m_authorizations;

private:
    httplib::Server m_server;
    int m_port = 0;
    std::thread m_thread;
};

} // namespace

// Qt Test calls a slot ending in _data first to fill a table, then runs the slot of the same name
// once per row.
class HttpTransportTest : public QObject
{
    Q_OBJECT
private slots:
    void everyAnswerComesBackWithItsStatus_data();
    void everyAnswerComesBackWithItsStatus();
    void noAnswerIsATransportError();
    void aBodyCutShortIsNoAnswer();
    void anOversizedBodyIsRefused();
    void eachCallHasItsOwnCap();
    void failuresSayWhatToDo_data();
    void failuresSayWhatToDo();
    void a401IsRetriedOnceWithAFreshToken();
};

void HttpTransportTest::everyAnswerComesBackWithItsStatus_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("success");
    // 399 and 400 sit on either side of the success boundary. The server sends no Location header,
    // so 302 has nowhere to lead and must come back as it is.
    for (int status : {200, 204, 299, 302, 399})
        QTest::addRow("%d", status) << status << true;
    for (int status : {400, 401, 404, 429, 500, 503})
        QTest::addRow("%d", status) << status << false;
}

void HttpTransportTest::everyAnswerComesBackWithItsStatus()
{
    QFETCH(int, status);
    QFETCH(bool, success);
    Server server;
    HttpTransport transport;
    // An error status such as 404 or 503 is still an answer: send() returns it instead of
    // throwing, and isSuccess() sorts it afterwards.
    const HttpReply reply = wait(transport.send("GET", server.request(QStringLiteral("/status/%1").arg(status)), {},
                                                5000, HttpTransport::kMaxBodyBytes));
    QCOMPARE(reply.status, status);
    QCOMPARE(HttpTransport::isSuccess(reply.status), success);
    // HTTP allows no body with a 204, even though the handler sets one.
    if (status != 204)
        QCOMPARE(reply.body, QByteArray("body of ") + QByteArray::number(status));
}

void HttpTransportTest::noAnswerIsATransportError()
{
    // Declared outside the block so that it outlives the server and keeps the port on which
    // nothing listens any more.
    QNetworkRequest request;
    {
        Server server;
        request = server.request(QStringLiteral("/status/200"));
    } // closed: the connection is refused
    HttpTransport transport;
    try {
        wait(transport.send("GET", request, {}, 5000, HttpTransport::kMaxBodyBytes));
        QFAIL("no error");
    } catch (const ServiceError &error) {
        QCOMPARE(error.kind(), ServiceError::Kind::Network);
        // Just the start is compared here; failuresSayWhatToDo checks the full wording.
        QVERIFY2(error.description().startsWith(QStringLiteral("Quorvi's local services are not answering.")),
                 qPrintable(error.description()));
    }
}

void HttpTransportTest::aBodyCutShortIsNoAnswer()
{
    Server server;
    HttpTransport transport;
    // Ten bytes did arrive, with a good status. Passing them on as a reply would let a caller take
    // a fragment for the whole answer.
    QVERIFY_THROWS_EXCEPTION(
        TransportError, wait(transport.send("GET", server.request("/cut"), {}, 5000, HttpTransport::kMaxBodyBytes)));
}

void HttpTransportTest::anOversizedBodyIsRefused()
{
    Server server;
    HttpTransport transport;
    try {
        // The route would send twice kMaxBodyBytes or more, so the cap has to act while the body
        // is still coming in.
        wait(transport.send("GET", server.request("/huge"), {}, 60000, HttpTransport::kMaxBodyBytes));
        QFAIL("no error");
    } catch (const TransportError &error) {
        QCOMPARE(error.description(), QStringLiteral("The answer is too large."));
    }
}

void HttpTransportTest::eachCallHasItsOwnCap()
{
    Server server;
    HttpTransport transport;
    // "body of 200" is 11 bytes: declared over the cap, it is refused.
    QVERIFY_THROWS_EXCEPTION(AnswerTooLargeError,
                             wait(transport.send("GET", server.request("/status/200"), {}, 5000, 10)));
    // The cap is inclusive: 11 bytes pass under a cap of 11, while a cap of 10 refused the same
    // body just above.
    QCOMPARE(wait(transport.send("GET", server.request("/status/200"), {}, 5000, 11)).body, QByteArray("body of 200"));
    // Sent in chunks with no length, it is cut where it passes the cap.
    try {
        // The server writes 1 MiB at a time, so three chunks fill this cap exactly and the fourth
        // passes it.
        wait(transport.send("GET", server.request("/huge"), {}, 60000, qint64{3} * 1024 * 1024));
        QFAIL("no error");
    } catch (const AnswerTooLargeError &error) {
        // limit() reports the cap given to this call, 3145728 bytes, and not the shared
        // kMaxBodyBytes.
        QCOMPARE(error.limit(), 3 * 1024 * 1024);
    }
}

void HttpTransportTest::failuresSayWhatToDo_data()
{
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("text");
    const QString local = QStringLiteral("http://127.0.0.1:47815/defineWord");
    const QString hosted = QStringLiteral("https://lookup.example/defineWord");
    QTest::newRow("local, refused") << int(QNetworkReply::ConnectionRefusedError) << local
                                    << "Quorvi's local services are not answering. Quit Quorvi from its tray icon and "
                                       "start it again.";
    QTest::newRow("localhost, closed") << int(QNetworkReply::RemoteHostClosedError) << "http://localhost:1/x"
                                       << "Quorvi's local services are not answering. Quit Quorvi from its tray icon "
                                          "and start it again.";
    QTest::newRow("hosted, refused") << int(QNetworkReply::ConnectionRefusedError) << hosted
                                     << "Can't reach lookup.example. Check your internet connection, then try again.";
    QTest::newRow("hosted, no such host") << int(QNetworkReply::HostNotFoundError) << hosted
                                          << "Can't reach lookup.example. Check your internet connection, then try "
                                             "again.";
    // A cancelled operation reads the same as a timeout: both say that the answer did not come in
    // time.
    QTest::newRow("local, timed out") << int(QNetworkReply::OperationCanceledError) << local
                                      << "Quorvi's local services did not answer in time. Try again in a moment.";
    QTest::newRow("hosted, timed out") << int(QNetworkReply::TimeoutError) << hosted
                                       << "lookup.example did not answer in time. Try again in a moment.";
    // From here on the detail passed in appears in brackets; the rows above leave it out.
    QTest::newRow("certificate") << int(QNetworkReply::SslHandshakeFailedError) << hosted
                                 << "The secure connection to lookup.example failed (detail). Check the date and time "
                                    "of this computer, then try again.";
    QTest::newRow("proxy") << int(QNetworkReply::ProxyConnectionRefusedError) << hosted
                           << "The network proxy refused the connection to lookup.example (detail). Check the proxy "
                              "settings.";
    QTest::newRow("anything else") << int(QNetworkReply::ProtocolFailure) << hosted
                                   << "The connection to lookup.example failed (detail). Try again in a moment.";
}

void HttpTransportTest::failuresSayWhatToDo()
{
    QFETCH(int, error);
    QFETCH(QString, url);
    QFETCH(QString, text);
    QCOMPARE(HttpTransport::describeFailure(error, QUrl(url), QStringLiteral("detail")), text);
}

void HttpTransportTest::a401IsRetriedOnceWithAFreshToken()
{
    Server server;
    HttpTransport transport;
    QList<bool> asked; // forceRefresh of each token request
    QString next = QStringLiteral("fresh");
    // This coroutine reaches asked and next through the lambda's captures, so the lambda must
    // outlive every task it starts. As a local that stays alive across wait(), it does.
    auto tokens = [&](bool force) -> QCoro::Task<std::optional<QString>> {
        asked << force;
        co_return force ? std::optional<QString>(next) : std::optional<QString>(QStringLiteral("stale"));
    };
    // "stale" is sent first and draws a 401, the token is asked for again with force set, and
    // "fresh" then gets the 200.
    HttpReply reply =
        wait(transport.sendWithToken("GET", server.request("/token"), {}, 5000, HttpTransport::kMaxBodyBytes, tokens));
    QCOMPARE(reply.status, 200);
    QCOMPARE(asked, QList<bool>({false, true}));
    QCOMPARE(server.m_authorizations, std::vector<std::string>({"Bearer stale", "Bearer fresh"}));

    // A second 401 is the answer: no loop.
    asked.clear();
    server.m_authorizations.clear();
    // The lambda holds next by reference, so the forced request now gets this value, which the
    // server refuses as well.
    next = QStringLiteral("still stale");
    reply =
        wait(transport.sendWithToken("GET", server.request("/token"), {}, 5000, HttpTransport::kMaxBodyBytes, tokens));
    QCOMPARE(reply.status, 401);
    QCOMPARE(asked, QList<bool>({false, true}));
    QCOMPARE(server.m_authorizations.size(), std::size_t(2));

    // Without a token the header is left out.
    server.m_authorizations.clear();
    auto none = [](bool) -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; };
    // The request goes out even without a token. front() needs that, and reads the missing header
    // as an empty string.
    wait(transport.sendWithToken("GET", server.request("/token"), {}, 5000, HttpTransport::kMaxBodyBytes, none));
    QCOMPARE(server.m_authorizations.front(), std::string());
}

QTEST_GUILESS_MAIN(HttpTransportTest)
#include "tst_httptransport.moc"
