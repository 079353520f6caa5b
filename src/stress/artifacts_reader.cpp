// Strict reader of case.json: a SAX pass builds a small value tree that remembers where each value
// ended (for messages) and rejects repeated keys, then typed readers check every field. Trace items are
// read as soon as each one ends, so a bad trace is refused at its first bad item, and containers the
// typed readers never look into keep no children: the tree stays small beside the file's text.
#include <iterator>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "stress/artifacts.h"

namespace stress::artifacts {

namespace {

using json = nlohmann::json;

// Values nest only a few levels in a case file; the limit keeps hostile input from exhausting the stack.
constexpr size_t kMaxDepth = 128;

// One parsed JSON value as the typed readers see it; only the field matching type is set. The
// library reports integers written with a minus sign as signed and all others as unsigned, so a
// Negative node holds zero when the text was "-0".
struct Node {
    enum class Type : uint8_t { Null, Bool, Unsigned, Negative, Float, String, Array, Object };
    Type type = Type::Null;
    bool boolean = false;
    uint64_t unsigned_value = 0;
    int64_t negative_value = 0;
    double float_value = 0;
    // A string's value, or a float's text as written.
    std::string text;
    // Array items, or object member values beside their keys (a pair with Node inside Node
    // would need Node complete).
    std::vector<Node> items;
    // Keys of an object's members in text order, keys[i] naming items[i]; empty for arrays and for
    // containers whose members were dropped.
    std::vector<std::string> keys;
    // Offset of the value's last byte, for line and column in messages.
    size_t end = 0;
};

// Iterator over the text that tells the SAX handler how far the lexer has read.
class CountingIterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    // All copies share one counter, so whichever copy the parser advances updates the offset; p
    // and begin must point into the same text.
    CountingIterator(const char* p, const char* begin, size_t* consumed) : p_(p), begin_(begin), consumed_(consumed) {}
    reference operator*() const { return *p_; }
    // consumed becomes the number of bytes read so far: after reading both bytes of "{}" it is 2,
    // and the last byte read sits at offset 1.
    CountingIterator& operator++() {
        ++p_;
        *consumed_ = static_cast<size_t>(p_ - begin_);
        return *this;
    }
    CountingIterator operator++(int) {
        CountingIterator old = *this;
        ++*this;
        return old;
    }
    // Only the position is compared, so an iterator reaching the end pointer equals the end
    // iterator built over the same text.
    bool operator==(const CountingIterator& o) const { return p_ == o.p_; }
    bool operator!=(const CountingIterator& o) const { return p_ != o.p_; }

private:
    const char* p_;
    const char* begin_;
    size_t* consumed_;
};

std::string position_text(std::string_view text, size_t offset) {
    if (offset > text.size()) offset = text.size();
    size_t line = 1;
    size_t line_start = 0;
    for (size_t i = 0; i < offset; ++i) {
        if (text[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    return "line " + std::to_string(line) + " column " + std::to_string(offset - line_start + 1);
}

// A reader failure: the problem and where the value ended.
struct Problem {
    // The text already ends with its position, as built by Reader::at.
    std::string text;
};

// Typed reading of the value tree.
class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    template <class T>
    using R = Expected<T, Problem>;

    // Appends the node's end position, so a missing field is reported at its object's closing
    // brace and a bad value at its own last byte.
    Problem at(const Node& n, std::string problem) const { return {problem + " at " + position_text(text_, n.end)}; }

    // Names a value as type errors show it: strings are re-quoted by the JSON library so control
    // characters stay escaped, and floats appear as written, so "1.50" is not shown as 1.5.
    static std::string describe(const Node& n) {
        switch (n.type) {
        case Node::Type::Null: return "null";
        case Node::Type::Bool: return n.boolean ? "boolean `true`" : "boolean `false`";
        case Node::Type::Unsigned: return "integer `" + std::to_string(n.unsigned_value) + "`";
        case Node::Type::Negative: return "integer `" + std::to_string(n.negative_value) + "`";
        case Node::Type::Float: return "floating point `" + n.text + "`";
        case Node::Type::String: return "string " + json(n.text).dump();
        case Node::Type::Array: return "sequence";
        case Node::Type::Object: return "map";
        }
        return "value";
    }

    Problem invalid_type(const Node& n, std::string_view expected) const {
        return at(n, "invalid type: " + describe(n) + ", expected " + std::string(expected));
    }

    // The member's value; absent when the object lacks the key.
    static const Node* member(const Node& object, std::string_view key) {
        // A linear scan; the parse refuses repeated keys, so the first match is the only one. Keys
        // that no reader asks for are never looked at, so unknown fields are accepted.
        for (size_t i = 0; i < object.keys.size(); ++i)
            if (object.keys[i] == key) return &object.items[i];
        return nullptr;
    }

    // The object gives the position, since there is no member node to point at.
    R<const Node*> require(const Node& object, std::string_view key) const {
        const Node* v = member(object, key);
        if (!v) return at(object, "missing field `" + std::string(key) + "`");
        return v;
    }

    Expected<void, Problem> check_object(const Node& n, std::string_view expected) const {
        if (n.type != Node::Type::Object) return invalid_type(n, expected);
        return {};
    }

    // Only integers pass: 1.0 is a type error, -1 is a value error, and "-0" reads as 0.
    R<uint64_t> u64(const Node& object, std::string_view key) const {
        const Node* n = TRY(require(object, key));
        if (n->type == Node::Type::Unsigned) return n->unsigned_value;
        // "-0" arrives as a signed zero; nothing else below 0 fits.
        if (n->type == Node::Type::Negative) {
            if (n->negative_value == 0) return uint64_t{0};
            return at(*n, "invalid value: " + describe(*n) + ", expected u64");
        }
        return invalid_type(*n, "u64");
    }

    // Integers are widened to double, so an invalidRate written as 0 or 1 reads as 0.0 or 1.0.
    R<double> f64(const Node& object, std::string_view key) const {
        const Node* n = TRY(require(object, key));
        switch (n->type) {
        case Node::Type::Float: return n->float_value;
        case Node::Type::Unsigned: return static_cast<double>(n->unsigned_value);
        case Node::Type::Negative: return static_cast<double>(n->negative_value);
        default: return invalid_type(*n, "f64");
        }
    }

    R<std::string> text(const Node& object, std::string_view key) const {
        const Node* n = TRY(require(object, key));
        if (n->type != Node::Type::String) return invalid_type(*n, "a string");
        return n->text;
    }

    // Unlike the other readers, a missing key is not an error: a missing key and null both give an
    // empty optional, and any other non-string is refused.
    R<std::optional<std::string>> optional_text(const Node& object, std::string_view key) const {
        const Node* n = member(object, key);
        if (!n || n->type == Node::Type::Null) return std::optional<std::string>();
        if (n->type != Node::Type::String) return invalid_type(*n, "a string or null");
        return std::optional<std::string>(n->text);
    }

    R<bool> boolean(const Node& object, std::string_view key) const {
        const Node* n = TRY(require(object, key));
        if (n->type != Node::Type::Bool) return invalid_type(*n, "a boolean");
        return n->boolean;
    }

    R<config::StressProfile> profile(const Node& object, std::string_view key) const {
        const Node* n = TRY(require(object, key));
        if (n->type != Node::Type::String) return invalid_type(*n, "variant identifier");
        // Exact names only: the command line folds case, the case file does not.
        if (n->text == "fast") return config::StressProfile(config::StressProfile::Fast);
        if (n->text == "balanced") return config::StressProfile(config::StressProfile::Balanced);
        if (n->text == "deep") return config::StressProfile(config::StressProfile::Deep);
        return at(*n, "unknown variant `" + n->text + "`, expected one of `fast`, `balanced`, `deep`");
    }

    // Fields are read in record order and the first failure stops the read, so with both seed and
    // docs missing only seed is reported.
    R<config::StressConfigSnapshot> snapshot(const Node& n) const {
        TRY(check_object(n, "struct StressConfigSnapshot"));
        config::StressConfigSnapshot s;
        s.profile = TRY(profile(n, "profile"));
        s.seed = TRY(u64(n, "seed"));
        s.template_path = TRY(text(n, "templatePath"));
        s.docs = TRY(u64(n, "docs"));
        s.pairs = TRY(u64(n, "pairs"));
        s.ops_per_pair = TRY(u64(n, "opsPerPair"));
        s.invalid_rate = TRY(f64(n, "invalidRate"));
        s.out_dir = TRY(text(n, "outDir"));
        return s;
    }

    // The tag sits in the same object as the fields. The other variant's fields are never looked
    // at, so a copy object that also carries allow_overwrite still reads.
    R<StressOperation> operation(const Node& n) const {
        TRY(check_object(n, "internally tagged enum StressOperation"));
        const Node* kind = TRY(require(n, "kind"));
        if (kind->type != Node::Type::String) return invalid_type(*kind, "variant identifier");
        if (kind->text == "copy") {
            StressOperation::Copy c;
            c.source_kind = TRY(text(n, "source_kind"));
            c.source_unique_id = TRY(text(n, "source_unique_id"));
            c.source_parent_unique_id = TRY(optional_text(n, "source_parent_unique_id"));
            c.target_screen_unique_id = TRY(optional_text(n, "target_screen_unique_id"));
            return StressOperation(std::move(c));
        }
        if (kind->text == "inputMask") {
            StressOperation::InputMask m;
            m.source_slice_unique_id = TRY(text(n, "source_slice_unique_id"));
            m.target_slice_unique_id = TRY(text(n, "target_slice_unique_id"));
            m.allow_overwrite = TRY(boolean(n, "allow_overwrite"));
            return StressOperation(std::move(m));
        }
        return at(*kind, "unknown variant `" + kind->text + "`, expected `copy` or `inputMask`");
    }

    // The two variants without data are bare strings, and errorContains is a one-key object. "any"
    // gives Any and {"errorContains": "boom"} gives ErrorContains with text boom. {"success":
    // null} is refused as taking no value, and {} as length 0.
    R<ExpectedOutcome> expected(const Node& object, std::string_view key) const {
        const Node* n = TRY(require(object, key));
        const std::string variants = "expected one of `success`, `any`, `errorContains`";
        if (n->type == Node::Type::String) {
            if (n->text == "success") return ExpectedOutcome::success();
            if (n->text == "any") return ExpectedOutcome::any();
            if (n->text == "errorContains")
                return at(*n, "variant `errorContains` needs its text, as {\"errorContains\": \"...\"}");
            return at(*n, "unknown variant `" + n->text + "`, " + variants);
        }
        if (n->type == Node::Type::Object) {
            if (n->keys.size() != 1)
                return at(*n, "invalid length " + std::to_string(n->keys.size()) +
                                  ", expected an object with the single key `errorContains`");
            const std::string& k = n->keys.front();
            const Node& v = n->items.front();
            if (k == "success" || k == "any") return at(*n, "variant `" + k + "` takes no value");
            if (k != "errorContains") return at(*n, "unknown variant `" + k + "`, " + variants);
            if (v.type != Node::Type::String) return invalid_type(v, "a string");
            return ExpectedOutcome::error_contains(v.text);
        }
        return invalid_type(*n, "variant identifier");
    }

    // Called by TreeBuilder as each trace element closes, so positions in its errors point into
    // the full text.
    R<OperationTraceItem> trace_item(const Node& n) const {
        TRY(check_object(n, "struct OperationTraceItem"));
        OperationTraceItem item;
        item.index = TRY(u64(n, "index"));
        const Node* op = TRY(require(n, "operation"));
        item.operation = TRY(operation(*op));
        item.expected = TRY(expected(n, "expected"));
        item.outcome = TRY(text(n, "outcome"));
        return item;
    }

    // The trace's items were read while the text was parsed; `trace_items` holds them.
    R<FailureArtifact> artifact(const Node& n, std::vector<OperationTraceItem> trace_items) const {
        TRY(check_object(n, "struct FailureArtifact"));
        FailureArtifact a;
        a.seed = TRY(u64(n, "seed"));
        const Node* config = TRY(require(n, "config"));
        a.config = TRY(snapshot(*config));
        a.source_doc_index = TRY(u64(n, "sourceDocIndex"));
        a.target_doc_index = TRY(u64(n, "targetDocIndex"));
        a.failing_step_index = TRY(u64(n, "failingStepIndex"));
        a.failure_message = TRY(text(n, "failureMessage"));
        a.trace_hash = TRY(text(n, "traceHash"));
        const Node* trace = TRY(require(n, "operationTrace"));
        // The builder collects items only from this array. The check still refuses a trace written
        // as an object or a scalar, whose contents were never read as items.
        if (trace->type != Node::Type::Array) return invalid_type(*trace, "a sequence");
        a.operation_trace = std::move(trace_items);
        a.source_before_file = TRY(text(n, "sourceBeforeFile"));
        a.target_before_file = TRY(text(n, "targetBeforeFile"));
        a.target_after_file = TRY(optional_text(n, "targetAfterFile"));
        return a;
    }

private:
    std::string_view text_;
};

// What a container is to the typed readers. Only the records they read keep their members; any other
// container is kept as its type and position alone, which is all a type error needs.
enum class Role : uint8_t { Artifact, Config, Trace, Item, Operation, Expected, Opaque };

// The root object is the Artifact, its config object the Config and its operationTrace array the
// Trace. Each object in that array is an Item, whose operation and expected objects keep their
// members. Every other container, including all containers below an Opaque one, is Opaque.
Role role_of(const Role* parent, std::string_view key, Node::Type type) {
    const bool object = type == Node::Type::Object;
    if (!parent) return object ? Role::Artifact : Role::Opaque;
    switch (*parent) {
    case Role::Artifact:
        if (object && key == "config") return Role::Config;
        if (!object && key == "operationTrace") return Role::Trace;
        return Role::Opaque;
    case Role::Trace: return object ? Role::Item : Role::Opaque;
    case Role::Item:
        if (object && key == "operation") return Role::Operation;
        if (object && key == "expected") return Role::Expected;
        return Role::Opaque;
    default: return Role::Opaque;
    }
}

// Receives parse events in text order and keeps a stack of open containers; each finished value
// goes to its parent through attach. Any handler returning false stops the parse, with error_
// holding the message.
class TreeBuilder final : public nlohmann::json_sax<json> {
public:
    // consumed is the counter the CountingIterators write, so it must outlive the parse.
    TreeBuilder(std::string_view text, const size_t& consumed) : text_(text), consumed_(consumed), reader_(text) {}

    bool null() override { return scalar(Node{}); }
    bool boolean(bool v) override {
        Node n;
        n.type = Node::Type::Bool;
        n.boolean = v;
        return scalar(std::move(n));
    }
    // Only integers written with a minus sign arrive here; non-negative ones come through
    // number_unsigned.
    bool number_integer(number_integer_t v) override {
        Node n;
        n.type = Node::Type::Negative;
        n.negative_value = v;
        return scalar(std::move(n), true);
    }
    bool number_unsigned(number_unsigned_t v) override {
        Node n;
        n.type = Node::Type::Unsigned;
        n.unsigned_value = v;
        return scalar(std::move(n), true);
    }
    // s is the number's text as written, kept for messages.
    bool number_float(number_float_t v, const string_t& s) override {
        Node n;
        n.type = Node::Type::Float;
        n.float_value = v;
        n.text = s;
        return scalar(std::move(n), true);
    }
    bool string(string_t& v) override {
        Node n;
        n.type = Node::Type::String;
        n.text = std::move(v);
        return scalar(std::move(n));
    }
    bool binary(binary_t&) override { return fail("binary values are not JSON", last_byte()); }

    bool start_object(std::size_t) override { return open(Node::Type::Object); }
    // Every object, Opaque ones included, records its keys, so a repeated key is refused anywhere
    // in the file.
    bool key(string_t& k) override {
        Frame& f = stack_.back();
        if (!f.keys.insert(k).second) return fail("duplicate field `" + k + "`", last_byte());
        f.pending_key = std::move(k);
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(Node::Type::Array); }
    bool end_array() override { return close(); }

    // position counts the bytes the lexer has read, so position - 1 is the offset of the byte it
    // stopped on.
    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) override {
        // what() reads "[json.exception.parse_error.101] parse error at line 1, column 5: {problem}";
        // keep the problem and give the position in this reader's own form.
        const std::string what = ex.what();
        const size_t colon = what.find(": ");
        return fail(colon == std::string::npos ? what : what.substr(colon + 2), position == 0 ? 0 : position - 1);
    }

    bool failed() const { return !error_.empty(); }
    const std::string& error() const { return error_; }
    Node take_root() { return std::move(root_); }
    std::vector<OperationTraceItem> take_trace_items() { return std::move(trace_items_); }

private:
    // keys sees every key so repeats are caught even when node keeps no members. pending_key holds
    // the latest key until its value is attached, and it also picks the role of a container opened
    // under it.
    struct Frame {
        Node node;
        Role role = Role::Opaque;
        std::unordered_set<std::string> keys;
        std::string pending_key;
    };

    // Offset of the last byte the lexer has read, or 0 before any byte.
    size_t last_byte() const { return consumed_ == 0 ? 0 : consumed_ - 1; }

    bool fail(std::string problem, size_t offset) {
        error_ = std::move(problem) + " at " + position_text(text_, offset);
        return false;
    }

    // With no open container the value is the root. An Opaque parent drops the value, and a Trace
    // parent turns it into an OperationTraceItem at once and keeps only that. Any other parent
    // keeps it, and an object pairs it with pending_key so keys and items stay the same length.
    bool attach(Node n) {
        if (stack_.empty()) {
            root_ = std::move(n);
            return true;
        }
        Frame& f = stack_.back();
        if (f.role == Role::Opaque) return true;
        if (f.role == Role::Trace) {
            auto item = reader_.trace_item(n);
            if (!item) {
                error_ = std::move(item.error().text);
                return false;
            }
            trace_items_.push_back(std::move(item).value());
            return true;
        }
        if (f.node.type == Node::Type::Object) f.node.keys.push_back(std::move(f.pending_key));
        f.node.items.push_back(std::move(n));
        return true;
    }

    bool scalar(Node n, bool is_number = false) {
        size_t end = last_byte();
        // The lexer reads one byte past a number to see where it ends.
        if (is_number && consumed_ > 0 && consumed_ <= text_.size()) {
            const char c = text_[consumed_ - 1];
            const bool number_char = (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-';
            if (!number_char && end > 0) --end;
        }
        n.end = end;
        return attach(std::move(n));
    }

    bool open(Node::Type type) {
        // The depth counts open containers: with 128 already open, the 129th is refused before it
        // is pushed.
        if (stack_.size() >= kMaxDepth)
            return fail("nesting deeper than " + std::to_string(kMaxDepth) + " levels", last_byte());
        Frame f;
        f.node.type = type;
        if (stack_.empty()) {
            f.role = role_of(nullptr, {}, type);
        } else {
            const Frame& parent = stack_.back();
            f.role = role_of(&parent.role, parent.pending_key, type);
        }
        stack_.push_back(std::move(f));
        return true;
    }

    bool close() {
        Node n = std::move(stack_.back().node);
        stack_.pop_back();
        // The end is the closing bracket, the last byte read when the end event arrives.
        n.end = last_byte();
        return attach(std::move(n));
    }

    std::string_view text_;
    const size_t& consumed_;
    const Reader reader_;
    std::vector<Frame> stack_;
    Node root_;
    std::vector<OperationTraceItem> trace_items_;
    std::string error_;
};

}  // namespace

Expected<FailureArtifact, std::string> read_case_json(std::string_view text) {
    size_t consumed = 0;
    TreeBuilder builder(text, consumed);
    CountingIterator first(text.data(), text.data(), &consumed);
    CountingIterator last(text.data() + text.size(), text.data(), &consumed);
    bool ok = false;
    try {
        // strict makes any content after the single top-level value an error.
        ok = json::sax_parse(first, last, &builder, json::input_format_t::json, /*strict=*/true);
    } catch (const json::exception& e) {
        return std::string(e.what());
    }
    // A handler failure returns the handler's own message; a false result without one has only the
    // generic text.
    if (!ok || builder.failed()) {
        if (builder.failed()) return builder.error();
        return std::string("invalid JSON");
    }
    const Node root = builder.take_root();
    // The trace items are passed in separately because the tree kept none of them.
    auto artifact = Reader(text).artifact(root, builder.take_trace_items());
    if (!artifact) return std::move(artifact.error().text);
    return std::move(artifact).value();
}

}  // namespace stress::artifacts
