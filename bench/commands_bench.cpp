// The seven commands as the page feels them: through dispatch, reply JSON included, with the large
// generated document loaded in both sides. Each figure is the latency of one call.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <iterator>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/commands.h"
#include "dispatch.h"
#include "support/large_doc.h"
#include "app/store.h"
#include "xml/xml_utils.h"

namespace fs = std::filesystem;
using bench_support::reply_or_die;
using nlohmann::json;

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
        doc_bytes = qvtest::large_document();
        doc = (dir / "large.xml").string();
        std::ofstream(doc, std::ios::binary) << doc_bytes;
        // A tenth of the screens: 100 full snapshots of the large one would need several GB.
        small_doc = (dir / "tenth.xml").string();
        std::ofstream(small_doc, std::ios::binary) << qvtest::large_document(300);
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
// (0: the large one, 1: a tenth of it). One snapshot is one whole document text, compressed.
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

// Resident memory of the process once freed memory has been handed back.
double resident_bytes() {
    malloc_trim(0);
    std::ifstream statm("/proc/self/statm");
    size_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE));
}

// Wall and processor seconds of one call; the processor figure is steadier on a busy machine.
struct Cost {
    double wall = 0, cpu = 0;
};

double cpu_now() {
    timespec ts;
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

Cost cost_of(AppState& state, std::string_view name, const json& args) {
    const auto wall = std::chrono::steady_clock::now();
    const double cpu = cpu_now();
    reply_or_die(state, name, args);
    return {std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count(), cpu_now() - cpu};
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// What one committed change adds to the history and to the process, per byte of document text,
// after the given number of screen copies into a freshly loaded large document.
void BM_HistoryPerChange(benchmark::State& state) {
    const int commits = static_cast<int>(state.range(0));
    const double doc_bytes = static_cast<double>(files().doc_bytes.size());
    double history = 0, resident = 0;
    for (auto _ : state) {
        auto s = std::make_unique<Session>(files().doc);
        const double before = resident_bytes();
        for (int i = 0; i < commits; ++i) reply_or_die(s->state, "copy_node", screen_copy(s->screen_uid));
        resident = resident_bytes() - before;
        auto guard = s->state.store_lock.lock();
        history = static_cast<double>((*guard->store().get(DocSide::Right))->history.memory_bytes());
    }
    state.counters["doc_MB"] = doc_bytes / 1e6;
    state.counters["history_MB"] = history / 1e6;
    state.counters["history_per_change_per_doc"] = history / commits / doc_bytes;
    state.counters["resident_per_change_per_doc"] = resident / commits / doc_bytes;
}

// Copy, undo and redo against a load of the same document, measured side by side so that the
// machine's load at the moment weighs on both: each figure is a median over the rounds. A step
// right after a change writes the whole tree; one after another step starts from the text it read.
void BM_EditCostPerParse(benchmark::State& state) {
    Session& s = session();
    const json right = {{"side", "right"}};
    const char* names[] = {"parse", "copy", "undo_after_copy", "redo_after_undo", "undo_after_redo", "copy_after_undo"};
    std::vector<Cost> costs[std::size(names)];
    for (auto _ : state) {
        for (int round = 0; round < 5; ++round) {
            costs[0].push_back(cost_of(s.state, "parse_xml", side_path("right", files().doc)));
            costs[1].push_back(cost_of(s.state, "copy_node", screen_copy(s.screen_uid)));
            costs[2].push_back(cost_of(s.state, "undo", right));
            costs[3].push_back(cost_of(s.state, "redo", right));
            costs[4].push_back(cost_of(s.state, "undo", right));
            costs[5].push_back(cost_of(s.state, "copy_node", screen_copy(s.screen_uid)));
        }
    }
    auto medians = [&](size_t i) {
        std::vector<double> wall, cpu;
        for (const Cost& c : costs[i]) wall.push_back(c.wall), cpu.push_back(c.cpu);
        return Cost{median(wall), median(cpu)};
    };
    const Cost parse = medians(0);
    state.counters["parse_ms"] = parse.wall * 1e3;
    for (size_t i = 1; i < std::size(names); ++i) {
        const Cost c = medians(i);
        state.counters[std::string(names[i]) + "_per_parse"] = c.wall / parse.wall;
        state.counters[std::string(names[i]) + "_per_parse_cpu"] = c.cpu / parse.cpu;
    }
    s.reset_right();
}

BENCHMARK(BM_ParseXml)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_CopyNodeScreen)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_CopySliceInputMask)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Undo)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Redo)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_SaveAs)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_HistoryAfter100Commits)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_HistoryPerChange)->Arg(10)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_EditCostPerParse)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
