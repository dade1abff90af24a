/*
 * Checks Firestore values in their JSON form, rewrites them to one canonical spelling, and
 * compares them or derives index keys from them. normalizeValue is the entry for raw input: it
 * recurses through normalizeFields and normalizeArray and throws on malformed values. compare,
 * equal and indexKey dereference parsed numbers and times without a check, so they need values
 * that have been normalized. Times pass through microseconds since the epoch, with parseTimestamp
 * and formatTimestamp as the two directions.
 */
#include "valuecodec.h"

#include "base64.h"
#include "firestoreerror.h"

#include <openssl/sha.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

namespace quorvi::server {

using nlohmann::json;

namespace {

// Values of different types sort by this rank. Integers and doubles share one, so that they
// compare by numeric value. The switch in compare uses these numbers as its case labels, so the
// two must change together; maps take the final 9.
int typeRank(const std::string &key)
{
    if (key == "nullValue") {
        return 0;
    }
    if (key == "booleanValue") {
        return 1;
    }
    if (key == "integerValue" || key == "doubleValue") {
        return 2;
    }
    if (key == "timestampValue") {
        return 3;
    }
    if (key == "stringValue") {
        return 4;
    }
    if (key == "bytesValue") {
        return 5;
    }
    if (key == "referenceValue") {
        return 6;
    }
    if (key == "geoPointValue") {
        return 7;
    }
    if (key == "arrayValue") {
        return 8;
    }
    return 9;
}

std::optional<int64_t> parseInt64(std::string_view text)
{
    // 20 characters is the length of "-9223372036854775808", the longest 64-bit integer without
    // extra leading zeros.
    if (text.empty() || text.size() > 20) {
        return std::nullopt;
    }
    const char *first = text.data();
    if (*first == '+') {
        return std::nullopt;
    }
    int64_t out = 0;
    const auto [ptr, ec] = std::from_chars(first, text.data() + text.size(), out);
    // Text left over after the number, as in "12x", fails just as an overflow does.
    if (ec != std::errc() || ptr != text.data() + text.size()) {
        return std::nullopt;
    }
    return out;
}

double numberOf(const json &value)
{
    if (value.contains("integerValue")) {
        return double(*ValueCodec::integerOf(value));
    }
    return *ValueCodec::doubleOf(value);
}

int compareNumbers(const json &a, const json &b)
{
    const bool aInt = a.contains("integerValue");
    const bool bInt = b.contains("integerValue");
    // Two integers are compared exactly. As doubles, 9007199254740993 and 9007199254740992 would
    // come out equal.
    if (aInt && bInt) {
        const int64_t x = *ValueCodec::integerOf(a);
        const int64_t y = *ValueCodec::integerOf(b);
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    const double x = numberOf(a);
    const double y = numberOf(b);
    // NaN sorts before every other number and equals itself here, which is
    // what ordering needs; equality filters treat NaN separately.
    if (std::isnan(x) || std::isnan(y)) {
        return std::isnan(x) ? (std::isnan(y) ? 0 : -1) : 1;
    }
    if (aInt != bInt) {
        // Compare in long double so large integers near a double keep order.
        const long double lx = aInt ? (long double)(*ValueCodec::integerOf(a)) : (long double)x;
        const long double ly = bInt ? (long double)(*ValueCodec::integerOf(b)) : (long double)y;
        return lx < ly ? -1 : (lx > ly ? 1 : 0);
    }
    return x < y ? -1 : (x > y ? 1 : 0);
}

// Bytes compare as unsigned, so UTF-8 text sorts by code point. The result is reduced to -1, 0 or
// 1.
int compareBytes(std::string_view a, std::string_view b)
{
    const int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Days from 1970-01-01 to a Gregorian date, negative before it. Years are counted from March,
// which puts the leap day at the end, and grouped into eras of 400 years with 146097 days each.
// For 1970-01-01: y = 1969, era = 4, yoe = 369, doy = 306, doe = 135080, and 584388 + 135080 -
// 719468 = 0.
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d)
{
    y -= m <= 2;
    // Division truncates toward zero, so the shift by 399 makes negative years round down and
    // keeps yoe within 0 to 399.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    // March becomes month 0 and February month 11. Five months from March have 153 days, and the
    // rounding in the division spreads the 30s and 31s correctly.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + int64_t(doe) - 719468;
}

// The inverse of daysFromCivil. For z = 0: era = 4, doe = 135080, yoe = 369, doy = 306, mp = 10,
// so d = 1, m = 1 and the year goes from 1969 to 1970.
void civilFromDays(int64_t z, int64_t &y, unsigned &m, unsigned &d)
{
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = unsigned(z - era * 146097);
    // Leap days are taken out before dividing by 365; otherwise the last day of a leap cycle would
    // spill into the next year.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = int64_t(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2;
}

// Reads exactly count digits at pos. The bounds are checked first, so callers may ask past the end
// and get false; out is meaningful only after true.
bool digits(std::string_view text, size_t pos, size_t count, int &out)
{
    if (pos + count > text.size()) {
        return false;
    }
    out = 0;
    for (size_t i = pos; i < pos + count; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return false;
        }
        out = out * 10 + (text[i] - '0');
    }
    return true;
}

json normalizeArray(const json &body, int depth)
{
    if (!body.is_object()) {
        throw invalidArgument("arrayValue must be an object");
    }
    json values = json::array();
    for (const auto &[key, item] : body.items()) {
        if (key != "values") {
            throw invalidArgument("unknown field in arrayValue: " + key);
        }
        if (!item.is_array()) {
            throw invalidArgument("arrayValue.values must be an array");
        }
        for (const auto &element : item) {
            json normalized = ValueCodec::normalizeValue(element, depth + 1);
            // Only direct nesting is refused: an array may hold a map that holds an array.
            if (normalized.contains("arrayValue")) {
                throw invalidArgument("an array cannot directly contain another array");
            }
            values.push_back(std::move(normalized));
        }
    }
    json out = json::object();
    // An empty list is left out, so {} and {"values": []} both become {}. compare and the IN
    // filter read a missing "values" as empty.
    if (!values.empty()) {
        out["values"] = std::move(values);
    }
    return out;
}

} // namespace

// Decodes each sequence and refuses overlong forms, surrogates and code points above U+10FFFF. For
// the bytes C3 A9, cp starts as 3 and becomes (3 << 6) | 0x29 = 0xE9. Empty text is valid.
bool ValueCodec::isUtf8(std::string_view text)
{
    size_t i = 0;
    while (i < text.size()) {
        const auto c = uint8_t(text[i]);
        size_t extra = 0;
        uint32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xc2 && c <= 0xdf) {
            extra = 1;
            cp = c & 0x1f;
        } else if (c >= 0xe0 && c <= 0xef) {
            extra = 2;
            cp = c & 0x0f;
        } else if (c >= 0xf0 && c <= 0xf4) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        // i + extra is the index of the last byte of the sequence, so text cut off in the middle
        // of a character fails before it is read.
        if (i + extra >= text.size()) {
            return false;
        }
        for (size_t k = 1; k <= extra; ++k) {
            const auto cc = uint8_t(text[i + k]);
            if ((cc & 0xc0) != 0x80) {
                return false;
            }
            cp = (cp << 6) | (cc & 0x3f);
        }
        // The lead byte alone does not settle this: E0 80 80 has the right shape but decodes to 0,
        // which belongs in one byte.
        if ((extra == 2 && (cp < 0x800 || (cp >= 0xd800 && cp <= 0xdfff))) ||
            (extra == 3 && (cp < 0x10000 || cp > 0x10ffff))) {
            return false;
        }
        i += extra + 1;
    }
    return true;
}

