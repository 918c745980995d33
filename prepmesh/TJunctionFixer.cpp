#include "TJunctionFixer.h"

#include "clipAlloc.h"
#include "dominantProjection.h"
#include "earClipPolygon.h"
#include "prepareMesh.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {
double dist2(const double* p, const double* q) {
    const double x = p[0] - q[0], y = p[1] - q[1], z = p[2] - q[2];
    return x * x + y * y + z * z;
}

// Area of the triangle with squared side lengths a, b, c (Heron), the product clamped at 0.
double heronArea(double a, double b, double c) {
    const double la = std::sqrt(a), lb = std::sqrt(b), lc = std::sqrt(c);
    const double product = (la + lb + lc) * (-la + lb + lc) * (la - lb + lc) * (la + lb - lc);
    return 0.25 * std::sqrt(std::max(product, 0.0));
}

void mergeSort(std::vector<int>& v, std::vector<int>& tmp, const std::vector<FixerEdge>& e, size_t lo, size_t hi) {
    if (hi - lo < 2) return;
    const size_t mid = lo + (hi - lo) / 2;
    mergeSort(v, tmp, e, lo, mid);
    mergeSort(v, tmp, e, mid, hi);
    if (e[(size_t)v[mid - 1]].keyMin <= e[(size_t)v[mid]].keyMin) return;  // already in order
    size_t i = lo, j = mid, k = lo;
    while (i < mid && j < hi) {
        // Between equal keys the right half's element goes first.
        if (e[(size_t)v[j]].keyMin <= e[(size_t)v[i]].keyMin)
            tmp[k++] = v[j++];
        else
            tmp[k++] = v[i++];
    }
    while (i < mid) tmp[k++] = v[i++];
    while (j < hi) tmp[k++] = v[j++];
    std::copy(tmp.begin() + (long)lo, tmp.begin() + (long)hi, v.begin() + (long)lo);
}

// A value array of the driver with its spare room: width doubles per entry.
struct ValueArray {
    double** data;
    int* count;
    int capacity;
    int width;
};

// Room for one more entry in every array of the list (they share one count). -1 with the text
// in message when an enlargement cannot be allocated.
int makeRoom(ValueArray* arrays, int n, char* message, size_t messageSize) {
    for (int i = 0; i < n; ++i) {
        ValueArray& a = arrays[i];
        if (*a.count < a.capacity) continue;
        // chosen: small arrays grow by at least 16 entries, so appends always find room.
        const int grow = std::max(*a.count / 10, 16);
        const size_t bytes = (size_t)(*a.count + grow) * (size_t)a.width * sizeof(double);
        void* p = clipRealloc(*a.data, bytes);
        if (!p) {
            snprintf(message, messageSize, "ERROR: realloc(%lu) failed", (unsigned long)bytes);
            return -1;
        }
        *a.data = static_cast<double*>(p);
        a.capacity = *a.count + grow;
    }
    return 0;
}
}  // namespace

bool liesBetween(const double* t, const double* p, const double* q) {
    const double d = dist2(p, q), e = dist2(t, p), f = dist2(t, q);
    if (!(e < d && f < d && e >= d / 10000.0 && f >= d / 10000.0)) return false;
    return heronArea(e, f, d) / d <= 1e-4;
}

void FixerFace::init(int g, int index, int uvSets, int colorSets, const TJunctionFixer* owner) {
    group = g;
    faceIndex = index;
    numUVSets = uvSets;
    numColorSets = colorSets;
    fixer = owner;
    inserted = 0;
    ring.clear();
}

FixerCorner FixerFace::makeCorner(int vertex, int normal, int tangent, const int* uvs, const int* colors, int f0,
                                  int f1) const {
    FixerCorner c{vertex, normal, tangent, {}, f0, f1};
    c.attrs.reserve((size_t)(numUVSets + numColorSets));
    for (int k = 0; k < numUVSets; ++k) c.attrs.push_back(uvs[k]);
    for (int k = 0; k < numColorSets; ++k) c.attrs.push_back(colors[k]);
    return c;
}

