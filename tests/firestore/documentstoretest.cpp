/*
 * Runs DocumentStore against an SQLite file in a temporary directory. Most tests build writes with
 * the fixture's helpers, commit them and read the result back through get, runQuery or the change
 * list. Others open a second database written under fewer migrations, or look into the tables with
 * SQL, to check upgrades, pruning and index keys. The methods whose names end in Locked are called
 * with the guard from lock() held. The concurrency tests use a second thread and time limits, so
 * that a wait shows as a failure.
 */
#include "tempdir.h"

#include "common/database.h"
#include "common/statement.h"
#include "firestore/documentstore.h"
#include "firestore/firestoreerror.h"
#include "firestore/valuecodec.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <thread>
#include <tuple>

using nlohmann::json;
using namespace quorvi::server;

namespace {

// The same root is used to parse queries and to build full document names, so "c/one" becomes this
// prefix followed by "/c/one".
const std::string kRoot = "projects/p/databases/d/documents";

// GoogleTest builds a new fixture for each test, so every test starts on a new directory and an
// empty store, whose first commit has sequence 1.
class DocumentStoreTest : public ::testing::Test
{
protected:
    void SetUp() override { reopen(); }

    // Closes and opens the same file again, so whatever was committed must come back from disk.
    // Settings made on the old store object, such as observers, are not carried over by this code.
    void reopen()
    {
        // The store was built on a reference to the database, so it has to go first.
        store.reset();
        database.reset();
        database = Database::open((dir.path() / "fs.sqlite3").string(), DocumentStore::migrations());
        store = std::make_unique<DocumentStore>(*database);
    }

    // Without a mask this replaces the whole document: fields missing from `fields` are gone
    // afterwards. Tests that want a merge set the mask on the returned write.
    static DocumentWrite update(const std::string &path, const json &fields)
    {
        DocumentWrite write;
        write.path = DocumentPath::parseDocument(path);
        write.fields = fields;
        return write;
    }

    static DocumentWrite erase(const std::string &path)
    {
        DocumentWrite write;
        write.kind = DocumentWrite::Kind::Delete;
        write.path = DocumentPath::parseDocument(path);
        return write;
    }

    // The mask is present but empty, which is different from having none: no plain field is
    // written or removed, and only the transform changes "n".
    static DocumentWrite incrementBy(const std::string &path, const json &operand)
    {
        DocumentWrite write = update(path, json::object());
        write.mask = std::vector<FieldPath>{};
        write.transforms.push_back({FieldPath::parse("n"), DocumentWrite::Transform::Kind::Increment, operand});
        return write;
    }

    // Returns null JSON when the document is missing, so an absent document can be told from one
    // without fields.
    json fieldsOf(const std::string &path)
    {
        const auto document = store->get(DocumentPath::parseDocument(path));
        return document ? document->fields : json();
    }

    // Members are destroyed in reverse order: the store, then the database it uses, then the
    // directory that holds the file.
    quorvi::testing::TempDir dir;
    std::unique_ptr<Database> database;
    std::unique_ptr<DocumentStore> store;
};

TEST_F(DocumentStoreTest, WritesReadsAndDeletes)
{
    const json fields = {{"a", {{"stringValue", "x"}}}};
    const auto result = store->commit({update("c/one", fields)});
    ASSERT_EQ(result.writeResults.size(), 1U);
    const auto stored = store->get(DocumentPath::parseDocument("c/one"));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->fields, fields);
    EXPECT_EQ(stored->createTime, result.commitTime);
    EXPECT_EQ(stored->updateTime, result.commitTime);
    EXPECT_EQ(stored->toJson(kRoot)["name"], kRoot + "/c/one");

    // Replacing the document keeps its createTime but gets a later commit time, even when the two
    // commits follow each other at once.
    const auto later = store->commit({update("c/one", json::object())});
    EXPECT_GT(later.commitTime, result.commitTime);
    const auto rewritten = store->get(DocumentPath::parseDocument("c/one"));
    EXPECT_EQ(rewritten->createTime, result.commitTime);
    // A document without fields leaves the key out of its JSON instead of writing an empty object.
    EXPECT_FALSE(rewritten->toJson(kRoot).contains("fields"));

