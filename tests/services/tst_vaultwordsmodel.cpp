// The vault's list model: whole-list deliveries become row-level changes.
#include "vaultwordsmodel.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QtTest>

using namespace quorvi;

namespace {

// An empty word is replaced by one derived from the id, so two calls with the same id alone build
// equal entries. The rows that expect no change signal rely on this.
WordEntry entry(const QString &id, const QString &word = {}, const QString &translation = {})
{
    WordEntry e;
    e.id = id;
    e.word = word.isEmpty() ? QStringLiteral("word-") + id : word;
    e.translation = translation;
    return e;
}

QList<WordEntry> entries(const QStringList &ids)
{
    QList<WordEntry> out;
    for (const QString &id : ids)
        out << entry(id);
    return out;
}

// Reads through data() and IdRole, as a view would, so it checks what the model exposes and in
// which order.
QStringList idsOf(const VaultWordsModel &model)
{
    QStringList out;
    for (int row = 0; row < model.rowCount(); ++row)
        out << model.data(model.index(row), VaultWordsModel::IdRole).toString();
    return out;
}

// Every structural signal the model sent, in order, as text.
struct Log {
    // The connections capture this, so a Log must stay in place and alive for as long as the model
    // sends signals. Attach it after the starting list is set, or that delivery is logged too.
    explicit Log(VaultWordsModel *model)
    {
        QObject::connect(model, &QAbstractItemModel::rowsInserted, model,
                         [this](const QModelIndex &, int first, int last) {
                             lines << QStringLiteral("insert %1-%2").arg(first).arg(last);
                         });
        QObject::connect(model, &QAbstractItemModel::rowsRemoved, model,
                         [this](const QModelIndex &, int first, int last) {
                             lines << QStringLiteral("remove %1-%2").arg(first).arg(last);
                         });
        // The target is the row before which the item is placed, counted before the move, as Qt
        // reports it. Moving the last of three rows to the top gives "move 2>0".
        QObject::connect(model, &QAbstractItemModel::rowsMoved, model,
                         [this](const QModelIndex &, int from, int, const QModelIndex &, int to) {
                             lines << QStringLiteral("move %1>%2").arg(from).arg(to);
                         });
        // Logs only the first row of the changed range; a range of several rows would still give
        // one line.
        QObject::connect(
            model, &QAbstractItemModel::dataChanged, model,
            [this](const QModelIndex &a, const QModelIndex &) { lines << QStringLiteral("change %1").arg(a.row()); });
        QObject::connect(model, &QAbstractItemModel::modelReset, model, [this] { lines << QStringLiteral("reset"); });
    }
    // Hands over the lines and leaves the log empty, so a later check sees only newer signals.
    QStringList take() { return std::exchange(lines, {}); }
    QStringList lines;
};

} // namespace

class VaultWordsModelTest : public QObject
{
    Q_OBJECT
private slots:
    void deliveriesBecomeRowChanges_data();
    void deliveriesBecomeRowChanges();
    void repeatedIdsKeepTheNewest();
    void aWholesaleReorderIsAReset();
    void findWordIsCaseBlindAndNewestFirst();
};

// Each row gives the ids before, the ids after and the exact signals between them. Their order is
// part of the contract: removals come first, from the bottom up, then insertions, then moves.
void VaultWordsModelTest::deliveriesBecomeRowChanges_data()
{
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QStringList>("after");
    QTest::addColumn<QStringList>("expected");
    QTest::addRow("first delivery") << QStringList{} << QStringList{"a", "b", "c"} << QStringList{"insert 0-2"};
    QTest::addRow("a new word on top") << QStringList{"b", "c"} << QStringList{"a", "b", "c"}
                                       << QStringList{"insert 0-0"};
    QTest::addRow("a deletion in the middle")
        << QStringList{"a", "b", "c", "d"} << QStringList{"a", "d"} << QStringList{"remove 1-2"};
    // Going from the bottom up keeps the row numbers valid: c leaves from row 2, then a from row
    // 0. The other way round, c would already have slid to row 1.
    QTest::addRow("two separate deletions")
        << QStringList{"a", "b", "c", "d"} << QStringList{"b", "d"} << QStringList{"remove 2-2", "remove 0-0"};
    QTest::addRow("nothing changed") << QStringList{"a", "b"} << QStringList{"a", "b"} << QStringList{};
    QTest::addRow("one word moved up") << QStringList{"a", "b", "c"} << QStringList{"c", "a", "b"}
                                       << QStringList{"move 2>0"};
    // Traced through: removing b leaves a c d, inserting x on top gives x a c d, and moving row 3
    // to row 1 gives x d a c.
    QTest::addRow("insert, delete and move together")
        << QStringList{"a", "b", "c", "d"} << QStringList{"x", "d", "a", "c"}
        << QStringList{"remove 1-1", "insert 0-0", "move 3>1"};
    QTest::addRow("everything went") << QStringList{"a", "b"} << QStringList{} << QStringList{"remove 0-1"};
}