void FixerFace::insertCorner(const FixerCorner& c) {
    for (const FixerCorner& q : ring)
        if (q.vertex == c.vertex) return;
    const double* t = fixer->position(c.vertex);
    const size_t n = ring.size();
    for (size_t i = 0; i + 1 < n; ++i)
        if (liesBetween(t, fixer->position(ring[i].vertex), fixer->position(ring[i + 1].vertex))) {
            ring.insert(ring.begin() + (long)i + 1, c);
            ++inserted;
            return;
        }
    if (n > 1 && liesBetween(t, fixer->position(ring[n - 1].vertex), fixer->position(ring[0].vertex))) {
        ring.push_back(c);
        ++inserted;
    }
}

void FixerFace::retriangulate(std::vector<FixerFace>& out) const {
    const int n = (int)ring.size();
    std::vector<const double*> pts((size_t)n);
    for (int i = 0; i < n; ++i) pts[(size_t)i] = fixer->position(ring[(size_t)i].vertex);
    double N[3];
    loopNormal(n, pts.data(), N);
    std::vector<Point2> polygon((size_t)n);
    for (int i = 0; i < n; ++i) {
        projectAlongNormal(N, pts[(size_t)i], polygon[(size_t)i].x, polygon[(size_t)i].y);
        polygon[(size_t)i].tag = i;
    }
    std::vector<Point2> tris;
    earClipPolygon(polygon, tris);
    for (size_t t = 0; t + 2 < tris.size(); t += 3) {
        FixerFace f;
        f.init(group, faceIndex, numUVSets, numColorSets, fixer);
        for (size_t c = 0; c < 3; ++c) f.ring.push_back(ring[(size_t)tris[t + c].tag]);
        f.flag0 = f.ring[0].flag0;
        out.push_back(std::move(f));
    }
}

int TJunctionFixer::addEdge(int a, int b, int face, int posA, int posB) {
    const int lo = std::min(a, b), hi = std::max(a, b);
    for (int e = heads_[(size_t)lo]; e >= 0; e = edges[(size_t)e].next)
        if (edges[(size_t)e].hi == hi) {
            ++edges[(size_t)e].uses;
            return e;
        }
    FixerEdge r{};
    r.lo = lo;
    r.hi = hi;
    r.a = a;
    r.b = b;
    r.uses = 1;
    r.face = face;
    r.posA = posA;
    r.posB = posB;
    r.next = heads_[(size_t)lo];
    edges.push_back(r);
    heads_[(size_t)lo] = (int)edges.size() - 1;
    return heads_[(size_t)lo];
}

void TJunctionFixer::buildSortedEdges() {
    sorted.clear();
    double sum = 0.0;
    for (size_t v = 0; v < heads_.size(); ++v)
        for (int e = heads_[v]; e >= 0; e = edges[(size_t)e].next) {
            FixerEdge& r = edges[(size_t)e];
            if (r.uses != 1) continue;
            const double* pa = position(r.a);
            const double* pb = position(r.b);
            for (int k = 0; k < 3; ++k) r.dir[k] = pb[k] - pa[k];
            r.length2 = r.dir[0] * r.dir[0] + r.dir[1] * r.dir[1] + r.dir[2] * r.dir[2];
            const double length = std::sqrt(r.length2);
            sum += length;
            if (length != 0.0)
                for (double& c : r.dir) c /= length;
            sorted.push_back(e);
        }
    if (sorted.empty()) {
        averageLength = 0.0;
        return;
    }
    averageLength = sum / (double)sorted.size();
    double lo[3], hi[3];
    for (int k = 0; k < 3; ++k) lo[k] = hi[k] = position(edges[(size_t)sorted[0]].a)[k];
    for (int e : sorted)
        for (int v : {edges[(size_t)e].a, edges[(size_t)e].b})
            for (int k = 0; k < 3; ++k) {
                lo[k] = std::min(lo[k], position(v)[k]);
                hi[k] = std::max(hi[k], position(v)[k]);
            }
    int axis = 0;
    if (hi[1] - lo[1] > hi[0] - lo[0]) axis = 1;
    if (hi[2] - lo[2] > hi[axis] - lo[axis]) axis = 2;
    for (int e : sorted) {
        FixerEdge& r = edges[(size_t)e];
        const double ca = position(r.a)[axis], cb = position(r.b)[axis];
        r.keyMin = std::min(ca, cb);
        r.keyMax = std::max(ca, cb);
    }
    std::vector<int> tmp(sorted.size());
    mergeSort(sorted, tmp, edges, 0, sorted.size());
}

