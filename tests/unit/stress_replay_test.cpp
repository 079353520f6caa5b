/*
 * Exercises replay_case, which reads a case.json failure artifact, loads the two before-documents
 * it names, re-runs the recorded operation trace and returns either a ReplayReport or an error
 * whose chain text the tests compare. The helpers build one standard artifact whose third trace
 * item fails. They write it with its documents into a fresh TempDir and pass the case file to
 * replay_case. Each test first edits a copy of that artifact or its documents, then pins the
 * report fields, how the recorded message is matched, where replay stops, the exact error texts
 * and their precedence, and how before-file paths resolve.
 */
#include "stress/replay.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "stress/runner/runner.h"
#include "xml/xml_utils.h"

namespace fs = std::filesystem;
using stress::artifacts::ExpectedOutcome;
using stress::artifacts::FailureArtifact;
using stress::artifacts::OperationTraceItem;
using stress::artifacts::StressOperation;
using stress::replay::replay_case;

namespace {

using qvtest::TempDir;

// Source: a screen with a masked slice. Target: a screen with a masked and an unmasked slice.
const char* kSource = R"(<XmlState><ScreenSetup><screens>
  <Screen uniqueId="1" name="Src"><layers>
    <Slice uniqueId="s1"><InputRect><v x="0" y="0"/><v x="100" y="0"/><v x="100" y="100"/><v x="0" y="100"/></InputRect>
      <SliceMask uniqueId="k1"><Rect><v x="10" y="10"/><v x="90" y="10"/><v x="90" y="90"/></Rect></SliceMask></Slice>
  </layers></Screen>
</screens></ScreenSetup></XmlState>)";

// Slice t1 already carries mask k2, which is what makes the InputMask paste from s1 onto t1 come
// out refused in the standard trace.
const char* kTarget = R"(<XmlState><ScreenSetup><screens>
  <Screen uniqueId="2" name="Dst"><layers>
    <Slice uniqueId="t1"><InputRect><v x="0" y="0"/><v x="50" y="0"/><v x="50" y="50"/><v x="0" y="50"/></InputRect>
      <SliceMask uniqueId="k2"><Rect><v x="1" y="1"/><v x="9" y="1"/><v x="9" y="9"/></Rect></SliceMask></Slice>
    <Slice uniqueId="t2"><InputRect><v x="0" y="0"/><v x="80" y="0"/><v x="80" y="80"/><v x="0" y="80"/></InputRect></Slice>
  </layers></Screen>
</screens></ScreenSetup></XmlState>)";

// Recorded outcomes are text with a kind prefix; this one is what a copy reports when its source
// id is not in the source document.
const std::string kMissingScreen = "error:Source node not found";
const std::string kMasked =
    "error:Validation failed: Target slice already has an input mask. Confirm overwrite and retry.";

// Field order is index, operation, expectation, recorded outcome; index is the run's step number
// and may skip values, so it need not equal the item's position.
OperationTraceItem item(uint64_t index, StressOperation op, ExpectedOutcome expected, std::string outcome) {
    return {index, std::move(op), std::move(expected), std::move(outcome)};
}

// Passes: copies the source screen. Passes: paste onto the masked slice, refused as planned.
// Fails: a screen copy of a missing screen where Success was expected.
std::vector<OperationTraceItem> standard_trace() {
    // Indices 0, 2 and 5 leave gaps as a real run records them, so the failing item sits at
    // position 2 while carrying step number 5.
    return {
        item(0, StressOperation::Copy{"screen", "1", std::nullopt, std::nullopt}, ExpectedOutcome::success(),
             "success"),
        item(2, StressOperation::InputMask{"s1", "t1", false},
             ExpectedOutcome::error_contains("already has an input mask"), kMasked),
        item(5, StressOperation::Copy{"screen", "404", std::nullopt, std::nullopt}, ExpectedOutcome::success(),
             kMissingScreen),
    };
}

// Rebuilds the message derived for a Success expectation that observed kMissingScreen; step is the
// recorded index, so the standard case passes 5.
std::string mismatch(uint64_t step) {
    return "Outcome mismatch for operation at step " + std::to_string(step) + ". expected=Success, observed='" +
           kMissingScreen + "'.";
}

// failing_step_index counts positions (2, the third item) while failure_message quotes the
// recorded index (5); the relative before-file names are read from the case.json directory, as the
// "{dir}" rows of ErrorRows show.
FailureArtifact standard_artifact() {
    FailureArtifact a;
    a.seed = 3;
    a.config = stress::config::StressConfig::default_for_profile(stress::config::StressProfile::Fast).to_snapshot();
    a.source_doc_index = 0;
    a.target_doc_index = 1;
    a.operation_trace = standard_trace();
    a.failing_step_index = 2;
    a.failure_message = mismatch(5);
    a.trace_hash = "0000000000000000";
    a.source_before_file = "source_before.xml";
    a.target_before_file = "target_before.xml";
    // Replay reproduces the failure without an after-file, so the standard case records none.
    a.target_after_file = std::nullopt;
    return a;
}

