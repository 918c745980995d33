#include "TJunctionFixer.h"

#include "clipAlloc.h"
#include "dominantProjection.h"
#include "earClipPolygon.h"
#include "prepareMesh.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace {
double dist2(const double* p, const double* q) {
    const double x = p[0] - q[0], y = p[1] - q[1], z = p[2] - q[2];
    return x * x + y * y + z * z;
}

// Whether the triangle with squared side lengths a, b and s (the last the base) is flat: its
// Heron area over s at most 1e-4. The product is clamped at 0: an exactly collinear point can
// round it below 0. Then (the common case) the area is 0 and neither its root nor the division
// is needed: 0 / s is at most 1e-4 unless s is 0 or NaN.
bool flatEnough(double a, double b, double s) {
    const double la = std::sqrt(a), lb = std::sqrt(b), lc = std::sqrt(s);
    const double product = (la + lb + lc) * (-la + lb + lc) * (la - lb + lc) * (la + lb - lc);
    if (product <= 0.0) return s != 0.0 && s == s;
    return 0.25 * std::sqrt(product) / s <= 1e-4;
}

// Sweep key of a boundary edge with its place in the collection and its cell (>= 0) or, when
// its box meets several cells, -1 - its index among those edges; sorted as one 16-byte item.
struct Keyed {
    double key;
    int item;
    int cell;
};

// Top-down merge sort by key that leaves two halves already in order (<=) alone and, between
// equal keys, takes the right half's element first. The merge reads the left half from a copy
// (tmp holds half the items) and the right half in place: writes never overtake the right
// half's next element. runEnd[i] is the end of the non-decreasing run of the input starting at
// i: a range is still as given when the sort enters it, and when it lies within one run every
// merge inside it would be skipped, so it is left as it is without descending into it.
void mergeSort(Keyed* v, Keyed* tmp, const int* runEnd, size_t lo, size_t hi) {
    if ((size_t)runEnd[lo] >= hi) return;
    const size_t mid = lo + (hi - lo) / 2;
    mergeSort(v, tmp, runEnd, lo, mid);
    mergeSort(v, tmp, runEnd, mid, hi);
    if (v[mid - 1].key <= v[mid].key) return; // already in order
    std::copy(v + lo, v + mid, tmp);
    const size_t left = mid - lo;
    size_t i = 0, j = mid, k = lo;
    while (i < left && j < hi) {
        if (v[j].key <= tmp[i].key)
            v[k++] = v[j++];
        else
            v[k++] = tmp[i++];
    }
    while (i < left) v[k++] = tmp[i++];
}

// The pair test on the values it reads: -1 unless the point t (R's first vertex) lies inside
// L, which runs opposite to R.
bool pairAccepts(const double* pLa, const double* pLb, double s, const double* t) {
    const double a = dist2(t, pLa), b = dist2(t, pLb);
    if (a >= s || b >= s) return false;
    if (a < s / 10000.0 || b < s / 10000.0) return false;
    return flatEnough(a, b, s);
}

bool runOpposite(int faceL, const double* dirL, int faceR, const double* dirR) {
    if (faceL == faceR) return false;
    return !(dirL[0] * dirR[0] + dirL[1] * dirR[1] + dirL[2] * dirR[2] > -0.999);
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
} // namespace

bool liesBetween(const double* t, const double* p, const double* q) {
    const double d = dist2(p, q), e = dist2(t, p), f = dist2(t, q);
    if (!(e < d && f < d && e >= d / 10000.0 && f >= d / 10000.0)) return false;
    return flatEnough(e, f, d);
}

void FixerFace::init(int g, int index, int uvSets, int colorSets, TJunctionFixer* owner) {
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
    std::vector<int>& pool = fixer->attrPool;
    const FixerCorner c{vertex, normal, tangent, pool.size(), f0, f1};
    pool.insert(pool.end(), uvs, uvs + numUVSets);
    pool.insert(pool.end(), colors, colors + numColorSets);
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
        f.ring.reserve(3);
        for (size_t c = 0; c < 3; ++c) f.ring.push_back(ring[(size_t)tris[t + c].tag]);
        f.flag0 = f.ring[0].flag0;
        out.push_back(std::move(f));
    }
}

