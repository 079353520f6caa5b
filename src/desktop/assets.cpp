/*
 * Looks up embedded page files and icons by exact path in their generated tables with a linear
 * scan, and Brotli-decompresses them. load chains the lookup and the decompression, and gives
 * nothing when either fails.
 */
#include "assets.h"

#include <cstdint>

#include <brotli/decode.h>

namespace desktop::assets {

namespace {

const EmbeddedAsset* find_in(const EmbeddedAsset* table, std::size_t count, std::string_view path) {
    for (std::size_t i = 0; i < count; ++i)
        if (table[i].path == path) return &table[i];
    return nullptr;
}

}  // namespace

const EmbeddedAsset* find(std::string_view path) {
    if (path.empty() || path == "/") path = "/index.html";
    return find_in(page_table, page_count, path);
}

const EmbeddedAsset* find_icon(std::string_view path) { return find_in(icon_table, icon_count, path); }

std::optional<std::string> decompress(const EmbeddedAsset& asset) {
    // One byte more than recorded, so data that decodes to more than its size is caught too.
    std::string out(asset.original_size + 1, '\0');
    std::size_t size = out.size();
    // On entry size holds the buffer's capacity; on return the decoder sets it to the number of
    // bytes written.
    auto result = BrotliDecoderDecompress(asset.size, asset.data, &size, reinterpret_cast<uint8_t*>(out.data()));
    // Data larger than the buffer fails to decode, and shorter data leaves size below
    // original_size; both cases give none.
    if (result != BROTLI_DECODER_RESULT_SUCCESS || size != asset.original_size) return std::nullopt;
    out.resize(size);
    return out;
}

std::optional<Served> load(std::string_view path) {
    const EmbeddedAsset* asset = find(path);
    if (!asset) return std::nullopt;
    auto body = decompress(*asset);
    if (!body) return std::nullopt;
    return Served{std::string(asset->media_type), std::move(*body)};
}

}  // namespace desktop::assets
