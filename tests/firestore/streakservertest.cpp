/*
 * Runs the real server and checks the streak it keeps in user_stats as dailyStats documents are
 * written and deleted. A test makes a fresh user, sends day documents through one of several HTTP
 * routes, then reads user_stats back or hears of it on a listen stream. The tests themselves never
 * compute a streak for the server: it has to derive the number of consecutive days ending with the
 * newest from the day documents alone. One server process serves the whole suite, so tests are
 * kept apart by their users and not by a clean database.
 */
#include "firestoreclient.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <latch>
#include <thread>

using nlohmann::json;
using namespace quorvi::test;

namespace {

const std::string kBinary = QUORVI_SERVER_BINARY;

// How a step of a scenario reaches the server: every route that writes counts.
enum class Route { Commit, Patch, Create, Delete, CommitDelete };

// Commit and CommitDelete put all the days into one commit. Patch, Create and Delete act on the
// first day alone, so a scenario gives them a single day per step.
struct Step {
    Route route;
    std::vector<std::string> days;
};

// What user_stats/{uid} says of the streak: currentStreak and lastActiveDay (empty when absent).
struct Streak {
    // Kept as text because Firestore's JSON carries integers as strings. It also lets streakOf put
    // a note such as "(none)" here, which then shows up in the failure message.
    std::string days;
    std::string lastDay;
    bool operator==(const Streak &) const = default;
};

// GoogleTest finds this operator when an EXPECT_EQ on two streaks fails, and prints for example "2
// ending 2025-03-05" in place of raw bytes.
std::ostream &operator<<(std::ostream &out, const Streak &streak)
{
    return out << streak.days << " ending " << (streak.lastDay.empty() ? "(none)" : streak.lastDay);
}

// The server is started once for the suite and shared by static members. Nothing is wiped between
// tests, so a test must take its users from newUser and must not assume an empty database.
class StreakServerTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { server = std::make_unique<ServerProcess>(kBinary, firestoreServerArgs()); }
    static void TearDownTestSuite() { server.reset(); }

    static TestUser newUser()
    {
        static std::atomic<int> count{0};
        auto client = server->client();
        return createUser(client, "streak" + std::to_string(++count) + "@example.com");
    }

    static Reply call(const std::string &method, const std::string &path, const TestUser &user,
                      const std::optional<json> &body = std::nullopt)
    {
        // A client per call keeps the helper free of shared connection state.
        auto client = server->client();
        return request(client, method, path, user.idToken, body);
    }

    // Gives the full resource name, as commits need it; for a URL the callers put "/v1/" in front.
    // The day is part of the document id, after the user's uid and an underscore.
    static std::string dayName(const TestUser &user, const std::string &day)
    {
        return kRootName + "/dailyStats/" + user.uid + "_" + day;
    }

    // The write the application makes when a word is saved: a merge with an increment.
    static json countWrite(const std::string &name, const TestUser &user, const std::string &date)
    {
        // The mask names three fields and leaves out wordsAdded, which changes through the
        // increment alone. Sending the same write twice therefore takes wordsAdded from 1 to 2 and
        // leaves the other three fields with the same values.
        return {{"update",
                 {{"name", name},
                  {"fields",
                   {{"userId", stringValue(user.uid)},
                    {"date", stringValue(date)},
                    {"lastUpdated", {{"integerValue", "1741521600000"}}}}}}},
                {"updateMask", {{"fieldPaths", {"userId", "date", "lastUpdated"}}}},
                {"updateTransforms", {{{"fieldPath", "wordsAdded"}, {"increment", {{"integerValue", "1"}}}}}}};
    }

    // Takes the id as it stands, so a test can write ids that dayName and a real date would not
    // produce.
    static Reply writeId(httplib::Client &client, const TestUser &user, const std::string &id)
    {
        return request(client, "POST", kDocuments + ":commit", user.idToken,
                       json{{"writes", json::array({countWrite(kRootName + "/dailyStats/" + id, user, "")})}});
    }

