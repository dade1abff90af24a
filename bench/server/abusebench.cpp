// Prints how the real quorvi-server holds up when one account or one client does its worst:
//   - another user's read (and write) latency, p50 / p99, idle and while one account runs its
//     whole-vault query, its largest allowed commit of masked writes, and listen streams on a
//     vault it keeps writing to;
//   - resident memory with 2,000 half-sent 1 MiB bodies, and with 3 accounts x 10 listen
//     streams nobody reads while their owners write, against the configured totals;
//   - pipelined /healthz requests answered per second.
// Not a test: nothing here passes or fails.
//
//   abuse_bench [--words N] [--bodies N]
#include "heldstreams.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>

using nlohmann::json;
using namespace quorvi::test;
using Clock = std::chrono::steady_clock;

namespace {

// Size in bytes of the text that makes a seeded word large. The commit budget in fairness is
// worked out from it too, so changing it changes how many masked writes fit in one commit.
constexpr size_t kLargeWordBytes = 900 * 1024;

// The floating-point duration keeps fractions of a millisecond, which a cast to
// std::chrono::milliseconds would cut off.
double millis(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// Takes its own copy because it sorts. The index is q times the sample count, rounded down: 5
// samples at 0.5 give index 2, the median, and 50 at 0.99 give index 49, the slowest. The min
// keeps a q of 1 inside the vector, and an empty set prints as 0.
double percentile(std::vector<double> samples, double q)
{
    if (samples.empty()) {
        return 0;
    }
    std::sort(samples.begin(), samples.end());
    return samples[std::min(samples.size() - 1, size_t(q * double(samples.size())))];
}

// Returns the resource names the server gave the words, in creation order. The masked commits in
// fairness address the words by these names. The first reply that isn't 200 ends the run with an
// exception, because the figures would mean nothing on a partly filled vault.
std::vector<std::string> seedLargeWords(httplib::Client &client, const TestUser &user, int count)
{
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
        json fields = wordFields(user.uid, "large" + std::to_string(i), 1000 + i);
        // Replaces the short translation with one letter repeated, a different letter for each of
        // 26 neighbouring words.
        fields["translation"] = stringValue(std::string(kLargeWordBytes, char('a' + i % 26)));
        const Reply reply = request(client, "POST", kDocuments + "/words", user.idToken, json{{"fields", fields}});
        if (reply.status != 200) {
            throw std::runtime_error("seeding failed: " + reply.raw.substr(0, 300));
        }
        names.push_back(reply.body["name"]);
    }
    return names;
}

// The other user's reads (a word by name, then the duplicate check) and writes over one
// keep-alive connection each, for as long as `load` runs, at least `minimum` of each.
struct Latencies {
    // Milliseconds, with both kinds of read mixed, two samples per pass. Only the calling thread
    // appends here and only the writer thread appends to writes, so neither vector needs a lock.
    std::vector<double> reads;
    std::vector<double> writes;
};

// Runs three threads at once: the load, bob's writer, and the calling thread, which does bob's
// reads and keeps the time. The load must return soon after stop turns true, since the join waits
// for it without limit. It may also return early, as the idle run does, and the measurement still
// lasts the full length.
Latencies whileRunning(const ServerProcess &server, const TestUser &bob, const std::string &bobWord,
                       const std::function<void(const std::atomic<bool> &stop)> &load, Clock::duration length)
{
    std::atomic<bool> stop{false};
    std::thread loader([&] { load(stop); });
    Latencies out;
    std::thread writer([&] {
        auto client = server.client();
        for (int i = 0; !stop; ++i) {
            const auto start = Clock::now();
            request(client, "PATCH", kDocuments + "/words/bob-scratch", bob.idToken,
                    json{{"fields", wordFields(bob.uid, "scratch", i)}});
            out.writes.push_back(millis(Clock::now() - start));
            // The pause keeps bob a light user, with fewer than 50 writes a second, so that what
            // is measured is the other account's load and not his own.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    auto client = server.client();
    const auto end = Clock::now() + length;
    // The deadline is checked between passes only, so a slow pair of reads finishes and is counted
    // even when it runs past the end.
    while (Clock::now() < end) {
        auto start = Clock::now();
        request(client, "GET", "/v1/" + bobWord, bob.idToken);
        out.reads.push_back(millis(Clock::now() - start));
        start = Clock::now();
        request(client, "POST", kDocuments + ":runQuery", bob.idToken, duplicateQuery(bob.uid, {"bob", "bobs"}));
        out.reads.push_back(millis(Clock::now() - start));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Both other threads watch this flag, so it has to be set before the joins. After them nothing
    // else touches the samples or any counters the load kept.
    stop = true;
    loader.join();
    writer.join();
    return out;
}

void printLatencies(const char *what, const Latencies &l)
{
    std::printf("  %-46s read p50 %6.1f  p99 %6.1f ms (%zu)   write p50 %6.1f  p99 %6.1f ms (%zu)\n", what,
                percentile(l.reads, 0.5), percentile(l.reads, 0.99), l.reads.size(), percentile(l.writes, 0.5),
                percentile(l.writes, 0.99), l.writes.size());
}

// Uses one server and one seeded vault for every load, so the idle figures and the loaded ones
// come from the same amount of stored data.
void fairness(int words)
{
    ServerProcess server(QUORVI_SERVER_BINARY, firestoreServerArgs({"--sign-ups-per-address", "100000"}));
    auto client = server.client();
    const TestUser alice = createUser(client, "abuser@example.com");
    const TestUser bob = createUser(client, "bystander@example.com");
    const auto seedStart = Clock::now();
    const auto names = seedLargeWords(client, alice, words);
    const Reply bobs =
        request(client, "POST", kDocuments + "/words", bob.idToken, json{{"fields", wordFields(bob.uid, "bob", 1)}});
    const std::string bobWord = bobs.body["name"];
    std::printf("another user's latency while one account holds %d words of %zu KiB (seeded in %.1f s):\n", words,
                kLargeWordBytes / 1024, std::chrono::duration<double>(Clock::now() - seedStart).count());
    // Applies to each whileRunning call, so the four measurements take at least 32 seconds on top
    // of the seeding.
    constexpr auto kLength = std::chrono::seconds(8);

    printLatencies("idle", whileRunning(
                               server, bob, bobWord, [](const std::atomic<bool> &) {}, kLength));

    // The query that once read every user's words: an equality on the word before the owner.
    json worst = duplicateQuery(alice.uid, {"large0"});
    // A reference into worst, so the swap and the edits below change the query itself.
    auto &filters = worst["structuredQuery"]["where"]["compositeFilter"]["filters"];
    std::swap(filters[0], filters[1]);
    filters[0]["fieldFilter"]["op"] = "EQUAL";
    filters[0]["fieldFilter"]["value"] = stringValue("large0");
    // Without the limit the server can't stop early after a few matches. The same is done to
    // wholeVault below.
    worst["structuredQuery"].erase("limit");
    json wholeVault = duplicateQuery(alice.uid, {});
    wholeVault["structuredQuery"]["where"] = {
        {"fieldFilter", {{"field", {{"fieldPath", "userId"}}}, {"op", "EQUAL"}, {"value", stringValue(alice.uid)}}}};
    wholeVault["structuredQuery"].erase("limit");
    printLatencies("one account querying its whole vault, 2 at once",
                   whileRunning(
                       server, bob, bobWord,
                       [&](const std::atomic<bool> &stop) {
                           // Each of the two threads has its own client and so its own connection,
                           // which is what keeps two queries in flight together. One sends
                           // wholeVault and the other sends worst.
                           std::thread second([&] {
                               auto c = server.client();
                               while (!stop) {
                                   request(c, "POST", kDocuments + ":runQuery", alice.idToken, wholeVault);
                               }
                           });
                           auto c = server.client();
                           while (!stop) {
                               request(c, "POST", kDocuments + ":runQuery", alice.idToken, worst);
                           }
                           // second uses stop and the queries by reference, so it must end before
                           // this lambda returns.
                           second.join();
                       },
                       kLength));

    // The most masked writes to large words a commit may make under the default bound (each
    // word is read and written whole), and the refused larger one, back to back.
    const size_t allowed = (16u << 20) / (2 * (kLargeWordBytes + 512));
    // Builds a commit that sets only mastery. The mask leaves the large translation out of the
    // request, so a small body makes the server handle big documents. round is the value written,
    // so successive commits from one loop differ. Names repeat once count passes the number of
    // words: with 60 words, write 60 goes to the first one again.
    const auto masked = [&](size_t count, int round) {
        json writes = json::array();
        for (size_t i = 0; i < count; ++i) {
            writes.push_back({{"update",
                               {{"name", names[i % names.size()]},
                                {"fields", {{"mastery", {{"integerValue", std::to_string(round)}}}}}}},
                              {"updateMask", {{"fieldPaths", {"mastery"}}}}});
        }
        return json{{"writes", writes}};
    };
    // Each counter is changed by one thread only, committed by the load and refused by its second
    // thread, and both are read after whileRunning has joined them. That is why plain ints are
    // enough.
    int committed = 0;
    int refused = 0;
    printLatencies(("one account committing " + std::to_string(allowed) + " masked writes, 2 at once").c_str(),
                   whileRunning(
                       server, bob, bobWord,
                       [&](const std::atomic<bool> &stop) {
                           std::thread second([&] {
                               auto c = server.client();
                               for (int round = 0; !stop; ++round) {
                                   const Reply r =
                                       request(c, "POST", kDocuments + ":commit", alice.idToken, masked(100, round));
                                   // Counts only status 400, the answer expected for a commit of
                                   // 100 large words; other failures are not added.
                                   refused += r.status == 400;
                               }
                           });
                           auto c = server.client();
                           for (int round = 0; !stop; ++round) {
                               const Reply r =
                                   request(c, "POST", kDocuments + ":commit", alice.idToken, masked(allowed, round));
                               committed += r.status == 200;
                           }
                           second.join();
                       },
                       kLength));
    std::printf("    (%d commits of %zu large words went in; %d of 100 were refused as too big)\n", committed, allowed,
                refused);

    // Ten streams of the account, limited windows among them, while it keeps writing.
    {
        // Declared after server and inside its own block, so the streams are gone before the
        // server object is destroyed. They are opened before whileRunning starts, which keeps
        // their setup out of the latencies.
        HeldStreams streams(server);
        for (int i = 0; i < 10; ++i) {
            streams.open(alice);
        }
        int writes = 0;
        printLatencies("10 listen streams of one account, which writes",
                       whileRunning(
                           server, bob, bobWord,
                           [&](const std::atomic<bool> &stop) {
                               auto c = server.client();
                               for (int round = 0; !stop; ++round) {
                                   request(c, "POST", kDocuments + ":commit", alice.idToken,
                                           masked(std::min<size_t>(allowed, 4), round));
                                   ++writes;
                               }
                           },
                           kLength));
        std::printf("    (%d commits of 4 large words went to %zu streams)\n", writes, streams.held());
    }
}

// Every connection comes from this machine, so the per-address cap is raised to the number of
// bodies plus 64 spare. Otherwise that cap, and not the memory bound, would decide how many are
// held.
void halfSentBodies(int bodies)
{
    ServerProcess server(QUORVI_SERVER_BINARY,
                         firestoreServerArgs({"--connections-per-address", std::to_string(bodies + 64)}));
    raiseDescriptorLimit();
    const long idle = residentKib(server.pid());
    // 16 bytes short of the 1 MiB that Content-Length promises below, so the request stays
    // unfinished and the server has to go on waiting for the rest.
    const std::string body((1u << 20) - 16, 'x');
    const std::string head = "POST /identitytoolkit.googleapis.com/v1/accounts:signUp?key=" + std::string(kTestApiKey) +
                             " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
                             std::to_string(1u << 20) + "\r\n\r\n";
    // Owns the connections until the function returns; dropping one earlier would let the server
    // release its body before memory is read.
    std::vector<std::unique_ptr<RawConnection>> open;
    long peak = idle;
    for (int i = 0; i < bodies; ++i) {
        open.push_back(std::make_unique<RawConnection>(server.host(), server.port()));
        open.back()->send(head);
        open.back()->send(body);
        // Samples after connections 100, 200 and so on, to catch a peak that passes before all the
        // bodies are sent.
        if (i % 100 == 99) {
            peak = std::max(peak, residentKib(server.pid()));
        }
    }
    long held = residentKib(server.pid());
    // Waits for memory to level off: two readings 200 ms apart must differ by less than 512 KiB,
    // and at least five are taken. After 50 readings, about 10 seconds, it goes on with the last
    // value anyway.
    for (int i = 0; i < 50; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const long now = residentKib(server.pid());
        peak = std::max(peak, now);
        const bool settled = std::abs(now - held) < 512 && i >= 4;
        held = now;
        if (settled) {
            break;
        }
    }
    int refused = 0;
    for (auto &c : open) {
        // None of these requests is complete, so most of the interest is in answers that came
        // early. The zero wait skips connections with nothing to read, where waiting on each of
        // 2000 would take very long.
        if (c->readable(std::chrono::milliseconds(0))) {
            const auto answer = c->readResponse(std::chrono::seconds(1));
            refused += answer && answer->status == 503;
        }
    }
    std::printf("%d half-sent 1 MiB bodies (input bound 256 MiB): resident %ld MiB idle, %ld MiB held, peak %ld "
                "MiB; %d answered 503\n",
                bodies, idle / 1024, held / 1024, peak / 1024, refused);
}

// Each owner writes 150 words of 600 KiB, about 263 MiB for all three. Every owner has 10 streams,
// so sending each word to each of them would come to over 2.5 GiB, well above the 256 MiB output
// bound.
void unreadStreams()
{
    ServerProcess server(QUORVI_SERVER_BINARY, firestoreServerArgs({"--sign-ups-per-address", "100000"}));
    raiseDescriptorLimit();
    auto client = server.client();
    std::vector<TestUser> owners;
    for (int i = 0; i < 3; ++i) {
        owners.push_back(createUser(client, "owner" + std::to_string(i) + "@example.com"));
    }
    const long idle = residentKib(server.pid());
    // Streams opened, their first set read, then never read again.
    std::vector<std::unique_ptr<RawConnection>> streams;
    for (const auto &owner : owners) {
        for (int i = 0; i < 10; ++i) {
            auto c = std::make_unique<RawConnection>(server.host(), server.port());
            c->send(rawRequest("POST", kDocuments + ":listen", listenRequest(owner.uid).dump(),
                               {"Authorization: Bearer " + owner.idToken, "Content-Type: application/json"}));
            std::string seen;
            // Searches all the text so far, because the marker may be split between two reads.
            // Waiting for it means the first set has been delivered before the writes begin. An
            // empty read ends the wait, and the stream is kept all the same.
            while (seen.find("\"CURRENT\"") == std::string::npos) {
                const std::string more = c->readSome(std::chrono::seconds(10));
                if (more.empty()) {
                    break;
                }
                seen += more;
            }
            streams.push_back(std::move(c));
        }
    }
    // The baseline is taken with the streams open. From here the sampler thread alone changes
    // peak, and it is read again only after that thread is joined.
    long peak = residentKib(server.pid());
    // Atomic because the three writer threads add to it. It holds bytes of translation text,
    // counted only for writes answered with 200.
    std::atomic<size_t> written{0};
    std::vector<std::thread> writers;
    for (const auto &owner : owners) {
        // owner is copied into the thread, while server and written are shared by reference and
        // outlive it.
        writers.emplace_back([&, owner] {
            auto c = server.client();
            for (int i = 0; i < 150; ++i) {
                json fields = wordFields(owner.uid, "w" + std::to_string(i), i);
                fields["translation"] = stringValue(std::string(600 * 1024, 'x'));
                if (request(c, "POST", kDocuments + "/words", owner.idToken, json{{"fields", fields}}).status == 200) {
                    written += 600 * 1024;
                }
            }
        });
    }
    std::atomic<bool> done{false};
    std::thread sampler([&] {
        while (!done) {
            peak = std::max(peak, residentKib(server.pid()));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    for (auto &w : writers) {
        w.join();
    }
    // Set only after the writers are joined, so sampling covers the whole time of writing.
    done = true;
    sampler.join();
    size_t cut = 0;
    for (auto &c : streams) {
        // Adds one for each stream found closed, without waiting for the others.
        cut += c->closedByServer(std::chrono::milliseconds(0));
    }
    std::printf("30 unread listen streams (3 accounts x 10), owners writing %zu MiB of words (output bound 256 "
                "MiB): resident %ld MiB idle, peak %ld MiB, now %ld MiB; %zu streams cut\n",
                written.load() >> 20, idle / 1024, peak / 1024, residentKib(server.pid()) / 1024, cut);
}

// Sends all the requests before reading any answer, so the figure shows how fast the server works
// through a queue on one connection and not the round-trip time. Each round opens a new
// connection.
void pipelined()
{
    ServerProcess server(QUORVI_SERVER_BINARY, firestoreServerArgs());
    constexpr int kRequests = 2000;
    std::string requests;
    for (int i = 0; i < kRequests; ++i) {
        requests += rawRequest("GET", "/healthz");
    }
    double best = 0;
    for (int round = 0; round < 3; ++round) {
        RawConnection c(server.host(), server.port());
        // The clock starts after connecting and before sending, so the time includes the send but
        // not the setup.
        const auto start = Clock::now();
        c.send(requests);
        int answered = 0;
        while (answered < kRequests) {
            const auto answer = c.readResponse(std::chrono::seconds(10));
            // A missing answer or one that isn't 200 ends the round, and the rate then counts only
            // the answers received up to there.
            if (!answer || answer->status != 200) {
                break;
            }
            ++answered;
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        best = std::max(best, answered / seconds);
        std::printf("%d pipelined GET /healthz on one connection: %d answered in %.3f s (%.0f/s)\n", kRequests,
                    answered, seconds, answered / seconds);
    }
    std::printf("pipelined requests per second, best of 3: %.0f\n", best);
}

} // namespace

int main(int argc, char **argv)
{
    int words = 60;
    int bodies = 2000;
    // Options are read in pairs of flag and value. An unknown flag is skipped together with its
    // value, and a last flag without a value is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--words") == 0) {
            words = std::atoi(argv[i + 1]);
        } else if (std::strcmp(argv[i], "--bodies") == 0) {
            bodies = std::atoi(argv[i + 1]);
        }
    }
    // Each scenario starts its own server, so memory left over from one doesn't show in the next
    // one's idle reading.
    fairness(words);
    halfSentBodies(bodies);
    unreadStreams();
    pipelined();
    return 0;
}
