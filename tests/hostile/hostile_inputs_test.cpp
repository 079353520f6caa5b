// Hostile files and arguments loaded through qv_command_bridge. Every one must end in a clear
// answer, never a crash or a hang; a refused file leaves the side's document as it was, and a file
// that loads can be checked, exported and loaded again.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/temp_dir.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// QV_FIXTURES is a build definition. left.xml holds the screen with uniqueId 101 that the copies
// below use.
const std::string kFixtures = std::string(QV_FIXTURES) + "/commands/";
const std::string kLeft = kFixtures + "left.xml";
const std::string kRight = kFixtures + "right.xml";

// These are the two messages a failed load begins with. kParseError ends in ". " because a
// position and detail follow it, so cases compare it only as a beginning.
const std::string kParseError = "XML parse error: Malformed XML. ";
const std::string kNotUtf8 = "I/O error: stream did not contain valid UTF-8";

// Builds one request as the object {"cmd": cmd, "args": args}, which run writes as one line.
json request(const std::string& cmd, json args) { return {{"cmd", cmd}, {"args", std::move(args)}}; }
json load(const std::string& side, const std::string& path) {
    return request("parse_xml", {{"side", side}, {"filePath", path}});
}
json on_side(const std::string& cmd, const std::string& side) { return request(cmd, {{"side", side}}); }
// Copies the screen with this uniqueId from side `from` to side `to` under autoRenameRemap, so a
// copy back into the same side meets its own ids and still succeeds.
json screen_copy(const std::string& from, const std::string& uid, const std::string& to) {
    return request("copy_node", {{"operation",
                                  {{"source", {{"side", from}, {"kind", "screen"}, {"uniqueId", uid}}},
                                   {"targetSide", to},
                                   {"collisionPolicy", "autoRenameRemap"}}}});
}

bool starts_with(const std::string& s, const std::string& p) { return s.compare(0, p.size(), p) == 0; }
// Gives the empty string for an answer without "err", so a comparison with an expected message
// fails instead of throwing on an ok answer.
std::string err_of(const json& answer) { return answer.contains("err") ? answer["err"].get<std::string>() : ""; }
// Keeps failure messages short when an answer carries a whole tree.
std::string shown(const json& answer) { return answer.dump().substr(0, 300); }

// A small, well-formed document to corrupt in various places.
const std::string kSmallDoc =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<XmlState name=\"small\">\n"
    "  <!-- a comment -->\n"
    "  <ScreenSetup>\n"
    "    <screens>\n"
    "      <Screen uniqueId=\"1\" name=\"Wall\"><![CDATA[raw]]>text</Screen>\n"
    "    </screens>\n"
    "  </ScreenSetup>\n"
    "</XmlState>";

std::string insert_at(std::string text, const std::string& after, const std::string& bytes) {
    // An empty `after` inserts at the very start. Otherwise the bytes go right after the first
    // match of `after`, and a missing anchor is reported through EXPECT_NE.
    size_t at = after.empty() ? 0 : text.find(after);
    EXPECT_NE(at, std::string::npos) << after;
    return text.insert(at + after.size(), bytes);
}

// Bytes of a fixed pseudo-random stream, so a failure names the same input every time.
std::string garbage(size_t n, const std::string& alphabet = "") {
    std::string out(n, '\0');
    // A fixed seed gives the same stream on every run.
    uint64_t x = 0x9E3779B97F4A7C15ull;
    for (auto& c : out) {
        // One xorshift step with shifts 13, 7 and 17.
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        // Without an alphabet, the top 8 bits become one byte of any value, so the output includes
        // bytes that are not valid UTF-8. With an alphabet, bits from 33 up pick a character
        // modulo its size.
        c = alphabet.empty() ? static_cast<char>(x >> 56) : alphabet[(x >> 33) % alphabet.size()];
    }
    return out;
}

std::string repeat(const std::string& s, size_t n) {
    std::string out;
    // Reserving the final size up front keeps the million-fold repeats below from reallocating as
    // they grow.
    out.reserve(s.size() * n);
    for (size_t i = 0; i < n; ++i) out += s;
    return out;
}

