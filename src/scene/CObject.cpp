/*
 * Stores an object's nodes and tetrahedra in two fixed-capacity blocks of equal-sized slots and
 * lists the live ones in nodes and tets. Adding takes a free slot, ends the marker in it and
 * builds the element there under the slot's id; removing puts a marker back, tetrahedra before the
 * nodes they use. Because blocks do not move, element pointers stay valid while others come and
 * go. Static objects use the base records, whose nodes keep no list of their tetrahedra. Recorded
 * host calls write their capture record before they change the object, and range calls then apply
 * the change node by node.
 */
#include "scene/CObject.h"

#include <cfloat>
#include <cstring>
#include <new>

#include "solve/CIsland.h"
#include "scene/CMaterial.h"
#include "scene/CNode.h"
#include "scene/CScene.h"
#include "scene/CTet.h"
#include "core/CZEL.h"
#include "core/captureLog.h"
#include "core/engineMemory.h"
#include "core/finiteValues.h"
#include "solve/CIsland.h"
#include "solve/CSolver.h"
#include "core/vec3Ops.h"

namespace {

// Tet and Node are the first bases of the element classes, so element pointers and interface
// pointers hold the same address; the interface ranges are views of the element lists.
static_assert(std::is_base_of_v<Node, CStaticNode> && std::is_base_of_v<Tet, CStaticTet>);

// The list is last in, first out: the slot freed most recently is the first to be used again.
void pushFreeNode(CStaticNode*& head, CStaticNode* slot) {
    slot->link = head;
    head = slot;
}

void pushFreeTet(CStaticTet*& head, CStaticTet* slot) {
    slot->link = head;
    head = slot;
}

} // namespace

// A negative capacity counts as zero. No element memory or element ids are taken here; that waits
// for the first element.
CObject::CObject(CScene* owner, int32_t nodeCapacity, int32_t tetCapacity)
    : maxNodes(nodeCapacity > 0 ? nodeCapacity : 0), maxTets(tetCapacity > 0 ? tetCapacity : 0) {
    scene = owner;
    id = owner->takeObjectId();
    flags = kObjectFracture;
}

CObject::~CObject() {
    dropCompressed();
    freeBlocks();
    nodes.clearAndFree();
    tets.clearAndFree();
}

void CObject::operator delete(void* p) { engineFree(p); }

Scene* CObject::GetScene() { return scene; }

// This size is the step between slots, so an object must not change between static and dynamic
// while it has a block.
uint32_t CObject::nodeRecordSize() const { return isStatic() ? sizeof(CStaticNode) : sizeof(CNode); }
uint32_t CObject::tetRecordSize() const { return isStatic() ? sizeof(CStaticTet) : sizeof(CTet); }

// The slot number is not checked. A free marker is only a CStaticNode, yet in a dynamic object it
// still occupies a full CNode step, so addresses do not depend on what a slot holds.
CStaticNode* CObject::nodeSlot(int32_t slot) const {
    return reinterpret_cast<CStaticNode*>(nodeBlock + size_t(slot) * nodeRecordSize());
}

CStaticTet* CObject::tetSlot(int32_t slot) const {
    return reinterpret_cast<CStaticTet*>(tetBlock + size_t(slot) * tetRecordSize());
}

// Pushing from the top slot down leaves the lowest free slot at the head, so slots are handed out
// in ascending order. Slots from nodeSlotsMade on hold raw memory and must not be read.
void CObject::rebuildNodeFreeList() {
    nodeFreeHead = nullptr;
    if (!nodeBlock) return;
    // The untouched slots above nodeSlotsMade follow the list in ascending order.
    for (int32_t k = nodeSlotsMade - 1; k >= 0; --k)
        if (nodeSlot(k)->flags & kFlagFree) pushFreeNode(nodeFreeHead, nodeSlot(k));
}

// This can walk the whole capacity because ensureTetBlock writes a marker into every slot at once.
void CObject::rebuildTetFreeList() {
    tetFreeHead = nullptr;
    if (!tetBlock) return;
    for (int32_t k = maxTets - 1; k >= 0; --k)
        if (tetSlot(k)->flags & kFlagFree) pushFreeTet(tetFreeHead, tetSlot(k));
}

// The id range is taken only after the memory, so a failed allocation uses up no ids. Slot k has
// the id firstNodeId_ + k for as long as the block lives. False also means a capacity of zero.
bool CObject::ensureNodeBlock() {
    if (nodeBlock) return true;
    if (maxNodes == 0) return false;
    nodeBlock = static_cast<uint8_t*>(
        engineAlloc(uint64_t(maxNodes) * nodeRecordSize(), 16, isStatic() ? "CObject(CStaticNode)" : "CObject(CNode)"));
    if (!nodeBlock) return false;
    firstNodeId_ = scene->allocateNodeIds(maxNodes);
    nodeSlotsMade = 0;
    nodeFreeHead = nullptr;
    return true;
}

// Freed slots go first, then the next untouched one. With capacity 4, three slots made and slot 1
// freed, the calls give slot 1, slot 3, then null. The returned slot still holds a marker, which
// the caller has to destroy.
CStaticNode* CObject::takeFreeNodeSlot() {
    if (CStaticNode* slot = nodeFreeHead) {
        nodeFreeHead = static_cast<CStaticNode*>(slot->link);
        return slot;
    }
    if (nodeSlotsMade >= maxNodes) return nullptr;
    const int32_t k = nodeSlotsMade++;
    return new (nodeSlot(k)) CStaticNode(CStaticNode::FreeSlot{}, firstNodeId_ + k);
}

