// The cage job behind an AutotetHandle: normalises the input into [-1, 1]^3, sizes the cage,
// fan-triangulates the polygons, seeds the mesher from a short trial run, steps it with retries
// at a slightly larger area, and copies the cage back out in the input's coordinates.
//
// Ownership: owned by its handle. It owns the mesher, the grid, the input triangles, the
// normalised points and the handle's output arrays; the caller's input arrays are borrowed.
// Threads: one job, one thread.
// The preparation is split into steps so that each can be checked on its own; prepare() runs
// them in order at set-up and at every retry.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "CageMesher.h"
#include "InputTriangle.h"
#include "PointerArray.h"
#include "UniformGrid.h"
#include "autotet.h"

struct AutotetJob {
    static constexpr int kMaxRetries = 7;
    static constexpr int kTrialSteps = 40;

    AutotetHandle* handle; // back reference for the copy-out
    int pointCapacity;     // of handle->outPoints, from 64, doubled
    int triangleCapacity;  // of handle->outTriangles, from 64, doubled
    std::unique_ptr<autotet::UniformGrid> grid;
    std::vector<std::unique_ptr<autotet::InputTriangle>> ownedTriangles;
    autotet::PointerArray inputTriangles; // the same triangles, as the grid and mesher read them
    std::vector<double> normalisedPoints; // 3 per input point
    double offset[3];                     // minus the centre of the input's bounding box
    double extents[3];                    // sides of the input's bounding box
    double halfExtent;                    // half the largest side of the box, h
    int retries;                          // 0..7 since the last set-up

    // Borrowed input.
    int numPoints;
    const double* points;
    int numCornerVectors;
    const double* cornerVectors;
    int numPolygons;
    const int* polygonVertexCounts;
    const int* polygonVertices;
    const int* cornerVectorIndices;
    int targetFaceCount;
    int targetTetCount;
    const char* options;

    std::unique_ptr<autotet::CageMesher> mesher; // none before a successful set-up

    // Sizing in the normalised space, as prepared last.
    double area;       // target triangle area A
    double gap;        // clearance g
    double gapScale;   // s; the mesher gets g * s
    bool areaSet;      // "-area" given: no voxel estimate
    bool gapSet;       // "-gap" given: the estimate keeps g
    bool finished;     // the run ended (or failed on allocation): steps return -1
    std::string error; // why the last set-up or retry failed; empty when it did not

    explicit AutotetJob(AutotetHandle* owner);
    ~AutotetJob();
    AutotetJob(const AutotetJob&) = delete;
    AutotetJob& operator=(const AutotetJob&) = delete;

    // Whether the stored input can be wrapped at all (see autotetSetup).
    bool inputAcceptable() const;

    // The preparation steps, in order.
    void tearDown();
    bool normalise(); // false when all used points coincide (h = 0)
    void sizeFromBox();
    void readOptions();
    void triangulatePolygons(); // the input polygons as triangles (inputTriangles)
    bool buildGrid();           // false (error says why) when the grid would be too large
    void sizeFromEstimate();
    void growForRetry();
    void seedFromTrial();

    bool prepare(); // all of the above; false (error says why) when it cannot; throws std::bad_alloc
    int step();
    void copyOutCage();
};
