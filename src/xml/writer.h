// Writer of an element tree in the engine's fixed layout.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "xml/tree.h"

namespace xml_utils {

// Writes the tree in the engine's fixed layout (declaration line, two-space indent, no final line break).
Expected<std::string, XmlWriteError> write_xml_string(const XmlElement& root);

// The same text handed out in order a run at a time, the runs of a large tree written side by side;
// only the runs in flight exist at once. On an error the runs given so far are not the text.
Expected<void, XmlWriteError> write_xml_in_runs(const XmlElement& root,
                                                const std::function<void(std::string_view)>& take);

// The same text handed out in pieces of about `piece` bytes as it is written, so that a large
// document's text need not exist whole. On an error the pieces given so far are not the text.
Expected<void, XmlWriteError> write_xml_pieces(const XmlElement& root, size_t piece,
                                               const std::function<void(std::string_view)>& take);

// The writing of a large tree split into runs that can be written side by side: the texts of
// runs 0, 1, ... one after another are write_xml_string's text. A small tree, or one whose
// namespaces would make the runs depend on each other, is one run.
class XmlWriteRuns {
public:
    XmlWriteRuns(const XmlElement& root, size_t max_parts);
    size_t size() const;
    // Writes run `i` in pieces of about `piece` bytes; runs of one plan may be written at once.
    Expected<void, XmlWriteError> write(size_t i, size_t piece,
                                        const std::function<void(std::string_view)>& take) const;

    // Writes run `i` onto the end of `out`; with `take`, hands out and clears `out` whenever it holds
    // at least `piece` bytes, and at the end.
    Expected<void, XmlWriteError> write_into(size_t i, std::string& out, size_t piece,
                                             const std::function<void(std::string_view)>* take) const;

    // Child element positions from the root to the element whose children the runs between the
    // first and the last hold, and how many child elements it has; empty and 0 for one run.
    std::vector<size_t> list_path() const;
    size_t list_elements() const;

private:
    const XmlElement* root_;
    // From the root to the element whose children are split, and each one's place in its parent.
    std::vector<const XmlElement*> path_;
    std::vector<size_t> path_index_;
    // Where runs of the split element's children begin, after the first.
    std::vector<size_t> bounds_;
};

}  // namespace xml_utils
