// Parsing a typical SOAP request head (request line and 8 headers, 400
// bytes) from memory, as the message reader does it: a 1024-byte buffered
// stream and a new parser per message, its fields looked up by name. Beside it, in the same run, the floors:
// finding the head's line ends with memchr, and reading its lines through the
// buffered stream without parsing them.
#include "http/SkrHTTPParser.h"
#include "platform/core/VexByteBuffer.h"
#include "platform/streams/QioBufferedInputStream.h"
#include "support/ViewInputStream.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>

class SkrHTTPParserTestPeer {
public:
    static std::unique_ptr<SkrHTTPParser> make() { return std::unique_ptr<SkrHTTPParser>(new SkrHTTPParser()); }
};

namespace {

const std::string& head()
{
    static const std::string h = "POST /services/QuoteService/getQuote HTTP/1.1\r\n"
                                 "Host: quotes.example.internal:8443\r\n"
                                 "Content-Type: text/xml; charset=UTF-8\r\n"
                                 "SOAPAction: \"urn:example:quotes#getQuote\"\r\n"
                                 "Content-Length: 1834\r\n"
                                 "Authorization: Basic cXVvdGVjbGllbnQ6c2VjcmV0cGFzc3dvcmQ=\r\n"
                                 "x-tolk-id: 7f3e2a10-9c4b-4e8d-a1f6-0b2c3d4e5f60\r\n"
                                 "x-tolk-src: trading-gateway-07\r\n"
                                 "User-Agent: Skarn/0.1 (messaging toolkit; Linux x86_64; build 2026-12-06)\r\n"
                                 "\r\n";
    return h;
}

void BM_MemchrLineEnds(benchmark::State& state)
{
    const std::string& h = head();
    for (auto _ : state) {
        int lines = 0;
        const char* p = h.data();
        const char* end = p + h.size();
        while (const char* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)))) {
            ++lines;
            p = lf + 1;
        }
        if (lines != 10)
            state.SkipWithError("miscounted lines");
        benchmark::DoNotOptimize(lines);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(h.size()));
}

void BM_ReadlineOnly(benchmark::State& state)
{
    const std::string& h = head();
    for (auto _ : state) {
        ViewInputStream mem(h);
        QioBufferedInputStream in(mem, 1024);
        VexByteBuffer line(256, 256);
        int lines = 0;
        for (;;) {
            line.reset();
            if (in.readline(line) < 0)
                break;
            ++lines;
        }
        if (lines != 10)
            state.SkipWithError("miscounted lines");
        benchmark::DoNotOptimize(lines);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(h.size()));
}

void BM_ParseRequestHead(benchmark::State& state)
{
    const std::string& h = head();
    for (auto _ : state) {
        ViewInputStream mem(h);
        QioBufferedInputStream in(mem, 1024);
        auto parser = SkrHTTPParserTestPeer::make();
        parser->parseRequest(&in);
        // Looked up as the reader does; a broken fast path must not look fast.
        if (parser->getContentLength() != 1834 ||
            std::strcmp(parser->getHeader("soapaction"), "\"urn:example:quotes#getQuote\"") != 0 ||
            std::strcmp(parser->getHeader("skarn-uri"), "/services/QuoteService/getQuote") != 0 ||
            std::strcmp(parser->getHeader("x-tolk-src"), "trading-gateway-07") != 0)
            state.SkipWithError("parse result wrong");
        benchmark::DoNotOptimize(parser.get());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(h.size()));
    // 8 headers and 3 pseudo-headers, once outside the timing (the sorted table is built on demand).
    ViewInputStream mem(h);
    QioBufferedInputStream in(mem, 1024);
    auto parser = SkrHTTPParserTestPeer::make();
    parser->parseRequest(&in);
    if (parser->getHeaders().size() != 11)
        state.SkipWithError("header count wrong");
    if (h.size() != 404)
        state.SkipWithError("the head is not the size it is named for");
    state.counters["head_bytes"] = static_cast<double>(h.size());
}

}  // namespace

BENCHMARK(BM_MemchrLineEnds);
BENCHMARK(BM_ReadlineOnly);
BENCHMARK(BM_ParseRequestHead);
BENCHMARK_MAIN();
