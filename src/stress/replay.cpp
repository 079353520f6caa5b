/*
 * Replays a stored failure case. The artifact names the before documents, which are read from the
 * case file's directory. Each traced operation runs again against the source while editing the one
 * target copy, so every step sees the edits of the steps before it. Each observed outcome must
 * equal the recorded one, and every step before the failing index must pass. The failing step must
 * then fail with a message that contains the stored fragment.
 */
#include "stress/replay.h"

#include "base/file.h"

namespace stress::replay {

namespace {

// A read error and a parse error both carry the same context, which names the path.
StressResult<XmlElement> read_document(const std::filesystem::path& path) {
    const std::string context = "Failed to parse " + path.string();
    auto text = file::read_text_file(path.string());
    if (!text) return StressError(context, text.error());
    auto root = xml_utils::parse_xml_string(*text);
    if (!root) return StressError(context, AppError::xml_parse(std::move(root).error()));
    return std::move(root).value();
}

}  // namespace

StressResult<ReplayReport> replay_case(const std::filesystem::path& case_path) {
    const artifacts::FailureArtifact artifact = TRY(artifacts::load_failure_artifact(case_path));
    if (!case_path.has_relative_path()) return StressError("Replay case path has no parent directory.");
    const std::filesystem::path dir = case_path.parent_path();

    const XmlElement source = TRY(read_document(dir / artifact.source_before_file));
    XmlElement target = TRY(read_document(dir / artifact.target_before_file));
    const auto& trace = artifact.operation_trace;
    if (trace.empty()) return StressError("Replay case contains empty operation trace.");

    const uint64_t f = artifact.failing_step_index;
    for (uint64_t i = 0; i < trace.size(); ++i) {
        const auto& item = trace[i];
        std::string observed = execute_with_invariants(source, target, item.operation);
        if (observed != item.outcome) {
            return StressError("Replay diverged at step " + std::to_string(i) + ". expected='" + item.outcome +
                               "' observed='" + observed + "'");
        }
        const bool hard = step::is_hard_failure(observed);
        const bool met = step::expectation_met(item.expected, observed);
        // Steps before the failing index must pass; the loop returns at the failing index, so
        // later steps never run.
        if (i < f) {
            if (hard || !met) {
                return StressError("Replay failed early at step " + std::to_string(i) +
                                   ". expected case to fail at step " + std::to_string(f) + ".");
            }
            continue;
        }
        if (!hard && met) {
            return StressError("Replay reached failing step " + std::to_string(i) + " but operation did not fail.");
        }
        // Numbered by the recorded index, as the runner numbered the message it stored.
        std::string message = step::derive_failure_message(item.index, item.expected, observed);
        // This is a substring test: the stored message need only be a fragment of the one derived
        // now.
        if (message.find(artifact.failure_message) == std::string::npos) {
            return StressError("Replay failure message changed. expected fragment='" + artifact.failure_message +
                               "' actual='" + message + "'");
        }
        return ReplayReport{true, i, i + 1, std::move(message)};
    }
    // Reached only when the failing index lies past the end of the trace.
    return StressError("Replay completed without reaching failing step " + std::to_string(f) + ".");
}

}  // namespace stress::replay
