// The tray application on a headless Wayland compositor, as a user's session
// runs it: Qt and a GTK editor drawing natively on Wayland, the shortcut
// taken through the compositor's helper, the selection read over the
// accessibility bus and placed with the focused window's position from the
// compositor, Quorvi's windows placed by the compositor. Run inside
// sway-session.sh (keys through the virtual-keyboard protocol, windows from
// sway's tree, pixels from grim), kwin-session.sh (keys through KWin's
// fake-input protocol, windows from a probe script) or gnome-session.sh
// (keys through Mutter's remote desktop, windows from Quorvi's Shell
// extension, pixels from the Shell's screenshot service). The selection is made
// through the accessibility bus, as no client can drag in another.
#include "appcontroller.h"
#include "awaittask.h"
#include "compositorhelper.h"
#include "coordinates.h"
#include "dbusservice.h"
#include "definitioncard.h"
#include "definitionpanelcontroller.h"
#include "gnomehelper.h"
#include "kwinsession.h"
#include "localserver.h"
#include "lookupbuttoncontroller.h"
#include "platform.h"
#include "popovercontroller.h"
#include "singleinstance.h"
#include "swayhelper.h"
#include "waylandplatform.h"
#include "waylandselectionreader.h"
#include "waylandtest.h"

#include <QAbstractButton>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusUnixFileDescriptor>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QQuickItem>
#include <QQuickView>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtPlugin>
#include <QtQml/qqmlextensionplugin.h>
#include <QtTest>

#include <cstring>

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

// What the test asks of the compositor it runs in, as its own tools do it.
class Desktop
{
public:
    virtual ~Desktop() = default;
    virtual QString name() const = 0;
    virtual bool pressShortcut() = 0;
    virtual bool pressEscape() = 0;
    // Lowercase letters and spaces.
    virtual bool type(const QString &text) = 0;
    virtual std::optional<qint64> focusedPid() = 0;
    // The frame of this process's shown window of that title, if there is
    // one, with whether the compositor keeps it floating above others.
    virtual std::optional<std::pair<QRect, bool>> floatingWindow(const QString &title) = 0;
    // A screenshot, where the compositor gives one to tests.
    virtual std::optional<QImage> screenshot(const QString &path) = 0;
    // Brings the keyboard to the window the compositor focused, where that
    // takes more than focusing it.
    virtual void reachFocusedWindow() {}
};

class SwayDesktop : public Desktop
{
public:
    explicit SwayDesktop(SwayHelper *sway)
        : m_sway(sway)
    {}
    QString name() const override { return QStringLiteral("wayland-sway"); }
    bool pressShortcut() override
    {
        return wtype({QStringLiteral("-M"), QStringLiteral("alt"), QStringLiteral("d"), QStringLiteral("-m"),
                      QStringLiteral("alt")});
    }
    bool pressEscape() override { return wtype({QStringLiteral("-k"), QStringLiteral("Escape")}); }
    bool type(const QString &text) override { return wtype({text}); }
    std::optional<qint64> focusedPid() override
    {
        const auto focused = SwayHelper::focusedIn(tree());
        return focused ? std::optional<qint64>(focused->pid) : std::nullopt;
    }
    std::optional<std::pair<QRect, bool>> floatingWindow(const QString &title) override
    {
        const auto card = findContainer(tree(), [&title](const QJsonObject &node) {
            return node.value(QLatin1String("pid")).toInteger() == qint64(::getpid()) &&
                   node.value(QLatin1String("name")).toString() == title &&
                   node.value(QLatin1String("visible")).toBool();
        });
        if (!card)
            return std::nullopt;
        return std::make_pair(rectOf(*card),
                              card->value(QLatin1String("type")).toString() == QLatin1String("floating_con"));
    }
    std::optional<QImage> screenshot(const QString &path) override
    {
        int status = -1;
        run(QStringLiteral("grim"), {path}, &status);
        return status == 0 ? std::optional<QImage>(QImage(path)) : std::nullopt;
    }

private:
    QJsonObject tree() { return QJsonDocument::fromJson(m_sway->ask(4, {}).value_or(QByteArray())).object(); }
    // wtype's first event after it connects is lost, so a harmless key
    // goes first.
    static bool wtype(const QStringList &arguments)
    {
        int status = -1;
        run(QStringLiteral("wtype"), QStringList{QStringLiteral("-k"), QStringLiteral("Shift_L")} + arguments, &status);
        return status == 0;
    }
    SwayHelper *m_sway;
};