    store->commit({erase("c/one")});
    EXPECT_FALSE(store->get(DocumentPath::parseDocument("c/one")));
    // Deleting a document that never existed succeeds as long as no precondition asks for it.
    EXPECT_NO_THROW(store->commit({erase("c/never")}));
}

TEST_F(DocumentStoreTest, MaskMergesUpsertsAndDeletesMaskedAbsentFields)
{
    store->commit(
        {update("user_stats/u", {{"currentStreak", {{"integerValue", "4"}}}, {"theme", {{"stringValue", "dark"}}}})});
    // "nativeLanguage" is in both mask and fields, so it is set. "theme" is in the mask only, so
    // it is removed. "currentStreak" is in neither and stays at 4.
    DocumentWrite merge = update("user_stats/u", {{"nativeLanguage", {{"stringValue", "Mongolian"}}}});
    merge.mask = std::vector<FieldPath>{FieldPath::parse("nativeLanguage"), FieldPath::parse("theme")};
    store->commit({merge});
    EXPECT_EQ(fieldsOf("user_stats/u"),
              (json{{"currentStreak", {{"integerValue", "4"}}}, {"nativeLanguage", {{"stringValue", "Mongolian"}}}}));

    // A masked write to a missing document creates it, and "ignored" is dropped because the mask
    // does not name it.
    DocumentWrite upsert =
        update("user_stats/new", {{"autoSave", {{"booleanValue", false}}}, {"ignored", {{"nullValue", nullptr}}}});
    upsert.mask = std::vector<FieldPath>{FieldPath::parse("autoSave")};
    store->commit({upsert});
    EXPECT_EQ(fieldsOf("user_stats/new"), (json{{"autoSave", {{"booleanValue", false}}}}));
}

TEST_F(DocumentStoreTest, PreconditionsGuardWrites)
{
    // Checks the exact status, not just that something was thrown. A write that goes through is
    // recorded as a failure and the test carries on.
    const auto expectStatus = [&](const DocumentWrite &write, FirestoreStatus status) {
        try {
            store->commit({write});
            ADD_FAILURE() << "write went through";
        } catch (const FirestoreError &error) {
            EXPECT_EQ(error.status(), status) << error.what();
        }
    };
    DocumentWrite mustExist = update("c/x", json::object());
    mustExist.precondition.exists = true;
    expectStatus(mustExist, FirestoreStatus::NotFound);
    EXPECT_FALSE(store->get(DocumentPath::parseDocument("c/x")));

    DocumentWrite create = update("c/x", json::object());
    // The same write succeeds once and then fails, because its own first commit created the
    // document.
    create.precondition.exists = false;
    const auto created = store->commit({create});
    expectStatus(create, FirestoreStatus::AlreadyExists);

    DocumentWrite stale = update("c/x", {{"v", {{"integerValue", "1"}}}});
    // One less than the stored update time is enough to fail. The refused attempts above left that
    // time alone, so the creation's commit time is still the right one below.
    stale.precondition.updateTime = created.commitTime - 1;
    expectStatus(stale, FirestoreStatus::FailedPrecondition);
    stale.precondition.updateTime = created.commitTime;
    EXPECT_NO_THROW(store->commit({stale}));

    DocumentWrite deleteMissing = erase("c/missing");
    deleteMissing.precondition.exists = true;
    expectStatus(deleteMissing, FirestoreStatus::NotFound);
}

