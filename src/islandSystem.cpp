/*
 * Builds and solves the linear system of one implicit time step, whose unknowns are node
 * velocities. initSystem divides one caller-supplied block into vectors and row space;
 * initIslandRows, or assignSystemOffsets followed by initContactIslandRows, then writes rows
 * holding the masses, with right-hand side and starting guess. Assembly adds stiffness, damping
 * and axis springs, by tetrahedron or by node, and conjugate gradients with a diagonal
 * preconditioner leave the new velocities in x. Nodes reach their rows through link, so assembly
 * must wait until it holds row pointers. The shared variants split the rows into chunks for
 * several threads.
 */
#include "islandSystem.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "CMaterial.h"
#include "CNode.h"
#include "CObject.h"
#include "CTet.h"
#include "ParData.h"
#include "parallelSolve.h"
#include "tetModel.h"

namespace {

constexpr uint32_t kNoRowNodes = kNodeFixed | kNodeFrozen;

struct M3 {
    double a[3][3];
};

Vec3 sub(const Vec3& a, const Vec3& b) { return Vec3(a.x - b.x, a.y - b.y, a.z - b.z); }
double dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

Vec3 times(const M3& m, const Vec3& v) {
    return Vec3(m.a[0][0] * v.x + m.a[0][1] * v.y + m.a[0][2] * v.z,
                m.a[1][0] * v.x + m.a[1][1] * v.y + m.a[1][2] * v.z,
                m.a[2][0] * v.x + m.a[2][1] * v.y + m.a[2][2] * v.z);
}

Vec3 timesRows(const Mat33& R, const Vec3& v) { return Vec3(dot(R.row[0], v), dot(R.row[1], v), dot(R.row[2], v)); }

Vec3 timesTransposed(const Mat33& R, const Vec3& v) {
    return Vec3(R.row[0].x * v.x + R.row[1].x * v.y + R.row[2].x * v.z,
                R.row[0].y * v.x + R.row[1].y * v.y + R.row[2].y * v.z,
                R.row[0].z * v.x + R.row[1].z * v.y + R.row[2].z * v.z);
}

double rowEntry(const Mat33& R, int r, int c) {
    const Vec3& row = R.row[r];
    return c == 0 ? row.x : c == 1 ? row.y : row.z;
}

double component(const Vec3& v, int c) { return c == 0 ? v.x : c == 1 ? v.y : v.z; }

// V (lambda g_i g_j^T + mu g_j g_i^T + mu (g_i . g_j) I): the stiffness coupling of corner i's
// force to corner j's displacement in the element frame.
M3 stiffnessBlock(const Vec3& gi, const Vec3& gj, double V, double mu, double lambda) {
    // With both gradients (1, 0, 0), V = 1, lambda = 2 and mu = 1, entry [0][0] is 2 + 1 + 1 = 4
    // and [1][1] is 1. Swapping gi and gj transposes the block, which keeps the whole matrix
    // symmetric, as conjugate gradients require.
    const double gigj = dot(gi, gj);
    M3 K;
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b) {
            double v = lambda * component(gi, a) * component(gj, b) + mu * component(gj, a) * component(gi, b);
            if (a == b) v += mu * gigj;
            K.a[a][b] = V * v;
        }
    return K;
}

// R K.
M3 rotateLeft(const Mat33& R, const M3& K) {
    M3 out;
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b)
            out.a[a][b] = rowEntry(R, a, 0) * K.a[0][b] + rowEntry(R, a, 1) * K.a[1][b] + rowEntry(R, a, 2) * K.a[2][b];
    return out;
}

// (R K) R^T.
M3 rotateRight(const M3& RK, const Mat33& R) {
    M3 out;
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b)
            out.a[a][b] =
                RK.a[a][0] * rowEntry(R, b, 0) + RK.a[a][1] * rowEntry(R, b, 1) + RK.a[a][2] * rowEntry(R, b, 2);
    return out;
}

void addScaled(SystemBlock& block, const M3& m, double s) {
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b) block.m[a][b] += s * m.a[a][b];
}

void subtractScaled(Vec3& into, const Vec3& v, double s) {
    into.x -= s * v.x;
    into.y -= s * v.y;
    into.z -= s * v.z;
}

// N^T e for a block stored as rows.
Vec3 transposedTimes(const Mat33& N, const Vec3& e) { return timesTransposed(N, e); }

