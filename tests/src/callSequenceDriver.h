// Test helper: a seeded random sequence of host calls through the public interface (zel.h), the
// way a new user (or a script) might order them: objects created, filled, disabled, cleared and
// destroyed; nodes and tetrahedra added and removed; flags, glue, velocities, forces, fracture,
// materials, serialization, Steps and island updates in any order. The same seed gives the same
// calls as long as the sub-steps' wall time is fixed too (hostCallSequence_test.cpp draws it from
// the seed). Every pointer handed to the engine is taken from the engine's current lists just
// before the call, so a call never names an element the host was told is gone; whatever the
// engine then does wrong shows under the sanitizers or in the consistency check the Debug build
// runs after every Step.
//
// Ownership: the driver owns its scene and destroys it in finish() (or its destructor).
// Threads: one thread; the engine runs on the calling thread.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "hostScene.h"
#include "zel.h"

namespace callSequence {

// splitmix64: a fixed generator whose output does not depend on the standard library.
class Rng {
public:
    // The seed is mixed first: seeding the counter directly would make seed k + 1's stream seed
    // k's shifted by one draw.
    explicit Rng(uint64_t seed) : state_(seed) { state_ = next(); }
    // The state is a plain counter that moves by an odd constant, and the shifts and
    // multiplications scramble a copy of it. All arithmetic wraps modulo 2^64, which unsigned
    // types guarantee.
    uint64_t next() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // In [0, n); 0 for n <= 0.
    int32_t below(int64_t n) { return n > 0 ? static_cast<int32_t>(next() % uint64_t(n)) : 0; }
    // In [lo, hi).
    double uniform(double lo, double hi) { return lo + (hi - lo) * double(next() >> 11) * 0x1.0p-53; }
    // uniform(0, 1) stays below 1, so p = 0 never holds and p = 1 always does. Either way one
    // number is drawn, so changing p alone does not shift the stream at this point.
    bool chance(double p) { return uniform(0, 1) < p; }
    Vec3 vec(double lo, double hi) { return Vec3(uniform(lo, hi), uniform(lo, hi), uniform(lo, hi)); }
    // Draws points in the cube from -1 to 1 and keeps those inside the unit ball, since scaling
    // the cube's corners too would favour diagonal directions. Lengths up to 0.1 are dropped to
    // keep the division well away from zero. Roughly half the draws are kept, so the number of
    // values consumed varies.
    Vec3 unit() {
        for (;;) {
            const Vec3 v = vec(-1, 1);
            const double l = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
            if (l > 0.1 && l <= 1) return Vec3(v.x / l, v.y / l, v.z / l);
        }
    }

private:
    uint64_t state_;
};

// Runs random calls against one scene. run() repeats callOne(), which draws a branch and a target,
// names the call through say() and makes it. Objects, nodes and tetrahedra are looked up afresh in
// the engine's lists; only the ground object and the materials are remembered between calls, so
// code that destroys either kind must keep ground_ and materials_ in step.
class Driver {
public:
    // trace: every call is printed to stderr before it is made (seed, index, name).
    Driver(ZEL* zel, uint64_t seed, bool trace = false) : zel_(zel), rng_(seed), seed_(seed), trace_(trace) {
        // When no scene can be created the constructor stops here: ready() and run() then return
        // false and finish() does nothing.
        scene_ = zel_->CreateScene();
        if (!scene_) return;
        scene_->SetGravity(Vec3(0, -9.81, 0));
        // The ground pointer is kept for the whole run. The destroy branches of callOne() skip
        // this object so that later comparisons with ground_ stay meaningful. It is added directly
        // and therefore does not count in the tally.
        ground_ = hostScene::addBlock(scene_, 3, 1, 3, 1.0, Vec3(-1.5, -1, -1.5), nullptr, OBJECT_STATIC);
        // These draws come from the same generator as the calls, so changing the number of
        // starting materials changes the whole sequence of a seed.
        for (int i = 0; i < 3; ++i) createMaterial();
    }
    ~Driver() { finish(); }
    // A copy would hold the same scene pointer and destroy the scene a second time.
    Driver(const Driver&) = delete;
    Driver& operator=(const Driver&) = delete;

    bool ready() const { return scene_ != nullptr; }

