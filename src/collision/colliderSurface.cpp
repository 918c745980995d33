#include "collision/colliderSurface.h"

#include <algorithm>
#include <cfloat>
#include <cstring>

#include "scene/CNode.h"
#include "scene/CTet.h"
#include "core/CZEL.h"
#include "core/engineMemory.h"
#include "tetFaces.h"
#include "core/vec3Ops.h"
#include "core/wangHash.h"

namespace {

// Record -> index (a node's vertex, a tetrahedron's place in the island's list), open addressing
// with the engine's Wang hash and odd probe stride. Only what is found depends on the keys, never
// their addresses' order. The table doubles when it is half full: sized for four corners per
// tetrahedron up front it took several times the room a block's nodes need (docs/collision.md).
class IndexMap {
public:
    ~IndexMap() { engineFree(slots_); }
    bool init(uint32_t expected) {
        uint32_t capacity = 4;
        while (capacity < 2 * expected + 2) capacity *= 2;
        return allocate(capacity);
    }
    // Index of the record, or -1.
    int64_t find(const void* n) const {
        for (uint32_t p = hash(n);; p += kProbeStride) {
            const Slot& s = slots_[p & mask_];
            if (s.key == n) return s.index;
            if (!s.key) return -1;
        }
    }
    // False (nothing inserted) when the table could not grow.
    bool insert(const void* n, uint32_t index) {
        if (2 * (count_ + 1) + 2 > mask_ + 1 && !grow()) return false;
        place(n, index);
        ++count_;
        return true;
    }

private:
    struct Slot {
        const void* key;
        uint64_t index;
    };
    static uint32_t hash(const void* n) {
        const uint64_t bits = reinterpret_cast<uintptr_t>(n);
        return wangHash(uint32_t(bits >> 4) ^ uint32_t(bits >> 36));
    }
    bool allocate(uint32_t capacity) {
        slots_ = static_cast<Slot*>(engineAlloc(uint64_t(capacity) * sizeof(Slot), 8, nullptr));
        if (!slots_) return false;
        std::memset(slots_, 0, uint64_t(capacity) * sizeof(Slot));
        mask_ = capacity - 1;
        return true;
    }
    void place(const void* n, uint64_t index) {
        for (uint32_t p = hash(n);; p += kProbeStride) {
            Slot& s = slots_[p & mask_];
            if (!s.key) {
                s.key = n;
                s.index = index;
                return;
            }
        }
    }
    bool grow() {
        Slot* old = slots_;
        const uint32_t oldCapacity = mask_ + 1;
        if (!allocate(2 * oldCapacity)) {
            slots_ = old;
            return false;
        }
        for (uint32_t i = 0; i < oldCapacity; ++i)
            if (old[i].key) place(old[i].key, old[i].index);
        engineFree(old);
        return true;
    }
    Slot* slots_ = nullptr;
    uint32_t mask_ = 0;
    uint32_t count_ = 0; // records held
};

// Marks the boundary faces of a static object's tetrahedra (4 bits per tetrahedron): faces
// whose sorted corner triple occurs an odd number of times.
bool staticBoundary(CStaticTet* const* tets, uint32_t count, Array<uint8_t>& boundary) {
    struct FaceKey {
        const CStaticNode* n[3];
        uint32_t face; // 4 * tetrahedron + f
    };
    Array<FaceKey> keys;
    if (!keys.reserve(4 * count) || !boundary.reserve(count)) return false;
    for (uint32_t t = 0; t < count; ++t) {
        boundary.pushBack(0);
        for (int f = 0; f < 4; ++f) {
            FaceKey k;
            for (int c = 0; c < 3; ++c) k.n[c] = tets[t]->nodes[kTetFaceCorners[f][c]];
            std::sort(k.n, k.n + 3);
            k.face = 4 * t + uint32_t(f);
            keys.pushBack(k);
        }
    }
    auto same = [](const FaceKey& a, const FaceKey& b) {
        return a.n[0] == b.n[0] && a.n[1] == b.n[1] && a.n[2] == b.n[2];
    };
    std::sort(keys.begin(), keys.end(), [](const FaceKey& a, const FaceKey& b) {
        if (a.n[0] != b.n[0]) return std::less<const CStaticNode*>()(a.n[0], b.n[0]);
        if (a.n[1] != b.n[1]) return std::less<const CStaticNode*>()(a.n[1], b.n[1]);
        if (a.n[2] != b.n[2]) return std::less<const CStaticNode*>()(a.n[2], b.n[2]);
        return a.face < b.face;
    });
    for (uint32_t i = 0; i < keys.size();) {
        uint32_t j = i + 1;
        while (j < keys.size() && same(keys[i], keys[j])) ++j;
        if ((j - i) & 1)
            for (uint32_t k = i; k < j; ++k) boundary[keys[k].face / 4] |= uint8_t(1u << (keys[k].face % 4));
        i = j;
    }
    return true;
}

} // namespace

