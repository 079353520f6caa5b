// An export over a file it must overwrite in place (one under several names, or one in a directory
// that takes no new file) never leaves the user without the old text: failures put it back, a kill
// leaves a backup beside the file. A killed plain export's temporary file goes at the next export.
#include "base/file.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "app/store.h"
#include "support/dispatch.h"
#include "support/file_faults.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

const std::string kLeft = std::string(QV_FIXTURES) + "/commands/left.xml";

using qvtest::dir_listing;
using qvtest::read_file;
using qvtest::write_file;
using Ops = file::FileOps;

ino_t inode_of(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Writes to the file with this inode (any file while 0) fail, once the first piece went through.
ino_t broken_inode = 0;
bool first_piece_written = false;
ssize_t write_breaking_after_a_piece(int fd, const void* data, size_t size) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_ino != broken_inode) return ::write(fd, data, size);
    if (first_piece_written) {
        errno = ENOSPC;
        return -1;
    }
    first_piece_written = true;
    return ::write(fd, data, std::min<size_t>(size, 64));
}

// Like a kill -9 at the first write into the file with this inode (any file while 0): one
// piece of the new text lands, then the process dies where it stands.
ino_t dying_inode = 0;
ssize_t write_then_die(int fd, const void* data, size_t size) {
    struct stat st {};
    if (dying_inode == 0 || (::fstat(fd, &st) == 0 && st.st_ino == dying_inode)) {
        (void)::write(fd, data, std::min<size_t>(size, 64));
        ::kill(::getpid(), SIGKILL);
    }
    return ::write(fd, data, size);
}

// Runs the export of `text` to `path` in a child that dies at its first write into the file with
// inode `die_at` (any file while 0), as nobody when `unprivileged` and the suite runs as root, and
// with `tmpdir` as its TMPDIR. The child's status, or -1 when it could not drop its privileges.
int export_killed_at_first_write(const std::string& path, const std::string& text, ino_t die_at,
                                 bool unprivileged = false, const std::string& tmpdir = {}) {
    dying_inode = die_at;
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (unprivileged && ::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(77);
        if (!tmpdir.empty()) ::setenv("TMPDIR", tmpdir.c_str(), 1);
        file::file_ops() = qvtest::system_ops_with(&Ops::write, &write_then_die);
        (void)file::write_atomically(path, text);
        ::_exit(0);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return 0;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 77) return -1;
    return status;
}

class ExportInPlace : public ::testing::Test {
protected:
    qvtest::TempDir tmp;
    qvtest::RestoreFileOps restore_file_ops;
    const std::string dir = tmp.path.string() + "/";
    // Long enough to be written in several pieces.
    const std::string old_text = "<old>" + std::string(1000, 'o') + "</old>";
    const std::string new_text = std::string(4096, 'n');

    // "doc.xml" holding the old text under a second name, "other.xml", in `sub`.
    std::string two_names(const std::string& sub) {
        fs::create_directories(sub);
        write_file(sub + "doc.xml", old_text);
        fs::create_hard_link(sub + "doc.xml", sub + "other.xml");
        return sub + "doc.xml";
    }
};

// A text made a piece at a time lands as the same text written whole, wherever it goes; pieces
// that fail part way leave every file as it was, with nothing beside it, and give their error.
TEST_F(ExportInPlace, TextInPiecesWritesAsTheWholeTextAndItsFailureTouchesNothing) {
    const std::string fresh = dir + "fresh.xml";
    write_file(dir + "replaced.xml", old_text);
    const std::string linked = two_names(dir + "names/");
    auto pieces = [](int fail_after) {
        return [fail_after](const std::function<void(std::string_view)>& sink) -> Result<void> {
            for (int i = 0; i < 8; ++i) {
                if (i == fail_after) return AppError::validation("pieces failed");
                sink(std::string(600, static_cast<char>('a' + i)));
            }
            return {};
        };
    };
    std::string whole;
    for (int i = 0; i < 8; ++i) whole += std::string(600, static_cast<char>('a' + i));
    for (const std::string& path : {fresh, dir + "replaced.xml", linked}) {
        SCOPED_TRACE(path);
        const bool existed = fs::exists(path);
        const std::string folder = fs::path(path).parent_path().string();
        const std::vector<std::string> listing = dir_listing(folder);
        for (int fail_after : {0, 3}) {
            auto r = file::write_atomically(path, pieces(fail_after));
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().display(), "Validation failed: pieces failed");
            EXPECT_EQ(dir_listing(folder), listing);
            if (existed) {
                EXPECT_EQ(read_file(path), old_text);
            }
        }
        ASSERT_TRUE(file::write_atomically(path, pieces(-1)));
        EXPECT_EQ(read_file(path), whole);
    }
    EXPECT_EQ(read_file(dir + "names/other.xml"), whole);
}

