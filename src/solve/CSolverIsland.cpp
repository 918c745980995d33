// The sub-step of one plain island (CSolver::solveIsland) and the island passes around the
// linear solve: update, rest detection, coasting, post-solve and moving static islands.
#include <algorithm>
#include <cmath>

#include "collision/CCollider.h"
#include "solve/CIsland.h"
#include "scene/CMaterial.h"
#include "scene/CNode.h"
#include "scene/CObject.h"
#include "scene/CScene.h"
#include "solve/CSolver.h"
#include "scene/CTet.h"
#include "core/CZEL.h"
#include "fracture/FractureCandidates.h"
#include "core/finiteValues.h"
#include "solve/islandPasses.h"
#include "solve/islandSystem.h"
#include "solve/parallelSolve.h"
#include "prefetchLines.h"
#include "contact/restingHold.h"
#include "scene/tetModel.h"
#include "core/vec3Ops.h"

namespace {

constexpr uint32_t kNodeCoasted = kNodeFlag30; // moved without a solve this sub-step
// kStillSpeed (restingHold.h), chosen (the code gives no reason for the value; when islands come
// to rest depends on it): a node counts as still in a sub-step of length h when it moved less
// than h x F x this, F the island's time-scale factor; in length per time. The move judged
// includes the contacts' position correction, so a part its corrections keep moving is not at
// rest; judging the velocity the correction leaves instead gained nothing on the demo's shot
// range (docs/restAndWake.md).

// The scene's last-sub-step mark; the scene keeps it true outside a Step and sets it per
// sub-step inside one. Rest is only judged, and forces and corrections only cleared, on it.
bool lastSubStepOf(const CIsland& island) { return !island.scene || island.scene->isLastSubStep(); }

bool refittable(CIsland& island) {
    return (island.loadFlags() & (ISLAND_QUEUED | ISLAND_DEAD | ISLAND_FIXED | ISLAND_RESTING)) == 0;
}

CNode* nodeAt(const CIsland& island, uint32_t i) { return static_cast<CNode*>(island.nodes[i]); }

// The rotations of count (at most kPolarBatch) tetrahedra from their corners' positions, as
// CTet::updateRotation sets them, with the polar iterations run side by side.
void updateRotations(CTet* const* tets, int count) {
    Mat33 F[kPolarBatch];
    double restVolume[kPolarBatch] = {};
    for (int k = 0; k < count; ++k) {
        const CTet& tet = *tets[k];
        const Vec3 x[4] = {tet.nodes[0]->position, tet.nodes[1]->position, tet.nodes[2]->position,
                           tet.nodes[3]->position};
        Vec3 g[4];
        tet.restGradients(g);
        deformationGradient(x, g, F[k]);
        restVolume[k] = tet.restVolume;
    }
    polarDecomposeBatch(F, restVolume, count);
    for (int k = 0; k < count; ++k) tets[k]->rotation = F[k];
}

// Per-tetrahedron work of the post-solve pass once the rotation is updated: plasticity, strain-
// driven values and the stress split. It reads no other tetrahedron's rotation.
void updateTet(CTet& tet, double h) {
    const CMaterial* m = tet.material;
    TetMaterialState* state = tet.materialBlock; // set up with the flags by the island initialisation
    if ((tet.flags & (kTetPlastic | kTetStrainDriven)) && m && state) {
        SymTensor total;
        tet.computeStrain(total);
        if (tet.flags & kTetPlastic) {
            SymTensor plastic = state->plasticStrain;
            updatePlasticity(total, plastic, m->yieldSquared, m->creep, m->maxYield, m->maxYieldSquared);
            state->plasticStrain = plastic;
        }
        if (tet.flags & kTetStrainDriven) {
            const StrainDrivenProperty youngs{m->youngs, m->strainYoungs, m->strainYoungsStart, m->strainYoungsEnd,
                                              m->strainYoungsRate};
            const StrainDrivenProperty toughness{m->toughness, m->strainToughness, m->strainToughnessStart,
                                                 m->strainToughnessEnd, m->strainToughnessRate};
            updateYoungsAndToughness(total, state->plasticStrain, h, youngs, toughness, state->ownYoungs,
                                     state->ownToughness, tet.flags);
            if ((tet.flags & kTetStiffnessStale) && tet.solverData) {
                computeStiffness(state->ownYoungs, m->poissons, *static_cast<TetSolverData*>(tet.solverData));
                tet.flags &= ~uint32_t(kTetStiffnessStale);
            }
        }
    }
    if ((tet.flags & kTetBreakable) && tet.solverData) {
        if (!tet.updateStressAndSplit()) {
            tet.failureCount += 1;
            tet.object->countNumericFailure();
        }
    }
}

// The post-solve work of count tetrahedra: the rotations kPolarBatch at a time, then each
// tetrahedron's own work.
void updateTets(CTet* const* tets, uint32_t count, double h) {
    for (uint32_t k = 0; k < count; k += kPolarBatch) {
        const int batch = int(std::min<uint32_t>(kPolarBatch, count - k));
        updateRotations(tets + k, batch);
        for (int j = 0; j < batch; ++j) updateTet(*tets[k + j], h);
    }
}

bool fractureEnabled(const CNode& node) { return (node.object->flags & kObjectFracture) != 0; }

// Separation data of one node, and whether it is a candidate for the fracture pass.
void updateNodeFracture(CNode& node) {
    node.flags &= ~uint32_t(kNodeFractureTaken | kNodeExtraSeparation);
    if ((node.flags & (kNodeBreakable | kNodeFractureCandidate)) == (kNodeBreakable | kNodeFractureCandidate) &&
        fractureEnabled(node))
        node.computeSeparationTensor();
}

bool collectCandidate(JobScratch& scratch, CNode& node) {
    return scratch.candidates.pushBack(FractureCandidate{resolvedSeparationStress(node.fracture()), node.id, 0, &node});
}

void handOver(InlineArray<FractureCandidate, 1024 * sizeof(FractureCandidate)>& list, FractureCandidates* set) {
    if (list.size() != 0 && set && !set->addCandidates(list.begin(), list.end()))
        CZEL::instance().setError(ZEL_ERROR_OUT_OF_MEMORY);
    list.clear();
}

// Queues an island for rebuild from a solving thread (rebuild lock inside).
void queueFromWorker(CSolver& solver, CIsland* island) {
    if (island && !(island->loadFlags() & (ISLAND_QUEUED | ISLAND_DEAD))) solver.queueIslandRebuildLocked(island);
}

} // namespace

