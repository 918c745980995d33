// Closed cells of a splinter cage and the planes of their convex pieces.
//
// Every cage polygon is used twice, in its input order and reversed, and a cell is flood-filled
// from the copies whose normals point out of it, so the artist's polygons need no consistent
// orientation and a wall serves the cells on both sides. Cells with an edge not used exactly twice
// are dropped. Each surviving cell is split into convex pieces; each piece's planes come from its
// exact convex hull with coplanar triangles merged.
//
// Ownership: the cage record owns its outputs until the next buildCells or destruction; the
// caller's arrays are read during the call only. Threads: one caller at a time.
#pragma once

#include <vector>

class splinterCage {
public:
    // Outputs of the last buildCells: per piece its plane count, planes (nx, ny, nz, d; all pieces
    // concatenated in piece order) and the 0-based number of the surviving cell it belongs to.
    int pieceCount = 0;
    int* piecePlaneCounts = nullptr;
    double* piecePlanes = nullptr;
    int* pieceCells = nullptr;

    // 0, or -1 after the exact hull's "sort failed\n". Polygons of no vertex or indices outside
    // the points make no cells (the splinterizer refuses such cages before).
    int buildCells(int cageVertexCount, const double* cagePoints, int cagePolygonCount, const int* cagePolygonSizes,
                   const int* cagePolygonVertexIndices);

    // One piece's hull triangles (cage point indices, counter-clockwise from outside) merged into
    // coplanar polygons; `points` are the points the planes are grouped on.
    static std::vector<std::vector<int>> mergeCoplanarFaces(const std::vector<std::vector<int>>& faces,
                                                            const double* points);

private:
    std::vector<int> planeCountStore;
    std::vector<double> planeStore;
    std::vector<int> cellStore;
    void publish();
};
