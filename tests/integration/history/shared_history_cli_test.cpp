// `ferrodex` with its history shared in PostgreSQL (a private cluster) and
// a real sshd whose lshw is a stand-in: two consoles refreshing at once see
// each other's scans of the same host, and a connection killed during a
// refresh costs nothing that `history push` does not bring back.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>

#include "tests/integration/scan/peer_console.h"
#include "tests/support/peer_process.h"
#include "tests/support/peer_required.h"
#include "tests/support/postgres_peer.h"
#include "tests/support/sshd_peer.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_helpers.h"
#include "tests/support/test_server.h"

namespace {

RunResult Ferrodex(const std::string& args, const std::string& input = "") { return RunFerrodexLine(args, input); }

using Result = RunResult;

class SharedHistoryCliTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const std::string why = ServerUnavailable(EServerKind::StockSshd); !why.empty()) FDX_PEER_MISSING() << why;
        if (const std::string why = CPostgresPeer::Unavailable(); !why.empty()) FDX_PEER_MISSING() << why;
        pg = std::make_unique<CPostgresPeer>();
        ASSERT_TRUE(pg->running()) << pg->why();
        shared = " --history " + pg->Url();
        WriteFakeLshw(dir.file("lshw"), LshwSample("root.xml"));
        server = StartServer({EServerKind::StockSshd, true, {{dir.file("lshw"), "/usr/bin/lshw"}}, {}});
        ASSERT_TRUE(server->running()) << server->logText();
        for (const char* name : {"a", "b", "c"}) AddConsole(name);
    }

    void AddConsole(const std::string& name)
    {
        ASSERT_TRUE(AddPeerHost(Console(name), "Lab", "127.0.0.1", server->port()));
    }
    std::string Console(const std::string& name) const { return "--console " + dir.file(name + ".fdx"); }
    Result Refresh(const std::string& name, const std::string& options)
    {
        return Ferrodex(Console(name) + options + " refresh --password-stdin", PasswordLines());
    }

    TempRegistry registry;
    TempDir dir;
    std::unique_ptr<CPostgresPeer> pg;
    std::unique_ptr<CTestServer> server;
    std::string shared;
};

TEST_F(SharedHistoryCliTest, AnswersAsTheFileDoesAndTwoConsolesSeeEachOthersScans)
{
    // Console a alone: two pictures, in its file and in the shared history
    // (which answers as the file does: tests/history).
    Result first = Refresh("a", shared);
    ASSERT_EQ(first.status, 0) << first.err << server->logText();
    WriteFakeLshw(dir.file("lshw"), LshwSample("user.xml"));
    ASSERT_EQ(Refresh("a", shared).status, 0);

    // Consoles a and b at once; a's picture folds, b's is its own entry.
    auto a = std::async(std::launch::async, [&] { return Refresh("a", shared); });
    auto b = std::async(std::launch::async, [&] { return Refresh("b", shared); });
    const Result doneA = a.get();
    const Result doneB = b.get();
    ASSERT_EQ(doneA.status, 0) << doneA.err;
    ASSERT_EQ(doneB.status, 0) << doneB.err;
    EXPECT_EQ(doneA.err.find("did not reach"), std::string::npos) << doneA.err;

    // b lists a's scans too; c, which never scanned the host, all of them.
    const Result seenByB = Ferrodex(Console("b") + shared + " history Lab/127.0.0.1 --json");
    EXPECT_EQ(CountOccurrences(seenByB.out, "\"id\""), 3u) << seenByB.out;
    EXPECT_EQ(CountOccurrences(Ferrodex(Console("b") + " history Lab/127.0.0.1 --json").out, "\"id\""), 1u)
        << "its own file";
    EXPECT_EQ(CountOccurrences(Ferrodex(Console("c") + shared + " history Lab/127.0.0.1 --json").out, "\"id\""), 3u);
    const Result diffByB = Ferrodex(Console("b") + shared + " diff Lab/127.0.0.1 --from 1");
    EXPECT_EQ(diffByB.status, 1) << "a's first picture against the last: " << diffByB.out << diffByB.err;
    // c holds no picture: the team's latest one answers its search, as a's
    // own file answers a's.
    EXPECT_EQ(Ferrodex(Console("c") + " find class=processor").status, 1) << "its own file holds no picture";
    const Result foundByC = Ferrodex(Console("c") + shared + " find --from-history class=processor");
    EXPECT_EQ(foundByC.status, 0) << foundByC.err;
    EXPECT_NE(foundByC.out.find("Lab/127.0.0.1  core/cpu"), std::string::npos) << foundByC.out;
    EXPECT_EQ(Ferrodex(Console("a") + " find --from-history class=processor").out, foundByC.out);
    EXPECT_EQ(Ferrodex(Console("c") + shared + " find --from-history class=tape").status, 1);

    // The setting chooses the same; a password is refused and never repeated.
    const Result set = Ferrodex(" config set HistoryDatabase " + pg->Url());
    ASSERT_EQ(set.status, 0) << set.err;
    EXPECT_EQ(CountOccurrences(Ferrodex(Console("b") + " history Lab/127.0.0.1 --json").out, "\"id\""), 3u);
    const std::string secret = "postgresql://ferrodex:pw-Xyzzy@localhost/ferrodex";
    const Result refusedSetting = Ferrodex(" config set HistoryDatabase " + secret);
    EXPECT_EQ(refusedSetting.status, 2);
    const Result refusedOption = Ferrodex(Console("b") + " --history " + secret + " history Lab/127.0.0.1");
    EXPECT_EQ(refusedOption.status, 2);
    for (const Result& refused : {refusedSetting, refusedOption}) {
        EXPECT_NE(refused.err.find("~/.pgpass"), std::string::npos) << refused.err;
        EXPECT_EQ(refused.err.find("Xyzzy"), std::string::npos) << refused.err;
    }
}

