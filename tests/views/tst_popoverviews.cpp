// The popover's QML drawn offscreen against the real services: each tab and
// state shows the right elements and texts, in light and dark, with
// screenshots of each in <build>/screenshots/.
#include "ankisender.h"
#include "clock.h"
#include "hotkeyservice.h"
#include "popoverstate.h"
#include "popovertest.h"
#include "practicestate.h"
#include "pronunciationsource.h"
#include "servicestack.h"
#include "settingsstate.h"
#include "updatechecker.h"
#include "viewengine.h"
#include "viewtest.h"

#include <QQuickView>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <condition_variable>
#include <mutex>

using namespace quorvi;
using namespace quorvi::test;

namespace {

// newAccount() signs accounts up with this password, and signedIn() and the typed sign-in form use
// it again, so both ends change together.
const QString kPassword = QStringLiteral("views password");

// One popover as the application makes it: the services, the two state
// objects and the window of PopoverView.qml.
struct Popover {
    // Members are built in the order they are declared below, whatever the order of this list.
    // Each one takes pointers only to members declared above it: practice, for one, calls
    // state.vaultWords() and so needs a finished state.
    Popover(ViewEngine &engine, LocalServer &server, bool dark)
        : stack(server.config())
        , hotkeys(&stack.settings, nullptr)
        , updater(QUrl(QStringLiteral("http://127.0.0.1:%1/feed.xml").arg(server.port())), QStringLiteral("0.1.0"),
                  &stack.settings, stack.transport)
        , settings(&stack.settings, &hotkeys, nullptr, &updater, &stack.vault, &stack.auth)
        , state(&stack.flow, &stack.settings, nullptr, QUrl(QStringLiteral("http://127.0.0.1/")))
        , practice(state.vaultWords(), &stack.practice, &stack.auth, &stack.settings, nullptr, Clock::system())
        , appearance(dark)
    {
        // The view gets bare QObject pointers. The objects stay owned by this struct and have to
        // outlive the view that binds to them.
        view = engine.createView(QStringLiteral("PopoverView.qml"),
                                 {{QStringLiteral("appearance"), QVariant::fromValue<QObject *>(&appearance)},
                                  {QStringLiteral("popoverState"), QVariant::fromValue<QObject *>(&state)},
                                  {QStringLiteral("settingsState"), QVariant::fromValue<QObject *>(&settings)},
                                  {QStringLiteral("practiceState"), QVariant::fromValue<QObject *>(&practice)},
                                  {QStringLiteral("version"), QStringLiteral("0.1.0")},
                                  {QStringLiteral("build"), QStringLiteral("abc1234")}});
        // A null view is passed over here, as a constructor has no result to report it with;
        // signInForm() checks the pointer before it goes on.
        if (view) {
            view->show();
            // This only asks the window system for focus and does not wait. Tests therefore wait
            // for the exposed window themselves before they click or type.
            view->requestActivate();
        }
    }
    QQuickItem *root() const { return view->rootObject(); }
    // Null means that no visible item has this name, which is how the tests check that something
    // is not shown.
    QQuickItem *item(const QString &name) const { return findVisibleItem(root(), name); }
    // The item once it is there (a list makes its rows after a frame).
    QQuickItem *waitFor(const QString &name) const
    {
        QQuickItem *found = nullptr;
        // Up to 500 tries 10 ms apart, so about five seconds, and no wait at all if the item is
        // there on the first try. qWait() runs the event loop, without which QML could not make
        // the item in the meantime. After the last try the result is null, so callers that use the
        // pointer check it first.
        for (int i = 0; i < 500 && !(found = item(name)); ++i)
            QTest::qWait(10);
        return found;
    }
    // The search starts at the window's content item, the parent of the root item, so what is laid
    // over the root counts too. The export menu and the open language list are looked for through
    // texts() and not through item().
    QStringList texts() const { return visibleTexts(view->contentItem()); }
    void openTab(const QString &title)
    {
        // Tab items are named "tab" and their title, so openTab("Vault") clicks the item
        // "tabVault".
        QQuickItem *tab = waitFor(QStringLiteral("tab") + title);
        // A failing QVERIFY leaves only this helper. The calling test runs on, so tests check the
        // state after openTab() as well.
        QVERIFY(tab);
        click(view.get(), tab);
    }
    // Saves the screenshot; a dark one must be dark all over, a light one
    // mostly light.
    void shot(const QString &name)
    {
        const QImage image = view->grabWindow();
        // The check comes before the save: a picture with the wrong brightness fails the test and
        // is not written. Dark allows less than 5 % bright pixels and light needs more than 50 %,
        // so a view that kept its old colours after a switch of theme fails in either direction.
        const double bright = brightShare(image);
        if (appearance.dark())
            QVERIFY2(bright < 0.05, qPrintable(name + QStringLiteral(": %1 bright").arg(bright)));
        else
            QVERIFY2(bright > 0.5, qPrintable(name + QStringLiteral(": %1 bright").arg(bright)));
        saveScreenshot(image, name);
    }

    // Declared first and so destroyed last, because the objects below hold pointers into it.
    ServiceStack stack;
    HotkeyService hotkeys;
    // Its feed address is a port of the test's own LocalServer, so an update check would go there
    // and not out to the network.
    UpdateChecker updater;
    SettingsState settings;
    PopoverState state;
    PracticeState practice;
    // shot() asks this object which brightness to expect, so a test that calls setDark() on a
    // running popover gets the matching check with its next screenshot.
    TestAppearance appearance;
    // Declared last and so destroyed first, while the state objects that its QML is bound to still
    // exist.
    std::unique_ptr<QQuickView> view;
};

// Holds every word's sound until the test lets the export go on, so that a
// running export can be looked at.
class HeldPronunciation : public PronunciationSource
{
public:
    ~HeldPronunciation() override { release(); }
    // Blocks the calling thread until release(), so it must run on another thread than the test,
    // which is the one to call release(). The second parameter is ignored. For "apple" the bytes
    // are "RIFF:apple": different for each word, and not empty.
    QByteArray wav(const QString &text, const QString &) override
    {
        std::unique_lock lock(m_mutex);
        // The predicate covers two cases: a spurious wakeup goes back to waiting, and a call made
        // after release() passes without waiting at all.
        m_released.wait(lock, [this] { return m_open; });
        return "RIFF:" + text.toUtf8();
    }
    // Opens the gate for good; nothing closes it again. Calling it twice does no harm, which
    // matters because the destructor calls it too.
    void release()
    {
        {
            // The flag changes under the mutex. Otherwise a thread that has just seen it false,
            // but does not sleep yet, could miss the notification and wait forever.
            std::lock_guard lock(m_mutex);
            m_open = true;
        }
        // Sent after the inner block has let go of the mutex, so that a woken thread can take it
        // right away. It wakes all waiters, since more than one word may be asked for at a time.
        m_released.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_released;
    // Guarded by m_mutex. It goes from false to true once and never back.
    bool m_open = false;
};

// Gives the two rows of a test different file names: "vault-list" becomes "vault-list-dark" or
// "vault-list-light". Without it the second row would write over the first one's screenshot.
QString themed(const QString &name, bool dark)
{
    return name + (dark ? QStringLiteral("-dark") : QStringLiteral("-light"));
}

// Fills in only the word and its translation; the other fields keep their defaults. That is enough
// for a row of the recent list. Tests that look at phonetics or examples fill in a response
// themselves.
DefinitionResponse lookup(const QString &word, const QString &translation)
{
    DefinitionResponse r;
    r.word = word;
    r.translation = translation;
    return r;
}

} // namespace

// Runs the popover and the settings window through their states on one shared server and one
// shared engine, while the services and state objects are new in each test. QTest calls
// initTestCase() first, then each slot, and a slot with a _data partner once per row. All those
// partners go back to signInForm_data(), so such a test runs once light and once dark. New
// accounts keep saved words from leaking from one test into the next.
class PopoverViewsTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();

    void signInForm_data();
    void signInForm();
    void dictionaryEmptyState_data();
    void dictionaryEmptyState();
    void dictionarySearchAndRecent_data();
    void dictionarySearchAndRecent();
    void dictionaryErrorLine();
    void dictionaryResultIsAccessibleAndSaysWhyUntranslated_data();
    void dictionaryResultIsAccessibleAndSaysWhyUntranslated();
    void longWordsStayInside();
    void vaultLoadingAndEmpty();
    void vaultList_data();
    void vaultList();
    void vaultSingleWord();
    void vaultListMakesOnlyTheRowsItShows();
    void practiceTab_data();
    void practiceTab();
    void practiceSettings_data();
    void practiceSettings();
    void vaultExportMenuProgressAndResult_data();
    void vaultExportMenuProgressAndResult();
    void settingsAnkiSwitchAndStatus_data();
    void settingsAnkiSwitchAndStatus();
    void settingsTab_data();
    void settingsTab();
    void settingsWindow_data();
    void settingsWindow();
    void desktopOfferInTheSettings_data();
    void desktopOfferInTheSettings();
    void appearanceFollowsLive();
    void signOutShowsTheSignInForm();

private:
    QString newAccount();
    // Without an email the popover signs in to a new account, whose vault is empty.
    std::unique_ptr<Popover> signedIn(bool dark, const QString &email = {});
    void saveRichWords(ServiceStack &stack);

