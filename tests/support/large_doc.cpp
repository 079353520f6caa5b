/*
 * Generates a synthetic screen-setup document as one string. large_document walks the screens and
 * their layers, and one helper per element kind writes through a single Emitter, which holds the
 * text and the indentation level. Identifiers come from the counters in Ids and geometry from a
 * fixed-seed Lcg, both shared by every helper in the call, so each helper's output depends on how
 * many identifiers and draws were taken before it. Every tenth screen is a DMX screen; the others
 * mix slices and masks unless the shape asks for bare slices.
 */
#include "support/large_doc.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <utility>

namespace qvtest {

namespace {

using Attrs = std::initializer_list<std::pair<std::string_view, std::string_view>>;

// Emits elements in the writer's layout: two spaces per level, no final line break.
class Emitter {
public:
    // Reserves the caller's size estimate up front. The root starts on the line after the
    // declaration, because every element begins with a line break.
    explicit Emitter(size_t reserve) {
        s_.reserve(reserve);
        s_ += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
    }

    // raw is inserted as it is after the attributes and before '>'. Each open needs a later close
    // with the same tag, and the Emitter does not check the pairing.
    void open(std::string_view tag, Attrs attrs = {}, std::string_view raw = {}) {
        tag_start(tag, attrs);
        s_ += raw;
        s_ += '>';
        ++level_;
    }
    void leaf(std::string_view tag, Attrs attrs = {}) {
        tag_start(tag, attrs);
        s_ += "/>";
    }
    void close(std::string_view tag) {
        // The level drops before the line break, so the end tag lines up with its start tag.
        --level_;
        newline();
        s_ += "</";
        s_ += tag;
        s_ += '>';
    }
    void comment(std::string_view text) {
        newline();
        s_ += "<!-- ";
        s_ += text;
        s_ += " -->";
    }
    std::string take() { return std::move(s_); }

private:
    // Each element and comment starts on its own line, indented two spaces per open element: at
    // level 3 that is six spaces.
    void newline() {
        s_ += '\n';
        s_.append(2 * static_cast<size_t>(level_), ' ');
    }
    // Attribute values are written unescaped, so callers pass text that is already escaped, like
    // the screen name that carries an entity.
    void tag_start(std::string_view tag, Attrs attrs) {
        newline();
        s_ += '<';
        s_ += tag;
        for (const auto& [k, v] : attrs) {
            s_ += ' ';
            s_ += k;
            s_ += "=\"";
            s_ += v;
            s_ += '"';
        }
    }

