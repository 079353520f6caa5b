/*
 * Checks the preview builder and the helpers it relies on. These are strict, locale-independent
 * number parsing, the composition and screen sizes with their fallbacks, which screens and layers
 * are shown and how their shapes are named, polygons read from v children, and mask polygons from
 * contours and rectangles, along with the exact text and order of the warnings. Helpers parse XML
 * text, wrap screen children and extra setup content in a document, build a preview while
 * collecting warnings, and write axis-aligned boxes. Each test builds small documents or element
 * lists, calls one parser function, and compares points, bounds, names and the full warning list.
 */
#include "engine/parser/preview.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>

#include "base/float_text.h"
#include "engine/parser/payload.h"

namespace {

using Warnings = std::vector<std::string>;
constexpr double kInf = std::numeric_limits<double>::infinity();

// On a parse failure this records the error text as a test failure and returns an element named
// "broken", so the test goes on.
XmlElement parse(std::string_view xml) {
    auto root = xml_utils::parse_xml_string(xml);
    EXPECT_TRUE(root.has_value()) << (root ? "" : root.error().text);
    return root ? std::move(*root) : XmlElement("broken");
}

// setup_extra is placed inside ScreenSetup before screens, where the composition size element
// goes.
std::string with_screens(std::string_view screens, std::string_view setup_extra = "") {
    return "<XmlState><ScreenSetup>" + std::string(setup_extra) + "<screens>" + std::string(screens) +
           "</screens></ScreenSetup></XmlState>";
}

// Warnings the preview raises land in the caller's list, which the tests then compare whole.
PreviewDoc preview_of(std::string_view xml, Warnings& warnings) { return parser::build_preview(parse(xml), warnings); }

// Four corner points of an axis-aligned box.
std::string box(const char* tag, int w, int h) {
    auto v = [](int x, int y) { return "<v x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(y) + "\"/>"; };
    return std::string("<") + tag + ">" + v(0, 0) + v(w, 0) + v(w, h) + v(0, h) + "</" + tag + ">";
}

// Supplies both rectangles a layer needs, so a layer built with them raises no missing-rectangle
// warning.
std::string rects() { return box("InputRect", 10, 10) + box("OutputRect", 10, 10); }

// The accepted form is an optional sign, digits with a point on either side or none, and an
// optional exponent with its own sign; leading zeros are fine. Values beyond range become infinity
// or zero instead of failing, even with a huge exponent, and "0e999999" stays 0. inf and infinity
// are read in any letter case with an optional sign.
TEST(FloatText, AcceptedForms) {
    struct Case {
        const char* text;
        double expected;
    };
    const Case cases[] = {
        {"0", 0.0},
        {"1.5", 1.5},
        {"+1.5", 1.5},
        {"-1.5", -1.5},
        {"1.", 1.0},
        {".5", 0.5},
        {"-.5", -0.5},
        {"007.250", 7.25},
        {"1e3", 1000.0},
        {"1E+3", 1000.0},
        {"2.5e-3", 0.0025},
        {"0.1", 0.1},
        {"1920", 1920.0},
        {"1.7976931348623157e308", std::numeric_limits<double>::max()},
        {"1e400", kInf},
        {"-1e400", -kInf},
        {"123456789e99999999999999999999", kInf},
        {"1e-400", 0.0},
        {"0.000000000000000000000000000001e-300", 0.0},
        {"4.9e-324", std::numeric_limits<double>::denorm_min()},
        {"0e999999", 0.0},
        {"inf", kInf},
        {"-INF", -kInf},
        {"+Infinity", kInf},
        {"iNfInItY", kInf},
    };
    for (const auto& c : cases) {
        auto v = float_text::parse_f64(c.text);
        ASSERT_TRUE(v.has_value()) << c.text;
        EXPECT_EQ(*v, c.expected) << c.text;
    }
}

// Results below the normal range keep their subnormal value, and a negative value that underflows
// keeps its sign as -0.0. Length alone can overflow a 401-digit integer to infinity, or underflow
// a number with 400 zeros after the point to 0.
TEST(FloatText, RangeEdgesKeepSignAndSubnormals) {
    auto tiny = float_text::parse_f64("1e-320");
    ASSERT_TRUE(tiny);
    EXPECT_EQ(*tiny, 1e-320);
    EXPECT_EQ(std::fpclassify(*tiny), FP_SUBNORMAL);

    auto negative_zero = float_text::parse_f64("-1e-400");
    ASSERT_TRUE(negative_zero);
    EXPECT_EQ(*negative_zero, 0.0);
    EXPECT_TRUE(std::signbit(*negative_zero));

    // A long run of digits that only underflows or overflows through its length.
    auto huge = float_text::parse_f64(std::string("1") + std::string(400, '0'));
    ASSERT_TRUE(huge);
    EXPECT_EQ(*huge, kInf);
    auto small = float_text::parse_f64("0." + std::string(400, '0') + "1");
    ASSERT_TRUE(small);
    EXPECT_EQ(*small, 0.0);

    // nan is accepted in any letter case and with either sign. NaN compares unequal to itself, so
    // these values are checked with isnan.
    for (const char* nan : {"nan", "NaN", "-nan", "+NAN"}) {
        auto v = float_text::parse_f64(nan);
        ASSERT_TRUE(v) << nan;
        EXPECT_TRUE(std::isnan(*v)) << nan;
    }
}

// Refused forms include empty text, a sign or point alone, a missing mantissa or exponent digit,
// commas, whitespace anywhere, and hex forms. Also refused are underscores, a second point or
// exponent, doubled signs, near misses of inf and nan, nan with a payload, type suffixes, and the
// two non-ASCII byte sequences.
TEST(FloatText, RefusedForms) {
    for (const char* text :
         {"",          "+",     "-",      ".",     "+.",    "e5",  ".e5", "1e",       "1e+",         "1e-",
          "1,5",       "1,000", " 1",     "1 ",    "1 .5",  "\t1", "1\n", "0x10",     "0X1p3",       "1_000",
          "1.2.3",     "1e5.5", "1e5e5",  "++1",   "+-1",   "-+1", "--1", "in f",     "inff",        "infinite",
          "infinityy", "nana",  "nan(1)", "nan()", "+ inf", "1f",  "1d",  "\xd9\xa1", "\xef\xbc\x91"}) {
        EXPECT_EQ(float_text::parse_f64(text), std::nullopt) << '"' << text << '"';
    }
}

// Numbers must not follow the process locale: under a German locale "1,5" is still refused.
TEST(FloatText, IgnoresTheProcessLocale) {
    // Tries a German locale first. If the system lacks it, LOCPATH is pointed at a temporary
    // directory, and if that still fails, the locale is built there with localedef. The test is
    // skipped when no German locale becomes active.
    const char* wanted = "de_DE.UTF-8";
    if (!std::setlocale(LC_ALL, wanted)) {
        // Build the locale into a private directory when the machine has not generated it.
        auto dir = std::filesystem::temp_directory_path() / "qv_preview_test_locales";
        // The last argument 1 replaces any LOCPATH already set, so the next setlocale call looks
        // in that directory.
        setenv("LOCPATH", dir.c_str(), 1);
        if (!std::setlocale(LC_ALL, wanted)) {
            std::filesystem::create_directories(dir);
            std::string cmd = "localedef -i de_DE -f UTF-8 '" + (dir / wanted).string() + "' >/dev/null 2>&1";
            // system returns 0 when localedef succeeded, and only then is the locale tried again.
            if (std::system(cmd.c_str()) == 0) std::setlocale(LC_ALL, wanted);
        }
    }
    const char* active = std::setlocale(LC_NUMERIC, nullptr);
    if (!active || std::string(active) != wanted) {
        std::setlocale(LC_ALL, "C");
        GTEST_SKIP() << "no German locale available (needs the locales package)";
    }
    // Proves the German locale is in force, since its decimal point is a comma.
    ASSERT_EQ(std::string(std::localeconv()->decimal_point), ",");
    auto dot = float_text::parse_f64("1.5");
    auto comma = float_text::parse_f64("1,5");
    auto exponent = float_text::parse_f64("2.5e-3");
    // The C locale is restored before the checks, so the values were parsed under the German
    // locale while later tests run under C.
    std::setlocale(LC_ALL, "C");
    EXPECT_EQ(dot, 1.5);
    EXPECT_EQ(comma, std::nullopt);
    EXPECT_EQ(exponent, 0.0025);
}

// An empty value reads as nullopt just like an absent attribute, and the lookup of x does not pick
// up X.
TEST(FloatText, AttributeAbsentOrPresent) {
    auto v = parse("<v x=\"\" y=\"2\" X=\"3\"/>");
    EXPECT_EQ(parser::parse_attr_f64(v, "x"), std::nullopt);
    EXPECT_EQ(parser::parse_attr_f64(v, "y"), 2.0);
    EXPECT_EQ(parser::parse_attr_f64(v, "z"), std::nullopt);
}

// Width and height are each taken from the first CurrentCompositionTextureSize in the setup. An
// absent or unparseable value, such as "wide" or " 720", falls back to 1920 or 1080. A value that
// parses but is not finite and above zero (0, -5, -0, inf, nan, 1e400) becomes 1. A tiny positive
// value like 1e-300 is kept, bounds start at 0,0, and no warning is raised.
TEST(Composition, SizeRuleAndDefaults) {
    struct Case {
        const char* size;  // the CurrentCompositionTextureSize element, or the setup's whole content
        double width, height;
    };
    const Case cases[] = {
        {"<CurrentCompositionTextureSize width=\"1280\" height=\"720\"/>", 1280, 720},
        {"<CurrentCompositionTextureSize width=\"0\" height=\"-5\"/>", 1, 1},
        {"<CurrentCompositionTextureSize width=\"wide\" height=\"inf\"/>", 1920, 1},
        {"<CurrentCompositionTextureSize width=\"nan\" height=\" 720\"/>", 1, 1080},
        {"<CurrentCompositionTextureSize width=\"1e-300\" height=\"-0\"/>", 1e-300, 1},
        {"<CurrentCompositionTextureSize/>", 1920, 1080},
        {"<CurrentCompositionTextureSize width=\"1e400\"/>", 1, 1080},
        {"<Other width=\"5\" height=\"5\"/>", 1920, 1080},
        {"<CurrentCompositionTextureSize width=\"5\"/><CurrentCompositionTextureSize width=\"6\"/>", 5, 1080},
    };
    for (const auto& c : cases) {
        Warnings w;
        auto doc = preview_of(with_screens("", c.size), w);
        const PreviewBounds& b = doc.composition_bounds;
        EXPECT_EQ(b.width, c.width) << c.size;
        EXPECT_EQ(b.max_x, c.width) << c.size;
        EXPECT_EQ(b.height, c.height) << c.size;
        EXPECT_EQ(b.max_y, c.height) << c.size;
        EXPECT_EQ(b.min_x, 0.0);
        EXPECT_EQ(b.min_y, 0.0);
        EXPECT_TRUE(w.empty());
    }
    Warnings w;
    // With no ScreenSetup at all, the defaults still apply and no screen is shown.
    auto bare = parser::build_preview(parse("<XmlState/>"), w);
    EXPECT_EQ(bare.composition_bounds.width, 1920.0);
    EXPECT_EQ(bare.composition_bounds.height, 1080.0);
    EXPECT_TRUE(bare.screens.empty());
}

// A screen's size comes from the first device in its first OutputDevice that has both width and
// height parseable, and a later device is tried when one lacks a number. The same size rule turns
// 0 and inf into 1. With no such device, or a device with an unparseable width, the screen takes
// the composition size, here 300 by 200. In the Projector case, that tag is passed over in favor
// of OutputDeviceDmx.
TEST(ScreenSize, FirstDeviceWithBothNumbers) {
    struct Case {
        const char* screen_inner;
        double width, height;
    };
    const Case cases[] = {
        {"<OutputDevice><OutputDeviceVirtual width=\"640\" height=\"480\"/></OutputDevice>", 640, 480},
        {"<OutputDevice><OutputDeviceVirtual width=\"640\"/><OutputDeviceDmx width=\"800\" height=\"600\"/>"
         "</OutputDevice>",
         800, 600},
        {"<OutputDevice><Projector width=\"1\" height=\"2\"/><OutputDeviceDmx width=\"0\" height=\"inf\"/>"
         "</OutputDevice>",
         1, 1},
        {"<OutputDevice><OutputDeviceVirtual width=\"a\" height=\"2\"/></OutputDevice>", 300, 200},
        {"<OutputDevice/><OutputDevice><OutputDeviceVirtual width=\"9\" height=\"9\"/></OutputDevice>", 300, 200},
        {"<OutputDeviceVirtual width=\"9\" height=\"9\"/>", 300, 200},
        {"", 300, 200},
    };
    for (const auto& c : cases) {
        Warnings w;
        auto doc = preview_of(with_screens(std::string("<Screen uniqueId=\"1\">") + c.screen_inner + "</Screen>",
                                           "<CurrentCompositionTextureSize width=\"300\" height=\"200\"/>"),
                              w);
        ASSERT_EQ(doc.screens.size(), 1u) << c.screen_inner;
        EXPECT_EQ(doc.screens[0].bounds.width, c.width) << c.screen_inner;
        EXPECT_EQ(doc.screens[0].bounds.max_x, c.width) << c.screen_inner;
        EXPECT_EQ(doc.screens[0].bounds.height, c.height) << c.screen_inner;
        EXPECT_EQ(doc.screens[0].bounds.max_y, c.height) << c.screen_inner;
    }

    // A screen without a device inherits the composition size after its size rule.
    Warnings w;
    auto doc = preview_of(with_screens("<Screen uniqueId=\"1\"/>", "<CurrentCompositionTextureSize width=\"-4\"/>"), w);
    ASSERT_EQ(doc.screens.size(), 1u);
    EXPECT_EQ(doc.screens[0].bounds.width, 1.0);
    EXPECT_EQ(doc.screens[0].bounds.height, 1080.0);
}

// Only Screen elements with a uniqueId attribute are shown, an empty one included. A Screen
// without one is skipped with a warning and its layers go unread, while DmxScreen and other tags
// are skipped silently. From the first layers only Slice and Mask are taken, DmxSlice is silently
// left out, and a layer without uniqueId is skipped with a warning. A shape id joins screen id,
// kind and layer id with colons, so an empty screen id gives ":slice:5".
TEST(Screens, WhichArePreviewedAndHowLayersAreNamed) {
    Warnings w;
    auto doc =
        preview_of(with_screens("<DmxScreen uniqueId=\"d\"><layers><DmxSlice uniqueId=\"x\"/></layers></DmxScreen>"
                                "<Screen name=\"no id\"><layers><Slice/></layers></Screen>"
                                "<Other uniqueId=\"o\"/>"
                                "<Screen uniqueId=\"\" name=\"Blank\"><layers>"
                                "<Slice uniqueId=\"5\"><Params name=\"Common\"><Param name=\"Name\" value=\"Five\"/>"
                                "<Param name=\"Enabled\" value=\"0\"/></Params>" +
                                rects() +
                                "</Slice>"
                                "<DmxSlice uniqueId=\"ds\"/><Mask uniqueId=\"6\">" +
                                rects() +
                                "</Mask>"
                                "<Slice>" +
                                rects() +
                                "</Slice><Mask/>"
                                "</layers><layers><Slice uniqueId=\"later\"/></layers></Screen>"
                                "<Screen uniqueId=\"e\"/>"),
                   w);
    EXPECT_EQ(w, (Warnings{"Preview skipped Screen without uniqueId.", "Preview skipped Slice without uniqueId.",
                           "Preview skipped Mask without uniqueId."}));
    ASSERT_EQ(doc.screens.size(), 2u);
    const PreviewScreen& blank = doc.screens[0];
    EXPECT_EQ(blank.unique_id, "");
    EXPECT_EQ(blank.name, "Blank");
    ASSERT_EQ(blank.layers.size(), 2u);

    const PreviewLayer& slice = blank.layers[0];
    EXPECT_EQ(slice.shape_id, ":slice:5");
    EXPECT_EQ(slice.kind, NodeKind::Slice);
    EXPECT_EQ(slice.unique_id, "5");
    EXPECT_EQ(slice.parent_screen_unique_id, "");
    EXPECT_EQ(slice.name, "Five");
    EXPECT_EQ(slice.enabled, false);
    ASSERT_TRUE(slice.input_polygon);
    EXPECT_EQ(slice.input_polygon->points.size(), 4u);
    EXPECT_TRUE(slice.mask_polygons.empty());

    const PreviewLayer& mask = blank.layers[1];
    EXPECT_EQ(mask.shape_id, ":mask:6");
    EXPECT_EQ(mask.kind, NodeKind::Mask);
    // The Mask has no Common Name, so its name falls back to the tag. Without an Enabled Param,
    // enabled stays nullopt.
    EXPECT_EQ(mask.name, "Mask");
    EXPECT_EQ(mask.enabled, std::nullopt);
    // The Mask's own InputRect and OutputRect are no Rect outlines.
    EXPECT_TRUE(mask.mask_polygons.empty());

    // A screen with no name attribute is named after its tag, and a screen with no layers has an
    // empty layer list.
    EXPECT_EQ(doc.screens[1].unique_id, "e");
    EXPECT_EQ(doc.screens[1].name, "Screen");
    EXPECT_TRUE(doc.screens[1].layers.empty());
}

// A layer with neither rectangle is still added with no polygons. It gets one missing warning for
// each rectangle, InputRect before OutputRect.
TEST(Layers, AlwaysAddedEvenWithoutGeometry) {
    Warnings w;
    auto doc = preview_of(with_screens("<Screen uniqueId=\"3\"><layers><Mask uniqueId=\"7\"/></layers></Screen>"), w);
    EXPECT_EQ(w, (Warnings{"Preview: missing InputRect on Mask '7'.", "Preview: missing OutputRect on Mask '7'."}));
    ASSERT_EQ(doc.screens.size(), 1u);
    ASSERT_EQ(doc.screens[0].layers.size(), 1u);
    const PreviewLayer& layer = doc.screens[0].layers[0];
    EXPECT_EQ(layer.shape_id, "3:mask:7");
    EXPECT_EQ(layer.input_polygon, std::nullopt);
    EXPECT_EQ(layer.output_polygon, std::nullopt);
    EXPECT_TRUE(layer.mask_polygons.empty());
}

// An absent polygon flattens to an empty list, so "no polygon" and "no points" compare alike.
std::vector<std::pair<double, double>> points_of(const std::optional<PreviewPolygon>& p) {
    std::vector<std::pair<double, double>> out;
    if (p)
        for (const auto& pt : p->points) out.emplace_back(pt.x, pt.y);
    return out;
}

// Only direct children named exactly v count; other tags, text, comments, a v nested inside a v,
// and extra attributes are ignored. A v whose x is absent or does not parse gives an invalid x
// warning and is dropped. x is checked before y, so a point bad in both reports x only. A polygon
// needs 3 valid points: with one or two a short-polygon warning follows, and with none it does
// not. Infinite and NaN values are accepted.
TEST(Polygon, PointRulesAndWarnings) {
    struct Case {
        const char* points;
        std::vector<std::pair<double, double>> expected;
        Warnings warnings;
    };
    const std::string in = "Preview: invalid x coordinate in L.";
    const std::string iny = "Preview: invalid y coordinate in L.";
    const std::string few = "Preview: polygon in L has less than 3 valid points.";
    const Case cases[] = {
        {"<v x=\"0\" y=\"0\"/><v x=\"1\" y=\"0\"/><v x=\"1\" y=\"1\"/>", {{0, 0}, {1, 0}, {1, 1}}, {}},
        {"", {}, {}},
        {"<V x=\"0\" y=\"0\"/><point x=\"1\" y=\"1\"/>text<!--c-->", {}, {}},
        {"<v/>", {}, {in}},
        {"<v y=\"1\"/><v x=\"1,5\" y=\"1\"/><v x=\"1\"/><v x=\"1\" y=\"\"/>", {}, {in, in, iny, iny}},
        {"<v x=\"0\" y=\"0\"/><v x=\"1\" y=\"0\"/>", {}, {few}},
        {"<v x=\"0\" y=\"0\"/><v x=\"bad\" y=\"0\"/><v x=\"1\" y=\"0\"/><v x=\"1\" y=\"x\"/>", {}, {in, iny, few}},
        {"<v x=\"nan\" y=\"0\"/><v x=\"inf\" y=\"-inf\"/><v x=\"1e400\" y=\"1e-400\"/>",
         {{std::nan(""), 0}, {kInf, -kInf}, {kInf, 0}},
         {}},
        {"<v x=\"1\" y=\"1\"><v x=\"9\" y=\"9\"/></v><v x=\"2\" y=\"2\"/><v x=\"3\" y=\"3\" z=\"q\"/>",
         {{1, 1}, {2, 2}, {3, 3}},
         {}},
    };
    for (const auto& c : cases) {
        auto holder = parse(std::string("<p>") + c.points + "</p>");
        Warnings w;
        auto polygon = parser::parse_polygon_from_v_children(holder.children, "L", w);
        auto got = points_of(polygon);
        ASSERT_EQ(got.size(), c.expected.size()) << c.points;
        for (size_t i = 0; i < got.size(); ++i) {
            // NaN never equals itself, so an expected NaN is checked with isnan.
            if (std::isnan(c.expected[i].first)) {
                EXPECT_TRUE(std::isnan(got[i].first)) << c.points;
            } else {
                EXPECT_EQ(got[i].first, c.expected[i].first) << c.points;
            }
            EXPECT_EQ(got[i].second, c.expected[i].second) << c.points;
        }
        EXPECT_EQ(w, c.warnings) << c.points;
    }
}

// Only the first element of a given name is read. The first InputRect's point lacks y, so the
// result is nullopt with a warning, and the later good InputRect is not tried. An empty OutputRect
// gives nullopt with no warning, and a name with no element at all gives the missing warning.
TEST(Polygon, RequiredRectangleUsesTheFirstOfItsName) {
    auto layer = parse(
        "<Slice><OutputRect/><InputRect><v x=\"1\"/></InputRect>"
        "<InputRect><v x=\"0\" y=\"0\"/><v x=\"1\" y=\"0\"/><v x=\"1\" y=\"1\"/></InputRect></Slice>");
    Warnings w;
    EXPECT_EQ(parser::parse_required_rect_polygon(layer.children, "InputRect", "Slice '12'", w), std::nullopt);
    EXPECT_EQ(parser::parse_required_rect_polygon(layer.children, "OutputRect", "Slice '12'", w), std::nullopt);
    EXPECT_EQ(parser::parse_required_rect_polygon(layer.children, "Rect", "Slice '12'", w), std::nullopt);
    EXPECT_EQ(w, (Warnings{"Preview: invalid y coordinate in Slice '12' InputRect.",
                           "Preview: missing Rect on Slice '12'."}));
}

// Every Contour in the subtree is visited in pre-order, and the first points child of each
// supplies the v children. If any contour gives a polygon, those polygons are returned and Rect
// elements are not read. Otherwise each Rect anywhere in the subtree is tried with its direct v
// children. Warnings from failed contours are kept, and InputRect, OutputRect and lowercase rect
// are not treated as Rect.
TEST(MaskPolygons, ContoursFirstThenRectangles) {
    const std::string good = "<v x=\"0\" y=\"0\"/><v x=\"4\" y=\"0\"/><v x=\"4\" y=\"4\"/>";
    const std::string two = "<v x=\"0\" y=\"0\"/><v x=\"4\" y=\"0\"/>";
    const std::string rect4 = "<Rect>" + good + "<v x=\"0\" y=\"4\"/></Rect>";
    struct Case {
        std::string inner;
        std::vector<size_t> polygon_sizes;
        Warnings warnings;
    };
    const Case cases[] = {
        // A short contour falls through to the rectangles; its warning stays.
        {"<Shape><Contour><points>" + two + "</points></Contour></Shape>" + rect4,
         {4},
         {"Preview: polygon in C contour has less than 3 valid points."}},
        {"<Shape><Contour><points>" + good + "</points></Contour></Shape>" + rect4, {3}, {}},
        {"<Contour/><Contour><other>" + good + "</other></Contour>" + rect4, {4}, {}},
        {"<Contour><points/><points>" + good + "</points></Contour>" + rect4, {4}, {}},
        // Contours in pre-order, nested ones included; a contour's own v children are not its points.
        {"<Contour>" + good + "<points>" + good +
             "<v x=\"9\" y=\"9\"/></points>"
             "<Contour><points>" +
             good + "</points></Contour></Contour>",
         {4, 3},
         {}},
        {"<a><Rect>" + good + "</Rect></a><Rect>" + two + "</Rect><Rect><b>" + good + "</b></Rect>",
         {3},
         {"Preview: polygon in C rect has less than 3 valid points."}},
        {"<InputRect>" + good + "</InputRect><OutputRect>" + good + "</OutputRect><rect>" + good + "</rect>", {}, {}},
        {"<Contour><points><v x=\"a\" y=\"0\"/></points></Contour><Rect><v y=\"1\"/></Rect>",
         {},
         {"Preview: invalid x coordinate in C contour.", "Preview: invalid x coordinate in C rect."}},
    };
    for (const auto& c : cases) {
        auto element = parse("<Mask>" + c.inner + "</Mask>");
        Warnings w;
        // Each warning puts " contour" or " rect" after the label C.
        auto polygons = parser::parse_shape_polygons(element, "C", w);
        std::vector<size_t> sizes;
        for (const auto& p : polygons) sizes.push_back(p.points.size());
        EXPECT_EQ(sizes, c.polygon_sizes) << c.inner;
        EXPECT_EQ(w, c.warnings) << c.inner;
    }
}

// find_descendants_by_name lists the root itself before its descendants, so a Rect searched for
// Rect finds itself first. The inner empty Rect adds no polygon and no warning.
TEST(MaskPolygons, TheSubtreeRootItselfCanMatch) {
    auto rect = parse("<Rect><v x=\"0\" y=\"0\"/><v x=\"1\" y=\"0\"/><v x=\"1\" y=\"1\"/><Rect/></Rect>");
    std::vector<const XmlElement*> found;
    parser::find_descendants_by_name(rect, "Rect", found);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0], &rect);
    Warnings w;
    EXPECT_EQ(parser::parse_shape_polygons(rect, "C", w).size(), 1u);
    EXPECT_TRUE(w.empty());
}