void ValueCodec::checkFieldName(std::string_view name)
{
    if (name.empty()) {
        throw invalidArgument("field names must not be empty");
    }
    if (name.size() > kMaxFieldNameBytes) {
        throw invalidArgument("field name is longer than 1500 bytes");
    }
    if (!isUtf8(name)) {
        throw invalidArgument("field name is not valid UTF-8");
    }
    // Without the length test, "__" and "___" would count as reserved, the same underscores
    // serving as both start and end.
    if (name.size() >= 4 && name.starts_with("__") && name.ends_with("__")) {
        throw invalidArgument("field name is reserved: " + std::string(name));
    }
}

json ValueCodec::normalizeFields(const json &fields, int depth)
{
    // Bounds the recursion on nested input. A map inside a map raises depth by two, once on
    // entering its fields and once for each value; an array element raises it by one.
    if (depth > kMaxDepth) {
        throw invalidArgument("value nests deeper than 20 levels");
    }
    if (!fields.is_object()) {
        throw invalidArgument("fields must be an object");
    }
    json out = json::object();
    for (const auto &[name, value] : fields.items()) {
        checkFieldName(name);
        out[name] = normalizeValue(value, depth + 1);
    }
    return out;
}

json ValueCodec::normalizeValue(const json &value, int depth)
{
    if (depth > kMaxDepth) {
        throw invalidArgument("value nests deeper than 20 levels");
    }
    // With exactly one key, begin() is the type and its body, which the rest of this function and
    // compare rely on.
    if (!value.is_object() || value.size() != 1) {
        throw invalidArgument("a value must be an object with exactly one type field");
    }
    const std::string &key = value.begin().key();
    const json &body = value.begin().value();
    if (key == "nullValue") {
        // The enum name is accepted next to a JSON null, and both are stored as null.
        if (!body.is_null() && body != "NULL_VALUE") {
            throw invalidArgument("nullValue must be null");
        }
        return json{{"nullValue", nullptr}};
    }
    if (key == "booleanValue") {
        if (!body.is_boolean()) {
            throw invalidArgument("booleanValue must be a boolean");
        }
        return json{{"booleanValue", body.get<bool>()}};
    }
    // Comes in as a string or a JSON number and is kept as a decimal string, which preserves all
    // 64 bits. 5, "5" and "005" all become "5".
    if (key == "integerValue") {
        std::optional<int64_t> parsed;
        if (body.is_string()) {
            parsed = parseInt64(body.get_ref<const std::string &>());
        } else if (body.is_number_integer()) {
            // Converting such a number to int64_t would wrap it to a negative one, so it is
            // refused instead.
            if (body.is_number_unsigned() && body.get<uint64_t>() > uint64_t(std::numeric_limits<int64_t>::max())) {
                parsed = std::nullopt;
            } else {
                parsed = body.get<int64_t>();
            }
        }
        if (!parsed) {
            throw invalidArgument("integerValue must be a 64-bit integer");
        }
        return json{{"integerValue", std::to_string(*parsed)}};
    }
    if (key == "doubleValue") {
        if (body.is_number()) {
            return json{{"doubleValue", body.get<double>()}};
        }
        if (body.is_string()) {
            const auto &s = body.get_ref<const std::string &>();
            // JSON has no literal for these three, so they stay strings; doubleOf turns them back
            // into numbers.
            if (s == "NaN" || s == "Infinity" || s == "-Infinity") {
                return json{{"doubleValue", s}};
            }
            double d = 0;
            const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
            // from_chars also reads spellings such as "inf" and "nan". The isfinite test refuses
            // them, leaving the three names above as the only non-finite input.
            if (!s.empty() && ec == std::errc() && ptr == s.data() + s.size() && std::isfinite(d)) {
                return json{{"doubleValue", d}};
            }
        }
        throw invalidArgument("doubleValue must be a number");
    }
    if (key == "timestampValue") {
        if (body.is_string()) {
            // Reformatting brings equal instants to one text: "2024-01-01T01:00:00+01:00" becomes
            // "2024-01-01T00:00:00Z".
            if (const auto micros = parseTimestamp(body.get_ref<const std::string &>())) {
                return json{{"timestampValue", formatTimestamp(*micros)}};
            }
        }
        throw invalidArgument("timestampValue must be an RFC 3339 time between years 1 and 9999");
    }
    if (key == "stringValue") {
        if (!body.is_string()) {
            throw invalidArgument("stringValue must be a string");
        }
        const auto &s = body.get_ref<const std::string &>();
        if (s.size() > kMaxStringBytes) {
            throw invalidArgument("stringValue is longer than 1048487 bytes");
        }
        if (!isUtf8(s)) {
            throw invalidArgument("stringValue is not valid UTF-8");
        }
        return json{{"stringValue", s}};
    }
    if (key == "bytesValue") {
        if (body.is_string()) {
            // Decoding and encoding again leaves one spelling for the same bytes.
            if (const auto bytes = Base64::decode(body.get_ref<const std::string &>())) {
                return json{{"bytesValue", Base64::encode(*bytes)}};
            }
        }
        throw invalidArgument("bytesValue must be base64");
    }
    if (key == "referenceValue") {
        if (!body.is_string() || body.get_ref<const std::string &>().empty() ||
            !isUtf8(body.get_ref<const std::string &>())) {
            throw invalidArgument("referenceValue must be a document name");
        }
        return json{{"referenceValue", body}};
    }
    if (key == "geoPointValue") {
        if (!body.is_object()) {
            throw invalidArgument("geoPointValue must be an object");
        }
        // A coordinate that is not given counts as 0.
        double latitude = 0;
        double longitude = 0;
        for (const auto &[k, v] : body.items()) {
            if ((k != "latitude" && k != "longitude") || !v.is_number()) {
                throw invalidArgument("geoPointValue holds numeric latitude and longitude only");
            }
            (k == "latitude" ? latitude : longitude) = v.get<double>();
        }
        // Written as a negated range so that NaN, which fails every comparison, is refused too.
        if (!(latitude >= -90 && latitude <= 90) || !(longitude >= -180 && longitude <= 180)) {
            throw invalidArgument("geoPointValue is out of range");
        }
        return json{{"geoPointValue", {{"latitude", latitude}, {"longitude", longitude}}}};
    }
    if (key == "arrayValue") {
        return json{{"arrayValue", normalizeArray(body, depth)}};
    }
    if (key == "mapValue") {
        if (!body.is_object()) {
            throw invalidArgument("mapValue must be an object");
        }
        json fields = json::object();
        for (const auto &[k, v] : body.items()) {
            if (k != "fields") {
                throw invalidArgument("unknown field in mapValue: " + k);
            }
            fields = normalizeFields(v, depth + 1);
        }
        json out = json::object();
        // As with arrays, {} and {"fields": {}} both become {}.
        if (!fields.empty()) {
            out["fields"] = std::move(fields);
        }
        return json{{"mapValue", std::move(out)}};
    }
    throw invalidArgument("unknown value type: " + key);
}

