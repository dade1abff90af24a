#pragma once

#include "documentwrite.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvi::server {

class DocumentStore;

// Keeps "currentStreak" of user_stats/{uid} in step with the user's dailyStats documents, as a
// deployment's server-side function does: the application only reads it. The streak is the
// number of consecutive calendar days, ending with the newest day the user has a document for,
// that each have one; "lastActiveDay" ("yyyy-MM-dd") is that newest day and is removed when no
// day is left (the streak is then 0). Only these two fields are written, merged into the
// document, which is created when missing; a count that is already stored writes nothing.
//
// Each count runs after the commit it follows has been stored, reads the store as it is then,
// and is written by a commit of its own, so listen streams of user_stats hear of it. Counts of
// one user are run one at a time: the last to run started after every earlier commit of that
// user's days was stored, so it sees them all, and its result is the one left.
class StreakKeeper
{
public:
    struct Streak {
        int64_t days = 0;
        std::string lastDay;
        bool operator==(const Streak &) const = default;
    };

    explicit StreakKeeper(DocumentStore &store);
    StreakKeeper(const StreakKeeper &) = delete;
    StreakKeeper &operator=(const StreakKeeper &) = delete;

    // To be called once `writes`, made by `uid`, are stored: counts the user's streak again
    // when one of them wrote or deleted a dailyStats document of that user. Never throws: the
    // commit stands either way, and a count that cannot be stored is logged and made again at
    // the user's next day written.
    void afterCommit(const std::string &uid, const std::vector<DocumentWrite> &writes) noexcept;
    // Counts uid's streak from the store as it is now and stores it. Throws FirestoreError.
    Streak recount(const std::string &uid);

    // The day of a dailyStats id of uid, {uid}_{yyyy-MM-dd}; none when the id is not of that
    // form or its date is not a real one.
    static std::optional<std::chrono::sys_days> dayOf(std::string_view id, std::string_view uid);
    static std::string formatDay(std::chrono::sys_days day);

private:
    struct UserTurn {
        std::mutex mutex;
        size_t holders = 0;
    };
    class Turn;

    DocumentStore &m_store;
    std::mutex m_turnsMutex;
    // One entry for each user with a count running or waiting, removed by its last holder.
    std::map<std::string, UserTurn> m_turns;
};

} // namespace quorvi::server
