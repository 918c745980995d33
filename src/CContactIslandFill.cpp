// The contact island's joint system: its build from the members' systems plus the
// contact-neighbour blocks, the serial fill and the scatter of the contact force model's rows.
#include <algorithm>
#include <cfloat>

#include "CContact.h"
#include "CContactIsland.h"
#include "CIsland.h"
#include "CNode.h"
#include "CScene.h"
#include "CSolver.h"
#include "CStaticTet.h"
#include "CZEL.h"
#include "ParData.h"
#include "islandSystem.h"
#include "parallelSolve.h"

namespace {

constexpr uint32_t kNodeNotFree = kNodeFixed | kNodeFrozen;

IslandRowsView rowsView(CIsland* island) {
    IslandRowsView v;
    v.island = island;
    v.nodes = island->nodes;
    v.numNodes = island->numNodes;
    v.pattern = island->pattern;
    v.tetRecords = island->tetRecords;
    v.tetRecordsEnd = island->tetRecordsEnd;
    return v;
}

// Block index of column node D in u's row, or -1 when D is in neither of u's lists.
int32_t blockIndexOf(const CNode* u, const SystemRow* row, const CStaticNode* D) {
    if (u->island == D->island) {
        int32_t m = 0;
        for (Node* n : u->neighbours) {
            const auto* entry = static_cast<const CStaticNode*>(n);
            // Nodes that are not free have no block in the row, so they must not advance m: for
            // neighbours A (fixed), B, C the index of C is 1.
            if (entry->flags & kNodeNotFree) continue;
            if (entry == D) return m;
            ++m;
        }
    }
    // Blocks for contact neighbours sit at the end of the row, in list order: with 9 blocks and 2
    // contact neighbours they have indices 7 and 8.
    const int32_t islandBlocks = static_cast<int32_t>(row->blockCount()) - u->contactNeighbours.count;
    for (uint16_t i = 0; i < u->contactNeighbours.count; ++i)
        if (u->contactNeighbours.items[i] == D) return islandBlocks + i;
    return -1;
}

double glueIslandMass(const CIsland* island) {
    return (island->flags & (ISLAND_FIXED | ISLAND_RESTING)) ? DBL_MAX : island->mass;
}

} // namespace

// Adds up the size over all members, takes one temporary block and sets up the rows in it. Each
// failure after the linking releases the contact neighbours again; on success they stay, because
// blockIndexOf needs them during the scatter.
IslandSystem* CContactIsland::buildSystem(double H, ParData* slot) {
    if (!linkContactNeighbours()) return nullptr;
    views.clear();
    views.reserve(islands.size());
    uint64_t bytes = 0;
    uint32_t offset = 0;
    for (CIsland* island : islands) {
        const IslandRowsView v = rowsView(island);
        if (!views.pushBack(v)) {
            releaseContactNeighbours();
            return nullptr;
        }
        bytes += systemSize(island->entryCount, island->numNodes);
        // The offset runs on from member to member, so the rows of all islands share one
        // numbering.
        offset = assignSystemOffsets(v, offset);
    }
    bytes += 104ull * uint64_t(contactNeighbourEntries);
    if (slot) bytes += 16ull * uint64_t(nodeTotal);
    CSolver* solver = scene->solver();
    // The size is handed on as 32 bits, so a larger sum fails here instead of being cut short.
    void* block = bytes <= 0xffffffffull ? solver->getTempMemory(bytes) : nullptr;
    if (!block) {
        releaseContactNeighbours();
        return nullptr;
    }
    IslandSystem* system = initSystem(block, nodeTotal, static_cast<uint32_t>(bytes));
    const StepInputs step{scene->GetGravity(), H};
    if (!system || !initContactIslandRows(views.begin(), views.size(), *system, step, nullptr)) {
        solver->releaseTempMemory(block);
        releaseContactNeighbours();
        return nullptr;
    }
    return system;
}

// Adds one contact's rows to the system. rowMask picks the corners whose rows are written,
// freeMask decides for each column whether it is an unknown or a known velocity. Each written
// node's link must already point to its row. Returns how many blocks found no place in their row.
uint32_t CContactIsland::scatterRows(IslandSystem& system, const ContactRows& rows) const {
    uint32_t dropped = 0;
    for (int i = 0; i < kContactCorners; ++i) {
        if (!((rows.rowMask >> i) & 1)) continue;
        auto* u = static_cast<CNode*>(rows.nodes[i]);
        auto* row = static_cast<SystemRow*>(u->link);
        Vec3& b = vectorAt(system.b, row->ownOffset);
        b.x += rows.rhs[i].x;
        b.y += rows.rhs[i].y;
        b.z += rows.rhs[i].z;
        SystemBlock* blocks = row->blocks();
        double block[3][3];
        for (int j = 0; j < kContactCorners; ++j) {
            rows.block(i, j, block);
            if ((rows.freeMask >> j) & 1) {
                const int32_t index = blockIndexOf(u, row, rows.nodes[j]);
                if (index < 0) {
                    ++dropped;
                    continue;
                }
                SystemBlock& target = blocks[index];
                for (int r = 0; r < 3; ++r)
                    for (int k = 0; k < 3; ++k) target.at(r, k) += block[r][k];
            } else {
                // This corner's velocity is known, so its product with the block moves to the
                // right-hand side with its sign changed: an entry of 2 at (0,0) and an x velocity
                // of 3 take 6 from b.x.
                const Vec3& v = rows.velocity[j];
                b.x -= block[0][0] * v.x + block[0][1] * v.y + block[0][2] * v.z;
                b.y -= block[1][0] * v.x + block[1][1] * v.y + block[1][2] * v.z;
                b.z -= block[2][0] * v.x + block[2][1] * v.y + block[2][2] * v.z;
            }
        }
    }
    return dropped;
}

