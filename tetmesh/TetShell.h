// One-layer tetrahedral shell: every surface triangle becomes a prism between two layers of
// the surface, split into three tetrahedra so that neighbouring prisms meet face to face.
// tetSurface makes the layers by moving the surface along its angle-weighted vertex normals;
// tetSpan takes both layers from the caller.
//
// Ownership: the shell owns its working records and outputs; the outputs stay until release()
// or destruction. Threads: the caller's thread; the optional vertex shuffle draws from the
// process-wide second shuffle generator, which is unlocked.
#pragma once

#include <cstdint>
#include <cstdio>

#include "ToolMessage.h"

struct ShellVertex;
struct ShellFace;

struct TetShell {
    int32_t numOutPoints; // 2 n after a success: first layer 0..n-1, second layer n..2n-1
    double* outPoints;    // PointList
    int32_t numOutTets;   // 3 nf after a success
    int32_t* outTets;     // TetList
    FILE* logFile;
    int32_t numVerts; // working vertex records
    ShellVertex* verts;
    ShellFace* faces;    // one per input triangle, input order
    ToolMessage message; // last error text

    TetShell();
    ~TetShell(); // releases too
    TetShell(const TetShell&) = delete;
    TetShell& operator=(const TetShell&) = delete;

    // Closes the log and frees every array; counts back to 0.
    void release();
    // 1 for a null path or a file that cannot be opened (an open log stays); else 0.
    int setLogFile(const char* path);
    // Fan-walk step at vertex k: from the face at list position `current`, the neighbour b of k
    // on the side *direction gives (1: b follows k, 2: b precedes k); the first face of k's list
    // from position `start` on, `current` skipped, that also has b beside k. Its position, with
    // *direction set to 2 when b follows k there and 1 when it precedes; -1 when none.
    int nextFanFace(int32_t k, int32_t current, int32_t start, int32_t* direction);
};

// flags bit 0: shuffle the vertex processing order; flags & 6: 2 first layer at +thickness,
// second on the surface; 4 first on the surface, second at -thickness; 0 or 6 half either way.
// 0 on success, 1 on failure (text in shell->message.text()).
int tetSurface(TetShell* shell, int32_t n, const double* points, int32_t nf, const int32_t* triangles, double thickness,
               int32_t flags);
// points1 is the first layer, points2 the second, vertex for vertex; flags bit 0 shuffles.
int tetSpan(TetShell* shell, int32_t n, const double* points1, const double* points2, int32_t nf,
            const int32_t* triangles, int32_t flags);
// Last stage of both entry points: diagonal signs, output points and tetrahedra; 0 or 1.
int emitShellTets(TetShell* shell, int32_t n, int32_t nf, int32_t shuffle);