bool buildColliderSurface(CCollider& c, CStaticTet* const* tets, uint32_t count, bool staticObject,
                          Array<CStaticNode*>& surfaceNodes, float& inverseVertexCount) {
    if (count == 0) return false;
    Vec3 lo(DBL_MAX, DBL_MAX, DBL_MAX), hi(-DBL_MAX, -DBL_MAX, -DBL_MAX);
    Vec3 velocitySum(0, 0, 0);
    IndexMap map;
    Array<uint8_t> staticFaces;
    auto fail = [] {
        CZEL::instance().setError(ZEL_ERROR_OUT_OF_MEMORY);
        return false;
    };
    // A first guess of the vertex count: a tetrahedral mesh has three to six tetrahedra per node
    // (the map grows when the guess is short).
    if (!map.init(count / 2 + 16)) return fail();
    if (staticObject) {
        if (!staticBoundary(tets, count, staticFaces)) return fail();
        for (uint32_t t = 0; t < count; ++t) tets[t]->staticSurfaceFaces = staticFaces[t];
    }

    auto isBoundary = [&](uint32_t t, int f) {
        if (staticObject) return (staticFaces[t] >> f & 1) != 0;
        return static_cast<const CTet*>(tets[t])->faceNeighbours[f] == nullptr;
    };
    if (!staticObject) {
        uint32_t faces = 0;
        for (uint32_t t = 0; t < count; ++t)
            for (int f = 0; f < 4; ++f) faces += isBoundary(t, f);
        if (!c.triangles.reserve(faces)) return fail();
    }

    auto addTriangle = [&](CStaticTet* tet, int f, CStaticTet* across, bool boundaryPass) {
        ColliderTriangle tri{};
        for (int k = 0; k < 3; ++k) {
            CStaticNode* n = tet->nodes[kTetFaceCorners[f][k]];
            int64_t index = map.find(n);
            if (index < 0) {
                index = surfaceNodes.size();
                if (!surfaceNodes.pushBack(n) || !map.insert(n, uint32_t(index))) return false;
                if (boundaryPass) {
                    expandBounds(lo, hi, n->position);
                    velocitySum = velocitySum + n->velocity;
                }
            }
            tri.vertexIndex[k] = uint32_t(index);
        }
        tri.tets[0] = tet;
        tri.tets[1] = across;
        return c.triangles.pushBack(tri);
    };

    // First pass: boundary faces, in tetrahedron and face order.
    for (uint32_t t = 0; t < count; ++t) {
        tets[t]->flags &= ~uint32_t(kTetVisited | kTetSplitMark);
        for (int f = 0; f < 4; ++f)
            if (isBoundary(t, f) && !addTriangle(tets[t], f, nullptr, true)) return fail();
    }
    const uint32_t boundaryVertices = surfaceNodes.size();
    c.triangleCount = int32_t(c.triangles.size());

    // Second pass (dynamic objects): inner faces touching the boundary, each once, from the first
    // of its two tetrahedra in the island's order, with the other as the tetrahedron across. A
    // triangle names both tetrahedra, so a second copy from the other side (the same face, its
    // corners in the other tetrahedron's order) meets the triangles the first meets, but for
    // rounding where two faces only touch, and adds the same tetrahedron pairs: in a settled pile
    // of cubes the copies made up two in three of the triangles the tree query reached. A face
    // whose other tetrahedron lies in another island (its corners all fixed) is added from this
    // side as ever. The vertices come in the same order either way: a copy left out follows the
    // copy kept, whose corners are in the map already. The faces are counted first so that the triangle array is allocated at its final
    // size (it lives as long as the collider; growth by doubling would leave up to half of it
    // unused).
    if (!staticObject) {
        IndexMap place;
        if (!place.init(count)) return fail();
        for (uint32_t t = 0; t < count; ++t)
            if (!place.insert(tets[t], t)) return fail();
        auto innerFaceHere = [&](uint32_t t, const CTet* tet, int f) {
            const CStaticTet* across = tet->faceNeighbours[f];
            if (!across) return false;
            const int64_t other = place.find(across);
            if (other >= 0 && uint64_t(other) < t) return false;
            for (int k = 0; k < 3; ++k) {
                const int64_t index = map.find(tet->nodes[kTetFaceCorners[f][k]]);
                if (index >= 0 && uint64_t(index) < boundaryVertices) return true;
            }
            return false;
        };
        uint32_t innerFaces = 0;
        for (uint32_t t = 0; t < count; ++t)
            for (int f = 0; f < 4; ++f) innerFaces += innerFaceHere(t, static_cast<const CTet*>(tets[t]), f);
        if (!c.triangles.reserveExact(c.triangles.size() + innerFaces)) return fail();
        for (uint32_t t = 0; t < count; ++t) {
            CTet* tet = static_cast<CTet*>(tets[t]);
            for (int f = 0; f < 4; ++f)
                if (innerFaceHere(t, tet, f) && !addTriangle(tet, f, tet->faceNeighbours[f], false)) return fail();
        }
    }
    if (surfaceNodes.size() == 0) return false;

    const uint32_t n = surfaceNodes.size();
    engineFree(c.vertices);
    c.vertices = static_cast<float*>(engineAlloc(uint64_t(n) * 4 * sizeof(float), 16, nullptr));
    if (!c.vertices) return fail();
    c.vertexCount = int32_t(n);
    c.boxMin = lo;
    c.boxMax = hi;
    inverseVertexCount = 1.0f / float(n);
    Vec3 all(0, 0, 0);
    for (uint32_t i = 0; i < n; ++i) {
        const CStaticNode* node = surfaceNodes[i];
        c.vertices[4 * i] = float(node->position.x);
        c.vertices[4 * i + 1] = float(node->position.y);
        c.vertices[4 * i + 2] = float(node->position.z);
        all = all + node->velocity;
    }
    // The mean over every vertex, inner ones included (the first pass's sums cover only the
    // boundary vertices).
    c.velocity = Vec3(all.x / n, all.y / n, all.z / n);
    return c.build();
}

void refitColliderSurface(CCollider& c, const Array<CStaticNode*>& surfaceNodes, float inverseVertexCount,
                          int32_t refitStamp) {
    Vec3 lo(DBL_MAX, DBL_MAX, DBL_MAX), hi(-DBL_MAX, -DBL_MAX, -DBL_MAX);
    Vec3 sum(0, 0, 0);
    const uint32_t n = std::min(surfaceNodes.size(), uint32_t(c.vertexCount > 0 ? c.vertexCount : 0));
    for (uint32_t i = 0; i < n; ++i) {
        const CStaticNode* node = surfaceNodes[i];
        c.vertices[4 * i] = float(node->position.x);
        c.vertices[4 * i + 1] = float(node->position.y);
        c.vertices[4 * i + 2] = float(node->position.z);
        expandBounds(lo, hi, node->position);
        sum = sum + node->velocity;
    }
    c.boxMin = lo;
    c.boxMax = hi;
    c.velocity = Vec3(sum.x * inverseVertexCount, sum.y * inverseVertexCount, sum.z * inverseVertexCount);
    if (c.model.hasTree()) c.refit(refitStamp);
}
