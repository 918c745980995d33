// The engine's whole host-facing interface: the factory, the abstract interfaces of root,
// scene, object, node, tetrahedron, island and material, the callback types, the error
// codes and the records the engine hands out.
//
// Ownership: the root is one process-wide object; the host destroys its scenes through
// ZEL::DestroyScene before unloading. A scene owns everything created in it. Arrays the engine
// hands out come from the engine allocator and go back through the matching Free slot or
// engineFree(). Threads: the host calls every operation from one thread between steps;
// setAssertHandler and engineFree may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>

#define ZEL_VERSION 0x33100

// Three doubles padded to 32 bytes: the engine vector of every interface, array and record.
struct Vec3 {
    double x, y, z;
    double pad; // never read; keeps the 32-byte stride of arrays and records

    Vec3() = default;
    constexpr Vec3(double x_, double y_, double z_) : x(x_), y(y_), z(z_), pad(0.0) {}
};
static_assert(sizeof(Vec3) == 32, "engine vectors are 32 bytes");
static_assert(offsetof(Vec3, z) == 16);

// 3x3 matrix as three rows of engine vectors (rotations, stiffness blocks).
struct Mat33 {
    Vec3 row[3];
};
static_assert(sizeof(Mat33) == 96);

// Worker-pool callbacks. The engine opens a group, starts (threads - 1) tasks, runs its own
// share and waits for the group; the defaults run everything on the calling thread.
typedef void (*TaskFunction)(void* data, int32_t arg);
typedef int32_t (*RunTaskCallback)(TaskFunction fn, void* data, int32_t arg);
typedef bool (*IsTaskDoneCallback)(int32_t taskId);
typedef void (*WaitTaskCallback)(int32_t taskId);
typedef int32_t (*NewGroupCallback)();
typedef bool (*IsGroupDoneCallback)(int32_t groupId);
typedef void (*WaitGroupCallback)(int32_t groupId);

// Memory callbacks. alignment is 1, 2, 4, 8 or 16; category is a label for accounting or null.
// They may be called from several worker threads at once.
typedef void* (*MallocCallback)(uint64_t size, uint64_t alignment, const char* category);
typedef void (*FreeCallback)(void* p);
typedef void* (*ReallocCallback)(void* p, uint64_t size);
typedef bool (*MallocTestCallback)(uint64_t size, uint64_t alignment, const char* category);

// Assertion handler: called with the source file, line, the expression text cut at its first
// comma, the formatted message and the handler's user data; the engine carries on afterwards.
typedef void (*AssertHandler)(const char* file, int32_t line, const char* expression, const char* message,
                              void* userData);

// Engine error codes; the root keeps the first one until ZEL::GetError reads it.
enum ZelError : int32_t {
    ZEL_ERROR_NONE = 0,
    ZEL_ERROR_OUT_OF_MEMORY = 2,
    ZEL_ERROR_SAP_PAIRS_FULL = 10,
    ZEL_ERROR_CONTACT_LIMIT = 11,
    ZEL_ERROR_ISLAND_CONTACT_LIMIT = 12,
    // A call refused for an argument outside the range its note gives: nothing changed, and
    // the capture log (when on) holds a text naming the call and the value.
    ZEL_ERROR_INVALID_ARGUMENT = 13,
};

// Largest thread count ZEL::SetNumThreads takes and largest divisor Scene::SetSubStepParams
// takes (at most that many sub-steps per Step).
constexpr int32_t ZEL_MAX_THREADS = 256;
constexpr int32_t ZEL_MAX_SUB_STEP_DIVISOR = 10000;

// Build flags returned by ZEL::GetBuildFlags.
enum : uint32_t {
    ZEL_BUILD_ACCURACY = 0x1,
    ZEL_BUILD_CAPTURE = 0x2,
};

