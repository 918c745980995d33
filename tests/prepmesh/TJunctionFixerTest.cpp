#include "TJunctionFixer.h"

#include "clipAlloc.h"
#include "prepareMesh.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {
using P = std::array<double, 3>;

template <class T>
T* copyBlock(const std::vector<T>& v) {
    T* p = static_cast<T*>(clipMalloc(sizeof(T) * (v.size() ? v.size() : 1)));
    if (!v.empty()) std::memcpy(p, v.data(), sizeof(T) * v.size());
    return p;
}

P unit(double x, double y, double z) {
    const double l = std::sqrt(x * x + y * y + z * z);
    return {x / l, y / l, z / l};
}

// A reduced mesh laid into the driver's outputs by hand: normal, tangent and UV index of a face
// vertex are its vertex index; UV = (x, y); flag entry of face f, vertex v = (10 (f + 1), 100 (f + 1) + v).
struct HandMesh {
    std::vector<P> verts;
    std::vector<std::vector<int>> faces;
    std::vector<int> groups;
    bool tangents = false;

    P normalOf(int v) const { return unit(verts[(size_t)v][0] + 1.0, 0.5, 1.0); }

    void fill(prepareMesh& d) const {
        std::vector<double> pos, nrm, uv, tan, bin;
        for (size_t v = 0; v < verts.size(); ++v) {
            pos.insert(pos.end(), verts[v].begin(), verts[v].end());
            const P n = normalOf((int)v);
            nrm.insert(nrm.end(), n.begin(), n.end());
            uv.push_back(verts[v][0]);
            uv.push_back(verts[v][1]);
            const P t = unit(1.0, verts[v][1], 0.0);
            tan.insert(tan.end(), t.begin(), t.end());
            bin.insert(bin.end(), {0.0, 1.0, 0.0});
        }
        std::vector<int> counts, vIdx, flags, fIdx;
        for (size_t f = 0; f < faces.size(); ++f) {
            counts.push_back((int)faces[f].size());
            for (int v : faces[f]) {
                fIdx.push_back((int)vIdx.size());
                vIdx.push_back(v);
                flags.push_back(10 * ((int)f + 1));
                flags.push_back(100 * ((int)f + 1) + v);
            }
        }
        const int nv = (int)verts.size();
        d.numOutVertices = nv;
        d.outVertices = copyBlock(pos);
        d.numOutNormals = nv;
        d.outNormals = copyBlock(nrm);
        d.numOutTangents = tangents ? nv : 0;
        d.outTangents = tangents ? copyBlock(tan) : nullptr;
        d.outBinormals = tangents ? copyBlock(bin) : nullptr;
        d.numOutUVs[0] = nv;
        d.outUVs[0] = copyBlock(uv);
        d.outUVIndices[0] = copyBlock(vIdx);
        d.numOutFaces = (int)faces.size();
        d.outFaceGroups = copyBlock(groups);
        d.outFaceVertexCounts = copyBlock(counts);
        d.outVertexIndices = copyBlock(vIdx);
        d.outNormalIndices = copyBlock(vIdx);
        d.outTangentIndices = tangents ? copyBlock(vIdx) : nullptr;
        d.numOutFlags = (int)vIdx.size();
        d.numFlagsPerVertex = 2;
        d.outFlags = copyBlock(flags);
        d.outFlagIndices = copyBlock(fIdx);
    }
};

// The faces of the driver, as lists of vertex indices.
std::vector<std::vector<int>> facesOf(const prepareMesh& d) {
    std::vector<std::vector<int>> out;
    int w = 0;
    for (int f = 0; f < d.numOutFaces; ++f) {
        out.emplace_back(d.outVertexIndices + w, d.outVertexIndices + w + d.outFaceVertexCounts[f]);
        w += d.outFaceVertexCounts[f];
    }
    return out;
}

