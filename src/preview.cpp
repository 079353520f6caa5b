/*
 * Builds the preview geometry of one document: the composition size from ScreenSetup, then each
 * Screen under screens with its own size and its Slice and Mask layers. Each layer gets input and
 * output rectangles and mask polygons read from v elements with x and y attributes. Numbers go
 * through parse_f64, which takes an optional sign, inf, infinity or nan in any letter case, or
 * plain decimal text, and turns out-of-range values into infinity or zero. Problems never stop the
 * build: they become texts appended to the caller's warnings, and only the faulty item is skipped.
 */
#include "preview.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

#include "parser.h"

namespace parser {

using namespace std::literals;
namespace {

// Used when ScreenSetup, its CurrentCompositionTextureSize, or that element's width or height is
// absent or unreadable; a screen with no readable device size also takes these.
constexpr double kDefaultWidth = 1920.0;
constexpr double kDefaultHeight = 1080.0;

bool is_digit(char ch) { return ch >= '0' && ch <= '9'; }

// lower_word must already be lower case. Only ASCII A–Z in text are folded, so "INF" and "Inf"
// both match "inf".
bool equals_ascii_nocase(std::string_view text, std::string_view lower_word) {
    if (text.size() != lower_word.size()) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        char ch = text[i];
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
        if (ch != lower_word[i]) return false;
    }
    return true;
}

// The decimal order of magnitude of a syntactically valid number without its sign (0 for zero),
// saturated so that absurdly long texts cannot overflow. Only its sign is used: it tells an
// overflow from an underflow when the conversion reports the value out of range.
int64_t decimal_order(std::string_view digits_text) {
    // Counters stop at 2^40, so even an exponent of thousands of digits stays far from int64
    // overflow. For "123.4e2" the result is 3 - 1 + 2 = 4. For "0.005", zeros before the first
    // nonzero digit are not integer digits and there are two leading fraction zeros, so the result
    // is 0 - 2 - 1 = -3.
    constexpr int64_t kCap = int64_t{1} << 40;
    size_t i = 0;
    int64_t int_digits = 0;
    bool seen_nonzero = false;
    int64_t leading_frac_zeros = 0;
    for (; i < digits_text.size() && is_digit(digits_text[i]); ++i) {
        if (digits_text[i] != '0') seen_nonzero = true;
        if (seen_nonzero && int_digits < kCap) ++int_digits;
    }
    if (i < digits_text.size() && digits_text[i] == '.') {
        ++i;
        for (; i < digits_text.size() && is_digit(digits_text[i]); ++i) {
            if (seen_nonzero) continue;
            if (digits_text[i] != '0') seen_nonzero = true;
            else if (leading_frac_zeros < kCap) ++leading_frac_zeros;
        }
    }
    int64_t exponent = 0;
    if (i < digits_text.size() && (digits_text[i] == 'e' || digits_text[i] == 'E')) {
        ++i;
        bool negative = false;
        // No bounds check is needed here: the text has already passed is_decimal_syntax, so at
        // least one digit follows the e.
        if (digits_text[i] == '+' || digits_text[i] == '-') negative = digits_text[i++] == '-';
        for (; i < digits_text.size(); ++i)
            if (exponent < kCap) exponent = exponent * 10 + (digits_text[i] - '0');
        if (negative) exponent = -exponent;
    }
    // An all-zero mantissa such as "0.0e999" has order 0 whatever its exponent.
    if (!seen_nonzero) return 0;
    return int_digits > 0 ? int_digits - 1 + exponent : exponent - leading_frac_zeros - 1;
}

// Digits with an optional point (a digit on at least one side), then an optional exponent.
bool is_decimal_syntax(std::string_view s) {
    // Examples: "5." and ".5" pass, "." and "1e" fail, and "1e+5" passes. A leading sign,
    // whitespace or hex digits fail, so the caller must strip the sign first.
    size_t i = 0;
    size_t mantissa_digits = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++mantissa_digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && is_digit(s[i])) ++i, ++mantissa_digits;
    }
    if (mantissa_digits == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        size_t exponent_digits = 0;
        while (i < s.size() && is_digit(s[i])) ++i, ++exponent_digits;
        if (exponent_digits == 0) return false;
    }
    return i == s.size();
}

// Width 0, -5, infinity or NaN all become 1.0, so later code never sees a size of zero, a negative
// size or a non-finite size.
double size_rule(double v) { return std::isfinite(v) && v > 0 ? v : 1.0; }

PreviewBounds bounds_of(double width, double height) {
    PreviewBounds b;
    // The maxima mirror the size; other PreviewBounds fields keep their defaults.
    b.max_x = b.width = width;
    b.max_y = b.height = height;
    return b;
}

