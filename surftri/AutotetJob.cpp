/*
 * Turns a polygon mesh into input for a cage mesher, drives the mesher step by step, and copies
 * its cage to the handle's arrays when a step reports a change. Set-up checks the input, then
 * prepare() scales it, settles area and gap, builds triangles and grid, and starts a mesher;
 * step() runs prepare() again when that mesher fails. Area and gap are held in the scaled space,
 * so options are divided on the way in and positions multiplied on the way out. A retry reads the
 * borrowed arrays again, so they must stay valid while stepping goes on.
 */
#include "AutotetJob.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "VoxelEstimate.h"
#include "polygonTriangles.h"
#include "cageVector.h"

using autotet::CageMesher;
using autotet::CageTriangle;
using autotet::CageVertex;
using autotet::InputTriangle;

namespace {

constexpr int kFirstCapacity = 64;
constexpr size_t kMaxTokenLength = 255;

// Doubles an array of items of perItem values each. When realloc fails it leaves the old block
// alive, and neither the caller's pointer nor the capacity has changed by then, so the destructor
// can still free the array after the exception.
template <class T>
T* growArray(T* array, int* capacity, int perItem) {
    const int grown = *capacity * 2;
    T* moved = static_cast<T*>(std::realloc(array, size_t(grown) * perItem * sizeof(T)));
    if (!moved) throw std::bad_alloc();
    *capacity = grown;
    return moved;
}

bool isSeparator(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Tokens split at blanks, tabs and line ends; a token longer than 255 characters ends there, its
// 256th character is dropped and the rest starts a new token.
std::vector<std::string> tokenise(const char* text) {
    std::vector<std::string> tokens;
    std::string current;
    for (const char* c = text;; ++c) {
        if (*c == '\0' || isSeparator(*c)) {
            if (!current.empty()) tokens.push_back(current);
            current.clear();
            if (*c == '\0') break;
        } else if (current.size() == kMaxTokenLength) {
            tokens.push_back(current);
            current.clear();
        } else {
            current += *c;
        }
    }
    return tokens;
}

} // namespace

AutotetJob::AutotetJob(AutotetHandle* owner)
    : handle(owner), pointCapacity(kFirstCapacity), triangleCapacity(kFirstCapacity), offset{0, 0, 0}, extents{0, 0, 0},
      halfExtent(0), retries(0), numPoints(0), points(nullptr), numCornerVectors(0), cornerVectors(nullptr),
      numPolygons(0), polygonVertexCounts(nullptr), polygonVertices(nullptr), cornerVectorIndices(nullptr),
      targetFaceCount(0), targetTetCount(0), options(nullptr), area(1), gap(0.1), gapScale(1), areaSet(false),
      gapSet(false), finished(false) {
    inputTriangles.init();
    handle->outPoints = static_cast<double*>(std::malloc(kFirstCapacity * 3 * sizeof(double)));
    handle->outTriangles = static_cast<int*>(std::malloc(kFirstCapacity * 3 * sizeof(int)));
    // A constructor that throws gets no destructor call, so what it took is given back here. One
    // of the two pointers may be null, which free() accepts.
    if (!handle->outPoints || !handle->outTriangles) {
        std::free(handle->outPoints);
        std::free(handle->outTriangles);
        inputTriangles.destroy();
        throw std::bad_alloc();
    }
    handle->numOutPoints = 0;
    handle->numOutTriangles = 0;
    handle->failedToEnclose = 0;
}

AutotetJob::~AutotetJob() {
    tearDown();
    inputTriangles.destroy();
    std::free(handle->outPoints);
    std::free(handle->outTriangles);
    handle->outPoints = nullptr;
    handle->outTriangles = nullptr;
    handle->numOutPoints = handle->numOutTriangles = 0;
}

// Only points that a polygon uses are tested for being finite. Polygons of 0 to 2 corners pass as
// long as another has 3. Corner vector indices are tested only when both of their arrays are
// given, the same condition under which triangulatePolygons() reads them.
bool AutotetJob::inputAcceptable() const {
    if (numPoints <= 0 || numPolygons <= 0 || !points || !polygonVertexCounts || !polygonVertices) return false;
    if (numCornerVectors < 0) return false;
    bool anyTriangle = false;
    for (int p = 0, at = 0; p < numPolygons; ++p) {
        const int n = polygonVertexCounts[p];
        if (n < 0) return false;
        anyTriangle |= n >= 3;
        for (int k = 0; k < n; ++k, ++at) {
            const int v = polygonVertices[at];
            if (v < 0 || v >= numPoints) return false;
            for (int a = 0; a < 3; ++a)
                if (!std::isfinite(points[3 * v + a])) return false;
            if (cornerVectors && cornerVectorIndices) {
                const int c = cornerVectorIndices[at];
                if (c < 0 || c >= numCornerVectors) return false;
            }
        }
    }
    return anyTriangle;
}

// Users go before what they point to: the mesher holds the grid and inputTriangles, and the
// triangles' corners point into normalisedPoints. The output arrays keep their memory and
// capacity; only their counts return to 0.
void AutotetJob::tearDown() {
    mesher.reset();
    grid.reset();
    normalisedPoints.clear();
    ownedTriangles.clear();
    inputTriangles.clear();
    handle->numOutPoints = 0;
    handle->numOutTriangles = 0;
}

// Takes the box of the points the polygons use and maps it so that its largest side spans -1 to 1.
// If that side runs from 2 to 6, offset is -4 and halfExtent 2, and 6 becomes (6 - 4) / 2 = 1.
// Points no polygon uses are mapped too and may land outside. Reading polygonVertices[0] relies on
// inputAcceptable() having found a polygon with corners.
bool AutotetJob::normalise() {
    const double* first = points + 3 * polygonVertices[0];
    double lo[3] = {first[0], first[1], first[2]}, hi[3] = {first[0], first[1], first[2]};
    int total = 0;
    for (int p = 0; p < numPolygons; ++p) total += polygonVertexCounts[p];
    for (int i = 0; i < total; ++i) {
        const double* q = points + 3 * polygonVertices[i];
        for (int a = 0; a < 3; ++a) lo[a] = std::min(lo[a], q[a]), hi[a] = std::max(hi[a], q[a]);
    }
    for (int a = 0; a < 3; ++a) {
        extents[a] = hi[a] - lo[a];
        offset[a] = -(hi[a] + lo[a]) / 2;
    }
    halfExtent = std::max({extents[0], extents[1], extents[2]}) / 2;
    if (!(halfExtent > 0)) return false;
    normalisedPoints.resize(size_t(numPoints) * 3);
    for (int i = 0; i < numPoints; ++i)
        for (int a = 0; a < 3; ++a) normalisedPoints[3 * i + a] = (points[3 * i + a] + offset[a]) / halfExtent;
    return true;
}

// First guess from the scaled bounding box; a face target takes precedence over a tetrahedron
// target. For a cube, whose scaled sides are 2, 1200 faces give area 24 / 1200 = 0.02 and gap
// 0.014. A target of 1000 tetrahedra gives a = 0.2, so area 6 * 0.04 = 0.24. Without a target the
// defaults stay.
void AutotetJob::sizeFromBox() {
    area = 1, gap = 0.1, gapScale = 1;
    areaSet = gapSet = false;
    const double x = extents[0] / halfExtent, y = extents[1] / halfExtent, z = extents[2] / halfExtent;
    if (targetFaceCount >= 1) {
        area = 2 * (x * y + x * z + y * z) / targetFaceCount;
        gap = std::sqrt(area) / 10;
    } else if (targetTetCount > 0) {
        const double a = std::exp(std::log(x * y * z / targetTetCount) / 3);
        area = 6 * a * a;
        gap = std::sqrt(area) / 10;
    }
}

// Must run after sizeFromBox(), which resets what is set here. Values come in the input's units:
// with halfExtent 2, "-area 8 -gap 1" is stored as area 2 and gap 0.5. The scale has no unit and
// is kept as given.
void AutotetJob::readOptions() {
    if (options) {
        const std::vector<std::string> tokens = tokenise(options);
        // The last token is not tried as a flag, as no value could follow it. The index moves by
        // one even after a pair, so in "-gap -area 5" the first flag finds no number and the
        // second still gets its 5.
        for (size_t t = 0; t + 1 < tokens.size(); ++t) {
            const std::string& flag = tokens[t];
            if (flag != "-area" && flag != "-gap" && flag != "-sgap") continue;
            double v = 0;
            // A value that does not read as a finite number leaves the setting as it was.
            if (std::sscanf(tokens[t + 1].c_str(), "%lf", &v) != 1 || !std::isfinite(v)) continue;
            if (flag == "-area") {
                if (v > 0) area = v / (halfExtent * halfExtent), areaSet = true;
            } else if (flag == "-gap") {
                if (v >= 0) gap = v / halfExtent, gapSet = true;
            } else {
                gapScale = v;
            }
        }
    }
    // A small or negative scale falls back to 1 instead of being raised to the limit: 0.05 becomes
    // 1, not 0.1.
    if (gapScale < 0.1) gapScale = 1;
}

void AutotetJob::triangulatePolygons() {
    auto add = [&](int at0, int at1, int at2) {
        auto t = std::make_unique<InputTriangle>();
        const int at[3] = {at0, at1, at2};
        for (int k = 0; k < 3; ++k) {
            const int v = polygonVertices[at[k]];
            // The corner is a pointer into normalisedPoints, so that vector must not be resized
            // while the triangles are in use.
            t->corners[k] = &normalisedPoints[3 * v];
            t->cornerVectors[k] =
                cornerVectors && cornerVectorIndices ? cornerVectors + 3 * cornerVectorIndices[at[k]] : nullptr;
            t->vertexIndices[k] = v;
        }
        autotet::triangleNormal(t->normal, t->corners[0], t->corners[1], t->corners[2]);
        inputTriangles.push(t.get());
        ownedTriangles.push_back(std::move(t));
    };
    std::vector<std::array<int, 3>> triangles;
    // The increment adds the count of the polygon just done before p moves on. In the other order,
    // the offset would advance by the next polygon's count, and the last round would read past the
    // count array.
    for (int p = 0, at = 0; p < numPolygons; at += polygonVertexCounts[p], ++p) {
        triangles.clear();
        autotet::polygonTriangles(polygonVertexCounts[p], triangles);
        for (const auto& t : triangles) add(at + t[0], at + t[1], at + t[2]);
    }
}

bool AutotetJob::buildGrid() {
    grid = std::make_unique<autotet::UniformGrid>();
    // This is the formula of the mesher's step length, but taken before sizeFromEstimate() and
    // growForRetry() change the area. The estimate needs the finished grid, so the grid has to be
    // built from the earlier size.
    if (grid->buildFromTriangles(inputTriangles.elements, inputTriangles.count, std::sqrt(area) / 0.759825))
        return true;
    int largest = 0;
    for (int p = 0; p < numPolygons; ++p) largest = std::max(largest, polygonVertexCounts[p]);
    char text[400];
    std::snprintf(text, sizeof text,
                  "the %d triangles cut from its polygons (the largest has %d corners) would be listed %lld "
                  "times in the search grid, more than the %lld it takes: triangulate large polygons into "
                  "small triangles first (ZELSurfTri) or lower the target",
                  inputTriangles.count, largest, static_cast<long long>(grid->refusedEntries()),
                  static_cast<long long>(autotet::UniformGrid::kMaxEntries));
    error = text;
    return false;
}

// Replaces the box guess by the surface or volume measured over the grid. With "-area" given it
// returns at once, so the gap also stays as sizeFromBox() or "-gap" left it.
void AutotetJob::sizeFromEstimate() {
    if (areaSet) return;
    auto estimate = std::make_unique<autotet::VoxelEstimate>();
    estimate->estimate(grid.get());
    if (targetFaceCount >= 1) {
        area = estimate->surface / targetFaceCount;
    } else if (targetTetCount > 0) {
        const double a = std::exp(std::log(estimate->volume / targetTetCount) / 3);
        area = 6 * a * a;
    } else {
        return;
    }
    if (!gapSet) gap = std::sqrt(area) / 10;
}

// prepare() computes the area afresh each time, so the growth does not compound: the third retry
// works with 1.03 times the area, the seventh with 1.07, and the first preparation with the plain
// value.
void AutotetJob::growForRetry() { area += area * 0.01 * retries; }

// Grows a short throwaway cage and starts the real one from its triangle with the lowest score,
// the one closest to the input. Without a trial triangle the mesher gets null and picks its own
// start.
void AutotetJob::seedFromTrial() {
    double seed[9];
    bool haveSeed = false;
    {
        CageMesher trial;
        trial.init(&inputTriangles, area, gap * gapScale, grid.get(), nullptr);
        for (int s = 0; s < kTrialSteps; ++s) trial.step();
        double best = 0;
        for (int i = 0; i < trial.triangles.count; ++i) {
            const CageTriangle* t = trial.triangles.at<CageTriangle>(i);
            const double score = trial.triangleScore(t);
            if (!haveSeed || score < best) {
                best = score;
                haveSeed = true;
                // The positions are copied because the trial frees its vertices at the end of this
                // block.
                for (int k = 0; k < 3; ++k) autotet::vecCopy(seed + 3 * k, t->vertices[k]->position);
            }
        }
    }
    mesher = std::make_unique<CageMesher>();
    mesher->init(&inputTriangles, area, gap * gapScale, grid.get(), haveSeed ? seed : nullptr);
}

bool AutotetJob::prepare() {
    tearDown();
    finished = false;
    error.clear();
    if (!normalise()) {
        error = "all points its polygons use are at one place";
        return false;
    }
    sizeFromBox();
    readOptions();
    triangulatePolygons();
    if (!buildGrid()) return false;
    sizeFromEstimate();
    growForRetry();
    seedFromTrial();
    copyOutCage();
    return true;
}

int AutotetJob::step() {
    if (!mesher || finished) return -1;
    try {
        int r = mesher->step();
        if (mesher->failed && retries < kMaxRetries) {
            ++retries;
            // The retry discards the whole cage and starts again from the input, so the caller
            // sees the output shrink to a new beginning. The step that follows is part of the same
            // call.
            if (!prepare()) {
                finished = true;
                handle->failedToEnclose = 1;
                return -1;
            }
            r = mesher->step();
        }
        if (r > 0) copyOutCage();
        if (r < 0) {
            finished = true;
            // An edge with a single triangle borders a hole. A run that ends with such an edge, or
            // with no triangle at all, is reported as not enclosing the input.
            bool open = mesher->triangles.count == 0;
            for (int i = 0; i < mesher->edges.count && !open; ++i)
                open = mesher->edges.at<autotet::CageEdge>(i)->triangles.count == 1;
            if (open || mesher->failed) handle->failedToEnclose = 1;
        }
        return r;
    } catch (const std::bad_alloc&) {
        // The mesher may have stopped halfway through a change, so finished keeps later calls from
        // stepping it.
        finished = true;
        handle->failedToEnclose = 1;
        error = "out of memory while building the cage";
        return -1;
    }
}

// Undoes normalise(): with halfExtent 2 and offset -4, a coordinate of 1 returns as 1 * 2 + 4 = 6.
// Entries already copied are written again because vertices can move between steps, and the counts
// are first cut in case the cage lost elements. Triangles refer to points by the vertices' index,
// which must therefore match their place in the vertex list.
void AutotetJob::copyOutCage() {
    const CageMesher& m = *mesher;
    const double h = halfExtent;
    auto writePoint = [&](int i) {
        const CageVertex* v = m.vertices.at<CageVertex>(i);
        for (int a = 0; a < 3; ++a) handle->outPoints[3 * i + a] = v->position[a] * h - offset[a];
    };
    auto writeTriangle = [&](int i) {
        const CageTriangle* t = m.triangles.at<CageTriangle>(i);
        for (int k = 0; k < 3; ++k) handle->outTriangles[3 * i + k] = t->vertices[k]->index;
    };
    handle->numOutPoints = std::min(handle->numOutPoints, m.vertices.count);
    for (int i = 0; i < handle->numOutPoints; ++i) writePoint(i);
    handle->numOutTriangles = std::min(handle->numOutTriangles, m.triangles.count);
    for (int i = 0; i < handle->numOutTriangles; ++i) writeTriangle(i);
    while (handle->numOutTriangles < m.triangles.count) {
        if (handle->numOutTriangles == triangleCapacity)
            handle->outTriangles = growArray(handle->outTriangles, &triangleCapacity, 3);
        writeTriangle(handle->numOutTriangles++);
    }
    while (handle->numOutPoints < m.vertices.count) {
        if (handle->numOutPoints == pointCapacity) handle->outPoints = growArray(handle->outPoints, &pointCapacity, 3);
        writePoint(handle->numOutPoints++);
    }
}

// ---------------------------------------------------------------- the handle API

void autotetCreate(AutotetHandle* handle) {
    // Creation reports no failure itself. When memory runs out the job stays null, after which
    // autotetSetup() and autotetStep() return -1 and autotetError() gives an empty text.
    handle->job = nullptr;
    handle->numOutPoints = handle->numOutTriangles = 0;
    handle->outPoints = nullptr;
    handle->outTriangles = nullptr;
    handle->failedToEnclose = 0;
    try {
        handle->job = new AutotetJob(handle);
    } catch (const std::bad_alloc&) {
        handle->job = nullptr;
    }
}

int autotetSetup(AutotetHandle* handle, int numPoints, const double* points, int numCornerVectors,
                 const double* cornerVectors, int numPolygons, const int* polygonVertexCounts,
                 const int* polygonVertices, const int* cornerVectorIndices, int targetFaceCount, int targetTetCount,
                 const char* options) {
    AutotetJob* job = handle->job;
    if (!job) return -1;
    handle->failedToEnclose = 0;
    job->tearDown();
    job->numPoints = numPoints, job->points = points;
    job->numCornerVectors = numCornerVectors, job->cornerVectors = cornerVectors;
    job->numPolygons = numPolygons, job->polygonVertexCounts = polygonVertexCounts;
    job->polygonVertices = polygonVertices, job->cornerVectorIndices = cornerVectorIndices;
    job->targetFaceCount = targetFaceCount, job->targetTetCount = targetTetCount;
    job->options = options;
    job->retries = 0;
    job->finished = false;
    job->error.clear();
    if (!job->inputAcceptable()) {
        job->error =
            "it has no polygon of 3 or more corners, a negative count, an index outside its points, or a "
            "point that is not finite";
        return -1;
    }
    try {
        if (job->prepare()) return 0;
    } catch (const std::bad_alloc&) {
        job->error = "out of memory while preparing the cage";
    }
    // Dropping a half-built mesher makes later steps return -1. The error text survives, since
    // tearDown() does not touch it.
    job->tearDown();
    return -1;
}

const char* autotetError(const AutotetHandle* handle) { return handle->job ? handle->job->error.c_str() : ""; }

int autotetStep(AutotetHandle* handle) { return handle->job ? handle->job->step() : -1; }

void autotetDestroy(AutotetHandle* handle) {
    delete handle->job;
    handle->job = nullptr;
}
