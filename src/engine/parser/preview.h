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

// The attribute's whole text as a float; none when it is absent or does not read.
inline std::optional<double> parse_attr_f64(const XmlElement& e, std::string_view attr) {
    return document::attr_f64(e, attr);
}

// Polygon of the first child named rect; warns and gives none when there is no such child.
std::optional<PreviewPolygon> parse_required_rect_polygon(const std::vector<XmlChild>& layer_children,
                                                          std::string_view rect, std::string_view label,
                                                          std::vector<std::string>& warnings);

// Polygon of the v children (at least three valid points); warns for bad points and short lists.
std::optional<PreviewPolygon> parse_polygon_from_v_children(const std::vector<XmlChild>& children,
                                                            std::string_view label,
                                                            std::vector<std::string>& warnings);

// Contour polygons of the subtree, or its Rect polygons when no contour gave one.
std::vector<PreviewPolygon> parse_shape_polygons(const XmlElement& e, std::string_view context,
                                                 std::vector<std::string>& warnings);

// Appends every element of the subtree (the element itself included) with the name, pre-order.
void find_descendants_by_name(const XmlElement& e, std::string_view name, std::vector<const XmlElement*>& out);

}  // namespace parser
