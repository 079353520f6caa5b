/*
 * Exercises the stress tool's command-line configuration: StressConfig::from_args turns an
 * argument list into either a config or an error chain. It starts from the fast profile's defaults
 * and applies flags left to right, and range checks run once the walk is over. The helpers below
 * split that result into a success path and an error path, so each test reads either fields or the
 * joined chain text. Further tests pin the profile table, the integer and float syntax, path
 * normalisation, the snapshot copy and the lossy UTF-8 conversion used when paths become text.
 */
#include "stress/config.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

namespace fs = std::filesystem;
using stress::config::StressConfig;
using stress::config::StressProfile;

namespace {

// Returns the whole error chain joined into one string, or the sentinel "<parsed>" when parsing
// succeeded. A case that expects an error then fails with a readable mismatch instead of reaching
// for an error that is not there.
std::string parse_error(const std::vector<std::string>& args) {
    auto r = StressConfig::from_args(args);
    if (r) return "<parsed>";
    return r.error().chain_text();
}

// On error this marks the test failed and prints the chain text, but it still returns a default
// StressConfig. Callers can read fields without a guard; those reads then compare against the
// defaults.
StressConfig parse_ok(const std::vector<std::string>& args) {
    auto r = StressConfig::from_args(args);
    EXPECT_TRUE(r) << (r ? "" : r.error().chain_text());
    return r ? *r : StressConfig{};
}

// Suffix check that returns false when tail is longer than s, so the compare offset never
// underflows.
bool ends_with(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

// With no flags the parse yields the fast profile's four settings (docs 40, pairs 100, ops 6, rate
// 0.08), the default seed, no replay path and minimize off.
TEST(StressConfig, NoArgumentsGiveTheFastProfileAndDefaultPaths) {
    const StressConfig c = parse_ok({});
    EXPECT_EQ(c.profile, StressProfile::Fast);
    EXPECT_EQ(c.seed, 10508078u);
    EXPECT_EQ(c.docs, 40u);
    EXPECT_EQ(c.pairs, 100u);
    EXPECT_EQ(c.ops_per_pair, 6u);
    EXPECT_EQ(c.invalid_rate, 0.08);
    EXPECT_FALSE(c.replay_path);
    EXPECT_FALSE(c.minimize);
    // The ".." next to the project directory stays in the path; nothing is resolved.
    EXPECT_TRUE(c.template_path.is_absolute());
    EXPECT_TRUE(ends_with(c.template_path.string(), "/apps/../Sample_files/fully_loaded.xml")) << c.template_path;
    EXPECT_TRUE(ends_with(c.out_dir.string(), "/apps/../devtools_output/stress")) << c.out_dir;
    // Three parent_path steps strip the file name, the sample or output directory and the '..'.
    // For example ".../apps/../Sample_files/fully_loaded.xml" and
    // ".../apps/../devtools_output/stress" both reduce to ".../apps", which shows the two defaults
    // share one base.
    EXPECT_EQ(fs::path(c.template_path).parent_path().parent_path().parent_path(),
              fs::path(c.out_dir).parent_path().parent_path().parent_path());
}

TEST(StressConfig, DefaultTemplateIsTheRepositorySample) {
    const fs::path sample = fs::path(QV_SAMPLE_FILES) / "fully_loaded.xml";
    // Skips instead of failing when the repository sample is absent. fs::equivalent compares the
    // files themselves, so the unresolved '..' in the default path does not matter.
    if (!fs::exists(sample)) GTEST_SKIP() << "sample template not present yet";
    EXPECT_TRUE(fs::equivalent(stress::config::default_template_path(), sample));
}

// One row per profile gives its name and four settings. default_for_profile copies those settings
// and adds the default seed, with minimize off.
TEST(StressProfile, RowsNamesAndLookup) {
    struct Row {
        StressProfile profile;
        const char* name;
        uint64_t docs, pairs, ops;
        double rate;
    };
    for (const Row& r : {Row{StressProfile::Fast, "fast", 40, 100, 6, 0.08},
                         Row{StressProfile::Balanced, "balanced", 80, 300, 8, 0.10},
                         Row{StressProfile::Deep, "deep", 140, 650, 10, 0.14}}) {
        EXPECT_EQ(r.profile.as_str(), r.name);
        const auto s = r.profile.settings();
        EXPECT_EQ(s.docs, r.docs) << r.name;
        EXPECT_EQ(s.pairs, r.pairs) << r.name;
        EXPECT_EQ(s.ops_per_pair, r.ops) << r.name;
        EXPECT_EQ(s.invalid_rate, r.rate) << r.name;

        const StressConfig d = StressConfig::default_for_profile(r.profile);
        EXPECT_EQ(d.docs, r.docs);
        EXPECT_EQ(d.seed, stress::config::kDefaultSeed);
        EXPECT_FALSE(d.minimize);
    }
    // Name lookup ignores letter case.
    for (const char* text : {"deep", "DEEP", "Deep", "dEeP"}) {
        auto p = StressProfile::from_str(text);
        ASSERT_TRUE(p) << text;
        EXPECT_EQ(*p, StressProfile::Deep);
    }
    // Surrounding spaces, extra characters and the empty string are all rejected. The failure is a
    // single message that quotes the text exactly as given and carries no causes.
    for (const char* text : {"Deep2", "", " deep", "fast "}) {
        auto p = StressProfile::from_str(text);
        ASSERT_FALSE(p) << text;
        EXPECT_EQ(p.error().message(), "Unknown profile '" + std::string(text) + "'. Expected fast|balanced|deep.");
        EXPECT_TRUE(p.error().causes().empty());
    }
}

// Each flag overwrites what came before it. A --profile after --docs replaces the docs count, a
// --docs after --profile wins, and a repeated --seed keeps the last value.
TEST(StressConfig, FlagsApplyLeftToRight) {
    EXPECT_EQ(parse_ok({"--docs", "5", "--profile", "deep"}).docs, 140u);
    EXPECT_EQ(parse_ok({"--profile", "deep", "--docs", "5"}).docs, 5u);
    EXPECT_EQ(parse_ok({"--seed", "1", "--seed", "2"}).seed, 2u);

    // A profile overwrites its four settings and nothing else.
    const StressConfig c = parse_ok({"--seed", "9", "--out-dir", "/tmp/o", "--minimize", "--invalid-rate", "0.5",
                                     "--pairs", "3", "--profile", "balanced"});
    EXPECT_EQ(c.profile, StressProfile::Balanced);
    EXPECT_EQ(c.seed, 9u);
    EXPECT_EQ(c.out_dir, fs::path("/tmp/o"));
    EXPECT_TRUE(c.minimize);
    EXPECT_EQ(c.pairs, 300u);
    // Rate 0.5 and pairs 3 were replaced by balanced's values, while seed, out_dir and minimize
    // kept what the earlier flags set.
    EXPECT_EQ(c.invalid_rate, 0.10);
}

// Integers accept a leading plus and leading zeros and reach the full unsigned 64-bit range. Rates
// accept forms such as '.5', '1.', an exponent or a plus sign, as long as the value lands in
// 0..=1.
TEST(StressConfig, AcceptedValues) {
    EXPECT_EQ(parse_ok({"--seed", "+7"}).seed, 7u);
    EXPECT_EQ(parse_ok({"--seed", "007"}).seed, 7u);
    EXPECT_EQ(parse_ok({"--seed", "18446744073709551615"}).seed, UINT64_MAX);
    EXPECT_EQ(parse_ok({"--docs", "1"}).docs, 1u);
    EXPECT_EQ(parse_ok({"--ops-per-pair", "12"}).ops_per_pair, 12u);
    for (const auto& [text, value] : std::vector<std::pair<std::string, double>>{{"1", 1.0},
                                                                                 {"0", 0.0},
                                                                                 {"0.5", 0.5},
                                                                                 {".5", 0.5},
                                                                                 {"1.", 1.0},
                                                                                 {"5e-1", 0.5},
                                                                                 {"+1", 1.0},
                                                                                 {"1E0", 1.0}}) {
        EXPECT_EQ(parse_ok({"--invalid-rate", text}).invalid_rate, value) << text;
    }
}

// Each case expects the full chain text. A number error appends the reader's message after ': ',
// while unknown flags, unknown profiles, missing values and range failures give a single message.
// Range checks run after the walk in a fixed order (docs, pairs, ops-per-pair, then invalid-rate),
// which is why '--invalid-rate 2 --docs 0' reports docs. NaN and infinities parse as floats but
// fail the range check, and a replay path does not skip the checks.
TEST(StressConfig, ErrorsAndTheirChains) {
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--seed=5"}, "Unknown flag '--seed=5'. Use --help to see supported flags."},
        {{"--SEED", "5"}, "Unknown flag '--SEED'. Use --help to see supported flags."},
        {{"--doc", "5"}, "Unknown flag '--doc'. Use --help to see supported flags."},
        {{"5"}, "Unknown flag '5'. Use --help to see supported flags."},
        {{"--profile", "Deep2"}, "Unknown profile 'Deep2'. Expected fast|balanced|deep."},
        {{"--seed", "x"}, "Invalid --seed value 'x'.: invalid digit found in string"},
        {{"--seed", "-1"}, "Invalid --seed value '-1'.: invalid digit found in string"},
        {{"--seed", "+"}, "Invalid --seed value '+'.: invalid digit found in string"},
        {{"--seed", "-"}, "Invalid --seed value '-'.: invalid digit found in string"},
        {{"--seed", " 7"}, "Invalid --seed value ' 7'.: invalid digit found in string"},
        {{"--seed", "7.0"}, "Invalid --seed value '7.0'.: invalid digit found in string"},
        {{"--seed", "++7"}, "Invalid --seed value '++7'.: invalid digit found in string"},
        {{"--seed", ""}, "Invalid --seed value ''.: cannot parse integer from empty string"},
        {{"--seed", "18446744073709551616"},
         "Invalid --seed value '18446744073709551616'.: number too large to fit in target type"},
        {{"--seed", "99999999999999999999999"},
         "Invalid --seed value '99999999999999999999999'.: number too large to fit in target type"},
        {{"--docs", "abc", "--bogus"}, "Invalid --docs value 'abc'.: invalid digit found in string"},
        {{"--pairs", "1x"}, "Invalid --pairs value '1x'.: invalid digit found in string"},
        {{"--ops-per-pair", "-3"}, "Invalid --ops-per-pair value '-3'.: invalid digit found in string"},
        {{"--invalid-rate", "abc"}, "Invalid --invalid-rate value 'abc'.: invalid float literal"},
        {{"--invalid-rate", " 0.5"}, "Invalid --invalid-rate value ' 0.5'.: invalid float literal"},
        {{"--invalid-rate", "0.5 "}, "Invalid --invalid-rate value '0.5 '.: invalid float literal"},
        {{"--invalid-rate", ""}, "Invalid --invalid-rate value ''.: cannot parse float from empty string"},
        {{"--template"}, "Missing value for --template"},
        {{"--minimize", "--docs"}, "Missing value for --docs"},
        {{"--profile"}, "Missing value for --profile"},
        {{"--docs", "0", "--pairs", "0"}, "--docs must be > 0"},
        {{"--pairs", "0", "--ops-per-pair", "0"}, "--pairs must be > 0"},
        {{"--ops-per-pair", "0", "--invalid-rate", "2"}, "--ops-per-pair must be > 0"},
        {{"--invalid-rate", "2", "--docs", "0"}, "--docs must be > 0"},
        {{"--invalid-rate", "1.0000001"}, "--invalid-rate must be in the range 0..=1"},
        {{"--invalid-rate", "-0.1"}, "--invalid-rate must be in the range 0..=1"},
        {{"--invalid-rate", "nan"}, "--invalid-rate must be in the range 0..=1"},
        {{"--invalid-rate", "inf"}, "--invalid-rate must be in the range 0..=1"},
        {{"--replay", "case.json", "--docs", "0"}, "--docs must be > 0"},
        // The first failure ends the walk: a later unknown flag or bad value is never looked at.
        {{"--bogus", "--seed", "x"}, "Unknown flag '--bogus'. Use --help to see supported flags."},
    };
    for (const auto& [args, expected] : cases) {
        std::string joined;
        // Brackets around each argument make empty or space-padded values visible in a failure
        // message.
        for (const auto& a : args) joined += "[" + a + "]";
        EXPECT_EQ(parse_error(args), expected) << joined;
    }
}

// The reader's message stays a separate, single cause instead of being folded into the message,
// and a range failure has no cause at all.
TEST(StressConfig, NumberErrorCarriesReaderMessageAsUnderlyingError) {
    auto r = StressConfig::from_args({"--seed", "x"});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "Invalid --seed value 'x'.");
    EXPECT_EQ(r.error().causes(), std::vector<std::string>{"invalid digit found in string"});

