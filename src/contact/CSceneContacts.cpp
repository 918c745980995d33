// The scene's contact registry: the contact table, parking of contacts between resting islands,
// the purge of deleted tetrahedra's contacts, the collision-pass merge under the contact limit,
// and the two reports handed to the host (collision events, contact reports).
#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <type_traits>

#include "scene/CMaterial.h"
#include "scene/CNode.h"
#include "scene/CObject.h"
#include "scene/CScene.h"
#include "scene/CStaticTet.h"
#include "core/CZEL.h"
#include "core/captureLog.h"
#include "solve/sceneIslandAccess.h"

namespace {

using ParkLink = CScene::ContactIndex::iterator;
static_assert(sizeof(ParkLink) == sizeof(uint64_t) && std::is_trivially_copyable_v<ParkLink>,
              "a parked contact keeps its two index positions in its 64-bit park links");

// Transient mark of restoreParkedContacts: the contact is already collected for this round.
constexpr uint32_t kContactCollected = 0x80000;

uint64_t packLink(ParkLink it) { return std::bit_cast<uint64_t>(it); }
ParkLink unpackLink(uint64_t v) { return std::bit_cast<ParkLink>(v); }

bool isParked(const CContact* c) { return c->parkLinks[0] != 0; }

void setError(int32_t code) { CZEL::instance().setError(code); }

// Removes the table's entry when it is this very contact (another record of the same pair is
// left alone). True when it was there.
bool unlistFromTable(ContactTable<CContact>& table, CContact* c) {
    const uint32_t slot = table.find(c);
    if (slot == table.capacity() || table.slot(slot) != c) return false;
    table.removeAt(slot);
    return true;
}

// Records 111 and 113 (an array handed out) and 112 and 114 (an array given back).
void journalArrayOut(uint16_t type, int32_t sceneId, int32_t count, const void* array) {
    struct {
        uint32_t sceneId;
        int32_t count;
        uint64_t address;
    } rec{static_cast<uint32_t>(sceneId), count, reinterpret_cast<uint64_t>(array)};
    static_assert(sizeof(rec) == 16);
    ::captureRecord(type, sizeof rec, &rec);
}

void journalArrayBack(uint16_t type, int32_t sceneId, const void* array) {
    struct {
        uint32_t sceneId;
        uint8_t pad[4];
        uint64_t address;
    } rec{static_cast<uint32_t>(sceneId), {}, reinterpret_cast<uint64_t>(array)};
    static_assert(sizeof(rec) == 16);
    ::captureRecord(type, sizeof rec, &rec);
}

bool idListed(const int32_t* sorted, uint32_t n, int32_t id) { return std::binary_search(sorted, sorted + n, id); }

} // namespace

CContact* CScene::newContact(CStaticTet* a, CStaticTet* b) {
    void* block = engineAlloc(sizeof(CContact), 16, "CContact");
    if (!block) return nullptr;
    return new (block) CContact(a, b);
}

void CScene::freeContact(CContact* contact) {
    // Only contacts of host-marked tetrahedra are listed, so the list is short or empty.
    if (!solvedContacts_.empty()) solvedContacts_.removeIf([contact](CContact* c) { return c == contact; });
    contact->~CContact();
    engineFree(contact);
}

void CScene::unparkContact(CContact* contact) {
    if (!isParked(contact)) return;
    islandContacts_.erase(unpackLink(contact->parkLinks[0]));
    islandContacts_.erase(unpackLink(contact->parkLinks[1]));
    contact->parkLinks[0] = contact->parkLinks[1] = 0;
}

void CScene::eraseGlueEntriesOf(CContact* contact) {
    for (int32_t id : {contact->smallerId(), contact->largerId()}) {
        auto [first, last] = glueIndex_.equal_range(id);
        for (auto it = first; it != last;) it = it->second == contact ? glueIndex_.erase(it) : std::next(it);
    }
}

void CScene::destroyContact(CContact* contact) {
    if (!contact) return;
    if (contact->flags & CONTACT_GLUED) unglueContact(*contact);
    // Whatever path left entries behind, none may outlive the record.
    eraseGlueEntriesOf(contact);
    unparkContact(contact);
    unlistFromTable(contactTable_, contact);
    freeContact(contact);
}

