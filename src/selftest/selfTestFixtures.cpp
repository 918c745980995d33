/*
 * Builds small tetrahedron objects in a caller's scene through the public engine interface and
 * shifts them by moving their nodes.
 */
#include "selftest/selfTestFixtures.h"

FixtureObject buildOneTetObject(Scene& scene) {
    FixtureObject made;
    Object* object = scene.CreateObject(4, 1);
    // Both pointers in the result are still null here, which is how callers see the refusal.
    if (!object) return made;
    Node* nodes[4];
    for (int i = 0; i < 4; ++i) nodes[i] = object->AddNode(regularTetCorner(i));
    made.object = object;
    made.tet = object->AddTet(nodes);
    return made;
}

FixtureObject buildTwoTetObject(Scene& scene, bool makeStatic) {
    FixtureObject made;
    Object* object = scene.CreateObject(5, 2);
    if (!object) return made;
    if (makeStatic) object->SetFlags(OBJECT_STATIC);
    Node* nodes[5];
    for (int i = 0; i < 5; ++i) {
        // The corner table has four rows, so i = 4 must take the mirrored apex instead.
        const Vec3 p = i < 4 ? regularTetCorner(i)
                             : Vec3(double(kMirroredApex[0]), double(kMirroredApex[1]), double(kMirroredApex[2]));
        nodes[i] = object->AddNode(p);
        if (makeStatic && nodes[i]) nodes[i]->SetFlags(NODE_FIXED);
    }
    // Reuses three nodes of the first tetrahedron, so the two are joined at P0, P1 and P2.
    Node* const lower[4] = {nodes[0], nodes[1], nodes[2], nodes[4]};
    made.object = object;
    made.tet = object->AddTet(nodes);
    object->AddTet(lower);
    return made;
}

void moveObjectAlongX(Object& object, double d) {
    for (Node** n = object.NodesBegin(); n != object.NodesEnd(); ++n) {
        Vec3 p = (*n)->GetPosition();
        // Changes a local copy, so the node moves only through SetPosition; repeated calls add up.
        p.x += d;
        (*n)->SetPosition(p);
    }
}
