// The capture log: a little-endian journal of every engine call and engine text, as records of
// {u16 size = payload + 4, u16 type, payload}. The engine writes it and never reads it back.
//
// Ownership: the state is process-wide; the file stays open until captureClose() (the root's
// destruction does not close it).
// Threads: records may come from worker tasks at once (texts, errors); one lock around each
// record keeps a header and its payload together. The shared payload buffer (CapturePayload)
// is for the host's thread only.
// Oversized payloads: the size field has 16 bits, so a payload of more than 65531 bytes is
// written with size 0 followed by a u32 payload length, then the payload.
#pragma once

#include <cstdint>

#include "zel.h"

// Capture record types, each named after the call it journals (the class, then the call). The
// numbers are the file format: capture readers and stored captures depend on them, so a
// number never changes or is reused. 101, 116, 122 and 230..235 are not written.
enum CaptureRecordType : uint16_t {
    kCaptureHeader = 1, // captureOpen: the file's header
    kCaptureText = 2,   // ZEL::InsertString and every engine text
    kCaptureCreateScene = 3,
    kCaptureDestroyScene = 4,

    kCaptureSceneSetGravity = 100,
    kCaptureSceneSetBounds = 102,
    kCaptureSceneCreateMaterial = 103,
    kCaptureSceneDestroyMaterial = 104,
    kCaptureSceneDestroyMaterials = 105,
    kCaptureSceneSetDefaultMaterial = 106,
    kCaptureSceneCreateObject = 107,
    kCaptureSceneDestroyObject = 108,
    kCaptureSceneDestroyObjects = 109,
    kCaptureSceneSetCollisionEventThreshold = 110,
    kCaptureSceneGetCollisionEvents = 111,
    kCaptureSceneFreeCollisionEvents = 112,
    kCaptureSceneGetContacts = 113,
    kCaptureSceneFreeContacts = 114,
    kCaptureScenePreStep = 115,
    kCaptureSceneStepDone = 117, // Step's last record, flushed in any mode
    kCaptureSceneGlueTets = 118,
    kCaptureSceneUnglueTets = 119,
    kCaptureSceneSetTempMemoryLimit = 120,
    kCaptureSceneApplyTempMemoryLimit = 121,
    kCaptureSceneSetLimits = 123,
    kCaptureSceneUpdateIslands = 124,
    kCaptureSceneBuildIslands = 125,
    kCaptureSceneStep = 126,          // Step's start: its temporary buffer
    kCaptureSceneStepCollision = 127, // each collision phase of a Step
    kCaptureSceneStepSolve = 128,     // each solver sub-step of a Step
    kCaptureSceneStepEnd = 129,       // Step's end, before its bookkeeping
    kCaptureSceneSetGlueStrength = 130,
    kCaptureSceneSwitch = 131, // names the scene the following records are for
    kCaptureSceneCreateObjectFromElements = 132,
    kCaptureSceneEnableGroupTimeScale = 133,
    kCaptureSceneDisableGroupTimeScale = 134,
    kCaptureSceneCreateObjectFromData = 135,
    kCaptureObjectDataChunk = 136,     // CreateObjectFromData's bytes, more to follow
    kCaptureObjectDataLastChunk = 137, // CreateObjectFromData's last bytes

    kCaptureObjectSetFlags = 200,
    kCaptureObjectClearFlags = 201,
    kCaptureObjectClear = 202,
    kCaptureObjectAddCollisionCategories = 203,
    kCaptureObjectRemoveCollisionCategories = 204,
    kCaptureObjectSetCollisionGroup = 205,
    kCaptureObjectAddCollisionMask = 206,
    kCaptureObjectRemoveCollisionMask = 207,
    kCaptureObjectAddNode = 208,
    kCaptureObjectRemoveNode = 209,
    kCaptureObjectSetNodePositions = 210,
    kCaptureObjectSetNodeVelocities = 211,
    kCaptureObjectAddNodeForces = 212,
    kCaptureObjectSetNodeFlags = 213,
    kCaptureObjectClearNodeFlags = 214,
    kCaptureObjectAddTet = 215,
    kCaptureObjectRemoveTet = 216,
    kCaptureObjectSetTagReportMode = 217,
    kCaptureObjectRemoveNodes = 218,
    kCaptureObjectRemoveTets = 219,
    kCaptureObjectSetNodesVelocity = 220,
    kCaptureObjectAddNodesForce = 221,
    kCaptureObjectSetNodesFlags = 222,
    kCaptureObjectClearNodesFlags = 223,
    kCaptureObjectPropagateTetGroups = 224,
    kCaptureObjectMoveNodesTo = 225,
    kCaptureObjectGetMemoryUsage = 226,
    kCaptureObjectAddNodeAxisSprings = 227,
    kCaptureObjectAddNodeVelocityDrives = 228,
    kCaptureObjectAddNodesVelocityDrive = 229,
    kCaptureObjectSetTimeScaleGroup = 236,