void TJunctionFixer::cellRange(const double* box, int lo[3], int hi[3]) const {
    for (int a = 0; a < 3; ++a) {
        const auto cell = [&](double x) {
            const double c = std::floor((x - origin_[a]) * inverseCell_);
            if (!(c > 0.0)) return 0;  // also NaN
            return c >= (double)(dims_[a] - 1) ? dims_[a] - 1 : (int)c;
        };
        lo[a] = cell(box[2 * a]);
        hi[a] = cell(box[2 * a + 1]);
    }
}

void TJunctionFixer::buildCandidateGrid(double tolerance) {
    tolerance_ = tolerance;
    const size_t m = sorted.size();
    boxes_.resize(6 * m);
    seen_.assign(m, 0);
    double lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
    for (size_t i = 0; i < m; ++i) {
        const FixerEdge& e = edges[(size_t)sorted[i]];
        const double widen = 1e-3 * std::sqrt(e.length2);
        double* box = &boxes_[6 * i];
        for (int a = 0; a < 3; ++a) {
            const double pa = position(e.a)[a], pb = position(e.b)[a];
            box[2 * a] = std::min(pa, pb) - widen;
            box[2 * a + 1] = std::max(pa, pb) + widen;
            lo[a] = i == 0 ? box[2 * a] : std::min(lo[a], box[2 * a]);
            hi[a] = i == 0 ? box[2 * a + 1] : std::max(hi[a], box[2 * a + 1]);
        }
    }
    // Cells of the mean edge length (measured best on flat patches), coarsened until there are
    // at most 2m + 1 of them.
    double cell = averageLength;
    for (int a = 0; a < 3; ++a) origin_[a] = lo[a];
    for (;;) {
        double cells = 1.0;
        for (int a = 0; a < 3; ++a) {
            const double n = cell > 0.0 ? std::floor((hi[a] - lo[a]) / cell) + 1.0 : 1.0;
            dims_[a] = (int)std::min(n, (double)(1 << 30));
            cells *= n;
        }
        if (cell > 0.0 && std::isfinite(cell) && cells <= 2.0 * (double)m + 1.0) break;
        if (!(cell > 0.0) || !std::isfinite(cell)) {
            dims_[0] = dims_[1] = dims_[2] = 1;
            cell = 0.0;
            break;
        }
        cell *= 2.0;
    }
    inverseCell_ = cell > 0.0 ? 1.0 / cell : 0.0;

    // Counting sort of (cell, position) entries; positions come out ascending within a cell.
    const size_t numCells = (size_t)dims_[0] * (size_t)dims_[1] * (size_t)dims_[2];
    cellStart_.assign(numCells + 1, 0);
    const auto forEachCell = [&](size_t i, auto&& visit) {
        int cl[3], ch[3];
        cellRange(&boxes_[6 * i], cl, ch);
        for (int z = cl[2]; z <= ch[2]; ++z)
            for (int y = cl[1]; y <= ch[1]; ++y)
                for (int x = cl[0]; x <= ch[0]; ++x)
                    visit(((size_t)z * (size_t)dims_[1] + (size_t)y) * (size_t)dims_[0] + (size_t)x);
    };
    for (size_t i = 0; i < m; ++i) forEachCell(i, [&](size_t c) { ++cellStart_[c + 1]; });
    for (size_t c = 0; c < numCells; ++c) cellStart_[c + 1] += cellStart_[c];
    cellItems_.resize((size_t)cellStart_[numCells]);
    std::vector<int> fill(cellStart_.begin(), cellStart_.end() - 1);
    for (size_t i = 0; i < m; ++i) forEachCell(i, [&](size_t c) { cellItems_[(size_t)fill[c]++] = (int)i; });
}

