#include "app/store.h"

#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/concurrent.h"
#include "support/large_doc.h"
#include "xml/xml_utils.h"

namespace {

using store::AppStore;
using store::ManagedDoc;

XmlElement parse(const std::string& text) {
    auto root = xml_utils::parse_xml_string(text);
    EXPECT_TRUE(root) << root.error().text;
    return root ? *root : XmlElement{};
}

std::string write(const XmlElement& root) {
    auto text = xml_utils::write_xml_string(root);
    EXPECT_TRUE(text) << text.error().text;
    return text ? *text : std::string{};
}

// A document whose content is one numbered marker, so each version is easy to tell apart.
XmlElement version(int n) { return parse("<XmlState><Marker n=\"" + std::to_string(n) + "\"/></XmlState>"); }

int version_of(const XmlElement& root) {
    const XmlElement* marker = xml_utils::child(root, "Marker");
    return marker && marker->attr("n") ? std::stoi(*marker->attr("n")) : -1;
}

// Changes the side's tree to version n the way a command does: snapshot first, commit after.
void change_to(AppStore& s, DocSide side, int n) {
    ManagedDoc* doc = *s.get_mut(side);
    std::string snapshot = write(doc->element);
    doc->element = version(n);
    doc->commit_mutation(std::move(snapshot));
}

const ManagedDoc& doc_of(const AppStore& s, DocSide side) { return **s.get(side); }

TEST(AppStore, UnloadedSideFailsEveryLookupWithMissingDoc) {
    AppStore s;
    s.insert_doc(DocSide::Left, "left.xml", version(0));
    EXPECT_EQ(s.get(DocSide::Right).error().display(), "Document not loaded for side");
    EXPECT_EQ(s.get_mut(DocSide::Right).error().display(), "Document not loaded for side");
    EXPECT_EQ(s.undo(DocSide::Right).error().display(), "Document not loaded for side");
    EXPECT_EQ(s.redo(DocSide::Right).error().display(), "Document not loaded for side");
}

TEST(AppStore, FreshLoadHasNothingToUndoOrRedoAndStaysClean) {
    AppStore s;
    s.insert_doc(DocSide::Left, "left.xml", version(0));
    EXPECT_EQ(s.undo(DocSide::Left).error().display(), "Validation failed: Nothing to undo");
    EXPECT_EQ(s.redo(DocSide::Left).error().display(), "Validation failed: Nothing to redo");
    const ManagedDoc& doc = doc_of(s, DocSide::Left);
    EXPECT_FALSE(doc.dirty);
    EXPECT_TRUE(doc.history.undo_stack.empty());
    EXPECT_TRUE(doc.history.redo_stack.empty());
    EXPECT_EQ(doc.path, "left.xml");
    EXPECT_EQ(version_of(doc.element), 0);
}

TEST(AppStore, CommitUndoRedoMoveWholeSnapshotsBetweenTheStacks) {
    AppStore s;
    s.insert_doc(DocSide::Left, std::nullopt, version(0));
    change_to(s, DocSide::Left, 1);
    const ManagedDoc& doc = doc_of(s, DocSide::Left);
    ASSERT_EQ(doc.history.undo_stack.size(), 1u);
    EXPECT_EQ(doc.history.undo_stack[0], write(version(0)));
    EXPECT_TRUE(doc.dirty);

    ASSERT_TRUE(s.undo(DocSide::Left));
    EXPECT_EQ(doc.element, parse(write(version(0))));
    EXPECT_TRUE(doc.history.undo_stack.empty());
    ASSERT_EQ(doc.history.redo_stack.size(), 1u);
    EXPECT_EQ(doc.history.redo_stack[0], write(version(1)));
    EXPECT_TRUE(doc.dirty);

    ASSERT_TRUE(s.redo(DocSide::Left));
    EXPECT_EQ(doc.element, parse(write(version(1))));
    EXPECT_EQ(doc.history.undo_stack.size(), 1u);
    EXPECT_TRUE(doc.history.redo_stack.empty());
    EXPECT_TRUE(doc.dirty);
}

TEST(AppStore, NewCommitAfterUndoDropsTheRedoBranch) {
    AppStore s;
    s.insert_doc(DocSide::Left, std::nullopt, version(0));
    change_to(s, DocSide::Left, 1);
    ASSERT_TRUE(s.undo(DocSide::Left));
    change_to(s, DocSide::Left, 2);
    EXPECT_TRUE(doc_of(s, DocSide::Left).history.redo_stack.empty());
    EXPECT_EQ(s.redo(DocSide::Left).error().display(), "Validation failed: Nothing to redo");
    EXPECT_EQ(version_of(doc_of(s, DocSide::Left).element), 2);
}

TEST(AppStore, HundredsOfCommitsAreAllUndoableAndRedoable) {
    constexpr int kCommits = 300;
    AppStore s;
    s.insert_doc(DocSide::Right, std::nullopt, version(0));
    for (int i = 1; i <= kCommits; ++i) change_to(s, DocSide::Right, i);
    const ManagedDoc& doc = doc_of(s, DocSide::Right);
    ASSERT_EQ(doc.history.undo_stack.size(), static_cast<size_t>(kCommits));

    for (int i = kCommits - 1; i >= 0; --i) {
        ASSERT_TRUE(s.undo(DocSide::Right)) << "undo towards version " << i;
        ASSERT_EQ(version_of(doc.element), i);
    }
    EXPECT_EQ(s.undo(DocSide::Right).error().display(), "Validation failed: Nothing to undo");
    // Back at the loaded content, but there is no saved-state marker: still dirty.
    EXPECT_TRUE(doc.dirty);

    for (int i = 1; i <= kCommits; ++i) {
        ASSERT_TRUE(s.redo(DocSide::Right)) << "redo towards version " << i;
        ASSERT_EQ(version_of(doc.element), i);
    }
    EXPECT_EQ(s.redo(DocSide::Right).error().display(), "Validation failed: Nothing to redo");
}

TEST(AppStore, ReloadDiscardsHistoryAndDirtyFlag) {
    AppStore s;
    s.insert_doc(DocSide::Left, "a.xml", version(0));
    change_to(s, DocSide::Left, 1);
    change_to(s, DocSide::Left, 2);
    ASSERT_TRUE(s.undo(DocSide::Left));

    s.insert_doc(DocSide::Left, "b.xml", version(7));
    const ManagedDoc& doc = doc_of(s, DocSide::Left);
    EXPECT_EQ(doc.path, "b.xml");
    EXPECT_FALSE(doc.dirty);
    EXPECT_TRUE(doc.history.undo_stack.empty());
    EXPECT_TRUE(doc.history.redo_stack.empty());
    EXPECT_EQ(version_of(doc.element), 7);
}

TEST(AppStore, SidesKeepSeparateHistories) {
    AppStore s;
    s.insert_doc(DocSide::Left, std::nullopt, version(0));
    s.insert_doc(DocSide::Right, std::nullopt, version(0));
    change_to(s, DocSide::Left, 1);
    EXPECT_FALSE(doc_of(s, DocSide::Right).dirty);
    EXPECT_EQ(s.undo(DocSide::Right).error().display(), "Validation failed: Nothing to undo");
    EXPECT_EQ(doc_of(s, DocSide::Left).history.undo_stack.size(), 1u);
}

// An unreadable snapshot drops out of its stack and the current text still moves across, so the
// older states behind it stay reachable; the tree and the flag are untouched.
TEST(AppStore, UnreadableSnapshotIsDroppedAndTheCurrentTextMovesAcross) {
    for (bool undo : {true, false}) {
        SCOPED_TRACE(undo ? "undo" : "redo");
        AppStore s;
        s.insert_doc(DocSide::Left, std::nullopt, version(0));
        for (int n = 1; n <= 4; ++n) change_to(s, DocSide::Left, n);
        ASSERT_TRUE(s.undo(DocSide::Left));
        ASSERT_TRUE(s.undo(DocSide::Left));  // undo stack: versions 0, 1; redo stack: 4, 3; tree at 2

        ManagedDoc* doc = *s.get_mut(DocSide::Left);
        doc->dirty = false;
        auto& from = undo ? doc->history.undo_stack : doc->history.redo_stack;
        auto& to = undo ? doc->history.redo_stack : doc->history.undo_stack;
        from.back() = "<XmlState><broken>";
        const size_t from_before = from.size(), to_before = to.size();

        auto result = undo ? s.undo(DocSide::Left) : s.redo(DocSide::Left);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind(), AppError::Kind::XmlParse);
        EXPECT_EQ(result.error().display().rfind("XML parse error: ", 0), 0u) << result.error().display();
        EXPECT_EQ(from.size(), from_before - 1);
        ASSERT_EQ(to.size(), to_before + 1);
        EXPECT_EQ(to.back(), write(version(2)));
        EXPECT_EQ(version_of(doc->element), 2);
        EXPECT_FALSE(doc->dirty);

        // The state behind the unreadable one is the next step.
        ASSERT_TRUE(undo ? s.undo(DocSide::Left) : s.redo(DocSide::Left));
        EXPECT_EQ(version_of(doc->element), undo ? 0 : 4);
        EXPECT_TRUE(doc->dirty);
        // And the step back lands on the state the failure stood at.
        ASSERT_TRUE(undo ? s.redo(DocSide::Left) : s.undo(DocSide::Left));
        EXPECT_EQ(version_of(doc->element), 2);
    }
}

