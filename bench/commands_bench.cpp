// The seven commands as the page feels them: through dispatch, reply JSON included, with the large
// generated document loaded in both sides. Each figure is the latency of one call.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "commands.h"
#include "dispatch.h"
#include "large_doc.h"
#include "store.h"
#include "xml_utils.h"

namespace fs = std::filesystem;
using nlohmann::json;
using bench_support::reply_or_die;

namespace {

// A scratch directory holding the document as a file, removed at exit.
struct Files {
    fs::path dir;
    std::string doc;
    std::string small_doc;
    std::string doc_bytes;

    Files() {
        std::string tmpl = (fs::temp_directory_path() / "qv_commands_bench_XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) std::abort();
        dir = tmpl;
        doc_bytes = bench_support::large_document();
        doc = (dir / "large.xml").string();
        std::ofstream(doc, std::ios::binary) << doc_bytes;
        // A tenth of the screens: 100 full snapshots of the large one would need several GB.
        small_doc = (dir / "tenth.xml").string();
        std::ofstream(small_doc, std::ios::binary) << bench_support::large_document(300);
    }
    ~Files() { fs::remove_all(dir); }
};

Files& files() {
    static Files f;
    return f;
}

json side_path(const char* side, const std::string& path) { return {{"side", side}, {"filePath", path}}; }

json screen_copy(const std::string& uid) {
    return {{"operation",
             {{"source", {{"side", "left"}, {"kind", "screen"}, {"uniqueId", uid}}},
              {"targetSide", "right"},
              {"collisionPolicy", "autoRenameRemap"}}}};
}

// Both sides loaded from the large document, and the identifiers the commands need.
struct Session {
    AppState state;
    std::string screen_uid;
    std::string masked_slice_uid;
    XmlElement right_loaded;

    explicit Session(const std::string& path) {
        reply_or_die(state, "parse_xml", side_path("left", path));
        reply_or_die(state, "parse_xml", side_path("right", path));
        auto guard = state.store_lock.lock();
        const store::ManagedDoc* right = *guard->store().get(DocSide::Right);
        right_loaded = right->element;
        const XmlElement* screens = xml_utils::child(*xml_utils::child(right->element, "ScreenSetup"), "screens");
        for (const auto& c : screens->children) {
            const XmlElement* screen = c.element();
            if (!screen || screen->name != "Screen") continue;
            if (screen_uid.empty()) screen_uid = *screen->attr("uniqueId");
            for (const auto& l : xml_utils::child(*screen, "layers")->children) {
                const XmlElement* layer = l.element();
                if (layer && layer->name == "Slice" && xml_utils::child(*layer, "SliceMask")) {
                    masked_slice_uid = *layer->attr("uniqueId");
                    return;
                }
            }
        }
        std::abort();
    }

    // Puts the right side back to its loaded tree with an empty history (not timed).
    void reset_right() {
        auto guard = state.store_lock.lock();
        store::ManagedDoc* right = *guard->store().get_mut(DocSide::Right);
        right->element = right_loaded;
        right->history = {};
        right->dirty = false;
    }
};

Session& session() {
    static Session s(files().doc);
    return s;
}

void report_reply(benchmark::State& state, const std::string& reply) {
    state.counters["reply_MB"] = static_cast<double>(reply.size()) / 1e6;
    state.counters["doc_MB"] = static_cast<double>(files().doc_bytes.size()) / 1e6;
}

void BM_ParseXml(benchmark::State& state) {
    Session& s = session();
    std::string reply;
    for (auto _ : state) reply = reply_or_die(s.state, "parse_xml", side_path("right", files().doc));
    report_reply(state, reply);
}

void BM_CopyNodeScreen(benchmark::State& state) {
    Session& s = session();
    s.reset_right();
    std::string reply;
    for (auto _ : state) {
        reply = reply_or_die(s.state, "copy_node", screen_copy(s.screen_uid));
        state.PauseTiming();
        s.reset_right();
        state.ResumeTiming();
    }
    report_reply(state, reply);
}

void BM_CopySliceInputMask(benchmark::State& state) {
    Session& s = session();
    s.reset_right();
    const json args = {{"operation",
                        {{"sourceSide", "left"},
                         {"sourceSliceUniqueId", s.masked_slice_uid},
                         {"targetSide", "right"},
                         {"targetSliceUniqueId", s.masked_slice_uid},
                         {"allowOverwrite", true}}}};
    std::string reply;
    for (auto _ : state) {
        reply = reply_or_die(s.state, "copy_slice_input_mask", args);
        state.PauseTiming();
        s.reset_right();
        state.ResumeTiming();
    }
    report_reply(state, reply);
}

// Undo and redo alternate on one committed copy, so the stacks never grow.
void undo_redo(benchmark::State& state, const char* timed, const char* untimed) {
    Session& s = session();
    s.reset_right();
    reply_or_die(s.state, "copy_node", screen_copy(s.screen_uid));
    if (std::string_view(timed) == "redo") reply_or_die(s.state, "undo", {{"side", "right"}});
    std::string reply;
    for (auto _ : state) {
        reply = reply_or_die(s.state, timed, {{"side", "right"}});
        state.PauseTiming();
        reply_or_die(s.state, untimed, {{"side", "right"}});
        state.ResumeTiming();
    }
    report_reply(state, reply);
    s.reset_right();
}

void BM_Undo(benchmark::State& state) { undo_redo(state, "undo", "redo"); }
void BM_Redo(benchmark::State& state) { undo_redo(state, "redo", "undo"); }

void BM_SaveAs(benchmark::State& state) {
    Session& s = session();
    const json args = {{"side", "right"}, {"outputPath", (files().dir / "export.xml").string()}};
    std::string reply;
    for (auto _ : state) reply = reply_or_die(s.state, "save_as", args);
    report_reply(state, reply);
}

// Memory the history holds after 100 committed screen copies, on the document given by the arg
// (0: the large one, 1: a tenth of it). One snapshot is one whole document text.
void BM_HistoryAfter100Commits(benchmark::State& state) {
    const std::string& path = state.range(0) == 0 ? files().doc : files().small_doc;
    const int commits = state.range(0) == 0 ? 1 : 100;
    size_t bytes = 0;
    size_t doc_bytes = fs::file_size(path);
    for (auto _ : state) {
        state.PauseTiming();
        auto s = std::make_unique<Session>(path);
        state.ResumeTiming();
        for (int i = 0; i < commits; ++i) reply_or_die(s->state, "copy_node", screen_copy(s->screen_uid));
        state.PauseTiming();
        auto guard = s->state.store_lock.lock();
        bytes = (*guard->store().get(DocSide::Right))->history.memory_bytes();
        state.ResumeTiming();
    }
    state.counters["commits"] = commits;
    state.counters["doc_MB"] = static_cast<double>(doc_bytes) / 1e6;
    state.counters["history_MB"] = static_cast<double>(bytes) / 1e6;
    // Extrapolated where only one commit was made, so both rows read as "after 100 commits".
    state.counters["history_MB_at_100"] = static_cast<double>(bytes) / 1e6 * (100.0 / commits);
}

BENCHMARK(BM_ParseXml)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_CopyNodeScreen)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_CopySliceInputMask)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Undo)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Redo)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_SaveAs)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_HistoryAfter100Commits)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
