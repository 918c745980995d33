// CObject: building an object from the elements of others (the scene's
// CreateObjectFromElements). The given elements move: copies are placed here, the originals
// are removed from their objects.
#include <algorithm>
#include <type_traits>

#include "scene/CMaterial.h"
#include "scene/CNode.h"
#include "scene/CObject.h"
#include "scene/CScene.h"
#include "scene/CTet.h"
#include "core/CZEL.h"

namespace {

constexpr uint32_t kCopiedNodeFlags = 0x80400060;   // fixed, frozen, marker, keep whole
constexpr uint32_t kCopiedMotionFlags = 0x10800000; // velocity set, moved

// Removes elements (tetrahedra or nodes) from their objects without records, one batch per
// object in the order the objects first appear in the list.
template <class E>
void removeFromOwners(E* const* first, uint32_t count) {
    InlineArray<E*, 8192> batch;
    for (uint32_t i = 0; i < count; ++i) {
        CObject* owner = first[i]->object;
        if (!owner || (first[i]->flags & kFlagFree)) continue;
        batch.clear();
        for (uint32_t j = i; j < count; ++j)
            if (first[j]->object == owner && !(first[j]->flags & kFlagFree)) batch.pushBack(first[j]);
        if constexpr (std::is_same_v<E, CStaticTet>)
            owner->removeTetsQuiet(batch.begin(), batch.end());
        else
            owner->removeNodesQuiet(batch.begin(), batch.end());
    }
}

} // namespace

void CObject::createFromElements(CStaticNode* const* firstNode, CStaticNode* const* lastNode,
                                 CStaticTet* const* firstTet, CStaticTet* const* lastTet) {
    const int64_t n = (firstNode && lastNode > firstNode) ? lastNode - firstNode : 0;
    const int64_t t = (firstTet && lastTet > firstTet) ? lastTet - firstTet : 0;
    if (n == 0 || n > maxNodes || t > maxTets || !nodes.empty() || !tets.empty() || compressed) return;
    if (!firstNode[0] || !firstNode[0]->isLive()) return;
    copySettings(*firstNode[0]->object);
    copyElements(firstNode, lastNode, firstTet, t ? lastTet : firstTet);
}

