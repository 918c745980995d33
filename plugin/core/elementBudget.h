// Estimates of how many elements a mesher will make from its input's size and settings, and
// the limit past which a run is refused before it starts (a run that would take minutes or
// gigabytes, or that never ends, is refused with the estimate instead).
//
// Ownership: reads the caller's arrays; keeps nothing. Threads: any; reads the environment.
// The estimates are rough on purpose (within a small factor): they only have to tell a
// setting off by orders of magnitude (a model in millimetres with sizes meant for metres).
#pragma once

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