// The position the fill linearises about: the current one plus a pending contact correction.
Vec3 fillPosition(const CStaticNode* node) {
    Vec3 p = node->position;
    // positionCorrection is a weighted sum, so the shift is its quotient by the weight: 0.6 with
    // weight 3 moves the node by 0.2. A set flag must imply a non-zero weight and a node that
    // really is a CNode.
    if (node->flags & kNodeCorrectionPending) {
        const auto* n = static_cast<const CNode*>(node);
        p.x += n->positionCorrection.x / n->correctionWeight;
        p.y += n->positionCorrection.y / n->correctionWeight;
        p.z += n->positionCorrection.z / n->correctionWeight;
    }
    return p;
}

bool isZero(const Vec3& v) { return v.x == 0.0 && v.y == 0.0 && v.z == 0.0; }

// Valid only once the rows are written: in the contact path link first carries a vector offset,
// which this cast would turn into a bogus pointer.
SystemRow* rowOf(const CStaticNode* node) { return static_cast<SystemRow*>(node->link); }

SystemBlock& blockAt(SystemRow* row, int32_t byteOffset) {
    return *reinterpret_cast<SystemBlock*>(reinterpret_cast<uint8_t*>(row) + byteOffset);
}

// Rows the vectors have room for, recovered from the distance between x and b, which initSystem
// sets to 32 bytes a row: 320 bytes mean 10 rows. rowCount cannot serve here, since it counts the
// rows written so far.
uint32_t vectorCapacity(const IslandSystem& s) {
    return uint32_t((reinterpret_cast<const uint8_t*>(s.b) - reinterpret_cast<const uint8_t*>(s.x)) / 32);
}

// Adds to corner i's row what tetrahedron `rec` contributes: the stiffness and damping blocks,
// the elastic force from the displacements delta (taken relative to any common origin, which
// cancels because every row of K sums to zero; skipFirst leaves out j = 0 where delta is zero),
// fixed-corner velocities and the plastic term.
void addCornerRow(IslandSystem& system, const IslandTetRecord& rec, int i, const Vec3 delta[4], bool skipFirst,
                  double h) {
    const auto* T = static_cast<const CTet*>(rec.tet);
    const auto& sd = *static_cast<const TetSolverData*>(T->solverData);
    const Mat33& R = T->rotation;
    const double V = T->restVolume;
    const double beta = T->material ? T->material->youngsDampRatio : 0.0;
    // Weight of the blocks that multiply velocity: h squared from the elastic force at the end of
    // the step, and h times beta from damping proportional to stiffness. For h = 0.01 and beta =
    // 0.02 it is 0.01 x 0.03 = 0.0003. Without a material beta is 0 and h squared remains.
    const double w = h * (beta + h);
    SystemRow* row = rowOf(T->nodes[i]);
    Vec3& b = vectorAt(system.b, row->ownOffset);
    for (int j = 0; j < 4; ++j) {
        const M3 RK = rotateLeft(R, stiffnessBlock(T->gradients[i], T->gradients[j], V, sd.mu, sd.lambda));
        // The force of the present displacement is known, so it enters the right-hand side as an
        // impulse. delta is already in the element frame, hence RK is enough; velocities are in
        // world axes and need the full R K R^T below.
        if (j != 0 || !skipFirst) subtractScaled(b, times(RK, delta[j]), h);
        // Offsets count from the start of the row, where its 8-byte header lies, so no block can
        // have offset 0 and the value is free to mean that corner j has no column. Such a corner's
        // velocity is not an unknown, and its product moves to the right-hand side; a corner at
        // rest contributes nothing.
        const int32_t offset = rec.blockOffset[i][j];
        if (offset != 0) {
            addScaled(blockAt(row, offset), rotateRight(RK, R), w);
        } else if (!isZero(T->nodes[j]->velocity)) {
            subtractScaled(b, times(rotateRight(RK, R), T->nodes[j]->velocity), w);
        }
    }
    // Plastic strain is the part of the deformation that should cause no stress. Its force is
    // added back against the elastic force subtracted above; it does not depend on the unknown
    // velocity, so only b changes.
    if (T->flags & kTetPlastic) {
        const Vec3 e = T->materialState().plasticStrain.diag;
        const Vec3 o = T->materialState().plasticStrain.off;
        const Vec3 n = transposedTimes(normalBlock(T->gradients[i], sd), e);
        const Vec3 s = transposedTimes(shearBlock(T->gradients[i], sd), o);
        const Vec3 f = timesRows(R, Vec3(n.x + s.x, n.y + s.y, n.z + s.z));
        b.x += h * V * f.x;
        b.y += h * V * f.y;
        b.z += h * V * f.z;
    }
}

