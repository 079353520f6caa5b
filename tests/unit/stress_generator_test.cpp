/*
 * Tests generate_docs, which copies a template element for each document, mutates each copy with a
 * random generator seeded from the config, and marks some copies invalid. It also tests
 * valid_doc_indices, which lists the positions of unmarked documents. Results must depend only on
 * seed, docs count and invalid rate, repeat byte for byte and leave the template unchanged. A
 * small two-screen template, a serialiser that appends the mark, and an identifier-damage check
 * support the tests.
 */
#include "stress/generator.h"
#include "base/file.h"
#include "stress/mutations/mutations.h"
#include "stress/mutations/tree.h"

#include <gtest/gtest.h>

#include <set>

using stress::config::StressConfig;
using stress::config::StressProfile;
using stress::generator::generate_docs;
using stress::generator::GeneratedDoc;
using stress::generator::valid_doc_indices;

namespace {

// Two screens holding slices, a mask, params and point lists give the mutations varied elements to
// work on.
const char* kTemplate = R"(<XmlState><versionInfo major="7" minor="2" micro="0" revision="1"/><ScreenSetup><screens>
  <Screen uniqueId="S1" name="Front"><Params name="Params"><Param name="Name" value="Front"/><Param name="Enabled" value="1"/></Params>
    <layers>
      <Slice uniqueId="A1" idHash="HA1"><Params name="Common"><Param name="Name" value="Left"/><Param name="Enabled" value="1"/></Params>
        <InputRect><v x="0" y="0"/><v x="960" y="0"/><v x="960" y="1080"/><v x="0" y="1080"/></InputRect>
        <OutputRect><v x="0" y="0"/><v x="960" y="0"/><v x="960" y="1080"/><v x="0" y="1080"/></OutputRect>
        <SliceMask><Rect><v x="10" y="10"/><v x="50" y="10"/><v x="50" y="50"/></Rect></SliceMask></Slice>
      <Slice uniqueId="A2" idHash="HA2"><Params name="Common"><Param name="Name" value="Right"/><Param name="Enabled" value="0"/></Params>
        <InputRect><v x="960" y="0"/><v x="1920" y="0"/><v x="1920" y="1080"/><v x="960" y="1080"/></InputRect>
        <OutputRect><v x="0" y="0"/><v x="960" y="0"/><v x="960" y="1080"/><v x="0" y="1080"/></OutputRect></Slice>
      <Mask uniqueId="M1" idHash="HM1"><Params name="Common"><Param name="Name" value="Blackout"/><Param name="Enabled" value="true"/></Params>
        <InputRect><v x="100" y="100"/><v x="200" y="100"/><v x="200" y="200"/></InputRect></Mask>
    </layers></Screen>
  <Screen uniqueId="S2" name="Back"><Params name="Params"><Param name="Name" value="Back"/></Params>
    <layers><Slice uniqueId="B1" idHash="HB1"><Params name="Common"><Param name="Name" value="Only"/></Params>
      <InputRect><v x="0" y="0"/><v x="1280" y="0"/><v x="1280" y="720"/><v x="0" y="720"/></InputRect></Slice></layers></Screen>
</screens></ScreenSetup></XmlState>)";

// Records a test failure on bad XML and returns a placeholder element so the test can carry on.
XmlElement parse(const char* text) {
    auto r = xml_utils::parse_xml_string(text);
    EXPECT_TRUE(r);
    return r ? *r : XmlElement("parse-failed");
}

// Starts from the fast profile and overrides only the three inputs these tests vary.
StressConfig config(uint64_t seed, uint64_t docs, double rate) {
    StressConfig c = StressConfig::default_for_profile(StressProfile::Fast);
    c.seed = seed;
    c.docs = docs;
    c.invalid_rate = rate;
    return c;
}

std::vector<std::string> texts(const std::vector<GeneratedDoc>& docs) {
    std::vector<std::string> out;
    // Appending '#1' or '#0' makes each comparison cover the invalid mark as well as the
    // serialised content.
    for (const auto& d : docs) out.push_back(*xml_utils::write_xml_string(d.element) + (d.invalid ? "#1" : "#0"));
    return out;
}

// Identifier damage: a Screen, Slice or Mask without uniqueId, or one value on two elements of one kind.
bool has_broken_ids(const XmlElement& root) {
    bool broken = false;
    std::set<std::pair<std::string, std::string>> seen;
    xml_utils::walk(root, [&](const XmlElement& e) {
        if (e.name != "Screen" && e.name != "Slice" && e.name != "Mask") return;
        const std::string* id = e.attr("uniqueId");
        // A missing uniqueId or a failed insert (same kind and value seen before) counts as
        // damage. The same value on a Screen and on a Slice is allowed.
        if (!id || !seen.insert({e.name, *id}).second) broken = true;
    });
    return broken;
}

}  // namespace

