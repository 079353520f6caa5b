/*
 * Unit tests for the stress mutation helpers: pre-order collection of ids, tags and rectangle
 * candidates, lookup by uniqueId and tag, Params and Param reading, strict float parsing, decimal
 * formatting, and each MutationKind applied through apply_mutation or apply_random_mutations. Most
 * mutation tests run the generator under test beside a second ChaCha12Rng with the same seed. They
 * replay on it the draws the edit should make and then compare the two states, so equality checks
 * both the count and the order of draws. Fixtures are parsed afresh or copied for each seed
 * because every edit changes the document in place.
 */
#include "stress/mutations/mutations.h"
#include "stress/mutations/tree.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <regex>

using namespace stress::mutations;
using stress::rng::ChaCha12Rng;

namespace {

// Parses fixture text. On failure it records a non-fatal gtest error with the parser's message and
// returns a placeholder element named parse-failed, so the test goes on and fails at its later
// checks instead of stopping here.
XmlElement parse(const std::string& text) {
    auto r = xml_utils::parse_xml_string(text);
    EXPECT_TRUE(r) << (r ? "" : r.error().text);
    return r ? *r : XmlElement("parse-failed");
}

// Serialized text, used to compare two edited documents as written output rather than as trees.
std::string xml(const XmlElement& e) { return *xml_utils::write_xml_string(e); }

// Finds an element by tag and uniqueId. A miss is reported as a test failure and answered with a
// function-static element named none, so callers still get a reference they can read.
const XmlElement& first(const XmlElement& root, std::string_view name, std::string_view id) {
    const XmlElement* e = find_element_by_unique_id_tag(root, id, name);
    EXPECT_NE(e, nullptr) << name << " " << id;
    static const XmlElement none("none");
    return e ? *e : none;
}

// Reads Name from the layer's Common group. The two fallback strings keep a missing Name apart
// from a missing group, so a failed comparison shows which one was absent.
std::string common_name(const XmlElement& layer) {
    const XmlElement* g = params_by_name(layer, "Common");
    return g ? find_param_value(*g, "Name").value_or("<none>") : "<no group>";
}

// Gathers pointers to the element children of e, keeping only those with the given tag unless the
// tag is empty; the pointers refer into e's own children.
std::vector<const XmlElement*> child_elements(const XmlElement& e, std::string_view name = {}) {
    std::vector<const XmlElement*> out;
    for_each_child_element(e, [&](const XmlElement& c) {
        if (name.empty() || c.name == name) out.push_back(&c);
    });
    return out;
}

// Returns NaN for a missing or unparsable attribute; since NaN fails every ordered comparison, a
// check such as the EXPECT_GE in the jitter test fails on it.
double attr_f64(const XmlElement& e, std::string_view name) { return parse_attr_f64(e, name).value_or(NAN); }

// Nothing for any edit to act on: no Screen, Slice or Mask with a uniqueId.
const char* kNoTargets = R"(<XmlState><ScreenSetup><screens>
  <Screen name="a"><Params name="Params"><Param name="Name" value="a"/></Params>
    <layers><Slice><Params name="Common"><Param name="Name" value="s"/></Params>
      <InputRect><v x="1" y="2"/><v x="3" y="4"/><v x="5" y="6"/></InputRect></Slice></layers></Screen>
</screens></ScreenSetup></XmlState>)";

// One screen S1 with one Slice L1 whose input and output rectangles both span 100 wide by 50 high.
// A comment follows inside layers, so the layer list has one element child and one non-element
// child.
const char* kOneScreenOneSlice = R"(<XmlState><ScreenSetup><screens>
  <Screen uniqueId="S1" name="Main"><Params name="Params"><Param name="Name" value="Main"/><Param name="Enabled" value="1"/></Params>
    <layers>
      <Slice uniqueId="L1" idHash="H1"><Params name="Common"><Param name="Name" value="Slice 3"/><Param name="Enabled" value="1"/></Params>
        <InputRect><v x="100" y="100"/><v x="200" y="100"/><v x="200" y="150"/><v x="100" y="150"/></InputRect>
        <OutputRect><v x="100" y="100"/><v x="200" y="100"/><v x="200" y="150"/><v x="100" y="150"/></OutputRect>
      </Slice>
      <!-- trailing comment -->
    </layers></Screen>
</screens></ScreenSetup></XmlState>)";

}  // namespace