// Writes the two documents and case.json into dir; returns the case file.
fs::path write_case(const fs::path& dir, const FailureArtifact& a, const std::string& source = kSource,
                    const std::string& target = kTarget) {
    fs::create_directories(dir);
    // An empty document string skips that file, so the error rows can cause a missing-file error
    // and the absolute-path test can take its source from elsewhere.
    if (!source.empty()) std::ofstream(dir / "source_before.xml") << source;
    if (!target.empty()) std::ofstream(dir / "target_before.xml") << target;
    auto json = stress::artifacts::write_case_json(a);
    // A failed serialisation marks the test failed but still writes an empty case.json, so replay
    // reports a loader error instead of the test dereferencing an empty result.
    EXPECT_TRUE(json);
    std::ofstream(dir / "case.json", std::ios::binary) << (json ? *json : std::string());
    return dir / "case.json";
}

// Flattens a replay to its error chain text; an unexpected success becomes a "<reproduced: ...>"
// marker, so exact-text comparisons fail and show the report message.
std::string replay_error(const fs::path& case_file) {
    auto r = replay_case(case_file);
    if (r) return "<reproduced: " + r->message + ">";
    return r.error().chain_text();
}

TEST(Replay, ReproducesTheRecordedFailure) {
    TempDir tmp;
    auto r = replay_case(write_case(tmp.path, standard_artifact()));
    // The report fields are reproduced, step, compared_steps and message; items at positions 0, 1
    // and 2 are executed, hence 3 compared steps.
    ASSERT_TRUE(r) << r.error().chain_text();
    // The message is numbered by the recorded index (5), the report by position (2).
    EXPECT_EQ(*r, (stress::replay::ReplayReport{true, 2, 3, mismatch(5)}));
}

// The recorded failure_message only has to appear inside the replayed one: a leading piece, an
// empty string and a middle piece all reproduce, and the report always carries the freshly derived
// full text.
TEST(Replay, RecordedMessageNeedOnlyBeContained) {
    for (const std::string& recorded :
         {std::string("Outcome mismatch for operation"), std::string(), std::string("observed='error:Source")}) {
        TempDir tmp;
        auto a = standard_artifact();
        a.failure_message = recorded;
        auto r = replay_case(write_case(tmp.path, a));
        ASSERT_TRUE(r) << recorded << ": " << r.error().chain_text();
        EXPECT_EQ(r->message, mismatch(5));
    }
}

TEST(Replay, StopsAtTheFailingStep) {
    // Later items are never executed, so their recorded outcomes do not matter.
    TempDir tmp;
    auto a = standard_artifact();
    a.operation_trace.push_back(item(6, StressOperation::Copy{"screen", "1", std::nullopt, std::nullopt},
                                     ExpectedOutcome::success(), "never checked"));
    auto r = replay_case(write_case(tmp.path, a));
    ASSERT_TRUE(r) << r.error().chain_text();
    EXPECT_EQ(r->step, 2u);
    EXPECT_EQ(r->compared_steps, 3u);
}

TEST(Replay, HardFailureCarriesItsOutcomeAsMessage) {
    // A screen copy into a target whose root is not XmlState breaks the structure invariant.
    const std::string target = R"(<Setup><ScreenSetup><screens><Screen uniqueId="2"/></screens></ScreenSetup></Setup>)";
    // Expectation any still fails on an invariant outcome; the report message is then the outcome
    // text itself, prefix included, while failure_message holds only a fragment of it.
    const std::string outcome = "invariant:Root node is 'Setup' instead of 'XmlState'.";
    TempDir tmp;
    auto a = standard_artifact();
    a.operation_trace = {
        item(0, StressOperation::Copy{"screen", "1", std::nullopt, std::nullopt}, ExpectedOutcome::any(), outcome)};
    a.failing_step_index = 0;
    a.failure_message = "Root node is 'Setup'";
    auto r = replay_case(write_case(tmp.path, a, kSource, target));
    ASSERT_TRUE(r) << r.error().chain_text();
    EXPECT_EQ(*r, (stress::replay::ReplayReport{true, 0, 1, outcome}));
}

