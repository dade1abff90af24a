// Lookup benchmark: how long the lookup cache takes to build and how much
// disk it takes, start-up time and memory of the engine with every
// dictionary, per-word lookup time (p50/p99) for the 1,000 commonest and
// 1,000 random WordNet lemmas, /defineWord throughput and latency over
// keep-alive HTTP with two connections next to dictd answering DEFINE for the
// same words from WordNet, GCIDE and English-French on loopback (once over the
// 1,000 common words again and again, once over words never asked twice), and
// the server's resident memory after 10,000 lookups into five languages. Each
// figure is printed beside its aim.
//
//   lookup_bench [--data-dir DIR] [--seconds N]
//
// DIR keeps the inflated dictionary cache and the dictd WordNet database
// between runs (default: lookup-bench-data next to the binary).
#include "lookupengine.h"
#include "server/identityclient.h"
#include "server/serverprocess.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <thread>

using namespace quorvi::server;
using Clock = std::chrono::steady_clock;

namespace {

// Resident memory of this process in KiB, as the kernel gives it in procfs. std::stol skips the
// blanks after the colon and stops before the unit, so "VmRSS:   2048 kB" gives 2048. The result
// is -1 when no such line is found.
long rssKib()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

// The same figure for another process, used for quorvi-server and dictd. The status file is opened
// anew for each call, so the value is the current one. For a process that is gone the file does
// not open, the loop ends at once and the result is -1.
long processRssKib(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

// Milliseconds with their fraction: the double representation keeps what a cast to whole
// milliseconds would cut off, and rate() divides by this value.
double ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// The lemmas WordNet's sense-tagged corpus used most, in order.
std::vector<std::string> commonWords(std::size_t count)
{
    // Each line starts with a count and a sense key, and the lines run from the most used sense
    // down, so the file's order is the order of the result.
    std::ifstream in("/usr/share/wordnet/cntlist");
    std::vector<std::string> words;
    std::set<std::string> seen;
    std::string line;
    // The size is tested before a line is read, so reading stops as soon as the list is full. A
    // shorter file gives fewer words, and a file that cannot be opened gives none.
    while (words.size() < count && std::getline(in, line)) {
        std::istringstream fields(line);
        std::string tagCount;
        std::string key;
        fields >> tagCount >> key;
        // The lemma is the part of the sense key before the percent sign, with underscores for
        // spaces: "give_up%2:41:00::" becomes "give_up" and then "give up".
        std::string lemma = key.substr(0, key.find('%'));
        std::replace(lemma.begin(), lemma.end(), '_', ' ');
        // A lemma comes back once for each of its tagged senses. insert() reports true the first
        // time alone, so the word takes the place of its commonest sense; the set by itself would
        // lose that order.
        if (seen.insert(lemma).second)
            words.push_back(lemma);
    }
    return words;
}

// Collects the headwords of the four WordNet index files in file order. The throughput runs and
// the random sample both draw on this list.
std::vector<std::string> allLemmas()
{
    std::vector<std::string> lemmas;
    for (const char *pos : {"noun", "verb", "adj", "adv"}) {
        std::ifstream in(std::string("/usr/share/wordnet/index.") + pos);
        std::string line;
        while (std::getline(in, line)) {
            // The licence text at the head of a WordNet index file is indented, while the entries
            // start in the first column, so a leading space marks a line to skip.
            if (line.empty() || line[0] == ' ')
                continue;
            // The headword is the first field, and its underscores become spaces as in
            // commonWords(), so that both lists ask for phrases in the same form: "hot_dog" is
            // looked up as "hot dog".
            std::string lemma = line.substr(0, line.find(' '));
            std::replace(lemma.begin(), lemma.end(), '_', ' ');
            lemmas.push_back(lemma);
        }
    }
    return lemmas;
}

std::vector<std::string> randomWords(const std::vector<std::string> &lemmas, std::size_t count)
{
    // The seed is fixed and the C++ standard lays down the output of mt19937, so the same WordNet
    // files give the same sample in each run and figures can be compared between runs.
    std::mt19937 random(20240611);
    std::vector<std::string> out;
    // Words are drawn with replacement, so one may turn up twice. The list must not be empty,
    // since its size is the divisor. Taking the remainder directly avoids
    // uniform_int_distribution, whose results differ between standard libraries.
    for (std::size_t i = 0; i < count; ++i)
        out.push_back(lemmas[random() % lemmas.size()]);
    return out;
}

// Times are in microseconds; found counts the words that got an answer, repeated words included.
struct Percentiles {
    double p50 = 0;
    double p99 = 0;
    double max = 0;
    std::size_t found = 0;
};

// Looks each word up once, in list order, and sums up the times. The list must hold at least one
// word, because the percentiles and the maximum are read straight out of the sorted samples.
Percentiles timeLookups(const LookupEngine &engine, const std::vector<std::string> &words, const char *language)
{
    std::vector<double> micros;
    Percentiles p;
    for (const auto &word : words) {
        // The second clock reading is taken as soon as define() has returned. Storing the sample
        // and destroying the result come after it and are not part of the time.
        const auto start = Clock::now();
        const auto result = engine.define(word, language);
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        p.found += result ? 1 : 0;
    }
    std::sort(micros.begin(), micros.end());
    p.p50 = micros[micros.size() / 2];
    // With 1,000 samples p50 is element 500 and p99 element 990 of the sorted list, which leaves
    // nine slower ones above it. The integer division keeps the index below the size for a list of
    // any length above zero.
    p.p99 = micros[micros.size() * 99 / 100];
    p.max = micros.back();
    return p;
}

// WordNet is not packaged in dictd's format here; write one so dictd
// answers from the same WordNet text: every lemma with the glosses of its
// synsets, indexed in dictd's folded order.
void writeWordNetDictd(const std::string &base)
{
    // The files of an earlier run are reused when both are there, so they have to be deleted
    // before a changed WordNet installation shows in dictd's answers.
    if (std::filesystem::exists(base + ".index") && std::filesystem::exists(base + ".dict"))
        return;
    // Keyed by lemma because one word can stand in several of the index files: its article grows
    // as the loop goes through nouns, verbs, adjectives and adverbs, and it still gets a single
    // index entry.
    std::map<std::string, std::string> articles;
    for (const char *pos : {"noun", "verb", "adj", "adv"}) {
        std::ifstream index(std::string("/usr/share/wordnet/index.") + pos);
        std::ifstream data(std::string("/usr/share/wordnet/data.") + pos);
        std::string line;
        while (std::getline(index, line)) {
            if (line.empty() || line[0] == ' ')
                continue;
            std::istringstream fields(line);
            std::vector<std::string> f{std::istream_iterator<std::string>(fields), {}};
            if (f.size() < 4)
                continue;
            // The fourth field says how many pointer symbols follow it. After them come two sense
            // counts and then the synset offsets, so with 3 pointers the offsets start at field 4
            // + 3 + 2 = 9. Without this count the start could not be found.
            const std::size_t pointers = std::stoul(f[3]);
            std::string lemma = f[0];
            std::replace(lemma.begin(), lemma.end(), '_', ' ');
            std::string &article = articles[lemma];
            // The headword line is written when the article is first touched; a later part of
            // speech adds just its own section below.
            if (article.empty())
                article = lemma + "\n";
            article += "   " + std::string(pos) + "\n";
            // Sense numbers start again at 1 under each part of speech.
            int n = 0;
            for (std::size_t i = 4 + pointers + 2; i < f.size(); ++i) {
                // An offset is the byte position at which the synset's line begins in the data
                // file of the same part of speech, so one seek and one getline fetch the record.
                // std::stoul reads decimal by default, and the leading zeros do not turn the
                // number into octal.
                data.seekg(static_cast<std::streamoff>(std::stoul(f[i])));
                std::string record;
                std::getline(data, record);
                // The gloss follows the bar, and bar + 3 steps over the separator itself. A record
                // without one is taken over whole.
                const auto bar = record.find(" | ");
                article += "      " + std::to_string(++n) + ": " +
                           record.substr(bar == std::string::npos ? 0 : bar + 3) + "\n";
            }
        }
    }
    std::vector<std::pair<std::string, std::string>> sorted(articles.begin(), articles.end());
    // The map yields plain byte order, but dictd searches its index by folded headword and would
    // miss entries that stand elsewhere. The stable sort leaves headwords with equal folded forms
    // in the map's order, so the same input gives the same files.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto &a, const auto &b) { return dictdFold(a.first) < dictdFold(b.first); });
    static constexpr char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // dictd's index writes offsets and lengths as base-64 numbers, most significant digit first,
    // which is not the Base64 coding of bytes. For example 8 is "I", and 200 = 3 * 64 + 8 is "DI".
    const auto b64 = [](std::uint64_t v) {
        std::string s;
        // The body runs before the test so that zero still yields one digit, "A".
        do {
            s.insert(s.begin(), digits[v % 64]);
            v /= 64;
        } while (v);
        return s;
    };
    std::ofstream dict(base + ".dict", std::ios::binary);
    std::ofstream index(base + ".index", std::ios::binary);
    std::uint64_t offset = 0;
    index << "00-database-short\tA\tH\n"; // dictd wants a short name entry
    dict << "WordNet\n";
    // The name line above takes eight bytes with its newline, so the first article starts at byte
    // 8. The index entry for it says offset A, which is 0, and length H, which is 7: the name
    // without the newline.
    offset = 8;
    // The offset has to advance by exactly the bytes written to the .dict file. Lengths are byte
    // counts, so text beyond ASCII needs no special care.
    for (const auto &[word, text] : sorted) {
        dict << text;
        index << word << '\t' << b64(offset) << '\t' << b64(text.size()) << '\n';
        offset += text.size();
    }
}

// Finds a port for dictd: binding to port 0 lets the kernel choose an unused one, and
// getsockname() tells which it was. The socket is closed before returning so that dictd can bind
// the number itself.
int freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len);
    const int port = ntohs(addr.sin_port);
    ::close(fd);
    return port;
}

