// Build-time generator: compresses the page and the window icons with Brotli into a C++ table.
//
//   qv_embed_assets OUTPUT.cpp --page DIST_DIR [--icon KEY=PATH]...
//
// From DIST_DIR it takes index.html and exactly the /assets/ files that index.html references,
// so stale bundles left in dist/ never end up in the program. Every failure names the file
// and ends with a non-zero status, so a broken page build fails the program's build.
#include <brotli/encode.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Input {
    std::string key;  // the lookup path, e.g. "/assets/index-1a2b.js"
    fs::path file;
    bool icon;
};

std::optional<std::string> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return text.str();
}

std::optional<std::string> media_type(const std::string& key) {
    static const std::map<std::string, std::string> types = {
        {".html", "text/html"},    {".js", "text/javascript"}, {".css", "text/css"},          {".png", "image/png"},
        {".svg", "image/svg+xml"}, {".ico", "image/x-icon"},   {".json", "application/json"},
    };
    auto it = types.find(fs::path(key).extension().string());
    if (it == types.end()) return std::nullopt;
    return it->second;
}

// The /assets/ paths that index.html loads through src= or href= attributes.
std::vector<std::string> referenced_assets(const std::string& html) {
    static const std::regex attr(R"re((?:src|href)\s*=\s*["'](?:\.?/)?(assets/[^"'?#]+)["'])re");
    std::vector<std::string> keys;
    for (auto it = std::sregex_iterator(html.begin(), html.end(), attr); it != std::sregex_iterator(); ++it) {
        std::string key = "/" + (*it)[1].str();
        if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(key);
    }
    return keys;
}

std::optional<std::string> compress(const std::string& raw) {
    std::string out(BrotliEncoderMaxCompressedSize(raw.size()), '\0');
    size_t size = out.size();
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, raw.size(),
                               reinterpret_cast<const uint8_t*>(raw.data()), &size,
                               reinterpret_cast<uint8_t*>(out.data())))
        return std::nullopt;
    out.resize(size);
    return out;
}

void write_bytes(std::ostream& out, const std::string& bytes) {
    static const char* hex = "0123456789abcdef";
    for (size_t i = 0; i < bytes.size(); ++i) {
        auto b = static_cast<unsigned char>(bytes[i]);
        out << "0x" << hex[b >> 4] << hex[b & 15] << (i % 20 == 19 ? ",\n" : ",");
    }
}

int fail(const std::string& message) {
    std::cerr << "qv_embed_assets: " << message << "\n";
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return fail("usage: qv_embed_assets OUTPUT.cpp --page DIST_DIR [--icon KEY=PATH]...");
    fs::path output = argv[1];
    std::vector<Input> inputs;
    for (int i = 2; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--page" && i + 1 < argc) {
            fs::path dist = argv[++i];
            auto html = read_file(dist / "index.html");
            if (!html) return fail("cannot read " + (dist / "index.html").string());
            inputs.push_back({"/index.html", dist / "index.html", false});
            for (const auto& key : referenced_assets(*html)) inputs.push_back({key, dist / key.substr(1), false});
        } else if (arg == "--icon" && i + 1 < argc) {
            std::string spec = argv[++i];
            auto eq = spec.find('=');
            if (eq == std::string::npos || spec[0] != '/') return fail("bad --icon " + spec + " (want /KEY=PATH)");
            inputs.push_back({spec.substr(0, eq), spec.substr(eq + 1), true});
        } else {
            return fail("unknown argument " + arg);
        }
    }

    std::ostringstream tables[2];  // page, icons
    size_t counts[2] = {0, 0};
    std::ostringstream arrays;
    for (size_t n = 0; n < inputs.size(); ++n) {
        const auto& in = inputs[n];
        auto type = media_type(in.key);
        if (!type) return fail("no media type known for " + in.key);
        auto raw = read_file(in.file);
        if (!raw) return fail("cannot read " + in.file.string() + " (for " + in.key + ")");
        auto packed = compress(*raw);
        if (!packed) return fail("compression failed for " + in.file.string());
        arrays << "alignas(8) const unsigned char asset_" << n << "[] = {\n";
        write_bytes(arrays, *packed);
        arrays << "};\n";
        counts[in.icon]++;
        tables[in.icon] << "    {\"" << in.key << "\", \"" << *type << "\", asset_" << n << ", " << packed->size()
                        << ", " << raw->size() << "},\n";
    }

    std::ostringstream text;
    text << "// Generated by qv_embed_assets; do not edit.\n#include \"assets.h\"\n\nnamespace {\n"
         << arrays.str() << "}  // namespace\n\nnamespace desktop::assets {\n\n"
         << "const EmbeddedAsset page_table[] = {\n"
         << tables[0].str() << "};\n"
         << "const std::size_t page_count = " << counts[0]
         << ";\n"
         // A placeholder row keeps the array non-empty; icon_count says how many rows are real.
         << "const EmbeddedAsset icon_table[] = {\n"
         << tables[1].str() << (counts[1] ? "" : "    {},\n") << "};\n"
         << "const std::size_t icon_count = " << counts[1] << ";\n\n}  // namespace desktop::assets\n";

    // Write beside the output and rename, so an interrupted build never leaves half a table.
    fs::path tmp = output;
    tmp += ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << text.str();
        if (!out.flush()) return fail("cannot write " + tmp.string());
    }
    std::error_code ec;
    fs::rename(tmp, output, ec);
    if (ec) return fail("cannot rename to " + output.string() + ": " + ec.message());
    return 0;
}
