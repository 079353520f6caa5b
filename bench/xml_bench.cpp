// Reading and writing a large document, next to expat alone on the same text.
#include <benchmark/benchmark.h>
#include <expat.h>

#include <malloc.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "heap_mode.h"
#include "support/large_doc.h"
#include "xml/xml_utils.h"

namespace {

using bench_support::HeapMode;

// Generated once per process and shared by every benchmark in this file.
const std::string& doc() { return bench_support::cached_large_document(); }

void BM_ParseXml(benchmark::State& state) {
    const std::string& text = doc();
    // The heap mode comes from range(0) and lasts for the whole benchmark function. Its destructor
    // restores the allocator settings when the function returns.
    HeapMode heap(state);
    if (state.range(0)) (void)xml_utils::parse_xml_string(text);  // fills the kept heap
    for (auto _ : state) {
        auto r = xml_utils::parse_xml_string(text);
        if (!r) {
            state.SkipWithError(r.error().text.c_str());
            break;
        }
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
    state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
}

void BM_WriteXml(benchmark::State& state) {
    HeapMode heap(state);
    // Parsed before the timed loop, so only the writing inside the loop is measured.
    auto tree = xml_utils::parse_xml_string(doc());
    if (!tree) {
        state.SkipWithError(tree.error().text.c_str());
        return;
    }
    if (state.range(0)) (void)xml_utils::write_xml_string(*tree);  // fills the kept heap
    size_t bytes = 0;
    for (auto _ : state) {
        auto w = xml_utils::write_xml_string(*tree);
        // Each round writes the same tree, so the size from the last round gives the byte count
        // for all of them.
        bytes = w->size();
        benchmark::DoNotOptimize(w);
    }
    // The document is written in the writer's layout, so this also checks the round trip.
    if (xml_utils::write_xml_string(*tree).value() != doc()) state.SkipWithError("write(read(doc)) differs from doc");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}

// Expat alone, fed the way the reader feeds it, with no handlers at all.
void BM_ExpatOnly(benchmark::State& state) {
    const std::string& text = doc();
    const bool ns = state.range(0) != 0;
    for (auto _ : state) {
        // With handlers, a namespace-aware parser is created, using '\x01' to separate a namespace
        // from the local name.
        XML_Parser p = ns ? XML_ParserCreateNS("UTF-8", '\x01') : XML_ParserCreate("UTF-8");
        if (ns) {
            // Empty element handlers make expat resolve names and attributes as it does for us.
            XML_SetElementHandler(
                p, [](void*, const XML_Char*, const XML_Char**) {}, [](void*, const XML_Char*) {});
            XML_SetCharacterDataHandler(p, [](void*, const XML_Char*, int) {});
        }
        // The text is fed in 256 KiB pieces. For example, a 600 KiB text goes in as 256, 256 and
        // 88 KiB, and only the third is marked final.
        constexpr size_t kChunk = 256 * 1024;
        size_t pos = 0;
        bool ok = true;
        while (ok) {
            // min() shortens the last piece. An empty text gives one piece of length 0 that is
            // already final.
            size_t len = std::min(kChunk, text.size() - pos);
            bool final = pos + len == text.size();
            // Expat supplies the buffer, the piece is copied into it, and XML_ParseBuffer then
            // parses that many bytes.
            void* buf = XML_GetBuffer(p, static_cast<int>(len));
            std::memcpy(buf, text.data() + pos, len);
            ok = XML_ParseBuffer(p, static_cast<int>(len), final) == XML_STATUS_OK;
            pos += len;
            if (final) break;
        }
        // The parser is freed before `ok` is checked, so a failed parse frees it too.
        XML_ParserFree(p);
        if (!ok) {
            state.SkipWithError("expat failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

void BM_GenerateDocument(benchmark::State& state) {
    // Uses the default arguments, which give the same text as doc(), so doc().size() is the byte
    // count of each round.
    for (auto _ : state) benchmark::DoNotOptimize(qvtest::large_document());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(doc().size()));
}

}  // namespace

// Two registrations: handlers:0 is bare expat, and handlers:1 adds namespace resolution and the
// empty handlers.
BENCHMARK(BM_ExpatOnly)->Arg(0)->ArgName("handlers")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExpatOnly)->Arg(1)->ArgName("handlers")->Unit(benchmark::kMillisecond);
// heap:0 and heap:1 select the two allocator modes of HeapMode.
BENCHMARK(BM_ParseXml)->Arg(0)->Arg(1)->ArgName("heap")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteXml)->Arg(0)->Arg(1)->ArgName("heap")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GenerateDocument)->Unit(benchmark::kMillisecond);