    // Makes `calls` random calls; false when the scene could not be created. check, when given,
    // runs after every call (with the call's index) to find the first call that broke a rule.
    template <class Check>
    bool run(int32_t calls, Check&& check) {
        if (!scene_) return false;
        for (int32_t i = 0; i < calls; ++i) {
            // Set before the call so that the trace printed by say() carries the right index.
            index_ = i;
            callOne();
            check(scene_, i);
        }
        return true;
    }
    // Same sequence without a check; the empty lambda draws nothing, so both overloads make the
    // same calls for a seed.
    bool run(int32_t calls) {
        return run(calls, [](Scene*, int32_t) {});
    }

    // Can be called early and again by the destructor: the null scene pointer turns the second
    // call into a no-op. After it run() returns false, while tally() can still be read.
    void finish() {
        if (!scene_) return;
        say("DestroyScene");
        zel_->DestroyScene(scene_);
        scene_ = nullptr;
        zel_->GetError();
    }

    // What the calls did, summed over the run (so a sweep can tell that the calls reach the
    // engine's paths at all).
    struct Tally {
        int64_t steps = 0;
        int64_t objects = 0;     // objects the engine created (blocks, empty, copies, read back)
        int64_t glued = 0;       // GlueTets that returned true
        int64_t fractures = 0;   // Node::Fracture calls
        int64_t removals = 0;    // RemoveNode(s), RemoveTet(s), Clear, DestroyObject(s) calls
        int64_t disabled = 0;    // SetFlags calls that left an object disabled
        int64_t refusedAdds = 0; // AddNode / AddTet that returned null
    };
    const Tally& tally() const { return tally_; }

private:
    ZEL* zel_;
    Scene* scene_ = nullptr;
    Object* ground_ = nullptr;
    Rng rng_;
    uint64_t seed_;
    bool trace_;
    // Stays -1 until run() starts, so the materials made in the constructor are traced as call -1.
    int32_t index_ = -1;
    Tally tally_;
    // Materials created here and not yet destroyed. An entry has to leave the list together with
    // its DestroyMaterial call, because anyMaterial() hands out whatever is stored.
    std::vector<Material*> materials_;
    // Reused by serializeCopy() to avoid a new allocation for each copy.
    std::vector<uint8_t> buffer_;

    static constexpr int32_t kMaxObjects = 12;
    static constexpr int32_t kMaxMaterials = 8;

    // Also does the counting of removals and fractures, by comparing the label with fixed names. A
    // changed label in callOne() would silently stop being counted. The comparison covers the
    // whole text, so "RemoveTets" is not taken for "RemoveTet". The count goes up before the call
    // is made, whatever its outcome.
    void say(const char* what) {
        static const char* const kRemovals[] = {"DestroyObject", "DestroyObjects", "RemoveNode", "RemoveNodes",
                                                "RemoveTet",     "RemoveTets",     "Clear"};
        for (const char* r : kRemovals)
            if (std::strcmp(what, r) == 0) ++tally_.removals;
        if (std::strcmp(what, "Fracture") == 0) ++tally_.fractures;
        if (trace_) std::fprintf(stderr, "seed %llu call %d: %s\n", (unsigned long long)seed_, index_, what);
    }