// Writes one node's row at `row`: zero blocks over its pattern entries (columns base + entry),
// the mass on the diagonal, then one zero block per contact column.
SystemRow* writeRow(SystemRow* row, const CNode* node, const uint32_t* entry, uint32_t entries, uint32_t base,
                    uint32_t ownOffset, const uint32_t* contactColumns, uint32_t contactCount) {
    row->ownOffset = ownOffset;
    // An 8-byte header and 104 bytes a block: 15 pattern entries and 2 contacts give 8 + 104 x 17
    // = 1776 bytes. next() relies on this size to reach the following row.
    row->rowBytes = 8 + 104 * (entries + contactCount);
    SystemBlock* block = row->blocks();
    std::memset(static_cast<void*>(block), 0, size_t(104) * (entries + contactCount));
    // Pattern entries are byte offsets within their own island, and base moves them to where that
    // island starts in the vectors: after 10 earlier rows base is 320, so entry 64 becomes column
    // 384. The pattern must name the node's own column first, because the solver and
    // addAxisSprings take block 0 as the diagonal.
    for (uint32_t e = 0; e < entries; ++e) {
        block[e].column = base + entry[e];
        if (block[e].column == ownOffset) block[e].m[0][0] = block[e].m[1][1] = block[e].m[2][2] = node->mass;
    }
    // Contact blocks come last so that the block offsets stored in the tetrahedron records hold
    // with or without contacts.
    for (uint32_t c = 0; c < contactCount; ++c) block[entries + c].column = contactColumns[c];
    return row->next();
}

void initVectors(IslandSystem& system, const CNode* node, uint32_t ownOffset, const StepInputs& step) {
    const double m = node->mass;
    const Vec3& v = node->velocity;
    const Vec3& f = node->force;
    const Vec3& g = step.gravity;
    const double h = step.h;
    // Momentum plus the impulse of gravity and applied force. For m = 2, v = 3, g = -10, f = 0 and
    // h = 0.01 a component is 6 + 0.01 x (-20) = 5.8.
    vectorAt(system.b, ownOffset) =
        Vec3(m * v.x + h * (m * g.x + f.x), m * v.y + h * (m * g.y + f.y), m * v.z + h * (m * g.z + f.z));
    // The present velocity is the starting guess, usually close to the answer when the step is
    // short.
    vectorAt(system.x, ownOffset) = Vec3(v.x, v.y, v.z);
}

// Bytes of the rows of one island, with its nodes' contact-neighbour blocks when asked.
uint64_t rowBytesOf(const IslandRowsView& island, bool withContacts) {
    uint64_t bytes = 0;
    const uint32_t* entry = island.pattern;
    for (uint32_t i = 0; i < island.numNodes; ++i) {
        // Each pattern record begins with its own size in bytes, that word included: 64 means (64
        // - 4) / 4 = 15 entries, and the next record starts 16 words on.
        const uint32_t entries = (entry[0] - 4) / 4;
        const uint32_t contacts =
            withContacts ? static_cast<const CNode*>(island.nodes[i])->contactNeighbours.count : 0;
        bytes += 8 + 104 * uint64_t(entries + contacts);
        entry += 1 + entries;
    }
    return bytes;
}

// sum over the blocks of a row of block x v[column], in block order.
Vec3 rowTimes(const SystemRow* row, const Vec3* v) {
    double x = 0.0, y = 0.0, z = 0.0;
    const SystemBlock* block = row->blocks();
    const uint32_t n = row->blockCount();
    for (uint32_t k = 0; k < n; ++k) {
        const SystemBlock& B = block[k];
        // Columns are byte offsets, so they are added to the vector's address as bytes and not as
        // Vec3 indices.
        const Vec3& c = *reinterpret_cast<const Vec3*>(reinterpret_cast<const uint8_t*>(v) + B.column);
        x += B.m[0][0] * c.x + B.m[0][1] * c.y + B.m[0][2] * c.z;
        y += B.m[1][0] * c.x + B.m[1][1] * c.y + B.m[1][2] * c.z;
        z += B.m[2][0] * c.x + B.m[2][1] * c.y + B.m[2][2] * c.z;
    }
    return Vec3(x, y, z);
}

double inverseDiagonal(double d, int32_t& failures) {
    // The negated comparison also catches NaN, which would pass a plain d <= 0 test. A bad entry
    // is counted and replaced by 1, which leaves that component unscaled and lets the iteration go
    // on.
    if (!(d > 0.0) || !std::isfinite(d)) {
        ++failures;
        return 1.0;
    }
    return 1.0 / d;
}

