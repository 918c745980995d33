// What a mesher needs of its input mesh, counted, so that a failed run can say which
// requirement the mesh breaks instead of only that it "probably" breaks one.
//
// Ownership: reads the caller's arrays; keeps nothing. Threads: any; no state.
// Counts are exact on the given indices and positions: an edge is the unordered pair of its
// vertex indices; vertices at one position count as duplicates whatever their indices. Only
// the seam count allows a tolerance (a billionth of the model's size), since a seam written
// twice is often not bit-identical.
#pragma once

#include <string>

struct MeshRequirementCounts {
    int openEdges = 0;         // edges that one polygon only uses
    int seamEdges = 0;         // of the open edges, those that close when vertices at one position are merged
    int nonManifoldEdges = 0;  // edges that three or more polygons use
    int duplicateVertices = 0; // vertices at the position of an earlier vertex
    int zeroAreaTriangles = 0; // triangles whose corners are (nearly) collinear, 1e-12 relative
    int nonTriangles = 0;      // polygons of other than three corners (quads, n-gons)
    int badIndices = 0;        // corners that name no vertex
    // Polygons (not zero-area) with a corner under kSliverCornerDegrees between two consecutive
    // edges, and the sharpest such corner: the re-triangulation cannot keep its quality angle
    // around one (its passes stop converging) and netgen grades badly at it.
    int sliverPolygons = 0;
    double sharpestCorner = 180.0; // degrees, over the sliver polygons; 180 when there is none
    int sharpestPolygon = -1;      // 0-based polygon of that corner; -1 when there is none
    // Edge-triangle pairs where the edge passes through the triangle's inside (its ends strictly
    // either side): shells that cross each other or themselves. Counted only by
    // countCrossingEdges, which costs more than the rest; 0 until then.
    int crossingEdges = 0;
};

// chosen: 1 degree, the smallest quality angle the re-triangulation backs off to.
constexpr double kSliverCornerDegrees = 1.0;

// The smallest angle, in degrees, between two consecutive edges of the polygon of n corners
// (indices into points, 3 doubles a vertex); corners on a zero-length edge are skipped (180 when
// none is left).
double sharpestCorner(const double* points, const int* corners, int n);

// points: 3 doubles a vertex; counts: corners per polygon; indices: the corners in order.
MeshRequirementCounts countMeshRequirements(int numPoints, const double* points, int numPolygons, const int* counts,
                                            const int* indices);

// Fills c.crossingEdges for a triangle mesh (3 corners a triangle). Touching and coplanar
// contacts are not counted, nor an edge and a triangle that share a vertex or a position.
void countCrossingEdges(int numPoints, const double* points, int numTriangles, const int* triangles,
                        MeshRequirementCounts& c);

// " Found: 12 open edges, 1 duplicate vertex." with the non-zero counts, non-triangles only
// when the mesher needs triangles; open edges along a seam of coincident vertices (a torus or
// a UV seam exported unwelded) say so and what to do; "" when nothing was found.
std::string describeMeshRequirements(const MeshRequirementCounts& c, bool trianglesOnly);
