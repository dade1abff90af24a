/*
 * Commits documents to a DocumentStore on a temporary SQLite file and checks the JSON lines a
 * ListenHub queues on its streams, so the assertions depend heavily on line order. A new stream
 * gets ADD for its target, the matching documents, CURRENT and a closing marker; later commits add
 * a change followed by a marker. Commit and delivery are separate steps, so a test has to wait for
 * deliveries before it drains a stream. Some tests install read or delivery observers to count
 * document reads or hold deliveries back, which shows who may block whom. Those observers capture
 * locals of the test and are cleared before it ends.
 */
#include "tempdir.h"

#include "common/database.h"
#include "firestore/listenhub.h"

#include <gtest/gtest.h>

#include <future>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

using nlohmann::json;
using namespace quorvi::server;

namespace {

// Writes use paths relative to this root, such as "words/a", while the stream's lines carry the
// full name, kRoot + "/words/a".
const std::string kRoot = "projects/p/databases/d/documents";

// GoogleTest builds a new fixture object for each test, so documents, read counts and resume
// positions don't carry over from one test to the next.
class ListenHubTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        database = Database::open((dir.path() / "fs.sqlite3").string(), DocumentStore::migrations());
        store = std::make_unique<DocumentStore>(*database);
        hub = std::make_unique<ListenHub>(*store, kRoot);
    }

    // Selects one user's words, newest createdAt first. The ordering also filters: a document
    // without createdAt is not in the result, which the resume test relies on. With a limit the
    // target becomes a window that must be read again when its contents shift.
    static StructuredQuery wordsOf(const std::string &uid, std::optional<int> limit = std::nullopt)
    {
        // nlohmann::json turns a brace list into an object when each element is a pair starting
        // with a string, and into an array otherwise. The extra braces around the values of "from"
        // and "orderBy" therefore matter: they make one-element arrays of objects.
        json q = {{"from", {{{"collectionId", "words"}}}},
                  {"where",
                   {{"fieldFilter",
                     {{"field", {{"fieldPath", "userId"}}}, {"op", "EQUAL"}, {"value", {{"stringValue", uid}}}}}}},
                  {"orderBy", {{{"field", {{"fieldPath", "createdAt"}}}, {"direction", "DESCENDING"}}}}};
        if (limit) {
            q["limit"] = *limit;
        }
        return StructuredQuery::parse(q, kRoot);
    }

    // Returns only once the hub has delivered the commit, so an unlimited stream can be drained
    // straight away. For the same reason it must not be called on the test's thread while a
    // delivery observer holds deliveries back: it would wait for a release that the same thread
    // has yet to give. Integers travel as decimal strings, as in Firestore's JSON.
    void put(const std::string &id, const std::string &uid, int64_t createdAt)
    {
        DocumentWrite write;
        write.path = DocumentPath::parseDocument("words/" + id);
        write.fields = {{"userId", {{"stringValue", uid}}},
                        {"createdAt", {{"integerValue", std::to_string(createdAt)}}}};
        store->commit({write});
        hub->waitForDeliveries();
    }

    // The write carries only a path, so whose stream the deletion concerns cannot be read from the
    // write itself.
    void remove(const std::string &id)
    {
        DocumentWrite write;
        write.kind = DocumentWrite::Kind::Delete;
        write.path = DocumentPath::parseDocument("words/" + id);
        store->commit({write});
        hub->waitForDeliveries();
    }

    // Everything queued on the stream so far, one JSON object per line.
    static std::vector<json> drain(ListenStream &stream, bool *ended = nullptr)
    {
        std::string text;
        // The stream returns false once it has ended, hence the inversion for `ended`. Text can
        // still be there to parse in that case.
        const bool more = stream.drain(text);
        if (ended) {
            *ended = !more;
        }
        std::vector<json> out;
        size_t start = 0;
        // Each line, the last included, must end in a newline, because the next start is taken
        // from the newline found. For "{}\n{}\n" start goes 0, 3, 6, and 6 is the size, which ends
        // the loop.
        while (start < text.size()) {
            const size_t end = text.find('\n', start);
            out.push_back(json::parse(text.substr(start, end - start)));
            start = end + 1;
        }
        return out;
    }

    // Lines a limited window gets once its hub has read it again: at least `count` within 20 s.
    static std::vector<json> drainAtLeast(ListenStream &stream, size_t count)
    {
        std::vector<json> out;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // Gathers lines over several drains, since they may arrive in pieces. The result can be
        // longer than `count`, as a drain takes all that is queued, or shorter after the deadline,
        // so callers check the size before they index.
        while (out.size() < count && std::chrono::steady_clock::now() < deadline) {
            auto more = drain(stream);
            out.insert(out.end(), more.begin(), more.end());
            if (out.size() < count) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        return out;
    }

    // Members are destroyed in reverse order: the hub before the store it was built on, the store
    // before its database, and the database before the directory that holds its file. Keep this
    // order when adding members.
    quorvi::testing::TempDir dir;
    std::unique_ptr<Database> database;
    std::unique_ptr<DocumentStore> store;
    std::unique_ptr<ListenHub> hub;
};

