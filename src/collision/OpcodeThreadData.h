// Per-worker scratch of the scene's collision pass: the worker's tree-against-tree query and
// its pair cache, and what the worker found in one pass (new contacts, event samples, hard
// impacts) until the pass merges it.
//
// Ownership: a scene holds one block of records (engine allocator, "OpcodeThreadData", the count
// in the 8 bytes ahead of the first record); records hold contact pointers they do not own,
// except the contacts in newContacts, which the pass's merge moves into the scene.
// Threads: during the pass each record belongs to one worker; rebuilt only between steps. The
// pass frees the query's pairs, the samples and the impacts once merged when it has several
// workers, so that they do not stay in the worker's heap through the solve.
#pragma once

#include <cstdint>

#include "core/Array.h"
#include "contact/CContact.h"
#include "contact/ContactTable.h"
#include "core/PackedVec3.h"
#include "aabbkit/AABBTreeCollider.h"
#include "zel.h"

class CMaterial;
class CStaticTet;

// One qualifying approach of an active contact, as a worker saw it. The pass sorts every
// worker's samples by tetrahedron pair before adding them up per material pair, so the collision
// events do not depend on which worker met which contact. The materials are the tetrahedra's
// (the one with the smaller id first); a pass that hits many contacts at once records thousands
// of samples (in a resting pile every Step), so each keeps only what the sort and the sums read,
// 32 bytes: the contact's tetrahedra and point are read from the contact itself, which the pass
// neither updates again nor frees before the samples are summed.
struct CollisionEventSample {
    const CContact* contact;
    double speed;                     // |approach speed|, length units / s
    int32_t materialId0, materialId1; // the smaller first
    int32_t tetId0, tetId1;
};
static_assert(sizeof(CollisionEventSample) == 32);

struct OpcodeThreadData {
    int32_t threadIndex = 0;            // position in the scene's array
    aabbkit::AABBTreeCollider collider; // reports every overlapping triangle pair
    aabbkit::PairCache cache;           // the two models of the current query
    Array<CollisionEventSample> events; // this pass's event samples
    Array<CContact*> impacts;           // this pass's contacts that hit hard
    Array<CContact*> presses;           // this pass's contacts of a moving body closing on a resting one
    ContactTable<CContact> newContacts; // contacts made in this pass, not yet merged

    // n records in one block, threadIndex 0..n-1; null (error 2 set) when out of memory.
    static OpcodeThreadData* createArray(int32_t n);
    // Destroys every record and frees the block; null does nothing.
    static void destroyArray(OpcodeThreadData* records);
    static int32_t countOf(const OpcodeThreadData* records);
};
