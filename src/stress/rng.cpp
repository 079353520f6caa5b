/*
 * Turns a 64-bit seed or a 256-bit key into a ChaCha12 keystream and builds integer, float, coin
 * and shuffle draws on it. Blocks are made on demand: next_u32 hands out the sixteen words of the
 * current block and calls refill when they are spent. Every other draw consumes whole words
 * through next_u32 or next_u64, so the order and count of draws fixes every later value.
 */
#include "stress/rng.h"

#include <cmath>
#include <numeric>

namespace stress::rng {

namespace {

constexpr std::array<uint32_t, 4> kSigma = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};

// Called only with 16, 12, 8 and 7, so neither shift reaches 32.
inline uint32_t rotl(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

inline void quarter_round(std::array<uint32_t, 16>& s, int a, int b, int c, int d) {
    s[a] += s[b];
    s[d] ^= s[a];
    s[d] = rotl(s[d], 16);
    s[c] += s[d];
    s[b] ^= s[c];
    s[b] = rotl(s[b], 12);
    s[a] += s[b];
    s[d] ^= s[a];
    s[d] = rotl(s[d], 8);
    s[c] += s[d];
    s[b] ^= s[c];
    s[b] = rotl(s[b], 7);
}

uint64_t splitmix64(uint64_t& state) {
    uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

// Four splitmix64 outputs fill the eight key words, each low half before its high half.
std::array<uint32_t, 8> key_from_seed(uint64_t seed) {
    std::array<uint32_t, 8> key{};
    uint64_t state = seed;
    for (size_t i = 0; i < 8; i += 2) {
        uint64_t v = splitmix64(state);
        key[i] = static_cast<uint32_t>(v);
        key[i + 1] = static_cast<uint32_t>(v >> 32);
    }
    return key;
}

}  // namespace

std::array<uint32_t, 16> chacha_block(const std::array<uint32_t, 16>& input, int rounds) {
    std::array<uint32_t, 16> s = input;
    // Each pass is two rounds, a column round then a diagonal round, so 12 rounds run six passes.
    for (int r = 0; r < rounds; r += 2) {
        quarter_round(s, 0, 4, 8, 12);
        quarter_round(s, 1, 5, 9, 13);
        quarter_round(s, 2, 6, 10, 14);
        quarter_round(s, 3, 7, 11, 15);
        quarter_round(s, 0, 5, 10, 15);
        quarter_round(s, 1, 6, 11, 12);
        quarter_round(s, 2, 7, 8, 13);
        quarter_round(s, 3, 4, 9, 14);
    }
    for (size_t i = 0; i < 16; ++i) s[i] += input[i];
    return s;
}

ChaCha12Rng::ChaCha12Rng(uint64_t seed) : key_(key_from_seed(seed)) {}

ChaCha12Rng::ChaCha12Rng(const std::array<uint32_t, 8>& key) : key_(key) {}

void ChaCha12Rng::refill() {
    // Original ChaCha layout: 64-bit block counter in words 12-13, zero nonce in 14-15.
    std::array<uint32_t, 16> input{};
    for (size_t i = 0; i < 4; ++i) input[i] = kSigma[i];
    for (size_t i = 0; i < 8; ++i) input[4 + i] = key_[i];
    input[12] = static_cast<uint32_t>(counter_);
    input[13] = static_cast<uint32_t>(counter_ >> 32);
    block_ = chacha_block(input, 12);
    // The counter counts blocks, not words; next_word_ starts at 16, so the first draw triggers
    // the first refill.
    ++counter_;
    next_word_ = 0;
}

uint32_t ChaCha12Rng::next_u32() {
    if (next_word_ >= block_.size()) refill();
    return block_[next_word_++];
}

uint64_t ChaCha12Rng::next_u64() {
    uint64_t lo = next_u32();
    uint64_t hi = next_u32();
    return lo | (hi << 32);
}

uint64_t ChaCha12Rng::uniform_u64(uint64_t lo, uint64_t hi) {
    const uint64_t range = hi - lo + 1;  // 0 means the full 64-bit range
    if (range == 0) return next_u64();
    // Multiply-and-shift with rejection of the short low zone keeps every value equally likely.
    unsigned __int128 m = static_cast<unsigned __int128>(next_u64()) * range;
    uint64_t low = static_cast<uint64_t>(m);
    if (low < range) {
        // This is 2^64 mod range, and products whose low half falls below it are redrawn. For
        // range 3 the threshold is 1, so only a low half of 0 is redrawn.
        const uint64_t threshold = (0 - range) % range;
        while (low < threshold) {
            m = static_cast<unsigned __int128>(next_u64()) * range;
            low = static_cast<uint64_t>(m);
        }
    }
    // The high half of the product maps the draw onto 0 to range - 1.
    return lo + static_cast<uint64_t>(m >> 64);
}

size_t ChaCha12Rng::uniform_index(size_t n) {
    return static_cast<size_t>(uniform_u64(0, static_cast<uint64_t>(n) - 1));
}

double ChaCha12Rng::uniform_f64(double lo, double hi) {
    // 53 random bits give a uniform value in [0, 1).
    const double unit = static_cast<double>(next_u64() >> 11) * 0x1.0p-53;
    double v = lo + unit * (hi - lo);
    // Rounding can land on hi itself; keep the upper end open.
    if (v >= hi) v = std::nextafter(hi, lo);
    return v;
}

bool ChaCha12Rng::bernoulli(double p) {
    if (p >= 1.0) return true;
    const uint64_t v = next_u64();
    // The draw comes before this test, so any p below 1, NaN included, uses exactly one word pair.
    if (!(p > 0.0)) return false;
    // p * 2^64 is below 2^64 here, so the conversion is exact enough and in range.
    const uint64_t threshold = static_cast<uint64_t>(p * 0x1.0p64);
    // For p = 0.25 the threshold is 2^62, so a quarter of all 64-bit values fall below it.
    return v < threshold;
}

std::optional<size_t> ChaCha12Rng::choose_index(size_t n) {
    if (n == 0) return std::nullopt;
    return uniform_index(n);
}

std::vector<size_t> ChaCha12Rng::permutation(size_t n) {
    std::vector<size_t> order(n);
    std::iota(order.begin(), order.end(), size_t{0});
    shuffle(order);
    return order;
}

}  // namespace stress::rng
