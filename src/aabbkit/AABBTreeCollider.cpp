#include "AABBTreeCollider.h"

#include "triTriIntersect.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <initializer_list>

#include "core/engineMemory.h"

namespace aabbkit {

namespace {

const float kNoTranslation[3] = {0.0f, 0.0f, 0.0f};

// Each box is moved by its own translation before comparing: fl(min + t) <= fl(v + t) for every
// vertex coordinate v >= min, so the moved box still holds the moved triangle exactly.
bool boxesOverlap(const AABBBox& a, const float ta[3], const AABBBox& b, const float tb[3]) {
    for (int k = 0; k < 3; ++k) {
        if (a.min[k] + ta[k] > b.max[k] + tb[k]) return false;
        if (b.min[k] + tb[k] > a.max[k] + ta[k]) return false;
    }
    return true;
}

// boxesOverlap without translations: adding a zero changes no comparison (only the sign of a
// zero), so the owner query, which never translates, skips the twelve additions.
bool boxesOverlapUnmoved(const AABBBox& a, const AABBBox& b) {
    for (int k = 0; k < 3; ++k) {
        if (a.min[k] > b.max[k]) return false;
        if (b.min[k] > a.max[k]) return false;
    }
    return true;
}

// A vertex as x, y, z, 0 (the view's vertices are at least 12 bytes apart; 16 are read at once
// where the stride allows).
FloatLanes vertexLanes(const MeshView& mesh, uint32_t vertex) {
    FloatLanes v = {};
    if (mesh.vertexStride() >= sizeof(FloatLanes))
        std::memcpy(&v, mesh.vertex(vertex), sizeof(FloatLanes));
    else
        std::memcpy(&v, mesh.vertex(vertex), 3 * sizeof(float));
    return reinterpret_cast<FloatLanes>(reinterpret_cast<IntLanes>(v) & IntLanes{-1, -1, -1, 0});
}

// A triangle's corners, moved by t (x, y, z, 0) when kMoved. The owner query never moves its
// models: adding a zero could change only the sign of a zero coordinate, which no step of the
// triangle test tells apart.
template <bool kMoved>
[[gnu::always_inline]] inline TriangleLanes cornerLanes(const MeshView& mesh, uint32_t triangle, FloatLanes t) {
    const uint32_t* idx = mesh.triangle(triangle);
    FloatLanes c[3];
    for (int i = 0; i < 3; ++i) {
        c[i] = vertexLanes(mesh, idx[i]);
        if constexpr (kMoved) c[i] = c[i] + t;
    }
    return triangleLanes(c[0], c[1], c[2]);
}

// A box's bounds in lanes: min x, y, z and max x, y, z; lane 3 holds another of the box's own
// bounds (the bytes after a box need not be a number), and no result depends on it.
struct BoxLanes {
    FloatLanes min, max;
};

BoxLanes lanesOf(const AABBBox& b) {
    static_assert(sizeof(AABBBox) == 6 * sizeof(float));
    BoxLanes out;
    FloatLanes upper;
    std::memcpy(&out.min, b.min, sizeof(FloatLanes));   // min x, y, z, max x
    std::memcpy(&upper, b.min + 2, sizeof(FloatLanes)); // min z, max x, y, z
    out.max = __builtin_shuffle(upper, IntLanes{1, 2, 3, 0});
    return out;
}

// The box moved by t (lanes 0 to 2 as boxesOverlap moves them).
BoxLanes moved(const BoxLanes& b, FloatLanes t) { return BoxLanes{b.min + t, b.max + t}; }

// boxesOverlap on lanes: no axis where one box starts beyond the other's end.
bool lanesOverlap(const BoxLanes& a, const BoxLanes& b) {
    return (trueLanes((a.min > b.max) | (b.min > a.max)) & 7u) == 0;
}

// The last step of the triangle test on the corners and distances in lanes.
bool intervalsOverlap(const TriangleLanes& v, const PlaneLanes& planeV, FloatLanes dv, const TriangleLanes& u,
                      const PlaneLanes& planeU, FloatLanes du) {
    float cv[3][4], cu[3][4], distV[4], distU[4];
    for (int i = 0; i < 3; ++i) {
        std::memcpy(cv[i], &v.corner[i], sizeof cv[i]);
        std::memcpy(cu[i], &u.corner[i], sizeof cu[i]);
    }
    std::memcpy(distV, &dv, sizeof distV);
    std::memcpy(distU, &du, sizeof distU);
    return aabbkit::intervalsOverlap(cv[0], cv[1], cv[2], planeV.plane(), distV, cu[0], cu[1], cu[2], planeU.plane(),
                                     distU);
}

// A box's bound in each lane.
FloatLanes splat(float x) { return FloatLanes{x, x, x, x}; }

// Lane k of v in every lane.
[[gnu::always_inline]] inline FloatLanes splatLane(FloatLanes v, int k) {
    return __builtin_shuffle(v, IntLanes{k, k, k, k});
}

// Four vectors turned by a quarter: out[k] holds lane k of a, b, c, d (out has room for three
// rows, then the fourth is left out, or for four).
template <int kRows>
[[gnu::always_inline]] inline void transposed(FloatLanes a, FloatLanes b, FloatLanes c, FloatLanes d,
                                              FloatLanes (&out)[kRows]) {
    const FloatLanes ab01 = __builtin_shuffle(a, b, IntLanes{0, 4, 1, 5});
    const FloatLanes cd01 = __builtin_shuffle(c, d, IntLanes{0, 4, 1, 5});
    const FloatLanes ab23 = __builtin_shuffle(a, b, IntLanes{2, 6, 3, 7});
    const FloatLanes cd23 = __builtin_shuffle(c, d, IntLanes{2, 6, 3, 7});
    out[0] = __builtin_shuffle(ab01, cd01, IntLanes{0, 1, 4, 5});
    out[1] = __builtin_shuffle(ab01, cd01, IntLanes{2, 3, 6, 7});
    out[2] = __builtin_shuffle(ab23, cd23, IntLanes{0, 1, 4, 5});
    if constexpr (kRows > 3) out[3] = __builtin_shuffle(ab23, cd23, IntLanes{2, 3, 6, 7});
}

// One row of a stored node's bounds: an axis's bound of its four children.
[[gnu::always_inline]] inline FloatLanes row(const float (&bounds)[4]) {
    FloatLanes v;
    std::memcpy(&v, bounds, sizeof v);
    return v;
}

// Tests one box against the four children of a stored node at once: a child is kept when its box
// overlaps the box (boxesOverlap without translations, lane by lane).
struct NodeOverlapTest {
    FloatLanes min[3], max[3];

