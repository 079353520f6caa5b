// The engine on arbitrary documents: payload and validation never fail and give valid JSON; node
// copies and input-mask pastes run between the fuzzed document and the sample template in both
// directions. A failed operation must leave the target exactly as it was; a successful one must not
// create a duplicate uniqueId or idHash that was not there before.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/file.h"
#include "fuzz_check.h"
#include "engine/merge/copy.h"
#include "engine/merge/input_mask.h"
#include "app/protocol.h"
#include "engine/parser/payload.h"
#include "engine/validation.h"
#include "xml/xml_utils.h"

namespace {

// Enough of each kind to reach every code path without making one input slow.
constexpr size_t kMaxScreens = 3;
constexpr size_t kMaxLayers = 3;
constexpr size_t kMaxTargetScreens = 1;
constexpr size_t kMaxSlices = 3;

struct Layer {
    NodeKind kind;
    std::string parent;
    std::string unique_id;
};

// The nodes an operation can name, in document order.
struct Refs {
    std::vector<std::string> screens;
    std::vector<Layer> layers;
    std::vector<std::string> slices;
};

Refs collect_refs(const XmlElement& root) {
    Refs refs;
    const XmlElement* list = merge::screen_list(root);
    if (!list) return refs;
    for_each_child_element(*list, [&](const XmlElement& screen) {
        const std::string* screen_id = screen.attr("uniqueId");
        const bool is_screen = screen.name == "Screen" && screen_id;
        if (is_screen && refs.screens.size() < kMaxScreens) refs.screens.push_back(*screen_id);
        const XmlElement* layers = xml_utils::child(screen, "layers");
        if (!layers) return;
        for_each_child_element(*layers, [&](const XmlElement& layer) {
            const std::string* id = layer.attr("uniqueId");
            if (!id) return;
            if (layer.name == "Slice" && refs.slices.size() < kMaxSlices) refs.slices.push_back(*id);
            if (is_screen && (layer.name == "Slice" || layer.name == "Mask") && refs.layers.size() < kMaxLayers)
                refs.layers.push_back({layer.name == "Slice" ? NodeKind::Slice : NodeKind::Mask, *screen_id, *id});
        });
    });
    return refs;
}

// Values of the attribute that stand on two or more elements.
std::set<std::string> duplicates(const XmlElement& root, std::string_view attr) {
    std::unordered_map<std::string_view, int> seen;
    std::set<std::string> dup;
    xml_utils::walk(root, [&](const XmlElement& e) {
        if (const std::string* v = e.attr(attr); v && ++seen[*v] == 2) dup.emplace(*v);
    });
    return dup;
}

bool has_duplicates(const XmlElement& root) {
    return !duplicates(root, "uniqueId").empty() || !duplicates(root, "idHash").empty();
}

void check_json(const std::string& text, const char* what) {
    FUZZ_CHECK(nlohmann::json::accept(text), "%s is not valid JSON: %s", what, text.c_str());
}

// The reader's view of a document never fails and always writes valid JSON.
void check_payload(const XmlElement& root) {
    DocPayload payload =
        parser::build_payload(DocSide::Left, std::string("fuzz.xml"), root, false, validation::validate_doc(root));
    check_json(protocol::to_json(payload), "payload");
}

merge::CopyRequest copy_op(NodeKind kind, std::string unique_id, std::optional<std::string> parent,
                           std::optional<std::string> target_screen) {
    return {kind, std::move(unique_id), std::move(parent), std::move(target_screen)};
}

std::string text_of(const XmlElement& root) {
    auto text = xml_utils::write_xml_string(root);
    FUZZ_CHECK(text.has_value(), "document cannot be written: %s", text.error().text.c_str());
    return std::move(text).value();
}

// Runs one engine operation against the target and checks what it did to it.
template <class Apply>
void run_checked(XmlElement& target, bool check_dups, const char* what, Apply&& apply) {
    // The text, not a copy of the tree: far cheaper, and it is what an undo snapshot holds.
    const std::string before = text_of(target);
    std::set<std::string> old_dups[2];
    if (check_dups) old_dups[0] = duplicates(target, "uniqueId"), old_dups[1] = duplicates(target, "idHash");

    Result<CopyResult> result = apply(target);
    if (!result) {
        FUZZ_CHECK(text_of(target) == before, "failed %s changed the target (%s)", what,
                   result.error().display().c_str());
        return;
    }
    FUZZ_CHECK(result->applied, "%s returned a result that was not applied", what);
    check_json(protocol::to_json(*result), "copy result");
    if (!check_dups) return;
    const char* attrs[2] = {"uniqueId", "idHash"};
    for (int i = 0; i < 2; ++i)
        for (const std::string& v : duplicates(target, attrs[i]))
            FUZZ_CHECK(old_dups[i].count(v), "%s introduced a duplicate %s: %s\n%s", what, attrs[i], v.c_str(),
                       before.c_str());
}

// Every kind of operation from source into target, the target taking each success in turn.
void exercise(const XmlElement& source, XmlElement& target) {
    const Refs from = collect_refs(source);
    // Like the stress runner, judge fresh duplicates only between documents that start without any.
    const bool check_dups = !has_duplicates(source) && !has_duplicates(target);

    for (const std::string& id : from.screens)
        run_checked(target, check_dups, "screen copy", [&](XmlElement& t) {
            return merge::apply_copy(source, t, copy_op(NodeKind::Screen, id, std::nullopt, std::nullopt));
        });

    for (const Layer& layer : from.layers) {
        // The target's screens are looked up afresh: earlier copies may have added some.
        Refs to = collect_refs(target);
        if (to.screens.size() > kMaxTargetScreens) to.screens.resize(kMaxTargetScreens);
        to.screens.push_back("no such screen");
        for (const std::string& screen : to.screens)
            run_checked(target, check_dups, "layer copy", [&](XmlElement& t) {
                return merge::apply_copy(source, t, copy_op(layer.kind, layer.unique_id, layer.parent, screen));
            });
        run_checked(target, check_dups, "layer copy without parent", [&](XmlElement& t) {
            return merge::apply_copy(source, t, copy_op(layer.kind, layer.unique_id, std::nullopt, std::nullopt));
        });
    }

    if (!from.screens.empty()) {
        run_checked(target, check_dups, "DMX copy", [&](XmlElement& t) {
            return merge::apply_copy(source, t,
                                     copy_op(NodeKind::DmxScreen, from.screens[0], std::nullopt, std::nullopt));
        });
    }

    const Refs to = collect_refs(target);
    unsigned turn = 0;
    for (const std::string& from_slice : from.slices)
        for (const std::string& to_slice : to.slices) {
            const bool overwrite = (turn++ % 2) == 0;
            run_checked(target, check_dups, "input-mask paste", [&](XmlElement& t) {
                return merge::apply_slice_input_mask_copy(source, t, from_slice, to_slice, overwrite);
            });
        }

    // What the engine built must survive the writer and reader like anything read from a file.
    const std::string text = text_of(target);
    auto reread = xml_utils::parse_xml_string(text);
    FUZZ_CHECK(reread.has_value(), "target's text does not read: %s", reread.error().text.c_str());
    FUZZ_CHECK(text_of(*reread) == text, "target's text is not stable");
    check_payload(target);
}

const XmlElement& sample_template() {
    static const XmlElement sample = [] {
        auto text = file::read_text_file(QV_SAMPLE_TEMPLATE);
        if (!text) {
            std::fprintf(stderr, "cannot read %s: %s\n", QV_SAMPLE_TEMPLATE, text.error().display().c_str());
            std::abort();
        }
        auto root = xml_utils::parse_xml_string(*text);
        if (!root) {
            std::fprintf(stderr, "cannot parse %s: %s\n", QV_SAMPLE_TEMPLATE, root.error().text.c_str());
            std::abort();
        }
        return std::move(root).value();
    }();
    return sample;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    sample_template();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto doc = xml_utils::parse_xml_string(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!doc) return 0;
    check_payload(*doc);

    XmlElement sample_copy = sample_template();
    exercise(*doc, sample_copy);

    XmlElement doc_copy = *doc;
    exercise(sample_template(), doc_copy);
    // The fuzzed document against itself: copies of a document into its own clone.
    XmlElement self_copy = *doc;
    exercise(*doc, self_copy);
    return 0;
}
