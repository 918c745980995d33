// The first half of a sub-step's solve: turns the scene's contact table into work. It ages out
// stale contacts, parks contacts between two inactive islands, marks which active islands touch
// others (and which are anchored by a fixed or resting one), groups islands joined by contacts
// into contact islands, hands each contact island its contacts and lists the islands and
// contact islands to solve, and the moving static islands to move or stop after the solve.
// It adds each solved contact's position correction to its free corners, along the direction in
// which the contact's island pair supports each other: where every correction moves only nodes of
// its own contact island, the thread that solves a contact island adds that contact island's
// corrections just before its solve (applyCorrections), otherwise the pass adds them all. After
// the solve it deletes the contact islands that were not solved.
//
// Ownership: the solver owns one pass object; its lists name contacts and islands it does not
// own and are kept (emptied, not freed) between sub-steps. The contact islands it makes are
// deleted by the worker that solves them or by finish(). Threads: called on the stepping thread
// only, before the workers start and after they have finished. With many contacts the per-contact
// reading (snapshotting the table, ageing, classifying, noting where a contact's free corners
// lie) runs in chunks of table slots on the host's worker pool as well; each chunk writes only its
// own contacts' stamps and records, at the places the counts of the slots before it give, so the
// snapshot is in slot order whichever thread read which chunk. Everything that depends on the
// order of the contacts (the lists, the pair sums, the grouping) is done on the stepping thread
// walking the records in slot order, chunk by chunk as they have been read. The assignment to
// contact islands, in chunks of contacts in the same round of the pool (the helpers wait for the
// grouping), reads only a contact's own record and its island pair's description and writes only
// its entry; the stepping thread counts and lists the assignments in order. The position
// corrections, which sum per node, are applied per contact island by its solving thread only
// when no node takes corrections from two contact islands, each contact island's in contact
// order; so the results do not depend on which thread read or assigned which contact.
//
// Union-find without a side table: during grouping an island's contactIsland pointer is first
// its union-find parent (null for a root), then the next member of its root's chain, and last
// its contact island; the pass relies on every island's pointer being null when it starts
// (the island update clears them).
//
// Design note: the snapshot stays in the table's slot order, which is hash order. Key order saves
// cache misses in the later walks but changes the order of the sums, and so the results; measured
// and not kept (docs/contacts.md).
#pragma once

#include <cstdint>

#include "core/Array.h"
#include "contact/CContact.h"
#include "contact/ContactTable.h"
#include "contact/PairNormalMap.h"

class CContactIsland;
class CIsland;
class CScene;
class CSolver;
struct CBase;

// Contact flag bit: the contact couples its islands' rows but not their grouping.
constexpr uint32_t CONTACT_NO_LINK = 0x20000;
// A non-glued contact not refreshed for more than this many steps is released.
constexpr int32_t kContactMaxAge = 8;
// The fewest contacts for which the pass reads and assigns on the worker pool too: below it
// starting the pool's threads costs more than the reading.
constexpr uint32_t kParallelContacts = 2048;
// Table slots a chunk of the parallel reading (a table is between a quarter and three quarters
// full), and snapshot entries a chunk of the parallel assignment.
constexpr uint32_t kSlotChunk = 512;
constexpr uint32_t kContactChunk = 256;
// Capacity of the per-contact records (56 bytes each) from which they are given back once the
// contacts fall to half of it; smaller ones are kept.
constexpr uint32_t kShrinkRecordsFrom = 4096;

class ContactPass {
public:
    ContactPass() = default;
    ContactPass(const ContactPass&) = delete;
    ContactPass& operator=(const ContactPass&) = delete;

    // Steps up to the solve: fills workList (emptied first) with islands and contact islands.
    // Dead islands are deleted and dropped from the solver's island list.
    void run(CSolver& solver, Array<CBase*>& workList);
    // Releases every contact of the release list through the scene and empties it (done by the
    // dispatch before the workers start, or here when nothing is solved).
    void releaseContacts(CScene& scene);
    // Adds the position corrections of K's contacts when the pass left them to K's solve (any
    // thread, before anything reads K's nodes; each contact island from one thread only).
    void applyCorrections(const CContactIsland& K);
    // After the solve: deletes the contact islands that were not solved. The caller stops the
    // old moving static islands and moves the recent ones (the integration pass owns both).
    void finish();
    const Array<CIsland*>& movingStaticRecent() const { return movingRecent_; }
    const Array<CIsland*>& movingStaticOld() const { return movingOld_; }