    // Current engine lists; empty ranges give null.
    int32_t objectCount() { return scene_->GetNumObjects(); }
    // Draws from all objects, the ground included, and gives null for an empty scene.
    Object* anyObject() {
        const int32_t n = objectCount();
        return n > 0 ? scene_->ObjectsBegin()[rng_.below(n)] : nullptr;
    }
    // An object other than the ground most of the time.
    Object* someObject() {
        // The ground is turned down on the first three tries and accepted on the fourth. With one
        // other object in the scene it comes up about once in 16 times (1/2 to the fourth power);
        // when it is alone it is returned after four draws. An empty scene ends in null.
        for (int tries = 0; tries < 4; ++tries) {
            Object* o = anyObject();
            if (o && (o != ground_ || tries == 3)) return o;
        }
        return nullptr;
    }
    // A null object counts as empty, so nodeOf() and tetOf() can take the result of someObject()
    // unchecked.
    static int32_t nodeCount(Object* o) { return o ? static_cast<int32_t>(o->NodesEnd() - o->NodesBegin()) : 0; }
    static int32_t tetCount(Object* o) { return o ? static_cast<int32_t>(o->TetsEnd() - o->TetsBegin()) : 0; }
    Node* nodeOf(Object* o) {
        const int32_t n = nodeCount(o);
        return n > 0 ? o->NodesBegin()[rng_.below(n)] : nullptr;
    }
    Tet* tetOf(Object* o) {
        const int32_t n = tetCount(o);
        return n > 0 ? o->TetsBegin()[rng_.below(n)] : nullptr;
    }
    Node* anyNode() { return nodeOf(someObject()); }
    Tet* anyTet() { return tetOf(someObject()); }
    // A sub-range [first, last) of a list of n entries.
    template <class T>
    std::pair<T*, T*> range(T* begin, int32_t n) {
        // An empty list gives an empty range without a draw. Otherwise the range holds at least
        // one entry: with n = 5 and a = 3, b is 4 + below(2), so 4 or 5, and never passes the end.
        if (n <= 0) return {begin, begin};
        const int32_t a = rng_.below(n);
        const int32_t b = a + 1 + rng_.below(n - a);
        return {begin + a, begin + b};
    }
    Material* anyMaterial() {
        return materials_.empty() ? nullptr : materials_[size_t(rng_.below(int64_t(materials_.size())))];
    }

    uint32_t objectFlagBits() {
        static const uint32_t kBits[] = {
            OBJECT_FRACTURE,       OBJECT_DISABLED,           OBJECT_GLUED,      OBJECT_STATIC,
            OBJECT_SPEED_CONTACTS, OBJECT_WAKE_ISLANDS,       OBJECT_PARTITION,  OBJECT_KICKSTAND,
            OBJECT_SELF_COLLISION, OBJECT_INTERNAL_COLLISION, OBJECT_ISLAND_FLAG};
        // One flag, and in one case out of five a second draw. The second may hit the same flag,
        // which leaves a single bit set.
        uint32_t bits = kBits[rng_.below(sizeof kBits / sizeof kBits[0])];
        if (rng_.chance(0.2)) bits |= kBits[rng_.below(sizeof kBits / sizeof kBits[0])];
        return bits;
    }
    uint32_t nodeFlagBits() {
        static const uint32_t kBits[] = {NODE_FIXED, NODE_FROZEN, NODE_BREAKABLE, NODE_HOST_MARKER, NODE_KEEP_WHOLE};
        return kBits[rng_.below(sizeof kBits / sizeof kBits[0])];
    }

    void createMaterial() {
        // At the limit this returns before drawing anything or writing a trace line.
        if (int32_t(materials_.size()) >= kMaxMaterials) return;
        say("CreateMaterial");
        Material* m = scene_->CreateMaterial();
        if (!m) return;
        m->SetReal(MATERIAL_DENSITY, rng_.uniform(500, 8000));
        // The exponent is drawn, not the value, so each decade from 1e5 to 1e8 is equally likely;
        // a plain uniform draw would land above 1e7 about nine times in ten.
        m->SetReal(MATERIAL_YOUNGS, std::pow(10.0, rng_.uniform(5, 8)));
        // Stays clear of 0.5, where the usual elastic constants divide by zero.
        m->SetReal(MATERIAL_POISSONS, rng_.uniform(0, 0.45));
        // This and the next two properties are set only part of the time, so materials that keep
        // the engine's initial values take part as well.
        if (rng_.chance(0.6)) m->SetReal(MATERIAL_TOUGHNESS, std::pow(10.0, rng_.uniform(1, 4)));
        if (rng_.chance(0.3)) m->SetReal(MATERIAL_YIELD, rng_.uniform(0.001, 0.1));
        if (rng_.chance(0.3)) m->SetReal(MATERIAL_YOUNGS_DAMP, rng_.uniform(0, 1000));
        materials_.push_back(m);
    }

