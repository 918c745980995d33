#include "solve/islandSystem.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "scene/CMaterial.h"
#include "scene/CNode.h"
#include "scene/CObject.h"
#include "scene/CTet.h"
#include "solve/coarseSpace.h"
#include "solve/ParData.h"
#include "core/laneKernels.h"
#include "solve/parallelSolve.h"
#include "platformTime.h"
#include "scene/tetModel.h"
#include "core/vec3Ops.h"

// The four-lane helpers below never cross this file (they are inlined into its kernels), so
// the note GCC gives about the calling convention of 32-byte vectors does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

// The kernels that take most of a step (the tetrahedron fill, A·p and the vector updates) come
// in an AVX2 and a baseline version (ZEL_LANE_KERNEL) with the same bits.

namespace {

// A vector entry or a block column in lanes: x, y, z and the unused fourth double.
ZEL_LANE_INLINE Lanes load(const void* p) {
    Lanes v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
ZEL_LANE_INLINE void store(void* p, const Lanes& v) { std::memcpy(p, &v, sizeof v); }
ZEL_LANE_INLINE Lanes lanesOf(const Vec3& v) { return Lanes{v.x, v.y, v.z, 0.0}; }
ZEL_LANE_INLINE Vec3 vec3Of(const Lanes& v) { return Vec3(v[0], v[1], v[2]); }
// v with its fourth lane set to +0 (a bit mask: the other lanes keep their bits).
ZEL_LANE_INLINE Lanes firstThree(const Lanes& v) {
    return reinterpret_cast<Lanes>(reinterpret_cast<LaneBits>(v) & LaneBits{-1, -1, -1, 0});
}
// x·x + y·y + z·z of the products in lanes, summed as dot() sums them.
ZEL_LANE_INLINE double sum3(const Lanes& v) { return v[0] + v[1] + v[2]; }

Vec3 timesRows(const Mat33& R, const Vec3& v) { return Vec3(dot(R.row[0], v), dot(R.row[1], v), dot(R.row[2], v)); }

Vec3 timesTransposed(const Mat33& R, const Vec3& v) {
    return Vec3(R.row[0].x * v.x + R.row[1].x * v.y + R.row[2].x * v.z,
                R.row[0].y * v.x + R.row[1].y * v.y + R.row[2].y * v.z,
                R.row[0].z * v.x + R.row[1].z * v.y + R.row[2].z * v.z);
}

double component(const Vec3& v, int c) { return c == 0 ? v.x : c == 1 ? v.y : v.z; }

// N^T e for a block stored as rows.
Vec3 transposedTimes(const Mat33& N, const Vec3& e) { return timesTransposed(N, e); }

// The position the fill linearises about: the current one plus a pending contact correction.
Vec3 fillPosition(const CStaticNode* node) {
    Vec3 p = node->position;
    if (node->flags & kNodeCorrectionPending) {
        const auto* n = static_cast<const CNode*>(node);
        p.x += n->positionCorrection.x / n->correctionWeight;
        p.y += n->positionCorrection.y / n->correctionWeight;
        p.z += n->positionCorrection.z / n->correctionWeight;
    }
    return p;
}

bool isZero(const Vec3& v) { return v.x == 0.0 && v.y == 0.0 && v.z == 0.0; }

SystemRow* rowOf(const CStaticNode* node) { return static_cast<SystemRow*>(node->link); }

SystemBlock& blockAt(SystemRow* row, int32_t byteOffset) {
    return *reinterpret_cast<SystemBlock*>(reinterpret_cast<uint8_t*>(row) + byteOffset);
}

uint32_t vectorCapacity(const IslandSystem& s) {
    return uint32_t((reinterpret_cast<const uint8_t*>(s.b) - reinterpret_cast<const uint8_t*>(s.x)) / 32);
}

// M v for a 3x3 matrix given by its columns: lane a is M[a][0] v.x + M[a][1] v.y + M[a][2] v.z.
ZEL_LANE_INLINE Lanes columnsTimes(const Lanes column[3], const Vec3& v) {
    return column[0] * v.x + column[1] * v.y + column[2] * v.z;
}

// The same for v given in lanes.
ZEL_LANE_INLINE Lanes columnsTimesLanes(const Lanes column[3], const Lanes& v) {
    return column[0] * v[0] + column[1] * v[1] + column[2] * v[2];
}

// What the rows of one tetrahedron's corners share: its rotation by columns, its gradients
// scaled by the Lame values and the elastic force matrix, each computed once per tetrahedron.
struct TetFill {
    const CTet* tet;
    const TetSolverData* data;
    Lanes rotationColumn[3]; // column c of R
    Vec3 gradient[4];        // g_i (corner 0's worked out once here from the other three)
    Vec3 rotated[4];         // r_i = R g_i
    Lanes lambdaRotated[4];  // w V lambda r_i
    Lanes muRotated[4];      // w V mu r_i
    Lanes forceColumn[3];    // column c of h V R S: corner i's row of b loses h V R S g_i
    double muWeight;         // w V mu
    double h;                // step, s
    double w;                // weight of the stiffness in the matrix: h (beta + h)
};

// The fill linearises the elastic force about the tetrahedron's rotated rest shape: with the
// corner displacements u_j = R^T x_j - X_j, taken relative to corner 0 (any common origin cancels
// because the gradients sum to zero), and K_ij = V (lambda g_i g_j^T + mu g_j g_i^T
// + mu (g_i . g_j) I), the force sum_j K_ij u_j on corner i is V S g_i with the displacement
// gradient F = sum_j u_j g_j^T and the stress S = lambda tr(F) I + mu (F + F^T). One 3x3 matrix
// per tetrahedron then gives every corner's force, where the sum over j took a block each.
ZEL_LANE_INLINE TetFill tetFillOf(const CTet* T, double h) {
    TetFill f;
    f.tet = T;
    f.data = static_cast<const TetSolverData*>(T->solverData);
    const Mat33& R = T->rotation;
    f.rotationColumn[0] = Lanes{R.row[0].x, R.row[1].x, R.row[2].x, 0.0};
    f.rotationColumn[1] = Lanes{R.row[0].y, R.row[1].y, R.row[2].y, 0.0};
    f.rotationColumn[2] = Lanes{R.row[0].z, R.row[1].z, R.row[2].z, 0.0};
    const double beta = T->material ? T->material->youngsDampRatio : 0.0;
    f.h = h;
    f.w = h * (beta + h);
    const double wV = f.w * T->restVolume;
    const double lambdaWeight = wV * f.data->lambda;
    f.muWeight = wV * f.data->mu;
    for (int i = 0; i < 4; ++i) {
        f.gradient[i] = T->gradient(i);
        const Lanes r = columnsTimes(f.rotationColumn, f.gradient[i]);
        f.rotated[i] = vec3Of(r);
        f.lambdaRotated[i] = lambdaWeight * r;
        f.muRotated[i] = f.muWeight * r;
    }

    const Lanes origin = lanesOf(timesTransposed(R, fillPosition(T->nodes[0])) - T->nodes[0]->restPosition);
    Lanes F[3] = {}; // column c of F: sum_j u_j g_j[c]
    for (int j = 1; j < 4; ++j) {
        const Lanes u = lanesOf(timesTransposed(R, fillPosition(T->nodes[j])) - T->nodes[j]->restPosition) - origin;
        const Vec3& g = f.gradient[j];
        F[0] += u * g.x;
        F[1] += u * g.y;
        F[2] += u * g.z;
    }
    const double lambdaTrace = f.data->lambda * (F[0][0] + F[1][1] + F[2][2]);
    const double mu = f.data->mu;
    const double scale = h * T->restVolume;
    for (int c = 0; c < 3; ++c) {
        // Column c of S: mu (F[.][c] + F[c][.]) plus lambda tr(F) in lane c.
        Lanes S = mu * (F[c] + Lanes{F[0][c], F[1][c], F[2][c], 0.0});
        S[c] += lambdaTrace;
        S = scale * S;
        f.forceColumn[c] = firstThree(columnsTimesLanes(f.rotationColumn, S));
    }
    return f;
}

// Block (i, j) of the tetrahedron's stiffness and damping, w R K_ij R^T with
// K_ij = V (lambda g_i g_j^T + mu g_j g_i^T + mu (g_i . g_j) I): since R is a rotation,
// R g_i g_j^T R^T = r_i r_j^T and R R^T = I, so the block is
// w V (lambda r_i r_j^T + mu r_j r_i^T + mu (g_i . g_j) I), column c being
// w V lambda r_i r_j[c] + w V mu r_j r_i[c] plus w V mu g_i . g_j in lane c. Block (j, i) is its
// transpose in exact arithmetic, which is what lets a row store only one of the two.
ZEL_LANE_INLINE void stiffnessBlock(const TetFill& f, int i, int j, Lanes column[3]) {
    const double diagonal = f.muWeight * dot(f.gradient[i], f.gradient[j]);
    for (int c = 0; c < 3; ++c) {
        column[c] = f.lambdaRotated[i] * component(f.rotated[j], c) + f.muRotated[j] * component(f.rotated[i], c);
        column[c][c] += diagonal;
    }
}

// Adds to corner i's row what the tetrahedron of `fill` contributes: its elastic force, the
// stiffness and damping blocks the row stores, fixed-corner velocities and the plastic term.
// For each corner j with a stored block (i, j) (the diagonal and the columns after the row),
// block (i, j) gains stiffnessBlock (i, j); for a corner without a row that moves, b_i loses that
// block times v_j; the blocks before the diagonal are left to corner j's row, which stores their
// transposes.
ZEL_LANE_INLINE void addCornerRow(IslandSystem& system, const IslandTetRecord& rec, const TetFill& fill, int i) {
    const CTet* T = fill.tet;
    const TetSolverData& sd = *fill.data;
    const Mat33& R = T->rotation;
    const double V = T->restVolume;
    SystemRow* row = rowOf(T->nodes[i]);
    Vec3& bEntry = vectorAt(system.b, row->ownOffset);
    Lanes b = load(&bEntry) - columnsTimes(fill.forceColumn, fill.gradient[i]);
    for (int j = 0; j < 4; ++j) {
        if (rec.blockSlot[i][j] == IslandTetRecord::kTransposedSlot) continue;
        const int32_t offset = rec.blockOffset(i, j);
        if (offset == 0 && isZero(T->nodes[j]->velocity)) continue;
        Lanes K[3];
        stiffnessBlock(fill, i, j, K);
        if (offset != 0) {
            SystemBlock& block = blockAt(row, offset);
            // The first column's fourth double is the block's column offset: it gains an exact
            // zero, never what a rotation that is not a number would carry into that lane.
            store(block.byColumn[0], load(block.byColumn[0]) + firstThree(K[0]));
            for (int c = 1; c < 3; ++c) store(block.byColumn[c], load(block.byColumn[c]) + K[c]);
        } else {
            b -= columnsTimes(K, T->nodes[j]->velocity);
        }
    }
    store(&bEntry, b);
    if (T->flags & kTetPlastic) {
        const Vec3 e = T->materialState().plasticStrain.diag;
        const Vec3 o = T->materialState().plasticStrain.off;
        const Vec3 n = transposedTimes(normalBlock(fill.gradient[i], sd), e);
        const Vec3 s = transposedTimes(shearBlock(fill.gradient[i], sd), o);
        const Vec3 f = timesRows(R, n + s);
        const double h = fill.h;
        bEntry.x += h * V * f.x;
        bEntry.y += h * V * f.y;
        bEntry.z += h * V * f.z;
    }
}

uint32_t rowBytesFor(uint32_t stored, uint32_t transposed) {
    return kSystemRowHeaderBytes + kSystemBlockBytes * stored +
           (uint32_t(sizeof(TransposedBlock)) * transposed + 31) / 32 * 32;
}

// Blocks a row stores and table entries it holds for columns `columns` (vector offsets), the
// row's own offset `own`: the columns at or after it are stored, the ones before read transposed.
void countColumns(const uint32_t* columns, uint32_t count, uint32_t base, uint32_t own, uint32_t& stored,
                  uint32_t& transposed) {
    for (uint32_t e = 0; e < count; ++e) ++(base + columns[e] >= own ? stored : transposed);
}

// Writes one node's row at `row`: zero blocks over its pattern entries at or after the node
// (columns base + entry), the mass on the diagonal, then one zero block per contact column after
// the node, and room for the table of the columns before it (filled by linkTransposedBlocks).
SystemRow* writeRow(SystemRow* row, const CNode* node, const uint32_t* entry, uint32_t entries, uint32_t base,
                    uint32_t ownOffset, const uint32_t* contactColumns, uint32_t contactCount) {
    uint32_t stored = 0, transposed = 0;
    countColumns(entry, entries, base, ownOffset, stored, transposed);
    countColumns(contactColumns, contactCount, 0, ownOffset, stored, transposed);
    std::memset(static_cast<void*>(row), 0, sizeof *row);
    row->ownOffset = ownOffset;
    row->rowBytes = rowBytesFor(stored, transposed);
    row->storedBlocks = stored;
    row->transposedBlocks = transposed;
    SystemBlock* block = row->blocks();
    // The table's room too, padding included: a row's bytes then depend only on its fill, not on
    // what the memory held before.
    std::memset(static_cast<void*>(block), 0, row->rowBytes - sizeof *row);
    for (uint32_t e = 0; e < entries; ++e) {
        if (base + entry[e] < ownOffset) continue;
        block->setColumn(base + entry[e]);
        if (base + entry[e] == ownOffset) block->at(0, 0) = block->at(1, 1) = block->at(2, 2) = node->mass;
        ++block;
    }
    for (uint32_t c = 0; c < contactCount; ++c)
        if (contactColumns[c] >= ownOffset) (block++)->setColumn(contactColumns[c]);
    return row->next();
}

} // namespace

bool linkTransposedBlocks(IslandSystem& s, SystemRow* first, const uint8_t* rowEnd) {
    struct RowCursor {
        SystemRow* row;
        uint32_t filled;
    };
    static_assert(sizeof(RowCursor) <= 32); // a vector entry's bytes
    auto cursorOf = [&s](uint32_t offset) {
        return reinterpret_cast<RowCursor*>(reinterpret_cast<uint8_t*>(s.q) + offset);
    };
    for (SystemRow* row = first; reinterpret_cast<uint8_t*>(row) < rowEnd; row = row->next())
        *cursorOf(row->ownOffset) = RowCursor{row, 0};
    bool complete = true;
    for (SystemRow* row = first; reinterpret_cast<uint8_t*>(row) < rowEnd; row = row->next()) {
        const SystemBlock* block = row->blocks();
        for (uint32_t k = 0; k < row->storedBlocks; ++k) {
            const uint32_t column = block[k].column();
            if (column == row->ownOffset) continue;
            RowCursor& target = *cursorOf(column);
            if (target.filled == target.row->transposedBlocks) {
                complete = false;
                continue;
            }
            target.row->transposed()[target.filled++] = TransposedBlock{
                uint32_t(reinterpret_cast<uint8_t*>(target.row) - reinterpret_cast<const uint8_t*>(&block[k])),
                row->ownOffset};
        }
    }
    for (SystemRow* row = first; reinterpret_cast<uint8_t*>(row) < rowEnd; row = row->next())
        row->transposedBlocks = cursorOf(row->ownOffset)->filled;
    return complete;
}

namespace {

void initVectors(IslandSystem& system, const CNode* node, uint32_t ownOffset, const StepInputs& step) {
    const double m = node->mass;
    const Vec3& v = node->velocity;
    const Vec3& f = node->force;
    const Vec3& g = step.gravity;
    const double h = step.h;
    vectorAt(system.b, ownOffset) =
        Vec3(m * v.x + h * (m * g.x + f.x), m * v.y + h * (m * g.y + f.y), m * v.z + h * (m * g.z + f.z));
    vectorAt(system.x, ownOffset) = Vec3(v.x, v.y, v.z);
}

// Bytes of the rows of one island, with its nodes' contact-neighbour blocks when asked (as the
// nodes' contact partners carry their vector offsets in their links).
uint64_t rowBytesOf(const IslandRowsView& island, uint32_t base, bool withContacts) {
    uint64_t bytes = 0;
    const uint32_t* entry = island.pattern;
    for (uint32_t i = 0; i < island.numNodes; ++i) {
        const uint32_t entries = (entry[0] - 4) / 4;
        const uint32_t own = base + 32 * i;
        uint32_t stored = 0, transposed = 0;
        countColumns(entry + 1, entries, base, own, stored, transposed);
        if (withContacts)
            for (Node* partner : static_cast<const CNode*>(island.nodes[i])->contactNeighbours)
                ++(uint32_t(uintptr_t(static_cast<CNode*>(partner)->link)) >= own ? stored : transposed);
        bytes += rowBytesFor(stored, transposed);
        entry += 1 + entries;
    }
    return bytes;
}

// Block B times the vector entry at its column: lane a is (B[a][0] c.x + B[a][1] c.y) + B[a][2] c.z.
ZEL_LANE_INLINE Lanes blockTimes(const SystemBlock& B, const Vec3* v) {
    const Vec3& c = *reinterpret_cast<const Vec3*>(reinterpret_cast<const uint8_t*>(v) + B.column());
    return load(B.byColumn[0]) * c.x + load(B.byColumn[1]) * c.y + load(B.byColumn[2]) * c.z;
}

// The blocks before the diagonal of one row, read transposed: lane a of (B^T c) is
// B[0][a] c.x + B[1][a] c.y + B[2][a] c.z, a sum down column a of B, which a block stored by
// columns holds in one four-double load. Rather than sum each column across its lanes per block,
// the row keeps three accumulators: column[a] gains column a of B times c lane by lane, and the
// three lanes of column[a] are added once at the end of the row. So lane a of the row's
// transposed part is (S_x + S_y) + S_z, S_x summing B_k[0][a] c_k.x over the table's blocks k in
// order (and so on); no lane crosses another until the end.
// The fourth double of a vector entry meets the column tag in the products. The fourth double
// of x is not a number this code ever wrote (kClearFourth clears it, so that the lane stays an
// ordinary product); the vectors the iteration multiplies, z and the search direction p, keep an
// exact zero there (startIteration writes the zeros, and the updates keep them), so their
// products need no clearing.
template <bool kClearFourth>
struct TransposedSums {
    Lanes column[3] = {};

