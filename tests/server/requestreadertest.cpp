/*
 * Drives a RequestReader with hand-written requests and checks its state, the bytes it took and
 * what it parsed. Each case starts with a fresh reader, since state builds up across feed() calls
 * until the reader is Complete or Failed. The tests cover complete requests cut at different
 * points, heads that are refused, a body that outgrows its limit, and the answers available once
 * the head is in but the body is not.
 */
#include "common/requestreader.h"

#include <gtest/gtest.h>

using namespace quorvi::server;

namespace {

// Feeds `bytes` in pieces of `step` bytes, as they might arrive; returns the bytes used.
size_t feedInSteps(RequestReader &reader, const std::string &bytes, size_t step)
{
    size_t used = 0;
    // Stopping at Complete leaves the bytes of a following request unfed, and stopping at Failed
    // leaves the error as it was first set. `step` must be above zero, or the loop would offer
    // empty pieces without advancing.
    while (used < bytes.size() && reader.state() != RequestReader::State::Complete &&
           reader.state() != RequestReader::State::Failed) {
        // Advances by what the reader took, not by what was offered, so bytes it declined are
        // offered again at the start of the next piece.
        used += reader.feed(std::string_view(bytes).substr(used, std::min(step, bytes.size() - used)));
    }
    return used;
}

TEST(RequestReader, ReadsBodiesFramedEitherWayInAnyPiecesAndRewritesThemWithALength)
{
    struct Case {
        const char *what;
        std::string request;
        std::string body;
    };
    // Chunk sizes are hexadecimal: "A;name=v" announces ten bytes, and neither the extension nor
    // the trailer lines may end up in the body.
    const Case cases[] = {
        {"no body", "GET /a?b=c HTTP/1.1\r\nHost: x\r\n\r\n", ""},
        {"length", "POST /a HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello", "hello"},
        {"chunked", "POST /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n",
         "hello world"},
        {"chunked with extensions and trailers",
         "POST /a HTTP/1.1\r\nTransfer-Encoding: Chunked\r\n\r\nA;name=v\r\n0123456789\r\n0\r\nX-T: 1\r\nY: 2\r\n\r\n",
         "0123456789"},
        {"bare line feeds", "POST /a HTTP/1.1\nContent-Length: 2\n\nok", "ok"},
        {"empty lines before the request line", "\r\n\r\nGET /a HTTP/1.1\r\n\r\n", ""},
        {"identity coding", "POST /a HTTP/1.1\r\nContent-Encoding: identity\r\nContent-Length: 1\r\n\r\nx", "x"},
    };
    for (const auto &k : cases) {
        // Steps of 1 split every line end and chunk size line; 4096 hands over the request and the
        // start of the next in a single piece.
        for (size_t step : {size_t(1), size_t(3), size_t(4096)}) {
            RequestReader reader;
            const std::string next = "GET /next HTTP/1.1\r\n\r\n";
            const size_t used = feedInSteps(reader, k.request + next, step);
            // Fatal, because the checks below mean nothing for a reader that has not completed.
            ASSERT_EQ(reader.state(), RequestReader::State::Complete) << k.what << " in steps of " << step;
            EXPECT_EQ(used, k.request.size()) << k.what << ": the next request is left for later";
            EXPECT_EQ(reader.body(), k.body) << k.what;
            const std::string normalized = reader.normalized();
            // The searched text runs from the length through the blank line into the body, so
            // Content-Length has to be the last header. The chunked case must give 11, the sum of
            // its chunks of 5 and 6.
            EXPECT_NE(normalized.find("Content-Length: " + std::to_string(k.body.size()) + "\r\n\r\n" + k.body),
                      std::string::npos)
                << k.what;
            EXPECT_EQ(normalized.find("Transfer-Encoding"), std::string::npos) << k.what;
            EXPECT_EQ(normalized.find("Content-Encoding"), std::string::npos) << k.what;
        }
    }
}

TEST(RequestReader, RefusesFromTheHeadWhatItWillNotRead)
{
    struct Case {
        const char *what;
        std::string head;
        int status;
    };
    // 1048577 is one byte more than 1 MiB, held against the limits of a default-constructed
    // reader.
    const Case cases[] = {
        {"gzip", "POST /a HTTP/1.1\r\nContent-Encoding: gzip\r\nContent-Length: 999\r\n\r\n", 415},
        {"gzip after identity", "POST /a HTTP/1.1\r\nContent-Encoding: identity\r\nContent-Encoding: gzip\r\n\r\n",
         415},
        {"brotli, chunked", "POST /a HTTP/1.1\r\nContent-Encoding: br\r\nTransfer-Encoding: chunked\r\n\r\n", 415},
        {"compressed transfer coding", "POST /a HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n", 501},
        {"chunked twice", "POST /a HTTP/1.1\r\nTransfer-Encoding: chunked, chunked\r\n\r\n", 501},
        {"declared length over the limit", "POST /a HTTP/1.1\r\nContent-Length: 1048577\r\n\r\n", 413},
        {"negative length", "POST /a HTTP/1.1\r\nContent-Length: -1\r\n\r\n", 400},
        {"method with a space", "G T /a HTTP/1.1\r\n\r\n", 400},
        {"HTTP/0.9", "GET /a\r\n\r\n", 400},
    };
    for (const auto &k : cases) {
        RequestReader reader;
        // One call carries the head and extra bytes; the reader may stop before the head ends,
        // hence the upper bound on `used` below.
        const size_t used = reader.feed(k.head + "more bytes that are never read");
        EXPECT_EQ(reader.state(), RequestReader::State::Failed) << k.what;
        EXPECT_EQ(reader.errorStatus(), k.status) << k.what;
        EXPECT_FALSE(reader.errorMessage().empty()) << k.what;
        EXPECT_LE(used, k.head.size()) << k.what << ": nothing past the head is read";
    }
}

TEST(RequestReader, StopsAChunkedBodyTheMomentItWouldPassTheLimit)
{
    RequestLimits limits;
    limits.maxBodyBytes = 1000;
    RequestReader reader(limits);
    reader.feed("POST /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n");
    // Hexadecimal 64 is 100, so ten chunks fill the limit of 1000 exactly and are accepted; the
    // eleventh would make 1100.
    const std::string chunk = "64\r\n" + std::string(100, 'x') + "\r\n";
    size_t chunks = 0;
    // The cap on `chunks` ends the loop even if the limit never takes effect.
    while (reader.state() == RequestReader::State::Body && chunks < 1000) {
        reader.feed(chunk);
        ++chunks;
    }
    EXPECT_EQ(reader.state(), RequestReader::State::Failed);
    EXPECT_EQ(reader.errorStatus(), 413);
    EXPECT_EQ(chunks, 11u) << "the eleventh chunk is refused from its size line";
    EXPECT_LE(reader.body().size(), limits.maxBodyBytes);
}

TEST(RequestReader, TellsWhatTheHeadAsksFor)
{
    struct Case {
        std::string head;
        bool keepAlive;
        bool continues;
    };
    // Each head declares three body bytes that are never sent, which holds the reader in Body.
    // Without a Connection header, HTTP/1.1 keeps the connection open and HTTP/1.0 does not.
    const Case cases[] = {
        {"POST /a HTTP/1.1\r\nContent-Length: 3\r\n\r\n", true, false},
        {"POST /a HTTP/1.1\r\nConnection: close\r\nContent-Length: 3\r\n\r\n", false, false},
        {"POST /a HTTP/1.0\r\nContent-Length: 3\r\n\r\n", false, false},
        {"POST /a HTTP/1.0\r\nConnection: Keep-Alive\r\nContent-Length: 3\r\n\r\n", true, false},
        {"POST /a HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\n", true, true},
    };
    for (const auto &k : cases) {
        RequestReader reader;
        reader.feed(k.head);
        EXPECT_TRUE(reader.started());
        EXPECT_EQ(reader.state(), RequestReader::State::Body) << k.head;
        EXPECT_EQ(reader.keepAlive(), k.keepAlive) << k.head;
        EXPECT_EQ(reader.expectsContinue(), k.continues) << k.head;
        EXPECT_EQ(reader.method(), "POST");
        EXPECT_EQ(reader.path(), "/a");
    }
    RequestReader idle;
    idle.feed("\r\n");
    EXPECT_FALSE(idle.started()) << "line ends between requests are not a request";
}

} // namespace
