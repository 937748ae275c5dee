// The shared scan history against a private PostgreSQL cluster: the schema
// made and migrated by Ferrodex, the same answers as the SQLite file, many
// writers at once, and the consoles of a team seeing each other's scans of
// one host. Locations with passwords are refused without a server. (A
// connection killed during a refresh is proven end to end, through
// `ferrodex`, in tests/integration/history.)
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "history/history_store.h"
#include "history/pg_history_store.h"
#include "tests/support/peer_process.h"
#include "tests/support/peer_required.h"
#include "tests/support/postgres_peer.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_helpers.h"

namespace {

ScanRecord Scan(const std::string& key, const std::string& xml, std::int64_t when, int port = 22)
{
    return ScanRecord{"Lab/a", "127.0.0.1", port, "root", xml, when, key};
}

TEST(SharedHistoryLocationTest, TellsLocationsApartAndRefusesPasswordsWithoutRepeatingThem)
{
    EXPECT_TRUE(IsSharedHistoryLocation("postgresql://fdx@db.example:5433/inventory"));
    EXPECT_TRUE(IsSharedHistoryLocation("postgres://db.example/inventory"));
    EXPECT_TRUE(IsSharedHistoryLocation("host=db.example dbname=inventory"));
    EXPECT_TRUE(IsSharedHistoryLocation(" dbname = inventory"));
    EXPECT_FALSE(IsSharedHistoryLocation("/srv/lab.history.db"));
    EXPECT_FALSE(IsSharedHistoryLocation("lab.history.db"));
    EXPECT_FALSE(IsSharedHistoryLocation("weird=name.db")) << "no libpq keyword: a file";
    EXPECT_FALSE(IsSharedHistoryLocation(""));

    for (const std::string location : {"postgresql://fdx:s3cret-pw@db.example/inventory",
                                       "postgresql://fdx@db.example/inventory?password=s3cret-pw",
                                       "host=db.example password=s3cret-pw dbname=inventory"}) {
        const std::string refusal = CheckSharedHistoryLocation(location);
        EXPECT_NE(refusal.find("~/.pgpass"), std::string::npos) << refusal;
        EXPECT_EQ(refusal.find("s3cret"), std::string::npos) << refusal;
        std::string error;
        EXPECT_FALSE(OpenHistoryStore(location, true, 5, error));
        EXPECT_EQ(error.find("s3cret"), std::string::npos) << error;
    }
    {
        const CScopedEnv password("PGPASSWORD", "s3cret-pw");
        std::string error;
        EXPECT_FALSE(OpenHistoryStore("host=/nowhere dbname=inventory", true, 5, error));
        EXPECT_EQ(error.rfind("PGPASSWORD is set", 0), 0u) << error;
    }
    EXPECT_EQ(CheckSharedHistoryLocation("host=a dbname='unterminated s3cret"),
              "the history database location is no valid PostgreSQL URL or connection string");
    EXPECT_EQ(CheckSharedHistoryLocation("postgresql://fdx@db.example:5433/inventory?sslmode=verify-full"), "");
    EXPECT_EQ(DescribeSharedHistory("postgresql://fdx@db.example:5433/inventory?sslmode=verify-full"),
              "db.example:5433/inventory");
    EXPECT_EQ(DescribeSharedHistory("dbname=inventory"), "localhost:5432/inventory");
}

TEST(SharedHistoryLocationTest, AServerThatIsNotThereFailsNamingHostAndPort)
{
    const CHeldPort held;
    const int port = held.port();
    ASSERT_NE(port, 0);
    std::string error;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(OpenHistoryStore("host=127.0.0.1 port=" + std::to_string(port) + " dbname=fdx", true, 3, error));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4)) << "within the connect limit";
    EXPECT_NE(error.find("127.0.0.1:" + std::to_string(port)), std::string::npos) << error;
}

class SharedHistoryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const std::string why = CPostgresPeer::Unavailable(); !why.empty()) FDX_PEER_MISSING() << why;
        pg = std::make_unique<CPostgresPeer>();
        ASSERT_TRUE(pg->running()) << pg->why();
    }
    std::unique_ptr<CHistoryStore> Open(const std::string& location)
    {
        std::string error;
        auto store = OpenHistoryStore(location, true, 10, error);
        EXPECT_TRUE(store) << error;
        return store;
    }
    std::string Query(const std::string& sql, const std::string& database = "ferrodex")
    {
        std::string out;
        EXPECT_TRUE(pg->Sql(sql, &out, database)) << sql;
        return out;
    }

    std::unique_ptr<CPostgresPeer> pg;
    TempDir dir;
};

