// Writer of an element tree in the engine's fixed layout.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "xml/tree.h"

namespace xml_utils {

// Writes the tree in the engine's fixed layout (declaration line, two-space indent, no final line break).
Expected<std::string, XmlWriteError> write_xml_string(const XmlElement& root);

// The same text handed out in pieces of about `piece` bytes as it is written, so that a large
// document's text need not exist whole. On an error the pieces given so far are not the text.
Expected<void, XmlWriteError> write_xml_pieces(const XmlElement& root, size_t piece,
                                               const std::function<void(std::string_view)>& take);

}  // namespace xml_utils
