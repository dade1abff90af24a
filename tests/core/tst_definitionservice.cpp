/*
 * Runs the definition lookup client against a stub HTTP server and checks what goes over the wire,
 * what is cached and what the recent-lookups list shows. A typical test starts a LookupStub with a
 * handler that makes the answers, builds a DefinitionService on the stub's URL, waits for define()
 * with QCoro::waitFor, then reads the recorded requests and the service's model. Stubs and
 * services are local to a test, so request and row counts start afresh, while the transport is
 * shared. Lookups that must fail go through expectFailure, which hands the exception back as a
 * value.
 */
#include "definitionservice.h"
#include "errors.h"
#include "httptransport.h"
#include "lookupstub.h"

#include <QCoroTask>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

#include <ctime>

using namespace quorvi;

namespace {

// Answers {"word": <the word asked>, "targetLanguage": <language>}.
StubAnswer echo(const RecordedRequest &req)
{
    const QJsonObject body = QJsonDocument::fromJson(QByteArray::fromStdString(req.body)).object();
    // The request's nativeLanguage comes back as targetLanguage, so a response shows which
    // language was asked for.
    QJsonObject out{{"word", body.value("word")}, {"targetLanguage", body.value("nativeLanguage")}};
    return {200, QJsonDocument(out).toJson(QJsonDocument::Compact).toStdString()};
}

// A body that does not parse gives an empty object, so a bad request shows up as a failed
// comparison in the caller.
QJsonObject jsonBody(const RecordedRequest &req)
{
    return QJsonDocument::fromJson(QByteArray::fromStdString(req.body)).object();
}

// Runs one lookup and returns the exception as a value, so the caller can check its fields.
// Success or an exception of another type becomes a runtime_error that says what happened instead.
// Callers that later check the cache for "French" rely on the default language here.
template<typename Error>
Error expectFailure(DefinitionService &service, const QString &word, const QString &language = QStringLiteral("French"))
{
    // The failure is caught inside a coroutine of our own: the event loop
    // that waits for the task must not see the exception.
    std::optional<Error> caught;
    QString other;
    // The closure has a name because a coroutine lambda reaches its captures through the closure
    // object, which must live until the coroutine ends. waitFor blocks until then, so the
    // references to the locals hold too.
    const auto attempt = [&]() -> QCoro::Task<void> {
        try {
            co_await service.define(word, language, QStringLiteral("token"));
            other = QStringLiteral("define succeeded");
        } catch (const Error &e) {
            // This handler stands before the std::exception one because handlers are tried in
            // order, and an Error derived from std::exception would otherwise be taken for the
            // wrong failure.
            caught.emplace(e);
        } catch (const std::exception &e) {
            other = QString::fromUtf8(e.what());
        }
    };
    QCoro::waitFor(attempt());
    if (!caught)
        throw std::runtime_error("define did not fail with the expected error: " + other.toStdString());
    return *caught;
}

} // namespace

class DefinitionServiceTest : public QObject
{
    Q_OBJECT
private slots:
    void sendsThePostAsSpecified();
    void timezoneOffsetFollowsTheLocalZone();
    void cacheAnswersRepeatsWithoutARequest();
    void cacheKeyIgnoresCaseButNotLanguage();
    void rawAnswerIsTheBytesSentAndAlwaysFetched();
    void listKeepsTheTwentyNewest();
    // Qt Test calls the _data slot first, then runs the slot of the same name once for each row
    // added.
    void anyStatusBelow400IsSuccess_data();
    void anyStatusBelow400IsSuccess();
    void errorStatusesCarryTheBodyText_data();
    void errorStatusesCarryTheBodyText();
    void undecodableSuccessChangesNothing();
    void invalidEndpointSendsNothing();
    void transportFailureIsPassedOn();
    void lookupsRunConcurrently();
    void markAsSavedMarksOnlyTheNewestEntry();
    void markAsSavedIgnoresUnknownWords();

private:
    // A member, so it outlives the services that the test functions build on it.
    HttpTransport m_transport;
};

