#include "app/commands.h"

#include <exception>
#include <functional>
#include <future>
#include <new>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/concurrent.h"
#include "base/file.h"
#include "base/json_writer.h"
#include "engine/merge/copy.h"
#include "engine/merge/input_mask.h"
#include "engine/parser/payload.h"
#include "app/protocol.h"
#include "app/store.h"
#include "engine/validation.h"
#include "xml/xml_utils.h"

namespace commands {

namespace {

// ---- answers --------------------------------------------------------------------------------

// Where a command's answer goes. A command hands it the side it answers with once, under the lock,
// when its work is done, and the answer reads what it needs of the document there. It has two ends:
// the records the public functions return, and the page's JSON text.
class Answer {
public:
    // The side's payload: parse_xml, undo and redo.
    virtual void side(DocSide side, const store::ManagedDoc& doc) = 0;
    // The changed target's payload and the copy's result: copy_node and copy_slice_input_mask.
    virtual void copy(DocSide target, const store::ManagedDoc& doc, CopyResult result) = 0;

protected:
    ~Answer() = default;
};

// The page's view of a side as it stands, with fresh validation warnings.
DocPayload side_payload(DocSide side, const store::ManagedDoc& doc) {
    return parser::build_validated_payload(side, doc.path, doc.element, doc.dirty);
}

// The records, for the callers of the public functions.
struct Records final : Answer {
    DocPayload payload;
    CopyResult result;

    void side(DocSide side, const store::ManagedDoc& doc) override { payload = side_payload(side, doc); }
    void copy(DocSide target, const store::ManagedDoc& doc, CopyResult copied) override {
        payload = side_payload(target, doc);
        result = std::move(copied);
    }
};

// The page's reply: the JSON of the same records, written straight from the tree on a large
// document, so that the record never stands whole beside its text.
class PageText final : public Answer {
public:
    void side(DocSide side, const store::ManagedDoc& doc) override {
        JsonWriter w(json_);
        write_side(w, side, doc);
    }
    void copy(DocSide target, const store::ManagedDoc& doc, CopyResult result) override {
        JsonWriter w(json_);
        w.begin_object();
        w.key("target");
        write_side(w, target, doc);
        w.key("result");
        protocol::write_json(w, result);
        w.end_object();
    }
    // The text of a small record its command returned; written once the lock is released.
    template <class T>
    Result<void> record(const Result<T>& done) {
        if (!done) return done.error();
        json_ = protocol::to_json(*done);
        return {};
    }
    std::string take() && { return std::move(json_); }

private:
    void write_side(JsonWriter& w, DocSide side, const store::ManagedDoc& doc) {
        if (parser::PayloadRuns::worth_it(doc.element))
            protocol::write_payload(w, json_, parser::PayloadRuns(side, doc.path, doc.element, doc.dirty));
        else
            protocol::write_json(w, side_payload(side, doc));
    }

