/*
 * Checks how a failed stress case is written out and read back. write_case_json must produce one
 * exact layout for a FailureArtifact. read_case_json must accept any key order and any unknown
 * keys, yet refuse wrong types, duplicate keys, unknown variants and bad syntax, with every
 * message giving a line and column. persist_failure_artifact writes case.json and the XML
 * documents into a directory named from seconds and seed, and load_failure_artifact reads that
 * directory back. sample_artifact and kSampleJson must stay in step, since several tests build
 * broken inputs by editing kSampleJson with replace_once.
 */
#include "stress/artifacts.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <regex>
#include <sstream>

#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace stress::artifacts;
using stress::config::StressProfile;

namespace {

// Built to reach every shape the writer handles: both StressOperation kinds, a success and an
// error_contains expectation, null optional ids, and strings that need escaping. kSampleJson is
// its exact text, so any change here needs the same change there.
FailureArtifact sample_artifact() {
    FailureArtifact a;
    a.seed = 10508078;
    a.config.profile = StressProfile::Fast;
    a.config.seed = 10508078;
    // Kept with ".." in it; kSampleJson shows the path written exactly as given.
    a.config.template_path = "/repo/apps/../Sample_files/fully_loaded.xml";
    a.config.docs = 40;
    a.config.pairs = 100;
    a.config.ops_per_pair = 6;
    a.config.invalid_rate = 0.08;
    a.config.out_dir = "/repo/apps/../devtools_output/stress";
    a.source_doc_index = 3;
    a.target_doc_index = 17;
    a.failing_step_index = 1;
    a.failure_message =
        "Outcome mismatch for operation at step 2. expected=Success, observed='error:Source node not found'.";
    a.trace_hash = "00ff00ff00ff00ff";
    a.operation_trace.push_back(
        {0, StressOperation::Copy{"screen", "S1", std::nullopt, std::nullopt}, ExpectedOutcome::success(), "success"});
    a.operation_trace.push_back({2, StressOperation::InputMask{"A1", "B\"1\\", true},
                                 ExpectedOutcome::error_contains("tab\there \x01 caf\xC3\xA9 a/b"),
                                 "error:Validation failed: x"});
    a.source_before_file = "source_before.xml";
    a.target_before_file = "target_before.xml";
    a.target_after_file = "target_after.xml";
    return a;
}

// Two-space indent, camelCase keys at the top level and snake_case keys inside an operation. The
// unit outcome is a bare string "success", ErrorContains is a one-key object, and there is no
// final newline.
const char* kSampleJson = R"({
  "seed": 10508078,
  "config": {
    "profile": "fast",
    "seed": 10508078,
    "templatePath": "/repo/apps/../Sample_files/fully_loaded.xml",
    "docs": 40,
    "pairs": 100,
    "opsPerPair": 6,
    "invalidRate": 0.08,
    "outDir": "/repo/apps/../devtools_output/stress"
  },
  "sourceDocIndex": 3,
  "targetDocIndex": 17,
  "failingStepIndex": 1,
  "failureMessage": "Outcome mismatch for operation at step 2. expected=Success, observed='error:Source node not found'.",
  "traceHash": "00ff00ff00ff00ff",
  "operationTrace": [
    {
      "index": 0,
      "operation": {
        "kind": "copy",
        "source_kind": "screen",
        "source_unique_id": "S1",
        "source_parent_unique_id": null,
        "target_screen_unique_id": null
      },
      "expected": "success",
      "outcome": "success"
    },
    {
      "index": 2,
      "operation": {
        "kind": "inputMask",
        "source_slice_unique_id": "A1",
        "target_slice_unique_id": "B\"1\\",
        "allow_overwrite": true
      },
      "expected": {
        "errorContains": "tab\there \u0001 café a/b"
      },
      "outcome": "error:Validation failed: x"
    }
  ],
  "sourceBeforeFile": "source_before.xml",
  "targetBeforeFile": "target_before.xml",
  "targetAfterFile": "target_after.xml"
})";

