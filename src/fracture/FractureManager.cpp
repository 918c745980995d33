#include "fracture/FractureManager.h"

#include <algorithm>
#include <cfloat>
#include <new>

#include "scene/CMaterial.h"
#include "scene/CNode.h"
#include "scene/CObject.h"
#include "scene/CScene.h"
#include "scene/CTet.h"
#include "core/CZEL.h"
#include "core/vec3Ops.h"

namespace {

// Chosen (the code gives no reason for the value; fracture results depend on it): the share of
// a split node's excess separation stress handed on to the crack front. Below 1, so each
// hand-on passes on less than the split received.
constexpr double kExcessHandedOn = 0.99;

void outOfMemory() { CZEL::instance().setError(ZEL_ERROR_OUT_OF_MEMORY); }

bool hasCorner(const CStaticTet* t, const CStaticNode* n) {
    return t->nodes[0] == n || t->nodes[1] == n || t->nodes[2] == n || t->nodes[3] == n;
}

// Union-find root with path halving.
uint32_t findRoot(uint32_t* parent, uint32_t i) {
    while (parent[i] != i) {
        parent[i] = parent[parent[i]];
        i = parent[i];
    }
    return i;
}

} // namespace

FractureManager::FractureManager(CScene* scene) : scene_(scene) {}

FractureManager::~FractureManager() { releaseObjectData(); }

FractureObjectData* FractureManager::dataFor(CObject* object) {
    if (object->fractureData) return object->fractureData;
    if (!objects_.reserve(objects_.size() + 1)) return nullptr;
    void* block = engineAlloc(sizeof(FractureObjectData), 8, "FractureObjectData");
    if (!block) return nullptr;
    auto* data = new (block) FractureObjectData();
    objects_.pushBack(object);
    object->fractureData = data;
    return data;
}

void FractureManager::releaseObjectData() {
    for (CObject* object : objects_) {
        FractureObjectData* data = object->fractureData;
        object->fractureData = nullptr;
        if (!data) continue;
        data->~FractureObjectData();
        engineFree(data);
    }
    objects_.clear();
}

uint32_t FractureManager::process() {
    FractureCandidates& set = scene_->fractureCandidates();
    uint32_t admitted = 0;
    nodesCreated_ = 0;
    while (!set.empty()) {
        const FractureCandidate first = set[0];
        set.eraseCandidate(first.node, first.stress, first.id);
        CNode* n = first.node;
        n->flags |= kNodeFractureCandidate;
        // chosen: without its object's record a split could not be reported, so the candidate
        // is dropped uncounted and the host learns of it through error 2.
        FractureObjectData* data = dataFor(n->object);
        if (!data) {
            outOfMemory();
            continue;
        }
        CMaterial* m = n->strongestMaterial;
        if (!m) continue;
        const int32_t frame = scene_->frameNumber();
        if (m->splitFrame != frame) {
            m->splitFrame = frame;
            m->splitCount = 0;
        }
        if (m->splitCount >= m->solver.splitLimit) continue;
        m->splitCount += 1;
        ++admitted;
        if (splitNode(n)) {
            // Not breakable again until a change of its tetrahedra recomputes the threshold.
            n->storeFractureThreshold(DBL_MAX);
            n->flags &= ~kNodeBreakable;
        }
    }
    set.clear();
    finalize();
    releaseObjectData();
    return admitted;
}

