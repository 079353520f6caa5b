/*
 * Computes SipHash incrementally: written bytes are packed little-endian into 64-bit words, and
 * each full word is mixed into the four-word state. finish folds in the leftover bytes with the
 * length and runs the final rounds on a copy, so writing may continue afterwards.
 */
#include "stress/siphash.h"

namespace stress::siphash {

namespace {

// Callers pass only shifts between 13 and 32, so both shift counts stay below 64.
constexpr uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct Round {
    uint64_t& v0;
    uint64_t& v1;
    uint64_t& v2;
    uint64_t& v3;
    void operator()() {
        v0 += v1;
        v1 = rotl(v1, 13);
        v1 ^= v0;
        v0 = rotl(v0, 32);
        v2 += v3;
        v3 = rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = rotl(v1, 17);
        v1 ^= v2;
        v2 = rotl(v2, 32);
    }
};

}  // namespace

SipHasher::SipHasher(uint64_t k0, uint64_t k1, int c_rounds, int d_rounds)
    : v0_(k0 ^ 0x736f6d6570736575ULL),
      v1_(k1 ^ 0x646f72616e646f6dULL),
      v2_(k0 ^ 0x6c7967656e657261ULL),
      v3_(k1 ^ 0x7465646279746573ULL),
      c_rounds_(c_rounds),
      d_rounds_(d_rounds) {}

// Mixes one full message word in: it is XORed into v3 before the c rounds and into v0 after them.
void SipHasher::compress(uint64_t m) {
    v3_ ^= m;
    Round round{v0_, v1_, v2_, v3_};
    for (int i = 0; i < c_rounds_; ++i) round();
    v0_ ^= m;
}

void SipHasher::write_u8(uint8_t v) {
    // Byte n of each word lands at bit 8*(n mod 8), so after bytes 0x01, 0x02 the tail holds
    // 0x0201.
    tail_ |= uint64_t{v} << (8 * (total_ % 8));
    ++total_;
    if (total_ % 8 == 0) {
        compress(tail_);
        tail_ = 0;
    }
}

void SipHasher::write(std::string_view bytes) {
    for (char c : bytes) write_u8(static_cast<uint8_t>(c));
}

void SipHasher::write_u64_le(uint64_t v) {
    for (int i = 0; i < 8; ++i) write_u8(static_cast<uint8_t>(v >> (8 * i)));
}

uint64_t SipHasher::finish() const {
    SipHasher s = *this;
    // The top byte carries the message length modulo 256 above the unfinished bytes; a 3-byte
    // message puts 3 in bits 56–63.
    uint64_t b = (uint64_t{total_ & 0xff} << 56) | s.tail_;
    s.compress(b);
    s.v2_ ^= 0xff;
    Round round{s.v0_, s.v1_, s.v2_, s.v3_};
    for (int i = 0; i < s.d_rounds_; ++i) round();
    return s.v0_ ^ s.v1_ ^ s.v2_ ^ s.v3_;
}

uint64_t siphash13(std::string_view bytes) {
    SipHasher h(0, 0, 1, 3);
    h.write(bytes);
    return h.finish();
}

}  // namespace stress::siphash