    void addBlock() {
        // Keeps the scene small enough for long runs. The other branches that create objects test
        // the same limit.
        if (objectCount() >= kMaxObjects) return;
        say("addBlock");
        // One or two cells along each axis, so at most eight cells.
        const int nx = 1 + rng_.below(2), ny = 1 + rng_.below(2), nz = 1 + rng_.below(2);
        const double cell = rng_.uniform(0.2, 0.5);
        const Vec3 origin(rng_.uniform(-1, 0.5), rng_.uniform(0, 1.5), rng_.uniform(-1, 0.5));
        static const uint32_t kFlags[] = {0, OBJECT_FRACTURE, OBJECT_STATIC, OBJECT_FRACTURE | OBJECT_PARTITION,
                                          OBJECT_SELF_COLLISION};
        // Counting the objects before and after makes the tally follow what the scene really
        // gained, not the returned pointer.
        const int32_t before = objectCount();
        Object* o = hostScene::addBlock(scene_, nx, ny, nz, cell, origin, anyMaterial(),
                                        kFlags[rng_.below(sizeof kFlags / sizeof kFlags[0])]);
        tally_.objects += objectCount() - before;
        if (o && rng_.chance(0.5)) o->SetNodesVelocity(o->NodesBegin(), o->NodesEnd(), rng_.vec(-3, 3));
    }

    void addTet(Object* o) {
        const int32_t n = nodeCount(o);
        if (n < 4) return;
        Node* c[4];
        // The four draws are independent, so the same node can fill several corners. Such a
        // tetrahedron has zero volume, which the swap below leaves alone, and AddTet gets to see
        // it.
        for (Node*& p : c) p = o->NodesBegin()[rng_.below(n)];
        // Mostly positive volumes; now and then the corners as picked.
        if (rng_.chance(0.9) && hostScene::volume(c) < 0) std::swap(c[1], c[2]);
        say("AddTet");
        Tet* t = o->AddTet(c);
        if (!t) ++tally_.refusedAdds;
        // The material is looked up even when AddTet returned null, so a refusal does not skip
        // that draw.
        if (Material* m = anyMaterial(); t && m && rng_.chance(0.5)) t->SetMaterial(m);
    }

    // Glues up to a few overlapping pairs between two objects (GlueTets refuses pairs that do not
    // overlap).
    void glueObjects() {
        // Both are drawn with anyObject(), so the ground is a normal partner, and a and b can be
        // the same object.
        Object* a = anyObject();
        Object* b = anyObject();
        if (!a || !b) return;
        say("GlueTets");
        int glued = 0;
        // Refusals are expected, since the pairs are picked blindly. The loop ends after six
        // successes or 64 attempts, which bounds the work for objects that lie far apart.
        for (int tries = 0; tries < 64 && glued < 6; ++tries) {
            Tet* x = tetOf(a);
            Tet* y = tetOf(b);
            if (x && y && scene_->GlueTets(x, y, rng_.uniform(0, 1e6), rng_.uniform(0, 1e3), rng_.next())) ++glued;
        }
        tally_.glued += glued;
    }

    // A tetrahedron with glue and one of its partners.
    std::pair<Tet*, Tet*> gluedPair() {
        for (int tries = 0; tries < 8; ++tries) {
            Tet* t = anyTet();
            if (!t) continue;
            Tet* partners[4];
            // The count is cut to the array size before drawing a partner, so a larger returned
            // count cannot lead to reading past the four entries.
            const int32_t n = t->GetGluedTets(partners, 4);
            if (n > 0) return {t, partners[rng_.below(n < 4 ? n : 4)]};
        }
        // Eight tries without finding glue give a null pair, which the caller must test for.
        return {nullptr, nullptr};
    }

    void serializeCopy(Object* o) {
        if (!o || objectCount() >= kMaxObjects) return;
        say("Serialize");
        // Filled with zeros each time (2^18 = 262144 bytes), so no bytes of an earlier copy remain
        // behind the new data and influence a replay.
        buffer_.assign(size_t(1) << 18, 0);
        // A size of zero or less means there is nothing to read back, and the copy is given up.
        const int32_t size = o->Serialize(buffer_.data(), int32_t(buffer_.size()), false);
        if (size <= 0) return;
        // The copy lands where the original stands; half the time a damaged copy is offered.
        if (rng_.chance(0.5)) buffer_[size_t(rng_.below(size))] ^= uint8_t(1u << rng_.below(8));
        say("CreateObjectFromData");
        // One time in five a length from 0 to size - 1 is passed instead of the real one, so
        // truncated data is offered too, independently of the flipped bit. A null result is
        // therefore a normal outcome and is not counted.
        if (scene_->CreateObjectFromData(buffer_.data(), rng_.chance(0.8) ? size : rng_.below(size))) ++tally_.objects;
    }