    // Made in initTestCase() and shared by the tests, so none of them may stop it.
    // dictionaryErrorLine() has to lose its server and therefore starts its own.
    std::unique_ptr<LocalServer> m_server;
    std::unique_ptr<ViewEngine> m_engine;
    // Only ever counts up, so no address is signed up twice on the shared server.
    int m_accounts = 0;
};

void PopoverViewsTest::initTestCase()
{
    // The expected texts are English and some hold times and percentages, such as "2 hr. ago" and
    // "90%". The locale is fixed before any view is made, so that they don't follow the machine
    // the tests run on.
    QLocale::setDefault(QLocale(QStringLiteral("en_US")));
    m_server = std::make_unique<LocalServer>();
    m_engine = std::make_unique<ViewEngine>();
}

QString PopoverViewsTest::newAccount()
{
    // The counter goes up before it is used, so the first account is reader1. The account is only
    // signed up here; signing in is left to the caller, and signInForm() does it through the form.
    const QString email = QStringLiteral("reader%1@example.com").arg(++m_accounts);
    m_server->signUp(email.toStdString(), kPassword.toStdString());
    return email;
}

std::unique_ptr<Popover> PopoverViewsTest::signedIn(bool dark, const QString &email)
{
    // The window is made and shown before the sign-in, so the view goes from the form to the tabs
    // while it is running. Waiting for the exposed window and calling state.appear() is left to
    // the tests, since some of them look at what comes before.
    auto popover = std::make_unique<Popover>(*m_engine, *m_server, dark);
    popover->stack.signIn(email.isEmpty() ? newAccount() : email, kPassword);
    return popover;
}

// Saves five words with all their fields into the signed-in account. Callers then wait until the
// model or the practice queue counts five.
void PopoverViewsTest::saveRichWords(ServiceStack &stack)
{
    // Read once for all words, so that the distances between their times are exactly those of the
    // table.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    struct Word {
        const char *word, *phonetic, *pos, *translation, *definition, *example, *mnemonic;
        // How long ago the word was saved, in milliseconds: 86400000 is a day and 3600000 an hour.
        // The factors are LL because 40 days are 3456000000 ms, more than a 32-bit int can hold.
        qint64 age;
    };
    // Other tests depend on these rows. The ages run from 40 days to 2 hours, which sets the order
    // of practice, oldest first, and the "2 hr. ago" in the open row. The "ap" in "happy" is the
    // only reason why the filter keeps serendipity. Check vaultList() and practiceTab() before
    // changing a text or an age.
    const Word words[] = {
        {"antidisestablishmentarianism", "/ˌæntiˌdɪsɪˌstæblɪʃmənˈtɛəriənɪzəm/", "noun",
         "Gegnerschaft gegen die Trennung von Kirche und Staat",
         "Opposition to the withdrawal of state support from an established church.", "", "", 40LL * 86400000},
        {"mellifluous", "/məˈlɪfluəs/", "adjective", "wohlklingend", "Sweet or musical; pleasant to hear.",
         "Her mellifluous voice filled the hall.", "", 9LL * 86400000},
        {"apple", "/ˈæpəl/", "noun", "Apfel", "The round fruit of a tree of the rose family.",
         "She ate an apple after lunch.", "", 3LL * 86400000},
        {"ephemeral", "/ɪˈfɛm(ə)rəl/", "adjective", "vergänglich", "Lasting for a very short time.",
         "Fashions are ephemeral.", "EPHEMERAL: like a FEMur that's gone in a flash.", 5LL * 3600000},
        {"serendipity", "/ˌsɛɹənˈdɪpɪti/", "noun", "glücklicher Zufall",
         "The occurrence of events by chance in a happy or beneficial way.", "It was pure serendipity that we met.",
         "SERENE DIP: a serene dip into good luck.", 2LL * 3600000},
    };
    for (const Word &w : words) {
        // The strings are decoded as UTF-8 because they hold umlauts and phonetic signs, which
        // Latin-1 decoding would garble. entry() takes the first fields and the time; the others
        // are set one by one below.
        WordEntry e = stack.entry(QString::fromUtf8(w.word), QString::fromUtf8(w.translation),
                                  QString::fromUtf8(w.definition), now - w.age);
        e.phonetic = QString::fromUtf8(w.phonetic);
        e.partOfSpeech = QString::fromUtf8(w.pos);
        e.example = QString::fromUtf8(w.example);
        e.mnemonic = QString::fromUtf8(w.mnemonic);
        stack.save(e);
    }
}

// One column and two rows, used by all the other _data functions as well. Another row added here
// would run in every test that has such data.
void PopoverViewsTest::signInForm_data()
{
    QTest::addColumn<bool>("dark");
    QTest::addRow("light") << false;
    QTest::addRow("dark") << true;
}

void PopoverViewsTest::signInForm()
{
    QFETCH(bool, dark);
    // The account exists on the server, but nobody is signed in, so the popover opens with the
    // form.
    const QString email = newAccount();
    Popover popover(*m_engine, *m_server, dark);
    QVERIFY(popover.view);
    QVERIFY(QTest::qWaitForWindowExposed(popover.view.get()));
    QCOMPARE(popover.root()->size(), QSizeF(340, 480));
    QVERIFY(popover.item(QStringLiteral("signInView")));
    QVERIFY(!popover.item(QStringLiteral("signedInContent")));
    const QStringList texts = popover.texts();
    // "v0.1.0 (abc1234)" is put together from the version and build properties that Popover hands
    // to the view.
    for (const char *expected :
         {"Sign in to Quorvi", "Your vocabulary, everywhere", "Continue with Google", "or", "Email", "Password",
          "Sign In", "Don't have an account?", "Sign up", "v0.1.0 (abc1234)", "Check for Updates", "Quit"})
        QVERIFY2(texts.contains(QString::fromUtf8(expected)), expected);
    QQuickItem *signIn = popover.item(QStringLiteral("signInButton"));
    QVERIFY(!signIn->isEnabled());
    // Dimmed because the fields are empty. Further down the button is disabled again while it
    // runs, but then at full strength, so the two states are told apart by opacity and not by
    // enabled.
    QCOMPARE(signIn->opacity(), 0.6);
    popover.shot(themed(QStringLiteral("popover-signin"), dark));

    // Typed in: the button comes to full strength.
    click(popover.view.get(), popover.waitFor(QStringLiteral("emailField")));
    typeText(popover.view.get(), email);
    click(popover.view.get(), popover.waitFor(QStringLiteral("passwordField")));
    typeText(popover.view.get(), QStringLiteral("wrong"));
    QVERIFY(signIn->isEnabled());
    QCOMPARE(signIn->opacity(), 1.0);
    // The typed password must not turn up among the visible texts: the field shows it masked.
    QVERIFY(!popover.texts().contains(QStringLiteral("wrong")));

    // A wrong password: Return in the password field, the service's text.
    QTest::keyClick(popover.view.get(), Qt::Key_Return);
    QTRY_VERIFY(popover.item(QStringLiteral("signInError")));
    // Compared with the service's own text, so the view must show it unchanged, and a new wording
    // there needs no change here.
    const QString error = popover.item(QStringLiteral("signInError"))->property("text").toString();
    QCOMPARE(error, popover.stack.auth.errorMessageText());
    // The address is still in the form after the failed try, so only the password has to be typed
    // again.
    QVERIFY(popover.texts().contains(email));
    popover.shot(themed(QStringLiteral("popover-signin-error"), dark));

    // The right one: the button runs, then the tabs replace the form.
    QTest::keyClick(popover.view.get(), Qt::Key_A, Qt::ControlModifier);
    // The focus is still in the password field and Ctrl+A has selected "wrong", so this typing
    // replaces it. Without the selection the two would be joined and the sign-in would fail again.
    typeText(popover.view.get(), kPassword);
    click(popover.view.get(), signIn);
    // Checked without waiting, as the running state lasts only until the server's answer; a wait
    // could let it go by.
    QVERIFY(popover.item(QStringLiteral("signInSpinner")));
    QVERIFY(!signIn->isEnabled());
    QVERIFY(!popover.item(QStringLiteral("googleButton"))->isEnabled());
    QCOMPARE(signIn->opacity(), 1.0);
    popover.shot(themed(QStringLiteral("popover-signin-running"), dark));
    QTRY_VERIFY(popover.item(QStringLiteral("signedInContent")));
    QVERIFY(!popover.item(QStringLiteral("signInView")));
}

void PopoverViewsTest::dictionaryEmptyState_data()
{
    signInForm_data();
}

