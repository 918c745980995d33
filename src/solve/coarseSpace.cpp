#include "solve/coarseSpace.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "scene/CStaticNode.h"
#include "core/laneKernels.h"
#include "core/vec3Ops.h"

// The four-lane helpers below never cross this file (they are inlined into its kernels), so the
// note GCC gives about the calling convention of 32-byte vectors does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace {

constexpr uint32_t kModes = 6; // per member: translations x, y, z, then rotations about x, y, z

uint64_t alignUp(uint64_t v, uint64_t to) { return (v + to - 1) / to * to; }

// Entries of the packed lower factor of `unknowns` unknowns: the most its rows' envelopes hold.
uint64_t packedEntries(uint64_t unknowns) { return unknowns * (unknowns + 1) / 2; }

// Where each part of the space lies from the aligned start of its storage, for a factor of
// factorEntries entries.
struct Layout {
    uint64_t arms, firstRows, slots, memberOf, rowStarts, rowBases, factor, restricted, end;
    Layout(uint32_t memberCount, uint32_t rows, uint64_t factorEntries) {
        const uint64_t unknowns = uint64_t(kModes) * memberCount;
        arms = alignUp(sizeof(CoarseSpace), 32);
        firstRows = arms + 32ull * rows;
        slots = firstRows + 4ull * (memberCount + 1);
        memberOf = alignUp(slots + 4ull * memberCount, 8);
        rowStarts = memberOf + 4ull * rows;
        rowBases = alignUp(rowStarts + 4 * unknowns, 8);
        factor = rowBases + 8 * unknowns;
        restricted = factor + 8 * factorEntries;
        end = restricted + 8 * unknowns;
    }
};

// Row i's share of E, gathered over a run of its stored blocks toward one member b:
// W = sum_j A_ij G_j (3 x 6), G_j = [I | S_j] with S_j w = w x d_j (a rigid motion t + w x d at
// arm d), so that row r of A_ij S_j is d_j x (row r of A_ij).
struct RowShare {
    Vec3 rows[3][2]; // rows[r][0]: row r of the translation part, rows[r][1]: of the rotation part
    void clear() {
        for (auto& r : rows) r[0] = r[1] = Vec3(0, 0, 0);
    }
    void add(const SystemBlock& B, const Vec3& dj, double weight) {
        for (int r = 0; r < 3; ++r) {
            const Vec3 bRow(weight * B.at(r, 0), weight * B.at(r, 1), weight * B.at(r, 2));
            const Vec3 rot = cross(dj, bRow);
            rows[r][0] = rows[r][0] + bRow;
            rows[r][1] = rows[r][1] + rot;
        }
    }
    double at(int r, uint32_t q) const {
        const Vec3& v = rows[r][q / 3];
        return q % 3 == 0 ? v.x : q % 3 == 1 ? v.y : v.z;
    }
};

// Row r of the factor, indexed by column: its entries from column rowStarts[r] to r are stored
// (CoarseSpace::rowBases).
double* packedRow(double* L, const uint64_t* rowBases, uint64_t r) { return L + rowBases[r]; }
const double* packedRow(const double* L, const uint64_t* rowBases, uint64_t r) { return L + rowBases[r]; }