// The collectors walk the whole tree in pre-order, starting at the root and entering unrelated
// elements such as Other. They skip elements without a uniqueId, like the bare Screen and Slice
// here.
TEST(StressMutationLists, PreOrderOverTheWholeTree) {
    const XmlElement root = parse(R"(<XmlState uniqueId="root">
      <Screen uniqueId="S1"><layers><Slice uniqueId="A"><Mask uniqueId="inner"/></Slice><Mask uniqueId="B"/><Slice/></layers></Screen>
      <Other><Screen uniqueId="S2"/><Slice uniqueId="C"/></Other><Screen/></XmlState>)");
    std::vector<std::string> screens;
    collect_ids_by_tag_rec(root, "Screen", screens);
    EXPECT_EQ(screens, (std::vector<std::string>{"S1", "S2"}));

    std::vector<TaggedId> layers;
    collect_layer_refs_rec(root, layers);
    // Layer refs take only Slice and Mask; the Mask nested inside Slice A comes right after A and
    // before its sibling B.
    EXPECT_EQ(layers, (std::vector<TaggedId>{{"Slice", "A"}, {"Mask", "inner"}, {"Mask", "B"}, {"Slice", "C"}}));

    std::vector<TaggedId> tagged;
    // With tags, Screens join the same pre-order list; the root's id is left out here.
    collect_ids_with_tags_rec(root, tagged);
    EXPECT_EQ(
        tagged,
        (std::vector<TaggedId>{
            {"Screen", "S1"}, {"Slice", "A"}, {"Mask", "inner"}, {"Mask", "B"}, {"Screen", "S2"}, {"Slice", "C"}}));

    // Eight candidates are the four id-bearing layers times InputRect and OutputRect, even though
    // no layer here has either child. So candidates follow from ids alone, two per layer in
    // pre-order.
    const auto rects = rect_candidates(root);
    ASSERT_EQ(rects.size(), 8u);
    EXPECT_EQ(rects[0], (RectRef{{"Slice", "A"}, "InputRect"}));
    EXPECT_EQ(rects[1], (RectRef{{"Slice", "A"}, "OutputRect"}));
    EXPECT_EQ(rects[2], (RectRef{{"Mask", "inner"}, "InputRect"}));
}

// Lookup checks the root itself, returns the earlier of two equal matches in pre-order, compares
// the id case-sensitively, and needs the tag as well as the id, so Y as a Slice misses.
TEST(StressMutationLists, FindTakesFirstMatchOfNameAndIdIncludingRoot) {
    XmlElement root = parse(
        R"(<Screen uniqueId="X"><Slice uniqueId="X" n="1"/><Slice uniqueId="X" n="2"/><Mask uniqueId="Y"/></Screen>)");
    EXPECT_EQ(find_element_by_unique_id_tag(root, "X", "Screen"), &root);
    const XmlElement* slice = find_element_by_unique_id_tag(root, "X", "Slice");
    ASSERT_NE(slice, nullptr);
    EXPECT_EQ(*slice->attr("n"), "1");
    EXPECT_EQ(find_element_by_unique_id_tag(root, "Y", "Slice"), nullptr);
    EXPECT_EQ(find_element_by_unique_id_tag(root, "x", "Screen"), nullptr);
    // The mutable finder lands on the same element as the const one.
    XmlElement* mut = find_element_mut_by_unique_id_tag(root, "X", "Slice");
    EXPECT_EQ(mut, slice);
}

// The name lookup passes over the unnamed Params and the second Common group. Inside the first
// Common group neither the Param without a value nor the ParamChoice supplies the result, which is
// B.
TEST(StressMutationLists, ParamsAndParamValues) {
    const XmlElement e = parse(R"(<Slice><Params><Param name="Name" value="unnamed group"/></Params>
      <Params name="Common"><Param name="Name"/><ParamChoice name="Name" value="choice"/><Param name="Name" value="B"/></Params>
      <Params name="Common"><Param name="Name" value="second group"/></Params></Slice>)");
    const XmlElement* g = params_by_name(e, "Common");
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(find_param_value(*g, "Name"), "B");
    EXPECT_EQ(find_param_value(*g, "Enabled"), std::nullopt);
    // Group names match case-sensitively, and Params is the element's tag, not a group name.
    EXPECT_EQ(params_by_name(e, "common"), nullptr);
    EXPECT_EQ(params_by_name(e, "Params"), nullptr);
}

// Accepted are plain decimals, exponents, inf and NaN. A leading space, an empty value, hex and a
// decimal comma are rejected, with the same empty result as a missing attribute.
TEST(StressMutationLists, ParseAttrF64UsesTheStrictFloatSyntax) {
    const XmlElement v = parse(R"(<v a="12.5" b=" 1" c="1e3" d="inf" e="" f="0x1" g="-0.25" h="1,5" i="NaN"/>)");
    EXPECT_EQ(parse_attr_f64(v, "a"), 12.5);
    EXPECT_EQ(parse_attr_f64(v, "b"), std::nullopt);
    EXPECT_EQ(parse_attr_f64(v, "c"), 1000.0);
    EXPECT_EQ(parse_attr_f64(v, "d"), std::numeric_limits<double>::infinity());
    EXPECT_EQ(parse_attr_f64(v, "e"), std::nullopt);
    EXPECT_EQ(parse_attr_f64(v, "f"), std::nullopt);
    EXPECT_EQ(parse_attr_f64(v, "g"), -0.25);
    EXPECT_EQ(parse_attr_f64(v, "h"), std::nullopt);
    EXPECT_TRUE(std::isnan(*parse_attr_f64(v, "i")));
    EXPECT_EQ(parse_attr_f64(v, "missing"), std::nullopt);
}