void PopoverViewsTest::dictionaryEmptyState()
{
    QFETCH(bool, dark);
    auto popover = signedIn(dark);
    QVERIFY(QTest::qWaitForWindowExposed(popover->view.get()));
    // Waits until the work started by appear() is done. vaultLoadingAndEmpty() leaves this call
    // out to see what comes before it.
    wait(popover->state.appear());
    QVERIFY(popover->item(QStringLiteral("dictionaryTab")));
    QVERIFY(popover->item(QStringLiteral("emptyState")));
    const QStringList texts = popover->texts();
    // The address is read from the service because each test has another one. The search field's
    // placeholder counts as a visible text too.
    for (const QString &expected : {QStringLiteral("Dictionary"), QStringLiteral("Vault"), QStringLiteral("Settings"),
                                    QStringLiteral("Look up a word..."), QStringLiteral("Select text or search a word"),
                                    popover->stack.auth.email(), QStringLiteral("Sign Out"), QStringLiteral("0"),
                                    QStringLiteral("Open Web"), QStringLiteral("Quit")})
        QVERIFY2(texts.contains(expected), qPrintable(expected));
    // The search button belongs to a field with text in it; dictionarySearchAndRecent() sees it
    // come with the first typed word.
    QVERIFY(!popover->item(QStringLiteral("searchButton")));
    QVERIFY(!popover->item(QStringLiteral("recentHeading")));
    popover->shot(themed(QStringLiteral("popover-dictionary-empty"), dark));
}

void PopoverViewsTest::dictionarySearchAndRecent_data()
{
    signInForm_data();
}

void PopoverViewsTest::dictionarySearchAndRecent()
{
    QFETCH(bool, dark);
    auto popover = signedIn(dark);
    QQuickView *view = popover->view.get();
    QVERIFY(QTest::qWaitForWindowExposed(view));
    wait(popover->state.appear());

    // Earlier lookups, newest last.
    RecentLookupsModel *recent = popover->stack.definitions.recentLookups();
    // These go straight into the model and send no request, so the search for "apple" further down
    // is the test's only lookup by way of the server.
    const QList<std::pair<const char *, const char *>> earlier = {
        {"harbor", "Hafen"},      {"lantern", "Laterne"}, {"meadow", "Wiese"},     {"quiver", "Köcher"},
        {"thimble", "Fingerhut"}, {"velvet", "Samt"},     {"whisper", "Flüstern"}, {"zephyr", "Zephir"}};
    // prepend() puts each one on top, so the list then reads zephyr, whisper, velvet and so on
    // down to harbor.
    for (const auto &[word, translation] : earlier)
        recent->prepend(CachedLookup::make(lookup(QString::fromUtf8(word), QString::fromUtf8(translation))));
    popover->stack.settings.setNativeLanguage(QStringLiteral("German"));
    recent->markAsSaved(QStringLiteral("velvet"));

    click(view, popover->waitFor(QStringLiteral("searchField")));
    typeText(view, QStringLiteral("apple"));
    // What is typed in the field reaches the state object right away, before the search is
    // started.
    QCOMPARE(popover->state.searchText(), QStringLiteral("apple"));
    QVERIFY(popover->item(QStringLiteral("searchButton")));
    QTest::keyClick(view, Qt::Key_Return);
    // The spinner takes the place of the button while the request runs. It is checked without
    // waiting, before the answer can replace it.
    QVERIFY(popover->item(QStringLiteral("searchSpinner")));
    QVERIFY(!popover->item(QStringLiteral("searchButton")));
    if (!dark)
        popover->shot(QStringLiteral("popover-dictionary-loading"));
    // The card comes with the answer, the badge only once the automatic save is through, so each
    // has its own wait.
    QTRY_VERIFY(popover->item(QStringLiteral("resultCard")));
    // A new word, saved on its own: in the vault now.
    QTRY_VERIFY(popover->item(QStringLiteral("inVaultBadge")));
    QVERIFY(!popover->item(QStringLiteral("savedBadge")));
    QVERIFY(!popover->item(QStringLiteral("emptyState")));
    QCOMPARE(popover->item(QStringLiteral("word"))->property("text").toString(), QStringLiteral("apple"));
    const QStringList texts = popover->texts();
    QVERIFY(texts.contains(QStringLiteral("In Vault")));
    QVERIFY(texts.contains(QStringLiteral("RECENT")));
    QVERIFY(popover->item(QStringLiteral("recentRow0")));
    // Looked for inside row 0, which is apple now. A search of the whole popover could find the
    // mark of another row, since velvet was marked as saved too.
    QVERIFY(findVisibleItem(popover->item(QStringLiteral("recentRow0")), QStringLiteral("savedMark")));
    popover->shot(themed(QStringLiteral("popover-dictionary-result"), dark));

    // Sixteen lookups show ten rows.
    for (int i = 0; i < 7; ++i)
        recent->prepend(CachedLookup::make(lookup(QStringLiteral("extra%1").arg(i), QString())));
    // Eight earlier lookups, apple, and seven extras. The model keeps all sixteen; the limit of
    // ten belongs to the view.
    QCOMPARE(recent->count(), 16);
    QQuickItem *list = popover->item(QStringLiteral("recentList"));
    // The list makes only the rows near what it shows, so the last one has to be scrolled to
    // before it can be found.
    QMetaObject::invokeMethod(list, "positionViewAtEnd");
    QTRY_VERIFY(popover->item(QStringLiteral("recentRow9")));
    QVERIFY(!popover->item(QStringLiteral("recentRow10")));
    // findItem() can also return a hidden item, so row 15 may either not exist or exist unseen.
    QVERIFY(!findItem(popover->root(), QStringLiteral("recentRow15")) ||
            !findItem(popover->root(), QStringLiteral("recentRow15"))->isVisible());
    // Back to the top, so that the third row is in sight for the click below.
    QMetaObject::invokeMethod(list, "positionViewAtBeginning");

    // The third row: its result, its word in the field, no request.
    const int sent = m_server->requestCount("POST", "/defineWord");
    QTRY_VERIFY(popover->item(QStringLiteral("recentRow2")));
    click(view, popover->waitFor(QStringLiteral("recentRow2")));
    // The extras went in as extra0 to extra6, each on top of the last. Row 0 is therefore extra6,
    // row 1 extra5 and row 2 extra4.
    QCOMPARE(popover->state.searchText(), QStringLiteral("extra4"));
    QCOMPARE(popover->item(QStringLiteral("searchField"))->property("text").toString(), QStringLiteral("extra4"));
    QCOMPARE(popover->item(QStringLiteral("word"))->property("text").toString(), QStringLiteral("extra4"));
    // extra4 was never saved, so the badges of apple's result have to go when the row is chosen.
    QTRY_VERIFY(!popover->item(QStringLiteral("savedBadge")));
    QVERIFY(!popover->item(QStringLiteral("inVaultBadge")));
    // The popover offers no Save button.
    QVERIFY(!popover->item(QStringLiteral("saveButton")));
    // The count of requests is the same as before the click, so the result came from the recent
    // lookups and not from the server.
    QCOMPARE(m_server->requestCount("POST", "/defineWord"), sent);
}

void PopoverViewsTest::dictionaryErrorLine()
{
    // A server of its own, gone when the search is made.
    LocalServer server;
    server.signUp("error@example.com", kPassword.toStdString());
    // Built by hand, since signedIn() would use the shared server. It is declared after the server
    // and so destroyed before it.
    Popover popover(*m_engine, server, false);
    popover.stack.signIn(QStringLiteral("error@example.com"), kPassword);
    QVERIFY(QTest::qWaitForWindowExposed(popover.view.get()));
    popover.stack.definitions.recentLookups()->prepend(CachedLookup::make(lookup("kept", "behalten")));
    // Puts an earlier result on the card, to see further down that a failed search leaves it
    // there.
    popover.state.selectRecent(0);
    // Only now, because the sign-in above still needs the server. From here on the search is what
    // fails.
    server.stop();
    popover.state.setSearchText(QStringLiteral("lost"));
    popover.state.performSearch();
    QTRY_VERIFY(popover.item(QStringLiteral("errorLine")));
    QCOMPARE(popover.item(QStringLiteral("errorLine"))->property("text").toString(), popover.state.errorMessageText());
    // The error line comes in addition: the card still shows "kept" and not the word that was
    // searched for.
    QCOMPARE(popover.item(QStringLiteral("word"))->property("text").toString(), QStringLiteral("kept"));
    popover.shot(QStringLiteral("popover-dictionary-error-light"));
}

void PopoverViewsTest::dictionaryResultIsAccessibleAndSaysWhyUntranslated_data()
{
    signInForm_data();
}

