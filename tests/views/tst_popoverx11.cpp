// A real popover window in the headless desktop session, driven as a user
// drives it: typing a word and Return shows its result, the tabs switch,
// the shortcut chip records a shortcut from pressed keys and the new
// shortcut's grab works, and "Grant Accessibility Access" switches the
// desktop's accessibility on.
#include "accessibility.h"
#include "atspitree.h"
#include "clock.h"
#include "desktopsession.h"
#include "hotkeyservice.h"
#include "popoverstate.h"
#include "popovertest.h"
#include "practicestate.h"
#include "servicestack.h"
#include "settingsstate.h"
#include "updatechecker.h"
#include "viewengine.h"
#include "viewtest.h"
#include "x11hotkeybackend.h"

#include <QKeyEvent>
#include <QQuickView>
#include <QSignalSpy>
#include <QtTest>

using namespace quorvi;
using namespace quorvi::test;

namespace {

const QString kEmail = QStringLiteral("desktop@example.com");
const QString kPassword = QStringLiteral("desktop password");

// Counts the presses of one key that reach a window.
class KeyCounter : public QObject
{
public:
    explicit KeyCounter(int key)
        : m_key(key)
    {}
    int count = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(event)->key() == m_key)
            ++count;
        return false;
    }

private:
    int m_key;
};

} // namespace

class PopoverX11Test : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void typeAWordAndPressReturn();
    void screenReaderReadsTheResult();
    void switchTabs();
    void recordAShortcutByPressingKeys();
    void grantAccessibility();

private:
    // Clicks the item where it is on the screen, as the pointer would.
    void clickOnScreen(QQuickItem *item)
    {
        QQuickTest::qWaitForPolish(m_view.get());
        const QPoint at = m_view->mapToGlobal(centreOf(item));
        QVERIFY(xdotool({"mousemove", "--sync", QString::number(at.x()), QString::number(at.y())}));
        QVERIFY(xdotool({"click", "1"}));
    }
    QQuickItem *item(const QString &name) const { return findVisibleItem(m_view->rootObject(), name); }

    std::unique_ptr<LocalServer> m_server;
    std::unique_ptr<ServiceStack> m_stack;
    std::unique_ptr<X11HotkeyBackend> m_backend;
    std::unique_ptr<HotkeyService> m_hotkeys;
    std::unique_ptr<UpdateChecker> m_updater;
    std::unique_ptr<SettingsState> m_settings;
    std::unique_ptr<PopoverState> m_state;
    std::unique_ptr<PracticeState> m_practice;
    std::unique_ptr<TestAppearance> m_appearance;
    std::unique_ptr<ViewEngine> m_engine;
    std::unique_ptr<QQuickView> m_view;
};

void PopoverX11Test::initTestCase()
{
    QVERIFY2(qEnvironmentVariableIsSet("DISPLAY"), "run inside scripts/desktop-session.sh");
    m_server = std::make_unique<LocalServer>();
    m_server->signUp(kEmail.toStdString(), kPassword.toStdString());
    m_stack = std::make_unique<ServiceStack>(m_server->config());
    m_stack->signIn(kEmail, kPassword);
    m_backend = std::make_unique<X11HotkeyBackend>();
    m_hotkeys = std::make_unique<HotkeyService>(&m_stack->settings, m_backend.get());
    m_hotkeys->registerHotkey();
    m_updater =
        std::make_unique<UpdateChecker>(QUrl(), QStringLiteral("0.1.0"), &m_stack->settings, m_stack->transport);
    m_settings = std::make_unique<SettingsState>(&m_stack->settings, m_hotkeys.get(), nullptr, m_updater.get(),
                                                 &m_stack->vault, &m_stack->auth);
    m_state = std::make_unique<PopoverState>(&m_stack->flow, &m_stack->settings, nullptr, QUrl());
    m_practice = std::make_unique<PracticeState>(m_state->vaultWords(), &m_stack->practice, &m_stack->auth,
                                                 &m_stack->settings, nullptr, Clock::system());
    m_appearance = std::make_unique<TestAppearance>(false);
    m_engine = std::make_unique<ViewEngine>();
    m_view = m_engine->createView(QStringLiteral("PopoverView.qml"),
                                  {{QStringLiteral("appearance"), QVariant::fromValue<QObject *>(m_appearance.get())},
                                   {QStringLiteral("popoverState"), QVariant::fromValue<QObject *>(m_state.get())},
                                   {QStringLiteral("settingsState"), QVariant::fromValue<QObject *>(m_settings.get())},
                                   {QStringLiteral("practiceState"), QVariant::fromValue<QObject *>(m_practice.get())},
                                   {QStringLiteral("version"), QStringLiteral("0.1.0")},
                                   {QStringLiteral("build"), QStringLiteral("local")}});
    QVERIFY(m_view);
    m_view->setTitle(QStringLiteral("Quorvi popover test"));
    m_view->setPosition(400, 100);
    m_view->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_view.get()));
    m_state->appeared();
    m_view->requestActivate();
    QVERIFY(QTest::qWaitForWindowActive(m_view.get()));
}