void expectSoundLists(const prepareMesh& d) {
    int corners = 0;
    for (int f = 0; f < d.numOutFaces; ++f) corners += d.outFaceVertexCounts[f];
    ASSERT_EQ(corners, d.numOutFlags);
    for (int p = 0; p < corners; ++p) {
        EXPECT_EQ(d.outFlagIndices[p], p);
        EXPECT_LT(d.outVertexIndices[p], d.numOutVertices);
        EXPECT_LT(d.outNormalIndices[p], d.numOutNormals);
        EXPECT_LT(d.outUVIndices[0][p], d.numOutUVs[0]);
        if (d.numOutTangents > 0) {
            EXPECT_LT(d.outTangentIndices[p], d.numOutTangents);
        }
    }
}

// Face A (0, 1, 2) with the long edge (0, 1) from (0,0,0) to (2,0,0); face B (0, 3, 1, 5) meets
// it with the edges (1, 5) and (5, 0), vertex 5 at t5 (on the line at (1, 0, 0)).
HandMesh abMesh(P t5, int groupA = 0) {
    HandMesh m;
    m.verts = {{0, 0, 0}, {2, 0, 0}, {1, 2, 0}, {1, -2, 0}, {9, 9, 9}, t5};
    m.faces = {{0, 1, 2}, {0, 3, 1, 5}};
    m.groups = {groupA, 0};
    return m;
}
} // namespace

TEST(TJunctionFixer, VertexOnALongEdgeIsInsertedWithInterpolatedValues) {
    for (bool tangents : {false, true}) {
        HandMesh m = abMesh({1, 0, 0});
        m.tangents = tangents;
        prepareMesh d;
        m.fill(d);
        ASSERT_EQ(fixTJunctions(d), 0);
        expectSoundLists(d);
        // A is re-triangulated around 0, 5, 1, 2; B stays as it was, after A's triangles.
        const auto faces = facesOf(d);
        ASSERT_EQ(faces.size(), 3u);
        EXPECT_EQ(faces[2], (std::vector<int>{0, 3, 1, 5}));
        int uses5 = 0;
        for (int f = 0; f < 2; ++f) {
            EXPECT_EQ(faces[(size_t)f].size(), 3u);
            for (int v : faces[(size_t)f]) uses5 += v == 5;
        }
        EXPECT_EQ(uses5, 2);
        // One UV and one normal appended: the means of the ends of (0, 1).
        ASSERT_EQ(d.numOutUVs[0], 7);
        EXPECT_DOUBLE_EQ(d.outUVs[0][12], 1.0);
        EXPECT_DOUBLE_EQ(d.outUVs[0][13], 0.0);
        ASSERT_EQ(d.numOutNormals, 7);
        const P n0 = m.normalOf(0), n1 = m.normalOf(1);
        const P mean = unit(n0[0] + n1[0], n0[1] + n1[1], n0[2] + n1[2]);
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(d.outNormals[18 + c], mean[c], 1e-12);
        EXPECT_EQ(d.numOutTangents, tangents ? 7 : 0);
        // The new corners: A's flag word 0, the second word of vertex 5's entry in B; new indices.
        int w = 0;
        for (int f = 0; f < 2; ++f)
            for (int i = 0; i < 3; ++i, ++w) {
                EXPECT_EQ(d.outFaceGroups[f], 0);
                EXPECT_EQ(d.outFlags[2 * w], 10);
                if (d.outVertexIndices[w] != 5) continue;
                EXPECT_EQ(d.outFlags[2 * w + 1], 205);
                EXPECT_EQ(d.outUVIndices[0][w], 6);
                EXPECT_EQ(d.outNormalIndices[w], 6);
                EXPECT_EQ(d.outTangentIndices[w], tangents ? 6 : 0);
            }
    }
}

TEST(TJunctionFixer, NothingIsInsertedOutsideTheTolerances) {
    struct Case {
        const char* name;
        P t5;
        int groupA;
        bool shareEdge;
    };
    const Case cases[] = {
        {"near an end", {0.015, 0, 0}, 0, false},
        {"1e-3 of the length off the line", {1, 0.002, 0}, 0, false},
        {"negative group", {1, 0, 0}, -1, false},
        {"edge used twice", {1, 0, 0}, 0, true},
    };
    for (const Case& c : cases) {
        HandMesh m = abMesh(c.t5, c.groupA);
        if (c.shareEdge) {
            m.verts.push_back({1, 1, 0});
            m.faces.push_back({1, 0, 6});
            m.groups.push_back(0);
        }
        const auto before = m.faces;
        prepareMesh d;
        m.fill(d);
        ASSERT_EQ(fixTJunctions(d), 0) << c.name;
        expectSoundLists(d);
        EXPECT_EQ(facesOf(d), before) << c.name;
        if (c.groupA >= 0 && !c.shareEdge) {
            EXPECT_EQ(d.numOutUVs[0], (int)m.verts.size()) << c.name;
        }
    }
}