// On failure it records the error and returns an empty string, so the caller's comparisons still
// run and report.
std::string json_of(const FailureArtifact& a) {
    auto r = write_case_json(a);
    EXPECT_TRUE(r) << (r ? "" : r.error().chain_text());
    return r ? *r : std::string();
}

// Folds a reader result into one string, either "<loaded>" or the error text, so tests can compare
// success and failure the same way.
std::string read_error(const std::string& text) {
    auto r = read_case_json(text);
    return r ? std::string("<loaded>") : r.error();
}

// Replaces only the first match. A pattern that is not found fails the test and returns the text
// unchanged, so an out-of-date pattern cannot quietly test the untouched sample.
std::string replace_once(std::string s, const std::string& from, const std::string& to) {
    const size_t at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) s.replace(at, from.size(), to);
    return s;
}

// A one-screen tree whose uniqueId is name, so documents built from different names write
// different text.
XmlElement doc(const char* name) {
    XmlElement root("XmlState");
    XmlElement screen("Screen");
    screen.set_attr("uniqueId", name);
    root.children.emplace_back(std::move(screen));
    return root;
}

using qvtest::dir_listing;
using qvtest::TempDir;

}  // namespace

TEST(StressCaseJson, WriterLayoutIsExact) {
    const std::string text = json_of(sample_artifact());
    EXPECT_EQ(text, kSampleJson);
    EXPECT_NE(text.back(), '\n');
}

TEST(StressCaseJson, EmptyTraceWholeRatesAndEscapes) {
    FailureArtifact a = sample_artifact();
    a.operation_trace.clear();
    a.target_after_file.reset();
    a.config.invalid_rate = 1.0;
    // sizeof counts the terminating NUL, so subtracting one keeps the NUL embedded after "nul" and
    // drops only the terminator.
    static const char raw[] = "nul\0 bs\b ff\f cr\r lf\n us\x1f del\x7f";
    a.failure_message = std::string(raw, sizeof raw - 1);
    const std::string text = json_of(a);
    EXPECT_NE(text.find("\"operationTrace\": [],\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\"invalidRate\": 1.0,\n"), std::string::npos);
    EXPECT_NE(text.find("\"targetAfterFile\": null\n}"), std::string::npos);
    EXPECT_NE(text.find(R"("failureMessage": "nul\u0000 bs\b ff\f cr\r lf\n us\u001f del)"
                        "\x7f\""),
              std::string::npos)
        << text;

    // A whole-number rate keeps its ".0", as 0.0 and 1.0 show, while 0.1 and 0.14 print in their
    // shortest form.
    a.config.invalid_rate = 0.0;
    EXPECT_NE(json_of(a).find("\"invalidRate\": 0.0,\n"), std::string::npos);
    a.config.invalid_rate = 0.1;
    EXPECT_NE(json_of(a).find("\"invalidRate\": 0.1,\n"), std::string::npos);
    a.config.invalid_rate = 0.14;
    EXPECT_NE(json_of(a).find("\"invalidRate\": 0.14,\n"), std::string::npos);
}

TEST(StressCaseJson, WriterRejectsTextThatIsNotUtf8) {
    FailureArtifact a = sample_artifact();
    // A lone 0xff byte is not valid UTF-8. The writer fails with a single cause that names UTF-8
    // instead of writing the byte.
    a.operation_trace[0].outcome = "error:\xff";
    auto r = write_case_json(a);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "failed to serialize failure case");
    ASSERT_EQ(r.error().causes().size(), 1u);
    EXPECT_NE(r.error().causes()[0].find("UTF-8"), std::string::npos) << r.error().causes()[0];
}