void PopoverViewsTest::dictionaryResultIsAccessibleAndSaysWhyUntranslated()
{
    QFETCH(bool, dark);
    auto popover = signedIn(dark);
    QQuickView *view = popover->view.get();
    QVERIFY(QTest::qWaitForWindowExposed(view));
    wait(popover->state.appear());
    // The default language, whose dictionary is not installed.
    popover->stack.settings.setNativeLanguage(QStringLiteral("Mongolian"));
    popover->state.setSearchText(QStringLiteral("serendipity"));
    popover->state.performSearch();
    // The default limit of QTRY_VERIFY is five seconds; this wait allows twenty. The badge comes
    // last, so the result read below is complete.
    QTRY_VERIFY_WITH_TIMEOUT(popover->item(QStringLiteral("inVaultBadge")), 20000);
    // The expected texts are taken from the result itself, so the test does not depend on the
    // wording of the dictionary entry.
    const LookupResult result = popover->state.session()->result();
    // Were one of these two empty, the loop below would look for an element with an empty name and
    // say little about the transcription or the badge.
    QVERIFY(!result.phonetic.isEmpty());
    QVERIFY(!result.partOfSpeechBadge.isEmpty());

    // Every text, badge and button under its name.
    const QStringList a11y = accessibleElements(*view);
    // An element has to match in role and in name: the word is a heading, the hint about Settings
    // a link. On failure the message lists all elements that were found.
    for (const QString &expected :
         {accessibleElement(QAccessible::Heading, QStringLiteral("serendipity")),
          accessibleElement(QAccessible::StaticText, result.phonetic),
          accessibleElement(QAccessible::StaticText, result.partOfSpeechBadge),
          accessibleElement(QAccessible::StaticText, result.definition),
          accessibleElement(QAccessible::StaticText, QStringLiteral("In Vault")),
          accessibleElement(QAccessible::Button, QStringLiteral("Pronounce")),
          accessibleElement(QAccessible::StaticText, QStringLiteral("No Mongolian translation is available.")),
          accessibleElement(QAccessible::Link, QStringLiteral("Choose another in Settings → Translation language."))})
        QVERIFY2(a11y.contains(expected), qPrintable(expected + QStringLiteral(" not in\n") + a11y.join('\n')));

    // Beside the status badge the transcription stays whole.
    QQuickItem *phonetic = popover->item(QStringLiteral("phonetic"));
    QVERIFY(phonetic);
    // A width equal to the implicit width means that the text is neither cut off nor squeezed, and
    // a line count of one that it has not wrapped.
    QCOMPARE(phonetic->width(), phonetic->property("implicitWidth").toReal());
    QCOMPARE(phonetic->property("lineCount").toInt(), 1);
    popover->shot(themed(QStringLiteral("popover-dictionary-untranslated"), dark));

    // The way to another language is one click.
    click(view, popover->item(QStringLiteral("settingsHint")));
    QCOMPARE(popover->state.activeTab(), PopoverState::Tab::Settings);
}

void PopoverViewsTest::longWordsStayInside()
{
    auto popover = signedIn(false);
    QVERIFY(QTest::qWaitForWindowExposed(popover->view.get()));
    DefinitionResponse r;
    r.word = QStringLiteral("pneumonoultramicroscopicsilicovolcanoconiosis");
    r.phonetic = QStringLiteral("/ˌnjuːmənəʊˌʌltrəˌmaɪkrəˈskɒpɪkˌsɪlɪkəʊvɒlˌkeɪnəʊˌkəʊnɪˈəʊsɪs/");
    r.partOfSpeech = QStringLiteral("noun");
    r.definition = QStringLiteral("A lung disease caused by inhaling very fine ash and sand dust, said to be the "
                                  "longest word in English dictionaries.");
    r.translation = QStringLiteral("Staublungenerkrankung durch das Einatmen feinster vulkanischer Silikatstäube");
    r.example = QStringLiteral("The word was coined to be the longest in the language.");
    popover->stack.definitions.recentLookups()->prepend(CachedLookup::make(r));
    // A second lookup of the same word with another long translation, on top of the first. It
    // becomes row 0, which is measured at the end.
    popover->stack.definitions.recentLookups()->prepend(
        CachedLookup::make(lookup(r.word, QStringLiteral("Staublunge aus vulkanischem Silikatstaub, sehr lang"))));
    // The full entry went in first and was pushed down by the second, so it is at index 1.
    popover->state.selectRecent(1);
    QTRY_VERIFY(popover->item(QStringLiteral("resultCard")));
    QQuickItem *card = popover->item(QStringLiteral("resultCard"));
    for (const char *name : {"word", "phonetic", "partOfSpeech", "translation"}) {
        QQuickItem *item = popover->item(QString::fromLatin1(name));
        QVERIFY2(item, name);
        // Brought into the card's coordinates, since each item's own position is relative to its
        // parent.
        const QRectF box = item->mapRectToItem(card, QRectF(0, 0, item->width(), item->height()));
        // The right edge has to stay 26 short of the card's edge, with half a pixel allowed for
        // fractional text widths. In a card 300 wide an item may reach 274.5.
        QVERIFY2(box.right() <= card->width() - 12 - 14 + 0.5, name);
    }
    popover->shot(QStringLiteral("popover-dictionary-long-light"));
    QMetaObject::invokeMethod(popover->item(QStringLiteral("recentList")), "positionViewAtEnd");
    QTRY_VERIFY(popover->item(QStringLiteral("recentRow0")));
    QQuickItem *row = popover->item(QStringLiteral("recentRow0"));
    // childrenRect() covers all parts of the row, so one that sticks out on the right shows up
    // here whatever its name.
    QVERIFY(row->childrenRect().right() <= row->width());
    popover->shot(QStringLiteral("popover-dictionary-long-recent-light"));
}

void PopoverViewsTest::vaultLoadingAndEmpty()
{
    auto popover = signedIn(false);
    QQuickView *view = popover->view.get();
    QVERIFY(QTest::qWaitForWindowExposed(view));
    // Opened without state.appear(), so the vault is still waiting for its words and the loading
    // view stays for as long as the test looks at it.
    popover->openTab(QStringLiteral("Vault"));
    QCOMPARE(popover->state.activeTab(), PopoverState::Tab::Vault);
    QVERIFY(popover->item(QStringLiteral("vaultView")));
    QVERIFY(popover->item(QStringLiteral("vaultLoading")));
    QVERIFY(popover->texts().contains(QStringLiteral("Loading vault...")));
    QVERIFY(popover->texts().contains(QStringLiteral("Search vault...")));
    // No count while loading: "0 words" would claim that the vault is empty before that is known.
    QVERIFY(!popover->item(QStringLiteral("vaultCount")));
    popover->shot(QStringLiteral("vault-loading-light"));

    // Starts the loading without a future to wait for; the QTRY below does the waiting.
    popover->state.appeared();
    QTRY_VERIFY(popover->item(QStringLiteral("vaultEmpty")));
    QVERIFY(!popover->item(QStringLiteral("vaultLoading")));
    for (const char *expected : {"No words saved yet", "Look up words and save them to your vault"})
        QVERIFY(popover->texts().contains(QString::fromUtf8(expected)));
    popover->shot(QStringLiteral("vault-empty-light"));
    // The same window changes its colours in place, and shot() then asks for a dark picture.
    popover->appearance.setDark(true);
    popover->shot(QStringLiteral("vault-empty-dark"));
}

void PopoverViewsTest::vaultList_data()
{
    signInForm_data();
}