int TJunctionFixer::addEdge(int a, int b, int face, int posA, int posB) {
    const int lo = std::min(a, b), hi = std::max(a, b);
    for (int e = heads_[(size_t)lo]; e >= 0; e = edges[(size_t)e].next)
        if (edges[(size_t)e].hi == hi) {
            if (edges[(size_t)e].uses++ == 1) --usedOnce_;
            return e;
        }
    // Filled in place: a record assembled on the stack from int stores and then copied as wide
    // words stalls every copy on its store-to-load forwarding.
    FixerEdge& r = edges.emplace_back();
    r.lo = lo;
    r.hi = hi;
    r.a = a;
    r.b = b;
    r.uses = 1;
    r.face = face;
    r.posA = posA;
    r.posB = posB;
    r.next = heads_[(size_t)lo];
    ++usedOnce_;
    heads_[(size_t)lo] = (int)edges.size() - 1;
    return heads_[(size_t)lo];
}

// The sweep's working set is kept small on purpose: besides the edge records, which it reads
// once, it holds a 32-byte record and a sort item per boundary edge, a 16-byte cell item per
// boundary edge and grid cell, and the entries of one cell at a time, so an allocator that
// returns large freed blocks to the system does not make every pass fault in tens of megabytes
// again. Entry values are recomputed from the vertex positions with the very operations that
// gave the edge records theirs, so they are the same.
void TJunctionFixer::buildSortedEdges() {
    collected_.clear();
    collected_.reserve(std::min(usedOnce_, edges.size())); // a hint only
    edgeOf_.clear();
    edgeOf_.reserve(collected_.capacity());
    double sum = 0.0;
    double lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
    double longest = 0.0;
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
            if (collected_.empty())
                for (int k = 0; k < 3; ++k) lo[k] = hi[k] = pa[k];
            for (const double* p : {pa, pb})
                for (int k = 0; k < 3; ++k) {
                    lo[k] = std::min(lo[k], p[k]);
                    hi[k] = std::max(hi[k], p[k]);
                }
            longest = std::max(longest, length);
            collected_.push_back(Boundary{r.length2, length, r.a, r.b, r.face});
            edgeOf_.push_back(e);
        }
    // Bounds of the widened boxes for the candidate grid, from the end points' bounds widened
    // by the longest edge's margin: no box reaches beyond them (rounding is monotonic), and
    // they are finite only when every box is (a NaN or infinite coordinate makes its edge's
    // length, so the sum, NaN or infinite; a finite box outside finite bounds cannot exist).
    const double margin = 1e-3 * longest;
    for (int k = 0; k < 3; ++k) {
        boxLo_[k] = lo[k] - margin;
        boxHi_[k] = hi[k] + margin;
    }
    boxesFinite_ = std::isfinite(sum) && std::isfinite(margin);
    for (int k = 0; k < 3; ++k) boxesFinite_ = boxesFinite_ && std::isfinite(boxLo_[k]) && std::isfinite(boxHi_[k]);
    sorted.clear();
    if (collected_.empty()) {
        averageLength = 0.0;
        return;
    }
    averageLength = sum / (double)collected_.size();
    int axis = 0;
    if (hi[1] - lo[1] > hi[0] - lo[0]) axis = 1;
    if (hi[2] - lo[2] > hi[axis] - lo[axis]) axis = 2;
    axis_ = axis;
    const size_t m = collected_.size();
    layOutGrid();

    // Keys, and the cells each edge's box meets (counted): one pass over the collected edges,
    // whose end points it reads anyway. The records are visited in bucket order, not storage
    // order: their key lines are fetched ahead, or every store below would wait for its line.
    const size_t numCells = (size_t)dims_[0] * (size_t)dims_[1];
    cellStart_.assign(numCells + 1, 0);
    multiRects_.clear();
    // Left uninitialised: every item is written below.
    const std::unique_ptr<Keyed[]> items(new Keyed[m]), tmp(new Keyed[m / 2 + 1]);
    const std::unique_ptr<int[]> runEnd(new int[m]);
    const int g0 = gridAxis_[0], g1 = gridAxis_[1];
    constexpr size_t ahead = 16;
    for (size_t i = 0; i < m; ++i) {
        if (i + ahead < m) __builtin_prefetch(&edges[(size_t)edgeOf_[i + ahead]].keyMin, 1);
        const Boundary& t = collected_[i];
        FixerEdge& r = edges[(size_t)edgeOf_[i]];
        const double* pa = position(t.a);
        const double* pb = position(t.b);
        r.keyMin = std::min(pa[axis], pb[axis]);
        r.keyMax = std::max(pa[axis], pb[axis]);
        // The cells its widened box meets on the grid axes.
        const double widen = 1e-3 * t.length;
        const int rc[4] = {cellOf(0, std::min(pa[g0], pb[g0]) - widen), cellOf(0, std::max(pa[g0], pb[g0]) + widen),
                           cellOf(1, std::min(pa[g1], pb[g1]) - widen), cellOf(1, std::max(pa[g1], pb[g1]) + widen)};
        int code;
        if (rc[0] == rc[1] && rc[2] == rc[3]) {
            code = rc[2] * dims_[0] + rc[0];
            ++cellStart_[(size_t)code + 1];
        } else {
            code = -1 - (int)multiRects_.size();
            multiRects_.push_back({rc[0], rc[1], rc[2], rc[3]});
            for (int y = rc[2]; y <= rc[3]; ++y)
                for (int x = rc[0]; x <= rc[1]; ++x) ++cellStart_[(size_t)y * (size_t)dims_[0] + (size_t)x + 1];
        }
        items[i] = {r.keyMin, (int)i, code};
    }
    runEnd[m - 1] = (int)m;
    for (size_t i = m - 1; i-- > 0;) runEnd[i] = items[i].key <= items[i + 1].key ? runEnd[i + 1] : (int)i + 1;
    mergeSort(items.get(), tmp.get(), runEnd.get(), 0, m);

    // Each cell lists its edges in sweep order (a stable counting sort by cell).
    for (size_t c = 0; c < numCells; ++c) cellStart_[c + 1] += cellStart_[c];
    cellItems_.resize((size_t)cellStart_[numCells]);
    std::vector<int> cursor(cellStart_.begin(), cellStart_.end() - 1);
    sorted.resize(m);
    for (size_t i = 0; i < m; ++i) {
        const Keyed& it = items[i];
        sorted[i] = edgeOf_[(size_t)it.item];
        if (it.cell >= 0) {
            cellItems_[(size_t)cursor[(size_t)it.cell]++] = {it.item, (int)i, -1, -1};
            continue;
        }
        const std::array<int, 4>& rc = multiRects_[(size_t)(-1 - it.cell)];
        for (int y = rc[2]; y <= rc[3]; ++y)
            for (int x = rc[0]; x <= rc[1]; ++x)
                cellItems_[(size_t)cursor[(size_t)y * (size_t)dims_[0] + (size_t)x]++] = {it.item, (int)i, rc[0],
                                                                                          rc[2]};
    }
}