// First pass of both solvers: inverse diagonal, r := b - A x, p := z, rho and |b|^2.
void startIteration(IslandSystem& s, double& rho, double& bb, int32_t& failures) {
    rho = 0.0;
    bb = 0.0;
    const SystemRow* row = s.firstRow();
    for (int32_t i = 0; i < s.rowCount; ++i, row = row->next()) {
        const uint32_t o = row->ownOffset;
        const SystemBlock& D = row->blocks()[0];
        Vec3& inv = vectorAt(s.invDiag, o);
        inv = Vec3(inverseDiagonal(D.m[0][0], failures), inverseDiagonal(D.m[1][1], failures),
                   inverseDiagonal(D.m[2][2], failures));
        // x holds a real guess and not zero, so the first residual needs this full product; taking
        // r = b would solve for the wrong vector.
        const Vec3 ax = rowTimes(row, s.x);
        const Vec3& b = vectorAt(s.b, o);
        Vec3& r = vectorAt(s.r, o);
        r = Vec3(b.x - ax.x, b.y - ax.y, b.z - ax.z);
        Vec3& p = vectorAt(s.p, o);
        p = Vec3(inv.x * r.x, inv.y * r.y, inv.z * r.z);
        rho += dot(r, p);
        bb += dot(b, b);
    }
}

// Rows [start, end) of q := A p; returns the chunk's sum of p_i . q_i.
double apRows(IslandSystem& s, SystemRow* const* rows, uint32_t start, uint32_t end) {
    // Reads p and writes q only for its own rows, so disjoint ranges can run at the same time.
    double sum = 0.0;
    for (uint32_t i = start; i < end; ++i) {
        const SystemRow* row = rows[i];
        const Vec3 q = rowTimes(row, s.p);
        vectorAt(s.q, row->ownOffset) = q;
        sum += dot(vectorAt(s.p, row->ownOffset), q);
    }
    return sum;
}

// The serial form of the same: walks the rows in memory order, summing by chunks of 8.
double apAllRows(IslandSystem& s) {
    double sigma = 0.0, chunk = 0.0;
    const SystemRow* row = s.firstRow();
    for (int32_t i = 0; i < s.rowCount; ++i, row = row->next()) {
        const Vec3 q = rowTimes(row, s.p);
        vectorAt(s.q, row->ownOffset) = q;
        chunk += dot(vectorAt(s.p, row->ownOffset), q);
        // Floating-point sums depend on their grouping. Closing a partial sum at each chunk
        // boundary gives the same grouping as the shared form: 20 rows are summed as 0 to 7, 8 to
        // 15 and 16 to 19, and then the three sums are added in order.
        if ((i + 1) % kJobChunk == 0 || i + 1 == s.rowCount) {
            sigma += chunk;
            chunk = 0.0;
        }
    }
    return sigma;
}

constexpr double kGuard = 1e-30;
// Keeps the divisions for alpha and beta away from zero. Any value smaller in magnitude than the
// guard, negative ones included, becomes +1e-30.
double guarded(double v) { return std::fabs(v) >= kGuard ? v : kGuard; }

// Everything after q := A p of one iteration. Returns true when the iteration stops.
bool finishIteration(IslandSystem& s, int32_t k, double sigma, double& rho, double bb, double& ratio) {
    const double alpha = rho / guarded(sigma);
    double rr = 0.0, rhoNew = 0.0;
    const SystemRow* row = s.firstRow();
    for (int32_t i = 0; i < s.rowCount; ++i, row = row->next()) {
        const uint32_t o = row->ownOffset;
        Vec3& x = vectorAt(s.x, o);
        const Vec3& p = vectorAt(s.p, o);
        Vec3& r = vectorAt(s.r, o);
        Vec3& q = vectorAt(s.q, o);
        const Vec3& inv = vectorAt(s.invDiag, o);
        x.x += alpha * p.x;
        x.y += alpha * p.y;
        x.z += alpha * p.z;
        r.x -= alpha * q.x;
        r.y -= alpha * q.y;
        r.z -= alpha * q.z;
        // A p is spent once r is updated, so q is reused for the preconditioned residual z, which
        // the second loop reads under that name. The next product overwrites it.
        q = Vec3(inv.x * r.x, inv.y * r.y, inv.z * r.z);
        rr += dot(r, r);
        rhoNew += dot(r, q);
    }
    // Squared norms are compared, so 1e-12 means a relative residual below 1e-6. k counts from 0:
    // at least 5 iterations run before convergence is accepted, and the cap ends the loop after
    // 1001. A NaN or infinite residual stops at once, and the returned ratio is then not finite
    // either.
    const bool stop = (k >= 4 && rr < 1e-12 * bb) || k >= 1000 || !std::isfinite(rr);
    if (stop) {
        ratio = std::sqrt(rr / bb);
        return true;
    }
    // The new direction is z plus beta times the old one. rho still holds the previous value here
    // and must be replaced only after this division.
    const double beta = rhoNew / guarded(rho);
    row = s.firstRow();
    for (int32_t i = 0; i < s.rowCount; ++i, row = row->next()) {
        const uint32_t o = row->ownOffset;
        Vec3& p = vectorAt(s.p, o);
        const Vec3& z = vectorAt(s.q, o);
        p.x = z.x + beta * p.x;
        p.y = z.y + beta * p.y;
        p.z = z.z + beta * p.z;
    }
    rho = rhoNew;
    return false;
}