// Reads the string form that normalizeValue stores. A value of another type, or an integer still
// held as a JSON number, gives none.
std::optional<int64_t> ValueCodec::integerOf(const json &value)
{
    const auto it = value.find("integerValue");
    if (it == value.end() || !it->is_string()) {
        return std::nullopt;
    }
    return parseInt64(it->get_ref<const std::string &>());
}

// An integerValue gives none rather than being converted, which lets equal use this to look for
// NaN alone.
std::optional<double> ValueCodec::doubleOf(const json &value)
{
    const auto it = value.find("doubleValue");
    if (it == value.end()) {
        return std::nullopt;
    }
    if (it->is_number()) {
        return it->get<double>();
    }
    if (it->is_string()) {
        const auto &s = it->get_ref<const std::string &>();
        if (s == "NaN") {
            return std::numeric_limits<double>::quiet_NaN();
        }
        if (s == "Infinity") {
            return std::numeric_limits<double>::infinity();
        }
        if (s == "-Infinity") {
            return -std::numeric_limits<double>::infinity();
        }
    }
    return std::nullopt;
}

// Returns a negative number, 0 or a positive number. Both values must be normalized: the types are
// taken from the first key and the bodies read without checks.
int ValueCodec::compare(const json &a, const json &b)
{
    const std::string &ka = a.begin().key();
    const std::string &kb = b.begin().key();
    const int ra = typeRank(ka);
    const int rb = typeRank(kb);
    if (ra != rb) {
        return ra < rb ? -1 : 1;
    }
    const json &va = a.begin().value();
    const json &vb = b.begin().value();
    switch (ra) {
    case 0:
        return 0;
    case 1:
        return int(va.get<bool>()) - int(vb.get<bool>());
    case 2:
        return compareNumbers(a, b);
    case 3: {
        const int64_t x = *parseTimestamp(va.get_ref<const std::string &>());
        const int64_t y = *parseTimestamp(vb.get_ref<const std::string &>());
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    case 4:
    case 6:
        return compareBytes(va.get_ref<const std::string &>(), vb.get_ref<const std::string &>());
    // Compared as decoded bytes because the base64 alphabet is not in byte order: '+' stands for
    // 62 yet sorts before 'A', which stands for 0.
    case 5:
        return compareBytes(Base64::decode(va.get_ref<const std::string &>()).value_or(""),
                            Base64::decode(vb.get_ref<const std::string &>()).value_or(""));
    case 7: {
        for (const char *k : {"latitude", "longitude"}) {
            const double x = va.value(k, 0.0);
            const double y = vb.value(k, 0.0);
            if (x != y) {
                return x < y ? -1 : 1;
            }
        }
        return 0;
    }
    case 8: {
        static const json empty = json::array();
        const json &xa = va.contains("values") ? va["values"] : empty;
        const json &xb = vb.contains("values") ? vb["values"] : empty;
        // The first differing element decides, and otherwise the shorter array comes first: [1, 1,
        // 9], then [1, 2], then [1, 2, 0].
        for (size_t i = 0; i < xa.size() && i < xb.size(); ++i) {
            if (const int c = compare(xa[i], xb[i]); c != 0) {
                return c;
            }
        }
        return xa.size() < xb.size() ? -1 : (xa.size() > xb.size() ? 1 : 0);
    }
    default: {
        static const json empty = json::object();
        const json &fa = va.contains("fields") ? va["fields"] : empty;
        const json &fb = vb.contains("fields") ? vb["fields"] : empty;
        // nlohmann keeps object keys sorted by byte order, so walking both
        // in step compares key by key.
        auto ia = fa.begin();
        auto ib = fb.begin();
        for (; ia != fa.end() && ib != fb.end(); ++ia, ++ib) {
            // The key is compared before the value, so {a: 9} comes before {b: 1}.
            if (const int c = compareBytes(ia.key(), ib.key()); c != 0) {
                return c;
            }
            if (const int c = compare(ia.value(), ib.value()); c != 0) {
                return c;
            }
        }
        // One map ran out with everything equal so far. The one with fewer keys sorts first, and 0
        // means both ended together.
        return ia == fa.end() ? (ib == fb.end() ? 0 : -1) : 1;
    }
    }
}

// NaN equals nothing here, not even itself, although compare returns 0 for two NaNs. Integers and
// doubles match by value, so 1 equals 1.0.
bool ValueCodec::equal(const json &a, const json &b)
{
    const auto da = doubleOf(a);
    const auto db = doubleOf(b);
    if ((da && std::isnan(*da)) || (db && std::isnan(*db))) {
        return false;
    }
    return compare(a, b) == 0;
}

namespace {

std::optional<std::string> unboundedIndexKey(const json &value);

} // namespace

std::optional<std::string> ValueCodec::indexKey(const json &value)
{
    auto key = unboundedIndexKey(value);
    // Short keys stay readable. Longer ones become "h:" and 64 hex digits, 66 characters in all,
    // and the prefix keeps them apart from the other kinds of key. A hashed key can serve equality
    // but no longer says anything about order.
    if (!key || key->size() <= kMaxIndexKeyBytes) {
        return key;
    }
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char *>(key->data()), key->size(), digest);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hashed = "h:";
    for (const unsigned char byte : digest) {
        hashed += kHex[byte >> 4];
        hashed += kHex[byte & 15];
    }
    return hashed;
}

