/*
 * Runs validation::validate_doc on trees that a helper parses from XML text, and compares the
 * whole warning list, in order, with the expected one. The structure checks look at the root's
 * name, then the first ScreenSetup directly under the root, then the first screens under that. A
 * missing ScreenSetup or screens ends the checking early. Identifier checks cover uniqueId and
 * idHash anywhere in the tree, and attribute checks cover Screen, DmxScreen and output devices
 * wherever they stand.
 */
#include "engine/validation.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

using Warnings = std::vector<std::string>;

// Parses the text and validates its root. A parse failure is reported once and gives the single
// warning "<unreadable>", so the case fails on comparison instead of touching an empty result.
Warnings validate(std::string_view xml) {
    auto root = xml_utils::parse_xml_string(xml);
    EXPECT_TRUE(root.has_value()) << (root ? "" : root.error().text);
    if (!root) return {"<unreadable>"};
    return validation::validate_doc(*root);
}

// Wraps the markup in the three nodes the structure checks need, so that only the element checks
// can warn.
std::string with_screens(std::string_view screens) {
    return "<XmlState><ScreenSetup><screens>" + std::string(screens) + "</screens></ScreenSetup></XmlState>";
}

TEST(Validation, StructureChecksAndTheirEarlyStops) {
    struct Case {
        std::string xml;
        Warnings expected;
    };
    const std::string dup = "<Slice uniqueId=\"1\"/><Slice uniqueId=\"1\"/>";
    // The two equal Slice ids in dup draw a duplicate warning only when checking gets past the
    // structure. A missing ScreenSetup stops it, including one nested below another node, and so
    // does a missing screens. An empty screens list or a misnamed root does not stop it. Text,
    // comments, CDATA and processing instructions are not screen nodes, but any child element is,
    // as <Other/> shows. Root names match case-sensitively. In the last case the attribute checks
    // still reach the Screen in the second list.
    const Case cases[] = {
        {with_screens("<Screen uniqueId=\"1\" name=\"a\"/>"), {}},
        {"<XmlState>" + dup + "</XmlState>", {"Missing <ScreenSetup> node."}},
        {"<Setup>" + dup + "</Setup>", {"Root node should be <XmlState>.", "Missing <ScreenSetup> node."}},
        {"<XmlState><x><ScreenSetup><screens/></ScreenSetup></x></XmlState>", {"Missing <ScreenSetup> node."}},
        {"<XmlState><ScreenSetup>" + dup +
             "</ScreenSetup><ScreenSetup><screens><Screen/></screens></ScreenSetup>"
             "</XmlState>",
         {"Missing <screens> node under <ScreenSetup>."}},
        {"<xmlstate><ScreenSetup/></xmlstate>",
         {"Root node should be <XmlState>.", "Missing <screens> node under <ScreenSetup>."}},
        {"<XmlState><ScreenSetup><screens>text<!-- c --><![CDATA[d]]><?pi x?></screens></ScreenSetup>" + dup +
             "</XmlState>",
         {"No screen nodes found in <screens>.", "Duplicate uniqueId detected: 1"}},
        {"<Root><ScreenSetup><screens><Other/></screens></ScreenSetup>" + dup + "</Root>",
         {"Root node should be <XmlState>.", "Duplicate uniqueId detected: 1"}},
        // Only the first screens is looked at, and only the first ScreenSetup.
        {"<XmlState><ScreenSetup><screens/><screens><Screen/></screens></ScreenSetup></XmlState>",
         {"No screen nodes found in <screens>.", "Screen missing uniqueId attribute.",
          "Screen missing name attribute."}},
    };
    for (const auto& c : cases) EXPECT_EQ(validate(c.xml), c.expected) << c.xml;
}

