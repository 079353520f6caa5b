// SipHash over a byte stream, fed in pieces; the trace hash uses 1 compression and 3 finalisation rounds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace stress::siphash {

// Streaming SipHash-c-d state with a 128-bit key given as two little-endian halves.
class SipHasher {
public:
    SipHasher(uint64_t k0, uint64_t k1, int c_rounds, int d_rounds);

    // Appends bytes to the message.
    void write(std::string_view bytes);
    void write_u8(uint8_t v);
    // Appends the value as 8 bytes, little-endian.
    void write_u64_le(uint64_t v);

    // The hash of everything written so far; the state is left unchanged.
    uint64_t finish() const;

private:
    void compress(uint64_t m);

    uint64_t v0_, v1_, v2_, v3_;
    uint64_t tail_ = 0;  // pending bytes of the unfinished word, low byte first
    size_t total_ = 0;   // message length in bytes
    int c_rounds_;
    int d_rounds_;
};

// SipHash-1-3 with both keys zero, the trace hash's variant.
uint64_t siphash13(std::string_view bytes);

}  // namespace stress::siphash
