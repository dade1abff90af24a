// The steps every lookup takes, against the real quorvi-server.
#include "authservice.h"
#include "awaittask.h"
#include "definitionservice.h"
#include "errors.h"
#include "firestoreclient.h"
#include "firestoreservice.h"
#include "identityclient.h"
#include "localserver.h"
#include "lookupflow.h"
#include "secretstore.h"

#include <QtTest>

using namespace quorvi;
using namespace quorvi::test;

namespace {

// The services as the application wires them, on one transport.
struct Stack {
    explicit Stack(const HostingConfig &config)
        : identity(config, nullptr, transport)
        , auth(&identity, nullptr)
        , db(
              config, [this](bool refresh) { return auth.getIDToken(refresh); }, transport)
        , vault(&db)
        , definitions(config.defineUrl, transport)
        , flow(&auth, &definitions, &vault)
    {}
    HttpTransport transport;
    IdentityClient identity;
    AuthService auth;
    FirestoreClient db;
    FirestoreService vault;
    DefinitionService definitions;
    LookupFlow flow;
};

} // namespace

class LookupFlowTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void signedOutSendsNothing();
    void lookUpThenSaveCountsAndMarks();
    void targetLanguageFallsBackToTheOneAskedFor();

private:
    std::unique_ptr<LocalServer> m_server;
};

void LookupFlowTest::initTestCase()
{
    m_server = std::make_unique<LocalServer>();
    m_server->signUp("flow@example.com", "flow password");
}

void LookupFlowTest::signedOutSendsNothing()
{
    Stack stack(m_server->config());
    try {
        wait(stack.flow.define(QStringLiteral("apple"), QStringLiteral("French")));
        QFAIL("no error");
    } catch (const ServiceError &error) {
        QCOMPARE(error.kind(), ServiceError::Kind::NotSignedIn);
        QCOMPARE(error.description(), QStringLiteral("Please sign in to look up words."));
    }
    QCOMPARE(m_server->requestCount("POST", "/defineWord"), 0);
    QVERIFY(!wait(stack.flow.isInVault(QStringLiteral("apple"), QStringLiteral("nobody"))));
}

void LookupFlowTest::lookUpThenSaveCountsAndMarks()
{
    Stack stack(m_server->config());
    wait(stack.auth.signIn(QStringLiteral("flow@example.com"), QStringLiteral("flow password")));
    QVERIFY(stack.auth.isSignedIn());
    const QString uid = stack.auth.userId();

    const DefinitionResponse response = wait(stack.flow.define(QStringLiteral("Apple"), QStringLiteral("French")));
    QCOMPARE(response.word, QStringLiteral("apple"));
    QVERIFY(!wait(stack.flow.isInVault(QStringLiteral("Apple"), uid)));
    QCOMPARE(stack.definitions.recentLookups()->entries().first().isSaved, false);

    wait(stack.flow.save(response, uid, LookupFlow::targetLanguage(response, QStringLiteral("French"))));
    QVERIFY(wait(stack.flow.isInVault(QStringLiteral("Apple"), uid)));
    QCOMPARE(stack.definitions.recentLookups()->entries().first().isSaved, true);
    const QList<WordEntry> words = wait(stack.vault.fetchWords(uid));
    QCOMPARE(words.size(), 1);
    QCOMPARE(words.first().targetLanguage, QStringLiteral("French"));
    const QString today = FirestoreService::dailyStatsId(uid, QDateTime::currentDateTime());
    const auto day = wait(stack.db.getDocument(QStringLiteral("dailyStats"), today));
    QVERIFY(day);
    QCOMPARE(day->fields.value("wordsAdded"), QVariant::fromValue<qint64>(1));

    // The cache answers a second lookup without a request.
    const int sent = m_server->requestCount("POST", "/defineWord");
    wait(stack.flow.define(QStringLiteral("apple"), QStringLiteral("French")));
    QCOMPARE(m_server->requestCount("POST", "/defineWord"), sent);
}

void LookupFlowTest::targetLanguageFallsBackToTheOneAskedFor()
{
    DefinitionResponse response;
    response.word = QStringLiteral("apple");
    QCOMPARE(LookupFlow::targetLanguage(response, QStringLiteral("Mongolian")), QStringLiteral("Mongolian"));
    response.targetLanguage = QStringLiteral("German");
    QCOMPARE(LookupFlow::targetLanguage(response, QStringLiteral("Mongolian")), QStringLiteral("German"));
}

QTEST_GUILESS_MAIN(LookupFlowTest)
#include "tst_lookupflow.moc"