// One blocking DICT session, used by one thread. A failed send or a closed connection is thrown as
// an exception; the caller then drops the object and makes a new one, because a half-read reply
// could not be matched to the next question.
class DictConnection
{
public:
    explicit DictConnection(int port)
    {
        // dictd has only just been forked when the first connection is made and may not be
        // listening yet. 300 attempts with 20 ms between them wait about six seconds. Each attempt
        // takes a new socket, since the state of one whose connect() failed is not specified.
        for (int attempt = 0; attempt < 300 && m_fd < 0; ++attempt) {
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_port = htons(static_cast<uint16_t>(port));
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0) {
                m_fd = fd;
                break;
            }
            ::close(fd);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (m_fd < 0)
            throw std::runtime_error("cannot connect to dictd");
        // Without this, Nagle's algorithm could hold back a small command while earlier data is
        // unacknowledged, and the run would measure that wait.
        int one = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        readLine(); // 220 banner
    }
    ~DictConnection()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // True when at least one definition came back.
    bool define(const std::string &word)
    {
        // The asterisk asks every database in the configuration, and the quotes keep a phrase such
        // as "give up" together as one word.
        const std::string command = "DEFINE * \"" + word + "\"\r\n";
        if (::send(m_fd, command.data(), command.size(), MSG_NOSIGNAL) < 0)
            throw std::runtime_error("send failed");
        // A reply with matches is a 150 line, then for each definition a 151 line with its text up
        // to a lone dot, then 250. A word without a match is answered by a 5xx line, which ends
        // the loop with found still false.
        bool found = false;
        while (true) {
            // Linux does not keep quick acknowledgement on for good and may fall back to delayed
            // ones, so it is asked for again before each reply line.
            int one = 1;
            ::setsockopt(m_fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
            const std::string line = readLine();
            if (line.rfind("150", 0) == 0)
                found = true;
            // No status line is empty, so an empty one here can be taken as the end of the
            // connection.
            if (line.empty())
                throw std::runtime_error("dictd closed the connection");
            if (line.rfind("250", 0) == 0 || line.rfind("5", 0) == 0)
                return found;
            if (line.rfind("151", 0) == 0) {
                // The text has to be read through to the dot, or its lines would be taken for
                // status lines. Blank lines are ordinary within a definition, so here m_closed
                // decides whether an empty string is text or the end of the connection.
                for (std::string text = readLine(); text != "."; text = readLine())
                    if (text.empty() && m_closed)
                        throw std::runtime_error("dictd closed the connection");
            }
        }
    }

private:
    // Returns the next line without its CRLF. One recv() may bring several lines or part of one,
    // so whatever lies beyond the line stays in m_buffer for the next call. On end of stream or an
    // error it sets m_closed and returns an empty string.
    std::string readLine()
    {
        while (true) {
            const auto end = m_buffer.find("\r\n");
            if (end != std::string::npos) {
                std::string line = m_buffer.substr(0, end);
                m_buffer.erase(0, end + 2);
                return line;
            }
            char chunk[65536];
            const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
            if (n <= 0) {
                m_closed = true;
                return {};
            }
            m_buffer.append(chunk, static_cast<std::size_t>(n));
        }
    }

    int m_fd = -1;
    bool m_closed = false;
    std::string m_buffer;
};

// A bare keep-alive HTTP/1.1 client, as light as the DICT client above, so
// the figures compare the servers rather than the client libraries.
class HttpConnection
{
public:
    HttpConnection(int port, std::string authorization)
        : m_authorization(std::move(authorization))
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(m_fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0)
            throw std::runtime_error("cannot connect to quorvi-server");
        int one = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    ~HttpConnection() { ::close(m_fd); }
    // The server said it closes the connection after this answer.
    bool closing() const { return m_closing; }
    // Sends one lookup and reads its answer to the last byte before returning the status. Requests
    // are not pipelined, so the buffer holds nothing but the current answer. After an exception
    // part of an answer may remain in it, and the connection must be dropped.
    int post(const std::string &body)
    {
        const std::string request =
            "POST /defineWord HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: " + m_authorization +
            "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        if (::send(m_fd, request.data(), request.size(), MSG_NOSIGNAL) < 0)
            throw std::runtime_error("send failed");
        std::size_t headerEnd = std::string::npos;
        while ((headerEnd = m_buffer.find("\r\n\r\n")) == std::string::npos)
            fill();
        const std::string headers = m_buffer.substr(0, headerEnd);
        // The status line starts with "HTTP/1.1 ", nine characters, so the three digits stand at
        // offset 9.
        const int status = std::stoi(headers.substr(9, 3));
        std::size_t length = 0;
        // The name is matched in this spelling alone, and 16 is its length with colon and space.
        // Without the field the body counts as empty; chunked answers are not understood.
        const auto field = headers.find("Content-Length: ");
        if (field != std::string::npos)
            length = std::stoul(headers.substr(field + 16));
        // The 4 is the blank line after the headers. The body must be read in full and taken out
        // of the buffer, so that the next answer begins with its status line.
        while (m_buffer.size() < headerEnd + 4 + length)
            fill();
        m_buffer.erase(0, headerEnd + 4 + length);
        // Set anew by each answer, so closing() speaks of the latest post() and should be asked
        // before the next one.
        m_closing = headers.find("Connection: close") != std::string::npos;
        return status;
    }

private:
    void fill()
    {
        // Asked for again before each recv() for the same reason as in the DICT client; the two
        // clients have to match here for the comparison to be even.
        int one = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
        char chunk[65536];
        const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
        if (n <= 0)
            throw std::runtime_error("quorvi-server closed the connection");
        m_buffer.append(chunk, static_cast<std::size_t>(n));
    }