TEST_F(DocumentStoreTest, IncrementSemantics)
{
    struct Case {
        json start; // null: field absent
        json operand;
        json expected;
    };
    // An absent or non-numeric field takes the operand itself: "x" plus 5 gives 5. Integers stop
    // at the 64-bit limits and do not wrap, so the largest value plus 1 stays as it is. A double
    // on either side makes the result a double, as in 2 + 0.5 and 1.5 + 1, both 2.5.
    const std::vector<Case> cases = {
        {json(), {{"integerValue", "1"}}, {{"integerValue", "1"}}},
        {{{"integerValue", "2"}}, {{"integerValue", "1"}}, {{"integerValue", "3"}}},
        {{{"stringValue", "x"}}, {{"integerValue", "5"}}, {{"integerValue", "5"}}},
        {{{"integerValue", "9223372036854775807"}}, {{"integerValue", "1"}}, {{"integerValue", "9223372036854775807"}}},
        {{{"integerValue", "-9223372036854775808"}},
         {{"integerValue", "-1"}},
         {{"integerValue", "-9223372036854775808"}}},
        {{{"integerValue", "2"}}, {{"doubleValue", 0.5}}, {{"doubleValue", 2.5}}},
        {{{"doubleValue", 1.5}}, {{"integerValue", "1"}}, {{"doubleValue", 2.5}}},
    };
    int i = 0;
    for (const auto &c : cases) {
        const std::string path = "c/inc" + std::to_string(i++);
        // With a null start nothing is stored beforehand, so the increment has to create the
        // document as well.
        if (!c.start.is_null()) {
            store->commit({update(path, {{"n", c.start}, {"keep", {{"booleanValue", true}}}})});
        }
        const auto result = store->commit({incrementBy(path, c.operand)});
        ASSERT_EQ(result.writeResults.front().transformResults.size(), 1U);
        EXPECT_EQ(result.writeResults.front().transformResults.front(), c.expected) << path;
        EXPECT_EQ(fieldsOf(path)["n"], c.expected) << path;
        if (!c.start.is_null()) {
            EXPECT_TRUE(fieldsOf(path).contains("keep")) << "empty mask must leave other fields alone";
        }
    }
}

TEST_F(DocumentStoreTest, DailyStatsMergeWithIncrementCountsPerDay)
{
    // The mask leaves out "wordsAdded", yet the transform still writes it. The first call creates
    // the day with a count of 1 and the second, with identical input, returns 2.
    const auto save = [&] {
        DocumentWrite write = update("dailyStats/u_2025-03-09", {{"userId", {{"stringValue", "u"}}},
                                                                 {"date", {{"stringValue", "2025-03-09"}}},
                                                                 {"lastUpdated", {{"integerValue", "1741521600000"}}}});
        write.mask = std::vector<FieldPath>{FieldPath::parse("userId"), FieldPath::parse("date"),
                                            FieldPath::parse("lastUpdated")};
        write.transforms.push_back(
            {FieldPath::parse("wordsAdded"), DocumentWrite::Transform::Kind::Increment, {{"integerValue", "1"}}});
        return store->commit({write});
    };
    save();
    EXPECT_EQ(save().writeResults.front().transformResults.front(), (json{{"integerValue", "2"}}));
    EXPECT_EQ(fieldsOf("dailyStats/u_2025-03-09")["wordsAdded"], (json{{"integerValue", "2"}}));
}

TEST_F(DocumentStoreTest, FailedCommitAppliesNothing)
{
    // The failing write comes second, so the first one, which is valid by itself, has to be undone
    // with it.
    DocumentWrite bad = update("c/second", json::object());
    bad.precondition.exists = true;
    EXPECT_THROW(store->commit({update("c/first", json::object()), bad}), FirestoreError);
    EXPECT_FALSE(store->get(DocumentPath::parseDocument("c/first")));

    // The commit calls this check with each write and the document before and after it. Throwing
    // from it must abandon the whole commit, just as a failed precondition does.
    const auto refuse = [](const DocumentWrite &write, const std::optional<StoredDocument> &,
                           const std::optional<StoredDocument> &) {
        if (write.path.id() == "denied") {
            throw FirestoreError(FirestoreStatus::PermissionDenied, "no");
        }
    };
    EXPECT_THROW(store->commit({update("c/first", json::object()), update("c/denied", json::object())}, refuse),
                 FirestoreError);
    EXPECT_FALSE(store->get(DocumentPath::parseDocument("c/first")));
    // The sequence did not move, so a later commit still follows on directly.
    const auto result = store->commit({update("c/first", json::object())});
    // Both refused commits left the sequence unused, so the first one to succeed gets 1.
    EXPECT_EQ(result.sequence, 1);
}

TEST_F(DocumentStoreTest, WritesInOneCommitApplyInOrder)
{
    // The increment has to see what the write before it in the same commit produced: 1 + 5 = 6.
    // Read from the state before the commit, "n" would be absent and the result 5.
    DocumentWrite second = incrementBy("c/x", {{"integerValue", "5"}});
    const auto result = store->commit(
        {update("c/x", {{"n", {{"integerValue", "1"}}}}), second, erase("c/y"), update("c/y", json::object())});
    EXPECT_EQ(fieldsOf("c/x")["n"], (json{{"integerValue", "6"}}));
    EXPECT_TRUE(store->get(DocumentPath::parseDocument("c/y")));
    EXPECT_EQ(result.writeResults.size(), 4U);
    // Index 2 is the deletion of "c/y", which has no update time to report. The write after it
    // then creates that document.
    EXPECT_FALSE(result.writeResults[2].updateTime.has_value());
}