TEST(Validation, IdentifierChecks) {
    struct Case {
        const char* elements;
        Warnings expected;
    };
    // Three equal values give two warnings, one for each repeat. Values are compared untrimmed, so
    // " 7", "7" and "7 " differ, and the warning quotes the value as written. Values made only of
    // white space, including a tab and a line feed given as references, count as empty, and they
    // never enter the duplicate check: the two "  " values give two empty warnings and no
    // duplicate. Attribute names match case-sensitively, so uniqueid, UniqueId, uniqueID and
    // IDHASH are ignored.
    const Case cases[] = {
        {"<a uniqueId=\"7\"/><b uniqueId=\"7\"/><c uniqueId=\"7\"/>",
         {"Duplicate uniqueId detected: 7", "Duplicate uniqueId detected: 7"}},
        {"<a uniqueId=\" 7\"/><b uniqueId=\"7\"/><c uniqueId=\"7 \"/>", {}},
        {"<a uniqueId=\" 7\"/><b uniqueId=\" 7\"/>", {"Duplicate uniqueId detected:  7"}},
        {"<a uniqueId=\"\"/><b uniqueId=\"  \"/><c uniqueId=\"  \"/><d uniqueId=\"&#9;&#10;\"/>",
         {"Empty uniqueId on <a>.", "Empty uniqueId on <b>.", "Empty uniqueId on <c>.", "Empty uniqueId on <d>."}},
        // U+3000 and U+00A0 are white space too; U+200B is not.
        {"<a uniqueId=\"\xe3\x80\x80\xc2\xa0\"/><b uniqueId=\"\xe2\x80\x8b\"/><c uniqueId=\"\xe2\x80\x8b\"/>",
         {"Empty uniqueId on <a>.", "Duplicate uniqueId detected: \xe2\x80\x8b"}},
        {"<a idHash=\"5\"/><b idHash=\"5\"/><c idHash=\" \"/>",
         {"Duplicate idHash detected: 5", "Empty idHash on <c>."}},
        // The two sets are separate; one element reports uniqueId before idHash.
        {"<a uniqueId=\"5\" idHash=\"6\"/><b uniqueId=\"6\" idHash=\"5\"/>", {}},
        {"<a uniqueId=\"5\" idHash=\"6\"/><b idHash=\"6\" uniqueId=\"5\"/>",
         {"Duplicate uniqueId detected: 5", "Duplicate idHash detected: 6"}},
        {"<a uniqueid=\"5\" UniqueId=\"5\" uniqueID=\"\"/><b uniqueid=\"5\" IDHASH=\"\"/>", {}},
    };
    for (const auto& c : cases) {
        Warnings expected = c.expected;
        // The leading <Other/> keeps the "No screen nodes" warning away, so only identifier
        // warnings remain.
        EXPECT_EQ(validate(with_screens(std::string("<Other/>") + c.elements)), expected) << c.elements;
    }
}

TEST(Validation, ScreenAndDeviceAttributes) {
    struct Case {
        const char* elements;
        Warnings expected;
    };
    // An empty name satisfies the name check, while an empty uniqueId is reported as empty, not
    // missing. <screen> and <DMXScreen> draw nothing because element names match by case.
    // OutputDeviceVirtual and OutputDeviceDmx need deviceId, and an empty value counts as present.
    // OutputDeviceNdi without one draws nothing.
    const Case cases[] = {
        {"<Screen/>", {"Screen missing uniqueId attribute.", "Screen missing name attribute."}},
        {"<DmxScreen/>", {"DmxScreen missing uniqueId attribute.", "DmxScreen missing name attribute."}},
        {"<Screen uniqueId=\"\" name=\"\"/>", {"Empty uniqueId on <Screen>."}},
        {"<Screen uniqueId=\"1\"/>", {"Screen missing name attribute."}},
        {"<Screen name=\"a\"/><screen/><DMXScreen/>", {"Screen missing uniqueId attribute."}},
        {"<Screen uniqueId=\"1\" name=\"a\"><OutputDevice><OutputDeviceVirtual/><OutputDeviceDmx deviceId=\"\"/>"
         "<OutputDeviceNdi/></OutputDevice></Screen>",
         {"OutputDeviceVirtual missing deviceId attribute."}},
        // Devices are checked wherever they stand.
        {"<Screen uniqueId=\"1\" name=\"a\"><layers><Slice><OutputDeviceDmx/></Slice></layers></Screen>",
         {"OutputDeviceDmx missing deviceId attribute."}},
    };
    for (const auto& c : cases) EXPECT_EQ(validate(with_screens(c.elements)), c.expected) << c.elements;
}