class KWinDesktop : public Desktop
{
public:
    QString name() const override { return QStringLiteral("wayland-kwin"); }
    bool pressShortcut() override
    {
        return fakeInput({QStringLiteral("down"), QString::number(key::leftAlt), QStringLiteral("key"),
                          QString::number(key::d), QStringLiteral("up"), QString::number(key::leftAlt)});
    }
    bool pressEscape() override { return fakeInput({QStringLiteral("key"), QString::number(key::escape)}); }
    bool type(const QString &text) override { return fakeInput({QStringLiteral("type"), text}); }
    std::optional<qint64> focusedPid() override
    {
        const QJsonValue pid =
            m_probe.evaluate(QStringLiteral("answer(workspace.activeClient ? workspace.activeClient.pid : -1);"));
        return pid.isDouble() && pid.toInteger() > 0 ? std::optional<qint64>(pid.toInteger()) : std::nullopt;
    }
    std::optional<std::pair<QRect, bool>> floatingWindow(const QString &title) override
    {
        const QJsonValue found =
            m_probe.evaluate(QStringLiteral("var all = workspace.clientList(), found = null;"
                                            "for (var i = 0; i < all.length; ++i) {"
                                            "  var c = all[i];"
                                            "  if (c.pid === %1 && String(c.caption) === '%2') {"
                                            "    var g = c.frameGeometry;"
                                            "    found = {x: g.x, y: g.y, width: g.width, height: g.height,"
                                            "             above: c.keepAbove && c.skipTaskbar && c.skipSwitcher};"
                                            "  }"
                                            "}"
                                            "answer(found);")
                                 .arg(::getpid())
                                 .arg(title));
        if (!found.isObject())
            return std::nullopt;
        return std::make_pair(KWinProbe::rect(found), found[QLatin1String("above")].toBool());
    }
    // Through KWin's screenshot interface, raw pixels down a pipe.
    std::optional<QImage> screenshot(const QString &path) override
    {
        int fds[2];
        if (::pipe(fds) != 0)
            return std::nullopt;
        QDBusMessage reply;
        {
            // The call's copy of the pipe's writing end must be gone before
            // reading, or the pipe never ends.
            QDBusMessage call = QDBusMessage::createMethodCall(
                QStringLiteral("org.kde.KWin"), QStringLiteral("/org/kde/KWin/ScreenShot2"),
                QStringLiteral("org.kde.KWin.ScreenShot2"), QStringLiteral("CaptureArea"));
            call << 0 << 0 << 1280u << 800u << QVariantMap() << QVariant::fromValue(QDBusUnixFileDescriptor(fds[1]));
            ::close(fds[1]);
            reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 10000);
        }
        QFile pipe;
        pipe.open(fds[0], QIODevice::ReadOnly, QFileDevice::AutoCloseHandle);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
            qWarning() << "no screenshot from KWin:" << reply.errorMessage();
            return std::nullopt;
        }
        const QVariantMap results = qdbus_cast<QVariantMap>(reply.arguments().constFirst());
        const int width = results.value(QStringLiteral("width")).toInt();
        const int height = results.value(QStringLiteral("height")).toInt();
        const int stride = results.value(QStringLiteral("stride")).toInt();
        const auto format = QImage::Format(results.value(QStringLiteral("format")).toInt());
        const QByteArray pixels = pipe.readAll();
        if (width <= 0 || height <= 0 || pixels.size() < qsizetype(stride) * height)
            return std::nullopt;
        QImage image =
            QImage(reinterpret_cast<const uchar *>(pixels.constData()), width, height, stride, format).copy();
        image.save(path);
        return image;
    }

private:
    KWinProbe m_probe;
};

// evdev codes of lowercase letters and the space bar.
std::optional<uint> evdevKeyOf(QChar c)
{
    static const char *const rows[] = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
    static const uint first[] = {16, 30, 44};
    if (c == QLatin1Char(' '))
        return 57;
    for (int r = 0; r < 3; ++r) {
        if (const char *at = std::strchr(rows[r], c.toLatin1()); at && c.toLatin1())
            return first[r] + uint(at - rows[r]);
    }
    return std::nullopt;
}