TEST_F(ListenHubTest, InitialSetThenChangesOfMatchingDocumentsOnly)
{
    put("a", "u1", 1);
    put("b", "u1", 2);
    put("x", "u2", 3);
    // 7 is the target id that the lines must echo, and nullopt means there is no resume token, so
    // the full set is sent.
    const auto stream = hub->open(wordsOf("u1"), 7, std::nullopt, {"u1"});
    auto lines = drain(*stream);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], (json{{"targetChange", {{"targetChangeType", "ADD"}, {"targetIds", {7}}}}}));
    EXPECT_EQ(lines[1]["documentChange"]["document"]["name"], kRoot + "/words/b");
    EXPECT_EQ(lines[1]["documentChange"]["targetIds"], json::array({7}));
    EXPECT_EQ(lines[2]["documentChange"]["document"]["name"], kRoot + "/words/a");
    EXPECT_EQ(lines[3]["targetChange"]["targetChangeType"], "CURRENT");
    EXPECT_TRUE(lines[3]["targetChange"].contains("resumeToken"));
    // In the listen protocol a target change without target ids speaks for the whole stream. Here
    // it closes a batch and gives the read time up to which the client is consistent.
    EXPECT_FALSE(lines[4]["targetChange"].contains("targetIds"));
    EXPECT_TRUE(lines[4]["targetChange"].contains("readTime"));

    put("y", "u2", 4);
    EXPECT_TRUE(drain(*stream).empty()) << "another user's write sends nothing here";

    put("c", "u1", 5);
    lines = drain(*stream);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["documentChange"]["document"]["name"], kRoot + "/words/c");
    EXPECT_TRUE(lines[1]["targetChange"].contains("readTime"));

    remove("a");
    lines = drain(*stream);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["documentDelete"]["document"], kRoot + "/words/a");
    EXPECT_EQ(lines[0]["documentDelete"]["removedTargetIds"], json::array({7}));

    // A document that stops matching leaves the target.
    put("b", "u2", 2);
    // "b" still exists but now belongs to u2, so the line is a documentChange with the target
    // under removedTargetIds, not a documentDelete.
    lines = drain(*stream);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["documentChange"]["removedTargetIds"], json::array({7}));
}

