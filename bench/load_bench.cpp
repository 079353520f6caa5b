// Loading the large generated document as the page does, measured against the system's XML
// well-formedness checker (xmlwf) on the same file: parse_xml through qv_command_bridge in a fresh
// process (read, parse, validate, payload, reply, exit), its peak resident memory against the file
// size, and a screen copy against parse_xml, both through dispatch in this process.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/commands.h"
#include "dispatch.h"
#include "heap_mode.h"
#include "app/store.h"
#include "xml/xml_utils.h"

namespace fs = std::filesystem;
using bench_support::reply_or_die;
using nlohmann::json;

extern char** environ;

namespace {

// The document as a file and a one-line parse_xml request for the bridge, removed at exit.
struct Files {
    fs::path dir;
    std::string doc;
    std::string request;
    size_t doc_bytes = 0;

    Files() {
        std::string tmpl = (fs::temp_directory_path() / "qv_load_bench_XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) std::abort();
        dir = tmpl;
        const std::string& text = bench_support::cached_large_document();
        doc_bytes = text.size();
        doc = (dir / "large.xml").string();
        std::ofstream(doc, std::ios::binary) << text;
        request = (dir / "request.jsonl").string();
        json line = {{"cmd", "parse_xml"}, {"args", {{"side", "left"}, {"filePath", doc}}}};
        std::ofstream(request, std::ios::binary) << line.dump() << '\n';
    }
    ~Files() { fs::remove_all(dir); }
};

Files& files() {
    static Files f;
    return f;
}

struct Run {
    double seconds = 0;
    double peak_bytes = 0;
};

// Runs a program with stdin and stdout redirected; wall time and peak resident memory of the child.
Run run(const std::vector<std::string>& argv, const std::string& in) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    auto start = std::chrono::steady_clock::now();
    pid_t pid;
    if (posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ) != 0) {
        std::fprintf(stderr, "cannot start %s\n", args[0]);
        std::abort();
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s failed\n", args[0]);
        std::abort();
    }
    posix_spawn_file_actions_destroy(&fa);
    Run r;
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.peak_bytes = static_cast<double>(usage.ru_maxrss) * 1024.0;
    return r;
}

// One round runs both programs; the ratios are of the fastest rounds, the least disturbed by load.
void BM_LoadAgainstXmlwf(benchmark::State& state) {
    Files& f = files();
    double best_bridge = 1e9, best_xmlwf = 1e9, peak = 0;
    for (auto _ : state) {
        Run xmlwf = run({QV_XMLWF, f.doc}, "/dev/null");
        Run bridge = run({QV_COMMAND_BRIDGE}, f.request);
        best_xmlwf = std::min(best_xmlwf, xmlwf.seconds);
        best_bridge = std::min(best_bridge, bridge.seconds);
        peak = std::max(peak, bridge.peak_bytes);
    }
    state.counters["doc_MB"] = static_cast<double>(f.doc_bytes) / 1e6;
    state.counters["xmlwf_s"] = best_xmlwf;
    state.counters["parse_xml_s"] = best_bridge;
    state.counters["parse_xml_per_xmlwf"] = best_bridge / best_xmlwf;
    state.counters["peak_MB"] = peak / 1e6;
    state.counters["peak_per_file"] = peak / static_cast<double>(f.doc_bytes);
}

double seconds_of(const std::function<void()>& f) {
    auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// parse_xml of the right side, then a copy of the first screen into it (fastest of the rounds).
void BM_ScreenCopyAgainstParse(benchmark::State& state) {
    Files& f = files();
    AppState app;
    const json left = {{"side", "left"}, {"filePath", f.doc}};
    const json right = {{"side", "right"}, {"filePath", f.doc}};
    reply_or_die(app, "parse_xml", left);
    std::string uid;
    {
        auto guard = app.store_lock.lock();
        const XmlElement& root = (*guard->store().get(DocSide::Left))->element;
        const XmlElement* screens = xml_utils::child(*xml_utils::child(root, "ScreenSetup"), "screens");
        for (const auto& c : screens->children)
            if (const XmlElement* s = c.element(); s && s->name == "Screen") {
                uid = *s->attr("uniqueId");
                break;
            }
    }
    const json copy = {{"operation",
                        {{"source", {{"side", "left"}, {"kind", "screen"}, {"uniqueId", uid}}},
                         {"targetSide", "right"},
                         {"collisionPolicy", "autoRenameRemap"}}}};
    double best_parse = 1e9, best_copy = 1e9;
    for (auto _ : state) {
        best_parse = std::min(best_parse, seconds_of([&] { reply_or_die(app, "parse_xml", right); }));
        best_copy = std::min(best_copy, seconds_of([&] { reply_or_die(app, "copy_node", copy); }));
    }
    state.counters["parse_xml_s"] = best_parse;
    state.counters["screen_copy_s"] = best_copy;
    state.counters["screen_copy_per_parse_xml"] = best_copy / best_parse;
}

BENCHMARK(BM_LoadAgainstXmlwf)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ScreenCopyAgainstParse)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
