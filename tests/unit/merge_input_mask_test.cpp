/*
 * Unit tests for pasting a slice's input mask, covering each step
 * merge::apply_slice_input_mask_copy runs in turn: six-decimal number formatting, strict parsing
 * of numeric attributes, reading a slice's InputRect as a bounding box, an aspect-ratio gate, and
 * rebasing mask points from one box to another. Documents are built from the box, slice and doc
 * helpers, and PasteDocs holds one source and target pair in which each slice covers a single
 * case. Failure tests compare the exact error text and check that neither the target nor the
 * source serialization changes. The final test pastes every mask of a sample file onto every slice
 * and checks that identifiers stay unique.
 */
#include "engine/merge/input_mask.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>

#include "merge_test_util.h"

using merge_test::at;
using merge_test::attr_or;
using merge_test::nth_element;
using merge_test::parse;
using merge_test::text_of;

namespace {

// Infinity and NaN are fed to the formatter, the parser and the ratio check.
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// An InputRect with the four corners of the box.
std::string box(const char* x0, const char* y0, const char* x1, const char* y1) {
    // Writes four v points in the order (x0,y0), (x1,y0), (x1,y1), (x0,y1);
    // box("0","0","100","50") is a 100 by 50 rectangle at the origin.
    return std::string("<InputRect>") + "<v x=\"" + x0 + "\" y=\"" + y0 + "\"/>" + "<v x=\"" + x1 + "\" y=\"" + y0 +
           "\"/>" + "<v x=\"" + x1 + "\" y=\"" + y1 + "\"/>" + "<v x=\"" + x0 + "\" y=\"" + y1 + "\"/>" +
           "</InputRect>";
}

// The uid goes into the uniqueId attribute and the inner markup is inserted verbatim.
std::string slice(const char* uid, const std::string& inner) {
    return std::string("<Slice uniqueId=\"") + uid + "\">" + inner + "</Slice>";
}

// Every layer sits under a single Screen with uniqueId 1 in the first screens list.
std::string doc(const std::string& layers) {
    return "<XmlState><ScreenSetup><screens><Screen uniqueId=\"1\"><layers>" + layers +
           "</layers></Screen></screens></ScreenSetup></XmlState>";
}

// Two points, (50,25) and (0.1,0.1), with non-numeric ids, so the remap shows them replaced by
// fresh numeric values. Rebased from 100x50 onto 200x100 at (10,20), they become (110,70) and
// (10.2,20.2).
const char* kMask = R"(<SliceMask uniqueId="m1" idHash="h1"><v x="50" y="25"/><v x="0.1" y="0.1"/></SliceMask>)";

// Rounds to six decimals and drops trailing zeros and a bare point. Any value rounding to zero,
// negative ones included, prints as "0" with no sign. Large values print every integer digit with
// no exponent, and non-finite values print as "inf", "-inf" and "NaN".
TEST(FormatDecimal, SixDecimalsTrimmed) {
    struct Case {
        double value;
        const char* text;
    };
    const Case cases[] = {
        {12.5, "12.5"},
        {100, "100"},
        {0.1234567, "0.123457"},
        {0.0000004, "0"},
        {-0.0000004, "0"},
        {-3.25, "-3.25"},
        {0.0, "0"},
        {-0.0, "0"},
        {1.5, "1.5"},
        {-100, "-100"},
        {0.000001, "0.000001"},
        {1e21, "1000000000000000000000"},
        // exact binary ties go to the even digit
        {0.0078125, "0.007812"},
        {0.0234375, "0.023438"},
        {-0.0078125, "-0.007812"},
        // 0.0000005 is stored just below the tie, 0.0000015 just above
        {0.0000005, "0"},
        {0.0000015, "0.000002"},
        {kInf, "inf"},
        {-kInf, "-inf"},
        {kNaN, "NaN"},
    };
    // The expected text is streamed to identify the failing row.
    for (const auto& c : cases) EXPECT_EQ(merge::format_decimal(c.value), c.text) << c.text;
}

// Accepts an optional sign, digits with an optional point on either side, and an optional signed
// exponent. "inf" and "infinity" are accepted in any case, overflow becomes an infinity and
// underflow becomes 0. Surrounding spaces, hex, commas, nan(...), partial words and an empty
// string are rejected. A bare "NaN" is accepted, as checked after the loop.
TEST(ParseRequiredAttr, NumberSyntax) {
    struct Case {
        const char* text;
        std::optional<double> value;  // none: the invalid-value message
    };
    const Case cases[] = {
        {"1.5", 1.5},
        {"-2", -2},
        {"+3", 3},
        {".5", 0.5},
        {"5.", 5},
        {"1e3", 1000},
        {"1E-2", 0.01},
        {"2.5e+1", 25},
        {"1.e2", 100},
        {"007", 7},
        {"inf", kInf},
        {"-Infinity", -kInf},
        {"+INF", kInf},
        {"1e400", kInf},
        {"-1e400", -kInf},
        {"1e-400", 0},
        {"0.0000001e-400", 0},
        {"", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"abc", std::nullopt},
        {".", std::nullopt},
        {"-", std::nullopt},
        {"1e", std::nullopt},
        {"e5", std::nullopt},
        {"0x10", std::nullopt},
        {"nan(1)", std::nullopt},
        {"1,5", std::nullopt},
        {"infinit", std::nullopt},
        {"--1", std::nullopt},
        {"1e+", std::nullopt},
        {"1.2.3", std::nullopt},
    };
    // Each row sets the text on a bare v element as attribute x, with the context label that
    // appears in the message.
    for (const auto& c : cases) {
        XmlElement v("v");
        v.set_attr("x", c.text);
        auto r = merge::parse_required_attr_f64(v, "x", "SliceMask point");
        if (c.value) {
            ASSERT_TRUE(r) << "'" << c.text << "': " << r.error().display();
            EXPECT_EQ(*r, *c.value) << c.text;
            // Comparing signbit as well separates -0 from 0 and checks the sign of the infinities.
            EXPECT_EQ(std::signbit(*r), std::signbit(*c.value)) << c.text;
        } else {
            ASSERT_FALSE(r) << "'" << c.text << "'";
            // The invalid-value message quotes the attribute name, the raw text and the context
            // label.
            EXPECT_EQ(r.error().display(),
                      std::string("Validation failed: Invalid 'x' value '") + c.text + "' in SliceMask point.");
        }
    }
    XmlElement nan_point("v");
    nan_point.set_attr("y", "NaN");
    auto nan = merge::parse_required_attr_f64(nan_point, "y", "InputRect point");
    ASSERT_TRUE(nan);
    EXPECT_TRUE(std::isnan(*nan));
    // A missing attribute gets its own message, distinct from an invalid value.
    auto missing = merge::parse_required_attr_f64(nan_point, "x", "InputRect point");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().display(), "Validation failed: Missing 'x' in InputRect point.");
}