TEST(StressCaseJson, RoundTripIsByteExact) {
    // The default artifact covers empty strings, zero numbers and null optionals. Comparing the
    // value read back and the text written again checks both directions.
    for (FailureArtifact a : {sample_artifact(), FailureArtifact{}}) {
        const std::string text = json_of(a);
        auto back = read_case_json(text);
        ASSERT_TRUE(back) << back.error();
        EXPECT_EQ(*back, a);
        EXPECT_EQ(json_of(*back), text);
    }
    // Odd but valid rates survive too.
    FailureArtifact a = sample_artifact();
    // 0.1 + 0.2 is not exactly 0.3 and 5e-324 is the smallest positive subnormal double. Getting
    // back the identical value, and identical text, needs the writer to print every digit that
    // tells the double apart.
    for (double rate : {0.1 + 0.2, 1e-7, 0.3333333333333333, 5e-324}) {
        a.config.invalid_rate = rate;
        const std::string text = json_of(a);
        auto back = read_case_json(text);
        ASSERT_TRUE(back) << back.error();
        EXPECT_EQ(back->config.invalid_rate, rate);
        EXPECT_EQ(json_of(*back), text);
    }
}

TEST(StressCaseJson, ReaderAcceptsAnyKeyOrderExtraKeysAndOptionalFields) {
    // ordered_json keeps keys in the order of the text, so the reversal below really changes the
    // order the reader sees.
    nlohmann::ordered_json j = nlohmann::ordered_json::parse(kSampleJson);
    nlohmann::ordered_json shuffled = nlohmann::ordered_json::object();
    // Reverse every object's keys, so "kind" ends up last, and add unknown keys at every level.
    std::function<nlohmann::ordered_json(const nlohmann::ordered_json&)> reverse =
        [&](const nlohmann::ordered_json& v) {
            if (v.is_array()) {
                nlohmann::ordered_json out = nlohmann::ordered_json::array();
                for (const auto& x : v) out.push_back(reverse(x));
                return out;
            }
            if (!v.is_object()) return v;
            nlohmann::ordered_json out = nlohmann::ordered_json::object();
            // zzExtra goes in first in every rebuilt object and holds an array, an object and a
            // null, so the reader has to skip whole unknown values of any shape.
            out["zzExtra"] = {{"nested", {1, 2, {{"deep", nullptr}}}}};
            std::vector<std::string> keys;
            for (auto it = v.begin(); it != v.end(); ++it) keys.push_back(it.key());
            // Inserting in reverse puts each operation's "kind" after its variant fields, so the
            // reader cannot depend on seeing the tag first.
            for (auto k = keys.rbegin(); k != keys.rend(); ++k) out[*k] = reverse(v.at(*k));
            return out;
        };
    shuffled = reverse(j);
    // The ErrorContains object must hold its one key only, so take the extra key out there.
    shuffled["operationTrace"][0]["expected"] = "success";
    shuffled["operationTrace"][1]["expected"] = {{"errorContains", "tab\there \x01 caf\xC3\xA9 a/b"}};
    const std::string text = shuffled.dump();
    ASSERT_LT(text.find("\"kind\""), text.find("\"source_kind\"") + 1000);
    auto r = read_case_json(text);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, sample_artifact());

    // The three optional fields may be missing or null; the other variant's keys are skipped.
    nlohmann::ordered_json loose = nlohmann::ordered_json::parse(kSampleJson);
    // A missing optional field reads the same as a null one.
    loose.erase("targetAfterFile");
    loose["operationTrace"][0]["operation"].erase("source_parent_unique_id");
    // allow_overwrite belongs to InputMask and source_kind to Copy. Values of the wrong type under
    // the other variant's keys are ignored, because only the keys of the variant that "kind" names
    // are read.
    loose["operationTrace"][0]["operation"]["allow_overwrite"] = "not looked at";
    loose["operationTrace"][1]["operation"]["source_kind"] = 5;
    // A present value is kept for an optional id, here "T".
    loose["operationTrace"][0]["operation"]["target_screen_unique_id"] = "T";
    auto l = read_case_json(loose.dump(2));
    ASSERT_TRUE(l) << l.error();
    EXPECT_FALSE(l->target_after_file);
    EXPECT_FALSE(l->operation_trace[0].operation.as_copy()->source_parent_unique_id);
    EXPECT_EQ(l->operation_trace[0].operation.as_copy()->target_screen_unique_id, "T");

    // Nothing beyond types is checked; integers are fine for the rate; white space may follow.
    nlohmann::ordered_json odd = nlohmann::ordered_json::parse(kSampleJson);
    odd["operationTrace"] = nlohmann::ordered_json::array();
    // A step index past the empty trace, zero docs and a hash that is not hex all load, because
    // only the JSON types are checked.
    odd["failingStepIndex"] = 99;
    odd["config"]["docs"] = 0;
    odd["config"]["invalidRate"] = 7;
    odd["traceHash"] = "nonsense";
    // Trailing white space is allowed, unlike the trailing text refused in ReaderFailures.
    auto o = read_case_json(odd.dump() + " \n\t\r\n");
    ASSERT_TRUE(o) << o.error();
    EXPECT_TRUE(o->operation_trace.empty());
    EXPECT_EQ(o->config.invalid_rate, 7.0);
    EXPECT_EQ(o->failing_step_index, 99u);
}

