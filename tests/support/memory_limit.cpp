/*
 * Runs code in a forked child under an address-space limit and gets its report back through a
 * pipe. It also sizes such limits from the current VmSize and writes the large document that the
 * limited code loads.
 */
#include "support/memory_limit.h"

#include "support/large_doc.h"

#include <cstdio>
#include <fstream>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qvtest {

// GCC defines the __SANITIZE_* macros; Clang answers through __has_feature.
bool sanitized_build() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    return true;
#else
    return false;
#endif
#else
    return false;
#endif
}

std::string in_limited_child(unsigned long long limit_bytes, const std::function<std::string()>& body) {
    int fds[2];
    if (::pipe(fds) != 0) return "pipe failed\n";
    // Pending stdio output is flushed first, so the child cannot inherit it and write it a second
    // time.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) return "fork failed\n";
    if (pid == 0) {
        ::close(fds[0]);
        // Soft and hard limits are both set, so the child cannot raise them again.
        const rlimit limit{limit_bytes, limit_bytes};
        // A failed setrlimit still sends a report, followed by the done line.
        std::string report = ::setrlimit(RLIMIT_AS, &limit) == 0 ? body() : "setrlimit failed\n";
        report += "done\n";
        for (size_t at = 0; at < report.size();) {
            const ssize_t n = ::write(fds[1], report.data() + at, report.size() - at);
            if (n <= 0) break;
            at += static_cast<size_t>(n);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string report;
    char buf[4096];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) report.append(buf, static_cast<size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by a signal, for example by std::terminate after an uncaught exception, sends
    // no done line; the signal is named instead.
    if (WIFSIGNALED(status)) report += "child ended by signal " + std::to_string(WTERMSIG(status)) + "\n";
    return report;
}

unsigned long long address_space_in_use() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmSize:", 0) == 0) return std::stoull(line.substr(7)) * 1024;  // in kB
    // Zero when no VmSize line is found, as where /proc is absent.
    return 0;
}

void write_large_document(const std::string& path) {
    const std::string text = large_document(kOutOfMemoryShape);
    std::ofstream(path, std::ios::binary).write(text.data(), static_cast<std::streamsize>(text.size()));
}

}  // namespace qvtest