    std::string json_;
};

// ---- shared steps ---------------------------------------------------------------------------

// The document in a file; only a regular file is read, so a pipe or a device cannot hold up the load.
Result<XmlElement> read_document(const std::string& path) {
    std::string text = TRY(file::read_text_file(path, file::Accept::RegularFileOnly));
    auto root = xml_utils::parse_xml_string(text);
    if (!root) return AppError::xml_parse(std::move(root).error());
    return std::move(root).value();
}

// Looks both documents up, snapshots the target, works the change out against the target as it
// stands (`prepare`, which only reads it), makes it (`commit`) and commits the snapshot only when
// it succeeded; then answers with the target. On a large target the snapshot is written on a
// second thread meanwhile: both only read the target, and nothing changes until both are done.
// The snapshot's error comes first, as when it is taken first.
template <class Prepare, class Commit>
Result<void> copy_between(AppState& state, DocSide source_side, DocSide target_side, Answer& answer, Prepare&& prepare,
                          Commit&& commit) {
    return state.store_lock.with([&](StoreLock::Guard& guard) -> Result<void> {
        const store::ManagedDoc* source = TRY(guard->get(source_side));
        // The engine reads the source while it changes the target, so a copy within one side works from
        // a clone of the state before the command. Across sides the two trees are distinct and the clone
        // is skipped: on a large document it costs as much as a parse, most of the command's time.
        std::optional<XmlElement> clone;
        if (source_side == target_side) clone = source->element;
        const XmlElement& source_root = clone ? *clone : source->element;
        // Taken before write access, which forgets the text an undo or redo may have left known.
        const store::ManagedDoc* target_before = TRY(guard->get(target_side));
        std::future<Result<store::Snapshot>> writing;
        if (xml_utils::count_elements_up_to(target_before->element, concurrent::kLargeTreeElements) >=
            concurrent::kLargeTreeElements)
            writing = concurrent::start([target_before] { return target_before->take_snapshot(); });
        auto prepared = prepare(source_root, target_before->element);
        store::Snapshot snapshot = TRY(writing.valid() ? writing.get() : target_before->take_snapshot());
        auto ready = TRY(std::move(prepared));
        store::ManagedDoc* target = TRY(guard->get_mut(target_side));
        // Room for the snapshot first, so that committing it cannot fail once the tree has changed.
        target->history.undo_stack.reserve(target->history.undo_stack.size() + 1);
        CopyResult result;
        {
            // A failure part way through the engine's change would leave the tree half-changed.
            auto change = guard.change();
            result = TRY(commit(std::move(ready), target->element));
            target->commit_mutation(std::move(snapshot));
        }
        // The change is made and recorded: a failure from here on leaves a whole, undoable step.
        answer.copy(target_side, *target, std::move(result));
        return {};
    });
}

// ---- argument decoding ----------------------------------------------------------------------

// A missing or unreadable argument fails the reading with the shell's own text, naming the key
// and the command. That text has no variant of its own, so it travels as a Validation message.
AppError argument_error(std::string_view command, std::string_view key, std::string_view message) {
    std::string text = "Invalid argument `";
    text += key;
    text += "` for command `";
    text += command;
    text += "`: ";
    text += message;
    return AppError::validation(std::move(text));
}

// The rejection of a call whose arguments could not be read: the text as it stands, without the
// prefix of a display text, since the shell refused the call and the command never ran.
Rejection argument_rejection(const AppError& error) { return Rejection{error.payload()}; }

// A reader's failure text: the model's readers give a plain text, read_text a Validation error.
const std::string& message_of(const std::string& m) { return m; }
const std::string& message_of(const AppError& e) { return e.payload(); }

// Reads one argument with the reader; a missing key or a reader failure becomes the argument error.
template <class Reader>
auto read_arg(std::string_view command, const nlohmann::json& args, std::string_view key, Reader&& reader)
    -> Result<std::decay_t<decltype(std::move(reader(args)).value())>> {
    const nlohmann::json* value = nullptr;
    if (args.is_object()) {
        auto it = args.find(key);
        if (it != args.end()) value = &*it;
    }
    if (!value) return argument_error(command, key, "missing required argument");
    auto read = reader(*value);
    if (!read) return argument_error(command, key, message_of(read.error()));
    return std::move(read).value();
}

// A text argument; its failure is an AppError because a plain string cannot be both the value
// and the error of Expected.
Result<std::string> read_text(const nlohmann::json& v) {
    if (!v.is_string())
        return AppError::validation("invalid type: " + protocol::describe_json_value(v) + ", expected a string");
    return v.get<std::string>();
}

// The arguments of parse_xml and save_as, in their declared order.
struct SideAndPath {
    DocSide side;
    std::string path;
};
Result<SideAndPath> read_side_and_path(std::string_view command, const nlohmann::json& args,
                                       std::string_view path_key) {
    DocSide side = TRY(read_arg(command, args, "side", protocol::read_doc_side));
    std::string path = TRY(read_arg(command, args, path_key, read_text));
    return SideAndPath{side, std::move(path)};
}

// Reads a command's arguments, runs it and answers the page (below the entry).
DispatchOutcome run(AppState& state, std::string_view name, const nlohmann::json& args);

}  // namespace

// ---- entry ----------------------------------------------------------------------------------

namespace {

std::string out_of_memory_text(std::string_view name) {
    std::string text = "Out of memory in command `";
    text += name;
    text += "`: the memory available ran out before it finished";
    return text;
}

}  // namespace

DispatchOutcome dispatch(AppState& state, std::string_view name, const nlohmann::json& args) {
    // An exception is a bug; it still gets one answer. If it unwound through the store lock,
    // the lock's guard has marked it poisoned on the way out. A failed allocation is not a bug:
    // the lock stays clean unless it broke off a change (StoreLock::with).
    std::string what;
    try {
        return run(state, name, args);
    } catch (const std::bad_alloc&) {
        // The work's memory is freed by now; should even this text not fit, one that needs no memory.
        try {
            return Rejection{out_of_memory_text(name)};
        } catch (const std::bad_alloc&) {
            return Rejection{"Out of memory"};
        }
    } catch (const std::exception& e) {
        what = e.what();
    } catch (...) {
        what = "unknown exception";
    }
    std::string text = "Internal error in command `";
    text += name;
    text += "`: ";
    text += what;
    return Rejection{std::move(text)};
}

std::string not_found_text(std::string_view name) {
    std::string text = "Command ";
    text += name;
    text += " not found";
    return text;
}

// ---- the page's end -------------------------------------------------------------------------

namespace {

// The bodies of the commands that answer with a side, under "commands" below. Each takes the lock
// at most once and hands its answer over there; the public functions of the same names run them
// for the records.
Result<void> parse_xml(AppState& state, DocSide side, const std::string& file_path, Answer& answer);
Result<void> copy_node(AppState& state, const CopyOperation& operation, Answer& answer);
Result<void> copy_slice_input_mask(AppState& state, const InputMaskCopyOperation& operation, Answer& answer);
Result<void> history_impl(AppState& state, DocSide side, bool undo, Answer& answer);

// Runs a command on its arguments once all were read; otherwise the body does not run. The
// command answers into the page's text; a failed one is rejected with its error's display text.
template <class Args, class Command>
DispatchOutcome run_with(Result<Args> args, Command&& command) {
    if (!args) return argument_rejection(args.error());
    PageText page;
    const Result<void> done = command(*args, page);
    if (!done) return Rejection{done.error().display()};
    return Reply{std::move(page).take()};
}

DispatchOutcome run(AppState& state, std::string_view name, const nlohmann::json& args) {
    auto side = [&] { return read_arg(name, args, "side", protocol::read_doc_side); };
    if (name == "parse_xml")
        return run_with(read_side_and_path(name, args, "filePath"),
                        [&](const SideAndPath& a, PageText& page) { return parse_xml(state, a.side, a.path, page); });
    if (name == "copy_node")
        return run_with(read_arg(name, args, "operation", protocol::read_copy_operation),
                        [&](const CopyOperation& op, PageText& page) { return copy_node(state, op, page); });
    if (name == "copy_slice_input_mask")
        return run_with(
            read_arg(name, args, "operation", protocol::read_input_mask_copy_operation),
            [&](const InputMaskCopyOperation& op, PageText& page) { return copy_slice_input_mask(state, op, page); });
    if (name == "save_as")
        return run_with(read_side_and_path(name, args, "outputPath"), [&](const SideAndPath& a, PageText& page) {
            return page.record(save_as(state, a.side, a.path));
        });
    if (name == "validate_side")
        return run_with(side(), [&](DocSide s, PageText& page) { return page.record(validate_side(state, s)); });
    if (name == "undo")
        return run_with(side(), [&](DocSide s, PageText& page) { return history_impl(state, s, true, page); });
    if (name == "redo")
        return run_with(side(), [&](DocSide s, PageText& page) { return history_impl(state, s, false, page); });
    return NotHandled{};
}

}  // namespace

// ---- commands -------------------------------------------------------------------------------

namespace {

Result<void> parse_xml(AppState& state, DocSide side, const std::string& file_path, Answer& answer) {
    // Read and parse before taking the lock: a slow or bad file holds up nobody.
    XmlElement root = TRY(read_document(file_path));

    return state.store_lock.with([&](StoreLock::Guard& guard) -> Result<void> {
        // The answer is made from the new document before it goes in, so that a failure on the way
        // (memory, most likely, on a large one) leaves the side's previous document where it was.
        store::ManagedDoc doc;
        doc.path = file_path;
        doc.element = std::move(root);
        answer.side(side, doc);
        guard->insert_doc(side, std::move(doc.path), std::move(doc.element));
        return {};
    });
}

// The page's copy record as the engine's request. The engine implements one collision policy and
// knows no policy names; a request naming another is refused here, before any kind is judged.
Result<merge::CopyRequest> copy_request(const CopyOperation& operation) {
    if (operation.collision_policy != "autoRenameRemap")
        return AppError::validation("Only autoRenameRemap collision policy is supported in v1");
    return merge::CopyRequest{operation.source.kind, operation.source.unique_id, operation.source.parent_unique_id,
                              operation.target_screen_unique_id};
}

Result<void> copy_node(AppState& state, const CopyOperation& operation, Answer& answer) {
    return copy_between(
        state, operation.source.side, operation.target_side, answer,
        [&](const XmlElement& source, const XmlElement& target) -> Result<merge::PreparedCopy> {
            const merge::CopyRequest request = TRY(copy_request(operation));
            return merge::prepare_copy(source, target, request);
        },
        [](merge::PreparedCopy&& copy, XmlElement& target) -> Result<CopyResult> {
            return merge::commit_copy(std::move(copy), target);
        });
}

Result<void> copy_slice_input_mask(AppState& state, const InputMaskCopyOperation& operation, Answer& answer) {
    if (operation.source_side == operation.target_side)
        return AppError::validation("Input mask paste target must be on the opposite side.");
    // The paste changes the target slice in place: worked out and made in one step, after the snapshot.
    return copy_between(
        state, operation.source_side, operation.target_side, answer,
        [](const XmlElement& source, const XmlElement&) -> Result<const XmlElement*> { return &source; },
        [&](const XmlElement* source, XmlElement& target) {
            return merge::apply_slice_input_mask_copy(*source, target, operation.source_slice_unique_id,
                                                      operation.target_slice_unique_id, operation.allow_overwrite);
        });
}

Result<void> history_impl(AppState& state, DocSide side, bool undo, Answer& answer) {
    // The store's step changes nothing unless it succeeds; the answer after it reads a whole step.
    return state.store_lock.with([&](StoreLock::Guard& guard) -> Result<void> {
        TRY(undo ? guard->undo(side) : guard->redo(side));
        const store::ManagedDoc* doc = TRY(guard->get(side));
        answer.side(side, *doc);
        return {};
    });
}

}  // namespace

// The callers' end of the bodies above: their records.
Result<DocPayload> parse_xml(AppState& state, DocSide side, const std::string& file_path) {
    Records records;
    TRY(parse_xml(state, side, file_path, records));
    return std::move(records.payload);
}

Result<CopyResponse> copy_node(AppState& state, const CopyOperation& operation) {
    Records records;
    TRY(copy_node(state, operation, records));
    return CopyResponse{std::move(records.payload), std::move(records.result)};
}

Result<CopyResponse> copy_slice_input_mask(AppState& state, const InputMaskCopyOperation& operation) {
    Records records;
    TRY(copy_slice_input_mask(state, operation, records));
    return CopyResponse{std::move(records.payload), std::move(records.result)};
}

Result<SaveResult> save_as(AppState& state, DocSide side, const std::string& output_path) {
    return state.store_lock.with([&](StoreLock::Guard& guard) -> Result<SaveResult> {
        store::ManagedDoc* doc = TRY(guard->get_mut(side));
        // Written to the file a run at a time as the runs are made: the whole text never exists.
        TRY(file::write_atomically(output_path,
                                   [doc](const std::function<void(std::string_view)>& sink) -> Result<void> {
                                       auto written = xml_utils::write_xml_in_runs(doc->element, sink);
                                       if (!written) return AppError::xml_write(std::move(written).error());
                                       return {};
                                   }));
        // The reply before the flag: an export whose answer fails leaves the side marked unexported.
        SaveResult saved{side, output_path, false, validation::validate_doc(doc->element)};
        doc->dirty = false;
        return saved;
    });
}

Result<ValidateSideResult> validate_side(AppState& state, DocSide side) {
    return state.store_lock.with([&](StoreLock::Guard& guard) -> Result<ValidateSideResult> {
        const store::ManagedDoc* doc = TRY(guard->get(side));
        return ValidateSideResult{validation::validate_doc(doc->element)};
    });
}

Result<DocPayload> undo(AppState& state, DocSide side) { return history_impl(state, side, true); }
Result<DocPayload> redo(AppState& state, DocSide side) { return history_impl(state, side, false); }

Result<DocPayload> history_impl(AppState& state, DocSide side, bool undo) {
    Records records;
    TRY(history_impl(state, side, undo, records));
    return std::move(records.payload);
}

}  // namespace commands