    void step() {
        static const double kSteps[] = {1.0 / 24, 1.0 / 96, 1.0 / 192};
        say("Step");
        scene_->Step(kSteps[rng_.below(3)], nullptr, 0);
        ++tally_.steps;
    }

    // Calls the reading functions and drops their results; what matters is that they run on
    // whatever state the earlier calls left, including objects without nodes or tetrahedra.
    void queries(Object* o) {
        if (!o) return;
        say("queries");
        Vec3 lo, hi;
        o->GetBounds(&lo, &hi);
        o->GetMemoryUsage();
        o->GetMaxStrain(rng_.chance(0.5));
        o->PropagateTetGroups();
        int32_t n = 0;
        // The returned array is given back through the same object; null means there is nothing to
        // free.
        if (ChangedTetRecord* r = o->GetChangedTets(&n)) o->FreeArray(r);
        const int32_t t = tetCount(o);
        if (t > 0) {
            // With t > 0 the range is never empty, so reading *first below is valid, and the
            // output vectors get one entry per tetrahedron in it.
            auto [first, last] = range(o->TetsBegin(), t);
            std::vector<TetCorners> corners(size_t(last - first));
            o->GetTetCornerPositions(first, last, corners.data());
            std::vector<int32_t> ids(size_t(last - first));
            o->GetTetIslandIds(first, last, ids.data());
            Tet* tet = *first;
            Mat33 r;
            tet->GetRotation(&r);
            double e = 0, total = 0, w[4];
            tet->GetStrains(&e, &total);
            tet->GetBarycentric(rng_.vec(-1, 1), w);
            tet->GetRestWeights(rng_.vec(-1, 1), w);
            tet->GetIsland();
        }
        if (Node* node = nodeOf(o)) {
            Vec3 f;
            node->GetElasticForce(&f);
            for (Node** m = node->NeighboursBegin(); m != node->NeighboursEnd(); ++m) (*m)->GetPosition();
            for (Tet** u = node->TetsBegin(); u != node->TetsEnd(); ++u) (*u)->GetId();
            // A node can be without an island, hence the test.
            if (Island* island = node->GetIsland()) island->GetMass();
        }
        for (Island** i = o->IslandsBegin(); i != o->IslandsEnd(); ++i) {
            (*i)->GetBounds(&lo, &hi);
            for (Tet** u = (*i)->TetsBegin(); u != (*i)->TetsEnd(); ++u) (*u)->GetId();
            for (Node** m = (*i)->NodesBegin(); m != (*i)->NodesEnd(); ++m) (*m)->GetId();
        }
        o->VisitTaggedTets([](int32_t, const void* const*) {});
    }

    void sceneReports() {
        say("reports");
        int32_t n = 0;
        // Both kinds of report are handed back to the scene, each through its own free function.
        if (CollisionEvent* e = scene_->GetCollisionEvents(&n)) scene_->FreeCollisionEvents(e);
        if (ContactReport* c = scene_->GetContacts(&n)) scene_->FreeContacts(c);
        for (Island** i = scene_->IslandsBegin(); i != scene_->IslandsEnd(); ++i) (*i)->GetNumNodes();
    }

