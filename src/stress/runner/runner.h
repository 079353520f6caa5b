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
#include "stress/step.h"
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

// The judgement of a step's outcome lives in stress/step.h; these are the runner's names for it.
using step::derive_failure_message;
using step::expectation_met;
using step::is_hard_failure;
using step::step_passes;

}  // namespace stress::runner