    ZEL_LANE_INLINE void add(const SystemBlock& B, const Vec3* v, uint32_t offset) {
        Lanes c = load(reinterpret_cast<const uint8_t*>(v) + offset);
        if (kClearFourth) c = firstThree(c);
        column[0] += load(B.byColumn[0]) * c;
        column[1] += load(B.byColumn[1]) * c;
        column[2] += load(B.byColumn[2]) * c;
    }
    ZEL_LANE_INLINE Lanes total() const { return Lanes{sum3(column[0]), sum3(column[1]), sum3(column[2]), 0.0}; }
};

// Row i of A v: the stored blocks (the diagonal one first, then the columns after the row in
// block order) summed as blocks times vector entries, then the transposed part of the blocks
// before the diagonal (TransposedSums) added once.
template <bool kClearFourth>
ZEL_LANE_INLINE Lanes rowTimes(const SystemRow* row, const Vec3* v) {
    Lanes sum = {0.0, 0.0, 0.0, 0.0};
    const SystemBlock* block = row->blocks();
    const uint32_t n = row->storedBlocks;
    for (uint32_t k = 0; k < n; ++k) sum += blockTimes(block[k], v);
    const TransposedBlock* t = row->transposed();
    const uint32_t m = row->transposedBlocks;
    if (m == 0) return sum;
    TransposedSums<kClearFourth> T;
    for (uint32_t k = 0; k < m; ++k) T.add(row->transposedBlock(t[k]), v, t[k].offset);
    return sum + T.total();
}

// rowTimes of two rows of A p at once: each row's sum keeps its own order, and the two chains of
// additions overlap (one row alone waits on each addition in turn). The shared loops are unrolled
// four times: a block is a few loads and six operations, so the loop's own count, compare and
// jump took a share of the issue slots the loads need (docs/solver.md); unrolling changes no
// operation's order.
ZEL_LANE_INLINE void rowPairTimes(const SystemRow* a, const SystemRow* b, const Vec3* v, Lanes& sumA, Lanes& sumB) {
    sumA = Lanes{0.0, 0.0, 0.0, 0.0};
    sumB = sumA;
    const SystemBlock* blockA = a->blocks();
    const SystemBlock* blockB = b->blocks();
    const uint32_t nA = a->storedBlocks, nB = b->storedBlocks;
    const uint32_t both = nA < nB ? nA : nB;
#pragma GCC unroll 4
    for (uint32_t k = 0; k < both; ++k) {
        sumA += blockTimes(blockA[k], v);
        sumB += blockTimes(blockB[k], v);
    }
    for (uint32_t k = both; k < nA; ++k) sumA += blockTimes(blockA[k], v);
    for (uint32_t k = both; k < nB; ++k) sumB += blockTimes(blockB[k], v);
    const TransposedBlock* tA = a->transposed();
    const TransposedBlock* tB = b->transposed();
    const uint32_t mA = a->transposedBlocks, mB = b->transposedBlocks;
    const uint32_t bothT = mA < mB ? mA : mB;
    TransposedSums<false> TA, TB;
#pragma GCC unroll 4
    for (uint32_t k = 0; k < bothT; ++k) {
        TA.add(a->transposedBlock(tA[k]), v, tA[k].offset);
        TB.add(b->transposedBlock(tB[k]), v, tB[k].offset);
    }
    for (uint32_t k = bothT; k < mA; ++k) TA.add(a->transposedBlock(tA[k]), v, tA[k].offset);
    for (uint32_t k = bothT; k < mB; ++k) TB.add(b->transposedBlock(tB[k]), v, tB[k].offset);
    if (mA) sumA += TA.total();
    if (mB) sumB += TB.total();
}

double inverseDiagonal(double d, int32_t& failures) {
    if (!(d > 0.0) || !std::isfinite(d)) {
        ++failures;
        return 1.0;
    }
    return 1.0 / d;
}

// First pass of both solvers for one row: inverse diagonal, r := b - A x, z := invDiag r kept in
// b's entry (only this row reads it, and before), p := z; returns the row's r . p in rho and b . b
// in bb.
ZEL_LANE_INLINE void startRow(IslandSystem& s, const SystemRow* row, double& rho, double& bb, int32_t& failures) {
    const uint32_t o = row->ownOffset;
    const SystemBlock& D = row->blocks()[0];
    const Vec3 inv(inverseDiagonal(D.at(0, 0), failures), inverseDiagonal(D.at(1, 1), failures),
                   inverseDiagonal(D.at(2, 2), failures));
    const Vec3 ax = vec3Of(rowTimes<true>(row, s.x));
    const Vec3& b = vectorAt(s.b, o);
    const Vec3 r = b - ax;
    const Vec3 p(inv.x * r.x, inv.y * r.y, inv.z * r.z);
    // With zeros in the fourth doubles of invDiag, r, z and p, every later z and p has an exact
    // zero there (q is stored with a zero there, so r keeps its zero), which TransposedSums
    // relies on. b . b is taken first: z takes b's entry.
    const double rowBb = dot(b, b);
    store(&vectorAt(s.invDiag, o), lanesOf(inv));
    store(&vectorAt(s.r, o), lanesOf(r));
    store(&vectorAt(s.p, o), lanesOf(p));
    store(&vectorAt(s.b, o), lanesOf(p));
    rho = dot(r, p);
    bb = rowBb;
}

// What the first pass of the conjugate gradients yields: the sums the iteration starts from and
// the diagonal entries that could not be inverted.
struct StartSums {
    double rho = 0.0;     // r . z (= r . p) summed in row order
    double bb = 0.0;      // |b|^2 summed in row order; 0 means a zero right-hand side
    int32_t failures = 0; // diagonal entries that were not finite and positive (inverted as 1)
};

// The first pass over every row, rho and |b|^2 added in row order.
ZEL_LANE_KERNEL StartSums startIteration(IslandSystem& s) {
    StartSums sums;
    const SystemRow* row = s.firstRow();
    for (int32_t i = 0; i < s.rowCount; ++i, row = row->next()) {
        double rowRho, rowBb;
        startRow(s, row, rowRho, rowBb, sums.failures);
        sums.rho += rowRho;
        sums.bb += rowBb;
    }
    return sums;
}

// Rows [start, end) of the first pass, `first` the row at start. Each row's share of StartSums
// waits in its entry of q (unused until the first A·p) as (rho, bb, failures, 0), for
// addStartSums to add up in row order.
ZEL_LANE_KERNEL void startIterationRows(IslandSystem& s, const SystemRow* first, uint32_t start, uint32_t end) {
    const SystemRow* row = first;
    for (uint32_t i = start; i < end; ++i, row = row->next()) {
        double rho, bb;
        int32_t failures = 0;
        startRow(s, row, rho, bb, failures);
        store(&vectorAt(s.q, row->ownOffset), Lanes{rho, bb, double(failures), 0.0});
    }
}

// The StartSums of rows [0, n) whose shares startIterationRows left in q, added in row order as
// startIteration adds them.
StartSums addStartSums(const IslandSystem& s, uint32_t n) {
    StartSums sums;
    for (uint32_t i = 0; i < n; ++i) {
        sums.rho += s.q[i].x;
        sums.bb += s.q[i].y;
        sums.failures += int32_t(s.q[i].z);
    }
    return sums;
}

// What the product pass of an iteration does besides w := A z: the first (p = z already, from
// the first pass) only stores q := w; every later one also moves p on by beta.
struct DirectionStep {
    double beta; // rho_new / rho of the previous iteration; unused in the first
    bool first;
};

// Stores row i's q_i from its product w_i = (A v)_i and returns p_i . q_i. With `first`, p is
// left as it is and q_i := w_i; otherwise the new direction p_i := z_i + beta p_i is stored and
// q_i := w_i + beta q_i, which is (A p)_i of the new p in exact arithmetic. The fourth double of
// q_i is stored as +0, so that r, which loses multiples of q, keeps the zero the first pass gave it.
ZEL_LANE_INLINE double storeAp(IslandSystem& s, const SystemRow* row, const Lanes& w, const DirectionStep& step) {
    Vec3* const pEntry = &vectorAt(s.p, row->ownOffset);
    Vec3* const qEntry = &vectorAt(s.q, row->ownOffset);
    Lanes p, q;
    if (step.first) {
        p = load(pEntry);
        q = firstThree(w);
    } else {
        p = load(&vectorAt(s.b, row->ownOffset)) + step.beta * load(pEntry);
        store(pEntry, p);
        q = firstThree(w + step.beta * load(qEntry));
    }
    store(qEntry, q);
    return sum3(p * q);
}

// The product pass for `count` rows from `first` (one chunk of at most 8): w := A v and the stores
// of storeAp; returns the rows' sum of p_i . q_i added in row order, and the row after the chunk
// in `next`.
ZEL_LANE_INLINE double apChunk(IslandSystem& s, const Vec3* v, const DirectionStep& step, const SystemRow* first,
                               uint32_t count, const SystemRow*& next) {
    double sum = 0.0;
    const SystemRow* row = first;
    uint32_t i = 0;
    for (; i + 2 <= count; i += 2) {
        const SystemRow* second = row->next();
        Lanes w0, w1;
        rowPairTimes(row, second, v, w0, w1);
        sum += storeAp(s, row, w0, step);
        sum += storeAp(s, second, w1, step);
        row = second->next();
    }
    if (i < count) {
        sum += storeAp(s, row, rowTimes<false>(row, v), step);
        row = row->next();
    }
    next = row;
    return sum;
}

// Rows [start, end) of the product pass of the iteration (A z, kept in b, and the stores of
// storeAp), start a multiple of 8 and `first` its row; the sum of p_i . q_i of every 8 rows goes to
// partialSums[its first row / 8].
ZEL_LANE_KERNEL void apRows(IslandSystem& s, const SystemRow* first, uint32_t start, uint32_t end, double* partialSums,
                            DirectionStep step) {
    const SystemRow* row = first;
    for (uint32_t i = start; i < end; i += kJobChunk)
        partialSums[i / kJobChunk] = apChunk(s, s.b, step, row, std::min(kJobChunk, end - i), row);
}

// The serial form of the same: walks the rows in memory order, summing by chunks of 8. With `v`
// the direction p and a first step it is q := A p (systemTimesDirection).
// A tall pile's row iterations cost more than a low one's (about 31 ns against 19): its contact
// islands' rows no longer stay in the second-level cache from one iteration to the next
// (docs/solver.md).
ZEL_LANE_KERNEL double apAllRows(IslandSystem& s, const Vec3* v, DirectionStep step) {
    double sigma = 0.0;
    const SystemRow* row = s.firstRow();
    const uint32_t n = uint32_t(s.rowCount);
    for (uint32_t start = 0; start < n; start += kJobChunk)
        sigma += apChunk(s, v, step, row, std::min(kJobChunk, n - start), row);
    return sigma;
}

constexpr double kGuard = 1e-30;
double guarded(double v) { return std::fabs(v) >= kGuard ? v : kGuard; }

// The vectors the row updates touch, taken out of the header once per pass: through the header
// every store of a row could change the pointers as far as the compiler can tell, and each row
// loaded them all again.
struct UpdateVectors {
    Vec3* x;
    Vec3* r;
    Vec3* z;
    const Vec3* p;
    const Vec3* q;
    const Vec3* invDiag;
    explicit UpdateVectors(const IslandSystem& s) : x(s.x), r(s.r), z(s.b), p(s.p), q(s.q), invDiag(s.invDiag) {}
};

// Row i (row i's own offset is 32 i) of the update after the product pass: x += alpha p,
// r -= alpha q, z := invDiag r (kept in b). Returns r_i . r_i in rr and r_i . z_i in rz.
ZEL_LANE_INLINE void updateRow(const UpdateVectors& v, uint32_t i, double alpha, double& rr, double& rz) {
    store(&v.x[i], load(&v.x[i]) + alpha * load(&v.p[i]));
    const Lanes r = load(&v.r[i]) - alpha * load(&v.q[i]);
    store(&v.r[i], r);
    const Lanes z = load(&v.invDiag[i]) * r;
    store(&v.z[i], z);
    rr = sum3(r * r);
    rz = sum3(r * z);
}

// The update of rows [start, end) (at most one chunk of 8) with their sums of r . r and r . z
// added in row order.
ZEL_LANE_INLINE void updateChunk(const UpdateVectors& v, uint32_t start, uint32_t end, double alpha, double& rr,
                                 double& rz) {
    double sumRr = 0.0, sumRz = 0.0;
    for (uint32_t i = start; i < end; ++i) {
        double a, b;
        updateRow(v, i, alpha, a, b);
        sumRr += a;
        sumRz += b;
    }
    rr = sumRr;
    rz = sumRz;
}

// Rows [start, end) of the update, start a multiple of 8: the sums of r . r and r . z of every
// chunk of 8 rows go to chunkSums[2 c], [2 c + 1] for chunk c (its first row / 8).
ZEL_LANE_KERNEL void updateRows(IslandSystem& s, double alpha, uint32_t start, uint32_t end, double* chunkSums) {
    const UpdateVectors v(s);
    for (uint32_t i = start; i < end; i += kJobChunk) {
        double rr, rz;
        updateChunk(v, i, std::min(i + kJobChunk, end), alpha, rr, rz);
        chunkSums[2 * (i / kJobChunk)] = rr;
        chunkSums[2 * (i / kJobChunk) + 1] = rz;
    }
}

// The update of every row with the sums |r|^2 and r . z formed as the shared solve forms them:
// each chunk of 8 rows summed in row order, the chunks' sums added in chunk order, so that the
// shared solve's owner fetches one pair a chunk, not one a row, from the helpers' caches.
ZEL_LANE_KERNEL void updateAllRows(IslandSystem& s, double alpha, double& rr, double& rz) {
    const UpdateVectors v(s);
    const uint32_t n = uint32_t(s.rowCount);
    double sumRr = 0.0, sumRz = 0.0;
    for (uint32_t i = 0; i < n; i += kJobChunk) {
        double a, b;
        updateChunk(v, i, std::min(i + kJobChunk, n), alpha, a, b);
        sumRr += a;
        sumRz += b;
    }
    rr = sumRr;
    rz = sumRz;
}

// The stopping rule of both solvers (iteration k just updated x and r): at least 5 and at most
// 1001 iterations, |r| < 1e-6 |b|, or a residual that stopped being a number.
bool stopsAfter(int32_t k, double rr, double bb, double& ratio) {
    constexpr int32_t kMinLastIteration = 4;        // iterations 0..4 always run
    constexpr int32_t kMaxLastIteration = 1000;     // a bound for a system that does not converge
    constexpr double kResidualRatioSquared = 1e-12; // (|r| / |b|)^2 below (1e-6)^2
    const bool stop =
        (k >= kMinLastIteration && rr < kResidualRatioSquared * bb) || k >= kMaxLastIteration || !std::isfinite(rr);
    if (stop) ratio = std::sqrt(rr / bb);
    return stop;
}

// A zero right-hand side has the exact solution zero; the relative test could never pass.
void zeroSolution(IslandSystem& s) {
    for (uint32_t i = 0; i < uint32_t(s.rowCount); ++i) {
        s.x[i] = Vec3(0, 0, 0);
        s.r[i] = Vec3(0, 0, 0);
    }
}

std::atomic<uint64_t> g_solves{0};
std::atomic<uint64_t> g_iterations{0};
std::atomic<uint64_t> g_rows{0};
std::atomic<uint64_t> g_rowIterations{0};

// The iteration around the three steps that the serial and the shared solve perform each their
// own way: `start` () is the first pass and returns its StartSums; `apAndSigma` (step) is the
// product pass (apRows: the new direction p := z + beta p, and q = A p formed as A z + beta q) and
// returns p . q; `update` (alpha, rr, rz) updates x, r and z and returns |r|^2 and r . z summed by
// chunks of 8 rows (updateAllRows). The stop test (stopsAfter) follows every update. Forming A p
// from A z this way puts the direction update into the product pass: two passes over the rows an
// iteration instead of three, which is two waits for the helpers of a shared solve instead of
// three.
// With a coarse space, z gains its coarse part after the first pass and after every update that
// does not stop, on the thread that runs the iteration (applyCoarseCorrection).
template <class Start, class ApAndSigma, class Update>
double runPcg(IslandSystem& s, PcgStats* stats, const CoarseSpace* coarse, Start start, ApAndSigma apAndSigma,
              Update update) {
    PcgStats local;
    const StartSums first = start();
    local.numericFailures = first.failures;
    const double bb = first.bb;
    double rho = first.rho;
    double ratio = 0.0;
    if (bb == 0.0) {
        zeroSolution(s);
    } else {
        if (coarse) rho += applyCoarseCorrection(*coarse, s, true);
        DirectionStep step{0.0, true};
        for (int32_t k = 0;; ++k) {
            const double sigma = apAndSigma(step);
            local.iterations = k + 1;
            double rr, rhoNew;
            update(rho / guarded(sigma), rr, rhoNew);
            if (stopsAfter(k, rr, bb, ratio)) break;
            if (coarse) rhoNew += applyCoarseCorrection(*coarse, s, false);
            step = DirectionStep{rhoNew / guarded(rho), false};
            rho = rhoNew;
        }
    }
    g_solves.fetch_add(1, std::memory_order_relaxed);
    g_iterations.fetch_add(uint64_t(local.iterations), std::memory_order_relaxed);
    g_rows.fetch_add(uint64_t(s.rowCount), std::memory_order_relaxed);
    g_rowIterations.fetch_add(uint64_t(s.rowCount) * uint64_t(local.iterations), std::memory_order_relaxed);
    if (stats) *stats = local;
    return ratio;
}

} // namespace

uint32_t solveThreadsFor(uint32_t rows, int32_t threadCount, uint32_t rowsPerThread) {
    const uint32_t most = std::min(uint32_t(std::max<int32_t>(threadCount, 1)), kJobParts);
    return std::clamp<uint32_t>(rows / std::max<uint32_t>(rowsPerThread, 1), 1, most);
}

double systemTimesDirection(IslandSystem& system) { return apAllRows(system, system.p, DirectionStep{0.0, true}); }

SolveTotals solveTotals() {
    return SolveTotals{g_solves.load(std::memory_order_relaxed), g_iterations.load(std::memory_order_relaxed),
                       g_rows.load(std::memory_order_relaxed), g_rowIterations.load(std::memory_order_relaxed)};
}

uint64_t systemSize(uint32_t entryCount, uint32_t numNodes) {
    // Per node beyond its diagonal block: 24 bytes of table padding and 240 of vectors, row header
    // and the shared solve's chunk-row and partial-sum tables.
    constexpr unsigned long long kNodeBytes = 264ull;
    // The header and its alignment: kSystemVectorsOffset + 16 when the vectors are moved to a
    // 32-byte boundary.
    constexpr int kHeaderBytes = 96;
    const uint64_t offDiagonal = entryCount > numNodes ? entryCount - numNodes : 0;
    return uint64_t(kSystemBlockBytes) * numNodes + pairedEntryBytes(offDiagonal) + kNodeBytes * numNodes +
           kHeaderBytes;
}

IslandSystem* initSystem(void* block, int32_t rowCount, uint32_t size) {
    if (!block || rowCount < 0) return nullptr;
    // The pool's blocks are 16-byte aligned; the vectors and rows are placed on 32-byte ones.
    const uint32_t vectorsOffset = (reinterpret_cast<uintptr_t>(block) + kSystemVectorsOffset) % 32 == 0
                                       ? kSystemVectorsOffset
                                       : kSystemVectorsOffset + 16;
    constexpr int kVectorCount = 6;     // x, b, r, p, q, invDiag
    constexpr int kVectorRowBytes = 32; // one Vec3, padded (zel.h)
    const uint64_t vectorsEnd = vectorsOffset + kVectorCount * kVectorRowBytes * uint64_t(rowCount);
    if (size < vectorsEnd) return nullptr;
    auto* base = static_cast<uint8_t*>(block);
    auto* s = static_cast<IslandSystem*>(block);
    const uint64_t vectorBytes = kVectorRowBytes * uint64_t(rowCount);
    Vec3* v[kVectorCount];
    for (int k = 0; k < kVectorCount; ++k) v[k] = reinterpret_cast<Vec3*>(base + vectorsOffset + k * vectorBytes);
    s->x = v[0];
    s->b = v[1];
    s->r = v[2];
    s->p = v[3];
    s->q = v[4];
    s->invDiag = v[5];
    s->firstRowOffset = uint32_t(vectorsEnd);
    s->rowEnd = base + vectorsEnd;
    s->limit = base + size;
    s->rowCount = 0;
    return s;
}

SystemRow* initIslandRows(const IslandRowsView& island, IslandSystem& system, const StepInputs& step) {
    const uint32_t base = uint32_t(system.rowCount) * 32;
    if (system.rowCount + uint64_t(island.numNodes) > vectorCapacity(system) ||
        rowBytesOf(island, base, false) > uint64_t(system.limit - system.rowEnd))
        return nullptr;
    auto* first = reinterpret_cast<SystemRow*>(system.rowEnd);
    SystemRow* row = first;
    const uint32_t* entry = island.pattern;
    for (uint32_t i = 0; i < island.numNodes; ++i) {
        // The nodes are far apart in memory: waiting for each one's link, velocity, force and
        // mass took most of the row set-up. The node kNodeAhead ahead is fetched early.
        constexpr uint32_t kNodeAhead = 8;
        if (i + kNodeAhead < island.numNodes) {
            const auto* ahead = static_cast<const CNode*>(island.nodes[i + kNodeAhead]);
            __builtin_prefetch(&ahead->link, 1);
            __builtin_prefetch(&ahead->velocity);
            __builtin_prefetch(&ahead->mass);
        }
        auto* node = static_cast<CNode*>(island.nodes[i]);
        const uint32_t entries = (entry[0] - 4) / 4;
        const uint32_t own = base + 32 * i;
        node->link = row;
        initVectors(system, node, own, step);
        row = writeRow(row, node, entry + 1, entries, base, own, nullptr, 0);
        entry += 1 + entries;
    }
    linkTransposedBlocks(system, first, reinterpret_cast<uint8_t*>(row));
    system.rowCount += int32_t(island.numNodes);
    system.rowEnd = reinterpret_cast<uint8_t*>(row);
    return first;
}

uint32_t assignSystemOffsets(const IslandRowsView& island, uint32_t runningOffset) {
    for (uint32_t i = 0; i < island.numNodes; ++i, runningOffset += 32)
        island.nodes[i]->link = reinterpret_cast<void*>(uintptr_t(runningOffset));
    return runningOffset;
}

bool initContactIslandRows(const IslandRowsView* members, uint32_t memberCount, IslandSystem& system,
                           const StepInputs& step, SystemRow** firstRows) {
    uint64_t nodes = 0, bytes = 0;
    for (uint32_t m = 0; m < memberCount; ++m) {
        bytes += rowBytesOf(members[m], uint32_t(32 * (system.rowCount + nodes)), true);
        nodes += members[m].numNodes;
    }
    if (system.rowCount + nodes > vectorCapacity(system) || bytes > uint64_t(system.limit - system.rowEnd))
        return false;
    // Every link still holds its node's vector offset while the rows are written, since a
    // contact column may name a node of a later member; the links become row pointers after.
    SystemRow* row = reinterpret_cast<SystemRow*>(system.rowEnd);
    // The rows' bytes were last held by the threads of the previous solve: each line written
    // waits for theirs to give it up. The lines kRowBytesAhead past the row being written are
    // asked for early; `fetched` is the first line not yet asked for.
    constexpr uint32_t kRowBytesAhead = 4096;
    const uint8_t* fetched = system.rowEnd;
    InlineArray<uint32_t, 1024> columns;
    for (uint32_t m = 0; m < memberCount; ++m) {
        const IslandRowsView& island = members[m];
        const uint32_t base = uint32_t(system.rowCount) * 32;
        if (firstRows) firstRows[m] = row;
        const uint32_t* entry = island.pattern;
        for (uint32_t i = 0; i < island.numNodes; ++i) {
            for (const uint8_t* ahead = reinterpret_cast<const uint8_t*>(row) + kRowBytesAhead;
                 fetched < ahead && fetched < system.limit; fetched += 64)
                __builtin_prefetch(fetched, 1);
            const auto* node = static_cast<CNode*>(island.nodes[i]);
            const uint32_t entries = (entry[0] - 4) / 4;
            const uint32_t own = base + 32 * i;
            columns.clear();
            for (Node* partner : node->contactNeighbours)
                if (!columns.pushBack(uint32_t(uintptr_t(static_cast<CNode*>(partner)->link)))) return false;
            initVectors(system, node, own, step);
            row = writeRow(row, node, entry + 1, entries, base, own, columns.begin(), columns.size());
            entry += 1 + entries;
        }
        system.rowCount += int32_t(island.numNodes);
    }
    SystemRow* r = reinterpret_cast<SystemRow*>(system.rowEnd);
    linkTransposedBlocks(system, r, reinterpret_cast<uint8_t*>(row));
    for (uint32_t m = 0; m < memberCount; ++m)
        for (uint32_t i = 0; i < members[m].numNodes; ++i, r = r->next()) members[m].nodes[i]->link = r;
    system.rowEnd = reinterpret_cast<uint8_t*>(row);
    return true;
}

ZEL_LANE_KERNEL void assembleTets(const IslandRowsView& island, IslandSystem& system, double h) {
    for (const IslandTetRecord* rec = island.tetRecords; rec != island.tetRecordsEnd; ++rec) {
        // A tetrahedron and its solver block are far apart in memory and from the previous
        // ones: waiting for them dominated the assembly. The tetrahedron four records ahead, and
        // the Lame parameters and corner positions of the one two ahead, are fetched early.
        if (island.tetRecordsEnd - rec > 4) {
            static_cast<const CTet*>(rec[4].tet)->prefetchRecord();
        }
        if (island.tetRecordsEnd - rec > 2) {
            const auto* ahead = static_cast<const CTet*>(rec[2].tet);
            if (const void* data = ahead->solverData) __builtin_prefetch(&static_cast<const TetSolverData*>(data)->mu);
            for (const CStaticNode* n : ahead->nodes) __builtin_prefetch(&n->position);
        }
        const auto* T = static_cast<const CTet*>(rec->tet);
        const TetFill fill = tetFillOf(T, h);
        for (int i = 0; i < 4; ++i)
            if (rec->blockSlot[i][i] != 0) addCornerRow(system, *rec, fill, i);
    }
}

// A node's row takes its tetrahedra in the order of the island's tetrahedron records, the order
// in which assembleTets adds them, so that a row filled by node has the bits of the same row
// filled by tetrahedra: a contact island's rows must not depend on whether one thread filled
// it whole or several shared it. The node's own list of tetrahedra need not follow that order
// (the island took a tetrahedron from whichever of its corners it walked first). The record
// indices are gathered in batches of the smallest ones not taken yet, sorted by insertion: a
// node has a few dozen tetrahedra, and a longer list takes more batches instead of memory.
constexpr uint32_t kNodeRowBatch = 64;

ZEL_LANE_KERNEL void assembleNodeRow(IslandSystem& system, const IslandRowsView& island, CNode* node, double h) {
    int32_t order[kNodeRowBatch];
    int32_t after = -1; // the largest record index already added
    for (;;) {
        uint32_t count = 0;
        for (CStaticTet* st : node->tets) {
            const auto* T = static_cast<const CTet*>(st);
            if (T->island != island.island || !T->solverData) continue;
            const int32_t index = static_cast<const TetSolverData*>(T->solverData)->tetRecordIndex;
            if (index <= after || (count == kNodeRowBatch && index > order[count - 1])) continue;
            // A full batch drops its largest index for a smaller one.
            uint32_t p = count < kNodeRowBatch ? count++ : kNodeRowBatch - 1;
            for (; p > 0 && order[p - 1] > index; --p) order[p] = order[p - 1];
            order[p] = index;
        }
        for (uint32_t q = 0; q < count; ++q) {
            const IslandTetRecord& rec = island.tetRecords[order[q]];
            const CTet* T = rec.tet;
            for (int k = 0; k < 4; ++k)
                if (T->nodes[k] == node && rec.blockSlot[k][k] != 0) addCornerRow(system, rec, tetFillOf(T, h), k);
        }
        if (count < kNodeRowBatch) return;
        after = order[kNodeRowBatch - 1];
    }
}

namespace {

// Adds to the rows from `lo` up to `hi` (addresses: rows lie in system order) what assembleTets
// adds to them: the tetrahedra of every member in record order, and of each the corners whose
// rows lie in the range, so that every row gains its terms in assembleTets's order and so its
// bits. A member whose rows all lie outside the range is passed over, and so is a group of
// records whose span (CIsland.h) lies outside the member's nodes of the range; the records of the
// other groups are all looked at, as a corner's row is known only through the corner's node.
ZEL_LANE_KERNEL void assembleRowRange(IslandSystem& system, const IslandRowsView* members, uint32_t memberCount,
                                      const SystemRow* lo, const SystemRow* hi, double h) {
    for (uint32_t m = 0; m < memberCount; ++m) {
        const IslandRowsView& island = members[m];
        if (island.numNodes == 0 || rowOf(island.nodes[island.numNodes - 1]) < lo || rowOf(island.nodes[0]) >= hi)
            continue;
        // The member's nodes [loNode, hiNode) have their rows in the range.
        const auto nodeIndexAt = [&](const SystemRow* row) {
            return uint32_t(std::partition_point(island.nodes, island.nodes + island.numNodes,
                                                 [&](const CStaticNode* n) { return rowOf(n) < row; }) -
                            island.nodes);
        };
        const uint32_t loNode = nodeIndexAt(lo), hiNode = nodeIndexAt(hi);
        const uint32_t recordCount = uint32_t(island.tetRecordsEnd - island.tetRecords);
        for (uint32_t group = 0; group * kTetRecordGroup < recordCount; ++group) {
            const TetRecordSpan& span = island.tetRecordSpans[group];
            if (span.highNode < loNode || span.lowNode >= hiNode) continue;
            const IslandTetRecord* rec = island.tetRecords + group * kTetRecordGroup;
            const IslandTetRecord* groupEnd = island.tetRecords + std::min(recordCount, (group + 1) * kTetRecordGroup);
            for (; rec != groupEnd; ++rec) {
                // The corner nodes of the tetrahedra a few records ahead are fetched early, as the
                // test of every record needs them, and so is what the fill of a tetrahedron reads
                // (as in assembleTets): within a group that holds the range's corners most records
                // have one.
                if (island.tetRecordsEnd - rec > 8) __builtin_prefetch(&rec[8].tet->nodes);
                if (island.tetRecordsEnd - rec > 4) {
                    const CTet* ahead = rec[4].tet;
                    ahead->prefetchRecord();
                    for (const CStaticNode* n : ahead->nodes) __builtin_prefetch(&n->link);
                }
                if (island.tetRecordsEnd - rec > 2) {
                    const CTet* ahead = rec[2].tet;
                    if (const void* data = ahead->solverData)
                        __builtin_prefetch(&static_cast<const TetSolverData*>(data)->mu);
                    for (const CStaticNode* n : ahead->nodes) __builtin_prefetch(&n->position);
                }
                const CTet* T = rec->tet;
                uint32_t corners = 0;
                for (int i = 0; i < 4; ++i) {
                    if (rec->blockSlot[i][i] == 0) continue;
                    const SystemRow* row = rowOf(T->nodes[i]);
                    if (row >= lo && row < hi) corners |= 1u << i;
                }
                if (corners == 0) continue;
                const TetFill fill = tetFillOf(T, h);
                for (int i = 0; i < 4; ++i)
                    if ((corners >> i) & 1) addCornerRow(system, *rec, fill, i);
            }
        }
    }
}

// Takes the lines of the rows from `lo` up to `hi` into the calling thread's cache for writing,
// in one forward walk that stores back a byte of each line as it was. The owner wrote every row
// before the shared fill, so each line a part's thread then adds to is held by the owner: the
// fill's additions, scattered over the range in tetrahedron order, each waited for a line to
// change hands, in turn. Walked in order, the lines change hands many at a time, and a helper
// fills its part about as fast as the owner. Hint-only fetches of the same lines do not do it
// (figures in docs/solver.md).
// No other thread writes these rows during the fill, so a store of the byte read changes no bit.
void takeRowLines(SystemRow* lo, const SystemRow* hi) {
    for (uint8_t* b = reinterpret_cast<uint8_t*>(lo); b < reinterpret_cast<const uint8_t*>(hi); b += 64) {
        volatile uint8_t& byte = *b;
        byte = byte;
    }
}

} // namespace

void assembleRowParts(ParData& slot, uint32_t first, uint32_t last) {
    const PhaseData& ph = slot.phase;
    for (uint32_t part = first; part < last; ++part) {
        if (part == ph.workPart && ph.partWork) ph.partWork(ph.partWorkContext);
        if (ph.partRows[part] == ph.partRows[part + 1]) continue;
        takeRowLines(ph.partRows[part], ph.partRows[part + 1]);
        assembleRowRange(*ph.system, ph.rowViews, ph.viewCount, ph.partRows[part], ph.partRows[part + 1], ph.h);
    }
}

void assembleShared(ParData& slot, JobScratch& scratch, IslandSystem& system, const IslandRowsView* members,
                    const bool* axisSprings, uint32_t memberCount, double h, void (*ownerWork)(void*),
                    void* ownerContext, SystemRow* const* givenPartRows, uint32_t givenParts, uint32_t workPart,
                    void (*partWork)(void*), void* partWorkContext) {
    // One part of about equal row count per thread of the dispatch unless the parts are given; a
    // part's first row is found through its first node.
    uint32_t parts = slot.work ? uint32_t(std::min<int32_t>(slot.work->threadCount, kJobParts)) : 1;
    uint64_t rows = 0;
    for (uint32_t m = 0; m < memberCount; ++m) rows += members[m].numNodes;
    if (rows == 0) {
        if (ownerWork) ownerWork(ownerContext);
        if (partWork) partWork(partWorkContext);
        return;
    }
    SystemRow* partRows[kJobParts + 1];
    uint32_t partStarts[kJobParts + 1];
    if (givenPartRows && givenParts != 0) {
        parts = std::min(givenParts, kJobParts);
        for (uint32_t p = 0; p < parts; ++p) {
            partStarts[p] = p;
            partRows[p] = givenPartRows[p];
        }
    } else {
        uint32_t member = 0;
        uint64_t before = 0; // rows of the members before `member`
        for (uint32_t p = 0; p < parts; ++p) {
            partStarts[p] = p;
            const uint64_t start = rows * p / parts;
            while (start - before >= members[member].numNodes) before += members[member++].numNodes;
            partRows[p] = rowOf(members[member].nodes[start - before]);
        }
    }
    partStarts[parts] = parts;
    partRows[parts] = reinterpret_cast<SystemRow*>(system.rowEnd);
    slot.phase.system = &system;
    slot.phase.rowViews = members;
    slot.phase.viewCount = memberCount;
    slot.phase.partRows = partRows;
    slot.phase.h = h;
    slot.phase.workPart = partWork && workPart < parts ? workPart : kJobParts;
    slot.phase.partWork = partWork;
    slot.phase.partWorkContext = partWorkContext;
    runOwnerPartedPhase(slot, JOB_NODE_ROWS, partStarts, parts, false, scratch, ownerWork, ownerContext);
    // On the owner after the phase when no part could hold it.
    if (partWork && slot.phase.workPart == kJobParts) partWork(partWorkContext);
    slot.phase.workPart = kJobParts;
    slot.phase.partWork = nullptr;
    slot.phase.partWorkContext = nullptr;
    for (uint32_t m = 0; m < memberCount; ++m)
        if (axisSprings && axisSprings[m]) addAxisSprings(members[m], system, h);
}

void addAxisSprings(const IslandRowsView& island, IslandSystem& system, double h) {
    for (uint32_t i = 0; i < island.numNodes; ++i) {
        auto* node = static_cast<CNode*>(island.nodes[i]);
        if (!(node->flags & kNodeAxisConstraint)) continue;
        node->flags &= ~kNodeAxisConstraint;
        SystemRow* row = rowOf(node);
        SystemBlock& D = row->blocks()[0];
        Vec3& b = vectorAt(system.b, row->ownOffset);
        node->object->axisConstraints.forEach(node->id, [&](const AxisConstraint& c) {
            const Vec3& d = c.direction;
            const double k = c.stiffness;
            const double weight = (k * h + c.damping) * h;
            const double dd[3] = {d.x, d.y, d.z};
            for (int a = 0; a < 3; ++a)
                for (int e = 0; e < 3; ++e) D.at(a, e) += weight * dd[a] * dd[e];
            const double pull = c.target * k * h;
            b.x += pull * d.x;
            b.y += pull * d.y;
            b.z += pull * d.z;
        });
    }
}

namespace {

// The sums of one block of rows in one iteration, on a line of their own: the block's thread
// writes them, every thread of the solve reads them.
struct alignas(64) BlockSums {
    double rr;       // r·r; in the start pass b·b
    double ru;       // r·u
    double wu;       // w·u
    double failures; // start pass: diagonal entries that were not finite and positive
};

// A run's progress through a shared one-reduction solve, on lines of its own: 2 j + 1 once u of
// iteration j is written in the run's rows, 2 j + 2 once its blocks' sums of iteration j are
// (iteration 0 is the start pass and its product).
struct alignas(128) RunProgress {
    std::atomic<uint32_t> events{0};
    int64_t busy[2] = {}; // per iteration parity, the run's thread's busy time in it, ns (followRunSpeeds)
};
static_assert(sizeof(RunProgress) == 128, "kReductionTableBytes counts 128 bytes a run");

// The tables of the one-reduction iteration, after the rows.
struct ReductionTables {
    uint32_t n = 0;                       // rows
    uint32_t blocks = 0;                  // fixed blocks of rows
    Vec3* w = nullptr;                    // A u
    BlockSums* sums = nullptr;            // per block, twice (the iteration's parity)
    RunProgress* progress = nullptr;      // per run (kJobParts)
    const SystemRow** blockRow = nullptr; // the first row of every block
    uint32_t* reach = nullptr;            // per block, the lowest and highest row its products read