TEST(SliceInputBounds, BoxOrMessage) {
    struct Case {
        std::string inner;
        std::optional<merge::SliceInputBounds> box;
        const char* error;
    };
    using B = merge::SliceInputBounds;
    const Case cases[] = {
        {box("0", "0", "100", "50"), B{0, 0, 100, 50}, nullptr},
        {R"(<InputRect><v x="-10" y="5"/><v x="10" y="-5"/></InputRect>)", B{-10, -5, 20, 10}, nullptr},
        // other children are not points; only the first InputRect counts
        {R"(<InputRect><w x="99" y="99"/><v x="0" y="0"/><v x="4" y="2"/></InputRect><InputRect/>)", B{0, 0, 4, 2},
         nullptr},
        // a NaN coordinate counts as a point but not for the extremes
        {R"(<InputRect><v x="0" y="0"/><v x="nan" y="3"/><v x="8" y="4"/></InputRect>)", B{0, 0, 8, 4}, nullptr},
        {R"(<InputRect><v x="0" y="0"/><v x="0.000001" y="1"/></InputRect>)", B{0, 0, 0.000001, 1}, nullptr},
        {R"(<OutputRect/>)", std::nullopt, "Slice 's' has no InputRect, cannot paste input mask."},
        {R"(<InputRect/>)", std::nullopt, "Slice 's' has invalid InputRect geometry, cannot paste input mask."},
        {R"(<InputRect><v x="1" y="1"/></InputRect>)", std::nullopt,
         "Slice 's' has invalid InputRect geometry, cannot paste input mask."},
        {R"(<InputRect><v x="1" y="1"/><v x="NaN" y="nan"/></InputRect>)", std::nullopt,
         "Slice 's' has zero-size InputRect, cannot paste input mask."},
        {R"(<InputRect><v x="5" y="0"/><v x="5" y="10"/></InputRect>)", std::nullopt,
         "Slice 's' has zero-size InputRect, cannot paste input mask."},
        {R"(<InputRect><v x="0" y="5"/><v x="10" y="5"/></InputRect>)", std::nullopt,
         "Slice 's' has zero-size InputRect, cannot paste input mask."},
        {R"(<InputRect><v x="0" y="0"/><v x="0.0000005" y="1"/></InputRect>)", std::nullopt,
         "Slice 's' has zero-size InputRect, cannot paste input mask."},
        {R"(<InputRect><v x="0" y="0"/><v y="1"/></InputRect>)", std::nullopt, "Missing 'x' in InputRect point."},
        {R"(<InputRect><v x="0" y="1,5"/><v x="1" y="1"/></InputRect>)", std::nullopt,
         "Invalid 'y' value '1,5' in InputRect point."},
        {R"(<InputRect><v x="a" y="b"/></InputRect>)", std::nullopt, "Invalid 'x' value 'a' in InputRect point."},
    };
    // The slice is always "s"; the uid passed separately is the name quoted in the messages.
    for (const auto& c : cases) {
        XmlElement s = parse(slice("s", c.inner));
        auto r = merge::parse_slice_input_bounds(s, "s");
        if (c.box) {
            ASSERT_TRUE(r) << c.inner << ": " << r.error().display();
            EXPECT_EQ(r->x, c.box->x) << c.inner;
            EXPECT_EQ(r->y, c.box->y) << c.inner;
            EXPECT_EQ(r->width, c.box->width) << c.inner;
            EXPECT_EQ(r->height, c.box->height) << c.inner;
        } else {
            ASSERT_FALSE(r) << c.inner;
            // Every message here is reported behind the "Validation failed: " prefix.
            EXPECT_EQ(r.error().display(), std::string("Validation failed: ") + c.error) << c.inner;
        }
    }
}