void DefinitionServiceTest::sendsThePostAsSpecified()
{
    LookupStub stub(echo);
    DefinitionService service(QString::fromStdString(stub.url()), m_transport);
    const DefinitionResponse r = QCoro::waitFor(
        service.define(QStringLiteral("Apple"), QStringLiteral("Chinese (Simplified)"), QStringLiteral("tok.en")));
    // The stub echoes the word it received, so the lower case here comes from the request and not
    // from the stub.
    QCOMPARE(r.word, QStringLiteral("apple"));

    const auto requests = stub.requests();
    QCOMPARE(requests.size(), size_t(1));
    const RecordedRequest &req = requests.front();
    QCOMPARE(req.method, std::string("POST"));
    QCOMPARE(req.path, std::string("/defineWord"));
    QCOMPARE(req.headers.at("content-type"), std::string("application/json"));
    QCOMPARE(req.headers.at("authorization"), std::string("Bearer tok.en"));
    const QJsonObject body = jsonBody(req);
    // Together with the field checks below, the size pins the body to exactly these three fields.
    QCOMPARE(body.size(), 3);
    QCOMPARE(body.value("word").toString(), QStringLiteral("apple"));
    QCOMPARE(body.value("nativeLanguage").toString(), QStringLiteral("Chinese (Simplified)"));
    // The type is checked first because toInt() gives 0 for a string, which would pass unnoticed
    // in a zone with offset 0.
    QVERIFY(body.value("timezoneOffset").isDouble());
    QCOMPARE(body.value("timezoneOffset").toInt(), DefinitionService::currentTimezoneOffsetMinutes());
    // Compact JSON, and the word is lowercased but never trimmed.
    QVERIFY(req.body.find('\n') == std::string::npos);
    QCoro::waitFor(service.define(QStringLiteral(" Pear "), QStringLiteral("French"), QStringLiteral("t")));
    QCOMPARE(jsonBody(stub.requests().back()).value("word").toString(), QStringLiteral(" pear "));
}

void DefinitionServiceTest::timezoneOffsetFollowsTheLocalZone()
{
    // qgetenv gives a null array for an unset variable and an empty one for a variable set to
    // nothing. The guard below uses that difference to put back the exact state.
    const QByteArray saved = qgetenv("TZ");
    // A failing QCOMPARE returns from the function early, so the zone is restored by a guard and
    // later tests do not run in a changed one.
    const auto restore = qScopeGuard([&] {
        saved.isNull() ? qunsetenv("TZ") : qputenv("TZ", saved);
        tzset();
    });
    struct Zone {
        const char *tz;
        // Minutes east of UTC. POSIX zone strings count the other way: "3:30" means three and a
        // half hours behind, so -210, and "-13:45" means ahead, so 13 * 60 + 45 = 825.
        int minutes;
    };
    // POSIX zones without daylight time, so the answer holds on any date.
    for (const Zone zone : {Zone{"<-0330>3:30", -210}, Zone{"<+0530>-5:30", 330}, Zone{"<-08>8", -480}, Zone{"UTC0", 0},
                            Zone{"<+1345>-13:45", 825}}) {
        qputenv("TZ", zone.tz);
        // Makes the C library read the changed TZ before the service works out the offset.
        tzset();
        // A new stub for each zone, so front() below is this zone's request.
        LookupStub stub(echo);
        DefinitionService service(QString::fromStdString(stub.url()), m_transport);
        QCoro::waitFor(service.define(QStringLiteral("apple"), QStringLiteral("French"), QStringLiteral("t")));
        QCOMPARE(jsonBody(stub.requests().front()).value("timezoneOffset").toInt(), zone.minutes);
    }
}

