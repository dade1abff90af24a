// The sway helper against a stand-in for sway's IPC socket that answers as
// told: the messages it sends, what it makes of trees and events, and how
// it stands a peer that answers nonsense, too much or nothing.
#include "swayhelper.h"

#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMutex>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QWindow>
#include <QtTest>

#include <cstring>

#include <unistd.h>

using namespace quorvi;

namespace {

// Builds one message in the layout both ends use: the 6-byte magic, a 4-byte payload length, a
// 4-byte type, then the payload. The numbers go in as they lie in memory, because the protocol
// uses the machine's own byte order. frame(1, "[]") is 6 + 4 + 4 + 2 = 16 bytes, with 2 as its
// length.
QByteArray frame(quint32 type, const QByteArray &payload)
{
    QByteArray message("i3-ipc");
    const auto length = quint32(payload.size());
    message.append(reinterpret_cast<const char *>(&length), 4);
    message.append(reinterpret_cast<const char *>(&type), 4);
    return message + payload;
}

// Answers each request with what `answer` says (raw bytes, or nothing for
// silence); remembers every command run. On a thread of its own, as sway is
// a process of its own: the helper waits for answers.
class FakeSway : public QThread
{
public:
    using Answer = std::function<std::optional<QByteArray>(quint32 type, const QByteArray &payload)>;

    // Returns once the server is listening, so a helper made straight afterwards can connect. The
    // default answer accepts everything: an array of results for a command (type 0), a single
    // object for the other types.
    explicit FakeSway(QString path)
        : m_path(std::move(path))
    {
        setAnswer([](quint32 type, const QByteArray &) -> std::optional<QByteArray> {
            return frame(type, type == 0 ? QByteArrayLiteral(R"([{"success":true}])")
                                         : QByteArrayLiteral(R"({"success":true})"));
        });
        // The tests use one path after another's server has gone, and a socket file left there
        // would make listen() fail.
        QLocalServer::removeServer(m_path);
        start();
        // Blocks until run() has set m_context and called listen(); sendRawEvent() relies on both.
        m_ready.acquire();
    }
    ~FakeSway() override
    {
        quit();
        // The thread uses the members below, so it must have ended before they are destroyed.
        wait();
    }

    // May be called while the thread runs. A request whose answer was already copied in read()
    // still gets the old one; later requests get the new.
    void setAnswer(Answer answer)
    {
        QMutexLocker lock(&m_mutex);
        m_answer = std::move(answer);
    }
    QStringList commands()
    {
        QMutexLocker lock(&m_mutex);
        return m_commands;
    }
    // Tells whether a subscribe request has been read. Events sent before that have nobody to go
    // to and are dropped.
    bool hasSubscriber()
    {
        QMutexLocker lock(&m_mutex);
        return m_subscribed;
    }
    void sendEvent(quint32 type, const QByteArray &payload) { sendRawEvent(frame(type, payload)); }
    void sendRawEvent(const QByteArray &bytes)
    {
        // A socket may be used only on its own thread, so the write is queued to m_context, which
        // lives there. The bytes are captured by value because the caller may have returned by
        // then. Events keep the order in which they were sent.
        QMetaObject::invokeMethod(m_context, [this, bytes] {
            if (m_subscriber)
                m_subscriber->write(bytes);
        });
    }

protected:
    // The server and the context are created here, not in the constructor, so that they belong to
    // this thread and its event loop. The context is destroyed before the server, which cuts the
    // connections before the server deletes its sockets.
    void run() override
    {
        QLocalServer server;
        QObject context;
        m_context = &context;
        server.listen(m_path);
        // One buffer for each connection, so a request that arrives in pieces on one is not mixed
        // with bytes from another.
        QHash<QLocalSocket *, QByteArray> buffers;
        QObject::connect(&server, &QLocalServer::newConnection, &context, [&] {
            while (QLocalSocket *socket = server.nextPendingConnection()) {
                QObject::connect(socket, &QLocalSocket::readyRead, &context,
                                 [this, socket, &buffers] { read(socket, buffers[socket]); });
            }
        });
        m_ready.release();
        exec();
        m_context = nullptr;
    }

private:
    // Takes as many whole requests as the buffer holds and leaves the rest for the next readyRead.
    // With 20 bytes buffered and a length of 10, 14 + 10 = 24 are needed, so it returns and waits
    // for 4 more.
    void read(QLocalSocket *socket, QByteArray &buffer)
    {
        buffer += socket->readAll();
        while (buffer.size() >= 14) {
            quint32 length = 0, type = 0;
            // Copied rather than cast: offsets 6 and 10 in the buffer need not be aligned for a
            // quint32.
            std::memcpy(&length, buffer.constData() + 6, 4);
            std::memcpy(&type, buffer.constData() + 10, 4);
            if (buffer.size() < 14 + qsizetype(length))
                return;
            const QByteArray payload = buffer.mid(14, length);
            buffer.remove(0, 14 + length);
            Answer answer;
            {
                // The answer is copied under the lock and called after it is released, so the test
                // can replace it meanwhile. The command is recorded before the reply is written: a
                // caller that has its answer can count on finding its command in commands().
                QMutexLocker lock(&m_mutex);
                if (type == 0)
                    m_commands << QString::fromUtf8(payload);
                answer = m_answer;
            }
            // Type 2 is the subscribe request, and its connection is the one events go to. An
            // event the test sends as soon as the flag is set still follows the reply, because its
            // write is queued behind this function.
            if (type == 2) {
                m_subscriber = socket;
                QMutexLocker lock(&m_mutex);
                m_subscribed = true;
            }
            if (auto reply = answer(type, payload))
                socket->write(*reply);
        }
    }