TEST_F(DocumentStoreTest, QueriesThroughTheIndexKeepIndexCurrent)
{
    const auto wordFields = [](const std::string &user, const std::string &text) {
        return json{{"userId", {{"stringValue", user}}}, {"word", {{"stringValue", text}}}};
    };
    store->commit({update("words/a", wordFields("u1", "apple")), update("words/b", wordFields("u2", "apple")),
                   update("words/c", wordFields("u1", "pear"))});
    // The filters combine an owner with a list of two spellings, and the limit of 1 applies to the
    // merged matches. At first only "a" fits: "b" has the right word but another owner, and "c"
    // has another word.
    const auto query = StructuredQuery::parse(
        json::parse(R"({"from":[{"collectionId":"words"}],"where":{"compositeFilter":{"op":"AND","filters":[
            {"fieldFilter":{"field":{"fieldPath":"userId"},"op":"EQUAL","value":{"stringValue":"u1"}}},
            {"fieldFilter":{"field":{"fieldPath":"word"},"op":"IN","value":{"arrayValue":{"values":[
               {"stringValue":"apple"},{"stringValue":"Apple"}]}}}}]}},"limit":1})"),
        kRoot);
    auto found = store->runQuery(query);
    ASSERT_EQ(found.size(), 1U);
    EXPECT_EQ(found.front().id, "a");

    // Changing the indexed value moves the document out of the old key.
    store->commit({update("words/a", wordFields("u1", "plum"))});
    EXPECT_TRUE(store->runQuery(query).empty());
    // "Apple" is the second value of the IN list, so this checks that the later values are looked
    // up too.
    store->commit({update("words/c", wordFields("u1", "Apple"))});
    ASSERT_EQ(store->runQuery(query).size(), 1U);
    EXPECT_EQ(store->runQuery(query).front().id, "c");
    store->commit({erase("words/c")});
    EXPECT_TRUE(store->runQuery(query).empty());

    const auto all = StructuredQuery::parse(json::parse(R"({"from":[{"collectionId":"words"}]})"), kRoot);
    // Without a filter both remaining documents come back, "a" and the other user's "b", so the
    // store itself does not restrict by owner.
    EXPECT_EQ(store->runQuery(all).size(), 2U);
}

TEST_F(DocumentStoreTest, ChangesSinceASequence)
{
    store->commit({update("c/a", json::object()), update("c/b", json::object())});
    // The guard lives only inside the lambda, so the lock is free again before the commits that
    // follow.
    const int64_t mark = [&] {
        auto guard = store->lock();
        return store->lastSequenceLocked();
    }();
    store->commit({update("c/a", {{"v", {{"integerValue", "1"}}}})});
    store->commit({erase("c/b")});
    store->commit({update("other/x", json::object())});
    auto guard = store->lock();
    // The delta covers one collection and what happened after `mark`: "a" changed, "b" was
    // deleted, and "other/x" is left out. "b" had no userId, so its deletion carries no owner.
    const auto delta = store->changesSinceLocked("c", mark);
    ASSERT_TRUE(delta);
    ASSERT_EQ(delta->changed.size(), 1U);
    EXPECT_EQ(delta->changed.front().id, "a");
    EXPECT_EQ(delta->deleted, (std::vector<DocumentStore::Deletion>{{"b", std::nullopt}}));
    // A sequence the store has not reached, or a negative one, gives no delta at all, which
    // differs from a delta with nothing in it.
    EXPECT_FALSE(store->changesSinceLocked("c", store->lastSequenceLocked() + 1));
    EXPECT_FALSE(store->changesSinceLocked("c", -1));
}

