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

#include "islandSystem.h"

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

// Design note: why a shot pile's merged contact island needs about twice the iterations of an intact
// pile's. pile-shot's 2,212-row island (60 members: eight whole cubes, three cracked ones, the
// projectile and fragments of 6 to 50 nodes) takes 57-66 iterations, an intact pile's 375-row island
// of three cubes 34. The eigenvalues of M^-1 A, from the filled systems: [0.022, 3.90] against
// [0.071, 2.53], condition numbers 177 and 35. The low end is the cracked bodies' own deformation:
// alone under this preconditioner a whole cube's lowest eigenvalue is 0.076-0.086, a smooth mode that
// moves 30-47 of its 125 nodes, a cracked body's 0.023-0.044, a flap hinged on a few tetrahedra
// (10-13 nodes move, five nodes hold 25-52 % of the mode's energy); 1 % of the island's eigenvalues lie
// below 0.069, a spread band, not a few outliers. The high end is the fragments of 6-10 nodes on 3-7
// tetrahedra pressed by contacts. Iterations of four such systems (the solver's counts 83, 74, 64, 60)
// under variants tried on the dumped systems:
//   exact blocks of the members of at most 20 nodes 78, 71, 61, 57; of at most 50 nodes 75, 66, 58, 52;
//   3x3 node blocks 79, 69, 60, 55; the balanced form P^T D^-1 P + Phi E^-1 Phi^T (P = I - A Phi E^-1
//   Phi^T) 75, 70, 62, 58; rigid motions of pieces of at most 16 nodes cut from each member (141 to 176
//   pieces) 75, 63, 55, 53; the ten lowest modes of each member of 20 nodes or more added to the coarse
//   space 68 and 58 (second and third); D^-1 scaled by 0.5 to 2: within 4 of the counts.
// None pays for its extra work. Only a stronger first level moves the count: exact blocks of every
// member 21, 23, 20, 20; symmetric Gauss-Seidel over each member's rows 50, 45, 41, 37 (35, 32, 29, 26 in
// the balanced form), over all rows 40 and 32 (second and fourth). The exact blocks were tried in the
// solver, for the islands of 1,000 rows or more: each member's diagonal block factored within its
// envelope (in the rows' order, 411,000 entries and 18.5 M multiply-adds for the 2,212-row island), z
// its solve in place of D^-1 r. The big islands' solves took 20 iterations instead of 64 (over the whole
// run 122,000 row iterations a Step instead of 190,000), but 60 Steps from Step 100 took 40.9 G
// instructions instead of 35.2 G: the factor cost 105 M a solve and each application of the blocks 4.0 M,
// against 2.3 M for all the rest of an iteration (the product, the updates, the coarse level). Factored
// by 3x3 blocks (L D L^T, four-lane kernels) in each member's reverse Cuthill-McKee order (envelope
// 268,000 entries, 7.6 M multiply-adds), the same 60 Steps took 34.5 G instructions (-1.8 %; 40.2 G with
// the blocks in every island of several members): 40 M a solve for the ordering and the factor, 2.0 M
// an application; but pile-shot at 1 thread took 8 % more wall time (ten alternating pinned pairs,
// median of the ratios): the instructions saved were the product's, whose rows are independent, those
// added the sweeps' and the factor's, where each row waits for the rows before it. The balanced form
// would cut the 20 iterations to 13 (12-14 on the four systems) at a second coarse solve an iteration.
// Gauss-Seidel's two sweeps read every block once, as A p does, so it could pay only in Eisenstat's
// form, where the sweeps replace the product. Built so (3x3 node blocks, the coarse level on
// (D + U) Phi, the original residual kept for the stopping rule), it did not pay. Each large
// solve of pile-shot run both ways on the same system (141 solves at 1 thread): 5,716 iterations
// instead of 9,517, 7.6 G instructions instead of 8.9 G, but 4-7 % more wall time (three runs);
// pile-layers-8's 1,000-row islands 70,412 iterations instead of 116,878 and 21 % more wall time; at
// 2 threads (shared by members, three phases an iteration) pile-shot's large solves took 5-8 % less.
// An iteration costs 1.44 times the plain one in instructions and about 1.8 times in wall time: the
// sweeps multiply each block within a member twice each (U t and U Phi c backward, L t for A t and so
// the residual, L s forward), about one and a half products, and each sweep streams every row from
// memory where A p streams them once (taking two members' rows in turn, to overlap the sweeps' chains,
// changed nothing). Storing (D + U) Phi (a 3 x 6 block a row) drops U Phi c but does not fit pile-shot's
// memory bound, and gained 1-3 %; with it and without A t as well (a stopping test that would no longer
// be the solver's), at the same iteration counts, the large solves took about 6 % less than the plain
// ones: under 1 % of pile-shot's run. Applied to every island of several members, the solves were 7 %
// (pile-shot) and 14 % (pile-shot-solid) slower at 1 thread for 42 % fewer iterations. And the sweeps
// depend on the rows' order: a heavy cube on a light one came to rest 1.8e-3 from its mirror image's
// rest (1e-3 allowed).

// Contact islands of at least this many members get the coarse level. One member (a body on the
// static scene) gains too, but least: the 2,541-row block on its slab needs 84 iterations instead
// of 95, about what the coarse work costs there.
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
// fragments, early, and its fragments late: the envelope is then 60-65 % of the packed triangle.
// Reverse Cuthill-McKee (from the least coupled member, each member's neighbours by fewest
// couplings; ties by index) keeps each member near those it touches: pile-shot's 60-member island
// 15,700-20,400 entries instead of 39,100-42,400, and a factorisation of 17-28 % of the
// multiply-adds. The members' own order is kept unless the other stores strictly fewer entries, so
// the envelope never outgrows the one CContactIsland::coarseFactorBound sized the storage for.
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
