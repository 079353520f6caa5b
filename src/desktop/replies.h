// Command replies kept for the page to fetch from the app scheme. Handing a large reply over as
// one script value converted and copied it on the main thread, freezing the window for seconds;
// a fetch streams the kept text instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace desktop {

// Where the page fetches a kept reply: this prefix and the reply's number in decimal.
inline constexpr std::string_view reply_prefix = "qv://app/reply/";

// True for every address under the reply prefix: those are served from the store or not at all,
// never from the page's files.
bool is_reply_uri(std::string_view uri);

// The number an address names: exactly the prefix and a decimal without sign, leading zero or
// anything after it (no query, no fragment), up to the largest integer a page's number holds
// exactly. None for any other address.
std::optional<std::uint64_t> reply_id(std::string_view uri);

// Main thread only. Each reply is served once; the page fetches it as soon as it has its number,
// so only a page that failed to keeps any, and the oldest beyond the bound are dropped.
class ReplyStore {
public:
    static constexpr std::size_t kept_at_most = 4;
    // The largest number the page can hold exactly (2^53 - 1).
    static constexpr std::uint64_t largest_id = (std::uint64_t{1} << 53) - 1;

    // Numbers start at first_id (the shell picks it at random, so they are not guessed) and wrap
    // to 1 after largest_id.
    explicit ReplyStore(std::uint64_t first_id = 1);

    // Keeps a reply's text and gives the number the page fetches it by.
    std::uint64_t keep(std::string text);

    // The kept reply an address names, handed over and forgotten; none for any other address.
    std::optional<std::string> take(std::string_view uri);

    // Forgets every kept reply (the page that would fetch them is gone).
    void clear() { kept_.clear(); }

    std::size_t size() const { return kept_.size(); }

private:
    std::uint64_t next_;
    std::deque<std::pair<std::uint64_t, std::string>> kept_;  // oldest first
};

}  // namespace desktop