void PopoverViewsTest::vaultList()
{
    QFETCH(bool, dark);
    auto popover = signedIn(dark);
    QQuickView *view = popover->view.get();
    QVERIFY(QTest::qWaitForWindowExposed(view));
    // Saved before appear(), so the five words are already stored when the vault is first loaded.
    saveRichWords(popover->stack);
    wait(popover->state.appear());
    QTRY_COMPARE(popover->state.vaultWords()->count(), 5);
    popover->openTab(QStringLiteral("Vault"));
    QTRY_VERIFY(popover->item(QStringLiteral("vaultList")));
    QCOMPARE(popover->item(QStringLiteral("vaultCount"))->property("text").toString(), QStringLiteral("5 words"));
    // Each text has its own wait, since the rows are made over several frames. The part of speech
    // is stored as "noun" and shown as "NOUN".
    for (const char *expected : {"serendipity", "glücklicher Zufall", "NOUN", "ADJECTIVE", "apple", "Apfel"})
        QTRY_VERIFY2(popover->texts().contains(QString::fromUtf8(expected)), expected);
    QStringList texts = popover->texts();
    // The heading belongs to an open row, so its absence shows that all rows start closed.
    QVERIFY(!texts.contains(QStringLiteral("DEFINITION")));
    popover->shot(themed(QStringLiteral("vault-list"), dark));

    // One row open at a time.
    QQuickItem *serendipity = popover->waitFor(QStringLiteral("vaultRow:serendipity"));
    QVERIFY(serendipity);
    // The click goes to the header, the part of the row that opens and closes it. An open row also
    // has its details, and a click on the middle of the whole row could land there.
    click(view, findItem(serendipity, QStringLiteral("rowHeader")));
    QTRY_VERIFY(popover->item(QStringLiteral("deleteButton")));
    // Waits until the details have faded in completely, so that the texts and the screenshot don't
    // catch them halfway. The first half guards against null, as the details may not exist yet.
    QTRY_VERIFY(findItem(serendipity, QStringLiteral("details")) &&
                findItem(serendipity, QStringLiteral("details"))->opacity() == 1.0);
    texts = popover->texts();
    for (const char *expected :
         {"DEFINITION", "The occurrence of events by chance in a happy or beneficial way.", "EXAMPLE",
          "It was pure serendipity that we met.", "SERENE DIP: a serene dip into good luck.", "2 hr. ago"})
        QVERIFY2(texts.contains(QString::fromUtf8(expected)), expected);
    popover->shot(themed(QStringLiteral("vault-expanded"), dark));
    QQuickItem *ephemeral = popover->waitFor(QStringLiteral("vaultRow:ephemeral"));
    QVERIFY(ephemeral);
    // Opening this row has to close serendipity, whose mnemonic then leaves the visible texts. A
    // second click on the same header closes the row again and no delete button is left.
    click(view, findItem(ephemeral, QStringLiteral("rowHeader")));
    QTRY_VERIFY(!popover->texts().contains(QStringLiteral("SERENE DIP: a serene dip into good luck.")));
    QTRY_VERIFY(popover->texts().contains(QStringLiteral("5 hr. ago")));
    click(view, findItem(ephemeral, QStringLiteral("rowHeader")));
    QTRY_VERIFY(!popover->item(QStringLiteral("deleteButton")));

    // The filter: "AP" keeps apple (its word) and serendipity (its
    // definition, "happy"); the count row still counts all five.
    click(view, popover->waitFor(QStringLiteral("vaultSearchField")));
    typeText(view, QStringLiteral("AP"));
    // The clear button comes with the typed text at once, while the rows get time to go.
    QVERIFY(popover->item(QStringLiteral("clearSearch")));
    QTRY_VERIFY(!popover->item(QStringLiteral("vaultRow:ephemeral")));
    QVERIFY(popover->item(QStringLiteral("vaultRow:apple")));
    QVERIFY(popover->item(QStringLiteral("vaultRow:serendipity")));
    QVERIFY(!popover->item(QStringLiteral("vaultRow:mellifluous")));
    QCOMPARE(popover->item(QStringLiteral("vaultCount"))->property("text").toString(), QStringLiteral("5 words"));
    popover->shot(themed(QStringLiteral("vault-filtered"), dark));
    // Typed behind what is already there, so the filter is now "APzzz" and matches none of the
    // words. The count still names the whole vault.
    typeText(view, QStringLiteral("zzz"));
    QTRY_VERIFY(!popover->item(QStringLiteral("vaultRow:apple")));
    QCOMPARE(popover->item(QStringLiteral("vaultCount"))->property("text").toString(), QStringLiteral("5 words"));
    click(view, popover->waitFor(QStringLiteral("clearSearch")));
    QTRY_VERIFY(popover->item(QStringLiteral("vaultRow:serendipity")));
    QVERIFY(!popover->item(QStringLiteral("clearSearch")));

    // A space alone is something to search for.
    click(view, popover->waitFor(QStringLiteral("vaultSearchField")));
    QTest::keyClick(view, Qt::Key_Space);
    // The text is not trimmed: one space is enough to bring the clear button.
    QVERIFY(popover->item(QStringLiteral("clearSearch")));

    // Leaving the tab and coming back starts afresh.
    popover->openTab(QStringLiteral("Dictionary"));
    popover->openTab(QStringLiteral("Vault"));
    QTRY_VERIFY(popover->item(QStringLiteral("vaultList")));
    QVERIFY(!popover->item(QStringLiteral("clearSearch")));
    // The space typed above is gone, so the filter does not outlive a change of tab.
    QCOMPARE(popover->item(QStringLiteral("vaultSearchField"))->property("text").toString(), QString());

    // The trash button deletes at once.
    if (dark)
        return;
    // Looked up again, as the pointer from above may belong to a row that the filter or the change
    // of tab has since destroyed.
    ephemeral = popover->waitFor(QStringLiteral("vaultRow:ephemeral"));
    QVERIFY(ephemeral);
    click(view, findItem(ephemeral, QStringLiteral("rowHeader")));
    // Clicked once it has opened, not while it grows.
    QTRY_VERIFY(findItem(ephemeral, QStringLiteral("details")) &&
                findItem(ephemeral, QStringLiteral("details"))->opacity() == 1.0);
    click(view, popover->waitFor(QStringLiteral("deleteButton")));
    QTRY_VERIFY(!popover->item(QStringLiteral("vaultRow:ephemeral")));
    QCOMPARE(popover->item(QStringLiteral("vaultCount"))->property("text").toString(), QStringLiteral("4 words"));
    // The word has to be gone from the stored vault too, not only from the list on the screen.
    QCOMPARE(popover->stack.countOf(QStringLiteral("ephemeral")), 0);
}

void PopoverViewsTest::vaultSingleWord()
{
    auto popover = signedIn(false);
    QVERIFY(QTest::qWaitForWindowExposed(popover->view.get()));
    popover->stack.save(popover->stack.entry(QStringLiteral("solitude"), QStringLiteral("Einsamkeit")));
    wait(popover->state.appear());
    popover->openTab(QStringLiteral("Vault"));
    QTRY_VERIFY(popover->item(QStringLiteral("vaultCount")));
    // The label uses the plural for one word as well, so a change to its wording shows here.
    QCOMPARE(popover->item(QStringLiteral("vaultCount"))->property("text").toString(), QStringLiteral("1 words"));
}

// Guards the list against making an item for each word, which would make a large vault slow to
// open and to filter.
void PopoverViewsTest::vaultListMakesOnlyTheRowsItShows()
{
    auto popover = signedIn(false);
    QVERIFY(QTest::qWaitForWindowExposed(popover->view.get()));
    // A large vault, delivered at once.
    QList<WordEntry> words;
    for (int i = 0; i < 3000; ++i) {
        WordEntry e = popover->stack.entry(QStringLiteral("word%1").arg(i), QStringLiteral("translation %1").arg(i));
        // These words never go through save(), so each gets its id here. The index keeps the ids
        // distinct.
        e.id = QString::number(i);
        words << e;
    }
    // Goes straight into the model, past the server. appear() is not called in this test, so no
    // loaded vault replaces the words.
    popover->state.vaultWords()->setWords(words);
    popover->openTab(QStringLiteral("Vault"));
    QQuickItem *list = popover->waitFor(QStringLiteral("vaultList"));
    QVERIFY(list);
    QTRY_VERIFY(popover->item(QStringLiteral("vaultRow:word0")));
    // The list makes its rows while the window is polished, so counting earlier could miss some.
    QQuickTest::qWaitForPolish(popover->view.get());
    // Counts the children of the list's content item anew at each call. That takes in rows made
    // outside the visible part, and the limit of 40 leaves room for them.
    const auto rows = [&] { return list->property("contentItem").value<QQuickItem *>()->childItems().size(); };
    QVERIFY2(rows() < 40, qPrintable(QString::number(rows())));
    // Filtering rebuilds no more than that either.
    popover->item(QStringLiteral("vaultView"))
        ->property("filter")
        .value<QObject *>()
        ->setProperty("searchText", QStringLiteral("word1"));
    // "word1" fits word1, 10 to 19, 100 to 199 and 1000 to 1999, which is 1111 words. That is
    // still far more than fit on the screen, so the second count tests the same limit again.
    QTRY_VERIFY(!popover->item(QStringLiteral("vaultRow:word0")));
    QQuickTest::qWaitForPolish(popover->view.get());
    QVERIFY2(rows() < 40, qPrintable(QString::number(rows())));
    QCOMPARE(popover->item(QStringLiteral("vaultCount"))->property("text").toString(), QStringLiteral("3000 words"));
}

void PopoverViewsTest::practiceTab_data()
{
    signInForm_data();
}