void CContactIsland::assembleMembers(IslandSystem& system, double H) {
    if (islands.size() == 1) {
        assembleTets(views[0], system, H);
        selectSolverSettings();
    } else {
        selectSolverSettings();
        for (const IslandRowsView& v : views) assembleTets(v, system, H);
    }
    // views and islands can share the index m because buildSystem pushes one view per island in
    // the same order.
    for (uint32_t m = 0; m < islands.size(); ++m)
        if (islands[m]->flags & ISLAND_AXIS_SPRINGS) addAxisSprings(views[m], system, H);
}

void CContactIsland::assembleContacts(IslandSystem& system, double H) {
    // Taken before the loop because the rows of every contact that is not glued depend on the
    // totals of the whole island.
    const ContactTotals totals = computeTotals();
    if (totals.contactVolume == 0 && totals.glueVolume == 0) return;
    const ContactEnvironment env = environment();
    ContactRows rows;
    for (CContact* c : contacts) {
        if ((c->tet0->flags | c->tet1->flags) & kTetHostFlag22) reported.pushBack(c);
        const uint8_t mask = freeMask(*c);
        if (c->flags & CONTACT_GLUED) {
            const double masses[2] = {glueIslandMass(c->tet0->island), glueIslandMass(c->tet1->island)};
            glueBlockRows(*c, H, masses, mask, nullptr, &rows);
        } else {
            contactBlockRows(*c, H, totals, env, mask, nullptr, &rows);
        }
        scatterRows(system, rows);
    }
    flushReported();
}

void CContactIsland::assemble(IslandSystem& system, double H) {
    assembleMembers(system, H);
    assembleContacts(system, H);
}

// The scene's solved list is guarded by a lock, so contacts are first gathered in reported and
// handed over together. If the list cannot grow, the error is set and the remaining contacts are
// dropped; reported is emptied either way.
void CContactIsland::flushReported() {
    if (!reported.size()) return;
    {
        CriticalSectionLock guard(solvedContactsLock());
        Array<CContact*>& solved = scene->solvedContacts();
        for (CContact* c : reported)
            if (!solved.pushBack(c)) {
                CZEL::instance().setError(ZEL_ERROR_OUT_OF_MEMORY);
                break;
            }
    }
    reported.clear();
}

// Shared fill: the owner prepares while other threads fill the member rows (kind 100), then
// every thread may take nodes of the contact rows (kind 300). Each node's row is written by the
// one thread that claimed the node, in contact-list order, so the result is bit for bit the
// serial fill's.
namespace {

// Carries both arguments through the callback's single void pointer. It lives on the stack of
// assembleShared, so the callback must have run before that returns.
struct SharedFillContext {
    CContactIsland* island;
    double H;
};

void prepareOnOwner(void* context) {
    auto* c = static_cast<SharedFillContext*>(context);
    c->island->prepareSharedContacts(c->H);
}

} // namespace

