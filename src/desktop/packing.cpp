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

// The bytes [begin, end) of the pieces end to end, piece by piece; `starts` holds where each
// piece starts.
template <class F>
void each_span(const std::vector<std::string_view>& pieces, const std::vector<std::size_t>& starts, std::size_t begin,
               std::size_t end, F&& f) {
    std::size_t k = std::upper_bound(starts.begin(), starts.end(), begin) - starts.begin() - 1;
    for (; k < pieces.size() && starts[k] < end; ++k) {
        const std::size_t from = std::max(begin, starts[k]) - starts[k];
        const std::size_t to = std::min(end, starts[k] + pieces[k].size()) - starts[k];
        if (to > from) f(pieces[k].substr(from, to - from));
    }
}

// Raw deflate of one part. All but the last end on a sync flush: byte-aligned and not final, so
// the next part's blocks follow on. Each part starts with an empty window, so none refers back
// into the part before it.
PackedPart deflate_part(const std::vector<std::string_view>& pieces, const std::vector<std::size_t>& starts,
                        std::size_t begin, std::size_t end, bool last) {
    PackedPart out;
    out.size = end - begin;
    z_stream z{};
    // zlib's default level: a third smaller than its fastest for a few tens of milliseconds more
    // on a large reply, side by side, and every 8 KB less is one read less for the scheme.
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return out;
    struct End {
        z_stream& z;
        ~End() { deflateEnd(&z); }
    } end_stream{z};
    // The bound holds a finished stream; a sync flush and the pieces' own boundaries add at most
    // a few bytes more.
    out.deflated.resize(deflateBound(&z, out.size) + 64);
    z.next_out = reinterpret_cast<Bytef*>(out.deflated.data());
    z.avail_out = static_cast<uInt>(out.deflated.size());
    uLong crc = crc32_z(0, nullptr, 0);
    bool ok = true;
    // Fed in spans of at most 1 GB: avail_in is 32 bits wide.
    each_span(pieces, starts, begin, end, [&](std::string_view span) {
        while (ok && !span.empty()) {
            const std::string_view piece = span.substr(0, 1u << 30);
            span.remove_prefix(piece.size());
            crc = crc32_z(crc, reinterpret_cast<const Bytef*>(piece.data()), piece.size());
            z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
            z.avail_in = static_cast<uInt>(piece.size());
            ok = deflate(&z, Z_NO_FLUSH) == Z_OK && z.avail_in == 0 && z.avail_out > 0;
        }
    });
    if (!ok) return out;
    const int r = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
    if (last ? r != Z_STREAM_END : (r != Z_OK || z.avail_out == 0)) return out;
    out.deflated.resize(out.deflated.size() - z.avail_out);
    // Room for the whole part was kept until now; a packed part is a tenth of that.
    out.deflated.shrink_to_fit();
    out.crc = crc;
    out.ok = true;
    return out;
}

void put_le32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}

}  // namespace

std::optional<std::string> gzip_in_parts(const std::vector<std::string_view>& pieces, std::size_t part_bytes) {
    try {
        std::vector<std::size_t> starts;
        starts.reserve(pieces.size());
        std::size_t size = 0;
        for (auto piece : pieces) {
            starts.push_back(size);
            size += piece.size();
        }
        part_bytes = std::max<std::size_t>(part_bytes, 1);
        const std::size_t count = std::max<std::size_t>(1, (size + part_bytes - 1) / part_bytes);
        // A few workers, each taking every n-th part, so the parts can be many and small.
        const std::size_t threads = std::min(count, concurrent::workers());
        std::vector<PackedPart> parts(count);
        concurrent::in_parts(threads, [&](std::size_t w) {
            for (std::size_t i = w; i < count; i += threads) {
                const std::size_t begin = std::min(i * part_bytes, size);
                parts[i] = deflate_part(pieces, starts, begin, std::min(begin + part_bytes, size), i + 1 == count);
            }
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
        put_le32(out, static_cast<std::uint32_t>(size));  // the size modulo 2^32, as gzip keeps it
        return out;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

std::optional<std::string> gzip_in_parts(std::string_view text, std::size_t part_bytes) {
    return gzip_in_parts(std::vector<std::string_view>{text}, part_bytes);
}

bool is_gzip(std::string_view body) { return body.starts_with("\x1f\x8b\x08"); }

std::string pack_reply(std::string reply, Accepts accepts) {
    if (!accepts.gzip || reply.size() < pack_from_bytes) return reply;
    auto packed = gzip_in_parts(reply);
    if (!packed) return reply;
    return std::move(*packed);
}

}  // namespace desktop