void PopoverViewsTest::practiceTab()
{
    QFETCH(bool, dark);
    auto popover = signedIn(dark);
    QQuickView *view = popover->view.get();
    QVERIFY(QTest::qWaitForWindowExposed(view));
    wait(popover->state.appear());
    // Nothing saved: the tab says how practice starts.
    popover->openTab(QStringLiteral("Practice"));
    QCOMPARE(popover->state.activeTab(), PopoverState::Tab::Practice);
    QTRY_VERIFY(popover->item(QStringLiteral("practiceEmpty")));
    QVERIFY(popover->texts().contains(QStringLiteral("Nothing to practice yet")));
    QVERIFY(!popover->item(QStringLiteral("practiceDueBadge")));
    popover->shot(themed(QStringLiteral("practice-nothing-yet"), dark));

    // Saved while the tab is already open, so the queue has to fill and the card has to appear
    // without a new visit.
    saveRichWords(popover->stack);
    // All five count as due, because a word that was never practised is due from the start.
    QTRY_COMPARE(popover->practice.dueCount(), 5);
    // The tab shows how many are due; the oldest word comes first.
    QTRY_VERIFY(popover->item(QStringLiteral("practiceDueBadge")));
    QTRY_VERIFY(popover->item(QStringLiteral("practiceCard")));
    QStringList texts = popover->texts();
    for (const char *expected : {"5 words due", "antidisestablishmentarianism", "NEW", "Show Answer", "Space"})
        QVERIFY2(texts.contains(QString::fromUtf8(expected)), expected);
    // The front of the card must not give the translation away.
    QVERIFY(!texts.contains(QStringLiteral("Gegnerschaft gegen die Trennung von Kirche und Staat")));
    popover->shot(themed(QStringLiteral("practice-front"), dark));

    // Space shows the answer and the four grades with their intervals.
    QTest::keyClick(view, Qt::Key_Space);
    QTRY_VERIFY(popover->item(QStringLiteral("gradeButtons")));
    QVERIFY(!popover->item(QStringLiteral("showAnswerButton")));
    texts = popover->texts();
    // Each caption joins the next interval and the key for that grade: one minute and key 1 for
    // Again, ten minutes and key 3 for Good.
    for (const char *expected : {"Gegnerschaft gegen die Trennung von Kirche und Staat", "Again", "Hard", "Good",
                                 "Easy", "1m  ·  1", "10m  ·  3"})
        QVERIFY2(texts.contains(QString::fromUtf8(expected)), expected);
    popover->shot(themed(QStringLiteral("practice-answer"), dark));

    // 3 is Good: the next word at once, and Undo.
    QTest::keyClick(view, Qt::Key_3);
    // The second oldest word, saved nine days ago. The word just graded is due again in ten
    // minutes and leaves the queue for now, which makes four.
    QTRY_VERIFY(popover->texts().contains(QStringLiteral("mellifluous")));
    QVERIFY(popover->item(QStringLiteral("practiceUndo")));
    QVERIFY(popover->texts().contains(QStringLiteral("4 words due")));
    // A click on Show Answer, then a click on Easy.
    click(view, popover->waitFor(QStringLiteral("showAnswerButton")));
    QTRY_VERIFY(popover->item(QStringLiteral("gradeEasy")));
    QVERIFY(popover->texts().contains(QStringLiteral("Her mellifluous voice filled the hall.")));
    click(view, popover->item(QStringLiteral("gradeEasy")));
    // The next in age, three days old.
    QTRY_VERIFY(popover->texts().contains(QStringLiteral("apple")));
    // Ctrl+Z brings mellifluous back.
    QTest::keyClick(view, Qt::Key_Z, Qt::ControlModifier);
    QTRY_VERIFY(popover->texts().contains(QStringLiteral("mellifluous")));
    // The word comes back with its answer hidden, so it has to be turned over again before it can
    // be graded.
    QVERIFY(!popover->item(QStringLiteral("gradeButtons")));
    // Lets the writes of the two grades and of the undo finish before more grades follow, so that
    // the counts read at the end are settled.
    wait(popover->practice.writesSettled());

    // The rest, to the end of the queue.
    for (int i = 0; i < 4; ++i) {
        // Four cards are left: mellifluous, apple, ephemeral and serendipity. Space turns one over
        // and 4 grades it Easy, with no wait between, so both keys have to take effect at once.
        QTest::keyClick(view, Qt::Key_Space);
        QTest::keyClick(view, Qt::Key_4);
    }
    QTRY_VERIFY(popover->item(QStringLiteral("practiceEmpty")));
    texts = popover->texts();
    QVERIFY(texts.contains(QStringLiteral("All caught up")));
    // Only the beginning is compared, since the time that is left depends on how long the test has
    // taken.
    QVERIFY2(std::any_of(texts.cbegin(), texts.cend(),
                         [](const QString &t) { return t.startsWith(QStringLiteral("The next word is due in")); }),
             qPrintable(texts.join(QLatin1Char('|'))));
    QVERIFY(!popover->item(QStringLiteral("practiceDueBadge")));
    popover->shot(themed(QStringLiteral("practice-caught-up"), dark));
    // The last grades have to be stored before the words are read back below.
    wait(popover->practice.writesSettled());
    // Five words, each graded once, make five. The first grade of mellifluous was undone and must
    // not count; if it did, the sum would be six.
    int practised = 0;
    for (const WordEntry &entry : popover->stack.words())
        practised += entry.practiceCount;
    // Prints the server's log first, because QCOMPARE leaves the test as soon as it fails.
    if (practised != 5) {
        const QString log = QString::fromStdString(m_server->process().log());
        for (const QString &line : log.split(QLatin1Char('\n')))
            qDebug() << line;
    }
    QCOMPARE(practised, 5);
}

void PopoverViewsTest::practiceSettings_data()
{
    signInForm_data();
}

void PopoverViewsTest::practiceSettings()
{
    QFETCH(bool, dark);
    auto popover = signedIn(dark);
    QQuickView *view = popover->view.get();
    QVERIFY(QTest::qWaitForWindowExposed(view));
    popover->openTab(QStringLiteral("Settings"));
    QQuickItem *section = popover->waitFor(QStringLiteral("practiceSection"));
    QVERIFY(section);
    // Scrolled so that the section shows.
    QQuickItem *flick = popover->item(QStringLiteral("inlineSettings"))->childItems().value(0);
    // Mapping to the flickable's content item gives a position that does not depend on how far it
    // is scrolled now. Eight less leaves a little room above the section.
    flick->setProperty("contentY",
                       section->mapToItem(flick->property("contentItem").value<QQuickItem *>(), QPointF(0, 0)).y() - 8);
    // A new account with untouched settings, so the numbers expected here are the defaults.
    const QStringList texts = popover->texts();
    for (const char *expected :
         {"PRACTICE", "New words a day", "20", "Target recall", "90%", "Daily reminder", "Remind me at", "19:00"})
        QVERIFY2(texts.contains(QString::fromUtf8(expected)), expected);
    popover->shot(themed(QStringLiteral("settings-practice"), dark));

    // One click is a step of five, from 20 to 25.
    click(view, findItem(popover->item(QStringLiteral("newPerDayStepper")), QStringLiteral("increase")));
    QCOMPARE(popover->stack.settings.practiceNewPerDay(), 25);
    click(view, findItem(popover->item(QStringLiteral("retentionStepper")), QStringLiteral("decrease")));
    // One step down from 0.90. QCOMPARE compares doubles with a small tolerance, so the rounding
    // of the subtraction does no harm.
    QCOMPARE(popover->stack.settings.desiredRetention(), 0.89);
    click(view, findItem(popover->item(QStringLiteral("reminderHourStepper")), QStringLiteral("increase")));
    QCOMPARE(popover->stack.settings.practiceReminderHour(), 20);
    QTRY_VERIFY(popover->texts().contains(QStringLiteral("20:00")));
    click(view, popover->item(QStringLiteral("reminderSwitch")));
    QCOMPARE(popover->stack.settings.practiceReminder(), false);
    // The hour has no meaning without the reminder, so its stepper goes when the switch is turned
    // off.
    QTRY_VERIFY(!popover->item(QStringLiteral("reminderHourStepper")));
}

void PopoverViewsTest::settingsTab_data()
{
    signInForm_data();
}

