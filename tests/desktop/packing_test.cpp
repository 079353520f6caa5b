// Large replies packed for the page: whatever the parts, the packed body is one gzip member that
// unpacks to exactly the reply, and a page that cannot unpack gets the reply as it was.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include <zlib.h>

#include "app/store.h"
#include "desktop/bridge.h"
#include "desktop/frames.h"
#include "desktop/packing.h"
#include "desktop/worker.h"
#include "fake_main_loop.h"
#include "support/large_doc.h"
#include "support/temp_dir.h"

namespace {

// Unpacks one whole gzip member, its checksum and size checked; "!" and zlib's reason when the
// body is not exactly one member.
std::string gunzip(std::string_view body) {
    z_stream z{};
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return "!init";
    std::string out;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
    z.avail_in = static_cast<uInt>(body.size());
    int r = Z_OK;
    char buffer[16384];
    while (r == Z_OK) {
        z.next_out = reinterpret_cast<Bytef*>(buffer);
        z.avail_out = sizeof buffer;
        r = inflate(&z, Z_NO_FLUSH);
        out.append(buffer, sizeof buffer - z.avail_out);
        if (r == Z_BUF_ERROR && z.avail_in == 0) break;
    }
    const bool whole = r == Z_STREAM_END && z.avail_in == 0;
    std::string why = z.msg ? z.msg : std::to_string(r);
    inflateEnd(&z);
    return whole ? out : "!" + why;
}

std::string random_bytes(std::size_t n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::string out(n, '\0');
    for (auto& c : out) c = static_cast<char>(rng());
    return out;
}

// Text that repeats across part boundaries, so that a part reaching back before its own start
// would show.
std::string repetitive(std::size_t n) {
    std::string out;
    for (int i = 0; out.size() < n; ++i) out += R"({"kind":"slice","name":"Slice )" + std::to_string(i % 97) + R"("},)";
    out.resize(n);
    return out;
}

TEST(Packing, PartsUnpackToTheWholeText) {
    struct Case {
        const char* what;
        std::string text;
        std::size_t part;
    };
    const Case cases[] = {
        {"empty", "", 1 << 20},
        {"one byte", "x", 1 << 20},
        {"one byte in parts of one", "x", 1},
        {"a part less a byte", repetitive(4095), 4096},
        {"exactly one part", repetitive(4096), 4096},
        {"a part and a byte", repetitive(4097), 4096},
        {"many parts of one byte", repetitive(300), 1},
        {"many small parts", repetitive(100000), 7},
        {"incompressible parts", random_bytes(300000, 1), 65536},
        {"repeats across parts", repetitive(3 << 20), 1 << 20},
        {"binary with NUL bytes", std::string(5000, '\0') + random_bytes(5000, 2), 1024},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto packed = desktop::gzip_in_parts(c.text, c.part);
        ASSERT_TRUE(packed.has_value());
        EXPECT_TRUE(desktop::is_gzip(*packed));
        EXPECT_EQ(gunzip(*packed), c.text);
        // The same text in uneven pieces, empty ones among them.
        std::vector<std::string_view> pieces;
        std::string_view rest = c.text;
        for (std::size_t n = 0; !rest.empty(); n = (n * 7 + 3) % 5000) {
            pieces.push_back(rest.substr(0, n));
            rest.remove_prefix(pieces.back().size());
        }
        auto from_pieces = desktop::gzip_in_parts(pieces, c.part);
        ASSERT_TRUE(from_pieces.has_value());
        EXPECT_EQ(gunzip(*from_pieces), c.text);
    }
}

TEST(Packing, AReplyIsPackedOnlyWhenThePageTakesItAndItIsLarge) {
    const std::string large = repetitive(desktop::pack_from_bytes);
    const std::string small = repetitive(desktop::pack_from_bytes - 1);
    EXPECT_EQ(desktop::pack_reply(large, {}), large);
    EXPECT_EQ(desktop::pack_reply(small, {.gzip = true}), small);
    const std::string packed = desktop::pack_reply(large, {.gzip = true});
    EXPECT_TRUE(desktop::is_gzip(packed));
    EXPECT_LT(packed.size(), large.size() / 4);
    EXPECT_EQ(gunzip(packed), large);
    // No reply the page reads as it is looks packed.
    for (std::string_view plain : {std::string_view(large), std::string_view("qv-frames 1 left\n{}"),
                                   std::string_view(" {}"), std::string_view("")})
        EXPECT_FALSE(desktop::is_gzip(plain));
}

std::string screen(int id, int layers) {
    nlohmann::json children = nlohmann::json::array();
    for (int i = 0; i < layers; ++i) children.push_back({{"kind", "slice"}, {"name", "S\"\\" + std::to_string(i)}});
    return nlohmann::json{{"kind", "screen"}, {"uniqueId", std::to_string(id)}, {"children", children}}.dump();
}

// A side's payload as the command writes it, its screens' ids in order.
std::string payload(std::string_view side, const std::vector<int>& ids) {
    std::string tree, screens;
    for (int id : ids) {
        tree += (tree.empty() ? "" : ",") + screen(id, 40);
        screens += (screens.empty() ? "" : ",") + nlohmann::json{{"uniqueId", std::to_string(id)}}.dump();
    }
    return R"({"side":")" + std::string(side) + R"(","tree":[)" + tree + R"(],"preview":{"screens":[)" + screens +
           R"(]},"warnings":["a ] in a warning"]})";
}

