// The asset table built into the program: complete, decodable, and strict about sizes.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "desktop/assets.h"

namespace da = desktop::assets;

namespace {

// Each page_table entry is decompressed in turn. A null result or a body whose length differs from
// original_size fails, and SCOPED_TRACE names the failing entry's path.
TEST(Assets, EveryPageFileDecodesToItsRecordedSize) {
    ASSERT_GT(da::page_count, 0u);
    for (std::size_t i = 0; i < da::page_count; ++i) {
        const auto& a = da::page_table[i];
        SCOPED_TRACE(std::string(a.path));
        auto body = da::decompress(a);
        ASSERT_TRUE(body);
        EXPECT_EQ(body->size(), a.original_size);
    }
}

TEST(Assets, IndexIsServedAndEverythingItLoadsIsEmbedded) {
    auto index = da::load("/index.html");
    ASSERT_TRUE(index);
    EXPECT_EQ(index->media_type, "text/html");
    EXPECT_NE(index->body.find("<title>qvManager</title>"), std::string::npos);
    auto root = da::load("/");
    ASSERT_TRUE(root);
    // "/" must give the same body as "/index.html", so the bare root is served as the index page.
    EXPECT_EQ(root->body, index->body);

    // Each assets/ file the page references ("/assets/x" or "./assets/x") is in the table with a
    // media type that fits.
    std::regex ref(R"re((?:src|href)="\.?(/assets/[^"]+)")re");
    // This is a set, so a file the page references twice counts once, which the table-size check
    // at the end depends on.
    std::set<std::string> referenced;
    for (auto it = std::sregex_iterator(index->body.begin(), index->body.end(), ref); it != std::sregex_iterator();
         ++it)
        referenced.insert((*it)[1].str());
    for (const auto& path : referenced) {
        SCOPED_TRACE(path);
        auto file = da::load(path);
        ASSERT_TRUE(file);
        // Only .js and .css files get a media-type check; any other referenced file only has to
        // load.
        if (path.ends_with(".js")) {
            EXPECT_EQ(file->media_type, "text/javascript");
        } else if (path.ends_with(".css")) {
            EXPECT_EQ(file->media_type, "text/css");
        }
    }
    // The table must hold the index plus each distinct referenced file and nothing else. For
    // example, an index loading one script and one stylesheet needs a page_count of 3.
    EXPECT_EQ(da::page_count, 1 + referenced.size()) << "the table holds files the page does not load";
}

TEST(Assets, UnknownPathsAndIconsAreNotServedAsPageFiles) {
    // Near misses of the index (no leading slash, wrong case, other extension, a directory, a
    // parent step) and the icon paths must all come back empty. Icons are reached only through
    // find_icon.
    for (const char* path :
         {"/missing.js", "/index.htm", "/INDEX.HTML", "index.html", "/assets/", "/icons/32x32.png", "/../index.html"})
        EXPECT_FALSE(da::load(path)) << path;
}

TEST(Assets, WindowIconsArePngFilesOfTheirNamedSize) {
    const std::pair<const char*, unsigned> icons[] = {
        {"/icons/32x32.png", 32}, {"/icons/128x128.png", 128}, {"/icons/128x128@2x.png", 256}};
    for (auto [path, side] : icons) {
        SCOPED_TRACE(path);
        const da::EmbeddedAsset* icon = da::find_icon(path);
        ASSERT_TRUE(icon);
        EXPECT_EQ(icon->media_type, "image/png");
        auto png = da::decompress(*icon);
        ASSERT_TRUE(png);
        // Twenty-four bytes cover the 8-byte signature, the IHDR length and type (8), and width
        // and height (4 each), so the reads at 16 and 20 stay in range.
        ASSERT_GT(png->size(), 24u);
        EXPECT_EQ(png->substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
        // Reads four bytes at `at` as a big-endian number. Each byte goes through unsigned char
        // first so a byte such as 0x80 is not sign-extended.
        auto be32 = [&](std::size_t at) {
            auto b = [&](std::size_t k) { return static_cast<unsigned>(static_cast<unsigned char>((*png)[at + k])); };
            return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
        };
        EXPECT_EQ(be32(16), side);  // IHDR width
        EXPECT_EQ(be32(20), side);  // IHDR height
    }
}

TEST(Assets, DataThatDoesNotDecodeToItsRecordedSizeIsRefused) {
    const da::EmbeddedAsset* index = da::find("/index.html");
    ASSERT_TRUE(index);
    // original_size off by one in either direction, or the compressed size halved, must make
    // decompress fail rather than return a short or padded body.
    for (long delta : {-1L, +1L}) {
        da::EmbeddedAsset wrong = *index;
        wrong.original_size = index->original_size + delta;
        EXPECT_FALSE(da::decompress(wrong)) << delta;
    }
    da::EmbeddedAsset cut = *index;
    cut.size = index->size / 2;
    EXPECT_FALSE(da::decompress(cut));
}

}  // namespace