void TJunctionFixer::candidates(size_t j, std::vector<int>& out) {
    out.clear();
    const double* box = &boxes_[6 * j];
    const double reach = edges[(size_t)sorted[j]].keyMax + tolerance_;
    int cl[3], ch[3];
    cellRange(box, cl, ch);
    for (int z = cl[2]; z <= ch[2]; ++z)
        for (int y = cl[1]; y <= ch[1]; ++y)
            for (int x = cl[0]; x <= ch[0]; ++x) {
                const size_t c = ((size_t)z * (size_t)dims_[1] + (size_t)y) * (size_t)dims_[0] + (size_t)x;
                for (int p = cellStart_[c]; p < cellStart_[c + 1]; ++p) {
                    const size_t k = (size_t)cellItems_[(size_t)p];
                    if (k <= j || seen_[k] == j + 1) continue;
                    seen_[k] = j + 1;
                    if (edges[(size_t)sorted[k]].keyMin > reach) continue;
                    const double* other = &boxes_[6 * k];
                    bool meet = true;
                    for (int a = 0; a < 3 && meet; ++a)
                        meet = !(box[2 * a] > other[2 * a + 1] || other[2 * a] > box[2 * a + 1]);
                    if (meet) out.push_back((int)k);
                }
            }
    std::sort(out.begin(), out.end());
}

int TJunctionFixer::testEdgePair(const FixerEdge& L, const FixerEdge& R) const {
    if (L.face == R.face) return -1;
    if (L.dir[0] * R.dir[0] + L.dir[1] * R.dir[1] + L.dir[2] * R.dir[2] > -0.999) return -1;
    const double s = L.length2;
    const double* t = position(R.a);
    const double a = dist2(t, position(L.a)), b = dist2(t, position(L.b));
    if (a >= s || b >= s) return -1;
    if (a < s / 10000.0 || b < s / 10000.0) return -1;
    if (heronArea(a, b, s) / s > 1e-4) return -1;
    return R.a;
}

namespace {
struct Pass {
    prepareMesh& d;
    TJunctionFixer& fx;
    int numUV, numColor;
    ValueArray normals;
    ValueArray tangents[2];
    ValueArray uvs[prepareMesh::kMaxSets];
    ValueArray colors[prepareMesh::kMaxSets];

    // Splits edge L (of its face) at the first vertex of R; -1 when an array cannot grow.
    int split(const FixerEdge& L, const FixerEdge& R, char* message, size_t messageSize) {
        const int T = R.a;
        const double dA = std::sqrt(dist2(fx.position(T), fx.position(L.a)));
        const double dB = std::sqrt(dist2(fx.position(T), fx.position(L.b)));
        const double gA = dB / (dA + dB), gB = dA / (dA + dB);
        const int cA = L.posA, cB = L.posB;
        std::vector<int> uvIdx((size_t)numUV), colorIdx((size_t)numColor);
        for (int k = 0; k < numUV; ++k) {
            if (makeRoom(&uvs[k], 1, message, messageSize)) return -1;
            double* v = d.outUVs[k];
            const int ia = d.outUVIndices[k][cA], ib = d.outUVIndices[k][cB];
            const int n = d.numOutUVs[k]++;
            for (int c = 0; c < 2; ++c) v[2 * n + c] = gA * v[2 * ia + c] + gB * v[2 * ib + c];
            uvIdx[(size_t)k] = n;
        }
        for (int k = 0; k < numColor; ++k) {
            if (makeRoom(&colors[k], 1, message, messageSize)) return -1;
            double* v = d.outColors[k];
            const int ia = d.outColorIndices[k][cA], ib = d.outColorIndices[k][cB];
            const int n = d.numOutColors[k]++;
            for (int c = 0; c < 4; ++c) v[4 * n + c] = gA * v[4 * ia + c] + gB * v[4 * ib + c];
            colorIdx[(size_t)k] = n;
        }
        if (makeRoom(&normals, 1, message, messageSize)) return -1;
        const int normal = appendUnit(d.outNormals, d.numOutNormals, d.outNormalIndices[cA],
                                      d.outNormalIndices[cB], gA, gB);
        int tangent = 0;
        if (d.numOutTangents > 0) {
            if (makeRoom(tangents, 2, message, messageSize)) return -1;
            const int ta = d.outTangentIndices ? d.outTangentIndices[cA] : 0;
            const int tb = d.outTangentIndices ? d.outTangentIndices[cB] : 0;
            int count = d.numOutTangents;  // both tangent arrays share one count
            tangent = appendUnit(d.outTangents, count, ta, tb, gA, gB);
            appendUnit(d.outBinormals, d.numOutTangents, ta, tb, gA, gB);
        }
        FixerFace& F = fx.faces[(size_t)L.face];
        const int t = R.posA;
        const FixerCorner corner = F.makeCorner(T, normal, tangent, uvIdx.data(), colorIdx.data(), F.flag0,
                                                d.outFlags[2 * (size_t)d.outFlagIndices[t] + 1]);
        F.insertCorner(corner);
        return 0;
    }