void PopoverX11Test::cleanupTestCase()
{
    m_view.reset();
    // The session starts with accessibility on; leave it so.
    requestAccessibilityTrust();
}

void PopoverX11Test::typeAWordAndPressReturn()
{
    // The opened popover takes what is typed into its search field at once.
    QTRY_VERIFY(item(QStringLiteral("searchField"))->hasActiveFocus());
    QVERIFY(xdotool({"type", "--delay", "20", "apple"}));
    QTRY_COMPARE(m_state->searchText(), QStringLiteral("apple"));
    QVERIFY(xdotool({"key", "Return"}));
    QTRY_VERIFY(item(QStringLiteral("resultCard")));
    QCOMPARE(item(QStringLiteral("word"))->property("text").toString(), QStringLiteral("apple"));
    // A new word, saved on its own: in the vault now.
    QTRY_VERIFY(item(QStringLiteral("inVaultBadge")));
    saveScreenshot(m_view.get(), QStringLiteral("x11-popover-result"));
}

void PopoverX11Test::screenReaderReadsTheResult()
{
    // The result of the search before, as the accessibility bus carries it.
    QTRY_VERIFY(item(QStringLiteral("inVaultBadge")));
    AtSpiTree tree;
    QVERIFY(tree.isConnected());
    const LookupResult result = m_state->session()->result();
    QStringList expected = {QStringLiteral("heading apple"),
                            QStringLiteral("push button Pronounce"),
                            QStringLiteral("label In Vault"),
                            QStringLiteral("label ") + result.definition,
                            QStringLiteral("label ") + result.phonetic,
                            QStringLiteral("label ") + result.partOfSpeechBadge};
    if (!result.untranslatedLanguage.isEmpty())
        expected << QStringLiteral("label No %1 translation is available.").arg(result.untranslatedLanguage)
                 << QStringLiteral("link Choose another in Settings → Translation language.");
    else
        expected << QStringLiteral("label ") + result.translation;
    // The bridge publishes changes as they come: a few looks at most.
    QStringList missing = expected;
    QStringList seen;
    for (int look = 0; look < 3 && !missing.isEmpty(); ++look) {
        if (look > 0)
            QTest::qWait(500);
        seen = tree.elements();
        missing.removeIf([&](const QString &element) { return seen.contains(element); });
    }
    QVERIFY2(missing.isEmpty(),
             qPrintable(missing.join(QLatin1Char('\n')) + QStringLiteral("\nnot in\n") + seen.join(QLatin1Char('\n'))));
}