TEST_F(SharedHistoryTest, TheSchemaIsMadeMigratedFromAnOlderVersionAndANewerOneIsRefused)
{
    ASSERT_TRUE(Open(pg->Url()));
    EXPECT_EQ(Query("SELECT version FROM ferrodex_schema"), std::to_string(kSharedHistorySchemaVersion));
    ASSERT_TRUE(Open(pg->Location())) << "opening again changes nothing";
    EXPECT_EQ(Query("SELECT count(*) FROM ferrodex_schema"), "1");

    // A database at version 0 made by hand (the version table, no scans table).
    ASSERT_TRUE(pg->Sql("CREATE DATABASE older", nullptr, "postgres"));
    ASSERT_TRUE(pg->Sql("CREATE TABLE ferrodex_schema(version integer NOT NULL); INSERT INTO ferrodex_schema VALUES (0)",
                        nullptr, "older"));
    auto older = Open(pg->Location("older"));
    ASSERT_TRUE(older);
    std::string error;
    ASSERT_TRUE(older->Record(Scan("c.h", "<x/>", 100), 5, error)) << error;
    EXPECT_EQ(Query("SELECT version FROM ferrodex_schema", "older"), "1");

    ASSERT_TRUE(pg->Sql("UPDATE ferrodex_schema SET version = 7"));
    EXPECT_FALSE(OpenHistoryStore(pg->Location(), true, 10, error));
    const std::string where = DescribeSharedHistory(pg->Location());
    EXPECT_EQ(error, "the history database " + where + " has schema version 7; this Ferrodex reads up to 1");
}

// One script of scans, played into an SQLite file and into PostgreSQL: the
// entries, their XML, pruning and taking entries of another history come
// out the same.
TEST_F(SharedHistoryTest, GivesTheSameAnswersAsTheSqliteFile)
{
    const std::string file = dir.file("lab.history.db");
    auto lite = Open(file);
    auto shared = Open(pg->Location());
    ASSERT_TRUE(lite && shared);
    const std::string root = ReadWholeFile(SourceDir() + "/tests/data/lshw/root.xml");
    const std::string user = ReadWholeFile(SourceDir() + "/tests/data/lshw/user.xml");
    ASSERT_FALSE(root.empty() || user.empty());
    const std::vector<ScanRecord> script = {
        Scan("c.a", root, 100), Scan("c.a", root, 200),  Scan("c.a", user, 300), Scan("c.b", user, 310),
        Scan("Lab/a", root, 50), Scan("c.a", root, 400), Scan("c.a", user, 350),  // late: before the newer one
    };
    for (CHistoryStore* store : {lite.get(), shared.get()}) {
        std::string error;
        for (const ScanRecord& scan : script) ASSERT_TRUE(store->Record(scan, 10, error)) << error;
    }
    std::string error;
    auto same = [&](const std::vector<ScanEntry>& a, const std::vector<ScanEntry>& b) {
        ASSERT_EQ(a.size(), b.size());
        for (std::size_t i = 0; i < a.size(); ++i) {
            EXPECT_EQ(a[i].id, b[i].id);
            EXPECT_EQ(a[i].host, b[i].host);
            EXPECT_EQ(a[i].address + ":" + std::to_string(a[i].port) + " " + a[i].login,
                      b[i].address + ":" + std::to_string(b[i].port) + " " + b[i].login);
            EXPECT_EQ(a[i].firstSeen, b[i].firstSeen);
            EXPECT_EQ(a[i].lastSeen, b[i].lastSeen);
            EXPECT_EQ(a[i].size, b[i].size);
        }
    };
    const std::vector<ScanEntry> listed = lite->List("c.a", error);
    ASSERT_EQ(listed.size(), 5u) << "the path's row adopted, one fold, a late scan in its place";
    same(listed, shared->List("c.a", error));
    EXPECT_EQ(lite->Keys(error), shared->Keys(error));
    EXPECT_EQ(lite->HoldsPathKeys(error), shared->HoldsPathKeys(error));
    EXPECT_EQ(lite->LastSeenOther("c.a", ContentHash(root), error),
              shared->LastSeenOther("c.a", ContentHash(root), error));
    EXPECT_EQ(shared->Get("c.a", listed[2].id, error)->xml, user) << "the XML as it went in";

    // An entry of another history, taken twice: once.
    ScanEntry entry = *lite->Get("c.a", listed[0].id, error);
    entry.firstSeen = 10;
    for (CHistoryStore* store : {lite.get(), shared.get()}) {
        bool added = true;
        ASSERT_TRUE(store->Merge("c.z", entry, added, error)) << error;
        EXPECT_TRUE(added);
        ASSERT_TRUE(store->Merge("c.z", entry, added, error)) << error;
        EXPECT_FALSE(added);
        std::int64_t removed = 0;
        ASSERT_TRUE(store->Prune(1, "", removed, error)) << error;
        EXPECT_EQ(removed, 4);
    }
    same(lite->List("c.a", error), shared->List("c.a", error));
    same(lite->List("c.z", error), shared->List("c.z", error));
}

