/*
 * Fills the entry by position, so the values must follow CachedLookup's field order.
 */
#include "cachedlookup.h"

namespace quorvi {

CachedLookup CachedLookup::make(const DefinitionResponse &response)
{
    return {QUuid::createUuid(), response, QDateTime::currentDateTime(), false};
}

} // namespace quorvi