void PopoverX11Test::switchTabs()
{
    clickOnScreen(item(QStringLiteral("tabVault")));
    QTRY_VERIFY(item(QStringLiteral("vaultView")));
    QCOMPARE(m_state->activeTab(), PopoverState::Tab::Vault);
    // The word saved by the search is listed.
    QTRY_VERIFY(item(QStringLiteral("vaultRow:apple")));
    QCOMPARE(item(QStringLiteral("vaultCount"))->property("text").toString(), QStringLiteral("1 words"));
    clickOnScreen(item(QStringLiteral("tabSettings")));
    QTRY_VERIFY(item(QStringLiteral("inlineSettings")));
    clickOnScreen(item(QStringLiteral("tabDictionary")));
    QTRY_VERIFY(item(QStringLiteral("dictionaryTab")));
    QTRY_VERIFY(item(QStringLiteral("searchField"))->hasActiveFocus());
    // The dictionary kept its result.
    QVERIFY(item(QStringLiteral("resultCard")));
}

void PopoverX11Test::recordAShortcutByPressingKeys()
{
    clickOnScreen(item(QStringLiteral("tabSettings")));
    QTRY_VERIFY(item(QStringLiteral("shortcutChip")));
    QCOMPARE(visibleTexts(item(QStringLiteral("shortcutChip"))), QStringList{QStringLiteral("Alt+D")});
    QVERIFY(m_hotkeys->isRegistered());

    clickOnScreen(item(QStringLiteral("shortcutChip")));
    QTRY_VERIFY(item(QStringLiteral("recordingChip")));
    // A key alone is not a shortcut: it goes on to the window, and the
    // recording goes on.
    KeyCounter keys(Qt::Key_L);
    m_view->installEventFilter(&keys);
    QVERIFY(xdotool({"key", "l"}));
    QTRY_COMPARE(keys.count, 1);
    m_view->removeEventFilter(&keys);
    QVERIFY(item(QStringLiteral("recordingChip")));
    QVERIFY(xdotool({"key", "ctrl+shift+l"}));
    QTRY_VERIFY(item(QStringLiteral("shortcutChip")));
    QCOMPARE(visibleTexts(item(QStringLiteral("shortcutChip"))), QStringList{QStringLiteral("Ctrl+Shift+L")});
    QVERIFY(m_hotkeys->isRegistered());
    saveScreenshot(m_view.get(), QStringLiteral("x11-popover-settings"));

    // The new shortcut works from anywhere, the old one no more.
    QSignalSpy pressed(m_hotkeys.get(), &HotkeyService::hotkeyPressed);
    QVERIFY(xdotool({"key", "ctrl+shift+l"}));
    QTRY_COMPARE(pressed.count(), 1);
    QVERIFY(xdotool({"key", "alt+d"}));
    QVERIFY(xdotool({"key", "ctrl+shift+l"}));
    // In order: had Alt+D still been taken, its press would have come first.
    QTRY_COMPARE(pressed.count(), 2);
}

void PopoverX11Test::grantAccessibility()
{
    QVERIFY(revokeAccessibilityTrust());
    QTRY_VERIFY(!isAccessibilityTrusted());
    // The settings read the switch each time they come on screen.
    clickOnScreen(item(QStringLiteral("tabDictionary")));
    QTRY_VERIFY(item(QStringLiteral("dictionaryTab")));
    clickOnScreen(item(QStringLiteral("tabSettings")));
    QTRY_VERIFY(item(QStringLiteral("accessibilityCaption")));
    QCOMPARE(item(QStringLiteral("accessibilityCaption"))->property("text").toString(),
             SettingsState::accessibilityOffCaption());

    QQuickItem *settings = item(QStringLiteral("inlineSettings"));
    QQuickItem *flick = settings->childItems().value(0);
    flick->setProperty("contentY", flick->property("contentHeight").toReal() - flick->height());
    clickOnScreen(item(QStringLiteral("grantAccessibility")));
    QTRY_COMPARE(item(QStringLiteral("accessibilityCaption"))->property("text").toString(),
                 SettingsState::accessibilityOnCaption());
    QVERIFY(isAccessibilityTrusted());
}

QTEST_MAIN(PopoverX11Test)
#include "tst_popoverx11.moc"