TEST_F(ListenHubTest, ResumeSendsOnlyWhatChangedOrResets)
{
    put("a", "u1", 1);
    put("b", "u1", 2);
    const auto first = hub->open(wordsOf("u1"), 1, std::nullopt, {"u1"});
    // With two documents the lines are ADD, b, a, CURRENT, so index 3 is the CURRENT line with the
    // token. The string is copied out before the temporary vector goes away.
    const std::string token = drain(*first)[3]["targetChange"]["resumeToken"];
    // Closed before the next writes, so that only the token can bring them to the client.
    hub->close(first);

    put("c", "u1", 3);
    remove("a");
    // Built by hand because put() always sets createdAt. "b" stays u1's but drops out of the
    // ordered query, so the resume must report it as documentRemove: gone from the target, not
    // deleted.
    DocumentWrite withoutCreatedAt;
    withoutCreatedAt.path = DocumentPath::parseDocument("words/b");
    withoutCreatedAt.fields = {{"userId", {{"stringValue", "u1"}}}};
    store->commit({withoutCreatedAt});
    put("z", "u2", 9);
    // "y" is created and deleted after the token, which checks that another user's deletion is
    // left out as well as another user's new word "z".
    put("y", "u2", 8);
    remove("y");
    const auto resumed = hub->open(wordsOf("u1"), 1, token, {"u1"});
    auto lines = drain(*resumed);
    EXPECT_EQ(lines.front()["targetChange"]["targetChangeType"], "ADD");
    EXPECT_EQ(lines[lines.size() - 2]["targetChange"]["targetChangeType"], "CURRENT");
    // Keyed by name, so the test doesn't depend on the order of the changes. A documentChange
    // nests the name inside the document, while delete and remove lines hold it directly under
    // "document".
    std::map<std::string, std::string> byName;
    for (const auto &l : lines) {
        const std::string kind = l.begin().key();
        if (kind == "documentChange") {
            byName[l[kind]["document"]["name"]] = kind;
        } else if (kind != "targetChange") {
            byName[l[kind]["document"]] = kind;
        }
    }
    EXPECT_EQ(byName, (std::map<std::string, std::string>{{kRoot + "/words/c", "documentChange"},
                                                          {kRoot + "/words/a", "documentDelete"},
                                                          {kRoot + "/words/b", "documentRemove"}}))
        << "another user's words are none of this resume's business";
    for (const auto &l : lines) {
        EXPECT_EQ(l.dump().find("RESET"), std::string::npos);
    }

    // One token can't be read at all; the other is well formed but names a position far beyond the
    // few commits made here. Both must start over with RESET and the full set, which by now is
    // only "c": "a" is deleted, "b" has no createdAt and "z" is u2's.
    for (const std::string &bad : {std::string("garbage!"), ListenHub::encodeResumeToken(999999)}) {
        const auto reset = hub->open(wordsOf("u1"), 1, bad, {"u1"});
        lines = drain(*reset);
        ASSERT_GE(lines.size(), 4u);
        EXPECT_EQ(lines[0]["targetChange"]["targetChangeType"], "ADD");
        EXPECT_EQ(lines[1]["targetChange"]["targetChangeType"], "RESET");
        EXPECT_EQ(lines[2]["documentChange"]["document"]["name"], kRoot + "/words/c");
        EXPECT_EQ(lines[lines.size() - 2]["targetChange"]["targetChangeType"], "CURRENT");
    }
}

TEST_F(ListenHubTest, AResumeFromTheFirstCommitReadsOnlyTheCallersDocuments)
{
    std::vector<DocumentWrite> writes;
    for (int i = 0; i < 500; ++i) {
        DocumentWrite w;
        w.path = DocumentPath::parseDocument("words/other" + std::to_string(i));
        w.fields = {{"userId", {{"stringValue", "u2"}}}, {"createdAt", {{"integerValue", std::to_string(i)}}}};
        writes.push_back(std::move(w));
    }
    store->commit(writes);
    put("a", "u1", 1);
    put("b", "u1", 2);
    remove("b");
    remove("other7");
    // documentsRead() is a running total, so the cost of the resume is the difference around
    // open().
    const uint64_t before = store->documentsRead();
    const auto resumed = hub->open(wordsOf("u1"), 1, ListenHub::encodeResumeToken(0), {"u1"});
    // Only "a" has to be read. The deletion of "b" is reported without reading a document, and
    // neither the 500 words of u2 nor the deletion of "other7" may add to the count.
    EXPECT_EQ(store->documentsRead() - before, 1u) << "a resume read other users' documents";
    std::vector<std::string> kinds;
    for (const auto &l : drain(*resumed)) {
        kinds.push_back(l.begin().key());
    }
    EXPECT_EQ(kinds, (std::vector<std::string>{"targetChange", "documentChange", "documentDelete", "targetChange",
                                               "targetChange"}));
}