    int m_fd = -1;
    bool m_closing = false;
    std::string m_authorization;
    std::string m_buffer;
};

// Requests per second over `connections` connections for `seconds`. Each
// connection runs through the whole list in turn; with `distinct`, the
// connections share the list out so that no word is asked twice (the list
// must outlast the run), which no server can answer from memory.
template<typename Work>
double rate(int connections, const std::vector<std::string> &words, double seconds, Work work, bool distinct = false)
{
    // Each thread calls work once with its number and a loop function. The work sets up what it
    // keeps for the whole run, such as its connection, and then passes the loop a function that
    // handles one word. The loop picks the words, counts them and watches the stop flag.
    std::atomic<long> done{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    const auto start = Clock::now();
    // With two connections and distinct set, thread 0 takes words 0, 2, 4 and thread 1 takes 1, 3,
    // 5. Otherwise both step by one and start again at the front, the second thread starting one
    // word further on.
    const std::size_t step = distinct ? static_cast<std::size_t>(connections) : 1;
    for (int c = 0; c < connections; ++c) {
        threads.emplace_back([&, c] {
            work(c, [&](auto &&one) {
                for (std::size_t i = static_cast<std::size_t>(c); !stop;
                     i = distinct ? i + step : (i + 1) % words.size()) {
                    // When one thread has used up its share it stops the others too. The main
                    // thread still waits out the full time, which is why the list must be long
                    // enough: idle time would lower the rate.
                    if (i >= words.size()) {
                        stop = true;
                        break;
                    }
                    one(words[i]);
                    // Counted when the word is finished with, even if the answer was an error; the
                    // callers count those on their own.
                    ++done;
                }
            });
        });
    }
    // The wait may overshoot by a step of 20 ms. That does no harm, as the rate is taken from the
    // time that really passed.
    while (ms(Clock::now() - start) < seconds * 1000)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    stop = true;
    for (auto &t : threads)
        t.join();
    // The clock is read after the joins because requests still under way when stop was set are
    // counted in done, so their time has to count as well.
    return static_cast<double>(done) / (ms(Clock::now() - start) / 1000.0);
}

} // namespace

int main(int argc, char **argv)
{
    // Line buffering lets each figure appear as soon as it is known, also when the output goes to
    // a pipe or a file.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // Kept absolute because the path is written into dictd's configuration and handed to the
    // server, and so must not depend on a working directory.
    std::string dataDir =
        std::filesystem::absolute(std::filesystem::path(argv[0]).parent_path() / "lookup-bench-data").string();
    double seconds = 5;
    // Options are read in pairs of name and value. A pair with an unknown name is passed over, and
    // so is a last argument without a partner.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::string(argv[i]) == "--data-dir")
            dataDir = std::filesystem::absolute(argv[i + 1]).string();
        else if (std::string(argv[i]) == "--seconds")
            seconds = std::stod(argv[i + 1]);
    }
    std::filesystem::create_directories(dataDir + "/lookup-cache");
    // dictd drops root privileges; it must be able to read what is written here.
    std::filesystem::permissions(dataDir, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                              std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                              std::filesystem::perms::others_exec);

