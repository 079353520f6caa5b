// The stress run on the shipped template: whole profiles (steps per second), and the parts of one
// step (target copy, engine call, duplicate scans, write-and-reparse) on targets of growing size.
#include <cstdlib>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "base/file.h"
#include "engine/merge/copy.h"
#include "stress/checks.h"
#include "stress/config.h"
#include "stress/replay.h"
#include "stress/rng.h"
#include "stress/runner/planning.h"
#include "stress/runner/runner.h"
#include "xml/xml_utils.h"

namespace fs = std::filesystem;
using stress::config::StressConfig;
using stress::config::StressProfile;

namespace {

// Reads and parses the shipped template, and aborts the whole process if either step fails, since
// no benchmark here can run without it.
XmlElement load_template() {
    auto text = file::read_text_file(stress::config::default_template_path().string());
    if (!text) std::abort();
    auto root = xml_utils::parse_xml_string(*text);
    if (!root) std::abort();
    return std::move(root).value();
}

const XmlElement& template_doc() {
    // A function-local static: the template is loaded on the first call only, and every benchmark
    // shares that one parsed copy.
    static const XmlElement doc = load_template();
    return doc;
}

// The template after `steps` planned steps with the template as source, as a run's targets grow.
XmlElement grown_target(int steps) {
    XmlElement target = template_doc();
    // With a fixed seed, each call with the same `steps` plans the same operations, so every
    // benchmark with the same range(0) works on the same grown target.
    stress::rng::ChaCha12Rng rng(0x5EED);
    for (int done = 0; done < steps;) {
        auto plan = stress::runner::plan_step(template_doc(), target, rng);
        // A step that gets no plan is not counted, so the loop runs until `steps` operations have
        // been executed on the target.
        if (!plan) continue;
        stress::replay::execute_with_invariants(template_doc(), target, plan->operation);
        ++done;
    }
    return target;
}

void set_size_counters(benchmark::State& state, const XmlElement& doc) {
    size_t elements = 0;
    // Counts each element the walk visits, so the `elements` counter shows how far range(0) grew
    // the target.
    xml_utils::walk(doc, [&](const XmlElement&) { ++elements; });
    state.counters["elements"] = static_cast<double>(elements);
}

void BM_Profile(benchmark::State& state) {
    // range(0) carries the profile value given by the Arg calls at the registration below.
    const auto profile = static_cast<StressProfile::Value>(state.range(0));
    StressConfig config = StressConfig::default_for_profile(profile);
    std::string pattern = (fs::temp_directory_path() / "qv_stress_bench_XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX in `pattern` in place, which is why the pattern is a
    // mutable string. The run writes its output into this new directory.
    config.out_dir = mkdtemp(pattern.data());
    uint64_t steps = 0;
    // Each timed iteration is one complete stress run of the profile.
    for (auto _ : state) {
        auto summary = stress::runner::run(config);
        if (!summary) {
            state.SkipWithError(summary.error().chain_text().c_str());
            break;
        }
        steps += summary->attempted;
        benchmark::DoNotOptimize(summary);
    }
    // The directory is removed after the loop, including when an error ended it early.
    fs::remove_all(config.out_dir);
    state.SetLabel(std::string(StressProfile(profile).as_str()));
    // kAvgIterations divides by the number of iterations and kIsRate divides by the elapsed time.
    // For example, 3 runs of 200 steps taking 2 s give steps = 200 and steps_per_s = 300.
    state.counters["steps"] = benchmark::Counter(static_cast<double>(steps), benchmark::Counter::kAvgIterations);
    state.counters["steps_per_s"] = benchmark::Counter(static_cast<double>(steps), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Profile)
    ->Arg(StressProfile::Fast)
    ->Arg(StressProfile::Balanced)
    ->Arg(StressProfile::Deep)
    ->Unit(benchmark::kMillisecond);

// The parts of one step, each on a target grown by range(0) earlier steps.

void BM_StepTargetCopy(benchmark::State& state) {
    // The target is grown before timing starts, so only the copy below is measured.
    const XmlElement target = grown_target(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        XmlElement before = target;
        benchmark::DoNotOptimize(before);
    }
    set_size_counters(state, target);
}

// Slice "Full Frame" of the template's first screen, into that screen of the target.
merge::CopyRequest slice_copy_op() { return {NodeKind::Slice, "21002", "21001", "21001"}; }

void BM_StepEngineSliceCopy(benchmark::State& state) {
    XmlElement target = grown_target(static_cast<int>(state.range(0)));
    const merge::CopyRequest op = slice_copy_op();
    // Taken once: the copy changes only the children of this `layers` element, so the pointer
    // stays on the same element in every round.
    XmlElement* layers = xml_utils::child(*merge::find_screen_mut(target, "21001"), "layers");
    for (auto _ : state) {
        auto r = merge::apply_copy(template_doc(), target, op);
        if (!r) {
            state.SkipWithError(r.error().display().c_str());
            break;
        }
        layers->children.pop_back();  // back to the same target for the next round
    }
    set_size_counters(state, target);
}

void BM_StepEngineScreenCopy(benchmark::State& state) {
    XmlElement target = grown_target(static_cast<int>(state.range(0)));
    // A whole-screen copy has no parent and no target screen, so both optional fields are empty.
    const merge::CopyRequest op{NodeKind::Screen, "21001", std::nullopt, std::nullopt};
    // The copied screen is removed from this list after each round, so every round copies into a
    // target of the same size.
    XmlElement* screens = merge::screen_list(target);
    for (auto _ : state) {
        auto r = merge::apply_copy(template_doc(), target, op);
        if (!r) {
            state.SkipWithError(r.error().display().c_str());
            break;
        }
        screens->children.pop_back();
    }
    set_size_counters(state, target);
}

void BM_StepDuplicateScans(benchmark::State& state) {
    const XmlElement target = grown_target(static_cast<int>(state.range(0)));
    // `before` equals the target, so neither scan finds a fresh duplicate. Each round pays for
    // full scans of both documents.
    const XmlElement before = target;
    for (auto _ : state) {
        benchmark::DoNotOptimize(stress::checks::ensure_no_fresh_duplicate_attrs(before, target, "uniqueId"));
        benchmark::DoNotOptimize(stress::checks::ensure_no_fresh_duplicate_attrs(before, target, "idHash"));
    }
    set_size_counters(state, target);
}

void BM_StepWriteReparse(benchmark::State& state) {
    const XmlElement target = grown_target(static_cast<int>(state.range(0)));
    // Times writing, reparsing and validation together. The two benchmarks below time the write
    // and the parse separately.
    for (auto _ : state) benchmark::DoNotOptimize(stress::checks::roundtrip_parse_and_validate(target));
    set_size_counters(state, target);
}

// The write-and-reparse split into its parts.
void BM_StepWriteOnly(benchmark::State& state) {
    const XmlElement target = grown_target(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(xml_utils::write_xml_string(target));
    set_size_counters(state, target);
}

void BM_StepParseOnly(benchmark::State& state) {
    const XmlElement target = grown_target(static_cast<int>(state.range(0)));
    // The text is written once, before timing, so that only parsing is measured.
    const std::string text = *xml_utils::write_xml_string(target);
    for (auto _ : state) benchmark::DoNotOptimize(xml_utils::parse_xml_string(text));
    set_size_counters(state, target);
    // Reported as bytes of text parsed per second.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// The whole executor on a slice copy, the copied slice removed again after each round.
void BM_StepExecuteSliceCopy(benchmark::State& state) {
    XmlElement target = grown_target(static_cast<int>(state.range(0)));
    // The same slice copy as slice_copy_op, given as a stress operation, so the timing includes
    // the invariant checks as well as the engine call.
    const stress::artifacts::StressOperation op =
        stress::artifacts::StressOperation::Copy{"slice", "21002", "21001", "21001"};
    for (auto _ : state) {
        std::string outcome = stress::replay::execute_with_invariants(template_doc(), target, op);
        // Any outcome other than "success" stops the benchmark, and the outcome text becomes the
        // error.
        if (outcome != "success") {
            state.SkipWithError(outcome.c_str());
            break;
        }
        // Removes the appended slice, as in BM_StepEngineSliceCopy, so each round starts from the
        // same target.
        xml_utils::child(*merge::find_screen_mut(target, "21001"), "layers")->children.pop_back();
    }
    set_size_counters(state, target);
}

// Each step benchmark runs on targets grown by 0, 16 and 48 steps, and is timed in microseconds.
#define STEP_SIZES Arg(0)->Arg(16)->Arg(48)->Unit(benchmark::kMicrosecond)
BENCHMARK(BM_StepTargetCopy)->STEP_SIZES;
BENCHMARK(BM_StepEngineSliceCopy)->STEP_SIZES;
BENCHMARK(BM_StepEngineScreenCopy)->STEP_SIZES;
BENCHMARK(BM_StepDuplicateScans)->STEP_SIZES;
BENCHMARK(BM_StepWriteReparse)->STEP_SIZES;
BENCHMARK(BM_StepWriteOnly)->STEP_SIZES;
BENCHMARK(BM_StepParseOnly)->STEP_SIZES;
BENCHMARK(BM_StepExecuteSliceCopy)->STEP_SIZES;

}  // namespace