    void callOne() {
        // The upper bounds below are cumulative, so the width of a branch is its share in percent:
        // Step covers 67 to 79, thus 13 of 100 calls. Inserting or widening a branch shifts those
        // after it and changes what every seed does.
        const int32_t pick = rng_.below(100);
        // Drawn before the branch is known, also for branches that do not use it. It may be null
        // or the ground, so each branch that uses it has to cope with both. A branch that returns
        // early still uses up one call index.
        Object* o = someObject();
        if (pick < 6) {
            addBlock();
        } else if (pick < 8) {
            if (objectCount() >= kMaxObjects) return;
            say("CreateObject");
            // Either number can be 0.
            Object* fresh = scene_->CreateObject(rng_.below(24), rng_.below(24));
            tally_.objects += fresh != nullptr;
            if (fresh && rng_.chance(0.3)) fresh->SetFlags(objectFlagBits());
        } else if (pick < 10) {
            if (!o || o == ground_) return;
            say("DestroyObject");
            scene_->DestroyObject(o);
        } else if (pick < 11) {
            const int32_t n = objectCount();
            // Fewer than three objects would leave too few to pick a range from after skipping the
            // first entry.
            if (n < 3) return;
            auto [first, last] = range(scene_->ObjectsBegin() + 1, n - 1);
            // The pointers are copied out first, which keeps the ground out and means the scene
            // does not read its own object list while destroying. If the range held only the
            // ground, an empty range is passed.
            std::vector<Object*> doomed;
            for (Object** p = first; p != last; ++p)
                if (*p != ground_) doomed.push_back(*p);
            say("DestroyObjects");
            scene_->DestroyObjects(doomed.data(), doomed.data() + doomed.size());
        } else if (pick < 15) {
            if (!o) return;
            say("AddNode");
            Vec3 lo, hi;
            o->GetBounds(&lo, &hi);
            // A NaN or infinity in any of the six bounds makes the sum non-finite, so one test
            // covers them all. Without usable bounds the new node goes near the origin; otherwise
            // it lands within 0.2 of the object's box.
            const bool sensible = std::isfinite(lo.x + hi.x + lo.y + hi.y + lo.z + hi.z) && hi.x - lo.x < 10;
            Node* added =
                o->AddNode(sensible ? Vec3(rng_.uniform(lo.x - 0.2, hi.x + 0.2), rng_.uniform(lo.y - 0.2, hi.y + 0.2),
                                           rng_.uniform(lo.z - 0.2, hi.z + 0.2))
                                    : rng_.vec(-1, 1));
            if (!added) ++tally_.refusedAdds;
        } else if (pick < 19) {
            addTet(o);
        } else if (pick < 21) {
            if (Node* n = nodeOf(o)) {
                say("RemoveNode");
                o->RemoveNode(n);
            }
        } else if (pick < 22) {
            // A null object gives two null pointers, which the equality test below catches like an
            // empty list.
            auto [first, last] = range(o ? o->NodesBegin() : nullptr, nodeCount(o));
            if (first == last) return;
            // A copy, so that one entry can be appended twice without touching the object's own
            // list.
            std::vector<Node*> doomed(first, last);
            if (rng_.chance(0.3)) doomed.push_back(doomed.front()); // listed twice
            say("RemoveNodes");
            o->RemoveNodes(doomed.data(), doomed.data() + doomed.size());
        } else if (pick < 24) {
            if (Tet* t = tetOf(o)) {
                say("RemoveTet");
                o->RemoveTet(t);
            }
        } else if (pick < 25) {
            auto [first, last] = range(o ? o->TetsBegin() : nullptr, tetCount(o));
            if (first == last) return;
            say("RemoveTets");
            // Half the time the object's own list, as the host may hand it.
            if (rng_.chance(0.5)) {
                o->RemoveTets(first, last);
            } else {
                // The other half passes a separate array, which stays unchanged while the object
                // edits its own list.
                std::vector<Tet*> doomed(first, last);
                o->RemoveTets(doomed.data(), doomed.data() + doomed.size());
            }
        } else if (pick < 27) {
            if (!o) return;
            say("Clear");
            o->Clear();
        } else if (pick < 31) {
            if (!o) return;
            say("Object::SetFlags");
            // Remembered so that the tally counts a change to disabled, not a flag set again on an
            // object that was already disabled.
            const bool was = (o->GetFlags() & OBJECT_DISABLED) != 0;
            o->SetFlags(objectFlagBits());
            if (!was && (o->GetFlags() & OBJECT_DISABLED)) ++tally_.disabled;
        } else if (pick < 35) {
            if (!o) return;
            say("Object::ClearFlags");
            o->ClearFlags(objectFlagBits());
        } else if (pick < 40) {
            glueObjects();
        } else if (pick < 42) {
            auto [a, b] = gluedPair();
            if (!a) return;
            say(rng_.chance(0.5) ? "UnglueTets" : "SetGlueStrength");
            if (rng_.chance(0.5))
                scene_->UnglueTets(a, b);
            else
                scene_->SetGlueStrength(a, b, rng_.uniform(0, 1e6), rng_.uniform(0, 1e3), 7);
        } else if (pick < 48) {
            if (Node* n = nodeOf(o)) {
                say("SetVelocity");
                n->SetVelocity(rng_.vec(-5, 5));
            }
        } else if (pick < 50) {
            if (!o) return;
            // Unlike the removal branches, this one makes the call even for an object without
            // nodes, with an empty range.
            auto [first, last] = range(o->NodesBegin(), nodeCount(o));
            say("SetNodesVelocity");
            o->SetNodesVelocity(first, last, rng_.vec(-5, 5));
        } else if (pick < 53) {
            Node* n = nodeOf(o);
            if (!n) return;
            // New positions are the current ones moved by at most 0.1 per axis, which disturbs the
            // shape without throwing nodes far away.
            const Vec3 p = n->GetPosition();
            const Vec3 d = rng_.vec(-0.1, 0.1);
            switch (rng_.below(5)) {
            case 0:
                say("SetPosition");
                n->SetPosition(Vec3(p.x + d.x, p.y + d.y, p.z + d.z));
                break;
            case 1:
                say("MoveTo");
                // The time runs from -0.01 to 0.1, so about one call in eleven passes a negative
                // one.
                n->MoveTo(Vec3(p.x + d.x, p.y + d.y, p.z + d.z), rng_.uniform(-0.01, 0.1));
                break;
            case 2:
                say("AddForce");
                n->AddForce(rng_.vec(-1e4, 1e4));
                break;
            case 3:
                say("AddAxisSpring");
                n->AddAxisSpring(rng_.unit(), rng_.uniform(-0.1, 0.1), rng_.uniform(0, 1e4), rng_.uniform(0, 100));
                break;
            default: {
                say("SetRestPosition");
                const Vec3 r = n->GetRestPosition();
                n->SetRestPosition(Vec3(r.x + d.x, r.y + d.y, r.z + d.z));
            }
            }
        } else if (pick < 57) {
            Node* n = nodeOf(o);
            if (!n) return;
            switch (rng_.below(3)) {
            case 0:
                say("Node::SetFlags");
                n->SetFlags(nodeFlagBits());
                break;
            case 1:
                say("Node::ClearFlags");
                n->ClearFlags(nodeFlagBits());
                break;
            default:
                say("SetFractureThreshold");
                // One time in five the threshold is the largest finite double, which no finite
                // value can exceed.
                n->SetFractureThreshold(rng_.chance(0.2) ? 1.7976931348623157e308 : rng_.uniform(1, 1e4));
            }
        } else if (pick < 62) {
            if (Node* n = nodeOf(o)) {
                say("Fracture");
                n->Fracture(rng_.unit());
            }
        } else if (pick < 65) {
            Tet* t = tetOf(o);
            if (!t) return;
            switch (rng_.below(4)) {
            case 0:
                // With no material left no call is made, and nothing is traced.
                if (Material* m = anyMaterial()) {
                    say("Tet::SetMaterial");
                    t->SetMaterial(m);
                }
                break;
            case 1:
                say("Tet::SetGroup");
                t->SetGroup(rng_.below(4));
                break;
            case 2:
                say("Tet::SetTag");
                o->SetTagReportMode(rng_.below(16));
                // Either the untagged value or a multiple of 256 from 0 to 1792.
                t->SetTag(rng_.chance(0.5) ? TET_UNTAGGED : rng_.below(8) * 256);
                break;
            default:
                say("Tet::Flag22");
                if (rng_.chance(0.5))
                    t->SetFlag22();
                else
                    t->ClearFlag22();
            }
        } else if (pick < 67) {
            // Destroying needs at least two materials, so this branch never empties the list. When
            // the list is full, createMaterial() does nothing.
            if (rng_.chance(0.6) || materials_.size() < 2) {
                createMaterial();
            } else {
                const size_t k = size_t(rng_.below(int64_t(materials_.size())));
                say("DestroyMaterial");
                scene_->DestroyMaterial(materials_[k]);
                // Must follow the destruction at once: the draw just below could otherwise pick
                // the dead material.
                materials_.erase(materials_.begin() + std::ptrdiff_t(k));
            }
            if (Material* m = anyMaterial(); m && rng_.chance(0.3)) {
                say("SetDefaultMaterial");
                scene_->SetDefaultMaterial(m);
            }
        } else if (pick < 80) {
            step();
        } else if (pick < 83) {
            say("UpdateIslands");
            scene_->UpdateIslands();
        } else if (pick < 84) {
            say(rng_.chance(0.5) ? "BuildIslands" : "PreStep");
            if (rng_.chance(0.5))
                scene_->BuildIslands(nullptr, 0);
            else
                scene_->PreStep(nullptr, 0);
        } else if (pick < 88) {
            queries(o);
        } else if (pick < 89) {
            sceneReports();
        } else if (pick < 91) {
            serializeCopy(o);
        } else if (pick < 92) {
            if (!o || objectCount() >= kMaxObjects) return;
            say("CreateObjectFromElements");
            // Asks for zero to seven more nodes and tetrahedra than the source has, never for
            // fewer, so exact and spare room both occur.
            if (scene_->CreateObjectFromElements(nodeCount(o) + rng_.below(8), tetCount(o) + rng_.below(8),
                                                 o->NodesBegin(), o->NodesEnd(), o->TetsBegin(), o->TetsEnd()))
                ++tally_.objects;
        } else if (pick < 94) {
            if (!o) return;
            say("collision settings");
            switch (rng_.below(5)) {
            case 0:
                o->AddCollisionCategories(1u << rng_.below(16));
                break;
            case 1:
                o->RemoveCollisionMask(1u << rng_.below(16));
                break;
            case 2:
                o->SetCollisionGroup(rng_.below(3));
                break;
            case 3:
                // Gives -1, -2 or -3, so the group is always negative.
                o->SetTimeScaleGroup(-1 - rng_.below(3));
                break;
            default:
                // Covers the same 16 low bits from which case 1 removes one at a time.
                o->AddCollisionMask(0xFFFF);
            }
        } else if (pick < 96) {
            say("scene settings");
            switch (rng_.below(7)) {
            case 0:
                scene_->SetGravity(rng_.vec(-20, 20));
                break;
            case 1:
                scene_->SetLimits(rng_.below(2000), rng_.below(2000), rng_.below(2000));
                break;
            case 2:
                scene_->EnableGroupTimeScale();
                break;
            case 3:
                scene_->DisableGroupTimeScale();
                break;
            case 4:
                scene_->SetSubStepParams(rng_.uniform(0, 0.01), rng_.below(4));
                break;
            case 5:
                scene_->Reserve(rng_.below(500), rng_.below(500), rng_.below(50), rng_.below(20));
                break;
            default:
                // The new limit is applied in the same call, so no other random call falls between
                // the two.
                scene_->SetTempMemoryLimit(rng_.below(1 << 20));
                scene_->ApplyTempMemoryLimit();
            }
        } else {
            if (!o) return;
            auto [first, last] = range(o->NodesBegin(), nodeCount(o));
            // The arrays below get one entry per node in the range; the calls taking arrays
            // receive no separate length. An empty range gives empty arrays.
            const size_t k = size_t(last - first);
            std::vector<Vec3> values(k);
            for (Vec3& v : values) v = rng_.vec(-2, 2);
            std::vector<float> scalars(k);
            for (float& f : scalars) f = float(rng_.uniform(-1, 1));
            std::vector<uint32_t> flagWords(k);
            // All three arrays are filled before the switch, whichever is needed, so the draws up
            // to this point depend only on the range length.
            for (uint32_t& f : flagWords) f = nodeFlagBits();
            say("bulk node calls");
            switch (rng_.below(9)) {
            case 0:
                o->SetNodeVelocities(first, last, values.data());
                break;
            case 1:
                o->AddNodeForces(first, last, values.data());
                break;
            case 2:
                o->SetNodesFlags(first, last, nodeFlagBits());
                break;
            case 3:
                o->ClearNodesFlags(first, last, nodeFlagBits());
                break;
            case 4:
                o->SetNodeFlags(first, last, flagWords.data());
                break;
            case 5:
                o->ClearNodeFlags(first, last, flagWords.data());
                break;
            case 6:
                o->MoveNodesTo(first, last, values.data(), rng_.uniform(-0.01, 0.1));
                break;
            case 7:
                // This call takes directions, so the values drawn above are replaced by unit
                // vectors; the last case does the same.
                for (Vec3& v : values) v = rng_.unit();
                o->AddNodeAxisSprings(first, last, values.data(), scalars.data(), float(rng_.uniform(0, 1e4)),
                                      float(rng_.uniform(0, 100)));
                break;
            default:
                for (Vec3& v : values) v = rng_.unit();
                o->AddNodeVelocityDrives(first, last, values.data(), scalars.data(), float(rng_.uniform(0, 100)));
            }
        }
    }
};

} // namespace callSequence
