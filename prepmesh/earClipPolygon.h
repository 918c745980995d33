// Triangulates one simple polygon given in two dimensions by ear clipping with a shape-quality
// threshold: an ear is cut only when its triangle is well shaped (shortest over longest side,
// squared, at least 0.25), and the threshold drops to the best quality seen only after a
// whole pass found no such ear, so degenerate outlines keep moving.
//
// Ownership: appends copies of input points to the caller's vector. Threads: any; no state.
// Every triangle comes out counter-clockwise; the worst case is cubic in the point count, so
// callers pass small polygons (a face's corners, one merged outline).
#pragma once

#include <vector>

struct Point2 {
    double x;
    double y;
    int tag; // the caller's index of the corner this point stands for
};

// Appends triangles as consecutive triples. False when the polygon has fewer than 3 points
// (nothing appended) or a relaxed pass also failed (triangles appended so far stay).
bool earClipPolygon(const std::vector<Point2>& polygon, std::vector<Point2>& out);