TEST_F(ListenHubTest, LimitedTargetRefillsWhenADocumentLeaves)
{
    put("a", "u1", 1);
    put("b", "u1", 2);
    put("c", "u1", 3);
    // The window of two holds c and b, so the first set is ADD, c, b, CURRENT and marker: five
    // lines.
    const auto stream = hub->open(wordsOf("u1", 2), 1, std::nullopt, {"u1"});
    auto lines = drain(*stream);
    ASSERT_EQ(lines.size(), 5u);
    remove("c");
    // The wait in remove() doesn't cover the second read of a limited window, so the lines are
    // polled for. "a" moves up into the free place, and "c" is reported as leaving the window with
    // documentRemove although it was in fact deleted.
    lines = drainAtLeast(*stream, 3);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0]["documentChange"]["document"]["name"], kRoot + "/words/a");
    EXPECT_EQ(lines[1]["documentRemove"]["document"], kRoot + "/words/c");
}

TEST_F(ListenHubTest, AWriterNeverReadsTheLimitedWindowsItsWriteTouches)
{
    std::vector<DocumentWrite> writes;
    for (int i = 0; i < 200; ++i) {
        DocumentWrite w;
        w.path = DocumentPath::parseDocument("words/w" + std::to_string(i));
        w.fields = {{"userId", {{"stringValue", "u1"}}}, {"createdAt", {{"integerValue", std::to_string(i)}}}};
        writes.push_back(std::move(w));
    }
    store->commit(writes);
    std::atomic<int> readByWriter{0};
    const auto writer = std::this_thread::get_id();
    // Counts only reads made on the test's own thread, which is the one that commits below. Reads
    // the hub makes on other threads are allowed and not counted.
    store->setReadObserver([&] {
        if (std::this_thread::get_id() == writer) {
            ++readByWriter;
        }
    });
    std::vector<std::shared_ptr<ListenStream>> windows;
    for (int i = 0; i < 10; ++i) {
        windows.push_back(hub->open(wordsOf("u1", 1), 1, std::nullopt, {"u1"}));
        drain(*windows.back());
    }
    // Opening the windows can read on this thread too, so the count starts again just before the
    // write.
    readByWriter = 0;
    put("newest", "u1", 5000);
    // One read is left for the write itself. If the writer refreshed the ten windows, it would
    // need at least one read for each.
    EXPECT_LE(readByWriter.load(), 1) << "the write read the windows of the streams it touched";
    // Each window still learns of its new first document.
    for (const auto &window : windows) {
        const auto lines = drainAtLeast(*window, 3);
        ASSERT_GE(lines.size(), 3u);
        EXPECT_EQ(lines[0]["documentChange"]["document"]["name"], kRoot + "/words/newest");
        // "w199" has the highest createdAt of the first 200, so it was the single document in each
        // window until "newest" with 5000 pushed it out.
        EXPECT_EQ(lines[1]["documentRemove"]["document"], kRoot + "/words/w199");
    }
    store->setReadObserver({});
}