void TJunctionFixer::layOutGrid() {
    const size_t m = collected_.size();
    gridAxis_[0] = axis_ == 0 ? 1 : 0;
    gridAxis_[1] = axis_ == 2 ? 1 : 2;
    // Cells of half the mean edge length, coarsened until there are at most 2m + 1 of them.
    // Half measured faster than the whole or a quarter, on flat patches and on a closed box of
    // them alike: a cell then holds about one row of edges, while few more edges span two
    // cells. A non-finite box or mean length anywhere leaves one cell: the sweep is then the
    // plain window walk, which is what such an input gets anyway.
    const bool finite = boxesFinite_ && std::isfinite(averageLength);
    double cell = finite && m > 0 ? 0.5 * averageLength : 0.0;
    dims_[0] = dims_[1] = 1;
    for (int g = 0; g < 2; ++g) origin_[g] = boxLo_[gridAxis_[g]];
    while (cell > 0.0 && std::isfinite(cell)) {
        double cells = 1.0;
        for (int g = 0; g < 2; ++g) {
            const double n = std::floor((boxHi_[gridAxis_[g]] - boxLo_[gridAxis_[g]]) / cell) + 1.0;
            dims_[g] = (int)std::min(n, (double)(1 << 30));
            cells *= n;
        }
        if (cells <= 2.0 * (double)m + 1.0) break;
        cell *= 2.0;
    }
    if (!(cell > 0.0) || !std::isfinite(cell)) {
        dims_[0] = dims_[1] = 1;
        cell = 0.0;
    }
    inverseCell_ = cell > 0.0 ? 1.0 / cell : 0.0;
}

