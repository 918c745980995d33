// A contact island: the islands joined by active contacts in one sub-step, solved as one implicit
// system because the contact forces couple their nodes. It decides how many sub-steps its solve
// spans, concatenates its members' rows, adds a block per contact partner to the earlier of the
// two nodes' rows (the nodes' contact neighbours; the system stores one half of its symmetric
// matrix), fills those blocks from the contact force model and hands the solution back to its
// members.
//
// Ownership: made by the contact pass ("CContactIsland", alignment 8) for one sub-step and
// deleted through its virtual destructor by the worker that solved it or by the contact pass; it
// names its member islands and contacts but owns neither, only its three lists.
// Threads: one worker at a time handles a contact island; in the shared fill several threads run
// contactCoefficientsChunk, each writing only the contacts it claimed, and contactPartRows,
// each writing only the rows of the part it claimed. The scene's solved-contact
// list and the nodes' contact-neighbour lists are shared across contact islands solved at once
// and are written under the two process-wide locks below.
#pragma once

#include <cstdint>

#include "core/Array.h"
#include "scene/CBase.h"
#include "scene/CMaterial.h"
#include "CriticalSection.h"
#include "solve/ParData.h"
#include "contact/contactForceModel.h"
#include "solve/islandSystem.h"
#include "zel.h"

class CContact;
class CIsland;
class CNode;
class CStaticNode;
struct IslandSystem;
struct JobScratch;
struct ParData;

// CBase flag bit of a work item that is a contact island (plain islands never carry it).
constexpr uint32_t CONTACT_ISLAND_ITEM = 0x4;
// The members coast between the time-scaled solves of this contact island (ISLAND_COASTING).
constexpr uint32_t CONTACT_ISLAND_COASTING = 0x20000000;

class CContactIsland final : public Base, public CBase {
public:
    explicit CContactIsland(CScene* scene);
    // Clears every member's contactIsland link and frees the lists.
    ~CContactIsland() override;
    static void* allocate(); // engine block for one record, null when refused
    static void operator delete(void* p);

    virtual uint64_t GetUserData() { return userData; }
    virtual void SetUserData(uint64_t value) { userData = value; }

    // The 64-bit sort key of the work list lives in the CBase link word.
    uint64_t sortKey() const { return reinterpret_cast<uintptr_t>(link); }
    void setSortKey(uint64_t key) { link = reinterpret_cast<void*>(static_cast<uintptr_t>(key)); }

    // Sub-step count from the members' time-scale groups (1 without group time scaling; 0 when
    // no member is due). May set CONTACT_ISLAND_COASTING.
    void setupSubSteps();
    // Every member with a positive skip counter loses 1 (the contact island is not solved).
    void countDownSkips();
    void setResidualRatios(double value);
    // skipCounter := subStepCount - 1 and ISLAND_COASTING as this contact island's flag.
    void markMembersSolved();
    // The solver settings from the member with the largest stiffness measure (first on ties).
    void selectSolverSettings();

    // Enters every new pair of free corners of different islands (or of one island but not mesh
    // neighbours) into both nodes' contact-neighbour lists. False when a list could not grow
    // (every list of this contact island is then released).
    // With `cacheCrossBlocks`, also numbers the pairs for the serial fill's cross-block cache.
    bool linkContactNeighbours(bool cacheCrossBlocks = false);
    void releaseContactNeighbours();
    // The pairs of free corners across one contact that the linking considers, in linking order:
    // each cross pair once with the lower id as the partner, pairs the island's own rows already
    // couple left out. Whether a pair is listed already is the caller's to decide. Reads only
    // node data the linking does not write, so any number of threads may call it at once.
    struct LinkPair {
        CNode* p;
        CNode* d; // the partner with the lower id
    };
    static constexpr int kMaxLinkPairs = 16;
    int linkCandidates(const CContact& contact, LinkPair out[kMaxLinkPairs]) const;
    // The same for a contact whose free mask is known; with `corners`, also each pair's tet0
    // corner a and tet1 corner b as 4 a + b.
    static int linkCandidates(const CContact& contact, uint8_t freeMask, LinkPair out[kMaxLinkPairs],
                              uint8_t* corners = nullptr);
    // The same linking shared over the slot's threads as job kind 400 (owner side; chunks of 8
    // contacts). The lists end up holding the serial linking's entries as sets, but their order
    // follows thread timing, so the system build keeps linking serially: a solve must give the
    // same bits on any thread count. False, with every list of this contact island released,
    // when a list could not grow.
    bool linkContactNeighboursShared(ParData& slot, JobScratch& scratch);