    QString m_path;
    QSemaphore m_ready;
    // Guards m_answer, m_commands and m_subscribed, which both threads use. m_subscriber needs no
    // lock, as it is touched on the server's thread alone.
    QMutex m_mutex;
    Answer m_answer;
    QStringList m_commands;
    QObject *m_context = nullptr;
    QLocalSocket *m_subscriber = nullptr;
    bool m_subscribed = false;
};

// A window event as sway sends it, cut down to the change and the container's id, pid and name.
QByteArray windowEvent(const QString &change, qint64 id, qint64 pid, const QString &name)
{
    return QJsonDocument(
               QJsonObject{{"change", change}, {"container", QJsonObject{{"id", id}, {"pid", pid}, {"name", name}}}})
        .toJson(QJsonDocument::Compact);
}

} // namespace

// Qt Test runs init() and cleanup() around each test, and around each row of a test with a _data
// function, so no commands, answers or bindings carry over from one to the next.
class SwayHelperTest : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void bindingsFromQtSequences_data();
    void bindingsFromQtSequences();
    void focusedWindowFromTheTree_data();
    void focusedWindowFromTheTree();
    void startSetsRulesAndTheShortcutComesBackAsAnEvent();
    void placesItsWindowWhenSwayMapsIt();
    void peerThatAnswersNonsenseOrNothing_data();
    void peerThatAnswersNonsenseOrNothing();
    void brokenEventStreamIsLeftAlone();

private:
    bool start();
    QTemporaryDir m_dir;
    std::unique_ptr<FakeSway> m_sway;
    std::unique_ptr<SwayHelper> m_helper;
};

// The fake comes first, since its constructor returns with the socket listening. Tests that need
// the connection call start() themselves.
void SwayHelperTest::init()
{
    const QString path = m_dir.filePath(QStringLiteral("sway.sock"));
    m_sway = std::make_unique<FakeSway>(path);
    m_helper = std::make_unique<SwayHelper>(path);
}

// Waits for the subscription as well as the helper's own success, since the fake notes it on
// another thread and a test's first event could otherwise be lost.
bool SwayHelperTest::start()
{
    return m_helper->start() && QTest::qWaitFor([this] { return m_sway->hasSubscriber(); }, 2000);
}

void SwayHelperTest::cleanup()
{
    // The helper goes while its peer is still there to be disconnected from.
    m_helper.reset();
    m_sway.reset();
}

