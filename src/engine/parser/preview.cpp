#include "engine/parser/preview.h"

#include <cmath>

#include "document/document.h"

namespace parser {

using namespace document;

namespace {

constexpr double kDefaultWidth = 1920.0;
constexpr double kDefaultHeight = 1080.0;


double size_rule(double v) { return std::isfinite(v) && v > 0 ? v : 1.0; }

PreviewBounds bounds_of(double width, double height) {
    PreviewBounds b;
    b.max_x = b.width = width;
    b.max_y = b.height = height;
    return b;
}

// Width and height of the first OutputDeviceDmx/OutputDeviceVirtual that has both numbers.
std::optional<std::pair<double, double>> device_size(const XmlElement& screen) {
    const XmlElement* group = xml_utils::child(screen, tag::kOutputDevice);
    if (!group) return std::nullopt;
    for (const auto& c : group->children) {
        const XmlElement* device = c.element();
        if (!device || (device->name != tag::kOutputDeviceDmx && device->name != tag::kOutputDeviceVirtual)) continue;
        auto width = attr_f64(*device, attr::kWidth);
        auto height = attr_f64(*device, attr::kHeight);
        if (width && height) return std::pair{size_rule(*width), size_rule(*height)};
    }
    return std::nullopt;
}

void preview_layer(const XmlElement& layer, const std::string& screen_uid, PreviewScreen& screen,
                   std::vector<std::string>& warnings) {
    const bool is_mask = layer.name == tag::kMask;
    const std::string* uid = unique_id(layer);
    if (!uid) {
        warnings.push_back("Preview skipped " + layer.name + " without uniqueId.");
        return;
    }
    std::string label = layer.name + " '" + *uid + "'";
    PreviewLayer out;
    out.kind = is_mask ? NodeKind::Mask : NodeKind::Slice;
    out.shape_id = screen_uid + (is_mask ? ":mask:" : ":slice:") + *uid;
    out.unique_id = *uid;
    out.parent_screen_unique_id = screen_uid;
    out.name = layer_display_name(layer);
    out.enabled = enabled_param(layer, group::kCommon);
    out.input_polygon = parse_required_rect_polygon(layer.children, tag::kInputRect, label, warnings);
    out.output_polygon = parse_required_rect_polygon(layer.children, tag::kOutputRect, label, warnings);
    if (is_mask) {
        out.mask_polygons = parse_shape_polygons(layer, label + " ShapeObject", warnings);
    } else if (const XmlElement* slice_mask = xml_utils::child(layer, tag::kSliceMask)) {
        out.mask_polygons = parse_shape_polygons(*slice_mask, label + " SliceMask", warnings);
    }
    screen.layers.push_back(std::move(out));
}

void polygons_of(const std::vector<const XmlElement*>& sources, bool from_points_child, const std::string& label,
                 std::vector<PreviewPolygon>& out, std::vector<std::string>& warnings) {
    for (const XmlElement* source : sources) {
        const XmlElement* holder = from_points_child ? xml_utils::child(*source, tag::kPoints) : source;
        if (!holder) continue;
        if (auto polygon = parse_polygon_from_v_children(holder->children, label, warnings))
            out.push_back(std::move(*polygon));
    }
}

}  // namespace


std::optional<PreviewPolygon> parse_polygon_from_v_children(const std::vector<XmlChild>& children,
                                                            std::string_view label,
                                                            std::vector<std::string>& warnings) {
    PreviewPolygon polygon;
    // Point lists hold little but v elements, so this is one allocation instead of a growing few.
    polygon.points.reserve(children.size());
    for (const auto& c : children) {
        const XmlElement* v = c.element();
        if (!v || v->name != tag::kPoint) continue;
        auto x = attr_f64(*v, attr::kX);
        if (!x) {
            warnings.push_back("Preview: invalid x coordinate in " + std::string(label) + ".");
            continue;
        }
        auto y = attr_f64(*v, attr::kY);
        if (!y) {
            warnings.push_back("Preview: invalid y coordinate in " + std::string(label) + ".");
            continue;
        }
        polygon.points.push_back({*x, *y});
    }
    if (polygon.points.size() >= 3) return polygon;
    if (!polygon.points.empty())
        warnings.push_back("Preview: polygon in " + std::string(label) + " has less than 3 valid points.");
    return std::nullopt;
}

std::optional<PreviewPolygon> parse_required_rect_polygon(const std::vector<XmlChild>& layer_children,
                                                          std::string_view rect, std::string_view label,
                                                          std::vector<std::string>& warnings) {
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

void find_descendants_by_name(const XmlElement& e, std::string_view name, std::vector<const XmlElement*>& out) {
    if (e.name == name) out.push_back(&e);
    for (const auto& c : e.children)
        if (const XmlElement* el = c.element()) find_descendants_by_name(*el, name, out);
}

std::vector<PreviewPolygon> parse_shape_polygons(const XmlElement& e, std::string_view context,
                                                 std::vector<std::string>& warnings) {
    std::vector<PreviewPolygon> polygons;
    std::vector<const XmlElement*> found;
    find_descendants_by_name(e, tag::kContour, found);
    polygons_of(found, true, std::string(context) + " contour", polygons, warnings);
    if (!polygons.empty()) return polygons;
    found.clear();
    find_descendants_by_name(e, tag::kRect, found);
    polygons_of(found, false, std::string(context) + " rect", polygons, warnings);
    return polygons;
}

PreviewDoc build_preview(const XmlElement& root, std::vector<std::string>& warnings) {
    PreviewDoc doc;
    const XmlElement* setup = xml_utils::child(root, tag::kScreenSetup);

    double width = kDefaultWidth;
    double height = kDefaultHeight;
    if (const XmlElement* size = setup ? xml_utils::child(*setup, tag::kCompositionSize) : nullptr) {
        width = size_rule(attr_f64(*size, attr::kWidth).value_or(kDefaultWidth));
        height = size_rule(attr_f64(*size, attr::kHeight).value_or(kDefaultHeight));
    }
    doc.composition_bounds = bounds_of(width, height);

    const XmlElement* screens = setup ? xml_utils::child(*setup, tag::kScreens) : nullptr;
    if (!screens) return doc;
    for (const auto& c : screens->children) {
        const XmlElement* screen = c.element();
        if (!screen || screen->name != tag::kScreen) continue;
        const std::string* uid = unique_id(*screen);
        if (!uid) {
            warnings.emplace_back("Preview skipped Screen without uniqueId.");
            continue;
        }
        PreviewScreen out;
        out.unique_id = *uid;
        out.name = screen_display_name(*screen, tag::kScreen);
        auto size = device_size(*screen);
        out.bounds = size ? bounds_of(size->first, size->second) : bounds_of(width, height);
        if (const XmlElement* layers = xml_utils::child(*screen, tag::kLayers)) {
            for (const auto& lc : layers->children) {
                const XmlElement* layer = lc.element();
                if (layer && is_screen_layer_tag(layer->name))
                    preview_layer(*layer, *uid, out, warnings);
            }
        }
        doc.screens.push_back(std::move(out));
    }
    return doc;
}

}  // namespace parser