    kCaptureMaterialSetName = 300,
    kCaptureMaterialSetReal = 301,
    kCaptureMaterialSetInt = 302,

    kCaptureNodeSetPosition = 400,
    kCaptureNodeSetVelocity = 401, // static and moving nodes alike
    kCaptureNodeAddForce = 402,
    kCaptureNodeSetFlags = 403,
    kCaptureNodeClearFlags = 404,
    kCaptureNodeSetFractureThreshold = 405,
    kCaptureNodeFracture = 406,
    kCaptureNodeSetRestPosition = 407,
    kCaptureNodeAddAxisSpring = 408,
    kCaptureNodeMoveTo = 409,
    kCaptureNodeAddVelocityDrive = 410,
    kCaptureNodeNeighboursBegin = 411,
    kCaptureNodeNeighboursEnd = 412,
    kCaptureNodeGetElasticForce = 413,

    kCaptureTetSetMaterial = 500,
    kCaptureTetSetGroup = 501,
    kCaptureTetSetTag = 502,
    kCaptureTetSetFlag22 = 503,
    kCaptureTetClearFlag22 = 504,
};

constexpr uint32_t kCaptureBufferSize = 0x80000;     // bytes of the shared payload buffer
constexpr uint32_t kCaptureMaxFramedPayload = 65531; // largest payload the 16-bit size can frame
constexpr uint32_t kCaptureNameMax = 255;            // longest file name, prefix included

// 0 off, 1 buffered (flush only where a writer asks), 2 flush after every record.
int32_t captureMode();
void captureSetMode(int32_t mode);
bool captureFileOpen();

// Builds prefix + "zz-YYYYMMDD-HHMMSS.zel" from the local time, opens it ("wb"), sets the mode
// whether or not that worked, writes the header record and flushes it in mode 2. A name longer
// than 255 characters counts as a file that cannot be created. Closes any file open before.
void captureOpen(int32_t mode, const char* prefix);
// Flushes and closes the file, if any; the mode is left to the caller.
void captureClose();
void captureFlush();

// Writes one record (nothing without an open file); flushes when flush is set or in mode 2.
void captureRecord(uint16_t type, uint32_t payloadSize, const void* payload, bool flush = false);

// A text record (kCaptureText): printf-style into 1024 bytes (cut at 1023), then the zero byte.
void captureText(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Same with a flush in any mode (failure texts).
void captureTextFlush(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The scene-scoped writer: record kCaptureSceneSwitch naming the scene first when the previous scene-scoped
// record named another one. The whole sequence is one locked unit.
void captureSceneRecord(int32_t sceneId, uint16_t type, uint32_t payloadSize, const void* payload, bool flush = false);
int32_t captureLastLoggedSceneId();

// The file name captureOpen() would use now, for tests; "" when the prefix is too long.
void captureFileName(const char* prefix, char* out, uint32_t outSize);
// Path of the open file ("" when none), for tests.
const char* captureFilePath();

// Assembles a variable-length payload in the shared capture buffer (host thread only). A
// payload that would not stay smaller than the buffer reports the assertion once and is then
// written as a text record naming the type and size instead of the truncated bytes.
class CapturePayload {
public:
    CapturePayload();
    ~CapturePayload();
    CapturePayload(const CapturePayload&) = delete;
    CapturePayload& operator=(const CapturePayload&) = delete;

    CapturePayload& u32(uint32_t v) { return bytes(&v, 4); }
    CapturePayload& i32(int32_t v) { return bytes(&v, 4); }
    CapturePayload& u64(uint64_t v) { return bytes(&v, 8); }
    CapturePayload& f64(double v) { return bytes(&v, 8); }
    CapturePayload& vec(const Vec3& v);
    CapturePayload& pad(uint32_t n);
    CapturePayload& bytes(const void* data, uint64_t n);

    uint64_t size() const { return size_; }
    bool overflowed() const { return overflowed_; }
    // The payload so far; valid until the next CapturePayload is started.
    const uint8_t* data() const;

    void write(uint16_t type, bool flush = false);
    void writeForScene(int32_t sceneId, uint16_t type, bool flush = false);

private:
    uint64_t size_ = 0; // bytes assembled, or wanted when overflowed
    bool overflowed_ = false;
};