// X = G_i^T W (6 x 6; rows 3-5 are d_i x the columns of W) added to E's lower triangle, a and b
// the two members' places in E: toward a member placed later as E_ba += X^T (E_ab += X lies above
// the diagonal), toward one placed earlier as E_ab += X, within the row's own member as X + X^T
// (the diagonal block entered W at half weight, every other block at full weight: the same
// member's blocks before the diagonal are the transposes of those after it).
void addRowShare(double* L, const uint64_t* rowBases, uint32_t a, uint32_t b, const Vec3& di, const RowShare& W) {
    double X[kModes][kModes];
    for (uint32_t q = 0; q < kModes; ++q) {
        const Vec3 column(W.at(0, q), W.at(1, q), W.at(2, q));
        const Vec3 rot = cross(di, column);
        X[0][q] = column.x;
        X[1][q] = column.y;
        X[2][q] = column.z;
        X[3][q] = rot.x;
        X[4][q] = rot.y;
        X[5][q] = rot.z;
    }
    const uint64_t ra = uint64_t(a) * kModes, rb = uint64_t(b) * kModes;
    if (b > a) {
        for (uint32_t q = 0; q < kModes; ++q) {
            double* row = packedRow(L, rowBases, rb + q) + ra;
            for (uint32_t p = 0; p < kModes; ++p) row[p] += X[p][q];
        }
        return;
    }
    if (b < a) {
        for (uint32_t p = 0; p < kModes; ++p) {
            double* row = packedRow(L, rowBases, ra + p) + rb;
            for (uint32_t q = 0; q < kModes; ++q) row[q] += X[p][q];
        }
        return;
    }
    for (uint32_t p = 0; p < kModes; ++p) {
        double* row = packedRow(L, rowBases, ra + p) + ra;
        for (uint32_t q = 0; q <= p; ++q) row[q] += X[p][q] + X[q][p];
    }
}

ZEL_LANE_INLINE Lanes lanesAt(const double* p) {
    Lanes v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// sum a[k] b[k] over k in [from, to), in four interleaved partial sums (the lanes: lane j takes
// the entries from + j, from + j + 4, ...; the entries past the last four go to lane 0) added in
// a fixed order: one chain of additions would wait out each addition's latency, and the lanes
// make the partial sums one vector operation a step.
ZEL_LANE_INLINE double dotRange(const double* a, const double* b, uint32_t from, uint32_t to) {
    Lanes s = {0.0, 0.0, 0.0, 0.0};
    uint32_t k = from;
    for (; k + 4 <= to; k += 4) s += lanesAt(a + k) * lanesAt(b + k);
    double s0 = s[0];
    for (; k < to; ++k) s0 += a[k] * b[k];
    return (s0 + s[1]) + (s[2] + s[3]);
}

// y[k] -= row[k] c for k in [from, to), four entries a step.
ZEL_LANE_INLINE void subtractScaled(double* y, const double* row, double c, uint32_t from, uint32_t to) {
    const Lanes scale = {c, c, c, c};
    uint32_t k = from;
    for (; k + 4 <= to; k += 4) {
        const Lanes v = lanesAt(y + k) - lanesAt(row + k) * scale;
        std::memcpy(y + k, &v, sizeof v);
    }
    for (; k < to; ++k) y[k] -= row[k] * c;
}

// In-place Cholesky of the packed lower matrix, row by row, each row r from its first coupled
// column rowStarts[r] on (members couple only to the members they touch, and the factor fills in
// only within that envelope); false when a pivot is not positive and finite or falls below
// 1e-12 of its diagonal entry (E numerically singular: a member whose rigid motions the rows
// cannot tell apart).
ZEL_LANE_KERNEL bool factorPacked(double* L, uint32_t n, const uint32_t* rowStarts, const uint64_t* rowBases) {
    constexpr double kPivotFloor = 1e-12;
    for (uint32_t r = 0; r < n; ++r) {
        double* rowR = packedRow(L, rowBases, r);
        for (uint32_t c = rowStarts[r]; c <= r; ++c) {
            const double* rowC = packedRow(L, rowBases, c);
            const double v = rowR[c] - dotRange(rowR, rowC, std::max(rowStarts[r], rowStarts[c]), c);
            if (c < r) {
                rowR[c] = v / rowC[c];
            } else {
                if (!(v > kPivotFloor * rowR[r]) || !std::isfinite(v)) return false;
                rowR[r] = std::sqrt(v);
            }
        }
    }
    return true;
}

bool couples(const CoarseCouplings& coupled, uint32_t a, uint32_t b) { return (coupled[a][b / 64] >> (b % 64)) & 1u; }

// With member a at slots[a]: each place's first coupled place (first[s] <= s), where its rows of
// the factor begin.
void firstCoupledPlaces(const CoarseCouplings& coupled, uint32_t memberCount, const uint32_t* slots, uint32_t* first) {
    for (uint32_t a = 0; a < memberCount; ++a) first[slots[a]] = slots[a];
    for (uint32_t a = 0; a < memberCount; ++a)
        for (uint32_t b = 0; b < memberCount; ++b)
            if (couples(coupled, a, b)) first[slots[a]] = std::min(first[slots[a]], slots[b]);
}

// Entries of the factor's envelope with member a at slots[a]; `first` receives each place's first
// coupled place.
uint64_t envelopeEntries(const CoarseCouplings& coupled, uint32_t memberCount, const uint32_t* slots, uint32_t* first) {
    firstCoupledPlaces(coupled, memberCount, slots, first);
    return coarseFactorEntries(first, memberCount);
}

// Reverse Cuthill-McKee places (coarseMemberSlots).
void reverseCuthillMcKee(const CoarseCouplings& coupled, uint32_t memberCount, uint32_t* slots) {
    uint32_t degree[kCoarseMaxMembers];
    for (uint32_t a = 0; a < memberCount; ++a) {
        degree[a] = 0;
        for (uint32_t w = 0; w < kCoarseCouplingWords; ++w) degree[a] += uint32_t(std::popcount(coupled[a][w]));
    }
    const auto before = [&](uint32_t a, uint32_t b) { return degree[a] != degree[b] ? degree[a] < degree[b] : a < b; };
    bool placed[kCoarseMaxMembers] = {};
    uint32_t order[kCoarseMaxMembers];
    uint32_t count = 0;
    while (count < memberCount) {
        uint32_t start = memberCount;
        for (uint32_t a = 0; a < memberCount; ++a)
            if (!placed[a] && (start == memberCount || before(a, start))) start = a;
        placed[start] = true;
        order[count++] = start;
        // The order doubles as the queue: members [head, count) wait for their neighbours.
        for (uint32_t head = count - 1; head < count; ++head) {
            const uint32_t v = order[head];
            const uint32_t from = count;
            for (uint32_t b = 0; b < memberCount; ++b) {
                if (placed[b] || !couples(coupled, v, b)) continue;
                placed[b] = true;
                uint32_t k = count++;
                for (; k > from && before(b, order[k - 1]); --k) order[k] = order[k - 1];
                order[k] = b;
            }
        }
    }
    for (uint32_t k = 0; k < memberCount; ++k) slots[order[k]] = memberCount - 1 - k;
}

} // namespace

