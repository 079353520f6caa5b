/*
 * Tests the stress harness's checks: a SipHash hasher with configurable round counts, the trace
 * hash over operation trace items, duplicate-attribute detection, required-structure and
 * round-trip validation, and the step executor execute_with_invariants. XML inputs are parsed from
 * strings through read. The executor runs either against the real engine or against injected
 * EngineCalls whose copy function throws, edits the target or returns an error. Its outcome string
 * is "success" or carries an "error:", "panic:" or "invariant:" prefix. The tests pin the ordering
 * rules: engine errors end a step before any invariant, a throw leaves partial edits in place, and
 * only the first broken invariant is reported.
 */
#include "stress/checks.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "stress/replay.h"
#include "stress/siphash.h"
#include "xml/xml_utils.h"

using stress::artifacts::ExpectedOutcome;
using stress::artifacts::OperationTraceItem;
using stress::artifacts::StressOperation;
using stress::replay::execute_with_invariants;

namespace {

// Parses text and records a non-fatal test failure with the parser's message if parsing fails. It
// then returns a placeholder element, so the calling test keeps running and fails on its own
// comparisons instead of crashing.
XmlElement read(const std::string& text) {
    auto r = xml_utils::parse_xml_string(text);
    // error() is only read when r holds an error; on success the conditional streams an empty
    // string.
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().text);
    return r ? std::move(r).value() : XmlElement("read-failed");
}

// Builds n bytes counting up from zero, e.g. n = 3 gives the bytes 00 01 02; used both as messages
// and as the expected byte stream of other writes.
std::string bytes_0_to(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s.push_back(static_cast<char>(i));
    return s;
}

// One screen with a masked 100 x 100 slice, an unmasked 400 x 100 slice and a mask layer.
const char* kDoc = R"(<XmlState>
  <ScreenSetup>
    <screens>
      <Screen uniqueId="100" idHash="9100" name="Wall">
        <Params name="Params"><Param name="Name" value="Wall"/></Params>
        <layers>
          <Slice uniqueId="101" idHash="9101">
            <Params name="Common"><Param name="Name" value="Square"/></Params>
            <InputRect><v x="0" y="0"/><v x="100" y="0"/><v x="100" y="100"/><v x="0" y="100"/></InputRect>
            <SliceMask uniqueId="104"><Rect><v x="10" y="10"/><v x="90" y="10"/><v x="90" y="90"/></Rect></SliceMask>
          </Slice>
          <Slice uniqueId="102" idHash="9102">
            <Params name="Common"><Param name="Name" value="Wide"/></Params>
            <InputRect><v x="0" y="0"/><v x="400" y="0"/><v x="400" y="100"/><v x="0" y="100"/></InputRect>
          </Slice>
          <Mask uniqueId="103" idHash="9103">
            <Params name="Common"><Param name="Name" value="Cut"/></Params>
          </Mask>
        </layers>
      </Screen>
    </screens>
  </ScreenSetup>
</XmlState>)";

// ---------------------------------------------------------------------------------------------
// SipHash: the same round code with 2 and 4 rounds must give the reference SipHash-2-4 values; the
// 1-3 values come from Python 3.11's bytes hash with PYTHONHASHSEED=0 (zero keys).

uint64_t siphash(uint64_t k0, uint64_t k1, int c, int d, const std::string& msg) {
    // Wraps one write and finish so a test can pick the key halves and the two round counts c and
    // d directly.
    stress::siphash::SipHasher h(k0, k1, c, d);
    h.write(msg);
    return h.finish();
}

