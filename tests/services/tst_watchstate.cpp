/*
 * Feeds a WatchState the lines of a Firestore listen stream, one JSON message at a time, and
 * checks the Outcome of each. Document messages only change a pending set; a target message with a
 * read time publishes it as a snapshot, provided the target has been marked CURRENT and the set
 * differs from the last one published. The helpers build such lines for target 1, and the tests
 * play them in stream order, since the same line means different things before and after CURRENT
 * or RESET. The rest covers resume tokens, failures, count mismatches and lines that cannot be
 * understood.
 */
#include "watchstate.h"

#include <QtTest>

using namespace quorvi;
using Outcome = WatchState::Outcome;

namespace {

// The collection path that goes before each id; the tests then compare only the last segment,
// which is what id() returns.
const QByteArray kDocs = "projects/p/databases/d/documents/words/";

// The word field repeats the id, so a test can tell that fields were decoded. The update time
// stays "t1" unless given, so sending the same id and createdAt again describes an unchanged
// document. In the raw strings, the quote just before each closing parenthesis belongs to the
// JSON.
QByteArray change(const QByteArray &id, qint64 createdAt, const QByteArray &updateTime = "t1")
{
    return R"({"documentChange":{"document":{"name":")" + kDocs + id + R"(","fields":{"word":{"stringValue":")" + id +
           R"("},"createdAt":{"integerValue":")" + QByteArray::number(createdAt) + R"("}},"updateTime":")" +
           updateTime + R"("},"targetIds":[1]}})";
}

// Has neither a change type nor target ids, which in this protocol means no change, for all
// targets. The read time is what makes it a point where a snapshot may be published.
QByteArray marker(const QByteArray &readTime, const QByteArray &token = "tok")
{
    return R"({"targetChange":{"readTime":")" + readTime + R"(","resumeToken":")" + token + R"("}})";
}

const QByteArray kAdd = R"({"targetChange":{"targetChangeType":"ADD","targetIds":[1]}})";
// Carries a token but no read time, so it marks the target as complete without publishing anything
// itself.
const QByteArray kCurrent = R"({"targetChange":{"targetChangeType":"CURRENT","targetIds":[1],"resumeToken":"c1"}})";

QStringList ids(const QList<FirestoreDocument> &documents)
{
    QStringList out;
    for (const auto &d : documents)
        out << d.id();
    return out;
}

} // namespace

class WatchStateTest : public QObject
{
    Q_OBJECT
private slots:
    void freshTargetDeliversTheInitialSet();
    void emptyResultIsASnapshot();
    void noSnapshotBeforeCurrent();
    void laterChangesAndDeletes();
    void orderIsCreatedAtThenNameDescending();
    void keepAlivesAndBlankLines();
    void replayedStateAfterResumeIsNoChange();
    void resetStartsOver();
    void removeWithCauseFails();
    void filterMismatchAsksForRelisten();
    void otherTargetsAreIgnored();
    void malformedLines_data();
    void malformedLines();
};

void WatchStateTest::freshTargetDeliversTheInitialSet()
{
    WatchState state;
    QCOMPARE(state.feedLine(kAdd), Outcome::Nothing);
    QCOMPARE(state.feedLine(change("a", 1)), Outcome::Nothing);
    QCOMPARE(state.feedLine(change("b", 2)), Outcome::Nothing);
    QCOMPARE(state.feedLine(kCurrent), Outcome::Nothing);
    // Everything before this line gave Nothing; only the marker after CURRENT publishes the set.
    // Its token k1 replaces c1 from the CURRENT line.
    QCOMPARE(state.feedLine(marker("r1", "k1")), Outcome::Snapshot);
    QCOMPARE(ids(state.documents()), (QStringList{"b", "a"}));
    QCOMPARE(state.resumeToken(), QStringLiteral("k1"));
    QCOMPARE(state.documents().first().fields.value("word").toString(), QStringLiteral("b"));
}

void WatchStateTest::emptyResultIsASnapshot()
{
    WatchState state;
    state.feedLine(kAdd);
    state.feedLine(kCurrent);
    // An empty first result still has to be announced, or a listener could not tell an empty
    // collection from one that is still loading.
    QCOMPARE(state.feedLine(marker("r1")), Outcome::Snapshot);
    QVERIFY(state.documents().isEmpty());
}