void CScene::storeIslandContact(CContact* contact) {
    CIsland* a = contact->tet0->island;
    CIsland* b = contact->tet1->island;
    if (!islandIsResting(a) && !islandIsResting(b)) return;
    parkContact(contact, islandIdOf(a), islandIdOf(b));
}

void CScene::parkContact(CContact* contact, int32_t islandIdA, int32_t islandIdB) {
    unlistFromTable(contactTable_, contact);
    const bool glued = (contact->flags & CONTACT_GLUED) != 0;
    if (!glued && uint32_t(parkedContactCount()) >= uint32_t(islandContactLimit_)) {
        setError(ZEL_ERROR_ISLAND_CONTACT_LIMIT);
        eraseGlueEntriesOf(contact);
        freeContact(contact);
        return;
    }
    ParkLink first = islandContacts_.end();
    try {
        first = islandContacts_.emplace(islandIdA, contact);
        const ParkLink second = islandContacts_.emplace(islandIdB, contact);
        contact->parkLinks[0] = packLink(first);
        contact->parkLinks[1] = packLink(second);
    } catch (const std::bad_alloc&) {
        // chosen: a contact that can be neither parked nor kept out of the table goes back to the
        // table, where the contact pass treats it as any other; nothing is lost.
        if (first != islandContacts_.end()) islandContacts_.erase(first);
        contact->parkLinks[0] = contact->parkLinks[1] = 0;
        setError(ZEL_ERROR_OUT_OF_MEMORY);
        if (!contactTable_.insert(contact).inserted) destroyContact(contact);
    }
}

void CScene::restoreIslandContacts(CIsland* island) {
    if (!island) return;
    invalidateSolverIslands();
    restoreParkedContacts(islandIdOf(island));
}

void CScene::restoreParkedContacts(int32_t islandId) {
    for (;;) {
        auto [first, last] = islandContacts_.equal_range(islandId);
        if (first == last) return;
        InlineArray<CContact*, 2048> collected;
        for (auto it = first; it != last; ++it) {
            CContact* c = it->second;
            if (c->flags & kContactCollected) continue;
            if (!collected.pushBack(c)) break; // the next round takes the rest
            c->flags |= kContactCollected;
        }
        for (CContact* c : collected) {
            c->flags &= ~kContactCollected;
            unparkContact(c);
            const bool glued = (c->flags & CONTACT_GLUED) != 0;
            if (!glued && contactTableFull()) {
                setError(ZEL_ERROR_CONTACT_LIMIT);
                eraseGlueEntriesOf(c);
                freeContact(c);
                continue;
            }
            c->applyObjectContactFlags();
            const auto result = contactTable_.insert(c);
            if (!result.inserted) {
                // The pair found a new contact while this one was parked (or the table could not
                // grow): the table's record stays, and this one would be in no index at all.
                eraseGlueEntriesOf(c);
                freeContact(c);
                continue;
            }
            if (c->overlapVolume != 0) c->stepStamp = stepCount_;
        }
    }
}

void CScene::dropTetContacts(int32_t* ids, uint32_t count) {
    if (count == 0) return;
    std::sort(ids, ids + count);
    // Every glued contact of a listed tetrahedron loses both its glue entries (no list that
    // could fail to grow: each entry is taken as it is found).
    for (uint32_t i = 0; i < count; ++i)
        for (auto it = glueIndex_.find(ids[i]); it != glueIndex_.end(); it = glueIndex_.find(ids[i])) {
            CContact* c = it->second;
            glueIndex_.erase(it);
            eraseGlueEntriesOf(c);
        }
    // The contacts go in rounds of what the list holds; each round empties slots of the table.
    for (;;) {
        InlineArray<CContact*, 8192> doomed;
        bool more = false;
        for (uint32_t s = 0; s < contactTable_.capacity() && !more; ++s) {
            CContact* c = contactTable_.slot(s);
            if (c && (idListed(ids, count, c->smallerId()) || idListed(ids, count, c->largerId())))
                more = !doomed.pushBack(c);
        }
        for (CContact* c : doomed) {
            unlistFromTable(contactTable_, c);
            freeContact(c);
        }
        if (!more) return;
    }
}

void CScene::releaseTetContacts(const int32_t* ids, uint32_t count) {
    InlineArray<int32_t, 4096> copy;
    for (uint32_t i = 0; i < count; ++i) copy.pushBack(ids[i]);
    dropTetContacts(copy.begin(), copy.size());
}

