// Test helper: random objects and a field-by-field picture of an object for comparisons.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "scene/CMaterial.h"
#include "core/LaggedRng.h"
#include "bodiesFixture.h"

// Everything the byte forms carry, with elements by slot and corners by list position.
struct ObjectSnapshot {
    // Slots are stored relative to the object's first node id, so two objects whose ids start at
    // different numbers still compare equal when their elements sit in the same slots.
    struct NodeView {
        int32_t slot;
        uint32_t hostFlags; // flags the forms keep
        int16_t part;
        uint64_t user;
        double pos[3], rest[3], vel[3];
    };
    // A tetrahedron refers to its corners by their index in the node list rather than by pointer,
    // because the copy being compared has nodes of its own.
    struct TetView {
        int32_t slot;
        int16_t part;
        uint64_t user;
        // Compared by address, so both objects have to use the very same material instances for
        // their snapshots to match.
        const void* material;
        int corner[4];
        int32_t group, tag;
        // The three diagonal strain terms come first, then the three off-diagonal ones.
        double plastic[6];
        double ownYoungs, ownToughness;
    };
    uint64_t user;
    uint32_t flags;
    uint16_t categories, mask;
    int32_t group, timeScale, maxNodes, maxTets;
    std::vector<NodeView> nodes;
    std::vector<TetView> tets;
};

// withVelocity: whether the nodes' velocities are part of the picture (the serialized form
// keeps those of nodes flagged velocity-set or moved, the only ones the random objects give a
// velocity; compression keeps none).
inline ObjectSnapshot snapshot(CObject* o, bool withVelocity) {
    ObjectSnapshot s{};
    s.user = o->userData;
    s.flags = o->flags;
    s.categories = o->collisionCategories;
    s.mask = o->collisionMask;
    s.group = o->collisionGroup;
    s.timeScale = o->timeScaleGroup;
    s.maxNodes = o->maxNodes;
    s.maxTets = o->maxTets;
    for (CStaticNode* n : o->nodes) {
        ObjectSnapshot::NodeView v{};
        v.slot = n->id - o->firstNodeId();
        // Bits outside this mask are dropped here, so a difference in them goes unnoticed by
        // expectSame, whose flagMask covers the object's flags and not the nodes'.
        v.hostFlags = n->flags & 0x80400060u;
        v.part = n->partNumber;
        v.user = n->userData;
        const Vec3* src[3] = {&n->position, &n->restPosition, &n->velocity};
        double* dst[3] = {v.pos, v.rest, v.vel};
        for (int k = 0; k < 3; ++k) {
            dst[k][0] = src[k]->x;
            dst[k][1] = src[k]->y;
            dst[k][2] = src[k]->z;
        }
        // Zeroing makes the velocity checks in expectSame pass trivially, provided both snapshots
        // were taken with the same withVelocity.
        if (!withVelocity) v.vel[0] = v.vel[1] = v.vel[2] = 0;
        s.nodes.push_back(v);
    }
    for (CStaticTet* t : o->tets) {
        ObjectSnapshot::TetView v{};
        v.slot = t->id - o->firstTetId();
        v.part = t->partNumber;
        v.user = t->userData;
        v.material = t->material;
        for (int c = 0; c < 4; ++c)
            v.corner[c] = int(std::find(o->nodes.begin(), o->nodes.end(), t->nodes[c]) - o->nodes.begin());
        // Optional state is compared whatever the flags say: it is zero where never set.
        if (!o->isStatic()) {
            // The cast holds because this branch is limited to non-static objects. For a static
            // one, group, tag and the material state keep the zeros from the value initialization
            // above.
            auto* d = static_cast<CTet*>(t);
            v.group = d->group;
            v.tag = d->tag;
            const TetMaterialState& state = d->materialState();
            const PackedVec3& a = state.plasticStrain.diag;
            const PackedVec3& b = state.plasticStrain.off;
            const double p[6] = {a.x, a.y, a.z, b.x, b.y, b.z};
            std::copy(p, p + 6, v.plastic);
            v.ownYoungs = state.ownYoungs;
            v.ownToughness = state.ownToughness;
        }
        s.tets.push_back(v);
    }
    return s;
}