// The lengths 0 to 9 and 15 cover an empty message, tails shorter than one 8-byte word, exactly
// one word (n = 8) and a word plus a 7-byte tail.
TEST(SipHash, TwoFourMatchesReferenceVectors) {
    // Key 00 01 .. 0f; message 00 01 .. (n - 1).
    const uint64_t k0 = 0x0706050403020100ULL, k1 = 0x0f0e0d0c0b0a0908ULL;
    const std::vector<std::pair<size_t, uint64_t>> vectors = {
        {0, 0x726fdb47dd0e0e31ULL}, {1, 0x74f839c593dc67fdULL}, {2, 0x0d6c8009d9a94f5aULL},  {3, 0x85676696d7fb7e2dULL},
        {4, 0xcf2794e0277187b7ULL}, {5, 0x18765564cd99a68dULL}, {6, 0xcbc9466e58fee3ceULL},  {7, 0xab0200f58b01d137ULL},
        {8, 0x93f5f5799a932462ULL}, {9, 0x9e0082df0ba9e4b0ULL}, {15, 0xa129ca6149be45e5ULL},
    };
    // Each mismatch is labelled with its message length, so a failure points at the tail size that
    // broke.
    for (const auto& [n, want] : vectors) EXPECT_EQ(siphash(k0, k1, 2, 4, bytes_0_to(n)), want) << "length " << n;
}

// The same expected values must come from siphash13 and from the general hasher with zero keys and
// 1 and 3 rounds, tying the convenience function to the configurable one. The last message ends in
// a byte above 0x7f, where sign-extending a char while packing bytes into a word would change the
// result.
TEST(SipHash, OneThreeMatchesPythonBytesHash) {
    const std::vector<std::pair<std::string, uint64_t>> vectors = {
        {std::string(1, '\0'), 0x68a914128e01e473ULL},
        {"a", 0x407448d2b89b1813ULL},
        {"abc", 0xc03bc3a0042630f2ULL},
        {bytes_0_to(7), 0x2f098ab0c751325aULL},
        {bytes_0_to(8), 0xead411e67ebe2eeaULL},
        {bytes_0_to(15), 0xf30eb725bb91c9eaULL},
        {bytes_0_to(16), 0x8972188433a5c5b7ULL},
        {bytes_0_to(64), 0x75e05fd5bbc870c6ULL},
        {"success\xff", 0x9dad4278f0704202ULL},
    };
    for (const auto& [msg, want] : vectors) {
        EXPECT_EQ(stress::siphash::siphash13(msg), want) << "length " << msg.size();
        EXPECT_EQ(siphash(0, 0, 1, 3, msg), want);
    }
}

// Cuts at 0, 1, 7, 8, 9 and 63 give empty writes, writes ending inside a word, exactly on a word
// boundary and one byte past it. Tail bytes buffered by the first write must therefore carry into
// the second.
TEST(SipHash, PiecewiseWritesEqualOneWrite) {
    const std::string msg = bytes_0_to(64);
    for (size_t cut : {0, 1, 7, 8, 9, 63}) {
        stress::siphash::SipHasher h(0, 0, 1, 3);
        h.write(msg.substr(0, cut));
        h.write(msg.substr(cut));
        EXPECT_EQ(h.finish(), stress::siphash::siphash13(msg)) << "cut " << cut;
    }
    // write_u64_le of 0x0706050403020100 emits the bytes 00 to 07 in little-endian order, so it
    // must match hashing bytes_0_to(8).
    stress::siphash::SipHasher h(0, 0, 1, 3);
    h.write_u64_le(0x0706050403020100ULL);
    EXPECT_EQ(h.finish(), stress::siphash::siphash13(bytes_0_to(8)));
}

// ---------------------------------------------------------------------------------------------
// Trace hash

OperationTraceItem copy_item(uint64_t index, std::optional<std::string> parent = std::nullopt) {
    // Copy of screen "21001" with an optional parent and no target screen, expected to succeed,
    // with a recorded outcome of "success".
    return {index, StressOperation::Copy{"screen", "21001", std::move(parent), std::nullopt},
            ExpectedOutcome::success(), "success"};
}

// InputMask with the overwrite flag set, expecting an error that contains a substring. The
// recorded outcome is the full error text behind the "error:" prefix.
OperationTraceItem mask_item(uint64_t index) {
    return {index, StressOperation::InputMask{"21002", "21005", true},
            ExpectedOutcome::error_contains("already has an input mask"),
            "error:Validation failed: Target slice already has an input mask. Confirm overwrite and retry."};
}

