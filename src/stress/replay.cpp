#include "stress/replay.h"

#include <exception>
#include <optional>

#include "engine/merge/copy.h"
#include "engine/merge/input_mask.h"
#include "stress/checks.h"
#include "stress/runner/runner.h"

namespace stress::replay {

namespace {

using artifacts::StressOperation;

std::optional<NodeKind> node_kind_for(const std::string& text) {
    if (text == "screen") return NodeKind::Screen;
    if (text == "slice") return NodeKind::Slice;
    if (text == "mask") return NodeKind::Mask;
    return std::nullopt;
}

Result<CopyResult> call_engine(const XmlElement& source, XmlElement& target, const StressOperation& operation,
                               const EngineCalls& engine) {
    if (const auto* copy = operation.as_copy()) {
        auto kind = node_kind_for(copy->source_kind);
        if (!kind) return AppError::validation("Unsupported source kind '" + copy->source_kind + "' in replay");
        CopyOperation op;
        op.source.side = DocSide::Left;
        op.source.kind = *kind;
        op.source.unique_id = copy->source_unique_id;
        op.source.parent_unique_id = copy->source_parent_unique_id;
        op.target_side = DocSide::Right;
        op.target_screen_unique_id = copy->target_screen_unique_id;
        op.collision_policy = "autoRenameRemap";
        return engine.apply_copy(source, target, op);
    }
    const auto& mask = *operation.as_input_mask();
    return engine.apply_input_mask(source, target, mask.source_slice_unique_id, mask.target_slice_unique_id,
                                   mask.allow_overwrite);
}

// The first invariant that does not hold, or none.
std::optional<std::string> broken_invariant(const XmlElement& before, const XmlElement& target) {
    if (auto r = checks::ensure_no_fresh_duplicate_attrs(before, target, "uniqueId"); !r) return r.error().message();
    if (auto r = checks::ensure_no_fresh_duplicate_attrs(before, target, "idHash"); !r) return r.error().message();
    if (auto r = checks::roundtrip_parse_and_validate(target); !r) return r.error().message();
    return std::nullopt;
}

StressResult<XmlElement> read_document(const std::filesystem::path& path) {
    const std::string context = "Failed to parse " + path.string();
    auto text = error::read_text_file(path.string());
    if (!text) return StressError(context, text.error());
    auto root = xml_utils::parse_xml_string(*text);
    if (!root) return StressError(context, AppError::xml_parse(std::move(root).error()));
    return std::move(root).value();
}

}  // namespace

EngineCalls engine_calls() {
    return {&merge::apply_copy, &merge::apply_slice_input_mask_copy};
}

std::string execute_with_invariants(const XmlElement& source, XmlElement& target,
                                    const StressOperation& operation) {
    return execute_with_invariants(source, target, operation, engine_calls());
}

std::string execute_with_invariants(const XmlElement& source, XmlElement& target, const StressOperation& operation,
                                    const EngineCalls& engine) {
    const XmlElement before = target;
    std::optional<Result<CopyResult>> result;
    // Engine faults surface as exceptions; they become outcomes so that a run records them as failures.
    try {
        result.emplace(call_engine(source, target, operation, engine));
    } catch (const std::exception& e) {
        return std::string("panic:") + e.what();
    } catch (const std::string& text) {
        return "panic:" + text;
    } catch (const char* text) {
        if (text) return std::string("panic:") + text;
        return "panic:unknown";
    } catch (...) {
        return "panic:unknown";
    }
    if (!*result) return "error:" + result->error().display();
    if (auto broken = broken_invariant(before, target)) return "invariant:" + *broken;
    return "success";
}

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
        const bool hard = runner::is_hard_failure(observed);
        const bool met = runner::expectation_met(item.expected, observed);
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
        std::string message = runner::derive_failure_message(item.index, item.expected, observed);
        if (message.find(artifact.failure_message) == std::string::npos) {
            return StressError("Replay failure message changed. expected fragment='" + artifact.failure_message +
                               "' actual='" + message + "'");
        }
        return ReplayReport{true, i, i + 1, std::move(message)};
    }
    return StressError("Replay completed without reaching failing step " + std::to_string(f) + ".");
}

}  // namespace stress::replay