TEST_F(ListenHubTest, ACommitNeverWaitsForTheStreamsItGoesTo)
{
    const auto stream = hub->open(wordsOf("u1"), 1, std::nullopt, {"u1"});
    drain(*stream);
    // Deliveries are held back until the commits are in: with delivery under the store's lock
    // the first commit would wait here for good.
    std::promise<void> release;
    // A shared_future can be copied into the observer and waited on repeatedly. After set_value()
    // each later wait returns at once.
    std::shared_future<void> released = release.get_future().share();
    hub->setDeliveryObserver([released] { released.wait(); });
    // Commits on another thread, so a commit that blocks shows up as a timeout and not as a hung
    // test. It calls the store directly because put() would wait for the deliveries held back
    // here.
    auto writes = std::async(std::launch::async, [&] {
        for (int i = 0; i < 3; ++i) {
            DocumentWrite write;
            write.path = DocumentPath::parseDocument("words/w" + std::to_string(i));
            write.fields = {{"userId", {{"stringValue", "u1"}}}, {"createdAt", {{"integerValue", std::to_string(i)}}}};
            store->commit({write});
        }
    });
    const bool committed = writes.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    // Released whatever the outcome, and before wait(): if the commits did depend on delivery,
    // waiting first would never end.
    release.set_value();
    writes.wait();
    hub->waitForDeliveries();
    hub->setDeliveryObserver({});
    EXPECT_TRUE(committed) << "the commits waited for their delivery";
    const auto lines = drain(*stream);
    ASSERT_EQ(lines.size(), 6u) << "a change and a marker per commit";
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(lines[size_t(2 * i)]["documentChange"]["document"]["name"], kRoot + "/words/w" + std::to_string(i));
        EXPECT_TRUE(lines[size_t(2 * i + 1)]["targetChange"].contains("resumeToken"));
    }
}

TEST_F(ListenHubTest, AnAccountAheadOfItsStreamsWaitsForThemAndNobodyElseDoes)
{
    const auto stream = hub->open(wordsOf("u1"), 1, std::nullopt, {"u1"});
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    hub->setDeliveryObserver([released] { released.wait(); });
    // A commit of `count` words of about 1 MB each.
    const auto commitAs = [&](const std::string &uid, const std::string &prefix, int count) {
        // Names the account the commit is made for, and lives until the commit has returned.
        const ListenHub::Writer writer(*hub, uid);
        std::vector<DocumentWrite> writes(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i) {
            writes[size_t(i)].path = DocumentPath::parseDocument("words/" + prefix + std::to_string(i));
            writes[size_t(i)].fields = {{"userId", {{"stringValue", uid}}},
                                        {"createdAt", {{"integerValue", std::to_string(i)}}},
                                        {"translation", {{"stringValue", std::string(1000000, 'x')}}}};
        }
        store->commit(writes);
    };
    // u1 writes 4 MB a commit while nothing reaches its stream: it must come to a stop.
    std::atomic<bool> go{true};
    std::atomic<int> committed{0};
    auto ahead = std::async(std::launch::async, [&] {
        for (int i = 0; i < 40 && go; ++i) {
            commitAs("u1", "w" + std::to_string(i) + "-", 4);
            ++committed;
        }
    });
    int before = -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Two equal samples half a second apart mean that u1 has come to a stop. Starting `before` at
    // -1 forces at least one sleep, even when nothing is committed yet. The loop also ends at 40
    // commits, meaning u1 was never held, or after 60 seconds.
    while (committed != before && committed < 40 && std::chrono::steady_clock::now() < deadline) {
        before = committed;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    // Taken before the release, because the blocked commit goes through afterwards and raises the
    // count.
    const int held = committed;
    auto other = std::async(std::launch::async, [&] { commitAs("u2", "small", 1); });
    const bool otherWent = other.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    // Cleared before the release, so u1 finishes the commit it is in and then leaves the loop
    // without writing the rest of the 40.
    go = false;
    release.set_value();
    ahead.wait();
    other.wait();
    hub->waitForDeliveries();
    hub->setDeliveryObserver({});
    EXPECT_LT(held, 40) << "u1 went on writing while none of its commits reached its streams";
    EXPECT_TRUE(otherWent) << "another account's write waited for u1's deliveries";
    size_t changes = 0;
    for (const auto &line : drain(*stream)) {
        changes += line.contains("documentChange");
    }
    // Uses the final count, read after the writer has ended, so the commit that was held up is
    // included. The stream was opened on an empty collection, so its first set adds no
    // documentChange, and u2's word must not appear.
    EXPECT_EQ(changes, size_t(committed) * 4) << "every word u1 wrote still reaches its stream";
}

TEST_F(ListenHubTest, StopEndsStreamsAndRefusesNewOnes)
{
    const auto stream = hub->open(wordsOf("u1"), 1, std::nullopt, {"u1"});
    EXPECT_EQ(hub->openStreams(), 1u);
    hub->stop();
    bool ended = false;
    // The test still owns the stream object here: stopping ends it and takes it off the hub's
    // count, but it can still be drained.
    drain(*stream, &ended);
    EXPECT_TRUE(ended);
    EXPECT_EQ(hub->openStreams(), 0u);
    EXPECT_ANY_THROW(hub->open(wordsOf("u1"), 1, std::nullopt, {"u1"}));
}

TEST(ResumeToken, RoundTrips)
{
    // A string that isn't a valid token gives a result that tests false and doesn't throw, so
    // open() can answer it with a RESET.
    EXPECT_EQ(ListenHub::decodeResumeToken(ListenHub::encodeResumeToken(123456789)), 123456789);
    EXPECT_FALSE(ListenHub::decodeResumeToken("AAAA"));
}

} // namespace