// Values are rounded to six decimals, and trailing zeros and a bare point are dropped. Any result
// whose magnitude is below 0.0001 is written as positive 0.0001; that includes zero, negative
// zero, tiny negatives and values that round to almost nothing, such as 0.0000005.
TEST(StressFormatDecimal, SixDecimalsTrimmedAndSmallMagnitudesRaised) {
    const std::vector<std::pair<double, std::string>> cases = {{12.5, "12.5"},
                                                               {100, "100"},
                                                               {3.14159265, "3.141593"},
                                                               {0, "0.0001"},
                                                               {-0.0, "0.0001"},
                                                               {-0.00004, "0.0001"},
                                                               {0.00012, "0.00012"},
                                                               {-2.5, "-2.5"},
                                                               {1234.5, "1234.5"},
                                                               {2.0000004, "2"},
                                                               {0.0001, "0.0001"},
                                                               {0.00009999, "0.0001"},
                                                               {-0.0001, "-0.0001"},
                                                               {0.0000005, "0.0001"},
                                                               {0.9999996, "1"},
                                                               {1e21, "1000000000000000000000"},
                                                               {-123.0000001, "-123"},
                                                               {5e-324, "0.0001"},
                                                               {std::numeric_limits<double>::infinity(), "inf"},
                                                               {-std::numeric_limits<double>::infinity(), "-inf"},
                                                               {std::nan(""), "NaN"}};
    // Worked cases: 3.14159265 rounds to 3.141593, and 0.00009999 rounds up to exactly 0.0001.
    // 0.9999996 rounds to 1.000000 and trims to 1. -0.0001 keeps its sign because it is not below
    // the threshold, and 1e21 is written in full without an exponent.
    for (const auto& [value, text] : cases) EXPECT_EQ(format_decimal(value), text) << value;
    // The largest double has 309 integer digits, so this length shows fixed notation with nothing
    // after the point.
    EXPECT_EQ(format_decimal(1.7976931348623157e308).size(), 309u);
}

// With no Screen, Slice or Mask carrying a uniqueId, every kind leaves the document equal. The
// first six kinds draw nothing, CopyName draws one coin, and BreakIdentifier draws one coin at p
// unless p is 1.0.
TEST(StressMutations, EditsWithoutTargetsChangeNothingAndDrawOnlyTheirCoins) {
    const XmlElement before = parse(kNoTargets);
    struct Case {
        MutationKind kind;
        double p;
        int coins;  // true/false draws of probability below 1
    };
    const std::vector<Case> cases = {
        {MutationKind::RenameScreen, 0.5, 0},
        {MutationKind::RenameLayer, 0.5, 0},
        {MutationKind::ToggleEnabled, 0.5, 0},
        {MutationKind::JitterRect, 0.5, 0},
        {MutationKind::RemoveOrDuplicateLayer, 0.5, 0},
        {MutationKind::SliceInputMask, 0.5, 0},
        {MutationKind::CopyName, 0.5, 1},
        {MutationKind::BreakIdentifier, 0.0, 1},
        {MutationKind::BreakIdentifier, 0.5, 1},
        {MutationKind::BreakIdentifier, 1.0, 0},
    };
    for (const Case& c : cases) {
        for (uint64_t seed = 0; seed < 20; ++seed) {
            XmlElement doc = before;
            // Both generators share the seed, so equal states afterwards mean identical draws.
            ChaCha12Rng rng(seed), expected(seed);
            apply_mutation(doc, rng, c.kind, c.p);
            // Every coin is replayed at probability 0.5, even where the edit used p. This relies
            // on a bernoulli draw below 1 advancing the generator the same way whatever its
            // probability.
            for (int i = 0; i < c.coins; ++i) expected.bernoulli(0.5);
            EXPECT_EQ(rng, expected) << "kind " << int(c.kind) << " p " << c.p;
            EXPECT_EQ(doc, before) << "kind " << int(c.kind);
        }
    }
}

// Each of the 60 edits draws one kind from 0 to 7. On this target-free document only kinds 6 and 7
// draw anything more: a 0.5 coin and a coin at p clamped to the range 0 to 1, with NaN taken as 0.
TEST(StressMutations, MainLoopDrawsOneKindPerEditAndClampsP) {
    const XmlElement before = parse(kNoTargets);
    for (double p : {0.3, 0.0, 1.0, 7.0, -2.0, std::nan("")}) {
        XmlElement doc = before;
        ChaCha12Rng rng(99), expected(99);
        apply_random_mutations(doc, rng, 60, p);
        // Examples: 7.0 clamps to 1.0, -2.0 to 0.0 and NaN to 0.0, while 0.3 is kept.
        const double clamped = std::isnan(p) ? 0.0 : std::clamp(p, 0.0, 1.0);
        for (int i = 0; i < 60; ++i) {
            const uint64_t kind = expected.uniform_u64(0, 7);
            if (kind == 6) expected.bernoulli(0.5);
            // Replaying bernoulli with the clamped value keeps the reference in step with the edit
            // at the ends 0 and 1 as well.
            if (kind == 7) expected.bernoulli(clamped);
        }
        EXPECT_EQ(rng, expected) << p;
        EXPECT_EQ(doc, before);
    }
    XmlElement doc = before;
    ChaCha12Rng rng(1), fresh(1);
    // Zero edits leave the generator untouched.
    apply_random_mutations(doc, rng, 0, 0.5);
    EXPECT_EQ(rng, fresh);
}