TimeScaleCode timeScaleCode(const CIsland& island) {
    TimeScaleCode c{island.object->timeScaleGroup, 0, false, 0, false};
    // N's fields: k in bits 0-4, the hold mark bit 5, k2 in bits 6-10, the second hold mark any
    // bit from 11 up.
    constexpr int kFieldValues = 32;      // a 5-bit field
    constexpr int kHoldBit = 32;          // bit 5
    constexpr int kSecondFieldUnit = 64;  // bit 6
    constexpr int kSecondHoldFrom = 2048; // bit 11
    if (c.group < 0) {
        const int64_t n = -int64_t(c.group);
        c.k = int32_t(n % kFieldValues);
        c.hold = (n & kHoldBit) != 0;
        c.k2 = int32_t((n / kSecondFieldUnit) % kFieldValues);
        c.secondHold = n >= kSecondHoldFrom;
    }
    return c;
}

int32_t solveMultiplier(const CIsland& island, bool groupTimeScale) {
    const TimeScaleCode c = timeScaleCode(island);
    if (!groupTimeScale || c.group >= 0 || (island.object->flags & kObjectDriven)) return 1;
    return int8_t(c.k);
}

double timeScaledStepOf(CIsland& island, double h, bool groupTimeScale) {
    if (island.loadFlags() & ISLAND_COASTING) return h;
    return solveMultiplier(island, groupTimeScale) * h;
}

