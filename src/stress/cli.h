// The qv_stress command line: usage text, replay or run, and their summary lines on standard error.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "stress/error.h"

namespace stress {

// The usage text, eleven lines.
extern const std::string_view kUsageText;

// Reads the process arguments and does what they ask; summaries go to standard error.
Expected<void, StressError> cli_main(int argc, char** argv);

// The same over an argument list without the program name, writing to `err`.
Expected<void, StressError> run_cli(const std::vector<std::string>& args, std::ostream& err);

}  // namespace stress