uint64_t coarseMemberSlots(const CoarseCouplings& coupled, uint32_t memberCount, uint32_t* slots,
                           uint32_t* firstCoupled) {
    uint32_t ownFirst[kCoarseMaxMembers], reorderedFirst[kCoarseMaxMembers];
    for (uint32_t a = 0; a < memberCount; ++a) slots[a] = a;
    const uint64_t own = envelopeEntries(coupled, memberCount, slots, ownFirst);
    uint32_t reordered[kCoarseMaxMembers] = {};
    reverseCuthillMcKee(coupled, memberCount, reordered);
    const uint64_t entries = envelopeEntries(coupled, memberCount, reordered, reorderedFirst);
    const bool keepOwn = entries >= own;
    if (!keepOwn) std::copy(reordered, reordered + memberCount, slots);
    if (firstCoupled) std::copy_n(keepOwn ? ownFirst : reorderedFirst, memberCount, firstCoupled);
    return keepOwn ? own : entries;
}

uint64_t coarseSpaceBytes(uint32_t memberCount, uint32_t rows) {
    return coarseSpaceBytes(memberCount, rows, packedEntries(uint64_t(kModes) * memberCount));
}

uint64_t coarseSpaceBytes(uint32_t memberCount, uint32_t rows, uint64_t factorEntries) {
    return Layout(memberCount, rows, factorEntries).end + 32;
}

