// Document checks: warnings only, never failures.
#pragma once

#include <string>
#include <vector>

#include "xml/xml_utils.h"

namespace validation {

// Looks over one document and returns its warning texts in walk order.
std::vector<std::string> validate_doc(const XmlElement& root);

}  // namespace validation
