/*
 * Checks the document helpers that find elements in a parsed XML tree and read or change values
 * inside named Params groups. find_slice searches the first layers element of each screen-list
 * entry, find_tagged walks the whole tree in pre-order, and find_screen matches only Screen
 * elements. The group helpers read and set a Param inside a named Params group and never add one
 * that is missing. param_value and param_choice_value take the first matching child that has a
 * value, and rect_signature joins the coordinate text of a rect's vertices. Each test parses its
 * own tree, so changes made through returned pointers stay local to it.
 */
#include "document/document.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>

#include "merge_test_util.h"

namespace {

using merge_test::parse;
using merge_test::text_of;

// Two screens of the list share layer identifiers with a DmxScreen entry and with a stray Slice
// outside the list, so each lookup shows which part of the document it searches.
constexpr const char* kDoc = R"(<XmlState>
  <Slice uniqueId="7" name="stray"/>
  <ScreenSetup><screens>
    <DmxScreen uniqueId="1"><layers><Slice uniqueId="7" name="in dmx"/></layers></DmxScreen>
    <Screen uniqueId="2"><layers><Mask uniqueId="8"/><Slice uniqueId="8" name="slice 8"/></layers></Screen>
    <Screen uniqueId="3"><layers/><layers><Slice uniqueId="9"/></layers></Screen>
  </screens></ScreenSetup>
</XmlState>)";

// Gives null both for a missing element and for one without a name attribute, so the lookups below
// can be checked by name.
const std::string* name_of(const XmlElement* e) { return e ? e->attr("name") : nullptr; }

TEST(Document, LookupsSearchTheirOwnPartOfTheDocument) {
    const XmlElement root = parse(kDoc);
    // Any entry of the screen list holds slices for find_slice; only its first layers count.
    EXPECT_EQ(*name_of(document::find_slice(root, "7")), "in dmx");
    // Screen 2 holds a Mask and then a Slice, both with uniqueId 8; the Slice comes back, so the
    // tag must match as well as the id.
    EXPECT_EQ(*name_of(document::find_slice(root, "8")), "slice 8");
    // Slice 9 sits in screen 3's second layers element, which find_slice does not search.
    EXPECT_EQ(document::find_slice(root, "9"), nullptr);
    // Pre-order over the whole tree, the root included.
    EXPECT_EQ(*name_of(document::find_tagged(root, "Slice", "7")), "stray");
    // The same Slice 9 is reached here, since this walk is not limited to the screen list.
    EXPECT_EQ(document::find_tagged(root, "Slice", "9")->name, "Slice");
    // Tag and id must both match: uniqueId 7 exists only on Slice elements.
    EXPECT_EQ(document::find_tagged(root, "Mask", "7"), nullptr);
    EXPECT_EQ(document::find_screen(root, "1"), nullptr);  // a DmxScreen is no Screen
    EXPECT_TRUE(document::find_screen(root, "3"));

    // A separate tree, so that a change made through the non-const lookup cannot affect root.
    XmlElement changed = parse(kDoc);
    // The non-const find_slice returns a pointer into the tree, so the next lookup sees the
    // rename.
    document::find_slice(changed, "8")->set_attr("name", "renamed");
    EXPECT_EQ(*name_of(document::find_slice(changed, "8")), "renamed");
    EXPECT_EQ(document::find_tagged(changed, "XmlState", ""), nullptr);  // the root has no uniqueId
}

// is_layer_tag also accepts DmxSlice, while is_screen_layer_tag takes only Slice and Mask; both
// compare the whole tag, case included.
TEST(Document, LayerTags) {
    for (const char* t : {"Slice", "Mask"}) {
        EXPECT_TRUE(document::is_layer_tag(t));
        EXPECT_TRUE(document::is_screen_layer_tag(t));
    }
    EXPECT_TRUE(document::is_layer_tag("DmxSlice"));
    EXPECT_FALSE(document::is_screen_layer_tag("DmxSlice"));
    for (const char* t : {"slice", "SliceMask", ""}) {
        EXPECT_FALSE(document::is_layer_tag(t)) << t;
        EXPECT_FALSE(document::is_screen_layer_tag(t)) << t;
    }
}