namespace {

TEST_F(ListenHubTest, DuplicateCheckAndDeliveryReadOnlyWhatTheyNeed)
{
    std::vector<DocumentWrite> writes;
    // Even numbers go to u1 and odd ones to u2, and words repeat after 1000. So "word10" is in w10
    // and w1010, both u1's, and "word11" in w11 and w1011, both u2's.
    for (int i = 0; i < 2000; ++i) {
        DocumentWrite w;
        w.path = DocumentPath::parseDocument("words/w" + std::to_string(i));
        w.fields = {{"userId", {{"stringValue", i % 2 == 0 ? "u1" : "u2"}}},
                    {"word", {{"stringValue", "word" + std::to_string(i % 1000)}}},
                    {"createdAt", {{"integerValue", std::to_string(i)}}}};
        writes.push_back(std::move(w));
    }
    store->commit(writes);
    const auto duplicateCheck = StructuredQuery::parse(
        json::parse(R"({"from":[{"collectionId":"words"}],"where":{"compositeFilter":{"op":"AND","filters":[
            {"fieldFilter":{"field":{"fieldPath":"userId"},"op":"EQUAL","value":{"stringValue":"u1"}}},
            {"fieldFilter":{"field":{"fieldPath":"word"},"op":"IN","value":{"arrayValue":{"values":[
               {"stringValue":"word10"},{"stringValue":"Word10"},{"stringValue":"WORD10"}]}}}}]}},"limit":1})"),
        kRoot);
    uint64_t before = store->documentsRead();
    const auto found = store->runQuery(duplicateCheck);
    ASSERT_EQ(found.size(), 1u);
    // "word10" is stored twice (w10 and w1010, both u1's): only those two are read.
    EXPECT_EQ(store->documentsRead() - before, 2u);

    // However the filters are ordered, and whatever other users hold: a filter on a value every
    // user's words share reads only the caller's.
    for (const char *shape : {R"({"from":[{"collectionId":"words"}],"where":{"compositeFilter":{"op":"AND","filters":[
            {"fieldFilter":{"field":{"fieldPath":"word"},"op":"EQUAL","value":{"stringValue":"word10"}}},
            {"fieldFilter":{"field":{"fieldPath":"userId"},"op":"EQUAL","value":{"stringValue":"u2"}}}]}}})",
                              R"({"from":[{"collectionId":"words"}],"where":{"compositeFilter":{"op":"AND","filters":[
            {"fieldFilter":{"field":{"fieldPath":"word"},"op":"IN","value":{"arrayValue":{"values":[
               {"stringValue":"word10"},{"stringValue":"word11"}]}}}},
            {"fieldFilter":{"field":{"fieldPath":"userId"},"op":"EQUAL","value":{"stringValue":"u2"}}}]}}})"}) {
        before = store->documentsRead();
        const auto own = store->runQuery(StructuredQuery::parse(json::parse(shape), kRoot));
        // Reads must equal results. The first shape finds nothing, as u2 has no "word10", and so
        // may read nothing; the second finds w11 and w1011 and may read just those two, not u1's
        // "word10".
        EXPECT_EQ(store->documentsRead() - before, own.size()) << shape;
        for (const auto &document : own) {
            EXPECT_EQ(document.fields["userId"]["stringValue"], "u2");
        }
    }

    const auto stream = hub->open(wordsOf("u1"), 1, std::nullopt, {"u1"});
    EXPECT_EQ(drain(*stream).size(), 1000u + 3u); // ADD, the documents, CURRENT, marker
    // Measured after the first set has been read, so only the new write and its delivery count.
    before = store->documentsRead();
    put("new", "u1", 5000);
    EXPECT_EQ(drain(*stream).size(), 2u);
    EXPECT_LE(store->documentsRead() - before, 1u) << "a delivery must not read the collection";
}

} // namespace

