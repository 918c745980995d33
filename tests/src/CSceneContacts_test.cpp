/*
 * Checks how a scene keeps its contact records as they move between the contact table, the parked
 * store, the glue index and the solved-contact list, and how collision events and contact reports
 * are read out. The fixture supplies three mutually overlapping tetrahedra; a test lists or glues
 * pairs of them, performs one transition, then compares the sizes of those containers. Records are
 * handled through raw pointers, so a pointer is good only until a step frees its record, and later
 * lookups go through the table by tetrahedron ids. Two tables of cases repeat one sequence under
 * different limits or ways of removal.
 */
#include <gtest/gtest.h>

#include "scene/CMaterial.h"
#include "tetPairFixture.h"

namespace {

struct ContactRegistryTest : TetPairFixture {
    // Three overlapping pairs: (t[0], t[1]), (t[1], t[2]), (t[0], t[2]).
    CTet* t[3] = {tetAt(Vec3(0, 0, 0)), tetAt(Vec3(0.1, 0.1, 0.1)), tetAt(Vec3(0.2, 0.05, 0))};
    int32_t error() { return zel->GetError(); }
};

// Record a is filed twice under island 7 and b under both 7 and 9, yet the parked count is 2, so
// it counts records and not island entries. Restoring 9 must also drop b's entry under 7, or the
// later restore of 7 would list b a second time.
TEST_F(ContactRegistryTest, ParkedContactsComeBackUnderEitherIslandOnce) {
    CContact* a = listedContact(t[0], t[1]);
    CContact* b = listedContact(t[1], t[2]);
    // A positive overlap volume is what the stamp check at the end depends on.
    a->overlapVolume = 0.5;
    scene->parkContact(a, 7, 7); // both tetrahedra in island 7: listed twice under one id
    scene->parkContact(b, 7, 9);
    EXPECT_EQ(scene->contactTable().size(), 0);
    EXPECT_EQ(scene->parkedContactCount(), 2);

    scene->restoreParkedContacts(9); // b is taken back through its other island too
    EXPECT_EQ(scene->parkedContactCount(), 1);
    scene->restoreParkedContacts(7);
    EXPECT_EQ(scene->parkedContactCount(), 0);
    EXPECT_EQ(scene->contactTable().size(), 2);
    EXPECT_EQ(a->stepStamp, scene->frameNumber()); // restamped because it still overlaps
    EXPECT_EQ(error(), ZEL_ERROR_NONE);
}

// One row of limits with the expected state after each stage of park and restore. A limit of -1
// means unlimited, while 0 leaves no room at all.
struct LimitCase {
    const char* what;
    int32_t contactLimit, islandContactLimit;
    bool glued;
    int32_t parked; // after parking
    int32_t listed; // in the table after restoring
    int32_t error;
};
// In the second row the refused record is already gone after parking, so both counts are 0. In the
// third it parks (1) and is lost on restoring (0). The glued row expects no error straight after a
// row that raised one, so an error must not carry over between cases.
const LimitCase kLimits[] = {
    {"no limits", -1, -1, false, 1, 1, ZEL_ERROR_NONE},
    {"island-contact limit 0 refuses parking", -1, 0, false, 0, 0, ZEL_ERROR_ISLAND_CONTACT_LIMIT},
    {"contact limit 0 refuses restoring", 0, -1, false, 1, 0, ZEL_ERROR_CONTACT_LIMIT},
    {"glue is exempt from both", 0, 0, true, 1, 1, ZEL_ERROR_NONE},
};

TEST_F(ContactRegistryTest, LimitsFreeRefusedContactsAndSpareGlue) {
    for (const LimitCase& c : kLimits) {
        SCOPED_TRACE(c.what);
        scene->SetLimits(-1, -1, -1);
        CContact* contact;
        if (c.glued) {
            // Gluing lists a contact for the pair but does not hand it back, so the record is
            // looked up by the two ids.
            ASSERT_TRUE(scene->GlueTets(t[0], t[1], 1, 0, 0));
            contact = scene->contactTable().slot(scene->contactTable().findPair(t[0]->id, t[1]->id));
        } else {
            contact = listedContact(t[0], t[1]);
        }
        // The limits are set only once the contact exists; a contact limit of 0 is meant to bite
        // at the restore, not at the creation.
        scene->SetLimits(-1, c.contactLimit, c.islandContactLimit);
        scene->parkContact(contact, 3, 4);
        EXPECT_EQ(scene->parkedContactCount(), c.parked);
        scene->restoreParkedContacts(4);
        EXPECT_EQ(scene->contactTable().size(), c.listed);
        EXPECT_EQ(error(), c.error);
        // Whatever survived goes, so that the next case starts empty (ASan sees any double free).
        scene->SetLimits(-1, -1, -1);
        // The pointer from before parking may be dangling by now, so the survivor is looked up
        // afresh, and only in rows where one is expected.
        if (c.listed)
            scene->destroyContact(scene->contactTable().slot(scene->contactTable().findPair(t[0]->id, t[1]->id)));
        EXPECT_EQ(scene->contactTable().size(), 0);
        EXPECT_EQ(scene->glueIndexSize(), 0u);
    }
}

TEST_F(ContactRegistryTest, ARestoredContactWhosePairIsListedAgainIsFreedWithItsGlue) {
    ASSERT_TRUE(scene->GlueTets(t[0], t[1], 2, 0, 0));
    CContact* parked = scene->contactTable().slot(scene->contactTable().findPair(t[0]->id, t[1]->id));
    scene->parkContact(parked, 5, 6);
    // A parked record is not in the table, so the same pair can get a second, unglued record here.
    CContact* fresh = listedContact(t[0], t[1]); // the pair met again while parked
    // The single glued pair accounts for two index entries, and parking keeps them.
    EXPECT_EQ(scene->glueIndexSize(), 2u);
    scene->restoreParkedContacts(5);
    EXPECT_EQ(scene->parkedContactCount(), 0);
    EXPECT_EQ(scene->contactTable().size(), 1);
    // The newer record wins; the restored one has been freed, so its pointer must not be used from
    // here on.
    EXPECT_EQ(scene->contactTable().slot(scene->contactTable().findPair(t[0]->id, t[1]->id)), fresh);
    EXPECT_EQ(scene->glueIndexSize(), 0u); // no entry names the freed record
    Tet* partners[2];
    EXPECT_EQ(t[0]->GetGluedTets(partners, 2), 0);
}

// The record is filed under islands 1 and 2. Destroying it has to clear those entries, or the
// restore would reach freed memory.
TEST_F(ContactRegistryTest, DestroyingAParkedContactUnparksIt) {
    CContact* a = listedContact(t[0], t[1]);
    scene->parkContact(a, 1, 2);
    scene->destroyContact(a);
    EXPECT_EQ(scene->parkedContactCount(), 0);
    scene->restoreParkedContacts(1);
    EXPECT_EQ(scene->contactTable().size(), 0);
}

TEST_F(ContactRegistryTest, RemovedTetrahedraLoseContactsAndGlueAtTheNextDeferredDeletion) {
    listedContact(t[0], t[1]);
    listedContact(t[1], t[2]);
    ASSERT_TRUE(scene->GlueTets(t[0], t[2], 1, 0, 0));
    EXPECT_EQ(scene->contactTable().size(), 3);
    t[0]->GetObject()->RemoveTet(t[0]);
    EXPECT_EQ(scene->contactTable().size(), 3); // deferred
    scene->lazyDelete();
    // Both contacts of t[0] go, the plain one and the glued one; only the pair t[1], t[2] is left
    // of the three.
    EXPECT_EQ(scene->contactTable().size(), 1);
    EXPECT_EQ(scene->glueIndexSize(), 0u);
    Tet* partner;
    EXPECT_EQ(t[2]->GetGluedTets(&partner, 1), 0);
}

TEST_F(ContactRegistryTest, AReusedTetrahedronSlotDropsTheOldContactsAtOnce) {
    listedContact(t[0], t[1]);
    Object* o = t[0]->GetObject();
    Node* corners[4];
    // The corners and the id are saved first, because t[0] must not be read after its removal.
    for (int i = 0; i < 4; ++i) corners[i] = t[0]->GetNode(i);
    const int32_t oldId = t[0]->id;
    o->RemoveTet(t[0]);
    Tet* again = o->AddTet(corners);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->GetId(), oldId);
    // Contacts are found by id pair, so with the id reused an old record would pass for a contact
    // of the new tetrahedron. It cannot wait for the deferred deletion.
    EXPECT_EQ(scene->contactTable().size(), 0);
    // An id still queued here would make the next deferred deletion strip the new tetrahedron's
    // contacts.
    EXPECT_EQ(scene->deletedTetIdCount(), 0u);
}