void DefinitionServiceTest::cacheAnswersRepeatsWithoutARequest()
{
    LookupStub stub(echo);
    DefinitionService service(QString::fromStdString(stub.url()), m_transport);
    const auto first = QCoro::waitFor(service.define("apple", "French", "t"));
    // Attached after the first lookup, so it counts just the rows the repeat would insert.
    QSignalSpy inserted(service.recentLookups(), &QAbstractItemModel::rowsInserted);
    const auto second = QCoro::waitFor(service.define("apple", "French", "t"));
    QCOMPARE(second, first);
    QCOMPARE(stub.requests().size(), size_t(1));
    QCOMPARE(service.recentLookups()->count(), 1);
    // The row count alone would not notice an entry that was removed and inserted again.
    QCOMPARE(inserted.count(), 0);
}

void DefinitionServiceTest::rawAnswerIsTheBytesSentAndAlwaysFetched()
{
    // Key order, spacing, escapes and unknown keys are the function's own.
    const std::string body = "{ \"translation\":\"pomme\", \"word\" : \"apple\", \"extra\": [1,2],"
                             "\"example\":\"\\u00e9t\u00e9\" }\n";
    // The handler refers to body, which is declared first and so outlives the stub.
    LookupStub stub([&](const RecordedRequest &) { return StubAnswer{200, body}; });
    DefinitionService service(QString::fromStdString(stub.url()), m_transport);
    QCoro::waitFor(service.define("apple", "French", "t"));
    // The word is already cached by the call above, so the second request counted below shows that
    // this call goes past the cache.
    const auto answer = QCoro::waitFor(service.defineWithBody("apple", "French", "t"));
    // Parsing and writing the JSON again would lose the spacing, the final newline and the escape.
    // The example holds one é as an escape and one as raw UTF-8, and both must decode to the same
    // letter.
    QCOMPARE(answer.body, QByteArray::fromStdString(body));
    QCOMPARE(answer.response.translation, std::optional<QString>(QStringLiteral("pomme")));
    QCOMPARE(answer.response.example, std::optional<QString>(QStringLiteral("été")));
    QCOMPARE(stub.requests().size(), size_t(2));
    // It fills the cache like any lookup.
    QCOMPARE(service.cachedResult("apple", "French"), std::optional<DefinitionResponse>(answer.response));
}

void DefinitionServiceTest::cacheKeyIgnoresCaseButNotLanguage()
{
    // Word and language are both lowercased and joined with an underscore.
    QCOMPARE(DefinitionService::cacheKey("Apple", "English"), QStringLiteral("apple_english"));
    LookupStub stub(echo);
    DefinitionService service(QString::fromStdString(stub.url()), m_transport);
    QCoro::waitFor(service.define("Apple", "English", "t"));
    QCoro::waitFor(service.define("apple", "English", "t"));
    QCOMPARE(stub.requests().size(), size_t(1));
    QCoro::waitFor(service.define("apple", "French", "t"));
    QCOMPARE(stub.requests().size(), size_t(2));
    const auto &entries = service.recentLookups()->entries();
    QCOMPARE(entries.size(), 2);
    // The newest lookup stands first, so the French one is at index 0.
    QCOMPARE(entries.at(0).response.targetLanguage.value_or(""), QStringLiteral("French"));
}

void DefinitionServiceTest::listKeepsTheTwentyNewest()
{
    LookupStub stub(echo);
    DefinitionService service(QString::fromStdString(stub.url()), m_transport);
    // One lookup more than the list holds: word21 ends up in front, word2 at the back, and word1
    // drops out.
    for (int i = 1; i <= 21; ++i)
        QCoro::waitFor(service.define(QStringLiteral("word%1").arg(i), "French", "t"));
    const auto &entries = service.recentLookups()->entries();
    QCOMPARE(entries.size(), 20);
    QCOMPARE(service.recentLookups()->rowCount(), 20);
    QCOMPARE(entries.front().response.word, QStringLiteral("word21"));
    QCOMPARE(entries.back().response.word, QStringLiteral("word2"));
    // The dropped word is still cached: asking again does not bring it back.
    QCoro::waitFor(service.define("word1", "French", "t"));
    // Still 21 requests, so word1 was answered from the cache, which keeps entries the list has
    // dropped.
    QCOMPARE(stub.requests().size(), size_t(21));
    QCOMPARE(entries.back().response.word, QStringLiteral("word2"));
}

