// The replay of a recorded failure case.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "stress/error.h"
#include "stress/step.h"

namespace stress::replay {

// Step execution lives in stress/step.h; these are the replay's names for it.
using step::engine_calls;
using step::EngineCalls;
using step::execute_with_invariants;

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
