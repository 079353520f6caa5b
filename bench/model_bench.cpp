// Writing a large page payload: the reply of every load, copy, undo and redo.
#include <string>

#include <benchmark/benchmark.h>

#include "base/json_writer.h"
#include "app/protocol.h"

namespace {

// Corners in order (x,y), (x+w,y), (x+w,y+h), (x,y+h), with the first not repeated at the end;
// rect(0, 0, 2, 1) gives (0,0), (2,0), (2,1), (0,1).
PreviewPolygon rect(double x, double y, double w, double h) {
    return PreviewPolygon{{{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}}};
}

// Thousands of screens with tens of layers each, every optional filled, coordinates with
// fractions so the number formatting does real work.
DocPayload large_payload(int screens, int layers_per_screen) {
    DocPayload p;
    p.file_path = "/data/large_show.xml";
    p.summary.file_path = p.file_path;
    p.summary.kelvara_version = {7, 20, 1, "81234"};
    for (int s = 0; s < screens; ++s) {
        // Screen ids run from "1100000" upward: s = 5 gives "1100005".
        std::string sid = "1" + std::to_string(100000 + s);
        TreeNode screen;
        // Every tenth screen (s = 9, 19, 29, ...) is a DmxScreen, so both kinds reach the writer.
        screen.kind = s % 10 == 9 ? NodeKind::DmxScreen : NodeKind::Screen;
        screen.name = "Screen " + std::to_string(s) + " \"stage\"";
        screen.unique_id = sid;
        screen.enabled = true;
        screen.geometry_signature = "1920x1080@" + std::to_string(s * 1.25);
        screen.output_summary = "Virtual output 1920 x 1080";
        screen.details = {{"deviceType", "virtual"}, {"idHash", std::to_string(s * 7919)}};
        PreviewScreen ps{sid, screen.name, {s * 1.5, 0.25, s * 1.5 + 1920, 1080.75, 1920, 1080.5}, {}};
        for (int l = 0; l < layers_per_screen; ++l) {
            // Layer ids carry their screen's id, so they stay distinct across screens:
            // "1100000_3".
            std::string lid = sid + "_" + std::to_string(l);
            TreeNode layer;
            // Every fifth layer (l = 4, 9, ...) is a Mask; layers whose index is a multiple of
            // three are disabled.
            layer.kind = l % 5 == 4 ? NodeKind::Mask : NodeKind::Slice;
            layer.name = "Layer " + std::to_string(l);
            layer.unique_id = lid;
            layer.parent_unique_id = sid;
            layer.enabled = l % 3 != 0;
            layer.geometry_signature = "in:0.1,0.2,640.333,360.5;out:10,20,640,360";
            layer.details = {{"blendMode", "Add"}, {"opacity", "0.75"}, {"idHash", std::to_string(l * 104729)}};
            // push_back copies the layer, so it stays intact for filling the preview layer below.
            screen.children.push_back(layer);

            PreviewLayer pl;
            pl.shape_id = sid + "/" + lid;
            pl.kind = layer.kind;
            pl.unique_id = lid;
            pl.parent_screen_unique_id = sid;
            pl.name = layer.name;
            pl.enabled = layer.enabled;
            pl.input_polygon = rect(l * 10.125, l * 3.3, 640.333, 360.5);
            pl.output_polygon = rect(l * 12.0, l * 7.7, 640, 360);
            PreviewPolygon contour;
            // Sixteen points per contour; y comes from integer arithmetic scaled afterwards: i =
            // 10 gives 100 % 97 = 3, times 1.0625 = 3.1875.
            for (int i = 0; i < 16; ++i) contour.points.push_back({i * 31.4159, (i * i) % 97 * 1.0625});
            pl.mask_polygons.push_back(contour);
            ps.layers.push_back(pl);
        }
        p.tree.push_back(std::move(screen));
        p.preview.screens.push_back(std::move(ps));
    }
    p.summary.counts.screens = static_cast<uint64_t>(screens);
    // Set from the arguments, not from the node kinds, so masks are counted as slices: 2000
    // screens × 30 layers = 60000.
    p.summary.counts.slices = static_cast<uint64_t>(screens * layers_per_screen);
    // The same 200 warnings are added whatever the size.
    for (int i = 0; i < 200; ++i) p.warnings.push_back("Duplicate uniqueId " + std::to_string(i));
    return p;
}

void BM_WriteDocPayload(benchmark::State& state) {
    // The payload is built before the loop, so only to_json and the freeing of its text are timed.
    const DocPayload p = large_payload(static_cast<int>(state.range(0)), 30);
    size_t bytes = 0;
    for (auto _ : state) {
        std::string text = protocol::to_json(p);
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    // Throughput counts JSON bytes written, taken from the last iteration's text.
    state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
    state.counters["MB"] = static_cast<double>(bytes) / 1e6;
}
// 100 and 2000 screens, that is 3000 and 60000 layers.
BENCHMARK(BM_WriteDocPayload)->Arg(100)->Arg(2000)->Unit(benchmark::kMillisecond);

// The same text into a buffer kept across iterations: the writer alone, without the
// allocation and first touch of a fresh text each time.
void BM_WriteDocPayloadReusedBuffer(benchmark::State& state) {
    const DocPayload p = large_payload(static_cast<int>(state.range(0)), 30);
    std::string text;
    for (auto _ : state) {
        // clear() empties the text but keeps its capacity, so after the first round the writer
        // appends without growing it.
        text.clear();
        JsonWriter w(text);
        protocol::write_json(w, p);
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(text.size()) * state.iterations());
}
BENCHMARK(BM_WriteDocPayloadReusedBuffer)->Arg(100)->Arg(2000)->Unit(benchmark::kMillisecond);

}  // namespace
