// The card, the Look up button and the toast drawn offscreen: in each state
// the right elements show with the right texts and accessible names, in
// light and dark (screenshots in the build tree).
#include "cardstack.h"
#include "definitioncard.h"
#include "viewengine.h"
#include "viewtest.h"

#include <QAccessible>
#include <QQuickItem>
#include <QQuickItemGrabResult>
#include <QQuickView>
#include <QSignalSpy>
#include <QtTest>

#include <functional>
#include <memory>

using namespace quorvi;
using namespace quorvi::test;

using Content = DefinitionCard::Content;
using Status = DefinitionCard::Status;

namespace {

// Stands in for the desktop's appearance: anything with a `dark` property.
class TestAppearance : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool dark READ dark NOTIFY darkChanged)
public:
    bool dark() const { return m_dark; }
    // Emits even when the value stays the same, so bindings on `dark` are evaluated again after
    // each call.
    void setDark(bool dark)
    {
        m_dark = dark;
        emit darkChanged();
    }
signals:
    void darkChanged();

private:
    bool m_dark = false;
};

// The items of a view by object name; only those on screen count.
QQuickItem *item(QQuickView &view, const char *name)
{
    // Searches the whole object tree under the root and returns hidden items too; null means that
    // no such object exists. Tests use that difference: !item() asks that a part is gone, !shows()
    // accepts one that is merely hidden.
    return view.rootObject()->findChild<QQuickItem *>(QString::fromLatin1(name));
}

// isVisible() is also false when a parent item is hidden, but opacity is the item's own and says
// nothing of its parents'.
bool shows(QQuickView &view, const char *name)
{
    QQuickItem *found = item(view, name);
    return found && found->isVisible() && found->opacity() > 0;
}

QString textOf(QQuickView &view, const char *name)
{
    QQuickItem *found = item(view, name);
    // A missing item reads as an empty string, so a comparison with the expected text fails with a
    // message instead of a crash.
    return found ? found->property("text").toString() : QString();
}

// See-through around the view's shapes, as over a compositing desktop.
void showTranslucent(QQuickView &view)
{
    // The alpha channel has to be requested before show() creates the platform window; a format
    // set afterwards would not reach it.
    QSurfaceFormat format = view.format();
    format.setAlphaBufferSize(8);
    view.setFormat(format);
    view.setColor(Qt::transparent);
    view.show();
}

// The view's content with its see-through parts kept: the offscreen
// platform's window images have no alpha channel, an item's do.
QImage translucentShot(QQuickView &view)
{
    // The grab is delivered with a later frame. The shared pointer keeps the result object alive
    // until then, and a null one means that the grab could not be started.
    QSharedPointer<QQuickItemGrabResult> grab = view.rootObject()->grabToImage();
    if (!grab)
        return {};
    QSignalSpy ready(grab.data(), &QQuickItemGrabResult::ready);
    // Asks for a frame, because a view at rest might draw none and the wait would run out. The spy
    // is set up first so that the signal cannot slip by.
    view.update();
    if (!ready.wait(5000))
        return {};
    return grab->image();
}

// Gives the form in which accessibleElements() lists an element, so that tests can look it up with
// contains().
QString element(QAccessible::Role role, const QString &name)
{
    return accessibleElement(role, name);
}

} // namespace

// The server and the view engine serve the whole run, while each test gets a new service stack. A
// test makes its card first and its view second, so the view, which refers to the card, is
// destroyed before it. Most states arrive through the server, which is why the tests poll for an
// item to appear before they read texts.
class CardViewTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void loadingShowsTheShimmeringSkeleton();
    void signedOutShowsThePrompt();
    void errorShowsItsText();
    void resultShowsEverySection();
    void sparseResultHidesWhatIsAbsent();
    void statusControlInEachState();
    void untranslatedResultSaysWhy();
    void longTextsWrapAndTheCardGrows();
    void tallContentScrollsInsideTheCard();
    void lookupButton();
    void toast();

