// The tray application on a headless sway, as a user's session runs it: Qt
// and a GTK editor drawing natively on Wayland, the shortcut taken through
// sway's IPC, the selection read over the accessibility bus and placed with
// the focused window's position from sway's tree, Quorvi's windows placed by
// sway. Keys go in through the virtual-keyboard protocol (wtype), the
// selection through the accessibility bus.
#include "appcontroller.h"
#include "awaittask.h"
#include "compositorhelper.h"
#include "coordinates.h"
#include "dbusservice.h"
#include "definitioncard.h"
#include "definitionpanelcontroller.h"
#include "localserver.h"
#include "lookupbuttoncontroller.h"
#include "platform.h"
#include "singleinstance.h"
#include "swayhelper.h"
#include "waylandplatform.h"
#include "waylandtest.h"

#include <QDir>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQuickItem>
#include <QQuickView>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtPlugin>
#include <QtQml/qqmlextensionplugin.h>
#include <QtTest>

#include <unistd.h>

Q_IMPORT_QML_PLUGIN(Quorvi_ViewsPlugin)

using namespace quorvi;
using namespace quorvi::test;

namespace {

const QString kEmail = QStringLiteral("sway@example.com");
const QString kPassword = QStringLiteral("sway password");
// GTK's selected-text background in the default theme, in a focused
// window.
constexpr QRgb kSelectionColour = qRgb(0x35, 0x84, 0xe4);

// Keys into the focused window. wtype's first event after it connects is
// lost, so a harmless key goes first.
bool type(const QStringList &arguments)
{
    int status = -1;
    run(QStringLiteral("wtype"), QStringList{QStringLiteral("-k"), QStringLiteral("Shift_L")} + arguments, &status);
    return status == 0;
}

// A container of sway's tree, found by a test of its own.
std::optional<QJsonObject> findContainer(const QJsonObject &node, const std::function<bool(const QJsonObject &)> &test)
{
    if (test(node))
        return node;
    for (const char *children : {"nodes", "floating_nodes"}) {
        for (const QJsonValue &child : node.value(QLatin1String(children)).toArray()) {
            if (auto found = findContainer(child.toObject(), test))
                return found;
        }
    }
    return std::nullopt;
}

QRect rectOf(const QJsonObject &node)
{
    const QJsonObject r = node.value(QLatin1String("rect")).toObject();
    return QRect(r.value(QLatin1String("x")).toInt(), r.value(QLatin1String("y")).toInt(),
                 r.value(QLatin1String("width")).toInt(), r.value(QLatin1String("height")).toInt());
}

} // namespace

class SwayTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void shortcutOpensTheCardBesideTheWordAndKeysStayInTheEditor();
    void settledSelectionShowsTheLookUpButtonAndEscapeClosesIt();
    void withoutAHelperQuorviSaysHowToLookUp();

private:
    std::unique_ptr<AppController> makeApp();
    QJsonObject tree() { return QJsonDocument::fromJson(m_sway->ask(4, {}).value_or(QByteArray())).object(); }
    qint64 startEditor(QProcess &editor);

    QTemporaryDir m_config;
    QTemporaryDir m_documents;
    std::unique_ptr<LocalServer> m_server;
    std::unique_ptr<QuorviDBusService> m_dbus;
    std::unique_ptr<SwayHelper> m_sway;
    std::unique_ptr<Platform> m_platform;
    std::unique_ptr<AppController> m_app;
};

void SwayTest::initTestCase()
{
    QVERIFY2(QGuiApplication::platformName() == QLatin1String("wayland"), "run inside tests/wayland/sway-session.sh");
    QVERIFY(m_config.isValid());
    qputenv("XDG_CONFIG_HOME", m_config.path().toUtf8());
    m_server = std::make_unique<LocalServer>();
    m_server->signUp(kEmail.toStdString(), kPassword.toStdString());
    m_dbus = std::make_unique<QuorviDBusService>();
    QCOMPARE(SingleInstance::claim(m_dbus.get()).role, SingleInstance::Role::Primary);
    // The test's own view of sway's tree.
    m_sway = std::make_unique<SwayHelper>(qEnvironmentVariable("SWAYSOCK"));
    QVERIFY(m_sway->start());
}

void SwayTest::cleanup()
{
    m_app.reset();
    m_platform.reset();
}

