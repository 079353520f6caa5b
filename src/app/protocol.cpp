/*
 * Turns protocol records into JSON text and reads command arguments back from parsed JSON. On the
 * writing side, the `write_json` overloads nest into one another through a `JsonWriter`, and the
 * `to_json` wrappers give whole texts. A `DocPayload` is written in one of two ways: as a whole
 * record with a size reservation, or from `parser::PayloadRuns` one run at a time. Both ways share
 * the same key layout through `write_payload_around`. On the reading side, every failure comes
 * back as message text: enums take a name or a single-key map, and records take an object by key
 * or an array by position.
 */
#include "app/protocol.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include <nlohmann/json.hpp>

#include "base/concurrent.h"
#include "base/json_writer.h"

namespace protocol {

// ---- enumerations -------------------------------------------------------------------

namespace {

// `read_doc_side` looks names up here; `to_text(DocSide)` does not use this table, so both must
// change together.
constexpr std::array<std::pair<std::string_view, DocSide>, 2> kSides{{
    {"left", DocSide::Left},
    {"right", DocSide::Right},
}};

// Shared by `to_text(NodeKind)` and `read_node_kind`, so each name is written and read with the
// same spelling.
constexpr std::array<std::pair<std::string_view, NodeKind>, 5> kKinds{{
    {"screen", NodeKind::Screen},
    {"slice", NodeKind::Slice},
    {"mask", NodeKind::Mask},
    {"dmxScreen", NodeKind::DmxScreen},
    {"dmxSlice", NodeKind::DmxSlice},
}};

}  // namespace

// Any value other than `Left` is written as "right".
std::string_view to_text(DocSide side) { return side == DocSide::Left ? "left" : "right"; }

std::string_view to_text(NodeKind kind) {
    for (const auto& [text, k] : kKinds)
        if (k == kind) return text;
    // Reached only by a kind missing from `kKinds`, which is then written as "screen".
    return "screen";
}

// ---- writing ------------------------------------------------------------------------

namespace {

// The public overloads and the part writers below form one overload set.
using protocol::write_json;

// Keys are written in the map's own iteration order.
void write_map(JsonWriter& w, const TextMap& map) {
    w.begin_object();
    for (const auto& [k, v] : map) w.key(k).value(v);
    w.end_object();
}

void write_strings(JsonWriter& w, const std::vector<std::string>& list) {
    w.begin_array();
    for (const auto& s : list) w.value(s);
    w.end_array();
}

void write_json(JsonWriter& w, const KelvaraVersion& v) {
    w.begin_object();
    w.key("major").value(v.major);
    w.key("minor").value(v.minor);
    w.key("micro").value(v.micro);
    w.key("revision").value(v.revision);
    w.end_object();
}

void write_json(JsonWriter& w, const Counts& v) {
    w.begin_object();
    w.key("screens").value(v.screens);
    w.key("slices").value(v.slices);
    w.key("masks").value(v.masks);
    w.key("dmxScreens").value(v.dmx_screens);
    w.key("dmxSlices").value(v.dmx_slices);
    w.end_object();
}

void write_json(JsonWriter& w, const XmlDocSummary& v) {
    w.begin_object();
    w.key("side").value(to_text(v.side));
    w.key("filePath").value(v.file_path);
    w.key("kelvaraVersion");
    write_json(w, v.kelvara_version);
    w.key("counts");
    write_json(w, v.counts);
    w.end_object();
}

void write_json(JsonWriter& w, const PreviewBounds& v) {
    w.begin_object();
    w.key("minX").value(v.min_x);
    w.key("minY").value(v.min_y);
    w.key("maxX").value(v.max_x);
    w.key("maxY").value(v.max_y);
    w.key("width").value(v.width);
    w.key("height").value(v.height);
    w.end_object();
}

void write_json(JsonWriter& w, const PreviewPolygon& v) {
    w.begin_object();
    w.key("points").begin_array();
    // A large preview is mostly points: each goes out in one piece instead of six.
    for (const auto& p : v.points) {
        // Two numbers of at most `kMaxNumber` characters each, plus eleven fixed characters (two
        // five-character key prefixes and the closing brace), fit within the sixteen spare bytes.
        char buf[2 * JsonWriter::kMaxNumber + 16];
        char* at = buf;
        at = std::copy_n("{\"x\":", 5, at);
        at = JsonWriter::write_double(at, p.x);
        at = std::copy_n(",\"y\":", 5, at);
        at = JsonWriter::write_double(at, p.y);
        *at++ = '}';
        // The whole point object goes in as one raw piece, so the literal text above must stay
        // valid JSON on its own.
        w.raw(std::string_view(buf, static_cast<size_t>(at - buf)));
    }
    w.end_array();
    w.end_object();
}

// An absent polygon is written as JSON null, so the key is always present.
void write_json(JsonWriter& w, const std::optional<PreviewPolygon>& v) {
    if (v)
        write_json(w, *v);
    else
        w.null();
}

void write_json(JsonWriter& w, const PreviewLayer& v) {
    w.begin_object();
    w.key("shapeId").value(v.shape_id);
    w.key("kind").value(to_text(v.kind));
    w.key("uniqueId").value(v.unique_id);
    w.key("parentScreenUniqueId").value(v.parent_screen_unique_id);
    w.key("name").value(v.name);
    w.key("enabled").value(v.enabled);
    w.key("inputPolygon");
    write_json(w, v.input_polygon);
    w.key("outputPolygon");
    write_json(w, v.output_polygon);
    w.key("maskPolygons").begin_array();
    for (const auto& p : v.mask_polygons) write_json(w, p);
    w.end_array();
    w.end_object();
}

void write_json(JsonWriter& w, const PreviewScreen& v) {
    w.begin_object();
    w.key("uniqueId").value(v.unique_id);
    w.key("name").value(v.name);
    w.key("bounds");
    write_json(w, v.bounds);
    w.key("layers").begin_array();
    for (const auto& l : v.layers) write_json(w, l);
    w.end_array();
    w.end_object();
}

void write_json(JsonWriter& w, const Remap& v) {
    w.begin_object();
    w.key("oldToNewUniqueId");
    write_map(w, v.old_to_new_unique_id);
    w.key("oldToNewIdHash");
    write_map(w, v.old_to_new_id_hash);
    w.end_object();
}

// Builds a fresh string holding just the one value, with no size reservation.
template <class T>
std::string to_text_of(const T& v) {
    std::string out;
    JsonWriter w(out);
    write_json(w, v);
    return out;
}

}  // namespace

void write_json(JsonWriter& w, const TreeNode& v) {
    w.begin_object();
    w.key("kind").value(to_text(v.kind));
    w.key("name").value(v.name);
    w.key("uniqueId").value(v.unique_id);
    w.key("parentUniqueId").value(v.parent_unique_id);
    w.key("enabled").value(v.enabled);
    w.key("geometrySignature").value(v.geometry_signature);
    w.key("outputSummary").value(v.output_summary);
    w.key("details");
    write_map(w, v.details);
    w.key("children").begin_array();
    for (const auto& c : v.children) write_json(w, c);
    w.end_array();
    w.end_object();
}

void write_json(JsonWriter& w, const CopyResult& v) {
    w.begin_object();
    w.key("applied").value(v.applied);
    w.key("warnings");
    write_strings(w, v.warnings);
    w.key("remap");
    write_json(w, v.remap);
    w.end_object();
}

void write_json(JsonWriter& w, const CopyResponse& v) {
    w.begin_object();
    w.key("target");
    write_json(w, v.target);
    w.key("result");
    write_json(w, v.result);
    w.end_object();
}

void write_json(JsonWriter& w, const SaveResult& v) {
    w.begin_object();
    w.key("side").value(to_text(v.side));
    w.key("path").value(v.path);
    w.key("dirty").value(v.dirty);
    w.key("warnings");
    write_strings(w, v.warnings);
    w.end_object();
}

void write_json(JsonWriter& w, const ValidateSideResult& v) {
    w.begin_object();
    w.key("warnings");
    write_strings(w, v.warnings);
    w.end_object();
}

namespace {

// A generous guess of a payload's text size. Payloads run to tens of megabytes, and regrowing
// the text copies it and touches fresh pages again; one reservation avoids most of that.
size_t estimated_size(const DocPayload& v) {
    // Worked example: 2 warnings (1152), one tree node with 3 details and no children (+448), and
    // one screen (+256) with one layer (+384) whose input polygon has 4 points (+128) gives 2368
    // bytes.
    size_t n = 1024 + 64 * v.warnings.size();
    // The lambda takes itself as `self` so it can recurse into children, since a lambda cannot
    // name itself.
    auto node = [&](const TreeNode& t, auto& self) -> void {
        n += 256 + 64 * t.details.size();
        for (const auto& c : t.children) self(c, self);
    };
    for (const auto& t : v.tree) node(t, node);
    for (const auto& s : v.preview.screens) {
        n += 256;
        for (const auto& l : s.layers) {
            n += 384;
            if (l.input_polygon) n += 32 * l.input_polygon->points.size();
            if (l.output_polygon) n += 32 * l.output_polygon->points.size();
            for (const auto& m : l.mask_polygons) n += 16 + 32 * m.points.size();
        }
    }
    return n;
}

// The payload's JSON around its three long parts, which the callers write: one layout for the
// record and for a payload written a run at a time.
template <class Tree, class Screens, class Warnings>
void write_payload_around(JsonWriter& w, const DocPayload& head, Tree&& tree, Screens&& screens, Warnings&& warnings) {
    // The keys come out in this order for both payload paths; the three callbacks run between an
    // opened and a closed array, so they must write array elements only.
    w.begin_object();
    w.key("side").value(to_text(head.side));
    w.key("filePath").value(head.file_path);
    w.key("summary");
    write_json(w, head.summary);
    w.key("tree").begin_array();
    tree();
    w.end_array();
    w.key("preview").begin_object();
    w.key("compositionBounds");
    write_json(w, head.preview.composition_bounds);
    w.key("screens").begin_array();
    screens();
    w.end_array();
    w.end_object();
    w.key("warnings").begin_array();
    warnings();
    w.end_array();
    w.key("dirty").value(head.dirty);
    w.end_object();
}

// The JSON values of the items, comma-separated.
template <class Item>
std::string joined(const std::vector<Item>& items) {
    // No enclosing array is opened, so the text is a bare run of values meant to be spliced into
    // an array that the caller has already begun.
    std::string text;
    JsonWriter w(text);
    for (const auto& item : items) write_json(w, item);
    return text;
}

}  // namespace

// Writes the same preview layout that `write_payload_around` produces inline for a `DocPayload`.
void write_json(JsonWriter& w, const PreviewDoc& v) {
    w.begin_object();
    w.key("compositionBounds");
    write_json(w, v.composition_bounds);
    w.key("screens").begin_array();
    for (const auto& s : v.screens) write_json(w, s);
    w.end_array();
    w.end_object();
}

void write_json(JsonWriter& w, const DocPayload& v) {
    write_payload_around(
        w, v,
        [&] {
            for (const auto& n : v.tree) write_json(w, n);
        },
        [&] {
            for (const auto& s : v.preview.screens) write_json(w, s);
        },
        [&] {
            for (const auto& text : v.warnings) w.value(text);
        });
}

// Writes a payload whose tree and screens come from separately read runs: the tree pass and the
// screens pass each read every run by index.
void write_payload(JsonWriter& w, std::string& out, const parser::PayloadRuns& runs) {
    // The runs' texts are made side by side, a few ahead, and go into the reply in order as they
    // come: one run's records and a few runs' texts exist at a time beside the reply.
    const size_t n = runs.size();
    auto append = [&](std::string text) {
        // Grows only when the next text would not fit. Example: capacity 1000, size 900, a first
        // text of 500 and 10 runs gives max(2000, 900 + 15000 + 1048576), which is 1064476 bytes.
        if (out.capacity() - out.size() <= text.size()) {
            // The first run tells the reply's size, roughly; room left untouched costs no memory.
            out.reserve(std::max(2 * out.capacity(), out.size() + 3 * n * text.size() + (size_t(1) << 20)));
        }
        // An empty run adds nothing, so no raw write happens for it.
        if (!text.empty()) w.raw(text);
        return true;
    };
    // One slot per run, indexed by `k`, so each worker fills only its own vector while runs are
    // processed side by side.
    std::vector<std::vector<std::string>> warnings(n);
    write_payload_around(
        w, runs.head,
        [&] {
            concurrent::in_order(
                n,
                [&runs](size_t k) {
                    std::vector<TreeNode> nodes;
                    // The nodes live only inside this call and are dropped once joined into text,
                    // which keeps memory use to the run at hand.
                    runs.read_nodes(k, nodes);
                    return joined(nodes);
                },
                append);
        },
        [&] {
            concurrent::in_order(
                n,
                [&runs, &warnings](size_t k) {
                    std::vector<PreviewScreen> screens;
                    runs.read_screens(k, screens, warnings[k]);
                    return joined(screens);
                },
                append);
        },
        [&] {
            // The head's warnings come first, then each run's warnings in run order, whatever
            // order the workers finished in.
            for (const auto& text : runs.head.warnings) w.value(text);
            for (const auto& run : warnings)
                for (const auto& text : run) w.value(text);
        });
}

std::string to_json(const DocPayload& v) {
    std::string out;
    // Reserving the estimate up front lets a large payload usually be written without regrowing
    // the string.
    out.reserve(estimated_size(v));
    JsonWriter w(out);
    write_json(w, v);
    return out;
}

// These small results are written without a size reservation.
std::string to_json(const CopyResponse& v) { return to_text_of(v); }

std::string to_json(const CopyResult& v) { return to_text_of(v); }
std::string to_json(const SaveResult& v) { return to_text_of(v); }
std::string to_json(const ValidateSideResult& v) { return to_text_of(v); }
std::string to_json(const TreeNode& v) { return to_text_of(v); }
std::string to_json(const PreviewDoc& v) { return to_text_of(v); }
// Enums become quoted JSON strings using the same names that the readers accept.
std::string to_json(DocSide v) { return to_json_string(to_text(v)); }
std::string to_json(NodeKind v) { return to_json_string(to_text(v)); }

std::string to_json_string(std::string_view text) {
    std::string out;
    // The two extra bytes cover the quotes; escaped characters can still make the text grow past
    // this.
    out.reserve(text.size() + 2);
    JsonWriter::append_string(out, text);
    return out;
}

// ---- reading ------------------------------------------------------------------------

using Json = nlohmann::json;
template <class T>
using Read = Expected<T, std::string>;

// Builds the value phrase used in the `invalid type:` messages. Null, and a discarded value, both
// read as "unit value".
std::string describe_json_value(const Json& v) {
    switch (v.type()) {
    case Json::value_t::null: return "unit value";
    case Json::value_t::boolean: return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::number_integer: return "integer `" + std::to_string(v.get<int64_t>()) + "`";
    case Json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<uint64_t>()) + "`";
    case Json::value_t::number_float: {
        double d = v.get<double>();
        char buf[40];
        // `to_chars` gives the shortest text that reads back to the same double, and forty bytes
        // hold any such text.
        auto r = std::to_chars(buf, buf + sizeof buf, d);
        std::string text(buf, r.ptr);
        // Keep a whole float apart from an integer: 2.0 reads "2.0", not "2".
        if (std::isfinite(d) && text.find_first_of(".e") == std::string::npos) text += ".0";
        return "floating point `" + text + "`";
    }
    case Json::value_t::string: return "string \"" + v.get_ref<const std::string&>() + "\"";
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    case Json::value_t::binary: return "byte array";
    case Json::value_t::discarded: break;
    }
    return "unit value";
}