    uint32_t blockStart(uint32_t b) const { return uint32_t(uint64_t(n) * b / blocks); }
};

constexpr uint64_t kReductionTableBytes = 128 + 128 * kJobParts + (2 * 64 + 8 + 8) * kReductionBlocks + 32;

// The fixed blocks of rows the one-reduction iteration sums by, for `n` rows.
uint32_t reductionBlocks(uint32_t n) { return std::min(kReductionBlocks, n); }

bool usesOneReduction(const IslandSystem& s, const CoarseSpace* coarse, uint32_t oneReductionRows) {
    return !coarse && s.rowCount > 0 && uint32_t(s.rowCount) > oneReductionRows;
}

// Lays the tables out after the rows; false when the block has no room for them.
bool layOutReductionTables(IslandSystem& s, ReductionTables& t) {
    t.n = uint32_t(s.rowCount);
    t.blocks = reductionBlocks(t.n);
    uintptr_t at = (reinterpret_cast<uintptr_t>(s.rowEnd) + 127) & ~uintptr_t(127);
    t.progress = reinterpret_cast<RunProgress*>(at);
    at += sizeof(RunProgress) * kJobParts;
    t.sums = reinterpret_cast<BlockSums*>(at);
    at += sizeof(BlockSums) * 2 * t.blocks;
    t.blockRow = reinterpret_cast<const SystemRow**>(at);
    at += sizeof(SystemRow*) * t.blocks;
    t.reach = reinterpret_cast<uint32_t*>(at);
    at += 2 * sizeof(uint32_t) * t.blocks;
    at = (at + 31) & ~uintptr_t(31);
    t.w = reinterpret_cast<Vec3*>(at);
    at += 32 * uint64_t(t.n);
    return at <= reinterpret_cast<uintptr_t>(s.limit);
}

// The first pass of rows [start, end) from `row` (startRow, u kept in b's entries): r·u, b·b and
// the failed diagonal entries summed in row order. Returns the row after the last.
ZEL_LANE_KERNEL const SystemRow* reductionStartRows(IslandSystem& s, const SystemRow* row, uint32_t start, uint32_t end,
                                                    BlockSums& sums) {
    double ru = 0.0, bb = 0.0;
    int32_t failures = 0;
    for (uint32_t i = start; i < end; ++i, row = row->next()) {
        double rowRu, rowBb;
        startRow(s, row, rowRu, rowBb, failures);
        ru += rowRu;
        bb += rowBb;
    }
    sums.rr = bb;
    sums.ru = ru;
    sums.failures = double(failures);
    return row;
}

// Stores w_i from the row's product (its fourth double as +0, so that s and r keep theirs) and
// returns w_i·u_i.
ZEL_LANE_INLINE double storeProduct(Vec3* w, const Vec3* u, const SystemRow* row, const Lanes& product) {
    const Lanes v = firstThree(product);
    store(&vectorAt(w, row->ownOffset), v);
    return sum3(v * load(reinterpret_cast<const uint8_t*>(u) + row->ownOffset));
}

// w := A u over rows [start, end) from `row`, two rows at a time (rowPairTimes); returns w·u
// summed in row order.
ZEL_LANE_KERNEL double reductionProductRows(const IslandSystem& s, Vec3* w, const SystemRow* row, uint32_t start,
                                            uint32_t end) {
    const Vec3* u = s.b;
    double sum = 0.0;
    uint32_t i = start;
    for (; i + 2 <= end; i += 2) {
        const SystemRow* second = row->next();
        Lanes w0, w1;
        rowPairTimes(row, second, u, w0, w1);
        sum += storeProduct(w, u, row, w0);
        sum += storeProduct(w, u, second, w1);
        row = second->next();
    }
    if (i < end) sum += storeProduct(w, u, row, rowTimes<false>(row, u));
    return sum;
}

// The update of rows [start, end) (row i's entries at index i): p := u + beta p and s := w + beta
// s (p := u and s := w in the first iteration), x += alpha p, r -= alpha s, u := invDiag r; r·r
// and r·u summed in row order. s is kept in q, u in b. The first iteration is a form of its own
// and the scalars are spread over the lanes once: with a branch in the loop the baseline build
// kept the row's vectors on the stack.
template <bool kFirst>
ZEL_LANE_INLINE void reductionUpdateRange(const IslandSystem& sys, const Vec3* w, uint32_t start, uint32_t end,
                                          double alpha, double beta, BlockSums& sums) {
    Vec3* const x = sys.x;
    Vec3* const r = sys.r;
    Vec3* const u = sys.b;
    Vec3* const p = sys.p;
    Vec3* const s = sys.q;
    const Vec3* const invDiag = sys.invDiag;
    const Lanes alphaLanes = {alpha, alpha, alpha, alpha};
    const Lanes betaLanes = {beta, beta, beta, beta};
    double rr = 0.0, ru = 0.0;
    for (uint32_t i = start; i < end; ++i) {
        const Lanes pi = kFirst ? load(&u[i]) : load(&u[i]) + betaLanes * load(&p[i]);
        const Lanes si = kFirst ? load(&w[i]) : load(&w[i]) + betaLanes * load(&s[i]);
        store(&p[i], pi);
        store(&s[i], si);
        store(&x[i], load(&x[i]) + alphaLanes * pi);
        const Lanes ri = load(&r[i]) - alphaLanes * si;
        store(&r[i], ri);
        const Lanes ui = load(&invDiag[i]) * ri;
        store(&u[i], ui);
        rr += sum3(ri * ri);
        ru += sum3(ri * ui);
    }
    sums.rr = rr;
    sums.ru = ru;
}

ZEL_LANE_KERNEL void reductionUpdateRows(const IslandSystem& sys, const Vec3* w, uint32_t start, uint32_t end,
                                         double alpha, double beta, bool first, BlockSums& sums) {
    if (first)
        reductionUpdateRange<true>(sys, w, start, end, alpha, beta, sums);
    else
        reductionUpdateRange<false>(sys, w, start, end, alpha, beta, sums);
}

// The sums of every block of one parity, added in block order.
struct ReducedSums {
    double rr = 0.0, ru = 0.0, wu = 0.0;
};
ReducedSums reduceBlocks(const BlockSums* sums, uint32_t blocks) {
    ReducedSums total;
    for (uint32_t b = 0; b < blocks; ++b) {
        total.rr += sums[b].rr;
        total.ru += sums[b].ru;
        total.wu += sums[b].wu;
    }
    return total;
}

// The failed diagonal entries the start pass counted in every block. Only the start pass counts
// them: the iterations' sums of the other parity never hold a count.
int32_t startFailures(const BlockSums* sums, uint32_t blocks) {
    int32_t failures = 0;
    for (uint32_t b = 0; b < blocks; ++b) failures += int32_t(sums[b].failures);
    return failures;
}

// The scalars of the iteration, the same on every thread that runs it.
struct ReductionScalars {
    double bb = 0.0;    // |b|^2
    double gamma = 0.0; // r·u
    double alpha = 0.0;
    double beta = 0.0;
    bool first = true;

