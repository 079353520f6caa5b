/*
 * Turns a reply URI (the reply prefix plus decimal digits) into an id, and keeps reply texts under
 * ids for later collection. `keep` hands out the next id and stores the text, dropping the oldest
 * text once `kept_at_most` are held. `take` parses the URI and removes the matching text, so each
 * text can be taken once.
 */
#include "replies.h"

#include <algorithm>

namespace desktop {

bool is_reply_uri(std::string_view uri) { return uri.starts_with(reply_prefix); }

std::optional<std::uint64_t> reply_id(std::string_view uri) {
    if (!is_reply_uri(uri)) return std::nullopt;
    std::string_view digits = uri.substr(reply_prefix.size());
    // 2^53 has 16 digits; anything longer is out of range before it is read.
    if (digits.empty() || digits.size() > 16 || digits.front() == '0') return std::nullopt;
    std::uint64_t id = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        id = id * 10 + static_cast<std::uint64_t>(c - '0');
    }
    // Sixteen digits stay far below 2^64, so `id * 10` cannot overflow.
    if (id > ReplyStore::largest_id) return std::nullopt;
    return id;
}

// A first id of 0 or past `largest_id` starts at 1, so 0 is never handed out.
ReplyStore::ReplyStore(std::uint64_t first_id) : next_(first_id == 0 || first_id > largest_id ? 1 : first_id) {}

std::uint64_t ReplyStore::keep(std::string text) {
    std::uint64_t id = next_;
    next_ = next_ == largest_id ? 1 : next_ + 1;
    // The oldest text is dropped once the store is full; a later `take` of its URI returns none.
    if (kept_.size() >= kept_at_most) kept_.pop_front();
    kept_.emplace_back(id, std::move(text));
    return id;
}

std::optional<std::string> ReplyStore::take(std::string_view uri) {
    auto id = reply_id(uri);
    if (!id) return std::nullopt;
    auto it = std::find_if(kept_.begin(), kept_.end(), [&](const auto& entry) { return entry.first == *id; });
    if (it == kept_.end()) return std::nullopt;
    // Erasing the entry means a second `take` of the same URI returns none.
    std::string text = std::move(it->second);
    kept_.erase(it);
    return text;
}

}  // namespace desktop
