/*
 * Tests the stress runner end to end. step_passes judges an outcome's text against an expectation,
 * and derive_failure_message words a failing step. run builds documents from a template and
 * executes operation pairs; on the first failing step it writes a case directory and returns an
 * error naming it. config_for makes small deterministic configurations, and expect_failure takes
 * the case directory out of the error text and loads its case.json. The failure tests feed that
 * case back through replay_case. Minimisation is tested both through run and directly through
 * minimize_trace on two small documents.
 */
#include "stress/runner/runner.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "stress/checks.h"
#include "stress/replay.h"
#include "xml/xml_utils.h"

namespace fs = std::filesystem;
using stress::artifacts::ExpectedOutcome;
using stress::config::StressConfig;
using stress::config::StressProfile;
using stress::runner::derive_failure_message;
using stress::runner::step_passes;

namespace {

using qvtest::TempDir;

StressConfig config_for(const fs::path& template_path, const fs::path& out_dir, uint64_t docs, uint64_t pairs,
                        uint64_t ops, uint64_t seed = 1) {
    // Starts from the Fast profile defaults and sets the template, output directory, counts and
    // seed; invalid_rate is forced to 0 so these runs do not depend on the profile's rate.
    StressConfig c = StressConfig::default_for_profile(StressProfile::Fast);
    c.template_path = template_path;
    c.out_dir = out_dir;
    c.docs = docs;
    c.pairs = pairs;
    c.ops_per_pair = ops;
    c.invalid_rate = 0;
    c.seed = seed;
    return c;
}

const fs::path kShipped = fs::path(QV_SAMPLE_FILES) / "fully_loaded.xml";
const fs::path kStray = fs::path(QV_FIXTURES) / "stress" / "stray_screen.xml";

// ---------------------------------------------------------------------------------------------
// Judging and messages

TEST(Judging, OutcomesAgainstExpectations) {
    const auto success = ExpectedOutcome::success();
    const auto any = ExpectedOutcome::any();
    const auto mask = ExpectedOutcome::error_contains("already has an input mask");
    struct Case {
        ExpectedOutcome expected;
        std::string outcome;
        bool passes;
    };
    // Success needs exactly "success". any accepts success and error: outcomes but never panic: or
    // invariant:. error_contains needs the lowercase "error:" prefix and then looks for its
    // fragment in the whole text, prefix included, so "error:Val" matches and an empty fragment
    // accepts a bare "error:".
    const std::vector<Case> cases = {
        {success, "success", true},
        {success, "success ", false},
        {success, "error:Source node not found", false},
        {any, "error:anything", true},
        {any, "success", true},
        {any, "panic:boom", false},
        {any, "invariant:New duplicate uniqueId values introduced: 1", false},
        {mask, "error:Validation failed: Target slice already has an input mask. Confirm overwrite and retry.", true},
        {mask, "error:Validation failed: something else", false},
        {mask, "success", false},
        {mask, "panic:already has an input mask", false},
        {mask, "invariant:already has an input mask", false},
        {mask, "Error:already has an input mask", false},
        {ExpectedOutcome::error_contains(""), "error:", true},
        {ExpectedOutcome::error_contains("error:Val"), "error:Validation failed: x", true},
    };
    for (const auto& c : cases) EXPECT_EQ(step_passes(c.expected, c.outcome), c.passes) << c.outcome;
}

TEST(Judging, FailureMessages) {
    // A mismatch message names the step number passed in and quotes the expectation and the
    // outcome; panic: and invariant: outcomes are returned verbatim whatever the expectation.
    EXPECT_EQ(derive_failure_message(4, ExpectedOutcome::success(), "error:Source node not found"),
              "Outcome mismatch for operation at step 4. expected=Success, observed='error:Source node not found'.");
    EXPECT_EQ(derive_failure_message(0, ExpectedOutcome::error_contains("already has an input mask"), "success"),
              "Outcome mismatch for operation at step 0. expected=ErrorContains(\"already has an input mask\"), "
              "observed='success'.");
    EXPECT_EQ(derive_failure_message(9, ExpectedOutcome::any(), "panic:boom"), "panic:boom");
    EXPECT_EQ(derive_failure_message(9, ExpectedOutcome::success(), "invariant:Missing /XmlState/ScreenSetup"),
              "invariant:Missing /XmlState/ScreenSetup");
}

// ---------------------------------------------------------------------------------------------
// Start of a run

TEST(Run, TemplateAndDocumentCountErrors) {
    TempDir tmp;
    const fs::path missing = tmp.path / "missing.xml";
    const fs::path broken = tmp.path / "broken.xml";
    std::ofstream(broken) << "<XmlState><ScreenSetup></XmlState>";

    // The shipped template parses, so docs 1 fails on the count alone and the chain text is that
    // single message.
    auto r1 = stress::runner::run(config_for(kShipped, tmp.path / "out", 1, 1, 1));
    ASSERT_FALSE(r1);
    EXPECT_EQ(r1.error().chain_text(), "Need at least --docs 2 for cross-document stress operations.");

    // The template is read before the document count is checked.
    auto r2 = stress::runner::run(config_for(missing, tmp.path / "out", 1, 1, 1));
    ASSERT_FALSE(r2);
    EXPECT_EQ(r2.error().message(), "Unable to parse template " + missing.string());
    ASSERT_FALSE(r2.error().causes().empty());
    EXPECT_EQ(r2.error().causes()[0].rfind("I/O error: ", 0), 0u) << r2.error().chain_text();

    // docs 5 passes the count, so only the malformed template is reported, with the parser's error
    // as first cause.
    auto r3 = stress::runner::run(config_for(broken, tmp.path / "out", 5, 1, 1));
    ASSERT_FALSE(r3);
    EXPECT_EQ(r3.error().message(), "Unable to parse template " + broken.string());
    ASSERT_FALSE(r3.error().causes().empty());
    EXPECT_EQ(r3.error().causes()[0].rfind("XML parse error: ", 0), 0u) << r3.error().chain_text();
    // None of these failures creates the output directory.
    EXPECT_FALSE(fs::exists(tmp.path / "out"));
}

TEST(Run, ShippedTemplatePassesAndRepeats) {
    TempDir tmp;
    const auto config = config_for(kShipped, tmp.path / "out", 8, 20, 6, 10508078);
    auto a = stress::runner::run(config);
    ASSERT_TRUE(a) << a.error().chain_text();
    EXPECT_EQ(a->profile, "fast");
    EXPECT_EQ(a->seed, 10508078u);
    EXPECT_EQ(a->docs, 8u);
    EXPECT_EQ(a->pairs, 20u);
    EXPECT_GT(a->attempted, 0u);
    EXPECT_LE(a->succeeded, a->attempted);
    // attempted is bounded by pairs times ops_per_pair, here 20 * 6.
    EXPECT_LE(a->attempted, 20u * 6u);
    auto b = stress::runner::run(config);
    ASSERT_TRUE(b);
    // A second run of the same configuration gives a summary equal field by field.
    EXPECT_EQ(*a, *b);
    // Nothing is written without a failure.
    EXPECT_FALSE(fs::exists(tmp.path / "out"));
}

TEST(Run, PairsWithDuplicateIdentifiersRunNoStep) {
    TempDir tmp;
    auto r = stress::runner::run(
        config_for(fs::path(QV_FIXTURES) / "stress" / "duplicate_ids.xml", tmp.path / "out", 4, 12, 6));
    ASSERT_TRUE(r) << r.error().chain_text();
    // Every requested pair is still counted, but none runs a step, so attempted and succeeded stay
    // 0.
    EXPECT_EQ(r->pairs, 12u);
    EXPECT_EQ(r->attempted, 0u);
    EXPECT_EQ(r->succeeded, 0u);
}

// ---------------------------------------------------------------------------------------------
// The failure path: a screen outside ScreenSetup/screens is a screen-copy candidate that the engine
// cannot find, so its Success expectation fails.

struct Failure {
    // message is the whole error chain text; dir is parsed out of it, and artifact is the
    // case.json loaded from dir.
    std::string message;
    fs::path dir;
    stress::artifacts::FailureArtifact artifact;
};

// Runs a configuration expected to fail and splits the error text "<head>. Artifacts:
// <dir>\n<failure message>" into its parts. On any mismatch it records a test failure and returns
// what it has so far, with later fields left default.
Failure expect_failure(const StressConfig& config) {
    auto r = stress::runner::run(config);
    EXPECT_FALSE(r);
    if (r) return {};
    Failure f;
    f.message = r.error().chain_text();
    // The failure is a single error whose message carries the case text, not a chain of causes.
    EXPECT_TRUE(r.error().causes().empty());
    const std::string marker = ". Artifacts: ";
    const size_t at = f.message.find(marker);
    const size_t nl = f.message.find('\n');
    EXPECT_NE(at, std::string::npos) << f.message;
    EXPECT_NE(nl, std::string::npos) << f.message;
    if (at == std::string::npos || nl == std::string::npos) return f;
    // The directory runs from just after the marker up to the first newline.
    f.dir = f.message.substr(at + marker.size(), nl - at - marker.size());
    auto loaded = stress::artifacts::load_failure_artifact(f.dir / "case.json");
    EXPECT_TRUE(loaded) << (loaded ? "" : loaded.error().chain_text());
    if (loaded) f.artifact = std::move(loaded).value();
    return f;
}

TEST(Run, FailingStepWritesAReplayableCase) {
    TempDir tmp;
    const auto config = config_for(kStray, tmp.path / "out", 3, 40, 6, 7);
    const Failure f = expect_failure(config);
    const auto& a = f.artifact;
    ASSERT_FALSE(a.operation_trace.empty()) << f.message;

    // The run stops at its first failing step, so that step is the trace's last item.
    const auto& last = a.operation_trace.back();
    EXPECT_EQ(last.outcome, "error:Source node not found");
    EXPECT_EQ(last.expected, ExpectedOutcome::success());
    EXPECT_EQ(std::get<stress::artifacts::StressOperation::Copy>(last.operation.value).source_unique_id, "90");
    const std::string want_message = "Outcome mismatch for operation at step " + std::to_string(last.index) +
                                     ". expected=Success, observed='error:Source node not found'.";
    EXPECT_EQ(a.failure_message, want_message);
    // The head names the pair and ends with the failing step's recorded index; after the marker
    // come the directory, a newline and the artifact's failure message.
    const std::string head = f.message.substr(0, f.message.find(". Artifacts: "));
    EXPECT_EQ(head.rfind("Stress failure on pair ", 0), 0u) << f.message;
    EXPECT_TRUE(head.ends_with(" step " + std::to_string(last.index))) << f.message;
    EXPECT_EQ(f.message.substr(head.size()), ". Artifacts: " + f.dir.string() + "\n" + want_message);

    // Each case directory sits directly under out_dir, its name ending in the seed (7 here).
    EXPECT_EQ(f.dir.parent_path(), config.out_dir);
    EXPECT_TRUE(f.dir.filename().string().ends_with("_7")) << f.dir;
    for (const char* file : {"source_before.xml", "target_before.xml", "target_after.xml", "case.json"})
        EXPECT_TRUE(fs::exists(f.dir / file)) << file;
    EXPECT_EQ(a.seed, 7u);
    EXPECT_EQ(a.config, config.to_snapshot());
    EXPECT_NE(a.source_doc_index, a.target_doc_index);
    EXPECT_LT(a.source_doc_index, 3u);
    EXPECT_LT(a.target_doc_index, 3u);
    // failing_step_index is a position in the trace and points at its last item.
    EXPECT_EQ(a.failing_step_index, a.operation_trace.size() - 1);
    EXPECT_EQ(a.trace_hash, stress::checks::trace_hash(a.operation_trace));
    EXPECT_EQ(a.source_before_file, "source_before.xml");
    EXPECT_EQ(a.target_before_file, "target_before.xml");
    // Cases written by a run include the after-document.
    EXPECT_EQ(a.target_after_file, std::optional<std::string>("target_after.xml"));
    // Trace indices are the run's step numbers, ascending.
    for (size_t i = 1; i < a.operation_trace.size(); ++i)
        EXPECT_LT(a.operation_trace[i - 1].index, a.operation_trace[i].index);

    auto report = stress::replay::replay_case(f.dir / "case.json");
    ASSERT_TRUE(report) << report.error().chain_text();
    EXPECT_TRUE(report->reproduced);
    EXPECT_EQ(report->step, a.failing_step_index);
    // Replay executes positions 0 through failing_step_index, hence one more compared step than
    // that index.
    EXPECT_EQ(report->compared_steps, a.failing_step_index + 1);
    EXPECT_EQ(report->message, a.failure_message);

    // The same configuration fails the same way.
    TempDir again;
    auto config2 = config;
    config2.out_dir = again.path;
    const Failure g = expect_failure(config2);
    // Writing to a second directory changes nothing recorded: the trace and the document choice
    // repeat exactly.
    EXPECT_EQ(g.artifact.operation_trace, a.operation_trace);
    EXPECT_EQ(g.artifact.source_doc_index, a.source_doc_index);
}

TEST(Run, MinimisedCaseDropsLeadingStepsAndStillReplays) {
    TempDir tmp;
    auto config = config_for(kStray, tmp.path / "plain", 3, 40, 6, 7);
    const Failure plain = expect_failure(config);
    // The comparisons below need a trace with at least one leading step that minimisation can try
    // to drop.
    ASSERT_GE(plain.artifact.operation_trace.size(), 2u) << "the fixture's first failure should have a prefix";

    config.out_dir = tmp.path / "minimised";
    config.minimize = true;
    const Failure small = expect_failure(config);
    const auto& trace = small.artifact.operation_trace;
    ASSERT_FALSE(trace.empty());
    EXPECT_LT(trace.size(), plain.artifact.operation_trace.size());
    // Minimised items are renumbered 0..n-1, so the recorded failure message uses the new
    // position, while the run's error text keeps the original step index.
    for (size_t i = 0; i < trace.size(); ++i) EXPECT_EQ(trace[i].index, i);
    // Later steps are never dropped: the minimised trace is a tail of the whole one.
    const auto& whole = plain.artifact.operation_trace;
    for (size_t i = 0; i < trace.size(); ++i) {
        // Aligns item i with the item at the same offset from the end of the whole trace.
        const auto& w = whole[whole.size() - trace.size() + i];
        EXPECT_EQ(trace[i].operation, w.operation);
        EXPECT_EQ(trace[i].expected, w.expected);
    }
    EXPECT_EQ(small.artifact.failing_step_index, trace.size() - 1);
    EXPECT_EQ(small.artifact.failure_message, "Outcome mismatch for operation at step " +
                                                  std::to_string(trace.size() - 1) +
                                                  ". expected=Success, observed='error:Source node not found'.");
    // The hash is recomputed for the shortened trace.
    EXPECT_EQ(small.artifact.trace_hash, stress::checks::trace_hash(trace));
    // The error still names the run's step number.
    EXPECT_NE(small.message.find(" step " + std::to_string(whole.back().index) + ". Artifacts: "), std::string::npos)
        << small.message;

    auto report = stress::replay::replay_case(small.dir / "case.json");
    ASSERT_TRUE(report) << report.error().chain_text();
    EXPECT_EQ(report->step, trace.size() - 1);
    // Replaying the minimised case reports the last position and the renumbered message.
    EXPECT_EQ(report->message, small.artifact.failure_message);
}

// ---------------------------------------------------------------------------------------------
// Minimisation on small documents: each row's steps pass but the last, which fails where Success was
// expected; `kept` is how many steps the shortened trace holds.

using stress::artifacts::OperationTraceItem;
using stress::artifacts::StressOperation;

// On a parse error the test is marked failed and an element named "broken" is returned, so the
// loop can still run.
XmlElement parse_doc(const char* text) {
    auto doc = xml_utils::parse_xml_string(text);
    EXPECT_TRUE(doc) << text;
    return doc ? std::move(doc).value() : XmlElement("broken");
}

const char* kMinSource = R"(<XmlState><ScreenSetup><screens>
  <Screen uniqueId="1" name="Src"><layers>
    <Slice uniqueId="2"><InputRect><v x="0" y="0"/><v x="100" y="0"/><v x="100" y="100"/><v x="0" y="100"/></InputRect>
      <SliceMask uniqueId="3"><Rect><v x="10" y="10"/><v x="90" y="10"/><v x="90" y="90"/></Rect></SliceMask></Slice>
  </layers></Screen>
</screens></ScreenSetup></XmlState>)";