private:
    std::unique_ptr<QQuickView> cardView(DefinitionCard &card);
    // Light, then dark: the screenshots <name>-light and <name>-dark.
    void screenshots(QQuickView &view, const QString &name);
    // Signs up a new account, applies both settings and returns a card whose lookup has already
    // started.
    std::unique_ptr<DefinitionCard> resultCard(const QString &word, const QString &language, bool autoSave);

    std::unique_ptr<LocalServer> m_server;
    std::unique_ptr<CardStack> m_stack;
    std::unique_ptr<ViewEngine> m_views;
    TestAppearance m_appearance;
};

void CardViewTest::initTestCase()
{
    // Made once for all tests; what keeps them apart is a new account per signUpAndIn(), not a new
    // server.
    m_server = std::make_unique<LocalServer>();
    m_views = std::make_unique<ViewEngine>();
}

void CardViewTest::init()
{
    // A warning of the views' QML (a binding loop, a missing value) is a
    // fault of the view.
    QTest::failOnWarning(QRegularExpression(QStringLiteral("^qrc:/Quorvi/Views/")));
    // Each test starts in light, whatever the one before it left behind.
    m_appearance.setDark(false);
    // A new stack has nobody signed in, which the signed-out test relies on. Tests that need a
    // user sign in themselves.
    m_stack = std::make_unique<CardStack>(m_server->config());
}

void CardViewTest::cleanup()
{
    // Runs after the test function has returned, so the cards and views that point into the stack
    // are already gone.
    m_stack.reset();
}

std::unique_ptr<QQuickView> CardViewTest::cardView(DefinitionCard &card)
{
    // Both objects are handed over as plain QObject pointers and stay the caller's: the card must
    // outlive the returned view.
    auto view = m_views->createView(QStringLiteral("DefinitionCardView.qml"),
                                    {{QStringLiteral("card"), QVariant::fromValue<QObject *>(&card)},
                                     {QStringLiteral("appearance"), QVariant::fromValue<QObject *>(&m_appearance)}});
    // Failures come back as null, because QVERIFY returns without a value and cannot be used in a
    // function that has one. Callers check the view with QVERIFY instead.
    if (!view)
        return nullptr;
    showTranslucent(*view);
    // Grabs and animations need frames, and a window that is not exposed renders none.
    if (!QTest::qWaitForWindowExposed(view.get()))
        return nullptr;
    return view;
}

// Each grab waits for a frame drawn after the switch, so the picture has the new colours. The view
// ends up light again, which lets a test take further pictures or compare colours afterwards.
// Since grabbing runs the event loop, a pending save or lookup can finish during this call.
void CardViewTest::screenshots(QQuickView &view, const QString &name)
{
    m_appearance.setDark(false);
    saveScreenshot(translucentShot(view), name + QStringLiteral("-light"));
    m_appearance.setDark(true);
    saveScreenshot(translucentShot(view), name + QStringLiteral("-dark"));
    m_appearance.setDark(false);
}

std::unique_ptr<DefinitionCard> CardViewTest::resultCard(const QString &word, const QString &language, bool autoSave)
{
    // A new account has an empty vault, so the word cannot already be in it and the card offers to
    // save.
    m_stack->signUpAndIn(*m_server);
    // Settings come before start(), so the lookup begins with the language and the saving mode the
    // test asked for.
    m_stack->settings.setNativeLanguage(language);
    m_stack->settings.setAutoSave(autoSave);
    auto card = std::make_unique<DefinitionCard>(word, &m_stack->flow, &m_stack->audio, &m_stack->settings);
    card->start();
    return card;
}