int TJunctionFixer::testEdgePair(const FixerEdge& L, const FixerEdge& R) const {
    if (!runOpposite(L.face, L.dir, R.face, R.dir)) return -1;
    return pairAccepts(position(L.a), position(L.b), L.length2, position(R.a)) ? R.a : -1;
}

void TJunctionFixer::fillCell(size_t c, int cx, int cy) {
    const size_t first = (size_t)cellStart_[c], n = (size_t)cellStart_[c + 1] - first;
    if (n > entryRoom_) {
        entries_.reset(new Entry[n]);
        entryRoom_ = n;
    }
    const int axis = axis_;
    for (size_t t = 0; t < n; ++t) {
        const CellItem& ci = cellItems_[first + t];
        const Boundary& e = collected_[(size_t)ci.item];
        const double* pa = position(e.a);
        const double* pb = position(e.b);
        Entry& q = entries_[t];
        q.key = std::min(pa[axis], pb[axis]);
        std::memcpy(q.pa, pa, sizeof q.pa);
        std::memcpy(q.pb, pb, sizeof q.pb);
        for (int k = 0; k < 3; ++k) q.dir[k] = pb[k] - pa[k];
        if (e.length != 0.0)
            for (double& d : q.dir) d /= e.length;
        q.length2 = e.length2;
        q.nearEnd = e.length2 / 10000.0;
        q.face = e.face;
        q.pos = ci.pos;
        q.cellX = ci.cellX < 0 ? cx : ci.cellX;
        q.cellY = ci.cellX < 0 ? cy : ci.cellY;
    }
}

