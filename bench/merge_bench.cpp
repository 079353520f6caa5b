// Screen copy and input-mask paste into the large document, next to a plain deep copy of the
// same subtree: the difference is what the identifier pass and the checks cost.
#include <benchmark/benchmark.h>

#include <string>

#include "support/large_doc.h"
#include "engine/merge/copy.h"
#include "engine/merge/input_mask.h"
#include "engine/merge/remap.h"
#include "xml/xml_utils.h"

namespace {

XmlElement parse_or_die(const std::string& text) {
    auto tree = xml_utils::parse_xml_string(text);
    if (!tree) {
        fprintf(stderr, "bench document does not parse: %s\n", tree.error().display().c_str());
        std::abort();
    }
    return std::move(tree).value();
}

// The large document is the target; the source is a one-screen document whose first screen is
// generated exactly like the large one's first screen.
struct Docs {
    XmlElement target = parse_or_die(qvtest::large_document());
    XmlElement source = parse_or_die(qvtest::large_document(1));
    std::string screen_uid, mask_slice_uid, target_slice_uid;

    Docs() {
        const XmlElement* screen = merge::find_screen(source, *nth_screen_uid(source));
        screen_uid = *screen->attr("uniqueId");
        const XmlElement* layers = xml_utils::child(*screen, "layers");
        // Slices of one screen share their shape; the first two with a mask serve as source and target.
        for (const auto& c : layers->children) {
            const XmlElement* el = c.element();
            if (!el || el->name != "Slice" || !xml_utils::child(*el, "SliceMask")) continue;
            (mask_slice_uid.empty() ? mask_slice_uid : target_slice_uid) = *el->attr("uniqueId");
            if (!target_slice_uid.empty()) break;
        }
    }

    static const std::string* nth_screen_uid(const XmlElement& root) {
        for (const auto& c : merge::screen_list(root)->children)
            if (const XmlElement* el = c.element(); el && el->name == "Screen") return el->attr("uniqueId");
        return nullptr;
    }
};

Docs& docs() {
    static Docs d;
    return d;
}

size_t element_count(const XmlElement& e) {
    size_t n = 0;
    xml_utils::walk(e, [&](const XmlElement&) { ++n; });
    return n;
}

void BM_PlainCopyScreen(benchmark::State& state) {
    const XmlElement& screen = *merge::find_screen(docs().source, docs().screen_uid);
    for (auto _ : state) {
        XmlElement clone = screen;
        benchmark::DoNotOptimize(clone);
    }
    state.counters["elements"] = static_cast<double>(element_count(screen));
}

void BM_ScreenCopy(benchmark::State& state) {
    Docs& d = docs();
    const merge::CopyRequest op{NodeKind::Screen, d.screen_uid, std::nullopt, std::nullopt};
    XmlElement& screens = *merge::screen_list(d.target);
    for (auto _ : state) {
        auto r = merge::apply_copy(d.source, d.target, op);
        if (!r) {
            state.SkipWithError(r.error().display().c_str());
            break;
        }
        benchmark::DoNotOptimize(r);
        state.PauseTiming();
        screens.children.pop_back();  // keep the target the same size for every round
        state.ResumeTiming();
    }
}

void BM_PlainCopyMask(benchmark::State& state) {
    const XmlElement& mask = *xml_utils::child(*merge::find_slice(docs().source, docs().mask_slice_uid), "SliceMask");
    for (auto _ : state) {
        XmlElement clone = mask;
        benchmark::DoNotOptimize(clone);
    }
    state.counters["elements"] = static_cast<double>(element_count(mask));
}

// The target slice has a mask already, so every round replaces it and the target keeps its size.
void BM_InputMaskPaste(benchmark::State& state) {
    Docs& d = docs();
    for (auto _ : state) {
        auto r = merge::apply_slice_input_mask_copy(d.source, d.target, d.mask_slice_uid, d.target_slice_uid, true);
        if (!r) {
            state.SkipWithError(r.error().display().c_str());
            break;
        }
        benchmark::DoNotOptimize(r);
    }
}

// The identifier pass alone; it reads every uniqueId and idHash of the target.
void BM_RemapOnlyScreen(benchmark::State& state) {
    const XmlElement& screen = *merge::find_screen(docs().source, docs().screen_uid);
    for (auto _ : state) {
        state.PauseTiming();
        XmlElement clone = screen;
        state.ResumeTiming();
        benchmark::DoNotOptimize(merge::remap_ids_for_insert(clone, docs().target));
    }
}

}  // namespace

BENCHMARK(BM_PlainCopyScreen)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ScreenCopy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainCopyMask)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_InputMaskPaste)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RemapOnlyScreen)->Unit(benchmark::kMillisecond);