TEST_F(SharedHistoryTest, WritersAtOnceLoseNothing)
{
    constexpr int kWriters = 4;
    constexpr int kScans = 25;
    std::vector<std::thread> writers;
    std::vector<std::string> errors(kWriters);
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&, w] {
            std::string error;
            auto store = OpenHistoryStore(pg->Location(), true, 10, error);
            for (int i = 0; store && i < kScans && error.empty(); ++i) {
                // Two keys every writer shares, with keep pruning the same rows.
                const std::string xml = "<x>" + std::to_string(w) + "." + std::to_string(i) + "</x>";
                store->Record(Scan(i % 2 ? "c.odd" : "c.even", xml, 1000 + i * kWriters + w), 1000, error);
            }
            errors[w] = store ? error : "not opened: " + error;
        });
    }
    for (std::thread& writer : writers) writer.join();
    for (const std::string& error : errors) EXPECT_EQ(error, "");
    EXPECT_EQ(Query("SELECT count(*) FROM ferrodex_scans"), std::to_string(kWriters * kScans));
    EXPECT_EQ(Query("SELECT count(DISTINCT last_seen) FROM ferrodex_scans"), std::to_string(kWriters * kScans));
}

// Console c1 scanned the host; c2 holds a host of the same path, address
// and port; c3's host has another port.
TEST_F(SharedHistoryTest, AConsoleSeesAnotherConsolesScansOfTheSameHost)
{
    auto store = Open(pg->Location());
    ASSERT_TRUE(store);
    std::string error;
    ASSERT_TRUE(store->Record(Scan("c1.h", "<x>1</x>", 100), 5, error)) << error;
    ASSERT_TRUE(store->Record(Scan("c1.h", "<x>2</x>", 200), 5, error)) << error;
    HistoryHost asked{"c2.h", "Lab/a", "127.0.0.1", 22, ""};
    std::vector<ScanEntry> seen = store->ListOf(asked, error);
    ASSERT_EQ(seen.size(), 2u) << error;
    EXPECT_EQ(store->GetOf(asked, seen[1].id, error)->xml, "<x>2</x>");

    // Once c2 scanned with a login of its own, scans taken with another stay apart.
    ASSERT_TRUE(store->Record(ScanRecord{"Lab/a", "127.0.0.1", 22, "operator", "<x>3</x>", 300, "c2.h"}, 5, error));
    EXPECT_EQ(store->ListOf(asked, error).size(), 1u);
    asked.login = "root";
    EXPECT_EQ(store->ListOf(asked, error).size(), 3u) << "its own and the root ones";

    EXPECT_TRUE(store->ListOf({"c3.h", "Lab/a", "127.0.0.1", 2222, ""}, error).empty());
    EXPECT_TRUE(store->ListOf({"c3.h", "Lab/b", "127.0.0.1", 22, ""}, error).empty());
    EXPECT_FALSE(store->GetOf({"c3.h", "Lab/a", "127.0.0.1", 2222, ""}, seen[0].id, error));
    EXPECT_EQ(store->List("c1.h", error).size(), 2u) << "its key alone";
}

}  // namespace
