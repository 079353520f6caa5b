/*
 * Executes one stress operation on the target document in place and reduces whatever happens to
 * one outcome string. An engine exception becomes "panic:" and an engine error becomes "error:". A
 * failed duplicate or round-trip check becomes "invariant:", and anything else is "success". The
 * judgement functions then read only that string's prefix and text against the planned
 * expectation. The default engine calls are the merge functions; the second overload runs the same
 * steps over any other pair of function pointers.
 */
#include "stress/step.h"

#include <exception>
#include <optional>

#include "document/names.h"
#include "engine/merge/input_mask.h"
#include "stress/checks.h"

namespace stress::step {

namespace {

using artifacts::ExpectedOutcome;
using artifacts::StressOperation;

// Maps a trace's source kind text to the node kind; any other text, including a differently cased
// one, yields none, and the replay then reports a validation error.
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
        const merge::CopyRequest request{*kind, copy->source_unique_id, copy->source_parent_unique_id,
                                         copy->target_screen_unique_id};
        return engine.apply_copy(source, target, request);
    }
    // An operation that is not a copy is treated as an input-mask paste.
    const auto& mask = *operation.as_input_mask();
    return engine.apply_input_mask(source, target, mask.source_slice_unique_id, mask.target_slice_unique_id,
                                   mask.allow_overwrite);
}

// The first invariant that does not hold, or none.
std::optional<std::string> broken_invariant(const XmlElement& before, const XmlElement& target) {
    // Each of uniqueId and idHash is checked against the pre-step snapshot before the round-trip
    // parse. The first failing check's message is returned, and the later checks do not run.
    for (const std::string_view attr : {document::attr::kUniqueId, document::attr::kIdHash})
        if (auto r = checks::ensure_no_fresh_duplicate_attrs(before, target, attr); !r) return r.error().message();
    if (auto r = checks::roundtrip_parse_and_validate(target); !r) return r.error().message();
    return std::nullopt;
}

}  // namespace

EngineCalls engine_calls() { return {&merge::apply_copy, &merge::apply_slice_input_mask_copy}; }

std::string execute_with_invariants(const XmlElement& source, XmlElement& target, const StressOperation& operation) {
    return execute_with_invariants(source, target, operation, engine_calls());
}

std::string execute_with_invariants(const XmlElement& source, XmlElement& target, const StressOperation& operation,
                                    const EngineCalls& engine) {
    // The snapshot must be taken before the engine call, since the engine changes target in place
    // and the duplicate checks compare against the earlier state.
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
        // A thrown null C string has no text to append.
        if (text) return std::string("panic:") + text;
        return "panic:unknown";
    } catch (...) {
        return "panic:unknown";
    }
    // Invariants are checked only after a successful call; an engine error returns before they
    // run.
    if (!*result) return "error:" + result->error().display();
    if (auto broken = broken_invariant(before, target)) return "invariant:" + *broken;
    return "success";
}

bool is_hard_failure(std::string_view outcome) {
    return outcome.starts_with("panic:") || outcome.starts_with("invariant:");
}

bool expectation_met(const ExpectedOutcome& expected, std::string_view outcome) {
    switch (expected.kind) {
    case ExpectedOutcome::Kind::Success: return outcome == "success";
    case ExpectedOutcome::Kind::Any: return true;
    case ExpectedOutcome::Kind::ErrorContains:
        return outcome.starts_with("error:") && outcome.find(expected.text) != std::string_view::npos;
    }
    // Reached only for a kind value outside the three enumerators.
    return false;
}

bool step_passes(const ExpectedOutcome& expected, std::string_view outcome) {
    return !is_hard_failure(outcome) && expectation_met(expected, outcome);
}

std::string derive_failure_message(uint64_t step, const ExpectedOutcome& expected, std::string_view observed) {
    if (is_hard_failure(observed)) return std::string(observed);
    return "Outcome mismatch for operation at step " + std::to_string(step) + ". expected=" + expected.debug() +
           ", observed='" + std::string(observed) + "'.";
}

}  // namespace stress::step
