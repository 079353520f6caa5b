/*
 * Unit tests for stress runner planning: the roll table in kind_for_roll, the slice survey made by
 * collect_slices, whole-tree screen id collection, and plan_kind and plan_step for each PlanKind.
 * A planner reads a source and a target document and returns an optional PlannedStep holding a
 * Copy or InputMask operation and its expected outcome. Draw counts and order are checked by
 * replaying the expected calls on a second ChaCha12Rng with the same seed and comparing states.
 * Plans with no candidate come back empty, and planning leaves both documents unchanged.
 */
#include "stress/runner/planning.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "xml/xml_utils.h"

using stress::artifacts::ExpectedOutcome;
using stress::artifacts::StressOperation;
using stress::rng::ChaCha12Rng;
using stress::runner::collect_screen_ids_rec;
using stress::runner::collect_slices;
using stress::runner::plan_kind;
using stress::runner::PlanKind;
using stress::runner::PlannedStep;
using stress::runner::SliceInfo;

namespace {

// A parse failure is recorded without stopping the test, and a placeholder named read-failed is
// returned.
XmlElement read(const std::string& text) {
    auto r = xml_utils::parse_xml_string(text);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().text);
    return r ? std::move(r).value() : XmlElement("read-failed");
}

// A document whose only screen holds the given layers.
XmlElement doc_with_layers(const std::string& layers, const std::string& screen_attrs = R"(uniqueId="1")") {
    // The default attributes give the screen uniqueId 1; passing others, such as only a name,
    // yields a screen without an id.
    return read("<XmlState><ScreenSetup><screens><Screen " + screen_attrs + "><layers>" + layers +
                "</layers></Screen></screens></ScreenSetup></XmlState>");
}

// Four corners (0,0), (w,0), (w,h) and (0,h). std::to_string writes six decimals, so 200 appears
// as 200.000000, which the strict parser still reads.
std::string rect(double w, double h) {
    auto n = [](double v) { return std::to_string(v); };
    return "<InputRect><v x=\"0\" y=\"0\"/><v x=\"" + n(w) + "\" y=\"0\"/><v x=\"" + n(w) + "\" y=\"" + n(h) +
           "\"/><v x=\"0\" y=\"" + n(h) + "\"/></InputRect>";
}

// A masked slice also gets a SliceMask holding one Rect with a single point.
std::string slice(const std::string& id, double w, double h, bool masked) {
    return "<Slice uniqueId=\"" + id + "\">" + rect(w, h) +
           (masked ? "<SliceMask><Rect><v x=\"1\" y=\"1\"/></Rect></SliceMask>" : "") + "</Slice>";
}

// A screen list with no screens, so every survey on it comes back empty.
const XmlElement kEmpty = read("<XmlState><ScreenSetup><screens/></ScreenSetup></XmlState>");

// Rolls 0 to 99 split into bands of 25, 25, 15, 17, 10 and 8 values. Each band is checked at both
// ends, so an off-by-one at any boundary fails.
TEST(PlanKind, RollTable) {
    const std::vector<std::pair<uint64_t, PlanKind>> cases = {
        {0, PlanKind::ScreenCopy},        {24, PlanKind::ScreenCopy},       {25, PlanKind::SliceCopy},
        {49, PlanKind::SliceCopy},        {50, PlanKind::MaskCopy},         {64, PlanKind::MaskCopy},
        {65, PlanKind::GenericInputMask}, {81, PlanKind::GenericInputMask}, {82, PlanKind::MaskedTarget},
        {91, PlanKind::MaskedTarget},     {92, PlanKind::AspectMismatch},   {99, PlanKind::AspectMismatch},
    };
    for (const auto& [roll, kind] : cases) EXPECT_EQ(stress::runner::kind_for_roll(roll), kind) << roll;
}

// ---------------------------------------------------------------------------------------------
// Surveys