// The fixed 16-hex-digit value locks the exact byte layout, so reordering fields or changing any
// encoding fails this test.
TEST(TraceHash, MatchesIndependentlyComputedValue) {
    // Python over the same byte stream: u64 index, u64 variant, 0xff-ended texts, optionals as
    // u64 0 or u64 1 + text, the overwrite byte, u64 expectation (+ text), outcome text.
    EXPECT_EQ(stress::checks::trace_hash({copy_item(0), mask_item(3)}), "fc62a92a12e8310a");
}

// An empty trace feeds no bytes, so the result must be siphash13 of the empty string printed as 16
// zero-padded lowercase hex digits.
TEST(TraceHash, EmptyTraceIsHashOfEmptyMessage) {
    // Sixteen hex digits plus the terminating null.
    char want[17];
    std::snprintf(want, sizeof want, "%016llx", static_cast<unsigned long long>(stress::siphash::siphash13("")));
    EXPECT_EQ(stress::checks::trace_hash({}), want);
    // The zero padding keeps the length at 16 even when the top digits of the hash are zero.
    EXPECT_EQ(stress::checks::trace_hash({}).size(), 16u);
}

// Each variant differs from base in one edit, and every variant must hash differently from base.
// This shows that each field, and the position of items, feeds the hash.
TEST(TraceHash, EveryFieldAndTheOrderCount) {
    const std::vector<OperationTraceItem> base = {copy_item(0), mask_item(3)};
    const std::string h = stress::checks::trace_hash(base);

    std::vector<std::pair<const char*, std::vector<OperationTraceItem>>> variants;
    // Copies base before applying the change, so base stays intact and every variant carries
    // exactly one edit.
    auto edit = [&](const char* what, auto change) {
        auto t = base;
        change(t);
        variants.emplace_back(what, std::move(t));
    };
    edit("index", [](auto& t) { t[0].index = 1; });
    // std::get<0> selects the Copy alternative of the operation variant and std::get<1> the
    // InputMask one; t[0] holds the copy and t[1] the mask item, matching those indices.
    edit("source kind", [](auto& t) { std::get<0>(t[0].operation.value).source_kind = "slice"; });
    edit("source id", [](auto& t) { std::get<0>(t[0].operation.value).source_unique_id = "21002"; });
    // An empty parent string must hash differently from the absent parent of base.
    edit("empty parent", [](auto& t) { std::get<0>(t[0].operation.value).source_parent_unique_id = ""; });
    edit("target screen", [](auto& t) { std::get<0>(t[0].operation.value).target_screen_unique_id = "1"; });
    edit("mask source", [](auto& t) { std::get<1>(t[1].operation.value).source_slice_unique_id = "x"; });
    edit("mask target", [](auto& t) { std::get<1>(t[1].operation.value).target_slice_unique_id = "x"; });
    edit("overwrite", [](auto& t) { std::get<1>(t[1].operation.value).allow_overwrite = false; });
    edit("expected any", [](auto& t) { t[0].expected = ExpectedOutcome::any(); });
    edit("expected text", [](auto& t) { t[1].expected.text = "already has"; });
    edit("outcome", [](auto& t) { t[0].outcome = "error:x"; });
    // Swapping keeps both items and their index values but changes their positions in the stream.
    edit("order", [](auto& t) { std::swap(t[0], t[1]); });
    // A text boundary moved: "screen" + "21001" against "screen2" + "1001".
    edit("boundary", [](auto& t) {
        auto& c = std::get<0>(t[0].operation.value);
        c.source_kind = "screen2";
        c.source_unique_id = "1001";
    });
    for (const auto& [what, t] : variants) EXPECT_NE(stress::checks::trace_hash(t), h) << what;

    // Absent and empty parent differ (8 zero bytes against u64 1 and 0xff).
    EXPECT_NE(stress::checks::trace_hash({copy_item(0, std::nullopt)}),
              stress::checks::trace_hash({copy_item(0, std::string())}));
}

// ---------------------------------------------------------------------------------------------
// Duplicate values