    auto range = StressConfig::from_args({"--docs", "0"});
    ASSERT_FALSE(range);
    EXPECT_TRUE(range.error().causes().empty());
}

TEST(StressConfig, PathValuesAreMadeAbsoluteWithoutResolving) {
    const fs::path cwd = fs::current_path();
    // A value-taking flag consumes the next argument whatever it looks like.
    const StressConfig c = parse_ok({"--template", "--docs"});
    // Because --template took '--docs' as its value, no docs flag was applied and docs keeps the
    // fast default of 40.
    EXPECT_EQ(c.template_path, cwd / "--docs");
    EXPECT_EQ(c.docs, 40u);

    EXPECT_EQ(parse_ok({"--out-dir", "out"}).out_dir, cwd / "out");
    // An absolute path is kept as written: '..' and '.' are not collapsed.
    EXPECT_EQ(parse_ok({"--out-dir", "/x/../y/./z"}).out_dir, fs::path("/x/../y/./z"));
    const StressConfig r = parse_ok({"--replay", "a/../case.json"});
    ASSERT_TRUE(r.replay_path);
    EXPECT_EQ(*r.replay_path, cwd / "a/../case.json");
    // normalize_path joins relative input onto the current directory, which is the behaviour the
    // path flags above show.
    EXPECT_EQ(stress::config::normalize_path("rel/x"), cwd / "rel/x");
}

