/*
 * Pastes one slice's SliceMask onto another slice, moving every point from the source slice's
 * InputRect box onto the target slice's box. apply_slice_input_mask_copy finds both slices, reads
 * both boxes with parse_slice_input_bounds and refuses boxes whose shapes differ too much. It then
 * rebases a clone of the mask with rebase_mask_coordinates_rec, gives the clone fresh identifiers
 * through remap_ids_for_insert, and only after all of that replaces or appends the target's mask.
 * Coordinates are read through parse_required_attr_f64 and written back through format_decimal.
 */
#include "engine/merge/input_mask.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "base/float_text.h"
#include "engine/merge/remap.h"

// The point mapping must run as written (subtract, divide, multiply, add); a fused multiply-add
// would change the last bit on targets that have one.
#if defined(__clang__)
#pragma STDC FP_CONTRACT OFF
#endif

namespace merge {

using namespace document;

namespace {

// Fixed notation at the given precision, which is 3 or 6 here; the result ends where to_chars
// stopped writing.
std::string fixed(double value, int precision) {
    char buf[400];  // the largest double has 309 integer digits
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, precision);
    return std::string(buf, res.ptr);
}

}  // namespace

// A missing attribute and an unparsable text give different validation errors, for example
// "Missing 'x' in InputRect point.".
Result<double> parse_required_attr_f64(const XmlElement& e, std::string_view attr, std::string_view context) {
    const std::string* text = e.attr(attr);
    if (!text) return AppError::validation("Missing '" + std::string(attr) + "' in " + std::string(context) + ".");
    if (auto value = float_text::parse_f64(*text)) return *value;
    return AppError::validation("Invalid '" + std::string(attr) + "' value '" + *text + "' in " + std::string(context) +
                                ".");
}

// The box is the minimum and maximum over the Point children only; any other child is skipped.
// Points (10,20), (110,20) and (110,70) give x 10, y 20, width 100 and height 50. One Point with a
// missing or bad x or y fails the whole parse.
Result<SliceInputBounds> parse_slice_input_bounds(const XmlElement& slice, std::string_view unique_id) {
    const std::string uid(unique_id);
    const XmlElement* rect = xml_utils::child(slice, tag::kInputRect);
    if (!rect) return AppError::validation("Slice '" + uid + "' has no InputRect, cannot paste input mask.");

    constexpr double inf = std::numeric_limits<double>::infinity();
    double min_x = inf, min_y = inf, max_x = -inf, max_y = -inf;
    size_t points = 0;
    for (const auto& c : rect->children) {
        const XmlElement* v = c.element();
        if (!v || v->name != tag::kPoint) continue;
        const double x = TRY(parse_required_attr_f64(*v, attr::kX, "InputRect point"));
        const double y = TRY(parse_required_attr_f64(*v, attr::kY, "InputRect point"));
        ++points;
        // Comparisons with NaN are false, so a NaN coordinate leaves the extremes alone.
        if (x < min_x) min_x = x;
        if (x > max_x) max_x = x;
        if (y < min_y) min_y = y;
        if (y > max_y) max_y = y;
    }
    // A single point cannot span a box. Two diagonal points are enough.
    if (points < 2)
        return AppError::validation("Slice '" + uid + "' has invalid InputRect geometry, cannot paste input mask.");
    const double width = max_x - min_x;
    const double height = max_y - min_y;
    // The rebase divides by these sizes, so a box narrower or flatter than 0.000001 is refused
    // here.
    if (std::fabs(width) < 0.000001 || std::fabs(height) < 0.000001)
        return AppError::validation("Slice '" + uid + "' has zero-size InputRect, cannot paste input mask.");
    return SliceInputBounds{min_x, min_y, width, height};
}

// spread is the larger ratio divided by the smaller, so it is never below 1. For a 100x50 source
// (2.0) and a 160x100 target (1.6), the spread is 1.25 and the paste passes. A 100x100 target
// (1.0) gives 2.0, which is refused as "(2.000 vs 1.000)".
Result<void> ensure_compatible_input_aspect_ratio(double source_width, double source_height, double target_width,
                                                  double target_height) {
    const double a = source_width / source_height;
    const double b = target_width / target_height;
    const double spread = a > b ? a / b : b / a;
    if (spread > 1.35)  // false for NaN, which passes
        return AppError::validation(
            "Input mask paste blocked: source and target slice aspect ratios are too different (" + fixed(a, 3) +
            " vs " + fixed(b, 3) + ").");
    return {};
}

