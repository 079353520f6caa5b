/*
 * Checks how the parser turns a parsed XML state document into a DocPayload: a version read from
 * versionInfo, node counts over the whole document, a tree of screens and their layers with names,
 * flags, details and geometry signatures, a preview, a warning list, and the JSON text written for
 * it. Small helpers parse text into an XmlElement, wrap screen children in ScreenSetup and
 * screens, and build a left-side payload with no path. Most tests build a small document, run
 * build_payload or one parser function, and compare fields. The final test checks that a large
 * document built at once equals its screens built one by one and joined in order.
 */
#include "app/protocol.h"
#include "engine/parser/payload.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "base/json_writer.h"
#include "engine/validation.h"

namespace {

// When the XML does not parse, this records a test failure with the parser's error text. It then
// returns an empty element named "broken" so the calling test still runs its other checks.
XmlElement parse(std::string_view xml) {
    auto root = xml_utils::parse_xml_string(xml);
    EXPECT_TRUE(root.has_value()) << (root ? "" : root.error().text);
    return root ? std::move(*root) : XmlElement("broken");
}

// A document whose screens element holds the given children.
std::string with_screens(std::string_view screens) {
    return "<XmlState><ScreenSetup><screens>" + std::string(screens) + "</screens></ScreenSetup></XmlState>";
}

// Fixes the side to Left, the path to none and the dirty flag to false. The given warnings come
// first in the payload's warning list, before any that the preview adds.
DocPayload payload_of(std::string_view xml, std::vector<std::string> warnings = {}) {
    return parser::build_payload(DocSide::Left, std::nullopt, parse(xml), false, std::move(warnings));
}

// Returns nullopt for an absent key, so a test can tell a missing detail from one stored as an
// empty string.
std::optional<std::string> detail(const TreeNode& node, const std::string& key) {
    auto it = node.details.find(key);
    if (it == node.details.end()) return std::nullopt;
    return it->second;
}

// A part is read only when it is an optional '+' followed by decimal digits whose value fits in 32
// bits, and leading zeros are allowed ("007" gives 7). Any space, '-' sign (even "-0"), point, hex
// prefix, letter, empty text or value past 4294967295 gives 0.
TEST(HostVersion, EachPartIsAStrictUnsigned32BitDecimal) {
    struct Case {
        const char* text;
        uint32_t expected;
    };
    const Case cases[] = {
        {"7", 7},          {"+7", 7},
        {"007", 7},        {"4294967295", 4294967295u},
        {"4294967296", 0}, {"99999999999999999999999", 0},
        {"-7", 0},         {"-0", 0},
        {"7.0", 0},        {" 7", 0},
        {"7 ", 0},         {"", 0},
        {"+", 0},          {"++7", 0},
        {"0x7", 0},        {"7a", 0},
    };
    for (const auto& c : cases) {
        // The same text goes into all three attributes, so each case checks major, minor and micro
        // in one pass.
        auto root = parse(std::string("<XmlState><versionInfo majorVersion=\"") + c.text + "\" minorVersion=\"" +
                          c.text + "\" microVersion=\"" + c.text + "\"/></XmlState>");
        auto v = parser::read_kelvara_version(root);
        EXPECT_EQ(v.major, c.expected) << '"' << c.text << '"';
        EXPECT_EQ(v.minor, c.expected) << '"' << c.text << '"';
        EXPECT_EQ(v.micro, c.expected) << '"' << c.text << '"';
    }
}

// Only the first versionInfo that is a direct child of the root is read. Its revision keeps its
// spaces, and an attribute it lacks, here minor, reads as 0.
TEST(HostVersion, RevisionAsStoredAndDefaultsWhenAbsent) {
    auto v = parser::read_kelvara_version(
        parse("<XmlState><versionInfo majorVersion=\"7\" revision=\" r12 \"/>"
              "<versionInfo majorVersion=\"9\" minorVersion=\"9\" revision=\"later\"/></XmlState>"));
    EXPECT_EQ(v.major, 7u);
    EXPECT_EQ(v.minor, 0u);  // the second versionInfo is never read
    EXPECT_EQ(v.revision, " r12 ");

    // Nested deeper than a root child does not count either.
    auto none = parser::read_kelvara_version(parse("<XmlState><x><versionInfo majorVersion=\"3\"/></x></XmlState>"));
    // When no versionInfo is found, all three numbers are 0 and the revision is empty.
    EXPECT_EQ(none.major, 0u);
    EXPECT_EQ(none.minor, 0u);
    EXPECT_EQ(none.micro, 0u);
    EXPECT_EQ(none.revision, "");
}

// Counts look at elements at any depth of the whole document, while the tree takes only the direct
// Screen and DmxScreen children of the first screens in the first ScreenSetup. Screen is counted
// for s1, nested, second-list and second-setup, giving 4, and the lowercase screen is not counted.
// The two masks are the one in s1 and the one under the root, and the two DMX slices are the one
// in d2 and the one under the root.
TEST(Counts, CoverTheWholeDocumentWhileTheTreeTakesOnlyTheFirstScreenList) {
    auto p = payload_of(
        "<XmlState>"
        "<ScreenSetup><screens>"
        "<DmxScreen uniqueId=\"d1\"/><Screen uniqueId=\"s1\"><layers><Slice/><Mask/><x><Slice/></x></layers></Screen>"
        "<DmxScreen uniqueId=\"d2\"><layers><DmxSlice/></layers></DmxScreen>"
        "<group><Screen uniqueId=\"nested\"/></group>"
        "</screens><screens><Screen uniqueId=\"second-list\"/></screens></ScreenSetup>"
        "<ScreenSetup><screens><Screen uniqueId=\"second-setup\"/></screens></ScreenSetup>"
        "<Mask/><DmxSlice/><screen/>"
        "</XmlState>");
    const Counts& c = p.summary.counts;
    EXPECT_EQ(c.screens, 4u);
    EXPECT_EQ(c.slices, 2u);
    EXPECT_EQ(c.masks, 2u);
    EXPECT_EQ(c.dmx_screens, 2u);
    EXPECT_EQ(c.dmx_slices, 2u);

    // The Screen inside group is left out of the tree, and the Slice wrapped in x is left out of
    // s1's children, though both were counted above.
    ASSERT_EQ(p.tree.size(), 3u);
    EXPECT_EQ(p.tree[0].kind, NodeKind::DmxScreen);
    EXPECT_EQ(p.tree[0].unique_id, "d1");
    EXPECT_EQ(p.tree[1].kind, NodeKind::Screen);
    EXPECT_EQ(p.tree[1].unique_id, "s1");
    EXPECT_EQ(p.tree[2].kind, NodeKind::DmxScreen);
    EXPECT_EQ(p.tree[2].unique_id, "d2");
    ASSERT_EQ(p.tree[1].children.size(), 2u);
    EXPECT_EQ(p.tree[1].children[0].kind, NodeKind::Slice);
    EXPECT_EQ(p.tree[1].children[1].kind, NodeKind::Mask);
}

// Each document breaks the path ScreenSetup, screens, screen element at a different step: no
// setup, a setup without screens, screens outside a setup, and screens holding only a comment.
TEST(Tree, EmptyWithoutScreenSetupOrScreens) {
    for (const char* xml :
         {"<XmlState/>", "<XmlState><ScreenSetup/></XmlState>", "<XmlState><screens><Screen/></screens></XmlState>",
          "<XmlState><ScreenSetup><screens><!-- none --></screens></ScreenSetup></XmlState>"}) {
        EXPECT_TRUE(payload_of(xml).tree.empty()) << xml;
    }
}

// A DmxScreen keeps only DmxSlice layers as children, and a Screen keeps only Slice and Mask
// layers. Each screen's signature still joins, with "||", the signatures of every Slice, Mask and
// DmxSlice in its layers and skips other tags such as Other. So the DmxScreen gives
// "in:0,0||out:1,1" from a and b, and the Screen gives "in:2,2||in:3,3" from c and m.
TEST(Tree, LayersOfTheOtherKindStayOutOfTheChildrenButJoinTheScreenSignature) {
    auto p =
        payload_of(with_screens("<DmxScreen uniqueId=\"d\"><layers>"
                                "<Slice uniqueId=\"a\"><InputRect><v x=\"0\" y=\"0\"/></InputRect></Slice>"
                                "<DmxSlice uniqueId=\"b\"><OutputRect><v x=\"1\" y=\"1\"/></OutputRect></DmxSlice>"
                                "</layers></DmxScreen>"
                                "<Screen uniqueId=\"s\"><layers>"
                                "<DmxSlice uniqueId=\"c\"><InputRect><v x=\"2\" y=\"2\"/></InputRect></DmxSlice>"
                                "<Other><InputRect><v x=\"9\" y=\"9\"/></InputRect></Other>"
                                "<Mask uniqueId=\"m\"><InputRect><v x=\"3\" y=\"3\"/></InputRect></Mask>"
                                "</layers></Screen>"));
    ASSERT_EQ(p.tree.size(), 2u);
    const TreeNode& dmx = p.tree[0];
    ASSERT_EQ(dmx.children.size(), 1u);
    EXPECT_EQ(dmx.children[0].unique_id, "b");
    EXPECT_EQ(dmx.children[0].kind, NodeKind::DmxSlice);
    EXPECT_EQ(dmx.geometry_signature, "in:0,0||out:1,1");

    const TreeNode& screen = p.tree[1];
    ASSERT_EQ(screen.children.size(), 1u);
    EXPECT_EQ(screen.children[0].unique_id, "m");
    EXPECT_EQ(screen.geometry_signature, "in:2,2||in:3,3");
    // Slice a counts as a slice, and c and b count as DMX slices, whichever screen kind holds
    // them.
    EXPECT_EQ(p.summary.counts.slices, 1u);
    EXPECT_EQ(p.summary.counts.dmx_slices, 2u);
}

// The empty first layers element decides the result: no children and no signature, though the
// second layers holds a slice with geometry.
TEST(Tree, OnlyTheFirstLayersElementIsRead) {
    auto p = payload_of(
        with_screens("<Screen uniqueId=\"s\"><layers/><layers><Slice uniqueId=\"a\"><InputRect><v x=\"0\" y=\"0\"/>"
                     "</InputRect></Slice></layers></Screen>"));
    ASSERT_EQ(p.tree.size(), 1u);
    EXPECT_TRUE(p.tree[0].children.empty());
    EXPECT_EQ(p.tree[0].geometry_signature, std::nullopt);
}

// A name comes from the Name Param of the node's own group (Params for screens, Common for
// layers), then from the name attribute, then from the tag. A Screen records its name attribute as
// screenNameAttr, as empty text when the attribute is absent. A DmxScreen records lumiverseId only
// when that attribute is present. Children carry the screen's uniqueId as their parent id, even
// when it is empty.
TEST(Tree, NamesIdentifiersAndFallbacks) {
    auto p = payload_of(with_screens(
        "<Screen/>"
        "<Screen name=\"attr name\" uniqueId=\"\"><Params name=\"Params\"><Param name=\"Name\"/></Params>"
        "<layers><Slice/><Mask uniqueId=\"m\"><Params name=\"Common\"><Param name=\"Name\" value=\"Fade\"/>"
        "</Params></Mask></layers></Screen>"
        "<Screen name=\"attr name\"><Params name=\"Other\"><Param name=\"Name\" value=\"wrong group\"/></Params>"
        "<Params name=\"Params\"><Param name=\"Name\" value=\"\"/></Params></Screen>"
        "<DmxScreen/>"
        "<DmxScreen name=\"bar\" LumiverseId=\"\"><layers><DmxSlice/></layers></DmxScreen>"));
    ASSERT_EQ(p.tree.size(), 5u);

    const TreeNode& bare = p.tree[0];
    EXPECT_EQ(bare.name, "Screen");
    EXPECT_EQ(bare.unique_id, std::nullopt);
    EXPECT_EQ(bare.parent_unique_id, std::nullopt);
    EXPECT_EQ(bare.enabled, std::nullopt);
    EXPECT_EQ(bare.output_summary, std::nullopt);
    EXPECT_EQ(bare.details, (TextMap{{"screenNameAttr", ""}}));

    // A Name parameter without value is passed over; the attribute is next.
    const TreeNode& named = p.tree[1];
    EXPECT_EQ(named.name, "attr name");
    EXPECT_EQ(named.unique_id, "");
    ASSERT_EQ(named.children.size(), 2u);
    EXPECT_EQ(named.children[0].name, "Slice");
    EXPECT_EQ(named.children[0].unique_id, std::nullopt);
    EXPECT_EQ(named.children[0].parent_unique_id, "");
    EXPECT_EQ(named.children[1].name, "Fade");
    EXPECT_EQ(named.children[1].parent_unique_id, "");

    // An empty Name value is still a value.
    EXPECT_EQ(p.tree[2].name, "");
    // The Name in the group called Other is not read for the name, and the name attribute still
    // shows up in the details.
    EXPECT_EQ(p.tree[2].details, (TextMap{{"screenNameAttr", "attr name"}}));

    EXPECT_EQ(p.tree[3].name, "DmxScreen");
    EXPECT_TRUE(p.tree[3].details.empty());
    EXPECT_EQ(p.tree[4].name, "bar");
    EXPECT_EQ(p.tree[4].details, (TextMap{{"lumiverseId", ""}}));
    ASSERT_EQ(p.tree[4].children.size(), 1u);
    EXPECT_EQ(p.tree[4].children[0].name, "DmxSlice");
    // This DmxScreen has no uniqueId attribute, so its child has no parent id at all rather than
    // an empty one.
    EXPECT_EQ(p.tree[4].children[0].parent_unique_id, std::nullopt);
}

// Enabled is true for "1" or "true" in any letter case, and false for any other value, including
// empty text, padded text and "01". A Param without a value is passed over for the next one of
// that name. The name match is case-sensitive and a ParamChoice does not count, so those cases and
// a missing group give nullopt.
TEST(EnabledRule, ValuesAndAbsence) {
    struct Case {
        const char* params;  // inner XML of the group, or nullptr for no group at all
        std::optional<bool> expected;
    };
    const Case cases[] = {
        {"<Param name=\"Enabled\" value=\"1\"/>", true},
        {"<Param name=\"Enabled\" value=\"true\"/>", true},
        {"<Param name=\"Enabled\" value=\"TRUE\"/>", true},
        {"<Param name=\"Enabled\" value=\"tRuE\"/>", true},
        {"<Param name=\"Enabled\" value=\"0\"/>", false},
        {"<Param name=\"Enabled\" value=\"false\"/>", false},
        {"<Param name=\"Enabled\" value=\"yes\"/>", false},
        {"<Param name=\"Enabled\" value=\"\"/>", false},
        {"<Param name=\"Enabled\" value=\" true\"/>", false},
        {"<Param name=\"Enabled\" value=\"true \"/>", false},
        {"<Param name=\"Enabled\" value=\"01\"/>", false},
        {"<Param name=\"Enabled\" value=\"truee\"/>", false},
        {"<Param name=\"Enabled\"/><Param name=\"Enabled\" value=\"1\"/>", true},
        {"<Param name=\"enabled\" value=\"1\"/>", std::nullopt},
        {"<ParamChoice name=\"Enabled\" value=\"1\"/>", std::nullopt},
        {"", std::nullopt},
        {nullptr, std::nullopt},
    };
    for (const auto& c : cases) {
        // The same parameters go into the screen's Params group and the slice's Common group. Each
        // case therefore checks the screen, the tree layer and the preview layer against one rule.
        std::string group = c.params ? std::string("<Params name=\"Params\">") + c.params + "</Params>" : "";
        std::string common = c.params ? std::string("<Params name=\"Common\">") + c.params + "</Params>" : "";
        auto p = payload_of(with_screens("<Screen uniqueId=\"s\">" + group + "<layers><Slice uniqueId=\"a\">" + common +
                                         "</Slice></layers></Screen>"));
        ASSERT_EQ(p.tree.size(), 1u);
        ASSERT_EQ(p.tree[0].children.size(), 1u);
        const char* shown = c.params ? c.params : "(no group)";
        EXPECT_EQ(p.tree[0].enabled, c.expected) << shown;
        EXPECT_EQ(p.tree[0].children[0].enabled, c.expected) << shown;
        ASSERT_EQ(p.preview.screens.size(), 1u);
        ASSERT_EQ(p.preview.screens[0].layers.size(), 1u);
        EXPECT_EQ(p.preview.screens[0].layers[0].enabled, c.expected) << shown;
    }
}

// parse_layer stores the parent id it is given, with no output summary and no children. A Slice
// records whether it has a direct SliceMask child, an inputSource from the ParamChoice named Input
// Source in its Input group (a Param of that name is ignored), and a flip from the Param named
// Flip in its Output group. A Mask records only its tag, and a DmxSlice records its tag and its
// inputSource, even when that is empty.
TEST(LayerNode, DetailsPerKind) {
    auto root = parse(
        "<r>"
        "<Slice uniqueId=\"1\"><Params name=\"Input\"><Param name=\"Input Source\" value=\"not a choice\"/>"
        "<ParamChoice name=\"Input Source\" value=\"Composition\"/></Params>"
        "<Params name=\"Output\"><Param name=\"Flip\" value=\"2\"/></Params>"
        "<x><SliceMask/></x><SliceMask/></Slice>"
        "<Slice uniqueId=\"2\"><x><SliceMask/></x></Slice>"
        "<Mask><SliceMask/><Params name=\"Output\"><ParamChoice name=\"Flip\" value=\"1\"/></Params></Mask>"
        "<DmxSlice><Params name=\"Input\"><ParamChoice name=\"Input Source\" value=\"\"/></Params></DmxSlice>"
        "</r>");
    std::vector<const XmlElement*> layers;
    // Children are collected in document order, so layers[0] to layers[3] match the four elements
    // of r.
    for_each_child_element(root, [&](const XmlElement& e) { layers.push_back(&e); });

    auto slice = parser::parse_layer(*layers[0], NodeKind::Slice, std::string("7"));
    EXPECT_EQ(slice.kind, NodeKind::Slice);
    EXPECT_EQ(slice.parent_unique_id, "7");
    EXPECT_EQ(slice.unique_id, "1");
    EXPECT_EQ(slice.output_summary, std::nullopt);
    EXPECT_TRUE(slice.children.empty());
    EXPECT_EQ(slice.details,
              (TextMap{{"xmlTag", "Slice"}, {"hasInputMask", "true"}, {"inputSource", "Composition"}, {"flip", "2"}}));

    // Only a direct SliceMask child counts.
    EXPECT_EQ(parser::parse_layer(*layers[1], NodeKind::Slice, std::nullopt).details,
              (TextMap{{"xmlTag", "Slice"}, {"hasInputMask", "false"}}));
    // A Mask never reports an input mask, and Flip is read from a Param only.
    EXPECT_EQ(parser::parse_layer(*layers[2], NodeKind::Mask, std::nullopt).details, (TextMap{{"xmlTag", "Mask"}}));
    EXPECT_EQ(parser::parse_layer(*layers[3], NodeKind::DmxSlice, std::nullopt).details,
              (TextMap{{"xmlTag", "DmxSlice"}, {"inputSource", ""}}));
}

// The tree and the preview read a layer's parts from the same first children: the first Params of
// a group's name (even when a later one has the parameter), the first InputRect, OutputRect and SliceMask.
TEST(LayerNode, TreeAndPreviewReadTheFirstChildOfEachKind) {
    // The Params without a name is not taken as a group. The first Common gives Enabled but no
    // Name, so the name falls back to the tag, and the first Output is empty, so there is no flip.
    // The first OutputRect's only point lacks y, so it gives a warning, no output polygon and no
    // out part in the signature. The later OutputRect with a good point is never tried.
    auto p = payload_of(with_screens(
        "<Screen uniqueId=\"s\"><layers><Slice uniqueId=\"a\">"
        "<Params><Param name=\"Name\" value=\"no group name\"/></Params>"
        "<Params name=\"Common\"><Param name=\"Enabled\" value=\"1\"/></Params>"
        "<Params name=\"Common\"><Param name=\"Name\" value=\"late\"/><Param name=\"Enabled\" value=\"0\"/></Params>"
        "<Params name=\"Output\"/><Params name=\"Output\"><Param name=\"Flip\" value=\"late\"/></Params>"
        "<InputRect><v x=\"1\" y=\"1\"/><v x=\"2\" y=\"1\"/><v x=\"2\" y=\"2\"/></InputRect>"
        "<InputRect><v x=\"9\" y=\"9\"/></InputRect>"
        "<OutputRect><v x=\"3\"/></OutputRect><OutputRect><v x=\"5\" y=\"5\"/></OutputRect>"
        "<SliceMask><Rect><v x=\"0\" y=\"0\"/><v x=\"1\" y=\"0\"/><v x=\"1\" y=\"1\"/></Rect></SliceMask>"
        "<SliceMask><Rect><v x=\"7\" y=\"7\"/></Rect></SliceMask>"
        "</Slice></layers></Screen>"));
    ASSERT_EQ(p.tree.size(), 1u);
    ASSERT_EQ(p.tree[0].children.size(), 1u);
    const TreeNode& node = p.tree[0].children[0];
    EXPECT_EQ(node.name, "Slice");
    EXPECT_EQ(node.enabled, true);
    EXPECT_EQ(node.geometry_signature, "in:1,1|2,1|2,2");
    EXPECT_EQ(node.details, (TextMap{{"xmlTag", "Slice"}, {"hasInputMask", "true"}}));
    EXPECT_EQ(p.tree[0].geometry_signature, "in:1,1|2,1|2,2");

    ASSERT_EQ(p.preview.screens.size(), 1u);
    ASSERT_EQ(p.preview.screens[0].layers.size(), 1u);
    const PreviewLayer& layer = p.preview.screens[0].layers[0];
    EXPECT_EQ(layer.name, "Slice");
    EXPECT_EQ(layer.enabled, true);
    ASSERT_TRUE(layer.input_polygon);
    EXPECT_EQ(layer.input_polygon->points.size(), 3u);
    EXPECT_FALSE(layer.output_polygon);
    // Only the three-point Rect of the first SliceMask becomes a mask polygon. The single-point
    // Rect in the second SliceMask is not read and raises no warning.
    ASSERT_EQ(layer.mask_polygons.size(), 1u);
    EXPECT_EQ(layer.mask_polygons[0].points[1].x, 1.0);
    // An invalid point that leaves no valid point brings only the invalid-coordinate warning, with
    // no missing or short-polygon warning.
    EXPECT_EQ(p.warnings, (std::vector<std::string>{"Preview: invalid y coordinate in Slice 'a' OutputRect."}));
}

// A layer signature is built from the raw attribute text, not from parsed numbers, so "10.0" and "
// 5" stay as written and even "nan,bad" passes. Points lacking x or y are dropped, and points are
// joined with "|". The in part from the first InputRect comes before the out part from the first
// OutputRect, joined with ";", whatever their document order. With no point left in either, the
// result is nullopt, and a later InputRect is not looked at.
TEST(GeometrySignature, LayerFromRawPointTexts) {
    struct Case {
        const char* inner;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"<InputRect><v x=\"0\" y=\"0\"/><v x=\"1920\" y=\"0\"/><v x=\"1920\" y=\"1080\"/><v x=\"0\" y=\"1080\"/>"
         "</InputRect><OutputRect><v x=\"0\" y=\"0\"/><v x=\"960\" y=\"0\"/><v x=\"960\" y=\"540\"/>"
         "<v x=\"0\" y=\"540\"/></OutputRect>",
         "in:0,0|1920,0|1920,1080|0,1080;out:0,0|960,0|960,540|0,540"},
        {"<OutputRect><v x=\"10.0\" y=\" 5\"/></OutputRect><InputRect><v x=\"10\" y=\"5\"/></InputRect>",
         "in:10,5;out:10.0, 5"},
        {"<InputRect><v x=\"1\"/><v x=\"nan\" y=\"bad\"/></InputRect>", "in:nan,bad"},
        {"<OutputRect><v x=\"1\" y=\"2\"/></OutputRect><InputRect/>", "out:1,2"},
        {"<InputRect><v x=\"1\"/></InputRect><OutputRect><v y=\"1\"/></OutputRect>", std::nullopt},
        {"<InputRect/><InputRect><v x=\"1\" y=\"1\"/></InputRect>", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        auto layer = parse(std::string("<Slice>") + c.inner + "</Slice>");
        EXPECT_EQ(parser::layer_geometry_signature(layer), c.expected) << c.inner;
    }
}

// Only the first layers child is read. Layers with no signature, such as the bare Mask, and layers
// of another tag, such as Rect, add nothing, so three parts remain. The tree's own signature for
// the same screen must be the same text.
TEST(GeometrySignature, ScreenJoinsLayerSignaturesAndAgreesWithTheTree) {
    const std::string screen_xml =
        "<Screen uniqueId=\"s\"><layers>"
        "<Slice><InputRect><v x=\"0\" y=\"0\"/></InputRect></Slice>"
        "<Mask/>"
        "<DmxSlice><OutputRect><v x=\"5\" y=\"5\"/></OutputRect></DmxSlice>"
        "<Rect><InputRect><v x=\"7\" y=\"7\"/></InputRect></Rect>"
        "<Mask><InputRect><v x=\"1\" y=\"1\"/></InputRect><OutputRect><v x=\"2\" y=\"2\"/></OutputRect></Mask>"
        "</layers></Screen>";
    auto screen = parse(screen_xml);
    const std::string expected = "in:0,0||out:5,5||in:1,1;out:2,2";
    EXPECT_EQ(parser::screen_geometry_signature(screen.children), expected);
    auto p = payload_of(with_screens(screen_xml));
    ASSERT_EQ(p.tree.size(), 1u);
    EXPECT_EQ(p.tree[0].geometry_signature, expected);

    // No layers, or only layers without geometry, give nullopt rather than an empty string.
    EXPECT_EQ(parser::screen_geometry_signature(parse("<Screen/>").children), std::nullopt);
    EXPECT_EQ(parser::screen_geometry_signature(parse("<Screen><layers><Slice/><Mask/></layers></Screen>").children),
              std::nullopt);
}

// The summary is built from the first element inside the first OutputDevice child, with text
// skipped. It is the tag, the name, the deviceId in parentheses, and then " #" with idHash when
// idHash is not empty. Absent attributes read as empty text and spaces are kept, so a bare
// OutputDeviceDmx gives "OutputDeviceDmx  ()" with two spaces, and an idHash of " " gives a
// trailing "# ". An empty first OutputDevice, or a device outside OutputDevice, gives nullopt.
TEST(OutputSummary, FirstDeviceFormattedAndTrimmed) {
    struct Case {
        const char* inner;  // children of the screen
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"<OutputDevice><OutputDeviceVirtual name=\"Screen 1\" deviceId=\"VirtualScreen 1\" idHash=\"14\"/>"
         "</OutputDevice>",
         "OutputDeviceVirtual Screen 1 (VirtualScreen 1) #14"},
        {"<OutputDevice><OutputDeviceDmx/></OutputDevice>", "OutputDeviceDmx  ()"},
        {"<OutputDevice><OutputDeviceDmx name=\" n \" idHash=\"\"/></OutputDevice>", "OutputDeviceDmx  n  ()"},
        {"<OutputDevice><OutputDeviceDmx idHash=\" \"/></OutputDevice>", "OutputDeviceDmx  () # "},
        {"<OutputDevice>text<Projector name=\"p\" deviceId=\"d\"/><OutputDeviceVirtual name=\"v\"/></OutputDevice>",
         "Projector p (d)"},
        {"<OutputDevice/><OutputDevice><OutputDeviceVirtual/></OutputDevice>", std::nullopt},
        {"<Other><OutputDeviceVirtual/></Other>", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        auto screen = parse(std::string("<Screen>") + c.inner + "</Screen>");
        EXPECT_EQ(parser::extract_output_summary(screen.children), c.expected) << c.inner;
    }
}

// Both screen kinds get the output_summary field, but only a Screen copies it into its details
// under the key output.
TEST(OutputSummary, GoesIntoTheScreenDetailsButNotTheDmxScreens) {
    const char* device = "<OutputDevice><OutputDeviceDmx name=\"a\" deviceId=\"b\" idHash=\"3\"/></OutputDevice>";
    auto p =
        payload_of(with_screens(std::string("<Screen>") + device + "</Screen><DmxScreen>" + device + "</DmxScreen>"));
    ASSERT_EQ(p.tree.size(), 2u);
    EXPECT_EQ(p.tree[0].output_summary, "OutputDeviceDmx a (b) #3");
    EXPECT_EQ(detail(p.tree[0], "output"), "OutputDeviceDmx a (b) #3");
    EXPECT_EQ(p.tree[1].output_summary, "OutputDeviceDmx a (b) #3");
    EXPECT_EQ(detail(p.tree[1], "output"), std::nullopt);
}

// Side and path reach both the payload and its summary, and the dirty flag is passed through. The
// caller's warnings keep their given order, unsorted, ahead of the preview's warning about the
// Screen without uniqueId.
TEST(Payload, PassesSideAndPathAndPutsTheCallersWarningsFirst) {
    auto root = parse(with_screens("<Screen/><Screen uniqueId=\"1\"/>"));
    auto p = parser::build_payload(DocSide::Right, std::string("/tmp/a.xml"), root, true, {"b first", "a second"});
    EXPECT_EQ(p.side, DocSide::Right);
    EXPECT_EQ(p.summary.side, DocSide::Right);
    EXPECT_EQ(p.file_path, "/tmp/a.xml");
    EXPECT_EQ(p.summary.file_path, "/tmp/a.xml");
    EXPECT_TRUE(p.dirty);
    EXPECT_EQ(p.warnings,
              (std::vector<std::string>{"b first", "a second", "Preview skipped Screen without uniqueId."}));
}

// The expected text fixes the key order and writes whole numbers without a decimal part, and the
// details keys appear in sorted order. The signature keeps the raw "inf" text, while the preview
// point with an infinite y is written as null. Composition bounds come from
// CurrentCompositionTextureSize, and screen bounds come from the device's width and height. The
// slice has no Enabled Param, so enabled is null, and its shapeId joins screen id, kind and layer
// id with colons. Its missing OutputRect adds a warning after the caller's "v".
TEST(Payload, JsonOfASmallDocument) {
    auto root = parse(
        "<XmlState>"
        "<versionInfo majorVersion=\"7\" minorVersion=\"2\" revision=\"r1\"/>"
        "<ScreenSetup><CurrentCompositionTextureSize width=\"800\" height=\"600\"/><screens>"
        "<Screen uniqueId=\"3\" name=\"Wall\">"
        "<Params name=\"Params\"><Param name=\"Enabled\" value=\"1\"/></Params>"
        "<OutputDevice><OutputDeviceVirtual name=\"Wall\" deviceId=\"VirtualWall\" idHash=\"9\" width=\"400\" "
        "height=\"300\"/></OutputDevice>"
        "<layers><Slice uniqueId=\"12\"><Params name=\"Common\"><Param name=\"Name\" value=\"A\"/></Params>"
        "<InputRect><v x=\"0\" y=\"0\"/><v x=\"1.5\" y=\"0\"/><v x=\"1.5\" y=\"inf\"/></InputRect>"
        "</Slice></layers>"
        "</Screen></screens></ScreenSetup></XmlState>");
    auto p = parser::build_payload(DocSide::Left, std::nullopt, root, false, {"v"});
    const std::string expected =
        R"({"side":"left","filePath":null,)"
        R"("summary":{"side":"left","filePath":null,)"
        R"("kelvaraVersion":{"major":7,"minor":2,"micro":0,"revision":"r1"},)"
        R"("counts":{"screens":1,"slices":1,"masks":0,"dmxScreens":0,"dmxSlices":0}},)"
        R"("tree":[{"kind":"screen","name":"Wall","uniqueId":"3","parentUniqueId":null,"enabled":true,)"
        R"("geometrySignature":"in:0,0|1.5,0|1.5,inf",)"
        R"("outputSummary":"OutputDeviceVirtual Wall (VirtualWall) #9",)"
        R"("details":{"output":"OutputDeviceVirtual Wall (VirtualWall) #9","screenNameAttr":"Wall"},)"
        R"("children":[{"kind":"slice","name":"A","uniqueId":"12","parentUniqueId":"3","enabled":null,)"
        R"("geometrySignature":"in:0,0|1.5,0|1.5,inf","outputSummary":null,)"
        R"("details":{"hasInputMask":"false","xmlTag":"Slice"},"children":[]}]}],)"
        R"("preview":{"compositionBounds":{"minX":0,"minY":0,"maxX":800,"maxY":600,"width":800,"height":600},)"
        R"("screens":[{"uniqueId":"3","name":"Wall",)"
        R"("bounds":{"minX":0,"minY":0,"maxX":400,"maxY":300,"width":400,"height":300},)"
        R"("layers":[{"shapeId":"3:slice:12","kind":"slice","uniqueId":"12","parentScreenUniqueId":"3",)"
        R"("name":"A","enabled":null,)"
        R"("inputPolygon":{"points":[{"x":0,"y":0},{"x":1.5,"y":0},{"x":1.5,"y":null}]},)"
        R"("outputPolygon":null,"maskPolygons":[]}]}]},)"
        R"("warnings":["v","Preview: missing OutputRect on Slice '12'."],"dirty":false})";
    EXPECT_EQ(protocol::to_json(p), expected);
}

TEST(SampleTemplate, ReadsWithoutAnyWarning) {
    // Reads the sample document from the directory named by QV_SAMPLE_FILES, in binary mode so its
    // bytes reach the parser without newline translation.
    std::ifstream in(std::string(QV_SAMPLE_FILES) + "/fully_loaded.xml", std::ios::binary);
    ASSERT_TRUE(in) << "Sample_files/fully_loaded.xml";
    std::stringstream text;
    text << in.rdbuf();
    auto root = parse(text.str());

    // The sample must pass both validation and the preview with no warning. It must also hold at
    // least the listed number of each kind, so every path is exercised.
    auto warnings = validation::validate_doc(root);
    EXPECT_EQ(warnings, std::vector<std::string>{});
    auto p = parser::build_payload(DocSide::Left, std::nullopt, root, false, warnings);
    EXPECT_EQ(p.warnings, std::vector<std::string>{});

    // Every kind of node is present, and every previewed layer has both rectangles.
    const Counts& c = p.summary.counts;
    EXPECT_GE(c.screens, 3u);
    EXPECT_GE(c.slices, 4u);
    EXPECT_GE(c.masks, 2u);
    EXPECT_GE(c.dmx_screens, 1u);
    EXPECT_GE(c.dmx_slices, 1u);
    EXPECT_GT(p.summary.kelvara_version.major, 0u);
    size_t masked_slices = 0;
    size_t shaped_masks = 0;
    for (const auto& screen : p.preview.screens) {
        for (const auto& layer : screen.layers) {
            EXPECT_TRUE(layer.input_polygon && layer.output_polygon) << layer.shape_id;
            if (layer.mask_polygons.empty()) continue;
            (layer.kind == NodeKind::Slice ? masked_slices : shaped_masks)++;
        }
    }
    EXPECT_GE(masked_slices, 2u);
    EXPECT_GE(shaped_masks, 2u);
    // Every top-level tree node, DmxScreens included, must have an output summary and an enabled
    // flag.
    for (const auto& screen : p.tree) {
        EXPECT_TRUE(screen.output_summary.has_value()) << screen.name;
        EXPECT_TRUE(screen.enabled.has_value()) << screen.name;
    }
}

}  // namespace