// The copied screen of the source becomes screen 22 here: the next number after the largest in use.
const char* kMinTarget = R"(<XmlState><ScreenSetup><screens>
  <Screen uniqueId="20" name="Dst"><layers>
    <Slice uniqueId="21"><InputRect><v x="0" y="0"/><v x="50" y="0"/><v x="50" y="50"/><v x="0" y="50"/></InputRect></Slice>
  </layers></Screen>
</screens></ScreenSetup></XmlState>)";

TEST(Minimise, KeepsTheFailingOperationAndOnlyDropsLeadingSteps) {
    const StressOperation copy_screen = StressOperation::Copy{"screen", "1", std::nullopt, std::nullopt};
    // Copies slice 2 of source screen 1 onto the named target screen; screen 99 is absent from the
    // target, which is what makes the last step of the first two rows fail.
    const auto slice_onto = [](const char* screen) {
        return StressOperation(StressOperation::Copy{"slice", "2", "1", std::string(screen)});
    };
    // Pastes slice 2's input mask onto target slice 21 with overwrite false, so it succeeds only
    // while slice 21 has no mask.
    const StressOperation mask_onto_21 = StressOperation::InputMask{"2", "21", false};
    struct Case {
        const char* name;
        std::vector<StressOperation> steps;
        size_t kept;
    };
    const std::vector<Case> cases = {
        // Without the screen copy the copy onto screen 22 fails with the same text as the real failure; it is
        // not the failure, so only the last step stays.
        {"lost screen", {copy_screen, slice_onto("22"), slice_onto("99")}, 1},
        {"lost screen, then more", {copy_screen, slice_onto("22"), mask_onto_21, slice_onto("99")}, 2},
        // The second paste fails only because the first made a mask.
        {"needs every step", {mask_onto_21, mask_onto_21}, 2},
        {"needs the step before", {copy_screen, mask_onto_21, mask_onto_21}, 2},
    };
    const XmlElement source = parse_doc(kMinSource);
    const XmlElement target_before = parse_doc(kMinTarget);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The whole trace as a run records it, step numbers with gaps.
        XmlElement target = target_before;
        std::vector<OperationTraceItem> whole;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            std::string outcome = stress::replay::execute_with_invariants(source, target, c.steps[i]);
            // Indices 0, 2, 4, ... imitate the gaps of a run's step numbers, which minimisation
            // must renumber; every step expects Success.
            whole.push_back({2 * i, c.steps[i], ExpectedOutcome::success(), std::move(outcome)});
            // Guards the row itself: every step but the last must pass and the last must fail, or
            // the kept count would test nothing.
            ASSERT_EQ(step_passes(whole.back().expected, whole.back().outcome), i + 1 < c.steps.size())
                << "step " << i << ": " << whole.back().outcome;
        }

        std::vector<OperationTraceItem> trace = whole;
        // minimize_trace shortens trace in place, given the source and the target as it was before
        // the first step.
        stress::runner::minimize_trace(trace, source, target_before);
        ASSERT_EQ(trace.size(), c.kept);
        for (size_t i = 0; i < trace.size(); ++i) {
            const auto& w = whole[whole.size() - trace.size() + i];
            EXPECT_EQ(trace[i].index, i);
            EXPECT_EQ(trace[i].operation, w.operation) << i;
            EXPECT_EQ(trace[i].expected, w.expected) << i;
        }
        // The kept last item still carries the failing outcome observed on the whole trace.
        EXPECT_EQ(trace.back().outcome, whole.back().outcome);
    }
}

TEST(Run, UnwritableCaseDirectoryIsTheRunsError) {
    TempDir tmp;
    const fs::path blocker = tmp.path / "file";
    std::ofstream(blocker) << "x";
    // The output directory lies under a regular file, so creating the case directory fails, and
    // that creation error is returned as the run's error.
    auto r = stress::runner::run(config_for(kStray, blocker / "out", 3, 40, 6, 7));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "failed to create stress out dir " + (blocker / "out").string());
}

}  // namespace