bool FractureManager::splitNode(CNode* n) {
    const double excess = resolvedSeparationStress(n->resolvedFracture()) - n->fracture().fractureThreshold;
    if (!(excess >= 0.0)) return false;
    FractureObjectData* data = dataFor(n->object);
    if (!data) {
        outOfMemory();
        return false;
    }
    const uint32_t staleMark = data->staleNodes.size();
    const uint32_t pairMark = data->nodePairs.size();
    n->flags |= kNodeFractureTaken;
    if (n->tets.empty() || !n->isLive()) return false;

    if (!gatherIncident(n)) {
        outOfMemory();
        return false;
    }
    sumSideByGroup();
    uint32_t countB = 0;
    bool rejected = !cutLeavesBothSidesLinked(&countB);

    // n's neighbours as its list would hold them (first appearance over its tetrahedra), taken
    // before any corner moves; the list itself is left to the scene's neighbour fixing.
    nodeList_.clear();
    CNode* copy = nullptr;
    if (!rejected && !collectNeighbours(n, *data)) {
        outOfMemory();
        rejected = true;
    }
    if (!rejected) {
        copy = n->object->duplicateNode(n, false);
        rejected = copy == nullptr;
    }
    restoreLinks();
    if (rejected) return false;

    ++nodesCreated_;
    data->nodePairs.pushBack({n, copy});
    moveSideBToCopy(n, copy, countB, *data);

    // The copy, the node, then its former neighbours: any of them whose tetrahedra no longer
    // hang together is separated into one node per face-connected group.
    nodeList_.pushBack(copy);
    nodeList_.pushBack(n);
    appendDistinct(nodeScratch_, nodeList_);
    splitByConnectivity(nodeList_.begin(), nodeList_.size(), *data);

    if (n->tets.empty()) giveBackToEmptiedNode(n, copy, *data);
    if (excess > 0.0) handOnExcess(n, copy, excess);
    reevaluate(*data, staleMark, pairMark);
    return true;
}

bool FractureManager::gatherIncident(CNode* n) {
    const Vec3 planeNormal = resolvedFracturePlane(n->resolvedFracture());
    const Vec3 x = n->position;
    const uint32_t k = n->tets.size();
    incident_.clear();
    order_.clear();
    nodeScratch_.clear();
    if (!incident_.reserve(k) || !order_.reserve(k) || !nodeScratch_.reserve(4 * k + 2)) return false;
    for (uint32_t i = 0; i < k; ++i) {
        auto* t = static_cast<CTet*>(n->tets[i]);
        Incident e{};
        e.tet = t;
        for (int c = 0; c < 4; ++c) {
            CStaticNode* corner = t->nodes[c];
            if (corner == n) {
                e.corner = static_cast<uint32_t>(c);
                continue;
            }
            e.sideSum += dot(corner->position - x, planeNormal);
        }
        e.group = t->group;
        incident_.pushBack(e);
        order_.pushBack(i);
    }
    return true;
}

void FractureManager::sumSideByGroup() {
    // One sorted pass over (group, position) so every tetrahedron of a group sees the same sum
    // and thus lands on the same side.
    Incident* inc = incident_.begin();
    const uint32_t k = incident_.size();
    std::sort(order_.begin(), order_.end(), [inc](uint32_t a, uint32_t b) {
        return inc[a].group != inc[b].group ? inc[a].group < inc[b].group : a < b;
    });
    for (uint32_t i = 0; i < k;) {
        uint32_t j = i;
        double sum = 0.0;
        while (j < k && inc[order_[j]].group == inc[order_[i]].group) sum += inc[order_[j++]].sideSum;
        for (uint32_t q = i; q < j; ++q) inc[order_[q]].groupSum = sum;
        i = j;
    }
}

bool FractureManager::cutLeavesBothSidesLinked(uint32_t* countB) {
    // Sides, then the cut of the links across the crack, only to test what it would leave.
    Incident* inc = incident_.begin();
    const uint32_t k = incident_.size();
    const double reference = inc[0].groupSum;
    uint32_t countA = 0;
    *countB = 0;
    for (uint32_t i = 0; i < k; ++i) {
        Incident& e = inc[i];
        e.sideA = reference * e.groupSum >= 0.0;
        (e.sideA ? countA : *countB) += 1;
        for (int f = 0; f < 4; ++f) e.savedNeighbours[f] = e.tet->faceNeighbours[f];
        e.tet->flags |= e.sideA ? kTetSplitSideA : kTetSplitSideB;
    }
    for (uint32_t i = 0; i < k; ++i) inc[i].tet->unlinkNeighbours(inc[i].sideA ? kTetSplitSideB : kTetSplitSideA);
    for (uint32_t i = 0; i < k; ++i)
        for (int f = 0; f < 4; ++f) inc[i].cut |= inc[i].tet->faceNeighbours[f] != inc[i].savedNeighbours[f];
    if (countA == 0 || *countB == 0) return false;
    for (uint32_t i = 0; i < k; ++i) {
        const CTet* t = inc[i].tet;
        const int links = t->countNeighbours();
        if (links == 0) return false;
        if (links == 1)
            for (const CTet* u : t->faceNeighbours)
                if (u && u->countNeighbours() < 2) return false;
    }
    return true;
}

