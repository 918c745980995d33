// The contact island's linking of contact neighbours shared over the threads of its slot
// (job kind 400): each chunk of 8 contacts collects its candidate pairs without a lock, then
// enters them under contactNeighbourLock.
//
// Whether a pair is already listed is decided only under the lock. Two chunks may collect the
// same pair (two contacts between the same corners, or corners shared by neighbouring
// tetrahedra), and a list read outside the lock may be moved by another thread's growth at the
// same moment; checking while collecting would enter such a pair twice and count its entries
// twice, and would read freed storage.
#include <cstdint>

#include "contact/CContact.h"
#include "contact/CContactIsland.h"
#include "scene/CNode.h"
#include "scene/CStaticTet.h"
#include "solve/ParData.h"
#include "solve/parallelSolve.h"

namespace {

using LinkPair = CContactIsland::LinkPair;

// Inline room for 32 pairs; a chunk of 8 contacts may collect up to 128.
using PairList = InlineArray<LinkPair, 32 * sizeof(LinkPair)>;

// Appends the contact's candidate pairs. False when the list could not grow.
bool collectPairs(const CContactIsland& k, const CContact& c, PairList& out) {
    LinkPair pairs[CContactIsland::kMaxLinkPairs];
    const int n = k.linkCandidates(c, pairs);
    for (int i = 0; i < n; ++i)
        if (!out.pushBack(pairs[i])) return false;
    return true;
}

// Enters the collected pairs not listed yet into both nodes' lists, in collection order.
void enterPairs(CContactIsland& k, PairList& pairs) {
    CriticalSectionLock guard(contactNeighbourLock());
    for (uint32_t i = 0; i < pairs.size(); ++i) {
        CNode* p = pairs[i].p;
        CNode* d = pairs[i].d;
        if (p->contactNeighbours.contains(d)) continue;
        if (!p->contactNeighbours.pushBack(d) || !d->contactNeighbours.pushBack(p)) {
            k.sharedLinkFailed = true;
            return;
        }
        k.contactNeighbourEntries += 2;
    }
}

} // namespace

uint32_t contactLinkChunk(ParData& slot, uint64_t claimedWord, uint32_t& processed, JobScratch&) {
    auto* k = static_cast<CContactIsland*>(slot.phase.contactIsland);
    const uint32_t start = jobword::next(claimedWord);
    const uint32_t count = jobword::count(claimedWord);
    const uint32_t end = start + kJobChunk < count ? start + kJobChunk : count;
    PairList pairs;
    bool collected = true;
    for (uint32_t i = start; i < end && collected; ++i) collected = collectPairs(*k, *k->contacts[i], pairs);
    if (collected) {
        enterPairs(*k, pairs);
    } else {
        CriticalSectionLock guard(contactNeighbourLock());
        k->sharedLinkFailed = true;
    }
    // Counted also after a failure: the owner waits for every item of the phase.
    processed += end > start ? end - start : 0;
    return end;
}

bool CContactIsland::linkContactNeighboursShared(ParData& slot, JobScratch& scratch) {
    if (contacts.size() > kJobMaxItems) return linkContactNeighbours();
    contactNeighbourEntries = 0;
    sharedLinkFailed = false;
    if (contacts.empty()) return true;
    slot.phase.contactIsland = this;
    runOwnerPhase(slot, JOB_CONTACT_LINK, contacts.size(), scratch);
    // The helpers wrote the flag before adding to the done counter the owner has just read.
    if (!sharedLinkFailed) return true;
    sharedLinkFailed = false;
    releaseContactNeighbours();
    return false;
}