// Names take the form Screen N, with N from 1 to 9999 and no leading zero. The name attribute and
// the Name param of the Params group both get the same value.
TEST(StressMutations, RenameScreenSetsAttributeAndParam) {
    const std::regex name_re("Screen ([1-9][0-9]{0,3})");
    for (uint64_t seed = 0; seed < 30; ++seed) {
        XmlElement doc = parse(
            R"(<XmlState><Screen uniqueId="S"><Params name="Params"><Param name="Name" value="old"/></Params></Screen></XmlState>)");
        ChaCha12Rng rng(seed);
        apply_mutation(doc, rng, MutationKind::RenameScreen, 0);
        const XmlElement& s = first(doc, "Screen", "S");
        ASSERT_NE(s.attr("name"), nullptr);
        EXPECT_TRUE(std::regex_match(*s.attr("name"), name_re)) << *s.attr("name");
        EXPECT_EQ(find_param_value(*params_by_name(s, "Params"), "Name"), *s.attr("name"));
    }
    // Without a "Params" group only the attribute changes.
    XmlElement bare = parse(
        R"(<XmlState><Screen uniqueId="S" name="x"><Params name="Other"><Param name="Name" value="keep"/></Params></Screen></XmlState>)");
    ChaCha12Rng rng(3);
    apply_mutation(bare, rng, MutationKind::RenameScreen, 0);
    const XmlElement& s = first(bare, "Screen", "S");
    // The attribute changes, while the Name in a group called Other keeps its value.
    EXPECT_NE(*s.attr("name"), "x");
    EXPECT_EQ(find_param_value(*params_by_name(s, "Other"), "Name"), "keep");
}

// For a Mask the new Common name reads Mask N, with the same number range as screen names. The
// element's own name attribute stays as it was.
TEST(StressMutations, RenameLayerChangesOnlyTheCommonName) {
    const std::regex mask_re("Mask [1-9][0-9]{0,3}");
    XmlElement doc = parse(
        R"(<XmlState><Mask uniqueId="M" name="attr"><Params name="Common"><Param name="Name" value="old"/></Params></Mask></XmlState>)");
    ChaCha12Rng rng(5);
    apply_mutation(doc, rng, MutationKind::RenameLayer, 0);
    const XmlElement& m = first(doc, "Mask", "M");
    EXPECT_TRUE(std::regex_match(common_name(m), mask_re)) << common_name(m);
    EXPECT_EQ(*m.attr("name"), "attr");
}

// Only 1 and the listed spellings of true turn into 0. Every other value turns into 1, including a
// missing value, an empty one and 1 with a leading space.
TEST(StressMutations, ToggleEnabledTable) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"(value="1")", "0"},    {R"(value="true")", "0"}, {R"(value="TRUE")", "0"},
        {R"(value="True")", "0"}, {R"(value="0")", "1"},    {R"(value="false")", "1"},
        {R"(value="yes")", "1"},  {R"(value="")", "1"},     {"", "1"},
        {R"(value=" 1")", "1"}};
    for (const auto& [attr, want] : cases) {
        for (const char* tag : {"Screen", "Slice"}) {
            // Screens keep Enabled in the Params group and layers keep it in Common, so the
            // fixture puts it in the group its tag uses.
            const std::string group = std::string(tag) == "Screen" ? "Params" : "Common";
            XmlElement doc = parse(std::string("<XmlState><") + tag + R"( uniqueId="E"><Params name=")" + group +
                                   R"("><Param name="Enabled" )" + attr + "/></Params></" + tag + "></XmlState>");
            ChaCha12Rng rng(1);
            apply_mutation(doc, rng, MutationKind::ToggleEnabled, 0);
            const XmlElement& e = first(doc, tag, "E");
            EXPECT_EQ(find_param_value(*params_by_name(e, group), "Enabled"), want) << tag << " " << attr;
        }
    }
    // The wrong group, or a group without "Enabled", changes nothing.
    for (
        const char* text :
        {R"(<XmlState><Slice uniqueId="E"><Params name="Params"><Param name="Enabled" value="1"/></Params></Slice></XmlState>)",
         R"(<XmlState><Slice uniqueId="E"><Params name="Common"><Param name="Name" value="n"/></Params></Slice></XmlState>)"}) {
        XmlElement doc = parse(text);
        const XmlElement before = doc;
        ChaCha12Rng rng(1);
        apply_mutation(doc, rng, MutationKind::ToggleEnabled, 0);
        EXPECT_EQ(doc, before);
    }
}

// The edit picks one of two rectangles, then draws dx and then dy from -40 to 40 for each v point
// whose x and y both parse. The point with x oops takes no draw and stays as written, the w
// element is not treated as a point, and non-positive results are clamped as below.
TEST(StressMutations, JitterDrawsDxThenDyPerReadablePoint) {
    // Both rectangles of the one layer have the same points, so only the choice differs between them.
    const char* text = R"(<XmlState><Slice uniqueId="L">
      <InputRect><v x="10" y="20"/><v x="oops" y="1"/><v x="30" y="0.5"/><w x="1" y="1"/></InputRect>
      <OutputRect><v x="10" y="20"/><v x="oops" y="1"/><v x="30" y="0.5"/><w x="1" y="1"/></OutputRect></Slice></XmlState>)";
    for (uint64_t seed = 0; seed < 40; ++seed) {
        XmlElement doc = parse(text);
        ChaCha12Rng rng(seed), ref(seed);
        apply_mutation(doc, rng, MutationKind::JitterRect, 0);

        // which is 0 for the first element child, InputRect, and 1 for OutputRect, matching the
        // indexing below.
        const size_t which = ref.uniform_index(2);
        const double dx1 = ref.uniform_f64(-40, 40), dy1 = ref.uniform_f64(-40, 40);
        const double dx2 = ref.uniform_f64(-40, 40), dy2 = ref.uniform_f64(-40, 40);
        EXPECT_EQ(rng, ref);

        const XmlElement& layer = first(doc, "Slice", "L");
        const auto rects = child_elements(layer);
        const XmlElement& moved = *rects[which];
        const XmlElement& kept = *rects[1 - which];
        const auto pts = child_elements(moved);
        // Non-positive sums become 0, which format_decimal then writes as 0.0001; for example, 10
        // plus -15 gives 0 and the text 0.0001.
        auto clamp = [](double v) { return v > 0 ? v : 0.0; };
        EXPECT_EQ(*pts[0]->attr("x"), format_decimal(clamp(10 + dx1)));
        EXPECT_EQ(*pts[0]->attr("y"), format_decimal(clamp(20 + dy1)));
        EXPECT_EQ(*pts[1]->attr("x"), "oops");
        EXPECT_EQ(*pts[1]->attr("y"), "1");
        EXPECT_EQ(*pts[2]->attr("x"), format_decimal(clamp(30 + dx2)));
        EXPECT_EQ(*pts[2]->attr("y"), format_decimal(clamp(0.5 + dy2)));
        EXPECT_EQ(*pts[3]->attr("x"), "1");
        // The other rectangle keeps its original text.
        EXPECT_EQ(*child_elements(kept)[0]->attr("x"), "10");
    }
}

