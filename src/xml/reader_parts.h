// Reading a large text in parts: the planner, and the one-pass reads the parts stand on. Internal
// to the reader; tests include it to see where a text is cut.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "xml/tree.h"

namespace xml_utils::detail {

// Where a large text is cut: one element's content, split before some of its child elements.
struct Plan {
    // The element's content: from just past its start tag to the start of its end tag.
    size_t content_begin = 0;
    size_t content_end = 0;
    // Child element positions from the root down to the element that is cut.
    std::vector<size_t> path;
    // The element's depth, the root's being 1.
    int depth = 0;
    // Where parts begin within the content, ascending; each at a child element's start tag.
    std::vector<size_t> cuts;
    // The place of the child element at each cut among the element's child elements, and how
    // many child elements it has.
    std::vector<size_t> cut_ordinals;
    size_t child_elements = 0;
};

// The cuts for a large text, or none when it goes through one pass. Without `parts`, as many
// parts as are worth reading side by side on this machine; else about that many.
std::optional<Plan> plan_parts(std::string_view text, size_t parts = 0);

// The tree read in parts side by side, or none when the parts do not read as one pass would.
std::optional<XmlElement> parse_in_parts(std::string_view text);

// Where the child elements of a run of an element's content begin, or none when it does not scan.
std::optional<std::vector<size_t>> content_child_starts(std::string_view content);

// The tree's skeleton read in one pass: the text with the planned element's content left out.
Expected<XmlElement, XmlReadError> parse_skeleton(std::string_view text, const Plan& plan);
// The planned element in the skeleton, or null when it is not there empty.
XmlElement* planned_element(XmlElement& skeleton, const Plan& plan);

// The one pass over a whole text.
Expected<XmlElement, XmlReadError> parse_whole(std::string_view text);

// The children read from a run of an element's content, or none when it does not read on its own.
std::optional<XmlChildren> parse_content(std::string_view content, size_t max_depth);

}  // namespace xml_utils::detail