// A zero right-hand side has the exact solution zero; the relative test could never pass.
void zeroSolution(IslandSystem& s) {
    const SystemRow* row = s.firstRow();
    for (int32_t i = 0; i < s.rowCount; ++i, row = row->next()) {
        vectorAt(s.x, row->ownOffset) = Vec3(0, 0, 0);
        vectorAt(s.r, row->ownOffset) = Vec3(0, 0, 0);
    }
}

std::atomic<uint64_t> g_solves{0};
std::atomic<uint64_t> g_iterations{0};

// The iteration around q := A p, which `apAndSigma` performs (serially or shared) returning
// the sum p . q.
template <class ApAndSigma>
double runPcg(IslandSystem& s, PcgStats* stats, ApAndSigma apAndSigma) {
    PcgStats local;
    double rho, bb;
    startIteration(s, rho, bb, local.numericFailures);
    double ratio = 0.0;
    // Handled before the loop because the stopping ratio divides by bb.
    if (bb == 0.0) {
        zeroSolution(s);
    } else {
        for (int32_t k = 0;; ++k) {
            const double sigma = apAndSigma();
            local.iterations = k + 1;
            if (finishIteration(s, k, sigma, rho, bb, ratio)) break;
        }
    }
    // Relaxed order suffices: the counters guard no other data, and solves on different threads
    // only need their additions not to be lost. A reader may see the two totals at slightly
    // different moments.
    g_solves.fetch_add(1, std::memory_order_relaxed);
    g_iterations.fetch_add(uint64_t(local.iterations), std::memory_order_relaxed);
    if (stats) *stats = local;
    return ratio;
}

} // namespace

SolveTotals solveTotals() {
    return SolveTotals{g_solves.load(std::memory_order_relaxed), g_iterations.load(std::memory_order_relaxed)};
}

// Of the 216 bytes a node, 192 are its share of the six vectors and 8 its row header; the other 16
// cover the row pointer and partial sums that solvePCGShared places behind the rows. entryCount
// must include contact blocks, which take 104 bytes like the rest.
uint64_t systemSize(uint32_t entryCount, uint32_t numNodes) { return 104ull * entryCount + 216ull * numNodes + 80; }

IslandSystem* initSystem(void* block, int32_t rowCount, uint32_t size) {
    if (!block || rowCount < 0) return nullptr;
    // Six vectors of 32 bytes a row: 10 rows take 1920 bytes, and the first row follows directly.
    // A block that ends exactly there is accepted but has no space for rows.
    const uint64_t vectorsEnd = kSystemVectorsOffset + 192 * uint64_t(rowCount);
    if (size < vectorsEnd) return nullptr;
    auto* base = static_cast<uint8_t*>(block);
    auto* s = static_cast<IslandSystem*>(block);
    const uint64_t vectorBytes = 32 * uint64_t(rowCount);
    Vec3* v[6];
    for (int k = 0; k < 6; ++k) v[k] = reinterpret_cast<Vec3*>(base + kSystemVectorsOffset + k * vectorBytes);
    s->x = v[0];
    s->b = v[1];
    s->r = v[2];
    s->p = v[3];
    s->q = v[4];
    s->invDiag = v[5];
    s->firstRowOffset = uint32_t(vectorsEnd);
    s->rowEnd = base + vectorsEnd;
    s->limit = base + size;
    // rowCount restarts at 0 and grows as islands are written, while the argument only fixed the
    // capacity. The vectors are not cleared; initVectors fills x and b, and the solver writes the
    // others before reading them.
    s->rowCount = 0;
    return s;
}

