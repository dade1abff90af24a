// The lookup's memory of verified tokens: a token is verified once and then
// believed until its expiry, never after it, and never for a token whose
// text differs in any way (another signature is another token).
#include "tokenmemory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

using namespace quorvi::server;

namespace {

// Accepts the tokens it was told about while they have not expired by the
// shared clock, and counts what it was asked.
class FakeVerifier : public IdTokenVerifier
{
public:
    explicit FakeVerifier(const std::atomic<std::int64_t> &clock)
        : m_clock(clock)
    {}
    void accept(const std::string &token, const std::string &uid, std::int64_t exp) { m_tokens[token] = {uid, exp}; }
    void forget(const std::string &token) { m_tokens.erase(token); }
    std::optional<IdTokenClaims> verify(std::string_view jwt, std::string *why) const override
    {
        ++asked;
        const auto it = m_tokens.find(std::string(jwt));
        if (it == m_tokens.end() || it->second.second <= m_clock) {
            if (why)
                *why = "refused";
            return std::nullopt;
        }
        IdTokenClaims claims;
        claims.uid = it->second.first;
        claims.claims = {{"sub", it->second.first}, {"exp", it->second.second}};
        return claims;
    }
    mutable std::atomic<int> asked{0};

private:
    const std::atomic<std::int64_t> &m_clock;
    std::map<std::string, std::pair<std::string, std::int64_t>> m_tokens;
};

struct Fixture {
    std::atomic<std::int64_t> clock{1'000'000};
    FakeVerifier inner{clock};
    std::unique_ptr<IdTokenVerifier> remembering;
    explicit Fixture(std::size_t capacity = 4096)
        : remembering(makeRememberingVerifier(inner, capacity, [this] { return clock.load(); }))
    {}
};

TEST(TokenMemory, VerifiesATokenOnceUntilItExpires)
{
    Fixture f;
    f.inner.accept("header.payload.signature", "reader", f.clock + 3600);
    for (int i = 0; i < 5; ++i) {
        const auto claims = f.remembering->verify("header.payload.signature");
        ASSERT_TRUE(claims);
        EXPECT_EQ(claims->uid, "reader");
    }
    EXPECT_EQ(f.inner.asked, 1);
    // Even when the inner verifier would refuse it now, a live token stays believed...
    f.inner.forget("header.payload.signature");
    f.clock += 3599;
    EXPECT_TRUE(f.remembering->verify("header.payload.signature"));
    EXPECT_EQ(f.inner.asked, 1);
    // ...and never once its expiry has come.
    f.inner.accept("header.payload.signature", "reader", f.clock + 1);
    f.clock += 1;
    EXPECT_FALSE(f.remembering->verify("header.payload.signature"));
    EXPECT_EQ(f.inner.asked, 2);
}

TEST(TokenMemory, NeverBelievesAnotherTokenForARememberedOne)
{
    Fixture f;
    f.inner.accept("header.payload.signature", "reader", f.clock + 3600);
    ASSERT_TRUE(f.remembering->verify("header.payload.signature"));
    // Each differs from the remembered token in one part; the inner verifier knows none of them.
    for (const char *other : {"header.payload.signaturf", "header.payload.signature.", "header.payloae.signature",
                              "headeR.payload.signature", "header.payload.", "header.payload.signature ", ""}) {
        const int before = f.inner.asked;
        std::string why;
        EXPECT_FALSE(f.remembering->verify(other, &why)) << other;
        EXPECT_EQ(why, "refused") << "the inner verifier's reason: " << other;
        EXPECT_EQ(f.inner.asked, before + 1) << other;
    }
}

TEST(TokenMemory, RefusalsAreNotRemembered)
{
    Fixture f;
    EXPECT_FALSE(f.remembering->verify("later.valid.token"));
    f.inner.accept("later.valid.token", "reader", f.clock + 60);
    EXPECT_TRUE(f.remembering->verify("later.valid.token"));
    EXPECT_EQ(f.inner.asked, 2);
}

TEST(TokenMemory, StaysCorrectPastItsCapacityAndOnManyThreads)
{
    Fixture f(4);
    for (int i = 0; i < 20; ++i)
        f.inner.accept("token" + std::to_string(i), "user" + std::to_string(i), f.clock + 100 + i);
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 400; ++i) {
                const int n = (i * 7 + t) % 24; // 20..23 were never issued
                const auto claims = f.remembering->verify("token" + std::to_string(n));
                if (n < 20 ? (!claims || claims->uid != "user" + std::to_string(n)) : claims.has_value())
                    ++wrong;
            }
        });
    for (auto &thread : threads)
        thread.join();
    EXPECT_EQ(wrong, 0);
    f.clock += 200;
    for (int i = 0; i < 20; ++i)
        EXPECT_FALSE(f.remembering->verify("token" + std::to_string(i))) << i;
}

} // namespace
