/*
 * Unit tests for copying a Screen, or a Slice or Mask layer, from one XmlState tree into another
 * with merge::apply_copy, plus the helpers that copy depends on: name-conflict resolution,
 * display-name fallbacks, screen lookup and layer-name collection. Each test builds small
 * documents with doc() and inspects the result through the merge_test helpers parse, at, attr_or,
 * nth_element and text_of. A successful apply_copy returns rename warnings and a remap of old to
 * new uniqueId and idHash values. A failed one returns an error whose display text is compared
 * exactly, and the target's serialized text is checked for changes. The last test copies every
 * screen and layer of a sample file into a twin of itself and checks that identifiers stay unique
 * and the output reads back unchanged.
 */
#include "engine/merge/copy.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "merge_test_util.h"

using merge_test::at;
using merge_test::attr_or;
using merge_test::nth_element;
using merge_test::parse;
using merge_test::text_of;

namespace {

// Wraps the given screen-list markup in the XmlState/ScreenSetup/screens path that find_screen and
// apply_copy walk; the argument is inserted verbatim, so it may hold several screens, text or
// comments.
std::string doc(const std::string& screens) {
    return "<XmlState><ScreenSetup><screens>" + screens + "</screens></ScreenSetup></XmlState>";
}

// A whole-screen copy carries only the kind and uniqueId; parent and target screen stay empty
// because the copy is appended to the target's screen list.
merge::CopyRequest screen_op(std::string uid) { return {NodeKind::Screen, std::move(uid), std::nullopt, std::nullopt}; }

// Layer copies name the source screen as parent and the target screen by uniqueId; the error table
// passes nullopt for either one to reach the matching validation message.
merge::CopyRequest layer_op(NodeKind kind, std::string uid, std::optional<std::string> parent,
                            std::optional<std::string> target_screen) {
    return {kind, std::move(uid), std::move(parent), std::move(target_screen)};
}

// Dereferences screen_list's result unchecked, so it must only be used on trees that have the
// screens list, as every doc() tree does.
const XmlElement& screens_of(const XmlElement& root) { return *merge::screen_list(root); }

// Walks the children backwards and skips text and comment nodes, because apply_copy appends after
// them; returns nullptr when no child is an element.
const XmlElement* last_element(const XmlElement& e) {
    for (auto it = e.children.rbegin(); it != e.children.rend(); ++it)
        if (const auto* el = it->element()) return el;
    return nullptr;
}

// Each row gives a wanted name, the names already taken and the expected result. With "A" and "A
// (Copy)" taken the result is "A (Copy 2)": numbering starts at 2 and takes the lowest free
// number, so a taken "A (Copy 3)" does not push past 2. Matching is exact and case-sensitive, and
// an empty name still gains the " (Copy)" suffix.
TEST(ResolveNameConflict, FirstFreeName) {
    struct Case {
        const char* name;
        merge::NameSet taken;
        const char* expected;
    };
    const Case cases[] = {
        {"A", {}, "A"},
        {"A", {"B", "a"}, "A"},  // exact, case-sensitive
        {"A", {"A"}, "A (Copy)"},
        {"A", {"A", "A (Copy)"}, "A (Copy 2)"},
        {"A", {"A", "A (Copy)", "A (Copy 1)"}, "A (Copy 2)"},  // 1 is never used
        {"A", {"A", "A (Copy)", "A (Copy 2)", "A (Copy 3)"}, "A (Copy 4)"},
        {"A", {"A", "A (Copy)", "A (Copy 3)"}, "A (Copy 2)"},
        {"", {""}, " (Copy)"},
    };
    // The wanted name is streamed on failure so the failing row can be found.
    for (const auto& c : cases) EXPECT_EQ(merge::resolve_name_conflict(c.name, c.taken), c.expected) << c.name;
}

// Screen names come from the Name param's value inside Params named "Params", then the name
// attribute, then the literal "Screen", whatever the tag. Layer names read only Params named
// "Common", take the first Name param that has a value (a valueless one before "late" is skipped),
// and otherwise fall back to the element's tag.
TEST(DisplayNames, ScreenAndLayerFallbacks) {
    struct Case {
        const char* xml;
        const char* screen_name;
        const char* layer_name;
    };
    const Case cases[] = {
        {R"(<Screen name="attr"><Params name="Params"><Param name="Name" value="param"/></Params></Screen>)", "param",
         "Screen"},
        {R"(<Screen name="attr"><Params name="Params"><Param name="Name"/></Params></Screen>)", "attr", "Screen"},
        {R"(<Screen name="attr"><Params name="Other"><Param name="Name" value="x"/></Params></Screen>)", "attr",
         "Screen"},
        {R"(<Screen/>)", "Screen", "Screen"},
        {R"(<Slice><Params name="Common"><Param name="Name"/><Param name="Name" value="late"/></Params></Slice>)",
         "Screen", "late"},
        {R"(<Mask name="attr"/>)", "attr", "Mask"},
        {R"(<Slice><Params><Param name="Name" value="x"/></Params><Params name="Common"><Param name="Name" value="c"/></Params></Slice>)",
         "Screen", "c"},
    };
    // Both getters run on each parsed row, so one row pins screen and layer behaviour for the same
    // element.
    for (const auto& c : cases) {
        XmlElement e = parse(c.xml);
        EXPECT_EQ(merge::get_screen_name(e), c.screen_name) << c.xml;
        EXPECT_EQ(merge::get_layer_name(e), c.layer_name) << c.xml;
    }
}

// Only Screen elements match: DmxScreen and Slice with the same id are skipped, " 1" does not
// equal "1", and the first of two equal ids wins. Ids "2" and "3" sit in a second screens list and
// a second ScreenSetup, so they are not found.
TEST(FindScreen, OnlyScreensOfTheFirstScreenListMatch) {
    XmlElement root = parse(R"(
        <XmlState>
          <ScreenSetup><screens>
            <DmxScreen uniqueId="1"/>
            <Slice uniqueId="1"/>
            <Screen uniqueId=" 1"/>
            <Screen uniqueId="1" name="first"/>
            <Screen uniqueId="1" name="second"/>
          </screens><screens><Screen uniqueId="2"/></screens></ScreenSetup>
          <ScreenSetup><screens><Screen uniqueId="3"/></screens></ScreenSetup>
        </XmlState>)");
    EXPECT_EQ(attr_or(merge::find_screen(root, "1"), "name"), "first");
    EXPECT_EQ(merge::find_screen(root, "2"), nullptr);
    EXPECT_EQ(merge::find_screen(root, "3"), nullptr);
    // The mutable lookup must return the very same node as the const lookup.
    EXPECT_EQ(merge::find_screen_mut(root, "1"), merge::find_screen(root, "1"));
    // A root without ScreenSetup yields nullptr rather than an error.
    EXPECT_EQ(merge::find_screen(parse("<XmlState/>"), "1"), nullptr);
}

// Only the first layers list is read, and only children whose tag matches. The unnamed Slice adds
// its fallback "Slice", the Mask is excluded from the Slice set, "Late" in the second list never
// appears, and a screen without layers gives an empty set.
TEST(CollectLayerNames, OnlyTheTagInTheFirstLayersList) {
    XmlElement screen = parse(R"(
        <Screen><layers>
          <Slice><Params name="Common"><Param name="Name" value="A"/></Params></Slice>
          <Slice/>
          <Mask><Params name="Common"><Param name="Name" value="M"/></Params></Mask>
        </layers><layers><Slice><Params name="Common"><Param name="Name" value="Late"/></Params></Slice></layers></Screen>)");
    EXPECT_EQ(merge::collect_layer_names(screen, "Slice"), (merge::NameSet{"A", "Slice"}));
    EXPECT_EQ(merge::collect_layer_names(screen, "Mask"), (merge::NameSet{"M"}));
    EXPECT_TRUE(merge::collect_layer_names(parse("<Screen/>"), "Slice").empty());
}

// A screen fixture with every place a rename touches.
const char* kNamedScreen = R"(
    <Screen uniqueId="10" idHash="100" name="Main">
      <Params name="Params"><Param name="Name" value="Main"/><Param name="Enabled" value="1"/></Params>
      <OutputDevice>
        <OutputDeviceVirtual name="Main" deviceId="VirtualMain"/>
        <OutputDeviceDmx name="Main" deviceId="dmx-1"/>
      </OutputDevice>
      <OutputDevice><OutputDeviceVirtual name="Other" deviceId="VirtualOther"/></OutputDevice>
      <layers><Slice uniqueId="11"/></layers>
    </Screen>)";