TEST(TJunctionFixer, CollinearVerticesAtIrrationalPositionsAreInserted) {
    // Long edge from 0 to 3 d with d = (0.1, 1/3, 1/7); B holds d and 2 d on it.
    const P d1 = {0.1, 1.0 / 3.0, 1.0 / 7.0};
    HandMesh m;
    m.verts = {{0, 0, 0}, {3 * d1[0], 3 * d1[1], 3 * d1[2]}, {0, 0, 2}, {1, -1, 0.2},
               d1,        {2 * d1[0], 2 * d1[1], 2 * d1[2]}};
    m.faces = {{0, 1, 2}, {0, 3, 1, 5, 4}};
    m.groups = {0, 0};
    prepareMesh d;
    m.fill(d);
    ASSERT_EQ(fixTJunctions(d), 0);
    expectSoundLists(d);
    EXPECT_EQ(d.numOutFaces, 4); // A's five corners in three triangles, then B
    EXPECT_EQ(d.numOutUVs[0], 8);
}

TEST(TJunctionFixer, ValueArraysWithoutSpareRoomGrowAndAFailedGrowthIsReported) {
    HandMesh m = abMesh({1, 0, 0});
    prepareMesh d;
    m.fill(d);
    setClipAllocFailure(1);
    EXPECT_EQ(fixTJunctions(d), -1);
    setClipAllocFailure(0);
    EXPECT_EQ(std::strncmp(d.message(), "ERROR: realloc(", 15), 0) << d.message();
    EXPECT_EQ(d.numOutFaces, 2); // lists untouched
    prepareMesh again;
    m.fill(again);
    ASSERT_EQ(fixTJunctions(again), 0);
    EXPECT_GE(again.capOutUVs[0], again.numOutUVs[0]);
}