TEST_F(DocumentStoreTest, DeletionMarkersKeepTheirOwnerAndArePrunedAfterTheResumeWindow)
{
    // The owner recorded with a deletion comes from the userId the document had. "c/b" has none,
    // so its marker is stored without an owner.
    const json owned = {{"userId", {{"stringValue", "u1"}}}};
    store->commit({update("c/a", owned), update("c/b", json::object())});
    const auto lastSequence = [&] {
        auto guard = store->lock();
        return store->lastSequenceLocked();
    };
    const int64_t mark = lastSequence();
    store->commit({erase("c/a"), erase("c/b")});
    {
        // The block releases the lock before lastSequence() and the next commit ask for it.
        auto guard = store->lock();
        const auto delta = store->changesSinceLocked("c", mark);
        ASSERT_TRUE(delta);
        EXPECT_EQ(delta->deleted,
                  (std::vector<DocumentStore::Deletion>{{"a", std::string("u1")}, {"b", std::nullopt}}));
    }
    const int64_t afterDeletes = lastSequence();
    store->setResumeWindow(std::chrono::microseconds(0));
    // Changing the window is not relied on to prune by itself. This later commit does it, and with
    // a window of zero both markers are already too old.
    store->commit({update("c/x", json::object())});
    const auto markers = [&] {
        Statement count(database->handle(), "SELECT count(*) FROM fs_deletions");
        count.step();
        return count.integer(0);
    };
    EXPECT_EQ(markers(), 0) << "markers older than the window are pruned";
    // The second round runs after reopening, so the point up to which deletions were forgotten
    // must be stored in the file, not just in memory.
    for (int round = 0; round < 2; ++round) {
        auto guard = store->lock();
        EXPECT_FALSE(store->changesSinceLocked("c", mark)) << "a resume from before a forgotten deletion";
        EXPECT_TRUE(store->changesSinceLocked("c", afterDeletes)) << "a resume from after it still gets a delta";
        // reopen() destroys the store, so its lock must be released first.
        guard.unlock();
        reopen();
    }
}

TEST_F(DocumentStoreTest, MarkersFromBeforeOwnersWereKeptAreDroppedAndOlderResumesReset)
{
    store.reset();
    database.reset();
    const auto path = (dir.path() / "old.sqlite3").string();
    {
        // Applying only the first migration gives a file whose deletion table has no owner column
        // filled in. The connection closes with the block, before the file is opened again.
        auto old = Database::open(path, {DocumentStore::migrations().front()});
        old->exec("INSERT INTO fs_deletions(collection, id, seq) VALUES ('words', 'w', 3);"
                  "UPDATE fs_meta SET value = 5 WHERE key = 'last_seq';");
    }
    database = Database::open(path, DocumentStore::migrations());
    store = std::make_unique<DocumentStore>(*database);
    auto guard = store->lock();
    // The marker had sequence 3. A resume from 2 would need it and gets no delta, while one from
    // 5, the last sequence, has missed nothing and gets an empty one.
    EXPECT_FALSE(store->changesSinceLocked("words", 2)) << "its deletions cannot be told apart by owner";
    const auto delta = store->changesSinceLocked("words", 5);
    ASSERT_TRUE(delta);
    EXPECT_TRUE(delta->deleted.empty());
}

// An empty translation leaves the field out, so the document then has two fields rather than
// three.
json ownedWord(const std::string &user, const std::string &word, const std::string &translation = {})
{
    json fields = {{"userId", {{"stringValue", user}}}, {"word", {{"stringValue", word}}}};
    if (!translation.empty()) {
        fields["translation"] = {{"stringValue", translation}};
    }
    return fields;
}

// Asks for two equalities joined by AND, the owner and one more field, both compared as strings.
StructuredQuery wordQuery(const std::string &user, const std::string &field, const std::string &value)
{
    return StructuredQuery::parse(
        json{{"from", {{{"collectionId", "words"}}}},
             {"where",
              {{"compositeFilter",
                {{"op", "AND"},
                 {"filters",
                  {{{"fieldFilter",
                     {{"field", {{"fieldPath", "userId"}}}, {"op", "EQUAL"}, {"value", {{"stringValue", user}}}}}},
                   {{"fieldFilter",
                     {{"field", {{"fieldPath", field}}}, {"op", "EQUAL"}, {"value", {{"stringValue", value}}}}}}}}}}}}},
        kRoot);
}