uint64_t coarseFactorEntries(const uint32_t* firstCoupled, uint32_t memberCount) {
    uint64_t entries = 0;
    for (uint32_t a = 0; a < memberCount; ++a)
        for (uint32_t q = 0; q < kModes; ++q) entries += uint64_t(kModes) * (a - firstCoupled[a]) + q + 1;
    return entries;
}

const CoarseSpace* setUpCoarseSpace(void* storage, uint64_t storageBytes, const IslandSystem& system,
                                    const IslandRowsView* members, uint32_t memberCount) {
    const uint32_t rows = uint32_t(system.rowCount);
    if (memberCount > kCoarseMaxMembers) return nullptr;
    // The parts ahead of the factor lie where they do whatever its size (restricted is placed
    // once the envelope is known).
    const Layout layout(memberCount, rows, 0);
    auto* base = reinterpret_cast<uint8_t*>(alignUp(reinterpret_cast<uintptr_t>(storage), 32));
    auto* space = new (base) CoarseSpace();
    auto* arms = reinterpret_cast<Vec3*>(base + layout.arms);
    auto* firstRows = reinterpret_cast<uint32_t*>(base + layout.firstRows);
    auto* slots = reinterpret_cast<uint32_t*>(base + layout.slots);
    auto* memberOf = reinterpret_cast<uint32_t*>(base + layout.memberOf);
    auto* L = reinterpret_cast<double*>(base + layout.factor);
    space->memberCount = memberCount;
    space->unknowns = kModes * memberCount;
    space->firstRows = firstRows;
    space->slots = slots;
    space->arms = arms;
    space->factor = L;
    auto* rowStarts = reinterpret_cast<uint32_t*>(base + layout.rowStarts);
    space->rowStarts = rowStarts;
    auto* rowBases = reinterpret_cast<uint64_t*>(base + layout.rowBases);
    space->rowBases = rowBases;

    firstRows[0] = 0;
    for (uint32_t a = 0; a < memberCount; ++a) {
        const IslandRowsView& m = members[a];
        const uint32_t first = firstRows[a];
        firstRows[a + 1] = first + m.numNodes;
        if (m.numNodes == 0 || firstRows[a + 1] > rows) return nullptr;
        Vec3 sum(0, 0, 0);
        for (uint32_t i = 0; i < m.numNodes; ++i) {
            const Vec3& x = m.nodes[i]->position;
            sum = sum + x;
        }
        const double inv = 1.0 / double(m.numNodes);
        const Vec3 centre = sum * inv;
        for (uint32_t i = 0; i < m.numNodes; ++i) {
            const Vec3& x = m.nodes[i]->position;
            arms[first + i] = x - centre;
            memberOf[first + i] = a;
        }
    }
    if (firstRows[memberCount] != rows) return nullptr;

    // The envelope first: which members couple, from the columns of the stored blocks, then the
    // members' places in E and each place's first coupled place.
    const uint32_t n = space->unknowns;
    CoarseCouplings coupled = {};
    const SystemRow* row = system.firstRow();
    for (uint32_t i = 0; i < rows; ++i, row = row->next()) {
        const uint32_t a = memberOf[i];
        const SystemBlock* blocks = row->blocks();
        for (uint32_t k = 1; k < row->storedBlocks; ++k) {
            const uint32_t b = memberOf[blocks[k].column() / 32];
            if (b < a) return nullptr; // a stored block's column is never before its row
            coupleMembers(coupled, a, b);
        }
    }
    uint32_t firstCoupled[kCoarseMaxMembers];
    coarseMemberSlots(coupled, memberCount, slots, firstCoupled);
    for (uint32_t s = 0; s < memberCount; ++s)
        for (uint32_t q = 0; q < kModes; ++q) rowStarts[kModes * s + q] = kModes * firstCoupled[s];
    // Rows stored one after the other, each from its first column: row r's entry c at
    // rowBases[r] + c (the rows before r hold at least r entries, so the base is never negative).
    // Only the envelope is stored (about half of a pile's packed triangle, a quarter to a third of a
    // struck pile's 60-member island's), and restricted follows it.
    uint64_t stored = 0;
    for (uint32_t r = 0; r < n; ++r) {
        rowBases[r] = stored - rowStarts[r];
        stored += r - rowStarts[r] + 1;
    }
    const Layout sized(memberCount, rows, stored);
    if (uint64_t(base - static_cast<uint8_t*>(storage)) + sized.end > storageBytes) return nullptr;
    space->restricted = reinterpret_cast<double*>(base + sized.restricted);
    for (uint64_t e = 0; e < stored; ++e) L[e] = 0.0;
    row = system.firstRow();
    RowShare W;
    for (uint32_t i = 0; i < rows; ++i, row = row->next()) {
        const uint32_t a = memberOf[i];
        const SystemBlock* blocks = row->blocks();
        W.clear();
        W.add(blocks[0], arms[i], 0.5);
        uint32_t b = a; // the member W gathers toward
        for (uint32_t k = 1; k < row->storedBlocks; ++k) {
            const uint32_t j = blocks[k].column() / 32;
            if (memberOf[j] != b) {
                addRowShare(L, rowBases, slots[a], slots[b], arms[i], W);
                W.clear();
                b = memberOf[j];
            }
            W.add(blocks[k], arms[j], 1.0);
        }
        addRowShare(L, rowBases, slots[a], slots[b], arms[i], W);
    }
    return factorPacked(L, n, rowStarts, rowBases) ? space : nullptr;
}

