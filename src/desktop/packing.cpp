#include "packing.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <vector>

#include <zlib.h>

#include "base/concurrent.h"

namespace desktop {

namespace {

struct PackedPart {
    std::string deflated;
    uLong crc = 0;
    std::size_t size = 0;
    bool ok = false;
};

// Raw deflate of one part. All but the last end on a sync flush: byte-aligned and not final, so
// the next part's blocks follow on. Each part starts with an empty window, so none refers back
// into the part before it.
PackedPart deflate_part(std::string_view part, bool last) {
    PackedPart out;
    out.size = part.size();
    out.crc = crc32_z(crc32_z(0, nullptr, 0), reinterpret_cast<const Bytef*>(part.data()), part.size());
    z_stream z{};
    if (deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return out;
    struct End {
        z_stream& z;
        ~End() { deflateEnd(&z); }
    } end{z};
    // The bound holds a finished stream; a sync flush adds at most a few bytes more.
    out.deflated.resize(deflateBound(&z, part.size()) + 16);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(part.data()));
    z.next_out = reinterpret_cast<Bytef*>(out.deflated.data());
    z.avail_out = static_cast<uInt>(out.deflated.size());
    // Fed in pieces: avail_in is 32 bits wide.
    std::size_t at = 0;
    const int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
    for (;;) {
        const std::size_t piece = std::min<std::size_t>(part.size() - at, 1u << 30);
        z.avail_in = static_cast<uInt>(piece);
        const bool final_piece = at + piece == part.size();
        const int r = deflate(&z, final_piece ? flush : Z_NO_FLUSH);
        if (r == Z_STREAM_ERROR || z.avail_in != 0) return out;
        at += piece;
        if (final_piece) {
            if (last ? r != Z_STREAM_END : z.avail_out == 0) return out;
            break;
        }
    }
    out.deflated.resize(out.deflated.size() - z.avail_out);
    out.ok = true;
    return out;
}

void put_le32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}

}  // namespace

std::optional<std::string> gzip_in_parts(std::string_view text, std::size_t part_bytes) {
    try {
        part_bytes = std::max<std::size_t>(part_bytes, 1);
        const std::size_t count = std::max<std::size_t>(1, (text.size() + part_bytes - 1) / part_bytes);
        auto part = [&](std::size_t i) {
            const std::size_t begin = i * part_bytes;
            return text.substr(std::min(begin, text.size()), part_bytes);
        };
        // A few workers, each taking every n-th part, so the parts can be many and small.
        const std::size_t threads = std::min(count, concurrent::workers());
        std::vector<PackedPart> parts(count);
        concurrent::in_parts(threads, [&](std::size_t w) {
            for (std::size_t i = w; i < count; i += threads) parts[i] = deflate_part(part(i), i + 1 == count);
        });
        std::size_t total = 18;
        for (const auto& p : parts) {
            if (!p.ok) return std::nullopt;
            total += p.deflated.size();
        }
        std::string out;
        out.reserve(total);
        // A gzip header: deflate, no name, no time, an unknown system.
        out.append("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10);
        uLong crc = crc32_z(0, nullptr, 0);
        for (auto& p : parts) {
            out += p.deflated;
            crc = crc32_combine(crc, p.crc, static_cast<z_off_t>(p.size));
            std::string().swap(p.deflated);
        }
        put_le32(out, static_cast<std::uint32_t>(crc));
        put_le32(out, static_cast<std::uint32_t>(text.size()));  // the size modulo 2^32, as gzip keeps it
        return out;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

bool is_gzip(std::string_view body) { return body.starts_with("\x1f\x8b\x08"); }

std::string pack_reply(std::string reply, Accepts accepts) {
    if (!accepts.gzip || reply.size() < pack_from_bytes) return reply;
    auto packed = gzip_in_parts(reply);
    if (!packed) return reply;
    return std::move(*packed);
}

}  // namespace desktop