    const auto common = commonWords(1000);
    const auto lemmas = allLemmas();
    const auto random = randomWords(lemmas, 1000);

    {
        // The whole cache from nothing, as at a server's first start or after a package upgrade.
        const std::string fresh = dataDir + "/lookup-cache-fresh";
        std::filesystem::remove_all(fresh);
        std::filesystem::create_directories(fresh);
        LookupSettings building;
        building.cacheDir = fresh;
        const auto buildStart = Clock::now();
        const LookupEngine built(building);
        // Called within the timed span, so that the total covers both the inflated dictionaries
        // and the headword table; the table's own share comes back in buildSeconds.
        const auto headwords = built.precomputedHeadwords();
        const double buildMs = ms(Clock::now() - buildStart);
        // Adds up the files directly in the directory. The headword table is among them, which is
        // why its size is subtracted below to get that of the dictionaries.
        std::uintmax_t bytes = 0;
        for (const auto &file : std::filesystem::directory_iterator(fresh))
            bytes += file.file_size();
        std::printf("== lookup cache built from nothing: %.1f s (aim < 60 s), of which the headword table %.1f s\n",
                    buildMs / 1000, headwords.buildSeconds);
        std::printf("   on disk: %.0f MB (inflated dictionaries %.0f MB, headword table %.0f MB, %zu headwords)\n\n",
                    static_cast<double>(bytes) / 1e6, static_cast<double>(bytes - headwords.fileBytes) / 1e6,
                    static_cast<double>(headwords.fileBytes) / 1e6, headwords.entries);
        std::filesystem::remove_all(fresh);
    }

