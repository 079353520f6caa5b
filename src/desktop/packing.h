// Large replies packed for their way to the page. The app scheme hands a body to the page in
// reads of 8 KB, each a trip between processes, so a reply of tens of megabytes took seconds to
// arrive; gzip makes it a sixth of that, and the page unpacks it natively as it arrives.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace desktop {

// What the page's call says it can unpack ("accept": "gzip"); a page that says nothing gets
// every reply as it is.
struct Accepts {
    bool gzip = false;
};

// A reply smaller than this goes as it is: the scheme hands it over in one read anyway.
inline constexpr std::size_t pack_from_bytes = 8 << 10;

// The media type a packed reply is served with.
inline constexpr std::string_view packed_media_type = "application/gzip";

// One gzip member holding `text`, compressed in parts of about `part_bytes` side by side: each
// part is a run of deflate blocks ending on a byte boundary without reaching back before its own
// start, so the parts end to end are one deflate stream. None when memory or the compressor
// fails; the caller then sends the text as it is.
std::optional<std::string> gzip_in_parts(std::string_view text, std::size_t part_bytes = 1 << 20);

// The same for a text given as pieces end to end, which never stands whole.
std::optional<std::string> gzip_in_parts(const std::vector<std::string_view>& pieces, std::size_t part_bytes = 1 << 20);

// True for a gzip member's start, which no reply text has: JSON text cannot start with the byte
// 0x1f, and a framed reply starts with its mark.
bool is_gzip(std::string_view body);

// The reply as the page gets it: packed when the page can unpack it and it is large enough,
// otherwise (and when packing fails) as it was.
std::string pack_reply(std::string reply, Accepts accepts);

}  // namespace desktop