TEST(DuplicateAttrValues, CountsEveryElementAtAnyDepth) {
    // uniqueId 1 appears on R and b and 3 on d, f and g. 2 appears once, because " 2" keeps its
    // space and UniqueId differs in case, so neither counts as another 2. idHash appears once, so
    // it has no duplicates.
    const XmlElement doc = read(R"(<R uniqueId="1"><a uniqueId="2"><b uniqueId="1"/><c uniqueId=" 2"/></a>
        <d uniqueId="3"/><e><f uniqueId="3" idHash="1"/><g uniqueId="3"/></e><h UniqueId="2"/></R>)");
    EXPECT_EQ(stress::checks::duplicate_attr_values(doc, "uniqueId"), (std::set<std::string>{"1", "3"}));
    EXPECT_TRUE(stress::checks::duplicate_attr_values(doc, "idHash").empty());
}

// before already duplicates 7 and has 12 once. A third 7 is not fresh, and 12 vanishing is not an
// error. 12 appearing twice is fresh.
TEST(FreshDuplicates, OnlyValuesNewlyDuplicatedAreReported) {
    const XmlElement before = read(R"(<R><a uniqueId="7"/><b uniqueId="7"/><c uniqueId="12"/></R>)");
    const XmlElement more_of_old = read(R"(<R><a uniqueId="7"/><b uniqueId="7"/><c uniqueId="7"/></R>)");
    EXPECT_TRUE(stress::checks::ensure_no_fresh_duplicate_attrs(before, more_of_old, "uniqueId"));

    const XmlElement fresh =
        read(R"(<R><a uniqueId="7"/><b uniqueId="7"/><c uniqueId="7"/><d uniqueId="12"/><e uniqueId="12"/></R>)");
    auto r = stress::checks::ensure_no_fresh_duplicate_attrs(before, fresh, "uniqueId");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "New duplicate uniqueId values introduced: 12");

    // before has no idHash at all, so both 5 and 6 are new duplicates; they are listed ascending
    // and comma-separated.
    const XmlElement two = read(R"(<R><a idHash="5"/><b idHash="5"/><c idHash="6"/><d idHash="6"/></R>)");
    auto r2 = stress::checks::ensure_no_fresh_duplicate_attrs(before, two, "idHash");
    ASSERT_FALSE(r2);
    EXPECT_EQ(r2.error().message(), "New duplicate idHash values introduced: 5, 6");
}

// ---------------------------------------------------------------------------------------------
// Required structure

TEST(RequiredStructure, ReportsTheFirstMissingPiece) {
    // An empty expectation means the check passes. Anything under screens is accepted, so any
    // element child will do. The case with two ScreenSetup elements still reports missing screens,
    // because each lookup takes only the first matching child. The same holds for the empty first
    // screens, and a comment or text alone is not an element child.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"<XmlState><ScreenSetup><screens><Screen/></screens></ScreenSetup></XmlState>", ""},
        {"<XmlState><ScreenSetup><screens><Anything/></screens></ScreenSetup></XmlState>", ""},
        {"<Setup><ScreenSetup><screens><Screen/></screens></ScreenSetup></Setup>",
         "Root node is 'Setup' instead of 'XmlState'."},
        {"<XmlState><screens><Screen/></screens></XmlState>", "Missing /XmlState/ScreenSetup"},
        {"<XmlState><ScreenSetup/><ScreenSetup><screens><Screen/></screens></ScreenSetup></XmlState>",
         "Missing /XmlState/ScreenSetup/screens"},
        {"<XmlState><ScreenSetup><screens><!-- none --> text </screens></ScreenSetup></XmlState>",
         "/XmlState/ScreenSetup/screens has no screen children."},
        {"<XmlState><ScreenSetup><screens/><screens><Screen/></screens></ScreenSetup></XmlState>",
         "/XmlState/ScreenSetup/screens has no screen children."},
    };
    for (const auto& [xml, want] : cases) {
        auto r = stress::checks::ensure_required_structure(read(xml));
        // Success maps to an empty string, so one comparison covers both passing and failing
        // cases.
        EXPECT_EQ(r ? std::string() : r.error().message(), want) << xml;
    }
}