// Every element named Point at any depth is moved, each before its children. A source box with x
// 10 and width 100 and a target box with x 0 and width 200 map x = 60 to 50, then 0.5, then 100,
// then 100. A bad point stops the walk part-way, but the caller only passes a clone.
Result<void> rebase_mask_coordinates_rec(XmlElement& e, const SliceInputBounds& source,
                                         const SliceInputBounds& target) {
    if (e.name == tag::kPoint) {
        const double x = TRY(parse_required_attr_f64(e, attr::kX, "SliceMask point"));
        const double y = TRY(parse_required_attr_f64(e, attr::kY, "SliceMask point"));
        // Rounded after each operation, in this order; the library is built without contraction into FMA.
        double nx = x - source.x;
        nx = nx / source.width;
        nx = nx * target.width;
        nx = target.x + nx;
        double ny = y - source.y;
        ny = ny / source.height;
        ny = ny * target.height;
        ny = target.y + ny;
        e.set_attr(attr::kX, format_decimal(nx));
        e.set_attr(attr::kY, format_decimal(ny));
    }
    for (auto& c : e.children)
        if (XmlElement* el = c.element()) TRY(rebase_mask_coordinates_rec(*el, source, target));
    return {};
}

// 100.5 gives "100.500000", which becomes "100.5". 3.0 gives "3". -0.0000001 gives "-0.000000",
// which becomes "-0." and then "-0", written as "0". The '.' always stops the zero stripping, so
// integer zeros survive, as in "100".
std::string format_decimal(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    std::string text = fixed(value, 6);  // to_chars rounds the exact binary value, ties to even
    while (!text.empty() && text.back() == '0') text.pop_back();
    if (!text.empty() && text.back() == '.') text.pop_back();
    if (text.empty() || text == "-0") return "0";
    return text;
}

// Both slices and both boxes are checked before the overwrite refusal. A target without a usable
// InputRect therefore fails on its geometry first. A missing target slice is reported as
// missing_target_screen.
Result<CopyResult> apply_slice_input_mask_copy(const XmlElement& source_root, XmlElement& target_root,
                                               const std::string& source_slice_unique_id,
                                               const std::string& target_slice_unique_id, bool allow_overwrite) {
    const XmlElement* source_slice = find_slice(source_root, source_slice_unique_id);
    if (!source_slice) return AppError::missing_source_node();
    const XmlElement* source_mask = xml_utils::child(*source_slice, tag::kSliceMask);
    if (!source_mask) return AppError::validation("Source slice has no input mask to copy.");
    const SliceInputBounds source_bounds = TRY(parse_slice_input_bounds(*source_slice, source_slice_unique_id));

    // Nothing below changes the target until the final insert, so this pointer stays valid.
    XmlElement* target_slice = find_slice(target_root, target_slice_unique_id);
    if (!target_slice) return AppError::missing_target_screen();
    const bool had_mask = xml_utils::child(*target_slice, tag::kSliceMask) != nullptr;
    const SliceInputBounds target_bounds = TRY(parse_slice_input_bounds(*target_slice, target_slice_unique_id));
    if (had_mask && !allow_overwrite)
        return AppError::validation("Target slice already has an input mask. Confirm overwrite and retry.");

    // Rebase and remap work on this copy, so the source is never changed, and a failure up to the
    // insert leaves the target as it was.
    XmlElement clone = *source_mask;
    TRY(ensure_compatible_input_aspect_ratio(source_bounds.width, source_bounds.height, target_bounds.width,
                                             target_bounds.height));
    TRY(rebase_mask_coordinates_rec(clone, source_bounds, target_bounds));

    CopyResult result;
    // The mask being replaced still counts as used, so its identifiers are not handed out again.
    result.remap = remap_ids_for_insert(clone, target_root);

    // An existing mask is replaced where it stands, keeping its position among the slice's
    // children. Otherwise the new mask goes last.
    if (XmlElement* existing = xml_utils::child(*target_slice, tag::kSliceMask))
        *existing = std::move(clone);
    else
        target_slice->children.emplace_back(std::move(clone));
    if (had_mask)
        result.warnings.push_back("Overwrote existing input mask on target slice '" + target_slice_unique_id + "'.");
    return result;
}

}  // namespace merge