// A sum at or below zero is written as the smallest value, 0.0001, and a sum above zero gives at
// least 0.0001.
TEST(StressMutations, JitterBelowZeroWritesTheSmallestValue) {
    bool clamped = false;
    for (uint64_t seed = 0; seed < 20; ++seed) {
        XmlElement doc =
            parse(R"(<XmlState><Mask uniqueId="M"><InputRect><v x="10" y="10"/></InputRect></Mask></XmlState>)");
        ChaCha12Rng rng(seed), ref(seed);
        apply_mutation(doc, rng, MutationKind::JitterRect, 0);
        // The choice between the two rectangle names is drawn even though this Mask has only an
        // InputRect. Seeds that pick OutputRect are left unchecked.
        if (ref.uniform_index(2) != 0) continue;
        const double dx = ref.uniform_f64(-40, 40);
        const std::string x = *child_elements(*child_elements(first(doc, "Mask", "M"))[0])[0]->attr("x");
        if (10 + dx <= 0) {
            EXPECT_EQ(x, "0.0001");
            clamped = true;
        } else {
            EXPECT_GE(attr_f64(*child_elements(*child_elements(first(doc, "Mask", "M"))[0])[0], "x"), 0.0001);
        }
    }
    // At least one of the 20 seeds must drive x to zero or below, so the clamp branch is
    // exercised.
    EXPECT_TRUE(clamped);
}

// With one layer the edit always duplicates. The copy gets a uniqueId of stress-u plus 16
// lowercase hex digits, a new 16-digit idHash, Copy appended to its Common name, and the same
// rectangles as the original, which is left unchanged.
TEST(StressMutations, OneLayerIsAlwaysDuplicatedWithFreshIdsAtTheEnd) {
    const std::regex uid_re("stress-u-[0-9a-f]{16}");
    const std::regex hash_re("[0-9a-f]{16}");
    for (uint64_t seed = 0; seed < 25; ++seed) {
        XmlElement doc = parse(kOneScreenOneSlice);
        ChaCha12Rng rng(seed);
        apply_mutation(doc, rng, MutationKind::RemoveOrDuplicateLayer, 0);
        const XmlElement& layers = *xml_utils::child(first(doc, "Screen", "S1"), "layers");
        // The copy goes after every existing child, the trailing comment included.
        ASSERT_EQ(layers.children.size(), 3u);
        EXPECT_FALSE(layers.children[1].is_element());
        const XmlElement& orig = *layers.children[0].element();
        const XmlElement& copy = *layers.children[2].element();
        EXPECT_EQ(*orig.attr("uniqueId"), "L1");
        EXPECT_EQ(common_name(orig), "Slice 3");
        EXPECT_TRUE(std::regex_match(*copy.attr("uniqueId"), uid_re)) << *copy.attr("uniqueId");
        EXPECT_TRUE(std::regex_match(*copy.attr("idHash"), hash_re)) << *copy.attr("idHash");
        EXPECT_EQ(common_name(copy), "Slice 3 Copy");
        EXPECT_EQ(*xml_utils::child(copy, "InputRect"), *xml_utils::child(orig, "InputRect"));
    }
}

// A copy with no Common group keeps its other groups untouched and still gets a fresh uniqueId. It
// gains no idHash because the original had none.
TEST(StressMutations, DuplicateWithoutCommonGroupKeepsNameAndStillRemaps) {
    XmlElement doc = parse(
        R"(<XmlState><Screen uniqueId="S"><layers><Mask uniqueId="M"><Params name="Other"><Param name="Name" value="n"/></Params></Mask></layers></Screen></XmlState>)");
    ChaCha12Rng rng(2);
    apply_mutation(doc, rng, MutationKind::RemoveOrDuplicateLayer, 0);
    const auto masks = child_elements(*xml_utils::child(first(doc, "Screen", "S"), "layers"));
    ASSERT_EQ(masks.size(), 2u);
    EXPECT_NE(*masks[1]->attr("uniqueId"), "M");
    EXPECT_EQ(masks[1]->attr("idHash"), nullptr);
    EXPECT_EQ(find_param_value(*params_by_name(*masks[1], "Other"), "Name"), "n");
    EXPECT_EQ(params_by_name(*masks[1], "Common"), nullptr);

    // A Common group without a Name takes the element name as base, but has no Param to set.
    XmlElement unnamed = parse(
        R"(<XmlState><Screen uniqueId="S"><layers><Slice uniqueId="A"><Params name="Common"><Param name="Enabled" value="1"/></Params></Slice></layers></Screen></XmlState>)");
    // The generator continues from the previous edit; any state will do, since only the copy's
    // Name is checked.
    apply_mutation(unnamed, rng, MutationKind::RemoveOrDuplicateLayer, 0);
    const auto slices = child_elements(*xml_utils::child(first(unnamed, "Screen", "S"), "layers"));
    ASSERT_EQ(slices.size(), 2u);
    EXPECT_EQ(find_param_value(*params_by_name(*slices[1], "Common"), "Name"), std::nullopt);
}