    static int appendUnit(double* v, int& count, int ia, int ib, double gA, double gB) {
        const int n = count++;
        double len2 = 0.0;
        for (int c = 0; c < 3; ++c) {
            v[3 * n + c] = gA * v[3 * ia + c] + gB * v[3 * ib + c];
            len2 += v[3 * n + c] * v[3 * n + c];
        }
        const double len = std::sqrt(len2);
        if (len > 0.0)
            for (int c = 0; c < 3; ++c) v[3 * n + c] /= len;
        return n;
    }
};

template <class T>
T* takeBlock(size_t count, size_t& failedBytes) {
    const size_t bytes = sizeof(T) * (count ? count : 1);
    T* p = static_cast<T*>(clipMalloc(bytes));
    if (!p) failedBytes = bytes;
    return p;
}
}  // namespace

int fixTJunctions(prepareMesh& d) {
    int numUV = 0, numColor = 0;
    while (numUV < prepareMesh::kMaxSets && d.outUVIndices[numUV]) ++numUV;
    while (numColor < prepareMesh::kMaxSets && d.outColorIndices[numColor]) ++numColor;

    TJunctionFixer fx(d.outVertices);
    fx.sizeBuckets(d.numOutVertices);
    fx.faces.resize((size_t)std::max(d.numOutFaces, 0));
    std::vector<int> uvTmp((size_t)numUV), colorTmp((size_t)numColor);
    int w = 0;
    for (int f = 0; f < d.numOutFaces; ++f) {
        const int n = d.outFaceVertexCounts[f];
        if (d.outFaceGroups[f] >= 0)
            for (int i = 0; i < n; ++i) {
                const int j = i + 1 < n ? i + 1 : 0;
                fx.addEdge(d.outVertexIndices[w + i], d.outVertexIndices[w + j], f, w + i, w + j);
            }
        w += n;
    }
    w = 0;
    for (int f = 0; f < d.numOutFaces; ++f) {
        FixerFace& F = fx.faces[(size_t)f];
        F.init(d.outFaceGroups[f], f, numUV, numColor, &fx);
        const int n = d.outFaceVertexCounts[f];
        F.flag0 = n > 0 ? d.outFlags[2 * (size_t)d.outFlagIndices[w]] : 0;
        F.ring.reserve((size_t)n);
        for (int i = 0; i < n; ++i) {
            const int p = w + i;
            for (int k = 0; k < numUV; ++k) uvTmp[(size_t)k] = d.outUVIndices[k][p];
            for (int k = 0; k < numColor; ++k) colorTmp[(size_t)k] = d.outColorIndices[k][p];
            const int* fl = &d.outFlags[2 * (size_t)d.outFlagIndices[p]];
            F.appendCorner(F.makeCorner(d.outVertexIndices[p], d.outNormalIndices[p],
                                        d.outTangentIndices ? d.outTangentIndices[p] : 0, uvTmp.data(),
                                        colorTmp.data(), fl[0], fl[1]));
        }
        w += n;
    }
    fx.buildSortedEdges();

    Pass pass{d, fx, numUV, numColor, {&d.outNormals, &d.numOutNormals, std::max(d.capOutNormals, d.numOutNormals), 3},
              {}, {}, {}};
    const int tangentCap = std::max(d.capOutTangents, d.numOutTangents);
    pass.tangents[0] = {&d.outTangents, &d.numOutTangents, tangentCap, 3};
    pass.tangents[1] = {&d.outBinormals, &d.numOutTangents, tangentCap, 3};
    for (int k = 0; k < numUV; ++k) pass.uvs[k] = {&d.outUVs[k], &d.numOutUVs[k], std::max(d.capOutUVs[k], d.numOutUVs[k]), 2};
    for (int k = 0; k < numColor; ++k)
        pass.colors[k] = {&d.outColors[k], &d.numOutColors[k], std::max(d.capOutColors[k], d.numOutColors[k]), 4};

    char* msg = d.message_;
    const size_t msgSize = sizeof d.message_;
    const double tol = fx.averageLength / 10000.0;
    int result = 0;
    fx.buildCandidateGrid(tol);
    std::vector<int> near;
    for (size_t j = 0; j + 1 < fx.sorted.size() && result == 0; ++j) {
        const FixerEdge& ej = fx.edges[(size_t)fx.sorted[j]];
        fx.candidates(j, near);
        for (int k : near) {
            const FixerEdge& ek = fx.edges[(size_t)fx.sorted[(size_t)k]];
            if (fx.testEdgePair(ej, ek) >= 0 && pass.split(ej, ek, msg, msgSize)) {
                result = -1;
                break;
            }
            if (fx.testEdgePair(ek, ej) >= 0 && pass.split(ek, ej, msg, msgSize)) {
                result = -1;
                break;
            }
        }
    }
    // Whatever happened, the driver learns the room its value arrays now have.
    d.capOutNormals = pass.normals.capacity;
    d.capOutTangents = std::min(pass.tangents[0].capacity, pass.tangents[1].capacity);
    for (int k = 0; k < numUV; ++k) d.capOutUVs[k] = pass.uvs[k].capacity;
    for (int k = 0; k < numColor; ++k) d.capOutColors[k] = pass.colors[k].capacity;
    if (result != 0) {
        d.logMessage();
        return -1;
    }

    std::vector<FixerFace> rebuilt;
    rebuilt.reserve(fx.faces.size());
    for (FixerFace& F : fx.faces) {
        if (F.inserted == 0)
            rebuilt.push_back(std::move(F));
        else
            F.retriangulate(rebuilt);
    }
    size_t corners = 0;
    for (const FixerFace& F : rebuilt) corners += F.ring.size();

    // New lists are built beside the old ones and swapped in, so a failed allocation leaves the
    // driver's arrays as they were.
    const size_t nf = rebuilt.size();
    size_t failed = 0;
    std::vector<int*> blocks;
    auto take = [&](size_t count) {
        int* p = failed ? nullptr : takeBlock<int>(count, failed);
        blocks.push_back(p);
        return p;
    };
    int* counts = take(nf);
    int* groups = take(nf);
    int* vIdx = take(corners);
    int* nIdx = take(corners);
    int* tIdx = take(corners);
    int* fIdx = take(corners);
    int* flags = take(2 * corners);
    int* uvIdx[prepareMesh::kMaxSets];
    int* colorIdx[prepareMesh::kMaxSets];
    for (int k = 0; k < numUV; ++k) uvIdx[k] = take(corners);
    for (int k = 0; k < numColor; ++k) colorIdx[k] = take(corners);
    if (failed) {
        for (int* p : blocks) clipFree(p);
        snprintf(msg, msgSize, "ERROR: malloc(%lu) failed", (unsigned long)failed);
        d.logMessage();
        return -1;
    }
    size_t p = 0;
    for (size_t f = 0; f < nf; ++f) {
        const FixerFace& F = rebuilt[f];
        counts[f] = (int)F.ring.size();
        groups[f] = F.group;
        for (const FixerCorner& c : F.ring) {
            vIdx[p] = c.vertex;
            nIdx[p] = c.normal;
            tIdx[p] = c.tangent;
            for (int k = 0; k < numUV; ++k) uvIdx[k][p] = c.attrs[(size_t)k];
            for (int k = 0; k < numColor; ++k) colorIdx[k][p] = c.attrs[(size_t)(numUV + k)];
            fIdx[p] = (int)p;
            flags[2 * p] = c.flag0;
            flags[2 * p + 1] = c.flag1;
            ++p;
        }
    }
    auto swapIn = [](int*& field, int* block) {
        clipFree(field);
        field = block;
    };
    swapIn(d.outFaceVertexCounts, counts);
    swapIn(d.outFaceGroups, groups);
    swapIn(d.outVertexIndices, vIdx);
    swapIn(d.outNormalIndices, nIdx);
    swapIn(d.outTangentIndices, tIdx);
    swapIn(d.outFlagIndices, fIdx);
    swapIn(d.outFlags, flags);
    for (int k = 0; k < numUV; ++k) swapIn(d.outUVIndices[k], uvIdx[k]);
    for (int k = 0; k < numColor; ++k) swapIn(d.outColorIndices[k], colorIdx[k]);
    d.numOutFaces = (int)nf;
    d.numOutFlags = (int)corners;
    return 0;
}