TEST(StressCaseJson, ReaderFailures) {
    const std::string base = kSampleJson;
    struct Case {
        std::string name;
        std::string text;
        std::string fragment;
    };
    // Each case changes one spot in kSampleJson. The cases show that duplicates are caught even
    // for unknown keys, variant names are case-sensitive, the tag of ErrorContains is refused as a
    // bare string, 2^64 lies outside u64, and 100000 nested brackets are refused with a nesting
    // error.
    const std::vector<Case> cases = {
        {"missing traceHash", replace_once(base, "  \"traceHash\": \"00ff00ff00ff00ff\",\n", ""),
         "missing field `traceHash`"},
        {"missing nested field", replace_once(base, "    \"opsPerPair\": 6,\n", ""), "missing field `opsPerPair`"},
        {"missing kind", replace_once(base, "\"kind\": \"copy\",", ""), "missing field `kind`"},
        {"missing source kind", replace_once(base, "\"source_kind\": \"screen\",", ""), "missing field `source_kind`"},
        {"missing allow_overwrite", replace_once(base, ",\n        \"allow_overwrite\": true", ""),
         "missing field `allow_overwrite`"},
        {"duplicate top-level",
         replace_once(base, "  \"sourceDocIndex\": 3,", "  \"sourceDocIndex\": 3,\n  \"sourceDocIndex\": 3,"),
         "duplicate field `sourceDocIndex`"},
        {"duplicate kind", replace_once(base, "\"kind\": \"copy\",", "\"kind\": \"copy\", \"kind\": \"copy\","),
         "duplicate field `kind`"},
        {"duplicate unknown key",
         replace_once(base, "  \"seed\": 10508078,\n  \"config\"",
                      "  \"x\": 1, \"x\": 2,\n  \"seed\": 10508078,\n  \"config\""),
         "duplicate field `x`"},
        {"profile case", replace_once(base, "\"profile\": \"fast\"", "\"profile\": \"Fast\""),
         "unknown variant `Fast`"},
        {"profile number", replace_once(base, "\"profile\": \"fast\"", "\"profile\": 1"),
         "expected variant identifier"},
        {"kind case", replace_once(base, "\"kind\": \"copy\"", "\"kind\": \"Copy\""), "unknown variant `Copy`"},
        {"kind number", replace_once(base, "\"kind\": \"copy\"", "\"kind\": 0"), "expected variant identifier"},
        {"bare errorContains", replace_once(base, "\"expected\": \"success\"", "\"expected\": \"errorContains\""),
         "errorContains"},
        {"expected case", replace_once(base, "\"expected\": \"success\"", "\"expected\": \"Success\""),
         "unknown variant `Success`"},
        {"expected unit as object",
         replace_once(base, "\"expected\": \"success\"", "\"expected\": {\"success\": null}"), "`success`"},
        {"errorContains extra key",
         replace_once(base, "\"errorContains\": \"tab", "\"other\": 1, \"errorContains\": \"tab"), "errorContains"},
        {"errorContains number",
         replace_once(base, "\"errorContains\": \"tab\\there \\u0001 café a/b\"", "\"errorContains\": 3"),
         "invalid type: integer `3`, expected a string"},
        {"seed negative", replace_once(base, "  \"seed\": 10508078,\n  \"config\"", "  \"seed\": -1,\n  \"config\""),
         "integer `-1`, expected u64"},
        {"seed 2^64",
         replace_once(base, "  \"seed\": 10508078,\n  \"config\"", "  \"seed\": 18446744073709551616,\n  \"config\""),
         "expected u64"},
        {"seed float", replace_once(base, "  \"seed\": 10508078,\n  \"config\"", "  \"seed\": 1.0,\n  \"config\""),
         "invalid type: floating point `1.0`, expected u64"},
        {"seed string", replace_once(base, "  \"seed\": 10508078,\n  \"config\"", "  \"seed\": \"1\",\n  \"config\""),
         "invalid type: string \"1\", expected u64"},
        {"index null", replace_once(base, "\"index\": 0,", "\"index\": null,"), "invalid type: null, expected u64"},
        {"rate string", replace_once(base, "\"invalidRate\": 0.08", "\"invalidRate\": \"0.08\""), "expected f64"},
        {"outcome null", replace_once(base, "\"outcome\": \"success\"", "\"outcome\": null"), "invalid type: null"},
        {"traceHash null", replace_once(base, "\"traceHash\": \"00ff00ff00ff00ff\"", "\"traceHash\": null"),
         "invalid type: null"},
        {"overwrite number", replace_once(base, "\"allow_overwrite\": true", "\"allow_overwrite\": 1"),
         "expected a boolean"},
        {"parent number", replace_once(base, "\"source_parent_unique_id\": null", "\"source_parent_unique_id\": 5"),
         "invalid type: integer `5`"},
        {"config array", replace_once(base, "\"config\": {", "\"config\": [1], \"unused\": {"),
         "expected struct StressConfigSnapshot"},
        {"trace object", replace_once(base, "\"operationTrace\": [", "\"operationTrace\": {}, \"unused\": ["),
         "expected a sequence"},
        {"trace item number", replace_once(base, "\"operationTrace\": [", "\"operationTrace\": [5,"),
         "expected struct OperationTraceItem"},
        {"operation string", replace_once(base, "\"operation\": {", "\"operation\": \"copy\", \"unused\": {"),
         "expected internally tagged enum StressOperation"},
        {"top-level array", "[" + base + "]", "expected struct FailureArtifact"},
        {"top-level string", "\"case\"", "expected struct FailureArtifact"},
        {"trailing text", base + " {}", "end of input"},
        {"trailing comma", replace_once(base, "\"target_after.xml\"\n}", "\"target_after.xml\",\n}"), "syntax error"},
        {"empty", "", "syntax error"},
        {"nesting bomb",
         replace_once(base, "  \"seed\": 10508078,\n  \"config\"",
                      "  \"junk\": " + std::string(100000, '[') + std::string(100000, ']') +
                          ",\n  \"seed\": 10508078,\n  \"config\""),
         "nesting"},
    };
    // The fragment only has to appear somewhere in the message, but every message must also name a
    // line and a column.
    for (const Case& c : cases) {
        const std::string error = read_error(c.text);
        EXPECT_NE(error.find(c.fragment), std::string::npos) << c.name << ": " << error;
        EXPECT_NE(error.find(" line "), std::string::npos) << c.name << ": " << error;
        EXPECT_NE(error.find(" column "), std::string::npos) << c.name << ": " << error;
    }
}