void PopoverViewsTest::settingsTab()
{
    QFETCH(bool, dark);
    auto popover = signedIn(dark);
    QQuickView *view = popover->view.get();
    QVERIFY(QTest::qWaitForWindowExposed(view));
    popover->openTab(QStringLiteral("Settings"));
    QTRY_VERIFY(popover->item(QStringLiteral("inlineSettings")));
    const QStringList texts = popover->texts();
    for (const char *expected : {"HOTKEY", "Global shortcut", "Alt+D", "GENERAL", "Launch at login",
                                 "Auto-save lookups", "Auto-popup on selection", "LANGUAGE", "Translate to",
                                 "Mongolian", "PERMISSIONS", "Grant Accessibility Access", "SOFTWARE UPDATE",
                                 "Automatically check for updates", "Version 0.1.0", "Check for Updates"})
        QVERIFY2(texts.contains(QString::fromUtf8(expected)), expected);
    // Which of the two captions shows depends on the machine, so either one will do.
    QVERIFY(texts.contains(SettingsState::accessibilityOffCaption()) ||
            texts.contains(SettingsState::accessibilityOnCaption()));
    QVERIFY(popover->item(QStringLiteral("autoSaveSwitch"))->property("checked").toBool());
    QCOMPARE(popover->item(QStringLiteral("autoSaveSwitch"))->scale(), 0.75);
    popover->shot(themed(QStringLiteral("settings"), dark));

    // The switch writes the setting.
    click(view, popover->waitFor(QStringLiteral("autoSaveSwitch")));
    // Compared as an optional: a stored false passes, while a setting that was never written would
    // be empty and fail.
    QCOMPARE(popover->stack.settings.boolValue(QStringLiteral("autoSave")), std::optional<bool>(false));
    QVERIFY(!popover->item(QStringLiteral("autoSaveSwitch"))->property("checked").toBool());

    // The chip records.
    click(view, popover->waitFor(QStringLiteral("shortcutChip")));
    QTRY_VERIFY(popover->item(QStringLiteral("recordingChip")));
    QVERIFY(popover->texts().contains(QStringLiteral("Press keys...")));
    if (!dark)
        popover->shot(QStringLiteral("settings-recording-light"));
    // A letter without a modifier does not make a shortcut, so the recording goes on.
    QTest::keyClick(view, Qt::Key_L);
    QVERIFY(popover->item(QStringLiteral("recordingChip")));
    QTest::keyClick(view, Qt::Key_Escape);
    QTRY_VERIFY(popover->item(QStringLiteral("shortcutChip")));
    // Escape ends the recording and the old shortcut stays.
    QCOMPARE(popover->hotkeys.displayString(), QStringLiteral("Alt+D"));

    // The language picker, opened and moved one down.
    click(view, popover->waitFor(QStringLiteral("languagePicker")));
    // Nepali is not the chosen language, so it can only be seen once the list is open.
    QTRY_VERIFY(popover->texts().contains(QStringLiteral("Nepali")));
    popover->shot(themed(QStringLiteral("settings-language"), dark));
    QTest::keyClick(view, Qt::Key_Down);
    QTest::keyClick(view, Qt::Key_Return);
    // The picker starts at Mongolian, so one step down is the language that follows it in the
    // list.
    QTRY_COMPARE(popover->stack.settings.nativeLanguage(), QStringLiteral("Myanmar (Burmese)"));
    QTRY_VERIFY(popover->texts().contains(QStringLiteral("Myanmar (Burmese)")));

    // The bottom of the settings.
    QQuickItem *settings = popover->item(QStringLiteral("inlineSettings"));
    QQuickItem *flick = settings->childItems().value(0);
    // The furthest the content can scroll: with 700 of content and 400 in sight that is 300.
    flick->setProperty("contentY", flick->property("contentHeight").toReal() - flick->height());
    popover->shot(themed(QStringLiteral("settings-bottom"), dark));
}

void PopoverViewsTest::settingsWindow_data()
{
    signInForm_data();
}

void PopoverViewsTest::settingsWindow()
{
    QFETCH(bool, dark);
    ServiceStack stack(m_server->config());
    HotkeyService hotkeys(&stack.settings, nullptr);
    // Made without an updater, a vault or the sign-in service, unlike the settings in Popover. The
    // window therefore has to leave out the update section, which is checked below.
    SettingsState settings(&stack.settings, &hotkeys, nullptr);
    TestAppearance appearance(dark);
    auto view = m_engine->createView(QStringLiteral("SettingsView.qml"),
                                     {{QStringLiteral("appearance"), QVariant::fromValue<QObject *>(&appearance)},
                                      {QStringLiteral("settingsState"), QVariant::fromValue<QObject *>(&settings)}});
    QVERIFY(view);
    view->show();
    QVERIFY(QTest::qWaitForWindowExposed(view.get()));
    QCOMPARE(view->rootObject()->size(), QSizeF(340, 400));
    const QStringList texts = visibleTexts(view->rootObject());
    for (const char *expected : {"HOTKEY", "GENERAL", "LANGUAGE", "PERMISSIONS"})
        QVERIFY2(texts.contains(QString::fromUtf8(expected)), expected);
    QVERIFY(!texts.contains(QStringLiteral("SOFTWARE UPDATE")));
    QVERIFY(!texts.contains(QStringLiteral("Check for Updates")));
    const QImage image = view->grabWindow();
    // The same limits as in Popover::shot(), which can't be used here since there is no Popover.
    QVERIFY(dark ? brightShare(image) < 0.05 : brightShare(image) > 0.5);
    saveScreenshot(image, themed(QStringLiteral("settings-window"), dark));

    // Closed while recording, the recorder stops; opened again, the window
    // shows the settings as they are now.
    settings.startRecordingHotkey();
    // The recording has to stop as part of the hiding itself, as the next line does not wait.
    view->hide();
    QVERIFY(!settings.isRecordingHotkey());
    // Changed while the window is hidden, so the switch has to show the new value when it opens
    // again.
    stack.settings.setAutoSave(false);
    view->show();
    QVERIFY(QTest::qWaitForWindowExposed(view.get()));
    QVERIFY(!settings.autoSave());
    QVERIFY(!findVisibleItem(view->rootObject(), QStringLiteral("autoSaveSwitch"))->property("checked").toBool());
}

namespace {

// A desktop that lacks something, as the test says.
class TestIntegration : public DesktopIntegration
{
public:
    using DesktopIntegration::set;
    using DesktopIntegration::setBusy;
    // Stays busy until the test calls setBusy(false). A real action would end by itself, and the
    // busy state could pass before it was looked at.
    void act() override
    {
        ++acted;
        setBusy(true);
    }
    // Counts how often the button really ran the action, so that a second click while busy can be
    // seen to do nothing.
    int acted = 0;
};

} // namespace

void PopoverViewsTest::desktopOfferInTheSettings_data()
{
    signInForm_data();
}

void PopoverViewsTest::desktopOfferInTheSettings()
{
    QFETCH(bool, dark);
    ServiceStack stack(m_server->config());
    HotkeyService hotkeys(&stack.settings, nullptr);
    SettingsState settings(&stack.settings, &hotkeys, nullptr);
    TestIntegration integration;
    const QString caption = QStringLiteral("Quorvi's GNOME Shell extension is off. It gives Quorvi its shortcut and "
                                           "places the card beside the word.");
    // Set before the view is made, so the offer is there from the start; the later calls of set()
    // test that the view follows a change.
    integration.set(DesktopIntegration::Offer::TurnOnHelper, caption, QStringLiteral("Turn On Extension"));
    settings.setDesktopIntegration(&integration);
    TestAppearance appearance(dark);
    auto view = m_engine->createView(QStringLiteral("SettingsView.qml"),
                                     {{QStringLiteral("appearance"), QVariant::fromValue<QObject *>(&appearance)},
                                      {QStringLiteral("settingsState"), QVariant::fromValue<QObject *>(&settings)}});
    QVERIFY(view);
    view->show();
    QVERIFY(QTest::qWaitForWindowExposed(view.get()));
    QStringList texts = visibleTexts(view->rootObject());
    QVERIFY(texts.contains(caption));
    QVERIFY(texts.contains(QStringLiteral("Turn On Extension")));
    saveScreenshot(view->grabWindow(), themed(QStringLiteral("settings-desktop-offer"), dark));

    // The button runs the action once; while it runs it says so and takes
    // no second click.
    QQuickItem *action = findVisibleItem(view->rootObject(), QStringLiteral("desktopAction"));
    QVERIFY(action);
    click(view.get(), action);
    QCOMPARE(integration.acted, 1);
    // While the integration is busy, the button's own text gives way to this one.
    QTRY_VERIFY(visibleTexts(view->rootObject()).contains(QStringLiteral("Turning On…")));
    click(view.get(), action);
    QCOMPARE(integration.acted, 1);
    if (!dark)
        saveScreenshot(view->grabWindow(), QStringLiteral("settings-desktop-offer-busy-light"));

    // Only a sentence where Quorvi can do nothing itself.
    integration.setBusy(false);
    // Given no text for a button, so the caption stands alone and the action item has to go.
    integration.set(DesktopIntegration::Offer::Explain, DesktopIntegration::manualShortcutCaption());
    QTRY_VERIFY(visibleTexts(view->rootObject()).contains(DesktopIntegration::manualShortcutCaption()));
    QVERIFY(!findVisibleItem(view->rootObject(), QStringLiteral("desktopAction")));
    if (!dark)
        saveScreenshot(view->grabWindow(), QStringLiteral("settings-desktop-explain-light"));

    // Nothing lacking: nothing shown.
    integration.set(DesktopIntegration::Offer::None, {});
    // The whole offer has to go, not just its texts, or an empty space would be left in the
    // settings.
    QTRY_VERIFY(!findVisibleItem(view->rootObject(), QStringLiteral("desktopOffer")));
}

void PopoverViewsTest::appearanceFollowsLive()
{
    Popover popover(*m_engine, *m_server, false);
    QVERIFY(QTest::qWaitForWindowExposed(popover.view.get()));
    // A point close to the corner, where the background shows and no text or button gets in the
    // way.
    const QColor light = popover.view->grabWindow().pixelColor(5, 5);
    // Comparing the names compares eight bits for each channel, so finer rounding of the decimal
    // values does not matter.
    QCOMPARE(light.name(), QColor::fromRgbF(0.97f, 0.98f, 0.99f).name());
    // The view is not made again; the next picture of the same window has to be dark already.
    popover.appearance.setDark(true);
    const QColor dark = popover.view->grabWindow().pixelColor(5, 5);
    QVERIFY(dark.lightness() < 40);
}

