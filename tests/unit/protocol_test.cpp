/*
 * Tests the protocol layer in three parts: the streaming JsonWriter, the exact JSON text that
 * protocol::to_json writes for model records, and the protocol readers for enums and request
 * records. Readers return a value-or-error result, and each test compares error() word for word,
 * so the failure wording is part of what is tested. Writers are expected to emit every key in a
 * fixed order and to write absent optionals as null rather than leave them out. The helpers `show`
 * and `outcome` reduce each read to one string, so every reader test is a table of input and
 * expected-text pairs.
 */
#include "app/protocol.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/json_writer.h"

using nlohmann::json;

namespace {

// Non-finite inputs, which every writer test below expects to come out as JSON null.
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// ---- writing ------------------------------------------------------------------------

TEST(JsonWriter, PlacesCommasAcrossNestingAndRawValues) {
    // The writer appends into `out`, and the test reads the whole text from it after end_object.
    std::string out;
    JsonWriter w(out);
    w.begin_object();
    // raw() inserts text unchanged as one value; the comma before "n" shows that a raw value still
    // counts toward separator placement.
    w.key("ok").raw(R"({"a":1})");
    w.key("n").value(-5);
    // The largest uint64_t must come out as all twenty digits, 18446744073709551615, not narrowed
    // to a signed or floating form.
    w.key("u").value(std::numeric_limits<uint64_t>::max());
    w.key("list").begin_array();
    // Empty containers straight inside an array: no comma may follow an opening bracket, and one
    // must follow each closing bracket before the next sibling.
    w.begin_array().end_array();
    w.begin_object().end_object();
    // Chained scalars inside the array; null() counts as a value for comma placement just like the
    // others.
    w.value("s").value(true).null().value(2.5);
    w.end_array();
    // An empty optional writes null, while an engaged optional<bool>(false) writes false, so
    // presence is what decides, not the stored value.
    w.key("none").value(std::optional<std::string>{});
    w.key("some").value(std::optional<bool>(false));
    w.end_object();
    EXPECT_EQ(out, R"({"ok":{"a":1},"n":-5,"u":18446744073709551615,"list":[[],{},"s",true,null,2.5],)"
                   R"("none":null,"some":false})");
    // A second, independent parser must also accept the text, which catches separator mistakes
    // that an exact match might share with the expected string.
    EXPECT_TRUE(json::accept(out));
}

TEST(JsonWriter, EscapesOnlyQuoteBackslashAndControls) {
    struct Case {
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {"", R"("")"},
        {"plain", R"("plain")"},
        {"say \"hi\"", R"("say \"hi\"")"},
        {"C:\\dir\\", R"("C:\\dir\\")"},
        {"a/b", R"("a/b")"},
        {"line\nnext\ttab\rcr\bbs\fff", R"("line\nnext\ttab\rcr\bbs\fff")"},
        {std::string("nul\0end", 7), R"("nul\u0000end")"},
        {"\x01\x1f", R"("\u0001\u001f")"},
        {"\x7f", "\"\x7f\""},
        {"Bühne – 東京 🎛", "\"Bühne – 東京 🎛\""},
        {"\xe2\x80\xa8", "\"\xe2\x80\xa8\""},
        {std::string(300, 'a'), "\"" + std::string(300, 'a') + "\""},
        {std::string(300, 'a') + "\"", "\"" + std::string(300, 'a') + "\\\"\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        // Each case is checked in both directions: the writer output must match exactly, and
        // parsing the expected text must give back the original bytes, which proves the
        // expectation is valid JSON.
        EXPECT_EQ(protocol::to_json_string(c.text), c.expected);
        EXPECT_EQ(json::parse(c.expected).get<std::string>(), c.text);
    }
}

TEST(JsonWriter, EscapesMapKeysToo) {
    // Keys of the details map go through the same escaping as values, including a key long enough
    // to matter.
    TreeNode n;
    const std::string long_key(200, 'k');
    n.details = {{"a\"b", "x\ny"}, {long_key, "v"}};
    // Only the details fragment is checked, so find is used instead of comparing the whole node
    // text.
    EXPECT_NE(protocol::to_json(n).find(R"("details":{"a\"b":"x\ny",")" + long_key + R"(":"v"})"), std::string::npos);
}

TEST(JsonWriter, DoublesReadBackToTheSameBits) {
    // The values cover negative zero, subnormals down to 5e-324, both extremes of double, integers
    // around 2^53, and fractions whose shortest text is easy to get wrong. Output must be short
    // enough to be exact yet still read back to the same value.
    const double values[] = {
        0.0,
        -0.0,
        0.1,
        1e-320,
        5e-324,
        1e300,
        -1e300,
        1.0 / 3,
        1e21,
        1e-7,
        1.0,
        -2.5,
        1920.0,
        -1e15,
        0.30000000000000004,
        123456789012345678.0,
        9007199254740991.0,
        -9007199254740992.0,
        4503599627370495.5,
        std::numeric_limits<double>::max(),
        std::numeric_limits<double>::min(),
    };
    for (double d : values) {
        std::string out;
        JsonWriter(out).value(d);
        SCOPED_TRACE(out);
        // from_chars has to consume the whole output; text left unparsed would stop r.ptr before
        // the end.
        double back = 1;
        auto r = std::from_chars(out.data(), out.data() + out.size(), back);
        ASSERT_EQ(r.ptr, out.data() + out.size());
        // The bits are compared rather than the values, because -0.0 == 0.0 would hide a lost
        // sign.
        EXPECT_EQ(std::bit_cast<uint64_t>(back), std::bit_cast<uint64_t>(d));
        // And it is a JSON number another reader takes.
        EXPECT_EQ(json::parse(out).get<double>(), d);
    }
}

TEST(JsonWriter, NonFiniteDoublesAreNull) {
    // Both infinities and NaN of either sign become null; the 1.5 that follows checks that the
    // comma still comes after the substituted null.
    for (double d : {kInf, -kInf, kNaN, -kNaN}) {
        std::string out;
        JsonWriter(out).begin_array().value(d).value(1.5).end_array();
        EXPECT_EQ(out, "[null,1.5]");
    }
}

// A screen node with only kind and name set, so every optional field is written as null and
// details and children are written empty.
TreeNode bare_screen() {
    TreeNode n;
    n.kind = NodeKind::Screen;
    n.name = "Screen";
    return n;
}

TEST(ModelWrite, EdgeCasesOfTheRecords) {
    struct Case {
        const char* what;
        std::string written;
        std::string expected;
    };

    PreviewDoc infinite_x;
    // Bounds are positional: minX, minY, maxX, maxY, width, height. Here maxX is infinite and
    // width is NaN, so both are written as null while the finite fields keep their numbers.
    infinite_x.composition_bounds = {0, 0, kInf, 10, kNaN, 10};
    // The bounds are left default, which writes six zeros, and the layer list is filled below.
    PreviewScreen s{"S1", "S", {}, {}};
    // kind is never set on this layer, so the expected text shows the default, "slice"; enabled
    // and outputPolygon stay unset and write null.
    PreviewLayer l;
    l.shape_id = "L";
    l.unique_id = "L1";
    l.parent_screen_unique_id = "S1";
    l.name = "n";
    // Point {inf, 2.5} becomes {"x":null,"y":2.5}, and {-inf, NaN} becomes null for both
    // coordinates.
    l.input_polygon = PreviewPolygon{{{kInf, 2.5}, {-kInf, kNaN}}};
    s.layers.push_back(l);
    infinite_x.screens.push_back(s);

    // A default CopyResult writes applied as true with empty warnings and two empty remap maps.
    CopyResult no_remap;
    // The aggregate order is applied, warnings, then the remap pair of old-to-new uniqueId and
    // idHash maps. The quotes in the warning must be escaped.
    CopyResult renamed{true, {"Renamed \"A\" to \"A 2\""}, {{{"u1", "u9"}}, {{"h1", "h9"}}}};

    // The fields are side, path, dirty and warnings, written under those keys in that order.
    SaveResult saved{DocSide::Right, "/tmp/out_export.xml", false, {"w"}};

    const Case cases[] = {
        {"screen without identifiers or enabled parameter", protocol::to_json(bare_screen()),
         R"({"kind":"screen","name":"Screen","uniqueId":null,"parentUniqueId":null,"enabled":null,)"
         R"("geometrySignature":null,"outputSummary":null,"details":{},"children":[]})"},
        {"infinite and NaN coordinates", protocol::to_json(infinite_x),
         R"({"compositionBounds":{"minX":0,"minY":0,"maxX":null,"maxY":10,"width":null,"height":10},)"
         R"("screens":[{"uniqueId":"S1","name":"S","bounds":{"minX":0,"minY":0,"maxX":0,"maxY":0,)"
         R"("width":0,"height":0},"layers":[{"shapeId":"L","kind":"slice","uniqueId":"L1",)"
         R"("parentScreenUniqueId":"S1","name":"n","enabled":null,"inputPolygon":{"points":[)"
         R"({"x":null,"y":2.5},{"x":null,"y":null}]},"outputPolygon":null,"maskPolygons":[]}]}]})"},
        {"copy that changed no identifiers", protocol::to_json(no_remap),
         R"({"applied":true,"warnings":[],"remap":{"oldToNewUniqueId":{},"oldToNewIdHash":{}}})"},
        {"copy with renames", protocol::to_json(renamed),
         R"({"applied":true,"warnings":["Renamed \"A\" to \"A 2\""],)"
         R"("remap":{"oldToNewUniqueId":{"u1":"u9"},"oldToNewIdHash":{"h1":"h9"}}})"},
        {"save result", protocol::to_json(saved),
         R"({"side":"right","path":"/tmp/out_export.xml","dirty":false,"warnings":["w"]})"},
        {"validate result", protocol::to_json(ValidateSideResult{}), R"({"warnings":[]})"},
        {"side", protocol::to_json(DocSide::Right), R"("right")"},
        {"kind", protocol::to_json(NodeKind::DmxSlice), R"("dmxSlice")"},
    };
    // All texts are built up front, and the case's label names any mismatch.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.written, c.expected);
    }
}

