// The native commands the editor page calls, and their one entry.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <sys/types.h>

#include <nlohmann/json_fwd.hpp>

#include "base/error.h"
#include "app/protocol.h"

struct AppState;

namespace commands {

// Outcome of one call: not handled (unknown name), the reply JSON text, or the rejection text.
struct NotHandled {};
struct Reply {
    std::string json;
};
struct Rejection {
    std::string text;
};
using DispatchOutcome = std::variant<NotHandled, Reply, Rejection>;

// Decodes the arguments, runs the named command and returns its outcome.
DispatchOutcome dispatch(AppState& state, std::string_view name, const nlohmann::json& args);

// The rejection a caller gives for a name dispatch did not handle.
std::string not_found_text(std::string_view name);

// Loads a file into a side, replacing its document and history.
Result<DocPayload> parse_xml(AppState& state, DocSide side, const std::string& file_path);
// Copies a screen, slice or mask into the target side as one undoable step.
Result<CopyResponse> copy_node(AppState& state, const CopyOperation& operation);
// Pastes a slice's input mask onto a slice of the other side as one undoable step.
Result<CopyResponse> copy_slice_input_mask(AppState& state, const InputMaskCopyOperation& operation);
// Exports a side to a file, replacing any file there only once the new text is safely on disk.
Result<SaveResult> save_as(AppState& state, DocSide side, const std::string& output_path);
// Re-runs the document checks of a side.
Result<ValidateSideResult> validate_side(AppState& state, DocSide side);
Result<DocPayload> undo(AppState& state, DocSide side);
Result<DocPayload> redo(AppState& state, DocSide side);
// Shared body of undo (undo true) and redo (undo false).
Result<DocPayload> history_impl(AppState& state, DocSide side, bool undo);

// The file-system calls of an export, with POSIX signatures; tests swap them to inject failures.
struct FileOps {
    int (*open)(const char* path, int flags, mode_t mode);
    ssize_t (*write)(int fd, const void* data, size_t size);
    int (*fsync)(int fd);
    int (*rename)(const char* from, const char* to);
    int (*fallocate)(int fd, int mode, off_t offset, off_t len);
};
// The calls save_as uses; the system's own unless replaced.
FileOps& file_ops();
FileOps system_file_ops();

// Writes the text to a temporary file beside the path (readable by its owner only until complete),
// flushes it to disk and renames it over the path. An existing file keeps its permission bits and,
// where the system allows, its owner and group; one the user may not write is refused. A file with
// several names, or one in a directory that takes no new file, is overwritten in place instead:
// its new length reserved, and a copy of its old text, "NAME.backup" beside it (or in $TMPDIR
// where the directory refuses it), on disk before the first write; a failed write puts the old
// text back, and a killed process leaves the copy. A symbolic link is followed, so the file it
// points to is written. On failure the temporary file is removed and the path untouched.
// Temporary files an earlier export to the name left when its process died are removed.
Result<void> write_file_atomically(const std::string& path, std::string_view text);

}  // namespace commands
