// Seeded random generator of the stress tester: ChaCha with 12 rounds, and the draws built on it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace stress::rng {

// One ChaCha block: the 16-word input state run through `rounds` rounds (even) plus the input.
std::array<uint32_t, 16> chacha_block(const std::array<uint32_t, 16>& input, int rounds);

// ChaCha12 keystream generator; the same seed gives the same draws within one build.
class ChaCha12Rng {
public:
    // Key expanded from the 64-bit seed; counter and nonce start at zero.
    explicit ChaCha12Rng(uint64_t seed);
    // Explicit 256-bit key (eight little-endian words); counter and nonce start at zero.
    explicit ChaCha12Rng(const std::array<uint32_t, 8>& key);

    // Next 32 keystream bits.
    uint32_t next_u32();
    // Next 64 keystream bits (two words, the first as the low half).
    uint64_t next_u64();

    // Uniform integer from lo to hi, both included (lo <= hi), without modulo bias.
    uint64_t uniform_u64(uint64_t lo, uint64_t hi);
    // Uniform index from 0 to n - 1 (n > 0); one draw also when n is 1.
    size_t uniform_index(size_t n);
    // Uniform float from the half-open range [lo, hi) (lo < hi).
    double uniform_f64(double lo, double hi);
    // True with probability p; takes no draw when p is 1 or more, one draw otherwise (NaN is false).
    bool bernoulli(double p);

    // Index of a uniformly chosen item; none and no draw for an empty list.
    std::optional<size_t> choose_index(size_t n);
    // Uniformly chosen item; null and no draw for an empty list.
    template <class T>
    const T* choose(const std::vector<T>& items) {
        auto i = choose_index(items.size());
        return i ? &items[*i] : nullptr;
    }
    // Uniform shuffle in place (Fisher-Yates); no draw for fewer than two items.
    template <class T>
    void shuffle(std::vector<T>& items) {
        for (size_t i = items.size(); i > 1; --i) std::swap(items[i - 1], items[uniform_index(i)]);
    }
    // The positions 0 to n - 1 in uniform random order.
    std::vector<size_t> permutation(size_t n);

    bool operator==(const ChaCha12Rng&) const = default;

private:
    void refill();

    std::array<uint32_t, 8> key_;
    uint64_t counter_ = 0;
    std::array<uint32_t, 16> block_{};
    size_t next_word_ = 16;
};

}  // namespace stress::rng
