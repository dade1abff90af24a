// The vault view's state: the search filter's rule, the one expanded row,
// deleting without a question (and a failed deletion only logged), and the
// relative age of a saved word.
#include "relativeage.h"
#include "servicestack.h"
#include "stdoutcapture.h"
#include "vaultfiltermodel.h"

#include <QSignalSpy>
#include <QtTest>

using namespace quorvi;
using namespace quorvi::test;

namespace {

// Covers the vault view's models at two levels. The filter, expansion and age tests feed
// VaultWordsModel a fixed list by hand and read the result from VaultFilterModel, with no server
// involved. The deletion tests each start their own LocalServer and sign in real accounts, so that
// a row disappears only because the listener delivered a shorter list, and a refusal comes from
// the server itself. In both, the words model is declared before the filter that reads it, and so
// outlives it.
WordEntry word(const QString &id, const QString &text, const QString &translation, const QString &definition)
{
    WordEntry e;
    e.id = id;
    e.word = text;
    e.translation = translation;
    e.definition = definition;
    return e;
}

// Newest first, as the listener delivers them.
QList<WordEntry> sampleVault()
{
    // The texts are chosen so that "ap" is found once in each kind of field: in the word apple, in
    // hat's translation chapeau, and in tree's definition (shapes, landscape). Cat and ice cream
    // have no definition, which the filter has to cope with.
    return {
        word(QStringLiteral("1"), QStringLiteral("apple"), QStringLiteral("Äpfel"), QStringLiteral("a round fruit")),
        word(QStringLiteral("2"), QStringLiteral("hat"), QStringLiteral("chapeau"), QStringLiteral("a head covering")),
        word(QStringLiteral("3"), QStringLiteral("cat"), QStringLiteral("Katze"), QString()),
        word(QStringLiteral("4"), QStringLiteral("tree"), QStringLiteral("Baum"),
             QStringLiteral("a tall woody plant that shapes a landscape")),
        word(QStringLiteral("5"), QStringLiteral("ice cream"), QStringLiteral("Eis"), QString()),
        word(QStringLiteral("6"), QStringLiteral("dog"), QStringLiteral("Hund"), QStringLiteral("a domestic animal")),
    };
}

const QString kPassword = QStringLiteral("vault view password");

} // namespace

class VaultFilterTest : public QObject
{
    Q_OBJECT
private slots:
    void filter_data();
    void filter();
    void filterFollowsDeliveries();
    void oneRowExpandedAtATime();
    void age_data();
    void age();
    void rowAgesFollowTheInterfaceNotTheSystem();
    void deleteRemovesTheWordWithoutAQuestion();
    void failedDeleteIsOnlyLogged();
};

void VaultFilterTest::filter_data()
{
    QTest::addColumn<QString>("search");
    // The expected words in the vault's own order: filtering removes rows but does not sort them.
    QTest::addColumn<QStringList>("shown");
    const QStringList all = {"apple", "hat", "cat", "tree", "ice cream", "dog"};
    QTest::addRow("nothing typed") << QString() << all;
    // The word, the translation, the definition.
    QTest::addRow("ap") << QStringLiteral("ap") << QStringList{"apple", "hat", "tree"};
    QTest::addRow("AP") << QStringLiteral("AP") << QStringList{"apple", "hat", "tree"};
    QTest::addRow("aP") << QStringLiteral("aP") << QStringList{"apple", "hat", "tree"};
    // Not trimmed: a space is a character to find.
    QTest::addRow("single space") << QStringLiteral(" ") << QStringList{"apple", "hat", "tree", "ice cream", "dog"};
    QTest::addRow("space then ap") << QStringLiteral(" ap") << QStringList{};
    // Ignoring case has to work beyond ASCII: ÄPF finds Äpfel.
    QTest::addRow("non-ASCII capitals") << QStringLiteral("ÄPF") << QStringList{"apple"};
    QTest::addRow("translation only") << QStringLiteral("katz") << QStringList{"cat"};
    QTest::addRow("definition only") << QStringLiteral("domestic") << QStringList{"dog"};
    QTest::addRow("no match") << QStringLiteral("zebra") << QStringList{};
    // Never matches across the end of one text and the start of the next.
    QTest::addRow("across fields") << QStringLiteral("äpfela") << QStringList{};
    // The end of apple's definition followed by the next entry's word, hat.
    QTest::addRow("across words") << QStringLiteral("fruithat") << QStringList{};
    // A character no text contains, so it must find nothing even if the texts are kept apart by it
    // inside the model.
    QTest::addRow("U+0000") << QString(QChar(0)) << QStringList{};
}