    Array<CContact*>& releaseList() { return release_; }
    // Lowers or raises kParallelContacts for this pass (tests run small scenes in parallel).
    void setParallelContacts(uint32_t fewest) { parallelContacts_ = fewest; }
    // Changes kSlotChunk and kContactChunk for this pass (tests cut small tables into several
    // chunks); each at least 1.
    void setChunks(uint32_t slots, uint32_t contacts) {
        slotChunk_ = slots ? slots : 1;
        contactChunk_ = contacts ? contacts : 1;
    }

private:
    // What the reading found about one contact of the snapshot.
    struct ContactRecord {
        CIsland* A;       // the islands of tet0 and tet1, or of tet1 and tet0 (flipped) so that A has the
        CIsland* B;       // smaller id (null while a tetrahedron has none)
        double normal[3]; // of a current contact, pointing from B into A
        double volume;    // overlapVolume of a current contact
        uint32_t flags;   // the contact's flags when read
        // Of a current non-glued contact once listed: its pair's index in pairNormals_ and
        // pairs_, or kNoPair (glue, or a pair without room or description: each of its contacts
        // then looks the pair up).
        uint32_t pair : 24;
        uint32_t kind : 2; // ContactKind (kResting is set when the contacts are listed)
        // Where a current non-glued contact's free corners lie: FreeCorners bits (read only
        // when the corrections may be grouped).
        uint32_t freeCorners : 3;
        // A and B are tet1's and tet0's islands, and normal is the contact's negated: a pair's
        // contacts are summed and judged with the same orientation whichever island's
        // tetrahedron has the smaller id.
        uint32_t flipped : 1;
    };
    static constexpr uint32_t kNoPair = 0xffffff;
    // What the assignment decided for one current contact.
    struct Assignment {
        CContactIsland* K; // the contact island it is solved in, or null
        double along[3];   // the direction of its position correction
        uint32_t flags;    // the contact's flags when read
        uint8_t release;   // without K: released instead
        uint8_t correct;   // pushes its overlap out along `along`
        uint8_t local;     // the push moves only nodes of K's members
    };
    // Entry i holds snapshot contact i's record, and from the assignment on its assignment (which
    // says nothing for a contact that is not current). 56 bytes a contact.
    union ContactWork {
        ContactRecord record;
        Assignment assignment;
    };
    static_assert(sizeof(ContactWork) == 56);
    enum ContactKind : uint8_t { kAgeing, kReleased, kResting, kCurrent };
    // Islands of a contact's free corners (neither fixed nor frozen): tet0's island, tet1's
    // island, or another island or none.
    enum FreeCorners : uint8_t { kFreeInA = 1, kFreeInB = 2, kFreeElsewhere = 4 };
    // What the current non-glued contacts of one island pair share, described once the contact
    // islands are made.
    struct PairInfo {
        CIsland* A; // the pair's islands, the one of smaller id first (ContactRecord)
        CIsland* B;
        CContactIsland* K; // A's or B's contact island, or null
        double unit[3];    // the direction of support: the pair's summed normal, unit
        uint8_t valid;     // the summed normal has a length (unit is set)
        uint8_t release;   // without K: neither island takes part in an active contact
        uint8_t corrected; // with K: its contacts push their overlap out (speed-dependent ones always)
        uint8_t againstImmovable;
        uint8_t selfTouch; // a body touching itself (A == B)
        uint8_t aInK;      // A is a member of K
        uint8_t bInK;
        uint8_t marked;   // while listing: the pair's islands have been marked
        uint8_t linkable; // while listing: both are active and no contact has linked them yet
        // The side of B that carries A (findNearSides): the summed normal of the contacts within
        // kSupportCone of `unit`, and the least depth along it of their points. Known (`near`)
        // only for a pair against a fixed or resting island with a contact whose normal does not
        // agree with `unit`.
        uint8_t disagreeing; // a contact's normal does not agree with `unit`
        uint8_t near;        // nearUnit and nearDepth are set
        double nearSum[3];
        double nearUnit[3];
        double nearDepth;
    };