TEST(StressCaseJson, ReaderMessagesNameLineAndColumn) {
    // Columns count from 1 and mark the last character read: the closing quote of the duplicate
    // key, the final letter of true, the closing brace where a field turns out to be missing, and
    // the x that breaks the literal.
    EXPECT_EQ(read_error("{\n  \"seed\": 1,\n  \"seed\": 2\n}"), "duplicate field `seed` at line 3 column 8");
    EXPECT_EQ(read_error("{\n  \"seed\": true\n}"), "invalid type: boolean `true`, expected u64 at line 2 column 14");
    EXPECT_EQ(read_error("{\n  \"seed\": 12,\n  \"x\": 0\n}"), "missing field `config` at line 4 column 1");
    EXPECT_EQ(read_error("{\n  \"seed\": 1x}"),
              "syntax error while parsing object - invalid literal; last read: '1x'; expected '}' at line 2 column 12");
}

// Trace items are read as they end: the first one that is no item refuses the file, whatever follows it.
TEST(StressCaseJson, ReaderStopsAtTheFirstBadTraceItem) {
    const std::string zeros = "{\"operationTrace\": [0, 0, 0" + std::string(1000, ',') + " not JSON";
    // The first 0 sits at column 21. The commas and the invalid text after it are never reached,
    // which holds only if each item is checked as soon as it ends.
    EXPECT_EQ(read_error(zeros), "invalid type: integer `0`, expected struct OperationTraceItem at line 1 column 21");
    const std::string good_item =
        R"({"index": 0, "operation": {"kind": "copy", "source_kind": "screen", "source_unique_id": "S1",)"
        R"( "source_parent_unique_id": null, "target_screen_unique_id": null}, "expected": "success", "outcome": "success"})";
    const std::string second_bad = "{\"operationTrace\": [" + good_item + ", {\"index\": \"x\"}" + " not JSON";
    // 20 is the length of the prefix up to and including "[", and 15 more reaches the closing
    // quote of "x", which is the last character of the bad value.
    EXPECT_EQ(read_error(second_bad), "invalid type: string \"x\", expected u64 at line 1 column " +
                                          std::to_string(20 + good_item.size() + 15));

    // Only the artifact's own trace is read so: the same array elsewhere is a value like any other.
    const std::string base = kSampleJson;
    // A trace nested under an unknown key is skipped as a whole, even though its items are not
    // trace items.
    EXPECT_EQ(
        read_error(replace_once(base, "  \"seed\": 10508078,\n  \"config\"",
                                "  \"zz\": {\"operationTrace\": [0, [1]]},\n  \"seed\": 10508078,\n  \"config\"")),
        "<loaded>");
    // Inside a top-level array the object is never read as an artifact, so the error is about the
    // array and not about the trace.
    EXPECT_NE(read_error("[{\"operationTrace\": [0]}]").find("expected struct FailureArtifact"), std::string::npos);
}

