// The coarse correction of a contact island's conjugate gradients: the rigid motions of each
// member island (three translations and three rotations about its centre) as a second level of
// the preconditioner, M^-1 r = D^-1 r + Phi E^-1 Phi^T r with E = Phi^T A Phi.
//
// Why: a contact island couples bodies through contact blocks far stiffer against their relative
// rigid motion than their masses alone, and the diagonal preconditioner cannot see those motions:
// a stack of bodies needs iterations that grow with how far the coupling spreads. The coarse
// level solves for every member's rigid motion at once. Pile scenes (3 x 3 columns of cubes on a
// slab, and the same with a shot's fragments merged into one contact island of ~60 members) need
// about half the iterations; M^-1 stays symmetric positive definite, so CG stays CG.
//
// Ownership: the space lives in a temp block of coarseSpaceBytes that the contact island takes
// before it links its contacts (CContactIsland::coarseBlock), or, when it has none, in the bytes
// after the system's own (IslandSystem::limit) in the system's block; nothing here allocates.
// Threads: set up and applied by the one thread that owns the solve, between the passes of the
// iteration (the shared solve's helpers are waiting then), always in the same order, so the bits
// do not depend on which threads took part in the passes.
#pragma once

#include <cstdint>

#include "solve/islandSystem.h"

// The factored coarse system of one solve and the scratch its application needs.
struct CoarseSpace {
    uint32_t memberCount = 0;
    uint32_t unknowns = 0;               // 6 x memberCount
    const uint32_t* firstRows = nullptr; // memberCount + 1 row indices: member a has [first[a], first[a+1])
    const uint32_t* slots = nullptr;     // per member: its place in E's order (unknowns 6 slot .. 6 slot + 5)
    const Vec3* arms = nullptr;          // per row: the node's position minus its member's centre, length units
    const double* factor = nullptr;      // E = L L^T, L lower, its rows' envelopes one after the other
    const uint32_t* rowStarts = nullptr; // per unknown: the first column of its row of L that may be nonzero
    const uint64_t* rowBases = nullptr;  // per unknown: row r's entry c at factor[rowBases[r] + c], c >= rowStarts[r]
    double* restricted = nullptr;        // Phi^T r, then E^-1 Phi^T r (unknowns entries)
};

// A shot pile's merged contact island takes about twice an intact pile's iterations: its cracked
// bodies' flap modes and its small fragments pressed by contacts spread the spectrum at both ends.
// Larger coarse spaces and small exact blocks barely cut the iterations. Stronger first levels
// (exact member blocks, symmetric Gauss-Seidel in Eisenstat's form) cut them by up to two thirds
// but cost more wall time at 1 thread than they saved, and the Gauss-Seidel sweeps made a stack's
// rest depend on its rows' order; the figures are in docs/solver.md.

// Contact islands of at least this many members get the coarse level. One member (a body on the
// static scene) gains too, but least: about what the coarse work costs there (docs/solver.md).
constexpr uint32_t kCoarseMinMembers = 2;
// And at most this many: the dense factorisation grows as the cube of the members (at 128
// members 768 unknowns, 2.4 MB of factor, ~75 M multiply-adds a solve).
constexpr uint32_t kCoarseMaxMembers = 128;

// Whether a contact island of `memberCount` members gets the coarse level.
inline bool usesCoarseSpace(uint32_t memberCount) {
    return memberCount >= kCoarseMinMembers && memberCount <= kCoarseMaxMembers;
}

// Which members couple (a stored block joins a row of one to a column of the other): bit b of
// row a, in words of 64 bits.
constexpr uint32_t kCoarseCouplingWords = (kCoarseMaxMembers + 63) / 64;
using CoarseCouplings = uint64_t[kCoarseMaxMembers][kCoarseCouplingWords];
// Marks members a and b as coupled, both ways.
inline void coupleMembers(CoarseCouplings& coupled, uint32_t a, uint32_t b) {
    coupled[a][b / 64] |= uint64_t(1) << (b % 64);
    coupled[b][a / 64] |= uint64_t(1) << (a % 64);
}

// The order of the members in E, written to slots (member a's place slots[a]); returns the entries
// of the factor's envelope in that order. The factor fills in only from each member's first
// coupled member on, so the order sets the work of the factorisation and of every application.
// The members' own order (the rows') puts a struck pile's broken cube, which touches most of its
// fragments, early, and its fragments late, so the envelope comes close to the packed triangle.
// Reverse Cuthill-McKee (from the least coupled member, each member's neighbours by fewest
// couplings; ties by index) keeps each member near those it touches: on a struck pile's island
// under half the entries (docs/solver.md). The members' own order is kept unless the other stores
// strictly fewer entries, so the envelope never outgrows the one CContactIsland::coarseFactorBound
// sized the storage for.
// `firstCoupled`, when given, receives each place's first coupled place in the order chosen.
uint64_t coarseMemberSlots(const CoarseCouplings& coupled, uint32_t memberCount, uint32_t* slots,
                           uint32_t* firstCoupled = nullptr);

// Bytes the space needs after the system's own (alignment included) for `memberCount` members and `rows` rows.
uint64_t coarseSpaceBytes(uint32_t memberCount, uint32_t rows);
// The same for a factor of factorEntries entries (coarseFactorEntries): the room its envelope takes.
uint64_t coarseSpaceBytes(uint32_t memberCount, uint32_t rows, uint64_t factorEntries);
// Entries of the factor's envelope when member a couples to no member before firstCoupled[a]
// (<= a): its rows hold their entries from that member's first column on.
uint64_t coarseFactorEntries(const uint32_t* firstCoupled, uint32_t memberCount);

// Sets the space up in `storage` (storageBytes of them; aligned here) for the filled system
// whose rows are the members' nodes in member order: the arms from the nodes' positions, E from
// the stored blocks (each block (i, j) adds G_i^T A_ij G_j to E's block of the two members, and
// its transpose) with the members in the places coarseMemberSlots gives them, then its Cholesky
// factor within the envelope of the members' couplings. Null
// (plain Jacobi then) when E is not numerically positive definite, the members do not account
// for every row or the envelope does not fit the storage.
const CoarseSpace* setUpCoarseSpace(void* storage, uint64_t storageBytes, const IslandSystem& system,
                                    const IslandRowsView* members, uint32_t memberCount);

// z += Phi E^-1 Phi^T r over every row (and p the same when `first`, where p = z); returns
// (Phi^T r) . (E^-1 Phi^T r), the coarse part of r . z. z is kept in the system's b.
double applyCoarseCorrection(const CoarseSpace& space, IslandSystem& system, bool first);
