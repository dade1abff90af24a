/*
 * Turns one document of a REST answer into a FirestoreDocument: only the name is required, and the
 * fields go through FirestoreValue, which leaves out those it cannot read.
 */
#include "firestoredocument.h"

#include "firestorevalue.h"

namespace quorvi {

QString FirestoreDocument::id() const
{
    // A name without a slash comes back whole.
    return name.section(QLatin1Char('/'), -1);
}

std::optional<FirestoreDocument> FirestoreDocument::fromJson(const QJsonObject &json)
{
    if (!json.value(QLatin1String("name")).isString())
        return std::nullopt;
    FirestoreDocument document;
    document.name = json.value(QLatin1String("name")).toString();
    document.fields = FirestoreValue::decodeFields(json.value(QLatin1String("fields")).toObject());
    document.createTime = json.value(QLatin1String("createTime")).toString();
    document.updateTime = json.value(QLatin1String("updateTime")).toString();
    return document;
}

} // namespace quorvi
