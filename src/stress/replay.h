// Execution of one stress step through the engine, and the replay of a recorded failure case.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "base/error.h"
#include "engine/model.h"
#include "stress/artifacts.h"
#include "stress/error.h"
#include "xml/xml_utils.h"

namespace stress::replay {

// The two engine operations a step may call; tests swap in faulty ones to see panics reported.
struct EngineCalls {
    Result<CopyResult> (*apply_copy)(const XmlElement& source, XmlElement& target, const CopyOperation& op);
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

// A replay that brought the recorded failure back.
struct ReplayReport {
    bool reproduced = false;
    // Position of the failing step in the trace.
    uint64_t step = 0;
    // Steps executed and compared: step + 1.
    uint64_t compared_steps = 0;
    // The failure message derived again at the failing step.
    std::string message;

    bool operator==(const ReplayReport&) const = default;
};

// Repeats the case's steps on its before documents and checks that every outcome and the failure recur.
StressResult<ReplayReport> replay_case(const std::filesystem::path& case_path);

}  // namespace stress::replay