namespace {

// Edge soups of several kinds for the sweep.
struct SoupCase {
    const char* name;
    int edges;
    double spread[3];      // coordinates drawn from [0, spread) per axis
    double length;         // step of the sides laid along an axis
    bool poisoned = false; // one vertex NaN, one infinite
};

const SoupCase kSoups[] = {
    {"flat patch", 600, {20, 20, 0}, 1.5},
    {"volume", 600, {8, 8, 8}, 1.0},
    {"a few long edges among short ones", 400, {10, 10, 10}, 12.0},
    {"all on one point", 50, {0, 0, 0}, 0.0},
    {"one edge", 1, {1, 1, 1}, 1.0},
    {"a NaN and an infinite vertex", 300, {10, 10, 2}, 1.0, true},
};

// Faces of edge soups and of lattice meshes laid for the sweep; the sweep must split exactly
// the pairs the plain window walk accepts, in the walk's order. Lattice meshes: rows of quads
// alternately coarse and fine (every coarse edge holds a fine vertex), flat, tilted, and on the
// six sides of a box; soups as above, where edges of one face never split each other.
struct SweepCase {
    const char* name;
    std::vector<double> xyz;
    std::vector<std::vector<int>> faces;
};

void addStripRows(SweepCase& c, int w, int h, const std::function<P(double, double)>& place) {
    const int base = (int)c.xyz.size() / 3;
    for (int y = 0; y <= h; ++y)
        for (int x = 0; x <= w; ++x) {
            const P p = place(x, y);
            c.xyz.insert(c.xyz.end(), p.begin(), p.end());
        }
    const auto id = [&](int x, int y) { return base + y * (w + 1) + x; };
    for (int y = 0; y < h; ++y) {
        const int step = y % 2 ? 1 : 2;
        for (int x = 0; x + step <= w; x += step)
            c.faces.push_back({id(x, y), id(x + step, y), id(x + step, y + 1), id(x, y + 1)});
    }
}

std::vector<SweepCase> sweepCases() {
    std::vector<SweepCase> cases;
    cases.push_back({"flat rows", {}, {}});
    addStripRows(cases.back(), 12, 9, [](double x, double y) { return P{x, y, 0.0}; });
    cases.push_back({"tilted rows at third steps", {}, {}});
    addStripRows(cases.back(), 9, 8, [](double x, double y) { return P{x / 3.0, y / 7.0, 0.1 * x + 0.3 * y}; });
    cases.push_back({"rows on the sides of a box", {}, {}});
    for (int s = 0; s < 6; ++s)
        addStripRows(cases.back(), 6, 6, [s](double x, double y) {
            const double f = s % 2 ? 6.0 : 0.0;
            return s < 2 ? P{x, y, f} : s < 4 ? P{x, f, y} : P{f, x, y};
        });
    for (const SoupCase& soup : kSoups) {
        cases.push_back({soup.name, {}, {}});
        // Triangles with one side along a lattice axis, so sides of different faces overlap.
        std::mt19937 rng(23);
        std::uniform_int_distribution<int> coord(0, 8), length(1, 3), pick(0, 2);
        SweepCase& sc = cases.back();
        for (int f = 0; f < soup.edges / 3 + 1; ++f) {
            P p, q, r;
            int axis = pick(rng);
            while (soup.spread[axis] == 0 && (soup.spread[0] + soup.spread[1] + soup.spread[2]) > 0) axis = pick(rng);
            for (int a = 0; a < 3; ++a) {
                p[(size_t)a] = soup.spread[a] > 0 ? coord(rng) * soup.spread[a] / 8 : 0.0;
                r[(size_t)a] = soup.spread[a] > 0 ? coord(rng) * soup.spread[a] / 8 : 0.0;
            }
            q = p;
            if (soup.spread[axis] > 0) q[(size_t)axis] += length(rng) * soup.length;
            const int base = (int)sc.xyz.size() / 3;
            for (const P& v : {p, q, r}) sc.xyz.insert(sc.xyz.end(), v.begin(), v.end());
            sc.faces.push_back({base, base + 1, base + 2});
        }
        if (soup.poisoned) {
            sc.xyz[3 * 7 + 1] = std::nan("");
            sc.xyz[3 * 40] = HUGE_VAL;
        }
    }
    return cases;
}

TEST(TJunctionFixer, SweepSplitsExactlyThePairsOfThePlainWindowWalkInItsOrder) {
    for (const SweepCase& c : sweepCases()) {
        SCOPED_TRACE(c.name);
        TJunctionFixer fx(c.xyz.data());
        fx.sizeBuckets((int)c.xyz.size() / 3);
        int w = 0;
        for (size_t f = 0; f < c.faces.size(); ++f) {
            const int n = (int)c.faces[f].size();
            for (int i = 0; i < n; ++i)
                fx.addEdge(c.faces[f][(size_t)i], c.faces[f][(size_t)((i + 1) % n)], (int)f, w + i, w + (i + 1) % n);
            w += n;
        }
        fx.buildSortedEdges();
        std::vector<std::pair<int, int>> expected, got;
        const double tol = fx.averageLength / 10000.0;
        const auto index = [&](const FixerEdge& e) { return (int)(&e - fx.edges.data()); };
        for (size_t j = 0; j + 1 < fx.sorted.size(); ++j) {
            const FixerEdge& J = fx.edges[(size_t)fx.sorted[j]];
            for (size_t k = j + 1; k < fx.sorted.size(); ++k) {
                const FixerEdge& K = fx.edges[(size_t)fx.sorted[k]];
                if (K.keyMin > J.keyMax + tol) break;
                if (fx.testEdgePair(J, K) >= 0) expected.emplace_back(index(J), index(K));
                if (fx.testEdgePair(K, J) >= 0) expected.emplace_back(index(K), index(J));
            }
        }
        EXPECT_EQ(fx.sweep([&](const FixerEdge& L, const FixerEdge& R) {
            got.emplace_back(index(L), index(R));
            return 0;
        }),
                  0);
        EXPECT_EQ(got, expected);
        if (std::string(c.name).find("rows") != std::string::npos) {
            EXPECT_GT(got.size(), 10u);
        }
        // A nonzero result of the split ends the sweep there and is handed back.
        if (expected.size() >= 2) {
            size_t calls = 0;
            EXPECT_EQ(fx.sweep([&](const FixerEdge&, const FixerEdge&) { return ++calls == 2 ? 7 : 0; }), 7);
            EXPECT_EQ(calls, 2u);
        }
    }
}

} // namespace

