/*
 * Drives a sweep-and-prune broad phase with generated tetrahedra so that its assertions can expose
 * broken endpoint lists or pair sets. After checking that a Sap is held, an operation either walks
 * the free list or makes sets of boxes, usually feeds them through SapBatch::update, and releases
 * them. The Sap and the random generator are shared, so boxes and generator state left by one
 * operation carry into the next unless it rebuilds or reseeds. A set must be released before its
 * Sap is replaced, because its batch points to that Sap.
 */
#include "collision/TestSap.h"
#include "selftest/zelSelfTest.h"

#include <cmath>
#include <cstring>
#include <new>

#include "core/IntHashSet.h"
#include "collision/Sap.h"
#include "core/assertion.h"
#include "core/engineMemory.h"
#include "selftest/selfTestFixtures.h"
#include "core/vec3Ops.h"

namespace {

// Ten times the ±10 range in which moveBatch turns boxes around, so coordinates stay far from the
// quantiser's clamping. One quantised step is 200 / 65535, about 0.003.
const Vec3 kWorldMin(-100, -100, -100);
const Vec3 kWorldMax(100, 100, 100);

// A Sap in engine storage; null when either allocation fails.
Sap* newSap() {
    void* memory = engineAlloc(sizeof(Sap), 16, "Sap");
    if (!memory) return nullptr;
    Sap* sap = new (memory) Sap(kWorldMin, kWorldMax);
    // A constructor cannot return a failure, so an empty pool is the sign of one. Placement new
    // requires the explicit destructor call before the block is freed.
    if (sap->boxCapacity() == 0) { // the box pool could not be allocated
        sap->~Sap();
        engineFree(memory);
        return nullptr;
    }
    return sap;
}

// Scales d (not all zero) to length r; a zero d leaves the corner on the centre.
Vec3 scaledTo(const Vec3& d, double r) {
    // A negative r reverses the direction: d = (0, 3, 4) has length 5, so r = -0.05 gives (0,
    // -0.03, -0.04).
    const double length = std::sqrt(dot(d, d));
    if (length == 0.0) return Vec3(0, 0, 0);
    return Vec3(d.x * r / length, d.y * r / length, d.z * r / length);
}

} // namespace

TestSap::TestSap() : rng_(1) {}

TestSap::~TestSap() { releaseSap(); }

void TestSap::releaseSap() {
    if (!sap_) return;
    sap_->~Sap();
    engineFree(sap_);
    sap_ = nullptr;
}

bool TestSap::rebuildSap() {
    // The old Sap goes first, so the two never coexist. After a failure sap_ stays null, which
    // haveSap reports in later operations.
    releaseSap();
    sap_ = newSap();
    ZEL_ASSERT(sap_ != nullptr, "the Sap could not be rebuilt: out of memory");
    return sap_ != nullptr;
}

bool TestSap::haveSap() const {
    ZEL_ASSERT(sap_ != nullptr, "no Sap: an earlier rebuild could not allocate one");
    return sap_ != nullptr;
}

// The factor is 1 / (2^32 - 1): 0 maps to 0 and 4294967295 to 1, so the upper end belongs to the
// range.
float TestSap::nextUnit() { return float(double(rng_.nextShuffled()) * 2.3283064370807974e-10); }

