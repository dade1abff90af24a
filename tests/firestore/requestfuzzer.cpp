// Feeds arbitrary bytes to the document database's request parsers: runQuery,
// commit and patch bodies, single values, document and field paths, times and
// resume tokens. A parser may reject input only with FirestoreError or a JSON
// error; anything else (a crash, a sanitizer report, another exception) is a bug.
#include "firestore/documentpath.h"
#include "firestore/documentwrite.h"
#include "firestore/fieldpath.h"
#include "firestore/firestoreerror.h"
#include "firestore/listenhub.h"
#include "firestore/structuredquery.h"
#include "firestore/valuecodec.h"

#include <cstddef>
#include <cstdint>
#include <string>

using nlohmann::json;
using namespace quorvi::server;

namespace {

const std::string kRoot = "projects/p/databases/d/documents";

void exerciseQuery(const json &body)
{
    if (!body.is_object() || !body.contains("structuredQuery")) {
        return;
    }
    const StructuredQuery query = StructuredQuery::parse(body["structuredQuery"], kRoot);
    // Run the parsed query over documents built from its own filter values, so
    // comparison and ordering see whatever value shapes the input produced.
    std::vector<StoredDocument> documents;
    int n = 0;
    for (const auto &filter : query.filters()) {
        for (const auto &value : filter.values) {
            StoredDocument document;
            document.collection = query.collection();
            document.id = "d" + std::to_string(n++);
            filter.field.set(document.fields, value);
            for (const auto &order : query.orders()) {
                if (!order.field.isDocumentName()) {
                    order.field.set(document.fields, value);
                }
            }
            documents.push_back(std::move(document));
            if (ValueCodec::indexKey(value)) {
                (void)ValueCodec::equal(value, value);
            }
        }
    }
    (void)query.apply(std::move(documents));
}

void exerciseCommit(const json &body)
{
    if (!body.is_object() || !body.contains("writes") || !body["writes"].is_array()) {
        return;
    }
    for (const auto &write : body["writes"]) {
        const DocumentWrite parsed = DocumentWrite::parseCommitWrite(write, kRoot);
        (void)parsed.path.relative();
    }
}

void exercisePatch(const json &body)
{
    const json fields = DocumentWrite::parseDocumentFields(body);
    for (const auto &[name, value] : fields.items()) {
        (void)ValueCodec::compare(value, value);
        (void)ValueCodec::indexKey(value);
    }
    if (body.is_object() && body.contains("mask")) {
        for (const auto &path : DocumentWrite::parseMask(body["mask"])) {
            json copy = fields;
            path.set(copy, json{{"nullValue", nullptr}});
            path.erase(copy);
        }
    }
    if (body.is_object() && body.contains("currentDocument")) {
        (void)DocumentWrite::parsePrecondition(body["currentDocument"]);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    const uint8_t selector = data[0];
    const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    try {
        switch (selector % 6) {
        case 0:
            exerciseQuery(json::parse(text));
            break;
        case 1:
            exerciseCommit(json::parse(text));
            break;
        case 2:
            exercisePatch(json::parse(text));
            break;
        case 3: {
            const json value = ValueCodec::normalizeValue(json::parse(text));
            if (ValueCodec::normalizeValue(value) != value) {
                __builtin_trap(); // the canonical form must be stable
            }
            break;
        }
        case 4: {
            try {
                (void)DocumentPath::parse(text).relative();
            } catch (const FirestoreError &) {
            }
            (void)FieldPath::parse(text).canonical();
            break;
        }
        default: {
            if (const auto micros = ValueCodec::parseTimestamp(text)) {
                if (ValueCodec::parseTimestamp(ValueCodec::formatTimestamp(*micros)) != micros) {
                    __builtin_trap();
                }
            }
            (void)ListenHub::decodeResumeToken(text);
            break;
        }
        }
    } catch (const FirestoreError &) {
    } catch (const json::exception &) {
    }
    return 0;
}