bool FractureManager::collectNeighbours(CNode* n, FractureObjectData& data) {
    for (const Incident& e : incident_)
        for (CStaticNode* c : e.tet->nodes)
            if (c != n) nodeScratch_.pushBack(static_cast<CNode*>(c));
    return data.nodePairs.reserve(data.nodePairs.size() + 1) && nodeList_.reserve(nodeScratch_.size() + 2);
}

void FractureManager::moveSideBToCopy(CNode* n, CNode* copy, uint32_t countB, FractureObjectData& data) {
    // The side A tetrahedra along the crack lose face links too, so they are reported with the
    // first one: their free faces change what the host draws.
    bool firstA = true;
    for (const Incident& e : incident_)
        if (e.sideA && (firstA || e.cut)) {
            firstA = false;
            if (!data.touchedTets.pushBack(e.tet)) outOfMemory();
        }
    // The copy's incident list is sized once; a failure here is reported by addTet itself.
    if (!copy->tets.reserve(countB)) outOfMemory();
    for (const Incident& e : incident_) {
        if (e.sideA) continue;
        CStaticNode* corners[4];
        for (int c = 0; c < 4; ++c) corners[c] = e.tet->nodes[c] == n ? copy : e.tet->nodes[c];
        replaceCorners(e.tet, corners, data, true);
    }
}

void FractureManager::giveBackToEmptiedNode(CNode* n, CNode* copy, FractureObjectData& data) {
    tetScratch_.clear();
    for (CStaticTet* t : copy->tets)
        if (hasCorner(t, copy) && !tetScratch_.pushBack(t)) outOfMemory();
    for (CStaticTet* t : tetScratch_) {
        CStaticNode* corners[4];
        for (int c = 0; c < 4; ++c) corners[c] = t->nodes[c] == copy ? n : t->nodes[c];
        replaceCorners(static_cast<CTet*>(t), corners, data, true);
    }
}

void FractureManager::restoreLinks() {
    for (Incident& e : incident_) {
        for (int f = 0; f < 4; ++f) e.tet->faceNeighbours[f] = e.savedNeighbours[f];
        e.tet->flags &= ~(kTetSplitSideA | kTetSplitSideB);
    }
}

bool FractureManager::appendDistinct(const Array<CNode*>& from, Array<CNode*>& into) {
    // Sort positions by node address only to find repeats; the output keeps the input order.
    const uint32_t count = from.size();
    order_.clear();
    if (!order_.reserve(count) || !distinctScratch_.reserve(count)) {
        outOfMemory();
        return false;
    }
    for (uint32_t i = 0; i < count; ++i) order_.pushBack(i);
    const CNode* const* items = from.begin();
    std::sort(order_.begin(), order_.end(), [items](uint32_t a, uint32_t b) {
        return items[a] != items[b] ? std::less<const CNode*>()(items[a], items[b]) : a < b;
    });
    // Later repeats are blanked in a copy of the input.
    distinctScratch_.clear();
    for (uint32_t i = 0; i < count; ++i) distinctScratch_.pushBack(from[i]);
    for (uint32_t i = 1; i < count; ++i)
        if (items[order_[i]] == items[order_[i - 1]]) distinctScratch_[order_[i]] = nullptr;
    for (CNode* node : distinctScratch_) {
        if (node && !into.pushBack(node)) {
            outOfMemory();
            return false;
        }
    }
    return true;
}

void FractureManager::replaceCorners(CTet* t, CStaticNode* const corners[4], FractureObjectData& data, bool relink) {
    // Each new corner's list must take the tetrahedron: without room it keeps its old corners
    // (the node is not split there) rather than becoming a tetrahedron its corner does not list.
    for (int c = 0; c < 4; ++c) {
        auto* node = static_cast<CNode*>(corners[c]);
        if (corners[c] != t->nodes[c] && !node->tets.reserve(node->tets.size() + 1)) return outOfMemory();
    }
    if (!data.touchedTets.pushBack(t)) outOfMemory();
    if (relink) t->unlinkNeighbours(0);
    t->removeMassFromNodes();
    for (CStaticNode* c : t->nodes) {
        auto* node = static_cast<CNode*>(c);
        if (node->removeTet(t) && !data.staleNodes.pushBack(node)) staleNodeNotListed(node);
    }
    for (int c = 0; c < 4; ++c) t->nodes[c] = corners[c];
    for (CStaticNode* c : t->nodes) {
        auto* node = static_cast<CNode*>(c);
        if (node->addTet(t) && !data.staleNodes.pushBack(node)) staleNodeNotListed(node);
    }
    t->addMassToNodes();
    if (relink) t->linkNeighbours();
}

