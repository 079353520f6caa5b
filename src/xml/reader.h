// Reader of a Quorvane file into its element tree.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "xml/tree.h"

namespace xml_utils {

// Deepest element nesting the reader accepts; deeper input fails as malformed.
inline constexpr int kMaxDepth = 1000;

// Reads a whole UTF-8 document; the first top-level element becomes the root.
//
// A large text may be read in parts on threads of their own. The tree and every error text are
// those of one pass over the whole text: anything the parts could read differently (a document
// type declaration, namespace declarations above the cuts, a part that fails) goes through one
// pass instead.
Expected<XmlElement, XmlReadError> parse_xml_string(std::string_view text);

// A text read against a tree it mostly repeats, such as the same document one change away: the
// children of the long list that equal the old tree's are taken from the old tree instead of
// being held twice. Reading only looks at the old tree; take() then moves those children over.
class XmlReadAgainst {
public:
    // The tree parse_xml_string reads from the text. `old` must be the tree read against, unchanged
    // since; it keeps what was not taken. Cannot fail.
    XmlElement take(XmlElement& old) &&;
    // How many children come from the old tree.
    size_t reused() const { return reused_.size(); }

private:
    friend class ReadAgainst;
    friend Expected<XmlReadAgainst, XmlReadError> read_against(std::string_view text, const XmlElement& old);
    XmlElement tree_;
    // Child element positions from the root to the list, the same in both trees.
    std::vector<size_t> path_;
    // The list's children still to come from the old tree: place in the new list, place in the old.
    std::vector<std::pair<size_t, size_t>> reused_;
};

// Reads a text as parse_xml_string does, against `old` (see above); the same tree and errors.
Expected<XmlReadAgainst, XmlReadError> read_against(std::string_view text, const XmlElement& old);

// A writer's text as its runs (XmlWriteRuns): the first run, the last, and between them the runs
// of the list's children, each made into a buffer (its capacity reused) when it is asked for;
// the list's place and how many child elements it has.
struct XmlTextRuns {
    std::string_view head, tail;
    size_t middle = 0;
    std::function<void(size_t, std::string&)> run;
    std::vector<size_t> list_path;
    size_t list_elements = 0;
};
// Reads such a text against `old` as read_against reads the whole text, holding only a run of it
// at a time; none when the runs do not read as the whole text would (read that instead).
std::optional<XmlReadAgainst> read_runs_against(const XmlTextRuns& runs, const XmlElement& old);

}  // namespace xml_utils