SystemRow* initIslandRows(const IslandRowsView& island, IslandSystem& system, const StepInputs& step) {
    const uint32_t base = uint32_t(system.rowCount) * 32;
    // Both limits are tested before anything is written, so a null return leaves the system and
    // the nodes' links as they were.
    if (system.rowCount + uint64_t(island.numNodes) > vectorCapacity(system) ||
        rowBytesOf(island, false) > uint64_t(system.limit - system.rowEnd))
        return nullptr;
    auto* first = reinterpret_cast<SystemRow*>(system.rowEnd);
    SystemRow* row = first;
    const uint32_t* entry = island.pattern;
    for (uint32_t i = 0; i < island.numNodes; ++i) {
        auto* node = static_cast<CNode*>(island.nodes[i]);
        const uint32_t entries = (entry[0] - 4) / 4;
        const uint32_t own = base + 32 * i;
        node->link = row;
        initVectors(system, node, own, step);
        row = writeRow(row, node, entry + 1, entries, base, own, nullptr, 0);
        entry += 1 + entries;
    }
    system.rowCount += int32_t(island.numNodes);
    system.rowEnd = reinterpret_cast<uint8_t*>(row);
    return first;
}

// Chaining the returned offset through the members numbers them consecutively: 3 nodes from 0 get
// 0, 32 and 64, and the next member starts at 96. The start and the member order must match those
// of initContactIslandRows, which computes each row's own offset independently and takes only
// partner columns from link.
uint32_t assignSystemOffsets(const IslandRowsView& island, uint32_t runningOffset) {
    for (uint32_t i = 0; i < island.numNodes; ++i, runningOffset += 32)
        island.nodes[i]->link = reinterpret_cast<void*>(uintptr_t(runningOffset));
    return runningOffset;
}

bool initContactIslandRows(const IslandRowsView* members, uint32_t memberCount, IslandSystem& system,
                           const StepInputs& step, SystemRow** firstRows) {
    uint64_t nodes = 0, bytes = 0;
    for (uint32_t m = 0; m < memberCount; ++m) {
        nodes += members[m].numNodes;
        bytes += rowBytesOf(members[m], true);
    }
    if (system.rowCount + nodes > vectorCapacity(system) || bytes > uint64_t(system.limit - system.rowEnd))
        return false;
    // Every link still holds its node's vector offset while the rows are written, since a
    // contact column may name a node of a later member; the links become row pointers after.
    SystemRow* row = reinterpret_cast<SystemRow*>(system.rowEnd);
    InlineArray<uint32_t, 1024> columns;
    for (uint32_t m = 0; m < memberCount; ++m) {
        const IslandRowsView& island = members[m];
        const uint32_t base = uint32_t(system.rowCount) * 32;
        if (firstRows) firstRows[m] = row;
        const uint32_t* entry = island.pattern;
        for (uint32_t i = 0; i < island.numNodes; ++i) {
            const auto* node = static_cast<CNode*>(island.nodes[i]);
            const uint32_t entries = (entry[0] - 4) / 4;
            const uint32_t own = base + 32 * i;
            // Each partner must belong to one of the members, or its link would not hold an offset
            // into these vectors. The offset becomes the column as it stands, without base, since
            // it already counts from the start of the whole system.
            columns.clear();
            for (Node* partner : node->contactNeighbours)
                if (!columns.pushBack(uint32_t(uintptr_t(static_cast<CNode*>(partner)->link)))) return false;
            initVectors(system, node, own, step);
            row = writeRow(row, node, entry + 1, entries, base, own, columns.begin(), columns.size());
            entry += 1 + entries;
        }
        system.rowCount += int32_t(island.numNodes);
    }
    // Rows vary in length, so the second pass finds them by walking in the order in which they
    // were written. It starts from the old rowEnd, which is why that field is moved only
    // afterwards.
    SystemRow* r = reinterpret_cast<SystemRow*>(system.rowEnd);
    for (uint32_t m = 0; m < memberCount; ++m)
        for (uint32_t i = 0; i < members[m].numNodes; ++i, r = r->next()) members[m].nodes[i]->link = r;
    system.rowEnd = reinterpret_cast<uint8_t*>(row);
    return true;
}