// An empty binding means the sequence must be refused. Key names are case-sensitive in sway:
// letters and "space" come out in lower case, while "F5" keeps its capital.
void SwayHelperTest::bindingsFromQtSequences_data()
{
    QTest::addColumn<QString>("sequence");
    QTest::addColumn<QString>("binding");
    QTest::newRow("alt+d") << "Alt+D"
                           << "Mod1+d";
    QTest::newRow("all modifiers") << "Ctrl+Alt+Shift+Meta+L"
                                   << "Control+Mod1+Shift+Mod4+l";
    QTest::newRow("function key") << "Ctrl+F5"
                                  << "Control+F5";
    QTest::newRow("space") << "Alt+Space"
                           << "Mod1+space";
    QTest::newRow("digit") << "Alt+1"
                           << "Mod1+1";
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("unknown modifier") << "Hyper+D"
                                      << "";
    // Text that would end the command and start another.
    QTest::newRow("injection") << "Alt+d; exec rm -rf ~"
                               << "";
    // Refused whole, not escaped: the binding becomes part of a command's text.
    QTest::newRow("quote") << "Alt+\""
                           << "";
}

void SwayHelperTest::bindingsFromQtSequences()
{
    QFETCH(QString, sequence);
    QFETCH(QString, binding);
    QCOMPARE(SwayHelper::bindingFor(sequence), binding);
}

// A pid of -2 stands for "no focused window expected"; -1 is what a focused window without a pid
// must report. The expected buffer is window_rect moved by the origin of rect, as window_rect is
// relative to it.
void SwayHelperTest::focusedWindowFromTheTree_data()
{
    QTest::addColumn<QByteArray>("tree");
    QTest::addColumn<qint64>("pid");
    QTest::addColumn<QRect>("buffer");
    const QByteArray editor = R"({"type":"root","nodes":[{"type":"output","nodes":[{"type":"workspace",
        "nodes":[{"type":"con","pid":4242,"focused":true,"rect":{"x":0,"y":25,"width":1280,"height":775},
        "window_rect":{"x":2,"y":0,"width":1276,"height":773}}]}]}]})";
    // x is 0 + 2 and y is 25 + 0; the size is window_rect's own, without the borders.
    QTest::newRow("tiled editor") << editor << qint64(4242) << QRect(2, 25, 1276, 773);
    QTest::newRow("floating") << QByteArray(R"({"nodes":[{"floating_nodes":[{"pid":7,"focused":true,
        "rect":{"x":100,"y":50,"width":300,"height":200},"window_rect":{"x":0,"y":0,"width":300,"height":200}}]}]})")
                              << qint64(7) << QRect(100, 50, 300, 200);
    // Focus on an empty workspace is focus on no window, though the node has a rect.
    QTest::newRow("workspace focused") << QByteArray(R"({"nodes":[{"type":"workspace","focused":true,
        "rect":{"x":0,"y":0,"width":1280,"height":800},"window_rect":{"x":0,"y":0,"width":0,"height":0}}]})")
                                       << qint64(-2) << QRect();
    QTest::newRow("nothing focused") << QByteArray(R"({"nodes":[]})") << qint64(-2) << QRect();
    // A string must not pass as the number 0, which would give a plausible but wrong position.
    QTest::newRow("strings for numbers") << QByteArray(R"({"focused":true,"pid":"1",
        "rect":{"x":"0","y":0,"width":10,"height":10},"window_rect":{"x":0,"y":0,"width":10,"height":10}})")
                                         << qint64(-2) << QRect();
    // 1e300 fits neither a pid nor a coordinate, so the range has to be checked before converting.
    QTest::newRow("huge numbers") << QByteArray(R"({"focused":true,"pid":1e300,
        "rect":{"x":1e300,"y":0,"width":10,"height":10},"window_rect":{"x":0,"y":0,"width":10,"height":10}})")
                                  << qint64(-2) << QRect();
    QTest::newRow("no pid") << QByteArray(R"({"focused":true,"rect":{"x":5,"y":6,"width":10,"height":10},
        "window_rect":{"x":1,"y":1,"width":8,"height":8}})")
                            << qint64(-1) << QRect(6, 7, 8, 8);
    QByteArray deep = R"({"focused":true,"pid":3,"rect":{"x":0,"y":0,"width":9,"height":9},
        "window_rect":{"x":0,"y":0,"width":9,"height":9}})";
    // The window inside is sound, so its depth of 200 levels is the reason it must not be found.
    for (int i = 0; i < 200; ++i)
        deep = "{\"nodes\":[" + deep + "]}";
    QTest::newRow("nested too deep") << deep << qint64(-2) << QRect();
    // Parsing fails and gives an empty object, which is what focusedIn() then sees.
    QTest::newRow("not json") << QByteArray("\x01\x02garbage") << qint64(-2) << QRect();
}

