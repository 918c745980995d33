// What happens to one island in one sub-step around its linear solve: the time-scale multiplier
// and coasting, the velocity and position update with rest detection, the post-solve pass over
// its tetrahedra and nodes that feeds fracture candidates, its shared form for large contact
// islands (job kinds 200 and 201), and the motion of moving static islands.
//
// Ownership: nothing here allocates beyond the inline candidate lists (which move to the engine
// allocator only past 1024 entries); candidates go to the scene's fracture candidate set.
// Threads: the solver runs these for different islands at once. Each call writes only its own
// island, nodes and tetrahedra; queueing a neighbouring island goes through the island rebuild
// lock, and island flag words are changed with atomic bit operations because rest detection on
// one thread may queue an island another thread is updating.
#pragma once

#include <cstdint>

#include "solve/ParData.h"

class CIsland;
class CNode;
class CSolver;
class FractureCandidates;
struct IslandSystem;

// Time-scale group of the island's object, decoded: k = N mod 32, hold bit, k2 = (N / 64) mod 32,
// second hold mark, for N = -G; all zero for G >= 0.
struct TimeScaleCode {
    int32_t group; // the object's stored value G
    int32_t k;
    bool hold;
    int32_t k2;
    bool secondHold;
};
TimeScaleCode timeScaleCode(const CIsland& island);

// Multiplier of a solve: 1 when group time scaling is off, G >= 0 or the object was driven this
// step; otherwise k as a signed byte.
int32_t solveMultiplier(const CIsland& island, bool groupTimeScale);
// The step to integrate the island's solution with: h while coasting, without group time
// scaling, for G >= 0 or a driven object; otherwise k h.
double timeScaledStepOf(CIsland& island, double h, bool groupTimeScale);

// skipCounter := k - 1; coasting when k - 1 > 0 and the hold bit is clear.
void resetSkip(CIsland& island, bool groupTimeScale);

// New velocity v, position advanced by h v (plus a pending correction, which also takes back the
// velocity into it that it undid); on the last sub-step the force and correction are consumed.
void updateNode(CNode& node, const Vec3& v, double h, bool lastSubStep);

// Velocities from the solution (from the island's first row at runningOffset, advanced past its
// rows), positions, and rest detection; an island that stayed still long enough freezes its
// nodes and is queued for rebuild with its neighbours' islands.
void updateAfterSolve(CSolver& solver, CIsland& island, const IslandSystem& system, uint32_t& runningOffset, double h);

// One sub-step without a solve: the nodes move on with their velocities.
void coast(CIsland& island, double h);

// Tetrahedra (rotation, plasticity, strain-driven changes, principal split) and nodes (separation
// tensors) after the motion; breaking nodes go to `candidates` in node order.
void postSolvePass(CIsland& island, double h, FractureCandidates* candidates);

// Tetrahedra of an item of job kind 200. A claim (8 items) then takes 64 tetrahedra in a row:
// claims of 8 passed the job word's line between the threads 1,500 times a sub-step on a
// 12,000-tetrahedron block, and each thread fetched the corner positions (which the owner has
// just written) of tetrahedra spread over the whole body instead of those of a few neighbours.
constexpr uint32_t kPostTetsPerItem = 8;

// The same over the member islands of a large contact island: every tetrahedron (kind 200, in
// items of kPostTetsPerItem), then every node (kind 201), numbered across the members in order,
// in chunks claimed by any thread. Falls back to postSolvePass per member when a count does not
// fit a job word.
void postSolveShared(ParData& slot, JobScratch& scratch, CIsland* const* members, uint32_t memberCount, double h,
                     FractureCandidates* candidates);
uint32_t postSolveChunk(ParData& slot, uint64_t claimedWord, uint32_t& processed, JobScratch& scratch);

// Moving static islands: follow the collider offset and the host's node velocities while the
// host moves them, and go back to a static collider afterwards.
void moveStaticIsland(CIsland& island, double h);
void stopStaticIsland(CIsland& island);
