#include "fracture/FractureCandidates.h"

#include <algorithm>
#include <cmath>
#include <cstring>

bool candidateBefore(const FractureCandidate& a, const FractureCandidate& b) {
    const bool aNan = std::isnan(a.stress);
    const bool bNan = std::isnan(b.stress);
    if (aNan != bNan) return bNan;
    if (!aNan && a.stress != b.stress) return a.stress > b.stress;
    return a.id > b.id;
}

namespace {

bool sameKey(const FractureCandidate& a, const FractureCandidate& b) {
    return !candidateBefore(a, b) && !candidateBefore(b, a);
}

} // namespace

CriticalSection& FractureCandidates::lock() {
    static CriticalSection* instance = new CriticalSection(1024);
    return *instance;
}

uint32_t FractureCandidates::lowerBound(const FractureCandidate& c) const {
    const FractureCandidate* live = begin();
    uint32_t lo = 0, hi = size();
    while (lo < hi) {
        const uint32_t mid = lo + (hi - lo) / 2;
        if (candidateBefore(live[mid], c))
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

void FractureCandidates::compact() {
    if (head_ == 0) return;
    const uint32_t n = size();
    FractureCandidate* base = entries_.begin();
    std::memmove(base, base + head_, n * sizeof(FractureCandidate));
    while (entries_.size() > n) entries_.popBack();
    head_ = 0;
}

FractureCandidates::InsertResult FractureCandidates::insertCandidate(const FractureCandidate& c) {
    const uint32_t pos = lowerBound(c);
    if (pos < size() && sameKey((*this)[pos], c)) return {pos, false};
    if (pos == 0 && head_ > 0) {
        entries_[--head_] = c;
        return {0, true};
    }
    if (!entries_.pushBack(c)) return {size(), false};
    FractureCandidate* base = entries_.begin() + head_;
    const uint32_t n = size();
    std::memmove(base + pos + 1, base + pos, (n - 1 - pos) * sizeof(FractureCandidate));
    base[pos] = c;
    return {pos, true};
}

bool FractureCandidates::addCandidates(const FractureCandidate* first, const FractureCandidate* last) {
    CriticalSectionLock guard(lock());
    const uint32_t k = static_cast<uint32_t>(last - first);
    if (k == 0) return true;
    compact();
    if (k <= 4) {
        for (const FractureCandidate* c = first; c != last; ++c)
            if (insertCandidate(*c).position == size()) return false;
        return true;
    }

    // Large batches (a crack front found by a whole island) sort the run once and merge it from
    // the back, instead of shifting the set once per entry. Equal keys name the same node, so
    // which copy of a repeated key inside the run survives does not matter; std::sort needs no
    // memory of its own.
    scratch_.clear();
    if (!scratch_.reserve(k)) return false;
    for (const FractureCandidate* c = first; c != last; ++c) scratch_.pushBack(*c);
    std::sort(scratch_.begin(), scratch_.end(), candidateBefore);

    const uint32_t n = entries_.size();
    if (!entries_.reserve(n + k)) return false;
    for (uint32_t i = 0; i < k; ++i) entries_.pushBack(scratch_[i]); // room; overwritten below
    FractureCandidate* e = entries_.begin();
    const FractureCandidate* run = scratch_.begin();
    int64_t r = int64_t(n) - 1; // last old entry not yet placed
    int64_t s = int64_t(k) - 1; // last run entry not yet placed
    int64_t w = int64_t(n + k) - 1;
    while (s >= 0) {
        // On equal keys the run entry is placed later, so the old entry stays first and is the
        // one the de-duplication below keeps.
        if (r >= 0 && candidateBefore(run[s], e[r]))
            e[w--] = e[r--];
        else
            e[w--] = run[s--];
    }
    uint32_t out = 0;
    for (uint32_t i = 0; i < n + k; ++i) {
        if (out > 0 && sameKey(e[out - 1], e[i])) continue;
        e[out++] = e[i];
    }
    while (entries_.size() > out) entries_.popBack();
    return true;
}

uint32_t FractureCandidates::eraseCandidate(CNode* node, double currentStress, int32_t id) {
    FractureCandidate key{currentStress, id, 0, node};
    const uint32_t pos = lowerBound(key);
    if (pos < size() && sameKey((*this)[pos], key) && (*this)[pos].node == node) {
        if (pos == 0)
            ++head_;
        else
            entries_.eraseAt(head_ + pos);
        if (empty()) clear();
        return 1;
    }
    compact();
    const uint32_t before = entries_.size();
    entries_.removeIf([node](const FractureCandidate& c) { return c.node == node; });
    return before - entries_.size();
}

bool FractureCandidates::forceFracture(CNode* node, int32_t id, NodeFracture& fracture, uint32_t& nodeFlags,
                                       const Vec3& plane) {
    eraseCandidate(node, resolvedSeparationStress(fracture), id);
    fracture.separationStress = fracture.fractureThreshold;
    fracture.fracturePlane = Vec3(plane.x, plane.y, plane.z);
    fracture.stressBounded = 0;
    const InsertResult r = insertCandidate(FractureCandidate{fracture.separationStress, id, 0, node});
    nodeFlags &= ~NODE_MAY_BE_CANDIDATE;
    return r.position != size() || r.inserted;
}