std::unique_ptr<AppController> SwayTest::makeApp()
{
    AppController::Options options;
    options.config = m_server->config();
    options.settingsPath = m_config.filePath(QStringLiteral("quorvi/settings.json"));
    options.useSecretStore = false;
    options.startLocalServer = false;
    options.version = QStringLiteral("0.1.0");
    options.build = QStringLiteral("test");
    m_platform = createSessionPlatform();
    auto app = std::make_unique<AppController>(options, *m_platform, m_dbus.get());
    app->setTrustCheck([] { return true; });
    QSignalSpy started(app.get(), &AppController::started);
    app->start();
    if (started.isEmpty() && !started.wait(20000))
        qWarning("the application did not start");
    wait(app->auth().signIn(kEmail, kPassword));
    if (!app->auth().isSignedIn())
        qWarning("not signed in");
    return app;
}

qint64 SwayTest::startEditor(QProcess &editor)
{
    const QString path = m_documents.filePath(QStringLiteral("paragraphs.txt"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return -1;
    QString text = QStringLiteral("Serendipity, they say, favours the prepared reader.\n\n");
    for (int i = 1; i < 40; ++i)
        text += QStringLiteral("Paragraph %1 tells of ephemeral things that pass quickly, like dew.\n\n").arg(i);
    file.write(text.toUtf8());
    file.close();
    editor.start(QStringLiteral("mousepad"), {QStringLiteral("--disable-server"), path});
    if (!editor.waitForStarted())
        return -1;
    const qint64 pid = editor.processId();
    // Mapped, focused, and on the accessibility bus with its text focused.
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 15000) {
        const auto focused = SwayHelper::focusedIn(tree());
        if (focused && focused->pid == pid && focusedText(pid))
            return pid;
        qDebug() << "waiting" << (focused ? focused->pid : -5) << pid << focusedText(pid).has_value();
        QTest::qWait(100);
    }
    return -1;
}

void SwayTest::shortcutOpensTheCardBesideTheWordAndKeysStayInTheEditor()
{
    m_app = makeApp();
    QCOMPARE(m_platform->sessionName(), QStringLiteral("wayland-sway"));
    QProcess editor;
    const auto closeEditor = qScopeGuard([&] {
        editor.kill();
        editor.waitForFinished();
    });
    const qint64 pid = startEditor(editor);
    QVERIFY(pid > 0);

    // The word as the user sees it: its highlight in a screenshot.
    QVERIFY(selectText(pid, 0, 11));
    const QString shot = m_documents.filePath(QStringLiteral("selected.png"));
    std::optional<QRect> highlight;
    QTRY_VERIFY_WITH_TIMEOUT(run(QStringLiteral("grim"), {shot}).isEmpty() &&
                                 (highlight = boxOfColour(QImage(shot), kSelectionColour, QRect(0, 0, 1280, 800))),
                             5000);

    QSignalSpy handled(m_app.get(), &AppController::hotkeyHandled);
    QVERIFY(type({QStringLiteral("-M"), QStringLiteral("alt"), QStringLiteral("d"), QStringLiteral("-m"),
                  QStringLiteral("alt")}));
    QTRY_VERIFY_WITH_TIMEOUT(!handled.isEmpty(), 10000);
    QCOMPARE(handled.last().first().toString(), QStringLiteral("panel"));
    DefinitionPanelController *panel = m_app->panelController();
    QTRY_VERIFY(panel->isShown());
    QCOMPARE(panel->card()->word(), QStringLiteral("Serendipity"));

    // The selection's rectangle is the highlighted word's, within a pixel
    // or two (the highlight spans the line's height, the glyphs less).
    QVERIFY(panel->selectionBounds());
    const QRect word = toTopLeft(*panel->selectionBounds()).toRect();
    QVERIFY2(std::abs(word.left() - highlight->left()) <= 3 && std::abs(word.right() - highlight->right()) <= 3 &&
                 std::abs(word.center().y() - highlight->center().y()) <= 4,
             qPrintable(QStringLiteral("word %1,%2 %3x%4; highlight %5,%6 %7x%8")
                            .arg(word.x())
                            .arg(word.y())
                            .arg(word.width())
                            .arg(word.height())
                            .arg(highlight->x())
                            .arg(highlight->y())
                            .arg(highlight->width())
                            .arg(highlight->height())));

    // sway put the card where Quorvi placed it, beside the word, floating,
    // and left the keyboard with the editor.
    const QRect wanted = toTopLeft(panel->panelFrame()).toRect();
    std::optional<QJsonObject> card;
    QTRY_VERIFY_WITH_TIMEOUT(
        (card = findContainer(
             tree(),
             [](const QJsonObject &node) {
                 return node.value(QLatin1String("pid")).toInteger() == qint64(::getpid()) &&
                        node.value(QLatin1String("name")).toString().startsWith(QLatin1String("quorvi-floating-")) &&
                        node.value(QLatin1String("visible")).toBool();
             })) &&
            (rectOf(*card).topLeft() - wanted.topLeft()).manhattanLength() <= 2,
        5000);
    QCOMPARE(card->value(QLatin1String("type")).toString(), QStringLiteral("floating_con"));
    QVERIFY(rectOf(*card).intersects(word.adjusted(-40, -40, 40, 40)));
    QVERIFY(!rectOf(*card).intersects(word));
    QCOMPARE(SwayHelper::focusedIn(tree())->pid, pid);
    QTRY_COMPARE_WITH_TIMEOUT(panel->card()->content(), DefinitionCard::Content::Result, 10000);
    // The selection settled meanwhile: no button over the card's word.
    QVERIFY(!m_app->lookupButton()->isShown());
    // As the user sees it, faded in.
    QTRY_COMPARE(panel->panelWindow()->rootObject()->opacity(), 1.0);
    QTest::qWait(100);
    QDir().mkpath(QStringLiteral(QUORVI_SCREENSHOT_DIR));
    run(QStringLiteral("grim"), {QStringLiteral(QUORVI_SCREENSHOT_DIR "/sway-card-beside-the-word.png")});

    // Typing goes on in the editor, replacing the selected word; the card
    // steps aside as the caret moves.
    QVERIFY(type({QStringLiteral("Luck")}));
    QTRY_VERIFY_WITH_TIMEOUT(focusedText(pid).value_or(QString()).startsWith(QLatin1String("Luck, they say")), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(!panel->isShown(), 5000);
}

void SwayTest::settledSelectionShowsTheLookUpButtonAndEscapeClosesIt()
{
    m_app = makeApp();
    QProcess editor;
    const auto closeEditor = qScopeGuard([&] {
        editor.kill();
        editor.waitForFinished();
    });
    const qint64 pid = startEditor(editor);
    QVERIFY(pid > 0);

    // "ephemeral" in the first paragraph, selected in steps as a drag
    // would: one button, once the selection has settled.
    const QString text = focusedText(pid).value_or(QString());
    const int at = int(text.indexOf(QLatin1String("ephemeral")));
    QVERIFY(at > 0);
    LookupButtonController *button = m_app->lookupButton();
    QSignalSpy shown(button, &LookupButtonController::shownChanged);
    for (int end = at + 3; end <= at + 9; end += 3) {
        QVERIFY(selectText(pid, at, end));
        QTest::qWait(60);
    }
    QTRY_VERIFY_WITH_TIMEOUT(button->isShown(), 5000);
    QCOMPARE(shown.size(), 1);
    // Over the word, by its rectangle: sway tells nothing of the pointer.
    QVERIFY(m_platform->selectionReader().readSelectionBounds());
    const QRectF word = *m_platform->selectionReader().readSelectionBounds();
    QVERIFY(std::abs(button->buttonFrame().center().x() - word.center().x()) <= 2);
    QVERIFY(button->buttonFrame().bottom() > word.top());

    // Escape in the editor: watched, not taken.
    QVERIFY(type({QStringLiteral("-k"), QStringLiteral("Escape")}));
    QTRY_VERIFY_WITH_TIMEOUT(!button->isShown(), 5000);

    // Another word, and the shortcut while its button shows: the button
    // goes, the card comes.
    const int quickly = int(text.indexOf(QLatin1String("quickly")));
    QVERIFY(selectText(pid, quickly, quickly + 7));
    QTRY_VERIFY_WITH_TIMEOUT(button->isShown(), 5000);
    QSignalSpy handled(m_app.get(), &AppController::hotkeyHandled);
    QVERIFY(type({QStringLiteral("-M"), QStringLiteral("alt"), QStringLiteral("d"), QStringLiteral("-m"),
                  QStringLiteral("alt")}));
    QTRY_VERIFY_WITH_TIMEOUT(m_app->panelController()->isShown(), 10000);
    QVERIFY(!button->isShown());
    QCOMPARE(m_app->panelController()->card()->word(), QStringLiteral("quickly"));

    // Another window takes the focus: the card goes.
    QProcess other;
    other.start(QStringLiteral("mousepad"), {QStringLiteral("--disable-server")});
    const auto closeOther = qScopeGuard([&] {
        other.kill();
        other.waitForFinished();
    });
    QTRY_VERIFY_WITH_TIMEOUT(!m_app->panelController()->isShown(), 10000);
}

void SwayTest::withoutAHelperQuorviSaysHowToLookUp()
{
    // A Wayland compositor Quorvi has no helper for.
    WaylandPlatform platform(nullptr);
    QCOMPARE(platform.sessionName(), QStringLiteral("wayland"));
    QVERIFY(!platform.hotkeyBackend().grab(2, 0x80000)); // Alt+D cannot be taken
    QVERIFY(!platform.readsSelectionWithoutAccessibility());
}

QTEST_MAIN(SwayTest)
#include "tst_sway.moc"