class GnomeDesktop : public Desktop
{
public:
    GnomeDesktop()
    {
        // The Shell's screenshot service answers only the desktop's own
        // screenshot tool, known by its bus name.
        QDBusConnection::sessionBus().registerService(QStringLiteral("org.gnome.Screenshot"));
        // The pointer rests far from the words the tests select, in the
        // bottom right corner, as on the other desktops; Qt places the
        // windows of a Wayland client at the origin, so a pointer near it
        // would seem to be over Quorvi's card.
        m_keyboard.movePointer(1200.0, 700.0);
    }
    QString name() const override { return QStringLiteral("wayland-gnome"); }
    bool pressShortcut() override
    {
        return key(key::leftAlt, true) && key(key::d, true) && key(key::d, false) && key(key::leftAlt, false);
    }
    bool pressEscape() override { return key(key::escape, true) && key(key::escape, false); }
    bool type(const QString &text) override
    {
        for (const QChar c : text) {
            const auto code = evdevKeyOf(c);
            if (!code || !key(*code, true) || !key(*code, false))
                return false;
        }
        return true;
    }
    std::optional<qint64> focusedPid() override
    {
        const QDBusMessage reply = extension(QStringLiteral("GetFocusedWindow"), {});
        if (reply.signature() != QLatin1String("bxiiii") || !reply.arguments().at(0).toBool())
            return std::nullopt;
        return reply.arguments().at(1).toLongLong();
    }
    std::optional<std::pair<QRect, bool>> floatingWindow(const QString &title) override
    {
        const QDBusMessage reply = extension(QStringLiteral("FindWindow"), {title});
        if (reply.signature() != QLatin1String("biiiib") || !reply.arguments().at(0).toBool())
            return std::nullopt;
        const QVariantList a = reply.arguments();
        return std::make_pair(QRect(a.at(1).toInt(), a.at(2).toInt(), a.at(3).toInt(), a.at(4).toInt()),
                              a.at(5).toBool());
    }
    std::optional<QImage> screenshot(const QString &path) override
    {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.gnome.Shell.Screenshot"), QStringLiteral("/org/gnome/Shell/Screenshot"),
            QStringLiteral("org.gnome.Shell.Screenshot"), QStringLiteral("Screenshot"));
        call << false << false << path;
        const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 10000);
        if (reply.type() != QDBusMessage::ReplyMessage || !reply.arguments().value(0).toBool()) {
            qWarning() << "no screenshot from the Shell:" << reply.errorMessage();
            return std::nullopt;
        }
        return QImage(path);
    }

    void reachFocusedWindow() override { m_keyboard.reachFocusedWindow(); }

    // Runs one of the top-bar menu's items as a click on it does.
    bool activateMenuItem(const QString &item)
    {
        return extension(QStringLiteral("ActivateMenuItem"), {item}).type() == QDBusMessage::ReplyMessage;
    }

private:
    bool key(uint code, bool pressed) { return m_keyboard.key(code, pressed); }
    static QDBusMessage extension(const QString &method, const QVariantList &arguments)
    {
        QDBusMessage call = QDBusMessage::createMethodCall(QLatin1String(GnomeHelper::serviceName),
                                                           QLatin1String(GnomeHelper::objectPath),
                                                           QLatin1String(GnomeHelper::interfaceName), method);
        call.setArguments(arguments);
        return QDBusConnection::sessionBus().call(call, QDBus::Block, 5000);
    }
    MutterKeyboard m_keyboard;
};

} // namespace

class WaylandAppTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void shortcutOpensTheCardBesideTheWordAndKeysStayInTheEditor();
    void settledSelectionShowsTheLookUpButtonAndEscapeClosesIt();
    void withoutAHelperQuorviSaysHowToLookUp();
    void topBarMenuOpensThePopover();
    void anExtensionTurnedOffIsOfferedAndTurnedOn();

private:
    std::unique_ptr<AppController> makeApp();
    qint64 startEditor(QProcess &editor);

    QTemporaryDir m_config;
    QTemporaryDir m_documents;
    std::unique_ptr<LocalServer> m_server;
    std::unique_ptr<QuorviDBusService> m_dbus;
    std::unique_ptr<SwayHelper> m_sway;
    std::unique_ptr<Desktop> m_desktop;
    std::unique_ptr<Platform> m_platform;
    std::unique_ptr<AppController> m_app;
};

