// Prints latency figures of the document database as the client uses it, measured against the
// real quorvi-server over loopback HTTP. Not a test: nothing here passes or fails.
//
//   firestore_bench [--words N] [--users N] [--rounds N]
#include "firestoreclient.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>

using nlohmann::json;
using namespace quorvi::test;
using Clock = std::chrono::steady_clock;

namespace {

// The double representation keeps fractions of a millisecond: 1,500 microseconds come back as 1.5,
// not 1.
double millis(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// Sorts its own copy, so the caller's samples keep their order. Each quantile is one real sample,
// taken at index q * n rounded down, with no interpolation: of 500 samples, p50 is index 250 and
// p99 is index 495, the fifth largest.
void report(const char *what, std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    const auto at = [&](double q) { return samples[std::min(samples.size() - 1, size_t(q * double(samples.size())))]; };
    std::printf("%-44s n=%-5zu p50 %8.3f ms   p99 %8.3f ms   max %8.3f ms\n", what, samples.size(), at(0.50), at(0.99),
                samples.back());
}

// Takes the figure from Linux procfs and returns -1 when the status file cannot be read or has no
// VmRSS line, as after the process has gone.
long rssKib(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            // The prefix is six characters long. std::stol skips the blanks after it and stops at
            // the unit, so "VmRSS:   20480 kB" gives 20480.
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

// Adds words in commits of 500 creates each: seeding is set-up, not a figure.
void seed(httplib::Client &client, const TestUser &user, int count, int &serial)
{
    // The inner loop advances done, so the last commit carries what is left: 1,200 words go out as
    // 500, 500 and 200.
    for (int done = 0; done < count;) {
        json writes = json::array();
        for (int i = 0; i < 500 && done < count; ++i, ++done) {
            // All users' words share one collection, so ids come from a counter that the caller
            // keeps across calls. With the defaults the first user gets seed0 to seed9999 and the
            // next starts at seed10000. A repeated id would break the exists:false precondition
            // below and fail the commit.
            const std::string id = "seed" + std::to_string(serial);
            writes.push_back({{"update",
                               {{"name", kRootName + "/words/" + id},
                                {"fields", wordFields(user.uid, "word" + std::to_string(serial), serial)}}},
                              {"currentDocument", {{"exists", false}}}});
            ++serial;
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
    int vaultWords = 10000;
    int users = 100;
    int otherWords = 50;
    int rounds = 500;
    // Arguments are read as flag and value pairs. An unknown flag is skipped together with its
    // value, and a last flag without a value is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        const int value = std::atoi(argv[i + 1]);
        if (flag == "--words") {
            vaultWords = value;
        } else if (flag == "--users") {
            users = value;
        } else if (flag == "--rounds") {
            rounds = value;
        }
    }

    // Every account is made from this one address.
    ServerProcess server(QUORVI_SERVER_BINARY,
                         firestoreServerArgs({"--listen-keepalive-ms", "30000", "--sign-ups-per-address", "1000000"}));
    auto client = server.client();
    std::vector<TestUser> people;
    for (int u = 0; u < users; ++u) {
        people.push_back(createUser(client, "user" + std::to_string(u) + "@example.com"));
    }
    // The reference points into the vector, so it is taken after the last push_back; growing
    // people later could leave it dangling.
    const TestUser &heavy = people.front();
    int serial = 0;
    const auto seedStart = Clock::now();
    // This user must be seeded first, while serial is 0: the vault then holds word0 up to
    // word(vaultWords - 1), the range the duplicate check draws from.
    seed(client, heavy, vaultWords, serial);
    for (int u = 1; u < users; ++u) {
        seed(client, people[size_t(u)], otherWords, serial);
    }
    std::printf("vault: %d words for one user, %d users, %d more words each for the others (seeded in %.1f s)\n",
                vaultWords, users, otherWords, millis(Clock::now() - seedStart) / 1000);
    std::printf("server RSS after seeding: %ld KiB\n", rssKib(server.pid()));

    // The fixed seed makes runs with the same --words and --rounds look up the same sequence of
    // words.
    std::mt19937 random(7);
    std::vector<double> duplicateHit;
    std::vector<double> duplicateMiss;
    for (int i = 0; i < rounds; ++i) {
        const std::string word = "word" + std::to_string(random() % unsigned(vaultWords));
        auto start = Clock::now();
        Reply reply = request(client, "POST", kDocuments + ":runQuery", heavy.idToken,
                              duplicateQuery(heavy.uid, {word, "Word", "WORD"}));
        duplicateHit.push_back(millis(Clock::now() - start));
        // Checked after the sample is stored, so the check adds nothing to the figure. A result
        // without a document means that the query matched nothing, and the time would then belong
        // to a miss.
        if (!reply.body[0].contains("document")) {
            throw std::runtime_error("duplicate check missed a stored word");
        }
        start = Clock::now();
        reply = request(client, "POST", kDocuments + ":runQuery", heavy.idToken,
                        duplicateQuery(heavy.uid, {"absent" + std::to_string(i), "Absent", "ABSENT"}));
        duplicateMiss.push_back(millis(Clock::now() - start));
    }
    report("runQuery duplicate check, word stored", duplicateHit);
    report("runQuery duplicate check, word absent", duplicateMiss);

    std::vector<double> creates;
    std::vector<double> increments;
    // One document serves all rounds, so after the first commit each increment lands on a document
    // that already exists.
    const std::string daily = kRootName + "/dailyStats/" + heavy.uid + "_2025-03-09";
    for (int i = 0; i < rounds; ++i) {
        auto start = Clock::now();
        // The numbers start at 1,000,000, and at 2,000,000 for the live words further down, clear
        // of the seeded ones, which end at 14,949 with the defaults.
        Reply reply = request(client, "POST", kDocuments + "/words", heavy.idToken,
                              json{{"fields", wordFields(heavy.uid, "created" + std::to_string(i), 1000000 + i)}});
        creates.push_back(millis(Clock::now() - start));
        start = Clock::now();
        // In Firestore's write rules the mask limits the update to the three named fields. Without
        // it the update would replace the whole document and drop wordsAdded before the transform
        // adds 1, so the count could not grow. Integers travel as strings in this JSON form.
        reply = request(
            client, "POST", kDocuments + ":commit", heavy.idToken,
            json{{"writes",
                  {{{"update",
                     {{"name", daily},
                      {"fields",
                       {{"userId", stringValue(heavy.uid)},
                        {"date", stringValue("2025-03-09")},
                        {"lastUpdated", {{"integerValue", "1741521600000"}}}}}}},
                    {"updateMask", {{"fieldPaths", {"userId", "date", "lastUpdated"}}}},
                    {"updateTransforms", {{{"fieldPath", "wordsAdded"}, {"increment", {{"integerValue", "1"}}}}}}}}}});
        increments.push_back(millis(Clock::now() - start));
        if (reply.status != 200) {
            throw std::runtime_error("commit failed: " + reply.raw);
        }
    }
    report("words create (POST, durable)", creates);
    report("dailyStats commit with increment (durable)", increments);

    // Listen: one stream on the heavy user's whole vault, ordered by createdAt.
    const auto listenStart = Clock::now();
    ListenClient listen(server, heavy.idToken, listenRequest(heavy.uid));
    int initial = 0;
    // The 120 seconds apply to each event, not to the whole snapshot. The vault now also holds the
    // words from the create rounds, 10,500 in all with the defaults.
    while (auto line = listen.nextEvent(std::chrono::seconds(120))) {
        if (line->message.contains("documentChange")) {
            ++initial;
        } else if (line->message["targetChange"].value("targetChangeType", "") == "CURRENT") {
            break;
        }
    }
    // Takes the event after CURRENT off the stream, so that the delivery rounds do not start with
    // it. The wait for it counts in the time printed next.
    listen.nextEvent();
    std::printf("listen initial snapshot: %d documents in %.1f ms\n", initial, millis(Clock::now() - listenStart));

    std::vector<double> deliveries;
    int early = 0;
    // Each round waits for its own line before the next write, so deliveries do not queue up
    // behind one another.
    for (int i = 0; i < rounds; ++i) {
        const Reply reply = request(client, "POST", kDocuments + "/words", heavy.idToken,
                                    json{{"fields", wordFields(heavy.uid, "live" + std::to_string(i), 2000000 + i)}});
        const auto acknowledged = Clock::now();
        const std::string name = reply.body["name"];
        while (true) {
            const auto line = listen.nextEvent();
            if (!line) {
                throw std::runtime_error("listen delivery never arrived");
            }
            // Matching by document name skips lines that belong to something else. The key is
            // tested first, so the nested lookups run only on messages that have it.
            if (line->message.contains("documentChange") &&
                line->message["documentChange"]["document"]["name"] == name) {
                // The stream is fed before the write is answered, so the line can be there first.
                if (line->arrived < acknowledged) {
                    ++early;
                }
                // Uses the line's own arrival stamp. Reading the clock here would add the time
                // this thread took to ask for the line, and an early line could not be told from a
                // late one.
                deliveries.push_back(std::max(0.0, millis(line->arrived - acknowledged)));
                listen.nextEvent(); // its marker
                break;
            }
        }
    }
    report("listen delivery, acknowledgement -> line", deliveries);
    std::printf("  (%d of %d lines had arrived before the acknowledgement; counted as 0)\n", early, rounds);
    std::printf("server RSS at the end: %ld KiB\n", rssKib(server.pid()));
    return 0;
}
