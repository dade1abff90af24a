// The headword table's file: what is written is read back unchanged, and a
// file that is stale, cut short, damaged or not one at all is refused with a
// reason instead of being believed.
#include "headwordtable.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

using namespace quorvi::server;
namespace fs = std::filesystem;

namespace {

// Any value would do, as long as writing and opening use the same one.
constexpr std::uint64_t kFingerprint = 0x1234'5678'9ABC'DEF0ull;

// Sorted by key, as writing requires, and used by position below: index 1 is "house". The three
// records differ in which fields are set: "house" fills them, "zyzzyva" has little more than its
// lemma, and "a cappella" has an example and a German list that are present but empty.
std::vector<std::pair<std::string, HeadwordRecord>> sampleRecords()
{
    HeadwordRecord full;
    full.lemma = "house";
    full.partOfSpeech = "noun";
    full.definition = "a dwelling that serves as living quarters";
    full.example = "he has a house on Cape Cod";
    full.mnemonic = "From Old English h\u016Bs.";
    full.phonetic = "/h\u02C8a\u028As/";
    full.senseSynonyms = {"home"};
    full.otherSenseWords = {"firm", "family"};
    full.germanBest = std::vector<std::string>{"Haus", "Geb\u00E4ude"};
    full.translations = {{"French", "maison"}, {"Korean", ""}, {"German", "Haus, Geb\u00E4ude"}};
    HeadwordRecord bare;
    bare.lemma = "zyzzyva";
    HeadwordRecord empty; // present but empty fields stay present
    empty.lemma = "a cappella";
    empty.example = "";
    empty.germanBest = std::vector<std::string>{};
    return {{"a cappella", empty}, {"house", full}, {"zyzzyva", bare}};
}

std::string readAll(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void writeAll(const fs::path &path, const std::string &bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Gives each test a freshly written, valid table, so a test may damage or replace the file without
// affecting the next. The process id in the directory name keeps test programs that run at the
// same time apart.
class HeadwordTableFile : public testing::Test
{
protected:
    void SetUp() override
    {
        m_dir = fs::temp_directory_path() / ("quorvi-headwords-" + std::to_string(::getpid()));
        fs::create_directories(m_dir);
        m_path = (m_dir / "headwords").string();
        std::string why;
        // A failure here is fatal for the fixture, so GoogleTest skips the test body instead of
        // running it without a table.
        ASSERT_TRUE(HeadwordTable::write(m_path, kFingerprint, sampleRecords(), &why)) << why;
    }
    void TearDown() override { fs::remove_all(m_dir); }

    fs::path m_dir;
    std::string m_path;
};

TEST_F(HeadwordTableFile, ReadsBackWhatWasWritten)
{
    std::string why;
    const auto table = HeadwordTable::open(m_path, kFingerprint, &why);
    ASSERT_TRUE(table) << why;
    EXPECT_EQ(table->size(), 3u);
    for (const auto &[key, record] : sampleRecords()) {
        const auto found = table->find(key);
        ASSERT_TRUE(found) << key;
        EXPECT_EQ(*found, record) << key;
    }
    // Lookup is exact: these include a key that is a prefix of another, one that extends another,
    // one past the last entry ("zzz" sorts after "zyzzyva") and one that differs only in case.
    for (const char *absent : {"", "houses", "a", "zzz", "House"})
        EXPECT_FALSE(table->find(absent)) << absent;
    EXPECT_FALSE(fs::exists(m_path + ".tmp." + std::to_string(::getpid()))) << "the temporary name is gone";

    // Asked for one language, a record carries that translation alone, the rest as written.
    const std::vector<std::pair<std::string, std::string>> german = {{"German", "Haus, Geb\u00E4ude"}};
    // A stored empty translation comes back as a pair with empty text, while a language never
    // stored (Welsh) gives no pair at all, so the two stay distinguishable.
    const std::vector<std::pair<std::string, std::string>> korean = {{"Korean", ""}};
    const std::vector<std::pair<std::string, std::string>> none;
    for (const auto &[language, expected] :
         {std::pair{"German", &german}, std::pair{"Korean", &korean}, std::pair{"Welsh", &none}}) {
        auto found = table->find("house", language);
        ASSERT_TRUE(found) << language;
        EXPECT_EQ(found->translations, *expected) << language;
        auto whole = sampleRecords()[1].second;
        // The translations were checked just above; putting the full list back lets one comparison
        // cover the remaining fields.
        found->translations = whole.translations;
        EXPECT_EQ(*found, whole) << language;
    }
}

TEST_F(HeadwordTableFile, RefusesUnsortedOrRepeatedKeys)
{
    // Keys must rise strictly, since both the swapped pair and the repeated key are refused. A
    // refused write gives a reason and leaves no file under the target name.
    auto records = sampleRecords();
    std::swap(records[0], records[1]);
    std::string why;
    EXPECT_FALSE(HeadwordTable::write(m_path + "2", kFingerprint, records, &why));
    EXPECT_FALSE(why.empty());
    records = sampleRecords();
    records[1].first = records[0].first;
    EXPECT_FALSE(HeadwordTable::write(m_path + "2", kFingerprint, records, &why));
    EXPECT_FALSE(fs::exists(m_path + "2"));
}

// One way to spoil the bytes of a good table, with the exact reason that opening it must then
// give.
struct Damage {
    const char *what;
    std::function<void(std::string &)> apply;
    const char *reason;
};

TEST_F(HeadwordTableFile, RefusesAFileItCannotTrust)
{
    const std::string good = readAll(m_path);
    ASSERT_GT(good.size(), 100u);
    // The offsets follow the file's layout: the entry count starts at byte 16, the checksum is at
    // 40 and the entries begin at 48, so a change of the header has to be followed here. Damage
    // that makes the sizes disagree is reported as such; changes that keep them right are caught
    // by the checksum.
    const std::vector<Damage> damages = {
        {"empty", [](std::string &f) { f.clear(); }, "shorter than its header"},
        {"header cut", [](std::string &f) { f.resize(20); }, "shorter than its header"},
        {"other magic", [](std::string &f) { f[0] = 'X'; }, "not a headword table"},
        {"body cut", [](std::string &f) { f.pop_back(); }, "sizes do not match the file"},
        {"bytes appended", [](std::string &f) { f += "tail"; }, "sizes do not match the file"},
        {"entry count huge", [](std::string &f) { f[16 + 6] = '\x7F'; }, "sizes do not match the file"},
        {"first entry flipped", [](std::string &f) { f[48] ^= 0x40; }, "checksum mismatch"},
        {"record byte flipped", [](std::string &f) { f[f.size() - 3] ^= 0x01; }, "checksum mismatch"},
        {"checksum flipped", [](std::string &f) { f[40] ^= 0x01; }, "checksum mismatch"},
    };
    for (const auto &damage : damages) {
        // Each case starts from the good bytes, so the damages do not add up.
        std::string bytes = good;
        damage.apply(bytes);
        writeAll(m_path, bytes);
        std::string why;
        EXPECT_FALSE(HeadwordTable::open(m_path, kFingerprint, &why)) << damage.what;
        EXPECT_EQ(why, damage.reason) << damage.what;
    }
    std::string why;
    // One byte more than 1 GiB. The file still holds the last damaged bytes, yet the reason is its
    // size, so the limit is tested before the content.
    fs::resize_file(m_path, (std::uintmax_t{1} << 30) + 1); // sparse: nothing is written
    EXPECT_FALSE(HeadwordTable::open(m_path, kFingerprint, &why));
    EXPECT_EQ(why, "larger than any headword table");
    // Restored so that the next refusal can come only from the fingerprint, which is off by one.
    writeAll(m_path, good);
    EXPECT_FALSE(HeadwordTable::open(m_path, kFingerprint + 1, &why));
    EXPECT_EQ(why, "made from other dictionaries");
    EXPECT_FALSE(HeadwordTable::open((m_dir / "absent").string(), kFingerprint, &why));
    EXPECT_EQ(why, "missing");
    EXPECT_FALSE(HeadwordTable::open(m_dir.string(), kFingerprint, &why));
    EXPECT_EQ(why, "not a regular file");
    // The good file still opens after the refusals, so a failed open does not alter or remove it.
    EXPECT_TRUE(HeadwordTable::open(m_path, kFingerprint, &why)) << why;
}

} // namespace

TEST_F(HeadwordTableFile, TemporariesOfWritesThatDiedAreRemovedOthersKept)
{
    // A process that has ended: its pid names a write nobody will finish.
    const pid_t dead = ::fork();
    // The child leaves with _exit so that it runs none of the test program's exit handlers and
    // flushes none of its buffers a second time. The parent then waits for it, because an ended
    // child that has not been waited for still occupies its pid.
    if (dead == 0)
        ::_exit(0);
    ASSERT_GT(dead, 0);
    ::waitpid(dead, nullptr, 0);
    struct Case {
        std::string name;
        bool removed;
    };
    // Files named after the ended process or after this one are removed. The parent process is
    // alive, so its file is kept, and so are a suffix that is not a number, a file belonging to
    // another name, and the table itself.
    const std::vector<Case> cases = {
        {"headwords.tmp." + std::to_string(dead), true},
        {"headwords.tmp." + std::to_string(::getpid()), true},
        {"headwords.tmp." + std::to_string(::getppid()), false},
        {"headwords.tmp.notapid", false},
        {"other.tmp." + std::to_string(dead), false},
        {"headwords", false},
    };
    // The table's own row is skipped here, as writing to it would destroy the real table that has
    // to open at the end.
    for (const auto &c : cases)
        if (c.name != "headwords")
            writeAll(m_dir / c.name, "half a table");
    // The return value counts the files removed, which are the two rows marked true.
    EXPECT_EQ(HeadwordTable::removeStaleTemporaries(m_path), 2u);
    for (const auto &c : cases)
        EXPECT_EQ(fs::exists(m_dir / c.name), !c.removed) << c.name;
    std::string why;
    EXPECT_TRUE(HeadwordTable::open(m_path, kFingerprint, &why)) << "the table itself stays: " << why;
}