// next_value returns the argument after the given index unchanged, even when it looks like a flag.
// When the index is the last one it fails with 'Missing value for' plus the flag name.
TEST(StressConfig, NextValue) {
    const std::vector<std::string> args = {"--docs", "--pairs"};
    auto v = stress::config::next_value(args, 0, "--docs");
    ASSERT_TRUE(v);
    EXPECT_EQ(*v, "--pairs");
    auto missing = stress::config::next_value(args, 1, "--pairs");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().chain_text(), "Missing value for --pairs");
}

// parse_f64 accepts a sign, an exponent, leading zeros and case-insensitive inf, infinity and nan.
// Magnitudes out of range saturate to infinity or underflow to zero instead of failing. Hex, digit
// separators, whitespace, commas and partial words all get one fixed message, and empty input gets
// its own.
TEST(StressNumberText, FloatSyntax) {
    using stress::config::parse_f64;
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<std::pair<std::string, double>> good = {
        {"0.1", 0.1},
        {"-2.5", -2.5},
        {"123.456e-2", 1.23456},
        {"1e3", 1000},
        {"1E+3", 1000},
        {"007", 7},
        {"inf", inf},
        {"-Infinity", -inf},
        {"+INF", inf},
        {"1e400", inf},
        {"-1e400", -inf},
        {"1e-400", 0.0},
        {"0.0000000000000000000000000000000000000000001e-300", 0.0},
        {"12345678901234567890e300", inf}};
    for (const auto& [text, value] : good) {
        auto v = parse_f64(text);
        ASSERT_TRUE(v) << text;
        EXPECT_EQ(*v, value) << text;
    }
    for (const char* text : {"nan", "NaN", "-nan", "+NAN"}) {
        auto v = parse_f64(text);
        ASSERT_TRUE(v) << text;
        EXPECT_TRUE(std::isnan(*v)) << text;
    }
    for (const char* text : {"abc", ".", "-", "+", "e5", "1e", "1e+", "1.2.3", "0x10", "1_000", "--1", "1 ", " 1",
                             "infinit", "in", "nana", "1,5", "1e5.0", "\t1"}) {
        auto v = parse_f64(text);
        ASSERT_FALSE(v) << text;
        EXPECT_EQ(v.error(), "invalid float literal") << text;
    }
    EXPECT_EQ(parse_f64("").error(), "cannot parse float from empty string");
}

