#include "stress/mutations/tree.h"

#include <charconv>
#include <cmath>

#include "stress/config.h"

namespace stress::mutations {

namespace {

bool is_layer_tag(std::string_view name) { return name == "Slice" || name == "Mask"; }

template <class Elem>
Elem* find_by_unique_id_tag(Elem& e, std::string_view unique_id, std::string_view tag) {
    if (e.name == tag) {
        const std::string* id = e.attr("uniqueId");
        if (id && *id == unique_id) return &e;
    }
    for (auto& c : e.children) {
        if (auto* el = c.element()) {
            if (Elem* found = find_by_unique_id_tag(*el, unique_id, tag)) return found;
        }
    }
    return nullptr;
}

}  // namespace

void collect_ids_by_tag_rec(const XmlElement& e, std::string_view tag, std::vector<std::string>& out) {
    xml_utils::walk(e, [&](const XmlElement& el) {
        if (el.name != tag) return;
        if (const std::string* id = el.attr("uniqueId")) out.push_back(*id);
    });
}

void collect_layer_refs_rec(const XmlElement& e, std::vector<TaggedId>& out) {
    xml_utils::walk(e, [&](const XmlElement& el) {
        if (!is_layer_tag(el.name)) return;
        if (const std::string* id = el.attr("uniqueId")) out.push_back({el.name, *id});
    });
}

void collect_ids_with_tags_rec(const XmlElement& e, std::vector<TaggedId>& out) {
    xml_utils::walk(e, [&](const XmlElement& el) {
        if (el.name != "Screen" && !is_layer_tag(el.name)) return;
        if (const std::string* id = el.attr("uniqueId")) out.push_back({el.name, *id});
    });
}

std::vector<RectRef> rect_candidates(const XmlElement& root) {
    std::vector<TaggedId> layers;
    collect_layer_refs_rec(root, layers);
    std::vector<RectRef> out;
    out.reserve(layers.size() * 2);
    for (const auto& layer : layers) {
        out.push_back({layer, "InputRect"});
        out.push_back({layer, "OutputRect"});
    }
    return out;
}

const XmlElement* find_element_by_unique_id_tag(const XmlElement& root, std::string_view unique_id,
                                                std::string_view tag) {
    return find_by_unique_id_tag(root, unique_id, tag);
}

XmlElement* find_element_mut_by_unique_id_tag(XmlElement& root, std::string_view unique_id, std::string_view tag) {
    return find_by_unique_id_tag(root, unique_id, tag);
}

const XmlElement* params_by_name(const XmlElement& e, std::string_view group) {
    for (const auto& c : e.children) {
        const XmlElement* el = c.element();
        if (!el || el->name != "Params") continue;
        const std::string* name = el->attr("name");
        if (name && *name == group) return el;
    }
    return nullptr;
}

std::optional<std::string> find_param_value(const XmlElement& group, std::string_view name) {
    for (const auto& c : group.children) {
        const XmlElement* el = c.element();
        if (!el || el->name != "Param") continue;
        const std::string* n = el->attr("name");
        if (!n || *n != name) continue;
        if (const std::string* v = el->attr("value")) return *v;
    }
    return std::nullopt;
}

std::optional<double> parse_attr_f64(const XmlElement& e, std::string_view attr) {
    const std::string* text = e.attr(attr);
    if (!text) return std::nullopt;
    auto v = config::parse_f64(*text);
    if (!v) return std::nullopt;
    return *v;
}

std::string format_decimal(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    if (std::fabs(value) < 0.0001) value = 0.0001;
    // Fixed notation of the largest doubles needs a little over 300 digits.
    char buf[400];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 6);
    std::string out(buf, ec == std::errc() ? end : buf);
    const size_t point = out.find('.');
    if (point != std::string::npos) {
        size_t last = out.find_last_not_of('0');
        if (last == point) --last;
        out.erase(last + 1);
    }
    return out;
}

}  // namespace stress::mutations
