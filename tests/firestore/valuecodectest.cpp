/*
 * Pins down how typed Firestore values are normalized, compared, turned into index keys and
 * converted to and from timestamps, plus the Base64 coding of bytes. A table-driven test feeds
 * JSON text through normalizeValue and expects either one canonical form or an INVALID_ARGUMENT
 * error. The later tests call the codec directly with values already in canonical form and check
 * that ordering, equality and index keys agree with one another.
 */
#include "firestore/valuecodec.h"
#include "firestore/base64.h"
#include "firestore/firestoreerror.h"

#include <gtest/gtest.h>

using nlohmann::json;
using quorvi::server::Base64;
using quorvi::server::FirestoreError;
using quorvi::server::ValueCodec;

namespace {

struct NormalizeCase {
    const char *input;
    const char *expected; // nullptr: INVALID_ARGUMENT
};

// Empty because the parameter is its whole state; the cases come from the instantiation below, and
// a new rule is covered by adding a row there.
class NormalizeTest : public testing::TestWithParam<NormalizeCase>
{
};

TEST_P(NormalizeTest, GivesCanonicalFormOrRejects)
{
    const auto &c = GetParam();
    const json input = json::parse(c.input);
    if (c.expected == nullptr) {
        try {
            ValueCodec::normalizeValue(input);
            // Fatal, so it leaves the test at once; reaching this point means that the input was
            // wrongly normalized.
            FAIL() << "accepted " << c.input;
        } catch (const FirestoreError &error) {
            // The status name and the HTTP code are checked together because clients may see
            // either.
            EXPECT_EQ(error.statusName(), "INVALID_ARGUMENT");
            EXPECT_EQ(error.httpStatus(), 400);
        }
    } else {
        // Both sides are compared as parsed JSON, so spacing and key order in the expected text
        // don't matter.
        EXPECT_EQ(ValueCodec::normalizeValue(input), json::parse(c.expected)) << c.input;
    }
}

// A value is an object with exactly one known type key. Integers end up as decimal strings (42
// becomes "42") and must fit in signed 64 bits, so 9223372036854775808 is one too many. Timestamps
// move to UTC, 14:00+02:00 becoming 12:00Z, and a fraction of .5 is padded to .500. An empty array
// loses its "values" key, and an array directly inside an array is refused, as are map field names
// that are empty or of the form __x__.
INSTANTIATE_TEST_SUITE_P(
    Values, NormalizeTest,
    testing::Values(
        NormalizeCase{R"({"nullValue":null})", R"({"nullValue":null})"},
        NormalizeCase{R"({"nullValue":"NULL_VALUE"})", R"({"nullValue":null})"},
        NormalizeCase{R"({"booleanValue":true})", R"({"booleanValue":true})"},
        NormalizeCase{R"({"booleanValue":"true"})", nullptr},
        NormalizeCase{R"({"integerValue":"1741500000000"})", R"({"integerValue":"1741500000000"})"},
        NormalizeCase{R"({"integerValue":42})", R"({"integerValue":"42"})"},
        NormalizeCase{R"({"integerValue":"-9223372036854775808"})", R"({"integerValue":"-9223372036854775808"})"},
        NormalizeCase{R"({"integerValue":"9223372036854775808"})", nullptr},
        NormalizeCase{R"({"integerValue":18446744073709551615})", nullptr},
        NormalizeCase{R"({"integerValue":"12a"})", nullptr}, NormalizeCase{R"({"integerValue":"+1"})", nullptr},
        NormalizeCase{R"({"integerValue":""})", nullptr}, NormalizeCase{R"({"integerValue":1.5})", nullptr},
        NormalizeCase{R"({"doubleValue":1.5})", R"({"doubleValue":1.5})"},
        NormalizeCase{R"({"doubleValue":"NaN"})", R"({"doubleValue":"NaN"})"},
        NormalizeCase{R"({"doubleValue":"-Infinity"})", R"({"doubleValue":"-Infinity"})"},
        NormalizeCase{R"({"doubleValue":"2.5"})", R"({"doubleValue":2.5})"},
        NormalizeCase{R"({"doubleValue":"x"})", nullptr},
        NormalizeCase{R"({"timestampValue":"2025-03-09T12:00:00.123456Z"})",
                      R"({"timestampValue":"2025-03-09T12:00:00.123456Z"})"},
        NormalizeCase{R"({"timestampValue":"2025-03-09T14:00:00+02:00"})",
                      R"({"timestampValue":"2025-03-09T12:00:00Z"})"},
        NormalizeCase{R"({"timestampValue":"2025-03-09T12:00:00.5Z"})",
                      R"({"timestampValue":"2025-03-09T12:00:00.500Z"})"},
        NormalizeCase{R"({"timestampValue":"2025-02-30T12:00:00Z"})", nullptr},
        NormalizeCase{R"({"timestampValue":"2025-03-09 12:00:00"})", nullptr},
        NormalizeCase{R"({"stringValue":"apple"})", R"({"stringValue":"apple"})"},
        NormalizeCase{R"({"stringValue":5})", nullptr},
        NormalizeCase{R"({"bytesValue":"AAEC"})", R"({"bytesValue":"AAEC"})"},
        NormalizeCase{R"({"bytesValue":"A*=="})", nullptr},
        NormalizeCase{R"({"referenceValue":"projects/p/databases/d/documents/c/x"})",
                      R"({"referenceValue":"projects/p/databases/d/documents/c/x"})"},
        NormalizeCase{R"({"geoPointValue":{"latitude":10,"longitude":20}})",
                      R"({"geoPointValue":{"latitude":10.0,"longitude":20.0}})"},
        NormalizeCase{R"({"geoPointValue":{"latitude":100,"longitude":20}})", nullptr},
        NormalizeCase{R"({"arrayValue":{}})", R"({"arrayValue":{}})"},
        NormalizeCase{R"({"arrayValue":{"values":[]}})", R"({"arrayValue":{}})"},
        NormalizeCase{R"({"arrayValue":{"values":[{"integerValue":1}]}})",
                      R"({"arrayValue":{"values":[{"integerValue":"1"}]}})"},
        NormalizeCase{R"({"arrayValue":{"values":[{"arrayValue":{}}]}})", nullptr},
        NormalizeCase{R"({"mapValue":{"fields":{"a":{"booleanValue":false}}}})",
                      R"({"mapValue":{"fields":{"a":{"booleanValue":false}}}})"},
        NormalizeCase{R"({"mapValue":{"fields":{"__x__":{"booleanValue":false}}}})", nullptr},
        NormalizeCase{R"({"mapValue":{"fields":{"":{"booleanValue":false}}}})", nullptr},
        NormalizeCase{R"({"mapValue":{"other":{}}})", nullptr}, NormalizeCase{R"({"unknownValue":1})", nullptr},
        NormalizeCase{R"({"stringValue":"a","booleanValue":true})", nullptr}, NormalizeCase{R"({})", nullptr},
        NormalizeCase{R"("text")", nullptr}, NormalizeCase{R"([1])", nullptr}));

TEST(ValueCodec, RejectsDeepNestingAndLongOrBadStrings)
{
    json value{{"stringValue", "x"}};
    // Each pass wraps the previous value in another map, leaving the string 30 maps deep.
    for (int i = 0; i < 30; ++i) {
        value = json{{"mapValue", {{"fields", {{"k", value}}}}}};
    }
    EXPECT_THROW(ValueCodec::normalizeValue(value), FirestoreError);
    // One byte over the limit, so the boundary itself is tested rather than some far larger size.
    EXPECT_THROW(ValueCodec::normalizeValue(json{{"stringValue", std::string(ValueCodec::kMaxStringBytes + 1, 'a')}}),
                 FirestoreError);
    // The byte FF can't occur anywhere in UTF-8.
    EXPECT_THROW(ValueCodec::normalizeValue(json{{"stringValue", std::string("a\xff")}}), FirestoreError);
    EXPECT_THROW(ValueCodec::checkFieldName(std::string(1501, 'f')), FirestoreError);
}

TEST(ValueCodec, Utf8Validation)
{
    EXPECT_TRUE(ValueCodec::isUtf8("plain"));
    // Covers sequences of two, three and four bytes in a row.
    EXPECT_TRUE(ValueCodec::isUtf8("\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"));
    // In order: a lead byte with nothing after it, an overlong form of "/", the surrogate U+D800,
    // U+110000 just past the last code point, a lone continuation byte, and a three-byte sequence
    // cut short.
    for (const char *bad : {"\xc3", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\x80", "\xe2\x82"}) {
        EXPECT_FALSE(ValueCodec::isUtf8(bad)) << bad;
    }
}

TEST(ValueCodec, OrdersAcrossAndWithinTypes)
{
    // Types rank null, boolean, number, timestamp, string, bytes, reference, array, map. Integers
    // and doubles share one number line (-5, 1.5, 2), with NaN below -Infinity. Strings follow
    // their UTF-8 bytes. A new entry must go at its sorted place, since neighbours are compared.
    const std::vector<json> ascending = {
        json{{"nullValue", nullptr}},
        json{{"booleanValue", false}},
        json{{"booleanValue", true}},
        json{{"doubleValue", "NaN"}},
        json{{"doubleValue", "-Infinity"}},
        json{{"integerValue", "-5"}},
        json{{"doubleValue", 1.5}},
        json{{"integerValue", "2"}},
        json{{"integerValue", "9007199254740993"}},
        json{{"timestampValue", "2020-01-01T00:00:00Z"}},
        json{{"stringValue", "Z"}},
        json{{"stringValue", "a"}},
        json{{"stringValue", "\xc3\xa9"}},
        json{{"stringValue", "\xef\xbf\xbd"}},
        json{{"stringValue", "\xf0\x9f\x98\x80"}},
        json{{"bytesValue", "AA=="}},
        json{{"referenceValue", "projects/p/databases/d/documents/c/a"}},
        json{{"arrayValue", json::object()}},
        json{{"arrayValue", {{"values", {{{"integerValue", "1"}}}}}}},
        json{{"mapValue", json::object()}},
    };
    // Writing i + 1 < size() avoids the unsigned wraparound that size() - 1 would have on an empty
    // list. Each pair is checked in both directions so that compare stays antisymmetric.
    for (size_t i = 0; i + 1 < ascending.size(); ++i) {
        EXPECT_LT(ValueCodec::compare(ascending[i], ascending[i + 1]), 0) << ascending[i] << " vs " << ascending[i + 1];
        EXPECT_GT(ValueCodec::compare(ascending[i + 1], ascending[i]), 0);
    }
    EXPECT_TRUE(ValueCodec::equal(json{{"integerValue", "3"}}, json{{"doubleValue", 3.0}}));
    // NaN has a place in the sort order but isn't equal to itself, so equality can't be judged
    // from ordering alone.
    EXPECT_FALSE(ValueCodec::equal(json{{"doubleValue", "NaN"}}, json{{"doubleValue", "NaN"}}));
}

TEST(ValueCodec, IndexKeysAgreeWithEquality)
{
    // Values that compare equal must share a key, or an index lookup for 3 would miss a stored
    // 3.0.
    EXPECT_EQ(ValueCodec::indexKey(json{{"integerValue", "3"}}), ValueCodec::indexKey(json{{"doubleValue", 3.0}}));
    EXPECT_NE(ValueCodec::indexKey(json{{"integerValue", "3"}}), ValueCodec::indexKey(json{{"stringValue", "3"}}));
    EXPECT_NE(ValueCodec::indexKey(json{{"stringValue", "apple"}}),
              ValueCodec::indexKey(json{{"stringValue", "Apple"}}));
    // NaN equals nothing, so it gets no key. Maps get none either, and callers have to handle the
    // empty result.
    EXPECT_FALSE(ValueCodec::indexKey(json{{"doubleValue", "NaN"}}).has_value());
    EXPECT_FALSE(ValueCodec::indexKey(json{{"mapValue", json::object()}}).has_value());
}

TEST(ValueCodec, TimestampsRoundTrip)
{
    // These texts are already canonical, so they must survive unchanged. They include both ends of
    // the four-digit year range, a leap day, and .100, whose trailing zeros must be kept.
    for (const char *text : {"1970-01-01T00:00:00Z", "2025-03-09T12:00:00.123456Z", "0001-01-01T00:00:00Z",
                             "9999-12-31T23:59:59.999999Z", "2024-02-29T00:00:00.100Z"}) {
        const auto micros = ValueCodec::parseTimestamp(text);
        // Stops before the empty optional would be dereferenced below.
        ASSERT_TRUE(micros) << text;
        EXPECT_EQ(ValueCodec::formatTimestamp(*micros), text);
    }
    // Digits beyond microseconds are cut, not rounded: 999 nanoseconds would round up to 1000001.
    EXPECT_EQ(ValueCodec::parseTimestamp("1970-01-01T00:00:01.000000999Z"), 1000000);
    // 2023 is not a leap year, and on the next line a dot without digits is no fraction.
    EXPECT_FALSE(ValueCodec::parseTimestamp("2023-02-29T00:00:00Z"));
    EXPECT_FALSE(ValueCodec::parseTimestamp("2023-01-01T00:00:00.Z"));
}

TEST(Base64, RoundTripsAndRejectsJunk)
{
    // Lengths 0 to 4 cover every padding case. The last entry needs an explicit length because it
    // begins with a zero byte.
    for (const std::string &bytes :
         std::vector<std::string>{"", "f", "fo", "foo", "foob", std::string("\0\xff\x10", 3)}) {
        EXPECT_EQ(Base64::decode(Base64::encode(bytes)), bytes);
    }
    EXPECT_EQ(Base64::encode("foob"), "Zm9vYg==");
    // Padding may be left out when decoding.
    EXPECT_EQ(Base64::decode("Zm9vYg"), "foob");
    // The fifth character carries just 6 bits, too few for a byte.
    EXPECT_FALSE(Base64::decode("Zm9vY"));
    EXPECT_FALSE(Base64::decode("Zm9v!g=="));
}

} // namespace
