// The pair filter of the scene's collision pass on plain values: time slicing of recently refit
// colliders, the objects' collision categories, masks and groups, and the mesh-number rule.
// CScene::mayCollide reads these values from two colliders; tests call the rules directly.
//
// Threads: pure functions, any thread.
#pragma once

#include <cstdint>

// What the filter reads of one collider.
struct CollisionFilterSide {
    int32_t id;          // collider id (>= 1)
    int32_t refitStamp;  // stepCount + solverPhase at the collider's last refit
    uint16_t categories; // the object's collision categories (low byte used)
    uint16_t mask;       // the object's collision mask: bits 0x1F categories, 0x20 same group, 0x40 other group
    int32_t group;       // the object's collision group
    int32_t meshNumber;  // the island's mesh number
    bool hasIsland;      // false only for colliders built without an island (tests): no mesh number
};

constexpr uint16_t kCollisionMaskCategories = 0x1F;
constexpr uint16_t kCollisionMaskSameGroup = 0x20;
constexpr uint16_t kCollisionMaskOtherGroup = 0x40;

// Side x accepts y: a shared category bit, or same-group mode with equal groups, or (without
// same-group mode) other-group mode with different groups.
bool collisionSideAccepts(const CollisionFilterSide& x, const CollisionFilterSide& y);

// Time slicing: false when both colliders were refit after this step's first solver phase and
// the step is not the one of eight that the sum of their ids picks.
bool collisionTimeSliceAllows(const CollisionFilterSide& a, const CollisionFilterSide& b, int32_t stepCount);

// The whole filter: time slice, then either side accepting the other, then different mesh
// numbers (two pieces of one mesh never collide with each other).
bool collisionFilterAllows(const CollisionFilterSide& a, const CollisionFilterSide& b, int32_t stepCount);
