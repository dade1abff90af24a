/*
 * Stores headword records in one binary file and finds them by key. The file holds a header,
 * fixed-size entries sorted by key, all keys run together, and then the encoded records. Writing
 * encodes each record, computes the offsets and checksum, and renames a finished temporary into
 * place; opening checks the whole file and keeps only entries and keys in memory. A lookup
 * searches those entries and reads a single record from disk. Numbers are stored in the machine's
 * own byte order, and writer and reader have to agree on every field's place.
 */
#include "headwordtable.h"

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace quorvi::server {
namespace {

// Eight bytes without a terminating zero, so sizeof gives the length to write and compare. A
// changed layout needs a changed value here, or `open` would accept files of the old form.
constexpr char kMagic[8] = {'Q', 'V', 'H', 'W', 'O', 'R', 'D', '1'};
// Magic 8, fingerprint 8, entry count 8, key bytes 8, body size 8, checksum 4 and a zero field 4
// make 48.
constexpr std::size_t kHeaderSize = 48;
// Key offset 4, key length 4, record offset 8, record length 4 and a zero field 4 make 24.
constexpr std::size_t kEntrySize = 24;
// WordNet has 148k lemmas; anything far beyond is not a file this code wrote.
constexpr std::uint64_t kMostEntries = 10'000'000;
// Enforced when reading: one longer string makes the whole record undecodable.
constexpr std::uint32_t kLongestString = 1u << 20;
// Some thirty times what WordNet needs: a larger file is read no further.
constexpr std::uint64_t kLargestFile = 1ull << 30;

// These bits are stored in the first byte of each record, so their values have to stay. Together
// they make 127, the mask in `decode`; another flag would have to widen that mask too.
enum Present : std::uint8_t {
    kPartOfSpeech = 1,
    kDefinition = 2,
    kExample = 4,
    kMnemonic = 8,
    kPhonetic = 16,
    kGermanBest = 32,
    kTranslations = 64,
};

template<typename T> void put(std::string &out, T value)
{
    char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    out.append(bytes, sizeof(T));
}

// Copies instead of casting the pointer, since the data need not be aligned: the first length in a
// record sits at offset 1, behind the flag byte.
template<typename T> T get(const char *p)
{
    T value;
    std::memcpy(&value, p, sizeof(T));
    return value;
}

void putString(std::string &out, std::string_view s)
{
    put<std::uint32_t>(out, static_cast<std::uint32_t>(s.size()));
    out.append(s);
}

void putList(std::string &out, const std::vector<std::string> &list)
{
    put<std::uint32_t>(out, static_cast<std::uint32_t>(list.size()));
    for (const auto &s : list)
        putString(out, s);
}

} // namespace

// The order of the writes is the record format, and `decode` reads in the same order. Lemma,
// synonyms and other sense words are always written; the remaining fields only when their bit is
// set.
std::string HeadwordTable::encode(const HeadwordRecord &r)
{
    std::uint8_t present = 0;
    present |= r.partOfSpeech ? kPartOfSpeech : 0;
    present |= r.definition ? kDefinition : 0;
    present |= r.example ? kExample : 0;
    present |= r.mnemonic ? kMnemonic : 0;
    present |= r.phonetic ? kPhonetic : 0;
    present |= r.germanBest ? kGermanBest : 0;
    present |= r.translations.empty() ? 0 : kTranslations;
    std::string out;
    put<std::uint8_t>(out, present);
    putString(out, r.lemma);
    // Tests whether the field is set, not whether it has text, so an empty string survives the
    // round trip as distinct from an absent one.
    for (const auto *field : {&r.partOfSpeech, &r.definition, &r.example, &r.mnemonic, &r.phonetic})
        if (*field)
            putString(out, **field);
    putList(out, r.senseSynonyms);
    putList(out, r.otherSenseWords);
    if (r.germanBest)
        putList(out, *r.germanBest);
    if (!r.translations.empty()) {
        // Counts strings, not pairs: three translations are stored as 6, which is why `decode`
        // refuses an odd number.
        put<std::uint32_t>(out, static_cast<std::uint32_t>(2 * r.translations.size()));
        for (const auto &[language, translation] : r.translations) {
            putString(out, language);
            putString(out, translation);
        }
    }
    return out;
}

namespace {

// Reads what `encode` wrote; every length is checked against what is left.
class Reader
{
public:
    explicit Reader(std::string_view data)
        : m_data(data)
    {}
    bool ok() const { return m_ok; }
    bool atEnd() const { return m_pos == m_data.size(); }
    // A failure sticks: from then on numbers read as 0 and strings as empty, so a caller can read
    // a run of fields and test `ok` once at the end. `m_pos` never passes the size, so the
    // subtraction cannot wrap.
    template<typename T> T number()
    {
        if (!m_ok || m_data.size() - m_pos < sizeof(T)) {
            m_ok = false;
            return 0;
        }
        const T value = get<T>(m_data.data() + m_pos);
        m_pos += sizeof(T);
        return value;
    }
    std::string string() { return std::string(view()); }
    // Points into the data given to the constructor; `string` makes a copy that may outlive it.
    std::string_view view()
    {
        const auto length = number<std::uint32_t>();
        if (!m_ok || length > kLongestString || m_data.size() - m_pos < length) {
            m_ok = false;
            return {};
        }
        const std::string_view s = m_data.substr(m_pos, length);
        m_pos += length;
        return s;
    }
    std::vector<std::string> list()
    {
        const auto count = number<std::uint32_t>();
        std::vector<std::string> out;
        // Each string takes at least its length field.
        if (!m_ok || count > (m_data.size() - m_pos) / sizeof(std::uint32_t)) {
            m_ok = false;
            return out;
        }
        for (std::uint32_t i = 0; i < count && m_ok; ++i)
            out.push_back(string());
        return out;
    }

private:
    std::string_view m_data;
    std::size_t m_pos = 0;
    bool m_ok = true;
};

// Rebuilds one record, or returns nothing if a flag is unknown, a read fails or bytes are left
// over. An empty `language` keeps all translations, any other only those stored under that name.
std::optional<HeadwordRecord> decode(std::string_view data, std::string_view language)
{
    Reader in(data);
    HeadwordRecord r;
    const auto present = in.number<std::uint8_t>();
    if (present & ~0x7F)
        return std::nullopt;
    r.lemma = in.string();
    const std::pair<std::uint8_t, std::optional<std::string> *> fields[] = {{kPartOfSpeech, &r.partOfSpeech},
                                                                            {kDefinition, &r.definition},
                                                                            {kExample, &r.example},
                                                                            {kMnemonic, &r.mnemonic},
                                                                            {kPhonetic, &r.phonetic}};
    for (const auto &[bit, field] : fields)
        if (present & bit)
            *field = in.string();
    r.senseSynonyms = in.list();
    r.otherSenseWords = in.list();
    if (present & kGermanBest)
        r.germanBest = in.list();
    if (present & kTranslations) {
        const auto count = in.number<std::uint32_t>();
        if (count % 2 != 0)
            return std::nullopt;
        // Testing `ok` ends the loop at the first failed read instead of running through a damaged
        // count.
        for (std::uint32_t i = 0; i < count && in.ok(); i += 2) {
            // Views spare copies of translations in other languages. The two reads are separate
            // statements because the name has to be read first, and function arguments have no
            // fixed order of evaluation.
            const auto name = in.view();
            const auto translation = in.view();
            if (language.empty() || name == language)
                r.translations.emplace_back(name, translation);
        }
    }
    if (!in.ok() || !in.atEnd())
        return std::nullopt;
    return r;
}

// Returns false so that a bool function can report and leave in one statement; `why` may be null.
bool fail(std::string *why, std::string reason)
{
    if (why)
        *why = std::move(reason);
    return false;
}

// A single `pread` may deliver fewer bytes than asked, so it repeats until all are there; end of
// file counts as failure. The descriptor's own position is not used, so reads do not disturb each
// other.
bool readAt(int fd, std::uint64_t offset, char *into, std::size_t length)
{
    while (length > 0) {
        const ssize_t n = ::pread(fd, into, length, static_cast<off_t>(offset));
        if (n <= 0)
            return false;
        into += n;
        offset += static_cast<std::uint64_t>(n);
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

// The table owns the descriptor from the moment `open` stores it, so each early return there
// closes the file by destroying the table.
HeadwordTable::~HeadwordTable()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

// Returns a table only when every check passes, otherwise null with the reason in `why`. Sizes are
// checked before anything is allocated from them, and the checksum before the entries are used.
std::unique_ptr<HeadwordTable> HeadwordTable::open(const std::string &path, std::uint64_t fingerprint, std::string *why)
{
    std::unique_ptr<HeadwordTable> table(new HeadwordTable);
    table->m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (table->m_fd < 0) {
        fail(why, "missing");
        return nullptr;
    }
    struct stat st {
    };
    // Asks the descriptor, not the path, so the file checked is the one that is read even if the
    // path is replaced meanwhile.
    if (::fstat(table->m_fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        fail(why, "not a regular file");
        return nullptr;
    }
    table->m_fileSize = static_cast<std::uint64_t>(st.st_size);
    if (table->m_fileSize > kLargestFile) {
        fail(why, "larger than any headword table");
        return nullptr;
    }
    char header[kHeaderSize];
    if (table->m_fileSize < kHeaderSize || !readAt(table->m_fd, 0, header, kHeaderSize)) {
        fail(why, "shorter than its header");
        return nullptr;
    }
    if (std::memcmp(header, kMagic, sizeof kMagic) != 0) {
        fail(why, "not a headword table");
        return nullptr;
    }
    if (get<std::uint64_t>(header + 8) != fingerprint) {
        fail(why, "made from other dictionaries");
        return nullptr;
    }
    const auto count = get<std::uint64_t>(header + 16);
    const auto keysSize = get<std::uint64_t>(header + 24);
    const auto bodySize = get<std::uint64_t>(header + 32);
    const auto checksum = get<std::uint32_t>(header + 40);
    // The order keeps the arithmetic from wrapping: the file is known to hold a header, the count
    // limit bounds the product at 240,000,000, and the keys are known to fit before their size is
    // subtracted.
    if (bodySize != table->m_fileSize - kHeaderSize || count > kMostEntries || keysSize > bodySize ||
        count * kEntrySize > bodySize - keysSize) {
        fail(why, "sizes do not match the file");
        return nullptr;
    }
    // The whole body once through the checksum, in pieces: the records are
    // read from the page cache later, never held by the process.
    uLong crc = crc32(0, nullptr, 0);
    std::string chunk(1 << 20, '\0');
    for (std::uint64_t offset = kHeaderSize; offset < table->m_fileSize;) {
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), table->m_fileSize - offset));
        if (!readAt(table->m_fd, offset, chunk.data(), n)) {
            fail(why, "unreadable");
            return nullptr;
        }
        crc = crc32(crc, reinterpret_cast<const Bytef *>(chunk.data()), static_cast<uInt>(n));
        offset += n;
    }
    if (static_cast<std::uint32_t>(crc) != checksum) {
        fail(why, "checksum mismatch");
        return nullptr;
    }
    std::string entries(count * kEntrySize, '\0');
    table->m_keys.resize(keysSize);
    if (!readAt(table->m_fd, kHeaderSize, entries.data(), entries.size()) ||
        !readAt(table->m_fd, kHeaderSize + entries.size(), table->m_keys.data(), keysSize)) {
        fail(why, "unreadable");
        return nullptr;
    }
    const std::uint64_t recordsStart = kHeaderSize + entries.size() + keysSize;
    table->m_entries.reserve(count);
    for (std::uint64_t i = 0; i < count; ++i) {
        const char *p = entries.data() + i * kEntrySize;
        const Entry e{get<std::uint32_t>(p), get<std::uint32_t>(p + 4), get<std::uint64_t>(p + 8),
                      get<std::uint32_t>(p + 16)};
        // The key sum is done in 64 bits, as two 32-bit values could wrap. The record's offset is
        // compared with the file size before it is subtracted from it.
        if (static_cast<std::uint64_t>(e.keyOffset) + e.keyLength > keysSize || e.recordOffset < recordsStart ||
            e.recordOffset > table->m_fileSize || e.recordLength > table->m_fileSize - e.recordOffset) {
            fail(why, "an entry points outside the file");
            return nullptr;
        }
        // The binary search in `find` needs ascending keys, and strict order also rules out
        // duplicates.
        if (!table->m_entries.empty() && !(table->keyOf(table->m_entries.back()) < table->keyOf(e))) {
            fail(why, "keys out of order");
            return nullptr;
        }
        table->m_entries.push_back(e);
    }
    return table;
}

// Holds all encoded records in memory at once before handing them on; keys have to be sorted and
// distinct already.
bool HeadwordTable::write(const std::string &path, std::uint64_t fingerprint,
                          const std::vector<std::pair<std::string, HeadwordRecord>> &records, std::string *why)
{
    std::vector<std::pair<std::string, std::string>> encoded;
    encoded.reserve(records.size());
    for (const auto &[key, record] : records)
        encoded.emplace_back(key, encode(record));
    return writeEncoded(path, fingerprint, encoded, why);
}

bool HeadwordTable::writeEncoded(const std::string &path, std::uint64_t fingerprint,
                                 const std::vector<std::pair<std::string, std::string>> &records, std::string *why)
{
    std::string keys;
    std::uint64_t blobsSize = 0;
    for (std::size_t i = 0; i < records.size(); ++i) {
        // The same strict order that `open` demands, checked before any file is created.
        if (i > 0 && !(records[i - 1].first < records[i].first))
            return fail(why, "keys not sorted and distinct");
        keys += records[i].first;
        blobsSize += records[i].second.size();
    }
    // Offsets into the keys are 32-bit, so this limit keeps `keyOffset` below from wrapping.
    if (keys.size() > UINT32_MAX)
        return fail(why, "too many keys");
    // Record offsets count from the start of the file. With the keys "cat" and "dog" the first
    // record is at 48 + 48 + 6 = 102.
    const std::uint64_t recordsStart = kHeaderSize + records.size() * kEntrySize + keys.size();
    std::string entries;
    entries.reserve(records.size() * kEntrySize);
    std::uint32_t keyOffset = 0;
    std::uint64_t recordOffset = recordsStart;
    for (const auto &[key, blob] : records) {
        put<std::uint32_t>(entries, keyOffset);
        put<std::uint32_t>(entries, static_cast<std::uint32_t>(key.size()));
        put<std::uint64_t>(entries, recordOffset);
        put<std::uint32_t>(entries, static_cast<std::uint32_t>(blob.size()));
        put<std::uint32_t>(entries, 0);
        keyOffset += static_cast<std::uint32_t>(key.size());
        recordOffset += blob.size();
    }
    // The body is checksummed and written piece by piece rather than gathered into one string:
    // the records are a hundred megabytes.
    const auto crcOf = [](uLong crc, std::string_view bytes) {
        return crc32(crc, reinterpret_cast<const Bytef *>(bytes.data()), static_cast<uInt>(bytes.size()));
    };
    // Entries, keys, records: the order in which they lie in the file. The header is not covered.
    // How the bytes are divided does not affect the result, so `open` can read in pieces of
    // another size.
    uLong crc = crcOf(crcOf(crc32(0, nullptr, 0), entries), keys);
    for (const auto &record : records)
        crc = crcOf(crc, record.second);
    std::string header(kMagic, sizeof kMagic);
    put<std::uint64_t>(header, fingerprint);
    put<std::uint64_t>(header, records.size());
    put<std::uint64_t>(header, keys.size());
    put<std::uint64_t>(header, entries.size() + keys.size() + blobsSize);
    put<std::uint32_t>(header, static_cast<std::uint32_t>(crc));
    put<std::uint32_t>(header, 0);

    // In the same directory, so the rename stays on one file system and replaces the old table in
    // one step. The process id separates simultaneous writers, and removeStaleTemporaries reads it
    // back from the name.
    const std::string temporary = path + ".tmp." + std::to_string(::getpid());
    std::FILE *out = std::fopen(temporary.c_str(), "wb");
    if (!out)
        return fail(why, "cannot create " + temporary);
    const auto emit = [out](std::string_view bytes) {
        return std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    };
    bool written = emit(header) && emit(entries) && emit(keys);
    for (std::size_t i = 0; written && i < records.size(); ++i)
        written = emit(records[i].second);
    // Closing comes first, since buffered bytes may fail only then and the file has to be closed
    // in either case. The rename happens only after a complete write, so a failure leaves the
    // previous table in place.
    if (std::fclose(out) != 0 || !written || std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        return fail(why, "cannot write " + path);
    }
    return true;
}

// Deletes temporaries left by processes that no longer run and returns how many. It has to be
// called before this process writes, because a file with its own id counts as a leftover.
std::size_t HeadwordTable::removeStaleTemporaries(const std::string &path)
{
    const std::filesystem::path target(path);
    const std::string prefix = target.filename().string() + ".tmp.";
    std::error_code error;
    std::size_t removed = 0;
    const auto directory = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
    // With the error code an unreadable directory gives an empty loop instead of an exception.
    for (const auto &entry : std::filesystem::directory_iterator(directory, error)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(prefix, 0) != 0)
            continue;
        const std::string digits = name.substr(prefix.size());
        // Nine digits at most stay below the 32-bit limit, so the conversion cannot overflow.
        if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos)
            continue;
        // Signal 0 sends nothing and only asks whether the process exists. Any error but ESRCH,
        // such as a lack of permission, leaves that open, so the file is kept.
        const auto pid = static_cast<pid_t>(std::stol(digits));
        // This process has written nothing yet; another one that still runs may be writing.
        if (pid != ::getpid() && (pid <= 0 || ::kill(pid, 0) == 0 || errno != ESRCH))
            continue;
        if (std::filesystem::remove(entry.path(), error))
            ++removed;
    }
    return removed;
}

// Returns nothing both for an unknown key and for a record that cannot be read or decoded. Keys
// are compared byte by byte, so `key` has to be in the form used when the table was written.
std::optional<HeadwordRecord> HeadwordTable::find(std::string_view key, std::string_view language) const
{
    std::size_t low = 0;
    std::size_t high = m_entries.size();
    // Entries before `low` are smaller than the key and those from `high` on are not, so the loop
    // ends at the first entry that is not smaller.
    while (low < high) {
        const std::size_t mid = low + (high - low) / 2;
        if (keyOf(m_entries[mid]) < key)
            low = mid + 1;
        else
            high = mid;
    }
    // The first test covers an empty table and a key beyond the last one, where there is no entry
    // to compare.
    if (low == m_entries.size() || keyOf(m_entries[low]) != key)
        return std::nullopt;
    const Entry &e = m_entries[low];
    std::string blob(e.recordLength, '\0');
    if (!readAt(m_fd, e.recordOffset, blob.data(), blob.size()))
        return std::nullopt;
    return decode(blob, language);
}

} // namespace quorvi::server
