/*
 * Tests the planes in list order and stops at the first violated one.
 */
#include "GlueRegion.h"

bool regionContains(const GlueRegion& region, double x, double y, double z) {
    for (const RegionPlane& p : region.planes)
        if (p.nx * x + p.ny * y + p.nz * z + p.d > 0.0) return false;
    return true;
}
