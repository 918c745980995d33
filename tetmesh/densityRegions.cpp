/*
 * Keeps the context's density regions as groups of overlapping convex point sets, and supplies the
 * box and cube root that refinement needs. A new set is tested against each region on the list:
 * without a hit it gets a region of its own, with one it joins that region, and with several it
 * ties them together into the first. Records emptied by such a merge go to a free list, which
 * getDensityRegion uses before it allocates. Region scales stay 0 here; refineRegions derives them
 * from the parts.
 */
#include "densityRegions.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "convexOverlap.h"

TetMeshGen::DensityRegion* getDensityRegion(TetMeshGen* gen) {
    TetMeshGen::DensityRegion* region = gen->freeDensityRegions;
    if (region) {
        gen->freeDensityRegions = region->next;
    } else {
        region = static_cast<TetMeshGen::DensityRegion*>(std::malloc(sizeof(TetMeshGen::DensityRegion)));
        if (!region) {
            gen->message.set("ERROR: getDensityRegion(): malloc(%lu) failed",
                             static_cast<unsigned long>(sizeof(TetMeshGen::DensityRegion)));
            gen->log();
            return nullptr;
        }
    }
    // A recycled record still holds its free-list link, so it is cleared only after that link has
    // been read above.
    std::memset(region, 0, sizeof *region);
    region->next = gen->densityRegions;
    if (gen->densityRegions) gen->densityRegions->prev = region;
    gen->densityRegions = region;
    return region;
}

namespace {

// Tests hull against hull for each part, not against a hull of the whole region, so a set lying in
// a gap between parts does not count as meeting it.
bool meetsRegion(TetMeshGen* gen, const TetMeshGen::ConvexDensityRegion* part,
                 const TetMeshGen::DensityRegion* region) {
    for (const TetMeshGen::ConvexDensityRegion* other = region->first; other; other = other->next)
        if (gjkIntersect(gen, part, other, nullptr)) return true;
    return false;
}

void appendPart(TetMeshGen::DensityRegion* region, TetMeshGen::ConvexDensityRegion* part) {
    part->next = nullptr;
    if (region->last)
        region->last->next = part;
    else
        region->first = part;
    region->last = part;
}

} // namespace

int registerConvexDensityRegion(TetMeshGen* gen, double scale, int32_t numPoints, const double* points) {
    if (numPoints <= 3) {
        gen->message.set("ERROR: registerConvexDensityRegion(): too few (%d) points", numPoints);
        gen->log();
        return -1;
    }
    // NaN and infinity are refused like 0: they would give the second pass an element size of
    // NaN or 0.
    if (!(scale > 0.0) || std::isinf(scale)) {
        gen->message.set("ERROR: registerConvexDensityRegion(): non-positive scale");
        gen->log();
        return -1;
    }
    auto* part = static_cast<TetMeshGen::ConvexDensityRegion*>(std::calloc(1, sizeof(TetMeshGen::ConvexDensityRegion)));
    if (!part) {
        gen->message.set("ERROR: registerConvexDensityRegion(): malloc(%lu) failed",
                         static_cast<unsigned long>(sizeof(TetMeshGen::ConvexDensityRegion)));
        gen->log();
        return -1;
    }
    const size_t bytes = size_t(numPoints) * 3 * sizeof(double);
    part->points = static_cast<double*>(std::calloc(1, bytes));
    if (!part->points) {
        gen->message.set("ERROR: registerConvexDensityRegion(): malloc(%lu) failed", static_cast<unsigned long>(bytes));
        gen->log();
        std::free(part);
        return -1;
    }
    part->scale = scale;
    part->numPoints = numPoints;
    std::memcpy(part->points, points, bytes);
    for (int k = 0; k < 3; ++k) part->box[2 * k] = part->box[2 * k + 1] = points[k];
    for (int32_t i = 1; i < numPoints; ++i)
        for (int k = 0; k < 3; ++k) {
            const double v = points[3 * size_t(i) + k];
            if (v < part->box[2 * k]) part->box[2 * k] = v;
            if (v > part->box[2 * k + 1]) part->box[2 * k + 1] = v;
        }

    TetMeshGen::DensityRegion* target = nullptr;
    // Testing the new part alone is enough, since only it can connect regions that were apart. If
    // the list is R1, R2, R3 and the part meets R1 and R3, R1 ends up with its own parts, the new
    // part, then those of R3. next is saved because a merge overwrites region->next.
    for (TetMeshGen::DensityRegion* region = gen->densityRegions; region;) {
        TetMeshGen::DensityRegion* next = region->next;
        if (meetsRegion(gen, part, region)) {
            if (!target) {
                target = region;
                appendPart(target, part);
            } else {
                // Merge: the parts follow the target's, in order; the record goes to the free list.
                target->last->next = region->first;
                target->last = region->last;
                if (region->prev) region->prev->next = region->next;
                if (region->next) region->next->prev = region->prev;
                if (gen->densityRegions == region) gen->densityRegions = region->next;
                std::memset(region, 0, sizeof *region);
                region->next = gen->freeDensityRegions;
                gen->freeDensityRegions = region;
            }
        }
        region = next;
    }
    if (target) return 0;
    // Nothing met the part, so it starts a region. Until appendPart runs no list holds it, which
    // is why a failure here must free both blocks.
    TetMeshGen::DensityRegion* region = getDensityRegion(gen);
    if (!region) {
        std::free(part->points);
        std::free(part);
        return -1;
    }
    appendPart(region, part);
    return 0;
}

