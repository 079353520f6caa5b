// The window's actions on the command process alone: each runs through commands::dispatch as the
// shell runs it, and is measured for its wall and processor time and for the process's peak
// resident memory while it ran (the peak is reset before each action), also as a multiple of the
// file's size: the whole peak, its growth over the size before the action, and its growth over
// the process before anything was loaded. The reply is held until the peak is read, as the shell
// holds it until the page has it. Prints two tables: the document in both sides, and the document
// in the right side only, with a small one (its first two screens) on the left to copy from.
// Run it a few times on a busy machine.
//
//   qv_action_costs FILE [ROUNDS]
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/commands.h"
#include "app/store.h"
#include "dispatch.h"
#include "support/large_doc.h"
#include "xml/xml_utils.h"

namespace fs = std::filesystem;
using bench_support::reply_or_die;
using nlohmann::json;

namespace {

double cpu_now() {
    timespec ts;
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// A field of /proc/self/status in bytes, e.g. "VmHWM".
double status_bytes(const std::string& field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with(field + ":")) return std::atof(line.c_str() + field.size() + 1) * 1024.0;
    return 0;
}

// Makes the peak the current size again (Linux 4.0 and later).
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

struct Row {
    std::string action;
    std::vector<double> wall, cpu, reply, start, before, peak;
};

json side_path(const char* side, const std::string& path) { return {{"side", side}, {"filePath", path}}; }

// The first screen of the left side and a slice of it that has an input mask.
struct Ids {
    std::string screen, slice;
};

Ids ids_of(AppState& state) {
    auto guard = state.store_lock.lock();
    const store::ManagedDoc* left = *guard->store().get(DocSide::Left);
    const XmlElement* screens = xml_utils::child(*xml_utils::child(left->element, "ScreenSetup"), "screens");
    for (const auto& c : screens->children) {
        const XmlElement* screen = c.element();
        if (!screen || screen->name != "Screen") continue;
        for (const auto& l : xml_utils::child(*screen, "layers")->children) {
            const XmlElement* layer = l.element();
            if (layer && layer->name == "Slice" && xml_utils::child(*layer, "SliceMask"))
                return {*screen->attr("uniqueId"), *layer->attr("uniqueId")};
        }
    }
    std::fprintf(stderr, "qv_action_costs: no screen with a masked slice\n");
    std::exit(1);
}

std::string range(const std::vector<double>& v, double scale, const char* format) {
    char lo[32], hi[32];
    std::snprintf(lo, sizeof lo, format, *std::min_element(v.begin(), v.end()) * scale);
    std::snprintf(hi, sizeof hi, format, *std::max_element(v.begin(), v.end()) * scale);
    return std::string(lo) == hi ? lo : std::string(lo) + "-" + hi;
}

// One round in a fresh process, so that every round starts from the same empty heap; the child
// sends back one line per action: name, wall s, processor s, reply bytes, resident at the start,
// resident before, peak. With `small`, that document goes to the left and `path` to the right only.
void run_round(const std::string& path, const std::string& small, const std::string& out, int fd) {
    AppState state;
    malloc_trim(0);
    const double start = status_bytes("VmRSS");
    auto measure = [&](const char* action, const char* name, const json& args) {
        malloc_trim(0);
        const double before = status_bytes("VmRSS");
        reset_peak();
        const auto wall = std::chrono::steady_clock::now();
        const double cpu = cpu_now();
        std::string reply = reply_or_die(state, name, args);
        const double w = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count();
        const double c = cpu_now() - cpu;
        const double peak = status_bytes("VmHWM");
        dprintf(fd, "%s %.6f %.6f %zu %.0f %.0f %.0f\n", action, w, c, reply.size(), start, before, peak);
    };
    if (small.empty()) {
        measure("load_left_fresh", "parse_xml", side_path("left", path));
        measure("load_right", "parse_xml", side_path("right", path));
        measure("load_left_again", "parse_xml", side_path("left", path));
    } else {
        reply_or_die(state, "parse_xml", side_path("left", small));
        measure("load_right", "parse_xml", side_path("right", path));
        measure("load_right_again", "parse_xml", side_path("right", path));
    }
    const Ids ids = ids_of(state);
    const json right = {{"side", "right"}};
    measure("copy_screen", "copy_node",
            {{"operation",
              {{"source", {{"side", "left"}, {"kind", "screen"}, {"uniqueId", ids.screen}}},
               {"targetSide", "right"},
               {"collisionPolicy", "autoRenameRemap"}}}});
    measure("undo", "undo", right);
    measure("redo", "redo", right);
    measure(
        "copy_slice", "copy_node",
        {{"operation",
          {{"source", {{"side", "left"}, {"kind", "slice"}, {"uniqueId", ids.slice}, {"parentUniqueId", ids.screen}}},
           {"targetSide", "right"},
           {"targetScreenUniqueId", ids.screen},
           {"collisionPolicy", "autoRenameRemap"}}}});
    measure("copy_input_mask", "copy_slice_input_mask",
            {{"operation",
              {{"sourceSide", "left"},
               {"sourceSliceUniqueId", ids.slice},
               {"targetSide", "right"},
               {"targetSliceUniqueId", ids.slice},
               {"allowOverwrite", true}}}});
    measure("export", "save_as", {{"side", "right"}, {"outputPath", out}});
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: qv_action_costs FILE [ROUNDS]\n");
        return 2;
    }
    const std::string path = fs::absolute(argv[1]).string();
    const int rounds = argc == 3 ? std::max(1, std::atoi(argv[2])) : 3;
    const double file = static_cast<double>(fs::file_size(path));
    const std::string out =
        (fs::temp_directory_path() / ("qv_action_costs_" + std::to_string(::getpid()) + ".xml")).string();

