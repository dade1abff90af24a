/*
 * Recounts a user's run of consecutive days from document ids alone and stores the result when it
 * differs from what is there. afterCommit picks out commits that touched a day of the user and
 * calls recount, which takes the user's Turn, walks the ids in one read view, compares and
 * commits. The Turn has to be taken before the view opens and kept through the commit, or an older
 * count could overwrite a newer one. The map of turns is shared between threads under
 * m_turnsMutex, while the mutex in each entry covers one user's count.
 */
#include "streakkeeper.h"

#include "documentstore.h"

#include <algorithm>
#include <cstdio>
#include <exception>

namespace quorvi::server {

using nlohmann::json;

namespace {

const std::string kDailyStats = "dailyStats";
const std::string kUserStats = "user_stats";
const std::string kStreakField = "currentStreak";
const std::string kLastDayField = "lastActiveDay";

// Accepts plain decimal digits only, so signs and spaces give none. Overflow is not checked:
// callers pass slices of two or four characters, which keeps the value at 9999 or less.
std::optional<unsigned> digits(std::string_view text)
{
    unsigned value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + unsigned(c - '0');
    }
    return value;
}

} // namespace

// Holds the turn of one user: counts of the same user wait for each other, others never do.
class StreakKeeper::Turn
{
public:
    Turn(StreakKeeper &keeper, const std::string &uid)
        : m_keeper(keeper)
    {
        {
            // Held just long enough to find and count the entry. Counting before the wait below
            // keeps the entry from being erased while this thread is still queued on it.
            std::lock_guard<std::mutex> guard(keeper.m_turnsMutex);
            m_entry = keeper.m_turns.try_emplace(uid).first;
            ++m_entry->second.holders;
        }
        // Locked outside m_turnsMutex, since waiting here with it held would stall the counts of
        // other users too.
        m_entry->second.mutex.lock();
    }
    ~Turn()
    {
        // Released while this turn is still counted, so the entry, and the mutex inside it, cannot
        // be destroyed while locked.
        m_entry->second.mutex.unlock();
        std::lock_guard<std::mutex> guard(m_keeper.m_turnsMutex);
        if (--m_entry->second.holders == 0) {
            m_keeper.m_turns.erase(m_entry);
        }
    }
    Turn(const Turn &) = delete;
    Turn &operator=(const Turn &) = delete;

private:
    StreakKeeper &m_keeper;
    std::map<std::string, UserTurn>::iterator m_entry;
};

StreakKeeper::StreakKeeper(DocumentStore &store)
    : m_store(store)
{}

std::optional<std::chrono::sys_days> StreakKeeper::dayOf(std::string_view id, std::string_view uid)
{
    // {uid}_yyyy-MM-dd exactly: a longer id belongs to no day of this user, even where another
    // user's id starts with this one's and an underscore.
    constexpr size_t kDateLength = 10;
    // For uid "ann" the length must be 3 + 1 + 10 = 14, as in "ann_2024-03-09". Checking it first
    // keeps the indexing and slices below in range.
    if (id.size() != uid.size() + 1 + kDateLength || !id.starts_with(uid) || id[uid.size()] != '_') {
        return std::nullopt;
    }
    const std::string_view date = id.substr(uid.size() + 1);
    if (date[4] != '-' || date[7] != '-') {
        return std::nullopt;
    }
    const auto year = digits(date.substr(0, 4));
    const auto month = digits(date.substr(5, 2));
    const auto day = digits(date.substr(8, 2));
    if (!year || !month || !day) {
        return std::nullopt;
    }
    const std::chrono::year_month_day ymd{std::chrono::year(int(*year)), std::chrono::month(*month),
                                          std::chrono::day(*day)};
    if (!ymd.ok()) {
        return std::nullopt;
    }
    return std::chrono::sys_days(ymd);
}

std::string StreakKeeper::formatDay(std::chrono::sys_days day)
{
    const std::chrono::year_month_day ymd(day);
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day()));
    return text;
}

void StreakKeeper::afterCommit(const std::string &uid, const std::vector<DocumentWrite> &writes) noexcept
{
    const auto touchesDays = [&](const DocumentWrite &write) {
        // Two segments mean a top-level collection and an id, so documents in subcollections do
        // not count.
        return write.path.segments().size() == 2 && write.path.collection() == kDailyStats &&
               dayOf(write.path.id(), uid).has_value();
    };
    if (uid.empty() || std::none_of(writes.begin(), writes.end(), touchesDays)) {
        return;
    }
    try {
        recount(uid);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "streak of %s not updated: %s\n", uid.c_str(), e.what());
    }
}

StreakKeeper::Streak StreakKeeper::recount(const std::string &uid)
{
    const Turn turn(*this, uid);
    Streak streak;
    std::optional<json> stored;
    {
        // Opened after this turn began: it shows every commit whose count ran or waits before
        // this one, and the commit that asked for this count.
        const auto view = m_store.openReadView();
        std::optional<std::chrono::sys_days> previous;
        // Days come newest first; the walk ends at the first day missing.
        view->forEachOwnedId(kDailyStats, uid, uid + "_", [&](const std::string &id) {
            const auto day = dayOf(id, uid);
            // Ids that share the prefix but are no day of this user are stepped over without
            // ending the walk.
            if (!day) {
                return true;
            }
            // Ids for 2024-03-02, 2024-03-01, 2024-02-29 and 2024-02-27 give 3 days: the last is
            // not the day before 02-29.
            if (previous && *day != *previous - std::chrono::days(1)) {
                return false;
            }
            if (!previous) {
                streak.lastDay = formatDay(*day);
            }
            previous = day;
            ++streak.days;
            return true;
        });
        if (const auto document = view->get(DocumentPath::parseDocument(kUserStats + "/" + uid))) {
            stored = document->fields;
        }
    }

    json fields = {{kStreakField, {{"integerValue", std::to_string(streak.days)}}}};
    if (!streak.lastDay.empty()) {
        fields[kLastDayField] = {{"stringValue", streak.lastDay}};
    }
    // Null stands for a missing document or field alike, so a first count is written even when it
    // is 0.
    const auto storedAs = [&](const std::string &field) -> json {
        if (!stored) {
            return nullptr;
        }
        const auto it = stored->find(field);
        return it == stored->end() ? json() : *it;
    };
    if (storedAs(kStreakField) == fields[kStreakField] &&
        storedAs(kLastDayField) == fields.value(kLastDayField, json())) {
        return streak;
    }
    DocumentWrite write;
    write.path = DocumentPath::parseDocument(kUserStats + "/" + uid);
    write.fields = std::move(fields);
    // A masked field missing from the fields is removed: so goes lastActiveDay when no day is left.
    write.mask = std::vector<FieldPath>{FieldPath::parse(kStreakField), FieldPath::parse(kLastDayField)};
    m_store.commit({write});
    return streak;
}

} // namespace quorvi::server