// The sums over each member's rows and the corrections stay scalar: written in four lanes (the
// cross products by rotating the lanes) they took more instructions on the baseline build, which
// spends several on each rotation, and no less wall time with AVX2 (docs/solver.md).
ZEL_LANE_KERNEL double applyCoarseCorrection(const CoarseSpace& space, IslandSystem& system, bool first) {
    double* y = space.restricted;
    const Vec3* r = system.r;
    for (uint32_t a = 0; a < space.memberCount; ++a) {
        Vec3 t(0, 0, 0), w(0, 0, 0);
        for (uint32_t i = space.firstRows[a]; i < space.firstRows[a + 1]; ++i) {
            const Vec3 m = cross(space.arms[i], r[i]);
            t = t + r[i];
            w = w + m;
        }
        double* ya = y + kModes * space.slots[a];
        ya[0] = t.x;
        ya[1] = t.y;
        ya[2] = t.z;
        ya[3] = w.x;
        ya[4] = w.y;
        ya[5] = w.z;
    }
    double yc = 0.0;
    // y . c = y . E^-1 y = |L^-1 y|^2: the forward solve gives it; the backward solve then gives c.
    const uint32_t n = space.unknowns;
    const double* L = space.factor;
    const uint32_t* rowStarts = space.rowStarts;
    const uint64_t* rowBases = space.rowBases;
    for (uint32_t rI = 0; rI < n; ++rI) {
        const double* row = packedRow(L, rowBases, rI);
        y[rI] = (y[rI] - dotRange(row, y, rowStarts[rI], rI)) / row[rI];
        yc += y[rI] * y[rI];
    }
    // L^T c = y by columns of L^T (the rows of L): each c_r, once known, leaves the rows before it.
    for (uint32_t rI = n; rI-- > 0;) {
        const double* row = packedRow(L, rowBases, rI);
        const double c = y[rI] / row[rI];
        y[rI] = c;
        subtractScaled(y, row, c, rowStarts[rI], rI);
    }
    for (uint32_t a = 0; a < space.memberCount; ++a) {
        const double* c = y + kModes * space.slots[a];
        const Vec3 t(c[0], c[1], c[2]), w(c[3], c[4], c[5]);
        for (uint32_t i = space.firstRows[a]; i < space.firstRows[a + 1]; ++i) {
            const Vec3 m = cross(w, space.arms[i]);
            const Vec3 u = t + m;
            Vec3& z = system.b[i];
            z = z + u;
            if (first) {
                Vec3& p = system.p[i];
                p = p + u;
            }
        }
    }
    return yc;
}