// Each ratio is width over height. The paste passes while the larger ratio is at most 1.35 times
// the smaller: 1.778/1.333 and exactly 1.35 pass, 1.5 is blocked. The message shows both ratios to
// three decimals. A NaN ratio passes, and so does inf over inf, which gives NaN, while inf against
// 1 is blocked.
TEST(AspectRatio, SpreadAboveOnePointThreeFiveIsBlocked) {
    struct Case {
        double sw, sh, tw, th;
        const char* error;  // null: passes
    };
    const Case cases[] = {
        {400, 300, 1920, 1080, nullptr},  // 1.333 vs 1.778
        {135, 100, 100, 100, nullptr},    // exactly 1.35
        {130, 100, 100, 100, nullptr},
        {100, 100, 200, 100, "(1.000 vs 2.000)"},
        {150, 100, 100, 100, "(1.500 vs 1.000)"},
        {100, 100, 150, 100, "(1.000 vs 1.500)"},
        {200, 300, 100, 100, "(0.667 vs 1.000)"},
        {200, 300, 300, 200, "(0.667 vs 1.500)"},
        {kNaN, 1, 1, 1, nullptr},
        {kInf, 1, kInf, 1, nullptr},  // inf / inf is NaN
        {kInf, 1, 1, 1, "(inf vs 1.000)"},
    };
    // The dimensions are streamed to identify the failing row.
    for (const auto& c : cases) {
        auto r = merge::ensure_compatible_input_aspect_ratio(c.sw, c.sh, c.tw, c.th);
        if (!c.error) {
            EXPECT_TRUE(r) << c.sw << "x" << c.sh << " onto " << c.tw << "x" << c.th << ": " << r.error().display();
        } else {
            ASSERT_FALSE(r) << c.sw << "x" << c.sh << " onto " << c.tw << "x" << c.th;
            EXPECT_EQ(r.error().display(),
                      std::string("Validation failed: Input mask paste blocked: source and target slice aspect "
                                  "ratios are too different ") +
                          c.error + ".");
        }
    }
}