    // Days sent by the two commit routes are gathered in the loop and go out together at the end.
    // The other three routes return from inside the loop with the first day's reply.
    static Reply run(const TestUser &user, const Step &step)
    {
        // Patch and Create send no date field. The streak they lead to can therefore come only
        // from the day in the document id.
        const json fields = {{"userId", stringValue(user.uid)}};
        json writes = json::array();
        for (const auto &day : step.days) {
            const std::string name = dayName(user, day);
            switch (step.route) {
            case Route::Commit:
                writes.push_back(countWrite(name, user, day));
                break;
            case Route::CommitDelete:
                writes.push_back({{"delete", name}});
                break;
            case Route::Patch:
                return call("PATCH", "/v1/" + name, user, json{{"fields", fields}});
            case Route::Create:
                // A create posts to the collection and passes the id as a query parameter, whereas
                // patch and delete name the document in the path.
                return call("POST", kDocuments + "/dailyStats?documentId=" + user.uid + "_" + day, user,
                            json{{"fields", fields}});
            case Route::Delete:
                return call("DELETE", "/v1/" + name, user);
            }
        }
        return call("POST", kDocuments + ":commit", user, json{{"writes", writes}});
    }

    // Absent stats are a valid result, so 404 gives nullopt quietly. Any other status but 200 also
    // gives nullopt, but marks the test as failed first.
    static std::optional<json> statsOf(const TestUser &user)
    {
        const Reply reply = call("GET", kDocuments + "/user_stats/" + user.uid, user);
        if (reply.status != 200) {
            EXPECT_EQ(reply.status, 404) << reply.raw;
            return std::nullopt;
        }
        return reply.body;
    }

    // Missing or wrongly typed fields become readable text instead of an exception, so the
    // comparison fails and shows what was there. A user without stats, stats without a streak and
    // a streak of "0" stay three different results.
    static Streak streakOf(const TestUser &user)
    {
        const auto stats = statsOf(user);
        if (!stats) {
            return {"(no user_stats)", ""};
        }
        const json fields = stats->value("fields", json::object());
        Streak out;
        out.days = fields.contains("currentStreak") ? fields["currentStreak"].value("integerValue", "(not an integer)")
                                                    : "(none)";
        if (fields.contains("lastActiveDay")) {
            out.lastDay = fields["lastActiveDay"].value("stringValue", "(not a string)");
        }
        return out;
    }

    static inline std::unique_ptr<ServerProcess> server;
};

TEST_F(StreakServerTest, CountsTheConsecutiveDaysEndingWithTheNewest)
{
    struct Scenario {
        const char *what;
        std::vector<Step> steps;
        Streak expected;
    };
    using enum Route;
    // All 31 days of January go out in one commit. With the first of February added, the streak
    // must cross the month's end and reach 32.
    std::vector<std::string> longRun;
    for (int d = 1; d <= 31; ++d) {
        char text[16];
        std::snprintf(text, sizeof text, "2025-01-%02d", d);
        longRun.push_back(text);
    }
    // The count starts at the newest day and goes back until a day is missing. For days 1, 2, 4
    // and 5 it takes 5 and 4, stops at the missing 3 and gives 2. Deleting day 4 from 1, 2 and 4
    // makes day 2 the newest, so 2 and 1 count and the result is again 2. When no day is left,
    // currentStreak stays as 0 and lastActiveDay is gone.
    const std::vector<Scenario> scenarios = {
        {"a user's first day", {{Commit, {"2025-03-09"}}}, {"1", "2025-03-09"}},
        {"a gap: days 1, 2, 4, 5",
         {{Commit, {"2025-03-01"}}, {Commit, {"2025-03-02"}}, {Commit, {"2025-03-04"}}, {Commit, {"2025-03-05"}}},
         {"2", "2025-03-05"}},
        {"the gap filled",
         {{Commit, {"2025-03-01", "2025-03-02", "2025-03-04"}}, {Patch, {"2025-03-03"}}},
         {"4", "2025-03-04"}},
        {"an older day written after a newer one",
         {{Commit, {"2025-03-10"}}, {Create, {"2025-03-08"}}},
         {"1", "2025-03-10"}},
        {"the newest day deleted",
         {{Commit, {"2025-03-01", "2025-03-02", "2025-03-04"}}, {Delete, {"2025-03-04"}}},
         {"2", "2025-03-02"}},
        {"a day in the middle deleted in a commit",
         {{Commit, {"2025-03-01", "2025-03-02", "2025-03-03"}}, {CommitDelete, {"2025-03-02"}}},
         {"1", "2025-03-03"}},
        {"every day deleted", {{Create, {"2025-03-01"}}, {CommitDelete, {"2025-03-01"}}}, {"0", ""}},
        {"a year's end after a gap",
         {{Commit, {"2024-02-28", "2024-02-29", "2024-03-01"}}, {Commit, {"2024-12-31", "2025-01-01"}}},
         {"2", "2025-01-01"}},
        {"a leap day", {{Commit, {"2024-02-28", "2024-02-29", "2024-03-01"}}}, {"3", "2024-03-01"}},
        {"a month's end", {{Commit, longRun}, {Commit, {"2025-02-01"}}}, {"32", "2025-02-01"}},
    };
    for (const auto &scenario : scenarios) {
        SCOPED_TRACE(scenario.what);
        // The scenarios reuse the same dates, so a shared user would carry days from one into the
        // next.
        const TestUser user = newUser();
        for (const auto &step : scenario.steps) {
            const Reply reply = run(user, step);
            // A failed step ends the test here, since a streak read after it would say nothing
            // about the scenario.
            ASSERT_EQ(reply.status, 200) << reply.raw;
        }
        EXPECT_EQ(streakOf(user), scenario.expected);
    }
}