// Each case gives a layer and what enabled_param and group_param should read from its Common
// group, nullopt meaning not found.
TEST(Document, GroupParameters) {
    struct Case {
        const char* layer;
        std::optional<bool> enabled;
        std::optional<std::string> name;
    };
    // enabled_param reads true from 1 or from true in any letter case, and false from any other
    // text, including a padded true; it reads nullopt when there is no Common group or no Enabled
    // value.
    const Case cases[] = {
        {R"(<Slice><Params name="Common"><Param name="Enabled" value="1"/><Param name="Name" value="A"/></Params></Slice>)",
         true, "A"},
        {R"(<Slice><Params name="Common"><Param name="Enabled" value="TrUe"/></Params></Slice>)", true, std::nullopt},
        {R"(<Slice><Params name="Common"><Param name="Enabled" value="yes"/></Params></Slice>)", false, std::nullopt},
        {R"(<Slice><Params name="Common"><Param name="Enabled" value=" true"/></Params></Slice>)", false, std::nullopt},
        {R"(<Slice><Params name="Common"><Param name="Enabled"/><Param name="Enabled" value="1"/></Params></Slice>)",
         true, std::nullopt},  // a Param without a value is passed over
        {R"(<Slice><Params name="Input"><Param name="Enabled" value="1"/></Params></Slice>)", std::nullopt,
         std::nullopt},
        {R"(<Slice/>)", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        const XmlElement layer = parse(c.layer);
        EXPECT_EQ(document::enabled_param(layer, "Common"), c.enabled) << c.layer;
        EXPECT_EQ(document::group_param(layer, "Common", "Name"), c.name) << c.layer;
    }

    // Setting touches an existing parameter only.
    XmlElement layer = parse(R"(<Slice><Params name="Common"><Param name="Name" value="A"/></Params></Slice>)");
    document::set_group_param(layer, "Common", "Name", "B");
    // Enabled is not in Common and there is no Input group, so these two calls leave the layer
    // unchanged rather than adding a Param or Params.
    document::set_group_param(layer, "Common", "Enabled", "1");
    document::set_group_param(layer, "Input", "Name", "C");
    EXPECT_EQ(text_of(layer),
              text_of(parse(R"(<Slice><Params name="Common"><Param name="Name" value="B"/></Params></Slice>)")));
}

// A value that is not a number, an empty value and a missing attribute all give nullopt, while
// -inf parses to negative infinity.
TEST(Document, AttributeAsFloat) {
    const XmlElement v = parse(R"(<v x="1.5" y="abc" z="" w="-inf"/>)");
    EXPECT_EQ(document::attr_f64(v, "x"), 1.5);
    EXPECT_EQ(document::attr_f64(v, "y"), std::nullopt);
    EXPECT_EQ(document::attr_f64(v, "z"), std::nullopt);
    EXPECT_EQ(document::attr_f64(v, "w"), -std::numeric_limits<double>::infinity());
    EXPECT_EQ(document::attr_f64(v, "missing"), std::nullopt);
}

// Two groups named Common, a nameless Params, Params entries with and without values, names
// differing only in case, and ParamChoice entries give each lookup rule below a case.
const char* kScreen =
    "<Screen uniqueId=\"5\">"
    "  <Params name=\"Params\"><Param name=\"Name\" value=\"S1\"/></Params>"
    "  <Params><Param name=\"Name\" value=\"nameless\"/></Params>"
    "  <Params name=\"Common\">"
    "    <Param name=\"Name\"/>"
    "    <Param name=\"Name\" value=\"B\"/>"
    "    <Param name=\"name\" value=\"lower\"/>"
    "    <ParamChoice name=\"Mode\"/>"
    "    <ParamChoice name=\"Mode\" value=\"Edge\"/>"
    "  </Params>"
    "  <Params name=\"Common\"><Param name=\"Other\" value=\"second group\"/></Params>"
    "</Screen>";

TEST(Document, ChildAndParamsByName) {
    XmlElement s = parse(kScreen);
    // child returns the first child with exactly that tag, as a pointer to the child itself.
    EXPECT_EQ(xml_utils::child(s, "Params"), s.children[0].element());
    EXPECT_EQ(xml_utils::child(s, "params"), nullptr);
    EXPECT_EQ(xml_utils::child(s, "Missing"), nullptr);

    // The first group named Common is returned; the second group of that name is never reached.
    EXPECT_EQ(document::params_by_name(s, "Common"), s.children[2].element());
    EXPECT_EQ(document::params_by_name(s, "common"), nullptr);
    EXPECT_EQ(document::params_by_name(s, ""), nullptr);  // a Params without name never matches
    EXPECT_EQ(document::param_value(*document::params_by_name(s, "Params"), "Name"), "S1");
    // The changeable form points into the tree.
    document::params_by_name(s, "Params")->set_attr("name", "Renamed");
    EXPECT_EQ(document::params_by_name(s, "Params"), nullptr);
    EXPECT_TRUE(document::params_by_name(s, "Renamed"));
}

TEST(Document, ParamValueSkipsParamWithoutValueButSetChangesIt) {
    XmlElement s = parse(kScreen);
    // A reference into s, so the set_param_value calls below change the tree itself.
    XmlElement& common = *document::params_by_name(s, "Common");
    // The first Name Param has no value attribute and is passed over, so the second one's B is
    // read.
    EXPECT_EQ(document::param_value(common, "Name"), "B");
    EXPECT_EQ(document::param_value(common, "name"), "lower");
    EXPECT_EQ(document::param_value(common, "Other"), std::nullopt);  // only the first group is looked at by callers
    EXPECT_EQ(document::param_value(common, "Mode"), std::nullopt);   // ParamChoice is not a Param
    // The same rule holds for ParamChoice: the valueless first Mode is skipped.
    EXPECT_EQ(document::param_choice_value(common, "Mode"), "Edge");
    EXPECT_EQ(document::param_choice_value(common, "Name"), std::nullopt);

    // The setter differs from the reader: it writes to the first Param named Name, even the one
    // without a value, adding the value attribute after name.
    EXPECT_TRUE(document::set_param_value(common, "Name", "C"));
    const XmlElement& first = *common.children[0].element();
    const XmlElement& second = *common.children[1].element();
    EXPECT_EQ(first.attributes, (XmlAttributes{{"name", "Name"}, {"value", "C"}}));
    EXPECT_EQ(*second.attr("value"), "B");
    // The first Name now has a value, so the reader returns C instead of B.
    EXPECT_EQ(document::param_value(common, "Name"), "C");
    EXPECT_TRUE(document::set_param_value(common, "Name", "D"));
    EXPECT_EQ(*first.attr("value"), "D");

    // A copy to show that failed sets change nothing: Mode is only a ParamChoice, and names are
    // matched case-sensitively.
    XmlElement before = common;
    EXPECT_FALSE(document::set_param_value(common, "Mode", "X"));
    EXPECT_FALSE(document::set_param_value(common, "NAME", "X"));
    EXPECT_EQ(common, before);
}

// rect_signature reads only the first element with the given tag and joins each v child as x,y,
// separated by |. A v lacking either coordinate is skipped, other tags, text and comments are
// ignored, and values are kept verbatim even when empty or padded. With no complete vertex the
// result is nullopt.
TEST(Document, RectSignature) {
    struct Case {
        const char* doc;
        std::optional<std::string> sig;
    };
    const Case cases[] = {
        {"<S><InputRect><v x=\"0\" y=\"0\"/><v x=\"1.50\"/><v x=\"1.50\" y=\"2\"/></InputRect></S>", "0,0|1.50,2"},
        {"<S><InputRect><v x=\"1\"/><v y=\"2\"/><w x=\"1\" y=\"2\"/></InputRect></S>", std::nullopt},
        {"<S><InputRect/></S>", std::nullopt},
        {"<S><OutputRect><v x=\"1\" y=\"1\"/></OutputRect></S>", std::nullopt},
        {"<S><InputRect/><InputRect><v x=\"1\" y=\"1\"/></InputRect></S>", std::nullopt},
        {"<S><InputRect><v x=\" -0.0 \" y=\"1e3\"/>t<!--c--><v x=\"\" y=\"\"/></InputRect><InputRect>"
         "<v x=\"9\" y=\"9\"/></InputRect></S>",
         " -0.0 ,1e3|,"},
    };
    for (const auto& c : cases) EXPECT_EQ(document::rect_signature(parse(c.doc), "InputRect"), c.sig) << c.doc;
}

}  // namespace