bool CObject::ensureTetBlock() {
    if (tetBlock) return true;
    if (maxTets == 0) return false;
    tetBlock = static_cast<uint8_t*>(
        engineAlloc(uint64_t(maxTets) * tetRecordSize(), 16, isStatic() ? "CObject(CStaticTet)" : "CObject(CNode)"));
    if (!tetBlock) return false;
    firstTetId_ = scene->allocateTetIds(maxTets);
    // Unlike node slots, all tetrahedron slots get their marker here, so the free list alone tells
    // what is left.
    for (int32_t k = 0; k < maxTets; ++k) new (tetSlot(k)) CStaticTet(CStaticTet::FreeSlot{}, firstTetId_ + k);
    rebuildTetFreeList();
    return true;
}

void CObject::freeBlocks() {
    // Free-slot markers and removed elements have trivial remains; live elements were
    // destroyed by releaseStorage before.
    engineFree(nodeBlock);
    engineFree(tetBlock);
    nodeBlock = nullptr;
    tetBlock = nullptr;
    nodeFreeHead = nullptr;
    nodeSlotsMade = 0;
    tetFreeHead = nullptr;
}

// Foretells the id AddNode will use, without taking it, and so must follow the same order as
// takeFreeNodeSlot. Before the block exists the answer is the scene's next id, where the range
// will start. 0 stands for an add that will be refused.
int32_t CObject::nextNodeId() const {
    if (static_cast<int32_t>(nodes.size()) >= maxNodes || (flags & kObjectDisabled)) return 0;
    if (!nodeBlock) return scene->peekNodeId();
    if (nodeFreeHead) return nodeFreeHead->id;
    return nodeSlotsMade < maxNodes ? firstNodeId_ + nodeSlotsMade : 0;
}

// Needs no untouched-slot case: once the block exists, the free list holds every slot that is not
// in use.
int32_t CObject::nextTetId() const {
    if (static_cast<int32_t>(tets.size()) >= maxTets || (flags & kObjectDisabled)) return 0;
    if (!tetBlock) return scene->peekTetId();
    return tetFreeHead ? tetFreeHead->id : 0;
}

Node** CObject::NodesBegin() { return reinterpret_cast<Node**>(nodes.begin()); }
Node** CObject::NodesEnd() { return reinterpret_cast<Node**>(nodes.end()); }
Tet** CObject::TetsBegin() { return reinterpret_cast<Tet**>(tets.begin()); }
Tet** CObject::TetsEnd() { return reinterpret_cast<Tet**>(tets.end()); }

Node* CObject::AddNode(const Vec3& position) {
    // The record has to be built before the slot is taken, because nextNodeId describes the coming
    // add.
    CapturePayload rec;
    rec.vec(position).u32(static_cast<uint32_t>(id)).u32(static_cast<uint32_t>(nextNodeId()));
    rec.writeForScene(scene->GetId(), kCaptureObjectAddNode);

    // A disabled object holds its state compressed and has no element blocks: a node placed
    // now would be in no island and in no compressed state, and Clear or enabling would lose it.
    if (static_cast<int32_t>(nodes.size()) >= maxNodes || (flags & kObjectDisabled)) return nullptr;
    CStaticNode* slot = nullptr;
    // Room in the list is secured before a slot is taken, so a failure leaves no slot lost and the
    // pushBack below has its space.
    if (!ensureNodeBlock() || !nodes.reserve(nodes.size() + 1) || !(slot = takeFreeNodeSlot())) {
        CZEL::instance().setError(ZEL_ERROR_OUT_OF_MEMORY);
        return nullptr;
    }
    // The id lives in the marker, so it is read before the marker is destroyed and handed on to
    // the new element.
    const int32_t slotId = slot->id;
    slot->~CStaticNode();
    CStaticNode* node = isStatic() ? new (slot) CStaticNode(scene, this, kNodeStatic | kNodeFixed, position, slotId)
                                   : static_cast<CStaticNode*>(new (slot) CNode(scene, this, position, slotId));
    nodes.pushBack(node);
    scene->addDirtyNode(node);
    return node;
}

// Places a node in a chosen slot, without a capture record or a notice to the scene. The slot has
// to be free, which is not checked, and it is not unlinked from the free list, so that list is out
// of date until rebuilt.
CStaticNode* CObject::addNodeAtSlot(const Vec3& restPosition, int32_t slot) {
    if (!nodeBlock || slot < 0 || slot >= maxNodes || !nodes.reserve(nodes.size() + 1)) return nullptr;
    // Slots below it get free markers (the caller rebuilds the free list afterwards).
    while (nodeSlotsMade <= slot) {
        // With two slots made and slot 5 wanted, markers go into slots 2 to 5, and the one in 5 is
        // then replaced by the node.
        const int32_t k = nodeSlotsMade++;
        new (nodeSlot(k)) CStaticNode(CStaticNode::FreeSlot{}, firstNodeId_ + k);
    }
    CStaticNode* s = nodeSlot(slot);
    const int32_t slotId = s->id;
    s->~CStaticNode();
    CStaticNode* node = isStatic() ? new (s) CStaticNode(scene, this, kNodeStatic | kNodeFixed, restPosition, slotId)
                                   : static_cast<CStaticNode*>(new (s) CNode(scene, this, restPosition, slotId));
    nodes.pushBack(node);
    return node;
}