// Framing packed on the way gives, unpacked, what framing alone gives: for whole replies, for
// replies naming held screens, for a copy's answer and for a text that is not a payload, each step
// against the same basis in both framers.
TEST(Packing, FramedAndPackedUnpacksToTheFramedText) {
    desktop::ReplyFramer plain, packed;
    const std::string big_warning = std::string(desktop::pack_from_bytes, 'w');
    struct Step {
        const char* what;
        std::string reply;
        bool held_left, held_right;
    };
    const Step steps[] = {
        {"a load", payload("left", {1, 2, 3, 4, 5, 6}), false, false},
        {"an undo naming held screens", payload("left", {1, 3, 2, 7, 5, 6, 6}), true, false},
        {"a load of the other side", payload("right", {9, 8}), true, false},
        {"a copy's answer", R"({"target":)" + payload("right", {9, 8, 1}) + R"(,"result":{"ok":true}})", true, true},
        {"a small payload", payload("left", {1}), true, true},
        {"not a payload", R"({"warnings":[")" + big_warning + R"("]})", true, true},
    };
    std::uint64_t left = 0, right = 0;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        const desktop::HeldPayloads held{step.held_left ? left : 0, step.held_right ? right : 0};
        const std::string framed = plain.frame(step.reply, held);
        const std::string body = packed.frame(step.reply, held, {.gzip = true});
        EXPECT_EQ(desktop::is_gzip(body), step.reply.size() >= desktop::pack_from_bytes);
        EXPECT_EQ(desktop::is_gzip(body) ? gunzip(body) : body, framed);
        EXPECT_EQ(packed.kept("left"), plain.kept("left"));
        EXPECT_EQ(packed.kept("right"), plain.kept("right"));
        left = plain.kept("left").first;
        right = plain.kept("right").first;
    }
    // Some of them named held screens, so the comparison covered that.
    EXPECT_NE(plain.frame(payload("left", {1, 2}), {left, 0}).find("\n=0\n"), std::string::npos);
}

struct NoDialogs : desktop::Dialogs {
    void open_file(const desktop::DialogOptions&, desktop::DialogDone) override {}
    void save_file(const desktop::DialogOptions&, desktop::DialogDone) override {}
};

// The reply to one load in a fresh window, framed or not, as the page is handed it.
desktop::Answer load_reply(const std::string& path, bool framed, desktop::Accepts accepts) {
    AppState state;
    NoDialogs dialogs;
    FakeMainLoop loop;
    desktop::ReplyFramer framer;  // outlives the worker
    desktop::CommandWorker worker(loop.poster());
    std::vector<desktop::Answer> answers;
    desktop::handle_call(
        state, worker, "parse_xml", nlohmann::json{{"side", "left"}, {"filePath", path}}.dump(), dialogs,
        [&](desktop::Answer a) { answers.push_back(std::move(a)); }, framed ? &framer : nullptr, {}, accepts);
    loop.settle(worker);
    worker.stop();
    EXPECT_EQ(answers.size(), 1u);
    return answers.empty() ? desktop::Answer{desktop::Answer::Kind::Rejection, "no answer"} : answers.front();
}

// The shell's path end to end on a document large enough to pack: what the page unpacks is the
// reply it is sent plain, framed or not.
TEST(Packing, ALargeLoadUnpacksToThePlainReply) {
    qvtest::TempDir tmp;
    const std::string path = (tmp.path / "large.xml").string();
    qvtest::write_file(path, qvtest::large_document(40, 10));
    for (bool framed : {false, true}) {
        SCOPED_TRACE(framed ? "framed" : "not framed");
        const desktop::Answer plain = load_reply(path, framed, {});
        const desktop::Answer packed = load_reply(path, framed, {.gzip = true});
        ASSERT_EQ(plain.kind, desktop::Answer::Kind::Reply) << plain.text;
        ASSERT_EQ(packed.kind, desktop::Answer::Kind::Reply) << packed.text;
        EXPECT_GE(plain.text.size(), desktop::pack_from_bytes);
        EXPECT_FALSE(desktop::is_gzip(plain.text));
        EXPECT_EQ(plain.text.starts_with(desktop::frames_mark), framed);
        EXPECT_TRUE(desktop::is_gzip(packed.text));
        EXPECT_EQ(gunzip(packed.text), plain.text);
    }
}

}  // namespace