TEST(CollectSlices, AspectRatioCases) {
    // The ratio is the width over the height of the extent of the readable v points, with non-v
    // children ignored; points (5,5) and (55,30) give 50 over 25, which is 2. One point, an
    // unreadable or missing coordinate, a leading space, zero height, a width as small as
    // 0.0000005 or no InputRect gives no ratio.
    const std::vector<std::pair<std::string, std::optional<double>>> cases = {
        {rect(200, 100), 2.0},
        {R"(<InputRect><v x="5" y="5"/><v x="5.5e1" y="30"/></InputRect>)", 50.0 / 25.0},
        {R"(<InputRect><v x="0" y="0"/><Other x="zz"/><v x="10" y="40"/></InputRect>)", 0.25},
        {R"(<InputRect><v x="0" y="0"/></InputRect>)", std::nullopt},
        {R"(<InputRect><v x="0" y="0"/><v x="abc" y="40"/></InputRect>)", std::nullopt},
        {R"(<InputRect><v x="0" y="0"/><v x="10"/></InputRect>)", std::nullopt},
        {R"(<InputRect><v x="0" y="0"/><v x=" 10" y="40"/></InputRect>)", std::nullopt},
        {rect(100, 0), std::nullopt},
        {R"(<InputRect><v x="0" y="0"/><v x="0.0000005" y="40"/></InputRect>)", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [input_rect, want] : cases) {
        auto slices = collect_slices(doc_with_layers("<Slice uniqueId=\"s\">" + input_rect + "</Slice>"));
        ASSERT_EQ(slices.size(), 1u) << input_rect;
        EXPECT_EQ(slices[0].aspect_ratio, want) << input_rect;
    }
}

// Only Screen elements in the first ScreenSetup's screens list are surveyed, and only through
// their first layers child. DmxScreen, slices outside layers, a later ScreenSetup, a Slice without
// a uniqueId and Mask elements are skipped. A slice is masked only with a direct SliceMask child,
// so b is not. A Screen without a uniqueId still contributes its slices.
TEST(CollectSlices, WalksOnlyTheScreenListsLayers) {
    const XmlElement doc = read(R"(<XmlState>
      <ScreenSetup><screens>
        <Screen><layers>
          <Slice uniqueId="a"><SliceMask/></Slice>
          <Slice/>
          <Mask uniqueId="m"/>
          <Slice uniqueId="b"><other><SliceMask/></other></Slice>
        </layers></Screen>
        <DmxScreen uniqueId="d"><layers><Slice uniqueId="dmx"/></layers></DmxScreen>
        <Screen uniqueId="2"><layers/><layers><Slice uniqueId="second-layers"/></layers>
          <Slice uniqueId="outside-layers"/></Screen>
        <Screen uniqueId="3"><layers><Slice uniqueId="c"/></layers></Screen>
      </screens></ScreenSetup>
      <ScreenSetup><screens><Screen uniqueId="4"><layers><Slice uniqueId="late"/></layers></Screen></screens></ScreenSetup>
    </XmlState>)");
    const std::vector<SliceInfo> want = {
        {std::nullopt, "a", true}, {std::nullopt, "b", false}, {std::nullopt, "c", false}};
    EXPECT_EQ(collect_slices(doc), want);
    // Without a ScreenSetup the survey finds nothing.
    EXPECT_TRUE(collect_slices(read("<XmlState><screens/></XmlState>")).empty());
}

// Ids are appended after what the vector already holds, in pre-order from the root and including
// nested screens. Tags match case-sensitively, so screen and DmxScreen are skipped, as is a Screen
// without a uniqueId.
TEST(CollectScreenIds, WholeTreePreOrder) {
    const XmlElement doc = read(R"(<Screen uniqueId="r"><a><Screen uniqueId="1"><Screen uniqueId="2"/></Screen>
        <Screen/><screen uniqueId="x"/><DmxScreen uniqueId="d"/></a><Screen uniqueId="3"/></Screen>)");
    std::vector<std::string> ids{"kept"};
    collect_screen_ids_rec(doc, ids);
    EXPECT_EQ(ids, (std::vector<std::string>{"kept", "r", "1", "2", "3"}));
}

// ---------------------------------------------------------------------------------------------
// Plans and their draws. A reference generator makes the draws the plan should have made; equal
// states mean the same draws in the same order.

struct DrawCase {
    const char* what;
    PlanKind kind;
    XmlElement source;
    XmlElement target;
    std::optional<PlannedStep> want;
    // Replays on the reference generator the draws the plan is expected to make; no_draw replays
    // none.
    void (*draws)(ChaCha12Rng&);
};

void no_draw(ChaCha12Rng&) {}

// In each case the plan finds nothing, or only what is wanted, and the draws made before it gives
// up must match exactly. For example, a slice copy picks a source slice with one draw and then
// finds no target screen.
TEST(Planning, KindsWithoutCandidates) {
    const XmlElement unmasked = doc_with_layers(slice("s1", 100, 100, false) + "<Mask uniqueId=\"m1\"/>");
    const XmlElement masked = doc_with_layers(slice("s1", 100, 100, true));
    const XmlElement no_screen_ids = doc_with_layers(slice("s2", 100, 100, true), "name=\"anonymous\"");
    std::vector<DrawCase> cases;
    for (PlanKind k : {PlanKind::ScreenCopy, PlanKind::SliceCopy, PlanKind::MaskCopy, PlanKind::GenericInputMask,
                       PlanKind::MaskedTarget, PlanKind::AspectMismatch})
        cases.push_back({"empty document", k, kEmpty, kEmpty, std::nullopt, &no_draw});
    for (PlanKind k : {PlanKind::GenericInputMask, PlanKind::MaskedTarget, PlanKind::AspectMismatch})
        cases.push_back({"no masked source slice", k, unmasked, masked, std::nullopt, &no_draw});
    cases.push_back({"slice copy without target screen", PlanKind::SliceCopy, unmasked, kEmpty, std::nullopt,
                     [](ChaCha12Rng& r) { r.choose_index(1); }});
    cases.push_back({"generic without target slice", PlanKind::GenericInputMask, masked, kEmpty, std::nullopt,
                     [](ChaCha12Rng& r) { r.choose_index(1); }});
    // A Screen without uniqueId still gives its slices to the survey, but no copy references.
    cases.push_back(
        {"slice copy from unnamed screen", PlanKind::SliceCopy, no_screen_ids, masked, std::nullopt, &no_draw});
    cases.push_back({"generic from unnamed screen", PlanKind::GenericInputMask, no_screen_ids, masked,
                     PlannedStep{StressOperation::InputMask{"s2", "s1", true}, ExpectedOutcome::any()},
                     [](ChaCha12Rng& r) {
                         r.choose_index(1);
                         r.choose_index(1);
                         r.bernoulli(0.55);
                     }});

    for (auto& c : cases) {
        ChaCha12Rng rng(99), ref(99);
        auto plan = plan_kind(c.kind, c.source, c.target, rng);
        c.draws(ref);
        if (c.want && plan) {
            // The coin is the generator's; take its value from the reference.
            auto& m = std::get<StressOperation::InputMask>(c.want->operation.value);
            // A fresh generator at seed 99 repeats the two picks, so its next coin is the one the
            // plan drew.
            ChaCha12Rng probe(99);
            probe.choose_index(1);
            probe.choose_index(1);
            m.allow_overwrite = probe.bernoulli(0.55);
        }
        EXPECT_EQ(plan, c.want) << c.what << " kind " << static_cast<int>(c.kind);
        EXPECT_TRUE(rng == ref) << c.what << " kind " << static_cast<int>(c.kind);
    }
}

// plan_step always draws its roll from 0 to 99 first, even when the chosen kind then finds
// nothing.
TEST(Planning, SkippedStepStillRolls) {
    ChaCha12Rng rng(5), ref(5);
    EXPECT_FALSE(stress::runner::plan_step(kEmpty, kEmpty, rng));
    ref.uniform_u64(0, 99);
    EXPECT_TRUE(rng == ref);
}

TEST(Planning, CopyPlansNameTheirNodes) {
    const XmlElement source = read(R"(<XmlState>
      <Screen uniqueId="stray"/>
      <ScreenSetup><screens>
        <Screen uniqueId="1"><layers><Slice uniqueId="s"/><Mask uniqueId="m"/><Mask/></layers></Screen>
      </screens></ScreenSetup></XmlState>)");
    const XmlElement target = read(R"(<XmlState><ScreenSetup><screens><Screen uniqueId="t"/></screens>
      </ScreenSetup></XmlState>)");

    // Screen candidates come from the whole tree, so a screen outside the screen list is one.
    std::vector<std::string> screens;
    for (uint64_t seed = 0; seed < 16; ++seed) {
        ChaCha12Rng rng(seed);
        auto plan = plan_kind(PlanKind::ScreenCopy, source, target, rng);
        ASSERT_TRUE(plan);
        EXPECT_EQ(plan->expected, ExpectedOutcome::success());
        const auto& copy = std::get<StressOperation::Copy>(plan->operation.value);
        EXPECT_EQ(copy.source_kind, "screen");
        // Screen copies name only the source screen, with no parent or target screen, and expect
        // success.
        EXPECT_FALSE(copy.source_parent_unique_id);
        EXPECT_FALSE(copy.target_screen_unique_id);
        screens.push_back(copy.source_unique_id);
    }
    // Over 16 seeds both the stray screen and screen 1 must be picked at least once.
    EXPECT_NE(std::find(screens.begin(), screens.end(), "stray"), screens.end());
    EXPECT_NE(std::find(screens.begin(), screens.end(), "1"), screens.end());

    // Slice and mask copies name the source layer, its parent screen 1 and the target screen t.
    // The Mask without a uniqueId is no candidate, so m is the only mask.
    ChaCha12Rng rng(1);
    EXPECT_EQ(plan_kind(PlanKind::SliceCopy, source, target, rng),
              (PlannedStep{StressOperation::Copy{"slice", "s", "1", "t"}, ExpectedOutcome::success()}));
    EXPECT_EQ(plan_kind(PlanKind::MaskCopy, source, target, rng),
              (PlannedStep{StressOperation::Copy{"mask", "m", "1", "t"}, ExpectedOutcome::success()}));
}

// A masked source onto a masked target plans an input mask with allow_overwrite false and expects
// the existing-mask error. The unmasked target slice, plain, is passed over.
TEST(Planning, MaskedTargetAndItsFallback) {
    const XmlElement source = doc_with_layers(slice("src", 100, 100, true));
    const XmlElement masked_target = doc_with_layers(slice("plain", 100, 100, false) + slice("dst", 100, 100, true));
    ChaCha12Rng rng(3);
    EXPECT_EQ(plan_kind(PlanKind::MaskedTarget, source, masked_target, rng),
              (PlannedStep{StressOperation::InputMask{"src", "dst", false},
                           ExpectedOutcome::error_contains("already has an input mask")}));

    // No masked target slice: the source choice stays drawn, then the generic plan draws afresh.
    const XmlElement plain_target = doc_with_layers(slice("plain", 100, 100, false));
    ChaCha12Rng rng2(3), ref(3);
    auto plan = plan_kind(PlanKind::MaskedTarget, source, plain_target, rng2);
    // The masked-target source pick, then the generic source and target picks, then the 0.55 coin.
    ref.choose_index(1);
    ref.choose_index(1);
    ref.choose_index(1);
    const bool coin = ref.bernoulli(0.55);
    EXPECT_EQ(plan, (PlannedStep{StressOperation::InputMask{"src", "plain", coin}, ExpectedOutcome::any()}));
    EXPECT_TRUE(rng2 == ref);
}

// Going by these cases, the ratios must differ by a factor above a threshold between 1.35 and
// 1.36, in either direction. 2 and 0.5 qualify against 1, and so does 1.36, while 1.35 falls back
// to a generic plan expecting any outcome. A qualifying plan sets allow_overwrite true and expects
// the aspect-ratio error.
TEST(Planning, AspectMismatchNeedsRatioAboveThreshold) {
    const XmlElement target = doc_with_layers(slice("square", 100, 100, false));
    struct Case {
        double w, h;
        bool qualifies;
    };
    for (const Case& c : {Case{200, 100, true}, Case{100, 200, true}, Case{135, 100, false}, Case{136, 100, true}}) {
        const XmlElement source = doc_with_layers(slice("src", c.w, c.h, true));
        ChaCha12Rng rng(11);
        auto plan = plan_kind(PlanKind::AspectMismatch, source, target, rng);
        ASSERT_TRUE(plan);
        if (c.qualifies) {
            EXPECT_EQ(plan, (PlannedStep{StressOperation::InputMask{"src", "square", true},
                                         ExpectedOutcome::error_contains("aspect ratios are too different")}))
                << c.w << "x" << c.h;
        } else {
            EXPECT_EQ(plan->expected, ExpectedOutcome::any()) << c.w << "x" << c.h;
        }
    }
}

// Sources are tried in a random order, and each measurable one, a and c, draws its own target
// order, while b takes none. Ratios 1.0 and 1.1 against 1.0 and 1.2 never differ by more than 1.2,
// so the search fails. The generic fallback then picks among all three masked sources, b included.
TEST(Planning, AspectSearchDrawsOneTargetOrderingPerMeasurableSource) {
    // Three masked sources, the middle one without a measurable rectangle; no pair qualifies.
    const XmlElement source = doc_with_layers(
        slice("a", 100, 100, true) + "<Slice uniqueId=\"b\"><SliceMask/></Slice>" + slice("c", 110, 100, true));
    const XmlElement target = doc_with_layers(slice("t1", 100, 100, false) + slice("t2", 120, 100, false));
    ChaCha12Rng rng(21), ref(21);
    auto plan = plan_kind(PlanKind::AspectMismatch, source, target, rng);
    ref.permutation(3);
    ref.permutation(2);
    ref.permutation(2);
    // Then the generic fallback: source, target, coin.
    const size_t src = *ref.choose_index(3);
    const size_t dst = *ref.choose_index(2);
    const bool coin = ref.bernoulli(0.55);
    const char* sources[] = {"a", "b", "c"};
    const char* targets[] = {"t1", "t2"};
    EXPECT_EQ(plan,
              (PlannedStep{StressOperation::InputMask{sources[src], targets[dst], coin}, ExpectedOutcome::any()}));
    EXPECT_TRUE(rng == ref);
}

// Two generators from seed 77 give equal lists of 200 plans, and neither document changes.
TEST(Planning, PlanningLeavesDocumentsUntouchedAndRepeatsFromItsSeed) {
    const XmlElement source =
        doc_with_layers(slice("a", 100, 100, true) + slice("b", 300, 100, false) + "<Mask uniqueId=\"m\"/>");
    const XmlElement target = doc_with_layers(slice("c", 100, 100, true) + slice("d", 100, 400, true));
    const XmlElement source_copy = source, target_copy = target;
    std::vector<std::optional<PlannedStep>> first, second;
    ChaCha12Rng r1(77), r2(77);
    for (int i = 0; i < 200; ++i) first.push_back(stress::runner::plan_step(source, target, r1));
    for (int i = 0; i < 200; ++i) second.push_back(stress::runner::plan_step(source, target, r2));
    EXPECT_EQ(first, second);
    EXPECT_EQ(source, source_copy);
    EXPECT_EQ(target, target_copy);
}

}  // namespace