// The screen has two candidate layers, Slice and Mask; Other is not one. The reference replays the
// screen pick, a 0.45 removal coin and the slot among the two layers. Removal drops that slot,
// while duplication appends a copy of it after all children.
TEST(StressMutations, TwoOrMoreLayersAreSometimesRemovedSometimesDuplicated) {
    const char* text =
        R"(<XmlState><Screen uniqueId="S"><layers><Slice uniqueId="A"/><Mask uniqueId="B"/><Other/></layers></Screen></XmlState>)";
    int removed = 0, duplicated = 0;
    for (uint64_t seed = 0; seed < 60; ++seed) {
        XmlElement doc = parse(text);
        ChaCha12Rng rng(seed), ref(seed);
        apply_mutation(doc, rng, MutationKind::RemoveOrDuplicateLayer, 0);
        ref.uniform_index(1);  // the screen
        const bool remove = ref.bernoulli(0.45);
        const size_t slot = ref.uniform_index(2);
        const auto kids = child_elements(*xml_utils::child(first(doc, "Screen", "S"), "layers"));
        if (remove) {
            ++removed;
            ASSERT_EQ(kids.size(), 2u);
            // Removing slot 0, the Slice, leaves the Mask first; removing slot 1 leaves the Slice
            // first.
            EXPECT_EQ(kids[0]->name, slot == 0 ? "Mask" : "Slice");
            EXPECT_EQ(kids[1]->name, "Other");
        } else {
            ++duplicated;
            ASSERT_EQ(kids.size(), 4u);
            EXPECT_EQ(kids[3]->name, slot == 0 ? "Slice" : "Mask");
        }
    }
    // Across 60 seeds each branch must occur more than ten times.
    EXPECT_GT(removed, 10);
    EXPECT_GT(duplicated, 10);
}

// Elements are visited in pre-order. Each present uniqueId is replaced by stress-u plus a 64-bit
// draw written as 16 hex digits, and then each present idHash by another draw. Elements lacking
// both, like SliceMask, take no draw and gain no attribute.
TEST(StressMutations, RemapDrawsIdThenHashPerElementInPreOrder) {
    XmlElement e = parse(
        R"(<Slice uniqueId="a" idHash="h"><SliceMask><Rect idHash="r"/></SliceMask><Params uniqueId="p"/></Slice>)");
    ChaCha12Rng rng(77), ref(77);
    remap_ids_in_subtree(e, rng);
    char buf[32];
    // Zero-padded lowercase hex of exactly 16 digits, the same form the new ids use.
    auto hex = [&](uint64_t v) {
        std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
        return std::string(buf);
    };
    // Draw order: a's id, a's hash, the Rect's hash, then p's id.
    const std::string id_a = "stress-u-" + hex(ref.next_u64());
    const std::string hash_a = hex(ref.next_u64());
    const std::string hash_r = hex(ref.next_u64());
    const std::string id_p = "stress-u-" + hex(ref.next_u64());
    EXPECT_EQ(rng, ref);
    EXPECT_EQ(*e.attr("uniqueId"), id_a);
    EXPECT_EQ(*e.attr("idHash"), hash_a);
    const XmlElement& mask = *child_elements(e)[0];
    EXPECT_TRUE(mask.attributes.empty());
    EXPECT_EQ(*child_elements(mask)[0]->attr("idHash"), hash_r);
    EXPECT_EQ(child_elements(mask)[0]->attr("uniqueId"), nullptr);
    EXPECT_EQ(*child_elements(e)[1]->attr("uniqueId"), id_p);
}

// Offsets are drawn for each readable point before the count is checked. So two points still take
// two draws, yet the slice gets no new SliceMask.
TEST(StressMutations, NewInputMaskNeedsThreePoints) {
    XmlElement two = parse(
        R"(<XmlState><Slice uniqueId="A"><InputRect><v x="10" y="10"/><v x="20" y="20"/></InputRect></Slice></XmlState>)");
    const XmlElement before = two;
    ChaCha12Rng rng(4), ref(4);
    apply_mutation(two, rng, MutationKind::SliceInputMask, 0);
    // The slice pick, then one offset from -5 to 5 per readable point.
    ref.uniform_index(1);
    ref.uniform_f64(-5, 5);
    ref.uniform_f64(-5, 5);
    EXPECT_EQ(rng, ref);
    EXPECT_EQ(two, before);
}

