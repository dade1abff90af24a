/*
 * Registers SelectionResult and the optional selection types with Qt's meta-type system.
 */
#include "selectionresult.h"

namespace quorvi {

void registerSelectionMetaTypes()
{
    qRegisterMetaType<SelectionResult>();
    qRegisterMetaType<std::optional<QRectF>>();
    qRegisterMetaType<std::optional<SelectionResult>>();
}

} // namespace quorvi