    // From the start pass's sums and its product.
    void start(const ReducedSums& s) {
        bb = s.rr;
        gamma = s.ru;
        alpha = gamma / guarded(s.wu);
    }
    // From the sums of the iteration's u (r·u) and w = A u (w·u).
    void next(double gammaNew, double delta) {
        beta = gammaNew / guarded(gamma);
        alpha = gammaNew / guarded(delta - beta * gammaNew / guarded(alpha));
        gamma = gammaNew;
        first = false;
    }
};

void countSolve(const IslandSystem& s, const PcgStats& local, PcgStats* stats) {
    g_solves.fetch_add(1, std::memory_order_relaxed);
    g_iterations.fetch_add(uint64_t(local.iterations), std::memory_order_relaxed);
    g_rows.fetch_add(uint64_t(s.rowCount), std::memory_order_relaxed);
    g_rowIterations.fetch_add(uint64_t(s.rowCount) * uint64_t(local.iterations), std::memory_order_relaxed);
    if (stats) *stats = local;
}

// The one-reduction iteration on one thread. The product passes take the blocks in alternating
// order (the rows within a block forwards, for its sum), so that a system larger than a core's
// cache finds the blocks the previous pass read last still cached; the sums are the shared
// solve's. The product after the update that stops is not formed (the shared solve forms it
// before its threads know of the stop, and nothing reads it).
double solveOneReduction(IslandSystem& s, ReductionTables& t, PcgStats* stats) {
    PcgStats local;
    BlockSums* const sums = t.sums;
    const SystemRow* row = s.firstRow();
    for (uint32_t b = 0; b < t.blocks; ++b) {
        t.blockRow[b] = row;
        row = reductionStartRows(s, row, t.blockStart(b), t.blockStart(b + 1), sums[b]);
    }
    const ReducedSums started = reduceBlocks(sums, t.blocks);
    local.numericFailures = startFailures(sums, t.blocks);
    double ratio = 0.0;
    bool backwards = false;
    auto product = [&] {
        backwards = !backwards;
        for (uint32_t k = 0; k < t.blocks; ++k) {
            const uint32_t b = backwards ? t.blocks - 1 - k : k;
            sums[b].wu = reductionProductRows(s, t.w, t.blockRow[b], t.blockStart(b), t.blockStart(b + 1));
        }
    };
    if (started.rr == 0.0) {
        zeroSolution(s);
    } else {
        product();
        ReductionScalars c;
        c.start(reduceBlocks(sums, t.blocks));
        for (int32_t k = 0;; ++k) {
            for (uint32_t b = 0; b < t.blocks; ++b)
                reductionUpdateRows(s, t.w, t.blockStart(b), t.blockStart(b + 1), c.alpha, c.beta, c.first, sums[b]);
            local.iterations = k + 1;
            double rr = 0.0, gamma = 0.0;
            for (uint32_t b = 0; b < t.blocks; ++b) {
                rr += sums[b].rr;
                gamma += sums[b].ru;
            }
            if (stopsAfter(k, rr, c.bb, ratio)) break;
            product();
            double delta = 0.0;
            for (uint32_t b = 0; b < t.blocks; ++b) delta += sums[b].wu;
            c.next(gamma, delta);
        }
    }
    countSolve(s, local, stats);
    return ratio;
}

} // namespace

// The state of a shared one-reduction solve: the tables, the runs of blocks and what the thread
// holding run 0 reports at the end.
struct ReductionSolve {
    IslandSystem* system = nullptr;
    ReductionTables t;
    uint32_t runs = 0;                         // runs of blocks, one a thread of the solve
    uint32_t runBlocks[kJobParts + 1] = {};    // run i: the blocks [runBlocks[i], runBlocks[i + 1])
    uint32_t blockCost[kReductionBlocks] = {}; // every block's product cost (followRunSpeeds)
    PcgStats stats;                            // written by run 0's thread
    double ratio = 0.0;
    bool zeroRightHandSide = false;
};

namespace {

// Waits until the run's progress reaches `event`.
void waitForRun(const RunProgress& run, uint32_t event) {
    waitUntil([&] { return run.events.load(std::memory_order_acquire) >= event; });
}

// The lowest and highest row the products of rows [start, end) from `row` read: a row's table of
// earlier rows lists them in row order, its stored blocks may come in any order.
void blockReach(const SystemRow* row, uint32_t start, uint32_t end, uint32_t* reach) {
    uint32_t lo = start, hi = end - 1;
    for (uint32_t i = start; i < end; ++i, row = row->next()) {
        if (row->transposedBlocks != 0) lo = std::min(lo, row->transposed()[0].offset / 32);
        const SystemBlock* blocks = row->blocks();
        for (uint32_t k = 1; k < row->storedBlocks; ++k) hi = std::max(hi, blocks[k].column() / 32);
    }
    reach[0] = lo;
    reach[1] = hi;
}

// One thread's side of a shared one-reduction solve: the runs `items` (ascending) together.
void runReduction(ReductionSolve& c, const uint32_t* items, uint32_t count) {
    IslandSystem& s = *c.system;
    ReductionTables& t = c.t;
    // The runs as they stand: every thread of the solve moves its copy the same way at the same
    // iteration, from the same times (followRunSpeeds).
    uint32_t runBlocks[kJobParts + 1];
    std::copy(c.runBlocks, c.runBlocks + c.runs + 1, runBlocks);
    int64_t busySinceMove[kJobParts] = {};
    int64_t waited = 0; // this iteration's waits for other runs' u, ns
    auto forBlocks = [&](auto&& f) {
        for (uint32_t k = 0; k < count; ++k)
            for (uint32_t b = runBlocks[items[k]]; b < runBlocks[items[k] + 1]; ++b) f(items[k], b);
    };
    auto publish = [&](uint32_t event) {
        for (uint32_t k = 0; k < count; ++k) t.progress[items[k]].events.store(event, std::memory_order_release);
    };
    auto waitForAll = [&](uint32_t event) {
        for (uint32_t run = 0; run < c.runs; ++run) waitForRun(t.progress[run], event);
    };
    // A block is inner when its products read only its own run's rows; the others wait for
    // the runs whose rows they read, after the inner blocks (by then those runs have mostly
    // written their u).
    auto inner = [&](uint32_t run, uint32_t b) {
        return t.reach[2 * b] >= t.blockStart(runBlocks[run]) && t.reach[2 * b + 1] < t.blockStart(runBlocks[run + 1]);
    };
    auto product = [&](BlockSums* sums, uint32_t event) {
        forBlocks([&](uint32_t run, uint32_t b) {
            if (inner(run, b))
                sums[b].wu = reductionProductRows(s, t.w, t.blockRow[b], t.blockStart(b), t.blockStart(b + 1));
        });
        forBlocks([&](uint32_t run, uint32_t b) {
            if (inner(run, b)) return;
            for (uint32_t other = 0; other < c.runs; ++other)
                if (other != run && t.blockStart(runBlocks[other]) <= t.reach[2 * b + 1] &&
                    t.blockStart(runBlocks[other + 1]) > t.reach[2 * b] &&
                    t.progress[other].events.load(std::memory_order_acquire) < event) {
                    const int64_t since = perfCounter();
                    waitForRun(t.progress[other], event);
                    waited += perfCounter() - since;
                }
            sums[b].wu = reductionProductRows(s, t.w, t.blockRow[b], t.blockStart(b), t.blockStart(b + 1));
        });
    };
    forBlocks([&](uint32_t, uint32_t b) {
        blockReach(t.blockRow[b], t.blockStart(b), t.blockStart(b + 1), &t.reach[2 * b]);
        reductionStartRows(s, t.blockRow[b], t.blockStart(b), t.blockStart(b + 1), t.sums[b]);
    });
    publish(1);
    product(t.sums, 1);
    publish(2);
    waitForAll(2);
    const ReducedSums started = reduceBlocks(t.sums, t.blocks);
    PcgStats local;
    local.numericFailures = startFailures(t.sums, t.blocks);
    local.sharedPhases = 1;
    double ratio = 0.0;
    if (started.rr != 0.0) {
        ReductionScalars scalars;
        scalars.start(started);
        for (int32_t k = 0;; ++k) {
            const uint32_t j = uint32_t(k) + 1;
            BlockSums* const sums = t.sums + (j & 1) * t.blocks;
            const int64_t began = perfCounter();
            waited = 0;
            forBlocks([&](uint32_t, uint32_t b) {
                reductionUpdateRows(s, t.w, t.blockStart(b), t.blockStart(b + 1), scalars.alpha, scalars.beta,
                                    scalars.first, sums[b]);
            });
            publish(2 * j + 1);
            product(sums, 2 * j + 1);
            const int64_t busy = perfCounter() - began - waited;
            for (uint32_t i = 0; i < count; ++i) t.progress[items[i]].busy[j & 1] = busy;
            publish(2 * j + 2);
            waitForAll(2 * j + 2);
            const ReducedSums reduced = reduceBlocks(sums, t.blocks);
            local.iterations = k + 1;
            if (stopsAfter(k, reduced.rr, scalars.bb, ratio)) break;
            scalars.next(reduced.ru, reduced.wu);
            // The busy times of this iteration stay until every thread has passed its end: a
            // thread writes the same parity again only after the next iteration's meeting.
            for (uint32_t run = 0; run < c.runs; ++run) busySinceMove[run] += t.progress[run].busy[j & 1];
            if (j % kRunSpeedIterations == 0 && followRunSpeeds(c.blockCost, c.runs, busySinceMove, runBlocks))
                std::fill(busySinceMove, busySinceMove + c.runs, int64_t(0));
        }
    }
    if (items[0] == 0) {
        c.stats = local;
        c.ratio = ratio;
        c.zeroRightHandSide = started.rr == 0.0;
    }
}

} // namespace

void computeReductionItems(ParData& slot, const uint32_t* items, uint32_t count) {
    runReduction(*slot.phase.reduction, items, count);
}

uint64_t oneReductionBytes(uint32_t rows, uint32_t oneReductionRows) {
    return rows > oneReductionRows ? 32ull * rows + kReductionTableBytes : 0;
}

double solvePCG(IslandSystem& s, PcgStats* stats, const CoarseSpace* coarse, uint32_t oneReductionRows) {
    if (usesOneReduction(s, coarse, oneReductionRows)) {
        ReductionTables t;
        if (layOutReductionTables(s, t)) return solveOneReduction(s, t, stats);
    }
    return runPcg(
        s, stats, coarse, [&s] { return startIteration(s); },
        [&s](DirectionStep step) { return apAllRows(s, s.b, step); },
        [&s](double alpha, double& rr, double& rz) { updateAllRows(s, alpha, rr, rz); });
}

void computeApItems(ParData& slot, uint32_t first, uint32_t last) {
    const PhaseData& ph = slot.phase;
    apRows(*ph.system, ph.chunkRows[first], first * kJobChunk, std::min(last * kJobChunk, ph.rowCount), ph.partialSums,
           DirectionStep{ph.scale, ph.firstDirection});
}

void computeStartItems(ParData& slot, uint32_t first, uint32_t last) {
    const PhaseData& ph = slot.phase;
    startIterationRows(*ph.system, ph.chunkRows[first], first * kJobChunk, std::min(last * kJobChunk, ph.rowCount));
}

void computeUpdateItems(ParData& slot, uint32_t first, uint32_t last) {
    const PhaseData& ph = slot.phase;
    updateRows(*ph.system, ph.scale, first * kJobChunk, std::min(last * kJobChunk, ph.rowCount), ph.chunkSums);
}

namespace {

// The tables a shared solve keeps after the last row, and the A·p cost of every chunk of 8 rows.
struct SharedTables {
    uint32_t n = 0;                  // rows
    uint32_t chunks = 0;             // chunks of kJobChunk rows
    SystemRow** chunkRows = nullptr; // the first row of every chunk
    double* partial = nullptr;       // every chunk's partial sum of p . q (first its A·p cost)
    double* chunkSums = nullptr;     // r . r and r . z of every chunk, in pairs
    uint64_t totalCost = 0;          // the chunks' costs summed
};

// Lays the tables out after the rows; false when the rows do not fit a job word or the block has
// no room for them. Until the first A·p each chunk's partial sum holds the chunk's A·p cost: the
// blocks its rows read, stored or transposed, plus one a row.
bool layOutSharedTables(IslandSystem& s, SharedTables& t) {
    t.n = uint32_t(s.rowCount);
    t.chunks = (t.n + kJobChunk - 1) / kJobChunk;
    const uint64_t bytes = 32 * uint64_t(t.chunks);
    const uintptr_t tableStart = (reinterpret_cast<uintptr_t>(s.rowEnd) + 7) & ~uintptr_t(7);
    if (t.n > kJobMaxItems || t.n == 0 || tableStart + bytes > reinterpret_cast<uintptr_t>(s.limit)) return false;
    t.chunkRows = reinterpret_cast<SystemRow**>(tableStart);
    t.partial = reinterpret_cast<double*>(tableStart + 8 * uint64_t(t.chunks));
    t.chunkSums = reinterpret_cast<double*>(tableStart + 16 * uint64_t(t.chunks));
    SystemRow* row = s.firstRow();
    t.totalCost = 0;
    for (uint32_t i = 0; i < t.n; ++i, row = row->next()) {
        if (i % kJobChunk == 0) {
            t.chunkRows[i / kJobChunk] = row;
            t.partial[i / kJobChunk] = 0.0;
        }
        const uint32_t cost = row->storedBlocks + row->transposedBlocks + 1;
        t.partial[i / kJobChunk] += cost;
        t.totalCost += cost;
    }
    return true;
}

// p . q of the last A·p: the chunks' partial sums added in chunk order.
double addPartialSums(const SharedTables& t) {
    double sigma = 0.0;
    for (uint32_t c = 0; c < t.chunks; ++c) sigma += t.partial[c];
    return sigma;
}

// The shared iteration when no other thread can take part (a dispatch of one thread): the passes
// of the phases in their order, the A·p passes alternating their direction and taking the rows
// in the claims the owner would take, but nothing posted, and each chunk's r . r and r . z added
// as the chunk is updated (as the serial solve does) instead of kept and added after the pass.
// The sums are formed in the same order, so the bits are those of the shared phases.
double solveAlone(IslandSystem& s, const SharedTables& t, PcgStats* stats, const CoarseSpace* coarse) {
    constexpr uint32_t claimRows = kJobChunk * kPartClaim;
    const uint32_t n = t.n;
    const uint32_t claims = (n + claimRows - 1) / claimRows;
    bool fromEnd = false; // so that the first A·p runs from the end, where the first pass ended
    return runPcg(
        s, stats, coarse, [&s] { return startIteration(s); },
        [&](DirectionStep step) {
            fromEnd = !fromEnd;
            for (uint32_t c = 0; c < claims; ++c) {
                const uint32_t first = (fromEnd ? claims - 1 - c : c) * claimRows;
                apRows(s, t.chunkRows[first / kJobChunk], first, std::min(first + claimRows, n), t.partial, step);
            }
            return addPartialSums(t);
        },
        [&s](double alpha, double& rr, double& rz) { updateAllRows(s, alpha, rr, rz); });
}

// The steps of one shared solve, each a phase posted on the owner's slot (or, for the row updates
// of a small system, run by the owner alone), with the sums the owner forms between them.
class SharedIteration {
public:
    SharedIteration(ParData& slot, JobScratch& scratch, IslandSystem& s, const SharedTables& t,
                    uint32_t ownerUpdateRows, uint32_t rowsPerThread)
        : slot_(slot), scratch_(scratch), s_(s), t_(t), ownerUpdates_(t.n <= ownerUpdateRows) {
        const int32_t threads = slot.work ? std::max<int32_t>(slot.work->threadCount, 1) : 1;
        const uint32_t joining = solveThreadsFor(t.n, threads, rowsPerThread);
        partRowsByCost(uint32_t(threads), joining);
        slot.solveThreads.store((scratch.thread << 16) | joining);
        PhaseData& ph = slot.phase;
        ph.system = &s;
        ph.chunkRows = t.chunkRows;
        ph.partialSums = t.partial;
        ph.chunkSums = t.chunkSums;
        ph.rowCount = t.n;
    }

