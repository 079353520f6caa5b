#include "app/store.h"

#include <algorithm>
#include <exception>
#include <future>
#include <memory>
#include <new>
#include <stdexcept>
#include <utility>

#include <zstd.h>
#include <zstd_errors.h>

#include "base/concurrent.h"

namespace store {

namespace {

// The fastest levels already shrink these documents more than tenfold, at a small fraction of a parse.
constexpr int kSnapshotLevel = 1;

std::string compress(std::string_view text) {
    // Compressed into a worst-case buffer, then kept at its exact size: the slack would be a
    // document's worth of memory per entry.
    const std::size_t bound = ZSTD_compressBound(text.size());
    auto buffer = std::make_unique_for_overwrite<char[]>(bound);
    const std::size_t n = ZSTD_compress(buffer.get(), bound, text.data(), text.size(), kSnapshotLevel);
    // With a worst-case buffer only a failed allocation inside the compressor is left.
    if (ZSTD_isError(n)) throw std::bad_alloc();
    return std::string(buffer.get(), n);
}

struct CCtxFree {
    void operator()(ZSTD_CCtx* c) const { ZSTD_freeCCtx(c); }
};

// A document this large is compressed by worker threads while the writer goes on.
using concurrent::kLargeTreeElements;
constexpr std::size_t kPiece = 1 << 20;

// Compresses pieces of text as they come into one frame of `packed`.
class FrameWriter {
public:
    explicit FrameWriter(int workers) : cctx_(ZSTD_createCCtx()) {
        if (!cctx_) throw std::bad_alloc();
        ZSTD_CCtx_setParameter(cctx_.get(), ZSTD_c_compressionLevel, kSnapshotLevel);
        // Without thread support in the library this is refused and the text is compressed here.
        if (workers > 1) ZSTD_CCtx_setParameter(cctx_.get(), ZSTD_c_nbWorkers, workers);
    }

    void add(std::string_view piece) {
        size_ += piece.size();
        push(piece, ZSTD_e_continue);
    }
    std::string finish() {
        push({}, ZSTD_e_end);
        return std::move(packed_);
    }
    std::size_t size() const { return size_; }

private:
    void push(std::string_view piece, ZSTD_EndDirective mode) {
        ZSTD_inBuffer in{piece.data(), piece.size(), 0};
        for (;;) {
            const std::size_t room = std::max<std::size_t>(ZSTD_CStreamOutSize(), piece.size() / 8);
            const std::size_t used = packed_.size();
            packed_.resize(used + room);
            ZSTD_outBuffer out{packed_.data() + used, room, 0};
            const std::size_t left = ZSTD_compressStream2(cctx_.get(), &out, &in, mode);
            packed_.resize(used + out.pos);
            if (ZSTD_isError(left)) throw std::bad_alloc();
            if (mode == ZSTD_e_end ? left == 0 : in.pos == in.size) return;
        }
    }