TEST(ModelWrite, DefaultPayloadHasVersionZeroAndEveryKey) {
    // A default payload writes every key: side "left", null file paths, a version of zeros with an
    // empty revision, zero counts, empty lists and dirty false.
    EXPECT_EQ(protocol::to_json(DocPayload{}),
              R"({"side":"left","filePath":null,"summary":{"side":"left","filePath":null,)"
              R"("kelvaraVersion":{"major":0,"minor":0,"micro":0,"revision":""},)"
              R"("counts":{"screens":0,"slices":0,"masks":0,"dmxScreens":0,"dmxSlices":0}},)"
              R"("tree":[],"preview":{"compositionBounds":{"minX":0,"minY":0,"maxX":0,"maxY":0,)"
              R"("width":0,"height":0},"screens":[]},"warnings":[],"dirty":false})");
}

// A payload small enough to spell out in full, yet touching nesting, escaping, optional fields,
// wide counts and exponent-form doubles.
DocPayload small_payload() {
    DocPayload p;
    p.side = DocSide::Right;
    p.file_path = "/data/show.xml";
    p.summary.side = DocSide::Right;
    p.summary.file_path = p.file_path;
    p.summary.kelvara_version = {7, 2, 1, "rev 9"};
    // 4294967296 * 3 = 12884901888 does not fit in 32 bits, so the expected text shows that counts
    // are written at full width.
    p.summary.counts = {2, 3, 1, 1, 4294967296ull * 3};

    TreeNode screen = bare_screen();
    screen.name = "Screen 1";
    screen.unique_id = "S1";
    screen.enabled = true;
    screen.geometry_signature = "1920x1080";
    screen.output_summary = "Virtual 1920x1080";
    // These are listed deviceType first, but the expected text puts alpha first, so details come
    // out in key order, not in insertion order.
    screen.details = {{"deviceType", "virtual"}, {"alpha", "1"}};
    TreeNode slice;
    slice.kind = NodeKind::Slice;
    slice.name = "Slice \"A\"";
    slice.unique_id = "L1";
    slice.parent_unique_id = "S1";
    slice.enabled = false;
    // The slice is nested as a child of the screen and carries its parent's id, so the tree is
    // written recursively.
    screen.children.push_back(slice);
    p.tree.push_back(screen);

    p.preview.composition_bounds = {0, 0, 1920, 1080, 1920, 1080};
    PreviewScreen ps{"S1", "Screen 1", {0, 0, 1920, 1080, 1920, 1080}, {}};
    PreviewLayer pl;
    pl.shape_id = "S1/L1";
    pl.kind = NodeKind::Slice;
    pl.unique_id = "L1";
    pl.parent_screen_unique_id = "S1";
    pl.name = "Slice \"A\"";
    pl.enabled = false;
    // 960.25 and -0.1 must come out in their shortest exact forms, and 0 from a double must be
    // written as 0.
    pl.input_polygon = PreviewPolygon{{{0.5, 0}, {960.25, -0.1}}};
    // 1e-7 and 1e21 come out as 1e-07 and 1e+21, and the empty second mask writes {"points":[]}
    // rather than null.
    pl.mask_polygons = {PreviewPolygon{{{1e-7, 1e21}}}, PreviewPolygon{}};
    ps.layers.push_back(pl);
    p.preview.screens.push_back(ps);
    // Non-ASCII warning text is expected to pass through unescaped.
    p.warnings = {"Duplicate uniqueId L1", "ünïcode"};
    p.dirty = true;
    return p;
}