TEST(AppStore, HistoryMemoryCountsEverySnapshot) {
    AppStore s;
    s.insert_doc(DocSide::Left, std::nullopt, version(0));
    const size_t empty = doc_of(s, DocSide::Left).history.memory_bytes();
    change_to(s, DocSide::Left, 1);
    const size_t one = doc_of(s, DocSide::Left).history.memory_bytes();
    EXPECT_GE(one, empty + write(version(0)).size());
}

TEST(Snapshot, GivesBackExactlyTheTextItWasMadeFrom) {
    std::string large;
    for (int i = 0; i < 20000; ++i) large += "\n    <Param name=\"Name\" value=\"Slice " + std::to_string(i) + "\"/>";
    const std::string texts[] = {"", "x", std::string("a\0b\xff\x01", 5), write(version(42)), large};
    for (const std::string& text : texts) {
        SCOPED_TRACE(text.size());
        const store::Snapshot snapshot(text);
        EXPECT_EQ(snapshot.text(), text);
        EXPECT_EQ(snapshot, text);
        EXPECT_EQ(snapshot, store::Snapshot(text));
        EXPECT_FALSE(snapshot == text + " ");
        // Decoding into a buffer that held something else, longer or shorter.
        for (std::string buffer : {std::string(3, '#'), std::string(text.size() + 100, '#')}) {
            snapshot.text_into(buffer);
            EXPECT_EQ(buffer, text);
        }
    }
    EXPECT_LT(store::Snapshot(large).memory_bytes(), large.size() / 4);
}