    std::unique_ptr<ZSTD_CCtx, CCtxFree> cctx_;
    std::string packed_;
    std::size_t size_ = 0;
};

}  // namespace

Result<Snapshot> Snapshot::of_tree(const XmlElement& root) {
    const int workers = static_cast<int>(concurrent::workers());
    const xml_utils::XmlWriteRuns runs(root, static_cast<std::size_t>(workers));
    Snapshot snap;
    std::string packed;
    std::size_t size = 0;
    if (runs.size() == 1) {
        const bool large = xml_utils::count_elements_up_to(root, kLargeTreeElements) >= kLargeTreeElements;
        FrameWriter frame(large ? workers : 0);
        auto written = runs.write(0, kPiece, [&frame](std::string_view piece) { frame.add(piece); });
        if (!written) return AppError::xml_write(std::move(written).error());
        size = frame.size();
        packed = frame.finish();
    } else {
        // Each run written and compressed side by side into a frame of its own; the frames one
        // after another decompress as the whole text.
        using Frame = std::pair<std::string, std::size_t>;
        auto frames = concurrent::in_parts(runs.size(), [&runs](std::size_t i) -> Expected<Frame, XmlWriteError> {
            FrameWriter frame(0);
            auto written = runs.write(i, kPiece, [&frame](std::string_view piece) { frame.add(piece); });
            if (!written) return std::move(written).error();
            const std::size_t n = frame.size();
            return Frame(frame.finish(), n);
        });
        for (auto& frame : frames) {
            if (!frame) return AppError::xml_write(std::move(frame).error());
            packed.append(frame->first);
            size += frame->second;
            // Where each frame's text goes, so that the frames can be decompressed side by side.
            snap.frames_.push_back({frame->first.size(), frame->second});
        }
        snap.list_path_ = runs.list_path();
        snap.list_elements_ = runs.list_elements();
    }
    // Kept at its exact size: the slack would be a document's worth of memory per entry.
    packed.shrink_to_fit();
    snap.frames_.shrink_to_fit();
    snap.packed_ = std::move(packed);
    snap.text_size_ = size;
    return snap;
}

Result<std::string> write_text(const XmlElement& root) {
    auto text = xml_utils::write_xml_string(root);
    if (!text) return AppError::xml_write(std::move(text).error());
    return std::move(text).value();
}

Snapshot::Snapshot(std::string_view text) : packed_(compress(text)), text_size_(text.size()) {}

Snapshot& Snapshot::operator=(std::string_view text) { return *this = Snapshot(text); }

std::string Snapshot::text() const {
    std::string text;
    text_into(text);
    return text;
}

void Snapshot::unpack_into(char* out) const {
    // Only memory corruption can fail here: the bytes are our own compressor's output.
    auto unpack = [out, this](std::size_t packed_at, std::size_t packed_size, std::size_t text_at, std::size_t size) {
        const std::size_t n = ZSTD_decompress(out + text_at, size, packed_.data() + packed_at, packed_size);
        // The decompressor's context is allocated: that may fail like any allocation.
        if (ZSTD_isError(n) && ZSTD_getErrorCode(n) == ZSTD_error_memory_allocation) throw std::bad_alloc();
        if (ZSTD_isError(n) || n != size) throw std::logic_error("history snapshot does not decompress");
    };
    if (frames_.size() < 2) {
        unpack(0, packed_.size(), 0, text_size_);
        return;
    }
    std::vector<std::pair<std::size_t, std::size_t>> starts;  // of each frame, packed and unpacked
    std::size_t packed_at = 0, text_at = 0;
    for (const auto& [packed_size, size] : frames_) {
        starts.emplace_back(packed_at, text_at);
        packed_at += packed_size;
        text_at += size;
    }
    concurrent::in_parts(frames_.size(), [&](std::size_t i) {
        unpack(starts[i].first, frames_[i].first, starts[i].second, frames_[i].second);
    });
}

void Snapshot::text_into(std::string& out) const {
    if (out.capacity() < text_size_) out.clear();  // so that growing need not copy the old text
    out.resize(text_size_);
    unpack_into(out.data());
}

Snapshot::Text Snapshot::unpacked() const {
    // Left uninitialised: the decompressors fill it, each touching its own pages.
    Text text{std::make_unique_for_overwrite<char[]>(text_size_ + 1), text_size_};
    unpack_into(text.bytes.get());
    return text;
}

Expected<xml_utils::XmlReadAgainst, XmlReadError> Snapshot::read_against(const XmlElement& old) const {
    if (list_elements_ > 0 && frames_.size() >= 3) {
        std::vector<std::size_t> packed_at{0};
        for (const auto& frame : frames_) packed_at.push_back(packed_at.back() + frame.first);
        auto frame_text = [&](std::size_t i, std::string& text) {
            if (text.capacity() < frames_[i].second) text.clear();  // so that growing need not copy
            text.resize(frames_[i].second);
            const std::size_t n =
                ZSTD_decompress(text.data(), text.size(), packed_.data() + packed_at[i], frames_[i].first);
            if (ZSTD_isError(n) && ZSTD_getErrorCode(n) == ZSTD_error_memory_allocation) throw std::bad_alloc();
            if (ZSTD_isError(n) || n != text.size()) throw std::logic_error("history snapshot does not decompress");
        };
        std::string head, tail;
        frame_text(0, head);
        frame_text(frames_.size() - 1, tail);
        xml_utils::XmlTextRuns runs{head,
                                    tail,
                                    frames_.size() - 2,
                                    [&](std::size_t i, std::string& text) { frame_text(i + 1, text); },
                                    list_path_,
                                    list_elements_};
        if (auto read = xml_utils::read_runs_against(runs, old)) return std::move(*read);
    }
    const Text text = unpacked();
    return xml_utils::read_against(text.view(), old);
}

bool Snapshot::operator==(const Snapshot& o) const {
    if (text_size_ != o.text_size_) return false;
    return packed_ == o.packed_ || text() == o.text();
}

std::size_t History::memory_bytes() const {
    std::size_t total = 0;
    for (const auto* stack : {&undo_stack, &redo_stack}) {
        total += stack->capacity() * sizeof(Snapshot);
        for (const auto& s : *stack) total += s.memory_bytes();
    }
    return total;
}

Result<Snapshot> ManagedDoc::take_snapshot() const {
    if (element_text_) return *element_text_;
    return Snapshot::of_tree(element);
}

void ManagedDoc::commit_mutation(std::string snapshot) { commit_mutation(Snapshot(snapshot)); }

void ManagedDoc::commit_mutation(Snapshot snapshot) {
    history.undo_stack.push_back(std::move(snapshot));
    history.redo_stack.clear();
    element_text_.reset();
    dirty = true;
}

void AppStore::insert_doc(DocSide side, std::optional<std::string> path, XmlElement root) {
    ManagedDoc doc;
    doc.path = std::move(path);
    doc.element = std::move(root);
    // Only adding a side's entry allocates, and a failure there leaves the map as it was.
    auto it = docs_.find(side);
    if (it == docs_.end()) {
        docs_.emplace(side, std::move(doc));
        return;
    }
    ManagedDoc old = std::exchange(it->second, std::move(doc));
    drop(std::move(old.element));
}

void AppStore::drop(XmlElement old) {
    if (xml_utils::count_elements_up_to(old, kLargeTreeElements) < kLargeTreeElements) return;
    // Freeing millions of nodes takes a good part of what reading them took, and no one needs to
    // wait for it; the next drop does, so that at most one runs.
    if (dropping_.valid()) dropping_.wait();
    try {
        dropping_ =
            concurrent::start([dead = std::make_shared<XmlElement>(std::move(old))]() mutable { dead.reset(); });
    } catch (const std::bad_alloc&) {
        // Freed here instead, as the tree goes out of scope: the store has already changed.
    }
}

Result<const ManagedDoc*> AppStore::get(DocSide side) const {
    auto it = docs_.find(side);
    if (it == docs_.end()) return AppError::missing_doc();
    return &it->second;
}

Result<ManagedDoc*> AppStore::find(DocSide side) {
    auto it = docs_.find(side);
    if (it == docs_.end()) return AppError::missing_doc();
    return &it->second;
}

Result<ManagedDoc*> AppStore::get_mut(DocSide side) {
    ManagedDoc* doc = TRY(find(side));
    // Whoever has write access may change the tree: its text has to be written afresh.
    doc->element_text_.reset();
    return doc;
}

Result<void> AppStore::undo(DocSide side) { return step(side, true); }
Result<void> AppStore::redo(DocSide side) { return step(side, false); }

Result<void> AppStore::step(DocSide side, bool undo) {
    ManagedDoc* doc = TRY(find(side));
    auto& from = undo ? doc->history.undo_stack : doc->history.redo_stack;
    auto& to = undo ? doc->history.redo_stack : doc->history.undo_stack;

    if (from.empty()) {
        // The current text comes first, so a tree the writer refuses is reported before this.
        if (!doc->element_text_) TRY(doc->take_snapshot());
        return AppError::validation(undo ? "Nothing to undo" : "Nothing to redo");
    }

    // After a change the current tree is written and compressed on a second thread while the
    // snapshot is read back: the two touch different data, and a step costs the longer of them
    // instead of both. Nothing in the store changes until both are done.
    std::future<Result<Snapshot>> writing;
    if (!doc->element_text_) writing = concurrent::start([doc] { return doc->take_snapshot(); });
    // Read against the tree it replaces, which holds most of it: the screens a change did not touch
    // are taken over from there instead of standing twice in memory until the old tree is freed.
    // Reading only looks at the tree, as the writer does; it is taken from once the writer is done.
    auto restored = from.back().read_against(doc->element);
    Snapshot current = writing.valid() ? TRY(writing.get()) : *doc->element_text_;

    // Move the snapshot and the current text before judging the read, so an unreadable snapshot
    // drops out of the history instead of standing in front of every older state for good.
    to.reserve(to.size() + 1);
    Snapshot taken = std::move(from.back());
    from.pop_back();
    to.push_back(std::move(current));
    if (!restored) return AppError::xml_parse(std::move(restored).error());
    XmlElement tree = std::move(*restored).take(doc->element);
    drop(std::exchange(doc->element, std::move(tree)));
    doc->element_text_ = std::move(taken);
    doc->dirty = true;
    return {};
}

}  // namespace store

StoreLock::Guard::Guard(StoreLock& owner)
    : owner_(&owner), lock_(owner.mutex_), store_(&owner.store_), exceptions_at_lock_(std::uncaught_exceptions()) {}

StoreLock::Guard::Guard(Guard&& o) noexcept
    : owner_(std::exchange(o.owner_, nullptr)),
      lock_(std::move(o.lock_)),
      store_(o.store_),
      exceptions_at_lock_(o.exceptions_at_lock_),
      change_broken_(o.change_broken_) {}

StoreLock::Guard::~Guard() {
    // More exceptions in flight than when the lock was taken: we are being unwound mid-operation.
    if (owner_ && lock_.owns_lock() && std::uncaught_exceptions() > exceptions_at_lock_) owner_->poisoned_ = true;
}

StoreLock::Guard::Change::~Change() {
    if (std::uncaught_exceptions() > exceptions_at_start_) guard_.change_broken_ = true;
}

Result<StoreLock::Guard> StoreLock::lock() {
    Guard guard(*this);
    if (poisoned_) return AppError::validation("State lock poisoned");
    return guard;
}

bool StoreLock::poisoned() {
    std::lock_guard<std::mutex> lock(mutex_);
    return poisoned_;
}