    explicit NodeOverlapTest(const AABBBox& b) {
        for (int k = 0; k < 3; ++k) {
            min[k] = splat(b.min[k]);
            max[k] = splat(b.max[k]);
        }
    }
    // Lanes of the boxes (lane i: box i's bounds on axis k in lo[k], hi[k]) that lie apart from
    // the box on some axis.
    IntLanes apart(const FloatLanes lo[3], const FloatLanes hi[3]) const {
        return (min[0] > hi[0]) | (lo[0] > max[0]) | (min[1] > hi[1]) | (lo[1] > max[1]) | (min[2] > hi[2]) |
               (lo[2] > max[2]);
    }
    // The used children of n whose boxes overlap the box.
    unsigned kept(const AABBNode& n) const {
        const FloatLanes lo[3] = {row(n.min[0]), row(n.min[1]), row(n.min[2])};
        const FloatLanes hi[3] = {row(n.max[0]), row(n.max[1]), row(n.max[2])};
        return ~trueLanes(apart(lo, hi)) & n.usedLanes();
    }
};

// PlaneBoxTest::offPlane on a stored node's four boxes, with the choices of the smaller and larger
// product made once per plane rather than once per box: for a finite normal component n and a
// box's bounds min <= max (no NaN), n * min <= n * max when n > 0 and n * min >= n * max when
// n < 0, since products round monotonically; for n = +-0 both products are +-0 or NaN and
// offPlane takes n * min for both. So the product picked here equals offPlane's in value (only
// the sign of a zero may differ, which no sum compared with the epsilon tells apart), and each
// lane gives offPlane's answer. A normal with an infinite or NaN component takes offPlane as it
// is. Lanes of unused children (empty boxes) are not answered for.
class NodePlaneTest {
public:
    explicit NodePlaneTest(const TrianglePlane& plane) : boxTest_(plane) {
        exact_ = true;
        for (int k = 0; k < 3; ++k) {
            const float n = plane.normal[k];
            exact_ = exact_ && std::isfinite(n);
            normal_[k] = splat(n);
            const uint32_t minRow = uint32_t(offsetof(AABBNode, min)) + uint32_t(k * sizeof(FloatLanes));
            const uint32_t maxRow = uint32_t(offsetof(AABBNode, max)) + uint32_t(k * sizeof(FloatLanes));
            lowRow_[k] = n < 0.0f ? maxRow : minRow;
            highRow_[k] = n > 0.0f ? maxRow : minRow;
        }
        offset_ = splat(plane.offset);
    }