void FractureManager::staleNodeNotListed(CNode* node) {
    // Queued for the scene's neighbour fixing at once instead of at finalize.
    outOfMemory();
    scene_->queueStaleNode(node);
}

// The node a further group of a split node's tetrahedra moves to: a copy of the node, listed in
// the object's pairs. Without room for the pair, or without a copy, the group stays on the node.
static CNode* copyForGroup(CNode* node, FractureObjectData& data, uint32_t& nodesCreated) {
    if (!data.nodePairs.reserve(data.nodePairs.size() + 1)) {
        outOfMemory();
        return node;
    }
    CNode* copy = node->object->duplicateNode(node, false);
    if (!copy) return node;
    data.nodePairs.pushBack({node, copy});
    ++nodesCreated;
    return copy;
}

void FractureManager::splitByConnectivity(CNode* const* nodes, uint32_t count, FractureObjectData& data) {
    for (uint32_t r = 0; r < count; ++r) {
        CNode* node = nodes[r];
        if (node->flags & kNodeKeepWhole) continue;
        const uint32_t k = node->tets.size();
        if (k < 2) continue;
        tetScratch_.clear();
        lookup_.clear();
        parent_.clear();
        groupOf_.clear();
        groupNode_.clear();
        if (!tetScratch_.reserve(k) || !lookup_.reserve(k) || !parent_.reserve(k) || !groupOf_.reserve(k) ||
            !groupNode_.reserve(k)) {
            outOfMemory();
            return;
        }
        for (uint32_t i = 0; i < k; ++i) {
            tetScratch_.pushBack(node->tets[i]);
            lookup_.pushBack({node->tets[i], i});
            parent_.pushBack(i);
        }
        // Address order is only a search structure here; groups follow list order.
        std::sort(lookup_.begin(), lookup_.end(),
                  [](const TetIndex& a, const TetIndex& b) { return std::less<const CStaticTet*>()(a.tet, b.tet); });
        const TetIndex* lo = lookup_.begin();
        const TetIndex* hi = lookup_.end();
        uint32_t* parent = parent_.begin();
        for (uint32_t i = 0; i < k; ++i) {
            for (const CTet* u : static_cast<const CTet*>(tetScratch_[i])->faceNeighbours) {
                if (!u) continue;
                const TetIndex* at = std::lower_bound(lo, hi, u, [](const TetIndex& e, const CTet* key) {
                    return std::less<const CStaticTet*>()(e.tet, key);
                });
                if (at == hi || at->tet != u) continue;
                // The root of a group is its first tetrahedron in list order, so a group is
                // met (and numbered) at its root and nothing depends on addresses.
                uint32_t a = findRoot(parent, i), b = findRoot(parent, at->index);
                if (a == b) continue;
                if (a > b) std::swap(a, b);
                parent[b] = a;
            }
        }
        // Groups in order of first appearance; the first keeps the node.
        uint32_t groups = 0;
        for (uint32_t i = 0; i < k; ++i) {
            const uint32_t root = findRoot(parent, i);
            if (root == i) {
                groupNode_.pushBack(groups > 0 ? copyForGroup(node, data, nodesCreated_) : node);
                groupOf_.pushBack(groups++);
            } else {
                groupOf_.pushBack(groupOf_[root]);
            }
        }
        if (groups < 2) continue;
        for (uint32_t i = 0; i < k; ++i) {
            auto* t = static_cast<CTet*>(tetScratch_[i]);
            CNode* owner = groupNode_[groupOf_[i]];
            if (owner == node) {
                if (!data.touchedTets.pushBack(t)) outOfMemory();
                continue;
            }
            CStaticNode* corners[4];
            for (int c = 0; c < 4; ++c) corners[c] = t->nodes[c] == node ? owner : t->nodes[c];
            replaceCorners(t, corners, data, false);
        }
    }
}

