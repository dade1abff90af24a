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
//   user_stats/{uid}      only by that user
//   dailyStats/{uid}_{d}  only by that user, with "userId" equal to it
// Queries must constrain "userId" to the caller, since a query may only ask
// for what every possible result allows. Everything else is closed. Each
// check throws FirestoreError (PERMISSION_DENIED) when the caller may not.
class AccessRules
{
public:
    static void checkRead(const std::string &uid, const DocumentPath &path,
                          const std::optional<StoredDocument> &stored);
    static void checkWrite(const std::string &uid, const DocumentPath &path,
                           const std::optional<StoredDocument> &before, const std::optional<StoredDocument> &after);
    static void checkQuery(const std::string &uid, const StructuredQuery &query);
};

} // namespace quorvi::server