// Material parameter numbers (Material::GetReal/SetReal, GetInt/SetInt). 6 addresses nothing.
// Units are the host's own lengths, masses and times (the plug-in uses m, kg, s); "stress" is
// mass / (length * time^2), Pa in SI. "Strain norm" is the dimensionless norm of a tetrahedron's
// elastic strain (total minus plastic). SetReal refuses (ZEL_ERROR_INVALID_ARGUMENT, the value
// kept) a density, friction or Young's modulus below 0 or infinite and a Poisson's ratio outside
// [-1, 0.5]. A ratio of exactly -1 or 0.5, or a value that is not a number, reaches the solves,
// which count a numeric failure on each body using it and freeze it. Any other value is stored
// as given.
enum MaterialParam : int32_t {
    MATERIAL_DENSITY = 1,              // mass per unit rest volume, > 0; default 1
    MATERIAL_FRICTION = 2,             // Coulomb coefficient, dimensionless, >= 0; a contact
                                       //   uses the smaller of its two values; default 0.6
    MATERIAL_YOUNGS = 3,               // Young's modulus, stress, > 0; default 1
    MATERIAL_POISSONS = 4,             // Poisson's ratio, dimensionless, [0, 0.5): at 0.5 the
                                       //   material is incompressible and lambda infinite
    MATERIAL_YOUNGS_DAMP = 5,          // stiffness-proportional damping, stress * time, >= 0;
                                       //   also sets YOUNGS_DAMP_RATIO = value / YOUNGS
    MATERIAL_YIELD = 7,                // strain norm where plastic flow starts, >= 0;
                                       //   DBL_MAX (the default) = never
    MATERIAL_MAX_YIELD = 8,            // cap on the plastic strain's norm, >= 0; 0 (the
                                       //   default) = plastic strain does not stay
    MATERIAL_CREEP = 9,                // share of the elastic strain beyond yield that turns
                                       //   plastic per solve, [0, 1]; 0 (default) = elastic
    MATERIAL_TOUGHNESS = 10,           // separation stress at which a node splits, stress,
                                       //   > 0; DBL_MAX (the default) = unbreakable
    MATERIAL_REL_ERROR = 11,           // relative residual a contact island's solve should
                                       //   reach, dimensionless, > 0; default 0.001
    MATERIAL_WAKE_UP_RADIUS = 12,      // length, >= 0: frozen nodes this close to a point
                                       //   where a region wakes wake too; default 1
    MATERIAL_YOUNGS_DAMP_RATIO = 13,   // YOUNGS_DAMP / YOUNGS, time, >= 0; default 0
    MATERIAL_STRAIN_YOUNGS = 14,       // Young's modulus reached at STRAIN_YOUNGS_END, stress
    MATERIAL_STRAIN_YOUNGS_START = 15, // strain norm where the modulus starts to change
    MATERIAL_STRAIN_YOUNGS_END = 16,   // strain norm where the change is complete, > START
    MATERIAL_STRAIN_YOUNGS_RATE = 17,  // share of the remaining change per solve, [0, 1];
                                       //   0 (default) = off; the change never moves back
    MATERIAL_STRAIN_TOUGHNESS = 18,    // as 14-17, for the toughness (stress); DBL_MAX default
    MATERIAL_STRAIN_TOUGHNESS_START = 19,
    MATERIAL_STRAIN_TOUGHNESS_END = 20,
    MATERIAL_STRAIN_TOUGHNESS_RATE = 21, // 0 (default) = off
    MATERIAL_MIN_ITER = 100,             // int, stored and reported; the solves keep their own
                                         //   fixed rule (5 to 1001 iterations); default 4
    MATERIAL_MAX_ITER = 101,             // int, as MIN_ITER; default 15
    MATERIAL_SPLIT_LIMIT = 102,          // int, node fractures per frame, >= 0 (0 = none); a
                                         //   node counts against its incident material with
                                         //   the largest limit; default 12
    MATERIAL_PARAM_103 = 103,            // int, stored only; default 4
};

// Flag bits the host uses.
enum : uint32_t {
    NODE_DELETED = 0x8,
    NODE_FIXED = 0x20,
    NODE_FROZEN = 0x40,
    NODE_BREAKABLE = 0x80,
    NODE_STATIC = 0x800,
    NODE_HOST_MARKER = 0x400000,
    NODE_KEEP_WHOLE = 0x80000000,

    OBJECT_FRACTURE = 0x80,
    OBJECT_DISABLED = 0x100,
    OBJECT_GLUED = 0x200,
    OBJECT_STATIC = 0x800,
    OBJECT_SPEED_CONTACTS = 0x4000,
    OBJECT_WAKE_ISLANDS = 0x8000,
    OBJECT_PARTITION = 0x10000,
    OBJECT_KICKSTAND = 0x40000,
    OBJECT_SELF_COLLISION = 0x80000,
    OBJECT_INTERNAL_COLLISION = 0x100000,
    OBJECT_ISLAND_FLAG = 0x200000,