TEST(ModelWrite, SmallPayloadExactText) {
    const std::string expected =
        R"({"side":"right","filePath":"/data/show.xml","summary":{"side":"right",)"
        R"("filePath":"/data/show.xml","kelvaraVersion":{"major":7,"minor":2,"micro":1,"revision":"rev 9"},)"
        R"("counts":{"screens":2,"slices":3,"masks":1,"dmxScreens":1,"dmxSlices":12884901888}},)"
        R"("tree":[{"kind":"screen","name":"Screen 1","uniqueId":"S1","parentUniqueId":null,)"
        R"("enabled":true,"geometrySignature":"1920x1080","outputSummary":"Virtual 1920x1080",)"
        R"("details":{"alpha":"1","deviceType":"virtual"},"children":[{"kind":"slice",)"
        R"("name":"Slice \"A\"","uniqueId":"L1","parentUniqueId":"S1","enabled":false,)"
        R"("geometrySignature":null,"outputSummary":null,"details":{},"children":[]}]}],)"
        R"("preview":{"compositionBounds":{"minX":0,"minY":0,"maxX":1920,"maxY":1080,"width":1920,)"
        R"("height":1080},"screens":[{"uniqueId":"S1","name":"Screen 1","bounds":{"minX":0,"minY":0,)"
        R"("maxX":1920,"maxY":1080,"width":1920,"height":1080},"layers":[{"shapeId":"S1/L1",)"
        R"("kind":"slice","uniqueId":"L1","parentScreenUniqueId":"S1","name":"Slice \"A\"",)"
        R"("enabled":false,"inputPolygon":{"points":[{"x":0.5,"y":0},{"x":960.25,"y":-0.1}]},)"
        R"("outputPolygon":null,"maskPolygons":[{"points":[{"x":1e-07,"y":1e+21}]},{"points":[]}]}]}]},)"
        R"("warnings":["Duplicate uniqueId L1","ünïcode"],"dirty":true})";
    const DocPayload p = small_payload();
    EXPECT_EQ(protocol::to_json(p), expected);

    // CopyResponse nests the same payload under "target", so that record's text must match its
    // standalone output byte for byte.
    CopyResponse response{p, CopyResult{}};
    EXPECT_EQ(protocol::to_json(response),
              R"({"target":)" + expected +
                  R"(,"result":{"applied":true,"warnings":[],"remap":{"oldToNewUniqueId":{},"oldToNewIdHash":{}}}})");
}

