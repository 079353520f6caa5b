#include "base/error.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/debug_quote.h"
#include "base/utf8.h"

namespace {

std::string quoted_debug(const std::string& s) { return debug_quote::quote(s, debug_quote::Escapes::AsciiControls); }

}  // namespace

std::string AppError::display() const {
    switch (kind_) {
    case Kind::Io: return "I/O error: " + payload_;
    case Kind::XmlParse: return "XML parse error: " + payload_;
    case Kind::XmlWrite: return "XML write error: " + payload_;
    case Kind::MissingDoc: return "Document not loaded for side";
    case Kind::MissingSourceNode: return "Source node not found";
    case Kind::MissingTargetScreen: return "Target screen not found";
    case Kind::UnsupportedCopy: return "Unsupported copy request";
    case Kind::Validation: return "Validation failed: " + payload_;
    }
    return {};
}

std::string AppError::debug() const {
    switch (kind_) {
    // The carried system error is named like the reader's and the writer's.
    case Kind::Io: return "Io(IoError(" + quoted_debug(payload_) + "))";
    case Kind::XmlParse: return "XmlParse(XmlReadError(" + quoted_debug(payload_) + "))";
    case Kind::XmlWrite: return "XmlWrite(XmlWriteError(" + quoted_debug(payload_) + "))";
    case Kind::MissingDoc: return "MissingDoc";
    case Kind::MissingSourceNode: return "MissingSourceNode";
    case Kind::MissingTargetScreen: return "MissingTargetScreen";
    case Kind::UnsupportedCopy: return "UnsupportedCopy";
    case Kind::Validation: return "Validation(" + quoted_debug(payload_) + ")";
    }
    return {};
}

std::optional<std::string> AppError::source() const {
    switch (kind_) {
    case Kind::Io:
    case Kind::XmlParse:
    case Kind::XmlWrite: return payload_;
    default: return std::nullopt;
    }
}

namespace error {

FileDescriptor::~FileDescriptor() {
    if (fd >= 0) ::close(fd);
}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
        if (fd >= 0) ::close(fd);
        fd = other.release();
    }
    return *this;
}

AppError io_error_from_errno(int errnum) {
    char buf[256];
    // GNU strerror_r may return a static string instead of filling buf.
    const char* msg = strerror_r(errnum, buf, sizeof buf);
    std::string text = msg ? msg : "Unknown error";
    text += " (os error " + std::to_string(errnum) + ")";
    return AppError::io(std::move(text));
}

Result<std::string> read_text_file(const std::string& path, Accept accept) {
    // The system calls would stop at the NUL and read some other file.
    if (path.find('\0') != std::string::npos) return AppError::io("Input path contains a NUL character");
    const AppError not_regular = AppError::io("Input path is not a regular file");
    int flags = O_RDONLY | O_CLOEXEC;
    if (accept == Accept::RegularFileOnly) {
        // Looked at before the open: opening a device can act on it, and a pipe would block.
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) return io_error_from_errno(errno);
        if (S_ISDIR(st.st_mode)) return io_error_from_errno(EISDIR);
        if (!S_ISREG(st.st_mode)) return not_regular;
        // Something else may take the name before the open; it must not block there either.
        flags |= O_NONBLOCK;
    }
    const FileDescriptor file{::open(path.c_str(), flags)};
    if (file.fd < 0) return io_error_from_errno(errno);
    struct stat st {};
    if (::fstat(file.fd, &st) != 0) return io_error_from_errno(errno);
    if (S_ISDIR(st.st_mode)) return io_error_from_errno(EISDIR);
    if (accept == Accept::RegularFileOnly && !S_ISREG(st.st_mode)) return not_regular;
    // Read straight into the text, sized as the file is now; a file that grows meanwhile is
    // read to its end all the same, one that shrinks gives what it still holds.
    std::string data;
    size_t used = 0;
    data.resize(st.st_size > 0 ? static_cast<size_t>(st.st_size) : 0);
    char more[1 << 12];
    for (;;) {
        // Once the expected size is read, a small read tells the end from growth.
        const bool full = used == data.size();
        ssize_t n = full ? ::read(file.fd, more, sizeof more) : ::read(file.fd, data.data() + used, data.size() - used);
        if (n < 0) {
            if (errno == EINTR) continue;
            return io_error_from_errno(errno);
        }
        if (n == 0) break;
        if (full) {
            data.resize(used);
            data.append(more, static_cast<size_t>(n));
            data.resize(std::max(data.size() * 2, size_t(1) << 16));
        }
        used += static_cast<size_t>(n);
    }
    data.resize(used);
    if (!utf8::is_valid(data)) return AppError::io("stream did not contain valid UTF-8");
    return data;
}

}  // namespace error