// A snapshot of a tree is the writer's text, whether it is compressed in this thread or, for a
// large tree, by workers while it is written (in runs of their own, or, where a namespace
// declaration keeps the writer to one run, by the compressor's threads); a tree the writer
// refuses gives the writer's error.
TEST(Snapshot, OfATreeHoldsTheWritersText) {
    // About 240,000 elements each: past the count at which the writer and the compressor use threads.
    const XmlElement large = parse(qvtest::large_document(300, 30));
    const XmlElement namespaced = parse(
        qvtest::large_document({.screens = 300, .layers_per_screen = 30, .root_attributes = " xmlns:p=\"urn:p\""}));
    ASSERT_GE(xml_utils::count_elements_up_to(large, concurrent::kLargeTreeElements), concurrent::kLargeTreeElements);
    for (const XmlElement& tree : {version(7), large, namespaced}) {
        auto snapshot = store::Snapshot::of_tree(tree);
        ASSERT_TRUE(snapshot) << snapshot.error().display();
        EXPECT_EQ(snapshot->text(), write(tree));
    }
    XmlElement unwritable = version(1);
    unwritable.children.emplace_back(XmlElement(""));
    auto refused = store::Snapshot::of_tree(unwritable);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(),
              AppError::xml_write(xml_utils::write_xml_string(unwritable).error()).display());
}

