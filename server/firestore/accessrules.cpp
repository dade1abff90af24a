/*
 * Decides from the caller's uid, the collection and the document's owner whether a read, write or
 * query is allowed. The check functions return normally to allow and throw through deny() to
 * refuse, and a collection they do not name is refused. mayRead() turns checkRead()'s outcome into
 * a bool, and mayHaveRead() puts a deleted document through the same test. No state is kept
 * between calls.
 */
#include "accessrules.h"

#include "firestoreerror.h"

namespace quorvi::server {

namespace {

[[noreturn]] void deny()
{
    // The same answer for each refusal, so it does not tell a missing document from another
    // user's.
    throw FirestoreError(FirestoreStatus::PermissionDenied, "Missing or insufficient permissions.");
}

bool ownedBy(const StoredDocument &document, const std::string &uid)
{
    const auto it = document.fields.find("userId");
    if (it == document.fields.end()) {
        return false;
    }
    const auto value = it->find("stringValue");
    // A missing "userId", or one that is not a string value, counts as not owned.
    return value != it->end() && *value == uid;
}

bool dailyStatsIdOf(const DocumentPath &path, const std::string &uid)
{
    const std::string id = path.id();
    // The size test demands something after the underscore and keeps the index in range. For uid
    // "u1", "u1_7" passes, while "u12_7" fails because '2' stands where '_' must be.
    return id.size() > uid.size() + 1 && id.compare(0, uid.size(), uid) == 0 && id[uid.size()] == '_';
}

// Collections of documents each owned by the user in its "userId", with ids chosen freely.
bool isOwnedByField(const std::string &collection)
{
    return collection == "words" || collection == "reviews";
}

} // namespace

void AccessRules::checkRead(const std::string &uid, const DocumentPath &path,
                            const std::optional<StoredDocument> &stored)
{
    if (uid.empty() || path.segments().size() != 2) {
        deny();
    }
    const std::string &collection = path.segments().front();
    if (isOwnedByField(collection)) {
        // A missing word has no owner to compare with, so it stays unreadable
        // too; otherwise ids of other users' words could be probed.
        if (!stored || !ownedBy(*stored, uid)) {
            deny();
        }
        return;
    }
    if (collection == "user_stats") {
        if (path.id() != uid) {
            deny();
        }
        return;
    }
    if (collection == "dailyStats") {
        // Unlike a word, a missing document is readable here, since the id itself names the owner.
        if (!dailyStatsIdOf(path, uid) || (stored && !ownedBy(*stored, uid))) {
            deny();
        }
        return;
    }
    deny();
}

void AccessRules::checkWrite(const std::string &uid, const DocumentPath &path,
                             const std::optional<StoredDocument> &before, const std::optional<StoredDocument> &after,
                             bool update)
{
    if (uid.empty() || path.segments().size() != 2) {
        deny();
    }
    const std::string &collection = path.segments().front();
    if (isOwnedByField(collection)) {
        // With nothing stored, only a plain create passes. Otherwise both sides must be the
        // caller's, so a write can neither take over another user's document nor give one away.
        if ((!before && (update || !after)) || (before && !ownedBy(*before, uid)) || (after && !ownedBy(*after, uid))) {
            deny();
        }
        return;
    }
    if (collection == "user_stats") {
        if (path.id() != uid) {
            deny();
        }
        return;
    }
    if (collection == "dailyStats") {
        if (!dailyStatsIdOf(path, uid) || (before && !ownedBy(*before, uid)) || (after && !ownedBy(*after, uid))) {
            deny();
        }
        return;
    }
    deny();
}

bool AccessRules::mayRead(const std::string &uid, const DocumentPath &path, const std::optional<StoredDocument> &stored)
{
    try {
        checkRead(uid, path, stored);
        return true;
    } catch (const FirestoreError &) {
        // Only a refusal becomes false; other exceptions pass through.
        return false;
    }
}

bool AccessRules::mayHaveRead(const std::string &uid, const DocumentPath &path,
                              const std::optional<std::string> &deletedOwner)
{
    StoredDocument document;
    document.collection = path.collection();
    document.id = path.id();
    // With no recorded owner the field stays absent, so words, reviews and dailyStats are refused,
    // while user_stats is still decided by id alone.
    if (deletedOwner) {
        document.fields["userId"] = {{"stringValue", *deletedOwner}};
    }
    return mayRead(uid, path, document);
}

void AccessRules::checkQuery(const std::string &uid, const StructuredQuery &query)
{
    if (uid.empty()) {
        deny();
    }
    if (query.collection() == "user_stats") {
        // Only as a read of the caller's own document: what a listener of that document asks.
        if (query.pinnedId() != uid) {
            deny();
        }
        return;
    }
    if (!isOwnedByField(query.collection()) && query.collection() != "dailyStats") {
        deny();
    }
    const nlohmann::json *pinned = query.equalityOn("userId");
    // The key is checked first because operator[] on a const json object requires it to exist.
    if (pinned == nullptr || !pinned->contains("stringValue") || (*pinned)["stringValue"] != uid) {
        deny();
    }
}

} // namespace quorvi::server