TEST(StressExpectedOutcome, DebugText) {
    const std::vector<std::pair<ExpectedOutcome, std::string>> cases = {
        {ExpectedOutcome::success(), "Success"},
        {ExpectedOutcome::any(), "Any"},
        {ExpectedOutcome::error_contains("already has an input mask"), R"(ErrorContains("already has an input mask"))"},
        {ExpectedOutcome::error_contains(""), R"(ErrorContains(""))"},
        {ExpectedOutcome::error_contains("say \"hi\" \\ now"), R"(ErrorContains("say \"hi\" \\ now"))"},
        {ExpectedOutcome::error_contains(std::string("t\tr\rn\nz\0.", 9)), R"(ErrorContains("t\tr\rn\nz\0."))"},
        {ExpectedOutcome::error_contains("\x01\x7f"
                                         "caf\xC3\xA9 \xE2\x80\x8B '/"),
         R"(ErrorContains("\u{1}\u{7f}café \u{200b} '/"))"},
    };
    for (const auto& [e, text] : cases) EXPECT_EQ(e.debug(), text);
}

TEST(StressCaseDir, NameAndClock) {
    using namespace std::chrono;
    EXPECT_EQ(case_dir_name(1700000000, 10508078), "1700000000_10508078");
    EXPECT_EQ(unix_seconds(system_clock::time_point{}), 0u);
    // Times before the epoch clamp to 0, and part seconds are dropped, so 2999 ms gives 2.
    EXPECT_EQ(unix_seconds(system_clock::time_point{} - seconds(5)), 0u);
    EXPECT_EQ(unix_seconds(system_clock::time_point{} - milliseconds(1)), 0u);
    EXPECT_EQ(unix_seconds(system_clock::time_point{} + milliseconds(2999)), 2u);
}