void FractureManager::handOnExcess(CNode* n, CNode* copy, double excess) {
    // W: every corner of the tetrahedra of n and of its copy; C: those of W touching both
    // sides of the crack (the front), each given an equal share of kExcessHandedOn of the excess.
    nodeScratch_.clear();
    for (CNode* side : {n, copy})
        for (CStaticTet* t : side->tets)
            for (CStaticNode* c : t->nodes)
                if (!nodeScratch_.pushBack(static_cast<CNode*>(c))) return outOfMemory();
    nodeList_.clear();
    if (!appendDistinct(nodeScratch_, nodeList_)) return;
    uint32_t front = 0;
    for (CNode*& w : nodeList_) {
        bool touchesN = false, touchesCopy = false;
        for (CStaticTet* t : w->tets) {
            touchesN |= hasCorner(t, n);
            touchesCopy |= hasCorner(t, copy);
        }
        if (touchesN && touchesCopy)
            ++front;
        else
            w = nullptr;
    }
    if (front == 0) return;
    const double d = kExcessHandedOn * excess / front;
    const Vec3 p = resolvedFracturePlane(n->resolvedFracture());
    for (CNode* w : nodeList_) {
        if (!w) continue;
        NodeFracture* wf = w->ensureFracture();
        if (!wf) continue;
        PackedSymTensor& e = wf->extraSeparationTensor;
        // chosen: a pending tensor is added to; one left from an earlier pass (flag cleared by
        // the island pass that consumed it) starts again from zero, or an old excess would
        // return with every later crack.
        if (!(w->flags & kNodeExtraSeparation)) e = SymTensor{Vec3(0, 0, 0), Vec3(0, 0, 0)};
        e.diag = Vec3(e.diag.x + d * p.x * p.x, e.diag.y + d * p.y * p.y, e.diag.z + d * p.z * p.z);
        e.off = Vec3(e.off.x + d * p.y * p.z, e.off.y + d * p.x * p.z, e.off.z + d * p.x * p.y);
        w->flags |= kNodeExtraSeparation;
    }
}

void FractureManager::reevaluate(FractureObjectData& data, uint32_t staleMark, uint32_t pairMark) {
    // R: nodes made stale by this split and the nodes it created, once each, by ascending id.
    nodeScratch_.clear();
    for (uint32_t i = staleMark; i < data.staleNodes.size(); ++i)
        if (!nodeScratch_.pushBack(data.staleNodes[i])) return outOfMemory();
    for (uint32_t i = pairMark; i < data.nodePairs.size(); ++i)
        if (!nodeScratch_.pushBack(data.nodePairs[i].created)) return outOfMemory();
    std::sort(nodeScratch_.begin(), nodeScratch_.end(), [](const CNode* a, const CNode* b) { return a->id < b->id; });
    FractureCandidates& set = scene_->fractureCandidates();
    const CNode* previous = nullptr;
    for (CNode* r : nodeScratch_) {
        if (r == previous) continue;
        previous = r;
        set.eraseCandidate(r, resolvedSeparationStress(r->resolvedFracture()), r->id);
        r->computeSeparationTensor();
        // A kept bound is under the threshold, so only a solved stress can exceed it here.
        if (r->fracture().separationStress > r->fracture().fractureThreshold && !(r->flags & kNodeFractureTaken)) {
            const auto result = set.insertCandidate({resolvedSeparationStress(r->resolvedFracture()), r->id, 0, r});
            if (!result.inserted && result.position == set.size()) outOfMemory();
        }
    }
}

void FractureManager::finalize() {
    for (CObject* object : objects_) {
        FractureObjectData* data = object->fractureData;
        if (!data) continue;
        for (const FractureNodePair& pair : data->nodePairs) scene_->addDirtyNode(pair.created);
        for (CNode* node : data->staleNodes) {
            if (!(node->flags & kNodeNeighboursStale)) continue;
            node->flags &= ~kNodeNeighboursStale;
            scene_->queueFixNeighbors(node);
        }
        for (CStaticTet* t : data->touchedTets) scene_->queueChangedTet(t);
    }
}