// The block does not move, so source stays valid while the copy is built. The nodes list may be
// reallocated, though, so a caller must not hold iterators into it. With notify false the scene is
// not told of the new node here.
CNode* CObject::duplicateNode(CNode* source, bool notify) {
    if (isStatic() || static_cast<int32_t>(nodes.size()) >= maxNodes) return nullptr;
    if (!ensureNodeBlock() || !nodes.reserve(nodes.size() + 1)) return nullptr;
    CStaticNode* slot = takeFreeNodeSlot();
    if (!slot) return nullptr;
    const int32_t slotId = slot->id;
    slot->~CStaticNode();
    auto* copy = new (slot) CNode(*source, slotId);
    nodes.pushBack(copy);
    if (notify) scene->addDirtyNode(copy);
    return copy;
}

Tet* CObject::AddTet(Node* const* corners) {
    CStaticNode* c[4];
    // A null array is treated as four null corners: the record shows id 0 for each, and the corner
    // check below then refuses the call.
    for (int i = 0; i < 4; ++i) c[i] = corners ? static_cast<CStaticNode*>(corners[i]) : nullptr;
    uint32_t rec[6] = {static_cast<uint32_t>(id), static_cast<uint32_t>(nextTetId()), 0, 0, 0, 0};
    for (int i = 0; i < 4; ++i) rec[2 + i] = c[i] ? static_cast<uint32_t>(c[i]->id) : 0u;
    scene->captureRecord(kCaptureObjectAddTet, sizeof rec, rec);

    if (static_cast<int32_t>(tets.size()) >= maxTets || (flags & kObjectDisabled)) return nullptr;
    // chosen: corners must be four distinct live nodes of this object; anything else would
    // corrupt the element (and, for nodes of another object, two objects' bookkeeping).
    for (int i = 0; i < 4; ++i) {
        if (!c[i] || c[i]->object != this || !c[i]->isLive()) return nullptr;
        for (int j = 0; j < i; ++j)
            if (c[i] == c[j]) return nullptr;
    }
    CMaterial* material = scene->defaultMaterialRecord();
    if (!material) return nullptr;
    // List room, block and free slot are all settled before the object changes, so an early return
    // leaves no half-added tetrahedron.
    if (!tets.reserve(tets.size() + 1) || !ensureTetBlock() || !tetFreeHead) {
        CZEL::instance().setError(ZEL_ERROR_OUT_OF_MEMORY);
        return nullptr;
    }
    // Every corner lists the new tetrahedron: room first, so that a refusal adds nothing.
    if (!isStatic())
        for (CStaticNode* corner : c) {
            auto* node = static_cast<CNode*>(corner);
            if (!node->tets.reserve(node->tets.size() + 1)) return nullptr;
        }
    CStaticTet* slot = tetFreeHead;
    tetFreeHead = static_cast<CStaticTet*>(slot->link);
    const int32_t slotId = slot->id;
    // A slot reused before the next deferred deletion must not inherit the contacts of the
    // tetrahedron that held its id.
    scene->dropPendingTetContacts(slotId);
    slot->~CStaticTet();
    CStaticTet* tet;
    if (isStatic()) {
        tet = new (slot) CStaticTet(scene, this, c, material, slotId);
        tet->flags |= kTetStatic;
    } else {
        tet = new (slot) CTet(scene, this, c, material, slotId);
    }
    // This use is paired with the -1 in destroyTetInSlot. The count keeps a destroyed material
    // alive while a tetrahedron still refers to it.
    scene->materialUsed(material, +1);
    tets.pushBack(tet);
    return tet;
}

// Places a tetrahedron in a chosen slot, with the default material when none is given. Corners are
// not checked as in AddTet, so the caller must pass four distinct live nodes of this object. The
// slot must be free, and the free list has to be rebuilt afterwards because the slot is not taken
// off it.
CStaticTet* CObject::addTetAtSlot(CStaticNode* const* corners, int32_t slot, CMaterial* material) {
    if (!material) material = scene->defaultMaterialRecord();
    if (!material || !tetBlock || slot < 0 || slot >= maxTets || !tets.reserve(tets.size() + 1)) return nullptr;
    if (!isStatic())
        for (int i = 0; i < 4; ++i) {
            auto* node = static_cast<CNode*>(corners[i]);
            if (!node->tets.reserve(node->tets.size() + 1)) return nullptr;
        }
    CStaticTet* s = tetSlot(slot);
    const int32_t slotId = s->id;
    scene->dropPendingTetContacts(slotId);
    s->~CStaticTet();
    CStaticTet* tet;
    if (isStatic()) {
        tet = new (s) CStaticTet(scene, this, corners, material, slotId);
        tet->flags |= kTetStatic;
    } else {
        tet = new (s) CTet(scene, this, corners, material, slotId);
    }
    scene->materialUsed(material, +1);
    tets.pushBack(tet);
    return tet;
}

// Ends a tetrahedron and returns its slot to the free list under the same id. It does not touch
// the tets list, so the caller must drop the entry as well. Pass unlink as false only when the
// corners are going too or keep no tetrahedron lists.
void CObject::destroyTetInSlot(CStaticTet* tet, bool unlink) {
    scene->removeTet(tet);
    if (unlink && !isStatic()) static_cast<CTet*>(tet)->unlinkAll();
    // The material pointer and the id are read while the element still exists; after the
    // destructor only the marker may be used.
    scene->materialUsed(tet->material, -1);
    const int32_t slotId = tet->id;
    tet->~CStaticTet();
    CStaticTet* marker = new (tet) CStaticTet(CStaticTet::FreeSlot{}, slotId);
    pushFreeTet(tetFreeHead, marker);
}