namespace {

// The prefix separates types, so the string "1" gives "s:1" and the integer 1 gives "n:1". Bytes,
// geo points, arrays, maps and NaN have no key and give none.
std::optional<std::string> unboundedIndexKey(const json &value)
{
    if (!value.is_object() || value.size() != 1) {
        return std::nullopt;
    }
    const std::string &key = value.begin().key();
    const json &body = value.begin().value();
    if (key == "stringValue") {
        return "s:" + body.get<std::string>();
    }
    if (key == "integerValue") {
        return "n:" + body.get<std::string>();
    }
    if (key == "doubleValue") {
        const double d = *ValueCodec::doubleOf(value);
        if (std::isnan(d)) {
            return std::nullopt;
        }
        // A whole double shares the key of its integer, 3.0 giving "n:3", because equal treats the
        // two as the same. The bound lies below the int64_t maximum, so the cast cannot overflow.
        if (std::trunc(d) == d && std::fabs(d) < 9.2e18) {
            return "n:" + std::to_string(int64_t(d));
        }
        char buffer[40];
        // 17 significant digits tell any two different doubles apart; 0.1 gives
        // "n:0.10000000000000001".
        std::snprintf(buffer, sizeof buffer, "%.17g", d);
        return "n:" + std::string(buffer);
    }
    if (key == "booleanValue") {
        return body.get<bool>() ? "b:1" : "b:0";
    }
    if (key == "nullValue") {
        return "z";
    }
    if (key == "timestampValue") {
        return "t:" + std::to_string(*ValueCodec::parseTimestamp(body.get<std::string>()));
    }
    if (key == "referenceValue") {
        return "r:" + body.get<std::string>();
    }
    return std::nullopt;
}

} // namespace