    ~SharedIteration() { slot_.solveThreads.store(kAllSolveThreads); }

    int32_t phasesPosted() const { return phases_; }

    // The first pass; every row's share of the sums is added in row order.
    StartSums start() {
        post(JOB_CG_START, false);
        return addStartSums(s_, t_.n);
    }

    // The product pass (apRows); returns p . q. Consecutive passes walk the rows in opposite
    // directions: a system larger than a core's cache then finds the rows the previous pass read
    // last still cached.
    double apAndSigma(DirectionStep step) {
        fromEnd_ = !fromEnd_;
        slot_.phase.scale = step.beta;
        slot_.phase.firstDirection = step.first;
        post(JOB_AP_ROWS, fromEnd_);
        return addPartialSums(t_);
    }

    // x += alpha p, r -= alpha q, z := invDiag r; |r|^2 and r . z added by chunks (updateAllRows).
    void update(double alpha, double& rr, double& rz) {
        if (ownerUpdates_) {
            updateAllRows(s_, alpha, rr, rz);
            return;
        }
        slot_.phase.scale = alpha;
        post(JOB_CG_UPDATE, false);
        rr = 0.0;
        rz = 0.0;
        for (uint32_t c = 0; c < t_.chunks; ++c) {
            rr += t_.chunkSums[2 * c];
            rz += t_.chunkSums[2 * c + 1];
        }
    }

private:
    // One contiguous range of chunks per thread of the solve, of about equal A·p cost, and the
    // same ranges in every phase of the solve, so that each thread streams the same rows (a
    // system larger than one core's cache is spread over the threads' caches) and updates the
    // vector entries its A·p wrote. The threads of the solve are the owner and the `joining` - 1
    // threads after it in the dispatch; the i-th of their home parts in part order takes the
    // i-th range, and the other parts stay empty.
    void partRowsByCost(uint32_t threads, uint32_t joining) {
        bool home[kJobParts] = {};
        for (uint32_t i = 0; i < joining; ++i) home[(scratch_.thread + i) % threads % kJobParts] = true;
        uint32_t homes = 0;
        parts_ = 0;
        for (uint32_t p = 0; p < kJobParts; ++p)
            if (home[p]) {
                ++homes;
                parts_ = p + 1;
            }
        uint64_t cost = 0;
        uint32_t c = 0, range = 0;
        for (uint32_t p = 0; p < parts_; ++p) {
            partStarts_[p] = c;
            if (!home[p]) continue;
            ++range;
            while (c < t_.chunks && (range == homes || cost * homes < t_.totalCost * range))
                cost += uint64_t(t_.partial[c++]);
        }
        partStarts_[parts_] = t_.chunks;
    }