    // A corner is free in this system when its node is neither fixed nor frozen and it is
    // simulated by a member of this contact island; a corner of an island that is solved
    // elsewhere in the same sub-step must not receive rows here.
    bool isFreeNode(const CStaticNode* node) const;
    uint8_t freeMask(const CContact& contact) const;
    // Fills contactMasks with every contact's free mask (the linking does, so that the fill
    // reads each mask instead of visiting eight nodes' islands per row again).
    void computeContactMasks();
    // Contact `index`'s free mask: the stored one, or computed when the masks are not in step
    // with the contact list.
    uint8_t contactMask(uint32_t index) const {
        return contactMasks.size() == contacts.size() ? contactMasks[index] : freeMask(*contacts[index]);
    }

    // The contact totals over the members and the contact list (force model).
    ContactTotals computeTotals() const;
    // Fills restingScales and the support lists: each contact's factor of its resting load, and
    // the plane and wall load of its body's supports (none when the lists could not be made).
    void computeRestingScales(const ContactTotals& totals);
    // computeRestingScales over the current totals, or empty lists when the contacts have no
    // volume; buildSystem calls it before taking the system's block, and the fill reads the lists.
    void computeRestingLoads();
    double restingScale(uint32_t index) const {
        return restingScales.size() == contacts.size() ? restingScales[index] : 0.0;
    }
    SupportPlane supportPlane(uint32_t index) const {
        SupportPlane s;
        if (supportOf.size() != contacts.size()) return s;
        if (const uint32_t body = supportOf[index]) {
            s.spread = bodyPlanes[body - 1].spread;
            s.normal = bodyPlanes[body - 1].normal;
        }
        s.wallLoad = wallLoads[index];
        return s;
    }
    void clearSupportPlanes() {
        bodyPlanes.clear();
        supportOf.clear();
        wallLoads.clear();
    }
    // Drops the resting-load factors and the support lists.
    void clearRestingLoads() {
        restingScales.clear();
        clearSupportPlanes();
    }
    ContactEnvironment environment() const;
    // Moves each member with a skin push (skinPushes) on at least that speed along it, every node
    // alike: added to the solved velocities `x` (member order, 32 bytes a node) for the position
    // update of the sub-step h (s), whose rest rule sees the move, and taken back out of the nodes'
    // velocities after it (takeBackSkinPushes, which drops the pushes). Kept in the velocities, it
    // was taken back by the next solve's contacts at once.
    void applySkinPushes(Vec3* x, double h);
    void takeBackSkinPushes();

    // Adds one contact's rows to the system: blocks of free column corners at or after the row
    // into the row's island or contact-neighbour block (an earlier column's row stores the
    // transpose), velocities of other corners into the right-hand side. Returns the number of
    // blocks dropped because the partner is in neither of the node's lists.
    uint32_t scatterRows(IslandSystem& system, const ContactRows& rows) const;
    // The same for contact `index` of the list, taking the blocks between its two tetrahedra from
    // the cross-block cache where it has them.
    uint32_t scatterRows(IslandSystem& system, const ContactRows& rows, uint32_t index) const;