void CardViewTest::loadingShowsTheShimmeringSkeleton()
{
    // The card is never started, so it stays in its loading state and the skeleton cannot be
    // replaced in the middle of a check.
    DefinitionCard card(QStringLiteral("apple"), &m_stack->flow, &m_stack->audio, &m_stack->settings);
    auto view = cardView(card);
    QVERIFY(view);
    // The width of 376 is the card's 360 plus 16 for the margins at its two sides.
    QCOMPARE(view->size(), QSize(376, int(view->rootObject()->implicitHeight())));
    QVERIFY(shows(*view, "skeleton"));
    QVERIFY(shows(*view, "closeButton"));
    // The result must not exist at all while loading; being hidden would not be enough.
    QVERIFY(!item(*view, "result"));
    // 24 + (24 + 12 + 46 + 12 + 30 + 12 + 28 + 12 + 40) + 24, and the margins.
    QCOMPARE(view->rootObject()->implicitHeight(), 264.0 + 16);

    // The highlight sweeps from -1 to 1.5 bar widths, left to right.
    QQuickItem *bar = nullptr;
    // The bar is recognised by its property, since an item without `shimmerOffset` returns an
    // invalid variant. The first one found stands for the others.
    for (QQuickItem *child : item(*view, "skeleton")->findChildren<QQuickItem *>()) {
        if (child->property("shimmerOffset").isValid()) {
            bar = child;
            break;
        }
    }
    QVERIFY(bar);
    const double before = bar->property("shimmerOffset").toDouble();
    // Polls until the value differs from the first reading, which proves that the animation runs
    // without depending on its speed. The range checks that follow hold at whatever moment they
    // are made.
    QTRY_VERIFY(bar->property("shimmerOffset").toDouble() != before);
    QVERIFY(bar->property("shimmerOffset").toDouble() >= -1.0);
    QVERIFY(bar->property("shimmerOffset").toDouble() <= 1.5);

    // And it shows: the bars' pixels change as it passes.
    const QRect barArea = bar->mapRectToScene(QRectF(0, 0, bar->width(), bar->height())).toRect();
    // Each retry grabs a whole new frame and cuts out the same rectangle, so a difference comes
    // from the bar's own area and not from elsewhere in the card.
    const QImage first = translucentShot(*view).copy(barArea);
    QVERIFY(!first.isNull());
    QTRY_VERIFY(translucentShot(*view).copy(barArea) != first);

    const QStringList a11y = accessibleElements(*view);
    // On failure the message prints the full list of elements, which shows whether the role or the
    // name is off.
    QVERIFY2(a11y.contains(element(QAccessible::Animation, "Loading")), qPrintable(a11y.join('\n')));
    QVERIFY(a11y.contains(element(QAccessible::Button, "Close")));
    screenshots(*view, QStringLiteral("card-loading"));
}

void CardViewTest::signedOutShowsThePrompt()
{
    DefinitionCard card(QStringLiteral("apple"), &m_stack->flow, &m_stack->audio, &m_stack->settings);
    // With nobody signed in the lookup ends at the prompt. Nothing below waits for it: the prompt
    // must be up by the time the window is exposed.
    card.start();
    auto view = cardView(card);
    QVERIFY(view);
    QVERIFY(shows(*view, "signedOutPrompt"));
    // The skeleton has to be gone from the tree, not just covered by the prompt.
    QVERIFY(!item(*view, "skeleton"));
    QCOMPARE(textOf(*view, "promptTitle"), QStringLiteral("Sign in to look up words"));
    QCOMPARE(textOf(*view, "promptText"), QStringLiteral("Open Quorvi from its tray icon and sign in to get started."));
    const QStringList a11y = accessibleElements(*view);
    QVERIFY2(a11y.contains(element(QAccessible::Heading, "Sign in to look up words")), qPrintable(a11y.join('\n')));
    screenshots(*view, QStringLiteral("card-signed-out"));
}

void CardViewTest::errorShowsItsText()
{
    // Without a user the card would show the sign-in prompt and never reach the error.
    m_stack->signUpAndIn(*m_server);
    DefinitionCard card(QStringLiteral("petrichor"), &m_stack->flow, &m_stack->audio, &m_stack->settings);
    card.start();
    auto view = cardView(card);
    QVERIFY(view);
    // The answer comes from the server, hence the long limit; polling ends as soon as the error
    // shows.
    QTRY_VERIFY_WITH_TIMEOUT(shows(*view, "errorView"), 20000);
    QCOMPARE(textOf(*view, "errorMessage"), QStringLiteral("No definition found for “petrichor”."));
    const QStringList a11y = accessibleElements(*view);
    QVERIFY2(a11y.contains(element(QAccessible::AlertMessage, "No definition found for “petrichor”.")),
             qPrintable(a11y.join('\n')));
    screenshots(*view, QStringLiteral("card-error"));
}

