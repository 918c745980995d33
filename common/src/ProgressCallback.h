// Progress reporting shared by the mesh tools, and the flat mesh arrays they exchange.
//
// Ownership: nothing is allocated here. Threads: the callback is called on the thread that
// runs the tool; a tool never calls it from two threads at once.
// A tool reports p per cent of its work as callback(start + range * p / 100,
// (range * p) % 100) with range = end - start; a non-zero answer asks the tool to stop, which
// it reports through its own failure result ("*** user interrupt").
//
// Flat mesh arrays (a 32-bit signed count beside contiguous storage, indices 0-based):
//   PointList    n points,      3n doubles: x, y, z of point i at 3i, 3i + 1, 3i + 2
//   TriangleList n triangles,   3n ints: the vertex indices of triangle i at 3i .. 3i + 2
//   PolygonList  n polygons,    n vertex counts, then every polygon's vertex indices in order
//   TetList      n tetrahedra,  4n ints: the node indices of tetrahedron i at 4i .. 4i + 3
#pragma once

#include <cstdint>

using ProgressCallback = int (*)(int value, int fraction);

// The callback of a tool whose caller installed none: never cancels.
inline int defaultProgress(int, int) { return 0; }

// Reports `percent` (0 to 100) of the range [start, end]; returns the callback's answer.
// The products are formed in 64 bits so that ranges near the int limits do not overflow.
inline int reportProgress(ProgressCallback cb, int32_t start, int32_t end, int32_t percent)
{
    if (cb == nullptr) return 0;
    const int64_t scaled = (static_cast<int64_t>(end) - start) * percent;
    return cb(static_cast<int>(start + scaled / 100), static_cast<int>(scaled % 100));
}