    std::string s_;
    int level_ = 0;
};

std::string num(uint64_t v) {
    // 24 bytes hold the 20 digits of the largest uint64_t, so to_chars always has room.
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

// Coordinates with at most two decimals, as the editor writes them.
std::string coord(double v) {
    // The cast cuts v * 100 toward zero instead of rounding: 12.3456 gives 1234 and then "12.34",
    // and -0.019 gives -0.01.
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, static_cast<double>(static_cast<int64_t>(v * 100)) / 100.0,
                           std::chars_format::fixed);
    std::string s(buf, r.ptr);
    return s;
}

// Small deterministic generator so that geometry varies without depending on the platform.
struct Lcg {
    uint64_t state;
    // Returns the top 31 bits of the 64-bit state.
    uint64_t next() {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return state >> 33;
    }
    double unit() { return static_cast<double>(next() % 10000) / 10000.0; }
};

// uniqueId values count up from 101 and idHash values step by 7 from 10000000007, so neither
// repeats within one document.
struct Ids {
    uint64_t unique = 100;
    uint64_t hash = 10000000000ULL;
    std::string uid() { return num(++unique); }
    std::string hash_id() { return num(hash += 7); }
};

void params(Emitter& e, std::string_view group, std::initializer_list<std::pair<std::string_view, std::string_view>> ps,
            std::string_view choice_name = {}, std::string_view choice_value = {}) {
    e.open("Params", {{"name", group}});
    for (const auto& [n, v] : ps) e.leaf("Param", {{"name", n}, {"value", v}});
    if (!choice_name.empty()) e.leaf("ParamChoice", {{"name", choice_name}, {"value", choice_value}});
    e.close("Params");
}

void rect(Emitter& e, std::string_view tag, double x, double y, double w, double h) {
    e.open(tag, {{"orientation", "0"}});
    // The corners are taken in the order (x, y), (x+w, y), (x+w, y+h), (x, y+h).
    const double xs[] = {x, x + w, x + w, x};
    const double ys[] = {y, y, y + h, y + h};
    for (int i = 0; i < 4; ++i) {
        std::string cx = coord(xs[i]), cy = coord(ys[i]);
        e.leaf("v", {{"x", cx}, {"y", cy}});
    }
    e.close(tag);
}

// A shape holding one closed contour of `points` points around (cx, cy).
void shape(Emitter& e, Ids& ids, Lcg& rng, double cx, double cy, double r, int points) {
    std::string uid = ids.uid(), hash = ids.hash_id();
    e.open("ShapeObject", {{"uniqueId", uid}, {"idHash", hash}});
    params(e, "Common", {{"Name", "Shape"}, {"Enabled", "1"}});
    e.open("Shape", {{"type", "polygon"}});
    e.open("Contour", {{"closed", "1"}});
    e.open("points");
    // Eight directions at 45-degree steps; a contour of more than eight points goes round them
    // again.
    static const double kCos[] = {1, 0.7071, 0, -0.7071, -1, -0.7071, 0, 0.7071};
    static const double kSin[] = {0, 0.7071, 1, 0.7071, 0, -0.7071, -1, -0.7071};
    for (int i = 0; i < points; ++i) {
        // Each point lies between 0.8 and just under 1.2 times r from the centre.
        double k = 0.8 + 0.4 * rng.unit();
        std::string x = coord(cx + r * k * kCos[i % 8]), y = coord(cy + r * k * kSin[i % 8]);
        e.leaf("v", {{"x", x}, {"y", y}});
    }
    e.close("points");
    e.close("Contour");
    e.close("Shape");
    e.close("ShapeObject");
}

// Takes one identifier and no random draw.
void bare_slice(Emitter& e, Ids& ids, int layer) {
    std::string uid = ids.uid();
    e.open("Slice", {{"uniqueId", uid}});
    std::string name = "Slice " + num(static_cast<uint64_t>(layer + 1));
    params(e, "Common", {{"Name", name}});
    rect(e, "InputRect", 0, 0, 9, 9);
    e.close("Slice");
}

void slice(Emitter& e, Ids& ids, Lcg& rng, int screen, int layer, double sw, double sh, bool output_rect) {
    std::string uid = ids.uid();
    e.open("Slice", {{"uniqueId", uid}});
    std::string name = "Slice " + num(static_cast<uint64_t>(layer + 1));
    // Layers 3, 10, 17 and so on are disabled.
    params(e, "Common",
           {{"Name", name}, {"Enabled", layer % 7 == 3 ? "0" : "1"}, {"Opacity", "1"}, {"Blend Mode", "Add"}});
    params(e, "Input", {{"Bypass", "0"}}, "Input Source", layer % 3 == 0 ? "Composition" : "Layer 1");
    params(e, "Output", {{"Flip", layer % 4 == 0 ? "Horizontal" : "None"}, {"Softedge", "0"}});
    // Slices tile a 5-by-4 grid. At 1920 by 1080, layer 7 gets a 384-by-270 cell at (768, 270),
    // and layer 20 starts the grid again at (0, 0).
    const int cols = 5;
    double w = sw / cols, h = sh / 4;
    double x = (layer % cols) * w, y = ((layer / cols) % 4) * h;
    rect(e, "InputRect", x + rng.unit(), y, w, h);
    if (output_rect) rect(e, "OutputRect", x, y + rng.unit(), w * (0.9 + 0.2 * rng.unit()), h);
    // A slice mask is added where screen plus layer is a multiple of 4, e.g. screen 1 with layer
    // 3. It holds an eight-point shape around the cell's centre, plus a rectangle on every eighth
    // layer.
    if ((screen + layer) % 4 == 0) {
        std::string mid = ids.uid();
        e.open("SliceMask", {{"uniqueId", mid}});
        shape(e, ids, rng, x + w / 2, y + h / 2, w / 3, 8);
        if (layer % 8 == 0) rect(e, "Rect", x + w / 4, y + h / 4, w / 2, h / 2);
        e.close("SliceMask");
    }
    e.close("Slice");
}

void mask(Emitter& e, Ids& ids, Lcg& rng, int layer, double sw, double sh) {
    std::string uid = ids.uid();
    e.open("Mask", {{"uniqueId", uid}});
    std::string name = "Mask " + num(static_cast<uint64_t>(layer + 1));
    params(e, "Common", {{"Name", name}, {"Enabled", "1"}, {"Invert", layer % 2 ? "1" : "0"}});
    rect(e, "InputRect", 0, 0, sw, sh);
    rect(e, "OutputRect", 0, 0, sw, sh);
    // Mask layers are 4, 9, 14 and so on, so the shapes get 7, 6 and 8 points in turn; layers 4,
    // 14, 24 and so on also get a small four-point shape.
    shape(e, ids, rng, sw / 2, sh / 2, sh / 3, 6 + layer % 3);
    if (layer % 10 == 4) shape(e, ids, rng, sw / 4, sh / 4, sh / 8, 4);
    e.close("Mask");
}

void screen(Emitter& e, Ids& ids, Lcg& rng, int index, int layers, bool output_rects, bool bare) {
    std::string uid = ids.uid(), hash = ids.hash_id();
    std::string n = num(static_cast<uint64_t>(index + 1));
    // Indexes 7, 57 and so on get a name with an ampersand, written already escaped.
    std::string name = index % 50 == 7 ? "Stage L&amp;R " + n : "Screen " + n;
    // Indexes 2, 5 and so on output to a 1280-by-720 DMX device; the others output to a
    // 1920-by-1080 virtual one.
    const bool virt = index % 3 != 2;
    const double sw = virt ? 1920 : 1280, sh = virt ? 1080 : 720;
    e.open("Screen", {{"name", name}, {"uniqueId", uid}});
    params(e, "Params", {{"Name", name}, {"Enabled", index % 11 == 5 ? "0" : "1"}, {"Background", "0,0,0,1"}});
    e.open("OutputDevice");
    std::string dev = (virt ? "VirtualScreen " : "DmxOutput ") + n;
    if (virt)
        e.leaf("OutputDeviceVirtual",
               {{"name", name}, {"deviceId", dev}, {"idHash", hash}, {"width", "1920"}, {"height", "1080"}});
    else
        e.leaf("OutputDeviceDmx",
               {{"name", name}, {"deviceId", dev}, {"idHash", hash}, {"width", "1280"}, {"height", "720"}});
    e.close("OutputDevice");
    e.open("layers");
    // A bare document holds only bare slices; otherwise layers 4, 9 and so on are masks.
    for (int l = 0; l < layers; ++l) {
        if (bare)
            bare_slice(e, ids, l);
        else if (l % 5 == 4)
            mask(e, ids, rng, l, sw, sh);
        else
            slice(e, ids, rng, index, l, sw, sh, output_rects);
    }
    e.close("layers");
    e.close("Screen");
}

void dmx_screen(Emitter& e, Ids& ids, Lcg& rng, int index, int layers) {
    std::string uid = ids.uid(), hash = ids.hash_id();
    std::string n = num(static_cast<uint64_t>(index + 1));
    std::string name = "DMX " + n;
    std::string lumiverse = num(static_cast<uint64_t>(index % 16 + 1));
    e.open("DmxScreen", {{"name", name}, {"uniqueId", uid}, {"LumiverseId", lumiverse}});
    params(e, "Params", {{"Name", name}, {"Enabled", "1"}});
    e.open("OutputDevice");
    e.leaf(
        "OutputDeviceDmx",
        {{"name", name}, {"deviceId", "Lumiverse " + lumiverse}, {"idHash", hash}, {"width", "64"}, {"height", "32"}});
    e.close("OutputDevice");
    e.open("layers");
    for (int l = 0; l < layers; ++l) {
        std::string sid = ids.uid();
        e.open("DmxSlice", {{"uniqueId", sid}});
        std::string sname = "DmxSlice " + num(static_cast<uint64_t>(l + 1));
        std::string channel = num(static_cast<uint64_t>(1 + 3 * l));
        params(e, "Common", {{"Name", sname}, {"Enabled", "1"}});
        params(e, "Input", {}, "Input Source", "Composition");
        params(e, "Output", {{"Flip", "None"}, {"Start Channel", channel}, {"Pixel Order", "RGB"}});
        // Input rectangles tile 64-by-32 cells, eight to a row.
        rect(e, "InputRect", (l % 8) * 64 + rng.unit(), (l / 8) * 32, 64, 32);
        e.close("DmxSlice");
    }
    e.close("layers");
    e.close("DmxScreen");
}

}  // namespace

std::string large_document(const LargeDocShape& shape) {
    // Negative counts become zero and give an empty screens list.
    const int screens = std::max(shape.screens, 0);
    const int layers_per_screen = std::max(shape.layers_per_screen, 0);
    const bool output_rects = shape.slice_output_rects == LargeDocShape::OutputRects::Written;
    const bool bare = shape.slices == LargeDocShape::Slices::Bare;
    // About 1100 bytes per layer plus 4096: the default 3000 screens of 20 layers reserve
    // 66,004,096 bytes.
    Emitter e(static_cast<size_t>(screens) * static_cast<size_t>(layers_per_screen) * 1100 + 4096);
    Ids ids;
    Lcg rng{0x5eed};
    e.open("XmlState", {{"name", "Bench Setup"}}, shape.root_attributes);
    e.leaf("versionInfo", {{"name", "Kelvara"},
                           {"majorVersion", "7"},
                           {"minorVersion", "3"},
                           {"microVersion", "1"},
                           {"revision", "64017"}});
    e.comment("generated for benchmarks");
    e.open("ScreenSetup", {{"name", "ScreenSetup"}});
    params(e, "Params", {{"Name", "ScreenSetup"}});
    e.leaf("CurrentCompositionTextureSize", {{"width", "3840"}, {"height", "2160"}});
    e.open("screens");
    // Indexes 9, 19 and so on are DMX screens, which ignore both slice options.
    for (int s = 0; s < screens; ++s) {
        if (s % 10 == 9)
            dmx_screen(e, ids, rng, s, layers_per_screen);
        else
            screen(e, ids, rng, s, layers_per_screen, output_rects, bare);
    }
    e.close("screens");
    e.close("ScreenSetup");
    e.close("XmlState");
    return e.take();
}

}  // namespace qvtest