void CardViewTest::resultShowsEverySection()
{
    // Saving on its own is off, so the Save button stays for the checks below.
    auto card = resultCard(QStringLiteral("book"), QStringLiteral("Russian"), false);
    auto view = cardView(*card);
    QVERIFY(view);
    QTRY_VERIFY_WITH_TIMEOUT(shows(*view, "result"), 20000);
    QCOMPARE(textOf(*view, "word"), QStringLiteral("book"));
    QCOMPARE(textOf(*view, "phonetic"), QStringLiteral("/bˈʊk/"));
    // The upper case is in the text itself and not a font setting, so the accessible names looked
    // up below are in capitals too.
    QCOMPARE(textOf(*view, "partOfSpeech"), QStringLiteral("NOUN"));
    QCOMPARE(textOf(*view, "sourceLanguage"), QStringLiteral("ENGLISH"));
    QCOMPARE(textOf(*view, "translation"), QStringLiteral("книга, литературное произведение"));
    QCOMPARE(textOf(*view, "example"), QStringLiteral("I am reading a good book on economics"));
    QCOMPARE(textOf(*view, "mnemonic"), QStringLiteral("From Old English book; compare German “Buch”."));
    // The name doubles as the failure message, which tells the missing part from the others in the
    // loop.
    for (const char *name : {"speakButton", "saveButton", "phonetic", "partOfSpeech", "sourceLanguage",
                             "definitionSection", "translationSection", "exampleSection", "mnemonicSection"})
        QVERIFY2(shows(*view, name), name);
    // Either absence or hiding satisfies these two checks.
    QVERIFY(!shows(*view, "savingIndicator"));
    QVERIFY(!shows(*view, "untranslatedSection"));
    // The card is 360 wide in its margin, and the window as tall as it.
    QCOMPARE(item(*view, "cardFrame")->width(), 360.0);
    // The window takes over the content's height with a delay, so its size is polled while the
    // root's is read directly.
    QTRY_COMPARE(view->height(), int(view->rootObject()->implicitHeight()));
    // Content that fits must not be draggable. The test for tall content checks the opposite case
    // with the same property.
    QVERIFY(!item(*view, "scroller")->property("interactive").toBool());

    const QStringList a11y = accessibleElements(*view);
    for (const QString &expected :
         {element(QAccessible::Heading, "book"), element(QAccessible::Button, "Pronounce"),
          element(QAccessible::Button, "Save"), element(QAccessible::Button, "Close"),
          element(QAccessible::StaticText, "/bˈʊk/"), element(QAccessible::StaticText, "NOUN"),
          element(QAccessible::StaticText, "ENGLISH"), element(QAccessible::Heading, "DEFINITION"),
          element(QAccessible::Heading, "TRANSLATION"), element(QAccessible::Heading, "EXAMPLE"),
          element(QAccessible::Heading, "MNEMONIC"),
          element(QAccessible::StaticText, "книга, литературное произведение")})
        QVERIFY2(a11y.contains(expected), qPrintable(expected + " not in\n" + a11y.join('\n')));

    // The soft shadow shows in the margin below the card and fades out
    // before the window's edges instead of being cut by them.
    const QImage shot = translucentShot(*view);
    // Rows are counted from the bottom: h - 1 is the last one. Alpha has to fall from h - 4 to h -
    // 2 and be nearly gone at h - 1.
    const int w = shot.width();
    const int h = shot.height();
    QVERIFY(shot.pixelColor(w / 2, h - 4).alpha() > 0);
    QVERIFY(shot.pixelColor(w / 2, h - 4).alpha() > shot.pixelColor(w / 2, h - 2).alpha());
    // The middles of the four sides and one corner. An alpha of 1 out of 255 still passes, which
    // leaves room for rounding in a soft fade.
    for (const QPoint &edge :
         {QPoint(w / 2, h - 1), QPoint(w - 1, h / 2), QPoint(0, h / 2), QPoint(w / 2, 0), QPoint(w - 1, h - 1)})
        QVERIFY2(shot.pixelColor(edge).alpha() <= 1, qPrintable(QStringLiteral("%1,%2").arg(edge.x()).arg(edge.y())));

    // The speak button speaks; the close button asks to close.
    QSignalSpy spoken(&m_stack->audio, &AudioService::speechRequested);
    // Both spies exist before the clicks, and the counts are read right after them: the signals
    // must be sent while the click is handled, once each.
    QSignalSpy closing(card.get(), &DefinitionCard::dismissRequested);
    QQuickItem *speak = item(*view, "speakButton");
    // The click takes window coordinates, so the button's centre is mapped from the item to the
    // scene first.
    QTest::mouseClick(view.get(), Qt::LeftButton, {},
                      speak->mapToScene(QPointF(speak->width() / 2, speak->height() / 2)).toPoint());
    QCOMPARE(spoken.size(), 1);
    QQuickItem *close = item(*view, "closeButton");
    QTest::mouseClick(view.get(), Qt::LeftButton, {}, close->mapToScene(QPointF(14, 14)).toPoint());
    // The card just asks to be closed; card and view live on, so the screenshot below can still be
    // taken.
    QCOMPARE(closing.size(), 1);
    screenshots(*view, QStringLiteral("card-result"));
}

