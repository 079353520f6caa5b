/*
 * Turns the screen list into preview geometry. PreviewBuilder takes the composition size from
 * ScreenSetup; add then turns each Screen child that has a uniqueId into a PreviewScreen, with
 * bounds from its first sized output device or else from the composition. Each Slice or Mask layer
 * with a uniqueId becomes a PreviewLayer holding input and output polygons read from point
 * children. Masks, and slices that have a slice mask, also get contour or rect polygons. Problems
 * are appended as warnings to the builder's list in the order they are met, and the item is
 * skipped or left empty instead of failing.
 */
#include "engine/parser/preview.h"

#include <cmath>

#include "base/float_text.h"
#include "document/document.h"
#include "engine/parser/lookup.h"

namespace parser {

using namespace document;

namespace {

// Used when ScreenSetup has no CompositionSize, or when that element lacks one of the two
// attributes.
constexpr double kDefaultWidth = 1920.0;
constexpr double kDefaultHeight = 1080.0;

// Keeps every size usable for bounds: NaN, infinity, zero and negative values all become 1.0, so a
// width of "-5" gives 1.0 while 1280 stays 1280.
double size_rule(double v) { return std::isfinite(v) && v > 0 ? v : 1.0; }

// Only the maximum and size fields are set, so the other bound fields keep their defaults.
PreviewBounds bounds_of(double width, double height) {
    PreviewBounds b;
    b.max_x = b.width = width;
    b.max_y = b.height = height;
    return b;
}

// Width and height of the first OutputDeviceDmx/OutputDeviceVirtual that has both numbers.
std::optional<std::pair<double, double>> device_size(const XmlElement& screen) {
    // Only the first OutputDevice child is searched; a device missing either number does not end
    // the loop, so a later device can still give the size.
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

// A warning label kept in pieces and joined only when a warning is written: most layers give none,
// and joining every label would be several texts per layer.
class Label {
public:
    // Pieces are views, so the text they point at must outlive the label and every copy made with
    // operator+.
    explicit Label(std::string_view text) { parts_[n_++] = text; }
    Label(std::string_view a, std::string_view b, std::string_view c, std::string_view d) : parts_{a, b, c, d}, n_(4) {}
    // This label followed by the piece.
    Label operator+(std::string_view piece) const {
        Label l = *this;
        // Pieces past eight are dropped. The longest label built here has six: the layer's four,
        // then " ShapeObject" or " SliceMask", then " contour".
        if (l.n_ < kMax) l.parts_[l.n_++] = piece;
        return l;
    }
    void append_to(std::string& out) const {
        for (size_t i = 0; i < n_; ++i) out += parts_[i];
    }

private:
    static constexpr size_t kMax = 8;
    std::string_view parts_[kMax];
    size_t n_ = 0;
};

// "{head}{label}{tail}".
std::string warning_text(std::string_view head, const Label& label, std::string_view tail) {
    std::string text(head);
    label.append_to(text);
    text += tail;
    return text;
}

// For each point, x is read before y. A point whose x fails gives one x warning and its y is never
// read, so a bad point gives at most one warning and is left out. Example: two good points and one
// with x="abc" give the x warning, then the short-list warning, and no polygon.
std::optional<PreviewPolygon> polygon_of(const XmlChildren& children, const Label& label,
                                         std::vector<std::string>& warnings) {
    const lookup::Names& n = lookup::names();
    PreviewPolygon polygon;
    // Point lists hold little but v elements, so this is one allocation instead of a growing few.
    polygon.points.reserve(children.size());
    for (const auto& c : children) {
        const XmlElement* v = c.element();
        if (!v || v->name != n.point) continue;
        const std::string* x_text = v->attr(n.x);
        std::optional<double> x = x_text ? float_text::parse_f64(*x_text) : std::nullopt;
        if (!x) {
            warnings.push_back(warning_text("Preview: invalid x coordinate in ", label, "."));
            continue;
        }
        const std::string* y_text = v->attr(n.y);
        std::optional<double> y = y_text ? float_text::parse_f64(*y_text) : std::nullopt;
        if (!y) {
            warnings.push_back(warning_text("Preview: invalid y coordinate in ", label, "."));
            continue;
        }
        polygon.points.push_back({*x, *y});
    }
    // When there are three or more points the list is returned, trimmed only if children other
    // than points left spare room.
    if (polygon.points.size() >= 3) {
        // Lists with other children than points would keep the spare room in the payload.
        if (polygon.points.capacity() > polygon.points.size()) polygon.points.shrink_to_fit();
        return polygon;
    }
    // When no point was valid, no short-list warning is added; an empty list gives no warning at
    // all.
    if (!polygon.points.empty())
        warnings.push_back(warning_text("Preview: polygon in ", label, " has less than 3 valid points."));
    return std::nullopt;
}

// A missing rect gives "Preview: missing InputRect on Slice 'L7'."; a present one labels its point
// warnings "Slice 'L7' InputRect".
std::optional<PreviewPolygon> required_rect_polygon(const XmlElement* rect, std::string_view rect_name,
                                                    const Label& label, std::vector<std::string>& warnings) {
    if (!rect) {
        std::string text = "Preview: missing ";
        text += rect_name;
        text += " on ";
        label.append_to(text);
        text += '.';
        warnings.push_back(std::move(text));
        return std::nullopt;
    }
    return polygon_of(rect->children, label + " " + rect_name, warnings);
}

// The Contour and the Rect elements of the subtree, each list in pre-order, in one walk.
void contours_and_rects(const XmlElement& e, std::vector<const XmlElement*>& contours,
                        std::vector<const XmlElement*>& rects) {
    const lookup::Names& n = lookup::names();
    if (e.name == n.contour)
        contours.push_back(&e);
    else if (e.name == n.rect)
        rects.push_back(&e);
    // Children are walked even below a match, so Rects nested inside a Contour are collected too.
    for (const auto& c : e.children)
        if (const XmlElement* el = c.element()) contours_and_rects(*el, contours, rects);
}

std::vector<PreviewPolygon> shape_polygons(const XmlElement& e, const Label& context,
                                           std::vector<std::string>& warnings) {
    const lookup::Names& n = lookup::names();
    // Reused across calls: a mask source has a handful of shapes, and there is one per mask and per slice mask.
    thread_local std::vector<const XmlElement*> contours, rects;
    // The scratch lists are per thread and cleared on entry. shape_polygons never calls itself, so
    // one call's lists cannot be overwritten while it uses them.
    contours.clear();
    rects.clear();
    contours_and_rects(e, contours, rects);
    std::vector<PreviewPolygon> polygons;
    const Label contour_label = context + " contour";
    // Each contour contributes the polygon of its first points child; a contour without one, or
    // with fewer than three valid points, adds nothing.
    for (const XmlElement* contour : contours)
        if (const XmlElement* points = xml_utils::child(*contour, n.points))
            if (auto polygon = polygon_of(points->children, contour_label, warnings))
                polygons.push_back(std::move(*polygon));
    // Rects are read only when no contour gave a polygon, and warnings from failed contours are
    // kept anyway. A rect's points are its own children, not a points child.
    if (!polygons.empty()) return polygons;
    const Label rect_label = context + " rect";
    for (const XmlElement* rect : rects)
        if (auto polygon = polygon_of(rect->children, rect_label, warnings)) polygons.push_back(std::move(*polygon));
    return polygons;
}

void preview_layer(const XmlElement& layer, const std::string& screen_uid, PreviewScreen& screen,
                   std::vector<std::string>& warnings) {
    const lookup::Names& n = lookup::names();
    const bool is_mask = layer.name == n.mask;
    const std::string* uid = layer.attr(n.unique_id);
    // A layer without a uniqueId gets a warning and no PreviewLayer; previewed applies the same
    // test, so the reserve in add stays exact.
    if (!uid) {
        warnings.push_back("Preview skipped " + layer.name + " without uniqueId.");
        return;
    }
    const lookup::LayerParts parts = lookup::layer_parts(layer);
    const Label label(layer.name.str(), " '", *uid, "'");
    PreviewLayer& out = screen.layers.emplace_back();
    out.kind = is_mask ? NodeKind::Mask : NodeKind::Slice;
    // For screen "S1" and slice "L7", shape_id is "S1:slice:L7"; the reserve is exactly the joined
    // length.
    const std::string_view infix = is_mask ? ":mask:" : ":slice:";
    out.shape_id.reserve(screen_uid.size() + infix.size() + uid->size());
    out.shape_id.append(screen_uid).append(infix).append(*uid);
    out.unique_id = *uid;
    out.parent_screen_unique_id = screen_uid;
    const std::string* name = lookup::group_value(parts.common, n.param, param::kName);
    // Falls back to the tag name when the common group has no Name param.
    out.name = name ? *name : layer.name.str();
    out.enabled = lookup::enabled_of(lookup::group_value(parts.common, n.param, param::kEnabled));
    // A missing rect warns, but the layer is still kept with that polygon empty.
    out.input_polygon = required_rect_polygon(parts.input_rect, tag::kInputRect, label, warnings);
    out.output_polygon = required_rect_polygon(parts.output_rect, tag::kOutputRect, label, warnings);
    // A mask searches its whole element for shapes; a slice searches only its SliceMask part, and
    // a slice without one keeps no mask polygons.
    if (is_mask)
        out.mask_polygons = shape_polygons(layer, label + " ShapeObject", warnings);
    else if (parts.slice_mask)
        out.mask_polygons = shape_polygons(*parts.slice_mask, label + " SliceMask", warnings);
}

}  // namespace

// The public wrappers turn a plain string label into a one-piece Label and share the same steps.
std::optional<PreviewPolygon> parse_polygon_from_v_children(const XmlChildren& children, std::string_view label,
                                                            std::vector<std::string>& warnings) {
    return polygon_of(children, Label(label), warnings);
}

std::optional<PreviewPolygon> parse_required_rect_polygon(const XmlChildren& layer_children, std::string_view rect,
                                                          std::string_view label, std::vector<std::string>& warnings) {
    const XmlElement* found = nullptr;
    // The first child with the name wins and later ones are ignored; when there is none, the
    // missing-rect warning is given.
    for (const auto& c : layer_children)
        if (const XmlElement* el = c.element(); el && el->name == rect) {
            found = el;
            break;
        }
    return required_rect_polygon(found, rect, Label(label), warnings);
}

void find_descendants_by_name(const XmlElement& e, std::string_view name, std::vector<const XmlElement*>& out) {
    // The element itself is checked before its children, which gives pre-order.
    if (e.name == name) out.push_back(&e);
    for (const auto& c : e.children)
        if (const XmlElement* el = c.element()) find_descendants_by_name(*el, name, out);
}

std::vector<PreviewPolygon> parse_shape_polygons(const XmlElement& e, std::string_view context,
                                                 std::vector<std::string>& warnings) {
    return shape_polygons(e, Label(context), warnings);
}

namespace {

// Screens of the list, or Slice and Mask layers of a screen, that have a uniqueId: the lists are
// sized exactly, as a large document has thousands of screens and tens of thousands of layers.
template <class IsKind>
size_t previewed(const XmlElement& list, IsKind&& is_kind) {
    const lookup::Names& n = lookup::names();
    size_t count = 0;
    for (const auto& c : list.children)
        if (const XmlElement* el = c.element(); el && is_kind(el->name) && el->attr(n.unique_id)) ++count;
    return count;
}

}  // namespace

PreviewBuilder::PreviewBuilder(const XmlElement& root, std::vector<std::string>& warnings)
    : warnings_(warnings), width_(kDefaultWidth), height_(kDefaultHeight) {
    const XmlElement* setup = xml_utils::child(root, tag::kScreenSetup);
    if (const XmlElement* size = setup ? xml_utils::child(*setup, tag::kCompositionSize) : nullptr) {
        // Each attribute falls back separately: Width="0" gives 1.0 and a missing Height gives
        // 1080.
        width_ = size_rule(attr_f64(*size, attr::kWidth).value_or(kDefaultWidth));
        height_ = size_rule(attr_f64(*size, attr::kHeight).value_or(kDefaultHeight));
    }
    doc_.composition_bounds = bounds_of(width_, height_);
    screens_ = setup ? xml_utils::child(*setup, tag::kScreens) : nullptr;
    const lookup::Names& n = lookup::names();
    // Only Screen elements are counted, because add passes over the others.
    if (screens_) doc_.screens.reserve(previewed(*screens_, [&n](const XmlName& name) { return name == n.screen; }));
}

void PreviewBuilder::add(const XmlElement& screen) {
    const lookup::Names& n = lookup::names();
    // Non-Screen children, DmxScreen among them, return without a warning.
    if (screen.name != n.screen) return;
    const std::string* uid = screen.attr(n.unique_id);
    if (!uid) {
        warnings_.emplace_back("Preview skipped Screen without uniqueId.");
        return;
    }
    PreviewScreen& out = doc_.screens.emplace_back();
    out.unique_id = *uid;
    out.name = screen_display_name(screen, tag::kScreen);
    auto size = device_size(screen);
    // For example, a virtual device of 1280 by 720 gives that screen 1280 by 720 bounds, while a
    // screen with no sized device takes the composition size.
    out.bounds = size ? bounds_of(size->first, size->second) : bounds_of(width_, height_);
    const XmlElement* layers = xml_utils::child(screen, tag::kLayers);
    if (!layers) return;
    auto is_previewed = [&n](const XmlName& name) { return name == n.slice || name == n.mask; };
    out.layers.reserve(previewed(*layers, is_previewed));
    for (const auto& c : layers->children)
        if (const XmlElement* layer = c.element(); layer && is_previewed(layer->name))
            preview_layer(*layer, *uid, out, warnings_);
}

// The part shares the screen list pointer, size and composition bounds but has no screens or
// reserve. Its warnings go to the given list, which must outlive the part because the builder
// holds a reference.
PreviewBuilder PreviewBuilder::part(std::vector<std::string>& warnings) const {
    PreviewBuilder b(warnings);
    b.doc_.composition_bounds = doc_.composition_bounds;
    b.screens_ = screens_;
    b.width_ = width_;
    b.height_ = height_;
    return b;
}

PreviewDoc build_preview(const XmlElement& root, std::vector<std::string>& warnings) {
    PreviewBuilder builder(root, warnings);
    // Every element child is handed to add, which filters out anything that is not a Screen.
    if (const XmlElement* screens = builder.screens())
        for (const auto& c : screens->children)
            if (const XmlElement* el = c.element()) builder.add(*el);
    // take moves the doc out, so call it once, after the last add.
    return builder.take();
}

}  // namespace parser
