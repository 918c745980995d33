// The cache against the bare library calls it stands on: frames of one 10k-tetrahedron object
// (140,000 doubles, 1.12 MB) written with a flush every 10 MiB against fwrite of the same
// bytes, and stored frames read back against memcpy. Frames per second.
// Reading is bounded by the mapping: with the 1 MiB write view every scene cache uses, each
// 1.12 MB frame needs a fresh view, so a read costs a map, its page faults and an unmap, like
// the bare mmap baseline below; with a view larger than the file (argument 64 MiB) the view
// is reused and reads run at memcpy speed.
#include "CacheFile.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr uint32_t kDoubles = 140000;
constexpr int kFrames = 40;
constexpr uint32_t kFlushBytes = 10 * 1024 * 1024;

std::string benchPath(const char* name) { return "/tmp/zelCacheBench-" + std::to_string(getpid()) + name; }
std::wstring wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

std::vector<double> frameData() {
    std::vector<double> d(kDoubles);
    for (uint32_t i = 0; i < kDoubles; ++i) d[i] = 0.001 * i;
    return d;
}

void writeCache(const std::string& path, std::vector<double>& data) {
    CacheFile c(0x100000, 204800);
    c.open(wide(path), 0);
    c.setNumMeshes(1);
    for (int f = 0; f < kFrames; ++f) {
        if (c.unsavedBytes() >= kFlushBytes) c.flush(false);
        data[0] = f;
        c.addFrame(f / 24.0);
        c.setObjectData(f / 24.0, 0, data.data(), kDoubles);
    }
    c.close(1);
}

void BM_cacheWrite(benchmark::State& state) {
    const std::string path = benchPath(".zel_cache");
    auto data = frameData();
    for (auto _ : state) writeCache(path, data);
    std::remove(path.c_str());
    state.SetItemsProcessed(state.iterations() * kFrames);
}

void BM_fwrite(benchmark::State& state) {
    const std::string path = benchPath(".raw");
    auto data = frameData();
    for (auto _ : state) {
        FILE* f = std::fopen(path.c_str(), "wb");
        for (int i = 0; i < kFrames; ++i) {
            data[0] = i;
            std::fwrite(data.data(), sizeof(double), kDoubles, f);
        }
        std::fclose(f);
    }
    std::remove(path.c_str());
    state.SetItemsProcessed(state.iterations() * kFrames);
}

void BM_cacheRead(benchmark::State& state) {
    const std::string path = benchPath(".zel_cache");
    auto data = frameData();
    writeCache(path, data);
    CacheFile c(static_cast<uint64_t>(state.range(0)), 204800);
    c.open(wide(path), 2);
    std::vector<double> out(kDoubles);
    for (auto _ : state) {
        for (uint32_t i = 0; i < c.numFrames(); ++i) {
            c.getObjectData(c.frameTime(i), 0).view.copyTo(out.data());
            benchmark::DoNotOptimize(out.data());
        }
    }
    c.close(1);
    std::remove(path.c_str());
    state.SetItemsProcessed(state.iterations() * kFrames);
}

void BM_memcpy(benchmark::State& state) {
    std::vector<std::vector<double>> frames(kFrames, frameData());
    std::vector<double> out(kDoubles);
    for (auto _ : state) {
        for (const auto& frame : frames) {
            std::memcpy(out.data(), frame.data(), sizeof(double) * kDoubles);
            benchmark::DoNotOptimize(out.data());
        }
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
}

// One mapping per frame, as a view that cannot be reused costs.
void BM_mmapPerFrame(benchmark::State& state) {
    const std::string path = benchPath(".raw");
    auto data = frameData();
    FILE* f = std::fopen(path.c_str(), "wb");
    for (int i = 0; i < kFrames; ++i) std::fwrite(data.data(), sizeof(double), kDoubles, f);
    std::fclose(f);
    const int fd = open(path.c_str(), O_RDONLY);
    const size_t bytes = sizeof(double) * kDoubles;
    std::vector<double> out(kDoubles);
    for (auto _ : state) {
        for (int i = 0; i < kFrames; ++i) {
            const size_t offset = i * bytes, start = offset & ~size_t(0xffff);
            void* p = mmap(nullptr, bytes + offset - start, PROT_READ, MAP_SHARED, fd, static_cast<off_t>(start));
            std::memcpy(out.data(), static_cast<char*>(p) + (offset - start), bytes);
            munmap(p, bytes + offset - start);
            benchmark::DoNotOptimize(out.data());
        }
    }
    close(fd);
    std::remove(path.c_str());
    state.SetItemsProcessed(state.iterations() * kFrames);
}

} // namespace

BENCHMARK(BM_cacheWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_fwrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_cacheRead)->Arg(1 << 20)->Arg(64 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_mmapPerFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_memcpy)->Unit(benchmark::kMillisecond);
