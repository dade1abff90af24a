#pragma once

#include <QJsonObject>
#include <QVariant>
#include <QVariantMap>

#include <optional>

namespace quorvi {

// The document database's typed values in their JSON form, to and from
// QVariant: integerValue <-> qint64, doubleValue <-> double, booleanValue <->
// bool, stringValue <-> QString, arrayValue <-> QVariantList, mapValue <->
// QVariantMap, nullValue <-> QVariant::fromValue(nullptr), timestampValue ->
// QDateTime, bytesValue -> QByteArray, referenceValue -> QString.
namespace FirestoreValue {

// Nested arrays and maps deeper than this are refused on the way in.
constexpr int kMaxDepth = 32;

QJsonObject encode(const QVariant &value);
QJsonObject encodeFields(const QVariantMap &fields);

// Nothing for a value that is not one of the forms above (or nests too deep).
std::optional<QVariant> decode(const QJsonValue &value, int depth = 0);
// The fields of a document; a field whose value cannot be read is left out,
// so a reader treats it as missing.
QVariantMap decodeFields(const QJsonObject &fields, int depth = 0);

} // namespace FirestoreValue

} // namespace quorvi
