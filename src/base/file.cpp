#include "base/file.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <optional>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "base/utf8.h"

namespace file {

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

namespace {

// ---- reading --------------------------------------------------------------------------------

AppError last_io_error() { return error::io_error_from_errno(errno); }

// The rest of an open file, read straight into the text, sized as the file is now (`size`); a
// file that grows meanwhile is read to its end all the same, one that shrinks gives what it
// still holds.
Result<std::string> read_all(int fd, off_t size) {
    std::string data(size > 0 ? static_cast<size_t>(size) : 0, '\0');
    size_t used = 0;
    char more[1 << 12];
    for (;;) {
        // Once the expected size is read, a small read tells the end from growth.
        const bool full = used == data.size();
        ssize_t n = full ? ::read(fd, more, sizeof more) : ::read(fd, data.data() + used, data.size() - used);
        if (n < 0) {
            if (errno == EINTR) continue;
            return last_io_error();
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
    return data;
}

// ---- replacing ------------------------------------------------------------------------------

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
Result<std::string> resolve_final_links(const std::string& path) {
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
int sys_fallocate(int fd, int mode, off_t offset, off_t len) { return ::fallocate(fd, mode, offset, len); }

std::atomic<unsigned> temp_counter{0};

// The export's temporary file: closed and removed on every way out, exceptions included,
// unless it has been renamed into place (path cleared).
struct TempFile {
    std::string path;
    FileDescriptor file;

    TempFile() = default;
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile() {
        if (!path.empty()) ::unlink(path.c_str());
    }
};

// The output file as found before the export: absent (fd -1), or open for writing.
struct ExistingOutput {
    FileDescriptor file;
    struct stat st {};
};

// Opens an existing output for writing without truncating it, so that a file the user may not
// write is refused here, as a truncating write would be, and nothing is created beside it.
Result<ExistingOutput> open_existing_output(const std::string& target) {
    const AppError not_regular = AppError::io("Output path is not a regular file");
    ExistingOutput out;
    if (::stat(target.c_str(), &out.st) != 0) {
        if (errno == ENOENT) return out;
        return last_io_error();
    }
    if (S_ISDIR(out.st.st_mode)) return error::io_error_from_errno(EISDIR);
    // Renaming over a device or a pipe would swap the node itself for a plain file.
    if (!S_ISREG(out.st.st_mode)) return not_regular;
    // Without waiting, should a pipe have taken the name since.
    out.file.fd = ::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (out.file.fd < 0) {
        if (errno == ENOENT) return ExistingOutput{};
        return last_io_error();
    }
    if (::fstat(out.file.fd, &out.st) != 0) return last_io_error();
    if (!S_ISREG(out.st.st_mode)) return not_regular;
    return out;
}

// The start of a file name, at most `limit` bytes, cut before a UTF-8 character's continuation.
std::string name_prefix(const std::string& name, size_t limit) {
    size_t cut = std::min(limit, name.size());
    while (cut > 0 && cut < name.size() && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    return name.substr(0, cut);
}

Result<void> write_all(const FileOps& ops, int fd, std::string_view text) {
    for (size_t done = 0; done < text.size();) {
        ssize_t n = ops.write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return last_io_error();
        }
        if (n == 0) return error::io_error_from_errno(EIO);
        done += static_cast<size_t>(n);
    }
    return {};
}

// Makes a directory's new or renamed entries durable; a failure is not reported, as the data is
// already on disk and some file systems cannot sync a directory.
void sync_dir(const std::string& dir) {
    int dir_fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd >= 0) {
        ::fsync(dir_fd);
        ::close(dir_fd);
    }
}

// The old text of the output, read through a descriptor of its own: the one held is write-only.
Result<std::string> read_old_text(const std::string& target, const struct stat& expected) {
    const FileDescriptor file{::open(target.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
    if (file.fd < 0) return last_io_error();
    struct stat st {};
    if (::fstat(file.fd, &st) != 0) return last_io_error();
    if (st.st_dev != expected.st_dev || st.st_ino != expected.st_ino)
        return AppError::io("Output file was replaced during the export");
    return read_all(file.fd, st.st_size);
}

// Room for `size` bytes in the file before anything in it changes, so that a full disk refuses the
// export up front. Where the file system cannot reserve, its free space is asked instead.
Result<void> reserve(const FileOps& ops, int fd, const struct stat& st, size_t size) {
    if (size == 0) return {};
    if (ops.fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size)) == 0) return {};
    if (errno != EOPNOTSUPP && errno != ENOSYS) return last_io_error();
    struct statvfs vfs {};
    // Nothing to go by: the write tells, and the old text is put back.
    if (::fstatvfs(fd, &vfs) != 0) return {};
    const uint64_t held = static_cast<uint64_t>(st.st_blocks) * 512;
    const uint64_t free = static_cast<uint64_t>(::geteuid() == 0 ? vfs.f_bfree : vfs.f_bavail) * vfs.f_frsize;
    if (size > held && size - held > free) return error::io_error_from_errno(ENOSPC);
    return {};
}

// The user's temporary directory, for a backup the file's own directory takes no new file for.
std::string user_temp_dir() {
    const char* dir = std::getenv("TMPDIR");
    std::string path = dir && *dir ? dir : "/tmp";
    if (path.back() != '/') path += '/';
    return path;
}

// A complete copy of the old text, made before the file is overwritten in place and removed once
// the file holds a whole text again. While the file is part written (`needed`) it stays, however
// the export ends: a user who finds "NAME.backup" beside a damaged file has the old text.
struct Backup {
    std::string path;
    bool needed = false;

    Backup() = default;
    Backup(const Backup&) = delete;
    Backup& operator=(const Backup&) = delete;
    ~Backup() {
        if (!path.empty() && !needed) ::unlink(path.c_str());
    }
};

// Writes the backup beside the file, or in the user's temporary directory where the file's
// directory refuses it, and makes it durable before the first byte of the file changes.
Result<void> write_backup(const FileOps& ops, Backup& backup, const std::string& target, std::string_view old) {
    const std::string name = name_prefix(base_of(target), 200) + ".backup";
    FileDescriptor file;
    std::string dir = dir_of(target);
    for (int attempt = 0; file.fd < 0; ++attempt) {
        std::string path = dir + name + (attempt > 0 ? "-" + std::to_string(attempt) : "");
        file.fd = ops.open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (file.fd >= 0) {
            backup.path = std::move(path);
        } else if ((errno == EACCES || errno == EPERM || errno == EROFS) && dir == dir_of(target)) {
            dir = user_temp_dir();
            attempt = -1;
        } else if (errno != EEXIST || attempt >= 100) {
            return last_io_error();
        }
    }
    TRY(write_all(ops, file.fd, old));
    if (ops.fsync(file.fd) != 0) return last_io_error();
    if (::close(file.release()) != 0) return last_io_error();
    sync_dir(dir);
    return {};
}

// The file from its start holds exactly `text`, on disk.
Result<void> overwrite(const FileOps& ops, int fd, std::string_view text) {
    if (::lseek(fd, 0, SEEK_SET) != 0) return last_io_error();
    TRY(write_all(ops, fd, text));
    if (::ftruncate(fd, static_cast<off_t>(text.size())) != 0) return last_io_error();
    if (ops.fsync(fd) != 0) return last_io_error();
    return {};
}

// Overwrites the file itself: for a file under several names, or one whose directory takes no
// new file. The new length is reserved and the old text backed up first; a failed write puts
// the old text back, and only a failure of that too leaves the file to its backup.
Result<void> write_in_place(const FileOps& ops, const std::string& target, ExistingOutput& existing,
                            std::string_view text) {
    const int fd = existing.file.fd;
    const std::string old = TRY(read_old_text(target, existing.st));
    TRY(reserve(ops, fd, existing.st, text.size()));
    Backup backup;
    if (auto made = write_backup(ops, backup, target, old); !made) {
        // Gives back what the reservation took beyond the old end.
        if (text.size() > old.size()) (void)::ftruncate(fd, static_cast<off_t>(old.size()));
        return made.error();
    }
    backup.needed = true;
    if (auto written = overwrite(ops, fd, text); !written) {
        if (!overwrite(ops, fd, old))
            return AppError::io(written.error().payload() + "; the old text is kept in " + backup.path);
        backup.needed = false;
        return written.error();
    }
    backup.needed = false;
    if (::close(existing.file.release()) != 0) return last_io_error();
    return {};
}

// A whole decimal number as our names write it: digits only, no leading zero.
std::optional<unsigned long> name_number(std::string_view digits) {
    if (digits.empty() || digits.size() > 10 || (digits[0] == '0' && digits.size() > 1)) return std::nullopt;
    unsigned long n = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + static_cast<unsigned long>(c - '0');
    }
    return n;
}

// The process that made a temporary file "STEM.PID-N.tmp"; none for any other name.
std::optional<pid_t> temp_owner(std::string_view name, std::string_view stem) {
    constexpr std::string_view suffix = ".tmp";
    if (name.size() <= stem.size() + suffix.size() || !name.starts_with(stem) || !name.ends_with(suffix))
        return std::nullopt;
    std::string_view middle = name.substr(stem.size(), name.size() - stem.size() - suffix.size());
    const size_t dash = middle.find('-');
    if (dash == std::string_view::npos || !name_number(middle.substr(dash + 1))) return std::nullopt;
    auto pid = name_number(middle.substr(0, dash));
    if (!pid || *pid == 0 || *pid > static_cast<unsigned long>(std::numeric_limits<pid_t>::max())) return std::nullopt;
    return static_cast<pid_t>(*pid);
}

// Removes what exports to this name left behind when their process was killed: regular files of
// exactly our temporary naming whose process no longer runs. A live process's file, whoever's it
// is, stays (EPERM from kill means it runs under another user).
void remove_stale_temps(const std::string& dir, std::string_view stem) {
    DIR* listing = ::opendir(dir.empty() ? "." : dir.c_str());
    if (!listing) return;
    while (const dirent* entry = ::readdir(listing)) {
        const auto pid = temp_owner(entry->d_name, stem);
        if (!pid || *pid == ::getpid() || ::kill(*pid, 0) == 0 || errno != ESRCH) continue;
        struct stat st {};
        if (::fstatat(::dirfd(listing), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
            (void)::unlinkat(::dirfd(listing), entry->d_name, 0);
    }
    ::closedir(listing);
}

// The permission bits a new file created with mode 0666 gets, from the umask (read without
// changing it where the system tells it).
mode_t new_file_mode() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("Umask:", 0) == 0) return 0666 & ~static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
    mode_t mask = ::umask(022);
    ::umask(mask);
    return 0666 & ~mask;
}

}  // namespace

Result<std::string> read_text_file(const std::string& path, Accept accept) {
    // The system calls would stop at the NUL and read some other file.
    if (path.find('\0') != std::string::npos) return AppError::io("Input path contains a NUL character");
    const AppError not_regular = AppError::io("Input path is not a regular file");
    int flags = O_RDONLY | O_CLOEXEC;
    if (accept == Accept::RegularFileOnly) {
        // Looked at before the open: opening a device can act on it, and a pipe would block.
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) return error::io_error_from_errno(errno);
        if (S_ISDIR(st.st_mode)) return error::io_error_from_errno(EISDIR);
        if (!S_ISREG(st.st_mode)) return not_regular;
        // Something else may take the name before the open; it must not block there either.
        flags |= O_NONBLOCK;
    }
    const FileDescriptor file{::open(path.c_str(), flags)};
    if (file.fd < 0) return error::io_error_from_errno(errno);
    struct stat st {};
    if (::fstat(file.fd, &st) != 0) return error::io_error_from_errno(errno);
    if (S_ISDIR(st.st_mode)) return error::io_error_from_errno(EISDIR);
    if (accept == Accept::RegularFileOnly && !S_ISREG(st.st_mode)) return not_regular;
    std::string data = TRY(read_all(file.fd, st.st_size));
    if (!utf8::is_valid(data)) return AppError::io("stream did not contain valid UTF-8");
    return data;
}

FileOps system_file_ops() { return FileOps{sys_open, sys_write, sys_fsync, sys_rename, sys_fallocate}; }

FileOps& file_ops() {
    static FileOps ops = system_file_ops();
    return ops;
}

namespace {

// The text of the pieces in one string, for the writes that need it whole.
Result<std::string> whole_text(const TextPieces& pieces) {
    std::string text;
    TRY(pieces([&text](std::string_view piece) { text += piece; }));
    return text;
}

// The pieces into the file, in order; the first failure, of the pieces or of a write, is the answer.
Result<void> write_pieces(const FileOps& ops, int fd, const TextPieces& pieces) {
    Result<void> written;
    // A failed write ends the writing; the rest of the pieces are still made, and dropped.
    Result<void> made = pieces([&](std::string_view piece) {
        if (written) written = write_all(ops, fd, piece);
    });
    if (!made) return made;
    return written;
}

}  // namespace

Result<void> write_atomically(const std::string& path, std::string_view text) {
    return write_atomically(path, [text](const std::function<void(std::string_view)>& sink) -> Result<void> {
        sink(text);
        return {};
    });
}

Result<void> write_atomically(const std::string& path, const TextPieces& pieces) {
    // The system calls would stop at the NUL and write some other file.
    if (path.find('\0') != std::string::npos) return AppError::io("Output path contains a NUL character");
    const std::string target = TRY(resolve_final_links(path));
    ExistingOutput existing = TRY(open_existing_output(target));
    const FileOps& ops = file_ops();
    const std::string dir = dir_of(target);
    // Stay within the file-name length limit however long the target's name is.
    const std::string stem = "." + name_prefix(base_of(target), 200) + ".";
    remove_stale_temps(dir, stem);
    // Replacing a file with several names would leave the other names on the old text.
    if (existing.file.fd >= 0 && existing.st.st_nlink > 1)
        return write_in_place(ops, target, existing, TRY(whole_text(pieces)));

    TempFile temp;
    // Readable by its owner only until complete: whoever opens it now keeps the descriptor.
    for (int attempt = 0; temp.file.fd < 0; ++attempt) {
        temp.path = dir + stem + std::to_string(::getpid()) + "-" + std::to_string(temp_counter++) + ".tmp";
        temp.file.fd = ops.open(temp.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (temp.file.fd < 0) {
            const int e = errno;
            temp.path.clear();
            // A file the user may write, in a directory that takes no new file.
            if ((e == EACCES || e == EPERM) && existing.file.fd >= 0)
                return write_in_place(ops, target, existing, TRY(whole_text(pieces)));
            if (e != EEXIST || attempt >= 100) return error::io_error_from_errno(e);
        }
    }

    TRY(write_pieces(ops, temp.file.fd, pieces));
    if (existing.file.fd >= 0) {
        // Keep owner and group where the system lets us; a user may still give the group of a
        // file it does not own. Before the mode, since a change of owner clears the set-id bits.
        if (::fchown(temp.file.fd, existing.st.st_uid, existing.st.st_gid) != 0)
            (void)::fchown(temp.file.fd, static_cast<uid_t>(-1), existing.st.st_gid);
    }
    const mode_t mode = existing.file.fd >= 0 ? existing.st.st_mode & 07777 : new_file_mode();
    if (::fchmod(temp.file.fd, mode) != 0) return last_io_error();
    if (ops.fsync(temp.file.fd) != 0) return last_io_error();
    if (::close(temp.file.release()) != 0) return last_io_error();
    if (ops.rename(temp.path.c_str(), target.c_str()) != 0) return last_io_error();
    temp.path.clear();

    // Make the rename itself durable.
    sync_dir(dir);
    return {};
}

}  // namespace file