// Width and height of the first OutputDeviceDmx/OutputDeviceVirtual that has both numbers.
std::optional<std::pair<double, double>> device_size(const XmlElement& screen) {
    // A device with only one readable number is passed over without a warning, and the search goes
    // on to the next one.
    const XmlElement* group = xml_utils::child(screen, "OutputDevice");
    if (!group) return std::nullopt;
    for (const auto& c : group->children) {
        const XmlElement* device = c.element();
        if (!device || (device->name != "OutputDeviceDmx"sv && device->name != "OutputDeviceVirtual"sv)) continue;
        auto width = parse_attr_f64(*device, "width");
        auto height = parse_attr_f64(*device, "height");
        if (width && height) return std::pair{size_rule(*width), size_rule(*height)};
    }
    return std::nullopt;
}

void preview_layer(const XmlElement& layer, const std::string& screen_uid, PreviewScreen& screen,
                   std::vector<std::string>& warnings) {
    // Every layer not named Mask is treated as a slice; build_preview passes only Slice and Mask
    // elements.
    const bool is_mask = layer.name == "Mask"sv;
    const std::string* uid = layer.attr("uniqueId");
    if (!uid) {
        warnings.push_back("Preview skipped " + layer.name + " without uniqueId.");
        return;
    }
    std::string label = layer.name + " '" + *uid + "'";
    PreviewLayer out;
    out.kind = is_mask ? NodeKind::Mask : NodeKind::Slice;
    // For example, screen "s1" and slice "7" give "s1:slice:7".
    out.shape_id = screen_uid + (is_mask ? ":mask:" : ":slice:") + *uid;
    out.unique_id = *uid;
    out.parent_screen_unique_id = screen_uid;
    out.name = layer_display_name(layer);
    out.enabled = enabled_param(layer, "Common");
    // A missing or unreadable rectangle leaves the polygon empty and adds a warning, but the layer
    // is still added.
    out.input_polygon = parse_required_rect_polygon(layer.children, "InputRect", label, warnings);
    out.output_polygon = parse_required_rect_polygon(layer.children, "OutputRect", label, warnings);
    // A mask reads shapes from its whole element; a slice reads them only from its SliceMask
    // child, so a slice without one has no mask polygons.
    if (is_mask) {
        out.mask_polygons = parse_shape_polygons(layer, label + " ShapeObject", warnings);
    } else if (const XmlElement* slice_mask = xml_utils::child(layer, "SliceMask")) {
        out.mask_polygons = parse_shape_polygons(*slice_mask, label + " SliceMask", warnings);
    }
    screen.layers.push_back(std::move(out));
}

void polygons_of(const std::vector<const XmlElement*>& sources, bool from_points_child, const std::string& label,
                 std::vector<PreviewPolygon>& out, std::vector<std::string>& warnings) {
    for (const XmlElement* source : sources) {
        // A Contour keeps its points in a points child, while a Rect holds its v elements
        // directly. A Contour without a points child is skipped silently.
        const XmlElement* holder = from_points_child ? xml_utils::child(*source, "points") : source;
        if (!holder) continue;
        if (auto polygon = parse_polygon_from_v_children(holder->children, label, warnings))
            out.push_back(std::move(*polygon));
    }
}

}  // namespace