TEST(StressGenerator, SameSeedTemplateAndConfigGiveByteIdenticalDocuments) {
    const XmlElement tmpl = parse(kTemplate);
    const XmlElement untouched = tmpl;
    StressConfig c = config(10508078, 40, 0.14);
    const auto first = texts(generate_docs(tmpl, c));
    // generate_docs mutates copies only: the template still equals the snapshot taken before the
    // call.
    EXPECT_EQ(tmpl, untouched);
    EXPECT_EQ(texts(generate_docs(tmpl, c)), first);

    // Pairs, operations per pair, profile and paths are not the generator's business.
    c.pairs = 1;
    c.ops_per_pair = 77;
    c.profile = StressProfile::Deep;
    c.minimize = true;
    c.out_dir = "/elsewhere";
    // Changing pairs, ops, profile, minimize and out_dir leaves the output identical, so the
    // generator reads none of them.
    EXPECT_EQ(texts(generate_docs(tmpl, c)), first);

    // The documents really do differ from one another and from the template.
    const std::set<std::string> distinct(first.begin(), first.end());
    // More than 35 distinct texts among 40 documents shows that most documents differ from one
    // another.
    EXPECT_GT(distinct.size(), 35u);

    c.seed += 1;
    EXPECT_NE(texts(generate_docs(tmpl, c)), first);

    // A shorter run gives the same leading documents.
    c.seed -= 1;
    c.docs = 5;
    const auto shorter = texts(generate_docs(tmpl, c));
    // Documents come one after another from a single stream, so cutting docs to 5 reproduces the
    // first five exactly.
    EXPECT_EQ(shorter, std::vector<std::string>(first.begin(), first.begin() + 5));
}

TEST(StressGenerator, SampleTemplateRunsAreRepeatable) {
    auto text = file::read_text_file(std::string(QV_SAMPLE_FILES) + "/fully_loaded.xml");
    ASSERT_TRUE(text) << text.error().display();
    auto tmpl = xml_utils::parse_xml_string(*text);
    ASSERT_TRUE(tmpl) << tmpl.error().text;
    for (StressProfile p : {StressProfile::Fast, StressProfile::Deep}) {
        const StressConfig c = StressConfig::default_for_profile(p);
        const auto docs = generate_docs(*tmpl, c);
        ASSERT_EQ(docs.size(), c.docs);
        EXPECT_EQ(texts(generate_docs(*tmpl, c)), texts(docs));
        size_t changed = 0;
        for (const auto& d : docs) changed += !(d.element == *tmpl);
        // More than 90 percent of the documents must differ from the template. With the fast
        // profile's 40 documents, 40 * 9 / 10 is 36, so at least 37 must change.
        EXPECT_GT(changed, c.docs * 9 / 10);
    }
}

// Replays the generator's draw order with its own generator type, seeded with 123 XOR a constant.
// For each document it draws a count from uniform_u64(3, 10), then a mark with probability 0.8 at
// rate 1.0, then applies mutations with probability 1.0 if marked and 0.0 if not.
TEST(StressGenerator, DrawsFollowTheMixedSeedCountMarkThenMutations) {
    const XmlElement tmpl = parse(kTemplate);
    const StressConfig c = config(123, 12, 1.0);
    const auto docs = generate_docs(tmpl, c);

    stress::rng::ChaCha12Rng rng(123 ^ 0xC0FFEE);
    for (const auto& d : docs) {
        XmlElement copy = tmpl;
        const uint64_t count = rng.uniform_u64(3, 10);
        const bool mark = rng.bernoulli(0.8);
        stress::mutations::apply_random_mutations(copy, rng, count, mark ? 1.0 : 0.0);
        EXPECT_EQ(d.invalid, mark);
        EXPECT_EQ(*xml_utils::write_xml_string(d.element), *xml_utils::write_xml_string(copy));
    }
}

TEST(StressGenerator, MarkingRateAndWhoGetsBrokenIdentifiers) {
    const XmlElement tmpl = parse(kTemplate);
    struct Case {
        double rate;
        double mark_share;
    };
    // The expected marked share is 0.8 times the rate (0, 0.4, 0.8), checked within 0.07 over 300
    // documents.
    for (const Case c : {Case{0.0, 0.0}, Case{0.5, 0.4}, Case{1.0, 0.8}}) {
        const auto docs = generate_docs(tmpl, config(7, 300, c.rate));
        ASSERT_EQ(docs.size(), 300u);
        int marked = 0, broken_marked = 0;
        for (const auto& d : docs) {
            marked += d.invalid;
            // Unmarked documents pass probability 0, so their identifiers stay whole.
            if (!d.invalid) {
                EXPECT_FALSE(has_broken_ids(d.element));
            } else {
                broken_marked += has_broken_ids(d.element);
            }
        }
        EXPECT_NEAR(marked / 300.0, c.mark_share, 0.07) << c.rate;
        // Marked documents get probability 1.0, so more than ten of them should show identifier
        // damage whenever the rate allows marking.
        if (c.rate > 0) {
            EXPECT_GT(broken_marked, 10) << c.rate;
        }
    }
}

TEST(StressGenerator, ValidIndicesListUnmarkedPositionsInOrder) {
    const XmlElement tmpl = parse(kTemplate);
    const auto none_marked = generate_docs(tmpl, config(1, 9, 0.0));
    // With rate 0 nothing is marked, so every position from 0 to 8 is listed in order.
    EXPECT_EQ(valid_doc_indices(none_marked), (std::vector<size_t>{0, 1, 2, 3, 4, 5, 6, 7, 8}));

    const auto one = generate_docs(tmpl, config(1, 1, 0.0));
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(valid_doc_indices(one), std::vector<size_t>{0});

    // Hand-built documents test valid_doc_indices apart from generation. All marked gives an empty
    // list; unmarking positions 1 and 3 gives exactly those two.
    std::vector<GeneratedDoc> docs(4);
    for (auto& d : docs) d.invalid = true;
    EXPECT_TRUE(valid_doc_indices(docs).empty());
    docs[1].invalid = false;
    docs[3].invalid = false;
    EXPECT_EQ(valid_doc_indices(docs), (std::vector<size_t>{1, 3}));
}
