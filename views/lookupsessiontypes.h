#pragma once

#include "lookupsession.h"

#include <QtQml/qqml.h>
#include <QtQml/qqmlregistration.h>

namespace quorvi {

// The lookup session lives in the services, which know nothing of QML; the
// views' module makes its enumerations and its result known to QML.
struct LookupSessionForeign {
    Q_GADGET
    QML_FOREIGN(quorvi::LookupSession)
    QML_NAMED_ELEMENT(LookupSession)
    QML_UNCREATABLE("The views make their lookup sessions.")
};

struct LookupResultForeign {
    Q_GADGET
    QML_FOREIGN(quorvi::LookupResult)
    QML_VALUE_TYPE(lookupResult)
};

} // namespace quorvi