// The sign is removed before the special words, so "-inf" and "+NaN" are accepted. "-0" gives
// -0.0.
std::optional<double> parse_f64(std::string_view text) {
    bool negative = false;
    std::string_view body = text;
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
        negative = body.front() == '-';
        body.remove_prefix(1);
    }
    if (equals_ascii_nocase(body, "inf") || equals_ascii_nocase(body, "infinity"))
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    if (equals_ascii_nocase(body, "nan"))
        return negative ? -std::numeric_limits<double>::quiet_NaN() : std::numeric_limits<double>::quiet_NaN();
    if (!is_decimal_syntax(body)) return std::nullopt;

    // from_chars is locale-free and takes no "+", so it reads the unsigned body.
    double value = 0;
    auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
    if (ec == std::errc::result_out_of_range) {
        // "1e400" has a positive order and becomes infinity. "1e-400" has a negative order and
        // becomes 0.0, so the sign still follows.
        value = decimal_order(body) > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (ec != std::errc() || end != body.data() + body.size()) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

// A missing attribute and an unreadable one both give nullopt; callers cannot tell them apart.
std::optional<double> parse_attr_f64(const XmlElement& e, std::string_view attr) {
    const std::string* text = e.attr(attr);
    if (!text) return std::nullopt;
    return parse_f64(*text);
}

std::optional<PreviewPolygon> parse_polygon_from_v_children(const std::vector<XmlChild>& children,
                                                            std::string_view label,
                                                            std::vector<std::string>& warnings) {
    PreviewPolygon polygon;
    // Point lists hold little but v elements, so this is one allocation instead of a growing few.
    polygon.points.reserve(children.size());
    // Children that are not v elements are ignored. A v with a bad x warns and drops that point
    // without reading y.
    for (const auto& c : children) {
        const XmlElement* v = c.element();
        if (!v || v->name != "v"sv) continue;
        auto x = parse_attr_f64(*v, "x");
        if (!x) {
            warnings.push_back("Preview: invalid x coordinate in " + std::string(label) + ".");
            continue;
        }
        auto y = parse_attr_f64(*v, "y");
        if (!y) {
            warnings.push_back("Preview: invalid y coordinate in " + std::string(label) + ".");
            continue;
        }
        polygon.points.push_back({*x, *y});
    }
    // If no point was read, nothing is warned here; any bad points already warned one by one.
    if (polygon.points.size() >= 3) return polygon;
    if (!polygon.points.empty())
        warnings.push_back("Preview: polygon in " + std::string(label) + " has less than 3 valid points.");
    return std::nullopt;
}

std::optional<PreviewPolygon> parse_required_rect_polygon(const std::vector<XmlChild>& layer_children,
                                                          std::string_view rect, std::string_view label,
                                                          std::vector<std::string>& warnings) {
    // Only the first element with the rectangle's name is read; later ones are ignored. Its
    // warnings use labels such as "Slice '7' InputRect".
    for (const auto& c : layer_children) {
        const XmlElement* el = c.element();
        if (!el || el->name != rect) continue;
        std::string polygon_label(label);
        polygon_label += ' ';
        polygon_label += rect;
        return parse_polygon_from_v_children(el->children, polygon_label, warnings);
    }
    warnings.push_back("Preview: missing " + std::string(rect) + " on " + std::string(label) + ".");
    return std::nullopt;
}

// The walk is pre-order and includes e itself, so matches come in document order.
void find_descendants_by_name(const XmlElement& e, std::string_view name, std::vector<const XmlElement*>& out) {
    if (e.name == name) out.push_back(&e);
    for (const auto& c : e.children)
        if (const XmlElement* el = c.element()) find_descendants_by_name(*el, name, out);
}

std::vector<PreviewPolygon> parse_shape_polygons(const XmlElement& e, std::string_view context,
                                                 std::vector<std::string>& warnings) {
    std::vector<PreviewPolygon> polygons;
    std::vector<const XmlElement*> found;
    find_descendants_by_name(e, "Contour", found);
    // Contours take precedence. Rects are read only when no contour gives a polygon, and that
    // includes contours that all fail to parse.
    polygons_of(found, true, std::string(context) + " contour", polygons, warnings);
    if (!polygons.empty()) return polygons;
    found.clear();
    find_descendants_by_name(e, "Rect", found);
    polygons_of(found, false, std::string(context) + " rect", polygons, warnings);
    return polygons;
}

PreviewDoc build_preview(const XmlElement& root, std::vector<std::string>& warnings) {
    PreviewDoc doc;
    const XmlElement* setup = xml_utils::child(root, "ScreenSetup");

    double width = kDefaultWidth;
    double height = kDefaultHeight;
    if (const XmlElement* size = setup ? xml_utils::child(*setup, "CurrentCompositionTextureSize") : nullptr) {
        // An unreadable width falls back to 1920, while a width of "0" passes parsing and
        // size_rule then makes it 1.
        width = size_rule(parse_attr_f64(*size, "width").value_or(kDefaultWidth));
        height = size_rule(parse_attr_f64(*size, "height").value_or(kDefaultHeight));
    }
    doc.composition_bounds = bounds_of(width, height);

    const XmlElement* screens = setup ? xml_utils::child(*setup, "screens") : nullptr;
    // Without ScreenSetup or screens, the document still carries the composition bounds but has no
    // screens.
    if (!screens) return doc;
    for (const auto& c : screens->children) {
        const XmlElement* screen = c.element();
        // Only Screen elements are previewed; DmxScreen and other names are skipped without a
        // warning.
        if (!screen || screen->name != "Screen"sv) continue;
        const std::string* uid = screen->attr("uniqueId");
        if (!uid) {
            warnings.emplace_back("Preview skipped Screen without uniqueId.");
            continue;
        }
        PreviewScreen out;
        out.unique_id = *uid;
        out.name = screen_display_name(*screen, "Screen");
        auto size = device_size(*screen);
        // A screen whose devices give no size takes the composition size.
        out.bounds = size ? bounds_of(size->first, size->second) : bounds_of(width, height);
        if (const XmlElement* layers = xml_utils::child(*screen, "layers")) {
            for (const auto& lc : layers->children) {
                const XmlElement* layer = lc.element();
                if (layer && (layer->name == "Slice"sv || layer->name == "Mask"sv))
                    preview_layer(*layer, *uid, out, warnings);
            }
        }
        doc.screens.push_back(std::move(out));
    }
    return doc;
}

}  // namespace parser