void CardViewTest::sparseResultHidesWhatIsAbsent()
{
    // No part of speech, translation, example or mnemonic.
    auto card = resultCard(QStringLiteral("bonjour"), QStringLiteral("Mongolian"), false);
    auto view = cardView(*card);
    QVERIFY(view);
    // The wait is for the result as a whole, because the parts checked for absence would also be
    // missing while the card loads.
    QTRY_VERIFY_WITH_TIMEOUT(shows(*view, "result"), 20000);
    QCOMPARE(textOf(*view, "word"), QStringLiteral("bonjour"));
    QVERIFY(shows(*view, "phonetic"));
    QVERIFY(shows(*view, "sourceLanguage"));
    // The badge names the language of the looked-up word, which here is neither English nor the
    // chosen translation language.
    QCOMPARE(textOf(*view, "sourceLanguage"), QStringLiteral("FRENCH"));
    QVERIFY(shows(*view, "definitionSection"));
    // Absent parts are hidden together with their headings, since the whole section is tested and
    // not its text.
    for (const char *name : {"partOfSpeech", "translationSection", "exampleSection", "mnemonicSection"})
        QVERIFY2(!shows(*view, name), name);
    // The language badge takes the place of the missing one.
    QCOMPARE(item(*view, "sourceLanguage")->x(), item(*view, "phonetic")->width() + 8);
    screenshots(*view, QStringLiteral("card-sparse"));
}