// A document whose elements nest `depth` levels deep, the root counting as one.
std::string nested(size_t depth) {
    const std::string head = "<XmlState><ScreenSetup><screens><Screen uniqueId=\"1\" name=\"Deep\"><layers>";
    const std::string tail = "</layers></Screen></screens></ScreenSetup></XmlState>";
    // head opens five levels: XmlState, ScreenSetup, screens, Screen and layers. So depth - 5 <d>
    // levels make the total depth; nested(1000) has 995 of them. depth must be at least 5.
    const size_t inner = depth - 5;
    return head + repeat("<d>", inner) + repeat("</d>", inner) + tail;
}

// One screen whose slice carries the given input rectangle points and mask.
std::string doc_with_slice(const std::string& screen_attrs, const std::string& slice_attrs, const std::string& points,
                           const std::string& extra = "") {
    // The same points fill both InputRect and OutputRect. `extra` is placed inside Slice after
    // them.
    return "<XmlState>\n  <ScreenSetup>\n    <screens>\n      <Screen " + screen_attrs +
           ">\n        <layers>\n          <Slice " + slice_attrs + ">\n            <InputRect>" + points +
           "</InputRect>\n            <OutputRect>" + points + "</OutputRect>\n" + extra +
           "          </Slice>\n        </layers>\n      </Screen>\n    </screens>\n  </ScreenSetup>\n</XmlState>";
}

std::string entity_doc(const std::string& subset, const std::string& body) {
    // The internal DTD subset holds the entity declarations, and body becomes the root's content.
    return "<?xml version=\"1.0\"?>\n<!DOCTYPE XmlState [\n" + subset + "]>\n<XmlState>" + body + "</XmlState>";
}

// Declares l0 as "lol" and each of l1..l9 as ten references to the level below. &l9; would
// therefore expand to 10^9 copies of "lol", which is 3×10^9 characters.
std::string billion_laughs() {
    std::string subset = "<!ENTITY l0 \"lol\">\n";
    for (int i = 1; i <= 9; ++i) {
        subset += "<!ENTITY l" + std::to_string(i) + " \"";
        for (int k = 0; k < 10; ++k) subset += "&l" + std::to_string(i - 1) + ";";
        subset += "\">\n";
    }
    return entity_doc(subset, "&l9;");
}

// Declares e0 with text and e1..e{length} each as a single reference to the one before. With 200,
// reaching the text takes 200 nested references.
std::string entity_chain(int length) {
    std::string subset = "<!ENTITY e0 \"end\">\n";
    for (int i = 1; i <= length; ++i)
        subset += "<!ENTITY e" + std::to_string(i) + " \"&e" + std::to_string(i - 1) + ";\">\n";
    return entity_doc(subset, "&e" + std::to_string(length) + ";");
}

class Hostile : public ::testing::Test {
protected:
    // tmp is declared before dir, and members initialize in declaration order, so dir can read
    // tmp.path; keep tmp above dir.
    qvtest::TempDir tmp;
    const std::string dir = tmp.path.string() + "/";

    // Writes the bytes to dir + name and returns that path. Reusing a name overwrites the earlier
    // file, as each case of a loop does with hostile.xml.
    std::string put(const std::string& name, const std::string& bytes) {
        qvtest::write_file(dir + name, bytes);
        return dir + name;
    }

    // One bridge process over the requests: it must end normally, in time, with one JSON answer each.
    // `prefix` goes before the bridge's name (to run it as another user, say).
    std::vector<json> run(const std::vector<json>& requests, const std::string& prefix = "") {
        {
            // The inner scope closes the stream so every request line is on disk before the bridge
            // starts reading.
            std::ofstream req(dir + "requests", std::ios::binary);
            for (const json& r : requests) req << r.dump() << '\n';
        }
        // timeout sends TERM after 300 seconds and KILL 5 seconds later. The paths sit in single
        // quotes, and stdin, stdout and stderr all go through files in the temp dir.
        const std::string cmd = "timeout -k 5 300 " + prefix + "'" + std::string(QV_BRIDGE) + "' < '" + dir +
                                "requests' > '" + dir + "answers' 2> '" + dir + "stderr'";
        int status = std::system(cmd.c_str());
        std::vector<json> answers;
        // std::system returns a wait status. A signal or any non-zero exit counts as a failure,
        // and the empty vector tells the caller to skip its checks.
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            // 124 is the exit status timeout gives when it had to stop the command.
            ADD_FAILURE() << (WIFEXITED(status) && WEXITSTATUS(status) == 124 ? "bridge hung" : "bridge crashed")
                          << " (status " << status << "): " << qvtest::read_file(dir + "stderr").substr(0, 2000);
            return answers;
        }
        std::ifstream in(dir + "answers", std::ios::binary);
        for (std::string line; std::getline(in, line);) {
            // With exceptions off, a line that is not JSON becomes a discarded value, which is
            // reported instead of throwing.
            json a = json::parse(line, nullptr, false);
            EXPECT_FALSE(a.is_discarded()) << "answer is not JSON: " << line.substr(0, 300);
            // Every answer must be an object with exactly one key, "ok" or "err".
            EXPECT_TRUE(a.is_object() && a.size() == 1 && (a.contains("ok") || a.contains("err")))
                << line.substr(0, 300);
            answers.push_back(std::move(a));
        }
        EXPECT_EQ(answers.size(), requests.size());
        // Missing answers are padded with null and extra ones dropped, so callers can index by
        // request position even after a count mismatch has been reported.
        answers.resize(requests.size());
        return answers;
    }
};