    std::printf("== engine start-up (all dictionaries, cache in %s)\n", dataDir.c_str());
    LookupSettings settings;
    settings.cacheDir = dataDir + "/lookup-cache";
    // In process, every lookup is timed as computed, not as remembered.
    settings.answerCacheEntries = 0;
    const long rssBefore = rssKib();
    auto start = Clock::now();
    auto engine = std::make_unique<LookupEngine>(settings);
    std::printf("first start this run:  %8.1f ms (inflates the cache when it is missing)\n", ms(Clock::now() - start));
    // The first engine is destroyed before the second is made, so the two are not in memory
    // together and the figures below belong to one engine.
    engine.reset();
    start = Clock::now();
    engine = std::make_unique<LookupEngine>(settings);
    std::printf("start with the cache:  %8.1f ms\n", ms(Clock::now() - start));
    std::printf("RSS after start:       %8.1f MB (+%.1f MB)\n", rssKib() / 1024.0, (rssKib() - rssBefore) / 1024.0);

    std::printf("\n== lookup time, French translation (cold pass, then warm)\n");
    // The pairs hold pointers, so the word lists are not copied. The first pass is cold for this
    // engine only: the system may still have the cache files in memory from the starts above.
    for (const auto &[name, words] : {std::pair{"common", &common}, std::pair{"random", &random}}) {
        const auto cold = timeLookups(*engine, *words, "French");
        const auto warm = timeLookups(*engine, *words, "French");
        std::printf("%-7s 1000 words: cold p50 %7.1f us p99 %8.1f us | warm p50 %6.1f us p99 %7.1f us max %7.1f us "
                    "(%zu found; aim p99 <= 300 us)\n",
                    name, cold.p50, cold.p99, warm.p50, warm.p99, warm.max, warm.found);
    }
    const auto german = timeLookups(*engine, common, "German");
    std::printf("common into German (Ding, 464k entries): warm p50 %6.1f us p99 %7.1f us\n", german.p50, german.p99);
    std::printf("RSS after lookups:     %8.1f MB\n", rssKib() / 1024.0);
    engine.reset();

