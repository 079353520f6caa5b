// The seeded stress run: generated documents, pairs of them, planned steps with invariant checks, and
// on the first failing step an optionally shortened case directory.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "stress/artifacts.h"
#include "stress/config.h"
#include "stress/error.h"
#include "xml/xml_utils.h"

namespace stress::runner {

// Mixed into the configured seed for the runner's own generator.
inline constexpr uint64_t kSeedMix = 0x5EED5EED;

// What a run without failure reports.
struct RunSummary {
    std::string profile;
    uint64_t seed = 0;
    uint64_t docs = 0;
    uint64_t pairs = 0;
    // Executed steps that met their expectation.
    uint64_t attempted = 0;
    // Executed steps whose outcome was exactly "success".
    uint64_t succeeded = 0;

    bool operator==(const RunSummary&) const = default;
};

// Runs the configured series; the error of a failing step names the pair, the step and the case directory.
StressResult<RunSummary> run(const config::StressConfig& config);

// Drops the fewest leading steps after which the failing trace, run again on the target before the pair,
// still ends in its last operation failing with the same outcome text; renumbers the trace 0, 1, 2, ...
// either way. The trace must not be empty.
void minimize_trace(std::vector<artifacts::OperationTraceItem>& trace, const XmlElement& source,
                    const XmlElement& target_before);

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

}  // namespace stress::runner
