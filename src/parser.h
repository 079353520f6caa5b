// Document reader: summary, counts, node tree and (in preview.cpp) the preview geometry of one side.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "model.h"
#include "xml_utils.h"

namespace parser {

// Builds the page's view of one side; takes over the validation warnings and appends the preview's.
DocPayload build_payload(DocSide side, std::optional<std::string> file_path, const XmlElement& root, bool dirty,
                         std::vector<std::string> warnings);

}  // namespace parser