    TET_DELETED = 0x8,
    TET_FLAG22 = 0x400000,
};

// Untagged tetrahedra carry this tag.
constexpr int32_t TET_UNTAGGED = 0x7fffffff;

class Base;
class ZEL;
class Scene;
class Object;
class Node;
class Tet;
class Island;
class Material;

// One material pair's collision summary of the last collision pass (GetCollisionEvents).
struct CollisionEvent {
    double point[3]; // point of the pair's fastest contact
    uint8_t unused0[8];
    Tet* tet0;           // first tetrahedron of the fastest contact
    Tet* tet1;           // second tetrahedron of the fastest contact
    Material* material0; // the material with the smaller id
    Material* material1; // the other one (the same when both tetrahedra share it)
    int32_t count;       // qualifying contacts between the two materials
    uint8_t unused1[4];
    double meanSpeed; // speed sum / count, length units per second
    double maxSpeed;  // largest approach speed
    uint8_t unused2[8];
};
static_assert(sizeof(CollisionEvent) == 96);
static_assert(offsetof(CollisionEvent, tet0) == 32);
static_assert(offsetof(CollisionEvent, material0) == 48);
static_assert(offsetof(CollisionEvent, count) == 64);
static_assert(offsetof(CollisionEvent, meanSpeed) == 72);
static_assert(offsetof(CollisionEvent, maxSpeed) == 80);

// One solved contact (GetContacts).
struct ContactReport {
    Tet* tet0;                // first tetrahedron (smaller id)
    Tet* tet1;                // second tetrahedron
    Vec3 point;               // contact point
    Vec3 normal;              // from the second tetrahedron into the first
    Vec3 response[8];         // velocity response per node: corners 0-3 of tet0, then of tet1
    Vec3 previousPosition[8]; // previous position per node (position for static tetrahedra)
    double normalSpeed;       // relative speed along the normal; negative while approaching
    uint8_t unused[8];
};
static_assert(sizeof(ContactReport) == 608);
static_assert(offsetof(ContactReport, point) == 16);
static_assert(offsetof(ContactReport, normal) == 48);
static_assert(offsetof(ContactReport, response) == 80);
static_assert(offsetof(ContactReport, previousPosition) == 336);
static_assert(offsetof(ContactReport, normalSpeed) == 592);

// One tetrahedron whose faces fracture changed since the last GetChangedTets.
struct ChangedTetRecord {
    uint64_t userData;  // the tetrahedron's user data
    uint32_t freeFaces; // bit f: face f (opposite corner f) is shared with no tetrahedron
    uint8_t unused[4];
};
static_assert(sizeof(ChangedTetRecord) == 16);
static_assert(offsetof(ChangedTetRecord, freeFaces) == 8);

// The four current corner positions of one tetrahedron (GetTetCornerPositions, overlap finder).
struct TetCorners {
    Vec3 corner[4];
};
static_assert(sizeof(TetCorners) == 128);

// Visit callback of Object::VisitTaggedTets: the tag and four pointers per selected kind
// (positions, velocities, separation stresses, thresholds), valid only during the call.
typedef void (*TaggedTetVisitor)(int32_t tag, const void* const* pointers);

class Base {
public:
    virtual ~Base() = default;
};

class Material : public Base {
public:
    virtual uint64_t GetUserData() = 0;
    virtual void SetUserData(uint64_t value) = 0;
    virtual int32_t GetId() = 0;
    virtual const char* GetName() = 0;
    virtual void SetName(const char* name) = 0;
    virtual int32_t GetInt(int32_t number) = 0;
    virtual double GetReal(int32_t number) = 0;
    virtual void SetInt(int32_t number, int32_t value) = 0;
    virtual void SetReal(int32_t number, double value) = 0;
};

