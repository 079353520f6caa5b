// Memory running out in a command: the command is refused with the out-of-memory text, the
// program goes on, and what the command did not change stays as it was.
#include <cstdio>
#include <fstream>
#include <new>
#include <stdexcept>
#include <string>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/store.h"
#include "support/dispatch.h"
#include "support/temp_dir.h"

using nlohmann::json;

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

const std::string kFixtures = std::string(QV_FIXTURES) + "/commands/";

// ---- the lock ----

TEST(StoreLockWith, AllocationFailureOutsideAChangeLeavesTheLockClean) {
    const struct {
        const char* what;
        bool in_change;
        bool allocation;
        bool poisoned;
    } cases[] = {
        {"failed allocation while reading", false, true, false},
        {"failed allocation inside a change", true, true, true},
        {"bug while reading", false, false, true},
        {"bug inside a change", true, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        AppState state;
        auto fail = [&] {
            if (c.allocation) throw std::bad_alloc();
            throw std::runtime_error("bug");
        };
        auto body = [&](StoreLock::Guard& guard) -> Result<int> {
            if (c.in_change) {
                auto change = guard.change();
                fail();
            }
            fail();
            return 0;
        };
        if (c.allocation)
            EXPECT_THROW(state.store_lock.with(body), std::bad_alloc);
        else
            EXPECT_THROW(state.store_lock.with(body), std::runtime_error);
        EXPECT_EQ(state.store_lock.poisoned(), c.poisoned);
    }
}

// ---- commands under an address-space limit ----

// Runs `body` in a child process whose address space is limited to `limit` bytes, so that this
// process is untouched; gives back what the child reported (its failures, one per line), or why
// the child did not report.
template <class Body>
std::string in_limited_child(rlim_t limit, Body body) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return "pipe failed";
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) return "fork failed";
    if (pid == 0) {
        ::close(pipe_fds[0]);
        const rlimit r{limit, limit};
        std::string report = ::setrlimit(RLIMIT_AS, &r) == 0 ? body() : "setrlimit failed\n";
        report += "done\n";
        const char* p = report.data();
        for (size_t left = report.size(); left > 0;) {
            const ssize_t n = ::write(pipe_fds[1], p, left);
            if (n <= 0) break;
            p += n;
            left -= static_cast<size_t>(n);
        }
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    std::string report;
    char buf[4096];
    for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;) report.append(buf, static_cast<size_t>(n));
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status)) return report + "child ended by signal " + std::to_string(WTERMSIG(status)) + "\n";
    return report;
}

// A document of about 60 MB, every uniqueId distinct: its tree needs several times that.
void write_large_document(const std::string& path) {
    std::ofstream out(path);
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<XmlState name=\"large\"><ScreenSetup "
           "name=\"ScreenSetup\"><screens>\n";
    for (int i = 1; i <= 150000; ++i) {
        const int id = 1000000 + i;
        out << "<Screen name=\"S" << i << "\" uniqueId=\"" << id
            << "\"><Params name=\"Params\"><Param name=\"Name\" T=\"STRING\" value=\"S" << i << "\"/></Params><layers>";
        for (int k = 1; k <= 3; ++k)
            out << "<Slice uniqueId=\"" << 10 * id + k
                << "\"><Params name=\"Common\"><Param name=\"Name\" T=\"STRING\" value=\"L" << k
                << "\"/></Params><InputRect orientation=\"0\"><v x=\"0\" y=\"0\"/><v x=\"9\" y=\"0\"/><v x=\"9\" "
                   "y=\"9\"/></InputRect></Slice>";
        out << "</layers></Screen>\n";
    }
    out << "</screens></ScreenSetup></XmlState>\n";
}

json screen_copy(const std::string& from, const std::string& uid, const std::string& to) {
    return {{"operation",
             {{"source", {{"side", from}, {"kind", "screen"}, {"uniqueId", uid}}},
              {"targetSide", to},
              {"collisionPolicy", "autoRenameRemap"}}}};
}

constexpr rlim_t kLimit = rlim_t{400} << 20;
const char* kOutOfMemory = "Out of memory in command `parse_xml`: the memory available ran out before it finished";

TEST(OutOfMemory, LargeLoadIsRefusedAndTheOtherSideKeepsItsWork) {
    if (kSanitized) GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit this test sets";
    qvtest::TempDir tmp;
    const std::string large = tmp.path.string() + "/large.xml";
    const std::string exported = tmp.path.string() + "/left-out.xml";
    write_large_document(large);

    const std::string report = in_limited_child(kLimit, [&]() -> std::string {
        std::string failures;
        auto expect = [&](bool holds, const std::string& what) {
            if (!holds) failures += what + "\n";
        };
        AppState state;
        auto call = [&](const char* cmd, const json& args) { return qvtest::call(state, cmd, args); };
        const json left{{"side", "left"}};
        expect(call("parse_xml", {{"side", "left"}, {"filePath", kFixtures + "left.xml"}}).ok, "left loads");
        expect(call("parse_xml", {{"side", "right"}, {"filePath", kFixtures + "right.xml"}}).ok, "right loads");
        expect(call("copy_node", screen_copy("right", "501", "left")).ok, "copy to the left");
        const auto left_before = qvtest::peek(state, DocSide::Left);
        const auto right_before = qvtest::peek(state, DocSide::Right);

        const auto refused = call("parse_xml", {{"side", "right"}, {"filePath", large}});
        expect(!refused.ok && refused.error == kOutOfMemory, "large load refused, got: " + refused.error);
        expect(!state.store_lock.poisoned(), "lock not poisoned");

        // Both sides exactly as they were: tree, history, flag.
        const auto left_after = qvtest::peek(state, DocSide::Left);
        const auto right_after = qvtest::peek(state, DocSide::Right);
        expect(left_after && left_before && left_after->element == left_before->element &&
                   left_after->history.undo_stack.size() == 1 && left_after->dirty,
               "left unchanged and dirty");
        expect(right_after && right_before && right_after->element == right_before->element &&
                   right_after->path == kFixtures + "right.xml" && !right_after->dirty,
               "right keeps its previous document");

        // The left side's work can still be checked, exported and undone.
        expect(call("validate_side", left).ok, "left validates");
        const auto saved = call("save_as", {{"side", "left"}, {"outputPath", exported}});
        expect(saved.ok && saved.reply.value("dirty", true) == false, "left exports: " + saved.error);
        const auto undone = call("undo", left);
        expect(undone.ok && undone.reply.value("dirty", false) == true, "left undoes: " + undone.error);
        expect(call("copy_node", screen_copy("right", "501", "left")).ok, "right still copies");
        return failures;
    });
    EXPECT_EQ(report, "done\n");
    std::ifstream in(exported);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("value=\"Stage\""), std::string::npos) << "the export lacks the copied screen";
}

}  // namespace