std::optional<int64_t> ValueCodec::parseTimestamp(std::string_view text)
{
    // YYYY-MM-DDTHH:MM:SS[.f{1,9}](Z|+HH:MM|-HH:MM)
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    // The shortest valid text, "2024-01-01T00:00:00Z", has 20 characters. The size is tested
    // before any fixed position is indexed, while digits checks its own bounds.
    if (!digits(text, 0, 4, year) || text.size() < 20 || text[4] != '-' || !digits(text, 5, 2, month) ||
        text[7] != '-' || !digits(text, 8, 2, day) || (text[10] != 'T' && text[10] != 't') ||
        !digits(text, 11, 2, hour) || text[13] != ':' || !digits(text, 14, 2, minute) || text[16] != ':' ||
        !digits(text, 17, 2, second)) {
        return std::nullopt;
    }
    size_t pos = 19;
    int64_t micros = 0;
    if (text[pos] == '.') {
        ++pos;
        const size_t start = pos;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
            // Digits after the sixth are read but cut off, not rounded: ".1234567" gives 123456.
            if (pos - start < 6) {
                micros = micros * 10 + (text[pos] - '0');
            }
            ++pos;
        }
        const size_t count = pos - start;
        if (count == 0 || count > 9) {
            return std::nullopt;
        }
        // Pads a short fraction to microseconds, so ".5" goes from 5 to 500000.
        for (size_t i = count; i < 6; ++i) {
            micros *= 10;
        }
    }
    int offsetMinutes = 0;
    if (pos < text.size() && (text[pos] == 'Z' || text[pos] == 'z')) {
        ++pos;
    } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        int oh = 0;
        int om = 0;
        if (!digits(text, pos + 1, 2, oh) || pos + 3 >= text.size() || text[pos + 3] != ':' ||
            !digits(text, pos + 4, 2, om) || oh > 23 || om > 59) {
            return std::nullopt;
        }
        offsetMinutes = (oh * 60 + om) * (text[pos] == '+' ? 1 : -1);
        pos += 6;
    } else {
        return std::nullopt;
    }
    // Text after the zone is refused. Second 60 passes because RFC 3339 allows it for leap
    // seconds.
    if (pos != text.size() || year < 1 || month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 ||
        second > 60) {
        return std::nullopt;
    }
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (day > kDays[month - 1] + ((month == 2 && leap) ? 1 : 0)) {
        return std::nullopt;
    }
    // Second 60 is counted as 59, so a leap second shares its time with the one before. The offset
    // is subtracted to reach UTC: 01:00 at +01:00 is 00:00.
    const int64_t seconds = daysFromCivil(year, unsigned(month), unsigned(day)) * 86400 + hour * 3600 + minute * 60 +
                            std::min(second, 59) - int64_t(offsetMinutes) * 60;
    const int64_t result = seconds * 1000000 + micros;
    static const int64_t kMin = daysFromCivil(1, 1, 1) * 86400 * 1000000;
    static const int64_t kMax = daysFromCivil(10000, 1, 1) * 86400 * 1000000 - 1;
    // Checked after the offset is applied, since it can push a valid local date out of range:
    // 0001-01-01T00:00:00+01:00 falls before year 1.
    if (result < kMin || result > kMax) {
        return std::nullopt;
    }
    return result;
}