int TJunctionFixer::sweep(const SplitFn& split) {
    const size_t m = sorted.size();
    if (m == 0) return 0;
    const double tol = averageLength / 10000.0;
    const int axis = axis_;
    hits_.clear();
    const size_t numCells = (size_t)dims_[0] * (size_t)dims_[1];
    for (size_t c = 0; c < numCells; ++c) {
        const size_t n = (size_t)(cellStart_[c + 1] - cellStart_[c]);
        if (n < 2) continue;
        const int cx = (int)(c % (size_t)dims_[0]), cy = (int)(c / (size_t)dims_[0]);
        fillCell(c, cx, cy);
        const Entry* E = entries_.get();
        for (size_t i = 0; i + 1 < n; ++i) {
            const Entry& J = E[i];
            // Keys ascend along a cell (finite keys sort totally; any other input has one cell,
            // the whole sorted list), so the first key beyond reach ends the window.
            const double reach = std::max(J.pa[axis], J.pb[axis]) + tol;
            const unsigned long long jBits = (unsigned long long)J.pos << 32;
            const bool jFirstX = J.cellX == cx, jFirstY = J.cellY == cy;
            for (size_t k = i + 1; k < n; ++k) {
                const Entry& K = E[k];
                if (K.key > reach) break;
                // A pair whose boxes share several cells is tested in the first of them only: the
                // first cell of J's or of K's range on each axis (both ranges hold this cell).
                if (!((jFirstX | (K.cellX == cx)) & (jFirstY | (K.cellY == cy)))) continue;
                // The two pair tests with their cheap steps folded into one flag each, so the
                // only branches taken per candidate are on (rare) survivors: the direction test
                // is shared (the dot product is symmetric), and so is the distance between the
                // first vertices (a difference and its negation square alike). NaNs fall through
                // the folded steps as they fall through pairAccepts, and fail its area test.
                const bool opposite =
                    (J.face != K.face) & !(J.dir[0] * K.dir[0] + J.dir[1] * K.dir[1] + J.dir[2] * K.dir[2] > -0.999);
                const double a = dist2(K.pa, J.pa);
                const double bj = dist2(K.pa, J.pb), bk = dist2(J.pa, K.pb);
                const bool inJ =
                    opposite & !(a >= J.length2) & !(bj >= J.length2) & !(a < J.nearEnd) & !(bj < J.nearEnd);
                const bool inK =
                    opposite & !(a >= K.length2) & !(bk >= K.length2) & !(a < K.nearEnd) & !(bk < K.nearEnd);
                const unsigned long long pair = jBits | ((unsigned long long)K.pos << 1);
                if (inJ && flatEnough(a, bj, J.length2)) hits_.push_back(pair);
                if (inK && flatEnough(a, bk, K.length2)) hits_.push_back(pair | 1u);
            }
        }
    }
    // Hits in the plain sweep's order: by j (a counting sort), then by k and test. A cell's hits
    // already come in that order; only an edge in several cells can have its hits out of order,
    // and only its own hits need sorting.
    hitStart_.assign(m + 1, 0);
    for (unsigned long long h : hits_) ++hitStart_[(size_t)(h >> 32) + 1];
    for (size_t j = 0; j < m; ++j) hitStart_[j + 1] += hitStart_[j];
    hitsByJ_.resize(hits_.size());
    for (unsigned long long h : hits_) hitsByJ_[(size_t)hitStart_[(size_t)(h >> 32)]++] = h;
    for (size_t i = 1; i < hitsByJ_.size(); ++i) {
        if (hitsByJ_[i - 1] <= hitsByJ_[i]) continue;
        // After the scatter hitStart_[j] is one past j's hits, and hitStart_[j - 1] their first.
        const size_t j = (size_t)(hitsByJ_[i] >> 32);
        const size_t first = j > 0 ? (size_t)hitStart_[j - 1] : 0, end = (size_t)hitStart_[j];
        std::sort(hitsByJ_.begin() + (long)first, hitsByJ_.begin() + (long)end);
        i = end;
    }
    for (unsigned long long h : hitsByJ_) {
        const size_t j = (size_t)(h >> 32), k = (size_t)((h & 0xffffffffu) >> 1);
        const FixerEdge& J = edges[(size_t)sorted[j]];
        const FixerEdge& K = edges[(size_t)sorted[k]];
        if (const int r = (h & 1u) ? split(K, J) : split(J, K)) return r;
    }
    return 0;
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
        int uvIdx[prepareMesh::kMaxSets], colorIdx[prepareMesh::kMaxSets];
        for (int k = 0; k < numUV; ++k) {
            if (makeRoom(&uvs[k], 1, message, messageSize)) return -1;
            double* v = d.outUVs[k];
            const int ia = d.outUVIndices[k][cA], ib = d.outUVIndices[k][cB];
            const int n = d.numOutUVs[k]++;
            for (int c = 0; c < 2; ++c) v[2 * n + c] = gA * v[2 * ia + c] + gB * v[2 * ib + c];
            uvIdx[k] = n;
        }
        for (int k = 0; k < numColor; ++k) {
            if (makeRoom(&colors[k], 1, message, messageSize)) return -1;
            double* v = d.outColors[k];
            const int ia = d.outColorIndices[k][cA], ib = d.outColorIndices[k][cB];
            const int n = d.numOutColors[k]++;
            for (int c = 0; c < 4; ++c) v[4 * n + c] = gA * v[4 * ia + c] + gB * v[4 * ib + c];
            colorIdx[k] = n;
        }
        if (makeRoom(&normals, 1, message, messageSize)) return -1;
        const int normal =
            appendUnit(d.outNormals, d.numOutNormals, d.outNormalIndices[cA], d.outNormalIndices[cB], gA, gB);
        int tangent = 0;
        if (d.numOutTangents > 0) {
            if (makeRoom(tangents, 2, message, messageSize)) return -1;
            const int ta = d.outTangentIndices ? d.outTangentIndices[cA] : 0;
            const int tb = d.outTangentIndices ? d.outTangentIndices[cB] : 0;
            int count = d.numOutTangents; // both tangent arrays share one count
            tangent = appendUnit(d.outTangents, count, ta, tb, gA, gB);
            appendUnit(d.outBinormals, d.numOutTangents, ta, tb, gA, gB);
        }
        FixerFace& F = fx.faces[(size_t)L.face];
        const int t = R.posA;
        const FixerCorner corner =
            F.makeCorner(T, normal, tangent, uvIdx, colorIdx, F.flag0, d.outFlags[2 * (size_t)d.outFlagIndices[t] + 1]);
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
} // namespace

