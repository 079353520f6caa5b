// Reader of a Quorvane file into its element tree.
#pragma once

#include <string_view>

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

}  // namespace xml_utils
