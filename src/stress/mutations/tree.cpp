/*
 * Read-only and mutable lookups over element trees for the random mutations. The three collectors
 * share xml_utils::walk and differ only in which element names they keep. rect_candidates expands
 * the layer list into rectangle references, and format_decimal writes numbers back as attribute
 * text. Collectors append to the caller's vector, so repeated calls accumulate.
 */
#include "stress/mutations/tree.h"

#include <charconv>
#include <cmath>

namespace stress::mutations {

using namespace document;

void collect_ids_by_tag_rec(const XmlElement& e, std::string_view tag, std::vector<std::string>& out) {
    xml_utils::walk(e, [&](const XmlElement& el) {
        if (el.name != tag) return;
        if (const std::string* id = unique_id(el)) out.push_back(*id);
    });
}

void collect_layer_refs_rec(const XmlElement& e, std::vector<TaggedId>& out) {
    xml_utils::walk(e, [&](const XmlElement& el) {
        if (!is_screen_layer_tag(el.name)) return;
        if (const std::string* id = unique_id(el)) out.push_back({el.name, *id});
    });
}

void collect_ids_with_tags_rec(const XmlElement& e, std::vector<TaggedId>& out) {
    xml_utils::walk(e, [&](const XmlElement& el) {
        if (el.name != tag::kScreen && !is_screen_layer_tag(el.name)) return;
        if (const std::string* id = unique_id(el)) out.push_back({el.name, *id});
    });
}

// Each layer gets two references, InputRect then OutputRect, whether or not it has such a child;
// three layers give six candidates.
std::vector<RectRef> rect_candidates(const XmlElement& root) {
    std::vector<TaggedId> layers;
    collect_layer_refs_rec(root, layers);
    std::vector<RectRef> out;
    out.reserve(layers.size() * 2);
    for (const auto& layer : layers) {
        out.push_back({layer, std::string(tag::kInputRect)});
        out.push_back({layer, std::string(tag::kOutputRect)});
    }
    return out;
}

const XmlElement* find_element_by_unique_id_tag(const XmlElement& root, std::string_view unique_id,
                                                std::string_view tag) {
    return find_tagged(root, tag, unique_id);
}

XmlElement* find_element_mut_by_unique_id_tag(XmlElement& root, std::string_view unique_id, std::string_view tag) {
    return find_tagged(root, tag, unique_id);
}

std::string format_decimal(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    // The clamp drops the sign: -0.00005 and 0 both become 0.0001.
    if (std::fabs(value) < 0.0001) value = 0.0001;
    // Fixed notation of the largest doubles needs a little over 300 digits.
    char buf[400];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 6);
    // A failed conversion leaves the text empty.
    std::string out(buf, ec == std::errc() ? end : buf);
    const size_t point = out.find('.');
    if (point != std::string::npos) {
        // Trailing zeros go, and the point goes too when nothing follows it: 1.500000 becomes 1.5
        // and 2.000000 becomes 2.
        size_t last = out.find_last_not_of('0');
        if (last == point) --last;
        out.erase(last + 1);
    }
    return out;
}

}  // namespace stress::mutations