// The tree is written, reparsed, structure-checked and validated. Warnings come back as the
// success value, while structure or write failures become errors.
TEST(Roundtrip, ReturnsValidationWarningsOfTheReparsedTree) {
    auto ok = stress::checks::roundtrip_parse_and_validate(read(kDoc));
    ASSERT_TRUE(ok);
    EXPECT_TRUE(ok->empty());

    auto warned = stress::checks::roundtrip_parse_and_validate(
        read(R"(<XmlState><ScreenSetup><screens><Screen uniqueId="1"/></screens></ScreenSetup></XmlState>)"));
    ASSERT_TRUE(warned);
    EXPECT_EQ(*warned, std::vector<std::string>{"Screen missing name attribute."});

    auto bad = stress::checks::roundtrip_parse_and_validate(read("<XmlState><ScreenSetup/></XmlState>"));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(), "Missing /XmlState/ScreenSetup/screens");

    XmlElement unwritable = read(kDoc);
    // An element with an empty name cannot be written, so the failure comes from the writer rather
    // than from validation.
    unwritable.children.emplace_back(XmlElement(""));
    auto w = stress::checks::roundtrip_parse_and_validate(unwritable);
    ASSERT_FALSE(w);
    // rfind with position 0 is a starts-with test for the error prefix.
    EXPECT_EQ(w.error().message().rfind("XML write error: ", 0), 0u) << w.error().message();
}

// ---------------------------------------------------------------------------------------------
// Step executor against the real engine

StressOperation copy_op(std::string kind, std::string id, std::optional<std::string> parent = std::nullopt,
                        std::optional<std::string> target_screen = std::nullopt) {
    return StressOperation::Copy{std::move(kind), std::move(id), std::move(parent), std::move(target_screen)};
}

// what labels the case, outcome is the exact expected outcome string, and target_changes says
// whether the target tree must differ from the source after the step.
struct ExecCase {
    const char* what;
    StressOperation op;
    std::string outcome;
    bool target_changes;
};

// Each case gets a fresh target equal to the source. A failure must leave it unchanged, and a
// success must change it. Slice 101 already has a mask, so overwrite false refuses it. Slice 101
// is 100 x 100 and slice 102 is 400 x 100, ratios 1 and 4, so pasting between them is blocked.
// Only lowercase kinds are accepted.
TEST(ExecuteWithInvariants, OutcomeForms) {
    const std::vector<ExecCase> cases = {
        {"screen copy", copy_op("screen", "100"), "success", true},
        {"slice copy", copy_op("slice", "101", "100", "100"), "success", true},
        {"mask copy", copy_op("mask", "103", "100", "100"), "success", true},
        {"capital kind", copy_op("Slice", "101", "100", "100"),
         "error:Validation failed: Unsupported source kind 'Slice' in replay", false},
        {"dmx kind", copy_op("dmxScreen", "100"),
         "error:Validation failed: Unsupported source kind 'dmxScreen' in replay", false},
        {"empty kind", copy_op("", "100"), "error:Validation failed: Unsupported source kind '' in replay", false},
        {"slice without parent", copy_op("slice", "101", std::nullopt, "100"),
         "error:Validation failed: Slice/Mask copy requires parentUniqueId", false},
        {"missing screen", copy_op("screen", "999"), "error:Source node not found", false},
        {"onto masked slice", StressOperation::InputMask{"101", "101", false},
         "error:Validation failed: Target slice already has an input mask. Confirm overwrite and retry.", false},
        {"aspect mismatch", StressOperation::InputMask{"101", "102", true},
         "error:Validation failed: Input mask paste blocked: source and target slice aspect ratios are too different",
         false},
        {"mask overwrite", StressOperation::InputMask{"101", "101", true}, "success", true},
    };
    const XmlElement source = read(kDoc);
    for (const auto& c : cases) {
        XmlElement target = read(kDoc);
        const std::string outcome = execute_with_invariants(source, target, c.op);
        // The aspect refusal carries the two ratios after the fixed text.
        if (std::string(c.what) == "aspect mismatch") {
            // The aspect refusal appends the ratios after the fixed text, so only its prefix is
            // compared.
            EXPECT_EQ(outcome.rfind(c.outcome, 0), 0u) << c.what << ": " << outcome;
        } else {
            EXPECT_EQ(outcome, c.outcome) << c.what;
        }
        if (c.target_changes) {
            EXPECT_NE(target, source) << c.what;
        } else {
            EXPECT_EQ(target, source) << c.what;
        }
    }
}