void resetSkip(CIsland& island, bool groupTimeScale) {
    const int32_t k = solveMultiplier(island, groupTimeScale);
    island.skipCounter = int8_t(k - 1);
    if (k - 1 > 0 && !timeScaleCode(island).hold)
        island.setFlagsAtomic(ISLAND_COASTING);
    else
        island.clearFlagsAtomic(ISLAND_COASTING);
}

// A contact's position correction u pushes a node out of what it overlaps. The part of the push
// that undoes the node's own motion into it (velocity against u, up to |u| / h) is taken out of
// the velocity as well: otherwise a node held in place by the push keeps a velocity into its
// support that it never follows (a body lying on another would report sinking while it rests,
// and carry that phantom approach into the next solve). The rest of the push, which moves the
// node out of a deeper overlap, adds no velocity, so pushing out never makes a body bounce. Only
// a push off an immovable side (kNodeSupportCorrection) is taken back so, as that side's
// reaction; between two moving bodies the push moves positions alone and the solve's equal and
// opposite impulses keep the momentum between them.
namespace {

void takeBackCorrectedApproach(Vec3& velocity, const Vec3& u, double h) {
    const double lengthSquared = dot(u, u);
    if (!(lengthSquared > 0) || !(h > 0)) return;
    const double length = std::sqrt(lengthSquared);
    const Vec3 direction = u / length;
    const double approach = -dot(velocity, direction); // m/s
    if (!(approach > 0)) return;
    velocity = velocity + direction * std::min(approach, length / h);
}

} // namespace

void updateNode(CNode& node, const Vec3& v, double h, bool lastSubStep) {
    node.velocity = Vec3(v.x, v.y, v.z);
    node.previousPosition = node.position;
    node.position.x += h * v.x;
    node.position.y += h * v.y;
    node.position.z += h * v.z;
    if (node.flags & kNodeCorrectionPending) {
        const Vec3 u(node.positionCorrection.x / node.correctionWeight,
                     node.positionCorrection.y / node.correctionWeight,
                     node.positionCorrection.z / node.correctionWeight);
        node.position.x += u.x;
        node.position.y += u.y;
        node.position.z += u.z;
        if (node.flags & kNodeSupportCorrection) takeBackCorrectedApproach(node.velocity, u, h);
    }
    node.link = nullptr;
    if (lastSubStep) {
        node.force = Vec3(0, 0, 0);
        node.positionCorrection = Vec3(0, 0, 0);
        node.correctionWeight = 0.0;
        node.flags &= ~uint32_t(kNodeCorrectionPending | kNodeSupportCorrection);
    }
    // The next solve enters the contact neighbours anew: only the storage this one needed is kept,
    // so that the long lists of an impact do not stay resident (a shot pile's nodes kept room for
    // 67,000 entries where their last solve needed room for 53,000).
    node.contactNeighbours.fitAndClear();
    node.flags &= ~uint32_t(kNodeMoved);
}

namespace {

// A solve that left a node without a finite position or velocity (a material the model cannot
// use, such as a Poisson's ratio of 0.5, or values beyond the double range) is a numeric
// failure of the object. The island goes back to where it stood before the solve, at rest, and
// is frozen at the end of the step, so that no other body meets the values and the failing
// settings are not solved again. A node read with no finite place at all (the host's setters
// refuse one) goes to its rest position, or to the origin when that is not finite either.
void resetFailedIsland(CSolver& solver, CIsland& island) {
    for (uint32_t i = 0; i < island.numNodes; ++i) {
        CNode& node = *nodeAt(island, i);
        node.link = nullptr;
        if (!isFinite(node.previousPosition))
            node.previousPosition = isFinite(node.restPosition) ? node.restPosition : Vec3(0, 0, 0);
        node.position = node.previousPosition;
        node.velocity = Vec3(0, 0, 0);
    }
    island.restCounter = 0;
    island.object->countNumericFailure();
    solver.freezeAtStepEnd(&island);
}

void prefetchNodeUpdate(const CNode& node) {
    keepFetchHints();
    __builtin_prefetch(&node.flags, 1);
    __builtin_prefetch(&node.position, 1);
    __builtin_prefetch(&node.velocity, 1);
    __builtin_prefetch(&node.force, 1);
    __builtin_prefetch(&node.contactNeighbours, 1);
    __builtin_prefetch(&node.positionCorrection, 1);
    __builtin_prefetch(&node.previousPosition, 1);
}

} // namespace