TEST_F(StreakServerTest, ASecondWriteOfTheSameDayChangesNothing)
{
    const TestUser user = newUser();
    ASSERT_EQ(run(user, {Route::Commit, {"2025-03-09"}}).status, 200);
    const auto before = statsOf(user);
    ASSERT_TRUE(before);
    ASSERT_EQ(run(user, {Route::Commit, {"2025-03-09"}}).status, 200);
    const auto after = statsOf(user);
    ASSERT_TRUE(after);
    // The whole reply is compared, not just its fields, so whatever else the server returns with
    // the document must be unchanged too.
    EXPECT_EQ(*after, *before) << "user_stats was written again";
    EXPECT_EQ(streakOf(user), (Streak{"1", "2025-03-09"}));
    // The count of 2 proves that the second write did reach the day document, so the unchanged
    // stats are not due to a dropped write.
    EXPECT_EQ(call("GET", "/v1/" + dayName(user, "2025-03-09"), user).body["fields"]["wordsAdded"],
              (json{{"integerValue", "2"}}));
}

TEST_F(StreakServerTest, OnlyTheStreakFieldsAreWrittenAndOnlyTheUsersOwnDaysCount)
{
    const TestUser alice = newUser();
    const TestUser bob = newUser();
    // The settings include a false streak of 99, written by the client itself. The server must
    // replace it and leave the language, autoSave and theme untouched.
    const json settings = {{"nativeLanguage", stringValue("German")},
                           {"autoSave", {{"booleanValue", false}}},
                           {"theme", stringValue("dark")},
                           {"currentStreak", {{"integerValue", "99"}}}};
    ASSERT_EQ(call("PATCH", kDocuments + "/user_stats/" + alice.uid, alice, json{{"fields", settings}}).status, 200);
    // Bob's days lie right before and on Alice's one day. If the days of both were mixed, Alice
    // would get 3 instead of 1.
    ASSERT_EQ(run(bob, {Route::Commit, {"2025-03-01", "2025-03-02", "2025-03-03"}}).status, 200);
    ASSERT_EQ(run(alice, {Route::Commit, {"2025-03-03"}}).status, 200);
    ASSERT_EQ(run(bob, {Route::Commit, {"2025-03-04"}}).status, 200);

    EXPECT_EQ(streakOf(alice), (Streak{"1", "2025-03-03"}));
    EXPECT_EQ(streakOf(bob), (Streak{"4", "2025-03-04"}));
    // Starting from the settings and changing two fields makes the comparison exact: a lost
    // setting or an extra field fails it.
    json expected = settings;
    expected["currentStreak"] = {{"integerValue", "1"}};
    expected["lastActiveDay"] = stringValue("2025-03-03");
    EXPECT_EQ(statsOf(alice)->value("fields", json()), expected);

    // A setting written afterwards leaves the streak as it is.
    ASSERT_EQ(call("PATCH", kDocuments + "/user_stats/" + alice.uid + "?updateMask.fieldPaths=theme", alice,
                   json{{"fields", {{"theme", stringValue("light")}}}})
                  .status,
              200);
    EXPECT_EQ(streakOf(alice), (Streak{"1", "2025-03-03"}));
}