// A validation warning must not turn a successful step into a failure, yet a round trip of the
// resulting tree still reports it.
TEST(ExecuteWithInvariants, ValidationWarningsDoNotFailAStep) {
    // The copied screen has no name attribute, which validation reports.
    const XmlElement source = read(R"(<XmlState><ScreenSetup><screens>
        <Screen uniqueId="5"><layers/></Screen></screens></ScreenSetup></XmlState>)");
    XmlElement target = read(kDoc);
    EXPECT_EQ(execute_with_invariants(source, target, copy_op("screen", "5")), "success");
    auto warnings = stress::checks::roundtrip_parse_and_validate(target);
    ASSERT_TRUE(warnings);
    EXPECT_FALSE(warnings->empty());
}

// ---------------------------------------------------------------------------------------------
// Step executor with faulty engine calls

Result<CopyResult> no_mask_call(const XmlElement&, XmlElement&, const std::string&, const std::string&, bool) {
    return AppError::unsupported_copy();
}

stress::replay::EngineCalls with_copy(Result<CopyResult> (*copy)(const XmlElement&, XmlElement&,
                                                                 const merge::CopyRequest&)) {
    return {copy, &no_mask_call};
}

// Runs a copy of screen 100 between fresh copies of kDoc through the injected copy call.
// target_out, when given, receives the target after the step, so a test can inspect partial edits.
std::string run_faulty(Result<CopyResult> (*copy)(const XmlElement&, XmlElement&, const merge::CopyRequest&),
                       XmlElement* target_out = nullptr) {
    const XmlElement source = read(kDoc);
    XmlElement target = read(kDoc);
    std::string outcome = execute_with_invariants(source, target, copy_op("screen", "100"), with_copy(copy));
    if (target_out) *target_out = std::move(target);
    return outcome;
}

// Follows the first match at each level, which reaches slice 101 in kDoc. It dereferences each
// lookup unchecked, so the whole path must exist.
XmlElement& first_slice(XmlElement& root) {
    return *xml_utils::child(
        *xml_utils::child(
            *xml_utils::child(*xml_utils::child(*xml_utils::child(root, "ScreenSetup"), "screens"), "Screen"),
            "layers"),
        "Slice");
}

// A thrown std::exception becomes "panic:" plus what(); a thrown int has no text, so it becomes
// "panic:unknown".
TEST(ExecuteWithInvariants, EngineFaultsBecomePanics) {
    EXPECT_EQ(run_faulty([](const XmlElement&, XmlElement&, const merge::CopyRequest&) -> Result<CopyResult> {
                  throw std::out_of_range("index 7 out of range for length 3");
              }),
              "panic:index 7 out of range for length 3");
    EXPECT_EQ(
        run_faulty([](const XmlElement&, XmlElement&, const merge::CopyRequest&) -> Result<CopyResult> { throw 42; }),
        "panic:unknown");

    // A half-done change stays: nothing is rolled back and no invariant runs.
    XmlElement target;
    EXPECT_EQ(run_faulty(
                  [](const XmlElement&, XmlElement& t, const merge::CopyRequest&) -> Result<CopyResult> {
                      // This duplicates the screen's uniqueId 100, which would break an invariant,
                      // but the throw means no invariant runs and the edit stays.
                      first_slice(t).set_attr("uniqueId", "100");
                      throw std::runtime_error("half way");
                  },
                  &target),
              "panic:half way");
    EXPECT_EQ(*first_slice(target).attr("uniqueId"), "100");
}

