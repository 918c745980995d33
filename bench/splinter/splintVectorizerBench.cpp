// Vectorising a 1024 x 1024 crack grid: cells per second for one-texel strokes and for
// five-texel strokes, which the raster stage first thins (the thinning is what the wide
// strokes add).
#include "splintVectorizer.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

constexpr int kSize = 1024;
constexpr int kSpacing = 32; // texels between grid lines: 31 x 31 inner cells and the border ones

std::vector<int> crackGrid(int stroke) {
    std::vector<int> pixels(static_cast<size_t>(kSize) * kSize, static_cast<int>(0xffffff00u));
    for (int r = 0; r < kSize; ++r)
        for (int c = 0; c < kSize; ++c) {
            const int dr = (r + kSpacing / 2) % kSpacing, dc = (c + kSpacing / 2) % kSpacing;
            if (dr < stroke || dc < stroke) pixels[static_cast<size_t>(r) * kSize + static_cast<size_t>(c)] = 0;
        }
    return pixels;
}

void BM_CrackGrid(benchmark::State& state) {
    const std::vector<int> pixels = crackGrid(static_cast<int>(state.range(0)));
    int64_t cells = 0;
    for (auto _ : state) {
        splintVectorizer v;
        v.addLayer(kSize, kSize, pixels.data(), 1, 1, 0.1, 0, 0);
        v.generate(0, 0, 0, 1, 0);
        // A cell's top cap is the one face with every vertex at the top.
        for (int f = 0, at = 0; f < v.outFaceCount; at += v.outFaceSizes[f++]) {
            bool top = true;
            for (int i = 0; i < v.outFaceSizes[f]; ++i) top = top && v.outPoints[3 * v.outFaceIndices[at + i] + 2] == 0;
            cells += top;
        }
    }
    state.counters["cells"] = benchmark::Counter(static_cast<double>(cells), benchmark::Counter::kIsRate);
}

} // namespace

BENCHMARK(BM_CrackGrid)->Arg(1)->Arg(5)->Unit(benchmark::kMillisecond);