void CardViewTest::statusControlInEachState()
{
    // Saving, then saved.
    {
        // The braces end the life of this card and its view before the next part signs in with
        // another account on the same stack.
        auto card = resultCard(QStringLiteral("heart"), QStringLiteral("French"), false);
        auto view = cardView(*card);
        QVERIFY(view);
        QTRY_VERIFY_WITH_TIMEOUT(shows(*view, "saveButton"), 20000);
        // This pointer serves the click alone. Once the save is done the button is deleted, so
        // later checks look it up by name again.
        QQuickItem *save = item(*view, "saveButton");
        QTest::mouseClick(view.get(), Qt::LeftButton, {},
                          save->mapToScene(QPointF(save->width() / 2, save->height() / 2)).toPoint());
        // Read straight after the click, since the state lasts only until the server answers. The
        // indicator and its accessible name are checked before the screenshots, which run the
        // event loop and may let the save finish.
        QCOMPARE(card->status(), Status::Saving);
        QVERIFY(shows(*view, "savingIndicator"));
        QVERIFY(accessibleElements(*view).contains(element(QAccessible::Button, "Saving")));
        screenshots(*view, QStringLiteral("card-saving"));
        QTRY_VERIFY_WITH_TIMEOUT(shows(*view, "savedBadge"), 20000);
        QCOMPARE(item(*view, "savedBadge")->property("text").toString(), QStringLiteral("Saved"));
        QTRY_VERIFY(!item(*view, "saveButton")); // the Loader deletes the old control later
        screenshots(*view, QStringLiteral("card-saved"));
    }
    // Saved on its own; then the same word is in the vault.
    {
        // With saving on its own switched on, the badge appears without a click.
        auto card = resultCard(QStringLiteral("gentle"), QStringLiteral("French"), true);
        auto view = cardView(*card);
        QVERIFY(view);
        QTRY_VERIFY_WITH_TIMEOUT(shows(*view, "savedBadge"), 20000);
        // The badge has the same object name as after a save by hand; the text alone tells the two
        // apart.
        QCOMPARE(item(*view, "savedBadge")->property("text").toString(), QStringLiteral("Auto-saved"));
        QVERIFY(accessibleElements(*view).contains(element(QAccessible::StaticText, "Auto-saved")));
        screenshots(*view, QStringLiteral("card-auto-saved"));

        // Built directly and not through resultCard(), which would sign in a new account with an
        // empty vault. The same user looks the word up again, so the card finds it saved.
        DefinitionCard again(QStringLiteral("gentle"), &m_stack->flow, &m_stack->audio, &m_stack->settings);
        again.start();
        auto second = cardView(again);
        QVERIFY(second);
        QTRY_VERIFY_WITH_TIMEOUT(shows(*second, "inVaultBadge"), 20000);
        QCOMPARE(item(*second, "inVaultBadge")->property("text").toString(), QStringLiteral("In Vault"));
        // The old control is deleted after the badge appears, so its absence is polled for; a
        // check at once could still find it.
        QTRY_VERIFY(!item(*second, "saveButton"));
        screenshots(*second, QStringLiteral("card-in-vault"));
    }
}

void CardViewTest::untranslatedResultSaysWhy()
{
    // No dictionary of the default language is installed.
    auto card = resultCard(QStringLiteral("serendipity"), QStringLiteral("Mongolian"), false);
    auto view = cardView(*card);
    QVERIFY(view);
    QTRY_VERIFY_WITH_TIMEOUT(shows(*view, "result"), 20000);
    QVERIFY(!shows(*view, "translationSection"));
    // The note takes the translation's place while the rest of the result, the definition
    // included, stays; the list of accessible elements below confirms both.
    QVERIFY(shows(*view, "untranslatedSection"));
    QCOMPARE(textOf(*view, "untranslatedNote"), QStringLiteral("No Mongolian translation is available."));
    QCOMPARE(textOf(*view, "settingsHint"), QStringLiteral("Choose another in Settings → Translation language."));
    const QStringList a11y = accessibleElements(*view);
    // The definition is compared with the card's own value, so the test checks that it is passed
    // on and does not depend on the dictionary's wording.
    for (const QString &expected :
         {element(QAccessible::Heading, "serendipity"), element(QAccessible::StaticText, card->definition()),
          element(QAccessible::StaticText, "No Mongolian translation is available."),
          element(QAccessible::StaticText, "Choose another in Settings → Translation language.")})
        QVERIFY2(a11y.contains(expected), qPrintable(expected + " not in\n" + a11y.join('\n')));
    screenshots(*view, QStringLiteral("card-untranslated"));
}