TEST_F(StreakServerTest, IdsThatAreNoDayAreIgnored)
{
    const TestUser user = newUser();
    auto client = server->client();
    struct Case {
        std::string suffix;
        int status;
    };
    // Most are near misses of a date: month 13, month 0, 29 February in a year that is no leap
    // year, 31 April, a one-digit month, a trailing letter, a sign in place of a digit. A 200
    // means the document is stored all the same; its id just must not count as a day.
    const std::vector<Case> cases = {
        {"2024-13-45", 200}, {"abc", 200},         {"2025-02-29", 200}, {"2025-04-31", 200}, {"2025-00-10", 200},
        {"2025-3-09", 200},  {"2025-03-09x", 200}, {"+025-03-09", 200}, {"2025_03_09", 200}, {"", 403},
    };
    // Before any real day: no streak is written at all.
    for (const auto &c : cases) {
        const Reply reply = writeId(client, user, user.uid + "_" + c.suffix);
        EXPECT_EQ(reply.status, c.status) << c.suffix << ": " << reply.raw;
    }
    EXPECT_FALSE(statsOf(user)) << "ids that are no day made a streak";

    // The same ids are now written beside a real two-day streak, to show that they neither extend
    // it nor break it.
    ASSERT_EQ(run(user, {Route::Commit, {"2025-03-08", "2025-03-09"}}).status, 200);
    for (const auto &c : cases) {
        EXPECT_EQ(writeId(client, user, user.uid + "_" + c.suffix).status, c.status) << c.suffix;
    }
    EXPECT_EQ(streakOf(user), (Streak{"2", "2025-03-09"}));
    // A malformed id sorts among the days (2025-03-09x after 2025-03-09): deleting it is harmless too.
    const Reply deleted =
        request(client, "DELETE", kDocuments + "/dailyStats/" + user.uid + "_2025-03-09x", user.idToken);
    EXPECT_EQ(deleted.status, 200) << deleted.raw;
    EXPECT_EQ(streakOf(user), (Streak{"2", "2025-03-09"}));
}

TEST_F(StreakServerTest, TwoClientsWritingAtOnceLeaveTheRightStreak)
{
    const TestUser user = newUser();
    // Day 0 is 2025-01-01. The sum is made on a count of days and then turned back into a date, so
    // months carry over by themselves: day 31 is 2025-02-01.
    const auto day = [](int n) {
        const std::chrono::year_month_day date(std::chrono::sys_days(std::chrono::year(2025) / 1 / 1) +
                                               std::chrono::days(n));
        char text[16];
        std::snprintf(text, sizeof text, "%04d-%02u-%02u", int(date.year()), unsigned(date.month()),
                      unsigned(date.day()));
        return std::string(text);
    };
    // Twenty even rounds add two days and twenty odd rounds add one, which makes 60 days in a row,
    // from 2025-01-01 to 2025-03-01.
    constexpr int kRounds = 40;
    int written = 0;
    for (int round = 0; round < kRounds; ++round) {
        // Even rounds: two adjacent new days at once; odd rounds: the same new day from both.
        const bool adjacent = round % 2 == 0;
        const std::string first = day(written);
        const std::string second = adjacent ? day(written + 1) : first;
        written += adjacent ? 2 : 1;
        // Both threads build their client and body first and then wait for each other here, so the
        // two commits leave as close together as possible.
        std::latch start(2);
        // Counted and not asserted in the threads; the main thread checks it after both joins,
        // when no one writes to it any more.
        std::atomic<int> failures{0};
        const auto device = [&](const std::string &date) {
            auto client = server->client();
            const json body = {{"writes", json::array({countWrite(dayName(user, date), user, date)})}};
            start.arrive_and_wait();
            if (request(client, "POST", kDocuments + ":commit", user.idToken, body).status != 200) {
                ++failures;
            }
        };
        std::thread a(device, first);
        std::thread b(device, second);
        a.join();
        b.join();
        ASSERT_EQ(failures.load(), 0);
        // written counts distinct days, so the newest is day(written - 1). After round 0 that is 2
        // ending 2025-01-02, and after round 1 it is 3 ending 2025-01-03. A commit that missed the
        // other's day would show up as a smaller streak or an older last day.
        ASSERT_EQ(streakOf(user), (Streak{std::to_string(written), day(written - 1)})) << "round " << round;
    }
}