int fixTJunctions(prepareMesh& d) {
    int numUV = 0, numColor = 0;
    while (numUV < prepareMesh::kMaxSets && d.outUVIndices[numUV]) ++numUV;
    while (numColor < prepareMesh::kMaxSets && d.outColorIndices[numColor]) ++numColor;

    TJunctionFixer fx(d.outVertices);
    fx.sizeBuckets(d.numOutVertices);
    fx.faces.resize((size_t)std::max(d.numOutFaces, 0));
    std::vector<int> uvTmp((size_t)numUV), colorTmp((size_t)numColor);
    size_t sweptCorners = 0, allCorners = 0;
    for (int f = 0; f < d.numOutFaces; ++f) {
        const size_t n = (size_t)std::max(d.outFaceVertexCounts[f], 0);
        allCorners += n;
        if (d.outFaceGroups[f] >= 0) sweptCorners += n;
    }
    fx.edges.reserve(sweptCorners);
    fx.attrPool.reserve(allCorners * (size_t)(numUV + numColor));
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
                                        d.outTangentIndices ? d.outTangentIndices[p] : 0, uvTmp.data(), colorTmp.data(),
                                        fl[0], fl[1]));
        }
        w += n;
    }
    fx.buildSortedEdges();

    Pass pass{d,  fx, numUV, numColor, {&d.outNormals, &d.numOutNormals, std::max(d.capOutNormals, d.numOutNormals), 3},
              {}, {}, {}};
    const int tangentCap = std::max(d.capOutTangents, d.numOutTangents);
    pass.tangents[0] = {&d.outTangents, &d.numOutTangents, tangentCap, 3};
    pass.tangents[1] = {&d.outBinormals, &d.numOutTangents, tangentCap, 3};
    for (int k = 0; k < numUV; ++k)
        pass.uvs[k] = {&d.outUVs[k], &d.numOutUVs[k], std::max(d.capOutUVs[k], d.numOutUVs[k]), 2};
    for (int k = 0; k < numColor; ++k)
        pass.colors[k] = {&d.outColors[k], &d.numOutColors[k], std::max(d.capOutColors[k], d.numOutColors[k]), 4};

    char* msg = d.message_.buffer();
    const size_t msgSize = ToolMessage::kCapacity;
    const int result = fx.sweep([&](const FixerEdge& L, const FixerEdge& R) { return pass.split(L, R, msg, msgSize); });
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
            const int* attrs = fx.attrPool.data() + c.attrs;
            for (int k = 0; k < numUV; ++k) uvIdx[k][p] = attrs[k];
            for (int k = 0; k < numColor; ++k) colorIdx[k][p] = attrs[numUV + k];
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
