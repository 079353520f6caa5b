// Paste of a slice's input mask onto another slice, rebased onto its input rectangle.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "document/document.h"
#include "engine/model.h"
#include "xml/xml_utils.h"

namespace merge {

// Axis-aligned box of a slice's InputRect points.
struct SliceInputBounds {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};

// Copies the source slice's SliceMask onto the target slice; the target changes only on success.
Result<CopyResult> apply_slice_input_mask_copy(const XmlElement& source_root, XmlElement& target_root,
                                               const std::string& source_slice_unique_id,
                                               const std::string& target_slice_unique_id, bool allow_overwrite);

// First Slice under the layers of any entry of the document's screen list with exactly this uniqueId.
using document::find_slice;

// The box of the slice's first InputRect; unique_id only names the slice in the messages.
Result<SliceInputBounds> parse_slice_input_bounds(const XmlElement& slice, std::string_view unique_id);

// The attribute as a number; context ("InputRect point", "SliceMask point") goes into the messages.
Result<double> parse_required_attr_f64(const XmlElement& e, std::string_view attr, std::string_view context);

// Refuses boxes whose width/height ratios differ by more than a factor of 1.35.
Result<void> ensure_compatible_input_aspect_ratio(double source_width, double source_height, double target_width,
                                                  double target_height);

// Maps every v point of the subtree from the source box onto the target box, pre-order.
Result<void> rebase_mask_coordinates_rec(XmlElement& e, const SliceInputBounds& source, const SliceInputBounds& target);

// Six decimals, trailing zeros and point removed, "-0" written as "0"; "inf", "-inf", "NaN".
std::string format_decimal(double value);

}  // namespace merge
