// Writer of an element tree in the engine's fixed layout.
#pragma once

#include <string>

#include "base/error.h"
#include "xml/tree.h"

namespace xml_utils {

// Writes the tree in the engine's fixed layout (declaration line, two-space indent, no final line break).
Expected<std::string, XmlWriteError> write_xml_string(const XmlElement& root);

}  // namespace xml_utils
