// Payload replies framed for the page: the framing keeps the reply's JSON, and an element goes by
// its number only when the page holds exactly its text.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop/frames.h"

using desktop::HeldPayloads;
using desktop::payload_parts;
using desktop::ReplyFramer;
using nlohmann::json;

namespace {

// Builds a screen's JSON text with `layers` slice children, each named with a quote and a
// backslash so the dump holds escapes; a different id or name changes the text.
std::string screen(int id, std::string_view name, int layers = 1) {
    json children = json::array();
    for (int i = 0; i < layers; ++i)
        children.push_back({{"kind", "slice"}, {"name", "S\"\\" + std::to_string(i)}, {"children", json::array()}});
    return json{{"kind", "screen"}, {"name", name}, {"uniqueId", std::to_string(id)}, {"children", children}}.dump();
}

// One preview whose single point has x equal to the id, so previews of different screens never
// share a text.
std::string preview(int id) {
    return json{{"uniqueId", std::to_string(id)}, {"layers", {{{"points", {{{"x", id}, {"y", 0.5}}}}}}}}.dump();
}

// Comma-joins without brackets; an empty list gives an empty string.
std::string join(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& item : items) out += (out.empty() ? "" : ",") + item;
    return out;
}

// A side's payload as the command writes it: tree before preview, compact.
std::string payload(std::string_view side, const std::vector<std::string>& tree,
                    const std::vector<std::string>& screens) {
    // The file path and the warning put brackets and braces inside strings, so the tree and
    // screens can only be found by reading strings as strings.
    return R"({"side":")" + std::string(side) + R"(","filePath":"/a [1].xml","summary":{"side":")" + std::string(side) +
           R"("},"tree":[)" + join(tree) + R"(],"preview":{"compositionBounds":null,"screens":[)" + join(screens) +
           R"(]},"warnings":["a ] or } in a warning"],"dirty":true})";
}

// A framing taken apart: the token and side from the head line, then the body lines alternating
// glue and element.
struct Framed {
    std::uint64_t token = 0;
    std::string side;
    std::vector<std::string> glue, elements;
};