void VaultWordsModelTest::deliveriesBecomeRowChanges()
{
    QFETCH(QStringList, before);
    QFETCH(QStringList, after);
    QFETCH(QStringList, expected);
    VaultWordsModel model;
    // Checks the model's consistency on its own whenever a signal arrives and reports a violation
    // as a test failure, so a wrong row range is caught even if the final list is right.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.setWords(entries(before));
    // Log and spy are attached between the two deliveries, so only the change from before to after
    // is recorded.
    Log log(&model);
    QSignalSpy counted(&model, &VaultWordsModel::countChanged);
    model.setWords(entries(after));
    QCOMPARE(log.take(), expected);
    QCOMPARE(idsOf(model), after);
    // countChanged follows the net size, not the single steps: the combined case removes one row
    // and inserts one, stays at 4 and must not send it. A changed size sends it once, however many
    // steps it took.
    QCOMPARE(counted.count(), before.size() == after.size() ? 0 : 1);
}

void VaultWordsModelTest::repeatedIdsKeepTheNewest()
{
    VaultWordsModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    // The list comes newest first, so the first entry with an id wins and later ones are dropped.
    // Row ids have to stay unique.
    model.setWords({entry("a", "newer"), entry("b"), entry("a", "older")});
    QCOMPARE(idsOf(model), QStringList({"a", "b"}));
    QCOMPARE(model.data(model.index(0), VaultWordsModel::WordRole).toString(), QStringLiteral("newer"));

    // An edited word changes its row in place.
    Log log(&model);
    // Only the translation of a differs, and b is equal to what the model holds, so exactly one
    // row reports a change.
    model.setWords({entry("a", "newer", "neu"), entry("b")});
    QCOMPARE(log.take(), QStringList{"change 0"});
    QCOMPARE(model.data(model.index(0), VaultWordsModel::TranslationRole).toString(), QStringLiteral("neu"));
}

void VaultWordsModelTest::aWholesaleReorderIsAReset()
{
    // Reversing 500 rows puts nearly every one out of place, far beyond what is worth doing as
    // single moves.
    QStringList ids;
    for (int i = 0; i < 500; ++i)
        ids << QString::number(i);
    VaultWordsModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.setWords(entries(ids));
    QStringList reversed(ids.rbegin(), ids.rend());
    Log log(&model);
    model.setWords(entries(reversed));
    QCOMPARE(idsOf(model), reversed);
    QVERIFY(log.lines.contains(QStringLiteral("reset")));
    // The model may try some moves before it gives up, but at most kMaxMoves of them; the extra
    // one is the reset itself.
    QVERIFY(log.lines.size() <= VaultWordsModel::kMaxMoves + 1);
}

void VaultWordsModelTest::findWordIsCaseBlindAndNewestFirst()
{
    VaultWordsModel model;
    // Two entries differ only in case, and the newer one stands first, so the search has to stop
    // at the first match.
    model.setWords({entry("2", "Hello", "new"), entry("1", "hello", "old"), entry("3", "ΟΔΟΣ")});
    QCOMPARE(model.findWord(QStringLiteral("HELLO"))->translation, QStringLiteral("new"));
    // The stored word ends in a capital sigma and the search text in the final form of the small
    // one. Plain lowercasing of single letters would keep them apart; case folding maps both to
    // the same letter.
    QCOMPARE(*model.findWord(QStringLiteral("οδος"))->id, QStringLiteral("3"));
    // The whole word has to match: neither a prefix nor a text with a leading space finds
    // anything, so callers trim their input themselves.
    QVERIFY(!model.findWord(QStringLiteral("hell")));
    QVERIFY(!model.findWord(QStringLiteral(" hello")));
}

QTEST_GUILESS_MAIN(VaultWordsModelTest)
#include "tst_vaultwordsmodel.moc"
