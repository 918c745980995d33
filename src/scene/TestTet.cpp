#include "scene/TestTet.h"
#include "selftest/zelSelfTest.h"

#include <cstdio>
#include <cstring>

#include "core/Array.h"
#include "scene/CStaticTet.h"
#include "core/engineLog.h"
#include "krvtimer.h"
#include "selftest/selfTestFixtures.h"
#include "scene/tetModel.h"

namespace {

// Checks are reported from the tetrahedron's source file.
constexpr const char* kFile = "CTet.cpp";

// One record of "game:\mats.dat": three rows of 32 bytes, each three little-endian doubles
// followed by 8 bytes that are not read.
constexpr size_t kMatrixRecordBytes = 96;

struct Matrix9 {
    double m[9]; // rows one after another
};

} // namespace

bool TestTet::buildOneTet() {
    const FixtureObject made = buildOneTetObject(*scene);
    SELFTEST_ASSERT(kFile, made.tet != nullptr, "one-tetrahedron object could not be made");
    if (!made.tet) return false;
    object = made.object;
    tet = made.tet;
    return true;
}

void TestTet::PrintRestWeights() {
    if (!buildOneTet()) return;
    double weights[4] = {0, 0, 0, 0};
    tet->GetRestWeights(Vec3(kWeightPoint[0], kWeightPoint[1], kWeightPoint[2]), weights);
    for (int i = 0; i < 4; ++i) engineLog("bary %d=%f\n", i, weights[i]);
}

void TestTet::TestStrains() {
    if (!buildOneTet()) return;
    // Stretches the tetrahedron along z (the rest apex is at 0.816497).
    tet->GetNode(0)->SetPosition(Vec3(0, 0, 1));
    scene->Step(double(0.1f), nullptr, 0);
    double elastic = 0.0, total = 0.0;
    tet->GetStrains(&elastic, &total);
}

void TestTet::TimeRotations() {
    if (!buildOneTet()) return;
    FILE* fp = std::fopen("game:\\mats.dat", "rb");
    SELFTEST_ASSERT(kFile, fp);

    Array<Matrix9> matrices;
    bool complete = true;
    if (fp) {
        unsigned char record[kMatrixRecordBytes];
        while (std::fread(record, 1, kMatrixRecordBytes, fp) == kMatrixRecordBytes) {
            Matrix9 m;
            for (int row = 0; row < 3; ++row) std::memcpy(&m.m[3 * row], record + 32 * row, 3 * sizeof(double));
            if (!matrices.pushBack(m)) {
                complete = false;
                break;
            }
        }
        std::fclose(fp);
    }
    SELFTEST_ASSERT(kFile, complete, "out of memory after %u matrices", matrices.size());
    engineLog("num Mats=%d\n", int(matrices.size()));

    // The decomposition's degeneracy test compares against the tetrahedron's rest volume.
    const double restVolume = static_cast<CStaticTet*>(tet)->computeRestVolume();
    krvtimer timer("rotations");
    timer.startTimer();
    for (int pass = 0; pass < 10; ++pass) {
        for (const Matrix9& stored : matrices) {
            Mat33 copy; // every pass decomposes a fresh copy
            for (int row = 0; row < 3; ++row)
                copy.row[row] = Vec3(stored.m[3 * row], stored.m[3 * row + 1], stored.m[3 * row + 2]);
            polarDecompose(copy, restVolume);
        }
    }
    timer.lap();
    engineLog("time = %0.2f ms\n", double(timer.elapsedMicroseconds() * 0.001f));
}

void* _TestTetCreate() { return createSceneTest<TestTet>(); }

void _TestTetDestroy(void* test) { destroySceneTest<TestTet>(test); }