// Each case loads the fixture into left, tries the hostile file on left, then copies screen 101
// within left and undoes twice. The copy and the first undo show what left holds after the
// refusal.
TEST_F(Hostile, RefusedFilesGiveAClearErrorAndKeepTheSidesDocument) {
    const struct {
        const char* what;
        std::string bytes;
        std::string error;  // the whole text, or its beginning when it ends in ". "
    } cases[] = {
        {"empty file", "", kParseError + "1:1 Unexpected end of stream: no root element found"},
        {"white space only", " \n\t\r\n ", kParseError},
        {"binary garbage", garbage(65536), kNotUtf8},
        {"printable garbage", "garbage " + garbage(65536, "<>&;=\"'/!?[]-x \n\t"), kParseError},
        {"invalid UTF-8 at the first byte", "\xFF" + kSmallDoc, kNotUtf8},
        {"invalid UTF-8 in an element name", insert_at(kSmallDoc, "<Scre", "\xC3\x28"), kNotUtf8},
        {"invalid UTF-8 in an attribute value", insert_at(kSmallDoc, "name=\"Wa", "\x80"), kNotUtf8},
        {"invalid UTF-8 in a text", insert_at(kSmallDoc, "]]>te", "\xFE"), kNotUtf8},
        {"invalid UTF-8 in a comment", insert_at(kSmallDoc, "<!-- a", "\xE2\x82"), kNotUtf8},
        {"invalid UTF-8 in a CDATA section", insert_at(kSmallDoc, "CDATA[r", "\xF0\x9F\x98"), kNotUtf8},
        {"invalid UTF-8 after the root", kSmallDoc + "\n\xC0", kNotUtf8},
        {"truncated sequence at the very end", kSmallDoc + "\xE2\x82", kNotUtf8},
        {"overlong encoding", insert_at(kSmallDoc, "name=\"", "\xC0\xAF"), kNotUtf8},
        {"encoded surrogate", insert_at(kSmallDoc, "name=\"", "\xED\xA0\x80"), kNotUtf8},
        {"code point above U+10FFFF", insert_at(kSmallDoc, "name=\"", "\xF4\x90\x80\x80"), kNotUtf8},
        {"UTF-16LE with its byte-order mark", std::string("\xFF\xFE<\0X\0/\0>\0", 10), kNotUtf8},
        {"UTF-16BE with its byte-order mark", std::string("\xFE\xFF\0<\0X\0/\0>", 10), kNotUtf8},
        {"billion laughs", billion_laughs(), kParseError},
        {"quadratic blow-up",
         entity_doc("<!ENTITY big \"" + std::string(100000, 'x') + "\">\n", repeat("&big;", 20000)), kParseError},
        {"entity bomb in an attribute value",
         entity_doc("<!ENTITY big \"" + std::string(100000, 'x') + "\">\n",
                    "<a v=\"" + repeat("&big;", 20000) + "\"/>"),
         kParseError},
        {"entity chain deeper than the reader follows", entity_chain(200), kParseError},
        {"recursive entity", entity_doc("<!ENTITY a \"&b;\">\n<!ENTITY b \"&a;\">\n", "&a;"), kParseError},
        {"external DTD and an undeclared entity",
         "<!DOCTYPE XmlState SYSTEM \"missing.dtd\">\n<XmlState>&undeclared;</XmlState>", kParseError},
        {"public DTD and an undeclared entity in an attribute",
         "<!DOCTYPE XmlState PUBLIC \"-//Q//DTD//EN\" \"http://example.invalid/q.dtd\">\n<XmlState name=\"&u;\"/>",
         kParseError},
        {"external parameter entity", entity_doc("<!ENTITY % pe SYSTEM \"/etc/hostname\">\n%pe;\n", "&x;"),
         kParseError},
        {"external general entity", entity_doc("<!ENTITY ext SYSTEM \"/etc/hostname\">\n", "&ext;"), kParseError},
        {"undeclared entity without a DTD", insert_at(kSmallDoc, "]]>", "&nbsp;"), kParseError},
        {"nesting one level past the limit", nested(1001), kParseError},
        {"nesting a million levels deep", nested(1000000), kParseError},
        {"NUL as the first byte", std::string(1, '\0') + kSmallDoc, kParseError},
        {"NUL in an element name", insert_at(kSmallDoc, "<Scr", std::string(1, '\0')), kParseError},
        {"NUL in an attribute value", insert_at(kSmallDoc, "name=\"W", std::string(1, '\0')), kParseError},
        {"NUL in a text", insert_at(kSmallDoc, "]]>te", std::string(1, '\0')), kParseError},
        {"NUL between elements", insert_at(kSmallDoc, "</ScreenSetup>", std::string(1, '\0')), kParseError},
        {"NUL after the root", kSmallDoc + std::string(1, '\0'), kParseError},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case overwrites the same hostile.xml, and each gets its own bridge process, so no
        // state carries between cases.
        const std::string path = put("hostile.xml", c.bytes);
        auto a = run({load("left", kLeft), load("left", path), screen_copy("left", "101", "left"),
                      on_side("undo", "left"), on_side("undo", "left")});
        // run has already recorded the failure, and there are no answers to check.
        if (a.empty()) continue;
        ASSERT_TRUE(a[0].contains("ok")) << shown(a[0]);
        const std::string error = err_of(a[1]);
        // An expected text ending in a space is a beginning only, as with kParseError, whose
        // position and detail vary from case to case.
        if (c.error.back() == ' ')
            EXPECT_TRUE(starts_with(error, c.error)) << shown(a[1]);
        else
            EXPECT_EQ(error, c.error) << shown(a[1]);
        // The side still holds the document loaded before, with its history.
        ASSERT_TRUE(a[2].contains("ok")) << shown(a[2]);
        // The copy's target is still the fixture file, so the refused load did not replace left's
        // document.
        EXPECT_EQ(a[2]["ok"]["target"]["filePath"], kLeft);
        // The first undo reverts the copy and yields exactly the tree of the first load.
        EXPECT_EQ(a[3]["ok"]["tree"], a[0]["ok"]["tree"]);
        // The second undo finds nothing, so neither the successful nor the refused load left an
        // undo step.
        EXPECT_EQ(err_of(a[4]), "Validation failed: Nothing to undo");
    }
}