TEST(ModelWrite, RecordsEmbedInALargerText) {
    // write_json adds a record into a writer that is already open; the record fills the value slot
    // after key(), and the comma before "next" shows that the writer's state moved on.
    std::string out;
    JsonWriter w(out);
    w.begin_object().key("ok");
    protocol::write_json(w, ValidateSideResult{{"a"}});
    w.key("next").value(1);
    w.end_object();
    EXPECT_EQ(out, R"({"ok":{"warnings":["a"]},"next":1})");
}

// ---- enumerations -------------------------------------------------------------------

TEST(ModelEnums, TextsReadBackToTheirValue) {
    // to_text and read_doc_side must be exact inverses for each side.
    for (DocSide s : {DocSide::Left, DocSide::Right}) {
        auto r = protocol::read_doc_side(json(std::string(protocol::to_text(s))));
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(*r, s);
    }
    // Each NodeKind is paired with its camelCase text, which is checked in both directions.
    const std::pair<NodeKind, const char*> kinds[] = {
        {NodeKind::Screen, "screen"},       {NodeKind::Slice, "slice"},       {NodeKind::Mask, "mask"},
        {NodeKind::DmxScreen, "dmxScreen"}, {NodeKind::DmxSlice, "dmxSlice"},
    };
    for (const auto& [k, text] : kinds) {
        EXPECT_EQ(protocol::to_text(k), text);
        auto r = protocol::read_node_kind(json(text));
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(*r, k);
    }
}