void updateAfterSolve(CSolver& solver, CIsland& island, const IslandSystem& system, uint32_t& runningOffset, double h) {
    const bool last = lastSubStepOf(island);
    const TimeScaleCode code = timeScaleCode(island);
    int32_t F = 1;
    if (code.group < 0) {
        F = std::max(code.k, code.k2);
        if (code.hold || code.secondHold) F *= 2;
        if (F < 1) F = 1;
    }
    const uint32_t flags = island.loadFlags();
    const bool mayRest = (flags & (ISLAND_HAS_FIXED_NODE | ISLAND_TOUCHES_RESTING | ISLAND_STATIC_CONTACT)) != 0 &&
                         !(flags & ISLAND_KEEP_AWAKE) && last;
    const double still = h * F * kStillSpeed;
    const double threshold = mayRest ? still * still : 0.0;
    island.clearFlagsAtomic(ISLAND_ANCHORED | ISLAND_STATIC_CONTACT);

    // Still nodes are chained through their link fields until one node moves.
    CNode* chain = nullptr;
    bool moved = false, failed = false;
    const Vec3* x = system.x;
    for (uint32_t i = 0; i < island.numNodes; ++i, runningOffset += 32) {
        // The nodes are far apart in memory, and each one's update waits for its record's lines
        // (the flags, motion, force and correction lie on different ones): the node
        // kNodeAhead ahead is fetched early, as the rows' set-up does.
        constexpr uint32_t kNodeAhead = 8;
        if (i + kNodeAhead < island.numNodes) prefetchNodeUpdate(*nodeAt(island, i + kNodeAhead));
        CNode& node = *nodeAt(island, i);
        updateNode(node, vectorAt(const_cast<Vec3*>(x), runningOffset), h, last);
        node.flags &= ~uint32_t(kNodeCoasted);
        if (!isFinite(node.position) || !isFinite(node.velocity)) failed = true;
        if (moved) continue;
        const double dx = node.position.x - node.previousPosition.x, dy = node.position.y - node.previousPosition.y,
                     dz = node.position.z - node.previousPosition.z;
        if (dx * dx + dy * dy + dz * dz >= threshold) {
            moved = true;
            while (chain) {
                CNode* next = static_cast<CNode*>(chain->link);
                chain->link = nullptr;
                chain = next;
            }
            if (last) island.restCounter = 0;
        } else {
            node.link = chain;
            chain = &node;
        }
    }
    if (failed) {
        resetFailedIsland(solver, island);
        return;
    }
    if (!moved) {
        const int32_t s = int32_t(island.restCounter) + int32_t(island.skipCounter) + 1;
        island.restCounter = int8_t(s <= 0 ? 127 : std::min(s, 127));
        const bool rest = island.restCounter > 1;
        while (chain) {
            CNode* next = static_cast<CNode*>(chain->link);
            chain->link = nullptr;
            if (rest) {
                if (!(chain->flags & kNodeFixed))
                    chain->flags = (chain->flags | kNodeFrozen) & ~uint32_t(kNodeRestLoadKept);
                queueFromWorker(solver, &island);
                for (Node* n : chain->neighbours) {
                    auto* other = static_cast<CStaticNode*>(n);
                    if (!(other->flags & kNodeFixed)) queueFromWorker(solver, other->island);
                }
            }
            chain = next;
        }
    }
    if (refittable(island)) island.refitCollider();
}

