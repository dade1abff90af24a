/*
 * Opens SQLite files in temporary directories with a list of migration steps and checks the
 * resulting version, data and errors. The number of steps applied is the schema version, so two
 * steps give version 2. A file reopened with a longer list gets the steps it lacks, while a
 * shorter list is refused. Failures surface as std::runtime_error.
 */
#include "common/database.h"
#include "common/statement.h"
#include "serverprocess.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

using quorvi::server::Database;
using quorvi::server::Statement;
using quorvi::test::TemporaryDirectory;

namespace {

const std::vector<std::string> kTwoSteps = {
    "CREATE TABLE items (id INTEGER PRIMARY KEY, name TEXT NOT NULL);",
    "ALTER TABLE items ADD COLUMN note TEXT;",
};

std::string pragma(Database &db, const char *name)
{
    Statement s(db.handle(), std::string("PRAGMA ") + name);
    return s.step() ? s.text(0) : std::string();
}

} // namespace

TEST(Database, MigratesToTheLatestVersionInWalModeWithFullSync)
{
    TemporaryDirectory dir;
    auto db = Database::open(dir.path() + "/a.sqlite", kTwoSteps);
    EXPECT_EQ(db->userVersion(), 2);
    EXPECT_EQ(pragma(*db, "journal_mode"), "wal");
    EXPECT_EQ(pragma(*db, "synchronous"), "2"); // FULL
    db->exec("INSERT INTO items (name, note) VALUES ('x', 'y')");
}

TEST(Database, RunsOnlyTheMissingStepsOnReopen)
{
    TemporaryDirectory dir;
    const auto path = dir.path() + "/a.sqlite";
    {
        // The inner scope ends this connection before the file is opened again with both steps.
        auto db = Database::open(path, {kTwoSteps[0]});
        db->exec("INSERT INTO items (name) VALUES ('kept')");
    }
    auto db = Database::open(path, kTwoSteps);
    EXPECT_EQ(db->userVersion(), 2);
    Statement s(db->handle(), "SELECT name FROM items");
    ASSERT_TRUE(s.step());
    EXPECT_EQ(s.text(0), "kept");
}

TEST(Database, AFailedStepRollsBackAndLeavesTheVersion)
{
    TemporaryDirectory dir;
    const auto path = dir.path() + "/a.sqlite";
    Database::open(path, {kTwoSteps[0]});
    // The second step fails only after its valid first statement has created the table half, so
    // there is something to roll back.
    const std::vector<std::string> broken = {kTwoSteps[0], "CREATE TABLE half (x); THIS IS NOT SQL;"};
    EXPECT_THROW(Database::open(path, broken), std::runtime_error);
    auto db = Database::open(path, {kTwoSteps[0]});
    EXPECT_EQ(db->userVersion(), 1);
    // The first statement of the failed step did not survive either.
    EXPECT_THROW(db->exec("SELECT * FROM half"), std::runtime_error);
}

TEST(Database, RefusesADatabaseFromANewerBuild)
{
    TemporaryDirectory dir;
    const auto path = dir.path() + "/a.sqlite";
    Database::open(path, kTwoSteps);
    try {
        Database::open(path, {kTwoSteps[0]});
        FAIL() << "a newer schema was accepted";
    } catch (const std::runtime_error &e) {
        EXPECT_NE(std::string(e.what()).find("newer"), std::string::npos) << e.what();
    }
}

TEST(Database, ExecReportsSqliteErrors)
{
    TemporaryDirectory dir;
    auto db = Database::open(dir.path() + "/a.sqlite", kTwoSteps);
    try {
        db->exec("SELECT * FROM missing_table");
        FAIL();
    } catch (const std::runtime_error &e) {
        EXPECT_NE(std::string(e.what()).find("missing_table"), std::string::npos);
    }
}

TEST(Database, BoundValuesAreNeverParsedAsSql)
{
    TemporaryDirectory dir;
    auto db = Database::open(dir.path() + "/a.sqlite", kTwoSteps);
    // Pasted into the SQL, the quote and bracket would end the value and let DROP TABLE run. Bound
    // to ?1, the text must come back unchanged.
    const std::string hostile = "x'); DROP TABLE items; --";
    Statement(db->handle(), "INSERT INTO items (name) VALUES (?1)").bind(1, hostile).run();
    Statement s(db->handle(), "SELECT name FROM items");
    ASSERT_TRUE(s.step());
    EXPECT_EQ(s.text(0), hostile);
}

TEST(Database, OpeningAnUnwritablePathThrows)
{
    EXPECT_THROW(Database::open("/nonexistent-dir/sub/a.sqlite", kTwoSteps), std::runtime_error);
}