CollisionEvent* CScene::buildCollisionEvents(int32_t* count) {
    if (count) *count = 0;
    const size_t n = collisionEvents_.size();
    if (n == 0) return nullptr;
    auto* out = static_cast<CollisionEvent*>(engineAlloc(uint64_t(n) * sizeof(CollisionEvent), 16, nullptr));
    if (!out) {
        setError(ZEL_ERROR_OUT_OF_MEMORY);
        return nullptr;
    }
    std::memset(out, 0, n * sizeof(CollisionEvent));
    CollisionEvent* e = out;
    for (const auto& [key, acc] : collisionEvents_) {
        for (int i = 0; i < 3; ++i) e->point[i] = acc.point[i];
        e->tet0 = acc.tet0;
        e->tet1 = acc.tet1;
        e->material0 = key.material0;
        e->material1 = key.material1;
        e->count = acc.count;
        e->meanSpeed = acc.speedSum / acc.count;
        e->maxSpeed = acc.largest;
        ++e;
    }
    collisionEvents_.clear();
    if (count) *count = static_cast<int32_t>(n);
    return out;
}

CollisionEvent* CScene::GetCollisionEvents(int32_t* count) {
    int32_t n = 0;
    CollisionEvent* events = buildCollisionEvents(&n);
    if (count) *count = n;
    // Journalled on every path, empty and failed ones included, so a replay sees each call.
    journalArrayOut(kCaptureSceneGetCollisionEvents, id_, n, events);
    return events;
}

void CScene::FreeCollisionEvents(CollisionEvent* events) {
    journalArrayBack(kCaptureSceneFreeCollisionEvents, id_, events);
    if (events) engineFree(events);
}

ContactReport* CScene::buildContactReports(int32_t* count) {
    if (count) *count = 0;
    const uint32_t n = solvedContacts_.size();
    if (n == 0) return nullptr;
    std::sort(deletedTetIds_.begin(), deletedTetIds_.end());
    auto* out = static_cast<ContactReport*>(engineAlloc(uint64_t(n) * sizeof(ContactReport), 16, nullptr));
    if (!out) {
        setError(ZEL_ERROR_OUT_OF_MEMORY);
        return nullptr;
    }
    std::memset(out, 0, uint64_t(n) * sizeof(ContactReport));
    const int32_t* deletedFirst = deletedTetIds_.begin();
    const int32_t* deletedLast = deletedTetIds_.end();
    uint32_t written = 0;
    for (CContact* c : solvedContacts_) {
        const int32_t* at = std::lower_bound(deletedFirst, deletedLast, c->smallerId());
        if (at != deletedLast && *at == c->smallerId()) continue;
        // The second id is the larger one, so its search starts where the first ended.
        if (std::binary_search(at, deletedLast, c->largerId())) continue;
        ContactReport& r = out[written++];
        r.tet0 = c->tet0;
        r.tet1 = c->tet1;
        r.point = c->point;
        r.normal = c->normal;
        c->computeNodeResponses(r.response, r.previousPosition);
        r.normalSpeed = c->normalSpeed;
    }
    if (written == 0) {
        engineFree(out);
        return nullptr;
    }
    if (count) *count = static_cast<int32_t>(written);
    return out;
}

ContactReport* CScene::GetContacts(int32_t* count) {
    int32_t n = 0;
    ContactReport* reports = buildContactReports(&n);
    if (count) *count = n;
    journalArrayOut(kCaptureSceneGetContacts, id_, n, reports);
    return reports;
}

void CScene::FreeContacts(ContactReport* reports) {
    journalArrayBack(kCaptureSceneFreeContacts, id_, reports);
    if (reports) engineFree(reports);
}

void CScene::releaseContacts() {
    // Every contact is in exactly one of the table and the parking index (a parked one twice);
    // the glue index only repeats pointers of those.
    solvedContacts_.clearAndFree();
    glueIndex_.clear();
    InlineArray<CContact*, 2048> parked;
    for (auto it = islandContacts_.begin(); it != islandContacts_.end(); ++it)
        if (unpackLink(it->second->parkLinks[0]) == it) parked.pushBack(it->second);
    islandContacts_.clear();
    for (CContact* c : parked) freeContact(c);
    for (uint32_t s = 0; s < contactTable_.capacity(); ++s)
        if (CContact* c = contactTable_.slot(s)) freeContact(c);
    contactTable_.reset();
    collisionEvents_.clear();
}