class Node : public Base {
public:
    virtual uint64_t GetUserData() = 0;
    virtual void SetUserData(uint64_t value) = 0;
    virtual int32_t GetId() = 0;
    virtual int32_t GetIndex() = 0;
    virtual Object* GetObject() = 0;
    virtual uint32_t GetNumericFailureCount(bool reset) = 0;
    virtual double GetMass() = 0;
    virtual const Vec3& GetPosition() = 0;
    // The setters below (and the object's bulk forms) refuse a value that is not finite, or a
    // MoveTo whose velocity would not be: nothing changes and the node's object and scene count
    // a numeric failure.
    // position: length, world frame; placed as given (no velocity follows from it).
    virtual void SetPosition(const Vec3& position) = 0;
    // Drives the node to target (length, world frame) over dt (time, > 0; dt <= 0 does
    // nothing): the node's velocity becomes (target - position) / dt for the next Step.
    virtual void MoveTo(const Vec3& target, double dt) = 0;
    virtual const Vec3& GetRestPosition() = 0;
    // restPosition: length; the node's tetrahedra recompute their rest shape from it.
    virtual void SetRestPosition(const Vec3& restPosition) = 0;
    virtual const Vec3& GetVelocity() = 0;
    // velocity: length / time, world frame.
    virtual void SetVelocity(const Vec3& velocity) = 0;
    // force: mass * length / time^2, world frame; adds to what the node carries into the next
    // Step, which uses it for every sub-step and then clears it.
    virtual void AddForce(const Vec3& force) = 0;
    // A spring along direction, used in the node's first solve of the next Step (the list empties
    // when the Step ends): it adds direction * (stiffness * (target - direction . dx) - damping *
    // (direction . v)), dx being the node's displacement over that solve and v its new velocity,
    // so target is a distance from where the node is (length, along a unit direction; direction
    // is used as given). stiffness: force per length, >= 0; damping: force per speed (mass /
    // time), >= 0. Several springs on one node add up.
    virtual void AddAxisSpring(const Vec3& direction, double target, double stiffness, double damping) = 0;
    // A drive toward targetSpeed (length / time along direction): adds gain * targetSpeed *
    // direction to the node's force (as AddForce) and an axis spring of stiffness 0 and damping
    // gain (as AddAxisSpring). gain: mass / time, >= 0.
    virtual void AddVelocityDrive(const Vec3& direction, double targetSpeed, double gain) = 0;
    virtual void GetElasticForce(Vec3* out) = 0;
    virtual uint32_t GetFlags() = 0;
    virtual void SetFlags(uint32_t bits) = 0;
    virtual void ClearFlags(uint32_t bits) = 0;
    virtual double GetFractureThreshold() = 0;
    // threshold: separation stress at which the node splits, stress units, > 0; DBL_MAX makes
    // the node unbreakable (NODE_BREAKABLE cleared), any other value breakable.
    virtual void SetFractureThreshold(double threshold) = 0;
    virtual void Fracture(const Vec3& plane) = 0;
    virtual int32_t GetIslandMeshNumber() = 0;
    virtual int32_t GetFlag30() = 0;
    virtual Island* GetIsland() = 0;
    virtual Node** NeighboursBegin() = 0;
    virtual Node** NeighboursEnd() = 0;
    virtual Tet** TetsBegin() = 0;
    virtual Tet** TetsEnd() = 0;
};

class Tet : public Base {
public:
    virtual uint64_t GetUserData() = 0;
    virtual void SetUserData(uint64_t value) = 0;
    virtual int32_t GetId() = 0;
    virtual int32_t GetIndex() = 0;
    virtual Object* GetObject() = 0;
    virtual Island* GetIsland() = 0;
    virtual Material* GetMaterial() = 0;
    virtual void SetMaterial(Material* material) = 0;
    virtual int32_t GetGroup() = 0;
    virtual void SetGroup(int32_t group) = 0;
    virtual int32_t GetTag() = 0;
    virtual void SetTag(int32_t tag) = 0;
    virtual uint32_t GetNumericFailureCount(bool reset) = 0;
    virtual int32_t GetFlag22() = 0;
    virtual void SetFlag22() = 0;
    virtual void ClearFlag22() = 0;
    virtual void GetRotation(Mat33* out) = 0;
    virtual double GetStrain(bool elastic) = 0;
    virtual void GetStrains(double* elastic, double* total) = 0;
    virtual int32_t GetIslandMeshNumber() = 0;
    virtual int32_t GetGluedTets(Tet** buffer, int32_t capacity) = 0;
    virtual Node* GetNode(int32_t corner) = 0;
    virtual void GetRestWeights(const Vec3& point, double weights[4]) = 0;
    virtual void GetBarycentric(const Vec3& point, double weights[4]) = 0;
};

