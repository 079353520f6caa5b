// Fault injection into the file-system calls of file::file_ops().
#pragma once

#include <sys/types.h>

#include "base/file.h"

namespace qvtest {

// The next `calls_before` calls through the failing_* functions go through; the one after fails with
// `errnum`, and later ones go through again.
void fail_after(int calls_before, int errnum);

int failing_open(const char* path, int flags, mode_t mode);
// Writes in short pieces, so that a failure finds a partly written temporary file.
ssize_t failing_write(int fd, const void* data, size_t size);
int failing_fsync(int fd);
int failing_rename(const char* from, const char* to);

// The system's calls with one of them replaced.
template <class F>
file::FileOps system_ops_with(F file::FileOps::*member, F replacement) {
    file::FileOps ops = file::system_file_ops();
    ops.*member = replacement;
    return ops;
}

// Puts the system's calls back when the test ends, however it ends.
struct RestoreFileOps {
    RestoreFileOps() = default;
    RestoreFileOps(const RestoreFileOps&) = delete;
    RestoreFileOps& operator=(const RestoreFileOps&) = delete;
    ~RestoreFileOps() { file::file_ops() = file::system_file_ops(); }
};

}  // namespace qvtest