    // Puts the contact list in the order of the contacts' tetrahedron ids (the contact table's
    // key order; see the definition). Unchanged when no scratch block could be had.
    void orderContacts();
    // The joint system: orders the contacts, takes the coarse level's block (takeCoarseBlock),
    // links the contact neighbours, gives the members' nodes their offsets and takes one temp block
    // sized for every row (plus the shared solve's tables with a slot). The caller gives both
    // blocks back after the solve (the system's, then releaseCoarseBlock).
    // The resting loads are found here too (computeRestingLoads): with a slot and a scratch as job
    // kind 600 on a helper while the owner lays the system out, or, with `restingLoadsInFill`,
    // later, in the shared fill's first phase (assembleShared), by a thread the fill leaves out.
    // Null, with the contact neighbours released, when linking or the block failed.
    IslandSystem* buildSystem(double H, ParData* slot, JobScratch* scratch = nullptr, bool restingLoadsInFill = false);
    // The system's block and rows once the contact neighbours are linked (buildSystem).
    IslandSystem* layOutSystem(double H, ParData* slot);
    // Serial fill: the members' tetrahedra and axis springs, then every contact's rows.
    void assemble(IslandSystem& system, double H);
    // Shared fill on the owner's slot: member rows as job kind 100 (the contact preparation runs
    // on the owner meanwhile), the contacts' coefficients as job kind 500, then the contact rows
    // per part of the rows as job kind 101. Every row takes its contacts in list order, through
    // the serial fill's block finder, so the contact part has the serial contact fill's bits.
    // The parts are one per thread of the dispatch of about equal row counts, or the `parts`
    // given ones (part p from row partRowStarts[p] on; sharedSolveRowSplit). With
    // `restingLoadsInFill` (buildSystem left them) the resting loads are found in the member rows'
    // phase as a part of no rows, whose home thread has no rows to fill: the first empty part of
    // the given ones, or one after them (on the owner before the contacts when there is none).
    void assembleShared(ParData& slot, JobScratch& scratch, IslandSystem& system, double H,
                        const uint32_t* partRowStarts = nullptr, uint32_t parts = 0, bool restingLoadsInFill = false);
    void assembleMembers(IslandSystem& system, double H);
    void assembleContacts(IslandSystem& system, double H);
    // The shared fill's owner-side preparation, the coefficients and part masks of contacts
    // [first, last) (kind 500) and the contact rows of one part of the rows (kind 101).
    void prepareSharedContacts(double H);
    // A part of no rows for work beside the shared fill, whose home thread fills no rows: the
    // first empty one of the first min(threads, kJobParts) parts, added after partCount's when
    // it lies beyond them; kJobParts when every thread has rows.
    uint32_t addWorkPart(const ParData& slot, const IslandSystem& system);
    void computeSharedCoefficients(uint32_t first, uint32_t last);
    void fillPartContactRows(IslandSystem& system, uint32_t part);
    // Appends the remembered contacts of host-flagged tetrahedra to the scene's solved list.
    void flushReported();

    Array<void*> reservedList;           // unused; freed by the destructor
    Array<CIsland*> islands;             // members, in the order the contact pass appended them
    Array<CContact*> contacts;           // assigned by the contact pass
    int32_t nodeTotal = 0;               // sum of the members' node counts; the sort key
    MaterialSolverSettings settings;     // copied from the selected member's material
    int32_t contactNeighbourEntries = 0; // contact-neighbour entries added for this system
    int8_t subStepCount = 0;             // sub-steps the solve spans; 0 = not solved now
    bool sharedLinkFailed = false;       // a kind-400 chunk could not grow a list; under contactNeighbourLock
    uint32_t assignedCount = 0;          // contact pass scratch: contacts about to be listed
    uint32_t passIndex = 0;              // contact pass scratch: position in the pass's list of made ones

    // Fill scratch, valid from buildSystem to the end of the fill.
    Array<IslandRowsView> views; // one per member, in member order
    Array<CContact*> reported;   // contacts of host-flagged tetrahedra (tet flag 0x400000)
    Array<uint8_t> contactMasks; // free mask per contact, from the linking to the end of the fill
    Array<double> restingScales; // resting-load factor per contact, during the fill
    // The supports of the body each contact holds up (computeRestingScales), during the fill:
    // the plane (spread and normal) per member, and per contact its member's number + 1 (0 for a
    // contact that carries no load) and its wall load: a plane per member, not per contact, keeps
    // the fill's block small (12 bytes a contact against 48).
    Array<SupportPlane> bodyPlanes;
    Array<uint32_t> supportOf;
    Array<double> wallLoads;
    // Per member, the velocity (units/s) its landing's overshoot into the contact skin is lifted
    // out at as a whole (computeRestingScales; zero none), for the solve's end (applySkinPushes).
    Array<Vec3> skinPushes;
    // A list in a block of the solver's temporary memory, with room for all it can be given.
    template <class T>
    struct TempList {
        T* entries = nullptr;
        uint32_t count = 0;
        uint32_t size() const { return count; }
        T& operator[](uint32_t i) { return entries[i]; }
        const T& operator[](uint32_t i) const { return entries[i]; }
        const T* begin() const { return entries; }
        const T* end() const { return entries + count; }
        void pushBack(const T& value) { entries[count++] = value; }
        void clear() { count = 0; }
    };
    // The shared fill's parts of the rows (partCount of them, one per thread of the dispatch):
    // part p holds the rows from partRows[p] up to partRows[p + 1]. Bit p of a contact's part
    // mask is set when the contact gives rows to a node of part p: the thread that takes the
    // part fills those rows, and only those, of the contact.
    SystemRow* partRows[kJobParts + 1] = {};
    uint32_t partCount = 0;
    // Per contact, its part mask, in a block of the solver's temporary memory from
    // prepareSharedContacts to the end of the shared fill; null while none is held.
    uint8_t* partMasks = nullptr;
    // Gives the part masks' block back.
    void releaseSharedParts();
    double sharedH = 0;
    ContactTotals sharedTotals;
    ContactEnvironment sharedEnv;

