/*
 * Turns the argument list into a help text, a replay of a recorded case, or a full stress run, and
 * reports the outcome as summary lines on the given stream. cli_main rejects any argument that is
 * not valid UTF-8 and passes the rest to run_cli. Errors from parsing, replay or the run come back
 * to the caller unchanged.
 */
#include "stress/cli.h"

#include <iostream>

#include "base/utf8.h"
#include "stress/config.h"
#include "stress/replay.h"
#include "stress/runner/runner.h"

namespace stress {

const std::string_view kUsageText =
    "qv_stress usage:\n"
    "  --profile <fast|balanced|deep>\n"
    "  --seed <u64>\n"
    "  --template <path>\n"
    "  --docs <n>\n"
    "  --pairs <n>\n"
    "  --ops-per-pair <n>\n"
    "  --invalid-rate <0..1>\n"
    "  --out-dir <path>\n"
    "  --replay <case.json>\n"
    "  --minimize\n";

Expected<void, StressError> cli_main(int argc, char** argv) {
    std::vector<std::string> args;
    // Starts at 1 to skip the program name, so the index in the error below is the argument's
    // position in argv.
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // The configuration is read from UTF-8 texts only.
        if (!utf8::is_valid(arg)) {
            return StressError("Argument " + std::to_string(i) + " is not valid UTF-8 text.");
        }
        args.push_back(std::move(arg));
    }
    return run_cli(args, std::cerr);
}

Expected<void, StressError> run_cli(const std::vector<std::string>& args, std::ostream& err) {
    // Help is looked for before any parsing, so "--bogus --help" or "--seed --help" still prints
    // usage instead of failing.
    for (const auto& a : args) {
        if (a == "-h" || a == "--help") {
            err << kUsageText << std::flush;
            return {};
        }
    }
    const config::StressConfig config = TRY(config::StressConfig::from_args(args));
    // Replay takes precedence: other flags are still parsed and range-checked, but no run happens.
    if (config.replay_path) {
        const replay::ReplayReport report = TRY(replay::replay_case(*config.replay_path));
        err << "Replay reproduced=" << (report.reproduced ? "true" : "false") << " step=" << report.step
            << " comparedSteps=" << report.compared_steps << "\n"
            << report.message << "\n"
            << std::flush;
        return {};
    }
    // Only reached without --replay; runs the whole configuration and prints its counts.
    const runner::RunSummary summary = TRY(runner::run(config));
    err << "Stress run complete profile=" << summary.profile << " seed=" << summary.seed << " docs=" << summary.docs
        << " pairs=" << summary.pairs << " attempted=" << summary.attempted << " succeeded=" << summary.succeeded
        << "\n"
        << std::flush;
    return {};
}

}  // namespace stress