void coast(CIsland& island, double h) {
    const bool last = lastSubStepOf(island);
    island.skipCounter = int8_t(island.skipCounter - 1);
    island.clearFlagsAtomic(ISLAND_ANCHORED | ISLAND_STATIC_CONTACT);
    for (uint32_t i = 0; i < island.numNodes; ++i) {
        CNode& node = *nodeAt(island, i);
        const Vec3 v = node.velocity;
        updateNode(node, v, h, last);
        node.flags |= kNodeCoasted;
    }
    if (refittable(island)) island.refitCollider();
}

namespace {

// The post-solve work of a tetrahedron first waits for its record, then for its corners, solver
// block and stress block, all far apart in memory and from the previous tetrahedron's. The walk
// fetches the records two batches ahead and what they point to one batch ahead.
void prefetchTetTargets(const CTet* t) {
    keepFetchHints();
    for (const CStaticNode* n : t->nodes) {
        __builtin_prefetch(&n->restPosition);
        __builtin_prefetch(&n->position);
    }
    __builtin_prefetch(t->solverData);
    t->prefetchStressBlock();
}

// The node pass likewise, in three stages that each read only what the stage before fetched: a
// node's record three nodes ahead; its fracture record and its list of tetrahedra two ahead; the
// first two tetrahedra of the list one ahead (computeSeparationTensor fetches the rest of the
// list ahead in the same way).
void prefetchNodeRecord(const CNode& node) {
    keepFetchHints();
    __builtin_prefetch(&node.flags);
    __builtin_prefetch(&node.fractureBlock);
    __builtin_prefetch(&node.tets);
}

void prefetchNodeLists(const CNode& node) {
    keepFetchHints();
    if (!(node.flags & kNodeBreakable)) return;
    if (const NodeFracture* f = node.fractureBlock) __builtin_prefetch(f, 1);
    if (node.tets.size() != 0) __builtin_prefetch(node.tets.begin());
}

void prefetchNodeFirstTets(const CNode& node) {
    keepFetchHints();
    if (!(node.flags & kNodeBreakable)) return;
    for (uint32_t k = 0; k < 2 && k < node.tets.size(); ++k)
        static_cast<const CTet*>(node.tets.begin()[k])->prefetchRecord();
}

} // namespace

void postSolvePass(CIsland& island, double h, FractureCandidates* candidates) {
    const uint32_t tetCount = island.tets.size();
    for (uint32_t i = 0; i < tetCount; i += kPolarBatch) {
        for (uint32_t k = i + 2 * kPolarBatch; k < std::min<uint32_t>(i + 3 * kPolarBatch, tetCount); ++k)
            static_cast<const CTet*>(island.tets[k])->prefetchRecord();
        for (uint32_t k = i + kPolarBatch; k < std::min<uint32_t>(i + 2 * kPolarBatch, tetCount); ++k)
            prefetchTetTargets(static_cast<const CTet*>(island.tets[k]));
        CTet* batch[kPolarBatch];
        const uint32_t count = std::min<uint32_t>(kPolarBatch, tetCount - i);
        for (uint32_t k = 0; k < count; ++k) batch[k] = static_cast<CTet*>(island.tets[i + k]);
        updateTets(batch, count, h);
    }
    for (uint32_t i = 0; i < island.numNodes; ++i) {
        if (i + 3 < island.numNodes) prefetchNodeRecord(*nodeAt(island, i + 3));
        if (i + 2 < island.numNodes) prefetchNodeLists(*nodeAt(island, i + 2));
        if (i + 1 < island.numNodes) prefetchNodeFirstTets(*nodeAt(island, i + 1));
        updateNodeFracture(*nodeAt(island, i));
    }
    if (!(island.object->flags & kObjectFracture)) return;
    JobScratch scratch;
    for (uint32_t i = 0; i < island.numNodes; ++i) {
        CNode& node = *nodeAt(island, i);
        if ((node.flags & kNodeBreakable) && exceedsThreshold(node.fracture()) && !collectCandidate(scratch, node))
            CZEL::instance().setError(ZEL_ERROR_OUT_OF_MEMORY);
    }
    handOver(scratch.candidates, candidates);
}

