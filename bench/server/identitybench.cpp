// Prints identity service figures measured against the real server:
//   identity_bench [--ops N --mem KIB] [--signins N]
// Without --ops/--mem the server runs with its default argon2id cost.
#include "identityclient.h"
#include "serverprocess.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

using namespace quorvi::test;
using Clock = std::chrono::steady_clock;

namespace {

// Converts to a floating-point count, so operations shorter than a millisecond don't print as 0.
double ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// Works on a copy, so sorting leaves the caller's samples in order. The index is rounded down: 40
// samples give index 20 for p50 and 39 for p99, so with this few samples p99 is simply the slowest
// one.
void printPercentiles(const char *name, std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    const auto at = [&samples](double q) {
        return samples[std::min(samples.size() - 1, static_cast<std::size_t>(q * static_cast<double>(samples.size())))];
    };
    std::printf("%-34s n=%-5zu p50 %8.2f ms   p99 %8.2f ms\n", name, samples.size(), at(0.50), at(0.99));
}

// Finds the line that starts with field and returns what follows the blanks after it, so "VmRSS:\t
// 5120 kB" gives "5120 kB". Pass the colon as well, or a longer name with the same start could
// match. Gives "?" when the file can't be read or has no such line.
std::string statusField(pid_t pid, const char *field)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(field, 0) == 0)
            return line.substr(line.find_first_not_of(" \t", std::string(field).size()));
    }
    return "?";
}

} // namespace

int main(int argc, char **argv)
{
    std::vector<std::string> args = {"--api-key", kTestApiKey, "--lockout-failures", "0"};
    int signins = 40;
    std::string cost = "default (libsodium interactive: ops 2, mem 65536 KiB)";
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        // The value is passed on as text for the server to parse. Giving only one of the two flags
        // leaves the other cost at the server's default, though the label says custom either way.
        if (flag == "--ops" || flag == "--mem") {
            args.push_back(flag == "--ops" ? "--password-hash-ops" : "--password-hash-mem");
            args.push_back(argv[i + 1]);
            cost = "custom";
        } else if (flag == "--signins") {
            signins = std::stoi(argv[i + 1]);
        }
    }
    ServerProcess server(QUORVI_SERVER_BINARY, args);
    std::printf("quorvi-server identity figures (argon2id cost: %s)\n", cost.c_str());
    std::printf("server RSS at start: %s\n", statusField(server.pid(), "VmRSS:").c_str());

    auto c = server.client();
    std::vector<double> signUps;
    // These ten accounts are the ones every later sign-in uses, through i % 10, so the two tens
    // must agree. A failed sign-up therefore stops the run.
    for (int i = 0; i < 10; ++i) {
        const auto start = Clock::now();
        const auto r = signUp(c, "bench" + std::to_string(i) + "@example.com", "bench-password");
        signUps.push_back(ms(Clock::now() - start));
        if (r.status != 200) {
            std::fprintf(stderr, "sign-up failed: %s\n", r.raw.c_str());
            return 1;
        }
    }
    printPercentiles("signUp", signUps);

    std::vector<double> signIns;
    // Times the whole loop for the throughput figure, while t inside it times each sign-in.
    auto start = Clock::now();
    for (int i = 0; i < signins; ++i) {
        const auto t = Clock::now();
        signIn(c, "bench" + std::to_string(i % 10) + "@example.com", "bench-password");
        signIns.push_back(ms(Clock::now() - t));
    }
    const double sequentialSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    printPercentiles("signInWithPassword (1 client)", signIns);
    std::printf("sign-ins per second, 1 client:   %.1f\n", signins / sequentialSeconds);

    start = Clock::now();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // t is copied because the loop changes it. It also shifts the starting account, so thread
        // 0 begins with bench0 and thread 3 with bench3. Each thread has its own client, so the
        // sign-ins really overlap.
        threads.emplace_back([&server, t, signins] {
            auto client = server.client();
            for (int i = 0; i < signins / 4; ++i)
                signIn(client, "bench" + std::to_string((i + t) % 10) + "@example.com", "bench-password");
        });
    }
    for (auto &t : threads)
        t.join();
    const double parallelSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    // Counts the sign-ins actually made: with 42 requested, each thread does 10, so 40 are divided
    // by the time.
    std::printf("sign-ins per second, 4 clients:  %.1f\n", (signins / 4 * 4) / parallelSeconds);

    const auto created = signIn(c, "bench0@example.com", "bench-password");
    // Each exchange retires the token it was given: the next one uses its successor.
    auto refreshToken = created.body["refreshToken"].get<std::string>();
    // The same ID token serves all 500 lookups; only the refresh token moves on.
    const auto idToken = created.body["idToken"].get<std::string>();
    std::vector<double> refreshes;
    std::vector<double> lookups;
    for (int i = 0; i < 500; ++i) {
        auto t = Clock::now();
        const auto exchanged = refresh(c, refreshToken);
        // The refresh reply spells the field refresh_token, unlike the refreshToken of sign-in. If
        // it is absent, the old token is kept for the next pass.
        if (exchanged.body.contains("refresh_token")) {
            refreshToken = exchanged.body["refresh_token"].get<std::string>();
        }
        refreshes.push_back(ms(Clock::now() - t));
        t = Clock::now();
        callIdentity(c, "lookup", {{"idToken", idToken}});
        lookups.push_back(ms(Clock::now() - t));
    }
    printPercentiles("token refresh", refreshes);
    printPercentiles("accounts:lookup", lookups);
    // VmHWM is the highest resident size since the server started, so it includes the parallel
    // sign-ins even if that memory has been given back since.
    std::printf("server RSS now: %s (peak %s)\n", statusField(server.pid(), "VmRSS:").c_str(),
                statusField(server.pid(), "VmHWM:").c_str());
    return 0;
}
