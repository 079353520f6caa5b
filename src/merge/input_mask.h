// Paste of a slice's input mask onto another slice, rebased onto its input rectangle.
#pragma once

#include <string>

#include "error.h"
#include "model.h"
#include "xml_utils.h"

namespace merge {

// Copies the source slice's SliceMask onto the target slice; the target changes only on success.
Result<CopyResult> apply_slice_input_mask_copy(const XmlElement& source_root, XmlElement& target_root,
                                               const std::string& source_slice_unique_id,
                                               const std::string& target_slice_unique_id, bool allow_overwrite);

}  // namespace merge
