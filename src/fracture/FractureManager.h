// The fracture pass: drains the scene's candidate set after the island solve, charges every
// candidate against its strongest material's split budget and splits the admitted nodes, then
// tells the scene which nodes and tetrahedra changed.
//
// Ownership: one manager per scene solver; it borrows the scene and the scene's candidate set.
// Per-object bookkeeping (FractureObjectData, label "FractureObjectData") hangs off the object
// only during a pass. Threads: every member runs on the stepping thread after the parallel
// island solve, so nothing here locks.
// Design notes: a split first cuts the face links across the plane only to test the result
// (no tetrahedron left without neighbours, no pair hanging on one face, both sides non-empty),
// then restores them and moves side B onto the copy, so a rejected split leaves the object as
// it was. Every work list grows as needed: a node may have any number of incident tetrahedra.
// The worker-pool task body of the original design is not built: the step never used it and
// its splits would re-key the shared candidate set without a lock.
#pragma once

#include <cstdint>

#include "core/Array.h"

class CScene;
class CObject;
class CNode;
class CStaticNode;
class CStaticTet;
class CTet;

// One duplication: the node that was split and the copy that took part of its tetrahedra.
struct FractureNodePair {
    CNode* source;
    CNode* created;
};

// What one pass changed in one object (reachable through CObject::fractureData during a pass).
struct FractureObjectData {
    Array<CStaticTet*> touchedTets;    // corners or face links changed; reported to the scene
    Array<FractureNodePair> nodePairs; // every duplication, in order
    Array<CNode*> staleNodes;          // incident lists changed, neighbour lists now stale
};

// Tetrahedron flags of a split in progress (set only between the side test and the restore).
constexpr uint32_t kTetSplitSideA = 0x100000;
constexpr uint32_t kTetSplitSideB = 0x200000;

class FractureManager {
public:
    explicit FractureManager(CScene* scene);
    ~FractureManager();
    FractureManager(const FractureManager&) = delete;
    FractureManager& operator=(const FractureManager&) = delete;

    // One pass: candidates in set order, each charged against its material's budget (renewed
    // at every new scene frame; the collision pass may reset it per sub-step), admitted ones
    // split; then finalize and drop the per-object data. Returns the number admitted.
    uint32_t process();

    // Splits one node along its fracture plane; true when a split was made. Needs
    // separationStress >= fractureThreshold. Marks the node taken by this pass either way.
    bool splitNode(CNode* node);

    // Hands the changes of the pass to the scene: new nodes for island finding, stale neighbour
    // lists for fixing, touched tetrahedra for the changed-tetrahedron report.
    void finalize();

    // Frees the per-object data of the pass (process does it after finalize).
    void releaseObjectData();

    // Nodes created by the last pass (for reports and tests; valid until the next pass).
    uint32_t nodesCreated() const { return nodesCreated_; }

private:
    struct Incident {
        CTet* tet;
        CTet* savedNeighbours[4];
        double sideSum;  // s_t: corner offsets from the node along the plane normal
        double groupSum; // sum of s_t over the incident tetrahedra of t's group
        int32_t group;
        uint32_t corner; // which corner of t is the node
        bool sideA;
        bool cut; // a face link of t crossed the crack
    };
    struct TetIndex {
        const CStaticTet* tet;
        uint32_t index;
    };

    FractureObjectData* dataFor(CObject* object);
    // The steps of splitNode, in order. gatherIncident fills incident_ (false: out of memory);
    // cutLeavesBothSidesLinked cuts the links across the crack, counts side B and says whether
    // the cut is acceptable (the links stay cut until restoreLinks); collectNeighbours lists the
    // node's former neighbours into nodeScratch_ (false: out of memory).
    bool gatherIncident(CNode* node);
    void sumSideByGroup();
    bool cutLeavesBothSidesLinked(uint32_t* countB);
    bool collectNeighbours(CNode* node, FractureObjectData& data);
    void moveSideBToCopy(CNode* node, CNode* copy, uint32_t countB, FractureObjectData& data);
    // Moves every tetrahedron of the copy back onto the node once the node was left with none.
    void giveBackToEmptiedNode(CNode* node, CNode* copy, FractureObjectData& data);
    void splitByConnectivity(CNode* const* nodes, uint32_t count, FractureObjectData& data);
    void replaceCorners(CTet* tet, CStaticNode* const corners[4], FractureObjectData& data, bool relink);
    // A node newly stale that the object's list could not take (error 2).
    void staleNodeNotListed(CNode* node);
    void restoreLinks();
    void handOnExcess(CNode* node, CNode* copy, double excess);
    void reevaluate(FractureObjectData& data, uint32_t staleMark, uint32_t pairMark);
    // Appends the distinct entries of `from` to `into` in order of first appearance.
    bool appendDistinct(const Array<CNode*>& from, Array<CNode*>& into);

    CScene* scene_;
    Array<CObject*> objects_; // objects touched by the current pass, in order
    uint32_t nodesCreated_ = 0;

    // Scratch kept between splits so that a steady pass allocates nothing.
    Array<Incident> incident_;
    Array<uint32_t> order_;
    Array<CNode*> nodeScratch_;
    Array<CNode*> nodeList_;
    Array<CNode*> distinctScratch_;
    Array<TetIndex> lookup_;
    Array<CStaticTet*> tetScratch_;
    Array<uint32_t> parent_;
    Array<uint32_t> groupOf_;
    Array<CNode*> groupNode_;
};
