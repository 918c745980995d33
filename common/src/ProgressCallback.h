// Progress reporting and cancel between a mesh tool and the node that drives it.
//
// A tool stores one callback with a start and an end value chosen by its caller (the tool nodes
// pass 0 and 1,000,000) and, at p per cent of its work, calls
// callback(start + range * p / 100, (range * p) % 100) with range = end - start. A non-zero
// answer asks the tool to stop. Threads: a tool calls its callback only on the thread that
// started the tool, so the callback may touch the caller's user interface.
//
// Flat mesh arrays exchanged between tools and nodes; each travels as a 32-bit signed count n
// and a pointer to contiguous storage, indices 0-based:
//   PointList    3n doubles: x, y, z of point i at 3i, 3i + 1, 3i + 2
//   TriangleList 3n int32_t: the corner indices of triangle i at 3i .. 3i + 2
//   PolygonList  n int32_t vertex counts, then every polygon's vertex indices concatenated
//   TetList      4n int32_t: the node indices of tetrahedron i at 4i .. 4i + 3
#pragma once

#include <cstdint>

using ProgressCallback = int (*)(int value, int fraction);

// The callback of a tool nobody installed one on: never asks to stop.
inline int defaultProgress(int, int) { return 0; }

// Calls cb for percent p of the range [start, end] and returns its answer. The product
// range * p is formed in 64 bits: in 32 bits it overflows once the range exceeds about
// 21.7 million, which would report garbage; below that the values are the 32-bit ones.
inline int reportProgress(ProgressCallback cb, int32_t start, int32_t end, int32_t percent) {
    const int64_t range = int64_t(end) - int64_t(start);
    const int64_t scaled = range * int64_t(percent);
    const int value = int(int64_t(start) + scaled / 100);
    const int fraction = int(scaled % 100);
    return (cb ? cb : defaultProgress)(value, fraction);
}
