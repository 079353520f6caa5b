// Files: a whole file's text, and a file replaced so that a failure or a kill loses neither text.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include <sys/types.h>

#include "base/error.h"

namespace file {

// An open file descriptor, closed when it goes out of scope unless released.
struct FileDescriptor {
    int fd = -1;

    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : fd(other.release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    ~FileDescriptor();
    // Hands the descriptor over (to close it and see the result, say).
    int release() { return std::exchange(fd, -1); }
};

// What read_text_file takes at a path: whatever opens and reads (a pipe named on purpose, say),
// or only a regular file, which is also opened without waiting on a pipe or a device.
enum class Accept { AnyReadable, RegularFileOnly };

// Reads a whole file as UTF-8 text; fails with an Io error. OS failures read "{message} (os error N)";
// invalid UTF-8 reads "stream did not contain valid UTF-8", a path holding a NUL
// "Input path contains a NUL character", and a refused kind of file "Input path is not a regular file".
Result<std::string> read_text_file(const std::string& path, Accept accept = Accept::AnyReadable);

// The file-system calls of a file replacement, with POSIX signatures; tests swap them to inject failures.
struct FileOps {
    int (*open)(const char* path, int flags, mode_t mode);
    ssize_t (*write)(int fd, const void* data, size_t size);
    int (*fsync)(int fd);
    int (*rename)(const char* from, const char* to);
    int (*fallocate)(int fd, int mode, off_t offset, off_t len);
};
// The calls write_atomically uses; the system's own unless replaced.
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
Result<void> write_atomically(const std::string& path, std::string_view text);

// A text made a piece at a time: hands each piece to the sink in order, and fails with its own error.
using TextPieces = std::function<Result<void>(const std::function<void(std::string_view)>& sink)>;
// The same as write_atomically of the pieces' whole text, which need never exist: the pieces go
// to the temporary file as they come. A failure of the pieces fails the write with their error
// and leaves the path untouched. A file that is overwritten in place gets the whole text made first.
Result<void> write_atomically(const std::string& path, const TextPieces& pieces);

}  // namespace file