TEST_F(StreakServerTest, AListenerOfTheUsersStatsHearsTheNewStreak)
{
    const TestUser user = newUser();
    const TestUser other = newUser();
    const std::string statsName = kRootName + "/user_stats/" + user.uid;
    // The target is a query over user_stats narrowed by __name__ to the caller's own document. The
    // id 7 is chosen here and must come back in the targetIds of a change.
    const auto target = [&](const TestUser &caller) {
        const json name = {{"referenceValue", kRootName + "/user_stats/" + caller.uid}};
        const json where = {
            {"fieldFilter", {{"field", {{"fieldPath", "__name__"}}}, {"op", "EQUAL"}, {"value", name}}}};
        const json query = {{"from", {{{"collectionId", "user_stats"}}}}, {"where", where}};
        return json{{"database", kDatabase},
                    {"addTarget", {{"targetId", 7}, {"query", {{"parent", kRootName}, {"structuredQuery", query}}}}}};
    };
    // The next document the stream sends, skipping its other lines.
    const auto nextDocument = [](ListenClient &listen) -> json {
        // Lines before the next document are consumed and lost to later calls. If the stream ends
        // first the result is null, which the callers catch by asking for an object.
        while (auto line = listen.nextEvent()) {
            if (line->message.contains("documentChange")) {
                return line->message["documentChange"];
            }
        }
        return nullptr;
    };

    ListenClient listen(*server, user.idToken, target(user));
    ASSERT_EQ(listen.status(), 200) << listen.errorBody();
    // Another user's day, then the user's own: only the latter reaches this stream.
    ASSERT_EQ(run(other, {Route::Commit, {"2025-03-08"}}).status, 200);
    // Both days are in one commit, and the first change heard must already say 2, with no step
    // showing 1 in between.
    ASSERT_EQ(run(user, {Route::Commit, {"2025-03-08", "2025-03-09"}}).status, 200);
    json change = nextDocument(listen);
    ASSERT_TRUE(change.is_object());
    EXPECT_EQ(change["document"]["name"], statsName);
    EXPECT_EQ(change["document"]["fields"]["currentStreak"], (json{{"integerValue", "2"}}));
    EXPECT_EQ(change["targetIds"], json::array({7}));

    // With the 9th gone the 8th is the newest day, so the listener must hear a streak of 1 and the
    // earlier lastActiveDay.
    ASSERT_EQ(run(user, {Route::Delete, {"2025-03-09"}}).status, 200);
    change = nextDocument(listen);
    ASSERT_TRUE(change.is_object());
    EXPECT_EQ(change["document"]["fields"]["currentStreak"], (json{{"integerValue", "1"}}));
    EXPECT_EQ(change["document"]["fields"]["lastActiveDay"], stringValue("2025-03-08"));

    // A new stream starts with the document as it is; so does one resumed after a change.
    std::string token;
    {
        ListenClient again(*server, user.idToken, target(user));
        change = nextDocument(again);
        ASSERT_TRUE(change.is_object());
        EXPECT_EQ(change["document"]["fields"]["currentStreak"], (json{{"integerValue", "1"}}));
        // The document has been read by now, so reading on to the CURRENT message gives a token
        // that stands for a state this client has already seen.
        while (auto line = again.nextEvent()) {
            if (line->message["targetChange"].value("targetChangeType", "") == "CURRENT") {
                token = line->message["targetChange"]["resumeToken"];
                break;
            }
        }
    }
    ASSERT_FALSE(token.empty());
    // This day is written after the token was issued and joins the 8th, so the resumed stream has
    // to report 2, not the 1 that the token's holder knew.
    ASSERT_EQ(run(user, {Route::Commit, {"2025-03-07"}}).status, 200);
    json resumed = target(user);
    resumed["addTarget"]["resumeToken"] = token;
    ListenClient after(*server, user.idToken, resumed);
    change = nextDocument(after);
    ASSERT_TRUE(change.is_object());
    EXPECT_EQ(change["document"]["fields"]["currentStreak"], (json{{"integerValue", "2"}}));

    // Nobody else may listen to it.
    json foreign = target(user);
    // The target names the first user's document while the token belongs to the other user, so the
    // stream must be refused when it is opened.
    ListenClient refused(*server, other.idToken, foreign);
    EXPECT_EQ(refused.status(), 403) << refused.errorBody();
}

} // namespace
