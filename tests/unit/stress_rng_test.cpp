/*
 * Checks the ChaCha block function and the ChaCha12Rng generator built on it. The block is tested
 * against a published vector; the generator for keystream byte order, determinism per seed, and
 * each drawing helper's range, distribution and number of draws. Many tests build a twin generator
 * from the same seed and compare states with ==, which proves exactly how many raw draws a helper
 * consumed.
 */
#include "stress/rng.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>

using stress::rng::ChaCha12Rng;
using stress::rng::chacha_block;

namespace {

// Formats each 32-bit word as four bytes, lowest byte first, two lowercase hex digits each, so 16
// words give one 64-byte block as 128 characters.
std::string keystream_hex(ChaCha12Rng& rng, int words) {
    std::string out;
    char buf[3];
    for (int i = 0; i < words; ++i) {
        const uint32_t w = rng.next_u32();
        for (int b = 0; b < 4; ++b) {
            std::snprintf(buf, sizeof buf, "%02x", (w >> (8 * b)) & 0xff);
            out += buf;
        }
    }
    return out;
}

}  // namespace

TEST(ChaChaBlock, MatchesRfc8439BlockVectorWithTwentyRounds) {
    // RFC 8439 section 2.3.2: key 00..1f, nonce 00:00:00:09:00:00:00:4a:00:00:00:00, block count 1.
    const std::array<uint32_t, 16> input = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574, 0x03020100, 0x07060504,
                                            0x0b0a0908, 0x0f0e0d0c, 0x13121110, 0x17161514, 0x1b1a1918, 0x1f1e1d1c,
                                            0x00000001, 0x09000000, 0x4a000000, 0x00000000};
    const std::array<uint32_t, 16> expected = {0xe4e7f110, 0x15593bd1, 0x1fdd0f50, 0xc47120a3, 0xc7f4d1c7, 0x0368c033,
                                               0x9aaa2204, 0x4e6cd4c3, 0x466482d2, 0x09aa9f07, 0x05d7c214, 0xa2028bd9,
                                               0xd19c12b5, 0xb94e16de, 0xe883d0cb, 0x4e3c50a2};
    // chacha_block takes the round count as a parameter, so the twenty-round vector can be checked
    // although the generator uses twelve rounds.
    EXPECT_EQ(chacha_block(input, 20), expected);
}

TEST(ChaChaBlock, GeneratorGivesPublishedTwelveRoundKeystreamForZeroKeyAndNonce) {
    ChaCha12Rng rng(std::array<uint32_t, 8>{});
    EXPECT_EQ(keystream_hex(rng, 16),
              "9bf49a6a0755f953811fce125f2683d50429c3bb49e074147e0089a52eae155f"
              "0564f879d27ae3c02ce82834acfa8c793a629f2ca0de6919610be82f411326be");
    // The next block uses the next counter value, not the same block again.
    EXPECT_NE(keystream_hex(rng, 16).substr(0, 8), "9bf49a6a");
}

TEST(ChaCha12Rng, SameSeedSameStreamDifferentSeedDifferentStream) {
    // The differing seeds need to differ in only one of the 100 draws.
    ChaCha12Rng a(42), b(42), c(43);
    bool differs = false;
    for (int i = 0; i < 100; ++i) {
        const uint64_t va = a.next_u64();
        EXPECT_EQ(va, b.next_u64());
        differs |= va != c.next_u64();
    }
    EXPECT_TRUE(differs);
}

TEST(ChaCha12Rng, NextU64CombinesTwoWordsLowFirst) {
    ChaCha12Rng words(7), wide(7);
    const uint64_t lo = words.next_u32();
    const uint64_t hi = words.next_u32();
    EXPECT_EQ(wide.next_u64(), lo | (hi << 32));
    // Equal states afterwards show that next_u64 consumes exactly two 32-bit words.
    EXPECT_EQ(words, wide);
}

TEST(ChaCha12Rng, UniformIntegerStaysInRangeAndHitsEveryValue) {
    ChaCha12Rng rng(1);
    std::map<uint64_t, int> seen;
    for (int i = 0; i < 2000; ++i) {
        const uint64_t v = rng.uniform_u64(3, 10);
        ASSERT_GE(v, 3u);
        ASSERT_LE(v, 10u);
        ++seen[v];
    }
    EXPECT_EQ(seen.size(), 8u);
    // 2000 draws over the eight values 3..10 average 250 each; 150 is a loose lower bound.
    for (const auto& [v, n] : seen) EXPECT_GT(n, 150) << v;
}

TEST(ChaCha12Rng, UniformIntegerHasNoModuloBias) {
    // With n = 3 * 2^62 a plain "x % n" puts half of all draws below 2^62 instead of a third.
    ChaCha12Rng rng(5);
    const uint64_t n = 3ull << 62;
    int low = 0;
    const int draws = 6000;
    for (int i = 0; i < draws; ++i) low += rng.uniform_u64(0, n - 1) < (1ull << 62);
    // The unbiased share is 1/3, with a standard deviation near 0.006 over 6000 draws, so 0.03
    // leaves wide margin while a biased 1/2 stays far outside.
    EXPECT_NEAR(static_cast<double>(low) / draws, 1.0 / 3.0, 0.03);
}