void PopoverViewsTest::signOutShowsTheSignInForm()
{
    auto popover = signedIn(false);
    QQuickView *view = popover->view.get();
    QVERIFY(QTest::qWaitForWindowExposed(view));
    wait(popover->state.appear());
    popover->openTab(QStringLiteral("Vault"));
    // Made before the click, since a spy only records what is sent after it was connected.
    QSignalSpy quit(&popover->state, &PopoverState::quitRequested);
    click(view, popover->waitFor(QStringLiteral("quitButton")));
    // The button only asks for the end through the signal. Nothing answers it here, so the popover
    // runs on and can be signed out.
    QCOMPARE(quit.count(), 1);
    click(view, popover->waitFor(QStringLiteral("signOutButton")));
    QTRY_VERIFY(popover->item(QStringLiteral("signInView")));
    // After the sign-out nothing may still listen to the vault of the account that has left.
    QVERIFY(!popover->state.hasVaultListener());
    // The tab is kept for the next sign-in.
    QCOMPARE(popover->state.activeTab(), PopoverState::Tab::Vault);
}

void PopoverViewsTest::vaultExportMenuProgressAndResult_data()
{
    signInForm_data();
}

void PopoverViewsTest::vaultExportMenuProgressAndResult()
{
    QFETCH(bool, dark);
    auto popover = signedIn(dark);
    QQuickView *view = popover->view.get();
    QVERIFY(QTest::qWaitForWindowExposed(view));
    saveRichWords(popover->stack);
    wait(popover->state.appear());
    QTRY_COMPARE(popover->state.vaultWords()->count(), 5);
    popover->openTab(QStringLiteral("Vault"));
    QTRY_VERIFY(popover->item(QStringLiteral("vaultList")));

    // The menu beside the filter.
    click(view, popover->waitFor(QStringLiteral("vaultMenuButton")));
    // The menu is looked for among all texts of the window, as it is laid over the popover.
    QTRY_VERIFY(popover->texts().contains(QStringLiteral("Export…")));
    popover->shot(themed(QStringLiteral("vault-export-menu"), dark));
    QTest::keyClick(view, Qt::Key_Escape);
    QTRY_VERIFY(!popover->texts().contains(QStringLiteral("Export…")));

    // Running: a progress bar; done: what was written where.
    VaultExportState *exporter = popover->state.vaultExport();
    auto held = std::make_shared<HeldPronunciation>();
    // Set before the export starts, so that the first sound it asks for is already held back.
    exporter->setPronunciation(held);
    QTemporaryDir dir;
    exporter->exportToPath(dir.filePath(QStringLiteral("words.apkg")));
    QVERIFY(exporter->busy());
    QTRY_VERIFY(popover->item(QStringLiteral("exportProgress")));
    // No sound is handed out while the gate is closed, so the export stays at 0 % for as long as
    // the test looks.
    QTRY_VERIFY(popover->texts().contains(QStringLiteral("Exporting… 0%")));
    popover->shot(themed(QStringLiteral("vault-export-progress"), dark));
    // Connected after the start but before release(). The export cannot finish while it is held,
    // so the signal is not missed.
    QSignalSpy finished(exporter, &VaultExportState::finished);
    held->release();
    QVERIFY(finished.wait(60000));
    QTRY_VERIFY(popover->texts().contains(QStringLiteral("Exported 5 words to words.apkg")));
    QVERIFY(!popover->item(QStringLiteral("exportProgress")));
    // The file has to be there and hold something; the message alone would not prove that. For a
    // file that does not exist the size is 0.
    QVERIFY(QFileInfo(dir.filePath(QStringLiteral("words.apkg"))).size() > 0);
    popover->shot(themed(QStringLiteral("vault-export-done"), dark));

    // A failure says so, in place of the result; dismissed, the line goes.
    exporter->exportToPath(dir.filePath(QStringLiteral("missing/words.csv")));
    // wait() waits for a further signal, so the spy of the first export serves again. The folder
    // "missing" was never made, which is why the writing fails.
    QVERIFY(finished.wait(60000));
    QTRY_VERIFY(exporter->failed());
    const QString failure = popover->item(QStringLiteral("exportMessage"))->property("text").toString();
    // Only the beginning is compared, as the rest of the message may name a path that differs from
    // run to run.
    QVERIFY2(failure.startsWith(QStringLiteral("Cannot write")), qPrintable(failure));
    popover->shot(themed(QStringLiteral("vault-export-failed"), dark));
    exporter->exportToPath(dir.filePath(QStringLiteral("words.txt")));
    // An ending the export does not know is turned down before anything starts, so it is not busy
    // even right after the call. The message then names the kinds of file that can be written.
    QVERIFY(!exporter->busy());
    QTRY_VERIFY(popover->item(QStringLiteral("exportMessage"))
                    ->property("text")
                    .toString()
                    .contains(QStringLiteral(".apkg (flash cards)")));
    click(view, popover->waitFor(QStringLiteral("dismissExportMessage")));
    QTRY_VERIFY(!popover->item(QStringLiteral("exportStatus")));
}

void PopoverViewsTest::settingsAnkiSwitchAndStatus_data()
{
    signInForm_data();
}

void PopoverViewsTest::settingsAnkiSwitchAndStatus()
{
    QFETCH(bool, dark);
    auto popover = signedIn(dark);
    QQuickView *view = popover->view.get();
    QVERIFY(QTest::qWaitForWindowExposed(view));
    // Nothing listens at this address: Anki is closed.
    QVERIFY(popover->stack.settings.setAnkiConnectUrl(QStringLiteral("http://127.0.0.1:9")));
    // A local object that the popover's settings only point to. It is destroyed before the
    // popover, so it has to be taken out again at the end of the test.
    AnkiSender sender(popover->stack.transport, popover->stack.settings, QString(), nullptr);
    popover->settings.setAnki(&sender);
    popover->openTab(QStringLiteral("Settings"));
    QTRY_VERIFY(popover->item(QStringLiteral("ankiSection")));
    QQuickItem *section = popover->item(QStringLiteral("ankiSection"));
    QQuickItem *flick = popover->item(QStringLiteral("inlineSettings"))->childItems().value(0);
    auto *content = flick->property("contentItem").value<QQuickItem *>();
    // Scrolls to just above the section, but not past the end of the content. With the section at
    // 900, a height of 1200 and 400 in sight, 888 would be too far and 800 is taken.
    flick->setProperty("contentY", std::min(section->mapToItem(content, QPointF()).y() - 12,
                                            flick->property("contentHeight").toReal() - flick->height()));
    QVERIFY(popover->texts().contains(QStringLiteral("ANKI")));
    QVERIFY(popover->texts().contains(QStringLiteral("Send saved words to Anki")));
    QCOMPARE(popover->item(QStringLiteral("ankiStatus"))->property("text").toString(),
             QStringLiteral("Adds your saved words to Anki through the AnkiConnect add-on."));
    // Off by default: words go to Anki only after the user has turned it on.
    QVERIFY(!popover->item(QStringLiteral("ankiSwitch"))->property("checked").toBool());

    click(view, popover->waitFor(QStringLiteral("ankiSwitch")));
    QVERIFY(popover->stack.settings.ankiSendSavedWords());
    QVERIFY(popover->item(QStringLiteral("ankiSwitch"))->property("checked").toBool());

    WordEntry entry = popover->stack.entry(QStringLiteral("apple"), QStringLiteral("Apfel"), QStringLiteral("A fruit."),
                                           QDateTime::currentMSecsSinceEpoch());
    // The entry is not saved to the vault, so it gets its id by hand.
    entry.id = QStringLiteral("doc-apple");
    // Reports the word to the sender directly, so the test needs no lookup and no save.
    sender.wordSaved(entry);
    // The word cannot be delivered and is kept for later, and the status line has to give both the
    // reason and the number waiting.
    QTRY_COMPARE(popover->item(QStringLiteral("ankiStatus"))->property("text").toString(),
                 QStringLiteral("Anki is not running: 1 word waits"));
    popover->shot(themed(QStringLiteral("settings-anki"), dark));

    click(view, popover->waitFor(QStringLiteral("ankiRecallSwitch")));
    QVERIFY(popover->stack.settings.ankiRecallCards());
    // Takes the pointer out while the sender still exists; it is destroyed when this function
    // returns, ahead of the popover.
    popover->settings.setAnki(nullptr);
}

// The test class with its Q_OBJECT is declared in a .cpp, so the code moc makes for it has to be
// included at the end, after the class.
QTEST_MAIN(PopoverViewsTest)
#include "tst_popoverviews.moc"