void VaultFilterTest::filter()
{
    QFETCH(QString, search);
    QFETCH(QStringList, shown);
    VaultWordsModel words;
    words.setWords(sampleVault());
    VaultFilterModel filter;
    filter.setWords(&words);
    QSignalSpy counted(&filter, &VaultFilterModel::countChanged);
    filter.setSearchText(search);
    QCOMPARE(filter.shownWords(), shown);
    QCOMPARE(filter.count(), shown.size());
    // The count can only change when the search hides something; with all six rows still shown no
    // signal is required.
    if (!search.isEmpty() && shown.size() != 6)
        QVERIFY(counted.count() > 0);
    // The count row counts every saved word, whatever is shown.
    QCOMPARE(words.count(), 6);
}

void VaultFilterTest::filterFollowsDeliveries()
{
    VaultWordsModel words;
    words.setWords(sampleVault());
    VaultFilterModel filter;
    filter.setWords(&words);
    filter.setSearchText(QStringLiteral("ap"));
    QList<WordEntry> next = sampleVault();
    next.prepend(word(QStringLiteral("7"), QStringLiteral("grape"), QStringLiteral("Traube"), QString()));
    // The new word sits at 0 and has pushed apple to 1. What remains is grape, hat, cat, tree, ice
    // cream, dog, which the indexes below rely on.
    next.removeAt(1); // apple
    words.setWords(next);
    QCOMPARE(filter.shownWords(), (QStringList{"grape", "hat", "tree"}));
    QCOMPARE(filter.searchText(), QStringLiteral("ap"));
    // A word edited in place (same document) is judged by its new texts.
    next[4].translation = QStringLiteral("Eis am Stiel, Apfelgeschmack");
    // Hat matched only through chapeau, so it has to leave the list while its id stays the same.
    next[1].translation = QStringLiteral("Mütze"); // hat
    words.setWords(next);
    QCOMPARE(filter.shownWords(), (QStringList{"grape", "tree", "ice cream"}));
    // The longer search drops grape and tree, whose matches continue with "ape", and leaves
    // Apfelgeschmack.
    filter.setSearchText(QStringLiteral("apf"));
    QCOMPARE(filter.shownWords(), QStringList{QStringLiteral("ice cream")});
}

void VaultFilterTest::oneRowExpandedAtATime()
{
    VaultFilterModel filter;
    QSignalSpy changes(&filter, &VaultFilterModel::expandedWordIdChanged);
    QCOMPARE(filter.expandedWordId(), QString());
    // The model has no words here: the expanded id is plain state and is not checked against the
    // rows.
    filter.toggleExpanded(QStringLiteral("1"));
    QCOMPARE(filter.expandedWordId(), QStringLiteral("1"));
    filter.toggleExpanded(QStringLiteral("2"));
    QCOMPARE(filter.expandedWordId(), QStringLiteral("2"));
    filter.toggleExpanded(QStringLiteral("2"));
    QCOMPARE(filter.expandedWordId(), QString());
    // Moving from one row to another is a single change, not a collapse followed by an expansion:
    // "1", then "2", then none.
    QCOMPARE(changes.count(), 3);
}

void VaultFilterTest::age_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<qint64>("secondsAgo");
    QTest::addColumn<QString>("text");
    QTest::addRow("two hours, English") << "en_US" << qint64(2 * 3600) << "2 hr. ago";
    QTest::addRow("two hours, German") << "de_DE" << qint64(2 * 3600) << "vor 2 Std.";
    QTest::addRow("two hours, French") << "fr_FR" << qint64(2 * 3600) << QStringLiteral("il y a 2\u00A0h");
    QTest::addRow("just now") << "en_US" << qint64(0) << "0 sec. ago";
    QTest::addRow("seconds") << "en_US" << qint64(42) << "42 sec. ago";
    // Ages are cut down to whole units, not rounded: 359 seconds are 5 minutes, and the 90 minutes
    // below are 1 hour.
    QTest::addRow("minutes") << "en_US" << qint64(5 * 60 + 59) << "5 min. ago";
    QTest::addRow("ninety minutes") << "en_US" << qint64(90 * 60) << "1 hr. ago";
    QTest::addRow("three days") << "en_US" << qint64(3 * 86400 + 60) << "3 days ago";
    // The largest unit that fits is used: 10 days hold one whole week, 40 days one month, 800 days
    // two years.
    QTest::addRow("ten days") << "en_US" << qint64(10 * 86400) << "1 wk. ago";
    QTest::addRow("forty days") << "en_US" << qint64(40 * 86400) << "1 mo. ago";
    QTest::addRow("two years") << "en_US" << qint64(800 * 86400) << "2 yr. ago";
    // A negative age puts the creation after now, as when two clocks disagree, and reads as the
    // future.
    QTest::addRow("ahead") << "en_US" << qint64(-2 * 3600) << "in 2 hr.";
    QTest::addRow("C locale") << "C" << qint64(2 * 3600) << "2 hr. ago";
}