std::string ValueCodec::formatTimestamp(int64_t microsSinceEpoch)
{
    int64_t seconds = microsSinceEpoch / 1000000;
    int64_t micros = microsSinceEpoch % 1000000;
    // Division truncates toward zero, so times before 1970 leave negative remainders that have to
    // borrow from the next unit. For -1, micros becomes 999999 and seconds -1, then rest 86399 and
    // days -1: 1969-12-31T23:59:59.999999Z.
    if (micros < 0) {
        micros += 1000000;
        seconds -= 1;
    }
    int64_t days = seconds / 86400;
    int64_t rest = seconds % 86400;
    if (rest < 0) {
        rest += 86400;
        days -= 1;
    }
    int64_t y = 0;
    unsigned m = 0;
    unsigned d = 0;
    civilFromDays(days, y, m, d);
    char buffer[48];
    int n = std::snprintf(buffer, sizeof buffer, "%04lld-%02u-%02uT%02lld:%02lld:%02lld", (long long)y, m, d,
                          (long long)(rest / 3600), (long long)(rest / 60 % 60), (long long)(rest % 60));
    if (micros != 0) {
        // The fraction has no digits, three or six: 500000 gives ".500" and 123456 gives
        // ".123456". No microsecond is lost, so parseTimestamp reads the same time back.
        if (micros % 1000 == 0) {
            n += std::snprintf(buffer + n, sizeof buffer - size_t(n), ".%03lld", (long long)(micros / 1000));
        } else {
            n += std::snprintf(buffer + n, sizeof buffer - size_t(n), ".%06lld", (long long)micros);
        }
    }
    std::snprintf(buffer + n, sizeof buffer - size_t(n), "Z");
    return buffer;
}

} // namespace quorvi::server