// The target already takes "Main" through a name attribute and "Main (Copy)" through a Name param.
// The DmxScreen named "Main (Copy 2)" is not counted, so the copy itself receives "Main (Copy 2)".
TEST(ScreenCopy, ClashRenamesNameAttributeParamsAndFirstOutputDevice) {
    XmlElement source = parse(doc(kNamedScreen));
    XmlElement target = parse(doc(R"xml(<Screen uniqueId="1" name="Main"/>
        <Screen uniqueId="2"><Params name="Params"><Param name="Name" value="Main (Copy)"/></Params></Screen>
        <DmxScreen uniqueId="3" name="Main (Copy 2)"/>)xml"));
    auto result = merge::apply_copy(source, target, screen_op("10"));
    ASSERT_TRUE(result) << result.error().display();
    // Exactly one warning per rename, quoting the old and the new name.
    EXPECT_EQ(result->warnings,
              (std::vector<std::string>{"Screen name 'Main' existed in target; renamed to 'Main (Copy 2)'."}));

    const XmlElement* copy = last_element(screens_of(target));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(attr_or(copy, "name"), "Main (Copy 2)");
    EXPECT_EQ(merge::get_screen_name(*copy), "Main (Copy 2)");
    // The rename reaches every device in the first OutputDevice group. Both names change, but only
    // the virtual device's deviceId changes, to "VirtualMain (Copy 2)"; the Dmx device keeps
    // "dmx-1".
    const XmlElement* first_device = at(*copy, {"OutputDevice"});
    EXPECT_EQ(attr_or(nth_element(*first_device, 0), "name"), "Main (Copy 2)");
    EXPECT_EQ(attr_or(nth_element(*first_device, 0), "deviceId"), "VirtualMain (Copy 2)");
    EXPECT_EQ(attr_or(nth_element(*first_device, 1), "name"), "Main (Copy 2)");
    EXPECT_EQ(attr_or(nth_element(*first_device, 1), "deviceId"), "dmx-1");
    // Element index 2 of the copy is the second OutputDevice (Params is 0 and the first group is
    // 1); it keeps its name and deviceId.
    const XmlElement* second_device = nth_element(*copy, 2);
    EXPECT_EQ(attr_or(nth_element(*second_device, 0), "name"), "Other");
    EXPECT_EQ(attr_or(nth_element(*second_device, 0), "deviceId"), "VirtualOther");

    // The target's largest numeric uniqueId is 3, so the screen gets 4 and its Slice gets 5, in
    // document order. The target has no idHash, and the screen's hash maps to the value the test
    // expects.
    EXPECT_EQ(result->remap.old_to_new_unique_id, (TextMap{{"10", "4"}, {"11", "5"}}));
    EXPECT_EQ(result->remap.old_to_new_id_hash, (TextMap{{"100", "10000000001"}}));
    EXPECT_EQ(attr_or(copy, "uniqueId"), "4");
    EXPECT_EQ(attr_or(at(*copy, {"layers", "Slice"}), "uniqueId"), "5");
}

// A DmxScreen named "Main" does not block the name, so nothing is renamed, no warning is raised
// and the virtual deviceId stays "VirtualMain".
TEST(ScreenCopy, FreeNameKeepsEverythingAndDmxScreenNamesDoNotClash) {
    XmlElement source = parse(doc(kNamedScreen));
    XmlElement target = parse(doc(R"(<DmxScreen uniqueId="1" name="Main"/>)"));
    auto result = merge::apply_copy(source, target, screen_op("10"));
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_TRUE(result->warnings.empty());
    const XmlElement* copy = last_element(screens_of(target));
    EXPECT_EQ(attr_or(copy, "name"), "Main");
    EXPECT_EQ(attr_or(at(*copy, {"OutputDevice", "OutputDeviceVirtual"}), "deviceId"), "VirtualMain");
}

// Both screens fall back to "Screen", which counts as a clash. The rename adds a name attribute
// but creates no Params block.
TEST(ScreenCopy, UnnamedScreenClashGainsANameAttribute) {
    XmlElement source = parse(doc(R"(<Screen uniqueId="10"/>)"));
    XmlElement target = parse(doc(R"(<Screen uniqueId="1"/>)"));
    auto result = merge::apply_copy(source, target, screen_op("10"));
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_EQ(result->warnings,
              (std::vector<std::string>{"Screen name 'Screen' existed in target; renamed to 'Screen (Copy)'."}));
    const XmlElement* copy = last_element(screens_of(target));
    EXPECT_EQ(attr_or(copy, "name"), "Screen (Copy)");
    EXPECT_EQ(at(*copy, {"Params"}), nullptr);
}

// The target list holds an element, a text node and a comment; the copy becomes the fourth child,
// after all three.
TEST(ScreenCopy, LandsAfterTextAndCommentChildren) {
    XmlElement source = parse(doc(R"(<Screen uniqueId="10" name="New"/>)"));
    XmlElement target = parse(doc(R"(<Screen uniqueId="1" name="Old"/>note<!-- end -->)"));
    ASSERT_TRUE(merge::apply_copy(source, target, screen_op("10")));
    const auto& children = screens_of(target).children;
    ASSERT_EQ(children.size(), 4u);
    EXPECT_EQ(attr_or(children.back().element(), "name"), "New");
}

// Slice 11 and Mask 12 are both named "Left", and Slice 13 has no Params at all, so its name falls
// back to its tag.
const char* kSourceLayers = R"(
    <Screen uniqueId="10" name="S">
      <layers>
        <Slice uniqueId="11"><Params name="Common"><Param name="Name" value="Left"/></Params></Slice>
        <Mask uniqueId="12"><Params name="Common"><Param name="Name" value="Left"/></Params></Mask>
        <Slice uniqueId="13"/>
      </layers>
    </Screen>)";