// Sets up what fillNodeContactRows reads later, so it must finish before the first group is
// filled. Each free corner gives one link from node to contact; sorting brings the links of a node
// together, and nodeGroups then marks where each node begins.
void CContactIsland::prepareSharedContacts(double H) {
    sharedH = H;
    sharedTotals = computeTotals();
    sharedEnv = environment();
    nodeLinks.clear();
    nodeGroups.clear();
    // One request each instead of a doubling series (at most eight free corners per contact).
    nodeLinks.reserve(8 * contacts.size());
    nodeGroups.reserve(8 * contacts.size());
    for (uint32_t i = 0; i < contacts.size(); ++i) {
        CContact* c = contacts[i];
        if ((c->tet0->flags | c->tet1->flags) & kTetHostFlag22) reported.pushBack(c);
        const uint8_t mask = freeMask(*c);
        for (int corner = 0; corner < kContactCorners; ++corner) {
            if (!((mask >> corner) & 1)) continue;
            // Corners 0 to 3 belong to tet0 and 4 to 7 to tet1, so corner 6 is node 2 of tet1.
            CStaticNode* n = corner < 4 ? c->tet0->nodes[corner] : c->tet1->nodes[corner - 4];
            nodeLinks.pushBack({n->id, i, static_cast<CNode*>(n)});
        }
    }
    flushReported();
    // Group by node, keeping contact order inside a node (the sequence breaks every tie).
    std::sort(nodeLinks.begin(), nodeLinks.end(), [](const NodeLink& a, const NodeLink& b) {
        return a.nodeId != b.nodeId ? a.nodeId < b.nodeId : a.contactIndex < b.contactIndex;
    });
    // Only the start of each group is stored: links of nodes 3, 3, 7, 9, 9 give the starts 0, 2,
    // 3. A group ends where the next begins, the last one at the number of links.
    for (uint32_t i = 0; i < nodeLinks.size(); ++i)
        if (i == 0 || nodeLinks[i].node != nodeLinks[i - 1].node) nodeGroups.pushBack(i);
    if (sharedTotals.contactVolume == 0 && sharedTotals.glueVolume == 0) {
        // Both inverses at zero tell assembleShared to skip the contact rows.
        sharedTotals.inverseContactVolume = 0;
        sharedTotals.inverseGlueVolume = 0;
        return;
    }
    // A contact can appear in the groups of up to eight nodes, so its coefficients are computed
    // once here, before any group is filled.
    for (CContact* c : contacts)
        if (!(c->flags & CONTACT_GLUED)) computeContactCoefficients(*c, H, sharedTotals, sharedEnv, freeMask(*c));
}

void CContactIsland::fillNodeContactRows(IslandSystem& system, uint32_t group) {
    const uint32_t end = group + 1 < nodeGroups.size() ? nodeGroups[group + 1] : nodeLinks.size();
    ContactRows rows;
    for (uint32_t i = nodeGroups[group]; i < end; ++i) {
        const NodeLink& l = nodeLinks[i];
        CContact* c = contacts[l.contactIndex];
        const uint8_t mask = freeMask(*c);
        if (c->flags & CONTACT_GLUED) {
            const double masses[2] = {glueIslandMass(c->tet0->island), glueIslandMass(c->tet1->island)};
            glueBlockRows(*c, sharedH, masses, mask, l.node, &rows);
        } else {
            // Passing the node limits the work to its own row; the contact's other free corners
            // are handled in their own groups.
            contactBlockRows(*c, sharedH, sharedTotals, sharedEnv, mask, l.node, &rows);
        }
        scatterRows(system, rows);
    }
}

uint32_t contactRowsChunk(ParData& slot, uint64_t claimedWord, uint32_t& processed, JobScratch&) {
    auto* k = static_cast<CContactIsland*>(slot.phase.contactIsland);
    const uint32_t start = jobword::next(claimedWord);
    const uint32_t count = jobword::count(claimedWord);
    const uint32_t end = start + kJobChunk < count ? start + kJobChunk : count;
    for (uint32_t g = start; g < end; ++g) k->fillNodeContactRows(*slot.phase.system, g);
    // A claim that starts at or past the count has no work, and the unsigned difference would
    // wrap, so it adds 0.
    processed += end > start ? end - start : 0;
    return end;
}

void CContactIsland::assembleShared(ParData& slot, JobScratch& scratch, IslandSystem& system, double H) {
    SharedFillContext context{this, H};
    if (islands.size() > 1) {
        selectSolverSettings();
        bool springs[256];
        const uint32_t n = views.size();
        // The spring flags sit in a fixed array of 256 entries; with more members the owner fills
        // their rows alone and only the contact rows can be shared.
        if (n <= 256) {
            for (uint32_t m = 0; m < n; ++m) springs[m] = (islands[m]->flags & ISLAND_AXIS_SPRINGS) != 0;
            ::assembleShared(slot, scratch, system, views.begin(), springs, n, H, prepareOnOwner, &context);
        } else {
            assembleMembers(system, H);
            prepareOnOwner(&context);
        }
    } else {
        assembleMembers(system, H);
        // The contact data is prepared on every path, here directly rather than through the
        // callback, since the phase below needs the groups.
        prepareOnOwner(&context);
    }
    if (sharedTotals.inverseContactVolume != 0 || sharedTotals.inverseGlueVolume != 0) {
        // contactRowsChunk finds the system and the island through the slot, so both are set
        // before the phase starts.
        slot.phase.system = &system;
        slot.phase.contactIsland = this;
        // With more groups than one job may hold, the owner fills them itself, one after another.
        if (nodeGroups.size() <= kJobMaxItems)
            runOwnerPhase(slot, JOB_CONTACT_ROWS, nodeGroups.size(), scratch);
        else
            for (uint32_t g = 0; g < nodeGroups.size(); ++g) fillNodeContactRows(system, g);
    }
    nodeLinks.clear();
    nodeGroups.clear();
}