void CObject::RemoveTet(Tet* t) {
    auto* tet = static_cast<CStaticTet*>(t);
    uint32_t rec[2] = {static_cast<uint32_t>(id), tet ? static_cast<uint32_t>(tet->id) : 0u};
    scene->captureRecord(kCaptureObjectRemoveTet, sizeof rec, rec);
    // A null pointer, a tetrahedron of another object or a slot already freed is recorded but
    // removes nothing. The live test can read a freed slot because a marker stands in it.
    if (!tet || tet->object != this || !tet->isLive()) return;
    for (uint32_t i = 0; i < tets.size(); ++i)
        if (tets[i] == tet) {
            tets.eraseAt(i);
            break;
        }
    destroyTetInSlot(tet, true);
}

// Ids come first and the object id last, with 0 for a null entry: tetrahedra 7, null and 9 of
// object 3 give 7, 0, 9, 3.
void CObject::journalIds(uint16_t type, void* const* first, void* const* last, bool tetsRange) {
    CapturePayload rec;
    // A reversed range or a null end names nothing: the record then holds the object id alone,
    // and the caller removes nothing.
    for (void* const* p = first; first && last && p < last; ++p) {
        int32_t elementId = 0;
        if (*p)
            elementId = tetsRange ? static_cast<CStaticTet*>(static_cast<Tet*>(*p))->id
                                  : static_cast<CStaticNode*>(static_cast<Node*>(*p))->id;
        rec.u32(static_cast<uint32_t>(elementId));
    }
    rec.u32(static_cast<uint32_t>(id));
    rec.writeForScene(scene->GetId(), type);
}

void CObject::RemoveTets(Tet** first, Tet** last) {
    journalIds(kCaptureObjectRemoveTets, reinterpret_cast<void* const*>(first), reinterpret_cast<void* const*>(last),
               true);
    if (!first || !last || last <= first) return;
    removeTetsQuiet(reinterpret_cast<CStaticTet* const*>(first), reinterpret_cast<CStaticTet* const*>(last));
}

// Borrows kTetSplitMark to spot repeats in the range without a search. The mark must be clear on
// entry, since a tetrahedron that already carries it is passed over.
void CObject::removeTetsQuiet(CStaticTet* const* first, CStaticTet* const* last) {
    // The range may be a part of our own list: take a copy before the list changes.
    InlineArray<CStaticTet*, 2048> victims;
    for (CStaticTet* const* p = first; p != last; ++p) {
        CStaticTet* tet = *p;
        if (tet && tet->object == this && tet->isLive() && !(tet->flags & kTetSplitMark)) {
            tet->flags |= kTetSplitMark; // listed twice: removed once
            if (!victims.pushBack(tet)) {
                // This one is not in victims, so the clearing loop below would miss its mark. The
                // tetrahedra gathered so far are still removed.
                tet->flags &= ~kTetSplitMark;
                break;
            }
        }
    }
    for (CStaticTet* tet : victims) tet->flags &= ~kTetSplitMark;
    // All victims leave the list before the first one is destroyed, so tets never names a slot
    // that has become a marker.
    tets.removeIf([&](CStaticTet* t) {
        for (CStaticTet* v : victims)
            if (v == t) return true;
        return false;
    });
    for (CStaticTet* tet : victims) destroyTetInSlot(tet, true);
}

void CObject::RemoveNode(Node* n) {
    auto* node = static_cast<CStaticNode*>(n);
    uint32_t rec[2] = {static_cast<uint32_t>(id), node ? static_cast<uint32_t>(node->id) : 0u};
    scene->captureRecord(kCaptureObjectRemoveNode, sizeof rec, rec);
    if (!node || node->object != this || !node->isLive()) return;
    // Tetrahedra still using the node go first: they would otherwise point at a freed record.
    if (!isStatic()) {
        auto* dyn = static_cast<CNode*>(node);
        // The loop relies on unlinkAll, called through destroyTetInSlot, to take the tetrahedron
        // out of dyn->tets; without that the list would never empty.
        while (!dyn->tets.empty()) {
            CStaticTet* t = dyn->tets[dyn->tets.size() - 1];
            for (uint32_t i = 0; i < tets.size(); ++i)
                if (tets[i] == t) {
                    tets.eraseAt(i);
                    break;
                }
            destroyTetInSlot(t, true);
        }
    } else {
        // Static nodes do not list their tetrahedra, so the object's whole list is searched. Going
        // down from the end keeps the indices still to be visited unaffected by eraseAt.
        for (uint32_t i = tets.size(); i-- > 0;) {
            CStaticTet* t = tets[i];
            if (t->nodes[0] == node || t->nodes[1] == node || t->nodes[2] == node || t->nodes[3] == node) {
                tets.eraseAt(i);
                destroyTetInSlot(t, false);
            }
        }
    }
    for (uint32_t i = 0; i < nodes.size(); ++i)
        if (nodes[i] == node) {
            nodes.eraseAt(i);
            break;
        }
    // The id is saved before removeNode, after which the slot is only used as raw space for a
    // marker with the same id.
    const int32_t slotId = node->id;
    scene->removeNode(node);
    CStaticNode* marker = new (node) CStaticNode(CStaticNode::FreeSlot{}, slotId);
    pushFreeNode(nodeFreeHead, marker);
}