// The same request runs twice. The first lands as "Left" because the target only has a Mask of
// that name, which is a different kind. The second clashes with the first copy. The target's
// largest uniqueId is 2, so the copies get 3 and then 4.
TEST(LayerCopy, SecondCopyOfTheSameSliceIsRenamed) {
    XmlElement source = parse(doc(kSourceLayers));
    XmlElement target = parse(doc(R"(<Screen uniqueId="1"><layers>
        <Mask uniqueId="2"><Params name="Common"><Param name="Name" value="Left"/></Params></Mask>
      </layers></Screen>)"));
    const auto op = layer_op(NodeKind::Slice, "11", "10", "1");

    auto first = merge::apply_copy(source, target, op);
    ASSERT_TRUE(first) << first.error().display();
    EXPECT_TRUE(first->warnings.empty());  // the Mask of that name is another kind
    auto second = merge::apply_copy(source, target, op);
    ASSERT_TRUE(second) << second.error().display();
    EXPECT_EQ(second->warnings,
              (std::vector<std::string>{"Slice name 'Left' existed in target; renamed to 'Left (Copy)'."}));

    // Layer children are the existing Mask (0), the first copy (1) and the second copy (2).
    const XmlElement* layers = at(*merge::find_screen(target, "1"), {"layers"});
    EXPECT_EQ(merge::get_layer_name(*nth_element(*layers, 1)), "Left");
    EXPECT_EQ(merge::get_layer_name(*nth_element(*layers, 2)), "Left (Copy)");
    EXPECT_EQ(attr_or(nth_element(*layers, 1), "uniqueId"), "3");
    EXPECT_EQ(attr_or(nth_element(*layers, 2), "uniqueId"), "4");
}

TEST(LayerCopy, MaskClashIsReportedWithItsTag) {
    XmlElement source = parse(doc(kSourceLayers));
    XmlElement target = parse(doc(R"(<Screen uniqueId="1"><layers>
        <Mask uniqueId="2"><Params name="Common"><Param name="Name" value="Left"/></Params></Mask>
      </layers></Screen>)"));
    auto result = merge::apply_copy(source, target, layer_op(NodeKind::Mask, "12", "10", "1"));
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_EQ(result->warnings,
              (std::vector<std::string>{"Mask name 'Left' existed in target; renamed to 'Left (Copy)'."}));
}

// The Slice has no name param, so its fallback "Slice" clashes with the target's unnamed Slice.
// The warning reports a rename to "Slice (Copy)", yet no Params are added, so the copy still reads
// as "Slice" and has no children.
TEST(LayerCopy, LayerWithoutNameParameterKeepsNoNameButWarns) {
    XmlElement source = parse(doc(kSourceLayers));
    XmlElement target = parse(doc(R"(<Screen uniqueId="1"><layers><Slice uniqueId="2"/></layers></Screen>)"));
    auto result = merge::apply_copy(source, target, layer_op(NodeKind::Slice, "13", "10", "1"));
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_EQ(result->warnings,
              (std::vector<std::string>{"Slice name 'Slice' existed in target; renamed to 'Slice (Copy)'."}));
    const XmlElement* copy = last_element(*at(*merge::find_screen(target, "1"), {"layers"}));
    EXPECT_EQ(merge::get_layer_name(*copy), "Slice");
    EXPECT_TRUE(copy->children.empty());
}

// The source's Common block has a valueless Name param before one holding "Left". The name read is
// "Left", but the new name is written into the first Name param, leaving the second one as "Left".
TEST(LayerCopy, NameParamWithoutValueReceivesTheNewName) {
    XmlElement source = parse(doc(R"(<Screen uniqueId="10"><layers>
        <Slice uniqueId="11"><Params name="Common"><Param name="Name"/><Param name="Name" value="Left"/></Params></Slice>
      </layers></Screen>)"));
    XmlElement target = parse(doc(R"(<Screen uniqueId="1"><layers>
        <Slice uniqueId="2"><Params name="Common"><Param name="Name" value="Left"/></Params></Slice>
      </layers></Screen>)"));
    auto result = merge::apply_copy(source, target, layer_op(NodeKind::Slice, "11", "10", "1"));
    ASSERT_TRUE(result) << result.error().display();
    const XmlElement* common = at(*last_element(*at(*merge::find_screen(target, "1"), {"layers"})), {"Params"});
    EXPECT_EQ(attr_or(nth_element(*common, 0), "value"), "Left (Copy)");
    EXPECT_EQ(attr_or(nth_element(*common, 1), "value"), "Left");
}

// Every failure, in the order the checks run; the target's written text must not change.
TEST(ApplyCopy, ErrorsInOrderLeaveTheTargetUnchanged) {
    // The source holds screen 10 with layers, screen 20 without layers, and DmxScreen 30 with a
    // DmxSlice. The target holds screen 1 with empty layers, screen 2 without layers, and a
    // DmxScreen 3.
    const std::string source_text = doc(kSourceLayers + std::string(R"(
        <Screen uniqueId="20" name="Bare"/>
        <DmxScreen uniqueId="30"><layers><DmxSlice uniqueId="31"/></layers></DmxScreen>)"));
    const std::string target_text = doc(R"(
        <Screen uniqueId="1" name="T"><layers/></Screen>
        <Screen uniqueId="2" name="NoLayers"/>
        <DmxScreen uniqueId="3"><layers/></DmxScreen>)");
    const std::string no_screens = "<XmlState><ScreenSetup/></XmlState>";

    struct Case {
        const char* what;
        merge::CopyRequest op;
        std::string target;
        const char* error;
    };
    // Rows are listed in check order. The kind is checked first. For screens, the source lookup
    // runs before the target list check: an unknown id against no_screens reports the source. For
    // layers, the order is a missing parent, then the source lookup (parent, its layers, uniqueId
    // and matching tag), then a missing target screen id, then the target screen lookup (Screen
    // tags only), then its layers section.
    const Case cases[] = {
        {"dmx screen", layer_op(NodeKind::DmxScreen, "30", std::nullopt, std::nullopt), target_text,
         "Unsupported copy request"},
        {"dmx slice", layer_op(NodeKind::DmxSlice, "31", "30", "3"), target_text, "Unsupported copy request"},
        {"screen: unknown source", screen_op("99"), target_text, "Source node not found"},
        {"screen: source is a DmxScreen", screen_op("30"), target_text, "Source node not found"},
        {"screen: source before target list", screen_op("99"), no_screens, "Source node not found"},
        {"screen: target without screens", screen_op("10"), no_screens,
         "Validation failed: Target missing /XmlState/ScreenSetup/screens"},
        {"screen: target without ScreenSetup", screen_op("10"), "<XmlState/>",
         "Validation failed: Target missing /XmlState/ScreenSetup/screens"},
        {"layer: no parent before no target screen", layer_op(NodeKind::Slice, "11", std::nullopt, std::nullopt),
         target_text, "Validation failed: Slice/Mask copy requires parentUniqueId"},
        {"layer: unknown parent", layer_op(NodeKind::Slice, "11", "99", "1"), target_text, "Source node not found"},
        {"layer: parent without layers", layer_op(NodeKind::Slice, "11", "20", "1"), target_text,
         "Source node not found"},
        {"layer: mask id asked as slice", layer_op(NodeKind::Slice, "12", "10", "1"), target_text,
         "Source node not found"},
        {"layer: slice id asked as mask", layer_op(NodeKind::Mask, "11", "10", "1"), target_text,
         "Source node not found"},
        {"layer: source before target screen", layer_op(NodeKind::Slice, "99", "10", std::nullopt), target_text,
         "Source node not found"},
        {"layer: no target screen id", layer_op(NodeKind::Slice, "11", "10", std::nullopt), target_text,
         "Validation failed: targetScreenUniqueId is required"},
        {"layer: unknown target screen", layer_op(NodeKind::Slice, "11", "10", "99"), target_text,
         "Target screen not found"},
        {"layer: target is a DmxScreen", layer_op(NodeKind::Mask, "12", "10", "3"), target_text,
         "Target screen not found"},
        {"layer: target without screens", layer_op(NodeKind::Slice, "11", "10", "1"), no_screens,
         "Target screen not found"},
        {"layer: target screen without layers", layer_op(NodeKind::Slice, "11", "10", "2"), target_text,
         "Validation failed: Target screen is missing <layers> section"},
    };
    // One parsed source serves every row. Each row parses a fresh target and compares its
    // serialized text before and after, so any partial edit before the failure would show.
    const XmlElement source = parse(source_text);
    for (const auto& c : cases) {
        XmlElement target = parse(c.target);
        const std::string before = text_of(target);
        auto result = merge::apply_copy(source, target, c.op);
        ASSERT_FALSE(result) << c.what;
        EXPECT_EQ(result.error().display(), c.error) << c.what;
        EXPECT_EQ(text_of(target), before) << c.what;
    }
}

// A screen copy followed by a layer copy into target screen 1 must leave the source's serialized
// text identical.
TEST(ApplyCopy, SourceIsNeverChanged) {
    const XmlElement source = parse(doc(kNamedScreen));
    const std::string before = text_of(source);
    XmlElement target = parse(doc(R"(<Screen uniqueId="1" name="Main"><layers/></Screen>)"));
    ASSERT_TRUE(merge::apply_copy(source, target, screen_op("10")));
    ASSERT_TRUE(merge::apply_copy(source, target, layer_op(NodeKind::Slice, "11", "10", "1")));
    EXPECT_EQ(text_of(source), before);
}

// Copies every screen, slice and mask of the sample into the sample itself: identifiers must stay
// unique across the whole document, and the written result must read back to the same tree.
TEST(ApplyCopy, SampleSelfCopiesKeepIdentifiersUnique) {
    // Source and target are separate parses of the same file, so every copy lands in a twin of its
    // own document.
    std::ifstream in(QV_SAMPLE_FILES "/fully_loaded.xml");
    std::stringstream text;
    text << in.rdbuf();
    const XmlElement source = parse(text.str());
    XmlElement target = parse(text.str());

    // One screen request per Screen and one layer request per Slice or Mask, each copied back into
    // its own screen. DmxScreens are skipped, and each Screen is assumed to have a layers list
    // because the lookup is dereferenced unchecked.
    std::vector<merge::CopyRequest> ops;
    for (const auto& c : screens_of(source).children) {
        const XmlElement* screen = c.element();
        if (!screen || screen->name != "Screen") continue;
        const std::string uid = attr_or(screen, "uniqueId");
        ops.push_back(screen_op(uid));
        for (const auto& l : at(*screen, {"layers"})->children)
            if (const XmlElement* layer = l.element(); layer && (layer->name == "Slice" || layer->name == "Mask"))
                ops.push_back(layer_op(layer->name == "Slice" ? NodeKind::Slice : NodeKind::Mask,
                                       attr_or(layer, "uniqueId"), uid, uid));
    }
    // More than four requests shows the sample has several copyable nodes.
    ASSERT_GT(ops.size(), 4u);
    size_t renamed = 0;
    for (const auto& op : ops) {
        auto r = merge::apply_copy(source, target, op);
        ASSERT_TRUE(r) << op.unique_id << ": " << r.error().display();
        renamed += r->warnings.size();
    }
    // Because the target starts as an exact twin, every copied name already exists, so each
    // request must produce exactly one rename warning.
    EXPECT_EQ(renamed, ops.size());  // every copy lands next to its original

    // Gathers every value of the attribute across the whole target; a duplicate or an empty value
    // fails.
    for (const char* attr : {"uniqueId", "idHash"}) {
        std::vector<std::string> values;
        xml_utils::gather_attr_values(target, attr, values);
        std::set<std::string> distinct(values.begin(), values.end());
        EXPECT_EQ(distinct.size(), values.size()) << attr;
        EXPECT_FALSE(distinct.count("")) << attr;
    }
    // The loop keeps the last screen with that name, and the assertion requires at least one.
    const XmlElement* ticker = nullptr;
    for (const auto& c : screens_of(target).children)
        if (const XmlElement* s = c.element(); s && merge::get_screen_name(*s) == "Ticker Column (Copy)") ticker = s;
    ASSERT_NE(ticker, nullptr);
    // In the sample the virtual device is second: the first device keeps deviceId "Lumiverse 1"
    // while the second becomes "VirtualTicker Column (Copy)", so the deviceId rewrite follows the
    // device type, not its position.
    const XmlElement* devices = at(*ticker, {"OutputDevice"});
    EXPECT_EQ(attr_or(nth_element(*devices, 0), "name"), "Ticker Column (Copy)");
    EXPECT_EQ(attr_or(nth_element(*devices, 0), "deviceId"), "Lumiverse 1");
    EXPECT_EQ(attr_or(nth_element(*devices, 1), "deviceId"), "VirtualTicker Column (Copy)");

    // Writing, parsing and writing again must give the same text.
    const std::string written = text_of(target);
    EXPECT_EQ(text_of(parse(written)), written);
}

}  // namespace
