// Feeds arbitrary bytes, in pieces of a size the first byte picks, to the reader that takes
// requests off the wire, and every body it completes to the JSON body parser: heads, lengths,
// chunked framing, compressed bodies, pipelined requests. The reader may refuse input only with
// an error status and a sentence; what it completes must read back the same once re-written,
// and never be larger than its limits.
#include "common/http.h"
#include "common/requestreader.h"

#include <cstddef>
#include <cstdint>
#include <string>

using namespace quorvi::server;

namespace {

// Small limits, so runs reach them.
RequestLimits limits()
{
    RequestLimits l;
    l.maxLineBytes = 512;
    l.maxHeadBytes = 4096;
    l.maxHeaders = 20;
    l.maxBodyBytes = 4096;
    return l;
}

void check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::size_t step = std::size_t(data[0]) + 1;
    const std::string_view wire(reinterpret_cast<const char *>(data + 1), size - 1);
    RequestReader reader(limits());
    std::size_t offset = 0;
    while (offset < wire.size()) {
        const auto piece = wire.substr(offset, std::min(step, wire.size() - offset));
        const std::size_t used = reader.feed(piece);
        check(used <= piece.size());
        offset += used;
        if (reader.state() == RequestReader::State::Failed) {
            check(reader.errorStatus() >= 400 && reader.errorStatus() <= 599 && !reader.errorMessage().empty());
            break;
        }
        if (reader.state() != RequestReader::State::Complete) {
            check(used == piece.size());
            continue;
        }
        check(reader.body().size() <= limits().maxBodyBytes);
        // The re-written request is read back as the same request (the added Content-Length may
        // take it one header and a few bytes past the limits it came in under).
        RequestLimits wider = limits();
        wider.maxHeadBytes += 64;
        wider.maxHeaders += 1;
        RequestReader again(wider);
        const std::string normalized = reader.normalized();
        check(again.feed(normalized) == normalized.size());
        check(again.state() == RequestReader::State::Complete);
        check(again.body() == reader.body() && again.method() == reader.method() && again.target() == reader.target() &&
              again.keepAlive() == reader.keepAlive());
        httplib::Request request;
        request.body = reader.body();
        httplib::Response response;
        if (!readJsonBody(request, response))
            check(!response.body.empty());
        reader.reset();
    }
    return 0;
}
