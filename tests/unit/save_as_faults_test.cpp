// Export failures injected at each file-system call, to a path that holds no file yet: nothing may
// appear there, and the session must go on as if the export had not been tried.
#include "app/commands.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/store.h"
#include "support/dispatch.h"
#include "support/file_faults.h"
#include "support/temp_dir.h"
#include "xml/xml_utils.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// QV_FIXTURES is a macro naming the fixture root, and the files for these command tests sit in its
// commands folder.
const std::string kFixtures = std::string(QV_FIXTURES) + "/commands/";

using qvtest::call;
using qvtest::ok;

// Returns a copy, not a reference, so a snapshot taken here stays fixed while later commands
// change the state; value() requires the left side to be loaded.
store::ManagedDoc left_doc(AppState& state) { return qvtest::peek(state, DocSide::Left).value(); }

class SaveAsFaults : public ::testing::Test {
protected:
    qvtest::TempDir tmp;
    // Members are destroyed in reverse order, so restore_file_ops is destroyed before tmp.
    qvtest::RestoreFileOps restore_file_ops;
    // A reference into tmp, valid because tmp is declared first and so is built first.
    const fs::path& dir = tmp.path;
};

TEST_F(SaveAsFaults, FailedExportToANewPathLeavesNothingAndTheSessionGoesOn) {
    AppState state;
    const json loaded = ok(state, "parse_xml", {{"side", "left"}, {"filePath", kFixtures + "left.xml"}});
    ok(state, "parse_xml", {{"side", "right"}, {"filePath", kFixtures + "right.xml"}});
    // Copying a screen from the right document into the left one leaves the left side dirty with
    // one undo step, which is the state every failed export must keep.
    ok(state, "copy_node",
       {{"operation",
         {{"source", {{"side", "right"}, {"kind", "screen"}, {"uniqueId", "501"}}},
          {"targetSide", "left"},
          {"collisionPolicy", "autoRenameRemap"}}}});
    // Taken before any export is tried; each failed case and the final save are compared against
    // it.
    const store::ManagedDoc before = left_doc(state);
    ASSERT_TRUE(before.dirty);
    const json args = {{"side", "left"}, {"outputPath", (dir / "new.xml").string()}};

    using Ops = file::FileOps;
    // Each case swaps one entry of the file-operation table for its failing version and passes
    // calls_before and errnum to fail_after; the write case lets two calls through, so the failure
    // comes partway through the output.
    const struct {
        const char* what;
        void (*install)(Ops&);
        int calls_before;
        int errnum;
        const char* reply;
    } cases[] = {
        {"open: disk full", [](Ops& o) { o.open = qvtest::failing_open; }, 0, ENOSPC,
         "I/O error: No space left on device (os error 28)"},
        {"write: disk full after some pieces", [](Ops& o) { o.write = qvtest::failing_write; }, 2, ENOSPC,
         "I/O error: No space left on device (os error 28)"},
        {"fsync: I/O error", [](Ops& o) { o.fsync = qvtest::failing_fsync; }, 0, EIO,
         "I/O error: Input/output error (os error 5)"},
        {"rename refused across devices", [](Ops& o) { o.rename = qvtest::failing_rename; }, 0, EXDEV,
         "I/O error: Invalid cross-device link (os error 18)"},
        {"rename refused", [](Ops& o) { o.rename = qvtest::failing_rename; }, 0, EPERM,
         "I/O error: Operation not permitted (os error 1)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Starting again from the system table on every pass means only this case's operation
        // fails, and no earlier case carries over.
        Ops ops = file::system_file_ops();
        c.install(ops);
        file::file_ops() = ops;
        qvtest::fail_after(c.calls_before, c.errnum);

        auto r = call(state, "save_as", args);
        ASSERT_FALSE(r.ok);
        EXPECT_EQ(r.error, c.reply);
        // An empty directory shows that neither the target nor any temporary written beside it
        // survived the failure.
        EXPECT_TRUE(fs::is_empty(dir)) << "a file or a temporary was left behind";
        const store::ManagedDoc after = left_doc(state);
        EXPECT_TRUE(after.dirty);
        EXPECT_EQ(after.history.undo_stack, before.history.undo_stack);
        EXPECT_EQ(after.element, before.element);
    }

    // With the real operations back, the same arguments must succeed, so five failed attempts left
    // the session fully usable.
    file::file_ops() = file::system_file_ops();
    json saved = ok(state, "save_as", args);
    EXPECT_EQ(saved["dirty"], false);
    EXPECT_EQ(qvtest::read_file(dir / "new.xml"), *xml_utils::write_xml_string(before.element));
    // The history the failed exports passed over still undoes the copy.
    json undone = ok(state, "undo", {{"side", "left"}});
    // A single undo brings back the tree that parse_xml reported at load, so the copy is still the
    // step on top of the history.
    EXPECT_EQ(undone["tree"], loaded["tree"]);
}

}  // namespace
