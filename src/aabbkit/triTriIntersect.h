// Single-precision triangle-triangle intersection test (Moller's interval test in its
// division-free form), used by the collision kit's query and by the self-collision pass.
//
// Ownership: pure function. Threads: any.
// Signed distances to the other triangle's plane below 1e-6 in magnitude count as 0, so
// triangles that merely touch a plane are tested on the line of the planes; coplanar triangles
// count as not intersecting (contacts come from the volumes of the tetrahedra, not from faces
// lying in one plane). Intervals touching at one point intersect.
#pragma once

namespace aabbkit {

bool triTriIntersect(const float v0[3], const float v1[3], const float v2[3], const float u0[3], const float u1[3],
                     const float u2[3]);

} // namespace aabbkit
