// Estimates of how many elements a mesher will make from its input's size and settings, and
// the limit past which a run is refused before it starts (a run that would take minutes or
// gigabytes, or that never ends, is refused with the estimate instead).
//
// Ownership: reads the caller's arrays; keeps nothing. Threads: any; reads the environment.
// The estimates are rough on purpose (within a small factor): they only have to tell a
// setting off by orders of magnitude (a model in millimetres with sizes meant for metres).
#pragma once

#include <cstdint>
#include <string>

// The element limit: ZEL_ELEMENT_LIMIT from the environment when it is a positive number,
// otherwise kDefaultElementLimit.
constexpr double kDefaultElementLimit = 2e6;
double elementLimit();

// Volume enclosed by a triangle mesh (absolute value of the divergence sum; 0 for none).
double enclosedVolume(int numPoints, const double* points, int numTriangles, const int* triangles);

// Area of the polygons (fanned from their first corner).
double surfaceArea(int numPoints, const double* points, int numPolygons, const int* counts, const int* indices);

// chosen: the cage builder's time grows much faster per face than netgen's per tetrahedron
// (its default 300 faces already take seconds to a minute), so a cage may have one face for
// every 100 elements of the limit: 20,000 faces by default, about 70 times the default target.
constexpr double kElementsPerCageFace = 100.0;

// Tetrahedra of edge length about height filling volume: a regular tetrahedron of edge h
// holds h^3 / (6 sqrt 2), so about 8.5 volume / h^3.
double estimateTetrahedra(double volume, double height);

// Triangles of at most maxArea covering area: the re-triangulation's average triangle is
// about half the bound, so 2 area / maxArea.
double estimateTriangles(double area, double maxArea);

// What a surface handed to the tetrahedral mesher asks of it. netgen takes its element size
// near the surface from the surface's own edges and grows it away from there up to height; so
// a surface finer than height fills a layer beneath it with small tetrahedra, whatever the
// volume. With a size of s + g d at distance d, integrating 8.5 / size^3 over that layer gives,
// per triangle of area A and shortest edge s < height, 8.5 A (1/s^2 - 1/height^2) / (2 g).
// chosen: g = 0.9, the growth netgen showed on re-triangulated cylinders (2,012, 8,020 and
// 9,096 fine triangles gave 5,568, 20,262 and 33,203 tetrahedra; this estimate says 10,300,
// 40,200 and 22,700), so about 2 tetrahedra per triangle much finer than height.
struct SurfaceMeshingEstimate {
    double tetrahedra = 0.0;   // volume estimate plus the graded layers of fine triangles
    double shortestEdge = 0.0; // shortest triangle edge; 0 for no triangles
    int64_t fineTriangles = 0; // triangles whose shortest edge is below height
};
SurfaceMeshingEstimate estimateSurfaceMeshing(int numPoints, const double* points, int numTriangles,
                                              const int* triangles, double height);

// The median over the triangles of their smallest angle, in degrees (0 for none), with every
// point first mapped by the row-major 3x3 matrix map (null: as given). A surface scaled along
// an axis after its re-triangulation is one of needles: most of its triangles have a small
// angle, where a merely irregular surface has a few.
double medianSmallestAngle(int numPoints, const double* points, int numTriangles, const int* triangles,
                           const double* map);

// chosen: below this median smallest angle netgen's front advance takes minutes to hours (an
// evenly re-triangulated surface has a median near 45 degrees, its quality angle 20 at least);
// the measurements are in docs/toolNodes.md.
inline constexpr double kLeastMedianAngleDegrees = 10.0;

// Largest side of the points' bounding box (0 for none), in the mesh's units.
double boundingExtent(int numPoints, const double* points);

// A sentence for a refusal whose sizes may be off because of the model's units: a model over
// kLikelyNotMetres units across is most likely modelled in centimetres or millimetres, while
// sizes and gravity read as metres. Empty for a smaller model.
inline constexpr double kLikelyNotMetres = 20.0;
std::string unitsAdvice(double extent);