TEST_F(DocumentStoreTest, AReadTouchesPagesForWhatItReturnsNotForOthersLargeDocuments)
{
    // One user's large documents once sat in the search tree every other user's read went
    // through, and SQLite read each one whole as the search passed it.
    const auto pagesFor = [&](const std::function<void(DocumentStore::ReadView &)> &read) {
        auto view = store->openReadView();
        view->takePagesTouched();
        read(*view);
        return view->takePagesTouched();
    };
    const auto smallReads = [&] {
        return std::pair{
            pagesFor([](auto &view) { ASSERT_TRUE(view.get(DocumentPath::parseDocument("words/bob"))); }),
            pagesFor([](auto &view) { ASSERT_EQ(view.runQuery(wordQuery("u2", "word", "pear")).size(), 1U); })};
    };
    store->commit({update("words/bob", ownedWord("u2", "pear"))});
    // The baseline is taken while bob's word is the only document, and the same two reads are
    // repeated once the large ones are there.
    const auto [getAlone, queryAlone] = smallReads();
    // Twelve translations of 300 * 1024 bytes make 3,686,400 bytes, each filled with its own
    // letter from 'a' to 'l'.
    for (int i = 0; i < 12; ++i) {
        store->commit({update("words/large" + std::to_string(i),
                              ownedWord("u1", "large" + std::to_string(i), std::string(300 * 1024, char('a' + i))))});
    }
    const auto [getBeside, queryBeside] = smallReads();
    // The small allowance leaves room for search trees that have grown. Passing through a single
    // large document would exceed it by far: 300 KiB fills about 75 pages of 4096 bytes.
    EXPECT_LE(getBeside, getAlone + 4) << "a get beside 3.6 MB of another user's words";
    EXPECT_LE(queryBeside, queryAlone + 8) << "a query beside 3.6 MB of another user's words";
}

TEST_F(DocumentStoreTest, LongValuesAreIndexedUnderABoundedKeyAndStillFoundExactly)
{
    // The two values differ only in their last byte, so a key cut short cannot be told apart by
    // its beginning. The query must still return "a" and not "b".
    const std::string longValue(5000, 'x');
    std::string nearlyTheSame = longValue;
    nearlyTheSame.back() = 'y';
    store->commit({update("words/a", ownedWord("u1", "a", longValue)),
                   update("words/b", ownedWord("u1", "b", nearlyTheSame)),
                   update("words/c", ownedWord("u2", "c", longValue))});
    const auto found = store->runQuery(wordQuery("u1", "translation", longValue));
    ASSERT_EQ(found.size(), 1U);
    EXPECT_EQ(found.front().id, "a");
    // One character more than the stored value must not match either, although the beginning is
    // the same.
    EXPECT_TRUE(store->runQuery(wordQuery("u1", "translation", longValue + "x")).empty());

    // Looks at the index table itself, since correct query results would not reveal an oversized
    // key.
    Statement longest(database->handle(), "SELECT max(length(value)) FROM fs_field_index");
    ASSERT_TRUE(longest.step());
    EXPECT_LE(longest.integer(0), int64_t(ValueCodec::kMaxIndexKeyBytes));
}