void assembleTets(const IslandRowsView& island, IslandSystem& system, double h) {
    for (const IslandTetRecord* rec = island.tetRecords; rec != island.tetRecordsEnd; ++rec) {
        // A tetrahedron and its solver block are far apart in memory and from the previous
        // ones: waiting for them dominated the assembly. The tetrahedron four records ahead, and
        // the Lame parameters and corner positions of the one two ahead, are fetched early.
        if (island.tetRecordsEnd - rec > 4) {
            const auto* ahead = static_cast<const CTet*>(rec[4].tet);
            __builtin_prefetch(&ahead->rotation);
            __builtin_prefetch(&ahead->solverData);
        }
        if (island.tetRecordsEnd - rec > 2) {
            const auto* ahead = static_cast<const CTet*>(rec[2].tet);
            if (const void* data = ahead->solverData) __builtin_prefetch(&static_cast<const TetSolverData*>(data)->mu);
            for (const CStaticNode* n : ahead->nodes) __builtin_prefetch(&n->position);
        }
        const auto* T = static_cast<const CTet*>(rec->tet);
        const Mat33& R = T->rotation;
        // Rotating positions back before subtracting the rest positions removes rigid motion: for
        // p = R rest + t all four u equal R^T t, the deltas vanish and no elastic force results.
        Vec3 u[4];
        for (int j = 0; j < 4; ++j)
            u[j] = sub(timesTransposed(R, fillPosition(T->nodes[j])), T->nodes[j]->restPosition);
        Vec3 delta[4];
        for (int j = 0; j < 4; ++j) delta[j] = sub(u[j], u[0]);
        // A zero diagonal offset marks a corner without a row. It is skipped here, but its motion
        // still reaches the other corners through delta and its velocity.
        for (int i = 0; i < 4; ++i)
            if (rec->blockOffset[i][i] != 0) addCornerRow(system, *rec, i, delta, true, h);
    }
}

void assembleNodeRow(IslandSystem& system, const IslandRowsView& island, CNode* node, double h) {
    // Visits the tetrahedra around one node and writes only that node's row and its entry of b.
    // Neighbours are just read, so different nodes can be assembled at the same time without
    // locks, at the price of visiting a tetrahedron once for each corner that has a row.
    for (CStaticTet* st : node->tets) {
        const auto* T = static_cast<const CTet*>(st);
        if (T->island != island.island || !T->solverData) continue;
        const IslandTetRecord& rec =
            island.tetRecords[static_cast<const TetSolverData*>(T->solverData)->tetRecordIndex];
        const Mat33& R = T->rotation;
        // The origin uses corner 0's plain position while the deltas use the corrected ones. A
        // pending correction on corner 0 therefore leaves delta[0] non-zero, and the call below
        // must not skip j = 0.
        const Vec3 origin = sub(timesTransposed(R, T->nodes[0]->position), T->nodes[0]->restPosition);
        Vec3 delta[4];
        for (int j = 0; j < 4; ++j)
            delta[j] = sub(sub(timesTransposed(R, fillPosition(T->nodes[j])), T->nodes[j]->restPosition), origin);
        for (int k = 0; k < 4; ++k)
            if (T->nodes[k] == node && rec.blockOffset[k][k] != 0) addCornerRow(system, rec, k, delta, false, h);
    }
}

uint32_t assembleNodeRows(ParData& slot, uint64_t claimedWord, uint32_t& processed, JobScratch&) {
    const PhaseData& ph = slot.phase;
    const uint32_t start = jobword::next(claimedWord);
    const uint32_t end = std::min(start + kJobChunk, jobword::count(claimedWord));
    uint32_t member = 0, first = 0;
    // Row numbers run through all members in turn, and the inner loop finds the member that holds
    // row i, passing over empty ones. With members of 5 and 10 nodes, row 8 is node 3 of the
    // second.
    for (uint32_t i = start; i < end; ++i) {
        while (i - first >= ph.rowViews[member].numNodes) first += ph.rowViews[member++].numNodes;
        const IslandRowsView& view = ph.rowViews[member];
        assembleNodeRow(*ph.system, view, static_cast<CNode*>(view.nodes[i - first]), ph.h);
    }
    // A claim at or past the count has end <= start; without the test the unsigned difference
    // could wrap.
    if (start < end) processed += end - start;
    return end;
}

void assembleShared(ParData& slot, JobScratch& scratch, IslandSystem& system, const IslandRowsView* members,
                    const bool* axisSprings, uint32_t memberCount, double h, void (*ownerWork)(void*),
                    void* ownerContext) {
    uint64_t rows = 0;
    for (uint32_t m = 0; m < memberCount; ++m) rows += members[m].numNodes;
    // More rows than a job can number are assembled on this thread alone, with the owner's work
    // done first.
    if (rows > kJobMaxItems) {
        if (ownerWork) ownerWork(ownerContext);
        for (uint32_t m = 0; m < memberCount; ++m) {
            const IslandRowsView& view = members[m];
            for (uint32_t i = 0; i < view.numNodes; ++i)
                assembleNodeRow(system, view, static_cast<CNode*>(view.nodes[i]), h);
        }
    } else {
        slot.phase.system = &system;
        slot.phase.rowViews = members;
        slot.phase.viewCount = memberCount;
        slot.phase.h = h;
        runOwnerPhase(slot, JOB_NODE_ROWS, uint32_t(rows), scratch, ownerWork, ownerContext);
    }
    // Springs are added after the node rows, on the calling thread, because they change diagonal
    // blocks and right-hand sides that the row jobs also write.
    for (uint32_t m = 0; m < memberCount; ++m)
        if (axisSprings && axisSprings[m]) addAxisSprings(members[m], system, h);
}

