// The real quorvi-server under a load an open port invites: hundreds of open listen streams,
// a hundred clients trickling requests a byte at a time, and gzip bombs, all at once, while an
// ordinary client signs in, reads a document and asks /healthz. Bounded in count and time.
#include "heldstreams.h"

#include <gtest/gtest.h>

using nlohmann::json;
using namespace quorvi::test;

namespace {

// Fifty users with ten streams each make the 500 streams opened below. Ten is also the most one
// user may hold: an eleventh for users[0] must be answered with 429.
constexpr int kUsers = 50;
constexpr int kStreamsPerUser = 10;
constexpr int kTricklers = 100;
constexpr int kBombs = 3;

TEST(Load, StreamsTricklersAndBombsLeaveTheServerAnsweringWithinBoundedMemory)
{
    const auto started = std::chrono::steady_clock::now();
    ServerProcess server(QUORVI_SERVER_BINARY, firestoreServerArgs({"--listen-keepalive-ms", "1000"}));
    // This process keeps its own end of 500 streams and 100 trickling connections open at once, so
    // the limit is raised before the first of them is opened.
    raiseDescriptorLimit();
    auto client = server.client();
    std::vector<TestUser> users;
    for (int i = 0; i < kUsers; ++i) {
        users.push_back(createUser(client, "load" + std::to_string(i) + "@example.com"));
    }
    const TestUser &reader = users.front();
    const Reply word = request(client, "POST", kDocuments + "/words", reader.idToken,
                               json{{"fields", wordFields(reader.uid, "steady", 1)}});
    ASSERT_EQ(word.status, 200);
    const std::string wordPath = "/v1/" + word.body["name"].get<std::string>();
    // The baseline is read once the users and the document exist, so the growth measured at the
    // end leaves out start-up and sign-up.
    const long idle = residentKib(server.pid());

    // The ordinary client: each check must answer, whatever else is going on.
    const auto checks = [&](const char *when) {
        // A new client per call means the check has to get a fresh connection while the load holds
        // hundreds of others.
        auto own = server.client();
        const auto health = own.Get("/healthz");
        EXPECT_TRUE(health && health->status == 200) << "/healthz " << when;
        EXPECT_EQ(signIn(own, "load1@example.com", "correct horse").status, 200) << "sign-in " << when;
        const Reply read = request(own, "GET", wordPath, reader.idToken);
        EXPECT_EQ(read.status, 200) << "document read " << when;
        EXPECT_EQ(read.body["fields"]["word"], stringValue("steady")) << when;
    };

    HeldStreams streams(server);
    for (int i = 0; i < kUsers * kStreamsPerUser; ++i) {
        // Going round the users by remainder gives streams 0, 50, 100 and so on to users[0], so
        // after 500 each user holds exactly ten.
        ASSERT_EQ(streams.open(users[size_t(i % kUsers)], std::chrono::seconds(10)), 200)
            << "stream " << i << " was not opened";
    }
    EXPECT_EQ(streams.held(), size_t(kUsers * kStreamsPerUser));
    EXPECT_EQ(streams.open(users[0], std::chrono::seconds(10)), 429) << "one stream more than a user may hold";
    checks("with 500 streams open");

    std::vector<std::unique_ptr<RawConnection>> tricklers;
    for (int i = 0; i < kTricklers; ++i) {
        tricklers.push_back(std::make_unique<RawConnection>(server.host(), server.port()));
        // Just the request line is sent, without the blank line that ends the headers, so the
        // request stays unfinished and every later "X" merely lengthens it.
        tricklers.back()->send("POST /v1/projects/quorvi-local/databases/quorvi/documents:runQuery HTTP/1.1\r\n");
    }
    std::atomic<bool> trickling{true};
    std::thread trickler([&] {
        // The flag is read once per round, so the join below can wait for a last pass and its
        // half-second sleep.
        while (trickling) {
            for (auto &c : tricklers) {
                c->send("X");
            }
            std::this_thread::sleep_for(500ms);
        }
    });
    const std::string bomb = gzipBomb(1000);
    std::vector<std::thread> bombers;
    std::atomic<int> refused{0};
    for (int i = 0; i < kBombs; ++i) {
        bombers.emplace_back([&] {
            RawConnection c(server.host(), server.port());
            c.send(rawRequest("POST", "/no/such/path", bomb, {"Content-Encoding: gzip"}));
            const auto answer = c.readResponse(30s);
            // Adds one if an answer came within 30 seconds and was 415. A timeout adds nothing,
            // which leaves the total short of kBombs.
            refused += answer && answer->status == 415;
        });
    }
    long peak = residentKib(server.pid());
    for (int round = 0; round < 5; ++round) {
        checks("with streams, tricklers and bombs");
        peak = std::max(peak, residentKib(server.pid()));
    }
    for (auto &b : bombers) {
        b.join();
    }
    // Read again after the bombers are joined, so memory still held when the last bomb was
    // answered counts towards the peak.
    peak = std::max(peak, residentKib(server.pid()));
    trickling = false;
    trickler.join();

    EXPECT_EQ(refused.load(), kBombs);
    EXPECT_EQ(streams.ended(), 0u) << "streams were dropped under load";
    checks("at the end");
    const long growth = peak - idle;
    std::printf("resident memory: %ld KiB idle, %ld KiB at the peak (%ld KiB for %d streams, %d tricklers, %d bombs)\n",
                idle, peak, growth, kUsers * kStreamsPerUser, kTricklers, kBombs);
    // The limit is 100 MiB above the idle reading, for streams, tricklers and bombs together.
    EXPECT_LT(growth, 100 * 1024) << "memory grew by " << growth << " KiB";
    const auto took = std::chrono::steady_clock::now() - started;
    std::printf("took %.1f s\n", std::chrono::duration<double>(took).count());
}

} // namespace