TEST(ChaCha12Rng, DegenerateAndFullIntegerRanges) {
    ChaCha12Rng rng(9), fresh(9);
    EXPECT_EQ(rng.uniform_u64(5, 5), 5u);
    // A one-value range still takes its draw, so list choices always consume one.
    fresh.next_u64();
    EXPECT_EQ(rng, fresh);

    ChaCha12Rng full(11), raw(11);
    // The full range returns the raw 64-bit draw unchanged, and a one-element index range gives 0.
    EXPECT_EQ(full.uniform_u64(0, UINT64_MAX), raw.next_u64());
    EXPECT_EQ(full.uniform_index(1), 0u);
}

TEST(ChaCha12Rng, UniformFloatIsHalfOpen) {
    ChaCha12Rng rng(3);
    double lo = 1e9, hi = -1e9, sum = 0;
    for (int i = 0; i < 5000; ++i) {
        const double v = rng.uniform_f64(-40.0, 40.0);
        ASSERT_GE(v, -40.0);
        ASSERT_LT(v, 40.0);
        lo = std::min(lo, v);
        hi = std::max(hi, v);
        sum += v;
    }
    EXPECT_LT(lo, -39.0);
    EXPECT_GT(hi, 39.0);
    // A uniform on [-40, 40) has mean 0; 2.0 is wide against the sample mean's standard deviation
    // of about 0.33 over 5000 draws.
    EXPECT_NEAR(sum / 5000, 0.0, 2.0);
    // A range one ulp wide can only give its lower end.
    const double a = 1.0, b = std::nextafter(1.0, 2.0);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(rng.uniform_f64(a, b), a);
}

TEST(ChaCha12Rng, BernoulliDrawsOnceBelowOneAndNeverAtOne) {
    struct Case {
        double p;
        bool draws;
    };
    // p at or above 1 returns true without drawing. Every other p draws once, negative and NaN
    // included. !(p > 0) also holds for NaN, so those cases must return false.
    for (const Case c : {Case{0.0, true}, Case{0.5, true}, Case{0.999, true}, Case{1.0, false}, Case{2.0, false},
                         Case{-1.0, true}, Case{std::nan(""), true}}) {
        ChaCha12Rng rng(21), expected(21);
        const bool v = rng.bernoulli(c.p);
        if (c.draws) expected.next_u64();
        EXPECT_EQ(rng, expected) << c.p;
        if (!(c.p > 0)) {
            EXPECT_FALSE(v) << c.p;
        }
        if (c.p >= 1) {
            EXPECT_TRUE(v) << c.p;
        }
    }
}

TEST(ChaCha12Rng, BernoulliFrequencyFollowsP) {
    ChaCha12Rng rng(8);
    for (double p : {0.064, 0.35, 0.45, 0.8}) {
        int hits = 0;
        for (int i = 0; i < 20000; ++i) hits += rng.bernoulli(p);
        // Over 20000 trials the standard deviation is at most about 0.0035, so 0.015 is a loose
        // tolerance.
        EXPECT_NEAR(hits / 20000.0, p, 0.015) << p;
    }
}

TEST(ChaCha12Rng, ChooseFromEmptyListTakesNoDraw) {
    ChaCha12Rng rng(4), fresh(4);
    const std::vector<int> empty;
    EXPECT_EQ(rng.choose(empty), nullptr);
    EXPECT_FALSE(rng.choose_index(0));
    EXPECT_TRUE(rng.permutation(0).empty());
    // Empty inputs give nullptr, an empty choose_index result and an empty permutation without
    // touching the state; a one-item choice does draw.
    EXPECT_EQ(rng, fresh);

    const std::vector<int> one = {17};
    ASSERT_NE(rng.choose(one), nullptr);
    EXPECT_EQ(*rng.choose(one), 17);
    EXPECT_NE(rng, fresh);
}

TEST(ChaCha12Rng, ShuffleGivesEveryOrderingAboutEquallyOften) {
    // An off-by-one in Fisher-Yates (never leaving an item in place) misses some orderings entirely.
    ChaCha12Rng rng(12);
    std::map<std::vector<int>, int> counts;
    for (int i = 0; i < 6000; ++i) {
        std::vector<int> v = {0, 1, 2};
        rng.shuffle(v);
        ++counts[v];
    }
    ASSERT_EQ(counts.size(), 6u);
    // Three items have six orderings, 1000 expected for each out of 6000.
    for (const auto& [order, n] : counts) EXPECT_NEAR(n, 1000, 120);

    const auto perm = rng.permutation(50);
    std::vector<size_t> sorted = perm;
    std::sort(sorted.begin(), sorted.end());
    // The permutation of 50 must hold each of 0..49 exactly once.
    for (size_t i = 0; i < sorted.size(); ++i) EXPECT_EQ(sorted[i], i);
}