TestSap::BoxSet TestSap::makeRandomBatch(int32_t n) {
    BoxSet set;
    set.points = static_cast<Vec3*>(engineAlloc(sizeof(Vec3) * 4 * uint64_t(n), 16, nullptr));
    set.indices = static_cast<uint16_t*>(engineAlloc(sizeof(uint16_t) * 4 * uint64_t(n), 2, nullptr));
    set.velocities = static_cast<Vec3*>(engineAlloc(sizeof(Vec3) * uint64_t(n), 16, nullptr));
    void* batchMemory = engineAlloc(sizeof(SapBatch), 16, nullptr);
    // Checking the blocks together lets one branch undo a partial failure; callers recognise the
    // empty set by its null batch.
    const bool allocated = set.points && set.indices && set.velocities && batchMemory;
    ZEL_ASSERT(allocated, "random set of %d tetrahedra: out of memory", n);
    if (!allocated) {
        engineFree(set.points);
        engineFree(set.indices);
        engineFree(set.velocities);
        engineFree(batchMemory);
        return BoxSet();
    }
    for (int32_t i = 0; i < n; ++i) {
        float c[3];
        // Centres lie in [-9, 9] and r is at most 1, so corners start within the ±10 limits of
        // moveBatch.
        for (float& v : c) v = 18.0f * nextUnit() - 9.0f;
        const float r = std::fabs(2.0f * nextUnit() - 1.0f);
        for (int k = 0; k < 4; ++k) {
            float d[3];
            for (float& v : d) v = 2.0f * nextUnit() - 1.0f;
            const Vec3 offset = scaledTo(Vec3(d[0], d[1], d[2]), r);
            set.points[4 * i + k] = Vec3(c[0] + offset.x, c[1] + offset.y, c[2] + offset.z);
            // Indices are 16 bits wide: n = 16384 would end at 65535, and a larger n would wrap.
            // The tests' 100 boxes end at 399.
            set.indices[4 * i + k] = uint16_t(4 * i + k);
        }
        float e[3];
        for (float& v : e) v = 2.0f * nextUnit() - 1.0f;
        const float s = nextUnit() * 0.1f - 0.05f;
        set.velocities[i] = scaledTo(Vec3(e[0], e[1], e[2]), s);
    }
    // Velocities travel as the batch's caller records, so removeBox closes the gap in them too and
    // velocities[i] still belongs to box i.
    set.batch = new (batchMemory) SapBatch(sap_, 0, set.points, n, set.indices, set.velocities);
    return set;
}

TestSap::BoxSet TestSap::makeTwoTetBatch() {
    // The regular tetrahedron and its copy one unit higher: separated along z by 1 - 0.816497.
    static constexpr uint16_t kIndices[8] = {0, 1, 2, 3, 4, 5, 6, 7};
    BoxSet set;
    set.points = static_cast<Vec3*>(engineAlloc(sizeof(Vec3) * 8, 16, nullptr));
    set.indices = static_cast<uint16_t*>(engineAlloc(sizeof(kIndices), 2, nullptr));
    void* batchMemory = engineAlloc(sizeof(SapBatch), 16, nullptr);
    const bool allocated = set.points && set.indices && batchMemory;
    ZEL_ASSERT(allocated, "two-tetrahedron set: out of memory");
    if (!allocated) {
        engineFree(set.points);
        engineFree(set.indices);
        engineFree(batchMemory);
        return BoxSet();
    }
    for (int i = 0; i < 4; ++i) {
        set.points[i] = regularTetCorner(i);
        set.points[4 + i] = regularTetCorner(i);
        // The z gap of about 0.1835 spans some 60 quantised steps (0.1835 * 65535 / 200), so the
        // boxes overlap on x and y but must not become a pair.
        set.points[4 + i].z += 1.0;
    }
    std::memcpy(set.indices, kIndices, sizeof(kIndices));
    set.batch = new (batchMemory) SapBatch(sap_, 0, set.points, 2, set.indices, nullptr);
    return set;
}

void TestSap::releaseBatch(BoxSet& set) {
    if (set.batch) {
        set.batch->~SapBatch(); // frees the SapAabb array and the three arrays
        engineFree(set.batch);
    }
    // The array pointers dangle once the batch has freed its blocks; clearing them also makes a
    // second release harmless.
    set = BoxSet();
}

void TestSap::moveBatch(BoxSet& set) {
    if (!set.batch || !set.velocities) return;
    for (int32_t i = 0; i < set.batch->count(); ++i) {
        Vec3& v = set.velocities[i];
        bool outside[3] = {false, false, false};
        for (int c = 0; c < 4; ++c) {
            Vec3& p = set.points[set.indices[4 * i + c]];
            p.x += v.x;
            p.y += v.y;
            p.z += v.z;
            const double coordinate[3] = {p.x, p.y, p.z};
            // The negated lower test also counts a NaN coordinate as outside.
            for (int a = 0; a < 3; ++a)
                if (coordinate[a] > 10.0 || !(coordinate[a] >= -10.0)) outside[a] = true;
        }
        // Turning once per box matters, since two corners outside would otherwise cancel each
        // other. With v.x = 0.04, a corner going from 9.98 to 10.02 sets v.x to -0.04, and the
        // next call brings it back.
        if (outside[0]) v.x = -v.x;
        if (outside[1]) v.y = -v.y;
        if (outside[2]) v.z = -v.z;
    }
}

