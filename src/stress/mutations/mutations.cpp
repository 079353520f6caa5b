/*
 * Applies seeded random edits to a document tree: renames, enabled flips, point jitter, layer
 * removal or copying, slice mask edits, name copying, and, with a given probability, breaking
 * unique ids. apply_random_mutations draws one kind per step and dispatches through
 * apply_mutation. Each edit collects candidate ids, draws one from the shared generator, then
 * finds the element again by id and tag before changing it. All randomness comes from the passed
 * generator, so the same seed and starting tree repeat the same edits, and the number and order of
 * draws in each helper shape every later draw.
 */
#include "stress/mutations/mutations.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "stress/mutations/tree.h"

namespace stress::mutations {

using namespace document;

namespace {

// Coordinates never go negative; NaN also becomes 0.
double clamp_non_negative(double v) { return v > 0.0 ? v : 0.0; }

// Zero-padded to 16 lower-case hex digits, e.g. 255 gives "00000000000000ff".
std::string hex16(uint64_t v) {
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016" PRIx64, v);
    return buf;
}

// E.g. ("Screen", 42) gives "Screen 42".
std::string number_name(std::string_view prefix, uint64_t n) { return std::string(prefix) + " " + std::to_string(n); }

std::vector<std::string> screen_ids(const XmlElement& root) {
    std::vector<std::string> ids;
    collect_ids_by_tag_rec(root, tag::kScreen, ids);
    return ids;
}

std::vector<TaggedId> layer_refs(const XmlElement& root) {
    std::vector<TaggedId> refs;
    collect_layer_refs_rec(root, refs);
    return refs;
}

void rename_screen(XmlElement& root, rng::ChaCha12Rng& rng) {
    const auto ids = screen_ids(root);
    const std::string* id = rng.choose(ids);
    if (!id) return;
    XmlElement* screen = find_element_mut_by_unique_id_tag(root, *id, tag::kScreen);
    // Drawn before the null check below, so the generator advances the same way whether or not the
    // screen is found.
    const std::string name = number_name("Screen", rng.uniform_u64(1, 9999));
    if (!screen) return;
    // The name attribute and the screen-params name are set together so both agree.
    screen->set_attr(attr::kName, name);
    set_group_param(*screen, group::kScreenParams, param::kName, name);
}

void rename_layer(XmlElement& root, rng::ChaCha12Rng& rng) {
    const auto refs = layer_refs(root);
    const TaggedId* ref = rng.choose(refs);
    if (!ref) return;
    XmlElement* layer = find_element_mut_by_unique_id_tag(root, ref->unique_id, ref->tag);
    // Layer names are prefixed with the layer's own tag; the draw again comes before the null
    // check.
    const std::string name = number_name(ref->tag, rng.uniform_u64(1, 9999));
    if (!layer) return;
    set_group_param(*layer, group::kCommon, param::kName, name);
}

void toggle_enabled(XmlElement& root, rng::ChaCha12Rng& rng) {
    std::vector<TaggedId> candidates;
    // Screens come first in the candidate list, then layers, so one draw picks among both kinds.
    for (auto& id : screen_ids(root)) candidates.push_back({std::string(tag::kScreen), std::move(id)});
    collect_layer_refs_rec(root, candidates);
    const TaggedId* pick = rng.choose(candidates);
    if (!pick) return;
    XmlElement* e = find_element_mut_by_unique_id_tag(root, pick->unique_id, pick->tag);
    if (!e) return;
    const std::string_view group_name = pick->tag == tag::kScreen ? group::kScreenParams : group::kCommon;
    // A missing enabled value counts as off, so it is switched to "1".
    const bool on = enabled_param(*e, group_name).value_or(false);
    set_group_param(*e, group_name, param::kEnabled, on ? "0" : "1");
}

void remove_or_duplicate_layer(XmlElement& root, rng::ChaCha12Rng& rng) {
    const auto ids = screen_ids(root);
    const std::string* id = rng.choose(ids);
    if (!id) return;
    XmlElement* screen = find_element_mut_by_unique_id_tag(root, *id, tag::kScreen);
    XmlElement* layers = screen ? xml_utils::child(*screen, tag::kLayers) : nullptr;
    if (!layers) return;

    std::vector<size_t> slots;  // positions in layers->children
    for (size_t i = 0; i < layers->children.size(); ++i) {
        const XmlElement* el = layers->children[i].element();
        if (el && is_screen_layer_tag(el->name)) slots.push_back(i);
    }
    if (slots.empty()) return;
    // Removal needs at least two layers, so this edit never empties a screen; with one layer the
    // coin is not drawn at all.
    const bool remove = slots.size() >= 2 && rng.bernoulli(0.45);
    // The slot is drawn in both branches, after the coin.
    const size_t slot = slots[rng.uniform_index(slots.size())];

    if (remove) {
        layers->children.erase(layers->children.begin() + static_cast<std::ptrdiff_t>(slot));
        return;
    }
    XmlElement copy = *layers->children[slot].element();
    // Fresh ids keep the copy from duplicating the original's unique ids.
    remap_ids_in_subtree(copy, rng);
    // Without a common name the tag is used, e.g. a nameless layer tagged T is named "T Copy".
    const std::string base = group_param(copy, group::kCommon, param::kName).value_or(copy.name);
    set_group_param(copy, group::kCommon, param::kName, base + " Copy");
    layers->children.emplace_back(std::move(copy));
}

void slice_input_mask(XmlElement& root, rng::ChaCha12Rng& rng) {
    std::vector<std::string> ids;
    collect_ids_by_tag_rec(root, tag::kSlice, ids);
    const std::string* id = rng.choose(ids);
    if (!id) return;
    XmlElement* slice = find_element_mut_by_unique_id_tag(root, *id, tag::kSlice);
    if (!slice) return;

    // Only the first mask child is touched: about 35% of the time it is removed, otherwise its
    // points are scaled.
    for (size_t i = 0; i < slice->children.size(); ++i) {
        XmlElement* mask = slice->children[i].element();
        if (!mask || mask->name != tag::kSliceMask) continue;
        if (rng.bernoulli(0.35)) {
            slice->children.erase(slice->children.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
            perturb_mask(*mask, rng);
        }
        return;
    }

    // Reached only when the slice has no mask; a new one is built from the input rectangle.
    const XmlElement* input = xml_utils::child(*slice, tag::kInputRect);
    if (!input) return;
    XmlElement rect{std::string(tag::kRect)};
    for_each_child_element(*input, [&](const XmlElement& v) {
        if (v.name != tag::kPoint) return;
        XmlElement point = v;
        const auto x = attr_f64(v, attr::kX);
        const auto y = attr_f64(v, attr::kY);
        if (x && y) {
            // One offset per point is used for both axes, so each point moves along the diagonal.
            const double d = rng.uniform_f64(-5.0, 5.0);
            point.set_attr(attr::kX, format_decimal(clamp_non_negative(*x + d)));
            point.set_attr(attr::kY, format_decimal(clamp_non_negative(*y + d)));
        }
        rect.children.emplace_back(std::move(point));
    });
    // Points without numeric coordinates are copied unchanged and still count toward the three
    // needed.
    if (rect.children.size() < 3) return;
    XmlElement mask{std::string(tag::kSliceMask)};
    mask.children.emplace_back(std::move(rect));
    slice->children.emplace_back(std::move(mask));
}

// Two distinct positions of a list of n >= 2: a, then b moved past a when it drew the same.
std::pair<size_t, size_t> draw_two_positions(rng::ChaCha12Rng& rng, size_t n) {
    const size_t a = rng.uniform_index(n);
    size_t b = rng.uniform_index(n);
    // E.g. n = 5, a = 4 and b = 4 gives b = 0.
    if (b == a) b = (a + 1) % n;
    return {a, b};
}

void copy_name(XmlElement& root, rng::ChaCha12Rng& rng) {
    // The coin chooses screens or layers; with fewer than two candidates only the coin is spent.
    if (rng.bernoulli(0.5)) {
        const auto ids = screen_ids(root);
        if (ids.size() < 2) return;
        const auto [a, b] = draw_two_positions(rng, ids.size());
        const XmlElement* source = find_element_by_unique_id_tag(root, ids[a], tag::kScreen);
        if (!source) return;
        std::optional<std::string> name = group_param(*source, group::kScreenParams, param::kName);
        if (!name) {
            // A screen without a params name falls back to its name attribute.
            if (const std::string* text = source->attr(attr::kName)) name = *text;
        }
        if (!name) return;
        XmlElement* target = find_element_mut_by_unique_id_tag(root, ids[b], tag::kScreen);
        if (!target) return;
        target->set_attr(attr::kName, *name);
        set_group_param(*target, group::kScreenParams, param::kName, *name);
    } else {
        const auto refs = layer_refs(root);
        if (refs.size() < 2) return;
        const auto [a, b] = draw_two_positions(rng, refs.size());
        const XmlElement* source = find_element_by_unique_id_tag(root, refs[a].unique_id, refs[a].tag);
        if (!source) return;
        const auto name = group_param(*source, group::kCommon, param::kName);
        if (!name) return;
        XmlElement* target = find_element_mut_by_unique_id_tag(root, refs[b].unique_id, refs[b].tag);
        if (!target) return;
        set_group_param(*target, group::kCommon, param::kName, *name);
    }
}

void break_identifier(XmlElement& root, rng::ChaCha12Rng& rng, double p) {
    // When the draw with probability p fails, a rectangle jitter is applied instead, so this kind
    // still edits the tree.
    if (!rng.bernoulli(p)) {
        perturb_rect(root, rng);
        return;
    }
    std::vector<TaggedId> tagged;
    collect_ids_with_tags_rec(root, tagged);
    if (tagged.empty()) return;
    // After the shuffle the first entry is the one edited or copied from.
    rng.shuffle(tagged);
    const bool share = rng.bernoulli(0.5);
    // A lone element always loses its unique id, whatever the coin said.
    if (tagged.size() == 1 || !share) {
        if (XmlElement* e = find_element_mut_by_unique_id_tag(root, tagged[0].unique_id, tagged[0].tag))
            e->remove_attr(attr::kUniqueId);
        return;
    }
    // Only two elements of one kind sharing a value make a duplicate the checks look for.
    if (tagged[0].tag != tagged[1].tag) return;
    if (XmlElement* e = find_element_mut_by_unique_id_tag(root, tagged[1].unique_id, tagged[1].tag))
        e->set_attr(attr::kUniqueId, tagged[0].unique_id);
}

double clamp_probability(double p) {
    // NaN becomes 0; other values are clamped to 0..1.
    if (std::isnan(p)) return 0.0;
    return p < 0.0 ? 0.0 : (p > 1.0 ? 1.0 : p);
}

}  // namespace

void apply_random_mutations(XmlElement& root, rng::ChaCha12Rng& rng, uint64_t count, double invalid_probability) {
    const double p = clamp_probability(invalid_probability);
    for (uint64_t i = 0; i < count; ++i) {
        // One draw picks the kind; the kind's own draws follow before the next step.
        const auto kind = static_cast<MutationKind>(rng.uniform_u64(0, 7));
        apply_mutation(root, rng, kind, p);
    }
}

void apply_mutation(XmlElement& root, rng::ChaCha12Rng& rng, MutationKind kind, double invalid_probability) {
    switch (kind) {
    case MutationKind::RenameScreen: rename_screen(root, rng); break;
    case MutationKind::RenameLayer: rename_layer(root, rng); break;
    case MutationKind::ToggleEnabled: toggle_enabled(root, rng); break;
    case MutationKind::JitterRect: perturb_rect(root, rng); break;
    case MutationKind::RemoveOrDuplicateLayer: remove_or_duplicate_layer(root, rng); break;
    case MutationKind::SliceInputMask: slice_input_mask(root, rng); break;
    case MutationKind::CopyName: copy_name(root, rng); break;
    // The probability is clamped again, so a direct caller of apply_mutation gets the same range.
    case MutationKind::BreakIdentifier: break_identifier(root, rng, clamp_probability(invalid_probability)); break;
    }
}

// Walks the whole subtree in document order, spending one draw per unique id and one per id hash
// it finds.
void remap_ids_in_subtree(XmlElement& e, rng::ChaCha12Rng& rng) {
    // New ids take the form "stress-u-" followed by 16 hex digits.
    if (std::string* id = e.attr(attr::kUniqueId)) *id = "stress-u-" + hex16(rng.next_u64());
    if (std::string* hash = e.attr(attr::kIdHash)) *hash = hex16(rng.next_u64());
    for (auto& c : e.children)
        if (XmlElement* el = c.element()) remap_ids_in_subtree(*el, rng);
}

void perturb_rect(XmlElement& root, rng::ChaCha12Rng& rng) {
    const auto candidates = rect_candidates(root);
    const RectRef* pick = rng.choose(candidates);
    if (!pick) return;
    XmlElement* layer = find_element_mut_by_unique_id_tag(root, pick->layer.unique_id, pick->layer.tag);
    XmlElement* rect = layer ? xml_utils::child(*layer, pick->rect_name) : nullptr;
    if (!rect) return;
    // Each numeric point moves by its own dx and dy; e.g. x = 10 with dx = -25 is clamped to 0.
    for_each_child_element(*rect, [&](XmlElement& v) {
        if (v.name != tag::kPoint) return;
        const auto x = attr_f64(v, attr::kX);
        const auto y = attr_f64(v, attr::kY);
        // Points without numeric x and y are skipped and spend no draws.
        if (!x || !y) return;
        const double dx = rng.uniform_f64(-40.0, 40.0);
        const double dy = rng.uniform_f64(-40.0, 40.0);
        v.set_attr(attr::kX, format_decimal(clamp_non_negative(*x + dx)));
        v.set_attr(attr::kY, format_decimal(clamp_non_negative(*y + dy)));
    });
}

void perturb_mask(XmlElement& mask, rng::ChaCha12Rng& rng) {
    // Scales a point toward or away from the origin by one factor for both axes; e.g. x = 100, y =
    // 50, f = 1.1 gives about 110 and 55.
    if (mask.name == tag::kPoint) {
        const auto x = attr_f64(mask, attr::kX);
        const auto y = attr_f64(mask, attr::kY);
        if (x && y) {
            const double f = rng.uniform_f64(0.85, 1.15);
            mask.set_attr(attr::kX, format_decimal(clamp_non_negative(*x * f)));
            mask.set_attr(attr::kY, format_decimal(clamp_non_negative(*y * f)));
        }
    }
    // Recurses into every child element, so nested points are all scaled, each with its own
    // factor.
    for (auto& c : mask.children)
        if (XmlElement* el = c.element()) perturb_mask(*el, rng);
}

}  // namespace stress::mutations
