// The triangles the cage builder cuts an input polygon into, as corner positions in the
// polygon's order (0 .. corners - 1), each triangle keeping the polygon's winding.
//
// Pure function: any thread may call it. Like a fan, it assumes a convex (or near-convex)
// polygon; the cage only measures distances to the triangles and the direction they face.
#pragma once

#include <array>
#include <vector>

namespace autotet {

// chosen: polygons up to this many corners are fanned from their first corner, so the cages of
// ordinary models stay as they were; larger ones are halved (see polygonTriangles).
inline constexpr int kMostFannedCorners = 16;

// Appends corners - 2 triangles covering the polygon (none for fewer than 3 corners). A fan's
// triangles all reach corner 0 and cross the polygon, so a search-grid cell they pass lists all
// of them and each query there scans them all. Larger polygons are halved instead: a triangle
// on every other corner, then the same on the corners left, in order; all but a few triangles
// are small and lie along the border.
void polygonTriangles(int corners, std::vector<std::array<int, 3>>& out);

} // namespace autotet
