/*
 * The failing_* wrappers share one countdown, so a single call among open, write, fsync and rename
 * fails with the chosen errno. The countdown starts at -1, so nothing fails before fail_after is
 * called.
 */
#include "support/file_faults.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace qvtest {

namespace {

int calls_left = -1;
int fault_errno = 0;

bool fault_now() {
    // With calls_left at 2, two calls pass (2, then 1), the third fails, and later calls pass
    // again.
    if (calls_left-- != 0) return false;
    errno = fault_errno;
    return true;
}

}  // namespace

void fail_after(int calls_before, int errnum) {
    calls_left = calls_before;
    fault_errno = errnum;
}

int failing_open(const char* p, int f, mode_t m) { return fault_now() ? -1 : ::open(p, f, m); }
ssize_t failing_write(int fd, const void* d, size_t n) { return fault_now() ? -1 : ::write(fd, d, n < 64 ? n : 64); }
int failing_fsync(int fd) { return fault_now() ? -1 : ::fsync(fd); }
int failing_rename(const char* a, const char* b) { return fault_now() ? -1 : ::rename(a, b); }

}  // namespace qvtest
