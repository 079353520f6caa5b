// Copy of a screen, slice or mask from one document into another.
#pragma once

#include "error.h"
#include "model.h"
#include "xml_utils.h"

namespace merge {

// Deep-copies the node named by the operation into the target; the target changes only on success.
Result<CopyResult> apply_copy(const XmlElement& source_root, XmlElement& target_root, const CopyOperation& op);

}  // namespace merge