void CObject::RemoveNodes(Node** first, Node** last) {
    journalIds(kCaptureObjectRemoveNodes, reinterpret_cast<void* const*>(first), reinterpret_cast<void* const*>(last),
               false);
    if (!first || !last || last <= first) return;
    removeNodesQuiet(reinterpret_cast<CStaticNode* const*>(first), reinterpret_cast<CStaticNode* const*>(last));
}

// Works in stages: gather each node once, find the tetrahedra that use them, remove those, then
// the nodes. kFlagDeleted serves as the mark against repeats and is cleared again before the real
// removal starts.
void CObject::removeNodesQuiet(CStaticNode* const* first, CStaticNode* const* last) {
    InlineArray<CStaticNode*, 2048> victims;
    for (CStaticNode* const* p = first; p != last; ++p) {
        CStaticNode* node = *p;
        if (node && node->object == this && node->isLive() && !(node->flags & kFlagDeleted)) {
            node->flags |= kFlagDeleted; // listed twice: removed once
            if (!victims.pushBack(node)) {
                node->flags &= ~kFlagDeleted;
                break;
            }
        }
    }
    for (CStaticNode* node : victims) node->flags &= ~kFlagDeleted;
    // Tetrahedra using any of them go first.
    InlineArray<CStaticTet*, 2048> doomed;
    // Looking at corners works for static and dynamic objects alike. Each tetrahedron is visited
    // once, so one that uses several of the victims is still listed a single time.
    for (CStaticTet* t : tets) {
        bool uses = false;
        for (CStaticNode* c : t->nodes)
            for (CStaticNode* v : victims) uses |= c == v;
        if (uses) doomed.pushBack(t);
    }
    tets.removeIf([&](CStaticTet* t) {
        for (CStaticTet* d : doomed)
            if (d == t) return true;
        return false;
    });
    // Unlinking is needed here because a doomed tetrahedron can have corners that survive, and
    // their lists must drop it.
    for (CStaticTet* t : doomed) destroyTetInSlot(t, true);
    nodes.removeIf([&](CStaticNode* n) {
        for (CStaticNode* v : victims)
            if (v == n) return true;
        return false;
    });
    // The ids are copied in the order of victims before the scene removes the nodes, so that entry
    // i gives slot i's marker its old id back.
    InlineArray<int32_t, 4096> slotIds;
    for (CStaticNode* v : victims) slotIds.pushBack(v->id);
    scene->removeNodes(victims.begin(), victims.end());
    for (uint32_t i = 0; i < victims.size(); ++i) {
        CStaticNode* marker = new (victims[i]) CStaticNode(CStaticNode::FreeSlot{}, slotIds[i]);
        pushFreeNode(nodeFreeHead, marker);
    }
}

// The index is a slot number, not a place in nodes. After three adds and the removal of slot 1,
// GetNode(1) is null and GetNode(2) is still the third node. Slots not yet made hold no marker,
// hence the bound nodeSlotsMade.
Node* CObject::GetNode(int32_t index) {
    if (!nodeBlock || index < 0 || index >= nodeSlotsMade) return nullptr;
    CStaticNode* n = nodeSlot(index);
    return n->isLive() ? n : nullptr;
}

Tet* CObject::GetTet(int32_t index) {
    if (!tetBlock || index < 0 || index >= maxTets) return nullptr;
    CStaticTet* t = tetSlot(index);
    return t->isLive() ? t : nullptr;
}

// Empties the object but keeps it usable. An enabled object keeps its blocks and ids, while a
// disabled one has only compressed state to drop and gets new blocks with new ids.
void CObject::Clear() {
    uint32_t objectId = static_cast<uint32_t>(id);
    scene->captureRecord(kCaptureObjectClear, 4, &objectId);
    if (flags & kObjectDisabled) {
        // The compressed state is dropped; fresh empty blocks with new id ranges.
        dropCompressed();
        freeBlocks();
        flags &= ~kObjectDisabled;
        // The results are not needed: if a block cannot be had now, the next AddNode or AddTet
        // asks for it again.
        ensureNodeBlock();
        ensureTetBlock();
    } else {
        // All nodes go as well, so the corners need no unlinking. destroyTetInSlot rewrites the
        // slots but not the list, which makes it valid to loop over tets meanwhile.
        for (CStaticTet* t : tets) destroyTetInSlot(t, false);
        tets.clear();
        InlineArray<int32_t, 4096> slotIds;
        for (CStaticNode* n : nodes) slotIds.pushBack(n->id);
        scene->removeNodes(nodes.begin(), nodes.end());
        for (uint32_t i = 0; i < nodes.size(); ++i) new (nodes[i]) CStaticNode(CStaticNode::FreeSlot{}, slotIds[i]);
        nodes.clear();
    }
    numericFailureCount = 0;
    scene->objectReleased(this);
    // Rebuilding, instead of pushing each slot in the loop above, makes a refilled object use its
    // slots from 0 upwards again.
    rebuildNodeFreeList();
}

void CObject::releaseStorage() {
    // The scene's changed-tetrahedron entry still points into the blocks freed below.
    scene->objectReleased(this);
    if (flags & kObjectDisabled) {
        dropCompressed();
        flags &= ~kObjectDisabled;
    } else {
        for (CStaticTet* t : tets) destroyTetInSlot(t, false);
        tets.clear();
        // No markers are written, unlike in Clear, because the blocks that would hold them are
        // freed right after.
        scene->removeNodes(nodes.begin(), nodes.end());
        nodes.clear();
    }
    freeBlocks();
    numericFailureCount = 0;
}