void CardViewTest::longTextsWrapAndTheCardGrows()
{
    auto card = resultCard(QStringLiteral("antidisestablishmentarianism"), QStringLiteral("German"), false);
    auto view = cardView(*card);
    QVERIFY(view);
    QTRY_VERIFY_WITH_TIMEOUT(shows(*view, "result"), 20000);
    // The width stays fixed however long the word is, so extra text can go only into height.
    QCOMPARE(view->width(), 376);
    QQuickItem *frame = item(*view, "cardFrame");
    QCOMPARE(frame->width(), 360.0);
    // Every text keeps inside the card's padding; the long ones wrap.
    for (const char *name : {"word", "phonetic", "definition", "translation"}) {
        QQuickItem *text = item(*view, name);
        // Mapped into the frame, the edges are measured from the card and not from the window.
        // With a padding of 24 the right limit is 360 - 24 = 336.
        const QRectF onCard = text->mapRectToItem(frame, QRectF(0, 0, text->width(), text->height()));
        QVERIFY2(onCard.left() >= 24 && onCard.right() <= 336, name);
    }
    // More than one line proves that the text wrapped; without this check a text cut off at the
    // right edge would pass the test of its bounds.
    for (const char *name : {"definition", "translation"})
        QVERIFY2(item(*view, name)->property("lineCount").toInt() > 1, name);
    // A word too long for its line is set smaller before it is broken
    // (at 22 it takes three lines).
    QQuickItem *word = item(*view, "word");
    QCOMPARE(word->property("lineCount").toInt(), 2);
    // Below 22 shows that the size was reduced, and 15 is the smallest accepted. A word still too
    // wide is broken, here into two lines.
    QVERIFY(word->property("font").value<QFont>().pixelSize() < 22);
    QVERIFY(word->property("font").value<QFont>().pixelSize() >= 15);
    // The card grows with its content.
    QCOMPARE(frame->height(), view->rootObject()->implicitHeight() - 16);
    // The frame and the root agree at once, while the window follows later and is polled.
    QTRY_COMPARE(view->height(), int(view->rootObject()->implicitHeight()));
    screenshots(*view, QStringLiteral("card-long"));
}