TEST(StressCaseDir, PersistWritesTheFilesAndLoadReadsThemBack) {
    TempDir tmp;
    // Neither level exists yet, so persist has to create the whole chain.
    const fs::path out = tmp.path / "nested" / "out";
    const XmlElement src = doc("src"), before = doc("before"), after = doc("after");
    FailureArtifact a = sample_artifact();

    // t0 and t1 bracket the call, so the seconds in the directory name must lie between them.
    const uint64_t t0 = unix_seconds(std::chrono::system_clock::now());
    auto dir = persist_failure_artifact(out, a, src, before, &after);
    const uint64_t t1 = unix_seconds(std::chrono::system_clock::now());
    ASSERT_TRUE(dir) << dir.error().chain_text();
    EXPECT_EQ(dir->parent_path(), out);
    std::smatch m;
    const std::string name = dir->filename().string();
    ASSERT_TRUE(std::regex_match(name, m, std::regex("([0-9]+)_10508078")));
    EXPECT_GE(std::stoull(m[1]), t0);
    EXPECT_LE(std::stoull(m[1]), t1);

    // Exactly four files, with no temporary left next to them.
    EXPECT_EQ(dir_listing(*dir),
              (std::vector<std::string>{"case.json", "source_before.xml", "target_after.xml", "target_before.xml"}));
    EXPECT_EQ(qvtest::read_file(*dir / "source_before.xml"), *xml_utils::write_xml_string(src));
    EXPECT_EQ(qvtest::read_file(*dir / "target_before.xml"), *xml_utils::write_xml_string(before));
    EXPECT_EQ(qvtest::read_file(*dir / "target_after.xml"), *xml_utils::write_xml_string(after));
    // case.json is byte for byte the writer's text for the artifact.
    EXPECT_EQ(qvtest::read_file(*dir / "case.json"), kSampleJson);

    auto loaded = load_failure_artifact(*dir / "case.json");
    ASSERT_TRUE(loaded) << loaded.error().chain_text();
    EXPECT_EQ(*loaded, a);

    // Without an after-document: three files, whatever the artifact's file fields say.
    a.seed = 5;
    a.target_after_file.reset();
    // A null after-document means no target_after.xml is written, and targetAfterFile is written
    // as null.
    auto three = persist_failure_artifact(out, a, src, before, nullptr);
    ASSERT_TRUE(three);
    EXPECT_EQ(dir_listing(*three), (std::vector<std::string>{"case.json", "source_before.xml", "target_before.xml"}));
    EXPECT_NE(qvtest::read_file(*three / "case.json").find("\"targetAfterFile\": null"), std::string::npos);
}

TEST(StressCaseDir, SameSecondAndSeedReuseTheDirectory) {
    TempDir tmp;
    FailureArtifact a = sample_artifact();
    // Retry until both writes land in one second; a second boundary in between is harmless.
    for (int attempt = 0; attempt < 5; ++attempt) {
        auto d1 = persist_failure_artifact(tmp.path, a, doc("one"), doc("one"), nullptr);
        auto d2 = persist_failure_artifact(tmp.path, a, doc("two"), doc("two"), nullptr);
        ASSERT_TRUE(d1 && d2);
        // The two calls fell in different seconds and so used different directories; try again.
        if (*d1 != *d2) continue;
        // The second write replaced the first one's files in the shared directory instead of
        // failing or making a second directory.
        EXPECT_EQ(qvtest::read_file(*d2 / "source_before.xml"), *xml_utils::write_xml_string(doc("two")));
        EXPECT_EQ(dir_listing(*d2), (std::vector<std::string>{"case.json", "source_before.xml", "target_before.xml"}));
        return;
    }
    ADD_FAILURE() << "never landed two writes in one second";
}

