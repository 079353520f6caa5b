// Planning of one stress step: a rolled kind of operation, its nodes from the two documents as they
// stand, and the expectation the runner holds its outcome to.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "stress/artifacts.h"
#include "stress/rng.h"
#include "xml/xml_utils.h"

namespace stress::runner {

// One surveyed Slice.
struct SliceInfo {
    // Width / height of the InputRect points, when both exceed 0.000001 and every point reads.
    std::optional<double> aspect_ratio;
    std::string unique_id;
    bool has_input_mask = false;

    bool operator==(const SliceInfo&) const = default;
};

// An operation with the outcome it is expected to have.
struct PlannedStep {
    artifacts::StressOperation operation;
    artifacts::ExpectedOutcome expected;

    bool operator==(const PlannedStep&) const = default;
};

// The kinds a roll from 0 to 99 selects.
enum class PlanKind { ScreenCopy, SliceCopy, MaskCopy, GenericInputMask, MaskedTarget, AspectMismatch };

// The kind for a roll: 0-24 screen, 25-49 slice, 50-64 mask, 65-81 generic mask, 82-91 masked, 92-99 aspect.
PlanKind kind_for_roll(uint64_t roll);

// Rolls a kind and plans it; none when the documents offer no candidate (the runner skips the step).
std::optional<PlannedStep> plan_step(const XmlElement& source, const XmlElement& target, rng::ChaCha12Rng& rng);

// Plans a step of the given kind, making every draw after the roll.
std::optional<PlannedStep> plan_kind(PlanKind kind, const XmlElement& source, const XmlElement& target,
                                     rng::ChaCha12Rng& rng);

// Paste of a masked source slice onto any target slice, overwrite by a 0.55 coin, expectation Any.
std::optional<PlannedStep> plan_input_mask_generic(const XmlElement& source, const XmlElement& target,
                                                   rng::ChaCha12Rng& rng);

// The Slices with a uniqueId under the layers of each Screen of the first ScreenSetup/screens, in order.
std::vector<SliceInfo> collect_slices(const XmlElement& root);

// Appends the uniqueId of every Screen in the subtree (the element itself included), pre-order.
void collect_screen_ids_rec(const XmlElement& e, std::vector<std::string>& out);

}  // namespace stress::runner