void addAxisSprings(const IslandRowsView& island, IslandSystem& system, double h) {
    for (uint32_t i = 0; i < island.numNodes; ++i) {
        auto* node = static_cast<CNode*>(island.nodes[i]);
        if (!(node->flags & kNodeAxisConstraint)) continue;
        // The flag is used up here, so a second call adds nothing unless it is set again.
        node->flags &= ~kNodeAxisConstraint;
        SystemRow* row = rowOf(node);
        SystemBlock& D = row->blocks()[0];
        Vec3& b = vectorAt(system.b, row->ownOffset);
        node->object->axisConstraints.forEach(node->id, [&](const AxisConstraint& c) {
            const Vec3& d = c.direction;
            const double k = c.stiffness;
            // The spring resists motion along d only, implicitly in velocity. With k = 1000,
            // damping 5 and h = 0.01 the weight is (10 + 5) x 0.01 = 0.15, and a target of 0.02
            // gives a pull of 0.02 x 1000 x 0.01 = 0.2.
            const double weight = (k * h + c.damping) * h;
            const double dd[3] = {d.x, d.y, d.z};
            for (int a = 0; a < 3; ++a)
                for (int e = 0; e < 3; ++e) D.m[a][e] += weight * dd[a] * dd[e];
            const double pull = c.target * k * h;
            b.x += pull * d.x;
            b.y += pull * d.y;
            b.z += pull * d.z;
        });
    }
}

double solvePCG(IslandSystem& s, PcgStats* stats) {
    return runPcg(s, stats, [&s] { return apAllRows(s); });
}

uint32_t computeRowsAp(ParData& slot, uint64_t claimedWord, uint32_t& processed, JobScratch&) {
    const PhaseData& ph = slot.phase;
    const uint32_t start = jobword::next(claimedWord);
    const uint32_t end = std::min(start + kJobChunk, jobword::count(claimedWord));
    if (start < end) {
        // Claims start at multiples of kJobChunk, so each chunk has a slot of its own: rows 16 to
        // 19 store into slot 2. The total is formed later in slot order, whichever thread finished
        // first.
        ph.partialSums[start / kJobChunk] = apRows(*ph.system, ph.rowTable, start, end);
        processed += end - start;
    }
    return end;
}

double solvePCGShared(ParData& slot, JobScratch& scratch, IslandSystem& s, PcgStats* stats) {
    const uint32_t n = uint32_t(s.rowCount);
    const uint32_t chunks = (n + kJobChunk - 1) / kJobChunk;
    const uint64_t tables = 8 * uint64_t(n) + 8 * uint64_t(chunks);
    // The tables borrow the free space behind the last row, aligned to 8 bytes. For 20 rows they
    // take 160 bytes of pointers and 24 of sums. rowEnd does not move, so rows added later would
    // overwrite them.
    const uintptr_t tableStart = (reinterpret_cast<uintptr_t>(s.rowEnd) + 7) & ~uintptr_t(7);
    // Too many rows, none, or no space for the tables falls back to the serial solver, which sums
    // in the same grouping.
    if (n > kJobMaxItems || n == 0 || tableStart + tables > reinterpret_cast<uintptr_t>(s.limit))
        return solvePCG(s, stats);
    auto** rows = reinterpret_cast<SystemRow**>(tableStart);
    auto* partial = reinterpret_cast<double*>(tableStart + 8 * uint64_t(n));
    // Rows have different lengths, so a job could reach row i only by walking from the first; the
    // table gives it direct access.
    SystemRow* row = s.firstRow();
    for (uint32_t i = 0; i < n; ++i, row = row->next()) rows[i] = row;

    slot.phase.system = &s;
    slot.phase.rowTable = rows;
    slot.phase.partialSums = partial;
    slot.phase.rowCount = n;
    // The jobs share only the product A p. The vector updates of each iteration run on the calling
    // thread between phases, when p can change without disturbing a reader.
    return runPcg(s, stats, [&] {
        runOwnerPhase(slot, JOB_AP_ROWS, n, scratch);
        double sigma = 0.0;
        for (uint32_t c = 0; c < chunks; ++c) sigma += partial[c];
        return sigma;
    });
}