// An absolute source_before_file is read as given, not joined to the case directory; write_case
// gets an empty source, so no copy exists beside case.json.
TEST(Replay, AbsoluteBeforeFileIsReadFromItsOwnPlace) {
    TempDir tmp, elsewhere;
    std::ofstream(elsewhere.path / "src.xml") << kSource;
    auto a = standard_artifact();
    a.source_before_file = (elsewhere.path / "src.xml").string();
    auto r = replay_case(write_case(tmp.path / "case", a, "", kTarget));
    ASSERT_TRUE(r) << r.error().chain_text();
}

TEST(Replay, ErrorRows) {
    // Each row edits the standard artifact and may replace either document, then expects the exact
    // error chain text.
    struct Row {
        const char* what;
        void (*edit)(FailureArtifact&);
        std::string expected_error;  // "{dir}" stands for the case directory
        const char* source = kSource;
        const char* target = kTarget;
    };
    // The rows show the checks in order. Documents load before the trace is checked. Each executed
    // item's outcome must equal its recorded text exactly, and a trailing space counts. An earlier
    // item must still meet its expectation. The failing item must fail with a message containing
    // the recorded one.
    const std::vector<Row> rows = {
        {"empty trace", [](FailureArtifact& a) { a.operation_trace.clear(); },
         "Replay case contains empty operation trace."},
        {"edited outcome before the failing step", [](FailureArtifact& a) { a.operation_trace[1].outcome = "error:x"; },
         "Replay diverged at step 1. expected='error:x' observed='" + kMasked + "'"},
        {"edited outcome of the failing step", [](FailureArtifact& a) { a.operation_trace[2].outcome += " "; },
         "Replay diverged at step 2. expected='" + kMissingScreen + " ' observed='" + kMissingScreen + "'"},
        {"earlier step misses its expectation",
         [](FailureArtifact& a) { a.operation_trace[1].expected = ExpectedOutcome::error_contains("nope"); },
         "Replay failed early at step 1. expected case to fail at step 2."},
        {"failing step passes",
         [](FailureArtifact& a) {
             // Keeps only the passing screen copy and names it the failing step, so replay reaches
             // it and sees it pass.
             a.operation_trace.resize(1);
             a.failing_step_index = 0;
         },
         "Replay reached failing step 0 but operation did not fail."},
        {"message changed", [](FailureArtifact& a) { a.failure_message = "Outcome mismatch for operation at step 2."; },
         "Replay failure message changed. expected fragment='Outcome mismatch for operation at step 2.' actual='" +
             mismatch(5) + "'"},
        {"failing step beyond the trace",
         [](FailureArtifact& a) {
             // Two passing items and a failing index past the end: replay runs both and finishes
             // without reaching step 7.
             a.operation_trace.resize(2);
             a.failing_step_index = 7;
         },
         "Replay completed without reaching failing step 7."},
        {"missing source file", [](FailureArtifact&) {},
         "Failed to parse {dir}/source_before.xml: I/O error: No such file or directory (os error 2): "
         "No such file or directory (os error 2)",
         ""},
        {"missing file wins over empty trace", [](FailureArtifact& a) { a.operation_trace.clear(); },
         "Failed to parse {dir}/target_before.xml: I/O error: No such file or directory (os error 2): "
         "No such file or directory (os error 2)",
         kSource, ""},
        {"malformed target file", [](FailureArtifact&) {},
         "Failed to parse {dir}/target_before.xml: XML parse error: ", kSource, "<XmlState><screens></XmlState>"},
    };
    for (const auto& row : rows) {
        TempDir tmp;
        auto a = standard_artifact();
        row.edit(a);
        const std::string got = replay_error(write_case(tmp.path, a, row.source, row.target));
        std::string want = row.expected_error;
        // Replaces only the first "{dir}", five characters long, with this row's temporary
        // directory.
        if (auto at = want.find("{dir}"); at != std::string::npos) want.replace(at, 5, tmp.path.string());
        // The parser's own detail follows "XML parse error: ", so this row checks only that
        // prefix, via rfind at position 0.
        if (std::string(row.what) == "malformed target file")
            EXPECT_EQ(got.rfind(want, 0), 0u) << row.what << ": " << got;
        else
            EXPECT_EQ(got, want) << row.what;
    }
}

// Case-file problems come from the loader before any replay: a missing file and a JSON object
// without the artifact's fields give read and parse errors, matched only as prefixes.
TEST(Replay, CaseFileErrorsComeFromTheLoader) {
    TempDir tmp;
    EXPECT_EQ(
        replay_error(tmp.path / "none.json").rfind("failed to read case file " + (tmp.path / "none.json").string(), 0),
        0u);
    std::ofstream(tmp.path / "bad.json") << "{}";
    EXPECT_EQ(
        replay_error(tmp.path / "bad.json").rfind("failed to parse case file " + (tmp.path / "bad.json").string(), 0),
        0u);
}

}  // namespace
