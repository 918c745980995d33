// Coverage test of coincident faces: whether a triangle is hidden by the triangles of the
// opposite plane, by cutting away every part of it that lies under one of them (with planes
// through their edges, perpendicular to them) and measuring what is left.
//
// Ownership: every function returns a new PieceList owned by the caller. Threads: any; the
// only shared thing is the standard output, where a cut that made area out of nothing is
// reported. All geometry is 3-D in doubles; the triangles compared lie in (nearly) one plane.
#pragma once

#include <cstddef>
#include <vector>

struct CoverTriangle {
    double p[3][3]; // corners, x y z each
};

// A growable list of triangles (capacity 4 at first, doubled when full).
class PieceList {
public:
    PieceList() { pieces_.reserve(4); }
    int count() const { return static_cast<int>(pieces_.size()); }
    const CoverTriangle& operator[](int i) const { return pieces_[static_cast<size_t>(i)]; }
    void add(const CoverTriangle& t) { pieces_.push_back(t); }

private:
    std::vector<CoverTriangle> pieces_;
};

// |(P1 - P0) x (P2 - P0)| / 2.
double triangleArea(const CoverTriangle& t);

// Unit normal of (P1 - P0) x (P2 - P0) and offset -(n . P0).
void facePlane(const CoverTriangle& t, double n[3], double& d);

// The triangle cut by the plane n . p + d = 0: the negative side's pieces first, then the
// non-negative side's, one to three triangles in all; the triangle itself when the plane does
// not cross it.
PieceList splitByPlane(const CoverTriangle& t, const double n[3], double d);

// The pieces of t that do not lie under q. A q of zero area covers nothing: t comes back whole.
PieceList partOutside(const CoverTriangle& t, const CoverTriangle& q);

// True when less than 1 % of t's area lies outside all triangles of opposite. A triangle of
// zero area is never covered.
bool isFaceCovered(const CoverTriangle& t, const PieceList& opposite);
