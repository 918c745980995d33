#include "AABBTreeCollider.h"

#include "triTriIntersect.h"

#include <cstring>
#include <initializer_list>

#include "engineMemory.h"

namespace aabbkit {

namespace {

const float kNoTranslation[3] = {0.0f, 0.0f, 0.0f};

// Each box is moved by its own translation before comparing: fl(min + t) <= fl(v + t) for every
// vertex coordinate v >= min, so the moved box still holds the moved triangle exactly.
bool boxesOverlap(const AABBNode& a, const float ta[3], const AABBNode& b, const float tb[3]) {
    for (int k = 0; k < 3; ++k) {
        if (a.min[k] + ta[k] > b.max[k] + tb[k]) return false;
        if (b.min[k] + tb[k] > a.max[k] + ta[k]) return false;
    }
    return true;
}

// boxesOverlap without translations: adding a zero changes no comparison (only the sign of a
// zero), so the owner query, which never translates, skips the twelve additions.
bool boxesOverlapUnmoved(const AABBNode& a, const AABBNode& b) {
    for (int k = 0; k < 3; ++k) {
        if (a.min[k] > b.max[k]) return false;
        if (b.min[k] > a.max[k]) return false;
    }
    return true;
}

float largestExtent(const AABBNode& n) {
    float e = n.max[0] - n.min[0];
    for (int k = 1; k < 3; ++k)
        if (n.max[k] - n.min[k] > e) e = n.max[k] - n.min[k];
    return e;
}

void corners(const MeshView& mesh, uint32_t triangle, const float t[3], float out[3][3]) {
    const uint32_t* idx = mesh.triangle(triangle);
    for (int c = 0; c < 3; ++c) {
        const float* v = mesh.vertex(idx[c]);
        for (int k = 0; k < 3; ++k) out[c][k] = v[k] + t[k];
    }
}

uint32_t ownerSlot(uint64_t a, uint64_t b, uint32_t capacity) {
    uint64_t h = a * 0x9E3779B97F4A7C15ull ^ (b + 0x632BE59BD9B4E019ull) * 0xC2B2AE3D27D4EB4Full;
    h ^= h >> 29;
    return uint32_t(h) & (capacity - 1);
}

} // namespace

AABBTreeCollider::~AABBTreeCollider() { engineFree(ownerPairs_); }

bool AABBTreeCollider::collide(const PairCache& cache, const float* translation0, const float* translation1) {
    return run<false>(cache, translation0, translation1);
}

bool AABBTreeCollider::collideOwnerPairs(const PairCache& cache) {
    if (!cache.model0 || !cache.model1 || !cache.model0->mesh() || !cache.model1->mesh() ||
        !cache.model0->mesh()->hasOwners() || !cache.model1->mesh()->hasOwners())
        return run<false>(cache, nullptr, nullptr);
    if (++stamp_ == 0) { // the stamp wrapped: entries of an old query could look current
        for (uint32_t i = 0; i < ownerCapacity_; ++i) ownerPairs_[i].stamp = 0;
        stamp_ = 1;
    }
    ownerCount_ = 0;
    ownersUsable_ = ownerCapacity_ != 0 || growOwnerPairs();
    return run<true>(cache, nullptr, nullptr);
}

bool AABBTreeCollider::ownerPairFound(uint64_t a, uint64_t b) const {
    for (uint32_t i = ownerSlot(a, b, ownerCapacity_);; i = (i + 1) & (ownerCapacity_ - 1)) {
        const OwnerPair& e = ownerPairs_[i];
        if (e.stamp != stamp_) return false;
        if (e.a == a && e.b == b) return true;
    }
}

void AABBTreeCollider::addOwnerPair(uint64_t a, uint64_t b) {
    if (2 * (uint64_t(ownerCount_) + 1) > ownerCapacity_ && !growOwnerPairs()) {
        ownersUsable_ = false;
        return;
    }
    for (uint32_t i = ownerSlot(a, b, ownerCapacity_);; i = (i + 1) & (ownerCapacity_ - 1)) {
        OwnerPair& e = ownerPairs_[i];
        if (e.stamp != stamp_) {
            e = OwnerPair{a, b, stamp_, 0};
            ++ownerCount_;
            return;
        }
        if (e.a == a && e.b == b) return;
    }
}

bool AABBTreeCollider::growOwnerPairs() {
    const uint32_t capacity = ownerCapacity_ ? 2 * ownerCapacity_ : 1024;
    if (capacity == 0 || capacity > (1u << 28)) return false;
    auto* table = static_cast<OwnerPair*>(engineAlloc(uint64_t(capacity) * sizeof(OwnerPair), 16, "AABBOwnerPairs"));
    if (!table) return false;
    std::memset(table, 0, uint64_t(capacity) * sizeof(OwnerPair));
    for (uint32_t i = 0; i < ownerCapacity_; ++i) {
        const OwnerPair& e = ownerPairs_[i];
        if (e.stamp != stamp_) continue;
        uint32_t k = ownerSlot(e.a, e.b, capacity);
        while (table[k].stamp == stamp_) k = (k + 1) & (capacity - 1);
        table[k] = e;
    }
    engineFree(ownerPairs_);
    ownerPairs_ = table;
    ownerCapacity_ = capacity;
    return true;
}

template <bool kOwners>
bool AABBTreeCollider::run(const PairCache& cache, const float* translation0, const float* translation1) {
    pairs_.clear();
    stack_.clear();
    const Model* m0 = cache.model0;
    const Model* m1 = cache.model1;
    if (!m0 || !m1 || !m0->hasTree() || !m1->hasTree()) return false;
    const float* t0 = translation0 ? translation0 : kNoTranslation;
    const float* t1 = translation1 ? translation1 : kNoTranslation;
    const AABBNode* n0 = m0->nodes();
    const AABBNode* n1 = m1->nodes();
    const MeshView& mesh0 = *m0->mesh();
    const MeshView& mesh1 = *m1->mesh();

    if (!boxesOverlap(n0[0], t0, n1[0], t1)) return true;
    if (!stack_.pushBack(NodePair{0, 0})) return false;
    while (stack_.size() != 0) {
        const NodePair p = stack_.back();
        stack_.popBack();
        const AABBNode& a = n0[p.a];
        const AABBNode& b = n1[p.b];
        if (a.isLeaf() && b.isLeaf()) {
            uint64_t oa[2], ob[2];
            if constexpr (kOwners) {
                if (ownersUsable_) {
                    mesh0.owners(a.triangle(), oa);
                    mesh1.owners(b.triangle(), ob);
                    bool adds = false;
                    for (int i = 0; i < 2 && !adds; ++i)
                        for (int j = 0; j < 2 && !adds; ++j)
                            adds = oa[i] && ob[j] && oa[i] != ob[j] && !ownerPairFound(oa[i], ob[j]);
                    if (!adds) {
                        ++skippedTests_;
                        continue;
                    }
                }
            }
            float va[3][3], vb[3][3];
            corners(mesh0, a.triangle(), t0, va);
            corners(mesh1, b.triangle(), t1, vb);
            if (!triTriIntersect(va[0], va[1], va[2], vb[0], vb[1], vb[2])) continue;
            if (!pairs_.pushBack(TrianglePair{a.triangle(), b.triangle()})) return false;
            if constexpr (kOwners) {
                if (ownersUsable_)
                    for (int i = 0; i < 2; ++i)
                        for (int j = 0; j < 2; ++j)
                            if (oa[i] && ob[j] && oa[i] != ob[j]) addOwnerPair(oa[i], ob[j]);
            }
            continue;
        }
        // Split the larger box (b when a is a leaf); the second child is pushed first so that
        // the first child is visited first.
        const bool splitA = !a.isLeaf() && (b.isLeaf() || largestExtent(a) >= largestExtent(b));
        if (splitA) {
            const uint32_t c = a.firstChild();
            for (uint32_t child : {c + 1, c})
                if ((kOwners ? boxesOverlapUnmoved(n0[child], b) : boxesOverlap(n0[child], t0, b, t1)) &&
                    !stack_.pushBack(NodePair{child, p.b}))
                    return false;
        } else {
            const uint32_t c = b.firstChild();
            for (uint32_t child : {c + 1, c})
                if ((kOwners ? boxesOverlapUnmoved(a, n1[child]) : boxesOverlap(a, t0, n1[child], t1)) &&
                    !stack_.pushBack(NodePair{p.a, child}))
                    return false;
        }
    }
    return true;
}

bool AABBTreeCollider::testTrianglePair(const float v0[3], const float v1[3], const float v2[3], const float u0[3],
                                        const float u1[3], const float u2[3]) {
    return triTriIntersect(v0, v1, v2, u0, u1, u2);
}

} // namespace aabbkit
