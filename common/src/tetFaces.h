// The corners of a tetrahedron's four faces: face f leaves out corner f, its corners ordered so
// that the face's normal points out of a positively oriented tetrahedron. Shared by the engine
// (collider surfaces, contact geometry, clustering, tetrahedra) and the mesh preparation passes
// (clipping, bricks, grouping). Constants only; no ownership or threads.
#pragma once

inline constexpr int kTetFaceCorners[4][3] = {{1, 2, 3}, {0, 3, 2}, {0, 1, 3}, {0, 2, 1}};