TEST(ModelEnums, ReadingFormsAndFailures) {
    struct Case {
        const char* input;
        const char* side_or_error;  // "left"/"right" when read, else the failure text
    };
    // A side reads from a string, or from a map with exactly one key whose value is null. Matching
    // is case-sensitive, a non-null value in the map is rejected as not a unit variant, and maps
    // with zero or two keys fail the same way. Any other JSON type names the type found.
    const Case side_cases[] = {
        {R"("left")", "left"},
        {R"({"right":null})", "right"},
        {R"("Left")", "unknown variant `Left`, expected `left` or `right`"},
        {R"("")", "unknown variant ``, expected `left` or `right`"},
        {R"({"up":null})", "unknown variant `up`, expected `left` or `right`"},
        {R"({"right":5})", "invalid type: integer `5`, expected unit variant"},
        {R"({})", "invalid value: map, expected map with a single key"},
        {R"({"left":null,"right":null})", "invalid value: map, expected map with a single key"},
        {"5", "invalid type: integer `5`, expected string or map"},
        {"null", "invalid type: unit value, expected string or map"},
        {"true", "invalid type: boolean `true`, expected string or map"},
        {R"(["left"])", "invalid type: sequence, expected string or map"},
    };
    for (const auto& c : side_cases) {
        SCOPED_TRACE(c.input);
        auto r = protocol::read_doc_side(json::parse(c.input));
        // When a read succeeds, the side's text is compared; otherwise the error text is.
        EXPECT_EQ(r ? std::string(protocol::to_text(*r)) : r.error(), c.side_or_error);
    }

    // The alternatives are listed in NodeKind order, and case still matters, so both "Screen" and
    // "dmxscreen" fail.
    const char* kinds = "expected one of `screen`, `slice`, `mask`, `dmxScreen`, `dmxSlice`";
    EXPECT_EQ(protocol::read_node_kind(json("Screen")).error(), std::string("unknown variant `Screen`, ") + kinds);
    EXPECT_EQ(protocol::read_node_kind(json("dmxscreen")).error(),
              std::string("unknown variant `dmxscreen`, ") + kinds);
    // The single-key map form works for node kinds as it does for sides.
    EXPECT_EQ(*protocol::read_node_kind(json::parse(R"({"dmxScreen":null})")), NodeKind::DmxScreen);
}

TEST(ModelRead, DescribesEachKindOfValue) {
    // Integers that fit in uint64_t are reported as integers. 18446744073709551616 is one past
    // that range, so it parses as floating point and is shown with a trailing ".0", as 2.0 keeps
    // its own. Null is reported as "unit value".
    const std::pair<const char*, const char*> cases[] = {
        {"5", "integer `5`"},
        {"-5", "integer `-5`"},
        {"18446744073709551615", "integer `18446744073709551615`"},
        {"1.5", "floating point `1.5`"},
        {"2.0", "floating point `2.0`"},
        {"18446744073709551616", "floating point `18446744073709551616.0`"},
        {"true", "boolean `true`"},
        {"false", "boolean `false`"},
        {"null", "unit value"},
        {R"("x")", R"(string "x")"},
        {"[1]", "sequence"},
        {R"({"a":1})", "map"},
    };
    for (const auto& [input, found] : cases)
        EXPECT_EQ(protocol::describe_json_value(json::parse(input)), found) << input;
}

// ---- request records ----------------------------------------------------------------

std::string show(const std::optional<std::string>& v) { return v ? *v : "-"; }

// Writes side, kind, id and parent separated by spaces, with "-" for an absent parent, so an empty
// id shows up as a double space.
std::string show(const TreeNodeRef& r) {
    return std::string(protocol::to_text(r.side)) + " " + std::string(protocol::to_text(r.kind)) + " " + r.unique_id +
           " " + show(r.parent_unique_id);
}