// Thrown texts, static or owned, are the panic's message; anything else is unknown.
TEST(ExecuteWithInvariants, TextPayloadsBecomeTheirMessage) {
    using Call = Result<CopyResult> (*)(const XmlElement&, XmlElement&, const merge::CopyRequest&);
    // Static storage lets a captureless lambda, which must convert to a plain function pointer,
    // refer to this array, and the thrown pointer stays valid after the lambda exits.
    static char mutable_text[] = "not const";
    const struct {
        Call call;
        std::string outcome;
    } cases[] = {
        {[](const XmlElement&, XmlElement&, const merge::CopyRequest&) -> Result<CopyResult> { throw "static text"; },
         "panic:static text"},
        {[](const XmlElement&, XmlElement&, const merge::CopyRequest&) -> Result<CopyResult> {
             throw std::string("owned ") + std::to_string(7);
         },
         "panic:owned 7"},
        {[](const XmlElement&, XmlElement&, const merge::CopyRequest&) -> Result<CopyResult> {
             // A mutable char pointer is a different catch type from a const one, yet it also
             // yields its text.
             throw static_cast<char*>(mutable_text);
         },
         "panic:not const"},
        {[](const XmlElement&, XmlElement&, const merge::CopyRequest&) -> Result<CopyResult> { throw std::string(); },
         "panic:"},
        {[](const XmlElement&, XmlElement&, const merge::CopyRequest&) -> Result<CopyResult> {
             // A null text pointer carries no message, so it becomes unknown rather than an empty
             // message.
             throw static_cast<const char*>(nullptr);
         },
         "panic:unknown"},
    };
    for (const auto& c : cases) EXPECT_EQ(run_faulty(c.call), c.outcome);
}

// Checks run in a fixed order: uniqueId duplicates, idHash duplicates, root and structure, then
// the write and reparse. Only the first failure is reported.
TEST(ExecuteWithInvariants, BrokenInvariantsAreReportedFirstOnly) {
    EXPECT_EQ(run_faulty([](const XmlElement&, XmlElement& t, const merge::CopyRequest&) -> Result<CopyResult> {
                  first_slice(t).set_attr("uniqueId", "100");
                  return CopyResult{};
              }),
              "invariant:New duplicate uniqueId values introduced: 100");
    // Both kinds duplicated: only the uniqueId check speaks.
    EXPECT_EQ(run_faulty([](const XmlElement&, XmlElement& t, const merge::CopyRequest&) -> Result<CopyResult> {
                  first_slice(t).set_attr("uniqueId", "100");
                  // Setting idHash to 9100 duplicates the screen's idHash, but the uniqueId
                  // duplicate is found first.
                  first_slice(t).set_attr("idHash", "9100");
                  return CopyResult{};
              }),
              "invariant:New duplicate uniqueId values introduced: 100");
    EXPECT_EQ(run_faulty([](const XmlElement&, XmlElement& t, const merge::CopyRequest&) -> Result<CopyResult> {
                  first_slice(t).set_attr("idHash", "9100");
                  return CopyResult{};
              }),
              "invariant:New duplicate idHash values introduced: 9100");
    EXPECT_EQ(run_faulty([](const XmlElement&, XmlElement& t, const merge::CopyRequest&) -> Result<CopyResult> {
                  // Renaming the root adds no duplicates, so the structure check is the first to
                  // fail.
                  t.name = "Setup";
                  return CopyResult{};
              }),
              "invariant:Root node is 'Setup' instead of 'XmlState'.");
    EXPECT_EQ(run_faulty([](const XmlElement&, XmlElement& t, const merge::CopyRequest&) -> Result<CopyResult> {
                  // The structure is still intact, so only writing the tree fails.
                  t.children.emplace_back(XmlElement(""));
                  return CopyResult{};
              }),
              "invariant:XML write error: emitter error: element without a name");
    // An engine error ends the step before any invariant, even with the tree broken.
    EXPECT_EQ(run_faulty([](const XmlElement&, XmlElement& t, const merge::CopyRequest&) -> Result<CopyResult> {
                  // A returned engine error becomes "error:" plus its message, and no invariant
                  // runs even though the root was renamed.
                  t.name = "Setup";
                  return AppError::missing_target_screen();
              }),
              "error:Target screen not found");
}

}  // namespace
