#pragma once

#include "definitionresponse.h"

#include <QDateTime>
#include <QUuid>

namespace quorvi {

// One entry of the recent-lookup list. Only `isSaved` changes after creation.
struct CachedLookup {
    QUuid id;
    DefinitionResponse response;
    QDateTime timestamp;
    bool isSaved = false;

    // A fresh entry: a new random id, stamped now, not saved.
    static CachedLookup make(const DefinitionResponse &response);
};

} // namespace quorvi
