/*
 * Converts between QVariant and Firestore's typed JSON values, objects with a single key such as
 * {"integerValue": "5"}. encode() and encodeFields() call each other to walk nested lists and
 * maps; decode() and decodeFields() do the same on the way back and count the depth. Encoding
 * finds a form for whatever it is given, with text or null as the last resort, whereas decoding
 * refuses what it does not recognise.
 */
#include "firestorevalue.h"

#include <QDateTime>
#include <QJsonArray>
#include <QStringList>

#include <cmath>
#include <limits>

namespace quorvi::FirestoreValue {

namespace {

// JSON has no number for NaN or the infinities, so they travel as the strings that decodeDouble()
// looks for.
QJsonValue encodeDouble(double value)
{
    if (std::isnan(value))
        return QStringLiteral("NaN");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
    return value;
}

std::optional<qint64> decodeInteger(const QJsonValue &value)
{
    if (value.isString()) {
        bool ok = false;
        const qint64 parsed = value.toString().toLongLong(&ok);
        if (ok)
            return parsed;
        return std::nullopt;
    }
    if (value.isDouble()) {
        // Casting a double outside the qint64 range is undefined behaviour, so the bounds are
        // tested before the cast. The lower bound, -2^63, is exact and allowed.
        const double number = value.toDouble();
        // 2^63 itself is not representable as qint64.
        if (std::trunc(number) == number && number >= -9223372036854775808.0 && number < 9223372036854775808.0)
            return static_cast<qint64>(number);
    }
    return std::nullopt;
}

std::optional<double> decodeDouble(const QJsonValue &value)
{
    if (value.isDouble())
        return value.toDouble();
    // The special names are matched first; other text must be a number from end to end, so "1.5"
    // is read and "1.5x" is not.
    if (value.isString()) {
        const QString text = value.toString();
        if (text == QLatin1String("NaN"))
            return std::numeric_limits<double>::quiet_NaN();
        if (text == QLatin1String("Infinity"))
            return std::numeric_limits<double>::infinity();
        if (text == QLatin1String("-Infinity"))
            return -std::numeric_limits<double>::infinity();
        bool ok = false;
        const double parsed = text.toDouble(&ok);
        if (ok)
            return parsed;
    }
    return std::nullopt;
}

} // namespace

// The variant's own type picks the kind: int 1 becomes an integerValue, double 1.0 a doubleValue.
// Depth is not limited here, so nesting beyond kMaxDepth can be written but not read back by
// decode().
QJsonObject encode(const QVariant &value)
{
    switch (value.typeId()) {
    // An invalid QVariant is stored as null as well, and comes back as a nullptr variant.
    case QMetaType::UnknownType:
    case QMetaType::Nullptr:
        return {{QStringLiteral("nullValue"), QJsonValue::Null}};
    case QMetaType::Bool:
        return {{QStringLiteral("booleanValue"), value.toBool()}};
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
        // Integers go out as strings because a JSON number is commonly read as a double, which is
        // exact only up to 2^53.
        return {{QStringLiteral("integerValue"), QString::number(value.toLongLong())}};
    case QMetaType::ULong:
    // 2^63 - 1 still goes out as an integer; from 2^63 on the value becomes a double and may be
    // rounded.
    case QMetaType::ULongLong:
        // Past qint64 it cannot be stored as an integer.
        if (value.toULongLong() > static_cast<qulonglong>(std::numeric_limits<qint64>::max()))
            return {{QStringLiteral("doubleValue"), encodeDouble(value.toDouble())}};
        return {{QStringLiteral("integerValue"), QString::number(value.toLongLong())}};
    case QMetaType::Double:
    case QMetaType::Float:
        return {{QStringLiteral("doubleValue"), encodeDouble(value.toDouble())}};
    case QMetaType::QString:
        return {{QStringLiteral("stringValue"), value.toString()}};
    case QMetaType::QByteArray:
        return {{QStringLiteral("bytesValue"), QString::fromLatin1(value.toByteArray().toBase64())}};
    case QMetaType::QDateTime:
        // The pattern writes a literal Z, so the time must be converted to UTC first. Milliseconds
        // are padded to six digits: .123 becomes .123000.
        return {{QStringLiteral("timestampValue"),
                 value.toDateTime().toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz000Z"))}};
    case QMetaType::QStringList:
    case QMetaType::QVariantList: {
        QJsonArray values;
        for (const QVariant &item : value.toList())
            values.append(encode(item));
        // An empty list is sent without the "values" key, which decode() reads back as an empty
        // list.
        QJsonObject array;
        if (!values.isEmpty())
            array.insert(QStringLiteral("values"), values);
        return {{QStringLiteral("arrayValue"), array}};
    }
    case QMetaType::QVariantMap:
        return {{QStringLiteral("mapValue"), QJsonObject{{QStringLiteral("fields"), encodeFields(value.toMap())}}}};
    // Other types are stored as text if they convert to it, so a QDate goes out as 2024-03-05 and
    // comes back as a string.
    default:
        if (value.canConvert<QString>())
            return {{QStringLiteral("stringValue"), value.toString()}};
        return {{QStringLiteral("nullValue"), QJsonValue::Null}};
    }
}

QJsonObject encodeFields(const QVariantMap &fields)
{
    QJsonObject out;
    for (auto it = fields.begin(); it != fields.end(); ++it)
        out.insert(it.key(), encode(it.value()));
    return out;
}

// Keep the two empty results apart: a stored null is a nullptr variant, an unreadable value is
// std::nullopt.
std::optional<QVariant> decode(const QJsonValue &json, int depth)
{
    // Depths 0 to 32 pass and 33 is refused, which bounds the recursion however deep the input
    // nests.
    if (!json.isObject() || depth > kMaxDepth)
        return std::nullopt;
    const QJsonObject object = json.toObject();
    // A Value carries exactly one of its kinds.
    if (object.size() != 1)
        return std::nullopt;
    const QString kind = object.begin().key();
    const QJsonValue value = object.begin().value();
    if (kind == QLatin1String("nullValue")) {
        if (value.isNull() || value.toString() == QLatin1String("NULL_VALUE"))
            return QVariant::fromValue(nullptr);
        return std::nullopt;
    }
    if (kind == QLatin1String("booleanValue")) {
        if (!value.isBool())
            return std::nullopt;
        return QVariant(value.toBool());
    }
    if (kind == QLatin1String("integerValue")) {
        if (const auto integer = decodeInteger(value))
            return QVariant::fromValue<qint64>(*integer);
        return std::nullopt;
    }
    if (kind == QLatin1String("doubleValue")) {
        if (const auto number = decodeDouble(value))
            return QVariant(*number);
        return std::nullopt;
    }
    if (kind == QLatin1String("stringValue") || kind == QLatin1String("referenceValue")) {
        if (!value.isString())
            return std::nullopt;
        return QVariant(value.toString());
    }
    if (kind == QLatin1String("bytesValue")) {
        if (!value.isString())
            return std::nullopt;
        // A stray character rejects the value here, whereas the decoder's default is to skip it.
        const auto decoded =
            QByteArray::fromBase64Encoding(value.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded)
            return std::nullopt;
        return QVariant(*decoded);
    }
    if (kind == QLatin1String("timestampValue")) {
        // A value that is not a string gives empty text and so an invalid time.
        const QDateTime time = QDateTime::fromString(value.toString(), Qt::ISODateWithMs);
        if (!time.isValid())
            return std::nullopt;
        // The database's timestamps are UTC instants of years 1 to 9999; an
        // offset that carries one past either end could not be written back.
        const int year = time.toUTC().date().year();
        // 9999-12-31T23:30:00-01:00 falls in year 10000 in UTC and is refused.
        if (year < 1 || year > 9999)
            return std::nullopt;
        return QVariant(time);
    }
    if (kind == QLatin1String("arrayValue")) {
        if (!value.isObject())
            return std::nullopt;
        const QJsonValue values = value.toObject().value(QLatin1String("values"));
        if (!values.isUndefined() && !values.isArray())
            return std::nullopt;
        QVariantList list;
        for (const QJsonValue &item : values.toArray()) {
            const auto decoded = decode(item, depth + 1);
            // One unreadable element discards the list; leaving it out would shift the positions
            // of those after it.
            if (!decoded)
                return std::nullopt;
            list.append(*decoded);
        }
        return QVariant(list);
    }
    if (kind == QLatin1String("mapValue")) {
        if (!value.isObject())
            return std::nullopt;
        const QJsonValue fields = value.toObject().value(QLatin1String("fields"));
        if (!fields.isUndefined() && !fields.isObject())
            return std::nullopt;
        // Unreadable fields are dropped one by one inside, so a map can come back with fewer
        // entries where a list would be refused.
        return QVariant(decodeFields(fields.toObject(), depth + 1));
    }
    return std::nullopt;
}

// Passes `depth` on unchanged, since the enclosing mapValue has already counted the level.
QVariantMap decodeFields(const QJsonObject &fields, int depth)
{
    QVariantMap out;
    // A map at depth 32 comes back empty, because its fields would lie at 33; a list there is
    // refused unless it is empty.
    if (depth > kMaxDepth)
        return out;
    for (auto it = fields.begin(); it != fields.end(); ++it) {
        if (const auto value = decode(it.value(), depth))
            out.insert(it.key(), *value);
    }
    return out;
}

} // namespace quorvi::FirestoreValue