void WaylandAppTest::initTestCase()
{
    QVERIFY2(QGuiApplication::platformName() == QLatin1String("wayland"), "run inside tests/wayland/sway-session.sh");
    QVERIFY(m_config.isValid());
    qputenv("XDG_CONFIG_HOME", m_config.path().toUtf8());
    m_server = std::make_unique<LocalServer>();
    m_server->signUp(kEmail.toStdString(), kPassword.toStdString());
    m_dbus = std::make_unique<QuorviDBusService>();
    QCOMPARE(SingleInstance::claim(m_dbus.get()).role, SingleInstance::Role::Primary);
    if (qEnvironmentVariableIsSet("SWAYSOCK")) {
        // The test's own view of sway's tree.
        m_sway = std::make_unique<SwayHelper>(qEnvironmentVariable("SWAYSOCK"));
        QVERIFY(m_sway->start());
        m_desktop = std::make_unique<SwayDesktop>(m_sway.get());
    } else if (QDBusConnection::sessionBus().interface()->isServiceRegistered(
                   QLatin1String(GnomeHelper::serviceName))) {
        m_desktop = std::make_unique<GnomeDesktop>();
    } else {
        m_desktop = std::make_unique<KWinDesktop>();
    }
}

void WaylandAppTest::cleanup()
{
    m_app.reset();
    m_platform.reset();
}

std::unique_ptr<AppController> WaylandAppTest::makeApp()
{
    AppController::Options options;
    options.config = m_server->config();
    options.settingsPath = m_config.filePath(QStringLiteral("quorvi/settings.json"));
    options.useSecretStore = false;
    options.startLocalServer = false;
    options.version = QStringLiteral("0.1.0");
    options.build = QStringLiteral("test");
    m_platform = createSessionPlatform();
    // These tests check where the card and the button go when the
    // accessibility bus places the word; on a loaded machine its answer can
    // come after the product's deadline, and they would then go by the
    // pointer instead, by design.
    if (auto *reader = dynamic_cast<WaylandSelectionReader *>(&m_platform->selectionReader()))
        reader->setReadDeadline(3000);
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

qint64 WaylandAppTest::startEditor(QProcess &editor)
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
        if (m_desktop->focusedPid() == pid) {
            if (focusedText(pid))
                return pid;
            m_desktop->reachFocusedWindow();
        }
        QTest::qWait(100);
    }
    return -1;
}

