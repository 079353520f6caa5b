/*
 * Checks how identifiers are renumbered before a subtree is inserted into a target document.
 * parse_id_number decides which texts count as numbers. remap_ids_for_insert reads the target's
 * numeric uniqueId and idHash values and draws fresh numbers for the subtree's old values in
 * pre-order. It records them in the Remap's two old-to-new maps, then rewrites attribute values
 * that match an old value in full. The cases pin down the starting numbers, wrap-around and
 * skipping, repeated and empty old values, which map wins for an idHash attribute, and that the
 * target is only read.
 */
#include "engine/merge/remap.h"

#include <gtest/gtest.h>

#include "merge_test_util.h"

using merge_test::at;
using merge_test::attr_or;
using merge_test::nth_element;
using merge_test::parse;
using merge_test::text_of;

namespace {

// Only an unsigned decimal with at most one leading '+' that fits in 64 bits counts; anything else
// yields nullopt, so such a value never raises a starting number.
TEST(RemapIdNumber, WhichValuesCountForTheStartingNumber) {
    struct Case {
        const char* text;
        std::optional<uint64_t> expected;
    };
    const Case cases[] = {
        {"57", 57},
        {"+12", 12},
        {"007", 7},
        {"0", 0},
        {"18446744073709551615", UINT64_MAX},
        {"18446744073709551616", std::nullopt},  // one past the largest
        {"99999999999999999999", std::nullopt},
        {"12 ", std::nullopt},
        {" 12", std::nullopt},
        {"+", std::nullopt},
        {"", std::nullopt},
        {"-3", std::nullopt},
        {"++1", std::nullopt},
        {"1a", std::nullopt},
        {"1.0", std::nullopt},
    };
    // The text is printed inside quotes so a stray leading or trailing space shows in a failure
    // message.
    for (const auto& c : cases) EXPECT_EQ(merge::parse_id_number(c.text), c.expected) << "'" << c.text << "'";
}

// First fresh values for a one-element subtree, from the target's identifiers alone.
TEST(RemapIds, StartingNumbersComeFromTheTargetsLargestNumericValue) {
    struct Case {
        const char* target;
        const char* first_unique_id;
        const char* first_id_hash;
    };
    // Fresh uniqueIds start one past the target's largest numeric uniqueId, or at 2 when there is
    // none; fresh idHashes start one past its largest numeric idHash, or at 10000000001. In the
    // first case 57 is the largest, so 58; "abc", "-40" and "12 " are not numbers and leave the
    // defaults.
    const Case cases[] = {
        {R"(<XmlState uniqueId="3"><a uniqueId="57"/><b uniqueId="12"/></XmlState>)", "58", "10000000001"},
        {R"(<XmlState/>)", "2", "10000000001"},
        {R"(<XmlState><a uniqueId="abc"/><b uniqueId="-40"/></XmlState>)", "2", "10000000001"},
        {R"(<XmlState><a idHash="300"/></XmlState>)", "2", "301"},
        {R"(<XmlState><a uniqueId="+12"/></XmlState>)", "13", "10000000001"},
        {R"(<XmlState><a uniqueId="12 "/></XmlState>)", "2", "10000000001"},
        // the root's own values count too
        {R"(<XmlState uniqueId="90" idHash="20000000000"/>)", "91", "20000000001"},
    };
    for (const auto& c : cases) {
        XmlElement target = parse(c.target);
        // The old values "u" and "h" are not numeric, so they appear only as map keys and are
        // replaced whole.
        XmlElement subtree = parse(R"(<Slice uniqueId="u" idHash="h"/>)");
        Remap remap = merge::remap_ids_for_insert(subtree, target);
        EXPECT_EQ(attr_or(&subtree, "uniqueId"), c.first_unique_id) << c.target;
        EXPECT_EQ(attr_or(&subtree, "idHash"), c.first_id_hash) << c.target;
        EXPECT_EQ(remap.old_to_new_unique_id, (TextMap{{"u", c.first_unique_id}})) << c.target;
        EXPECT_EQ(remap.old_to_new_id_hash, (TextMap{{"h", c.first_id_hash}})) << c.target;
    }
}

TEST(RemapIds, NumbersFollowPreOrderOfTheSubtree) {
    XmlElement target = parse(R"(<XmlState><x uniqueId="57"/></XmlState>)");
    XmlElement subtree = parse(R"(
        <Screen uniqueId="a">
          <layers>
            <Slice uniqueId="b"><SliceMask uniqueId="c"/></Slice>
            <Mask uniqueId="d"/>
          </layers>
        </Screen>)");
    Remap remap = merge::remap_ids_for_insert(subtree, target);
    // Elements without a uniqueId, such as layers, draw nothing; each element that holds one takes
    // the next number in pre-order: a, then b and its child c, then d.
    EXPECT_EQ(remap.old_to_new_unique_id, (TextMap{{"a", "58"}, {"b", "59"}, {"c", "60"}, {"d", "61"}}));
    const XmlElement* layers = at(subtree, {"layers"});
    EXPECT_EQ(attr_or(&subtree, "uniqueId"), "58");
    EXPECT_EQ(attr_or(nth_element(*layers, 0), "uniqueId"), "59");
    EXPECT_EQ(attr_or(at(*nth_element(*layers, 0), {"SliceMask"}), "uniqueId"), "60");
    EXPECT_EQ(attr_or(nth_element(*layers, 1), "uniqueId"), "61");
    EXPECT_TRUE(remap.old_to_new_id_hash.empty());
}

TEST(RemapIds, CounterWrapsAroundAndSkipsTakenAndFreshValues) {
    XmlElement target = parse(R"(<XmlState><a uniqueId="18446744073709551615"/><b uniqueId="1"/></XmlState>)");
    XmlElement subtree = parse(R"(<Screen uniqueId="p"><Slice uniqueId="q"/><Slice uniqueId="r"/></Screen>)");
    // Adding one to the 64-bit maximum overflows to 0, which is then checked against the taken
    // values like any other candidate; r takes 3 because 2 was just handed to q.
    Remap remap = merge::remap_ids_for_insert(subtree, target);
    // 0 after the wrap, 1 is the target's, then 2.
    EXPECT_EQ(remap.old_to_new_unique_id, (TextMap{{"p", "0"}, {"q", "2"}, {"r", "3"}}));
}

TEST(RemapIds, RepeatedOldValueDrawsTwiceAndTheLastDrawingWins) {
    XmlElement target = parse(R"(<XmlState><a uniqueId="57"/></XmlState>)");
    XmlElement subtree = parse(R"(<Screen uniqueId="7"><Slice uniqueId="7"/><Mask uniqueId="8"/></Screen>)");
    Remap remap = merge::remap_ids_for_insert(subtree, target);
    // 58 went to the first occurrence and was then overwritten; nobody holds it.
    EXPECT_EQ(remap.old_to_new_unique_id, (TextMap{{"7", "59"}, {"8", "60"}}));
    // Every occurrence draws before any rewriting, and both elements holding "7" are then
    // rewritten from the single map entry, so both hold 59.
    EXPECT_EQ(attr_or(&subtree, "uniqueId"), "59");
    EXPECT_EQ(attr_or(nth_element(subtree, 0), "uniqueId"), "59");
    EXPECT_EQ(attr_or(nth_element(subtree, 1), "uniqueId"), "60");
}

TEST(RemapIds, RewritesWholeValuesInAnyAttribute) {
    XmlElement target = parse(R"(<XmlState><a uniqueId="10" idHash="500"/></XmlState>)");
    XmlElement subtree = parse(R"(
        <Slice uniqueId="5" idHash="77">
          <Params name="Common">
            <Param name="Link" value="5"/>
            <Param name="Partial" value="15"/>
            <Param name="Spaced" value="5 "/>
            <Param name="HashRef" value="77"/>
          </Params>
        </Slice>)");
    merge::remap_ids_for_insert(subtree, target);
    const XmlElement* common = nth_element(subtree, 0);
    struct Case {
        size_t index;
        const char* value;
    };
    // Only a value equal in full to an old identifier is replaced: "5" becomes 11, while "15" and
    // "5 " stay. The idHash map reaches Param values too, so "77" becomes 501, one past the
    // target's 500.
    const Case cases[] = {{0, "11"}, {1, "15"}, {2, "5 "}, {3, "501"}};
    for (const auto& c : cases) EXPECT_EQ(attr_or(nth_element(*common, c.index), "value"), c.value) << c.index;
    EXPECT_EQ(attr_or(&subtree, "uniqueId"), "11");
    EXPECT_EQ(attr_or(&subtree, "idHash"), "501");
}

TEST(RemapIds, IdHashHoldingAnOldUniqueIdTakesItsNewValue) {
    XmlElement target = parse(R"(<XmlState><a uniqueId="10"/></XmlState>)");
    XmlElement subtree = parse(R"(<Slice uniqueId="5"><SliceMask uniqueId="6" idHash="5"/></Slice>)");
    Remap remap = merge::remap_ids_for_insert(subtree, target);
    // For an idHash attribute a match in the uniqueId map wins over the idHash map, so "5" takes
    // 11, uniqueId 5's new number; uniqueId 6 drew 12.
    EXPECT_EQ(attr_or(nth_element(subtree, 0), "idHash"), "11");
    // The old idHash text still draws its own number; nothing holds it any more.
    EXPECT_EQ(remap.old_to_new_id_hash, (TextMap{{"5", "10000000001"}}));
}

// That idHash is then a fresh uniqueId number, so the number must be free among the target's
// idHash values too, and no later idHash may draw it.
TEST(RemapIds, UniqueIdNumberTakenOverByAnIdHashIsFreeAmongIdHashes) {
    XmlElement target = parse(R"(<XmlState><a uniqueId="57" idHash="58"/></XmlState>)");
    XmlElement subtree = parse(R"(<Screen uniqueId="5"><Slice uniqueId="6" idHash="5"/></Screen>)");
    Remap remap = merge::remap_ids_for_insert(subtree, target);
    // The target's largest uniqueId is 57, but 58 is one of its idHashes and old uniqueId 5
    // reappears as an idHash, so 5 skips to 59 and 6 takes 60. The idHash counter starts at 59,
    // finds it held by that uniqueId number, and gives old idHash 5 the value 60.
    EXPECT_EQ(remap.old_to_new_unique_id, (TextMap{{"5", "59"}, {"6", "60"}}));
    EXPECT_EQ(remap.old_to_new_id_hash, (TextMap{{"5", "60"}}));
    EXPECT_EQ(attr_or(nth_element(subtree, 0), "idHash"), "59");
}

// A fresh uniqueId that equals an old idHash must not be rewritten again from the idHash map:
// that number was never checked against the target's uniqueId values.
TEST(RemapIds, EachAttributeIsRewrittenAtMostOnce) {
    XmlElement target = parse(R"(<XmlState><a uniqueId="10"/><b uniqueId="10000000001"/></XmlState>)");
    XmlElement subtree = parse(R"(<Slice uniqueId="5" idHash="10000000002"/>)");
    Remap remap = merge::remap_ids_for_insert(subtree, target);
    EXPECT_EQ(remap.old_to_new_unique_id, (TextMap{{"5", "10000000002"}}));
    EXPECT_EQ(remap.old_to_new_id_hash, (TextMap{{"10000000002", "10000000001"}}));
    // The largest target uniqueId 10000000001 gives old 5 the value 10000000002. The target has no
    // idHash, so old idHash 10000000002 takes the default 10000000001. The root's new uniqueId
    // equals that old idHash key, yet it stays 10000000002.
    EXPECT_EQ(attr_or(&subtree, "uniqueId"), "10000000002");
    EXPECT_EQ(attr_or(&subtree, "idHash"), "10000000001");
}

TEST(RemapIds, EmptyIdentifiersAreRemappedOnlyInTheirOwnAttribute) {
    XmlElement target = parse(R"(<XmlState><a uniqueId="20" idHash="900"/></XmlState>)");
    XmlElement subtree = parse(R"(
        <Screen uniqueId="" idHash="" name="">
          <Params name="Params"><Param name="Name" value=""/></Params>
          <OutputDevice><OutputDeviceVirtual deviceId="" name="v"/></OutputDevice>
          <layers><Slice uniqueId="" idHash="4"/></layers>
        </Screen>)");
    // Empty text counts as an old identifier only inside uniqueId and idHash attributes, so the
    // empty name, Param value and deviceId are left as they are.
    Remap remap = merge::remap_ids_for_insert(subtree, target);
    // Two empty uniqueIds: two drawings, the last one stays.
    EXPECT_EQ(remap.old_to_new_unique_id, (TextMap{{"", "22"}}));
    // idHash draws start at 901, one past the target's 900: the root's empty idHash takes 901 and
    // the slice's "4" takes 902.
    EXPECT_EQ(remap.old_to_new_id_hash, (TextMap{{"", "901"}, {"4", "902"}}));
    EXPECT_EQ(attr_or(&subtree, "uniqueId"), "22");
    EXPECT_EQ(attr_or(&subtree, "idHash"), "901");
    EXPECT_EQ(attr_or(&subtree, "name"), "");
    EXPECT_EQ(attr_or(at(subtree, {"Params", "Param"}), "value"), "");
    EXPECT_EQ(attr_or(at(subtree, {"OutputDevice", "OutputDeviceVirtual"}), "deviceId"), "");
    const XmlElement* slice = at(subtree, {"layers", "Slice"});
    EXPECT_EQ(attr_or(slice, "uniqueId"), "22");
    EXPECT_EQ(attr_or(slice, "idHash"), "902");
}

TEST(RemapIds, SubtreeWithoutIdentifiersIsUntouchedAndTargetOnlyRead) {
    XmlElement target = parse(R"(<XmlState><a uniqueId="3" idHash="4"/><!-- note --></XmlState>)");
    const std::string target_before = text_of(target);
    // Param value "3" equals the target's uniqueId, but no subtree identifier maps it, so the
    // subtree text must come back unchanged.
    XmlElement subtree = parse(R"(<SliceMask><v x="1" y="2"/><Param value="3"/></SliceMask>)");
    const std::string subtree_before = text_of(subtree);
    Remap remap = merge::remap_ids_for_insert(subtree, target);
    EXPECT_TRUE(remap.old_to_new_unique_id.empty());
    EXPECT_TRUE(remap.old_to_new_id_hash.empty());
    EXPECT_EQ(text_of(subtree), subtree_before);

    // This second call does rewrite something, so the check below shows the target's written text,
    // comment included, is still unchanged.
    XmlElement with_ids = parse(R"(<Slice uniqueId="3" idHash="4"/>)");
    merge::remap_ids_for_insert(with_ids, target);
    EXPECT_EQ(text_of(target), target_before);
}

// The subtree's own values are not reserved: an old value the target does not hold may be handed
// out fresh to a later element.
TEST(RemapIds, SubtreeValuesAreNotInTheUsedSet) {
    XmlElement target = parse(R"(<XmlState><a uniqueId="1"/></XmlState>)");
    XmlElement subtree = parse(R"(<Screen uniqueId="3"><Slice uniqueId="x"/></Screen>)");
    Remap remap = merge::remap_ids_for_insert(subtree, target);
    // The target holds only 1, so the root's old 3 draws 2 and x then draws 3; the subtree's own 3
    // is not reserved.
    EXPECT_EQ(remap.old_to_new_unique_id, (TextMap{{"3", "2"}, {"x", "3"}}));
    // Rewriting is by old value, once: the root holds 2, the slice 3.
    EXPECT_EQ(attr_or(&subtree, "uniqueId"), "2");
    EXPECT_EQ(attr_or(nth_element(subtree, 0), "uniqueId"), "3");
}

}  // namespace