void WatchStateTest::noSnapshotBeforeCurrent()
{
    WatchState state;
    state.feedLine(kAdd);
    state.feedLine(change("a", 1));
    // Before CURRENT the set may be incomplete, so even a marker with a read time must not publish
    // it.
    QCOMPARE(state.feedLine(marker("r0")), Outcome::Nothing);
}

void WatchStateTest::laterChangesAndDeletes()
{
    WatchState state;
    for (const QByteArray &line : {kAdd, change("a", 1), kCurrent, marker("r1")})
        state.feedLine(line);
    state.feedLine(change("c", 3));
    QCOMPARE(state.feedLine(marker("r2")), Outcome::Snapshot);
    QCOMPARE(ids(state.documents()), (QStringList{"c", "a"}));

    // A deleted document leaves the set, but the change shows only at the next marker.
    state.feedLine(R"({"documentDelete":{"document":")" + kDocs + R"(a","removedTargetIds":[1],"readTime":"r3"}})");
    QCOMPARE(state.feedLine(marker("r3")), Outcome::Snapshot);
    QCOMPARE(ids(state.documents()), (QStringList{"c"}));

    // Still there but no longer matching.
    state.feedLine(R"({"documentChange":{"document":{"name":")" + kDocs +
                   R"(c","fields":{}},"removedTargetIds":[1]}})");
    QCOMPARE(state.feedLine(marker("r4")), Outcome::Snapshot);
    QVERIFY(state.documents().isEmpty());

    // d arrives and leaves between two markers, so the set equals the last snapshot and there is
    // nothing to announce.
    state.feedLine(change("d", 4));
    state.feedLine(R"({"documentRemove":{"document":")" + kDocs + R"(d","removedTargetIds":[1]}})");
    QCOMPARE(state.feedLine(marker("r5")), Outcome::Nothing);
}

void WatchStateTest::orderIsCreatedAtThenNameDescending()
{
    WatchState state;
    for (const QByteArray &line : {kAdd, change("a", 5), change("b", 5), change("z", 1), change("m", 9), kCurrent})
        state.feedLine(line);
    QCOMPARE(state.feedLine(marker("r1")), Outcome::Snapshot);
    // Sorted by createdAt from high to low: m (9), then a and b (both 5), then z (1). The tie is
    // broken by name, also descending, so b comes before a.
    QCOMPARE(ids(state.documents()), (QStringList{"m", "b", "a", "z"}));
}

void WatchStateTest::keepAlivesAndBlankLines()
{
    WatchState state;
    for (const QByteArray &line : {kAdd, kCurrent, marker("r1")})
        state.feedLine(line);
    QCOMPARE(state.feedLine(""), Outcome::Nothing);
    QCOMPARE(state.feedLine("   \r"), Outcome::Nothing);
    QCOMPARE(state.feedLine(R"({"targetChange":{}})"), Outcome::Nothing);
    // A token without a read time is still remembered, so a reconnect can resume from the latest
    // point, but it publishes nothing.
    QCOMPARE(state.feedLine(R"({"targetChange":{"resumeToken":"k9"}})"), Outcome::Nothing);
    QCOMPARE(state.resumeToken(), QStringLiteral("k9"));
}

void WatchStateTest::replayedStateAfterResumeIsNoChange()
{
    WatchState state;
    for (const QByteArray &line : {kAdd, change("a", 1), kCurrent})
        state.feedLine(line);
    QCOMPARE(state.feedLine(marker("r1")), Outcome::Snapshot);
    // A reconnect that cannot resume replays everything.
    for (const QByteArray &line : {kAdd, QByteArray(R"({"targetChange":{"targetChangeType":"RESET","targetIds":[1]}})"),
                                   change("a", 1), kCurrent})
        state.feedLine(line);
    // After the RESET the same document came back with the same content and update time, so the
    // rebuilt set matches the snapshot already delivered and the listener is not disturbed.
    QCOMPARE(state.feedLine(marker("r2")), Outcome::Nothing);
}