// Object flag bits a read-back object must show: what the host sets, not bookkeeping.
constexpr uint32_t kHostObjectFlags = OBJECT_FRACTURE | OBJECT_STATIC | OBJECT_SPEED_CONTACTS | OBJECT_WAKE_ISLANDS |
                                      OBJECT_PARTITION | OBJECT_KICKSTAND | OBJECT_SELF_COLLISION | OBJECT_ISLAND_FLAG;

// Elements are matched by list position, so the same elements in another order count as a
// difference. Doubles are compared exactly, with no tolerance, and a NaN would fail even against
// itself. The ASSERT on each list size leaves this function before a shorter list could be indexed
// past its end, but the calling test carries on.
inline void expectSame(const ObjectSnapshot& a, const ObjectSnapshot& b, uint32_t flagMask) {
    EXPECT_EQ(a.user, b.user);
    EXPECT_EQ(a.flags & flagMask, b.flags & flagMask);
    EXPECT_EQ(a.categories, b.categories);
    EXPECT_EQ(a.mask, b.mask);
    EXPECT_EQ(a.group, b.group);
    EXPECT_EQ(a.timeScale, b.timeScale);
    EXPECT_EQ(a.maxNodes, b.maxNodes);
    EXPECT_EQ(a.maxTets, b.maxTets);
    ASSERT_EQ(a.nodes.size(), b.nodes.size());
    for (size_t i = 0; i < a.nodes.size(); ++i) {
        const auto &x = a.nodes[i], &y = b.nodes[i];
        EXPECT_EQ(x.slot, y.slot) << i;
        EXPECT_EQ(x.hostFlags, y.hostFlags) << i;
        EXPECT_EQ(x.part, y.part) << i;
        EXPECT_EQ(x.user, y.user) << i;
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(x.pos[k], y.pos[k]) << i;
            EXPECT_EQ(x.rest[k], y.rest[k]) << i;
            EXPECT_EQ(x.vel[k], y.vel[k]) << i;
        }
    }
    ASSERT_EQ(a.tets.size(), b.tets.size());
    for (size_t i = 0; i < a.tets.size(); ++i) {
        const auto &x = a.tets[i], &y = b.tets[i];
        EXPECT_EQ(x.slot, y.slot) << i;
        EXPECT_EQ(x.part, y.part) << i;
        EXPECT_EQ(x.user, y.user) << i;
        EXPECT_EQ(x.material, y.material) << i;
        for (int c = 0; c < 4; ++c) EXPECT_EQ(x.corner[c], y.corner[c]) << i;
        EXPECT_EQ(x.group, y.group) << i;
        EXPECT_EQ(x.tag, y.tag) << i;
        for (int k = 0; k < 6; ++k) EXPECT_EQ(x.plastic[k], y.plastic[k]) << i;
        EXPECT_EQ(x.ownYoungs, y.ownYoungs) << i;
        EXPECT_EQ(x.ownToughness, y.ownToughness) << i;
    }
}

