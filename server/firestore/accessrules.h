#pragma once

#include "documentpath.h"
#include "storeddocument.h"
#include "structuredquery.h"

#include <optional>
#include <string>

namespace quorvi::server {

// The fixed access policy of the local database, the same a deployment's
// security rules state:
//   words/{id}            read and write only by the user in its "userId"
//   reviews/{id}          the same as words
//   user_stats/{uid}      only by that user
//   dailyStats/{uid}_{d}  only by that user, with "userId" equal to it
// Queries must constrain "userId" to the caller, since a query may only ask
// for what every possible result allows; a query of user_stats must name the
// caller's own document by __name__. Everything else is closed. Each
// check throws FirestoreError (PERMISSION_DENIED) when the caller may not.
// A missing word (or review) has no owner, so it is nobody's to read, delete or update:
// which ids exist stays hidden from those who do not own them.
class AccessRules
{
public:
    static void checkRead(const std::string &uid, const DocumentPath &path,
                          const std::optional<StoredDocument> &stored);
    // `update` is a write that may only change an existing document (its precondition says it
    // exists, or names its update time).
    static void checkWrite(const std::string &uid, const DocumentPath &path,
                           const std::optional<StoredDocument> &before, const std::optional<StoredDocument> &after,
                           bool update = false);
    static void checkQuery(const std::string &uid, const StructuredQuery &query);
    // Whether the caller may read the document, or may have read it before it was deleted by
    // the owner its deletion marker records.
    static bool mayRead(const std::string &uid, const DocumentPath &path, const std::optional<StoredDocument> &stored);
    static bool mayHaveRead(const std::string &uid, const DocumentPath &path,
                            const std::optional<std::string> &deletedOwner);
};

} // namespace quorvi::server