void WatchStateTest::resetStartsOver()
{
    WatchState state;
    for (const QByteArray &line : {kAdd, change("a", 1), change("b", 2), kCurrent, marker("r1")})
        state.feedLine(line);
    state.feedLine(R"({"targetChange":{"targetChangeType":"RESET","targetIds":[1]}})");
    // Only b is sent again after the RESET. That a is gone can be concluded only once CURRENT says
    // the replay is complete, so the marker r2 stays silent and r3 publishes b alone.
    state.feedLine(change("b", 2));
    QCOMPARE(state.feedLine(marker("r2")), Outcome::Nothing); // not current until CURRENT again
    state.feedLine(kCurrent);
    QCOMPARE(state.feedLine(marker("r3")), Outcome::Snapshot);
    QCOMPARE(ids(state.documents()), (QStringList{"b"}));
}

void WatchStateTest::removeWithCauseFails()
{
    WatchState state;
    state.feedLine(kAdd);
    QCOMPARE(state.feedLine(R"({"targetChange":{"targetChangeType":"REMOVE","targetIds":[1],)"
                            R"("cause":{"code":7,"message":"Missing or insufficient permissions."}}})"),
             Outcome::Failed);
    // The failure text joins the cause's code and message with a colon.
    QCOMPARE(state.failure(), QStringLiteral("7: Missing or insufficient permissions."));
}

void WatchStateTest::filterMismatchAsksForRelisten()
{
    WatchState state;
    for (const QByteArray &line : {kAdd, change("a", 1), kCurrent, marker("r1", "k1")})
        state.feedLine(line);
    // The filter states how many documents the server counts for the target. One is held, so a
    // count of 1 agrees, while 2 means that the local set has drifted.
    QCOMPARE(state.feedLine(R"({"filter":{"targetId":1,"count":1}})"), Outcome::Nothing);
    QCOMPARE(state.feedLine(R"({"filter":{"targetId":1,"count":2}})"), Outcome::Relisten);
    // The token must go as well: resuming from it would continue from the same wrong set instead
    // of loading it afresh.
    QVERIFY(state.resumeToken().isEmpty());
}

void WatchStateTest::otherTargetsAreIgnored()
{
    WatchState state;
    for (const QByteArray &line : {kAdd, kCurrent, marker("r1")})
        state.feedLine(line);
    QByteArray other = change("x", 1);
    // Turns the helper's line into one for target 2, which this state does not follow.
    other.replace("\"targetIds\":[1]", "\"targetIds\":[2]");
    state.feedLine(other);
    // The same kind of message fails the stream when it names target 1; for another target even a
    // cause is ignored.
    QCOMPARE(state.feedLine(R"({"targetChange":{"targetChangeType":"REMOVE","targetIds":[2],"cause":{"code":7}}})"),
             Outcome::Nothing);
    QCOMPARE(state.feedLine(marker("r2")), Outcome::Nothing);
    QVERIFY(state.documents().isEmpty());
}

// Each line must be reported as Malformed rather than skipped. The rows cover text that is not
// JSON, JSON that is not an object, unknown messages or change types, and known messages with
// parts missing or of the wrong type.
void WatchStateTest::malformedLines_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addRow("not json") << QByteArray("{{{");
    QTest::addRow("array") << QByteArray("[1]");
    QTest::addRow("unknown message") << QByteArray(R"({"surprise":{}})");
    QTest::addRow("unknown change type") << QByteArray(R"({"targetChange":{"targetChangeType":"EXPLODE"}})");
    QTest::addRow("target change not object") << QByteArray(R"({"targetChange":5})");
    QTest::addRow("document without name") << QByteArray(R"({"documentChange":{"document":{},"targetIds":[1]}})");
    QTest::addRow("delete without name") << QByteArray(R"({"documentDelete":{"document":5}})");
    QTest::addRow("truncated") << QByteArray(R"({"documentChange":{"document":{"name":"x")");
    // The length is given explicitly because the first byte is zero. Without it the array would
    // end up empty and count as a blank line, which is no error.
    QTest::addRow("binary") << QByteArray("\x00\xff\xfe\x01", 4);
}

void WatchStateTest::malformedLines()
{
    QFETCH(QByteArray, line);
    // A fresh state for each row, so the verdict depends on the line alone and not on an earlier
    // message.
    WatchState state;
    QCOMPARE(state.feedLine(line), Outcome::Malformed);
}

QTEST_GUILESS_MAIN(WatchStateTest)
#include "tst_watchstate.moc"