    // The left side of the second table: the document's first two screens, as the generator makes them.
    const std::string small =
        (fs::temp_directory_path() / ("qv_action_costs_" + std::to_string(::getpid()) + "_small.xml")).string();
    std::ofstream(small, std::ios::binary) << qvtest::large_document(2, 29);

    std::printf("file %s: %.1f MB, %d round(s), ranges over the rounds\n", path.c_str(), file / 1e6, rounds);
    for (const std::string& left : {std::string(), small}) {
        std::vector<Row> rows;
        for (int round = 0; round < rounds; ++round) {
            int fds[2];
            if (::pipe(fds) != 0) return 1;
            std::fflush(nullptr);
            const pid_t child = ::fork();
            if (child < 0) return 1;
            if (child == 0) {
                ::close(fds[0]);
                run_round(path, left, out, fds[1]);
                ::_exit(0);
            }
            ::close(fds[1]);
            FILE* in = ::fdopen(fds[0], "r");
            char name[64];
            double w, c, reply, start, before, peak;
            while (std::fscanf(in, "%63s %lf %lf %lf %lf %lf %lf", name, &w, &c, &reply, &start, &before, &peak) == 7) {
                auto it = std::find_if(rows.begin(), rows.end(), [&](const Row& r) { return r.action == name; });
                if (it == rows.end()) it = rows.insert(rows.end(), Row{name, {}, {}, {}, {}, {}, {}});
                it->wall.push_back(w), it->cpu.push_back(c), it->reply.push_back(reply);
                it->start.push_back(start), it->before.push_back(before), it->peak.push_back(peak);
            }
            std::fclose(in);
            int status = 0;
            ::waitpid(child, &status, 0);
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
                std::fprintf(stderr, "qv_action_costs: round %d failed\n", round + 1);
                fs::remove(small);
                return 1;
            }
        }

        std::printf("\n%s\n", left.empty() ? "the document in both sides"
                                           : "the document in the right side only, two of its screens on the left");
        std::printf("%-16s %11s %11s %9s %10s %9s %10s %12s %12s\n", "action", "wall ms", "cpu ms", "reply MB",
                    "before MB", "peak MB", "peak/file", "growth/file", "loaded/file");
        for (const Row& r : rows) {
            std::vector<double> growth, loaded;
            for (size_t i = 0; i < r.peak.size(); ++i) {
                growth.push_back(r.peak[i] - r.before[i]);
                loaded.push_back(r.peak[i] - r.start[i]);
            }
            std::printf("%-16s %11s %11s %9s %10s %9s %10s %12s %12s\n", r.action.c_str(),
                        range(r.wall, 1e3, "%.0f").c_str(), range(r.cpu, 1e3, "%.0f").c_str(),
                        range(r.reply, 1e-6, "%.1f").c_str(), range(r.before, 1e-6, "%.0f").c_str(),
                        range(r.peak, 1e-6, "%.0f").c_str(), range(r.peak, 1 / file, "%.2f").c_str(),
                        range(growth, 1 / file, "%.2f").c_str(), range(loaded, 1 / file, "%.2f").c_str());
        }
    }
    fs::remove(out);
    fs::remove(small);
    return 0;
}
