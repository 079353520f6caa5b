// The replies the page fetches from the app scheme: kept, served once, and only by their exact
// address.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/replies.h"

using desktop::reply_id;
using desktop::ReplyStore;

namespace {

// Builds the address a kept reply is fetched by: the store's prefix followed by the id in plain
// decimal with no padding. For example, uri_of(42) is the prefix then "42", which is the only
// spelling of that id that take accepts in the tests below.
std::string uri_of(std::uint64_t id) { return std::string(desktop::reply_prefix) + std::to_string(id); }

// The constructor's value is the first id, and each keep takes the next one. A take removes its
// entry, so a second take of the same address gives nullopt, and once both are fetched the store
// is empty.
TEST(ReplyStore, ServesEachReplyOnceByItsNumber) {
    ReplyStore store(41);
    std::uint64_t a = store.keep(R"({"side":"left"})");
    std::uint64_t b = store.keep("{}");
    EXPECT_EQ(a, 41u);
    EXPECT_EQ(b, 42u);

    EXPECT_EQ(store.take(uri_of(b)), "{}");  // out of order is fine
    EXPECT_EQ(store.take(uri_of(b)), std::nullopt);
    EXPECT_EQ(store.take(uri_of(a)), R"({"side":"left"})");
    EXPECT_EQ(store.take(uri_of(a)), std::nullopt);
    EXPECT_EQ(store.size(), 0u);
}

TEST(ReplyStore, KeepsTheTextWhole) {
    // A large reply with a NUL and bytes beyond ASCII comes back byte for byte.
    std::string text(3 << 20, 'x');
    // 3 << 20 is 3145728 bytes. The NUL at index 17 shows the text is kept by its length and not
    // cut at the first zero byte, and the appended multi-byte sequences must come back unchanged.
    text[17] = '\0';
    text += "\xC3\xA9\xF0\x9F\x98\x80";
    ReplyStore store;
    std::uint64_t id = store.keep(text);
    EXPECT_EQ(store.take(uri_of(id)), text);
}

// Keeping kept_at_most replies after "first" makes kept_at_most + 1 in total. The store holds
// exactly kept_at_most, and the one dropped is "first", the oldest still unfetched, while the
// newest survives.
TEST(ReplyStore, DropsTheOldestUnfetchedBeyondItsBound) {
    ReplyStore store;
    std::uint64_t first = store.keep("first");
    std::uint64_t last = 0;
    for (std::size_t i = 0; i < ReplyStore::kept_at_most; ++i) last = store.keep("later " + std::to_string(i));
    EXPECT_EQ(store.size(), ReplyStore::kept_at_most);
    EXPECT_EQ(store.take(uri_of(first)), std::nullopt);
    EXPECT_EQ(store.take(uri_of(last)), "later " + std::to_string(ReplyStore::kept_at_most - 1));

    store.clear();
    EXPECT_EQ(store.size(), 0u);
    // first + 1 is the id of "later 0", which was still held before clear, so clear drops every
    // entry and not only the ones already fetched.
    EXPECT_EQ(store.take(uri_of(first + 1)), std::nullopt);
}

// After largest_id the next id is 1, never 0. A starting value outside 1..largest_id, such as 0 or
// largest_id + 1, starts at 1, while a start of largest_id is itself handed out first.
TEST(ReplyStore, NumbersStayWithinWhatThePageHoldsExactly) {
    ReplyStore store(ReplyStore::largest_id);
    EXPECT_EQ(store.keep("a"), ReplyStore::largest_id);
    EXPECT_EQ(store.keep("b"), 1u);
    EXPECT_EQ(store.take(uri_of(ReplyStore::largest_id)), "a");
    EXPECT_EQ(ReplyStore(0).keep(""), 1u);
    EXPECT_EQ(ReplyStore(ReplyStore::largest_id + 1).keep(""), 1u);
}

TEST(ReplyStore, OnlyTheExactAddressServes) {
    ReplyStore store(7);
    store.keep("seven");
    for (std::string_view uri :
         {"qv://app/reply/07", "qv://app/reply/+7", "qv://app/reply/ 7", "qv://app/reply/7 ", "qv://app/reply/7?x",
          "qv://app/reply/7#x", "qv://app/reply/7/", "qv://app/reply/7/../index.html", "qv://app/reply/%37",
          "qv://app/reply/", "qv://app/reply", "qv://app/index.html", "qv://app/reply/7.0", "qv://other/reply/7",
          "QV://app/reply/7", "https://app/reply/7", "qv://app//reply/7", "7", ""}) {
        // Each near miss must give nullopt without consuming the entry, which the exact take
        // afterwards proves by still returning "seven".
        EXPECT_EQ(store.take(uri), std::nullopt) << uri;
    }
    EXPECT_EQ(store.take("qv://app/reply/7"), "seven");
}

TEST(ReplyStore, ReadsNumbersStrictly) {
    struct Case {
        std::string_view uri;
        std::optional<std::uint64_t> id;
    };
    const Case cases[] = {
        {"qv://app/reply/1", 1},
        {"qv://app/reply/9007199254740991", ReplyStore::largest_id},
        {"qv://app/reply/9007199254740992", std::nullopt},      // 2^53: no longer exact in the page
        {"qv://app/reply/99999999999999999", std::nullopt},     // more digits than any number kept
        {"qv://app/reply/18446744073709551617", std::nullopt},  // would wrap a 64-bit reader
        {"qv://app/reply/0", std::nullopt},
        {"qv://app/reply/-1", std::nullopt},
        {"qv://app/reply/1e3", std::nullopt},
        {"qv://app/reply/0x10", std::nullopt},
    };
    // reply_id accepts only plain decimal digits with a value from 1 to largest_id, checked
    // without overflowing. For example, 2^64 + 1 must be refused, not wrapped to 1.
    for (const auto& c : cases) EXPECT_EQ(reply_id(c.uri), c.id) << c.uri;
    // is_reply_uri looks only at the prefix, so a tail that reply_id would refuse still counts,
    // while "replyx" does not match the prefix.
    EXPECT_TRUE(desktop::is_reply_uri("qv://app/reply/anything"));
    EXPECT_FALSE(desktop::is_reply_uri("qv://app/replyx/1"));
    EXPECT_FALSE(desktop::is_reply_uri("qv://app/index.html"));
}

}  // namespace