// A document large enough to be read in parts side by side must give what one pass gives: each
// screen read on its own, its nodes, preview screens and warnings joined in screen order, after
// the validation of the whole document.
TEST(Payload, ALargeDocumentReadInPartsMatchesItsScreensReadOneByOne) {
    std::vector<std::string> screens;
    // Builds 600 screens of 20 slices each.
    for (int s = 0; s < 600; ++s) {
        // Screens 5, 102, 199 and every 97th after get no uniqueId, so the preview skips them with
        // a warning.
        std::string xml =
            s % 97 == 5 ? "<Screen name=\"anonymous\">" : "<Screen uniqueId=\"s" + std::to_string(s) + "\">";
        xml += "<layers>";
        for (int l = 0; l < 20; ++l) {
            std::string uid = std::to_string(s * 100 + l);
            // Some slices lack an output rectangle, some repeat an identifier, some lack one.
            if (l == 7 && s % 13 == 0) uid = "shared";
            // Slice 9 of every 11th screen has no uniqueId, so the preview skips it with a
            // warning.
            xml += l == 9 && s % 11 == 0 ? "<Slice>" : "<Slice uniqueId=\"" + uid + "\">";
            // The second point's x is l+1 and the third point's y is s+1, so each slice's input
            // polygon differs from every other.
            xml += "<InputRect><v x=\"0\" y=\"0\"/><v x=\"" + std::to_string(l + 1) + "\" y=\"0\"/><v x=\"1\" y=\"" +
                   std::to_string(s + 1) + "\"/></InputRect>";
            // Slices 3, 8, 13 and 18 of each screen get no OutputRect, and so each gets a
            // missing-OutputRect warning.
            if (l % 5 != 3)
                xml += "<OutputRect><v x=\"0\" y=\"0\"/><v x=\"2\" y=\"0\"/><v x=\"2\" y=\"2\"/></OutputRect>";
            xml += "</Slice>";
        }
        xml += "</layers></Screen>";
        screens.push_back(std::move(xml));
    }
    std::string all;
    for (const auto& s : screens) all += s;
    const XmlElement root = parse(with_screens(all));

    // The expected payload starts from a document with an empty screens list but carries the whole
    // document's validation warnings. Neither document has a versionInfo or a
    // CurrentCompositionTextureSize, so the version and composition bounds agree. Each screen's
    // own payload then adds its nodes, preview screens and warnings in screen order. Only screen
    // and slice counts are summed, since the document has no other kind.
    DocPayload expected = parser::build_payload(DocSide::Left, std::nullopt, parse(with_screens("")), false,
                                                validation::validate_doc(root));
    expected.tree.clear();
    expected.preview.screens.clear();
    for (const auto& s : screens) {
        DocPayload one = payload_of(with_screens(s));
        for (auto& n : one.tree) expected.tree.push_back(std::move(n));
        for (auto& p : one.preview.screens) expected.preview.screens.push_back(std::move(p));
        for (auto& w : one.warnings) expected.warnings.push_back(std::move(w));
        expected.summary.counts.screens += one.summary.counts.screens;
        expected.summary.counts.slices += one.summary.counts.slices;
    }
    // Any copy of the empty-list warning is dropped from the expected list, because the whole
    // document does have screens.
    expected.warnings.erase(
        std::remove(expected.warnings.begin(), expected.warnings.end(), "No screen nodes found in <screens>."),
        expected.warnings.end());
    // Guards that enough warnings arise for the comparison to mean something: each of the 593
    // screens with an id gives four missing-OutputRect warnings on its own.
    ASSERT_GT(expected.warnings.size(), 100u);

    // build_validated_payload runs validation itself and must equal build_payload given the same
    // validation warnings. Both are compared as JSON text.
    EXPECT_EQ(protocol::to_json(parser::build_validated_payload(DocSide::Left, std::nullopt, root, false)),
              protocol::to_json(expected));
    std::vector<std::string> given = validation::validate_doc(root);
    EXPECT_EQ(protocol::to_json(parser::build_payload(DocSide::Left, std::nullopt, root, false, given)),
              protocol::to_json(expected));

    // Its text, written in parts side by side, is the text of one writer going through it.
    std::string one_writer;
    // Writing through one JsonWriter into a string must give the same text as to_json. This is
    // checked for the payload and for a CopyResponse that wraps it together with a CopyResult.
    JsonWriter w(one_writer);
    protocol::write_json(w, expected);
    EXPECT_EQ(protocol::to_json(expected), one_writer);
    const CopyResponse response{expected, CopyResult{true, {"w"}, {}}};
    std::string response_text;
    JsonWriter rw(response_text);
    protocol::write_json(rw, response);
    EXPECT_EQ(protocol::to_json(response), response_text);
}