TEST_F(Hostile, OddButWellFormedFilesLoadAndSurviveExportAndReload) {
    const std::string points = "<v x=\"0\" y=\"0\"/><v x=\"100\" y=\"0\"/><v x=\"100\" y=\"50\"/>";
    const struct {
        const char* what;
        std::string bytes;
        // check receives the ok payload of the first load and tests what that case is about.
        void (*check)(const json& payload);
    } cases[] = {
        {"UTF-8 byte-order mark", "\xEF\xBB\xBF" + kSmallDoc,
         [](const json& p) { EXPECT_EQ(p["summary"]["counts"]["screens"], 1); }},
        {"nesting at the reader's limit", nested(1000), [](const json& p) { EXPECT_EQ(p["tree"][0]["name"], "Deep"); }},
        {"20 MB attribute value",
         "<XmlState><versionInfo majorVersion=\"7\" revision=\"" + std::string(20 << 20, 'r') + "\"/></XmlState>",
         [](const json& p) {
             // The version is read as the number 7. The revision keeps all 20 << 20 = 20971520
             // characters.
             EXPECT_EQ(p["summary"]["kelvaraVersion"]["major"], 7);
             EXPECT_EQ(p["summary"]["kelvaraVersion"]["revision"].get<std::string>().size(), size_t(20) << 20);
         }},
        {"a million sibling elements",
         "<XmlState><ScreenSetup><screens>" + repeat("<Spacer/>", 1000000) +
             "<Screen uniqueId=\"1\" name=\"Last\"/></screens></ScreenSetup></XmlState>",
         [](const json& p) {
             // The million Spacer elements add no entries to tree; only the one Screen appears.
             ASSERT_EQ(p["tree"].size(), 1u);
             EXPECT_EQ(p["tree"][0]["name"], "Last");
         }},
        {"coordinates like 1e400 and -nan",
         doc_with_slice("uniqueId=\"1\" name=\"Odd\"", "uniqueId=\"2\"",
                        "<v x=\"1e400\" y=\"-nan\"/><v x=\"-1e400\" y=\"nan\"/><v x=\"inf\" y=\"1e-400\"/>"),
         [](const json& p) {
             // Coordinates that cannot be stored as finite numbers come out as JSON null, as the
             // first point shows, while a y of 1e-400 comes out as 0.0.
             const json& pts = p["preview"]["screens"][0]["layers"][0]["inputPolygon"]["points"];
             ASSERT_EQ(pts.size(), 3u);
             EXPECT_TRUE(pts[0]["x"].is_null() && pts[0]["y"].is_null()) << pts.dump();
             EXPECT_EQ(pts[2]["y"], 0.0);
         }},
        {"identifiers at the 64-bit limit and past it",
         doc_with_slice("uniqueId=\"18446744073709551615\" idHash=\"18446744073709551616\" name=\"Edge\"",
                        "uniqueId=\"18446744073709551614\" idHash=\"+18446744073709551615\"", points),
         [](const json& p) { EXPECT_EQ(p["tree"][0]["uniqueId"], "18446744073709551615"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case reuses odd.xml and exported.xml in the same temp dir.
        const std::string path = put("odd.xml", c.bytes);
        const std::string exported = dir + "exported.xml";
        // The answers are, in order: load the odd file, validate, export, load the export on
        // right, reload the fixture on left, copy right's screen 1 to left, and copy left's screen
        // 101 to right.
        auto a = run({load("left", path), on_side("validate_side", "left"),
                      request("save_as", {{"side", "left"}, {"outputPath", exported}}), load("right", exported),
                      load("left", kLeft), screen_copy("right", "1", "left"), screen_copy("left", "101", "right")});
        if (a.empty()) continue;
        ASSERT_TRUE(a[0].contains("ok")) << shown(a[0]);
        c.check(a[0]["ok"]);
        EXPECT_TRUE(a[1].contains("ok")) << shown(a[1]);
        EXPECT_TRUE(a[2].contains("ok")) << shown(a[2]);
        // What was exported reads back as the same document.
        ASSERT_TRUE(a[3].contains("ok")) << shown(a[3]);
        // Tree and preview match the first load, so the export lost nothing that those two views
        // show.
        EXPECT_EQ(a[3]["ok"]["tree"], a[0]["ok"]["tree"]);
        EXPECT_EQ(a[3]["ok"]["preview"], a[0]["ok"]["preview"]);
        // Copies from and into the odd document end in a reply or the engine's own refusal.
        EXPECT_TRUE(a[5].contains("ok") || err_of(a[5]) == "Source node not found") << shown(a[5]);
        // A copy into a document without ScreenSetup/screens, like the 20 MB one, has nowhere to
        // go and is refused.
        EXPECT_TRUE(a[6].contains("ok") ||
                    err_of(a[6]) == "Validation failed: Target missing /XmlState/ScreenSetup/screens")
            << shown(a[6]);
    }
}

TEST_F(Hostile, IdentifiersAtTheLimitWrapAroundWithoutDuplicates) {
    // The screen takes the largest 64-bit id and its slice takes 0, so both ends of the range are
    // in use before screen 101 is copied in twice.
    const std::string edge = put(
        "edge.xml", doc_with_slice("uniqueId=\"18446744073709551615\" idHash=\"18446744073709551615\" name=\"Edge\"",
                                   "uniqueId=\"0\" idHash=\"0\"",
                                   "<v x=\"0\" y=\"0\"/><v x=\"200\" y=\"0\"/><v x=\"200\" y=\"100\"/>"));
    auto a = run({load("left", kLeft), load("right", edge), screen_copy("left", "101", "right"),
                  screen_copy("left", "101", "right"), on_side("validate_side", "right")});
    if (a.empty()) return;
    for (size_t i : {2u, 3u}) {
        ASSERT_TRUE(a[i].contains("ok")) << shown(a[i]);
        // The counter starts at the largest value, wraps to 0 and passes over the values in use.
        for (const char* map : {"oldToNewUniqueId", "oldToNewIdHash"})
            for (const auto& [old_id, new_id] : a[i]["ok"]["result"]["remap"][map].items()) {
                // A new id of "0" would collide with the slice. Fewer than 3 characters means each
                // new id is below 100, so numbering wrapped instead of growing past the limit.
                EXPECT_NE(new_id, "0") << map;
                EXPECT_LT(new_id.get<std::string>().size(), 3u) << map << " " << old_id << " -> " << new_id;
            }
    }
    // The wrap passes the largest value and 0, both in use, so the first copied screen gets 1.
    EXPECT_EQ(a[2]["ok"]["result"]["remap"]["oldToNewUniqueId"]["101"], "1");
    ASSERT_TRUE(a[4].contains("ok")) << shown(a[4]);
    // After two copies of the same screen, validation of right reports no duplicates, so the
    // second copy did not reuse the first copy's ids.
    for (const auto& w : a[4]["ok"]["warnings"])
        EXPECT_EQ(w.get<std::string>().find("Duplicate"), std::string::npos) << w;
}

// Each request is one valid call with a single key set to a value of the wrong type, or removed.
// Every such request must be refused with a message naming the top-level argument.
TEST_F(Hostile, ArgumentsOfTheWrongTypeAtEveryKeyAreRefusedAndChangeNothing) {
    const std::string out = dir + "never.xml";
    // A valid call of every command; each case breaks one key of one of them.
    const json valid_copy = {
        {"source", {{"side", "left"}, {"kind", "screen"}, {"uniqueId", "101"}, {"parentUniqueId", nullptr}}},
        {"targetSide", "right"},
        {"targetScreenUniqueId", nullptr},
        {"collisionPolicy", "autoRenameRemap"}};
    const json valid_mask = {{"sourceSide", "left"},
                             {"sourceSliceUniqueId", "201"},
                             {"targetSide", "right"},
                             {"targetSliceUniqueId", "601"},
                             {"allowOverwrite", true}};
    const struct {
        const char* command;
        json args;
    } calls[] = {
        {"parse_xml", {{"side", "left"}, {"filePath", kRight}}},
        {"copy_node", {{"operation", valid_copy}}},
        {"copy_slice_input_mask", {{"operation", valid_mask}}},
        {"save_as", {{"side", "left"}, {"outputPath", out}}},
        {"validate_side", {{"side", "left"}}},
        {"undo", {{"side", "left"}}},
        {"redo", {{"side", "left"}}},
    };
    // Values of every JSON type that the key does not take.
    const json not_a_side = json::array({42,
                                         -1,
                                         1.5,
                                         true,
                                         nullptr,
                                         json::array(),
                                         json::object(),
                                         "Left",
                                         "",
                                         {{"left", 1}},
                                         {{"left", nullptr}, {"right", nullptr}},
                                         json::array({"left"})});
    const json not_a_kind =
        json::array({0, true, nullptr, json::array(), json::object(), "Screen", "dmx", {{"slice", "x"}}});
    // 1e300 is a valid number but not text, and a one-element array holding a valid id must not be
    // unwrapped.
    const json not_a_text =
        json::array({42, 1e300, false, nullptr, json::array(), json::object(), json::array({"101"})});
    // null is absent because the optional keys accept it, as valid_copy shows.
    const json not_an_optional_text = json::array({7, true, json::array(), json::object()});
    // The strings "true" and the numbers 1 and 0 must not be coerced to bool.
    const json not_a_bool = json::array({"true", 1, 0, nullptr, json::array(), json::object()});
    // Includes an empty object, which is a record but lacks every required key.
    const json not_a_record = json::array(
        {42, "op", nullptr, true, json::object(), json::array(), json::array({1, 2}), json::array({1, 2, 3, 4, 5, 6})});
    const struct {
        // These keys form a JSON pointer into args. path[0] is the top-level argument that the
        // error names, so a bad operation/source/kind is reported as `operation`.
        std::vector<std::string> path;  // the key, and the keys above it inside the argument
        // values refers to the arrays declared above, which live until the end of the test.
        const json& values;
    } keys[] = {
        {{"side"}, not_a_side},
        {{"filePath"}, not_a_text},
        {{"outputPath"}, not_a_text},
        {{"operation"}, not_a_record},
        {{"operation", "source"}, not_a_record},
        {{"operation", "source", "side"}, not_a_side},
        {{"operation", "source", "kind"}, not_a_kind},
        {{"operation", "source", "uniqueId"}, not_a_text},
        {{"operation", "source", "parentUniqueId"}, not_an_optional_text},
        {{"operation", "targetSide"}, not_a_side},
        {{"operation", "targetScreenUniqueId"}, not_an_optional_text},
        {{"operation", "collisionPolicy"}, not_a_text},
        {{"operation", "sourceSide"}, not_a_side},
        {{"operation", "sourceSliceUniqueId"}, not_a_text},
        {{"operation", "targetSliceUniqueId"}, not_a_text},
        {{"operation", "allowOverwrite"}, not_a_bool},
    };

    // These two loads are answers 0 and 1, so the answer for expected[i] is a[i + 2].
    std::vector<json> requests = {load("left", kLeft), load("right", kRight)};
    std::vector<std::string> expected;  // the beginning of each rejection
    for (const auto& call : calls)
        for (const auto& key : keys) {
            json::json_pointer ptr;
            for (const auto& k : key.path) ptr /= k;
            // A key applies only to calls that contain it. For example, allowOverwrite is tried
            // only on copy_slice_input_mask, and side only on the calls that take a side directly.
            if (!call.args.contains(ptr)) continue;
            for (const json& bad : key.values) {
                json args = call.args;
                // Only this key changes and the rest stays valid, so the refusal must come from
                // this key.
                args[ptr] = bad;
                requests.push_back(request(call.command, args));
                expected.push_back("Invalid argument `" + key.path[0] + "` for command `" + call.command + "`: ");
            }
            json args = call.args;
            // parent_pointer selects the enclosing object, so only the last key of the path is
            // erased.
            args[ptr.parent_pointer()].erase(key.path.back());
            // A missing optional key is no fault; a missing required one is.
            if (key.path.back() == "parentUniqueId" || key.path.back() == "targetScreenUniqueId") continue;
            requests.push_back(request(call.command, args));
            expected.push_back("Invalid argument `" + key.path[0] + "` for command `" + call.command + "`: ");
        }
    // The checks for side effects start at this index, right after the last bad call.
    const size_t first_check = requests.size();
    for (const char* s : {"left", "right"}) requests.push_back(on_side("undo", s));
    // Reloading left at the end shows the bridge still serves ordinary requests after every
    // refusal.
    requests.push_back(load("left", kRight));

    auto a = run(requests);
    if (a.empty()) return;
    ASSERT_TRUE(a[0].contains("ok") && a[1].contains("ok"));
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_TRUE(starts_with(err_of(a[i + 2]), expected[i])) << requests[i + 2].dump() << " -> " << shown(a[i + 2]);
    // No refused call got as far as a change: no history, no export, and the sides as loaded.
    EXPECT_EQ(err_of(a[first_check]), "Validation failed: Nothing to undo");
    EXPECT_EQ(err_of(a[first_check + 1]), "Validation failed: Nothing to undo");
    EXPECT_FALSE(fs::exists(out));
    EXPECT_TRUE(a[first_check + 2].contains("ok"));
}

TEST_F(Hostile, PathsToNoPlainFileAreRefusedAtOnceAndTouchNothing) {
    const std::string fifo = dir + "fifo";
    // Opening this FIFO for reading would block until a writer appears, which never happens here.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string nul_in = "I/O error: Input path contains a NUL character";
    const std::string not_regular_in = "I/O error: Input path is not a regular file";
    const auto save = [](const std::string& path) {
        return request("save_as", {{"side", "left"}, {"outputPath", path}});
    };
    const struct {
        json request;
        std::string error;
    } cases[] = {
        // The system calls would stop at the NUL and use the name before it.
        {load("left", kRight + std::string("\0junk", 5)), nul_in},
        {save(dir + std::string("out.xml\0.bak", 12)), "I/O error: Output path contains a NUL character"},
        // Would wait for a writer for ever, or read until memory runs out.
        {load("left", fifo), not_regular_in},
        {load("left", "/dev/zero"), not_regular_in},
        {save(fifo), "I/O error: Output path is not a regular file"},
    };
    // Left is loaded first so the final copy can show its document was not replaced.
    std::vector<json> requests = {load("left", kLeft)};
    for (const auto& c : cases) requests.push_back(c.request);
    requests.push_back(screen_copy("left", "101", "left"));
    auto a = run(requests);
    if (a.empty()) return;
    ASSERT_TRUE(a[0].contains("ok")) << shown(a[0]);
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(err_of(a[i + 1]), cases[i].error) << cases[i].request.dump();
    // The side still holds what was loaded first; nothing was written, and the pipe is still a pipe.
    ASSERT_TRUE(a.back().contains("ok")) << shown(a.back());
    // The failed loads did not replace left's document, which still names the fixture file.
    EXPECT_EQ(a.back()["ok"]["target"]["filePath"], kLeft);
    EXPECT_FALSE(fs::exists(dir + "out.xml"));
    // The save into the FIFO neither wrote through it nor replaced it with a regular file.
    EXPECT_TRUE(fs::is_fifo(fifo));
}

TEST_F(Hostile, ExportAsAnUnprivilegedUserKeepsToTheFilesPermissions) {
    std::string as_nobody;
    // Root ignores file permission bits, so when running as root the bridge is started through
    // setpriv as uid and gid 65534 with no supplementary groups. The test is skipped if that
    // cannot run.
    if (::geteuid() == 0) {
        as_nobody = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
        if (std::system((as_nobody + "true 2>/dev/null").c_str()) != 0)
            GTEST_SKIP() << "cannot run the bridge as an unprivileged user";
    }
    // The other user needs to traverse the temp dir to reach the files in it.
    ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
    std::ifstream fixture(kLeft, std::ios::binary);
    std::stringstream left;
    left << fixture.rdbuf();
    // The document is copied into the temp dir so the bridge can still read it when run as the
    // other user.
    const std::string doc = put("doc.xml", left.str());
    // A file the user may not write in a directory it may; one it may write in a directory it may not.
    fs::create_directory(dir + "open");
    fs::create_directory(dir + "closed");
    const std::string locked = put("open/locked.xml", "old");
    const std::string mine = put("closed/mine.xml", "old");
    // locked is read-only inside a directory anyone may write, and mine is writable inside a
    // directory no one may write.
    ASSERT_EQ(::chmod(locked.c_str(), 0444), 0);
    ASSERT_EQ(::chmod(mine.c_str(), 0666), 0);
    ASSERT_EQ(::chmod((dir + "open").c_str(), 0777), 0);
    ASSERT_EQ(::chmod((dir + "closed").c_str(), 0555), 0);
    const auto inode = [](const std::string& p) {
        struct stat st {};
        EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
        return st.st_ino;
    };
    // The inode is recorded before saving. An unchanged inode afterwards shows mine was rewritten
    // in place, which is the only way to change it inside a read-only directory.
    const auto mine_inode = inode(mine);
    const auto save = [](const std::string& path) {
        return request("save_as", {{"side", "left"}, {"outputPath", path}});
    };

    auto a = run({load("left", doc), save(locked), save(mine), save(dir + "open/fresh.xml")}, as_nobody);
    ::chmod((dir + "closed").c_str(), 0755);
    if (a.empty()) return;
    ASSERT_TRUE(a[0].contains("ok")) << shown(a[0]);
    // The read-only target is refused with the system's permission error, even though the
    // directory would allow creating a new file.
    EXPECT_EQ(err_of(a[1]), "I/O error: Permission denied (os error 13)");
    EXPECT_TRUE(a[2].contains("ok")) << shown(a[2]);
    ASSERT_TRUE(a[3].contains("ok")) << shown(a[3]);
    std::ifstream locked_in(locked), mine_in(mine), fresh_in(dir + "open/fresh.xml");
    std::stringstream locked_now, mine_now, fresh;
    locked_now << locked_in.rdbuf();
    mine_now << mine_in.rdbuf();
    fresh << fresh_in.rdbuf();
    EXPECT_EQ(locked_now.str(), "old");
    // mine now holds the same export as the freshly created file.
    EXPECT_EQ(mine_now.str(), fresh.str());
    EXPECT_EQ(inode(mine), mine_inode);
    // open holds only locked.xml and fresh.xml, so no temporary file was left behind, and closed
    // still holds only mine.xml.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir + "open"), fs::directory_iterator()), 2);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir + "closed"), fs::directory_iterator()), 1);
}

}  // namespace