uint32_t postSolveChunk(ParData& slot, uint64_t claimedWord, uint32_t& processed, JobScratch& scratch) {
    const PhaseData& ph = slot.phase;
    const uint32_t start = jobword::next(claimedWord);
    const uint32_t end = std::min(start + kJobChunk, jobword::count(claimedWord));
    const bool tets = jobword::kind(claimedWord) == JOB_POST_TETS;
    // An item is kPostTetsPerItem tetrahedra or one node.
    const uint32_t perItem = tets ? kPostTetsPerItem : 1;
    uint32_t member = 0, first = 0;
    // The chunk's records are fetched as it is claimed, what they point to a batch or a node
    // ahead (as postSolvePass does over a whole island).
    CTet* claimed[kJobChunk * kPostTetsPerItem] = {};
    CNode* claimedNodes[kJobChunk] = {};
    uint32_t claimedCount = 0;
    for (uint32_t i = start * perItem; i < end * perItem; ++i) {
        auto countOf = [&](uint32_t m) { return tets ? ph.members[m]->tets.size() : ph.members[m]->numNodes; };
        while (member < ph.memberCount && i - first >= countOf(member)) first += countOf(member++);
        if (member == ph.memberCount) break; // the last item's tetrahedra end with the last member's
        CIsland& island = *ph.members[member];
        if (tets) {
            claimed[claimedCount] = static_cast<CTet*>(island.tets[i - first]);
            claimed[claimedCount++]->prefetchRecord();
        } else {
            claimedNodes[claimedCount] = nodeAt(island, i - first);
            prefetchNodeRecord(*claimedNodes[claimedCount++]);
        }
    }
    if (tets) {
        for (uint32_t k = 0; k < claimedCount; k += kPolarBatch) {
            for (uint32_t j = k + kPolarBatch; j < std::min<uint32_t>(k + 2 * kPolarBatch, claimedCount); ++j)
                prefetchTetTargets(claimed[j]);
            updateTets(claimed + k, std::min<uint32_t>(kPolarBatch, claimedCount - k), ph.h);
        }
    }
    for (uint32_t k = 0; !tets && k < claimedCount; ++k) {
        if (k + 2 < claimedCount) prefetchNodeLists(*claimedNodes[k + 2]);
        if (k + 1 < claimedCount) prefetchNodeFirstTets(*claimedNodes[k + 1]);
        CNode& node = *claimedNodes[k];
        updateNodeFracture(node);
        if ((node.flags & (kNodeBreakable | kNodeFractureCandidate)) == (kNodeBreakable | kNodeFractureCandidate) &&
            fractureEnabled(node) && exceedsThreshold(node.fracture())) {
            scratch.candidateSink = ph.candidates;
            if (!collectCandidate(scratch, node)) CZEL::instance().setError(ZEL_ERROR_OUT_OF_MEMORY);
        }
    }
    if (start < end) processed += end - start;
    return end;
}

void postSolveShared(ParData& slot, JobScratch& scratch, CIsland* const* members, uint32_t memberCount, double h,
                     FractureCandidates* candidates) {
    uint64_t tets = 0, nodes = 0;
    for (uint32_t m = 0; m < memberCount; ++m) {
        tets += members[m]->tets.size();
        nodes += members[m]->numNodes;
    }
    if (tets > kJobMaxItems || nodes > kJobMaxItems) {
        for (uint32_t m = 0; m < memberCount; ++m) postSolvePass(*members[m], h, candidates);
        return;
    }
    slot.phase.members = members;
    slot.phase.memberCount = memberCount;
    slot.phase.h = h;
    slot.phase.candidates = candidates;
    runOwnerPhase(slot, JOB_POST_TETS, uint32_t((tets + kPostTetsPerItem - 1) / kPostTetsPerItem), scratch);
    runOwnerPhase(slot, JOB_POST_NODES, uint32_t(nodes), scratch);
    handOver(scratch.candidates, candidates);
}