// Lines after the head alternate glue and element starting with glue, so a body of g0, e0, g1
// gives glue {g0, g1} and elements {e0}, always one glue more than elements.
Framed split(const std::string& text) {
    Framed f;
    std::vector<std::string> lines;
    std::size_t at = 0;
    for (std::size_t nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
        lines.push_back(text.substr(at, nl - at));
    lines.push_back(text.substr(at));
    std::string_view head = lines.at(0);
    EXPECT_TRUE(head.starts_with(desktop::frames_mark)) << head;
    head.remove_prefix(desktop::frames_mark.size());
    // The head after the mark is "<token> <side>", e.g. "7 left" gives token 7 and side "left".
    f.token = std::stoull(std::string(head.substr(0, head.find(' '))));
    f.side = std::string(head.substr(head.find(' ') + 1));
    for (std::size_t i = 1; i < lines.size(); ++i) (i % 2 == 1 ? f.glue : f.elements).push_back(lines[i]);
    EXPECT_EQ(f.glue.size(), f.elements.size() + 1);
    return f;
}

// The reply's text again, each "=K" replaced by the held element K.
std::string rebuilt(const Framed& f, const std::vector<std::string>& held) {
    // Starts from the first glue and appends each element then the glue after it; an element "=3"
    // becomes held[3], and at() throws on a name past the held list.
    std::string out = f.glue.at(0);
    for (std::size_t e = 0; e < f.elements.size(); ++e) {
        const std::string& el = f.elements[e];
        out += el.starts_with('=') ? held.at(std::stoul(el.substr(1))) : el;
        out += f.glue.at(e + 1);
    }
    return out;
}

std::size_t named_count(const Framed& f) {
    std::size_t n = 0;
    for (const auto& el : f.elements) n += el.starts_with('=');
    return n;
}

// The same side payload alone and nested under "target" in a copy's answer must both give the
// tree's screens then the previews, as [begin, end) offsets into the text; "B, [x]" puts a comma
// and brackets inside a name.
TEST(PayloadParts, FindsTheTreeThenTheScreensOfASidePayloadOrACopysTarget) {
    const std::vector<std::string> tree{screen(1, "A"), screen(2, "B, [x]")};
    const std::vector<std::string> screens{preview(1)};
    const std::string side = payload("right", tree, screens);
    const std::string copy = R"({"target":)" + side + R"(,"result":{"applied":true,"warnings":[],"remap":{}}})";
    for (const std::string& text : {side, copy}) {
        auto parts = payload_parts(text);
        ASSERT_TRUE(parts) << text;
        EXPECT_EQ(parts->side, "right");
        std::vector<std::string> found;
        for (auto [b, e] : parts->elements) found.push_back(text.substr(b, e - b));
        EXPECT_EQ(found, (std::vector<std::string>{tree[0], tree[1], screens[0]}));
    }
}

TEST(PayloadParts, NoneForTextsThatAreNotAPayload) {
    const std::string good = payload("left", {screen(1, "A")}, {preview(1)});
    // Each text is refused: no tree, not an object, side neither left nor right, cut short,
    // trailing text, a line break inserted at find("tree")+7, just after `tree":[`, or the tree
    // after the preview.
    for (const std::string& text : {
             std::string(R"({"side":"left","path":"/o.xml","dirty":false,"warnings":[]})"),  // save_as
             std::string(R"({"warnings":["w"]})"), std::string("null"), std::string(R"("/data/a.xml")"),
             payload("middle", {screen(1, "A")}, {preview(1)}), good.substr(0, good.size() - 1),  // cut off
             good + " x",                                                                         // something after it
             std::string(good).insert(good.find("tree") + 7, "\n"),                   // a line break between items
             std::string(R"({"side":"left","preview":{"screens":[1]},"tree":[2]})"),  // tree after the preview
         }) {
        EXPECT_FALSE(payload_parts(text)) << text;
    }
}

// A save_as answer, null and a truncated `{"tree":[1]` all come back byte for byte.
TEST(ReplyFramer, LeavesOtherRepliesAsTheyAre) {
    ReplyFramer framer;
    for (std::string text : {std::string(R"({"side":"left","path":"/o.xml","dirty":false,"warnings":[]})"),
                             std::string("null"), std::string(R"({"tree":[1])")})
        EXPECT_EQ(framer.frame(text, {}), text);
}

// No token held, so every element is written whole: two screens plus two previews make four, and
// the three-layer screen stays one element.
TEST(ReplyFramer, AWholeFramingIsTheReplysJsonWithLineBreaks) {
    const std::string text = payload("left", {screen(1, "A", 3), screen(2, "B")}, {preview(1), preview(2)});
    ReplyFramer framer;
    std::string framed = framer.frame(text, {});
    Framed f = split(framed);
    EXPECT_EQ(f.side, "left");
    EXPECT_EQ(f.elements.size(), 4u);
    EXPECT_EQ(named_count(f), 0u);
    EXPECT_EQ(rebuilt(f, {}), text);
    // Parsing the body after the head line must equal parsing the reply, so line breaks fall only
    // where JSON allows whitespace.
    EXPECT_EQ(json::parse(framed.substr(framed.find('\n') + 1)), json::parse(text));
    // kept(side) gives the side's last token and element count; a side never framed gives token 0.
    EXPECT_EQ(framer.kept("left"), std::make_pair(f.token, std::size_t{4}));
    EXPECT_EQ(framer.kept("right").first, 0u);

    // An empty side: the glue alone.
    Framed empty = split(framer.frame(payload("right", {}, {}), {}));
    EXPECT_TRUE(empty.elements.empty());
    // With no elements the single glue line is the whole reply.
    EXPECT_EQ(empty.glue.at(0), payload("right", {}, {}));
    // Tokens grow across framings, even of different sides.
    EXPECT_GT(empty.token, f.token);
}

// The base holds tree elements 0 to 3 (A, Twin, B, Twin) and previews 4 to 6; a named element must
// be a held one with exactly the same text, and each held element is named at most once.
TEST(ReplyFramer, NamesEachHeldElementWhoseTextIsTheSameOnce) {
    const std::string dup = screen(7, "Twin");
    const std::vector<std::string> tree{screen(1, "A"), dup, screen(2, "B"), dup};
    const std::vector<std::string> screens{preview(1), preview(7), preview(2)};

    struct Case {
        const char* what;
        std::vector<std::string> tree, screens;
        std::vector<std::string> named;  // the element lines expected, "" for whole
    };
    const std::vector<Case> cases{
        {"nothing changed", tree, screens, {"=0", "=1", "=2", "=3", "=4", "=5", "=6"}},
        {"a screen added at the front, one changed",
         {screen(9, "New"), screen(1, "A"), dup, screen(2, "B, changed"), dup},
         screens,
         {"", "=0", "=1", "", "=3", "=4", "=5", "=6"}},
        {"a twin removed, a third twin added: two held twins to name",
         {screen(1, "A"), dup, screen(2, "B"), dup, dup},
         screens,
         {"=0", "=1", "=2", "=3", "", "=4", "=5", "=6"}},
        {"the screens reordered", tree, {preview(2), preview(1)}, {"=0", "=1", "=2", "=3", "=6", "=4"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ReplyFramer again;
        Framed base = split(again.frame(payload("left", tree, screens), {}));
        const std::string text = payload("left", c.tree, c.screens);
        // The page holds the base on the left and nothing on the right.
        Framed f = split(again.frame(text, {base.token, 0}));
        ASSERT_EQ(f.elements.size(), c.named.size());
        for (std::size_t e = 0; e < c.named.size(); ++e)
            EXPECT_EQ(c.named[e].empty() ? f.elements[e] : c.named[e], f.elements[e]) << e;
        // Swapping names for the base's element texts must rebuild the reply exactly.
        EXPECT_EQ(rebuilt(f, base.elements), text);
    }
}

// Elements are named only when the page's token for a side matches the one that side last kept.
TEST(ReplyFramer, NamesNothingUnlessThePageHoldsTheSidesLastFraming) {
    ReplyFramer framer;
    const std::string left = payload("left", {screen(1, "A")}, {preview(1)});
    const std::string right = payload("right", {screen(1, "A")}, {preview(1)});
    Framed l1 = split(framer.frame(left, {}));
    Framed r1 = split(framer.frame(right, {l1.token, 0}));
    EXPECT_EQ(named_count(r1), 0u) << "the page holds nothing on the right";
    // The page holds l1 and the shell kept l1, so the screen and its preview are named.
    Framed l2 = split(framer.frame(left, {l1.token, r1.token}));
    EXPECT_EQ(named_count(l2), 2u);
    // The page never got l2 (its fetch failed, say): it still names l1, which the shell no longer keeps.
    Framed l3 = split(framer.frame(left, {l1.token, r1.token}));
    // l2 replaced l1 as the left's kept framing, so naming l1 again names nothing and the reply is
    // sent whole.
    EXPECT_EQ(named_count(l3), 0u);
    EXPECT_EQ(rebuilt(l3, {}), left);
    // The right side's token does not stand for the left.
    Framed l4 = split(framer.frame(left, {r1.token, r1.token}));
    EXPECT_EQ(named_count(l4), 0u);
    // r1 is still the right's kept framing, so its two elements are named.
    Framed r2 = split(framer.frame(right, {l3.token, r1.token}));
    EXPECT_EQ(named_count(r2), 2u);
}

// 400 screens of 40 layers plus 400 previews make 800 elements; changing one screen leaves 799 to
// name, with element 123 sent whole.
TEST(ReplyFramer, AWholeFramingKeepsALargeReplyByteForByte) {
    // Large enough for the packed texts to span many buffers of the stream.
    std::vector<std::string> tree, screens;
    for (int i = 0; i < 400; ++i) {
        tree.push_back(screen(i, "Screen " + std::to_string(i), 40));
        screens.push_back(preview(i));
    }
    ReplyFramer framer;
    const std::string text = payload("right", tree, screens);
    Framed first = split(framer.frame(text, {}));
    EXPECT_EQ(rebuilt(first, {}), text);
    tree[123] = screen(123, "Changed", 40);
    const std::string changed = payload("right", tree, screens);
    Framed second = split(framer.frame(changed, {0, first.token}));
    EXPECT_EQ(named_count(second), 799u);
    EXPECT_EQ(second.elements[123], tree[123]);
    EXPECT_EQ(rebuilt(second, first.elements), changed);
}

// read_held takes exactly two unsigned decimals joined by a comma, up to the largest 64-bit value;
// a missing or extra field, a sign, a leading space or a trailing character gives 0 for both
// sides.
TEST(ReadHeld, ReadsTwoTokensOrNothing) {
    struct Case {
        const char* text;
        std::uint64_t left, right;
    };
    for (const Case& c : std::vector<Case>{{"3,0", 3, 0},
                                           {"0,18446744073709551615", 0, 18446744073709551615ull},
                                           {"", 0, 0},
                                           {"3", 0, 0},
                                           {"3,4,5", 0, 0},
                                           {"-1,2", 0, 0},
                                           {" 1,2", 0, 0},
                                           {"1,2x", 0, 0}}) {
        HeldPayloads held = desktop::read_held(c.text);
        EXPECT_EQ(held.left, c.left) << c.text;
        EXPECT_EQ(held.right, c.right) << c.text;
    }
}

}  // namespace
