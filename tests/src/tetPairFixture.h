// Test helper: single free tetrahedra in objects of their own, for contact and glue tests, and a
// capture session that hands back the record types written while it was open.
#pragma once

#include <string>
#include <vector>

#include "bodiesFixture.h"
#include "captureReader.h"
#include "tempDir.h"

struct TetPairFixture : BodiesFixture {
    // The unit corner tetrahedron moved by `shift`, alone in a new object.
    CTet* tetAt(Vec3 shift, Material* material = nullptr) {
        Object* o = scene->CreateObject(4, 1);
        const Vec3 corners[4] = {Vec3(0, 0, 0), Vec3(0, 1, 0), Vec3(1, 0, 0), Vec3(0, 0, 1)};
        std::vector<Node*> n;
        for (const Vec3& c : corners) n.push_back(o->AddNode(Vec3(c.x + shift.x, c.y + shift.y, c.z + shift.z)));
        Tet* t = addPositive(o, n, 0, 1, 2, 3);
        if (material) t->SetMaterial(material);
        return static_cast<CTet*>(t);
    }
    // A contact of the pair entered in the scene's table.
    CContact* listedContact(CStaticTet* a, CStaticTet* b) {
        CContact* c = scene->newContact(a, b);
        EXPECT_TRUE(scene->contactTable().insert(c).inserted);
        return c;
    }

    // Capture from a fresh scene: destroys the fixture's scene first (a file only opens while
    // no scene exists) and makes a new one inside the session.
    struct Capture {
        TempDir dir;
        std::vector<CaptureRecordRead> records;
    };
    void startCapture(Capture& cap) {
        zel->DestroyScene(scene);
        zel->SetCaptureMode(1, cap.dir.path.c_str());
        scene = static_cast<CScene*>(zel->CreateScene());
    }
    static void stopCapture(ZEL* zel, Capture& cap) {
        zel->SetCaptureMode(0, nullptr);
        ASSERT_EQ(cap.dir.files().size(), 1u);
        ASSERT_TRUE(parseCapture(readFileBytes(cap.dir.files()[0]), cap.records));
    }
    // Record types after the last one of type `after` (all when absent), leaving out 131 and 2.
    static std::vector<uint16_t> typesAfter(const Capture& cap, uint16_t after) {
        size_t start = 0;
        for (size_t i = 0; i < cap.records.size(); ++i)
            if (cap.records[i].type == after) start = i + 1;
        std::vector<uint16_t> out;
        for (size_t i = start; i < cap.records.size(); ++i)
            if (cap.records[i].type != 131 && cap.records[i].type != 2) out.push_back(cap.records[i].type);
        return out;
    }
};
