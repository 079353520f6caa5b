// The page files and window icons stored compressed inside the program.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace desktop::assets {

// One Brotli-compressed file of a generated table.
struct EmbeddedAsset {
    std::string_view path;        // e.g. "/index.html", "/icons/32x32.png"
    std::string_view media_type;  // e.g. "text/html"
    const unsigned char* data;
    std::size_t size;  // compressed size
    std::size_t original_size;
};

// The generated tables (written by tools/embed_assets.cpp at build time): the page's files,
// which the app scheme serves, and the window icons, which it does not.
extern const EmbeddedAsset page_table[];
extern const std::size_t page_count;
extern const EmbeddedAsset icon_table[];
extern const std::size_t icon_count;

// A decompressed page file ready to serve.
struct Served {
    std::string media_type;
    std::string body;
};

// The page file for a request path ("/" means "/index.html"); none for an unknown path.
const EmbeddedAsset* find(std::string_view path);

// The icon stored under a path such as "/icons/32x32.png"; none when absent.
const EmbeddedAsset* find_icon(std::string_view path);

// Decompresses an asset; none when its data does not decode to exactly its recorded size.
std::optional<std::string> decompress(const EmbeddedAsset& asset);

// find + decompress.
std::optional<Served> load(std::string_view path);

}  // namespace desktop::assets