    // The serial fill's cross-block cache. A contact's blocks between a tet0 corner and a tet1
    // corner are looked up in the column row's table, and most such pairs of nodes are met by
    // several contacts (nine in ten linking candidates repeat). The linking numbers each distinct
    // pair it meets and notes which corner pair of each contact is which numbered pair; once the
    // rows exist, each numbered pair's block is looked up once (resolveCrossBlocks), and the
    // scatter takes it from here. Temporary memory of the solver, from the linking to the end of
    // the serial fill; a contact or pair the cache has no room for is looked up as before.
    struct CrossPair {
        union {
            CNode* nodes[2];    // while linking: the pair (the partner with the lower id second)
            SystemBlock* block; // once resolved: its block in the earlier row, or null
        };
    };
    struct CrossBlockCache {
        uint16_t* cornerPairs = nullptr; // 16 per contact: number + 1 of pair (tet0 corner a, tet1 corner b) at 4 a + b
        CrossPair* pairs = nullptr;      // by number
        uint32_t pairCount = 0;
        static constexpr uint32_t kNone = 0xffffffffu;
    };
    CrossBlockCache crossBlocks;
    // Looks up the block of every numbered pair (the links point at the rows).
    void resolveCrossBlocks();
    void releaseCrossBlocks();

    // The coarse level's block (coarseSpace.h) of a contact island that has one: taken from the
    // solver's temporary memory before the linking (its size needs only the members, their nodes
    // and the contacts), so that the system's block follows it in the pool. Until the fill is done
    // the cross-block cache lies in it (the corner pairs, then the list of pairs, which moves to
    // the pool only if it outgrows the rest of the block); the coarse level is set up in it once
    // the cache is released. It has room for the larger of the two. Taken from the pool apart, the
    // cache's blocks lay below the system's with free room between them, and the system's block
    // above all of it (docs/solver.md). Null when the contact
    // island has no coarse level or the block could not be had (the coarse level then follows the
    // system's own bytes in its block).
    uint8_t* coarseBlock = nullptr;
    uint64_t coarseBlockBytes = 0;
    uint64_t coarseLevelBytes = 0; // of the block, what the coarse level may need (coarseFactorBound)
    void takeCoarseBlock();
    // Once the linking is done, gives back the block's bytes past the larger of the coarse level
    // and the cache as laid out: the list of pairs was given room for half a pair a contact past
    // its first capacity, which would leave that room unused under the system's block, and the
    // system's block that much higher in the pool (docs/solver.md).
    void fitCoarseBlock();
    // Bytes of the coarse level for the members' couplings through the contacts' free corners:
    // its factor's envelope is no wider, and in a pile about half of the packed triangle.
    uint64_t coarseFactorBound() const;
    void releaseCoarseBlock();
    // A system that could not be laid out: the contact neighbours and the coarse level's block go back.
    void abandonLayout() {
        releaseContactNeighbours();
        releaseCoarseBlock();
    }
    bool inCoarseBlock(const void* p) const {
        const auto* b = static_cast<const uint8_t*>(p);
        return coarseBlock && b >= coarseBlock && b < coarseBlock + coarseBlockBytes;
    }
    // Where the coarse level of `system`, this contact island's, is set up.
    void* coarseStorage(IslandSystem& system) const { return coarseBlock ? coarseBlock : system.limit; }
    // Its bytes there.
    uint64_t coarseStorageBytes() const;
};

// Job kind 101 (parted, an item is a part of the rows): the contact rows of parts [first, last)
// of the slot's contact island.
void contactPartRows(ParData& slot, uint32_t first, uint32_t last);
// Job kind 500: the force-model coefficients of the claimed contacts of the slot's contact island.
uint32_t contactCoefficientsChunk(ParData& slot, uint64_t claimedWord, uint32_t& processed, JobScratch& scratch);
// Job kind 600: the resting loads of the slot's contact island (computeRestingLoads), one item.
uint32_t restingLoadsChunk(ParData& slot, uint64_t claimedWord, uint32_t& processed, JobScratch& scratch);
// Job kind 400: links the contact neighbours of the claimed contacts of the slot's contact island.
uint32_t contactLinkChunk(ParData& slot, uint64_t claimedWord, uint32_t& processed, JobScratch& scratch);

// Guards the scene's solved-contact list across contact islands solved at once.
CriticalSection& solvedContactsLock();
// Guards the nodes' contact-neighbour lists during the shared linking pass.
CriticalSection& contactNeighbourLock();