void SwayHelperTest::focusedWindowFromTheTree()
{
    QFETCH(QByteArray, tree);
    QFETCH(qint64, pid);
    QFETCH(QRect, buffer);
    const auto focused = SwayHelper::focusedIn(QJsonDocument::fromJson(tree).object());
    if (pid == -2) {
        QVERIFY(!focused);
        return;
    }
    QVERIFY(focused);
    QCOMPARE(focused->pid, pid);
    QCOMPARE(focused->buffer, buffer);
}

void SwayHelperTest::startSetsRulesAndTheShortcutComesBackAsAnEvent()
{
    QVERIFY(start());
    const QString criteria = QStringLiteral("[pid=%1 title=\"^quorvi-floating-\"]").arg(::getpid());
    // The whole list is compared, so starting must run this one command and no other. The pid
    // keeps the rule to this process's windows.
    QCOMPARE(m_sway->commands(), QStringList({QStringLiteral("no_focus %1").arg(criteria)}));

    QVERIFY(m_helper->bindShortcut(QStringLiteral("Alt+D")));
    const QString marker = QStringLiteral("quorvi-lookup-%1").arg(::getpid());
    // Can be read at once: bindShortcut() has waited for the answer, and the fake records a
    // command before answering it.
    QCOMPARE(m_sway->commands().last(), QStringLiteral("bindsym --no-repeat Mod1+d nop ") + marker);
    // A new shortcut takes the old one's place.
    QVERIFY(m_helper->bindShortcut(QStringLiteral("Ctrl+Alt+L")));
    // Skips the no_focus rule and the first bindsym. The old key is released before the new one is
    // bound.
    QCOMPARE(m_sway->commands().mid(2),
             QStringList({QStringLiteral("unbindsym Mod1+d"),
                          QStringLiteral("bindsym --no-repeat Control+Mod1+l nop ") + marker}));

    QSignalSpy activated(m_helper.get(), &CompositorHelper::shortcutActivated);
    const auto binding = [](const QString &command) {
        return QJsonDocument(QJsonObject{{"change", "run"}, {"binding", QJsonObject{{"command", command}}}})
            .toJson(QJsonDocument::Compact);
    };
    // Another program's binding, then ours.
    m_sway->sendEvent(0x80000005, binding(QStringLiteral("nop somebody-else")));
    // The nop command does nothing in sway; its text comes back in the event, and the marker in it
    // tells the helper the binding is its own.
    m_sway->sendEvent(0x80000005, binding(QStringLiteral("nop ") + marker));
    QTRY_COMPARE(activated.size(), 1);

    // A refused binding says so, and keeps nothing.
    m_sway->setAnswer([](quint32 type, const QByteArray &) -> std::optional<QByteArray> {
        return frame(type, R"([{"success":false,"error":"Unknown key"}])");
    });
    QVERIFY(!m_helper->bindShortcut(QStringLiteral("Alt+X")));
}

void SwayHelperTest::placesItsWindowWhenSwayMapsIt()
{
    QVERIFY(start());
    QWindow window;
    window.setTitle(QStringLiteral("quorvi-floating-1"));
    m_helper->placeWindow(&window, QRect(120, 340, 380, 200), FloatingWindowKind::DefinitionPanel);
    // Counted after placeWindow(), so what follows is what the events bring about.
    const qsizetype before = m_sway->commands().size();
    // Another process's window with the same title, and one of ours with
    // another title: neither is moved.
    m_sway->sendEvent(0x80000003, windowEvent("new", 11, ::getpid() + 1, "quorvi-floating-1"));
    m_sway->sendEvent(0x80000003, windowEvent("new", 12, ::getpid(), "Settings"));
    m_sway->sendEvent(0x80000003, windowEvent("new", 13, ::getpid(), "quorvi-floating-1"));
    const QString move =
        QStringLiteral("[con_id=13] floating enable, border none, sticky enable, move absolute position 120 340");
    // Events arrive in order, so a move of window 11 or 12 would stand before this one and the
    // lists could never match. The id 13 comes from the event, and 120 340 is the top left corner
    // of the requested rectangle.
    QTRY_COMPARE(m_sway->commands().mid(before), QStringList{move});
    // Moved while shown: at once.
    m_helper->placeWindow(&window, QRect(10, 20, 380, 200), FloatingWindowKind::DefinitionPanel);
    QCOMPARE(m_sway->commands().last(),
             QStringLiteral("[con_id=13] floating enable, border none, sticky enable, move absolute position 10 20"));

    // Another window's focus is a press elsewhere; our own is not.
    QSignalSpy focus(m_helper.get(), &CompositorHelper::focusChanged);
    m_sway->sendEvent(0x80000003, windowEvent("focus", 13, ::getpid(), "quorvi-floating-1"));
    m_sway->sendEvent(0x80000003, windowEvent("focus", 11, 4242, "editor"));
    QTRY_COMPARE(focus.size(), 1);
}