bool CObject::copyElements(CStaticNode* const* firstNode, CStaticNode* const* lastNode, CStaticTet* const* firstTet,
                           CStaticTet* const* lastTet) {
    const uint32_t n = static_cast<uint32_t>(lastNode - firstNode);
    const uint32_t t = firstTet ? static_cast<uint32_t>(lastTet - firstTet) : 0u;
    const bool dynamic = !isStatic();

    // Refuse anything that is not a closed set of live elements of our own kind: a corner
    // outside the given nodes would have no copy to point to.
    InlineArray<CStaticNode*, 8192> given;
    for (uint32_t i = 0; i < n; ++i) {
        CStaticNode* node = firstNode[i];
        if (!node || !node->isLive() || node->object == this || node->isStatic() == dynamic) return false;
        if (!given.pushBack(node)) {
            CZEL::instance().setError(ZEL_ERROR_OUT_OF_MEMORY);
            return false;
        }
    }
    std::sort(given.begin(), given.end());
    if (std::adjacent_find(given.begin(), given.end()) != given.end()) return false;
    InlineArray<CStaticTet*, 8192> givenTets;
    for (uint32_t i = 0; i < t; ++i) {
        CStaticTet* tet = firstTet[i];
        if (!tet || !tet->isLive() || tet->object == this) return false;
        for (CStaticNode* c : tet->nodes)
            if (!std::binary_search(given.begin(), given.end(), c)) return false;
        if (!givenTets.pushBack(tet)) {
            CZEL::instance().setError(ZEL_ERROR_OUT_OF_MEMORY);
            return false;
        }
    }
    std::sort(givenTets.begin(), givenTets.end());
    if (std::adjacent_find(givenTets.begin(), givenTets.end()) != givenTets.end()) return false;

    // Everything that can fail to allocate comes before the first element moves.
    if (!ensureNodeBlock() || !nodes.reserve(n) || (t && (!ensureTetBlock() || !tets.reserve(t)))) {
        CZEL::instance().setError(ZEL_ERROR_OUT_OF_MEMORY);
        return false;
    }

    for (uint32_t i = 0; i < n; ++i) {
        CStaticNode* source = firstNode[i];
        CStaticNode* slot = takeFreeNodeSlot();
        const int32_t slotId = slot->id;
        slot->~CStaticNode();
        CStaticNode* copy =
            dynamic ? static_cast<CStaticNode*>(new (slot) CNode(scene, this, source->restPosition, slotId))
                    : new (slot) CStaticNode(scene, this, kNodeStatic | kNodeFixed, source->restPosition, slotId);
        nodes.pushBack(copy);
        source->link = copy;
        copy->position = source->position;
        copy->velocity = source->velocity;
        copy->flags |= source->flags & kCopiedNodeFlags;
        if (dynamic) {
            auto* from = static_cast<CNode*>(source);
            auto* to = static_cast<CNode*>(copy);
            if (uint32_t c = from->tets.size()) to->tets.reserve(c); // a reservation only
            if (from->flags & kNodeAxisConstraint) {
                if (const AxisConstraintTable::Entry* e = from->object->axisConstraints.find(from->id))
                    to->addAxisSpring(e->first.direction, e->first.target, e->first.stiffness, e->first.damping);
            }
            // A node the host forced to fracture (its may-become-candidate bit stays clear until
            // the fracture pass takes it) stays forced in its copy.
            if (!(from->flags & kNodeFractureCandidate))
                to->forceFracture(resolvedFracturePlane(from->resolvedFracture()));
            to->flags |= from->flags & kCopiedMotionFlags;
        }
        scene->addDirtyNode(copy);
    }
    for (uint32_t i = 0; i < t; ++i) {
        CStaticTet* source = firstTet[i];
        CStaticNode* corners[4];
        for (int c = 0; c < 4; ++c) corners[c] = static_cast<CStaticNode*>(source->nodes[c]->link);
        CStaticTet* slot = tetFreeHead;
        tetFreeHead = static_cast<CStaticTet*>(slot->link);
        const int32_t slotId = slot->id;
        scene->dropPendingTetContacts(slotId);
        slot->~CStaticTet();
        CStaticTet* copy;
        if (dynamic) {
            copy = new (slot) CTet(scene, this, corners, source->material, slotId);
        } else {
            copy = new (slot) CStaticTet(scene, this, corners, source->material, slotId);
            copy->flags |= kTetStatic;
        }
        scene->materialUsed(source->material, +1);
        tets.pushBack(copy);
        copy->setFlag22((source->flags & kTetHostFlag22) != 0);
        if (dynamic) {
            auto* from = static_cast<CTet*>(source);
            auto* to = static_cast<CTet*>(copy);
            to->group = from->group;
            to->setTag(from->tag);
            // The original leaves its object below, so its material block moves to the copy
            // (nothing may fail to allocate once elements move); the copy keeps the plastic
            // strain and own values only under the flags that say they are in use.
            if (TetMaterialState* state = from->materialBlock) {
                from->materialBlock = nullptr;
                if (!(from->flags & kTetPlastic)) state->plasticStrain = SymTensor{Vec3(0, 0, 0), Vec3(0, 0, 0)};
                if (!(from->flags & kTetStrainDriven)) state->ownYoungs = state->ownToughness = 0.0;
                to->materialBlock = state;
            }
        }
    }
    for (uint32_t i = 0; i < n; ++i) firstNode[i]->link = nullptr;

    // The originals leave their objects: tetrahedra first, then the nodes, one batch per
    // object in the order the objects first appear.
    removeFromOwners(firstTet, t);
    removeFromOwners(firstNode, n);
    return true;
}
