// Prints what open listen streams cost the real quorvi-server, measured over loopback:
//   - how many streams it holds with /healthz still answering at p99 under 50 ms,
//   - its resident memory per open stream,
//   - how long a write waits while a 10,000-word listen snapshot is being read.
// Not a test: nothing here passes or fails.
//
//   listen_load_bench [--max-streams N] [--words N] [--streams off]
#include "heldstreams.h"

#include <algorithm>
#include <cstdio>

using nlohmann::json;
using namespace quorvi::test;
using Clock = std::chrono::steady_clock;

namespace {

double millis(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// Works on a copy, so one sample set can be asked for several quantiles. The index is capped at
// the last element, which makes q = 1.0 the maximum. With 100 samples 0.99 gives index 99, so p99
// and maximum are then the same sample.
double percentile(std::vector<double> samples, double q)
{
    std::sort(samples.begin(), samples.end());
    return samples[std::min(samples.size() - 1, size_t(q * double(samples.size())))];
}

// /healthz latencies over one keep-alive connection.
std::vector<double> healthz(const ServerProcess &server, int count)
{
    auto client = server.client();
    std::vector<double> samples;
    for (int i = 0; i < count; ++i) {
        const auto start = Clock::now();
        const auto res = client.Get("/healthz");
        samples.push_back(millis(Clock::now() - start));
        if (!res || res->status != 200) {
            // A failed request counts as a huge latency instead of being dropped, so failures show
            // up in the percentiles. Of 500 samples p99 is index 495, so five failures are enough
            // to push it over the 50 ms limit.
            samples.back() = 1e9;
        }
    }
    return samples;
}

// Ids come from done alone and start at seed0 on each call, so this can run once per server: a
// second call would repeat ids and fail the exists:false precondition.
void seed(httplib::Client &client, const TestUser &user, int count)
{
    for (int done = 0; done < count;) {
        json writes = json::array();
        for (int i = 0; i < 500 && done < count; ++i, ++done) {
            writes.push_back({{"update",
                               {{"name", kRootName + "/words/seed" + std::to_string(done)},
                                {"fields", wordFields(user.uid, "word" + std::to_string(done), done)}}},
                              {"currentDocument", {{"exists", false}}}});
        }
        const Reply reply = request(client, "POST", kDocuments + ":commit", user.idToken, json{{"writes", writes}});
        if (reply.status != 200) {
            throw std::runtime_error("seeding failed: " + reply.raw.substr(0, 300));
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    int maxStreams = 4000;
    int vaultWords = 10000;
    bool streamsPart = true;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--max-streams") {
            maxStreams = std::atoi(argv[i + 1]);
        } else if (flag == "--words") {
            vaultWords = std::atoi(argv[i + 1]);
        } else if (flag == "--streams") {
            // Only the exact value "off" skips the stream part; the snapshot part further down
            // runs either way.
            streamsPart = std::string(argv[i + 1]) != "off";
        }
    }
    // Comes before any stream is opened, because each connection held by this process takes up a
    // file descriptor.
    raiseDescriptorLimit();

    // Streams held, and /healthz beside them.
    if (streamsPart) {
        // Every stream comes from this one address and needs accounts of its own: the limits meant
        // for clients on a network are raised.
        ServerProcess server(
            QUORVI_SERVER_BINARY,
            firestoreServerArgs({"--listen-keepalive-ms", "30000", "--sign-ups-per-address", "1000000",
                                 "--listen-streams", "1000000", "--connections-per-address", "1000000"}));
        auto client = server.client();
        const int perUser = 10;
        std::vector<TestUser> users;
        // Rounds up so that the last, partly filled user exists too: 4,000 streams need 400 users,
        // 255 need 26. That keeps the index held / perUser inside the vector in the loop below.
        for (int i = 0; i < (maxStreams + perUser - 1) / perUser; ++i) {
            users.push_back(createUser(client, "bench" + std::to_string(i) + "@example.com"));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        // Read after all accounts exist, so that their memory is part of the baseline and is not
        // charged to the streams.
        const long baseRss = residentKib(server.pid());
        auto samples = healthz(server, 500);
        std::printf("open streams   /healthz p50   p99       server RSS   RSS per stream\n");
        std::printf("%12d   %8.2f ms  %8.2f ms %8ld KiB\n", 0, percentile(samples, 0.5), percentile(samples, 0.99),
                    baseRss);
        // Declared after the server, so it is destroyed first and the streams go before the
        // process they are connected to.
        HeldStreams streams(server);
        int held = 0;
        int bestUnder50 = 0;
        double rssPerStream = 0;
        // The steps add up: streams from one step stay in place for the next, and only the
        // difference is opened. A limit between two steps stops at the lower one, so --max-streams
        // 1200 ends at 1,000.
        for (int target : {250, 500, 1000, 1500, 2000, 3000, 4000, 6000, 8000}) {
            if (target > maxStreams) {
                break;
            }
            bool failed = false;
            while (held < target) {
                // Ten streams in a row go to the same user: streams 0 to 9 to user 0, stream 250
                // to user 25.
                if (streams.open(users[size_t(held / perUser)]) != 200) {
                    // The break leaves only the inner loop, so this flag carries the stop to the
                    // outer one. held does not count the refused stream, hence held + 1 in the
                    // message.
                    failed = true;
                    break;
                }
                ++held;
            }
            if (failed) {
                std::printf("stopped: stream %d was refused or timed out\n", held + 1);
                break;
            }
            samples = healthz(server, 500);
            const long rss = residentKib(server.pid());
            // Growth over the baseline, spread over all open streams: 60,000 KiB against 20,000
            // KiB at 1,000 streams gives 40 KiB each.
            const double perStream = double(rss - baseRss) / held;
            const double p99 = percentile(samples, 0.99);
            std::printf("%12d   %8.2f ms  %8.2f ms %8ld KiB   %6.1f KiB\n", held, percentile(samples, 0.5), p99, rss,
                        perStream);
            // Both results come from the last step that passed, not from a point in between:
            // passing at 1,000 and missing at 1,500 reports 1,000. If the first step misses, both
            // stay 0.
            if (p99 < 50.0) {
                bestUnder50 = held;
                rssPerStream = perStream;
            } else {
                break;
            }
        }
        std::printf("held with /healthz p99 under 50 ms: %d open listen streams (%zu still open, %zu ended)\n",
                    bestUnder50, streams.held(), streams.ended());
        std::printf("resident memory per open stream: %.1f KiB\n", rssPerStream);
    }

    // A write beside a large listen snapshot.
    {
        // A separate process: the first server's scope has ended, so its streams and memory have
        // no part in these figures.
        ServerProcess server(QUORVI_SERVER_BINARY, firestoreServerArgs({"--listen-keepalive-ms", "30000"}));
        auto client = server.client();
        const TestUser heavy = createUser(client, "heavy@example.com");
        seed(client, heavy, vaultWords);
        int serial = 0;
        // Shared by both measurements, so they time the same request. serial runs on across them,
        // which gives each write its own word, and the client is a parameter because each round
        // writes over a new one.
        const auto write = [&](httplib::Client &c) {
            const auto start = Clock::now();
            const Reply reply =
                request(c, "POST", kDocuments + "/words", heavy.idToken,
                        json{{"fields", wordFields(heavy.uid, "w" + std::to_string(serial), 1000000 + serial)}});
            ++serial;
            if (reply.status != 200) {
                throw std::runtime_error("write failed: " + reply.raw);
            }
            return millis(Clock::now() - start);
        };
        std::vector<double> alone;
        for (int i = 0; i < 100; ++i) {
            alone.push_back(write(client));
        }
        std::vector<double> during;
        std::vector<double> snapshots;
        for (int round = 0; round < 5; ++round) {
            std::atomic<bool> current{false};
            // Taken before the thread starts, so the snapshot time includes connecting and sending
            // the request.
            const auto opened = Clock::now();
            // Read raw, so the bench's own parsing takes no processor time from the server.
            std::thread listener([&] {
                RawConnection listen(server.host(), server.port());
                listen.send(rawRequest("POST", kDocuments + ":listen", listenRequest(heavy.uid).dump(),
                                       {"Authorization: Bearer " + heavy.idToken, "Content-Type: application/json"}));
                std::string tail;
                while (tail.find("\"CURRENT\"") == std::string::npos) {
                    const std::string more = listen.readSome(std::chrono::seconds(120));
                    // An empty read ends the wait as well; otherwise current would stay false and
                    // the writer loop below would go on without end.
                    if (more.empty()) {
                        break;
                    }
                    // Keeps the last 64 bytes in front of the new data, so a marker split between
                    // two reads, such as "CURR and ENT", is still found, while the buffer does not
                    // grow with the snapshot.
                    tail = tail.substr(tail.size() > 64 ? tail.size() - 64 : 0) + more;
                }
                // Stored before current is set. The main thread reads snapshots only after join,
                // so the vector needs no lock; current is atomic because both threads use it while
                // running.
                snapshots.push_back(millis(Clock::now() - opened));
                current = true;
            });
            auto writer = server.client();
            // Writes go out back to back until the flag is set, so the sample count depends on how
            // long the snapshots take, and the last write of a round may finish after its
            // snapshot.
            while (!current) {
                during.push_back(write(writer));
            }
            // The listener uses this round's locals by reference, so it has to finish before they
            // go out of scope.
            listener.join();
        }
        std::printf("\nlisten snapshot of a %d-word vault (plus the words written meanwhile): p50 %.1f ms until "
                    "CURRENT (5 rounds)\n",
                    vaultWords, percentile(snapshots, 0.5));
        std::printf("a write alone:                 p50 %7.2f ms   p99 %7.2f ms   max %7.2f ms   (n=%zu)\n",
                    percentile(alone, 0.5), percentile(alone, 0.99), percentile(alone, 1.0), alone.size());
        std::printf("a write while a snapshot reads: p50 %7.2f ms   p99 %7.2f ms   max %7.2f ms   (n=%zu)\n",
                    percentile(during, 0.5), percentile(during, 0.99), percentile(during, 1.0), during.size());
        // Floored at 0 for runs where the writes beside the snapshot came out faster: 12.0 ms
        // against 3.5 ms prints 8.50, the reverse prints 0.00.
        std::printf("extra wait of a write beside the snapshot (p99 during - p99 alone): %.2f ms\n",
                    std::max(0.0, percentile(during, 0.99) - percentile(alone, 0.99)));
    }
    return 0;
}