// Sums in 64 bits and stops at INT32_MAX, so a large object does not report a negative size. A
// disabled object reports 0.
int32_t CObject::GetMemoryUsage() {
    uint32_t objectId = static_cast<uint32_t>(id);
    scene->captureRecord(kCaptureObjectGetMemoryUsage, 4, &objectId);
    if (flags & kObjectDisabled) return 0;
    int64_t bytes = sizeof(CObject) + 8 * int64_t(nodes.capacity()) + 8 * int64_t(tets.capacity());
    if (nodeBlock) bytes += int64_t(maxNodes) * nodeRecordSize();
    bytes += int64_t(tets.size()) * tetRecordSize();
    if (!isStatic()) {
        for (CStaticNode* n : nodes) {
            auto* d = static_cast<CNode*>(n);
            // Stale lists are brought up to date first, so their capacities match the present
            // tetrahedra. The query therefore writes to nodes and must not run beside code that
            // reads them.
            if (d->flags & kNodeNeighboursStale) d->rebuildNeighbours();
            bytes += 8 * (int64_t(d->tets.capacity()) + d->neighbours.capacity + d->contactNeighbours.capacity);
        }
    }
    return bytes > INT32_MAX ? INT32_MAX : static_cast<int32_t>(bytes);
}

// Strided views start at the first listed node; they show the list in order while the nodes
// sit in consecutive slots (an object filled by AddNode without removals). Without a node to
// start from (and for forces, without dynamic records) a view is null with stride 0, so that
// nothing can be read past a record.
namespace {

template <class T>
T* view(T* first, uint32_t recordSize, int32_t* stride) {
    if (stride) *stride = first ? static_cast<int32_t>(recordSize) : 0;
    return first;
}

} // namespace

Vec3* CObject::GetPositionArray(int32_t* stride) {
    return view(nodes.empty() ? nullptr : &nodes[0]->position, nodeRecordSize(), stride);
}

Vec3* CObject::GetVelocityArray(int32_t* stride) {
    return view(nodes.empty() ? nullptr : &nodes[0]->velocity, nodeRecordSize(), stride);
}

Vec3* CObject::GetForceArray(int32_t* stride) {
    Vec3* first = (isStatic() || nodes.empty()) ? nullptr : &static_cast<CNode*>(nodes[0])->force;
    return view(first, sizeof(CNode), stride);
}

uint32_t* CObject::GetNodeFlagArray(int32_t* stride) {
    return view(nodes.empty() ? nullptr : &nodes[0]->flags, nodeRecordSize(), stride);
}

namespace {

// Range helpers: ranges and parallel arrays are trusted to be of this object and long enough.
int64_t rangeCount(Node** first, Node** last) { return (first && last && last > first) ? last - first : 0; }

void appendNodeIds(CapturePayload& rec, Node** first, int64_t n) {
    for (int64_t i = 0; i < n; ++i) rec.u32(static_cast<uint32_t>(static_cast<CStaticNode*>(first[i])->id));
}

} // namespace

// Places nodes directly, without setting a velocity or waking them. A position that is refused
// skips its own node only, and the rest of the range still moves.
void CObject::SetNodePositions(Node** first, Node** last, const Vec3* positions) {
    const int64_t n = rangeCount(first, last);
    // The payload grows with the range, so it is put together only while capturing is on.
    if (captureMode() != 0) {
        CapturePayload rec;
        for (int64_t i = 0; i < n; ++i) rec.vec(positions[i]);
        rec.u32(static_cast<uint32_t>(id));
        appendNodeIds(rec, first, n);
        rec.writeForScene(scene->GetId(), kCaptureObjectSetNodePositions);
    }
    for (int64_t i = 0; i < n; ++i) {
        auto* node = static_cast<CStaticNode*>(first[i]);
        if (node->acceptsHostValue(isFinite(positions[i])))
            node->position = Vec3(positions[i].x, positions[i].y, positions[i].z);
    }
    // Collision data built from the old positions no longer fits. The loop covers the object's
    // whole node list, so an island is told even if none of its nodes were in the range.
    for (CStaticNode* node : nodes)
        if (node->island) node->island->invalidateCollider();
}

// Gives each node the velocity that carries it to its target in dt; the position itself is not
// changed here. Going from x = 1.0 to 1.5 with dt = 0.25 gives inv = 4 and a speed of 2.
void CObject::MoveNodesTo(Node** first, Node** last, const Vec3* targets, double dt) {
    const int64_t n = rangeCount(first, last);
    if (captureMode() != 0) {
        CapturePayload rec;
        for (int64_t i = 0; i < n; ++i) rec.vec(targets[i]);
        rec.u32(static_cast<uint32_t>(id));
        appendNodeIds(rec, first, n);
        rec.f64(dt);
        rec.writeForScene(scene->GetId(), kCaptureObjectMoveNodesTo);
    }
    // Written as a negated test so that NaN is turned away together with zero and negative steps.
    if (!(dt > 0.0)) return;
    const double inv = 1.0 / dt;
    for (int64_t i = 0; i < n; ++i) {
        auto* node = static_cast<CStaticNode*>(first[i]);
        const Vec3 v(inv * (targets[i].x - node->position.x), inv * (targets[i].y - node->position.y),
                     inv * (targets[i].z - node->position.z));
        // The computed velocity is checked, not the target, which also catches a dt so small that
        // its inverse overflows to infinity.
        if (!node->acceptsHostValue(isFinite(v))) continue;
        // Wakes the node even when the velocity is zero, unlike setVelocity. Static nodes have no
        // sleeping state to leave and are passed over.
        if (!node->isStatic() && (node->flags & kNodeNotFree)) node->wake();
        node->flags |= kNodeMoved;
        node->velocity = v;
        if (node->island) node->island->markMovedByHost();
    }
}

