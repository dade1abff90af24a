// The vault client's readers of what the document database sends: typed
// values, documents, and the listen stream's newline-delimited messages.
// Whatever decodes must encode to something that decodes to the same value.
#include "firestoredocument.h"
#include "firestorevalue.h"
#include "watchstate.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace quorvi;

namespace {

// Deep equality that first demands the same type, so an integer 1 and a double 1.0 differ. Lists
// and maps recurse here instead of using QVariant's own comparison, because a NaN deep inside
// would make that one report a difference.
bool same(const QVariant &a, const QVariant &b)
{
    if (a.typeId() != b.typeId())
        return false;
    switch (a.typeId()) {
    case QMetaType::Double: {
        const double x = a.toDouble();
        const double y = b.toDouble();
        // NaN is unequal to itself, so two NaNs are matched explicitly. Positive and negative zero
        // count as equal.
        return (std::isnan(x) && std::isnan(y)) || x == y;
    }
    case QMetaType::QVariantList: {
        const QVariantList x = a.toList();
        const QVariantList y = b.toList();
        if (x.size() != y.size())
            return false;
        for (qsizetype i = 0; i < x.size(); ++i) {
            if (!same(x.at(i), y.at(i)))
                return false;
        }
        return true;
    }
    case QMetaType::QVariantMap: {
        const QVariantMap x = a.toMap();
        const QVariantMap y = b.toMap();
        // QVariantMap returns its keys sorted, so equal key lists mean equal key sets, and the
        // lookup by key below finds an entry in y.
        if (x.keys() != y.keys())
            return false;
        for (auto it = x.begin(); it != x.end(); ++it) {
            if (!same(it.value(), y.value(it.key())))
                return false;
        }
        return true;
    }
    case QMetaType::Nullptr:
        return true;
    default:
        return a == b;
    }
}

[[noreturn]] void fail(const char *what, const QJsonObject &encoded)
{
    // The temporary byte array lives until the end of this statement, which keeps the constData
    // pointer valid for the call.
    std::fprintf(stderr, "%s: %s\n", what, QJsonDocument(encoded).toJson(QJsonDocument::Compact).constData());
    // Aborting is what makes the fuzzer report the input as a crash and keep it.
    std::abort();
}

// Directly, and through the JSON text the wire would carry.
void checkRoundTrip(const QVariant &value)
{
    const QJsonObject encoded = FirestoreValue::encode(value);
    const auto direct = FirestoreValue::decode(encoded);
    if (!direct || !same(*direct, value))
        fail("encoded value does not decode to itself", encoded);
    // The text pass can fail where the direct one succeeds: QJsonDocument writes a non-finite
    // number as null, so an encoder that left NaN as a plain JSON number would lose it here.
    const QJsonDocument wire = QJsonDocument::fromJson(QJsonDocument(encoded).toJson(QJsonDocument::Compact));
    const auto received = FirestoreValue::decode(wire.object());
    if (!received || !same(*received, value))
        fail("encoded value does not survive the JSON text", encoded);
}

// Reads the same JSON in up to three ways: as one typed value, as a map of fields and as a whole
// document. Input that a reader rejects is no failure; what it accepts must survive the round
// trip.
void values(const QJsonValue &json)
{
    if (const auto value = FirestoreValue::decode(json))
        checkRoundTrip(*value);
    if (json.isObject()) {
        const QVariantMap fields = FirestoreValue::decodeFields(json.toObject());
        checkRoundTrip(fields);
        if (const auto document = FirestoreDocument::fromJson(json.toObject())) {
            (void)document->id();
            checkRoundTrip(document->fields);
        }
    }
}

} // namespace

// The entry point that libFuzzer calls again and again with arbitrary bytes. A problem shows as a
// crash or an abort, not through the return value.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // Wraps the bytes without copying them, so input must not outlive this call.
    const QByteArray input =
        QByteArray::fromRawData(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));

    // Text that is not JSON gives a null document, which skips both branches; the bytes still go
    // on to the listen stream below.
    const QJsonDocument document = QJsonDocument::fromJson(input);
    if (document.isObject()) {
        values(document.object());
    } else if (document.isArray()) {
        for (const QJsonValue &item : document.array())
            values(item);
    }

    // The same bytes as a listen stream; the state is kept across a
    // malformed line as it is across a reconnect.
    WatchState state;
    // Splitting keeps empty pieces and a last piece without a newline, so feedLine also gets empty
    // and cut-off lines.
    for (const QByteArray &line : input.split('\n')) {
        if (state.feedLine(line) == WatchState::Outcome::Snapshot) {
            for (const FirestoreDocument &current : state.documents())
                (void)current.id();
        }
    }
    (void)state.documents();
    (void)state.resumeToken();
    return 0;
}
