// Memory running out in a command: the command is refused with the out-of-memory text, the
// program goes on, and what the command did not change stays as it was.
#include <filesystem>
#include <fstream>
#include <new>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/store.h"
#include "support/dispatch.h"
#include "support/memory_limit.h"
#include "support/temp_dir.h"

using nlohmann::json;

namespace {

// Command fixtures sit in the commands folder under the QV_FIXTURES directory.
const std::string kFixtures = std::string(QV_FIXTURES) + "/commands/";

// ---- the lock ----

TEST(StoreLockWith, AllocationFailureOutsideAChangeLeavesTheLockClean) {
    // Only a bad_alloc thrown with no change open leaves the lock unpoisoned; any other exception,
    // or any exception while a change object is alive, must poison it.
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
        // A fresh state for each case, so a lock poisoned by one case cannot affect the next.
        AppState state;
        auto fail = [&] {
            if (c.allocation) throw std::bad_alloc();
            throw std::runtime_error("bug");
        };
        // With in_change, the exception leaves while change is still in scope, so the lock sees it
        // in the middle of a change; the second fail call runs only otherwise.
        auto body = [&](StoreLock::Guard& guard) -> Result<int> {
            if (c.in_change) {
                auto change = guard.change();
                fail();
            }
            fail();
            return 0;
        };
        // The body's exception must come out of with as the same type, so the two kinds can be
        // told apart here.
        if (c.allocation)
            EXPECT_THROW(state.store_lock.with(body), std::bad_alloc);
        else
            EXPECT_THROW(state.store_lock.with(body), std::runtime_error);
        EXPECT_EQ(state.store_lock.poisoned(), c.poisoned);
    }
}

// ---- commands under an address-space limit ----

json screen_copy(const std::string& from, const std::string& uid, const std::string& to) {
    // Arguments for copy_node: copy the screen with the given uniqueId from one side to the other,
    // renaming and remapping on collision.
    return {{"operation",
             {{"source", {{"side", from}, {"kind", "screen"}, {"uniqueId", uid}}},
              {"targetSide", to},
              {"collisionPolicy", "autoRenameRemap"}}}};
}

// Address-space limits at which the large load fails: here, at the first while the tree is read
// (before the store's lock), at the second while its reply is written (under the lock).
constexpr unsigned long long kLimits[] = {400ull << 20, 650ull << 20};
// The refusal must match this text exactly, including the command name.
const char* kOutOfMemory = "Out of memory in command `parse_xml`: the memory available ran out before it finished";

TEST(OutOfMemory, LargeLoadIsRefusedAndTheOtherSideKeepsItsWork) {
    if (qvtest::sanitized_build())
        GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit this test sets";
    qvtest::TempDir tmp;
    const std::string large = tmp.path.string() + "/large.xml";
    const std::string exported = tmp.path.string() + "/left-out.xml";
    qvtest::write_large_document(large);

    for (const unsigned long long limit : kLimits) {
        SCOPED_TRACE("limit " + std::to_string(limit >> 20) + " MB");
        // Removed first, so the read at the end only sees a file written under this limit.
        std::filesystem::remove(exported);
        // Checks are gathered as text lines and returned rather than asserted, and the report must
        // be exactly "done\n", so any line added here makes the comparison fail.
        const std::string report = qvtest::in_limited_child(limit, [&]() -> std::string {
            std::string failures;
            auto expect = [&](bool holds, const std::string& what) {
                if (!holds) failures += what + "\n";
            };
            AppState state;
            auto call = [&](const char* cmd, const json& args) { return qvtest::call(state, cmd, args); };
            const json left{{"side", "left"}};
            expect(call("parse_xml", {{"side", "left"}, {"filePath", kFixtures + "left.xml"}}).ok, "left loads");
            expect(call("parse_xml", {{"side", "right"}, {"filePath", kFixtures + "right.xml"}}).ok, "right loads");
            // The copy leaves the left dirty with one undo entry, while the right stays clean at
            // its fixture path.
            expect(call("copy_node", screen_copy("right", "501", "left")).ok, "copy to the left");
            const auto left_before = qvtest::peek(state, DocSide::Left);
            const auto right_before = qvtest::peek(state, DocSide::Right);

            // The right side already holds a document, so the refused load must leave that one in
            // place.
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
            // value() falls back to true, so a reply without dirty also counts as a failure; after
            // the export the left must be clean.
            expect(saved.ok && saved.reply.value("dirty", true) == false, "left exports: " + saved.error);
            const auto undone = call("undo", left);
            // Undoing the copy after the export makes the left differ from the saved file, so
            // dirty turns true again.
            expect(undone.ok && undone.reply.value("dirty", false) == true, "left undoes: " + undone.error);
            // The right document still serves as a copy source after the refused load.
            expect(call("copy_node", screen_copy("right", "501", "left")).ok, "right still copies");
            return failures;
        });
        EXPECT_EQ(report, "done\n");
        std::ifstream in(exported);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The export came before the undo, so the file must still hold the copied screen.
        EXPECT_NE(text.find("value=\"Stage\""), std::string::npos) << "the export lacks the copied screen";
    }
}

}  // namespace