// A slice without a SliceMask gains one after its last child, holding a Rect that copies every
// InputRect point with its other attributes. Each readable point shifts x and y by its own single
// offset, while the unreadable point is copied unchanged and takes no offset.
TEST(StressMutations, NewInputMaskCopiesPointsShiftedByOneOffsetEach) {
    for (uint64_t seed = 0; seed < 20; ++seed) {
        XmlElement doc = parse(
            R"(<XmlState><Slice uniqueId="A"><InputRect><v x="100" y="200" k="1"/><v x="bad" y="5"/><v x="300" y="200"/><v x="300" y="400"/></InputRect><OutputRect/></Slice></XmlState>)");
        ChaCha12Rng rng(seed), ref(seed);
        apply_mutation(doc, rng, MutationKind::SliceInputMask, 0);
        ref.uniform_index(1);
        std::vector<double> offsets;
        for (int i = 0; i < 3; ++i) offsets.push_back(ref.uniform_f64(-5, 5));
        EXPECT_EQ(rng, ref);

        const XmlElement& slice = first(doc, "Slice", "A");
        const auto kids = child_elements(slice);
        ASSERT_EQ(kids.size(), 3u);
        EXPECT_EQ(kids[2]->name, "SliceMask");
        EXPECT_TRUE(kids[2]->attributes.empty());
        const auto rects = child_elements(*kids[2]);
        ASSERT_EQ(rects.size(), 1u);
        EXPECT_EQ(rects[0]->name, "Rect");
        const auto pts = child_elements(*rects[0]);
        ASSERT_EQ(pts.size(), 4u);
        EXPECT_EQ(*pts[0]->attr("k"), "1");
        // The same offset applies to both coordinates; with an offset of 2.5 the first point
        // becomes 102.5, 202.5.
        EXPECT_EQ(*pts[0]->attr("x"), format_decimal(100 + offsets[0]));
        EXPECT_EQ(*pts[0]->attr("y"), format_decimal(200 + offsets[0]));
        EXPECT_EQ(*pts[1]->attr("x"), "bad");
        EXPECT_EQ(*pts[2]->attr("x"), format_decimal(300 + offsets[1]));
        EXPECT_EQ(*pts[3]->attr("y"), format_decimal(400 + offsets[2]));
        // The InputRect itself is left alone.
        EXPECT_EQ(*child_elements(*kids[0])[0]->attr("x"), "100");
    }
}

// A slice that already holds a SliceMask draws a 0.35 coin. On true, the first SliceMask is
// removed. Otherwise each readable point at any depth in that mask, nested in Poly or direct, has
// x and y scaled by one factor from 0.85 to 1.15.
TEST(StressMutations, ExistingInputMaskIsRemovedOrScaledByOneFactorPerPoint) {
    const char* text =
        R"(<XmlState><Slice uniqueId="A"><SliceMask><Poly><v x="100" y="50"/><v x="z" y="1"/></Poly><v x="10" y="20"/></SliceMask><SliceMask/></Slice></XmlState>)";
    int removed = 0, scaled = 0;
    for (uint64_t seed = 0; seed < 40; ++seed) {
        XmlElement doc = parse(text);
        ChaCha12Rng rng(seed), ref(seed);
        apply_mutation(doc, rng, MutationKind::SliceInputMask, 0);
        ref.uniform_index(1);
        const bool remove = ref.bernoulli(0.35);
        const auto kids = child_elements(first(doc, "Slice", "A"));
        if (remove) {
            ++removed;
            ASSERT_EQ(kids.size(), 1u);
            EXPECT_TRUE(kids[0]->children.empty());  // the second, empty SliceMask stays
        } else {
            ++scaled;
            // Factors follow pre-order: the Poly point first, then the direct v point, with the z
            // point skipped.
            const double f1 = ref.uniform_f64(0.85, 1.15);
            const double f2 = ref.uniform_f64(0.85, 1.15);
            ASSERT_EQ(kids.size(), 2u);
            const XmlElement& poly = *child_elements(*kids[0])[0];
            // For example, a factor of 1.1 turns x 100 and y 50 into 110 and 55.
            EXPECT_EQ(*child_elements(poly)[0]->attr("x"), format_decimal(100 * f1));
            EXPECT_EQ(*child_elements(poly)[0]->attr("y"), format_decimal(50 * f1));
            EXPECT_EQ(*child_elements(poly)[1]->attr("x"), "z");
            EXPECT_EQ(*child_elements(*kids[0])[1]->attr("y"), format_decimal(20 * f2));
        }
        EXPECT_EQ(rng, ref);
    }
    EXPECT_GT(removed, 3);
    EXPECT_GT(scaled, 3);
}

// With two screens and two layers, the source and target are always distinct. The source name is
// its Params Name when present, otherwise its name attribute. The target receives it as its name
// attribute and, if it has a Params group, as that group's Name too.
TEST(StressMutations, CopyNameNeverCopiesOntoItself) {
    const char* text = R"(<XmlState>
      <Screen uniqueId="S1" name="attr one"><Params name="Params"><Param name="Name" value="One"/></Params></Screen>
      <Screen uniqueId="S2" name="Two"/>
      <Slice uniqueId="L1"><Params name="Common"><Param name="Name" value="Left"/></Params></Slice>
      <Mask uniqueId="L2"><Params name="Common"><Param name="Name" value="Right"/></Params></Mask></XmlState>)";
    int screen_edits = 0, layer_edits = 0;
    for (uint64_t seed = 0; seed < 40; ++seed) {
        XmlElement doc = parse(text);
        ChaCha12Rng rng(seed);
        apply_mutation(doc, rng, MutationKind::CopyName, 0);
        const XmlElement& s1 = first(doc, "Screen", "S1");
        const XmlElement& s2 = first(doc, "Screen", "S2");
        // A screen edit always changes one screen's name, so if both names are unchanged the layer
        // pair was edited.
        if (*s1.attr("name") == "attr one" && *s2.attr("name") == "Two") {
            // Layers: one of the two names now stands on both.
            EXPECT_EQ(common_name(first(doc, "Slice", "L1")), common_name(first(doc, "Mask", "L2")));
            ++layer_edits;
        } else {
            ++screen_edits;
            if (*s2.attr("name") == "One") {
                // From S1: its Params Name wins over its attribute; S2 has no group to set.
                EXPECT_EQ(*s1.attr("name"), "attr one");
            } else {
                // From S2, which has only the attribute.
                EXPECT_EQ(*s1.attr("name"), "Two");
                EXPECT_EQ(find_param_value(*params_by_name(s1, "Params"), "Name"), "Two");
            }
        }
    }
    EXPECT_GT(screen_edits, 5);
    EXPECT_GT(layer_edits, 5);
}

