// A convex region as a list of half-spaces, and the record that carries it: a glue region of
// the scene node (group, glue values and the objects that belong to it in one evaluation) or a
// material or driven region of the shape node, which use only the planes.
//
// Ownership: the record owns its planes and its member list, never the member objects (they
// belong to the engine scene). Built once per evaluation of the node that uses it and dropped
// with that evaluation. Threads: one thread per record; regionContains only reads.
#pragma once

#include <vector>

class Object; // engine object (zel.h)

// Half-space n . p + d <= 0; n is a unit normal pointing out of the region.
struct RegionPlane {
    double nx = 0.0, ny = 0.0, nz = 0.0;
    double d = 0.0;
};

struct GlueRegion {
    int groupId = 0;                 // glue-region group number objects refer to
    double strength = 0.0;           // glue strength handed to the engine
    double springConstant = 0.0;     // glue spring constant; 0 = the glue default
    double dampeningCoeff = 0.0;     // glue dampening coefficient; 0 = the glue default
    std::vector<Object*> members;    // objects in the region this evaluation, in the order they joined
    std::vector<RegionPlane> planes; // one per polygon of the region's mesh; empty = everywhere

    int planeCount() const { return static_cast<int>(planes.size()); }
};

// True when the point lies inside every plane (on a plane counts as inside); a region without
// planes contains every point.
bool regionContains(const GlueRegion& region, double x, double y, double z);
