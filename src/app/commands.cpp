#include "app/commands.h"

#include <atomic>
#include <cerrno>
#include <exception>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "engine/merge/copy.h"
#include "engine/merge/input_mask.h"
#include "engine/parser/reader.h"
#include "app/store.h"
#include "engine/validation.h"
#include "xml/xml_utils.h"

namespace commands {

namespace {

// ---- shared steps ---------------------------------------------------------------------------

Result<std::string> write_snapshot(const XmlElement& root) {
    auto text = xml_utils::write_xml_string(root);
    if (!text) return AppError::xml_write(std::move(text).error());
    return std::move(text).value();
}

// The page's view of a side as it stands, with fresh validation warnings.
DocPayload side_payload(DocSide side, const store::ManagedDoc& doc) {
    return parser::build_payload(side, doc.path, doc.element, doc.dirty, validation::validate_doc(doc.element));
}

// Looks both documents up, snapshots the target, runs the engine's change on the target and
// commits the snapshot only when it succeeded.
template <class Apply>
Result<CopyResponse> copy_between(AppState& state, DocSide source_side, DocSide target_side, Apply&& apply) {
    auto guard = TRY(state.store_lock.lock());
    const store::ManagedDoc* source = TRY(guard->get(source_side));
    // The engine reads the source while it changes the target, so a copy within one side works from
    // a clone of the state before the command. Across sides the two trees are distinct and the clone
    // is skipped: on a large document it costs as much as a parse, most of the command's time.
    std::optional<XmlElement> clone;
    if (source_side == target_side) clone = source->element;
    const XmlElement& source_root = clone ? *clone : source->element;
    store::ManagedDoc* target = TRY(guard->get_mut(target_side));
    std::string snapshot = TRY(write_snapshot(target->element));
    CopyResult result = TRY(apply(source_root, target->element));
    target->commit_mutation(std::move(snapshot));
    return CopyResponse{side_payload(target_side, *target), std::move(result)};
}

// ---- atomic file replacement ----------------------------------------------------------------

IoError last_io_error() { return error::io_error_from_errno(errno); }

// "dir/" of a path (empty for a bare name), and the name after it.
std::string dir_of(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}
std::string base_of(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Follows symbolic links at the final component so the file they lead to is what gets replaced,
// also when the link dangles (the file is then created where it points).
Expected<std::string, IoError> resolve_final_links(const std::string& path) {
    std::string current = path;
    for (int hops = 0;; ++hops) {
        struct stat st;
        if (::lstat(current.c_str(), &st) != 0) {
            if (errno == ENOENT) return current;
            return last_io_error();
        }
        if (!S_ISLNK(st.st_mode)) return current;
        if (hops >= 40) return error::io_error_from_errno(ELOOP);
        std::string link(st.st_size > 0 ? static_cast<size_t>(st.st_size) + 1 : 4096, '\0');
        ssize_t n = ::readlink(current.c_str(), link.data(), link.size());
        if (n < 0) return last_io_error();
        if (static_cast<size_t>(n) >= link.size()) return error::io_error_from_errno(ENAMETOOLONG);
        link.resize(static_cast<size_t>(n));
        current = (!link.empty() && link[0] == '/') ? link : dir_of(current) + link;
    }
}

int sys_open(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
ssize_t sys_write(int fd, const void* data, size_t size) { return ::write(fd, data, size); }
int sys_fsync(int fd) { return ::fsync(fd); }
int sys_rename(const char* from, const char* to) { return ::rename(from, to); }

std::atomic<unsigned> temp_counter{0};

// The export's temporary file: closed and removed on every way out, exceptions included,
// unless it has been renamed into place (path cleared).
struct TempFile {
    std::string path;
    int fd = -1;

    TempFile() = default;
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile() {
        if (fd >= 0) ::close(fd);
        if (!path.empty()) ::unlink(path.c_str());
    }
};

// ---- argument decoding ----------------------------------------------------------------------


std::string arg_rejection(std::string_view command, std::string_view key, std::string_view message) {
    std::string text = "Invalid argument `";
    text += key;
    text += "` for command `";
    text += command;
    text += "`: ";
    text += message;
    return text;
}

// Reads one argument with the reader; a missing key or a reader failure becomes the rejection.
// A text argument's reader failure (a plain string cannot be both value and error of Expected).
struct TextReadError {
    std::string text;
};
const std::string& message_of(const std::string& m) { return m; }
const std::string& message_of(const TextReadError& e) { return e.text; }

template <class Reader>
auto read_arg(std::string_view command, const nlohmann::json& args, std::string_view key, Reader&& reader)
    -> Expected<std::decay_t<decltype(std::move(reader(args)).value())>, Rejection> {
    const nlohmann::json* value = nullptr;
    if (args.is_object()) {
        auto it = args.find(key);
        if (it != args.end()) value = &*it;
    }
    if (!value) return Rejection{arg_rejection(command, key, "missing required argument")};
    auto read = reader(*value);
    if (!read) return Rejection{arg_rejection(command, key, message_of(read.error()))};
    return std::move(read).value();
}

Expected<std::string, TextReadError> read_text(const nlohmann::json& v) {
    if (!v.is_string()) return TextReadError{"invalid type: " + model::describe_json_value(v) + ", expected a string"};
    return v.get<std::string>();
}

template <class T>
DispatchOutcome finish(Result<T> result) {
    if (!result) return Rejection{result.error().display()};
    return Reply{model::to_json(*result)};
}

#define QV_ARG(expr)                                                   \
    ({                                                                 \
        auto _arg = (expr);                                            \
        if (!_arg) return std::move(_arg).error();                     \
        std::move(_arg).value();                                       \
    })

DispatchOutcome run(AppState& state, std::string_view name, const nlohmann::json& args) {
    // Arguments are read in each command's declared order; the first bad one is the rejection.
    if (name == "parse_xml") {
        DocSide side = QV_ARG(read_arg(name, args, "side", model::read_doc_side));
        std::string file_path = QV_ARG(read_arg(name, args, "filePath", read_text));
        return finish(parse_xml(state, side, file_path));
    }
    if (name == "copy_node") {
        CopyOperation op = QV_ARG(read_arg(name, args, "operation", model::read_copy_operation));
        return finish(copy_node(state, op));
    }
    if (name == "copy_slice_input_mask") {
        InputMaskCopyOperation op =
            QV_ARG(read_arg(name, args, "operation", model::read_input_mask_copy_operation));
        return finish(copy_slice_input_mask(state, op));
    }
    if (name == "save_as") {
        DocSide side = QV_ARG(read_arg(name, args, "side", model::read_doc_side));
        std::string output_path = QV_ARG(read_arg(name, args, "outputPath", read_text));
        return finish(save_as(state, side, output_path));
    }
    if (name == "validate_side") {
        DocSide side = QV_ARG(read_arg(name, args, "side", model::read_doc_side));
        return finish(validate_side(state, side));
    }
    if (name == "undo") {
        DocSide side = QV_ARG(read_arg(name, args, "side", model::read_doc_side));
        return finish(undo(state, side));
    }
    if (name == "redo") {
        DocSide side = QV_ARG(read_arg(name, args, "side", model::read_doc_side));
        return finish(redo(state, side));
    }
    return NotHandled{};
}

#undef QV_ARG

}  // namespace

// ---- entry ----------------------------------------------------------------------------------

DispatchOutcome dispatch(AppState& state, std::string_view name, const nlohmann::json& args) {
    // An exception is a bug; it still gets one answer. If it unwound through the store lock,
    // the lock's guard has marked it poisoned on the way out.
    std::string what;
    try {
        return run(state, name, args);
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

// ---- commands -------------------------------------------------------------------------------

Result<DocPayload> parse_xml(AppState& state, DocSide side, const std::string& file_path) {
    // Read, parse and check before taking the lock: a slow or bad file holds up nobody.
    auto root = [&]() -> Result<XmlElement> {
        auto text = error::read_text_file(file_path);
        if (!text) return AppError::io(std::move(text).error());
        auto parsed = xml_utils::parse_xml_string(*text);
        if (!parsed) return AppError::xml_parse(std::move(parsed).error());
        return std::move(parsed).value();
    }();
    if (!root) return std::move(root).error();
    std::vector<std::string> warnings = validation::validate_doc(*root);

    auto guard = TRY(state.store_lock.lock());
    guard->insert_doc(side, file_path, std::move(*root));
    const store::ManagedDoc* doc = TRY(guard->get(side));
    return parser::build_payload(side, file_path, doc->element, false, std::move(warnings));
}

namespace {

// The page's copy record as the engine's request. The engine implements one collision policy and
// knows no policy names; a request naming another is refused here, before any kind is judged.
Result<merge::CopyRequest> copy_request(const CopyOperation& operation) {
    if (operation.collision_policy != "autoRenameRemap")
        return AppError::validation("Only autoRenameRemap collision policy is supported in v1");
    return merge::CopyRequest{operation.source.kind, operation.source.unique_id, operation.source.parent_unique_id,
                              operation.target_screen_unique_id};
}

}  // namespace

Result<CopyResponse> copy_node(AppState& state, const CopyOperation& operation) {
    return copy_between(state, operation.source.side, operation.target_side,
                        [&](const XmlElement& source, XmlElement& target) -> Result<CopyResult> {
                            const merge::CopyRequest request = TRY(copy_request(operation));
                            return merge::apply_copy(source, target, request);
                        });
}

Result<CopyResponse> copy_slice_input_mask(AppState& state, const InputMaskCopyOperation& operation) {
    if (operation.source_side == operation.target_side)
        return AppError::validation("Input mask paste target must be on the opposite side.");
    return copy_between(state, operation.source_side, operation.target_side,
                        [&](const XmlElement& source, XmlElement& target) {
                            return merge::apply_slice_input_mask_copy(source, target,
                                                                      operation.source_slice_unique_id,
                                                                      operation.target_slice_unique_id,
                                                                      operation.allow_overwrite);
                        });
}

Result<SaveResult> save_as(AppState& state, DocSide side, const std::string& output_path) {
    auto guard = TRY(state.store_lock.lock());
    store::ManagedDoc* doc = TRY(guard->get_mut(side));
    std::string text = TRY(write_snapshot(doc->element));
    if (auto written = write_file_atomically(output_path, text); !written)
        return AppError::io(std::move(written).error());
    doc->dirty = false;
    return SaveResult{side, output_path, false, validation::validate_doc(doc->element)};
}

Result<ValidateSideResult> validate_side(AppState& state, DocSide side) {
    auto guard = TRY(state.store_lock.lock());
    const store::ManagedDoc* doc = TRY(guard->get(side));
    return ValidateSideResult{validation::validate_doc(doc->element)};
}

Result<DocPayload> undo(AppState& state, DocSide side) { return history_impl(state, side, true); }
Result<DocPayload> redo(AppState& state, DocSide side) { return history_impl(state, side, false); }

Result<DocPayload> history_impl(AppState& state, DocSide side, bool undo) {
    auto guard = TRY(state.store_lock.lock());
    TRY_VOID(undo ? guard->undo(side) : guard->redo(side));
    const store::ManagedDoc* doc = TRY(guard->get(side));
    return side_payload(side, *doc);
}

// ---- file replacement -----------------------------------------------------------------------

FileOps system_file_ops() { return FileOps{sys_open, sys_write, sys_fsync, sys_rename}; }

FileOps& file_ops() {
    static FileOps ops = system_file_ops();
    return ops;
}

Expected<void, IoError> write_file_atomically(const std::string& path, std::string_view text) {
    const std::string target = TRY(resolve_final_links(path));

    std::optional<mode_t> keep_mode;
    struct stat st;
    if (::stat(target.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return error::io_error_from_errno(EISDIR);
        // Renaming over a device or a pipe would swap the node itself for a plain file.
        if (!S_ISREG(st.st_mode)) return IoError{"Output path is not a regular file"};
        keep_mode = st.st_mode & 07777;
    } else if (errno != ENOENT) {
        return last_io_error();
    }

    const FileOps& ops = file_ops();
    const std::string dir = dir_of(target);
    // Stay within the file-name length limit however long the target's name is.
    const std::string stem = "." + base_of(target).substr(0, 200) + ".";
    TempFile temp;
    for (int attempt = 0; temp.fd < 0; ++attempt) {
        temp.path = dir + stem + std::to_string(::getpid()) + "-" + std::to_string(temp_counter++) + ".tmp";
        temp.fd = ops.open(temp.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (temp.fd < 0) {
            temp.path.clear();
            if (errno != EEXIST || attempt >= 100) return last_io_error();
        }
    }

    if (keep_mode && ::fchmod(temp.fd, *keep_mode) != 0) return last_io_error();
    for (size_t done = 0; done < text.size();) {
        ssize_t n = ops.write(temp.fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return last_io_error();
        }
        if (n == 0) return error::io_error_from_errno(EIO);
        done += static_cast<size_t>(n);
    }
    if (ops.fsync(temp.fd) != 0) return last_io_error();
    if (int fd = std::exchange(temp.fd, -1); ::close(fd) != 0) return last_io_error();
    if (ops.rename(temp.path.c_str(), target.c_str()) != 0) return last_io_error();
    temp.path.clear();

    // Make the rename itself durable; the new file is already in place, so a failure here is not reported.
    int dir_fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd >= 0) {
        ::fsync(dir_fd);
        ::close(dir_fd);
    }
    return {};
}

}  // namespace commands
