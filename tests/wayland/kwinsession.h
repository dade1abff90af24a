#pragma once

// Helpers for tests that run inside the headless KWin of kwin-session.sh:
// KWin's own view of its windows (asked through a one-off KWin script, not
// through the code under test), input through the fake-input protocol, and
// other applications as real processes.

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace quorvi::test {

// Runs JavaScript inside KWin and returns what it hands to answer(value).
// Each script runs under a plugin name of its own: KWin refuses a name for a
// moment after it was unloaded.
class KWinProbe : public QDBusVirtualObject
{
public:
    KWinProbe()
        : m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("quorvi-kwin-probe")))
    {
        m_bus.registerVirtualObject(QStringLiteral("/probe"), this);
    }
    ~KWinProbe() override
    {
        m_bus.unregisterObject(QStringLiteral("/probe"));
        QDBusConnection::disconnectFromBus(QStringLiteral("quorvi-kwin-probe"));
    }

    // `body` is the body of a function that calls answer(value) once.
    QJsonValue evaluate(const QString &body, int timeoutMs = 5000)
    {
        m_answer.reset();
        const QString plugin = QStringLiteral("quorvi-probe-%1").arg(++m_count);
        const QString source = QStringLiteral(R"(
var probeService = "%1";
function answer(value) {
    callDBus(probeService, "/probe", "org.quorvi.Probe", "Answer", JSON.stringify({value: value}));
}
(function () {
%2
})();
)")
                                   .arg(m_bus.baseService(), body);
        const QString path = m_dir.filePath(plugin + QStringLiteral(".js"));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(source.toUtf8()) < 0)
            return {};
        file.close();
        if (scripting(QStringLiteral("loadScript"), {path, plugin}).value(0).toInt() < 0) {
            qWarning() << "KWin does not load" << plugin;
            return {};
        }
        scripting(QStringLiteral("start"), {});
        QElapsedTimer timer;
        timer.start();
        while (!m_answer && timer.elapsed() < timeoutMs)
            QTest::qWait(2);
        scripting(QStringLiteral("unloadScript"), {plugin});
        return m_answer.value_or(QJsonValue());
    }

    // A frame geometry as the probe hands it: {x, y, width, height}.
    static QRect rect(const QJsonValue &value)
    {
        return QRect(value[QLatin1String("x")].toInt(), value[QLatin1String("y")].toInt(),
                     value[QLatin1String("width")].toInt(), value[QLatin1String("height")].toInt());
    }

    QString introspect(const QString & /*path*/) const override { return {}; }
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        if (message.member() != QLatin1String("Answer") || message.arguments().size() != 1)
            return false;
        const QJsonDocument document = QJsonDocument::fromJson(message.arguments().constFirst().toString().toUtf8());
        m_answer = document.object().value(QLatin1String("value"));
        connection.send(message.createReply());
        return true;
    }

private:
    QVariantList scripting(const QString &method, const QVariantList &arguments)
    {
        QDBusMessage message =
            QDBusMessage::createMethodCall(QStringLiteral("org.kde.KWin"), QStringLiteral("/Scripting"),
                                           QStringLiteral("org.kde.kwin.Scripting"), method);
        message.setArguments(arguments);
        return m_bus.call(message).arguments();
    }

    QDBusConnection m_bus;
    QTemporaryDir m_dir;
    int m_count = 0;
    std::optional<QJsonValue> m_answer;
};

// Sends input through kwin-fake-input (see kwinfakeinput.c for the steps).
inline bool fakeInput(const QStringList &steps)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(QStringLiteral(QUORVI_KWIN_FAKE_INPUT), steps);
    if (!process.waitForFinished(10000))
        return false;
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// evdev key codes used by the tests.
namespace key {
constexpr int leftCtrl = 29;
constexpr int leftAlt = 56;
constexpr int leftShift = 42;
constexpr int d = 32;
constexpr int k = 37;
constexpr int s = 31;
constexpr int escape = 1;
constexpr int leftButton = 0x110;
} // namespace key

} // namespace quorvi::test