class Island : public Base {
public:
    virtual uint64_t GetUserData() = 0;
    virtual void SetUserData(uint64_t value) = 0;
    virtual int32_t GetId() = 0;
    virtual Object* GetObject() = 0;
    virtual uint32_t GetFlags() = 0;
    virtual void GetBounds(Vec3* minimum, Vec3* maximum) = 0;
    virtual double GetMass() = 0;
    virtual int32_t GetNumNodes() = 0;
    virtual Node** NodesBegin() = 0;
    virtual Node** NodesEnd() = 0;
    virtual int32_t GetNumTets() = 0;
    virtual Tet** TetsBegin() = 0;
    virtual Tet** TetsEnd() = 0;
};

// Bulk node operations take a range (first, last) of the object's node pointers and parallel
// arrays: vectors with the 32-byte stride of Vec3, scalars as 32-bit floats.
class Object : public Base {
public:
    virtual uint64_t GetUserData() = 0;
    virtual void SetUserData(uint64_t value) = 0;
    virtual int32_t GetId() = 0;
    virtual Scene* GetScene() = 0;
    virtual uint32_t GetFlags() = 0;
    virtual void SetFlags(uint32_t bits) = 0;
    virtual void ClearFlags(uint32_t bits) = 0;
    virtual void GetBounds(Vec3* minimum, Vec3* maximum) = 0;
    virtual int32_t GetNumericFailureCount() = 0;
    virtual void Clear() = 0;
    virtual void PropagateTetGroups() = 0;
    virtual int32_t GetMemoryUsage() = 0;
    virtual int32_t Serialize(void* buffer, int32_t size, bool swap) = 0;
    virtual uint16_t GetCollisionCategories() = 0;
    virtual void AddCollisionCategories(uint32_t bits) = 0;
    virtual void RemoveCollisionCategories(uint32_t bits) = 0;
    virtual int32_t GetCollisionGroup() = 0;
    virtual void SetCollisionGroup(int32_t group) = 0;
    virtual uint16_t GetCollisionMask() = 0;
    virtual void AddCollisionMask(uint32_t bits) = 0;
    virtual void RemoveCollisionMask(uint32_t bits) = 0;
    virtual int32_t GetTimeScaleGroup() = 0;
    virtual void SetTimeScaleGroup(int32_t code) = 0;
    virtual int32_t GetNumNodes() = 0;
    virtual int32_t GetMaxNodes() = 0;
    virtual Node** NodesBegin() = 0;
    virtual Node** NodesEnd() = 0;
    // Null, with nothing changed, when the object is full or disabled (OBJECT_DISABLED: it holds
    // its state compressed and takes no elements until it is enabled or cleared).
    virtual Node* AddNode(const Vec3& position) = 0;
    virtual void RemoveNode(Node* node) = 0;
    // A range that is reversed or has a null end removes nothing.
    virtual void RemoveNodes(Node** first, Node** last) = 0;
    virtual Node* GetNode(int32_t index) = 0;
    virtual Tet* GetTet(int32_t index) = 0;
    // Pointer to the first node's field and the byte stride between nodes' fields.
    virtual Vec3* GetPositionArray(int32_t* stride) = 0;
    virtual void SetNodePositions(Node** first, Node** last, const Vec3* positions) = 0;
    virtual void MoveNodesTo(Node** first, Node** last, const Vec3* targets, double dt) = 0;
    virtual Vec3* GetVelocityArray(int32_t* stride) = 0;
    virtual void SetNodeVelocities(Node** first, Node** last, const Vec3* velocities) = 0;
    virtual void SetNodesVelocity(Node** first, Node** last, const Vec3& velocity) = 0;
    virtual Vec3* GetForceArray(int32_t* stride) = 0;
    virtual void AddNodeForces(Node** first, Node** last, const Vec3* forces) = 0;
    virtual void AddNodesForce(Node** first, Node** last, const Vec3& force) = 0;
    virtual void AddNodeAxisSprings(Node** first, Node** last, const Vec3* directions, const float* targets,
                                    float stiffness, float damping) = 0;
    virtual void AddNodeVelocityDrives(Node** first, Node** last, const Vec3* directions, const float* speeds,
                                       float gain) = 0;
    virtual void AddNodesVelocityDrive(Node** first, Node** last, const Vec3& direction, float speed, float gain) = 0;
    virtual uint32_t* GetNodeFlagArray(int32_t* stride) = 0;
    virtual void SetNodeFlags(Node** first, Node** last, const uint32_t* flags) = 0;
    virtual void SetNodesFlags(Node** first, Node** last, uint32_t bits) = 0;
    virtual void ClearNodeFlags(Node** first, Node** last, const uint32_t* flags) = 0;
    virtual void ClearNodesFlags(Node** first, Node** last, uint32_t bits) = 0;
    virtual int32_t GetNumTets() = 0;
    virtual int32_t GetMaxTets() = 0;
    virtual Tet** TetsBegin() = 0;
    virtual Tet** TetsEnd() = 0;
    // Null, with nothing changed, when the object is full or disabled, or when the four corners
    // are not distinct live nodes of this object.
    virtual Tet* AddTet(Node* const* nodes) = 0;
    virtual void RemoveTet(Tet* tet) = 0;
    // As RemoveNodes: a reversed range or a null end removes nothing.
    virtual void RemoveTets(Tet** first, Tet** last) = 0;
    virtual void GetTetCornerPositions(Tet** first, Tet** last, TetCorners* out) = 0;
    virtual void GetTetIslandIds(Tet** first, Tet** last, int32_t* out) = 0;
    virtual void SetTagReportMode(int32_t mode) = 0;
    virtual bool HasTaggedTets() = 0;
    virtual int32_t GetNumTaggedTets() = 0;
    virtual void GetTaggedTetData(void* buffer) = 0;
    virtual void VisitTaggedTets(TaggedTetVisitor visitor) = 0;
    virtual ChangedTetRecord* GetChangedTets(int32_t* count) = 0;
    virtual void FreeArray(void* array) = 0;
    virtual double GetMaxStrain(bool elastic) = 0;
    virtual int32_t GetNumIslands() = 0;
    virtual Island** IslandsBegin() = 0;
    virtual Island** IslandsEnd() = 0;
    virtual Island** IslandsLowerBound(int32_t meshNumber) = 0;
    virtual Island** IslandsUpperBound(int32_t meshNumber) = 0;
};