namespace {

// Example: the integer 5 where a string is needed gives "invalid type: integer `5`, expected a
// string".
std::string invalid_type(const Json& v, std::string_view expected) {
    std::string text = "invalid type: " + describe_json_value(v) + ", expected ";
    text += expected;
    return text;
}

// A string naming one variant, or an object whose single key names it with a null value.
template <class E, size_t N>
Read<E> read_variant(const Json& v, const std::array<std::pair<std::string_view, E>, N>& variants,
                     std::string_view expected_list) {
    // These pointers point into `v`, which outlives the call, so no text is copied before the
    // lookup.
    const std::string* text = nullptr;
    const Json* content = nullptr;
    if (v.is_string()) {
        text = &v.get_ref<const std::string&>();
    } else if (v.is_object()) {
        // Both an empty map and a map with two keys are rejected here, before any name is looked
        // at.
        if (v.size() != 1) return std::string("invalid value: map, expected map with a single key");
        text = &v.begin().key();
        content = &v.begin().value();
    } else {
        return invalid_type(v, "string or map");
    }
    for (const auto& [name, e] : variants) {
        if (name != *text) continue;
        // The map form needs a null value: {"left": 1} fails with "invalid type: integer `1`,
        // expected unit variant".
        if (content && !content->is_null()) return invalid_type(*content, "unit variant");
        return e;
    }
    // Names are compared exactly, so "Left" does not match "left".
    return "unknown variant `" + *text + "`, expected " + std::string(expected_list);
}

// Field readers store into the record and give back the failure text, if any.
using Fault = std::optional<std::string>;

// On failure `out` is left untouched; the caller stops at the first fault anyway.
Fault read_string(const Json& v, std::string& out) {
    if (!v.is_string()) return invalid_type(v, "a string");
    out = v.get_ref<const std::string&>();
    return std::nullopt;
}

Fault read_optional_string(const Json& v, std::optional<std::string>& out) {
    // Null clears the field instead of failing, which is how optional ids are sent as absent.
    if (v.is_null()) {
        out.reset();
        return std::nullopt;
    }
    if (!v.is_string()) return invalid_type(v, "a string");
    out = v.get_ref<const std::string&>();
    return std::nullopt;
}

Fault read_bool(const Json& v, bool& out) {
    if (!v.is_boolean()) return invalid_type(v, "a boolean");
    out = v.get<bool>();
    return std::nullopt;
}

// Turns a `Read` result into the `Fault` form, moving out either the value or the error text.
template <class T>
Fault store(Read<T>&& r, T& field) {
    if (!r) return std::move(r).error();
    field = std::move(r).value();
    return std::nullopt;
}

// Captureless lambdas in the field tables convert to the plain function pointer `read`.
template <class R>
struct Field {
    const char* key;
    bool required;
    Fault (*read)(const Json&, R&);
};

// Objects by key, arrays by position, both in the record's declared field order.
template <class R, size_t N>
Read<R> read_record(const Json& v, std::string_view name, const std::array<Field<R>, N>& fields) {
    // The record starts default-constructed, so optional keys that are missing keep their
    // defaults.
    R record;
    if (v.is_object()) {
        for (const auto& f : fields) {
            // Unknown keys are ignored, and missing keys are checked only after every present one
            // has been read.
            auto it = v.find(f.key);
            if (it == v.end()) continue;
            // The first faulty field in table order ends the read, whatever the key order in the
            // JSON.
            if (auto err = f.read(*it, record)) return std::move(*err);
        }
        // Faults of present values are told before missing keys.
        for (const auto& f : fields)
            if (f.required && !v.contains(f.key)) return "missing field `" + std::string(f.key) + "`";
        return record;
    }
    if (v.is_array()) {
        // In the array form every position is needed, the optional fields included. Example:
        // ["left","screen"] for a `TreeNodeRef` reads both, then fails with "invalid length 2,
        // expected struct TreeNodeRef with 4 elements".
        for (size_t i = 0; i < N; ++i) {
            if (i >= v.size())
                return "invalid length " + std::to_string(v.size()) + ", expected struct " + std::string(name) +
                       " with " + std::to_string(N) + " elements";
            if (auto err = fields[i].read(v[i], record)) return std::move(*err);
        }
        // An overlong array is rejected only after all N fields have read without fault.
        if (v.size() > N) return "invalid length " + std::to_string(v.size()) + ", expected fewer elements in array";
        return record;
    }
    // Any value that is neither an object nor an array is named in the message along with the
    // expected struct.
    return invalid_type(v, "struct " + std::string(name));
}

// The table order sets both the array positions and which fault is reported first, so reordering
// it changes which inputs are accepted.
const std::array<Field<TreeNodeRef>, 4> kTreeNodeRefFields{{
    {"side", true, [](const Json& j, TreeNodeRef& r) { return store(read_doc_side(j), r.side); }},
    {"kind", true, [](const Json& j, TreeNodeRef& r) { return store(read_node_kind(j), r.kind); }},
    {"uniqueId", true, [](const Json& j, TreeNodeRef& r) { return read_string(j, r.unique_id); }},
    {"parentUniqueId", false,
     [](const Json& j, TreeNodeRef& r) { return read_optional_string(j, r.parent_unique_id); }},
}};

// `source` is read as a whole nested `TreeNodeRef`, in object or array form; its faults come back
// unchanged, without the outer field's name.
const std::array<Field<CopyOperation>, 4> kCopyOperationFields{{
    {"source", true, [](const Json& j, CopyOperation& r) { return store(read_tree_node_ref(j), r.source); }},
    {"targetSide", true, [](const Json& j, CopyOperation& r) { return store(read_doc_side(j), r.target_side); }},
    {"targetScreenUniqueId", false,
     [](const Json& j, CopyOperation& r) { return read_optional_string(j, r.target_screen_unique_id); }},
    {"collisionPolicy", true, [](const Json& j, CopyOperation& r) { return read_string(j, r.collision_policy); }},
}};

// All five fields are required, so an absent `allowOverwrite` fails instead of defaulting.
const std::array<Field<InputMaskCopyOperation>, 5> kInputMaskCopyOperationFields{{
    {"sourceSide", true,
     [](const Json& j, InputMaskCopyOperation& r) { return store(read_doc_side(j), r.source_side); }},
    {"sourceSliceUniqueId", true,
     [](const Json& j, InputMaskCopyOperation& r) { return read_string(j, r.source_slice_unique_id); }},
    {"targetSide", true,
     [](const Json& j, InputMaskCopyOperation& r) { return store(read_doc_side(j), r.target_side); }},
    {"targetSliceUniqueId", true,
     [](const Json& j, InputMaskCopyOperation& r) { return read_string(j, r.target_slice_unique_id); }},
    {"allowOverwrite", true, [](const Json& j, InputMaskCopyOperation& r) { return read_bool(j, r.allow_overwrite); }},
}};

}  // namespace

// Accepts "left", "right", or a single-key map such as {"right": null}.
Read<DocSide> read_doc_side(const Json& v) { return read_variant(v, kSides, "`left` or `right`"); }

Read<NodeKind> read_node_kind(const Json& v) {
    return read_variant(v, kKinds, "one of `screen`, `slice`, `mask`, `dmxScreen`, `dmxSlice`");
}

Read<TreeNodeRef> read_tree_node_ref(const Json& v) { return read_record(v, "TreeNodeRef", kTreeNodeRefFields); }

Read<CopyOperation> read_copy_operation(const Json& v) { return read_record(v, "CopyOperation", kCopyOperationFields); }

Read<InputMaskCopyOperation> read_input_mask_copy_operation(const Json& v) {
    return read_record(v, "InputMaskCopyOperation", kInputMaskCopyOperationFields);
}

}  // namespace protocol