std::string show(const CopyOperation& r) {
    return "[" + show(r.source) + "] " + std::string(protocol::to_text(r.target_side)) + " " +
           show(r.target_screen_unique_id) + " " + r.collision_policy;
}

// Writes the flag as "overwrite" or "keep" so that a boolean mix-up shows up in the text.
std::string show(const InputMaskCopyOperation& r) {
    return std::string(protocol::to_text(r.source_side)) + " " + r.source_slice_unique_id + " " +
           std::string(protocol::to_text(r.target_side)) + " " + r.target_slice_unique_id + " " +
           (r.allow_overwrite ? "overwrite" : "keep");
}

// The record as `show` writes it, or the failure text.
template <class Reader>
std::string outcome(Reader read, const char* input) {
    // Parses the input, then returns either the record as `show` writes it or the reader's error
    // text, so each case needs only one expected string.
    auto r = read(json::parse(input));
    return r ? show(*r) : r.error();
}

struct ReadCase {
    const char* input;
    const char* expected;
};

TEST(ModelRead, TreeNodeRef) {
    // A TreeNodeRef reads from an object, where unknown keys are ignored, key names are
    // case-sensitive, and parentUniqueId may be missing or null. It also reads from an array of
    // exactly four items, with null for no parent. Short arrays report the expected length, and
    // long ones report "fewer elements". {"kind":"screen","uniqueId":7} reports the bad uniqueId
    // rather than the missing side, so type errors in present fields come before missing-field
    // checks. With nothing present, the first field, side, is reported.
    const ReadCase cases[] = {
        {R"({"side":"left","kind":"slice","uniqueId":"L1","parentUniqueId":"S1"})", "left slice L1 S1"},
        {R"({"side":"right","kind":"screen","uniqueId":"S1"})", "right screen S1 -"},
        {R"({"side":"right","kind":"screen","uniqueId":"S1","parentUniqueId":null})", "right screen S1 -"},
        {R"({"note":1,"side":{"left":null},"kind":{"mask":null},"uniqueId":""})", "left mask  -"},
        {R"(["right","mask","M1","S2"])", "right mask M1 S2"},
        {R"(["right","mask","M1",null])", "right mask M1 -"},
        {R"(["right","mask","M1"])", "invalid length 3, expected struct TreeNodeRef with 4 elements"},
        {R"([])", "invalid length 0, expected struct TreeNodeRef with 4 elements"},
        {R"(["right","mask","M1",null,null])", "invalid length 5, expected fewer elements in array"},
        {R"({"side":"left","kind":"Screen","uniqueId":"S1"})",
         "unknown variant `Screen`, expected one of `screen`, `slice`, `mask`, `dmxScreen`, `dmxSlice`"},
        {R"({"side":"Right","kind":"screen","uniqueId":"S1"})", "unknown variant `Right`, expected `left` or `right`"},
        {R"({"side":"left","kind":"screen","uniqueId":5})", "invalid type: integer `5`, expected a string"},
        {R"({"side":"left","kind":"screen","uniqueId":null})", "invalid type: unit value, expected a string"},
        {R"({"side":"left","kind":"screen","uniqueId":"S","parentUniqueId":false})",
         "invalid type: boolean `false`, expected a string"},
        {R"(["left","screen",1.5,null])", "invalid type: floating point `1.5`, expected a string"},
        {R"({"side":"left","kind":"screen"})", "missing field `uniqueId`"},
        {R"({})", "missing field `side`"},
        {R"({"Side":"left","Kind":"screen","UniqueId":"S"})", "missing field `side`"},
        {R"({"kind":"screen","uniqueId":7})", "invalid type: integer `7`, expected a string"},
        {R"("S1")", R"(invalid type: string "S1", expected struct TreeNodeRef)"},
        {"5", "invalid type: integer `5`, expected struct TreeNodeRef"},
        {"null", "invalid type: unit value, expected struct TreeNodeRef"},
        {"true", "invalid type: boolean `true`, expected struct TreeNodeRef"},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome(protocol::read_tree_node_ref, c.input), c.expected) << c.input;
}