// After an undo the text the tree was read from stands for the tree, until write access.
// An undo or redo of a large document takes the screens a change left alone over from the tree it
// replaces; every step still gives the tree its snapshot reads as on its own, whatever changed.
TEST(AppStore, StepsOfALargeDocumentGiveTheTreeTheirSnapshotReadsAs) {
    AppStore s;
    // Past the count at which snapshots are written in runs and read back a run at a time.
    s.insert_doc(DocSide::Left, std::nullopt, parse(qvtest::large_document(260, 30)));
    ASSERT_GE(xml_utils::count_elements_up_to(doc_of(s, DocSide::Left).element, concurrent::kLargeTreeElements),
              concurrent::kLargeTreeElements);
    auto screens = [](XmlElement& root) -> XmlChildren& {
        return xml_utils::child(*xml_utils::child(root, "ScreenSetup"), "screens")->children;
    };
    using Edit = void (*)(XmlChildren&, XmlElement&);
    const Edit edits[] = {
        [](XmlChildren& list, XmlElement&) { list.insert(list.begin() + 100, list[7]); },  // a screen twice
        [](XmlChildren& list, XmlElement&) { list.erase(list.begin() + 200); },
        [](XmlChildren& list, XmlElement&) { list[50].element()->set_attr("name", "renamed"); },
        [](XmlChildren& list, XmlElement&) { list.push_back(list.front()); },
        [](XmlChildren&, XmlElement& root) { root.set_attr("changed", "1"); },  // outside the list
        [](XmlChildren& list, XmlElement&) { list.erase(list.begin(), list.begin() + 150); },
    };
    std::vector<std::string> texts{write(doc_of(s, DocSide::Left).element)};
    for (Edit edit : edits) {
        ManagedDoc* doc = *s.get_mut(DocSide::Left);
        store::Snapshot before = *doc->take_snapshot();
        edit(screens(doc->element), doc->element);
        doc->commit_mutation(std::move(before));
        texts.push_back(write(doc->element));
    }
    const ManagedDoc& doc = doc_of(s, DocSide::Left);
    auto step = [&](bool undo, size_t expected) {
        const std::string snapshot = (undo ? doc.history.undo_stack : doc.history.redo_stack).back().text();
        ASSERT_TRUE(undo ? s.undo(DocSide::Left) : s.redo(DocSide::Left));
        EXPECT_TRUE(doc.element == parse(snapshot)) << (undo ? "undo to " : "redo to ") << expected;
        EXPECT_EQ(write(doc.element), texts[expected]);
    };
    for (size_t i = std::size(edits); i-- > 0;) step(true, i);
    for (size_t i = 1; i <= std::size(edits); ++i) step(false, i);
    // Undone and redone in turns, with the text the last step read back standing in for the tree.
    step(true, std::size(edits) - 1);
    step(false, std::size(edits));
}

TEST(AppStore, KnownTextOfARestoredTreeLastsUntilWriteAccess) {
    AppStore s;
    s.insert_doc(DocSide::Left, std::nullopt, version(0));
    change_to(s, DocSide::Left, 1);
    change_to(s, DocSide::Left, 2);
    ASSERT_TRUE(s.undo(DocSide::Left));
    EXPECT_EQ(*doc_of(s, DocSide::Left).take_snapshot(), write(version(1)));

    // A change made through write access, even one never committed, is what the next step saves.
    (*s.get_mut(DocSide::Left))->element = version(7);
    EXPECT_EQ(*doc_of(s, DocSide::Left).take_snapshot(), write(version(7)));
    ASSERT_TRUE(s.undo(DocSide::Left));
    EXPECT_EQ(version_of(doc_of(s, DocSide::Left).element), 0);
    ASSERT_TRUE(s.redo(DocSide::Left));
    EXPECT_EQ(version_of(doc_of(s, DocSide::Left).element), 7);
    ASSERT_TRUE(s.redo(DocSide::Left));
    EXPECT_EQ(version_of(doc_of(s, DocSide::Left).element), 2);
}

// ---- the lock and its poisoned mark ----

TEST(StoreLock, ExceptionUnwindingThroughTheGuardPoisonsForGood) {
    AppState state;
    {
        auto guard = state.store_lock.lock();
        ASSERT_TRUE(guard);
        guard->store().insert_doc(DocSide::Left, std::nullopt, version(0));
    }
    EXPECT_FALSE(state.store_lock.poisoned());

    EXPECT_THROW(
        {
            auto guard = state.store_lock.lock();
            throw std::runtime_error("bug while holding the lock");
        },
        std::runtime_error);
    EXPECT_TRUE(state.store_lock.poisoned());
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto again = state.store_lock.lock();
        ASSERT_FALSE(again);
        EXPECT_EQ(again.error().display(), "Validation failed: State lock poisoned");
    }
}

TEST(StoreLock, ExceptionsThatDoNotEscapeTheHolderLeaveTheLockClean) {
    AppState state;
    {
        auto guard = state.store_lock.lock();
        ASSERT_TRUE(guard);
        try {
            throw std::runtime_error("handled inside");
        } catch (const std::runtime_error&) {}
    }
    // Taken and dropped entirely while an unrelated exception is in flight.
    try {
        struct TakesLockDuringUnwind {
            AppState& state;
            ~TakesLockDuringUnwind() { auto guard = state.store_lock.lock(); }
        } probe{state};
        throw std::runtime_error("unrelated");
    } catch (const std::runtime_error&) {}
    EXPECT_FALSE(state.store_lock.poisoned());
    EXPECT_TRUE(state.store_lock.lock());
}

}  // namespace