// Every element named v is a point at any depth, even one nested inside another v, and is mapped
// as (p - source origin) / source size * target size + target origin, keeping other attributes.
// For example x -50 becomes -50/100*200+10 = -90, and the nested y 50 becomes 50/50*100+20 = 120.
// The SliceMask's own x and y are not touched.
TEST(RebaseMask, MapsEveryPointAtAnyDepth) {
    XmlElement mask = parse(R"(
        <SliceMask x="7" y="8">
          <v x="50" y="25" tag="keep"/>
          <v x="0.1" y="0.1"/>
          <contour><v x="100" y="50"/><v x="-50" y="0"><v x="0" y="50"/></v></contour>
        </SliceMask>)");
    const merge::SliceInputBounds source{0, 0, 100, 50};
    const merge::SliceInputBounds target{10, 20, 200, 100};
    ASSERT_TRUE(merge::rebase_mask_coordinates_rec(mask, source, target));

    EXPECT_EQ(attr_or(&mask, "x"), "7");  // not a point
    const XmlElement* first = nth_element(mask, 0);
    EXPECT_EQ(attr_or(first, "x"), "110");
    EXPECT_EQ(attr_or(first, "y"), "70");
    EXPECT_EQ(attr_or(first, "tag"), "keep");
    EXPECT_EQ(attr_or(nth_element(mask, 1), "x"), "10.2");
    EXPECT_EQ(attr_or(nth_element(mask, 1), "y"), "20.2");
    const XmlElement* contour = nth_element(mask, 2);
    EXPECT_EQ(attr_or(nth_element(*contour, 0), "x"), "210");
    EXPECT_EQ(attr_or(nth_element(*contour, 0), "y"), "120");
    EXPECT_EQ(attr_or(nth_element(*contour, 1), "x"), "-90");
    EXPECT_EQ(attr_or(at(*nth_element(*contour, 1), {"v"}), "y"), "120");
}

TEST(RebaseMask, EqualBoxesStillRewriteEveryPoint) {
    XmlElement mask = parse(R"(<SliceMask><v x="1.50" y="3"/><v x="1.23456789" y="-0.0000001"/></SliceMask>)");
    const merge::SliceInputBounds b{0, 0, 10, 10};
    ASSERT_TRUE(merge::rebase_mask_coordinates_rec(mask, b, b));
    EXPECT_EQ(attr_or(nth_element(mask, 0), "x"), "1.5");
    EXPECT_EQ(attr_or(nth_element(mask, 0), "y"), "3");
    EXPECT_EQ(attr_or(nth_element(mask, 1), "x"), "1.234568");
    EXPECT_EQ(attr_or(nth_element(mask, 1), "y"), "0");
}

