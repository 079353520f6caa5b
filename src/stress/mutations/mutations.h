// Random in-place edits of a generated document: renames, toggles, geometry jitter, layer and mask
// changes, name copies and, for marked documents, broken identifiers.
#pragma once

#include <cstdint>

#include "stress/rng.h"
#include "xml/xml_utils.h"

namespace stress::mutations {

// The eight edits, numbered as the kind draw gives them.
enum class MutationKind : uint8_t {
    RenameScreen = 0,
    RenameLayer = 1,
    ToggleEnabled = 2,
    JitterRect = 3,
    RemoveOrDuplicateLayer = 4,
    SliceInputMask = 5,
    CopyName = 6,
    BreakIdentifier = 7,
};

// Applies `count` edits, each of a uniformly drawn kind; p (clamped to 0..1, NaN as 0) drives kind 7.
void apply_random_mutations(XmlElement& root, rng::ChaCha12Rng& rng, uint64_t count, double invalid_probability);

// Carries out one edit of the given kind; an edit without a target changes nothing.
void apply_mutation(XmlElement& root, rng::ChaCha12Rng& rng, MutationKind kind, double invalid_probability);

// Gives every uniqueId and idHash in the subtree a fresh random value, in pre-order; adds none.
void remap_ids_in_subtree(XmlElement& e, rng::ChaCha12Rng& rng);

// Kind 3: moves each readable point of one random layer rectangle by up to 40 on each axis.
void perturb_rect(XmlElement& root, rng::ChaCha12Rng& rng);

// Scales each readable point under the mask element (pre-order) by one random factor in [0.85, 1.15).
void perturb_mask(XmlElement& mask, rng::ChaCha12Rng& rng);

}  // namespace stress::mutations