void VaultFilterTest::age()
{
    QFETCH(QString, locale);
    QFETCH(qint64, secondsAgo);
    QFETCH(QString, text);
    // A fixed present, passed in, keeps the expected texts independent of the clock.
    const QDateTime now(QDate(2025, 3, 9), QTime(12, 0));
    const qint64 createdAt = now.addSecs(-secondsAgo).toMSecsSinceEpoch();
    QCOMPARE(relativeAgeOfMillis(createdAt, now, QLocale(locale)), text);
}

void VaultFilterTest::rowAgesFollowTheInterfaceNotTheSystem()
{
    // A German desktop: the rows' ages still read as the English around them.
    const QLocale before;
    QLocale::setDefault(QLocale(QStringLiteral("de_DE")));
    // Fifty seconds leave ten to spare before the text would turn to minutes. Only the ending is
    // compared, because the clock may tick on between the two readings.
    const QString age = VaultFilterModel::ageText(QDateTime::currentDateTime().addSecs(-50).toMSecsSinceEpoch());
    // The default locale belongs to the whole process, so it is put back before the check, which
    // returns at once when it fails.
    QLocale::setDefault(before);
    QVERIFY2(age.endsWith(QStringLiteral(" sec. ago")), qPrintable(age));
}

void VaultFilterTest::deleteRemovesTheWordWithoutAQuestion()
{
    LocalServer server;
    server.signUp("deleter@example.com", kPassword.toStdString());
    ServiceStack stack(server.config());
    stack.signIn(QStringLiteral("deleter@example.com"), kPassword);
    stack.save(stack.entry(QStringLiteral("first")));
    stack.save(stack.entry(QStringLiteral("second")));
    VaultWordsModel words;
    // The callback writes into words, declared above and so destroyed after the listener handle.
    // The handle is kept in a variable for the length of the test.
    const auto listener = stack.vault.listenToWords(stack.uid(), [&](const QList<WordEntry> &l) { words.setWords(l); });
    QTRY_COMPARE(words.count(), 2);

    VaultFilterModel filter;
    filter.setWords(&words);
    filter.setFirestoreService(&stack.vault);
    // Both dereferences need the word and its id to be there, which the wait for two words above
    // ensures.
    const QString id = *words.findWord(QStringLiteral("first"))->id;
    filter.toggleExpanded(id);
    // Starts before the deletion, so that anything it logs is caught; a successful one must print
    // nothing.
    StdoutCapture out;
    filter.deleteWord(id);
    // The row goes when the listener delivers the list without it.
    QTRY_COMPARE(filter.shownWords(), QStringList{QStringLiteral("second")});
    QCOMPARE(stack.countOf(QStringLiteral("first")), 0);
    QCOMPARE(out.text(), QString());
    // The expanded id stays, pointing at nothing listed.
    QCOMPARE(filter.expandedWordId(), id);
    // A word without an id is not sent.
    const int deletes = requestsMatching(server, QStringLiteral("DELETE "));
    filter.deleteWord(QString());
    QCOMPARE(requestsMatching(server, QStringLiteral("DELETE ")), deletes);
}

void VaultFilterTest::failedDeleteIsOnlyLogged()
{
    LocalServer server;
    server.signUp("owner@example.com", kPassword.toStdString());
    server.signUp("intruder@example.com", kPassword.toStdString());
    ServiceStack owner(server.config());
    owner.signIn(QStringLiteral("owner@example.com"), kPassword);
    owner.save(owner.entry(QStringLiteral("mine")));
    const QString id = *owner.words().first().id;

    // Another account cannot delete it.
    ServiceStack intruder(server.config());
    intruder.signIn(QStringLiteral("intruder@example.com"), kPassword);
    VaultWordsModel words;
    // Filled by hand with the owner's list, so that the intruder's view has the row and a real id
    // to delete.
    words.setWords(owner.words());
    VaultFilterModel filter;
    filter.setWords(&words);
    // Deletions go out under the intruder's account, though the words shown are the owner's.
    filter.setFirestoreService(&intruder.vault);
    StdoutCapture out;
    // Waits for the task itself: the refusal changes no row that a QTRY could watch for, and the
    // log line must be written before it is read.
    wait(filter.deleteWordTask(id));
    QCOMPARE(out.text(),
             QStringLiteral("Failed to delete word: PERMISSION_DENIED: Missing or insufficient permissions.\n"));
    QCOMPARE(owner.countOf(QStringLiteral("mine")), 1);
    // The row is still shown because deleting does not take it out ahead of the server's answer.
    QCOMPARE(filter.shownWords(), QStringList{QStringLiteral("mine")});
}

QTEST_MAIN(VaultFilterTest)
#include "tst_vaultfilter.moc"