TEST_F(ExportInPlace, FailedWritePutsTheOldTextBackUnderBothNames) {
    AppState state;
    qvtest::ok(state, "parse_xml", {{"side", "left"}, {"filePath", kLeft}});
    qvtest::ok(state, "parse_xml", {{"side", "right"}, {"filePath", kLeft}});
    qvtest::ok(state, "copy_node",
               {{"operation",
                 {{"source", {{"side", "right"}, {"kind", "screen"}, {"uniqueId", "101"}}},
                  {"targetSide", "left"},
                  {"collisionPolicy", "autoRenameRemap"}}}});
    // failing_write goes in pieces of 64 bytes: the backup takes this many calls.
    const int backup_pieces = static_cast<int>((old_text.size() + 63) / 64);
    const struct {
        const char* what;
        Ops ops;
        int calls_before;
        int errnum;
        const char* expected;
    } cases[] = {
        {"backup cannot be made", qvtest::system_ops_with(&Ops::open, &qvtest::failing_open), 0, ENOSPC,
         "I/O error: No space left on device (os error 28)"},
        {"backup cut short", qvtest::system_ops_with(&Ops::write, &qvtest::failing_write), 3, ENOSPC,
         "I/O error: No space left on device (os error 28)"},
        {"backup not on disk", qvtest::system_ops_with(&Ops::fsync, &qvtest::failing_fsync), 0, EIO,
         "I/O error: Input/output error (os error 5)"},
        {"file write fails part way", qvtest::system_ops_with(&Ops::write, &qvtest::failing_write), backup_pieces + 3,
         ENOSPC, "I/O error: No space left on device (os error 28)"},
        {"file not on disk", qvtest::system_ops_with(&Ops::fsync, &qvtest::failing_fsync), 1, EIO,
         "I/O error: Input/output error (os error 5)"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string sub = dir + "case" + std::to_string(n++) + "/";
        const std::string out = two_names(sub);
        const ino_t inode = inode_of(out);
        file::file_ops() = c.ops;
        qvtest::fail_after(c.calls_before, c.errnum);

        EXPECT_EQ(qvtest::err(state, "save_as", {{"side", "left"}, {"outputPath", out}}), c.expected);
        EXPECT_EQ(read_file(out), old_text);
        EXPECT_EQ(read_file(sub + "other.xml"), old_text);
        EXPECT_EQ(inode_of(out), inode);
        EXPECT_EQ(inode_of(sub + "other.xml"), inode);
        EXPECT_EQ(dir_listing(sub), (std::vector<std::string>{"doc.xml", "other.xml"}));
        EXPECT_TRUE(qvtest::peek(state, DocSide::Left)->dirty);
    }
}

// Only where the old text cannot be put back either does the file stay damaged; the answer then
// says where the old text is.
TEST_F(ExportInPlace, OldTextThatCannotBePutBackStaysInTheBackupAndTheAnswerNamesIt) {
    const std::string out = two_names(dir);
    broken_inode = inode_of(out);
    first_piece_written = false;
    file::file_ops() = qvtest::system_ops_with(&Ops::write, &write_breaking_after_a_piece);

    auto r = file::write_atomically(out, new_text);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(),
              "I/O error: No space left on device (os error 28); the old text is kept in " + dir + "doc.xml.backup");
    EXPECT_EQ(read_file(dir + "doc.xml.backup"), old_text);
    EXPECT_EQ(dir_listing(dir), (std::vector<std::string>{"doc.xml", "doc.xml.backup", "other.xml"}));
}

