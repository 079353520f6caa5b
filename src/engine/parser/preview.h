// Preview geometry step of the document reader: composition size, screens, polygons, preview warnings.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "document/document.h"
#include "engine/model.h"
#include "xml/xml_utils.h"

namespace parser {

// Composition bounds and the previewed screens; appends the preview warnings in document order.
PreviewDoc build_preview(const XmlElement& root, std::vector<std::string>& warnings);

// The preview step one element of the screen list at a time, for the reader, which visits the list
// once for the tree and the preview: a screen's elements are then read again while still in cache.
class PreviewBuilder {
public:
    // Takes the composition size; the warnings are appended to the list as they arise.
    PreviewBuilder(const XmlElement& root, std::vector<std::string>& warnings);
    // The root's first ScreenSetup's first screens, or null.
    const XmlElement* screens() const { return screens_; }
    // Previews one child element of the screen list when it is a Screen; others are passed over.
    void add(const XmlElement& screen);
    // A builder for a run of the same screen list (empty, with the same composition), with
    // warnings of its own: parts of a long list are built side by side and joined in order.
    PreviewBuilder part(std::vector<std::string>& warnings) const;
    PreviewDoc take() { return std::move(doc_); }

private:
    explicit PreviewBuilder(std::vector<std::string>& warnings) : warnings_(warnings) {}

    std::vector<std::string>& warnings_;
    PreviewDoc doc_;
    const XmlElement* screens_ = nullptr;
    double width_ = 0;
    double height_ = 0;
};

// The attribute's whole text as a float; none when it is absent or does not read.
inline std::optional<double> parse_attr_f64(const XmlElement& e, std::string_view attr) {
    return document::attr_f64(e, attr);
}

// Polygon of the first child named rect; warns and gives none when there is no such child.
std::optional<PreviewPolygon> parse_required_rect_polygon(const XmlChildren& layer_children, std::string_view rect,
                                                          std::string_view label, std::vector<std::string>& warnings);

// Polygon of the v children (at least three valid points); warns for bad points and short lists.
std::optional<PreviewPolygon> parse_polygon_from_v_children(const XmlChildren& children, std::string_view label,
                                                            std::vector<std::string>& warnings);

// Contour polygons of the subtree, or its Rect polygons when no contour gave one.
std::vector<PreviewPolygon> parse_shape_polygons(const XmlElement& e, std::string_view context,
                                                 std::vector<std::string>& warnings);

// Appends every element of the subtree (the element itself included) with the name, pre-order.
void find_descendants_by_name(const XmlElement& e, std::string_view name, std::vector<const XmlElement*>& out);

}  // namespace parser