// Each step is rounded on its own, in the written order; a fused multiply-add (FMA targets) ends one
// unit higher or lower in the last decimal. Only with coordinates this large does that unit show.
TEST(RebaseMask, EachOperationRoundsOnItsOwn) {
    // The target box sits at 1e8 with size 1e8, so results land near 2e8 and each expected text
    // carries fifteen significant digits; x and y take the same inputs and must give the same
    // text.
    const struct {
        double source_size;
        const char* coordinate;
        const char* text;
    } cases[] = {
        {58, "57", "198275862.068965"},
        {93, "88", "194623655.913979"},
        {102, "49", "148039215.686275"},
        {116, "89", "176724137.931035"},
    };
    for (const auto& c : cases) {
        XmlElement mask =
            parse(std::string("<SliceMask><v x=\"") + c.coordinate + "\" y=\"" + c.coordinate + "\"/></SliceMask>");
        const merge::SliceInputBounds source{0, 0, c.source_size, c.source_size};
        const merge::SliceInputBounds target{1e8, 1e8, 1e8, 1e8};
        ASSERT_TRUE(merge::rebase_mask_coordinates_rec(mask, source, target));
        EXPECT_EQ(attr_or(nth_element(mask, 0), "x"), c.text) << c.source_size;
        EXPECT_EQ(attr_or(nth_element(mask, 0), "y"), c.text) << c.source_size;
    }
}

// Source and target documents for the paste: every slice shows one situation.
struct PasteDocs {
    // Source slices: s1 has a 100x50 box and a mask, s2 has a box but no mask, s3 has a mask but
    // no InputRect, s4 has a mask and an InputRect point without y, and s5 has a valid box but a
    // mask point with x "abc". mk is a Mask layer holding a SliceMask.
    std::string source =
        doc(slice("s1", box("0", "0", "100", "50") + kMask) +  // 2:1
            slice("s2", box("0", "0", "100", "50")) +          // no mask
            slice("s3", std::string(kMask)) +                  // no InputRect
            slice("s4", R"(<InputRect><v x="0" y="0"/><v x="1"/></InputRect>)" + std::string(kMask)) +
            slice("s5", box("0", "0", "100", "50") + R"(<SliceMask><v x="1" y="1"/><v x="abc" y="1"/></SliceMask>)") +
            R"(<Mask uniqueId="mk">)" + std::string(kMask) + "</Mask>");
    // Target slices: t1 is a 200x100 box at (10,20) with no mask, and t2 is a 40x20 box between
    // two masks. t3 is a square with a mask, t4 has a one-point InputRect and a mask, and t5 is a
    // square with no mask.
    std::string target = doc(slice("t1", box("10", "20", "210", "120")) +  // 2:1, no mask
                             slice("t2", R"(<SliceMask uniqueId="old"/>)" + box("0", "0", "40", "20") +
                                             R"(<SliceMask uniqueId="second"/>)") +  // 2:1, two masks
                             slice("t3", box("0", "0", "100", "100") + R"(<SliceMask uniqueId="x"/>)") +  // 1:1, mask
                             slice("t4", R"(<InputRect><v x="0" y="0"/></InputRect><SliceMask/>)") +      // broken
                             slice("t5", box("0", "0", "100", "100")));                                   // 1:1
};

// Order shown by the rows: the source slice lookup comes first, even when the target is also
// unknown. Source geometry is read before the target lookup. Target geometry is checked before the
// overwrite confirmation, which comes before the ratio check. Mask points are parsed last, after
// the ratio has passed. A missing target slice is reported as "Target screen not found".
TEST(InputMaskPaste, ErrorsInOrderLeaveTheTargetUnchanged) {
    const PasteDocs docs;
    struct Case {
        const char* source_uid;
        const char* target_uid;
        bool allow;
        const char* error;
    };
    const Case cases[] = {
        {"zz", "t1", true, "Source node not found"},
        {"mk", "t1", true, "Source node not found"},  // a Mask is not a slice
        {"zz", "zz", true, "Source node not found"},
        {"s2", "t1", true, "Validation failed: Source slice has no input mask to copy."},
        {"s3", "zz", true, "Validation failed: Slice 's3' has no InputRect, cannot paste input mask."},
        {"s4", "t1", true, "Validation failed: Missing 'y' in InputRect point."},
        {"s1", "zz", true, "Target screen not found"},
        {"s1", "t4", false, "Validation failed: Slice 't4' has invalid InputRect geometry, cannot paste input mask."},
        {"s1", "t3", false, "Validation failed: Target slice already has an input mask. Confirm overwrite and retry."},
        {"s1", "t3", true,
         "Validation failed: Input mask paste blocked: source and target slice aspect ratios are too different "
         "(2.000 vs 1.000)."},
        {"s1", "t5", false,
         "Validation failed: Input mask paste blocked: source and target slice aspect ratios are too different "
         "(2.000 vs 1.000)."},
        {"s5", "t1", false, "Validation failed: Invalid 'x' value 'abc' in SliceMask point."},
    };
    // Parsed once and compared after every row, so no failing paste may edit the source.
    const XmlElement source = parse(docs.source);
    const std::string source_before = text_of(source);
    for (const auto& c : cases) {
        XmlElement target = parse(docs.target);
        const std::string before = text_of(target);
        auto r = merge::apply_slice_input_mask_copy(source, target, c.source_uid, c.target_uid, c.allow);
        ASSERT_FALSE(r) << c.source_uid << " -> " << c.target_uid;
        EXPECT_EQ(r.error().display(), c.error) << c.source_uid << " -> " << c.target_uid;
        EXPECT_EQ(text_of(target), before) << c.source_uid << " -> " << c.target_uid;
    }
    EXPECT_EQ(text_of(source), source_before);
}