void CardViewTest::tallContentScrollsInsideTheCard()
{
    auto card = resultCard(QStringLiteral("go"), QStringLiteral("German"), false);
    auto view = cardView(*card);
    QVERIFY(view);
    QTRY_VERIFY_WITH_TIMEOUT(shows(*view, "result"), 20000);
    // Kept from before the window shrinks, to show below that the card still asks for its full
    // height when it gets less.
    const double fitting = view->rootObject()->implicitHeight();
    // The panel gives it less room than it wants, as it does past 600.
    view->setResizeMode(QQuickView::SizeRootObjectToView);
    // From here the window sets the root's size, the reverse of the other tests. The mode has to
    // change first, or the root would not follow the new height.
    view->resize(376, 300);
    QTRY_COMPARE(view->rootObject()->height(), 300.0);
    QCOMPARE(view->rootObject()->implicitHeight(), fitting);
    QQuickItem *scroller = item(*view, "scroller");
    // The 16 for the margins come off the given height: 300 - 16 = 284 is left for the scrolling
    // area.
    QCOMPARE(scroller->height(), 300.0 - 16);
    // The same property is false when everything fits, so it follows from the height and is not a
    // fixed setting.
    QVERIFY(scroller->property("interactive").toBool());
    QVERIFY(shows(*view, "scrollIndicator"));
    QVERIFY(scroller->property("contentHeight").toDouble() > scroller->height());
    // The wheel scrolls the content; the close button stays.
    const QPoint middle(188, 150);
    // The turn is given in eighths of a degree, 120 to a usual notch, so -240 is two notches down.
    // The pixel distance is left empty, as with a plain mouse wheel.
    QWheelEvent wheel(middle, view->mapToGlobal(middle), QPoint(), QPoint(0, -240), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(view.get(), &wheel);
    // The scroll position may still be moving when the event has been delivered, so it is polled.
    QTRY_VERIFY(scroller->property("contentY").toDouble() > 0);
    // Checked after the content has moved: a button inside the scrolled content would have left
    // (24, 24) with it.
    QCOMPARE(item(*view, "closeButton")->mapToScene(QPointF(0, 0)), QPointF(24, 24));
    screenshots(*view, QStringLiteral("card-scrolled"));
}

void CardViewTest::lookupButton()
{
    // This view needs no card and no signed-in user, just a word and the appearance.
    auto view = m_views->createView(QStringLiteral("LookupButtonView.qml"),
                                    {{QStringLiteral("word"), QStringLiteral("serendipity")},
                                     {QStringLiteral("appearance"), QVariant::fromValue<QObject *>(&m_appearance)}});
    QVERIFY(view);
    showTranslucent(*view);
    QVERIFY(QTest::qWaitForWindowExposed(view.get()));
    QCOMPARE(view->size(), QSize(96, 30));
    QVERIFY(shows(*view, "logo"));
    QCOMPARE(textOf(*view, "label"), QStringLiteral("Look up"));
    // Logo and label fit inside the pill.
    for (const char *name : {"logo", "label"}) {
        QQuickItem *part = item(*view, name);
        const QRectF onPill = part->mapRectToScene(QRectF(0, 0, part->width(), part->height()));
        // At least 6 stay free on each side of the 96 wide pill, so the right limit is 96 - 6 =
        // 90.
        QVERIFY2(onPill.left() >= 6 && onPill.right() <= 90, name);
    }
    const QStringList a11y = accessibleElements(*view);
    QVERIFY2(a11y.contains(element(QAccessible::Button, "Look up")), qPrintable(a11y.join('\n')));

    const QColor accent = QColor::fromRgbF(0.31f, 0.27f, 0.90f);
    const QColor hovered = QColor::fromRgbF(0.26f, 0.22f, 0.79f);
    // Looks the colour up again on each call, so that the polling below sees it change.
    auto pillColour = [&] { return item(*view, "pill")->property("color").value<QColor>(); };
    // The pointer starts outside the 96 by 30 window. Otherwise a pointer left over the button
    // could give the hover colour before the test moves it there.
    QTest::mouseMove(view.get(), QPoint(150, 60));
    QTRY_COMPARE(pillColour(), accent);
    screenshots(*view, QStringLiteral("lookup-button"));
    // (48, 15) is the middle of the button, and the click below uses the same point.
    QTest::mouseMove(view.get(), QPoint(48, 15));
    QTRY_COMPARE(pillColour(), hovered);
    saveScreenshot(translucentShot(*view), QStringLiteral("lookup-button-hover"));
    // The signal is declared in QML and has no C++ member to point to, so the spy finds it by its
    // signature as text.
    QSignalSpy tapped(view->rootObject(), SIGNAL(tapped()));
    QTest::mouseClick(view.get(), Qt::LeftButton, {}, QPoint(48, 15));
    QCOMPARE(tapped.size(), 1);
}

void CardViewTest::toast()
{
    auto view = m_views->createView(QStringLiteral("ToastView.qml"),
                                    {{QStringLiteral("message"), QStringLiteral("No text selected")},
                                     {QStringLiteral("appearance"), QVariant::fromValue<QObject *>(&m_appearance)}});
    QVERIFY(view);
    showTranslucent(*view);
    QVERIFY(QTest::qWaitForWindowExposed(view.get()));
    QQuickItem *message = item(*view, "message");
    QCOMPARE(message->property("text").toString(), QStringLiteral("No text selected"));
    // The width is the text plus 20 on each side, rounded up to whole pixels: a text 103.4 wide
    // gives 143.4 and so a window of 144. Rounding down could cut into the right padding.
    QCOMPARE(view->size(), QSize(qCeil(message->implicitWidth() + 40), 32));
    // Fixes the left 20 of those 40, which leaves the rest for the right side.
    QCOMPARE(message->x(), 20.0);
    // The toast has the same role as the card's error text, so its message is exposed as an alert
    // and not as plain text.
    QVERIFY(accessibleElements(*view).contains(element(QAccessible::AlertMessage, "No text selected")));
    saveScreenshot(translucentShot(*view), QStringLiteral("toast"));
}

// The classes with Q_OBJECT are defined in this source file and not in a header, so the code moc
// generates for them has to be included after their definitions.
QTEST_MAIN(CardViewTest)
#include "tst_cardview.moc"
