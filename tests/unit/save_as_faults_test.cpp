// Export failures injected at each file-system call, to a path that holds no file yet: nothing may
// appear there, and the session must go on as if the export had not been tried.
#include "app/commands.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <variant>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/store.h"
#include "xml/xml_utils.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

const std::string kFixtures = std::string(QV_FIXTURES) + "/commands/";

// The injected fault: the call fails with this errno once `calls_left` earlier calls went through.
int calls_left = 0;
int fault_errno = 0;
bool fault_now() {
    if (calls_left-- != 0) return false;
    errno = fault_errno;
    return true;
}

int open_or_fail(const char* p, int f, mode_t m) { return fault_now() ? -1 : ::open(p, f, m); }
// Writes in small pieces so that a later failure finds a partly written temporary file.
ssize_t write_or_fail(int fd, const void* d, size_t n) { return fault_now() ? -1 : ::write(fd, d, n < 100 ? n : 100); }
int fsync_or_fail(int fd) { return fault_now() ? -1 : ::fsync(fd); }
int rename_or_fail(const char* a, const char* b) { return fault_now() ? -1 : ::rename(a, b); }

std::variant<json, std::string> call(AppState& state, std::string_view name, const json& args) {
    auto out = commands::dispatch(state, name, args);
    if (auto* r = std::get_if<commands::Reply>(&out)) return json::parse(r->json);
    if (auto* r = std::get_if<commands::Rejection>(&out)) return r->text;
    return std::string("not handled");
}

json ok(AppState& state, std::string_view name, const json& args) {
    auto r = call(state, name, args);
    if (auto* text = std::get_if<std::string>(&r)) {
        ADD_FAILURE() << name << " failed: " << *text;
        return {};
    }
    return std::get<json>(r);
}

store::ManagedDoc left_doc(AppState& state) {
    auto guard = state.store_lock.lock();
    EXPECT_TRUE(guard);
    return **guard->store().get(DocSide::Left);
}

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class SaveAsFaults : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "qv_save_faults_XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
    }
    void TearDown() override {
        commands::file_ops() = commands::system_file_ops();
        fs::remove_all(dir);
    }
    fs::path dir;
};

TEST_F(SaveAsFaults, FailedExportToANewPathLeavesNothingAndTheSessionGoesOn) {
    AppState state;
    const json loaded = ok(state, "parse_xml", {{"side", "left"}, {"filePath", kFixtures + "left.xml"}});
    ok(state, "parse_xml", {{"side", "right"}, {"filePath", kFixtures + "right.xml"}});
    ok(state, "copy_node",
       {{"operation",
         {{"source", {{"side", "right"}, {"kind", "screen"}, {"uniqueId", "501"}}},
          {"targetSide", "left"},
          {"collisionPolicy", "autoRenameRemap"}}}});
    const store::ManagedDoc before = left_doc(state);
    ASSERT_TRUE(before.dirty);
    const json args = {{"side", "left"}, {"outputPath", (dir / "new.xml").string()}};

    using Ops = commands::FileOps;
    const struct {
        const char* what;
        void (*install)(Ops&);
        int calls_before;
        int errnum;
        const char* reply;
    } cases[] = {
        {"open: disk full", [](Ops& o) { o.open = open_or_fail; }, 0, ENOSPC,
         "I/O error: No space left on device (os error 28)"},
        {"write: disk full after some pieces", [](Ops& o) { o.write = write_or_fail; }, 2, ENOSPC,
         "I/O error: No space left on device (os error 28)"},
        {"fsync: I/O error", [](Ops& o) { o.fsync = fsync_or_fail; }, 0, EIO,
         "I/O error: Input/output error (os error 5)"},
        {"rename refused across devices", [](Ops& o) { o.rename = rename_or_fail; }, 0, EXDEV,
         "I/O error: Invalid cross-device link (os error 18)"},
        {"rename refused", [](Ops& o) { o.rename = rename_or_fail; }, 0, EPERM,
         "I/O error: Operation not permitted (os error 1)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Ops ops = commands::system_file_ops();
        c.install(ops);
        commands::file_ops() = ops;
        calls_left = c.calls_before;
        fault_errno = c.errnum;

        auto r = call(state, "save_as", args);
        ASSERT_TRUE(std::holds_alternative<std::string>(r));
        EXPECT_EQ(std::get<std::string>(r), c.reply);
        EXPECT_TRUE(fs::is_empty(dir)) << "a file or a temporary was left behind";
        const store::ManagedDoc after = left_doc(state);
        EXPECT_TRUE(after.dirty);
        EXPECT_EQ(after.history.undo_stack, before.history.undo_stack);
        EXPECT_EQ(after.element, before.element);
    }

    commands::file_ops() = commands::system_file_ops();
    json saved = ok(state, "save_as", args);
    EXPECT_EQ(saved["dirty"], false);
    EXPECT_EQ(slurp(dir / "new.xml"), *xml_utils::write_xml_string(before.element));
    // The history the failed exports passed over still undoes the copy.
    json undone = ok(state, "undo", {{"side", "left"}});
    EXPECT_EQ(undone["tree"], loaded["tree"]);
}

}  // namespace