    // Empties every list the pass fills and clears its per-pass state.
    void resetLists();
    void readSlots(const ContactTable<CContact>& table, uint32_t beginSlot, uint32_t endSlot, int32_t stamp);
    static void classifyContact(CContact* c, ContactRecord& r, int32_t stamp, bool readCorners);
    // What listing the assignments needs to know first: each contact island's listed contacts
    // (counted in its assignedCount), and of the corrected contacts their number, whether each
    // moves only its own contact island's nodes, and (with inGroup) their number per group.
    struct Tally {
        uint32_t* inGroup = nullptr; // per contact island (passIndex), while grouping is possible
        uint32_t corrected = 0;
        bool local = true;

        static bool listed(const Assignment& a) { return (a.flags & (CONTACT_GLUED | CONTACT_ACTIVE)) != 0; }
        void add(const Assignment& a);
    };

    void assignOne(uint32_t j);
    // With tally: counts each assignment as it is made (on the calling thread only).
    void assignRange(uint32_t begin, uint32_t end, Tally* tally);
    void listContacts(CSolver& solver, uint32_t begin, uint32_t end);
    void describePairs();
    void findNearSides();
    // Whether a contact whose normal does not agree with its pair's summed normal still lies in
    // front of the side of B that carries A (see findNearSides).
    bool inFrontOfNearSide(const PairInfo& pair, const CContact& c) const;
    void parkRestingContacts(CSolver& solver);
    void findRoots(CSolver& solver);
    void schedule(CSolver& solver, Array<CBase*>& workList, int32_t stamp);
    void buildContactIslands(CSolver& solver, Array<CBase*>& workList);
    struct Round;
    void assignContacts(Round& round);
    // groupable: the corrections may be grouped by contact island (see listAssigned).
    Tally startTally(bool groupable);
    // Lists each contact island's contacts and the released contacts, and groups the corrections
    // when it can; true when it did.
    bool listAssigned(const Tally& tally);
    void applyCorrection(uint32_t currentIndex);
    // Applies group g of groupCorrections() in contact order.
    void applyGroup(uint32_t group);
    // sum: the contact's island pair's summed normal, as assignee() found it.
    Vec3 supportNormal(const ContactRecord& r, const Vec3* sum) const;
    CContactIsland* assignee(const ContactRecord& r, bool* release, const Vec3** pairSum) const;

    uint32_t parallelContacts_ = kParallelContacts;
    uint32_t slotChunk_ = kSlotChunk;
    uint32_t contactChunk_ = kContactChunk;
    bool cornersRead_ = false;     // the records hold freeCorners
    Array<uint32_t> chunkStart_;   // per chunk of table slots: its first contact's snapshot index,
                                   // and the snapshot's size after the last chunk
    Array<uint8_t> chunkRead_;     // per chunk of table slots: its contacts have been read
    Array<uint8_t> chunkAssigned_; // per chunk of contactChunk_ snapshot entries: assigned
    Array<ContactWork> work_;      // per snapshot contact
    Array<CContact*> snapshot_;    // the table's contacts in slot order
    uint32_t currentCount_ = 0;    // current contacts among them
    Array<CContact*> resting_;
    Array<CContact*> release_;
    PairNormalMap pairNormals_;
    Array<PairInfo> pairs_; // by pair index in pairNormals_
    Array<CIsland*> roots_;
    Array<CIsland*> movingRecent_;
    Array<CIsland*> movingOld_;
    Array<CIsland*> fallback_; // grouped islands whose contact island could not be made
    Array<CContactIsland*> discard_;
    Array<CContactIsland*> built_;     // every contact island made this sub-step, by passIndex
    Array<uint32_t> groupStart_;       // corrections grouped by contact island: group bounds
    Array<uint32_t> correctionOrder_;  // snapshot indexes of the corrected contacts, by group
    bool correctionsDeferred_ = false; // the groups are left to the contact islands' solves
};