TEST(ModelRead, CopyOperation) {
    // The nested source goes through the TreeNodeRef reader, and its errors reach the caller
    // unchanged. targetScreenUniqueId may be missing or null, while source and collisionPolicy are
    // required. The array form has four items.
    const ReadCase cases[] = {
        {R"({"source":{"side":"left","kind":"slice","uniqueId":"L1","parentUniqueId":"S1"},)"
         R"("targetSide":"right","targetScreenUniqueId":"T1","collisionPolicy":"autoRenameRemap"})",
         "[left slice L1 S1] right T1 autoRenameRemap"},
        {R"({"source":["left","screen","S1",null],"targetSide":"right","collisionPolicy":"autoRenameRemap"})",
         "[left screen S1 -] right - autoRenameRemap"},
        {R"([["left","screen","S1",null],"right",null,"autoRenameRemap"])",
         "[left screen S1 -] right - autoRenameRemap"},
        // Meaning is judged by the copy itself, not here.
        {R"([["left","screen","S1",null],"left","X","anything"])", "[left screen S1 -] left X anything"},
        {R"([["left","screen","S1",null],"right",null,"autoRenameRemap",null])",
         "invalid length 5, expected fewer elements in array"},
        {R"([["left","screen","S1",null],"right",null])",
         "invalid length 3, expected struct CopyOperation with 4 elements"},
        {R"({"source":{"side":"left"},"targetSide":"right","collisionPolicy":"autoRenameRemap"})",
         "missing field `kind`"},
        {R"({"source":["left","screen"],"targetSide":"right","collisionPolicy":"autoRenameRemap"})",
         "invalid length 2, expected struct TreeNodeRef with 4 elements"},
        {R"({"source":"S1","targetSide":"right","collisionPolicy":"autoRenameRemap"})",
         R"(invalid type: string "S1", expected struct TreeNodeRef)"},
        {R"({"source":["left","screen","S1",null],"targetSide":"right"})", "missing field `collisionPolicy`"},
        {R"({"source":["left","screen","S1",null],"targetSide":"right","targetScreenUniqueId":3,)"
         R"("collisionPolicy":"autoRenameRemap"})",
         "invalid type: integer `3`, expected a string"},
        {R"({"targetSide":"right","collisionPolicy":"autoRenameRemap"})", "missing field `source`"},
        {"[[]]", "invalid length 0, expected struct TreeNodeRef with 4 elements"},
        {"1.5", "invalid type: floating point `1.5`, expected struct CopyOperation"},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome(protocol::read_copy_operation, c.input), c.expected) << c.input;
}

TEST(ModelRead, InputMaskCopyOperation) {
    // allowOverwrite is required and must be a real JSON boolean: the string "true", 1 and null
    // are all rejected. The array form needs exactly five items, and unknown object keys such as
    // "comment" are ignored.
    const ReadCase cases[] = {
        {R"({"sourceSide":"left","sourceSliceUniqueId":"A","targetSide":"right",)"
         R"("targetSliceUniqueId":"B","allowOverwrite":true,"comment":"from the page"})",
         "left A right B overwrite"},
        {R"(["right","A","left","B",false])", "right A left B keep"},
        {R"({"sourceSide":"left","sourceSliceUniqueId":"A","targetSide":"right",)"
         R"("targetSliceUniqueId":"B","allowOverwrite":"true"})",
         R"(invalid type: string "true", expected a boolean)"},
        {R"(["right","A","left","B",1])", "invalid type: integer `1`, expected a boolean"},
        {R"(["right","A","left","B",null])", "invalid type: unit value, expected a boolean"},
        {R"({"sourceSide":"left","sourceSliceUniqueId":"A","targetSide":"right","targetSliceUniqueId":"B"})",
         "missing field `allowOverwrite`"},
        {R"({"allowOverwrite":true})", "missing field `sourceSide`"},
        {R"(["right","A","left","B"])", "invalid length 4, expected struct InputMaskCopyOperation with 5 elements"},
        {R"(["right","A","left","B",true,true])", "invalid length 6, expected fewer elements in array"},
        {R"({"sourceSide":"middle"})", "unknown variant `middle`, expected `left` or `right`"},
        {R"("x")", R"(invalid type: string "x", expected struct InputMaskCopyOperation)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(outcome(protocol::read_input_mask_copy_operation, c.input), c.expected) << c.input;
}

}  // namespace