class Scene : public Base {
public:
    virtual uint64_t GetUserData() = 0;
    virtual void SetUserData(uint64_t value) = 0;
    virtual int32_t GetId() = 0;
    virtual Vec3 GetGravity() = 0;
    // gravity: length / time^2; one that is not finite (or whose length is not) is refused and
    // counted as a numeric failure of the scene.
    virtual void SetGravity(const Vec3& gravity) = 0;
    virtual bool SetBounds(const Vec3& minimum, const Vec3& maximum) = 0;
    // Failed decompositions, refused non-finite values and solves that left an island's node
    // without a finite position or velocity (that island is put back where it stood before the
    // solve, at rest, and frozen), over all objects, plus refused gravities.
    virtual int32_t GetNumericFailureCount(bool reset) = 0;
    virtual int32_t GetTempMemoryLimit() = 0;
    virtual void SetTempMemoryLimit(int32_t bytes) = 0;
    virtual int32_t GetAppliedTempMemoryLimit() = 0;
    virtual void ApplyTempMemoryLimit() = 0;
    virtual void SetLimits(int32_t pairLimit, int32_t contactLimit, int32_t islandContactLimit) = 0;
    virtual void SetMallocTestSizes(int32_t preStep, int32_t collision, int32_t solverStep) = 0;
    virtual void Reserve(int32_t nodes, int32_t tets, int32_t islands, int32_t objects) = 0;
    virtual int32_t GetNumMaterials() = 0;
    virtual Material** MaterialsBegin() = 0;
    virtual Material** MaterialsEnd() = 0;
    virtual Material* CreateMaterial() = 0;
    virtual void DestroyMaterial(Material* material) = 0;
    virtual void DestroyMaterials(Material** first, Material** last) = 0;
    virtual Material* GetDefaultMaterial() = 0;
    virtual void SetDefaultMaterial(Material* material) = 0;
    virtual int32_t GetNumObjects() = 0;
    virtual Object** ObjectsBegin() = 0;
    virtual Object** ObjectsEnd() = 0;
    virtual Object* CreateObject(int32_t nodeCapacity, int32_t tetCapacity) = 0;
    // size: bytes readable at data; the reader never reads past them.
    virtual Object* CreateObjectFromData(const void* data, int32_t size) = 0;
    virtual Object* CreateObjectFromElements(int32_t nodeCapacity, int32_t tetCapacity, Node** firstNode,
                                             Node** lastNode, Tet** firstTet, Tet** lastTet) = 0;
    virtual void DestroyObject(Object* object) = 0;
    virtual void DestroyObjects(Object** first, Object** last) = 0;
    // Glues two overlapping tetrahedra with a spring joining the material points under their
    // contact point now. strength: the spring's stiffness as a share of the glued material's own
    // (1 or more: as stiff as one more layer of its cells; 0.1: a tenth of that); value / strength:
    // its damping as a share of the material's own damping time; user: the host's, kept unread.
    virtual bool GlueTets(Tet* a, Tet* b, double strength, double value, uint64_t user) = 0;
    virtual void UnglueTets(Tet* a, Tet* b) = 0;
    virtual void SetGlueStrength(Tet* a, Tet* b, double strength, double value, uint64_t user) = 0;
    virtual void BuildIslands(void* tempBuffer, int32_t size) = 0;
    virtual int32_t GetNumIslands() = 0;
    virtual Island** IslandsBegin() = 0;
    virtual Island** IslandsEnd() = 0;
    virtual double GetCollisionEventThreshold() = 0;
    virtual void SetCollisionEventThreshold(double threshold) = 0;
    virtual CollisionEvent* GetCollisionEvents(int32_t* count) = 0;
    virtual void FreeCollisionEvents(CollisionEvent* events) = 0;
    virtual ContactReport* GetContacts(int32_t* count) = 0;
    virtual void FreeContacts(ContactReport* reports) = 0;
    virtual bool PreStep(void* tempBuffer, int32_t size) = 0;
    // Each Step is split into sub-steps no shorter than dt / divisor while the real-time budget
    // (seconds per Step) lasts; a divisor below 1 counts as 1. A divisor above
    // ZEL_MAX_SUB_STEP_DIVISOR is refused (ZEL_ERROR_INVALID_ARGUMENT; budget and divisor kept).
    virtual void SetSubStepParams(double budgetSeconds, int32_t divisor) = 0;
    virtual int32_t GetSubSteps(double* out, uint32_t max) = 0;
    virtual void Step(double dt, void* tempBuffer, int32_t size) = 0;
    virtual void UpdateIslands() = 0;
    virtual bool IsGroupTimeScaleEnabled() = 0;
    virtual void EnableGroupTimeScale() = 0;
    virtual void DisableGroupTimeScale() = 0;
};

