// Small helpers shared by the copy-engine suites: documents from literal XML, and their written text.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "xml/xml_utils.h"

namespace merge_test {

inline XmlElement parse(std::string_view text) {
    auto doc = xml_utils::parse_xml_string(text);
    if (!doc) {
        ADD_FAILURE() << "fixture does not parse: " << doc.error().display() << "\n" << text;
        return XmlElement("broken");
    }
    return std::move(doc).value();
}

inline std::string text_of(const XmlElement& root) {
    auto text = xml_utils::write_xml_string(root);
    if (!text) {
        ADD_FAILURE() << "write failed: " << text.error().display();
        return {};
    }
    return std::move(text).value();
}

// Element at a path of child-element names, first match at each step; null when missing.
inline const XmlElement* at(const XmlElement& root, std::initializer_list<std::string_view> path) {
    const XmlElement* e = &root;
    for (auto name : path) {
        e = xml_utils::child(*e, name);
        if (!e) return nullptr;
    }
    return e;
}

// The n-th child element (0-based), null when there are fewer.
inline const XmlElement* nth_element(const XmlElement& e, size_t n) {
    for (const auto& c : e.children)
        if (const auto* el = c.element()) {
            if (n == 0) return el;
            --n;
        }
    return nullptr;
}

inline std::string attr_or(const XmlElement* e, std::string_view name, std::string fallback = "<none>") {
    if (!e) return "<no element>";
    const std::string* v = e->attr(name);
    return v ? *v : fallback;
}

}  // namespace merge_test