namespace {

// The outer surface of a 3 x 3 x 2 block of unit bricks, each brick's outer sides cut into
// s x s cells with s from 1 to 3 by brick, so coarse cell edges meet finer ones along brick
// borders (T-junctions at 1/2 and 1/3 steps). Cells alternate between quads and triangle
// pairs; one brick's faces carry a negative group. Two UV sets, one colour set, tangents, no
// spare room in any value array.
void fillBrickBlock(prepareMesh& d) {
    const int nb[3] = {3, 3, 2};
    std::vector<double> pos;
    std::vector<int> counts, groups, vIdx;
    std::vector<std::array<long, 3>> keys; // lattice coordinates in sixths
    const auto vertex = [&](const long k[3]) {
        for (size_t i = 0; i < keys.size(); ++i)
            if (keys[i][0] == k[0] && keys[i][1] == k[1] && keys[i][2] == k[2]) return (int)i;
        keys.push_back({k[0], k[1], k[2]});
        for (int a = 0; a < 3; ++a) pos.push_back((double)k[a] / 6.0);
        return (int)keys.size() - 1;
    };
    for (int bx = 0; bx < nb[0]; ++bx)
        for (int by = 0; by < nb[1]; ++by)
            for (int bz = 0; bz < nb[2]; ++bz) {
                const int b[3] = {bx, by, bz};
                const int s = 1 + (bx + 2 * by + bz) % 3;
                const int group = (bx == 1 && by == 0 && bz == 0) ? -1 : 0;
                for (int side = 0; side < 6; ++side) {
                    const int axis = side / 2, high = side % 2;
                    if (high ? b[axis] != nb[axis] - 1 : b[axis] != 0) continue;
                    const int u = (axis + 1) % 3, v = (axis + 2) % 3;
                    for (int cu = 0; cu < s; ++cu)
                        for (int cv = 0; cv < s; ++cv) {
                            int ring[4];
                            const int corner[4][2] = {{cu, cv}, {cu + 1, cv}, {cu + 1, cv + 1}, {cu, cv + 1}};
                            for (int c = 0; c < 4; ++c) {
                                long k[3];
                                k[axis] = 6L * (b[axis] + high);
                                k[u] = 6L * b[u] + 6L * corner[c][0] / s;
                                k[v] = 6L * b[v] + 6L * corner[c][1] / s;
                                ring[c] = vertex(k);
                            }
                            if (!high) std::swap(ring[1], ring[3]); // outward
                            std::vector<std::vector<int>> faces;
                            if ((cu + cv) % 2 == 0)
                                faces = {{ring[0], ring[1], ring[2], ring[3]}};
                            else
                                faces = {{ring[0], ring[1], ring[2]}, {ring[0], ring[2], ring[3]}};
                            for (const auto& f : faces) {
                                counts.push_back((int)f.size());
                                groups.push_back(group);
                                vIdx.insert(vIdx.end(), f.begin(), f.end());
                            }
                        }
                }
            }
    const int nv = (int)keys.size(), fv = (int)vIdx.size();
    std::vector<double> nrm, uv0, uv1, col, tan, bin;
    for (int i = 0; i < nv; ++i) {
        const double* p = &pos[3 * (size_t)i];
        const P n = unit(p[0] + 1.0, 0.5, 1.0 + p[2]);
        nrm.insert(nrm.end(), n.begin(), n.end());
        uv0.insert(uv0.end(), {p[0], p[1]});
        uv1.insert(uv1.end(), {p[1] + p[2], p[0] * p[2]});
        col.insert(col.end(), {p[0] / 3, p[1] / 3, p[2] / 2, 1.0});
        const P t = unit(1.0, p[1], 0.0);
        tan.insert(tan.end(), t.begin(), t.end());
        bin.insert(bin.end(), {0.0, 1.0, 0.0});
    }
    std::vector<int> flags, fIdx, shifted;
    int w = 0;
    for (size_t f = 0; f < counts.size(); ++f)
        for (int i = 0; i < counts[f]; ++i, ++w) {
            fIdx.push_back(w);
            flags.push_back(10 * ((int)f + 1));
            flags.push_back(100 * ((int)f + 1) + vIdx[(size_t)w]);
            shifted.push_back((vIdx[(size_t)w] + 1) % nv);
        }
    d.numOutVertices = nv;
    d.outVertices = copyBlock(pos);
    d.numOutNormals = nv;
    d.outNormals = copyBlock(nrm);
    d.numOutTangents = nv;
    d.outTangents = copyBlock(tan);
    d.outBinormals = copyBlock(bin);
    d.numOutUVs[0] = d.numOutUVs[1] = nv;
    d.outUVs[0] = copyBlock(uv0);
    d.outUVs[1] = copyBlock(uv1);
    d.outUVIndices[0] = copyBlock(vIdx);
    d.outUVIndices[1] = copyBlock(shifted);
    d.numOutColors[0] = nv;
    d.outColors[0] = copyBlock(col);
    d.outColorIndices[0] = copyBlock(shifted);
    d.numOutFaces = (int)counts.size();
    d.outFaceGroups = copyBlock(groups);
    d.outFaceVertexCounts = copyBlock(counts);
    d.outVertexIndices = copyBlock(vIdx);
    d.outNormalIndices = copyBlock(vIdx);
    d.outTangentIndices = copyBlock(shifted);
    d.numOutFlags = fv;
    d.numFlagsPerVertex = 2;
    d.outFlags = copyBlock(flags);
    d.outFlagIndices = copyBlock(fIdx);
}

// FNV-1a over ints and the bit patterns of doubles.
struct Fnv {
    unsigned long long h = 1469598103934665603ull;
    void bytes(const void* p, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            h ^= static_cast<const unsigned char*>(p)[i];
            h *= 1099511628211ull;
        }
    }
    template <class T>
    void values(const T* p, long n) {
        bytes(&n, sizeof n);
        if (n > 0) bytes(p, sizeof(T) * (size_t)n);
    }
};

} // namespace