// A Slice takes mask polygons only from its first SliceMask. A Rect or Contour directly under the
// Slice is not used, and a good Rect in a second SliceMask is ignored. Here the first SliceMask's
// Rect has one point, which gives a short-polygon warning and leaves both slices with no mask
// polygon.
TEST(MaskPolygons, SliceUsesItsFirstSliceMaskOnly) {
    const std::string tri = "<v x=\"0\" y=\"0\"/><v x=\"4\" y=\"0\"/><v x=\"4\" y=\"4\"/>";
    Warnings w;
    auto doc = preview_of(with_screens("<Screen uniqueId=\"3\"><layers>"
                                       "<Slice uniqueId=\"12\">" +
                                       rects() + "<Rect>" + tri +
                                       "</Rect>"
                                       "<SliceMask><Rect><v x=\"0\" y=\"0\"/></Rect></SliceMask>"
                                       "<SliceMask><Rect>" +
                                       tri +
                                       "</Rect></SliceMask></Slice>"
                                       "<Slice uniqueId=\"13\">" +
                                       rects() + "<Contour><points>" + tri +
                                       "</points></Contour></Slice>"
                                       "</layers></Screen>"),
                          w);
    EXPECT_EQ(w, (Warnings{"Preview: polygon in Slice '12' SliceMask rect has less than 3 valid points."}));
    ASSERT_EQ(doc.screens.size(), 1u);
    ASSERT_EQ(doc.screens[0].layers.size(), 2u);
    EXPECT_TRUE(doc.screens[0].layers[0].mask_polygons.empty());
    EXPECT_TRUE(doc.screens[0].layers[1].mask_polygons.empty());
}