void moveStaticIsland(CIsland& island, double h) {
    const bool last = lastSubStepOf(island);
    const Vec3 advance = island.colliderAdvance;
    island.colliderAdvance = Vec3(0, 0, 0);
    for (CStaticNode** n = island.nodesBegin(); n != island.nodesEnd(); ++n) {
        CStaticNode& node = **n;
        node.position.x -= advance.x;
        node.position.y -= advance.y;
        node.position.z -= advance.z;
        if (!(node.flags & kNodeMoved)) continue;
        node.position.x += h * node.velocity.x;
        node.position.y += h * node.velocity.y;
        node.position.z += h * node.velocity.z;
    }
    island.refitCollider();
    if (!last) return;
    for (CStaticNode** n = island.nodesBegin(); n != island.nodesEnd(); ++n) {
        CStaticNode& node = **n;
        if (!(node.flags & kNodeMoved)) continue;
        node.flags &= ~uint32_t(kNodeMoved);
        node.velocity = Vec3(0, 0, 0);
    }
}

void stopStaticIsland(CIsland& island) {
    if (island.collider && (island.collider->flags & COLLIDER_REFITTABLE)) island.dropColliderForRebuild();
    island.clearFlagsAtomic(ISLAND_MOVING_STATIC);
    island.motionStamp = -99;
}

void CSolver::solveIsland(CIsland* island, double h) {
    const uint32_t flags = island->loadFlags();
    if ((flags & (ISLAND_FIXED | ISLAND_RESTING)) || island->numNodes == 0 || !island->nodes || island->entryCount == 0)
        return;
    CObject* object = island->object;
    if (object->flags & kObjectDriven) island->skipCounter = 0;
    const bool groups = scene()->IsGroupTimeScaleEnabled();
    FractureCandidates* candidates = &scene()->fractureCandidates();
    if (groups && island->skipCounter > 0 && !(flags & ISLAND_HAS_FIXED_NODE)) {
        if (flags & ISLAND_COASTING) {
            coast(*island, h);
            postSolvePass(*island, h, candidates);
        }
        return;
    }
    const uint64_t size = systemSize(island->entryCount, island->numNodes) + oneReductionBytes(island->numNodes);
    if (size > 0xffffffffull) {
        // The block's offsets are 32-bit: an island this large cannot be solved at all.
        CZEL::instance().setError(ZEL_ERROR_OUT_OF_MEMORY);
        return;
    }
    void* block = getTempMemory(size);
    if (!block) return;
    IslandSystem* system = initSystem(block, int32_t(island->numNodes), uint32_t(size));
    const double H = solveMultiplier(*island, groups) * h;
    const IslandRowsView rows = rowsOf(*island);
    PcgStats stats;
    if (system && initIslandRows(rows, *system, StepInputs{scene()->GetGravity(), H})) {
        assembleTets(rows, *system, H);
        if (island->loadFlags() & ISLAND_AXIS_SPRINGS) {
            island->clearFlagsAtomic(ISLAND_AXIS_SPRINGS);
            addAxisSprings(rows, *system, H);
        }
        solvePCG(*system, &stats);
        for (int32_t i = 0; i < stats.numericFailures; ++i) object->countNumericFailure();
        resetSkip(*island, groups);
        const double hPrime = timeScaledStepOf(*island, h, groups);
        uint32_t offset = 0;
        updateAfterSolve(*this, *island, *system, offset, hPrime);
        island->residualRatio = 0.0;
        postSolvePass(*island, hPrime, candidates);
    }
    releaseTempMemory(block);
}
