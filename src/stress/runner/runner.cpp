/*
 * Runs the stress test: it reads the template and generates the documents. For each pair it draws
 * a source and a target, plans and executes steps on the target in place, and checks each outcome
 * against its step's expectation. Targets are edited inside the generated list, so a later pair
 * that draws the same document sees earlier edits. The first failing step ends the whole run.
 * record_failure can shorten the trace through minimize_trace and run_candidate, derives the
 * message from the last item, and persists the artifact with the pair's source and the target
 * before and after.
 */
#include "stress/runner/runner.h"

#include <utility>
#include <vector>

#include "base/file.h"
#include "document/names.h"
#include "stress/checks.h"
#include "stress/generator.h"
#include "stress/rng.h"
#include "stress/runner/planning.h"

namespace stress::runner {

namespace {

using artifacts::ExpectedOutcome;
using artifacts::OperationTraceItem;

StressResult<XmlElement> read_template(const std::filesystem::path& path) {
    const std::string context = "Unable to parse template " + path.string();
    auto text = file::read_text_file(path.string());
    if (!text) return StressError(context, text.error());
    auto root = xml_utils::parse_xml_string(*text);
    if (!root) return StressError(context, AppError::xml_parse(std::move(root).error()));
    return std::move(root).value();
}

// Two distinct positions drawn over the valid documents, or over all of them when fewer than two are valid.
std::pair<size_t, size_t> draw_pair(rng::ChaCha12Rng& rng, const std::vector<size_t>& valid, size_t docs) {
    // With m = 4, a = 3 and b = 3, b moves on to 0, so the two positions differ whenever m is at
    // least 2.
    const bool use_valid = valid.size() >= 2;
    const uint64_t m = use_valid ? valid.size() : docs;
    const uint64_t a = rng.uniform_u64(0, m - 1);
    uint64_t b = rng.uniform_u64(0, m - 1);
    if (b == a) b = (a + 1) % m;
    if (use_valid) return {valid[a], valid[b]};
    return {a, b};
}

bool holds_duplicate_ids(const XmlElement& source, const XmlElement& target) {
    // A pair is skipped, with no step draws, when either document repeats a uniqueId or idHash
    // value.
    for (const std::string_view attr : {document::attr::kUniqueId, document::attr::kIdHash}) {
        if (!checks::duplicate_attr_values(source, attr).empty()) return true;
        if (!checks::duplicate_attr_values(target, attr).empty()) return true;
    }
    return false;
}

// Re-runs the trace without its first k steps on a fresh copy of the target; stops after the first failure.
std::vector<OperationTraceItem> run_candidate(const std::vector<OperationTraceItem>& trace, size_t k,
                                              const XmlElement& source, const XmlElement& target_before) {
    XmlElement target = target_before;
    std::vector<OperationTraceItem> out;
    for (size_t i = k; i < trace.size(); ++i) {
        std::string outcome = step::execute_with_invariants(source, target, trace[i].operation);
        // Items are renumbered from 0 in the order they run.
        out.push_back({out.size(), trace[i].operation, trace[i].expected, std::move(outcome)});
        if (!step_passes(out.back().expected, out.back().outcome)) break;
    }
    return out;
}

// These are references into the run's documents, valid only while run is handling the pair.
struct FailingPair {
    uint64_t pair;
    uint64_t step;
    size_t source_index;
    size_t target_index;
    const XmlElement& source;
    const XmlElement& target_before;
    const XmlElement& target_after;
};

StressError record_failure(const config::StressConfig& config, const FailingPair& f,
                           std::vector<OperationTraceItem> trace) {
    // A one-step trace has nothing to drop.
    if (config.minimize && trace.size() >= 2) minimize_trace(trace, f.source, f.target_before);

    const OperationTraceItem& last = trace.back();
    // The message is derived after minimizing, so when minimizing runs, the index is the last
    // item's position in the kept trace.
    std::string message = derive_failure_message(last.index, last.expected, last.outcome);

    artifacts::FailureArtifact artifact;
    artifact.seed = config.seed;
    artifact.config = config.to_snapshot();
    artifact.source_doc_index = f.source_index;
    artifact.target_doc_index = f.target_index;
    artifact.failing_step_index = trace.size() - 1;
    artifact.failure_message = message;
    artifact.trace_hash = checks::trace_hash(trace);
    artifact.operation_trace = std::move(trace);
    artifact.source_before_file = "source_before.xml";
    artifact.target_before_file = "target_before.xml";
    artifact.target_after_file = "target_after.xml";

    auto dir =
        artifacts::persist_failure_artifact(config.out_dir, artifact, f.source, f.target_before, &f.target_after);
    if (!dir) return std::move(dir).error();
    return StressError("Stress failure on pair " + std::to_string(f.pair) + " step " + std::to_string(f.step) +
                       ". Artifacts: " + dir->string() + "\n" + message);
}

}  // namespace

void minimize_trace(std::vector<OperationTraceItem>& trace, const XmlElement& source, const XmlElement& target_before) {
    const OperationTraceItem failing = trace.back();
    // Drops the first k steps for k = 1, 2, and so on, and keeps the first candidate that
    // reproduces. So the fewest leading steps that can go are removed, and the kept steps stay in
    // order.
    for (size_t k = 1; k < trace.size(); ++k) {
        auto candidate = run_candidate(trace, k, source, target_before);
        // Only a candidate that ran to its end shows the original failure: one that stopped early failed at a
        // step that lost what a dropped step had made, even when that step's outcome reads the same.
        if (candidate.size() == trace.size() - k && candidate.back().outcome == failing.outcome) {
            trace = std::move(candidate);
            break;
        }
    }
    // Items recorded by run carry their step number, which counts skipped plans. Renumbering makes
    // each index its position; for example, steps 0, 2 and 5 become 0, 1 and 2.
    for (size_t i = 0; i < trace.size(); ++i) trace[i].index = i;
}

StressResult<RunSummary> run(const config::StressConfig& config) {
    XmlElement template_root = TRY(read_template(config.template_path));
    // The template is read first, so a bad template path is reported before a low document count.
    if (config.docs < 2) return StressError("Need at least --docs 2 for cross-document stress operations.");

    std::vector<generator::GeneratedDoc> docs = generator::generate_docs(template_root, config);
    rng::ChaCha12Rng rng(config.seed ^ kSeedMix);
    const std::vector<size_t> valid = generator::valid_doc_indices(docs);

    RunSummary summary{std::string(config.profile.as_str()), config.seed, docs.size(), config.pairs, 0, 0};
    for (uint64_t p = 0; p < config.pairs; ++p) {
        const auto [source_index, target_index] = draw_pair(rng, valid, docs.size());
        // The source is only read during its pair, so it serves as its own before snapshot.
        const XmlElement& source = docs[source_index].element;
        XmlElement& target = docs[target_index].element;
        if (holds_duplicate_ids(source, target)) continue;

        // The snapshot is taken before any step of this pair; minimization and the artifact start
        // from it.
        const XmlElement target_before = target;
        std::vector<OperationTraceItem> trace;
        for (uint64_t s = 0; s < config.ops_per_pair; ++s) {
            auto plan = plan_step(source, target, rng);
            // A step with no plan adds nothing to the trace and is not counted as attempted.
            if (!plan) continue;
            std::string outcome = step::execute_with_invariants(source, target, plan->operation);
            if (outcome == "success") ++summary.succeeded;
            const bool passed = step_passes(plan->expected, outcome);
            trace.push_back({s, std::move(plan->operation), std::move(plan->expected), std::move(outcome)});
            if (!passed) {
                return record_failure(config, {p, s, source_index, target_index, source, target_before, target},
                                      std::move(trace));
            }
            // Only steps that passed their expectation are counted as attempted.
            ++summary.attempted;
        }
    }
    return summary;
}

}  // namespace stress::runner