// Warnings follow screen and layer order. Within a layer, InputRect comes before OutputRect
// whatever their document order, then shape warnings follow with contours before rects and points
// in document order. A Mask's own shapes are labeled ShapeObject and a Slice's are labeled
// SliceMask. The Mask's contour has no valid point, so its Rect is read too. The Screen without
// uniqueId gives one warning, and the clean Mask 8 gives none.
TEST(Warnings, ComeInDocumentOrder) {
    const std::string bad_x = "<v x=\"?\" y=\"0\"/>";
    const std::string bad_y = "<v x=\"0\" y=\"?\"/>";
    Warnings w;
    preview_of(with_screens("<Screen uniqueId=\"1\"><layers>"
                            "<Mask uniqueId=\"7\"><OutputRect>" +
                            bad_y +
                            "</OutputRect>"
                            "<InputRect>" +
                            bad_x +
                            "</InputRect>"
                            "<Rect>" +
                            bad_y + "</Rect><Contour><points>" + bad_x +
                            "</points></Contour></Mask>"
                            "<Slice/>"
                            "<Slice uniqueId=\"12\"><InputRect><v x=\"0\" y=\"0\"/></InputRect>"
                            "<SliceMask><Contour><points>" +
                            bad_y + bad_x +
                            "</points></Contour></SliceMask></Slice>"
                            "</layers></Screen>"
                            "<Screen/>"
                            "<Screen uniqueId=\"2\"><layers><Mask uniqueId=\"8\">" +
                            rects() + "</Mask></layers></Screen>"),
               w);
    EXPECT_EQ(w, (Warnings{
                     "Preview: invalid x coordinate in Mask '7' InputRect.",
                     "Preview: invalid y coordinate in Mask '7' OutputRect.",
                     "Preview: invalid x coordinate in Mask '7' ShapeObject contour.",
                     "Preview: invalid y coordinate in Mask '7' ShapeObject rect.",
                     "Preview skipped Slice without uniqueId.",
                     "Preview: polygon in Slice '12' InputRect has less than 3 valid points.",
                     "Preview: missing OutputRect on Slice '12'.",
                     "Preview: invalid y coordinate in Slice '12' SliceMask contour.",
                     "Preview: invalid x coordinate in Slice '12' SliceMask contour.",
                     "Preview skipped Screen without uniqueId.",
                 }));
}

}  // namespace