    // The words readers ask again and again.
    const std::vector<std::string> &words = common;

    std::printf("\n== throughput on loopback, 2 keep-alive connections, %.0f s each\n", seconds);
    // Every WordNet lemma once, shuffled: more than either server answers in a run.
    std::vector<std::string> distinctWords = lemmas;
    // A fixed seed repeats the order from run to run with the same standard library. The
    // throughput run walks this list from the front, and the five-language lookups take their
    // words from its end.
    std::shuffle(distinctWords.begin(), distinctWords.end(), std::mt19937(7));
    double ours = 0;
    double oursDistinct = 0;
    {
        // The server builds its headword table in the background at its first start (or
        // after a change); built here first, the figures are those of a server that has it.
        std::filesystem::create_directories(dataDir + "/server/lookup-cache");
        // This directory lies under the data directory that is handed to the server below, so the
        // server finds the table built here.
        LookupSettings serverCache;
        serverCache.cacheDir = dataDir + "/server/lookup-cache";
        (void)LookupEngine(serverCache).precomputedHeadwords();
        start = Clock::now();
        quorvi::test::ServerProcess server(
            QUORVI_SERVER_BINARY,
            {"--api-key", quorvi::test::kTestApiKey, "--password-hash-ops", "1", "--password-hash-mem", "8192"},
            dataDir + "/server");
        std::printf("quorvi-server ready:   %8.1f ms, RSS %.1f MB\n", ms(Clock::now() - start),
                    processRssKib(server.pid()) / 1024.0);
        auto client = server.client();
        // With a data directory kept from an earlier run the account already exists and signing up
        // does not return 200; signing in then gives the token.
        auto reply = quorvi::test::signUp(client, "bench@example.com", "bench-password");
        if (reply.status != 200)
            reply = quorvi::test::signIn(client, "bench@example.com", "bench-password");
        const std::string authorization = "Bearer " + reply.body["idToken"].get<std::string>();
        // Atomic because both connections count into them. They are not reset between the two
        // runs, so the figures printed after the second include the first.
        std::atomic<long> errors{0};
        std::atomic<long> reconnects{0};
        // Each thread appends to its own vector, so no lock is needed. The size must match the
        // number of connections passed to rate().
        std::array<std::vector<double>, 2> latencies; // microseconds, per connection
        const auto run = [&](const std::vector<std::string> &list, bool distinct) {
            // Cleared at the start of a run, so latency() describes the latest run and has to be
            // called before the next one.
            for (auto &l : latencies)
                l.clear();
            return rate(
                2, list, seconds,
                [&](int c, auto loop) {
                    // Lives for the thread's whole run, outside the function called for each word,
                    // so that the connection is kept alive from one request to the next.
                    std::unique_ptr<HttpConnection> connection;
                    loop([&](const std::string &word) {
                        const nlohmann::json body = {
                            {"word", word}, {"nativeLanguage", "French"}, {"timezoneOffset", 0}};
                        const auto asked = Clock::now();
                        // The destructor records the time on each way out: the return after an
                        // answer and the fall-through after three failed attempts. A word's
                        // latency thus includes its retries and any new connection made for it.
                        struct Timed {
                            std::vector<double> &into;
                            Clock::time_point since;
                            ~Timed()
                            {
                                into.push_back(std::chrono::duration<double, std::micro>(Clock::now() - since).count());
                            }
                        } timed{latencies[static_cast<std::size_t>(c)], asked};
                        // The server ends a keep-alive connection after a number of
                        // requests, as dictd does; the client then reconnects.
                        for (int attempt = 0; attempt < 3; ++attempt) {
                            // An exception here means that the connection broke, so it is dropped
                            // and the same word is asked again on a new one. Three failures make
                            // one error.
                            try {
                                if (!connection)
                                    connection = std::make_unique<HttpConnection>(server.port(), authorization);
                                const int status = connection->post(body.dump());
                                // A 404 counts as an answer, not as an error.
                                if (status != 200 && status != 404)
                                    ++errors;
                                // Dropped at once, so that the next word opens a new connection
                                // instead of sending into one the server is closing.
                                if (connection->closing()) {
                                    connection.reset();
                                    ++reconnects;
                                }
                                return;
                            } catch (const std::exception &) {
                                connection.reset();
                                ++reconnects;
                            }
                        }
                        ++errors;
                    });
                },
                distinct);
        };
        // Merges the samples of both connections before taking percentiles, since percentiles of
        // the parts cannot be combined afterwards. Samples are in microseconds and are divided by
        // 1000 for printing.
        const auto latency = [&] {
            std::vector<double> all;
            for (const auto &l : latencies)
                all.insert(all.end(), l.begin(), l.end());
            std::sort(all.begin(), all.end());
            if (all.empty())
                return std::string("no requests");
            char text[96];
            std::snprintf(text, sizeof text, "p50 %.2f ms, p99 %.2f ms", all[all.size() / 2] / 1000,
                          all[all.size() * 99 / 100] / 1000);
            return std::string(text);
        };
        ours = run(words, false);
        std::printf("(quorvi-server: %ld reconnections)\n", reconnects.load());
        std::printf("quorvi-server /defineWord, 1,000 common words again and again: %8.0f requests/s (%s; %ld "
                    "errors), RSS %.1f MB\n",
                    ours, latency().c_str(), errors.load(), processRssKib(server.pid()) / 1024.0);
        oursDistinct = run(distinctWords, true);
        std::printf("  each word asked once:    %8.0f requests/s (%s; %ld errors; no answer remembered)\n",
                    oursDistinct, latency().c_str(), errors.load());

        // Readers of five languages, each word new to the server.
        const char *languages[] = {"French", "German", "Spanish", "Russian", "Japanese"};
        std::unique_ptr<HttpConnection> current;
        long failed = 0;
        // The languages take turns, so each gets 2,000 of the 10,000 lookups. The list must hold
        // at least that many words, as it is read from the last one backwards.
        for (std::size_t i = 0; i < 10000; ++i) {
            const nlohmann::json body = {{"word", distinctWords[distinctWords.size() - 1 - i]},
                                         {"nativeLanguage", languages[i % 5]},
                                         {"timezoneOffset", 0}};
            if (!current || current->closing())
                current = std::make_unique<HttpConnection>(server.port(), authorization);
            const int status = current->post(body.dump());
            failed += status != 200 && status != 404 ? 1 : 0;
        }
        std::printf("quorvi-server RSS after 10,000 more lookups into five languages: %.1f MB (aim <= 150 MB; %ld "
                    "errors)\n",
                    processRssKib(server.pid()) / 1024.0, failed);
    }