    // Only the first phase wakes sleeping threads: the threads of the solve watch the slot for
    // the later ones, and the others sleep through them. A thread of the solve that stopped
    // watching (its processor was taken for a while, say) is woken by every phase until it is
    // back (ParData::solveSleepers).
    void post(uint32_t kind, bool fromEnd) {
        const bool announce = phases_ == 0 || slot_.solveSleepers.load() != 0;
        runOwnerPartedPhase(slot_, kind, partStarts_, parts_, fromEnd, scratch_, nullptr, nullptr, announce);
        ++phases_;
    }

    ParData& slot_;
    JobScratch& scratch_;
    IslandSystem& s_;
    const SharedTables& t_;
    const bool ownerUpdates_; // the owner updates x, r and z itself
    uint32_t parts_ = 1;
    uint32_t partStarts_[kJobParts + 1] = {};
    bool fromEnd_ = false; // so that the first A·p runs from the end, where the first pass ended
    int32_t phases_ = 0;
};

// How long the owner of a shared one-reduction solve waits for the other threads of the solve to
// claim their runs before it takes them itself.
constexpr int kRunClaimMicroseconds = 100;

// Plans one run of blocks of about equal product cost per thread of a shared one-reduction solve
// of `s` (of `blocks` blocks), owned by thread `owner` of a dispatch of `threads`; false when the
// solve has fewer than two threads.
bool planReductionRuns(const IslandSystem& s, uint32_t blocks, uint32_t owner, int32_t threads, uint32_t rowsPerThread,
                       ReductionRuns& plan) {
    plan.system = nullptr;
    const uint32_t n = uint32_t(s.rowCount);
    plan.joining = std::min(solveThreadsFor(n, threads, rowsPerThread), blocks);
    if (threads <= 1 || plan.joining <= 1) return false;
    auto blockStart = [&](uint32_t b) { return uint32_t(uint64_t(n) * b / blocks); };
    // Every block's product cost: the blocks its rows read, stored or transposed, plus one a row.
    uint64_t blockCost[kReductionBlocks] = {};
    uint64_t totalCost = 0;
    const SystemRow* row = s.firstRow();
    for (uint32_t b = 0; b < blocks; ++b) {
        plan.blockRow[b] = row;
        for (uint32_t i = blockStart(b); i < blockStart(b + 1); ++i, row = row->next())
            blockCost[b] += row->storedBlocks + row->transposedBlocks + 1;
        totalCost += blockCost[b];
        plan.blockCost[b] = uint32_t(blockCost[b]);
    }
    // The runs go to the home parts of the owner and the joining - 1 threads after it, in part
    // order (as the two-pass form's rows do), each a run of blocks of about equal cost.
    bool home[kJobParts] = {};
    for (uint32_t i = 0; i < plan.joining; ++i) home[(owner + i) % uint32_t(threads) % kJobParts] = true;
    const uint32_t runs = std::count(home, home + kJobParts, true);
    plan.runs = runs;
    plan.parts = 0;
    for (uint32_t p = 0; p < kJobParts; ++p)
        if (home[p]) plan.parts = p + 1;
    uint32_t item = 0, b = 0;
    uint64_t cost = 0;
    plan.runBlocks[0] = 0;
    for (uint32_t p = 0; p < plan.parts; ++p) {
        plan.partStarts[p] = item;
        if (!home[p]) continue;
        ++item;
        // At least one block a run, and one left for each run after it; the last takes the rest.
        const uint32_t start = b;
        if (item == runs) b = blocks;
        while (b < blocks - (runs - item) && (b == start || cost * runs < totalCost * item)) cost += blockCost[b++];
        plan.runBlocks[item] = b;
    }
    plan.partStarts[plan.parts] = item;
    plan.system = &s;
    plan.owner = owner;
    plan.threads = threads;
    plan.rowsPerThread = rowsPerThread;
    return true;
}

// The shared one-reduction solve: one run of blocks of about equal product cost per thread of the
// solve, posted as one phase of job kind 2 that lasts the whole solve (runReduction).
double solveReductionShared(ParData& slot, JobScratch& scratch, IslandSystem& s, ReductionTables& t, PcgStats* stats,
                            uint32_t rowsPerThread, const ReductionRuns* given) {
    const int32_t threads = slot.work ? std::max<int32_t>(slot.work->threadCount, 1) : 1;
    ReductionRuns planned;
    const bool fits = given && given->system == &s && given->owner == scratch.thread && given->threads == threads &&
                      given->rowsPerThread == rowsPerThread;
    if (!fits && !planReductionRuns(s, t.blocks, scratch.thread, threads, rowsPerThread, planned))
        return solveOneReduction(s, t, stats);
    const ReductionRuns& plan = fits ? *given : planned;
    std::copy(plan.blockRow, plan.blockRow + t.blocks, t.blockRow);
    ReductionSolve c;
    c.system = &s;
    c.t = t;
    for (uint32_t r = 0; r < kJobParts; ++r) t.progress[r].events.store(0, std::memory_order_relaxed);
    std::copy(plan.runBlocks, plan.runBlocks + kJobParts + 1, c.runBlocks);
    std::copy(plan.blockCost, plan.blockCost + t.blocks, c.blockCost);
    c.runs = plan.runs;
    const uint32_t joining = plan.joining;
    const uint32_t parts = plan.parts;
    slot.solveThreads.store((scratch.thread << 16) | joining);
    slot.phase.reduction = &c;
    runOwnerRunsPhase(slot, JOB_CG_RUNS, plan.partStarts, parts, scratch, kRunClaimMicroseconds);
    slot.phase.reduction = nullptr;
    slot.solveThreads.store(kAllSolveThreads);
    if (c.zeroRightHandSide) zeroSolution(s);
    countSolve(s, c.stats, stats);
    return c.ratio;
}

} // namespace

bool followRunSpeeds(const uint32_t* blockCost, uint32_t runs, const int64_t* busy, uint32_t* runBlocks) {
    const uint32_t blocks = runBlocks[runs];
    double cost[kJobParts] = {}, speed[kJobParts] = {};
    double totalCost = 0.0, totalSpeed = 0.0, slowest = 0.0;
    for (uint32_t r = 0; r < runs; ++r) {
        if (busy[r] <= 0) return false;
        for (uint32_t b = runBlocks[r]; b < runBlocks[r + 1]; ++b) cost[r] += blockCost[b];
        speed[r] = cost[r] / double(busy[r]);
        totalCost += cost[r];
        totalSpeed += speed[r];
        slowest = std::max(slowest, double(busy[r]));
    }
    if (!(totalSpeed > 0.0)) return false;
    // Each boundary at the block edge nearest to its share of the cost, at least one block a run.
    uint32_t moved[kJobParts + 1];
    moved[0] = 0;
    moved[runs] = blocks;
    double before = 0.0, speedBefore = 0.0;
    uint32_t b = 0;
    for (uint32_t r = 0; r + 1 < runs; ++r) {
        speedBefore += speed[r];
        const double target = totalCost * speedBefore / totalSpeed;
        const uint32_t first = b;
        while (b < blocks - (runs - 1 - r) && (b == first || before + 0.5 * blockCost[b] < target))
            before += blockCost[b++];
        moved[r + 1] = b;
    }
    double predicted = 0.0;
    for (uint32_t r = 0; r < runs; ++r) {
        double runCost = 0.0;
        for (uint32_t k = moved[r]; k < moved[r + 1]; ++k) runCost += blockCost[k];
        predicted = std::max(predicted, runCost / speed[r]);
    }
    if (!(predicted < slowest * (1.0 - kRunSpeedMargin))) return false;
    std::copy(moved, moved + runs + 1, runBlocks);
    return true;
}

uint32_t sharedSolveRowSplit(const IslandSystem& s, uint32_t owner, int32_t threadCount, uint32_t* partRowStarts,
                             uint32_t rowsPerThread, uint32_t oneReductionRows, ReductionRuns* runs) {
    ReductionRuns local;
    ReductionRuns& plan = runs ? *runs : local;
    plan.system = nullptr;
    if (!usesOneReduction(s, nullptr, oneReductionRows)) return 0;
    const uint32_t n = uint32_t(s.rowCount);
    const uint32_t blocks = reductionBlocks(n);
    if (!planReductionRuns(s, blocks, owner, std::max<int32_t>(threadCount, 1), rowsPerThread, plan)) return 0;
    for (uint32_t p = 0; p <= plan.parts; ++p)
        partRowStarts[p] = uint32_t(uint64_t(n) * plan.runBlocks[plan.partStarts[p]] / blocks);
    return plan.parts;
}

double solvePCGShared(ParData& slot, JobScratch& scratch, IslandSystem& s, PcgStats* stats, uint32_t ownerUpdateRows,
                      uint32_t rowsPerThread, const CoarseSpace* coarse, uint32_t oneReductionRows,
                      const ReductionRuns* runs) {
    if (usesOneReduction(s, coarse, oneReductionRows)) {
        ReductionTables t;
        if (layOutReductionTables(s, t)) return solveReductionShared(slot, scratch, s, t, stats, rowsPerThread, runs);
    }
    SharedTables tables;
    if (!layOutSharedTables(s, tables)) return solvePCG(s, stats, coarse);
    if (slot.work && slot.work->threadCount <= 1) return solveAlone(s, tables, stats, coarse);
    SharedIteration shared(slot, scratch, s, tables, ownerUpdateRows, rowsPerThread);
    PcgStats local;
    const double ratio = runPcg(
        s, &local, coarse, [&] { return shared.start(); }, [&](DirectionStep step) { return shared.apAndSigma(step); },
        [&](double alpha, double& rr, double& rz) { shared.update(alpha, rr, rz); });
    local.sharedPhases = shared.phasesPosted();
    if (stats) *stats = local;
    return ratio;
}