TEST(Validation, MessagesFollowDocumentOrderAcrossTheWholeTree) {
    auto warnings = validate(
        "<Doc uniqueId=\"r\">"
        "<Screen uniqueId=\"s\" name=\"outside\"/>"
        "<ScreenSetup uniqueId=\"\"><screens>"
        "<Screen uniqueId=\"s\" idHash=\"h\"><OutputDevice><OutputDeviceVirtual idHash=\"h\"/></OutputDevice>"
        "<layers><Slice uniqueId=\"r\"/></layers></Screen>"
        "<DmxScreen name=\"d\" idHash=\"\"/>"
        "</screens></ScreenSetup></Doc>");
    // The misnamed root is reported first and does not stop the checks. Within an element,
    // identifier warnings come before attribute warnings. The inner Screen repeats "s" from the
    // Screen outside ScreenSetup before its name is reported missing. The Slice's "r" repeats the
    // root's own uniqueId.
    EXPECT_EQ(warnings, (Warnings{
                            "Root node should be <XmlState>.",
                            "Empty uniqueId on <ScreenSetup>.",
                            "Duplicate uniqueId detected: s",
                            "Screen missing name attribute.",
                            "Duplicate idHash detected: h",
                            "OutputDeviceVirtual missing deviceId attribute.",
                            "Duplicate uniqueId detected: r",
                            "Empty idHash on <DmxScreen>.",
                            "DmxScreen missing uniqueId attribute.",
                        }));
}

// A long screen list is checked in runs side by side; the messages stay in document order, and a
// value seen first anywhere earlier (before the list, or in an earlier run) makes the later one the
// duplicate.
TEST(Validation, LongScreenListKeepsDocumentOrder) {
    // Trace for a few screens. i = 0 has an empty idHash and no name, and its Slice id "u0"
    // repeats the root's. At i = 3 "u1" first appears, and i = 4 and 5 repeat it. i = 35 lacks a
    // name, has an empty idHash and repeats "u11". From i = 900 on, "h(i mod 900)" repeats the
    // idHash of screen i - 900.
    std::string xml = "<Doc uniqueId=\"u0\"><ScreenSetup><screens>";
    Warnings expected{"Root node should be <XmlState>."};
    for (int i = 0; i < 2000; ++i) {
        const std::string n = std::to_string(i);
        // Every screen repeats an identifier from far back; some lack their name or have an empty idHash.
        const std::string repeat = "u" + std::to_string(i / 3);
        xml += "<Screen uniqueId=\"s" + n + "\"" + (i % 5 ? " name=\"S\"" : "") + (i % 7 == 0 ? " idHash=\" \"" : "") +
               "><layers><Slice uniqueId=\"" + repeat + "\" idHash=\"h" + std::to_string(i % 900) +
               "\"/></layers></Screen>";
        if (i % 7 == 0) expected.push_back("Empty idHash on <Screen>.");
        if (i % 5 == 0) expected.push_back("Screen missing name attribute.");
        if (i % 3 != 0 || i == 0) expected.push_back("Duplicate uniqueId detected: " + repeat);
        if (i >= 900) expected.push_back("Duplicate idHash detected: h" + std::to_string(i % 900));
    }
    xml += "</screens></ScreenSetup><After uniqueId=\"s5\"/></Doc>";
    expected.push_back("Duplicate uniqueId detected: s5");
    EXPECT_EQ(validate(xml), expected);
}

TEST(Validation, SampleTemplateIsClean) {
    // QV_SAMPLE_FILES names the sample directory. The whole file is read in binary, and the ASSERT
    // ends the test if the file cannot be opened.
    std::ifstream in(std::string(QV_SAMPLE_FILES) + "/fully_loaded.xml", std::ios::binary);
    ASSERT_TRUE(in);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(validate(text.str()), Warnings{});
}

}  // namespace