namespace {

// Follows the rule of CNode::SetVelocity, a zero velocity wakes nothing, but takes static nodes as
// well. It writes no record, as the range call has already made one for all nodes.
void setVelocity(CStaticNode* node, const Vec3& v) {
    if (!node->acceptsHostValue(isFinite(v))) return;
    if (!node->isStatic() && (node->flags & kNodeNotFree) && dot(v, v) != 0.0) node->wake();
    node->flags |= kNodeVelocitySet;
    node->velocity = Vec3(v.x, v.y, v.z);
}

} // namespace

void CObject::SetNodeVelocities(Node** first, Node** last, const Vec3* velocities) {
    const int64_t n = rangeCount(first, last);
    if (captureMode() != 0) {
        CapturePayload rec;
        for (int64_t i = 0; i < n; ++i) rec.vec(velocities[i]);
        rec.u32(static_cast<uint32_t>(id));
        appendNodeIds(rec, first, n);
        rec.writeForScene(scene->GetId(), kCaptureObjectSetNodeVelocities);
    }
    // Set once for the whole call, even if the range is empty or every velocity in it is refused.
    flags |= kObjectDriven;
    for (int64_t i = 0; i < n; ++i) setVelocity(static_cast<CStaticNode*>(first[i]), velocities[i]);
}

void CObject::SetNodesVelocity(Node** first, Node** last, const Vec3& velocity) {
    const int64_t n = rangeCount(first, last);
    if (captureMode() != 0) {
        CapturePayload rec;
        // One velocity serves the whole range, so it is stored once, ahead of the ids.
        rec.vec(velocity).u32(static_cast<uint32_t>(id));
        appendNodeIds(rec, first, n);
        rec.writeForScene(scene->GetId(), kCaptureObjectSetNodesVelocity);
    }
    flags |= kObjectDriven;
    for (int64_t i = 0; i < n; ++i) setVelocity(static_cast<CStaticNode*>(first[i]), velocity);
}

void CObject::AddNodeForces(Node** first, Node** last, const Vec3* forces) {
    const int64_t n = rangeCount(first, last);
    if (captureMode() != 0) {
        CapturePayload rec;
        for (int64_t i = 0; i < n; ++i) rec.vec(forces[i]);
        rec.u32(static_cast<uint32_t>(id));
        appendNodeIds(rec, first, n);
        rec.writeForScene(scene->GetId(), kCaptureObjectAddNodeForces);
    }
    // Static nodes are plain CStaticNode records without a force, so the cast below would be wrong
    // for them. The call has been recorded all the same.
    if (isStatic()) return;
    for (int64_t i = 0; i < n; ++i) static_cast<CNode*>(first[i])->addForce(forces[i]);
}

void CObject::AddNodesForce(Node** first, Node** last, const Vec3& force) {
    const int64_t n = rangeCount(first, last);
    if (captureMode() != 0) {
        CapturePayload rec;
        rec.vec(force).u32(static_cast<uint32_t>(id));
        appendNodeIds(rec, first, n);
        rec.writeForScene(scene->GetId(), kCaptureObjectAddNodesForce);
    }
    if (isStatic()) return;
    for (int64_t i = 0; i < n; ++i) static_cast<CNode*>(first[i])->addForce(force);
}

void CObject::AddNodeAxisSprings(Node** first, Node** last, const Vec3* directions, const float* targets,
                                 float stiffness, float damping) {
    const int64_t n = rangeCount(first, last);
    // The float arguments are widened to double for the record, which keeps their exact value:
    // 0.1f is stored as about 0.100000001490116.
    if (captureMode() != 0) {
        CapturePayload rec;
        for (int64_t i = 0; i < n; ++i) rec.vec(directions[i]);
        for (int64_t i = 0; i < n; ++i) rec.f64(targets[i]);
        rec.f64(stiffness).f64(damping).u32(static_cast<uint32_t>(id));
        appendNodeIds(rec, first, n);
        rec.writeForScene(scene->GetId(), kCaptureObjectAddNodeAxisSprings);
    }
    if (isStatic()) return;
    for (int64_t i = 0; i < n; ++i)
        static_cast<CNode*>(first[i])->addAxisSpring(directions[i], targets[i], stiffness, damping);
}

void CObject::AddNodeVelocityDrives(Node** first, Node** last, const Vec3* directions, const float* speeds,
                                    float gain) {
    const int64_t n = rangeCount(first, last);
    if (captureMode() != 0) {
        CapturePayload rec;
        for (int64_t i = 0; i < n; ++i) rec.vec(directions[i]);
        for (int64_t i = 0; i < n; ++i) rec.f64(speeds[i]);
        rec.f64(gain).u32(static_cast<uint32_t>(id));
        appendNodeIds(rec, first, n);
        rec.writeForScene(scene->GetId(), kCaptureObjectAddNodeVelocityDrives);
    }
    if (isStatic()) return;
    for (int64_t i = 0; i < n; ++i) {
        auto* node = static_cast<CNode*>(first[i]);
        const Vec3& d = directions[i];
        // Both factors are widened before multiplying, so the product is not rounded to float.
        // Speed 2 and gain 50 push with 100, which the damping of the spring added below offsets
        // at that speed.
        const double k = double(gain) * double(speeds[i]);
        node->addAxisSpring(d, 0.0, 0.0, gain);
        node->addForce(Vec3(d.x * k, d.y * k, d.z * k));
    }
}