class ZEL {
public:
    virtual ~ZEL() = default;
    virtual int32_t GetBuildFlags() = 0;
    virtual int32_t GetError() = 0;
    virtual int32_t GetNumScenes() = 0;
    virtual Scene** ScenesBegin() = 0;
    virtual Scene** ScenesEnd() = 0;
    virtual Scene* CreateScene() = 0;
    virtual void DestroyScene(Scene* scene) = 0;
    virtual void SetMallocCallback(MallocCallback callback) = 0;
    virtual void SetFreeCallback(FreeCallback callback) = 0;
    virtual void SetReallocCallback(ReallocCallback callback) = 0;
    virtual void SetMallocTestCallback(MallocTestCallback callback) = 0;
    virtual void SetMallocTestMargin(float factor, int64_t extra) = 0;
    virtual void SetCaptureMode(int32_t mode, const char* prefix) = 0;
    virtual void InsertString(const char* text) = 0;
    // Threads of the parallel phases, the caller included (default 1). A count below 1 is
    // ignored; one above ZEL_MAX_THREADS is refused (ZEL_ERROR_INVALID_ARGUMENT), the scenes kept.
    virtual void SetNumThreads(int32_t count) = 0;
    virtual void SetRunTaskCallback(RunTaskCallback callback) = 0;
    virtual void SetIsTaskDoneCallback(IsTaskDoneCallback callback) = 0;
    virtual void SetWaitTaskCallback(WaitTaskCallback callback) = 0;
    virtual void SetNewGroupCallback(NewGroupCallback callback) = 0;
    virtual void SetIsGroupDoneCallback(IsGroupDoneCallback callback) = 0;
    virtual void SetWaitGroupCallback(WaitGroupCallback callback) = 0;
};

// The engine root for ZEL_VERSION, null for any other version. A non-zero captureMode opens a
// capture log named capturePrefix + "zz-YYYYMMDD-HHMMSS.zel" on the first successful call only.
ZEL* GetZEL(int32_t version, int32_t captureMode, const char* capturePrefix);

// Installs the process-wide assertion handler; the previous pair is returned through the
// out-pointers that are not null. A null handler restores the default (print to stdout).
void setAssertHandler(AssertHandler handler, void* userData, AssertHandler* oldHandler, void** oldUserData);

// Gives back an array the engine handed out (overlap finder results and the like).
void engineFree(void* p);