// Must run after each update, because the Sap's change sets describe just the last one. Slot value
// 0 means empty and cannot be a pair key, as handle 0 is never a pair member.
void TestSap::mirrorPairChanges(IntHashSet& mirror) const {
    const IntHashSet& added = sap_->addedPairs();
    for (uint32_t i = 0; i < added.capacity(); ++i)
        if (added.slot(i) != 0) mirror.insert(added.slot(i));
    const IntHashSet& removed = sap_->removedPairs();
    for (uint32_t i = 0; i < removed.capacity(); ++i)
        if (removed.slot(i) != 0) mirror.remove(removed.slot(i));
}

void TestSap::WalkFreeBoxes() {
    if (!haveSap()) return;
    // A free list longer than the pool would be a cycle: stop there instead of looping forever.
    const uint32_t capacity = sap_->boxCapacity();
    uint32_t steps = 0;
    uint16_t h = sap_->freeHead();
    while (h != 0 && steps < capacity) {
        h = sap_->nextFreeBox(h);
        ++steps;
    }
    ZEL_ASSERT(h == 0, "the free list of box records does not end within the pool's %u records", capacity);
}

void TestSap::AddTwoTets() {
    if (!haveSap()) return;
    BoxSet set = makeTwoTetBatch();
    if (!set.batch) return;
    set.batch->update();
    releaseBatch(set);
}

void TestSap::MakeAndFreeBatch() {
    if (!haveSap()) return;
    BoxSet set = makeRandomBatch(100);
    releaseBatch(set);
}

void TestSap::TestRemovals() {
    if (!haveSap()) return;
    for (uint32_t seed = 0; seed < 10; ++seed) {
        rng_.seed(seed);
        BoxSet set = makeRandomBatch(100);
        if (!set.batch) return;
        set.batch->update();
        for (int round = 0; round < 100; ++round) {
            // Removes boxes until an even draw ends the round, one on average while enough remain,
            // and keeps at least one box for the update.
            while (set.batch->count() > 1) {
                if (rng_.nextShuffled() % 2 == 0) break;
                const uint32_t w = rng_.nextShuffled();
                const int32_t m = int32_t(w % uint32_t(set.batch->count()));
                const SapBoxState state = sap_->state(set.batch->records()[m].handle);
                if (state == SAP_BOX_TAKEN || state == SAP_BOX_IN_LISTS) set.batch->removeBox(m);
            }
            // This update carries the remaining boxes and also takes the marked ones out of the
            // lists.
            set.batch->update();
        }
        releaseBatch(set);
        if (!rebuildSap()) return;
    }
}

void TestSap::TestRestarts() {
    if (!haveSap()) return;
    for (uint32_t seed = 1; seed < 100; ++seed) {
        rng_.seed(seed);
        BoxSet a = makeRandomBatch(100);
        if (a.batch) a.batch->update();
        BoxSet b = makeRandomBatch(100);
        if (b.batch) b.batch->update();
        const bool made = a.batch && b.batch;
        releaseBatch(a);
        releaseBatch(b);
        if (!made || !rebuildSap()) return;
    }
}

void TestSap::runMovingBatches(IntHashSet& mirror) {
    if (!haveSap()) return;
    BoxSet a = makeRandomBatch(100);
    if (a.batch) {
        a.batch->update();
        mirrorPairChanges(mirror);
    }
    BoxSet b = makeRandomBatch(100);
    if (b.batch) {
        b.batch->update();
        mirrorPairChanges(mirror);
    }
    if (a.batch && b.batch) {
        // Alternating updates move one batch against the other's resting boxes. Movement follows
        // the updates, so the first pass repeats the registered positions and the last movement is
        // not submitted.
        for (int i = 0; i < 100; ++i) {
            a.batch->update();
            mirrorPairChanges(mirror);
            b.batch->update();
            mirrorPairChanges(mirror);
            moveBatch(a);
            moveBatch(b);
        }
    }
    releaseBatch(a);
    releaseBatch(b);
}

void TestSap::TestMovingBatches() {
    IntHashSet mirror;
    runMovingBatches(mirror);
}

void* _TestSapCreate() {
    TestSap* test = new (std::nothrow) TestSap;
    if (!test) return nullptr;
    // The constructor leaves sap_ null, so the Sap is made here, where failure can be returned as
    // null.
    if (!test->rebuildSap()) {
        delete test;
        return nullptr;
    }
    return test;
}

void _TestSapDestroy(void* test) { delete static_cast<TestSap*>(test); }
