// autotet: wraps a polygon mesh in a closed triangle cage at a gap distance.
//
// Ownership: the caller owns the handle; autotetCreate() gives it a job, which owns the output
// arrays (outPoints, outTriangles) until autotetDestroy(). Read them between steps; copy what you
// keep before destroying. The input arrays and option text passed to autotetSetup() are borrowed
// and must stay valid and unchanged until the last autotetStep(): a retry rebuilds from them.
// Threads: a handle and everything it owns belong to one thread; handles share nothing.
// Options: "-area v" (target triangle area), "-gap v" (clearance), "-sgap s" (gap scale), in the
// input's units; a later option overrides an earlier one, anything else is skipped.
#pragma once

struct AutotetJob;

struct AutotetHandle {
    AutotetJob* job;
    int numOutPoints;    // cage vertices in outPoints
    double* outPoints;   // 3 doubles per vertex, in the input's coordinates
    int numOutTriangles; // cage triangles in outTriangles
    int* outTriangles;   // 3 vertex indices per triangle, normals pointing away from the input
    int failedToEnclose; // set when the run ended without a closed cage
};

void autotetCreate(AutotetHandle* handle);

// 0, or -1 for an input it cannot wrap (no points or polygons, no polygon of 3 or more vertices,
// a negative count, an index outside the points or corner vectors, a used point that is not
// finite, or all used points at one place); then no mesher is kept and stepping returns -1.
int autotetSetup(AutotetHandle* handle, int numPoints, const double* points, int numCornerVectors,
                 const double* cornerVectors, int numPolygons, const int* polygonVertexCounts,
                 const int* polygonVertices, const int* cornerVectorIndices, int targetFaceCount, int targetTetCount,
                 const char* options);

// Why the last autotetSetup returned -1, or why a retry's preparation ended the run; "" when
// neither failed. Owned by the job: good until the next call on the handle.
const char* autotetError(const AutotetHandle* handle);

// 1 progress (the handle holds the cage as it now stands), 0 nothing added, -1 finished or not
// set up. Step while the result is 0 or more.
int autotetStep(AutotetHandle* handle);

void autotetDestroy(AutotetHandle* handle);
