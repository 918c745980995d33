// Per-worker scratch of the scene's collision pass: the worker's tree-against-tree query and
// its pair cache, and what the worker found in one pass (new contacts, event samples, hard
// impacts) until the pass merges it.
//
// Ownership: a scene holds one block of records (engine allocator, "OpcodeThreadData", the count
// in the 8 bytes ahead of the first record); records hold contact pointers they do not own,
// except the contacts in newContacts, which the pass's merge moves into the scene.
// Threads: during the pass each record belongs to one worker; rebuilt only between steps.
#pragma once

#include <cstdint>

#include "Array.h"
#include "CContact.h"
#include "ContactTable.h"
#include "aabbkit/AABBTreeCollider.h"
#include "zel.h"

class CMaterial;
class CStaticTet;

// One qualifying approach of an active contact, as a worker saw it. The pass sorts every
// worker's samples by (material pair, tetrahedron pair) before adding them up, so the collision
// events do not depend on which worker met which contact.
struct CollisionEventSample {
    CMaterial* material0; // the one with the smaller id
    CMaterial* material1;
    int32_t materialId0, materialId1;
    int32_t tetId0, tetId1; // the contact's tetrahedron ids, smaller first
    CStaticTet* tet0;
    CStaticTet* tet1;
    double speed; // |approach speed|, length units / s
    Vec3 point;   // the contact point
};

struct OpcodeThreadData {
    int32_t threadIndex = 0;            // position in the scene's array
    aabbkit::AABBTreeCollider collider; // reports every overlapping triangle pair
    aabbkit::PairCache cache;           // the two models of the current query
    Array<CollisionEventSample> events; // this pass's event samples
    Array<CContact*> impacts;           // this pass's contacts that hit hard
    ContactTable<CContact> newContacts; // contacts made in this pass, not yet merged

    // n records in one block, threadIndex 0..n-1; null (error 2 set) when out of memory.
    static OpcodeThreadData* createArray(int32_t n);
    // Destroys every record and frees the block; null does nothing.
    static void destroyArray(OpcodeThreadData* records);
    static int32_t countOf(const OpcodeThreadData* records);
};