// One material pair's accumulator as the collision pass leaves it.
CollisionEventKey keyOf(Material* a, Material* b) {
    return {a->GetId(), b->GetId(), static_cast<CMaterial*>(a), static_cast<CMaterial*>(b)};
}

TEST_F(ContactRegistryTest, EventsComeOutInMaterialPairOrderWithMeanAndLargestSpeed) {
    Material* rock = scene->CreateMaterial();
    Material* base = scene->GetDefaultMaterial();
    CollisionEventAccumulator pair; // two contacts of approach speeds 1 and 3
    pair.count = 2;
    pair.speedSum = 4.0;
    pair.largest = 3.0;
    pair.point[0] = 3.0;
    pair.tet0 = t[1];
    pair.tet1 = t[2];
    CollisionEventAccumulator single;
    single.count = 1;
    single.speedSum = single.largest = 0.5;
    single.tet0 = t[0];
    single.tet1 = t[1];
    // Inserted in the opposite order to the one expected, so the result shows the ordering by key.
    // The mean of the pair is 4.0 / 2 = 2.0.
    scene->collisionEvents()[keyOf(base, rock)] = pair;
    scene->collisionEvents()[keyOf(base, base)] = single;

    int32_t count = -1;
    CollisionEvent* events = scene->GetCollisionEvents(&count);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(events[0].material0, base);
    EXPECT_EQ(events[0].material1, base);
    EXPECT_EQ(events[0].count, 1);
    EXPECT_EQ(events[1].material0, base);
    EXPECT_EQ(events[1].material1, rock);
    EXPECT_EQ(events[1].count, 2);
    EXPECT_EQ(events[1].meanSpeed, 2.0);
    EXPECT_EQ(events[1].maxSpeed, 3.0);
    EXPECT_EQ(events[1].point[0], 3.0);
    EXPECT_EQ(events[1].tet0, t[1]);
    EXPECT_EQ(events[1].tet1, t[2]);
    scene->FreeCollisionEvents(events);
    EXPECT_EQ(scene->GetCollisionEvents(&count), nullptr); // emptied by the first call
    EXPECT_EQ(count, 0);
}