    writeWordNetDictd(dataDir + "/wn");
    const int port = freePort();
    const std::string conf = dataDir + "/dictd.conf";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before dictd is started and reads it.
    std::ofstream(conf)
        << "global {\n  listen_to 127.0.0.1\n  port " << port << "\n}\n"
        << "access { allow * }\n"
        << "database wn { data \"" << dataDir << "/wn.dict\" index \"" << dataDir << "/wn.index\" }\n"
        << "database gcide { data \"/usr/share/dictd/gcide.dict.dz\" index \"/usr/share/dictd/gcide.index\" }\n"
        << "database fd-eng-fra { data \"/usr/share/dictd/freedict-eng-fra.dict.dz\" index "
           "\"/usr/share/dictd/freedict-eng-fra.index\" }\n";
    // With nodetach dictd stays in the foreground, so this process id remains its own. The memory
    // figures, the SIGTERM and the waitpid() below all depend on that.
    const pid_t dictd = ::fork();
    if (dictd == 0) {
        const int devNull = ::open("/dev/null", O_WRONLY);
        ::dup2(devNull, STDERR_FILENO);
        ::execl("/usr/sbin/dictd", "dictd", "-c", conf.c_str(), "-d", "nodetach", nullptr);
        // Reached only when execl() fails. _Exit ends the child without running the exit handlers
        // or flushing the output buffers it has copied from the benchmark.
        std::_Exit(127);
    }
    // Both stay at zero until a run has given a figure, and a ratio is printed only for a value
    // above zero, which also avoids dividing by zero.
    double theirs = 0;
    double theirsDistinct = 0;
    try {
        std::atomic<long> found{0};
        // dictd ends a connection after a number of queries; a client then reconnects.
        std::atomic<int> reconnects{0};
        // Built like the server's run, with the same connections, lists and duration, so that the
        // two rates can be divided by each other.
        const auto run = [&](const std::vector<std::string> &list, bool distinct) {
            return rate(
                2, list, seconds,
                [&](int, auto loop) {
                    std::unique_ptr<DictConnection> connection;
                    loop([&](const std::string &word) {
                        // A reply without a definition is an answer too and ends the attempts;
                        // only a broken connection leads to another try.
                        for (int attempt = 0; attempt < 3; ++attempt) {
                            try {
                                if (!connection)
                                    connection = std::make_unique<DictConnection>(port);
                                found += connection->define(word) ? 1 : 0;
                                return;
                            } catch (const std::exception &) {
                                connection.reset();
                                ++reconnects;
                            }
                        }
                    });
                },
                distinct);
        };
        theirs = run(words, false);
        std::printf("(dictd: %d reconnections)\n", reconnects.load());
        std::printf("dictd DEFINE *:            %8.0f requests/s, RSS %.1f MB\n", theirs,
                    processRssKib(dictd) / 1024.0);
        theirsDistinct = run(distinctWords, true);
        std::printf("  each word asked once:    %8.0f requests/s\n", theirsDistinct);
    } catch (const std::exception &e) {
        std::printf("dictd: %s\n", e.what());
    }
    ::kill(dictd, SIGTERM);
    ::waitpid(dictd, nullptr, 0);
    if (theirs > 0)
        std::printf("ratio quorvi-server / dictd, common words: %.2f (aim >= 5)\n", ours / theirs);
    if (theirsDistinct > 0)
        std::printf("ratio, each word asked once: %.2f (aim >= 3)\n", oursDistinct / theirsDistinct);
    return 0;
}