void computeTetBox(TetMeshGen::Tet* tet) {
    const double* p = tet->corners[0]->modelPos;
    for (int k = 0; k < 3; ++k) tet->box[2 * k] = tet->box[2 * k + 1] = p[k];
    for (int c = 1; c < 4; ++c) {
        const double* q = tet->corners[c]->modelPos;
        for (int k = 0; k < 3; ++k) {
            if (q[k] < tet->box[2 * k]) tet->box[2 * k] = q[k];
            if (q[k] > tet->box[2 * k + 1]) tet->box[2 * k + 1] = q[k];
        }
    }
}

namespace tetmesh {

double cubeRoot(double x) {
    if (x == 0.0 || std::isnan(x) || std::isinf(x)) return x;
    const bool negative = x < 0.0;
    double m = negative ? -x : x;
    int exponentShift = 0;
    if (m < 2.2250738585072014e-308) { // subnormal: bring it into the normal range first
        // The cube root of 2^54 is 2^18, so the shift of -18 undoes this factor in the result.
        m *= 18014398509481984.0;      // 2^54
        exponentShift = -18;
    }
    int e;
    double f = std::frexp(m, &e); // m = f * 2^e, f in [0.5, 1)
    // Split off a third of the exponent; the remainder brings f into [0.125, 1).
    int third = e / 3;
    int rest = e - 3 * third;
    // Division truncates towards zero, so rest may be positive; it is moved to -2, -1 or 0. For x
    // = 8, frexp gives 0.5 * 2^4, third = 1 and rest = 1, which become 2 and -2; f is then 0.125,
    // its root 0.5, and 0.5 * 2^2 = 2.
    if (rest > 0) {
        rest -= 3;
        ++third;
    }
    f = std::ldexp(f, rest);
    double g = ((2.06860344 * f + 1.91146351) * f + 0.08838813) / ((f + 2.70321862) * f + 0.365680234);
    // A Halley step on the rational first guess, which holds only for f in [0.125, 1).
    g = (g + 3.0 * f / (2.0 * g * g + f / g)) * 0.5;
    // r equals g when g is the exact root; otherwise the next line moves g by about a third of the
    // difference.
    const double r = f / (g * g);
    g = g + g * (r - g) / (g + 2.0 * r);
    g = std::ldexp(g, third + exponentShift);
    return negative ? -g : g;
}

} // namespace tetmesh