namespace {

TEST_F(ListenHubTest, AFirstSetIsReadWithoutHoldingUpWriters)
{
    constexpr int kWords = 10000;
    std::vector<DocumentWrite> writes;
    for (int i = 0; i < kWords; ++i) {
        DocumentWrite w;
        w.path = DocumentPath::parseDocument("words/w" + std::to_string(i));
        w.fields = {{"userId", {{"stringValue", "u1"}}},
                    {"word", {{"stringValue", "word" + std::to_string(i)}}},
                    {"createdAt", {{"integerValue", std::to_string(i)}}}};
        writes.push_back(std::move(w));
    }
    store->commit(writes);
    // Halfway through reading the set, the listener waits for a write from another thread: it
    // completes only if the read holds nothing a write needs.
    std::mutex mutex;
    std::condition_variable written;
    bool done = false;
    bool writtenDuringTheRead = false;
    std::thread writer;
    std::atomic<int> read{0};
    store->setReadObserver([&] {
        // Exactly one call sees 5000. Reads caused by the writer thread come later and return
        // here, so no second writer is started.
        if (++read != kWords / 2) {
            return;
        }
        writer = std::thread([&] {
            // put() also waits for deliveries, so it finishes in time only if neither the commit
            // nor the hub's delivery has to wait for the open() that is still halfway.
            put("during", "u1", 2 * kWords);
            std::lock_guard<std::mutex> guard(mutex);
            done = true;
            written.notify_all();
        });
        std::unique_lock<std::mutex> guard(mutex);
        // The predicate covers a write that finishes before the wait begins. The timeout lets the
        // read go on, so a blocked write becomes a failed expectation and not a deadlock.
        writtenDuringTheRead = written.wait_for(guard, std::chrono::seconds(10), [&] { return done; });
    });
    const auto stream = hub->open(wordsOf("u1"), 1, std::nullopt, {"u1"});
    store->setReadObserver({});
    writer.join();
    EXPECT_TRUE(writtenDuringTheRead) << "the write waited until the whole set was read";
    // The write follows the set, after its CURRENT and marker, exactly once.
    const auto lines = drain(*stream);
    ASSERT_EQ(lines.size(), size_t(kWords) + 3 + 2);
    EXPECT_EQ(lines[kWords + 1]["targetChange"]["targetChangeType"], "CURRENT");
    EXPECT_EQ(lines[kWords + 3]["documentChange"]["document"]["name"], kRoot + "/words/during");
    EXPECT_TRUE(lines[kWords + 4]["targetChange"].contains("readTime"));
    // With createdAt 20000 the late word would sort ahead of the whole set, so finding it here
    // would mean the set mixed in a write made after its read began.
    for (int i = 1; i <= kWords; ++i) {
        ASSERT_NE(lines[size_t(i)]["documentChange"]["document"]["name"], kRoot + "/words/during");
    }
}

} // namespace