// to_snapshot copies the profile, the seed and the four settings as they stand after parsing, and
// renders paths as strings. A template path holding a byte that is not valid UTF-8 comes out with
// that byte replaced, as utf8_lossy does.
TEST(StressConfig, SnapshotCopiesValuesAndTurnsPathsIntoText) {
    StressConfig c = parse_ok({"--profile", "deep", "--seed", "5", "--invalid-rate", "0.3", "--replay", "/r.json",
                               "--minimize", "--template", "/t/\xff/x.xml"});
    const auto s = c.to_snapshot();
    EXPECT_EQ(s.profile, StressProfile::Deep);
    EXPECT_EQ(s.seed, 5u);
    EXPECT_EQ(s.docs, 140u);
    EXPECT_EQ(s.pairs, 650u);
    EXPECT_EQ(s.ops_per_pair, 10u);
    EXPECT_EQ(s.invalid_rate, 0.3);
    EXPECT_EQ(s.template_path, "/t/\xEF\xBF\xBD/x.xml");
    EXPECT_EQ(s.out_dir, c.out_dir.string());
}

// Valid UTF-8 passes through unchanged. A well-started but truncated sequence collapses into one
// replacement. A lead byte whose next byte can never continue it is replaced on its own, and each
// following stray continuation byte gets its own replacement.
TEST(StressNumberText, Utf8LossyReplacesEachMaximalInvalidSequence) {
    using stress::config::utf8_lossy;
    const std::string fffd = "\xEF\xBF\xBD";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain", "plain"},
        {"\xC3\xA9\xF0\x9F\x98\x80", "\xC3\xA9\xF0\x9F\x98\x80"},
        {"a\xFF"
         "b",
         "a" + fffd + "b"},
        {"\xE2\x82", fffd},  // truncated three-byte sequence: one replacement
        {"\xE2\x82x", fffd + "x"},
        {"\xED\xA0\x80", fffd + fffd + fffd},  // surrogate: the lead byte alone, then two strays
        {"\xC0\x80", fffd + fffd},             // overlong lead is never valid
        {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
        {"\x80\x80", fffd + fffd},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(utf8_lossy(in), out);
}