    // Lanes of the node's boxes (lo[k], hi[k]: their bounds on axis k) off the plane.
    [[gnu::always_inline]] IntLanes offPlane(const AABBNode& node, const FloatLanes lo[3],
                                             const FloatLanes hi[3]) const {
        if (!exact_) return boxTest_.offPlane(lo, hi);
        const char* bytes = reinterpret_cast<const char*>(&node);
        FloatLanes low[3], high[3];
        for (int k = 0; k < 3; ++k) {
            FloatLanes l, h;
            std::memcpy(&l, bytes + lowRow_[k], sizeof l);
            std::memcpy(&h, bytes + highRow_[k], sizeof h);
            low[k] = normal_[k] * l;
            high[k] = normal_[k] * h;
        }
        const FloatLanes least = low[0] + low[1] + low[2] + offset_, most = high[0] + high[1] + high[2] + offset_;
        return (least >= kTriTriEpsilon) | (-most >= kTriTriEpsilon);
    }

private:
    PlaneBoxTest boxTest_;
    FloatLanes normal_[3]; // each component in every lane
    FloatLanes offset_;
    uint32_t lowRow_[3], highRow_[3]; // where in a node the bounds giving the smaller, larger product lie
    bool exact_;                      // a finite normal: the rows above decide
};

// Calls visit(t, box of t) for every triangle t of m whose box overlaps `reach`, in a fixed order,
// until visit returns false (then false). The walk reaches exactly those triangles while the
// boxes hold their children's (no NaN coordinate), and costs what the part of the tree inside
// `reach` holds rather than the whole model.
template <class Visit>
bool forEachTriangleReaching(const Model& m, const AABBBox& reach, Visit&& visit) {
    if (!boxesOverlapUnmoved(m.rootBox(), reach)) return true;
    if (!m.nodeCount()) return visit(0u, m.rootBox());
    const NodeOverlapTest test(reach);
    // A tree at most 27 levels deep: up to three pending siblings per level and four more.
    uint32_t pending[128];
    uint32_t top = 0;
    pending[top++] = 0;
    while (top > 0) {
        const AABBNode& n = m.nodes()[pending[--top]];
        for (unsigned kept = test.kept(n); kept; kept &= kept - 1) {
            const uint32_t i = uint32_t(__builtin_ctz(kept));
            const uint32_t entry = n.child[i];
            if (!isTriangleEntry(entry))
                pending[top++] = entryNode(entry);
            else if (!visit(entryTriangle(entry), n.childBox(i)))
                return false;
        }
    }
    return true;
}

// Numbers the owners of m's triangles whose boxes overlap `reach` (map: 0xFFFF for an owner not
// yet numbered), then gives the zero key the next number; returns the number of owners numbered
// and counts those triangles in `triangles`.
uint32_t numberMetOwners(const Model& m, const AABBBox& reach, uint16_t* map, uint32_t& triangles) {
    const uint16_t zero = uint16_t(m.ownerCount());
    uint32_t met = 0;
    triangles = 0;
    forEachTriangleReaching(m, reach, [&](uint32_t t, const AABBBox&) {
        ++triangles;
        for (int i = 0; i < 2; ++i) {
            const uint16_t owner = m.triangleOwners(t)[i];
            if (owner != zero && map[owner] == 0xFFFF) map[owner] = uint16_t(met++);
        }
        return true;
    });
    map[zero] = uint16_t(met); // the last row or column, kept set
    return met;
}

// Grows a buffer of the collider's to at least `needed` entries (contents not kept);
// false, with the buffer as it was, when memory is refused.
template <class T>
bool ensureCapacity(T*& buffer, uint32_t& capacity, uint32_t needed) {
    if (needed <= capacity) return true;
    auto* grown = static_cast<T*>(engineAlloc(uint64_t(needed) * sizeof(T), 16, "AABBOwnerPairs"));
    if (!grown) return false;
    engineFree(buffer);
    buffer = grown;
    capacity = needed;
    return true;
}

uint32_t ownerSlot(uint64_t a, uint64_t b, uint32_t capacity) {
    uint64_t h = a * 0x9E3779B97F4A7C15ull ^ (b + 0x632BE59BD9B4E019ull) * 0xC2B2AE3D27D4EB4Full;
    h ^= h >> 29;
    return uint32_t(h) & (capacity - 1);
}

} // namespace

AABBTreeCollider::~AABBTreeCollider() {
    engineFree(ownerPairs_);
    engineFree(ownerBits_);
    engineFree(ownerMaps_);
    engineFree(planes_);
}

bool AABBTreeCollider::collide(const PairCache& cache, const float* translation0, const float* translation1) {
    return run<Owners::kNone>(cache, translation0, translation1);
}

bool AABBTreeCollider::startOwnerBits(const Model& m0, const Model& m1) {
    if (!m0.hasOwnerNumbers() || !m1.hasOwnerNumbers()) return false;
    const uint64_t rows = uint64_t(m0.ownerCount()) + 1, stride = uint64_t(m1.ownerCount()) + 1;
    if (rows * stride > kOwnerBitsLimit) return false;
    return clearOwnerBits(uint32_t(rows), uint32_t(stride));
}

bool AABBTreeCollider::startMetOwnerBits(const Model& m0, const Model& m1) {
    // A leaf reached by the walk overlaps some box of the other tree, and so the root box that
    // holds it; that holds only while no box coordinate is NaN.
    if (!m0.hasOwnerNumbers() || !m1.hasOwnerNumbers() || !m0.boxesHoldCorners() || !m1.boxesHoldCorners())
        return false;
    const uint32_t entries = m0.ownerCount() + 1 + m1.ownerCount() + 1;
    if (!ensureCapacity(ownerMaps_, ownerMapEntries_, entries)) return false;
    std::memset(ownerMaps_, 0xFF, uint64_t(entries) * sizeof(uint16_t));
    const uint32_t met0 = numberMetOwners(m0, m1.rootBox(), ownerMaps_, reaching_[0]);
    const uint32_t met1 = numberMetOwners(m1, m0.rootBox(), ownerMaps_ + m0.ownerCount() + 1, reaching_[1]);
    const uint64_t rows = uint64_t(met0) + 1, stride = uint64_t(met1) + 1;
    if (rows * stride > kOwnerBitsLimit) return false;
    return clearOwnerBits(uint32_t(rows), uint32_t(stride));
}

bool AABBTreeCollider::clearOwnerBits(uint32_t rows, uint32_t stride) {
    const uint32_t words = uint32_t((uint64_t(rows) * stride + 63) / 64);
    if (!ensureCapacity(ownerBits_, ownerBitWords_, words)) return false;
    std::memset(ownerBits_, 0, uint64_t(words) * sizeof(uint64_t));
    // The last row and column stand for a zero key: every pair with one counts as found.
    const uint32_t lastRow = uint32_t(rows - 1), lastColumn = uint32_t(stride - 1);
    for (uint32_t c = 0; c <= lastColumn; ++c) setOwnerBit(lastRow * uint32_t(stride) + c);
    for (uint32_t r = 0; r < lastRow; ++r) setOwnerBit(r * uint32_t(stride) + lastColumn);
    ownerBitStride_ = uint32_t(stride);
    return true;
}

bool AABBTreeCollider::collideOwnerPairs(const PairCache& cache) {
    usedOwnerBits_ = false;
    if (!cache.model0 || !cache.model1 || !cache.model0->mesh() || !cache.model1->mesh() ||
        !cache.model0->mesh()->hasOwners() || !cache.model1->mesh()->hasOwners())
        return run<Owners::kNone>(cache, nullptr, nullptr);
    if (cache.model0->hasTree() && cache.model1->hasTree()) {
        usedOwnerBits_ = true;
        if (startOwnerBits(*cache.model0, *cache.model1)) return run<Owners::kBits>(cache, nullptr, nullptr);
        if (startMetOwnerBits(*cache.model0, *cache.model1)) return run<Owners::kMetBits>(cache, nullptr, nullptr);
        usedOwnerBits_ = false;
    }
    if (++stamp_ == 0) { // the stamp wrapped: entries of an old query could look current
        for (uint32_t i = 0; i < ownerCapacity_; ++i) ownerPairs_[i].stamp = 0;
        stamp_ = 1;
    }
    ownerCount_ = 0;
    ownersUsable_ = ownerCapacity_ != 0 || growOwnerPairs();
    return run<Owners::kTable>(cache, nullptr, nullptr);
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

AABBTreeCollider::Side AABBTreeCollider::Side::of(const Model* m, const float* translation) {
    Side s{};
    s.model = m;
    s.nodes = m->nodes();
    s.mesh = m->mesh();
    s.translation = translation ? translation : kNoTranslation;
    s.ownerMap = nullptr;
    s.planes = nullptr;
    s.boxesHoldCorners = m->boxesHoldCorners();
    return s;
}

template <AABBTreeCollider::Owners kOwners>
bool AABBTreeCollider::run(const PairCache& cache, const float* translation0, const float* translation1) {
    pairs_.clear();
    const Model* m0 = cache.model0;
    const Model* m1 = cache.model1;
    if (!m0 || !m1 || !m0->hasTree() || !m1->hasTree()) return false;
    Side side0 = Side::of(m0, translation0);
    Side side1 = Side::of(m1, translation1);
    if constexpr (kOwners == Owners::kMetBits) {
        side0.ownerMap = ownerMaps_;
        side1.ownerMap = ownerMaps_ + m0->ownerCount() + 1;
    }
    const float* t0 = side0.translation;
    const float* t1 = side1.translation;

    if (!boxesOverlap(m0->rootBox(), t0, m1->rootBox(), t1)) return true;
    // The owner queries with a bit table report each owner pair once, in an order of their own
    // (see the header): every triangle that can meet the other model walks its whole tree once.
    if constexpr (kOwners == Owners::kBits || kOwners == Owners::kMetBits) {
        if (side0.boxesHoldCorners && side1.boxesHoldCorners) return eachTriangleAgainstTree<kOwners>(side0, side1);
    }
    // Each binary tree is at most 27 levels deep, so a pair of nodes is at most 54 splits below
    // the roots, and the depth-first descent holds at most one pending sibling per split.
    NodePair pending[64];
    uint32_t top = 0;
    pending[top++] = NodePair{m0->root(), m1->root()};
    while (top > 0) {
        const NodePair p = pending[--top];
        // Once a side is down to a triangle, every pair below keeps that triangle (only the
        // other box is split): the descent below is one triangle against a subtree, done at once
        // in the same order, with the triangle's plane worked out once.
        if (isLeafRef(p.a)) {
            if (!triangleAgainstTree<kOwners, true>(side0, m0->triangleOf(p.a), m0->box(p.a), side1, p.b)) return false;
            continue;
        }
        if (isLeafRef(p.b)) {
            if (!triangleAgainstTree<kOwners, false>(side1, m1->triangleOf(p.b), m1->box(p.b), side0, p.a))
                return false;
            continue;
        }
        const AABBBox a = m0->box(p.a);
        const AABBBox b = m1->box(p.b);
        uint32_t children[2];
        // Split the larger box; the second child is pushed first so that the first child is
        // visited first.
        if (a.extent() >= b.extent()) {
            m0->children(p.a, children);
            for (uint32_t child : {children[1], children[0]}) {
                const AABBBox box = m0->box(child);
                if (kOwners != Owners::kNone ? boxesOverlapUnmoved(box, b) : boxesOverlap(box, t0, b, t1))
                    pending[top++] = NodePair{child, p.b};
            }
        } else {
            m1->children(p.b, children);
            for (uint32_t child : {children[1], children[0]}) {
                const AABBBox box = m1->box(child);
                if (kOwners != Owners::kNone ? boxesOverlapUnmoved(a, box) : boxesOverlap(a, t0, box, t1))
                    pending[top++] = NodePair{p.a, child};
            }
        }
    }
    return true;
}

// The node-pair descent meets one triangle again and again, against subtree after subtree of
// the other model (six times per triangle in a settled pile of cubes), and each time works out
// its corners, plane and plane test anew; here each triangle of one model that reaches the
// other's root box is set up once and walks the other tree from its root. That tests about half
// as many boxes again near the root, but makes a seventh to a tenth of the calls and none of the
// node-pair steps: the pile's queries cost a twentieth less. Of the two models, the one with
// fewer triangles reaching the other's root box walks (fewer calls).
template <AABBTreeCollider::Owners kOwners>
bool AABBTreeCollider::eachTriangleAgainstTree(const Side& side0, const Side& side1) {
    const Model& m0 = *side0.model;
    const Model& m1 = *side1.model;
    const AABBBox& root0 = m0.rootBox();
    const AABBBox& root1 = m1.rootBox();
    // The met-owner table counted them while numbering the owners: counting again walked the
    // lowest layer of a large model once more, slowing its queries (docs/collision.md).
    uint32_t reaching0 = reaching_[0], reaching1 = reaching_[1];
    if constexpr (kOwners != Owners::kMetBits) {
        reaching0 = reaching1 = 0;
        forEachTriangleReaching(m0, root1, [&reaching0](uint32_t, const AABBBox&) { return ++reaching0 != 0; });
        forEachTriangleReaching(m1, root0, [&reaching1](uint32_t, const AABBBox&) { return ++reaching1 != 0; });
    }
    // A pair needs a triangle of each model in the other's root box. In the struck pile a third of
    // the queries (nearly all between pieces of one broken cube) have none on one side: they end
    // here rather than work out the other side's planes.
    if (reaching0 == 0 || reaching1 == 0) return true;
    const bool from0 = reaching0 <= reaching1;
    // The walked model's triangles are met by one walking triangle after another (about twenty
    // times each in the pile): their planes are worked out once, for every triangle a walk can
    // reach (those whose boxes reach the walking model's root box). Larger models, or no memory:
    // each test works out its plane as the node-pair descent does.
    Side walked = from0 ? side1 : side0;
    const Model& mw = *walked.model;
    if (mw.triangleCount() <= kPlaneCacheLimit && ensureCapacity(planes_, planeCapacity_, mw.triangleCount())) {
        const FloatLanes noShift = {0.0f, 0.0f, 0.0f, 0.0f};
        forEachTriangleReaching(mw, from0 ? root0 : root1, [&](uint32_t t, const AABBBox&) {
            planes_[t] = packedPlane(planeLanes(cornerLanes<false>(*walked.mesh, t, noShift)));
            return true;
        });
        walked.planes = planes_;
    }
    if (from0)
        return forEachTriangleReaching(m0, root1, [&](uint32_t t, const AABBBox& box) {
            return triangleAgainstNodes<kOwners, true>(side0, t, box, walked);
        });
    return forEachTriangleReaching(m1, root0, [&](uint32_t t, const AABBBox& box) {
        return triangleAgainstNodes<kOwners, false>(side1, t, box, walked);
    });
}

// One triangle of a query met against triangles of the other model: its corners, plane and owner
// numbers are worked out once, and meet() runs the triangle test on a triangle of the other
// model and keeps the pair when it intersects and adds an owner pair.
template <OwnerKeeping kOwners, bool kLeafOfModel0>
class AABBTreeCollider::WalkingTriangle {
public:
    static constexpr bool kMoved = kOwners == Owners::kNone;
    static constexpr bool kBitTable = kOwners == Owners::kBits || kOwners == Owners::kMetBits;

    [[gnu::always_inline]] WalkingTriangle(AABBTreeCollider& collider, const Side& own, uint32_t tx, const Side& other)
        : collider_(collider), own_(own), other_(other),
          tx_(tx), ownShift_{own.translation[0], own.translation[1], own.translation[2], 0.0f},
          otherShift_{other.translation[0], other.translation[1], other.translation[2], 0.0f},
          cx_(cornerLanes<kMoved>(*own.mesh, tx, ownShift_)), planeX_(planeLanes(cx_)) {
        if constexpr (kOwners == Owners::kTable) own.mesh->owners(tx, ox_);
        // Bit table: the bits of this triangle's owners against another triangle's are
        // row[i] + column[j] with model 0's numbers on the rows.
        if constexpr (kBitTable) {
            for (int i = 0; i < 2; ++i) {
                const uint32_t number = ownerNumber(own, tx, i);
                nx_[i] = kLeafOfModel0 ? number * collider.ownerBitStride_ : number;
            }
        }
    }

    const PlaneLanes& plane() const { return planeX_; }
    FloatLanes ownShift() const { return ownShift_; }
    FloatLanes otherShift() const { return otherShift_; }

    // The pair with triangle ty of the other model; false when the result list cannot grow.
    [[gnu::always_inline]] bool meet(uint32_t ty) {
        uint64_t oy[2] = {0, 0};
        uint32_t bit[4] = {0, 0, 0, 0};
        if constexpr (kBitTable) {
            if (ownerPairsFound(ty, bit)) {
                ++collider_.skippedTests_;
                return true;
            }
        }
        if constexpr (kOwners == Owners::kTable) {
            if (collider_.ownersUsable_) {
                other_.mesh->owners(ty, oy);
                const uint64_t* oa = kLeafOfModel0 ? ox_ : oy;
                const uint64_t* ob = kLeafOfModel0 ? oy : ox_;
                bool adds = false;
                for (int i = 0; i < 2 && !adds; ++i)
                    for (int j = 0; j < 2 && !adds; ++j)
                        adds = oa[i] && ob[j] && oa[i] != ob[j] && !collider_.ownerPairFound(oa[i], ob[j]);
                if (!adds) {
                    ++collider_.skippedTests_;
                    return true;
                }
            }
        }
        const TriangleLanes cy = cornerLanes<kMoved>(*other_.mesh, ty, otherShift_);
        // triTriIntersect(model 0's triangle, model 1's) in its steps. Both plane steps are
        // worked out before one branch on them: whether a pair passes follows no pattern, and a
        // second branch cost more in mispredictions than the plane of the pairs the first step
        // rejects.
        const FloatLanes dy = distanceLanes(planeX_, cy);
        const PlaneLanes planeY = other_.planes ? unpackedPlane(other_.planes[ty]) : planeLanes(cy);
        const FloatLanes dx = distanceLanes(planeY, cx_);
        if (oneSide(dy) | oneSide(dx)) return true;
        return meetOnLine(ty, cy, planeY, dy, dx, bit, oy);
    }

    // meet() for triangles ty[0] .. ty[count - 1] of the other model (ty has room for a multiple
    // of four). With the other model's planes at hand (only in the bit-table walks), the test's
    // plane steps are taken four triangles at a time, each in meet()'s operations: first this
    // triangle's corners against the other triangles' planes (in the pile it drops three in five
    // of the triangles that reach the test, before their records and corners are read), then,
    // for those whose owner pairs are not all found, the other triangles' corners against this
    // triangle's plane (dropping one in four more), together with the last step
    // (intervalsOverlapLanes). The triangles left after the first step are listed without
    // branches: which ones are left follows no pattern, and a branch per triangle cost more in
    // mispredictions; for the same reason the last step is taken in lanes, with selects for the
    // branches of intervalsOverlap (the pile's collision kit took a fifth less time). The owner
    // bits are read only for the two in five the first step leaves, each triangle's as the group
    // of four it joins is filled, just before that group's test: a pair kept by an earlier group
    // may have set all its bits (read once for the whole list, they missed such pairs and the
    // queries cost more: docs/collision.md). The pairs that intersect are then kept in the
    // order they came. A kept pair sets owner bits, so the bits are looked at again just before:
    // a pair of the same group whose bits an earlier one set is passed over, as meet() would.
    [[gnu::always_inline]] bool meetAll(uint32_t* ty, uint32_t count) {
        if constexpr (!kBitTable) {
            for (uint32_t i = 0; i < count; ++i)
                if (!meet(ty[i])) return false;
            return true;
        } else {
            if (!other_.planes) {
                for (uint32_t i = 0; i < count; ++i)
                    if (!meet(ty[i])) return false;
                return true;
            }
            for (uint32_t i = count; i % 4 != 0; ++i) ty[i] = ty[count - 1];
            // The triangles left after the first plane step, written over ty in their order.
            uint32_t onPlane = 0;
            for (uint32_t i = 0; i < count; i += 4) {
                unsigned kept = ~offPlanes(ty + i) & 15u;
                if (count - i < 4) kept &= (1u << (count - i)) - 1u;
                for (uint32_t j = 0; j < 4; ++j) {
                    ty[onPlane] = ty[i + j];
                    onPlane += kept >> j & 1u;
                }
            }
            IntervalSideLanes own, other;
            for (int c = 0; c < 3; ++c)
                for (int k = 0; k < 3; ++k) own.corner[c][k] = splatLane(cx_.corner[c], k);
            own.normal[0] = planeX_.nx;
            own.normal[1] = planeX_.ny;
            own.normal[2] = planeX_.nz;
            // Each group of four is filled just before its test, the owner bits of its triangles read
            // then: a pair kept by an earlier group may have set every bit of a later triangle, which is
            // then passed over rather than tested.
            uint32_t group[4];
            for (uint32_t next = 0; next < onPlane;) {
                uint32_t filled = 0;
                while (filled < 4 && next < onPlane) {
                    const uint32_t t = ty[next++];
                    uint32_t bit[4];
                    const unsigned found = ownerPairsFound(t, bit);
                    collider_.skippedTests_ += found;
                    group[filled] = t;
                    filled += found ^ 1u;
                }
                if (filled == 0) break;
                for (uint32_t j = filled; j < 4; ++j) group[j] = group[filled - 1];
                FloatLanes corner[4][3];
                for (int j = 0; j < 4; ++j) {
                    const uint32_t* idx = other_.mesh->triangle(group[j]);
                    for (int c = 0; c < 3; ++c) corner[j][c] = vertexLanes(*other_.mesh, idx[c]);
                }
                for (int c = 0; c < 3; ++c) {
                    transposed(corner[0][c], corner[1][c], corner[2][c], corner[3][c], other.corner[c]);
                    other.distance[c] =
                        snappedDistances(planeX_.nx * other.corner[c][0] + planeX_.ny * other.corner[c][1] +
                                         planeX_.nz * other.corner[c][2] + planeX_.offset);
                }
                // The second plane step: a group none of whose triangles has corners on both sides
                // of this triangle's plane (or on it) skips the last step.
                const FloatLanes* dy = other.distance;
                unsigned hits = ~trueLanes((dy[0] * dy[1] > 0.0f) & (dy[0] * dy[2] > 0.0f)) & ((1u << filled) - 1u);
                if (hits == 0) continue;
                FloatLanes offset;
                planeRows(group, other.normal, offset);
                for (int c = 0; c < 3; ++c)
                    own.distance[c] =
                        snappedDistances(other.normal[0] * own.corner[c][0] + other.normal[1] * own.corner[c][1] +
                                         other.normal[2] * own.corner[c][2] + offset);
                hits &= kLeafOfModel0 ? intervalsOverlapLanes(own, other) : intervalsOverlapLanes(other, own);
                for (; hits; hits &= hits - 1) {
                    const uint32_t t = group[__builtin_ctz(hits)];
                    uint32_t bit[4];
                    uint64_t oy[2] = {0, 0};
                    if (ownerPairsFound(t, bit)) {
                        ++collider_.skippedTests_;
                        continue;
                    }
                    if (!keep(t, bit, oy)) return false;
                }
            }
            return true;
        }
    }

private:
    // Lanes of the other model's triangles ty[0] .. ty[3] whose planes (from the other side's
    // planes) have this triangle's corners strictly on one side: oneSide(distanceLanes(plane of
    // ty[i], this triangle)) for lane i, each distance worked out in distanceLanes' operations.
    [[gnu::always_inline]] unsigned offPlanes(const uint32_t* ty) const {
        FloatLanes n[3], offset;
        planeRows(ty, n, offset);
        FloatLanes d[3];
        for (int c = 0; c < 3; ++c) {
            const FloatLanes corner = cx_.corner[c];
            d[c] = snappedDistances(n[0] * splatLane(corner, 0) + n[1] * splatLane(corner, 1) +
                                    n[2] * splatLane(corner, 2) + offset);
        }
        return trueLanes((d[0] * d[1] > 0.0f) & (d[0] * d[2] > 0.0f));
    }

    // The planes of the other model's triangles ty[0] .. ty[3] by component: normal[k] holds
    // component k of the four normals, offset their offsets.
    [[gnu::always_inline]] void planeRows(const uint32_t* ty, FloatLanes normal[3], FloatLanes& offset) const {
        FloatLanes rows[4];
        transposed(other_.planes[ty[0]], other_.planes[ty[1]], other_.planes[ty[2]], other_.planes[ty[3]], rows);
        for (int k = 0; k < 3; ++k) normal[k] = rows[k];
        offset = rows[3];
    }

    // The bits of the four owner pairs of this triangle and triangle ty of the other model (the
    // bits of this triangle's owners against another triangle's are row[i] + column[j] with
    // model 0's numbers on the rows); true when all four are set.
    [[gnu::always_inline]] bool ownerPairsFound(uint32_t ty, uint32_t bit[4]) const {
        uint32_t ny[2];
        for (int i = 0; i < 2; ++i) {
            const uint32_t number = ownerNumber(other_, ty, i);
            ny[i] = kLeafOfModel0 ? number : number * collider_.ownerBitStride_;
        }
        for (int i = 0; i < 2; ++i)
            for (int j = 0; j < 2; ++j) bit[2 * i + j] = nx_[i] + ny[j];
        return collider_.ownerBit(bit[0]) & collider_.ownerBit(bit[1]) & collider_.ownerBit(bit[2]) &
               collider_.ownerBit(bit[3]);
    }

    // The last step of the test for the pair with triangle ty (corners cy, plane planeY, dy its
    // corners' distances to this triangle's plane, dx this triangle's to its plane; neither on
    // one side), and the pair kept when it hits and adds an owner pair. bit: the pair's owner
    // bits (bit table); oy: ty's owner keys when read already (hash table). False when the
    // result list cannot grow.
    [[gnu::always_inline]] bool meetOnLine(uint32_t ty, const TriangleLanes& cy, const PlaneLanes& planeY,
                                           FloatLanes dy, FloatLanes dx, const uint32_t bit[4], uint64_t oy[2]) {
        const bool hit = kLeafOfModel0 ? intervalsOverlap(cx_, planeX_, dx, cy, planeY, dy)
                                       : intervalsOverlap(cy, planeY, dy, cx_, planeX_, dx);
        return !hit || keep(ty, bit, oy);
    }

    // The pair with triangle ty, which intersects this triangle, kept when it adds an owner pair
    // (bit, oy as for meetOnLine); false when the result list cannot grow.
    [[gnu::always_inline]] bool keep(uint32_t ty, const uint32_t bit[4], uint64_t oy[2]) {
        if constexpr (kBitTable) {
            // An unset bit may still stand for a key both models carry, which counts as found:
            // the keys decide, read only for the pairs that hit. Either way all four bits are
            // set now, so that the pairs met later are decided by the bits.
            if (!keysRead_) {
                own_.mesh->owners(tx_, ox_);
                keysRead_ = true;
            }
            other_.mesh->owners(ty, oy);
            bool adds = false;
            for (int i = 0; i < 2; ++i)
                for (int j = 0; j < 2; ++j) adds = adds || (!collider_.ownerBit(bit[2 * i + j]) && ox_[i] != oy[j]);
            for (int i = 0; i < 4; ++i) collider_.setOwnerBit(bit[i]);
            if (!adds) return true;
        }
        if (!collider_.pairs_.pushBack(kLeafOfModel0 ? TrianglePair{tx_, ty} : TrianglePair{ty, tx_})) return false;
        if constexpr (kOwners == Owners::kTable) {
            if (collider_.ownersUsable_) {
                const uint64_t* oa = kLeafOfModel0 ? ox_ : oy;
                const uint64_t* ob = kLeafOfModel0 ? oy : ox_;
                for (int i = 0; i < 2; ++i)
                    for (int j = 0; j < 2; ++j)
                        if (oa[i] && ob[j] && oa[i] != ob[j]) collider_.addOwnerPair(oa[i], ob[j]);
            }
        }
        return true;
    }

    // A triangle's owner number as the bit table counts it.
    static uint32_t ownerNumber(const Side& side, uint32_t t, int i) {
        const uint16_t number = side.model->triangleOwners(t)[i];
        if constexpr (kOwners == Owners::kMetBits) return side.ownerMap[number];
        return number;
    }

    AABBTreeCollider& collider_;
    const Side& own_;
    const Side& other_;
    uint32_t tx_;
    FloatLanes ownShift_, otherShift_;
    TriangleLanes cx_;
    PlaneLanes planeX_;
    uint64_t ox_[2] = {0, 0};
    uint32_t nx_[2] = {0, 0};
    bool keysRead_ = false; // ox_ holds the triangle's keys (bit table: read at the first hit)
};

template <AABBTreeCollider::Owners kOwners, bool kLeafOfModel0>
bool AABBTreeCollider::triangleAgainstTree(const Side& own, uint32_t tx, const AABBBox& xBox, const Side& other,
                                           uint32_t root) {
    WalkingTriangle<kOwners, kLeafOfModel0> walker(*this, own, tx, other);
    constexpr bool kMoved = WalkingTriangle<kOwners, kLeafOfModel0>::kMoved;
    // A box whose every point lies clearly on one side of the triangle's plane holds no triangle
    // the test could find (the first plane step rejects each); valid only while the other side's
    // boxes hold their triangles' corners. The comparisons of one box are combined without
    // branches: their outcomes follow no pattern a branch predictor could learn.
    const PlaneBoxTest planeTest(walker.plane().plane());
    const bool prune = other.boxesHoldCorners;
    BoxLanes xb = lanesOf(xBox);
    if constexpr (kMoved) xb = moved(xb, walker.ownShift());
    const Model& m = *other.model;
    auto keep = [&](const AABBBox& n) {
        BoxLanes b = lanesOf(n);
        if constexpr (kMoved) b = moved(b, walker.otherShift());
        return lanesOverlap(xb, b) & !(prune & planeTest.offPlane(b.min, b.max));
    };
    // A depth-first walk of a binary tree at most 27 levels deep holds at most one pending
    // sibling per level.
    uint32_t pending[64];
    uint32_t top = 0;
    if (!keep(m.box(root))) return true;
    pending[top++] = root;
    while (top > 0) {
        const uint32_t ref = pending[--top];
        if (!isLeafRef(ref)) {
            uint32_t children[2];
            m.children(ref, children);
            if (keep(m.box(children[1]))) pending[top++] = children[1];
            if (keep(m.box(children[0]))) pending[top++] = children[0];
            continue;
        }
        if (!walker.meet(m.triangleOf(ref))) return false;
    }
    return true;
}

// The binary walk tested about 121 boxes one at a time for a walking triangle of the settled
// pile; this one makes 28.5 steps of 3.55 boxes, and the collision kit's time fell by a fifth.
// The kept children are pushed behind a branch on their kind: writing both stacks and advancing
// each top by the entry's kind made the walk slower.
template <AABBTreeCollider::Owners kOwners, bool kLeafOfModel0>
bool AABBTreeCollider::triangleAgainstNodes(const Side& own, uint32_t tx, const AABBBox& xBox, const Side& other) {
    WalkingTriangle<kOwners, kLeafOfModel0> walker(*this, own, tx, other);
    const Model& m = *other.model;
    // As in triangleAgainstTree, with the plane test always on (this walk runs only while the
    // boxes hold their triangles' corners), on four boxes at once.
    const BoxLanes rootBox = lanesOf(m.rootBox());
    const PlaneBoxTest planeTest(walker.plane().plane());
    if (!lanesOverlap(lanesOf(xBox), rootBox) || planeTest.offPlane(rootBox.min, rootBox.max)) return true;
    if (!m.nodeCount()) return walker.meet(0);
    const NodeOverlapTest overlap(xBox);
    const NodePlaneTest nodePlaneTest(walker.plane().plane());
    // The triangles reached are met after the walk (or whenever a batch is full), which keeps
    // the walk's loop small.
    uint32_t pending[128];
    uint32_t top = 0;
    uint32_t reached[64 + 3]; // and room to fill a last group of four
    uint32_t count = 0;
    pending[top++] = 0;
    while (top > 0) {
        const AABBNode& n = other.nodes[pending[--top]];
        const FloatLanes lo[3] = {row(n.min[0]), row(n.min[1]), row(n.min[2])};
        const FloatLanes hi[3] = {row(n.max[0]), row(n.max[1]), row(n.max[2])};
        const IntLanes dropped = overlap.apart(lo, hi) | nodePlaneTest.offPlane(n, lo, hi);
        for (unsigned kept = ~trueLanes(dropped) & n.usedLanes(); kept; kept &= kept - 1) {
            const uint32_t entry = n.child[__builtin_ctz(kept)];
            if (isTriangleEntry(entry))
                reached[count++] = entryTriangle(entry);
            else
                pending[top++] = entryNode(entry);
        }
        if (count > 60) {
            if (!walker.meetAll(reached, count)) return false;
            count = 0;
        }
    }
    return walker.meetAll(reached, count);
}

bool AABBTreeCollider::testTrianglePair(const float v0[3], const float v1[3], const float v2[3], const float u0[3],
                                        const float u1[3], const float u2[3]) {
    return triTriIntersect(v0, v1, v2, u0, u1, u2);
}

} // namespace aabbkit