TEST_F(DocumentStoreTest, AnOlderStoreMovesItsDocumentsAndBoundsItsIndexKeysOnce)
{
    store.reset();
    database.reset();
    const auto path = (dir.path() / "old.sqlite3").string();
    const std::string longValue(5000, 'x');
    {
        // Keeping the first three migrations gives the older layout, which is then filled by hand
        // with two documents and the index rows that belong to them.
        auto migrations = DocumentStore::migrations();
        migrations.resize(3);
        auto old = Database::open(path, migrations);
        Statement document(old->handle(), "INSERT INTO fs_documents(collection, id, fields, create_time, "
                                          "update_time, update_seq) VALUES ('words', ?1, ?2, ?3, ?3, ?3)");
        // Parameter 3 is used for three columns, so creation time, update time and sequence are
        // all 1 here and 2 for the next document.
        document.bind(1, "a").bind(2, ownedWord("u1", "apple", longValue).dump()).bind(3, int64_t(1)).run();
        document.reset();
        document.bind(1, "b").bind(2, ownedWord("u1", "pear").dump()).bind(3, int64_t(2)).run();
        Statement index(old->handle(),
                        "INSERT INTO fs_field_index(collection, field, value, id) VALUES ('words', ?1, ?2, ?3)");
        // Index keys for strings are written as "s:" and the value. The translation's key is 5002
        // characters long, which is what the upgrade has to shorten.
        for (const auto &[field, value, id] :
             std::vector<std::tuple<std::string, std::string, std::string>>{{"userId", "s:u1", "a"},
                                                                            {"word", "s:apple", "a"},
                                                                            {"translation", "s:" + longValue, "a"},
                                                                            {"userId", "s:u1", "b"},
                                                                            {"word", "s:pear", "b"}}) {
            index.reset();
            index.bind(1, field).bind(2, value).bind(3, id).run();
        }
        // Matches the highest update_seq inserted above, so the store continues from a consistent
        // sequence.
        old->exec("UPDATE fs_meta SET value = 2 WHERE key = 'last_seq'");
    }
    // The first pass upgrades the file. The second opens it already upgraded and must find the
    // same documents and bounded keys.
    for (int open = 0; open < 2; ++open) {
        database = Database::open(path, DocumentStore::migrations());
        store = std::make_unique<DocumentStore>(*database);
        EXPECT_EQ(fieldsOf("words/a"), ownedWord("u1", "apple", longValue));
        EXPECT_EQ(store->runQuery(wordQuery("u1", "translation", longValue)).size(), 1U);
        EXPECT_EQ(store->runQuery(wordQuery("u1", "word", "pear")).size(), 1U);
        Statement longest(database->handle(), "SELECT max(length(value)) FROM fs_field_index");
        ASSERT_TRUE(longest.step());
        EXPECT_LE(longest.integer(0), int64_t(ValueCodec::kMaxIndexKeyBytes));
        // The marker for pending index work must be gone once the store is open, or the work would
        // be due again at the next opening.
        Statement pending(database->handle(), "SELECT count(*) FROM fs_meta WHERE key = 'reindex_long_values'");
        ASSERT_TRUE(pending.step());
        EXPECT_EQ(pending.integer(0), 0);
        // Shows that the upgraded store still accepts writes. In the second pass the queries run
        // on a file that this commit has changed.
        store->commit({update("words/b", ownedWord("u1", "pear", "poire"))});
        store.reset();
        database.reset();
    }
}

TEST_F(DocumentStoreTest, ReadsNeverWaitForTheStoreLock)
{
    const json owned = {{"userId", {{"stringValue", "u1"}}}};
    store->commit({update("words/a", owned)});
    const auto query = StructuredQuery::parse(json::parse(R"({"from":[{"collectionId":"words"}],"where":{
        "fieldFilter":{"field":{"fieldPath":"userId"},"op":"EQUAL","value":{"stringValue":"u1"}}}})"),
                                              kRoot);
    // As a long commit or another user's long query would hold it.
    auto guard = store->lock();
    // The reads need a thread of their own: this one holds the lock, and a read that wanted it
    // could never finish here.
    auto reads = std::async(std::launch::async, [&] {
        return store->get(DocumentPath::parseDocument("words/a")).has_value() && store->runQuery(query).size() == 1;
    });
    if (reads.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        // FAIL returns from the test, and the future from std::async waits for its thread when
        // destroyed. That happens before the guard goes, so without this unlock a stuck read would
        // hang the test.
        guard.unlock();
        FAIL() << "a read waited for the store's lock";
    }
    EXPECT_TRUE(reads.get());
    guard.unlock();
    // A read after a commit sees it.
    store->commit({update("words/a", {{"userId", {{"stringValue", "u1"}}}, {"v", {{"integerValue", "2"}}}})});
    EXPECT_EQ(fieldsOf("words/a")["v"], (json{{"integerValue", "2"}}));
}

TEST_F(DocumentStoreTest, StateSurvivesReopening)
{
    const auto first = store->commit({update("c/a", {{"v", {{"stringValue", "kept"}}}})});
    reopen();
    EXPECT_EQ(fieldsOf("c/a")["v"], (json{{"stringValue", "kept"}}));
    const auto next = store->commit({update("c/b", json::object())});
    // Sequence and commit time both carry on from the values in the file, so a restart neither
    // repeats a number nor goes back in time.
    EXPECT_EQ(next.sequence, first.sequence + 1);
    EXPECT_GT(next.commitTime, first.commitTime);
}