// Every output list and value of the pass on a generated brick block, pinned: speed work on the
// pass must not change a single index or bit.
TEST(TJunctionFixer, BrickBlockOutputIsPinned) {
    prepareMesh d;
    fillBrickBlock(d);
    const int facesBefore = d.numOutFaces, normalsBefore = d.numOutNormals;
    ASSERT_EQ(fixTJunctions(d), 0);
    expectSoundLists(d);
    EXPECT_GT(d.numOutFaces, facesBefore);
    EXPECT_GT(d.numOutNormals, normalsBefore);
    Fnv f;
    const long nf = d.numOutFaces, nc = d.numOutFlags;
    f.values(d.outFaceVertexCounts, nf);
    f.values(d.outFaceGroups, nf);
    f.values(d.outVertexIndices, nc);
    f.values(d.outNormalIndices, nc);
    f.values(d.outTangentIndices, nc);
    f.values(d.outFlagIndices, nc);
    f.values(d.outFlags, 2 * nc);
    f.values(d.outNormals, 3L * d.numOutNormals);
    f.values(d.outTangents, 3L * d.numOutTangents);
    f.values(d.outBinormals, 3L * d.numOutTangents);
    for (int k = 0; k < 2; ++k) {
        f.values(d.outUVIndices[k], nc);
        f.values(d.outUVs[k], 2L * d.numOutUVs[k]);
    }
    f.values(d.outColorIndices[0], nc);
    f.values(d.outColors[0], 4L * d.numOutColors[0]);
    EXPECT_EQ(d.numOutFaces, 402);
    EXPECT_EQ(d.numOutNormals, 345);
    EXPECT_EQ(f.h, 0x9841f7aa857f2ca0ull) << std::hex << f.h;
}