TEST_F(SharedHistoryCliTest, AConnectionKilledDuringARefreshLosesNothingThatPushDoesNotSend)
{
    const peer::CTempFolder gates("fdx-gate");
    const std::string gate = gates.path() + "/go";
    WriteFakeLshw(dir.file("lshw"), LshwSample("root.xml"), gate);
    auto refresh = std::async(std::launch::async, [&] { return Refresh("a", shared); });
    // The refresh connects before it scans; its connection goes while lshw waits.
    std::string connected;
    ASSERT_TRUE(WaitUntil(
        [&] {
            return pg->Sql("SELECT count(*) FROM pg_stat_activity WHERE application_name = 'ferrodex'", &connected) &&
                   connected == "1";
        },
        std::chrono::seconds(30)))
        << "the refresh never connected";
    ASSERT_TRUE(pg->Sql("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE application_name = 'ferrodex'"));
    std::ofstream(gate) << "go";
    const Result done = refresh.get();
    EXPECT_EQ(done.status, 0) << done.err;
    EXPECT_NE(done.err.find("The scan of Lab/127.0.0.1 did not reach the history"), std::string::npos) << done.err;
    EXPECT_NE(done.err.find("history push"), std::string::npos) << done.err;

    // The console file and the file beside it hold the scan; the shared history does not.
    const Result shown = Ferrodex(Console("a") + " tree Lab/127.0.0.1 --login x");
    EXPECT_NE(shown.out.find("core"), std::string::npos) << shown.out << shown.err;
    EXPECT_EQ(CountOccurrences(Ferrodex(Console("a") + " history Lab/127.0.0.1 --json").out, "\"id\""), 1u);
    EXPECT_EQ(CountOccurrences(Ferrodex(Console("a") + shared + " history Lab/127.0.0.1 --json").out, "\"id\""), 0u);

    const Result pushed = Ferrodex(Console("a") + shared + " history push");
    ASSERT_EQ(pushed.status, 0) << pushed.err;
    EXPECT_EQ(pushed.out.rfind("1 scan sent to ", 0), 0u) << pushed.out;
    const Result again = Ferrodex(Console("a") + shared + " history push");
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_NE(again.out.find("0 scans sent to "), std::string::npos) << again.out;
    EXPECT_NE(again.out.find(", 1 there already"), std::string::npos) << again.out;
    for (const std::string& where : {std::string(), shared}) {
        const Result listed = Ferrodex(Console("a") + where + " history Lab/127.0.0.1 --json");
        EXPECT_EQ(CountOccurrences(listed.out, "\"id\""), 1u) << listed.out;
    }
}

}  // namespace