void CObject::AddNodesVelocityDrive(Node** first, Node** last, const Vec3& d, float speed, float gain) {
    const int64_t n = rangeCount(first, last);
    if (captureMode() != 0) {
        CapturePayload rec;
        rec.vec(d).f64(speed).f64(gain).u32(static_cast<uint32_t>(id));
        appendNodeIds(rec, first, n);
        rec.writeForScene(scene->GetId(), kCaptureObjectAddNodesVelocityDrive);
    }
    if (isStatic()) return;
    // Direction, speed and gain are shared by the range, so the push is worked out once. The rest
    // is as in AddNodeVelocityDrives.
    const double k = double(speed) * double(gain);
    for (int64_t i = 0; i < n; ++i) {
        auto* node = static_cast<CNode*>(first[i]);
        node->addAxisSpring(d, 0.0, 0.0, gain);
        node->addForce(Vec3(d.x * k, d.y * k, d.z * k));
    }
}

// Serves the four flag calls: a word per node when flagWords is given, otherwise the same bits for
// all nodes. A null flagWords from SetNodeFlags or ClearNodeFlags arrives with bits 0 and so
// changes no node.
void CObject::changeNodeFlags(Node** first, Node** last, const uint32_t* flagWords, uint32_t bits, bool set,
                              uint16_t recordType) {
    const int64_t n = rangeCount(first, last);
    if (captureMode() != 0) {
        CapturePayload rec;
        if (flagWords) {
            for (int64_t i = 0; i < n; ++i) rec.u32(flagWords[i]);
        } else {
            rec.u32(bits);
        }
        rec.u32(static_cast<uint32_t>(id));
        appendNodeIds(rec, first, n);
        rec.writeForScene(scene->GetId(), recordType);
    }
    if (isStatic()) return;
    for (int64_t i = 0; i < n; ++i) {
        auto* node = static_cast<CNode*>(first[i]);
        const uint32_t word = flagWords ? flagWords[i] : bits;
        if (set)
            node->setFlags(word);
        else
            node->clearFlags(word);
    }
}

void CObject::SetNodeFlags(Node** first, Node** last, const uint32_t* flagWords) {
    changeNodeFlags(first, last, flagWords, 0, true, kCaptureObjectSetNodeFlags);
}

void CObject::SetNodesFlags(Node** first, Node** last, uint32_t bits) {
    changeNodeFlags(first, last, nullptr, bits, true, kCaptureObjectSetNodesFlags);
}

void CObject::ClearNodeFlags(Node** first, Node** last, const uint32_t* flagWords) {
    changeNodeFlags(first, last, flagWords, 0, false, kCaptureObjectClearNodeFlags);
}

void CObject::ClearNodesFlags(Node** first, Node** last, uint32_t bits) {
    changeNodeFlags(first, last, nullptr, bits, false, kCaptureObjectClearNodesFlags);
}

void CObject::addAxisConstraint(CStaticNode* node, const Vec3& direction, double target, double stiffness,
                                double damping) {
    // The spring is stored under the node's id, with its own copy of the direction, so the
    // caller's vector need not outlive the call.
    const AxisConstraint c{Vec3(direction.x, direction.y, direction.z), target, stiffness, damping};
    if (!axisConstraints.add(node->id, c)) return; // dropped when memory runs out
    // The island's system set-up looks for springs only in islands that say they have some.
    if (node->island) node->island->flags |= ISLAND_AXIS_SPRINGS;
}

void CObject::clearAxisConstraints() { axisConstraints.clearForStep(); }

// Writes one entry per tetrahedron in range order, so out needs room for last - first entries.
// Null entries in the range are not allowed; a reversed range writes nothing.
void CObject::GetTetCornerPositions(Tet** first, Tet** last, TetCorners* out) {
    if (!first || !last || !out) return;
    for (Tet** p = first; p < last; ++p, ++out) {
        auto* t = static_cast<CStaticTet*>(*p);
        for (int c = 0; c < 4; ++c) {
            out->corner[c].x = t->nodes[c]->position.x;
            out->corner[c].y = t->nodes[c]->position.y;
            out->corner[c].z = t->nodes[c]->position.z;
        }
    }
}

// Gives 0 for a tetrahedron without an island. As above, out must have an entry for each
// tetrahedron and the range may hold no null.
void CObject::GetTetIslandIds(Tet** first, Tet** last, int32_t* out) {
    if (!first || !last || !out) return;
    for (Tet** p = first; p < last; ++p, ++out) {
        Island* island = static_cast<CStaticTet*>(*p)->GetIsland();
        *out = island ? island->GetId() : 0;
    }
}

ChangedTetRecord* CObject::GetChangedTets(int32_t* count) { return scene->takeChangedTets(this, count); }

// The memory goes back to the engine's allocator, so only arrays that came from it may be passed.
void CObject::FreeArray(void* array) { engineFree(array); }
