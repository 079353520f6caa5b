// One stress step: its execution through the engine with the invariant checks, and the judgement of
// its outcome against the planned expectation. The runner and the replay both build on this.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "engine/merge/copy.h"
#include "engine/model.h"
#include "stress/artifacts.h"
#include "xml/xml_utils.h"

namespace stress::step {

// The two engine operations a step may call; tests swap in faulty ones to see panics reported.
struct EngineCalls {
    Result<CopyResult> (*apply_copy)(const XmlElement& source, XmlElement& target, const merge::CopyRequest& request);
    Result<CopyResult> (*apply_input_mask)(const XmlElement& source, XmlElement& target,
                                           const std::string& source_slice_unique_id,
                                           const std::string& target_slice_unique_id, bool allow_overwrite);
};

// The engine's own copy and input-mask paste.
EngineCalls engine_calls();

// Runs the operation from source onto target and checks the invariants; returns "success" or a text
// beginning "error:", "panic:" or "invariant:". Never fails and never lets an engine fault through.
std::string execute_with_invariants(const XmlElement& source, XmlElement& target,
                                    const artifacts::StressOperation& operation);
// The same over the given engine calls.
std::string execute_with_invariants(const XmlElement& source, XmlElement& target,
                                    const artifacts::StressOperation& operation, const EngineCalls& engine);

// A "panic:" or "invariant:" outcome, which fails whatever was expected.
bool is_hard_failure(std::string_view outcome);
// Success: exactly "success"; Any: always; ErrorContains t: begins with "error:" and contains t.
bool expectation_met(const artifacts::ExpectedOutcome& expected, std::string_view outcome);
// The step passes: no hard failure and the expectation is met.
bool step_passes(const artifacts::ExpectedOutcome& expected, std::string_view outcome);

// The outcome itself for a hard failure, else
// "Outcome mismatch for operation at step {step}. expected={expected:?}, observed='{observed}'.".
std::string derive_failure_message(uint64_t step, const artifacts::ExpectedOutcome& expected,
                                   std::string_view observed);

}  // namespace stress::step
