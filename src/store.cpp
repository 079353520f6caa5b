#include "store.h"

#include <exception>
#include <utility>

namespace store {

std::size_t History::memory_bytes() const {
    std::size_t total = 0;
    for (const auto* stack : {&undo_stack, &redo_stack}) {
        total += stack->capacity() * sizeof(std::string);
        for (const auto& s : *stack)
            if (s.capacity() > sizeof(std::string)) total += s.capacity() + 1;  // heap buffer beyond SSO
    }
    return total;
}

void ManagedDoc::commit_mutation(std::string snapshot) {
    history.undo_stack.push_back(std::move(snapshot));
    history.redo_stack.clear();
    dirty = true;
}

void AppStore::insert_doc(DocSide side, std::optional<std::string> path, XmlElement root) {
    ManagedDoc doc;
    doc.path = std::move(path);
    doc.element = std::move(root);
    docs_.insert_or_assign(side, std::move(doc));
}

Result<const ManagedDoc*> AppStore::get(DocSide side) const {
    auto it = docs_.find(side);
    if (it == docs_.end()) return AppError::missing_doc();
    return &it->second;
}

Result<ManagedDoc*> AppStore::get_mut(DocSide side) {
    auto it = docs_.find(side);
    if (it == docs_.end()) return AppError::missing_doc();
    return &it->second;
}

Result<void> AppStore::undo(DocSide side) { return step(side, true); }
Result<void> AppStore::redo(DocSide side) { return step(side, false); }

Result<void> AppStore::step(DocSide side, bool undo) {
    ManagedDoc* doc = TRY(get_mut(side));
    auto& from = undo ? doc->history.undo_stack : doc->history.redo_stack;
    auto& to = undo ? doc->history.redo_stack : doc->history.undo_stack;

    auto current = xml_utils::write_xml_string(doc->element);
    if (!current) return AppError::xml_write(std::move(current).error());
    if (from.empty()) return AppError::validation(undo ? "Nothing to undo" : "Nothing to redo");

    // Move the snapshot and the current text first, so an unreadable snapshot drops out of the
    // history instead of standing in front of every older state for good. Reserve first: once
    // the snapshot is popped, nothing up to the read may fail.
    to.reserve(to.size() + 1);
    std::string snapshot = std::move(from.back());
    from.pop_back();
    to.push_back(std::move(*current));

    auto restored = xml_utils::parse_xml_string(snapshot);
    if (!restored) return AppError::xml_parse(std::move(restored).error());
    doc->element = std::move(*restored);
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
      exceptions_at_lock_(o.exceptions_at_lock_) {}

StoreLock::Guard::~Guard() {
    // More exceptions in flight than when the lock was taken: we are being unwound mid-operation.
    if (owner_ && lock_.owns_lock() && std::uncaught_exceptions() > exceptions_at_lock_) owner_->poisoned_ = true;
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
