// Fixtures shared by the engine's self-test objects: the regular tetrahedron, the one- and
// two-tetrahedron objects built on it, and the check macro that reports from a fixed source
// file text.
//
// Ownership: objects are made in the caller's scene and stay there until the scene is
// destroyed. Threads: the self-test harness thread only.
#pragma once

#include <new>

#include "core/assertion.h"
#include "zel.h"

// Corners of the regular tetrahedron (edge length 1, base in z = 0, apex P0 above it). Each
// coordinate is a single-precision constant widened to double, so 0.816497 reads
// 0.8164970278739929: the self-tests' numbers were taken with these values.
inline constexpr float kRegularTet[4][3] = {
    {0.0f, 0.0f, 0.816497f},
    {-0.5f, -0.288675f, 0.0f},
    {0.5f, -0.288675f, 0.0f},
    {0.0f, 0.57735f, 0.0f},
};
// The apex mirrored below the base: the fifth node of the two-tetrahedron object.
inline constexpr float kMirroredApex[3] = {0.0f, 0.0f, -0.816497f};

inline Vec3 regularTetCorner(int i) {
    return Vec3(double(kRegularTet[i][0]), double(kRegularTet[i][1]), double(kRegularTet[i][2]));
}

// An object made by a fixture and its first tetrahedron; both null when the scene refused to
// make the object (out of memory).
struct FixtureObject {
    Object* object = nullptr;
    Tet* tet = nullptr;
};

// CreateObject(4, 1), nodes at P0..P3, one tetrahedron over them.
FixtureObject buildOneTetObject(Scene& scene);

// CreateObject(5, 2), nodes at P0..P3 and the mirrored apex, tetrahedra (P0, P1, P2, P3) (the
// returned one) and (P0, P1, P2, P4). makeStatic sets object flag 0x800 before the nodes are
// added and fixes (0x20) every node right after adding it.
FixtureObject buildTwoTetObject(Scene& scene, bool makeStatic);

// Adds d to the x of every node of the object.
void moveObjectAlongX(Object& object, double d);

// Create and destroy of a test object with `root` and `scene` fields (TestObject, TestTet): the
// root from GetZEL (capture off) and a new scene; null, with nothing left allocated, when either
// cannot be had. Destroy ignores null and destroys the scene with every object in it.
template <class T>
void* createSceneTest() {
    T* test = new (std::nothrow) T;
    if (!test) return nullptr;
    test->root = GetZEL(ZEL_VERSION, 0, nullptr);
    test->scene = test->root ? test->root->CreateScene() : nullptr;
    if (!test->scene) {
        delete test;
        return nullptr;
    }
    return test;
}

template <class T>
void destroySceneTest(void* pointer) {
    T* test = static_cast<T*>(pointer);
    if (!test) return;
    test->root->DestroyScene(test->scene);
    delete test;
}

// An engine assertion reported from `file` instead of the file the check is written in:
// SELFTEST_ASSERT("CScene.cpp", n == 0, "found %d", n). The expression text the handler gets is
// the argument list as written, cut at its first comma, as for every engine assertion.
#define SELFTEST_ASSERT(file, ...) \
    reportAssert(file, __LINE__, "( " #__VA_ARGS__ " )", formatAssertMessage(__VA_ARGS__))