TEST_F(DocumentStoreTest, CommitObserverSeesBeforeAndAfter)
{
    std::vector<DocumentStore::Change> seen;
    // Each call overwrites `seen`, so it holds the changes of the latest commit only. A creation
    // has no `before` and a deletion has no `after`.
    store->setCommitObserver(
        [&](int64_t, int64_t, const std::vector<DocumentStore::Change> &changes) { seen = changes; });
    store->commit({update("c/a", json::object())});
    ASSERT_EQ(seen.size(), 1U);
    EXPECT_FALSE(seen.front().before);
    EXPECT_TRUE(seen.front().after);
    store->commit({erase("c/a")});
    EXPECT_TRUE(seen.front().before);
    EXPECT_FALSE(seen.front().after);
}

} // namespace

namespace {

TEST_F(DocumentStoreTest, ALargeCommitHoldsUpNoOtherCommitWhileItReadsAndStaysAtomic)
{
    struct Case {
        const char *what;
        // What another commit does while this one reads its document.
        std::function<DocumentWrite()> meanwhile;
        // Gives the large commit a precondition that the document exists, so that a deletion made
        // in the meantime surfaces as an error.
        bool mustExist;
        // The outcome: the stored counter (or null when gone) and this commit's error, if any.
        json counter;
        std::optional<FirestoreStatus> error;
    };
    // The starting count is 0 and the large commit adds 1. Beside an unrelated write that gives 1.
    // Beside an increment of 10 it must give 11, since 1 or 10 would mean one of them was lost.
    // After a deletion the precondition fails and nothing is stored.
    const std::vector<Case> cases = {
        {"another document", [] { return update("c/other", json::object()); }, false, json{{"integerValue", "1"}},
         std::nullopt},
        {"the same document, incremented",
         [] {
             return incrementBy("c/big", json{{"integerValue", "10"}});
         },
         false, json{{"integerValue", "11"}}, std::nullopt},
        {"the same document, deleted", [] { return erase("c/big"); }, true, json(), FirestoreStatus::NotFound},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        store->commit({update("c/big", {{"n", {{"integerValue", "0"}}}})});
        std::thread::id committer;
        bool otherDone = false;
        bool once = false;
        // Kept out here: a commit stuck behind this one must not be waited for inside it.
        std::future<void> other;
        // The store calls this on the thread that is reading, which lets the test start a second
        // commit at the very moment the large one is part way through.
        store->setReadObserver([&] {
            // The second commit reads too and would otherwise start a third. `once` covers further
            // reads by the large commit, and the order of the tests means other threads never
            // touch it.
            if (std::this_thread::get_id() != committer || once) {
                return;
            }
            once = true;
            // As a commit of large documents would be, a long way from its end.
            other = std::async(std::launch::async, [&] { store->commit({c.meanwhile()}); });
            // The wait is limited, so if the second commit is blocked the large one still goes on
            // and the test fails below instead of hanging.
            otherDone = other.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
        });
        // Written on the large commit's thread and read here only after get() has returned, so the
        // two accesses cannot overlap.
        std::optional<FirestoreStatus> error;
        auto large = std::async(std::launch::async, [&] {
            // Set before this thread reads anything; the observer ignores every other thread.
            committer = std::this_thread::get_id();
            DocumentWrite write = incrementBy("c/big", json{{"integerValue", "1"}});
            if (c.mustExist) {
                write.precondition.exists = true;
            }
            try {
                store->commit({write});
            } catch (const FirestoreError &e) {
                error = e.status();
            }
        });
        // The large commit is awaited first, because a second commit stuck behind it can finish
        // only afterwards.
        large.get();
        // The future is empty if the observer never started the second commit, and calling get()
        // on it would then be invalid.
        if (other.valid()) {
            other.get();
        }
        // The observer refers to variables of this loop pass, so it is removed before they go out
        // of scope and before the reads below.
        store->setReadObserver({});
        EXPECT_TRUE(otherDone) << "another commit waited for this one to finish reading";
        EXPECT_EQ(error, c.error);
        const json fields = fieldsOf("c/big");
        EXPECT_EQ(fields.is_object() ? fields["n"] : json(), c.counter);
        // Clears both documents for the next case. Not every case leaves both behind, which is
        // fine because deleting a missing one succeeds.
        store->commit({erase("c/big"), erase("c/other")});
    }
}

} // namespace
