#pragma once

#include <QJsonObject>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace quorvi {

// One document as the document database returns it.
struct FirestoreDocument {
    QString name; // projects/P/databases/D/documents/collection/id
    QVariantMap fields;
    QString createTime;
    QString updateTime;

    // The last segment of the name.
    QString id() const;

    // Nothing when `json` has no string "name".
    static std::optional<FirestoreDocument> fromJson(const QJsonObject &json);
};

} // namespace quorvi