TEST(StressCaseDir, PersistFailuresNameTheStep) {
    TempDir tmp;
    const FailureArtifact a = sample_artifact();
    const XmlElement d = doc("d");

    {
        // A regular file sits where a directory is needed, so creating out fails. The message
        // names out, and the single cause carries the OS error.
        std::ofstream(tmp.path / "file") << "x";
        const fs::path out = tmp.path / "file" / "sub";
        auto r = persist_failure_artifact(out, a, d, d, &d);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), "failed to create stress out dir " + out.string());
        ASSERT_EQ(r.error().causes().size(), 1u);
        EXPECT_NE(r.error().causes()[0].find("(os error "), std::string::npos) << r.error().causes()[0];
    }

    // Occupy every case-directory name this test could pick with something else.
    const uint64_t now = unix_seconds(std::chrono::system_clock::now());
    const fs::path blocked = tmp.path / "blocked";
    const fs::path unwritable = tmp.path / "unwritable";
    fs::create_directories(blocked);
    // Thirty seconds of names cover the run. In blocked each name is a file, so no case directory
    // can be made. In unwritable each case directory already holds a directory called case.json,
    // so the file cannot be written.
    for (uint64_t s = now; s < now + 30; ++s) {
        std::ofstream(blocked / case_dir_name(s, a.seed)) << "not a directory";
        fs::create_directories(unwritable / case_dir_name(s, a.seed) / "case.json");
    }
    {
        auto r = persist_failure_artifact(blocked, a, d, d, &d);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message().rfind("failed to create case dir " + blocked.string() + "/", 0), 0u)
            << r.error().message();
        EXPECT_EQ(r.error().causes().size(), 1u);
    }
    {
        auto r = persist_failure_artifact(unwritable, a, d, d, &d);
        ASSERT_FALSE(r);
        // The XML files are written before case.json, so they are already in place when it fails.
        EXPECT_EQ(r.error().message(), "failed to write case.json");
        EXPECT_EQ(r.error().causes().size(), 1u);
        // Files written before the failure stay; no temporary file is left behind.
        bool checked = false;
        for (const auto& e : fs::directory_iterator(unwritable)) {
            // Only the directory the call actually used holds source_before.xml.
            if (!fs::exists(e.path() / "source_before.xml")) continue;
            EXPECT_EQ(dir_listing(e.path()), (std::vector<std::string>{"case.json", "source_before.xml",
                                                                       "target_after.xml", "target_before.xml"}));
            // case.json is still the directory placed there, with no file written over it.
            EXPECT_TRUE(fs::is_directory(e.path() / "case.json"));
            checked = true;
        }
        EXPECT_TRUE(checked);
    }
}

TEST(StressCaseDir, LoadFailures) {
    TempDir tmp;
    const fs::path missing = tmp.path / "missing.json";
    auto r = load_failure_artifact(missing);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().chain_text(),
              "failed to read case file " + missing.string() + ": No such file or directory (os error 2)");

    const fs::path binary = tmp.path / "binary.json";
    // A 0xff byte makes reading the file fail before any JSON is parsed.
    std::ofstream(binary) << "{\"seed\": \"\xff\"}";
    r = load_failure_artifact(binary);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().chain_text(),
              "failed to read case file " + binary.string() + ": stream did not contain valid UTF-8");

    const fs::path bad = tmp.path / "bad.json";
    std::ofstream(bad) << replace_once(kSampleJson, "\"profile\": \"fast\"", "\"profile\": \"Fast\"");
    r = load_failure_artifact(bad);
    ASSERT_FALSE(r);
    // A parse failure has its own message naming the file, and the reader's text is its only
    // cause.
    EXPECT_EQ(r.error().message(), "failed to parse case file " + bad.string());
    ASSERT_EQ(r.error().causes().size(), 1u);
    EXPECT_NE(r.error().causes()[0].find("unknown variant `Fast`"), std::string::npos);
}