// A random object: sparse slots (some elements removed), random host flags, user data, part
// numbers, materials from the given list, groups, tags, plastic and strain-driven state.
inline CObject* randomObject(CScene* scene, LaggedRng& rng, bool isStatic, const std::vector<Material*>& materials) {
    // Gives -50 to 49.999 in steps of 0.001: a draw ending in 75250 becomes 75.25 - 50 = 25.25.
    auto r01 = [&rng] { return double(rng.next() % 100000) / 1000.0 - 50.0; };
    // Node capacity is 8 to 47 and tetrahedron capacity 4 to 43, so there is room for at least one
    // tetrahedron's four corners.
    const int32_t capN = 8 + int32_t(rng.next() % 40);
    const int32_t capT = 4 + int32_t(rng.next() % 40);
    auto* o = static_cast<CObject*>(scene->CreateObject(capN, capT));
    if (isStatic) o->SetFlags(OBJECT_STATIC);
    o->SetFlags(OBJECT_SELF_COLLISION | (rng.next() % 2 ? OBJECT_KICKSTAND : 0u) |
                (rng.next() % 2 ? OBJECT_SPEED_CONTACTS : 0u));
    o->SetUserData(uint64_t(rng.next()) << 32 | rng.next());
    o->AddCollisionCategories(rng.next() & 0xFFFF);
    o->RemoveCollisionMask(rng.next() & 0xFFFF);
    o->SetCollisionGroup(int32_t(rng.next()));
    o->SetTimeScaleGroup(-int32_t(rng.next() % 4));
    std::vector<Node*> nodes;
    // Between 4 and capN nodes: with capN = 8 the remainder is 0 to 4, giving 4 to 8, which never
    // exceeds the capacity.
    const int32_t n = 4 + int32_t(rng.next() % uint32_t(capN - 3));
    for (int32_t i = 0; i < n; ++i) nodes.push_back(o->AddNode(Vec3(r01(), r01(), r01())));
    // Sparse node slots: remove a few nodes before any tetrahedron exists.
    for (int k = 0; k < 2 && nodes.size() > 4; ++k) {
        // The loop condition stops removal at four nodes, the fewest the corner picking below can
        // work with. The pointer is also erased from the local list so that no later step uses a
        // removed node.
        const size_t victim = rng.next() % nodes.size();
        o->RemoveNode(nodes[victim]);
        nodes.erase(nodes.begin() + long(victim));
    }
    for (Node* node : nodes) {
        node->SetUserData(rng.next());
        static_cast<CStaticNode*>(node)->partNumber = int16_t(rng.next() % 7) - 1;
        // A fresh draw moves the node away from the place it was added at.
        node->SetPosition(Vec3(r01(), r01(), r01()));
        // At most one of the four settings is applied to a node; a pick of 4 leaves it as it is.
        const uint32_t pick = rng.next() % 5;
        if (pick == 0) node->SetFlags(NODE_FIXED);
        if (pick == 1) node->SetFlags(NODE_FROZEN);
        if (pick == 2) node->SetVelocity(Vec3(r01(), r01(), r01()));
        if (pick == 3) node->SetFlags(NODE_HOST_MARKER);
    }
    const int32_t t = 1 + int32_t(rng.next() % uint32_t(capT));
    for (int32_t i = 0; i < t; ++i) {
        Node* c[4];
        std::vector<size_t> idx(nodes.size());
        for (size_t k = 0; k < idx.size(); ++k) idx[k] = k;
        // A partial shuffle: step k swaps a random entry from the unused tail into place k, so the
        // four corners are distinct. With 5 nodes, the last step (k = 3) picks index 3 or 4.
        for (int k = 0; k < 4; ++k) {
            const size_t j = k + rng.next() % (idx.size() - size_t(k));
            std::swap(idx[size_t(k)], idx[j]);
            c[k] = nodes[idx[size_t(k)]];
        }
        Tet* tet = o->AddTet(c);
        // A refused tetrahedron is skipped without a retry, so the object may end up with fewer
        // than t.
        if (!tet) continue;
        tet->SetUserData(uint64_t(rng.next()) << 20);
        static_cast<CStaticTet*>(tet)->partNumber = int16_t(rng.next() % 5);
        // The empty check also avoids a remainder by zero; with no materials given, the
        // tetrahedron keeps what AddTet gave it.
        if (!materials.empty()) tet->SetMaterial(materials[rng.next() % materials.size()]);
        if (!isStatic) {
            auto* d = static_cast<CTet*>(tet);
            d->SetGroup(int32_t(rng.next() % 9) - 4);
            if (rng.next() % 2) d->SetTag(int32_t(rng.next() % 4096));
            if (rng.next() % 2) {
                // The flag and the state it stands for are set together, since the state is
                // written directly here and not through a setter.
                d->flags |= kTetPlastic;
                d->ensureMaterialState()->plasticStrain.diag = Vec3(r01(), r01(), r01());
                d->ensureMaterialState()->plasticStrain.off = Vec3(r01(), r01(), r01());
            }
            if (rng.next() % 2) {
                d->flags |= kTetStrainDriven;
                d->ensureMaterialState()->ownYoungs = r01();
                d->ensureMaterialState()->ownToughness = r01();
            }
        }
    }
    // Sparse tetrahedron slots.
    if (o->GetNumTets() > 2) o->RemoveTet(o->TetsBegin()[rng.next() % uint32_t(o->GetNumTets())]);
    return o;
}