// A single screen and a single layer give no pair, so after its 0.5 coin the edit changes nothing.
// The same document is reused across seeds because it never changes.
TEST(StressMutations, CopyNameWithOneScreenOrOneLayerDoesNothing) {
    XmlElement doc = parse(
        R"(<XmlState><Screen uniqueId="S" name="a"/><Slice uniqueId="L"><Params name="Common"><Param name="Name" value="x"/></Params></Slice></XmlState>)");
    const XmlElement before = doc;
    for (uint64_t seed = 0; seed < 10; ++seed) {
        ChaCha12Rng rng(seed), ref(seed);
        apply_mutation(doc, rng, MutationKind::CopyName, 0);
        ref.bernoulli(0.5);
        EXPECT_EQ(rng, ref);
        EXPECT_EQ(doc, before);
    }
}

// At p 0 the coin decides against breaking, and the rest matches perturb_rect run on an equal
// document with the generator in the same state.
TEST(StressMutations, BreakIdentifierWithZeroProbabilityActsAsJitterAfterItsCoin) {
    for (uint64_t seed = 0; seed < 10; ++seed) {
        XmlElement doc = parse(kOneScreenOneSlice);
        XmlElement expected_doc = doc;
        ChaCha12Rng rng(seed), ref(seed);
        apply_mutation(doc, rng, MutationKind::BreakIdentifier, 0.0);
        ref.bernoulli(0.0);
        perturb_rect(expected_doc, ref);
        EXPECT_EQ(rng, ref);
        // Comparing serialized text shows the two documents are written out identically.
        EXPECT_EQ(xml(doc), xml(expected_doc));
    }
}

TEST(StressMutations, BreakIdentifierWithProbabilityOneTakesNoCoinForP) {
    // A single tagged element always loses its uniqueId; the shuffle of one takes no draw.
    XmlElement doc = parse(R"(<XmlState><Screen uniqueId="S"><Slice/></Screen></XmlState>)");
    ChaCha12Rng rng(6), ref(6);
    apply_mutation(doc, rng, MutationKind::BreakIdentifier, 1.0);
    // One 0.5 coin is the only draw expected.
    ref.bernoulli(0.5);
    EXPECT_EQ(rng, ref);
    // The id is gone, so a lookup by the old value finds nothing.
    EXPECT_EQ(find_element_by_unique_id_tag(doc, "S", "Screen"), nullptr);
    EXPECT_EQ(xml_utils::child(doc, "Screen")->attr("uniqueId"), nullptr);
}

// At p 1.0 an edit either removes one id or gives one element's value to another, and sharing
// happens only between two elements with the same tag.
TEST(StressMutations, BreakIdentifierSharesOnlyBetweenElementsOfOneKind) {
    int shared = 0, removed = 0, unchanged = 0;
    for (uint64_t seed = 0; seed < 80; ++seed) {
        XmlElement mixed = parse(R"(<XmlState><Screen uniqueId="S"/><Slice uniqueId="L"/></XmlState>)");
        const XmlElement before = mixed;
        ChaCha12Rng rng(seed);
        apply_mutation(mixed, rng, MutationKind::BreakIdentifier, 1.0);
        // A Screen and a Slice cannot share, so a changed document must have lost exactly one of
        // its two ids.
        if (mixed == before) {
            ++unchanged;
        } else {
            std::vector<TaggedId> left;
            collect_ids_with_tags_rec(mixed, left);
            EXPECT_EQ(left.size(), 1u);
            ++removed;
        }

        XmlElement same = parse(R"(<XmlState><Slice uniqueId="A"/><Slice uniqueId="B"/></XmlState>)");
        ChaCha12Rng rng2(seed);
        apply_mutation(same, rng2, MutationKind::BreakIdentifier, 1.0);
        std::vector<std::string> ids;
        collect_ids_by_tag_rec(same, "Slice", ids);
        // Two remaining Slice ids mean a share, so both hold the same value; otherwise one was
        // removed.
        if (ids.size() == 2) {
            EXPECT_EQ(ids[0], ids[1]);
            ++shared;
            // Later finds of a shared value return the first element in pre-order.
            EXPECT_EQ(find_element_by_unique_id_tag(same, ids[0], "Slice"), xml_utils::child(same, "Slice"));
        } else {
            EXPECT_EQ(ids.size(), 1u);
        }
    }
    // Across 80 seeds each outcome must occur more than ten times.
    EXPECT_GT(unchanged, 10);
    EXPECT_GT(removed, 10);
    EXPECT_GT(shared, 10);
}