TEST_F(ExportInPlace, KilledAtTheFirstWriteLeavesACompleteBackupOfTheOldText) {
    ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
    const std::string user_tmp = dir + "user-tmp/";
    fs::create_directory(user_tmp);
    ASSERT_EQ(::chmod(user_tmp.c_str(), 0777), 0);
    const struct {
        const char* what;
        bool read_only_dir;
        std::string backup;  // where the old text is found
    } cases[] = {
        {"a file under a second name", false, dir + "names/doc.xml.backup"},
        {"a file in a directory that takes no new file", true, user_tmp + "doc.xml.backup"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string sub = dir + (c.read_only_dir ? "locked/" : "names/");
        std::string out;
        if (c.read_only_dir) {
            fs::create_directory(sub);
            out = sub + "doc.xml";
            write_file(out, old_text);
            ASSERT_EQ(::chmod(out.c_str(), 0666), 0);
            ASSERT_EQ(::chmod(sub.c_str(), 0555), 0);
        } else {
            out = two_names(sub);
        }

        const int status = export_killed_at_first_write(out, new_text, inode_of(out), c.read_only_dir, user_tmp);
        ::chmod(sub.c_str(), 0755);
        if (status == -1) GTEST_SKIP() << "cannot run the export as an unprivileged user";
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;

        const std::string damaged = read_file(out);
        EXPECT_NE(damaged, old_text) << "the kill came before the first write";
        EXPECT_EQ(damaged.substr(0, 64), new_text.substr(0, 64));
        EXPECT_EQ(read_file(c.backup), old_text);
        if (!c.read_only_dir) {
            EXPECT_EQ(read_file(sub + "other.xml"), damaged);
        }
    }

    // The next export mends the file and leaves the user's backup alone.
    file::file_ops() = file::system_file_ops();
    ASSERT_TRUE(file::write_atomically(dir + "names/doc.xml", new_text));
    EXPECT_EQ(read_file(dir + "names/other.xml"), new_text);
    EXPECT_EQ(read_file(dir + "names/doc.xml.backup"), old_text);
    EXPECT_EQ(dir_listing(dir + "names"), (std::vector<std::string>{"doc.xml", "doc.xml.backup", "other.xml"}));
}

// A tmpfs of 64 KB mounted for the test; unmounted when it ends.
class SmallFileSystem {
public:
    explicit SmallFileSystem(std::string path) : path_(std::move(path)) {
        fs::create_directory(path_);
        mounted_ = ::mount("tmpfs", path_.c_str(), "tmpfs", 0, "size=64k,mode=0755") == 0;
    }
    ~SmallFileSystem() {
        if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
    }
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;
    bool mounted() const { return mounted_; }

    // Takes every free block but `room` bytes.
    void fill(off_t room) {
        const int fd = ::open((path_ + "/filler").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        const std::string block(4096, 'f');
        while (::write(fd, block.data(), block.size()) > 0) {}
        while (::write(fd, block.data(), 1) > 0) {}
        struct stat st {};
        ::fstat(fd, &st);
        (void)::ftruncate(fd, std::max<off_t>(st.st_size - room, 0));
        ::close(fd);
    }
    void empty() { fs::remove(path_ + "/filler"); }

private:
    std::string path_;
    bool mounted_ = false;
};

int unsupported_fallocate(int, int, off_t, off_t) {
    errno = EOPNOTSUPP;
    return -1;
}

// Counts the writes into the file with this inode.
ino_t watched_inode = 0;
int writes_into_watched = 0;
ssize_t counting_write(int fd, const void* data, size_t size) {
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_ino == watched_inode) ++writes_into_watched;
    return ::write(fd, data, size);
}

TEST_F(ExportInPlace, FullDiskRefusesTheExportBeforeTheFileIsTouched) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system for the test needs root";
    const struct {
        const char* what;
        std::string old_text;
        size_t new_size;
        off_t room;
    } cases[] = {
        // Room for the backup, not for the new text: the file is not written at all.
        {"no room for the new text", "old", 48 * 1024, 8 * 1024},
        // The new text fits where the old one was; the backup does not.
        {"no room for the backup", std::string(16 * 1024, 'o'), 8 * 1024, 0},
    };
    for (bool can_reserve : {true, false}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (can_reserve ? "" : ", file system without fallocate"));
            SmallFileSystem small(dir + "small");
            if (!small.mounted()) {
                GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
            }
            const std::string sub = dir + "small/";
            write_file(sub + "doc.xml", c.old_text);
            fs::create_hard_link(sub + "doc.xml", sub + "other.xml");
            small.fill(c.room);
            Ops ops = qvtest::system_ops_with(&Ops::write, &counting_write);
            if (!can_reserve) ops.fallocate = unsupported_fallocate;
            file::file_ops() = ops;
            watched_inode = inode_of(sub + "doc.xml");
            writes_into_watched = 0;

            const std::string text(c.new_size, 'n');
            auto r = file::write_atomically(sub + "doc.xml", text);
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().display(), "I/O error: No space left on device (os error 28)");
            EXPECT_EQ(writes_into_watched, 0);
            EXPECT_EQ(read_file(sub + "doc.xml"), c.old_text);
            EXPECT_EQ(read_file(sub + "other.xml"), c.old_text);
            EXPECT_EQ(dir_listing(sub), (std::vector<std::string>{"doc.xml", "filler", "other.xml"}));

            // With room again the same export goes through and leaves no backup.
            small.empty();
            ASSERT_TRUE(file::write_atomically(sub + "doc.xml", text));
            EXPECT_EQ(read_file(sub + "other.xml"), text);
            EXPECT_EQ(dir_listing(sub), (std::vector<std::string>{"doc.xml", "other.xml"}));
        }
    }
}

