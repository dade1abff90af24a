// The real `quorvi` executable as a user starts it, in the headless desktop
// session: it starts its own local server as a child, stays the one instance
// of the session, takes `quorvi lookup` from other processes, and takes its
// server down with it.
#include "desktopsession.h"

#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>

using namespace quorvi::test;

namespace {

// A port of the test's own, so that a Quorvi running on the same desktop
// (on the default port) is neither reached nor disturbed.
quint16 freePort()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
}

const quint16 kPort = freePort();

bool serverAnswers()
{
    QNetworkAccessManager network;
    QNetworkRequest request{QUrl(QStringLiteral("http://127.0.0.1:%1/healthz").arg(kPort))};
    request.setTransferTimeout(1000);
    QNetworkReply *reply = network.get(request);
    QSignalSpy finished(reply, &QNetworkReply::finished);
    finished.wait(2000);
    const bool ok = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200;
    delete reply;
    return ok;
}

// Visible windows of Quorvi's class, with their sizes.
QList<QSize> quorviWindowSizes()
{
    QList<QSize> sizes;
    const QString ids =
        QString::fromUtf8(run(QStringLiteral("xdotool"), {"search", "--onlyvisible", "--class", "quorvi"}));
    for (const QString &id : ids.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        sizes << serverGeometry(id.toULongLong()).size();
    return sizes;
}

} // namespace

class TrayProcessTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void oneInstanceLookupsAndItsServer();

private:
    QProcessEnvironment environment() const;
    QTemporaryDir m_home;
};

void TrayProcessTest::initTestCase()
{
    QVERIFY(m_home.isValid());
    QVERIFY(kPort != 0);
    QVERIFY2(!serverAnswers(), "another server holds the test's port");
}

QProcessEnvironment TrayProcessTest::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), m_home.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), m_home.filePath(QStringLiteral("cache")));
    env.insert(QStringLiteral("QUORVI_LOCAL_PORT"), QString::number(kPort));
    return env;
}

void TrayProcessTest::oneInstanceLookupsAndItsServer()
{
    QProcess tray;
    tray.setProcessEnvironment(environment());
    tray.setProcessChannelMode(QProcess::ForwardedChannels);
    tray.start(QStringLiteral(QUORVI_BINARY), {});
    QVERIFY(tray.waitForStarted());
    // Its own local server answers, and the tray icon is docked.
    QTRY_VERIFY_WITH_TIMEOUT(serverAnswers(), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(quorviWindowSizes().contains(QSize(22, 22)), 10000);
    QVERIFY(!quorviWindowSizes().contains(QSize(340, 480)));

    // A second start opens the running instance's popover and ends.
    QProcess second;
    second.setProcessEnvironment(environment());
    second.start(QStringLiteral(QUORVI_BINARY), {});
    QVERIFY(second.waitForFinished(15000));
    QCOMPARE(second.exitCode(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(quorviWindowSizes().contains(QSize(340, 480)), 10000);

    // `quorvi lookup` from a terminal: white space is misuse; a word opens
    // the definition panel (376 wide) by the pointer.
    QProcess lookup;
    lookup.setProcessEnvironment(environment());
    lookup.start(QStringLiteral(QUORVI_BINARY), {QStringLiteral("lookup"), QStringLiteral("   ")});
    QVERIFY(lookup.waitForFinished(15000));
    QCOMPARE(lookup.exitCode(), 2);
    lookup.start(QStringLiteral(QUORVI_BINARY), {QStringLiteral("lookup"), QStringLiteral("serendipity")});
    QVERIFY(lookup.waitForFinished(15000));
    QCOMPARE(lookup.exitCode(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(
        std::ranges::any_of(quorviWindowSizes(), [](const QSize &size) { return size.width() == 376; }), 10000);

    // Ended, it takes its server with it.
    tray.terminate();
    QVERIFY(tray.waitForFinished(10000));
    QCOMPARE(tray.exitStatus(), QProcess::NormalExit);
    QCOMPARE(tray.exitCode(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(!serverAnswers(), 10000);
}

QTEST_MAIN(TrayProcessTest)
#include "tst_trayprocess.moc"