// Each reply is given to a command and to a request for the tree alike. Those with zero bytes
// inside are built with an explicit size, or they would end at the first zero.
void SwayHelperTest::peerThatAnswersNonsenseOrNothing_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("silent");
    QTest::newRow("wrong magic") << QByteArray("xx-ipc\x02\0\0\0\x04\0\0\0{}", 16) << false;
    // A header alone, announcing 0x7fffffff bytes (about 2 GiB) that never come.
    QTest::newRow("length beyond the cap") << QByteArray("i3-ipc\xff\xff\xff\x7f\x04\0\0\0", 14) << false;
    QTest::newRow("another type") << frame(1, "[]") << false;
    QTest::newRow("not json") << frame(4, "\x01\x02\x03") << false;
    // Four bytes of the fourteen a header needs: the helper has to give up waiting for the rest.
    QTest::newRow("half a header") << QByteArray("i3-i") << false;
    QTest::newRow("silence") << QByteArray() << true;
}

void SwayHelperTest::peerThatAnswersNonsenseOrNothing()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, silent);
    // Connects under the default answer, so that the bad replies meet a helper that is already
    // running.
    QVERIFY(start());
    m_sway->setAnswer([reply, silent](quint32, const QByteArray &) -> std::optional<QByteArray> {
        if (silent)
            return std::nullopt;
        return reply;
    });
    QElapsedTimer timer;
    timer.start();
    QVERIFY(!m_helper->bindShortcut(QStringLiteral("Alt+D")));
    const auto focused = QCoro::waitFor(m_helper->focusedWindow());
    QVERIFY(!focused);
    // Bounds both calls together, so a peer that stays silent cannot hold the application up for
    // long.
    QVERIFY(timer.elapsed() < 5 * SwayHelper::kAnswerTimeoutMs);

    // A sound answer afterwards is understood: the helper started over.
    m_sway->setAnswer([](quint32 type, const QByteArray &) -> std::optional<QByteArray> {
        return frame(type, R"([{"success":true}])");
    });
    // Bytes left from a bad reply, such as the "i3-i" of half a header, would put this answer out
    // of step if they were kept.
    QVERIFY(m_helper->bindShortcut(QStringLiteral("Alt+D")));
}

void SwayHelperTest::brokenEventStreamIsLeftAlone()
{
    QVERIFY(start());
    QVERIFY(m_helper->bindShortcut(QStringLiteral("Alt+D")));
    QSignalSpy activated(m_helper.get(), &CompositorHelper::shortcutActivated);
    // Junk JSON in a well-formed frame is ignored...
    m_sway->sendEvent(0x80000005, "{\"change\":\"run\",\"binding\":[1,2,3]}");
    m_sway->sendEvent(0x80000003, "not json at all");
    // ...a frame that is not one ends listening, without a crash.
    m_sway->sendRawEvent(QByteArray(64, 'x'));
    // That nothing happens cannot be waited for, so the event loop gets a fixed time to deliver
    // what was sent.
    QTest::qWait(100);
    QCOMPARE(activated.size(), 0);
    // Commands still work.
    QVERIFY(m_helper->bindShortcut(QStringLiteral("Alt+E")));
}

// Creates the application object, which the QWindow in the placement test needs.
QTEST_MAIN(SwayHelperTest)
#include "tst_swayhelper.moc"
