// The reader's steps on the large generated document, each reported in MB/s of document text so that
// it reads directly against parsing the same text in the same run.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cstdlib>

#include "heap_mode.h"
#include "support/large_doc.h"
#include "app/protocol.h"
#include "engine/parser/payload.h"
#include "engine/validation.h"
#include "xml/xml_utils.h"

namespace {

using bench_support::HeapMode;

// Every step reads the same cached text, so all rates share one byte count.
const std::string& text() { return bench_support::cached_large_document(); }

// Parsed on first call and kept; an unparseable document aborts here, so later steps can rely on
// the tree.
const XmlElement& tree() {
    static const XmlElement root = [] {
        auto parsed = xml_utils::parse_xml_string(text());
        if (!parsed) std::abort();
        return std::move(*parsed);
    }();
    return root;
}

void set_rate(benchmark::State& state) {
    // Rate is document bytes per iteration whatever the step does, so each figure compares
    // directly with BM_Parse.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text().size()));
}

DocPayload payload() { return parser::build_payload(DocSide::Left, std::string("large.xml"), tree(), false, {}); }

void BM_Parse(benchmark::State& state) {
    // The heap arg, range(0), is 0 or 1 as registered below.
    HeapMode heap(state);
    if (state.range(0)) (void)xml_utils::parse_xml_string(text());  // fills the kept heap
    for (auto _ : state) {
        // The root is destroyed inside the loop, so freeing the tree is timed with its parse.
        auto root = xml_utils::parse_xml_string(text());
        benchmark::DoNotOptimize(root);
    }
    set_rate(state);
    state.counters["MB"] = static_cast<double>(text().size()) / 1e6;
}

void BM_BuildPayload(benchmark::State& state) {
    HeapMode heap(state);
    size_t warnings = 0;
    for (auto _ : state) {
        // Each round builds a fresh payload from the kept tree and frees it.
        auto p = payload();
        warnings = p.warnings.size();
        benchmark::DoNotOptimize(p);
    }
    set_rate(state);
    state.counters["warnings"] = static_cast<double>(warnings);
}

void BM_BuildPayloadAndJson(benchmark::State& state) {
    HeapMode heap(state);
    size_t json_bytes = 0;
    for (auto _ : state) {
        // Build and write are timed together; subtracting BM_BuildPayload leaves the JSON cost.
        std::string json = protocol::to_json(payload());
        json_bytes = json.size();
        benchmark::DoNotOptimize(json);
    }
    set_rate(state);
    state.counters["json_MB"] = static_cast<double>(json_bytes) / 1e6;
}

void BM_ValidateDoc(benchmark::State& state) {
    HeapMode heap(state);
    size_t warnings = 0;
    for (auto _ : state) {
        // Validation reads the shared tree and never rebuilds it.
        auto found = validation::validate_doc(tree());
        warnings = found.size();
        benchmark::DoNotOptimize(found);
    }
    set_rate(state);
    state.counters["warnings"] = static_cast<double>(warnings);
}

// The first Setup builds the document and its tree, so neither lands inside a measured step.
void warm(const benchmark::State&) { tree(); }

// Each benchmark runs once per heap arg, with warm as its setup.
BENCHMARK(BM_Parse)->ArgName("heap")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Setup(warm);
BENCHMARK(BM_BuildPayload)->ArgName("heap")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Setup(warm);
BENCHMARK(BM_BuildPayloadAndJson)->ArgName("heap")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Setup(warm);
BENCHMARK(BM_ValidateDoc)->ArgName("heap")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Setup(warm);

}  // namespace