void DefinitionServiceTest::anyStatusBelow400IsSuccess_data()
{
    QTest::addColumn<int>("status");
    // 399 is the last status that counts as success. A 302 is in the list too: its body is decoded
    // like that of a 200.
    for (int status : {200, 201, 203, 226, 299, 302, 399})
        QTest::addRow("%d", status) << status;
}

void DefinitionServiceTest::anyStatusBelow400IsSuccess()
{
    QFETCH(int, status);
    LookupStub stub([status](const RecordedRequest &) { return StubAnswer{status, R"({"word":"apple"})"}; });
    DefinitionService service(QString::fromStdString(stub.url()), m_transport);
    QCOMPARE(QCoro::waitFor(service.define("apple", "French", "t")).word, QStringLiteral("apple"));
    QCOMPARE(service.recentLookups()->count(), 1);
}

void DefinitionServiceTest::errorStatusesCarryTheBodyText_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("description");
    QTest::addRow("500 text") << 500 << QByteArray("Internal failure") << "Internal failure";
    // An empty body gives an empty description, not the "Unknown error" used for bytes that cannot
    // be decoded.
    QTest::addRow("403 empty") << 403 << QByteArray() << "";
    QTest::addRow("400 json kept as text")
        << 400 << QByteArray(R"({"error":"bad"})") << QStringLiteral(R"({"error":"bad"})");
    QTest::addRow("404 unicode") << 404 << QByteArray("No definition found for “petrichor”.")
                                 << QStringLiteral("No definition found for “petrichor”.");
    // The byte 0xff cannot occur in UTF-8. The row below ends in 0xc3, which opens a two-byte
    // sequence that is cut off. One bad byte discards the whole text, so the readable "caf" is not
    // kept.
    QTest::addRow("502 not utf-8") << 502 << QByteArray("\xff\xfe bad", 6) << "Unknown error";
    QTest::addRow("400 truncated sequence") << 400 << QByteArray("caf\xc3", 4) << "Unknown error";
}

void DefinitionServiceTest::errorStatusesCarryTheBodyText()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, description);
    LookupStub stub([&](const RecordedRequest &) { return StubAnswer{status, body.toStdString(), "text/plain"}; });
    DefinitionService service(QString::fromStdString(stub.url()), m_transport);
    const auto e = expectFailure<DefinitionError>(service, "apple");
    QCOMPARE(e.kind(), DefinitionError::Kind::ServerError);
    QCOMPARE(e.description(), description);
    // A failed lookup leaves neither a row in the list nor an entry in the cache.
    QCOMPARE(service.recentLookups()->count(), 0);
    QVERIFY(!service.cachedResult("apple", "French"));
}

void DefinitionServiceTest::undecodableSuccessChangesNothing()
{
    // Valid JSON with a success status, but without a word, so the failure comes from decoding and
    // not from the status.
    LookupStub stub([](const RecordedRequest &) { return StubAnswer{200, R"({"phonetic":"x"})"}; });
    DefinitionService service(QString::fromStdString(stub.url()), m_transport);
    expectFailure<DecodeError>(service, "apple");
    QCOMPARE(service.recentLookups()->count(), 0);
    QVERIFY(!service.cachedResult("apple", "French"));
    // Nothing was cached, so the next call asks again.
    expectFailure<DecodeError>(service, "apple");
    QCOMPARE(stub.requests().size(), size_t(2));
}

void DefinitionServiceTest::invalidEndpointSendsNothing()
{
    for (const QString &endpoint : {QStringLiteral("not a url"), QStringLiteral("http://exa mple.com/defineWord"),
                                    QStringLiteral("/defineWord"), QString()}) {
        DefinitionService service(endpoint, m_transport);
        const auto e = expectFailure<DefinitionError>(service, "apple");
        // A bad endpoint is reported as a DefinitionError, unlike a refused connection, which
        // surfaces as a TransportError in the next test.
        QCOMPARE(e.kind(), DefinitionError::Kind::NetworkError);
        QCOMPARE(e.description(), QStringLiteral("Invalid endpoint URL"));
    }
}

