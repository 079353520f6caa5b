// The page's request records and the two enumerations read from arbitrary JSON: each read gives
// a record or one of the reader's texts, the object and array forms of a record agree, and the
// commands that take such arguments answer with a rejection, never an internal error.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "app/commands.h"
#include "fuzz_check.h"
#include "app/protocol.h"
#include "app/store.h"

namespace {

using Json = nlohmann::json;

// True only for failure texts that begin with one of the reader's fixed openings; any other text,
// such as an internal message, fails the check.
bool is_reader_text(const std::string& t) {
    for (std::string_view p :
         {"missing field `", "invalid length ", "invalid type: ", "unknown variant `", "invalid value: "})
        if (starts_with(t, p)) return true;
    return false;
}

template <class T>
void check_failure_text(const Expected<T, std::string>& r) {
    // A successful read passes unchecked here; only a failure's text is judged.
    if (!r) FUZZ_CHECK(is_reader_text(r.error()), "reader text: %s", r.error().c_str());
}

// An absent optional is written as JSON null in both forms.
Json opt(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

// Object form: each field under its key; array_of below gives the same fields by position, in this
// order.
Json object_of(const TreeNodeRef& r) {
    return {{"side", protocol::to_text(r.side)},
            {"kind", protocol::to_text(r.kind)},
            {"uniqueId", r.unique_id},
            {"parentUniqueId", opt(r.parent_unique_id)}};
}
Json array_of(const TreeNodeRef& r) {
    return Json::array({protocol::to_text(r.side), protocol::to_text(r.kind), r.unique_id, opt(r.parent_unique_id)});
}
Json object_of(const CopyOperation& r) {
    return {{"source", object_of(r.source)},
            {"targetSide", protocol::to_text(r.target_side)},
            {"targetScreenUniqueId", opt(r.target_screen_unique_id)},
            {"collisionPolicy", r.collision_policy}};
}
Json array_of(const CopyOperation& r) {
    return Json::array(
        {array_of(r.source), protocol::to_text(r.target_side), opt(r.target_screen_unique_id), r.collision_policy});
}
Json object_of(const InputMaskCopyOperation& r) {
    return {{"sourceSide", protocol::to_text(r.source_side)},
            {"sourceSliceUniqueId", r.source_slice_unique_id},
            {"targetSide", protocol::to_text(r.target_side)},
            {"targetSliceUniqueId", r.target_slice_unique_id},
            {"allowOverwrite", r.allow_overwrite}};
}
Json array_of(const InputMaskCopyOperation& r) {
    return Json::array({protocol::to_text(r.source_side), r.source_slice_unique_id, protocol::to_text(r.target_side),
                        r.target_slice_unique_id, r.allow_overwrite});
}

// Field-by-field comparison of everything the two forms carry, used to judge a reread record.
bool same(const TreeNodeRef& a, const TreeNodeRef& b) {
    return a.side == b.side && a.kind == b.kind && a.unique_id == b.unique_id &&
           a.parent_unique_id == b.parent_unique_id;
}
bool same(const CopyOperation& a, const CopyOperation& b) {
    return same(a.source, b.source) && a.target_side == b.target_side &&
           a.target_screen_unique_id == b.target_screen_unique_id && a.collision_policy == b.collision_policy;
}
bool same(const InputMaskCopyOperation& a, const InputMaskCopyOperation& b) {
    return a.source_side == b.source_side && a.source_slice_unique_id == b.source_slice_unique_id &&
           a.target_side == b.target_side && a.target_slice_unique_id == b.target_slice_unique_id &&
           a.allow_overwrite == b.allow_overwrite;
}

// A record that reads is read the same again from its own object and array forms.
template <class R, class Reader>
void check_record(const Json& v, Reader read) {
    // Reads the fuzzed value; a failure must carry a reader text and ends the check, while a
    // success is written back in both forms.
    auto r = read(v);
    check_failure_text(r);
    if (!r) return;
    for (const Json& form : {object_of(*r), array_of(*r)}) {
        auto again = read(form);
        // again.error() is evaluated only when the check fails, that is, when the reread has no
        // value.
        FUZZ_CHECK(again.has_value(), "own form does not read: %s (%s)", form.dump().c_str(), again.error().c_str());
        // Reached only after the reread succeeded, so dereferencing again is defined.
        FUZZ_CHECK(same(*r, *again), "own form reads differently: %s", form.dump().c_str());
    }
}

template <class E, class Reader>
void check_enum(const Json& v, Reader read) {
    auto r = read(v);
    check_failure_text(r);
    if (!r) return;
    // Round trip through the enumeration's own text: the text that to_text writes must read back
    // to the same value.
    auto again = read(Json(protocol::to_text(*r)));
    FUZZ_CHECK(again.has_value() && *again == *r, "enumeration text does not read back");
}

// With no document loaded, a command either refuses its argument or finds no document.
void check_dispatch(std::string_view command, const char* key, const Json& v) {
    // A fresh state holds no document, so every command must end in a Rejection.
    AppState state;
    Json args = Json::object();
    args[key] = v;
    auto outcome = commands::dispatch(state, command, args);
    const auto* rejection = std::get_if<commands::Rejection>(&outcome);
    // A Reply or NotHandled outcome fails here; %.*s prints the command because a string_view need
    // not end in a null.
    FUZZ_CHECK(rejection != nullptr, "%.*s answered without a document", static_cast<int>(command.size()),
               command.data());
    const std::string& t = rejection->text;
    // Accepted rejections are an unreadable argument, no document on the side, or the same-side
    // refusal, which copy_slice_input_mask gives before it looks up a document; an internal-error
    // or out-of-memory text fails.
    FUZZ_CHECK(starts_with(t, "Invalid argument `") || t == "Document not loaded for side" ||
                   t == "Validation failed: Input mask paste target must be on the opposite side.",
               "%.*s rejected with: %s", static_cast<int>(command.size()), command.data(), t.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Parsing without exceptions: text that is not JSON gives a discarded value, and the input is
    // skipped.
    Json v = Json::parse(data, data + size, nullptr, /*allow_exceptions=*/false);
    if (v.is_discarded()) return 0;

    // Each reader sees the same fuzzed value; which of them accept it is not assumed.
    check_enum<DocSide>(v, protocol::read_doc_side);
    check_enum<NodeKind>(v, protocol::read_node_kind);
    check_record<TreeNodeRef>(v, protocol::read_tree_node_ref);
    check_record<CopyOperation>(v, protocol::read_copy_operation);
    check_record<InputMaskCopyOperation>(v, protocol::read_input_mask_copy_operation);
    (void)protocol::describe_json_value(v);

    // The whole fuzzed value becomes the one argument under each command's key.
    check_dispatch("copy_node", "operation", v);
    check_dispatch("copy_slice_input_mask", "operation", v);
    check_dispatch("validate_side", "side", v);
    check_dispatch("undo", "side", v);
    check_dispatch("redo", "side", v);
    return 0;
}
