// Configuration of qv_stress: profiles, the flag walk over the argument list, and the range checks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "stress/error.h"

namespace stress::config {

// Seed used when --seed is not given.
inline constexpr uint64_t kDefaultSeed = 0xA0572E;

// The four settings a profile fixes.
struct ProfileSettings {
    uint64_t docs;
    uint64_t pairs;
    uint64_t ops_per_pair;
    double invalid_rate;
};

// One of the three presets; converts to its enumerator so it can be compared and switched on.
class StressProfile {
public:
    // The presets in their fixed order (ordinal 0, 1, 2).
    enum Value : uint8_t { Fast, Balanced, Deep };

    // The given preset; fast by default.
    constexpr StressProfile(Value v = Fast) : value_(v) {}
    // The preset as its enumerator.
    constexpr operator Value() const { return value_; }

    // Reads a profile name in any ASCII letter case.
    static StressResult<StressProfile> from_str(std::string_view text);
    // "fast", "balanced" or "deep".
    std::string_view as_str() const;
    // The profile's row: docs, pairs, ops per pair, invalid rate.
    ProfileSettings settings() const;

private:
    Value value_;
};

// The part of a configuration that a failure case records, as plain values.
struct StressConfigSnapshot {
    StressProfile profile;
    uint64_t seed = 0;
    std::string template_path;
    uint64_t docs = 0;
    uint64_t pairs = 0;
    uint64_t ops_per_pair = 0;
    double invalid_rate = 0;
    std::string out_dir;

    bool operator==(const StressConfigSnapshot&) const = default;
};

// The configuration of one invocation.
struct StressConfig {
    StressProfile profile;
    uint64_t seed = kDefaultSeed;
    std::filesystem::path template_path;
    uint64_t docs = 0;
    uint64_t pairs = 0;
    uint64_t ops_per_pair = 0;
    double invalid_rate = 0;
    std::filesystem::path out_dir;
    std::optional<std::filesystem::path> replay_path;
    bool minimize = false;

    // Parses the arguments (without the program name): profile defaults, flags left to right, range checks.
    static StressResult<StressConfig> from_args(const std::vector<std::string>& args);
    // The profile's row with the default seed and paths, no replay path, minimize off.
    static StressConfig default_for_profile(StressProfile profile);
    // The values a failure case stores; paths become UTF-8 text.
    StressConfigSnapshot to_snapshot() const;
};

// The default template: the build's project directory joined with "../Sample_files/fully_loaded.xml".
std::filesystem::path default_template_path();
// The default output directory: the build's project directory joined with "../devtools_output/stress".
std::filesystem::path default_out_dir();

// An absolute path is kept; a relative one is joined onto the current directory (or "."), nothing resolved.
std::filesystem::path normalize_path(std::string_view text);

// The argument after the flag at `index`, or "Missing value for {flag}".
StressResult<std::string> next_value(const std::vector<std::string>& args, size_t index, std::string_view flag);

// Strict unsigned decimal: optional "+", digits only, at most 2^64 - 1; the error is the reader's message.
Expected<uint64_t, std::string> parse_u64(std::string_view text);
// Strict decimal float (sign, digits, point, exponent, or inf/infinity/nan in any case, no blanks).
Expected<double, std::string> parse_f64(std::string_view text);

// The path's bytes read as UTF-8, each invalid sequence replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);
// The bytes read as UTF-8, each maximal invalid subsequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace stress::config