void DefinitionServiceTest::transportFailureIsPassedOn()
{
    // Declared outside the block, so the address outlives the stub that was listening on it.
    std::string url;
    {
        LookupStub stub(echo);
        url = stub.url();
    } // the port is closed now: the connection is refused
    DefinitionService service(QString::fromStdString(url), m_transport);
    const auto e = expectFailure<TransportError>(service, "apple");
    // Said as what the user can do, not as the socket's error.
    QVERIFY2(e.description().startsWith(QStringLiteral("Quorvi's local services are not answering.")),
             qPrintable(e.description()));
    QCOMPARE(service.recentLookups()->count(), 0);
}

void DefinitionServiceTest::lookupsRunConcurrently()
{
    // The handler needs the stub it is passed to, which does not exist yet when the lambda is
    // made. The pointer is set before the first lookup starts, so the handler does not meet a null
    // one.
    LookupStub *stubPtr = nullptr;
    // The first lookup is only answered once the second one has arrived: if
    // the client sent them one after the other, the first would give up.
    LookupStub stub([&](const RecordedRequest &req) {
        // The word is tested first, so the "fast" request skips the wait and is answered at once.
        if (jsonBody(req).value("word").toString() == QLatin1String("slow") &&
            !stubPtr->waitForRequests(2, std::chrono::seconds(10)))
            return StubAnswer{500, "second lookup never arrived"};
        return echo(req);
    });
    stubPtr = &stub;
    DefinitionService service(QString::fromStdString(stub.url()), m_transport);
    // Both tasks are started before either is waited for. A QCoro task begins running when it is
    // called, so both requests can be under way together.
    auto slow = service.define("slow", "French", "t");
    auto fast = service.define("fast", "French", "t");
    QCOMPARE(QCoro::waitFor(fast).word, QStringLiteral("fast"));
    QCOMPARE(QCoro::waitFor(slow).word, QStringLiteral("slow"));
    QCOMPARE(service.recentLookups()->count(), 2);
}

void DefinitionServiceTest::markAsSavedMarksOnlyTheNewestEntry()
{
    LookupStub stub(echo);
    DefinitionService service(QString::fromStdString(stub.url()), m_transport);
    QCoro::waitFor(service.define("apple", "French", "t"));
    QCoro::waitFor(service.define("pear", "French", "t"));
    QCoro::waitFor(service.define("apple", "German", "t"));
    QSignalSpy changed(service.recentLookups(), &QAbstractItemModel::dataChanged);
    // The list is newest first: German apple, pear, French apple. The upper-case spelling must
    // still find apple, and the search must stop at the first match.
    service.markAsSaved(QStringLiteral("APPLE"));
    const auto &entries = service.recentLookups()->entries();
    QVERIFY(entries.at(0).isSaved);  // apple → German
    QVERIFY(!entries.at(1).isSaved); // pear
    QVERIFY(!entries.at(2).isSaved); // apple → French
    QCOMPARE(changed.count(), 1);
    QCOMPARE(service.recentLookups()->data(service.recentLookups()->index(0), RecentLookupsModel::IsSavedRole),
             QVariant(true));
}

void DefinitionServiceTest::markAsSavedIgnoresUnknownWords()
{
    LookupStub stub(echo);
    DefinitionService service(QString::fromStdString(stub.url()), m_transport);
    QCoro::waitFor(service.define("apple", "French", "t"));
    QSignalSpy changed(service.recentLookups(), &QAbstractItemModel::dataChanged);
    service.markAsSaved(QStringLiteral("banana"));
    QCOMPARE(changed.count(), 0);
    QVERIFY(!service.recentLookups()->entries().front().isSaved);
}

// The guiless main sets up a QCoreApplication, which gives waitFor its event loop without needing
// a display.
QTEST_GUILESS_MAIN(DefinitionServiceTest)
#include "tst_definitionservice.moc"
