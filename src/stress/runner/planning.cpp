/*
 * Plans one stress step from the two documents as they are now. plan_step rolls 0 to 99,
 * kind_for_roll maps the roll to a kind, and plan_kind dispatches to a planner that surveys the
 * documents and draws its nodes. Screen copies take any Screen in the source tree, and layer
 * copies pair a layer under a source Screen with any target Screen. The three input-mask planners
 * work on surveyed Slices; the masked-target and aspect planners fall back to the generic one when
 * their special case has no candidates. A planner returns none when a list it needs is empty.
 */
#include "stress/runner/planning.h"

#include "document/document.h"

namespace stress::runner {

using namespace document;

namespace {

using artifacts::ExpectedOutcome;
using artifacts::StressOperation;

// A copy candidate: the layer and the Screen holding it.
struct LayerRef {
    std::string layer_unique_id;
    std::string screen_unique_id;
};

// Only direct children of the screen list that are Screens with a uniqueId are searched, and only
// the direct children of their Layers, so each reference names the Screen that holds the layer.
std::vector<LayerRef> collect_layer_refs(const XmlElement& root, std::string_view layer_tag) {
    std::vector<LayerRef> out;
    const XmlElement* screens = screen_list(root);
    if (!screens) return out;
    for_each_child_element(*screens, [&](const XmlElement& screen) {
        const std::string* screen_id = screen.name == tag::kScreen ? unique_id(screen) : nullptr;
        if (!screen_id) return;
        const XmlElement* layers = xml_utils::child(screen, tag::kLayers);
        if (!layers) return;
        for_each_child_element(*layers, [&](const XmlElement& layer) {
            if (layer.name != layer_tag) return;
            if (const std::string* id = unique_id(layer)) out.push_back({*id, *screen_id});
        });
    });
    return out;
}

std::optional<double> input_aspect_ratio(const XmlElement& slice) {
    const XmlElement* rect = xml_utils::child(slice, tag::kInputRect);
    if (!rect) return std::nullopt;
    // Any Point with an unreadable x or y makes the whole rectangle unreadable, and later Points
    // are then passed over.
    bool readable = true;
    size_t points = 0;
    double min_x = 0, max_x = 0, min_y = 0, max_y = 0;
    for_each_child_element(*rect, [&](const XmlElement& v) {
        if (!readable || v.name != tag::kPoint) return;
        auto x = attr_f64(v, attr::kX);
        auto y = attr_f64(v, attr::kY);
        if (!x || !y) {
            readable = false;
            return;
        }
        if (points == 0) {
            min_x = max_x = *x;
            min_y = max_y = *y;
        } else {
            if (*x < min_x) min_x = *x;
            if (*x > max_x) max_x = *x;
            if (*y < min_y) min_y = *y;
            if (*y > max_y) max_y = *y;
        }
        ++points;
    });
    if (!readable || points < 2) return std::nullopt;
    const double width = max_x - min_x;
    const double height = max_y - min_y;
    // The negated comparisons also give none for NaN extents. Points (0,0), (160,0), (160,90) and
    // (0,90) give 160 / 90, about 1.78.
    if (!(width > 0.000001) || !(height > 0.000001)) return std::nullopt;
    return width / height;
}

std::vector<SliceInfo> masked_only(std::vector<SliceInfo> slices) {
    std::erase_if(slices, [](const SliceInfo& s) { return !s.has_input_mask; });
    return slices;
}

std::optional<PlannedStep> plan_screen_copy(const XmlElement& source, rng::ChaCha12Rng& rng) {
    std::vector<std::string> screens;
    collect_screen_ids_rec(source, screens);
    const std::string* id = rng.choose(screens);
    if (!id) return std::nullopt;
    return PlannedStep{StressOperation::Copy{"screen", *id, std::nullopt, std::nullopt}, ExpectedOutcome::success()};
}

std::optional<PlannedStep> plan_layer_copy(const XmlElement& source, const XmlElement& target,
                                           std::string_view layer_tag, std::string kind, rng::ChaCha12Rng& rng) {
    const auto refs = collect_layer_refs(source, layer_tag);
    std::vector<std::string> target_screens;
    collect_screen_ids_rec(target, target_screens);
    // Both lists are built before any draw. The layer is drawn first, so an empty target list
    // still consumes the layer draw before returning none.
    const LayerRef* ref = rng.choose(refs);
    if (!ref) return std::nullopt;
    const std::string* target_screen = rng.choose(target_screens);
    if (!target_screen) return std::nullopt;
    return PlannedStep{
        StressOperation::Copy{std::move(kind), ref->layer_unique_id, ref->screen_unique_id, *target_screen},
        ExpectedOutcome::success()};
}

std::optional<PlannedStep> plan_masked_target(const XmlElement& source, const XmlElement& target,
                                              rng::ChaCha12Rng& rng) {
    const auto sources = masked_only(collect_slices(source));
    const SliceInfo* src = rng.choose(sources);
    // The fallback runs after the source draw, so it continues from a later point in the stream
    // than a direct generic plan would.
    if (!src) return plan_input_mask_generic(source, target, rng);
    const auto targets = masked_only(collect_slices(target));
    const SliceInfo* dst = rng.choose(targets);
    if (!dst) return plan_input_mask_generic(source, target, rng);
    // Overwrite is refused and both slices already hold a mask, so the step is expected to fail
    // with that message.
    return PlannedStep{StressOperation::InputMask{src->unique_id, dst->unique_id, false},
                       ExpectedOutcome::error_contains("already has an input mask")};
}

std::optional<PlannedStep> plan_aspect_mismatch(const XmlElement& source, const XmlElement& target,
                                                rng::ChaCha12Rng& rng) {
    const auto sources = masked_only(collect_slices(source));
    const auto targets = collect_slices(target);
    // Sources are tried in a random order, and each source that has a ratio draws a fresh order of
    // targets.
    for (size_t si : rng.permutation(sources.size())) {
        const SliceInfo& src = sources[si];
        if (!src.aspect_ratio) continue;
        const double a = *src.aspect_ratio;
        for (size_t ti : rng.permutation(targets.size())) {
            const SliceInfo& dst = targets[ti];
            if (!dst.aspect_ratio) continue;
            const double b = *dst.aspect_ratio;
            // Dividing the larger ratio by the smaller makes the test independent of direction:
            // 1.78 against 1.0 gives 1.78, which is above 1.35.
            const double ratio = a > b ? a / b : b / a;
            if (ratio > 1.35) {
                return PlannedStep{StressOperation::InputMask{src.unique_id, dst.unique_id, true},
                                   ExpectedOutcome::error_contains("aspect ratios are too different")};
            }
        }
    }
    // Reached when no source and target pair differs by more than 1.35, including when either list
    // is empty.
    return plan_input_mask_generic(source, target, rng);
}

}  // namespace

// Shares out of 100: screen 25, slice 25, mask 15, generic mask 17, masked target 10, aspect 8.
PlanKind kind_for_roll(uint64_t roll) {
    if (roll < 25) return PlanKind::ScreenCopy;
    if (roll < 50) return PlanKind::SliceCopy;
    if (roll < 65) return PlanKind::MaskCopy;
    if (roll < 82) return PlanKind::GenericInputMask;
    if (roll < 92) return PlanKind::MaskedTarget;
    return PlanKind::AspectMismatch;
}

std::optional<PlannedStep> plan_step(const XmlElement& source, const XmlElement& target, rng::ChaCha12Rng& rng) {
    return plan_kind(kind_for_roll(rng.uniform_u64(0, 99)), source, target, rng);
}

std::optional<PlannedStep> plan_kind(PlanKind kind, const XmlElement& source, const XmlElement& target,
                                     rng::ChaCha12Rng& rng) {
    switch (kind) {
    case PlanKind::ScreenCopy: return plan_screen_copy(source, rng);
    case PlanKind::SliceCopy: return plan_layer_copy(source, target, tag::kSlice, "slice", rng);
    case PlanKind::MaskCopy: return plan_layer_copy(source, target, tag::kMask, "mask", rng);
    case PlanKind::GenericInputMask: return plan_input_mask_generic(source, target, rng);
    case PlanKind::MaskedTarget: return plan_masked_target(source, target, rng);
    case PlanKind::AspectMismatch: return plan_aspect_mismatch(source, target, rng);
    }
    return std::nullopt;
}

std::optional<PlannedStep> plan_input_mask_generic(const XmlElement& source, const XmlElement& target,
                                                   rng::ChaCha12Rng& rng) {
    const auto sources = masked_only(collect_slices(source));
    // No draw is made when no source slice is masked.
    if (sources.empty()) return std::nullopt;
    const SliceInfo* src = rng.choose(sources);
    const auto targets = collect_slices(target);
    // The source draw always succeeds here because sources is non-empty.
    const SliceInfo* dst = rng.choose(targets);
    if (!dst) return std::nullopt;
    // The coin is drawn after both slices, so it is the third draw of this planner.
    const bool allow_overwrite = rng.bernoulli(0.55);
    return PlannedStep{StressOperation::InputMask{src->unique_id, dst->unique_id, allow_overwrite},
                       ExpectedOutcome::any()};
}

std::vector<SliceInfo> collect_slices(const XmlElement& root) {
    std::vector<SliceInfo> out;
    const XmlElement* screens = screen_list(root);
    if (!screens) return out;
    for_each_child_element(*screens, [&](const XmlElement& screen) {
        if (screen.name != tag::kScreen) return;
        const XmlElement* layers = xml_utils::child(screen, tag::kLayers);
        if (!layers) return;
        for_each_child_element(*layers, [&](const XmlElement& slice) {
            if (slice.name != tag::kSlice) return;
            const std::string* id = unique_id(slice);
            if (!id) return;
            // A Slice counts as masked when it has a SliceMask child. Unlike collect_layer_refs,
            // this survey still includes Screens without a uniqueId.
            out.push_back({input_aspect_ratio(slice), *id, xml_utils::child(slice, tag::kSliceMask) != nullptr});
        });
    });
    return out;
}

// Walks the whole subtree, not just the screen list, so a Screen anywhere in the document is a
// candidate.
void collect_screen_ids_rec(const XmlElement& e, std::vector<std::string>& out) {
    if (e.name == tag::kScreen) {
        if (const std::string* id = unique_id(e)) out.push_back(*id);
    }
    for_each_child_element(e, [&](const XmlElement& c) { collect_screen_ids_rec(c, out); });
}

}  // namespace stress::runner
