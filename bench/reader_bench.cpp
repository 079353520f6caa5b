// The reader's steps on the large generated document, each reported in MB/s of document text so that
// it reads directly against parsing the same text in the same run.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "large_doc.h"
#include "model.h"
#include "parser.h"
#include "validation.h"
#include "xml_utils.h"

namespace {

const std::string& text() { return bench_support::large_document(); }

const XmlElement& tree() {
    static const XmlElement root = [] {
        auto parsed = xml_utils::parse_xml_string(text());
        if (!parsed) std::abort();
        return std::move(*parsed);
    }();
    return root;
}

void set_rate(benchmark::State& state) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text().size()));
}

void BM_Parse(benchmark::State& state) {
    for (auto _ : state) {
        auto root = xml_utils::parse_xml_string(text());
        benchmark::DoNotOptimize(root);
    }
    set_rate(state);
}

void BM_BuildPayload(benchmark::State& state) {
    const XmlElement& root = tree();
    for (auto _ : state) {
        auto payload = parser::build_payload(DocSide::Left, std::string("large.xml"), root, false, {});
        benchmark::DoNotOptimize(payload);
    }
    set_rate(state);
}

void BM_BuildPayloadAndJson(benchmark::State& state) {
    const XmlElement& root = tree();
    size_t json_bytes = 0;
    for (auto _ : state) {
        auto payload = parser::build_payload(DocSide::Left, std::string("large.xml"), root, false, {});
        std::string json = model::to_json(payload);
        json_bytes = json.size();
        benchmark::DoNotOptimize(json);
    }
    set_rate(state);
    state.counters["json_MB"] = static_cast<double>(json_bytes) / 1e6;
}

void BM_ValidateDoc(benchmark::State& state) {
    const XmlElement& root = tree();
    size_t warnings = 0;
    for (auto _ : state) {
        auto found = validation::validate_doc(root);
        warnings = found.size();
        benchmark::DoNotOptimize(found);
    }
    set_rate(state);
    state.counters["warnings"] = static_cast<double>(warnings);
}

// Parse first so that the generator's one-time cost never lands inside a measured step.
BENCHMARK(BM_Parse)->Unit(benchmark::kMillisecond)->Setup([](const benchmark::State&) { tree(); });
BENCHMARK(BM_BuildPayload)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildPayloadAndJson)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ValidateDoc)->Unit(benchmark::kMillisecond);

}  // namespace
