/*
 * Decides whether a token's account still accepts it, and wraps another verifier so that this
 * decision follows its checks. allows() asks stateOf(), which answers from a map under m_mutex and
 * otherwise reads the store. The map is emptied when inotify events or a new local revision say
 * the database may have changed. Without a watch nothing is kept and each call reads the store.
 */
#include "sessiongate.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string_view>

namespace quorvi::server {

namespace {

class SessionCheckingVerifier : public IdTokenVerifier
{
public:
    SessionCheckingVerifier(const IdTokenVerifier &inner, const SessionGate &gate)
        : m_inner(inner)
        , m_gate(gate)
    {}

    std::optional<IdTokenClaims> verify(std::string_view jwt, std::string *why) const override
    {
        auto claims = m_inner.verify(jwt, why);
        if (!claims)
            return std::nullopt;
        // A missing or non-numeric iat counts as 0, so such a token passes only when the account's
        // validSince is 0 or less.
        const auto iat = claims->claims.find("iat");
        const auto issuedAt = iat != claims->claims.end() && iat->is_number()
                                  ? static_cast<std::int64_t>(iat->get<double>())
                                  : std::int64_t{0};
        if (!m_gate.allows(claims->uid, issuedAt)) {
            if (why)
                *why = "account disabled or session revoked";
            return std::nullopt;
        }
        return claims;
    }

private:
    // Both are borrowed, so the inner verifier and the gate must outlive this object.
    const IdTokenVerifier &m_inner;
    const SessionGate &m_gate;
};

} // namespace

namespace {

// Accounts whose state is kept at most; past it the kept answers start over.
constexpr std::size_t kMaxKnownAccounts = 65536;

} // namespace

SessionGate::SessionGate(AccountStore &store)
    : m_store(store)
{
    // An in-memory database has no file to watch; m_watch then stays -1, which is what sends
    // stateOf() to the store on every call.
    const std::filesystem::path path(store.database().path());
    if (path.empty() || path.string() == ":memory:")
        return;
    m_fileName = path.filename().string();
    // Non-blocking, because the queue is drained with m_mutex held: read() must stop with EAGAIN
    // rather than wait for the next event.
    const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0)
        return;
    const auto directory = path.has_parent_path() ? path.parent_path().string() : std::string(".");
    // The directory rather than the files: SQLite may create, delete and replace the
    // write-ahead log while the server runs.
    if (inotify_add_watch(fd, directory.c_str(),
                          IN_MODIFY | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB |
                              IN_DELETE_SELF | IN_MOVE_SELF) < 0) {
        ::close(fd);
        return;
    }
    m_watch = fd;
}

SessionGate::~SessionGate()
{
    if (m_watch >= 0)
        ::close(m_watch);
}

bool SessionGate::databaseMayHaveChanged() const
{
    bool changed = false;
    alignas(inotify_event) char buffer[8192];
    while (m_watch >= 0) {
        const ssize_t n = ::read(m_watch, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
                ::close(m_watch);
                m_watch = -1;
                changed = true;
            }
            break;
        }
        for (ssize_t at = 0; at < n;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
            // The name after each header takes len bytes, padding included, so the next event
            // starts that much further on.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            // An overflow means events were dropped, so a change is assumed but the watch goes on.
            // The other flags mean the watch is gone or its directory was moved or deleted: the
            // descriptor is closed, and m_watch at -1 ends the outer loop too.
            if (event->mask & (IN_Q_OVERFLOW | IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
                changed = true;
                if (event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
                    ::close(m_watch);
                    m_watch = -1;
                    break;
                }
                continue;
            }
            // The database, its write-ahead log and its shared-memory index.
            if (event->len > 0 && std::string_view(event->name).starts_with(m_fileName))
                changed = true;
        }
    }
    return changed;
}

std::optional<SessionState> SessionGate::stateOf(const std::string &uid) const
{
    const std::lock_guard lock(m_mutex);
    // Drained before the store is read, so a write that lands after the drain leaves its event
    // queued and the next call empties the map.
    const bool changed = databaseMayHaveChanged();
    if (m_watch < 0) {
        m_known.clear();
        return m_store.sessionState(uid);
    }
    const std::uint64_t revision = m_store.localRevision();
    if (changed || revision != m_knownRevision) {
        m_known.clear();
        m_knownRevision = revision;
    }
    if (const auto it = m_known.find(uid); it != m_known.end())
        return it->second;
    auto state = m_store.sessionState(uid);
    if (m_known.size() >= kMaxKnownAccounts)
        m_known.clear();
    // An empty answer is kept as well, so repeated tokens for a uid without a state do not reach
    // the store each time.
    m_known.emplace(uid, state);
    return state;
}

bool SessionGate::allows(const std::string &uid, std::int64_t issuedAt) const
{
    const auto state = stateOf(uid);
    // The bound is inclusive: with validSince at 1000, a token issued at 1000 passes and one
    // issued at 999 does not.
    return state && !state->disabled && issuedAt >= state->validSince;
}

std::uint64_t SessionGate::revision() const
{
    return m_store.revision();
}

std::unique_ptr<IdTokenVerifier> makeSessionCheckingVerifier(const IdTokenVerifier &inner, const SessionGate &gate)
{
    return std::make_unique<SessionCheckingVerifier>(inner, gate);
}

} // namespace quorvi::server