// t1 has only its InputRect, so the mask becomes its second child. Points map 100x50 onto 200x100
// offset by (10,20), giving (110,70) and (10.2,20.2).
TEST(InputMaskPaste, WithoutMaskAppendsAsLastChildWithoutWarning) {
    const PasteDocs docs;
    const XmlElement source = parse(docs.source);
    XmlElement target = parse(docs.target);
    auto r = merge::apply_slice_input_mask_copy(source, target, "s1", "t1", false);
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_TRUE(r->applied);
    EXPECT_TRUE(r->warnings.empty());

    const XmlElement* t1 = merge::find_slice(target, "t1");
    ASSERT_EQ(t1->children.size(), 2u);
    const XmlElement* mask = nth_element(*t1, 1);
    EXPECT_EQ(mask->name, "SliceMask");
    EXPECT_EQ(attr_or(nth_element(*mask, 0), "x"), "110");
    EXPECT_EQ(attr_or(nth_element(*mask, 0), "y"), "70");
    EXPECT_EQ(attr_or(nth_element(*mask, 1), "x"), "10.2");
    EXPECT_EQ(attr_or(nth_element(*mask, 1), "y"), "20.2");
    // Fresh identifiers against the target: its largest numeric uniqueId is 1, and no idHash.
    EXPECT_EQ(r->remap.old_to_new_unique_id, (TextMap{{"m1", "2"}}));
    EXPECT_EQ(r->remap.old_to_new_id_hash, (TextMap{{"h1", "10000000001"}}));
    EXPECT_EQ(attr_or(mask, "uniqueId"), "2");
    EXPECT_EQ(attr_or(mask, "idHash"), "10000000001");
}

// t2's children are a SliceMask, the InputRect and a second SliceMask. Only the first one is
// replaced, in place, and the warning names the target slice.
TEST(InputMaskPaste, OverwriteReplacesOnlyTheFirstMaskInPlace) {
    const PasteDocs docs;
    const XmlElement source = parse(docs.source);
    // The mask being replaced keeps its identifier reserved.
    XmlElement target = parse(docs.target);
    // A numeric id on the mask being replaced shows that its 40 still counts toward the largest
    // id, so the new mask receives 41.
    merge::find_slice(target, "t2")->children.front().element()->set_attr("uniqueId", "40");
    auto r = merge::apply_slice_input_mask_copy(source, target, "s1", "t2", true);
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(r->warnings, (std::vector<std::string>{"Overwrote existing input mask on target slice 't2'."}));
    EXPECT_EQ(r->remap.old_to_new_unique_id, (TextMap{{"m1", "41"}}));

    const XmlElement* t2 = merge::find_slice(target, "t2");
    ASSERT_EQ(t2->children.size(), 3u);
    EXPECT_EQ(attr_or(nth_element(*t2, 0), "uniqueId"), "41");
    EXPECT_EQ(nth_element(*t2, 1)->name, "InputRect");
    EXPECT_EQ(attr_or(nth_element(*t2, 2), "uniqueId"), "second");
    // 0..100 x 0..50 onto 0..40 x 0..20
    EXPECT_EQ(attr_or(nth_element(*nth_element(*t2, 0), 0), "x"), "20");
    EXPECT_EQ(attr_or(nth_element(*nth_element(*t2, 0), 1), "y"), "0.04");
}