void WaylandAppTest::shortcutOpensTheCardBesideTheWordAndKeysStayInTheEditor()
{
    m_app = makeApp();
    QCOMPARE(m_platform->sessionName(), m_desktop->name());
    QProcess editor;
    const auto closeEditor = qScopeGuard([&] {
        editor.kill();
        editor.waitForFinished();
    });
    const qint64 pid = startEditor(editor);
    QVERIFY(pid > 0);

    // The word as the user sees it: its highlight in a screenshot, where
    // the compositor gives one.
    QVERIFY(selectText(pid, 0, 11));
    const QString shot = m_documents.filePath(QStringLiteral("selected.png"));
    std::optional<QRect> highlight;
    if (m_desktop->screenshot(shot)) {
        QTRY_VERIFY_WITH_TIMEOUT(
            (highlight = boxOfColour(*m_desktop->screenshot(shot), kSelectionColour, QRect(0, 0, 1280, 800))), 5000);
    }

    QSignalSpy handled(m_app.get(), &AppController::hotkeyHandled);
    QVERIFY(m_desktop->pressShortcut());
    QTRY_VERIFY_WITH_TIMEOUT(!handled.isEmpty(), 10000);
    QCOMPARE(handled.last().first().toString(), QStringLiteral("panel"));
    DefinitionPanelController *panel = m_app->panelController();
    QTRY_VERIFY(panel->isShown());
    QCOMPARE(panel->card()->word(), QStringLiteral("Serendipity"));

    // The selection's rectangle is the highlighted word's, within a pixel
    // or two (the highlight spans the line's height, the glyphs less).
    QVERIFY(panel->selectionBounds());
    const QRect word = toTopLeft(*panel->selectionBounds()).toRect();
    if (highlight) {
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
    }

    // The compositor put the card where Quorvi placed it, beside the word,
    // above the editor, and left the keyboard with the editor.
    // (The card may still grow with its content meanwhile: where it should
    // be is asked again each time.)
    std::optional<std::pair<QRect, bool>> card;
    const auto placed = [&] {
        return (card = m_desktop->floatingWindow(panel->panelWindow()->title())) &&
               (card->first.topLeft() - toTopLeft(panel->panelFrame()).toRect().topLeft()).manhattanLength() <= 2;
    };
    if (!QTest::qWaitFor(placed, 5000)) {
        const QRect wanted = toTopLeft(panel->panelFrame()).toRect();
        QFAIL(qPrintable(QStringLiteral("the card is at %1 (%2), Quorvi placed it at %3,%4 %5x%6")
                             .arg(card ? QStringLiteral("%1,%2 %3x%4")
                                             .arg(card->first.x())
                                             .arg(card->first.y())
                                             .arg(card->first.width())
                                             .arg(card->first.height())
                                       : QStringLiteral("nowhere"))
                             .arg(panel->panelWindow()->title())
                             .arg(wanted.x())
                             .arg(wanted.y())
                             .arg(wanted.width())
                             .arg(wanted.height())));
    }
    QVERIFY(card->second);
    QVERIFY(card->first.intersects(word.adjusted(-40, -40, 40, 40)));
    QVERIFY(!card->first.intersects(word));
    QCOMPARE(m_desktop->focusedPid(), std::optional<qint64>(pid));
    QTRY_COMPARE_WITH_TIMEOUT(panel->card()->content(), DefinitionCard::Content::Result, 10000);
    // The selection settled meanwhile: no button over the card's word.
    QVERIFY(!m_app->lookupButton()->isShown());
    // As the user sees it, faded in.
    QTRY_COMPARE(panel->panelWindow()->rootObject()->opacity(), 1.0);
    QTest::qWait(100);
    QDir().mkpath(QStringLiteral(QUORVI_SCREENSHOT_DIR));
    m_desktop->screenshot(QStringLiteral(QUORVI_SCREENSHOT_DIR "/") + m_desktop->name() +
                          QStringLiteral("-card-beside-the-word.png"));

    // Typing goes on in the editor, replacing the selected word; the card
    // steps aside as the caret moves.
    QVERIFY(m_desktop->type(QStringLiteral("luck")));
    QTRY_VERIFY_WITH_TIMEOUT(focusedText(pid).value_or(QString()).startsWith(QLatin1String("luck, they say")), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(!panel->isShown(), 5000);
}

void WaylandAppTest::settledSelectionShowsTheLookUpButtonAndEscapeClosesIt()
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
    // Over the word, by its rectangle (sway tells nothing of the pointer,
    // and on KWin it rests far from the word).
    // (The reference read may miss its deadline on a busy machine: asked
    // again until it answers.)
    std::optional<QRectF> word;
    if (!QTest::qWaitFor([&] { return bool(word = m_platform->selectionReader().readSelectionBounds()); }, 5000)) {
        // Which side lost the word: the compositor's idea of the window in
        // front, or the accessibility bus.
        auto *wayland = dynamic_cast<WaylandPlatform *>(m_platform.get());
        const auto front = wayland && wayland->helper() ? QCoro::waitFor(wayland->helper()->focusedWindow())
                                                        : std::optional<FocusedWindow>();
        const auto full = m_platform->selectionReader().readSelection();
        QFAIL(qPrintable(
            QStringLiteral("no rectangle for the selection: the window in front is %1 (Quorvi %2, the "
                           "editor %3); a read with its text gives %4")
                .arg(front ? QString::number(front->pid) : QStringLiteral("unknown"))
                .arg(QCoreApplication::applicationPid())
                .arg(pid)
                .arg(full ? QStringLiteral("\"%1\"%2")
                                .arg(full->text, full->bounds ? QString() : QStringLiteral(" without a rectangle"))
                          : QStringLiteral("nothing"))));
    }
    QVERIFY(std::abs(button->buttonFrame().center().x() - word->center().x()) <= 2);
    QVERIFY(button->buttonFrame().bottom() > word->top());

    // Escape in the editor: watched, not taken.
    QVERIFY(m_desktop->pressEscape());
    QTRY_VERIFY_WITH_TIMEOUT(!button->isShown(), 5000);

    // Another word, and the shortcut while its button shows: the button
    // goes, the card comes.
    const int quickly = int(text.indexOf(QLatin1String("quickly")));
    QVERIFY(selectText(pid, quickly, quickly + 7));
    QTRY_VERIFY_WITH_TIMEOUT(button->isShown(), 5000);
    QSignalSpy handled(m_app.get(), &AppController::hotkeyHandled);
    QVERIFY(m_desktop->pressShortcut());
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

void WaylandAppTest::withoutAHelperQuorviSaysHowToLookUp()
{
    // A Wayland compositor Quorvi has no helper for.
    WaylandPlatform platform(nullptr);
    QCOMPARE(platform.sessionName(), QStringLiteral("wayland"));
    QVERIFY(!platform.hotkeyBackend().grab(2, 0x80000)); // Alt+D cannot be taken
    QVERIFY(!platform.readsSelectionWithoutAccessibility());
}

void WaylandAppTest::topBarMenuOpensThePopover()
{
    auto *gnome = dynamic_cast<GnomeDesktop *>(m_desktop.get());
    if (!gnome)
        QSKIP("only GNOME has Quorvi's top-bar button");
    m_app = makeApp();
    QVERIFY(!m_app->popover()->isShown());
    QVERIFY(!gnome->activateMenuItem(QStringLiteral("no such item")));
    QVERIFY(gnome->activateMenuItem(QStringLiteral("open")));
    QTRY_VERIFY_WITH_TIMEOUT(m_app->popover()->isShown(), 5000);
}

void WaylandAppTest::anExtensionTurnedOffIsOfferedAndTurnedOn()
{
    if (!dynamic_cast<GnomeDesktop *>(m_desktop.get()))
        QSKIP("only GNOME has Quorvi's Shell extension");
    QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
    const auto extensions = [](const char *verb) {
        return QProcess::execute(QStringLiteral("gnome-extensions"),
                                 {QString::fromLatin1(verb), QLatin1String(GnomeHelper::extensionUuid)}) == 0;
    };
    // Whatever happens here, the next test finds the extension on.
    const auto turnBackOn = qScopeGuard([&] { extensions("enable"); });
    const auto turnOff = [&] {
        // The Shell was seen to miss a change of its list now and then: asked
        // again.
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (extensions("disable") &&
                QTest::qWaitFor([&] { return !bus->isServiceRegistered(QLatin1String(GnomeHelper::serviceName)); },
                                4000))
                return true;
        }
        return false;
    };
    QVERIFY(turnOff());

    // The first start offers to turn it on.
    m_app = makeApp();
    DesktopIntegration *integration = m_platform->desktopIntegration();
    QVERIFY(integration);
    QCOMPARE(integration->offer(), DesktopIntegration::Offer::TurnOnHelper);
    QMessageBox *alert = m_app->desktopAlert();
    QVERIFY(alert);
    QTRY_VERIFY(alert->isVisible());
    QVERIFY(alert->informativeText().startsWith(integration->caption()));
    QAbstractButton *turnOn = nullptr;
    for (QAbstractButton *button : alert->buttons()) {
        if (button->text() == QLatin1String("Turn On Extension"))
            turnOn = button;
    }
    QVERIFY(turnOn);
    turnOn->click();

    // The Shell turns it on; Quorvi takes it up, with its shortcut.
    QTRY_COMPARE_WITH_TIMEOUT(integration->offer(), DesktopIntegration::Offer::None, 10000);
    QVERIFY(bus->isServiceRegistered(QLatin1String(GnomeHelper::serviceName)));
    QProcess editor;
    const auto closeEditor = qScopeGuard([&] {
        editor.kill();
        editor.waitForFinished();
    });
    const qint64 pid = startEditor(editor);
    QVERIFY(pid > 0);
    QVERIFY(selectText(pid, 0, 11));
    QVERIFY(m_desktop->pressShortcut());
    QTRY_VERIFY_WITH_TIMEOUT(m_app->panelController()->isShown(), 10000);
    QCOMPARE(m_app->panelController()->card()->word(), QStringLiteral("Serendipity"));
    QVERIFY(m_app->panelController()->selectionBounds());

    // Offered once: the next start asks no more.
    m_app.reset();
    m_platform.reset();
    QVERIFY(turnOff());
    m_app = makeApp();
    QVERIFY(!m_app->desktopAlert());
}

QTEST_MAIN(WaylandAppTest)
#include "tst_waylandapp.moc"
