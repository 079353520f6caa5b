// Per-side document store with undo and redo history, behind the application's one lock.
#pragma once

#include <cstddef>
#include <exception>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/error.h"
#include "engine/model.h"
#include "xml/xml_utils.h"

namespace store {

// The tree's whole XML text, a write failure as the app's error.
Result<std::string> write_text(const XmlElement& root);

// One whole-document XML text, held compressed: a large document's history would otherwise
// grow by the full text on every change.
class Snapshot {
public:
    explicit Snapshot(std::string_view text);
    Snapshot& operator=(std::string_view text);
    // The writer's text of the tree, compressed as it is written: the whole text never exists.
    static Result<Snapshot> of_tree(const XmlElement& root);

    // The text as it was given.
    std::string text() const;
    // The same in a buffer of its own, for reading once; quicker than text() on a large one.
    struct Text {
        std::unique_ptr<char[]> bytes;
        std::size_t size = 0;
        std::string_view view() const { return {bytes.get(), size}; }
    };
    Text unpacked() const;
    // The same into `out`, reusing its buffer: a fresh one of a document's size costs a page
    // fault per page.
    void text_into(std::string& out) const;
    // Bytes held for the compressed text.
    std::size_t memory_bytes() const {
        return packed_.capacity() + frames_.capacity() * sizeof(frames_[0]) + list_path_.capacity() * sizeof(size_t) +
               1;
    }

    // The text read as parse_xml_string reads it, against `old` (xml_utils::read_against). A
    // snapshot of a large tree is read a frame at a time, and its whole text never exists.
    Expected<xml_utils::XmlReadAgainst, XmlReadError> read_against(const XmlElement& old) const;

    bool operator==(const Snapshot& o) const;
    friend bool operator==(const Snapshot& s, std::string_view text) { return s.text() == text; }

private:
    Snapshot() = default;
    // Decompresses into `out`, which holds the text's size; the frames side by side.
    void unpack_into(char* out) const;

    std::string packed_;
    std::size_t text_size_ = 0;
    // Compressed and text size of each frame when the text was compressed in several; else empty.
    std::vector<std::pair<std::size_t, std::size_t>> frames_;
    // When the frames are the writer's runs: the place of the list whose children the frames
    // between the first and the last hold, and how many child elements it has; else 0.
    std::vector<std::size_t> list_path_;
    std::size_t list_elements_ = 0;
};

// Two stacks of whole-document XML texts, newest last.
struct History {
    std::vector<Snapshot> undo_stack;
    std::vector<Snapshot> redo_stack;

    // Bytes held by the snapshots of both stacks.
    std::size_t memory_bytes() const;
};

// One loaded document: its live tree, history, load path and dirty flag.
struct ManagedDoc {
    std::optional<std::string> path;
    XmlElement element;
    History history;
    bool dirty = false;

    // The document's text as it stands, as a snapshot for the history.
    Result<Snapshot> take_snapshot() const;

    // Records one completed change; the snapshot is the document's text from before it.
    void commit_mutation(std::string snapshot);
    void commit_mutation(Snapshot snapshot);

private:
    friend class AppStore;
    // The snapshot an undo or redo read `element` from, kept while nothing has had write access
    // since. It reads back as this very tree, so it serves as the tree's snapshot and the next
    // step or commit need not write the whole document again.
    std::optional<Snapshot> element_text_;
};

// At most one document per side; all operations assume the caller holds the store lock.
class AppStore {
public:
    // Replaces the side's document (and its history) with a freshly loaded, clean one.
    void insert_doc(DocSide side, std::optional<std::string> path, XmlElement root);

    // The side's document, or MissingDoc.
    Result<const ManagedDoc*> get(DocSide side) const;
    Result<ManagedDoc*> get_mut(DocSide side);

    // Restores the side's previous snapshot. On failure the document is left as it was, except
    // that an unreadable snapshot is dropped and the current text still goes to the redo stack.
    Result<void> undo(DocSide side);
    // Re-applies the side's next snapshot; failures as for undo, with the stacks exchanged.
    Result<void> redo(DocSide side);

private:
    Result<ManagedDoc*> find(DocSide side);
    Result<void> step(DocSide side, bool undo);
    // Frees a tree that was replaced: a large one on a second thread, while the command goes on.
    // Never fails: without the memory to start that thread the tree is freed here.
    void drop(XmlElement old);

    std::map<DocSide, ManagedDoc> docs_;
    std::future<void> dropping_;
};

}  // namespace store

// The one lock around the store. Its poisoned mark is set when an exception unwinds out of a
// holder, and is never cleared: the store may be half-changed after such an unwind. The one
// exception is a failed allocation that `with` sees outside any change: that changed nothing.
class StoreLock {
public:
    // Exclusive access to the store for one command.
    class Guard {
    public:
        store::AppStore& store() { return *store_; }
        store::AppStore* operator->() { return store_; }

        // Marks the holder as changing the store across more than one step, for as long as it
        // lives: any exception that unwinds out of it poisons the lock, a failed allocation too.
        class Change {
        public:
            ~Change();
            Change(const Change&) = delete;
            Change& operator=(const Change&) = delete;

        private:
            friend class Guard;
            explicit Change(Guard& guard) : guard_(guard), exceptions_at_start_(std::uncaught_exceptions()) {}
            Guard& guard_;
            int exceptions_at_start_;
        };
        [[nodiscard]] Change change() { return Change(*this); }

        Guard(Guard&& o) noexcept;
        Guard& operator=(Guard&&) = delete;
        ~Guard();

    private:
        friend class StoreLock;
        Guard(StoreLock& owner);

        StoreLock* owner_;
        std::unique_lock<std::mutex> lock_;
        store::AppStore* store_;
        int exceptions_at_lock_;
        bool change_broken_ = false;  // an exception left a Change
    };

    // Takes the lock, or fails with Validation("State lock poisoned") having released it again.
    Result<Guard> lock();

    // Takes the lock and runs `body` on it, giving its result (or the poisoned failure). A failed
    // allocation outside any Change left the store as it was: the lock is released unpoisoned and
    // std::bad_alloc goes on to the caller. Any other exception poisons the lock as it unwinds.
    template <class Body>
    auto with(Body&& body) -> std::invoke_result_t<Body&, Guard&>;

    // Whether the mark is set (takes the lock briefly).
    bool poisoned();

private:
    std::mutex mutex_;
    bool poisoned_ = false;  // guarded by mutex_
    store::AppStore store_;
};

template <class Body>
auto StoreLock::with(Body&& body) -> std::invoke_result_t<Body&, Guard&> {
    auto guard = lock();
    if (!guard) return std::move(guard).error();
    try {
        return body(*guard);
    } catch (const std::bad_alloc&) {
        if (!guard->change_broken_) guard->lock_.unlock();
        throw;
    }
}

// Application state the desktop shell manages for the life of the program.
struct AppState {
    StoreLock store_lock;
};