// Slices are found under every entry of the screens list whatever its tag (DmxScreen and Other
// included), but only in the first layers list of each entry, which is why "c" is missed. Mask and
// DmxSlice do not match, the first of two equal ids wins, and an empty id matches nothing, not
// even a Slice without uniqueId.
TEST(FindSlice, SlicesUnderAnyScreenListEntry) {
    XmlElement root = parse(R"(
        <XmlState><ScreenSetup><screens>
          <Screen><layers><Mask uniqueId="a"/><DmxSlice uniqueId="a"/><Slice/></layers></Screen>
          <DmxScreen><layers><Slice uniqueId="b" n="dmx-parent"/></layers></DmxScreen>
          <Screen><layers/><layers><Slice uniqueId="c"/></layers></Screen>
          <Other><layers><Slice uniqueId="a" n="first"/><Slice uniqueId="a" n="second"/></layers></Other>
        </screens></ScreenSetup></XmlState>)");
    EXPECT_EQ(attr_or(merge::find_slice(root, "a"), "n"), "first");
    EXPECT_EQ(attr_or(merge::find_slice(root, "b"), "n"), "dmx-parent");
    EXPECT_EQ(merge::find_slice(root, "c"), nullptr);
    EXPECT_EQ(merge::find_slice(root, ""), nullptr);
}

// Every mask of the sample pasted onto every slice of the sample: each paste either lands or is
// refused by the shape test, and identifiers stay unique throughout.
TEST(InputMaskPaste, SampleCrossPastesKeepIdentifiersUnique) {
    std::ifstream in(QV_SAMPLE_FILES "/fully_loaded.xml");
    std::stringstream text;
    text << in.rdbuf();
    const XmlElement source = parse(text.str());
    XmlElement target = parse(text.str());

    // Collects every Slice that has a uniqueId, and separately the ones with a SliceMask child,
    // from the unchanging source.
    std::vector<std::string> slices, masked;
    xml_utils::walk(source, [&](const XmlElement& e) {
        if (e.name != "Slice" || !e.has_attr("uniqueId")) return;
        slices.push_back(*e.attr("uniqueId"));
        if (xml_utils::child(e, "SliceMask")) masked.push_back(*e.attr("uniqueId"));
    });
    ASSERT_FALSE(masked.empty());
    size_t landed = 0;
    // Every masked slice is pasted onto every slice, itself included, with overwrite allowed. A
    // refusal may only come from the ratio gate and must leave the target's text unchanged.
    for (const auto& from : masked)
        for (const auto& onto : slices) {
            const std::string before = text_of(target);
            auto r = merge::apply_slice_input_mask_copy(source, target, from, onto, true);
            if (r) {
                ++landed;
                continue;
            }
            EXPECT_NE(r.error().display().find("aspect ratios are too different"), std::string::npos)
                << from << " -> " << onto << ": " << r.error().display();
            EXPECT_EQ(text_of(target), before);
        }
    // A self-paste has identical boxes and always lands, so more landings than masked slices means
    // at least one cross-paste landed too.
    EXPECT_GT(landed, masked.size());

    // Across all pastes into the growing target, no uniqueId or idHash value may repeat.
    for (const char* attr : {"uniqueId", "idHash"}) {
        std::vector<std::string> values;
        xml_utils::gather_attr_values(target, attr, values);
        EXPECT_EQ(std::set<std::string>(values.begin(), values.end()).size(), values.size()) << attr;
    }
}

}  // namespace