TEST_F(ContactRegistryTest, EveryEventQueryIsJournalledEvenWhenEmpty) {
    Capture cap;
    startCapture(cap);
    int32_t count = -1;
    EXPECT_EQ(scene->GetCollisionEvents(&count), nullptr);
    EXPECT_EQ(count, 0);
    stopCapture(zel, cap);
    // These assertions stop the test before back() on an empty list or a read past the 16-byte
    // payload.
    ASSERT_FALSE(cap.records.empty());
    const CaptureRecordRead& r = cap.records.back();
    ASSERT_EQ(r.type, 111);
    ASSERT_EQ(r.payload.size(), 16u);
    EXPECT_EQ(r.u32(0), uint32_t(scene->GetId()));
    EXPECT_EQ(r.u32(4), 0u);
    // The 64-bit value is joined from two words, low half first; the cast comes before the shift
    // because a 32-bit value cannot be shifted by 32.
    EXPECT_EQ(r.u32(8) | uint64_t(r.u32(12)) << 32, 0u);
}

TEST_F(ContactRegistryTest, ReportsLeaveOutContactsOfRemovedTetrahedra) {
    CContact* kept = listedContact(t[1], t[2]);
    CContact* gone = listedContact(t[0], t[1]);
    kept->normal = Vec3(0, 1, 0);
    kept->normalSpeed = -0.5;
    scene->solvedContacts().pushBack(gone);
    scene->solvedContacts().pushBack(kept);
    t[0]->GetObject()->RemoveTet(t[0]);
    int32_t count = 0;
    ContactReport* reports = scene->GetContacts(&count);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(reports[0].tet0, t[1]);
    EXPECT_EQ(reports[0].normal.y, 1.0);
    EXPECT_EQ(reports[0].normalSpeed, -0.5);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(reports[0].previousPosition[i].x, static_cast<CNode*>(t[1]->nodes[i])->previousPosition.x);
    scene->FreeContacts(reports);
    scene->solvedContacts().clear();
}

// The host may remove a tetrahedron between Steps in three ways; the next call that runs the
// deferred deletion frees its contacts, and the solved-contact list must not keep them.
struct RemovalCase {
    const char* name;
    void (*remove)(CTet* tet);
};
// The last two rows empty a whole object, so they rely on u[0] having an object apart from those
// of u[1] and u[2].
constexpr RemovalCase kRemovals[] = {
    {"RemoveTet", [](CTet* t) { t->GetObject()->RemoveTet(t); }},
    {"DestroyObject", [](CTet* t) { t->GetObject()->GetScene()->DestroyObject(t->GetObject()); }},
    {"Clear", [](CTet* t) { t->GetObject()->Clear(); }},
};

TEST_F(ContactRegistryTest, ReportsNeverListAContactTheDeferredDeletionFreed) {
    for (const RemovalCase& rc : kRemovals) {
        for (bool viaObject : {false, true}) {
            // A fresh scene per case: the pair of the last case is gone.
            zel->DestroyScene(scene);
            scene = static_cast<CScene*>(zel->CreateScene());
            // The fixture's t pointers died with the first scene, so each case builds its own
            // three.
            CTet* u[3] = {tetAt(Vec3(0, 0, 0)), tetAt(Vec3(0.1, 0.1, 0.1)), tetAt(Vec3(0.2, 0.05, 0))};
            CContact* kept = listedContact(u[1], u[2]);
            CContact* gone = listedContact(u[0], u[1]);
            scene->solvedContacts().pushBack(gone);
            scene->solvedContacts().pushBack(kept);
            rc.remove(u[0]);
            // Both calls run the deferred deletion before they build anything.
            if (viaObject)
                ASSERT_NE(scene->CreateObject(4, 1), nullptr) << rc.name;
            else
                ASSERT_NE(scene->CreateMaterial(), nullptr) << rc.name;
            // Checked before GetContacts, so that filtering done while building the reports cannot
            // hide a stale entry in the list.
            EXPECT_EQ(scene->solvedContacts().size(), 1u) << rc.name;
            int32_t count = 0;
            ContactReport* reports = scene->GetContacts(&count);
            ASSERT_EQ(count, 1) << rc.name;
            EXPECT_EQ(reports[0].tet0, u[1]) << rc.name;
            scene->FreeContacts(reports);
        }
    }
}

} // namespace
