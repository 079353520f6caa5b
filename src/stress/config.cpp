/*
 * Builds a StressConfig from the argument list. It starts from the fast profile's row, walks the
 * flags left to right, then range-checks the final values. Profile rows, default paths rooted at
 * the build's QV_PROJECT_DIR, strict number readers with fixed error texts, and path joining
 * support that walk. to_snapshot turns the result into plain values for failure cases.
 */
#include "stress/config.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "base/ascii.h"
#include "base/float_text.h"
#include "base/number_text.h"
#include "base/utf8.h"

#ifndef QV_PROJECT_DIR
#error "QV_PROJECT_DIR must name the build's project directory"
#endif

namespace stress::config {

namespace {

// The reader's text becomes the underlying cause, so chain_text prints e.g. "Invalid --docs value
// 'x'.: invalid digit found in string".
StressError bad_number(std::string_view flag, const std::string& value, std::string reader_message) {
    return StressError("Invalid " + std::string(flag) + " value '" + value + "'.", std::move(reader_message));
}

}  // namespace

StressResult<StressProfile> StressProfile::from_str(std::string_view text) {
    // Only ASCII letters are lowered, so "DEEP" matches; the error quotes the text as given.
    std::string lowered(text);
    for (auto& c : lowered) c = ascii::to_lower(c);
    if (lowered == "fast") return StressProfile(Fast);
    if (lowered == "balanced") return StressProfile(Balanced);
    if (lowered == "deep") return StressProfile(Deep);
    return StressError("Unknown profile '" + std::string(text) + "'. Expected fast|balanced|deep.");
}

std::string_view StressProfile::as_str() const {
    switch (value_) {
    case Fast: return "fast";
    case Balanced: return "balanced";
    case Deep: return "deep";
    }
    // Reached only for a value outside the three enumerators.
    return "fast";
}

ProfileSettings StressProfile::settings() const {
    // The ops count grows with the ordinal: fast 0 gives 6, balanced 1 gives 8, deep 2 gives 10.
    const auto ordinal = static_cast<uint64_t>(value_);
    switch (value_) {
    case Fast: return {40, 100, 6 + 2 * ordinal, 0.08};
    case Balanced: return {80, 300, 6 + 2 * ordinal, 0.10};
    case Deep: return {140, 650, 6 + 2 * ordinal, 0.14};
    }
    return {40, 100, 6, 0.08};
}

std::filesystem::path default_template_path() {
    // The macro and the literal join into one string; ".." is kept as written, not resolved.
    return normalize_path(QV_PROJECT_DIR "/../Sample_files/fully_loaded.xml");
}

std::filesystem::path default_out_dir() { return normalize_path(QV_PROJECT_DIR "/../devtools_output/stress"); }

StressConfig StressConfig::default_for_profile(StressProfile profile) {
    const ProfileSettings row = profile.settings();
    StressConfig c;
    c.profile = profile;
    c.seed = kDefaultSeed;
    c.template_path = default_template_path();
    c.docs = row.docs;
    c.pairs = row.pairs;
    c.ops_per_pair = row.ops_per_pair;
    c.invalid_rate = row.invalid_rate;
    c.out_dir = default_out_dir();
    return c;
}

StressResult<StressConfig> StressConfig::from_args(const std::vector<std::string>& args) {
    // Flags that are never given keep the fast row and the default seed and paths.
    StressConfig c = default_for_profile(StressProfile::Fast);

    // Reads the value after the flag as an unsigned number into *field.
    auto read_u64 = [&](size_t i, std::string_view flag, uint64_t& field) -> StressResult<bool> {
        std::string value = TRY(next_value(args, i, flag));
        auto n = parse_u64(value);
        if (!n) return bad_number(flag, value, std::move(n).error());
        field = *n;
        return true;
    };

    size_t i = 0;
    while (i < args.size()) {
        const std::string& flag = args[i];
        // A profile overwrites all four row values but not seed or paths, so order matters:
        // "--docs 5 --profile deep" ends with 140 docs, "--profile deep --docs 5" with 5.
        if (flag == "--profile") {
            std::string value = TRY(next_value(args, i, flag));
            c.profile = TRY(StressProfile::from_str(value));
            const ProfileSettings row = c.profile.settings();
            c.docs = row.docs;
            c.pairs = row.pairs;
            c.ops_per_pair = row.ops_per_pair;
            c.invalid_rate = row.invalid_rate;
            // Steps past the flag and its value.
            i += 2;
        } else if (flag == "--seed") {
            TRY(read_u64(i, flag, c.seed));
            i += 2;
        } else if (flag == "--template") {
            c.template_path = normalize_path(TRY(next_value(args, i, flag)));
            i += 2;
        } else if (flag == "--docs") {
            TRY(read_u64(i, flag, c.docs));
            i += 2;
        } else if (flag == "--pairs") {
            TRY(read_u64(i, flag, c.pairs));
            i += 2;
        } else if (flag == "--ops-per-pair") {
            TRY(read_u64(i, flag, c.ops_per_pair));
            i += 2;
        } else if (flag == "--invalid-rate") {
            std::string value = TRY(next_value(args, i, flag));
            auto rate = parse_f64(value);
            if (!rate) return bad_number(flag, value, std::move(rate).error());
            c.invalid_rate = *rate;
            i += 2;
        } else if (flag == "--out-dir") {
            c.out_dir = normalize_path(TRY(next_value(args, i, flag)));
            i += 2;
        } else if (flag == "--replay") {
            // Any replay path makes run_cli replay instead of running.
            c.replay_path = normalize_path(TRY(next_value(args, i, flag)));
            i += 2;
        } else if (flag == "--minimize") {
            c.minimize = true;
            // The only flag without a value.
            i += 1;
        } else {
            // A stray value such as "5" without a flag before it also lands here.
            return StressError("Unknown flag '" + flag + "'. Use --help to see supported flags.");
        }
    }

    // Checked after the walk, so they see the final values whatever the flag order.
    if (c.docs == 0) return StressError("--docs must be > 0");
    if (c.pairs == 0) return StressError("--pairs must be > 0");
    if (c.ops_per_pair == 0) return StressError("--ops-per-pair must be > 0");
    // Written as a negated range so a NaN, which parse_f64 accepts as "nan", fails too, as do
    // infinities.
    if (!(c.invalid_rate >= 0.0 && c.invalid_rate <= 1.0))
        return StressError("--invalid-rate must be in the range 0..=1");
    return c;
}

// replay_path and minimize are not part of the snapshot.
StressConfigSnapshot StressConfig::to_snapshot() const {
    StressConfigSnapshot s;
    s.profile = profile;
    s.seed = seed;
    s.template_path = path_text(template_path);
    s.docs = docs;
    s.pairs = pairs;
    s.ops_per_pair = ops_per_pair;
    s.invalid_rate = invalid_rate;
    s.out_dir = path_text(out_dir);
    return s;
}

std::filesystem::path normalize_path(std::string_view text) {
    std::filesystem::path p{std::string(text)};
    if (p.is_absolute()) return p;
    std::error_code ec;
    // If the current directory cannot be read, the relative path is joined onto "." instead.
    std::filesystem::path cwd = std::filesystem::current_path(ec);
    if (ec) cwd = ".";
    return cwd / p;
}

StressResult<std::string> next_value(const std::vector<std::string>& args, size_t index, std::string_view flag) {
    // Fails only when the flag is the last argument; a following flag is taken as the value, so
    // "--out-dir --minimize" names a directory "--minimize".
    if (index + 1 >= args.size()) return StressError("Missing value for " + std::string(flag));
    return args[index + 1];
}

Expected<uint64_t, std::string> parse_u64(std::string_view text) {
    auto n = number_text::parse_unsigned(text);
    if (n) return *n;
    switch (n.error()) {
    case number_text::UnsignedError::Empty: return std::string("cannot parse integer from empty string");
    case number_text::UnsignedError::InvalidDigit: return std::string("invalid digit found in string");
    case number_text::UnsignedError::TooLarge: break;
    }
    // TooLarge leaves the switch and lands here.
    return std::string("number too large to fit in target type");
}

Expected<double, std::string> parse_f64(std::string_view text) {
    // Empty text is reported before the float reader is asked.
    if (text.empty()) return std::string("cannot parse float from empty string");
    if (auto value = float_text::parse_f64(text)) return *value;
    return std::string("invalid float literal");
}

std::string utf8_lossy(std::string_view bytes) { return utf8::to_valid_lossy(bytes); }

// The native string is passed through the lossy UTF-8 reading, so invalid bytes become U+FFFD
// instead of failing.
std::string path_text(const std::filesystem::path& path) { return utf8_lossy(path.native()); }

}  // namespace stress::config