// ---- temporary files of killed exports ----

// A process id that no longer runs: a child that has ended and been waited for.
pid_t ended_pid() {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
}

TEST_F(ExportInPlace, NextExportRemovesTheTemporaryFileOfAKilledOne) {
    const std::string out = dir + "doc.xml";
    write_file(out, old_text);
    const int status = export_killed_at_first_write(out, new_text, 0);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
    const std::vector<std::string> left = dir_listing(dir);
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[0].rfind(".doc.xml.", 0), 0u) << left[0];
    EXPECT_EQ(read_file(out), old_text);

    ASSERT_TRUE(file::write_atomically(out, new_text));
    EXPECT_EQ(dir_listing(dir), std::vector<std::string>{"doc.xml"});
    EXPECT_EQ(read_file(out), new_text);
}

TEST_F(ExportInPlace, OnlyOurTemporaryFilesOfEndedProcessesAreRemoved) {
    const std::string dead = std::to_string(ended_pid());
    const pid_t live_pid = ::fork();
    if (live_pid == 0) {
        ::pause();
        ::_exit(0);
    }
    const std::string live = std::to_string(live_pid);
    const std::string own = std::to_string(::getpid());
    const std::vector<std::string> removed = {".doc.xml." + dead + "-0.tmp", ".doc.xml." + dead + "-17.tmp"};
    const std::vector<std::string> kept_files = {
        ".doc.xml." + live + "-0.tmp",   // its process still runs
        ".doc.xml." + own + "-999.tmp",  // this process's own
        ".doc.xml." + dead + "-0.tmp~",
        ".doc.xml." + dead + ".tmp",
        ".doc.xml." + dead + "-01.tmp",
        ".doc.xml.0" + dead + "-0.tmp",
        ".doc.xml." + dead + "-0.tmp.x",
        ".doc.xml." + dead + "--0.tmp",
        ".doc.xml." + dead + "-x.tmp",
        ".doc.xml.-0.tmp",
        ".other.xml." + dead + "-0.tmp",
        "doc.xml." + dead + "-0.tmp",
        ".doc.xml.0-0.tmp",
        "doc.xml.backup",
    };
    for (const auto& name : removed) write_file(dir + name, "stale");
    for (const auto& name : kept_files) write_file(dir + name, "keep");
    // Of the pattern but not a regular file.
    fs::create_directory(dir + ".doc.xml." + dead + "-1.tmp");
    fs::create_symlink(dir + "doc.xml.backup", dir + ".doc.xml." + dead + "-2.tmp");

    const bool written = bool(file::write_atomically(dir + "doc.xml", new_text));
    ::kill(live_pid, SIGKILL);
    ::waitpid(live_pid, nullptr, 0);
    ASSERT_TRUE(written);

    std::vector<std::string> expected = kept_files;
    expected.push_back("doc.xml");
    expected.push_back(".doc.xml." + dead + "-1.tmp");
    expected.push_back(".doc.xml." + dead + "-2.tmp");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(dir_listing(dir), expected);
    EXPECT_EQ(read_file(dir + "doc.xml"), new_text);
}

}  // namespace
