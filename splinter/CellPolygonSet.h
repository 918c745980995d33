// Convex pieces of one closed cage cell. A prism (every face parallel or perpendicular to one
// direction) whose cap is not convex is split: its cap is triangulated, grown into convex groups of
// triangles, and every cap point is paired with the point straight across on the opposite cap, so
// each output list spans a convex prism. Any other cell is one list of all its points.
//
// Ownership: the set owns its working tables and the output lists, which keep their storage from
// cell to cell; the cage points are borrowed for one splitCell call.
// Threads: one caller at a time. Diagnostics go to the standard output.
#pragma once

#include <cstdint>
#include <vector>

struct CapEdge {
    int32_t first, second;      // cage point indices, in the direction of the first addition
    int32_t uses;               // 1, or 2 once the reverse direction was added
    int32_t owner, secondOwner; // cell polygons (outline test) or cap triangles (split); -1 none
};

class CellPolygonSet;

// One convex piece of a non-convex cap.
struct CapPiece {
    std::vector<CapEdge> entries;
    std::vector<int32_t> outline; // positions in `entries` of the use-1 entries, in chain order
    CellPolygonSet* set = nullptr;

    void addTriangleEdge(int a, int b);
    // Lowers the use count of the first entry joining a and b; "EDGE NOT FOUND %d %d\n" when none.
    void removeTriangleEdge(int a, int b);
    // Sets the outline from the use-1 entries and tests its turns against the prism axis.
    bool isConvex();
};

class CellPolygonSet {
public:
    // Output of the last splitCell: pieceListCount lists of cage point indices.
    int pieceListCount = 0;
    std::vector<std::vector<int32_t>> pieceLists;

    CellPolygonSet();

    // points: 3 doubles per cage point (read during the call only); the cell's polygons are given
    // by their sizes and concatenated vertex lists (cage point indices below pointCount).
    void splitCell(const double* points, int pointCount, int polygonCount, const int* polygonSizes,
                   const int* vertexLists);

    // Steps of the split, exposed for tests.
    bool findPrismAxis();
    bool capOutlineIsConvex();
    double axis[3] = {0, 0, 0};

private:
    friend struct CapPiece;
    struct CellPolygon {
        std::vector<int32_t> vertices;
        double normal[3];
    };
    struct CapTriangle {
        int32_t corner[3];
        int32_t owner; // piece index; -1 while free
    };

    void addCapEdge(std::vector<CapEdge>& table, int a, int b, int owner) const;
    int findCapEdge(int a, int b) const;
    // Use-1 entries of `table` in table order, chained; returned as positions in the table.
    std::vector<int32_t> chainedOutline(const std::vector<CapEdge>& table) const;
    bool turnsConvex(const std::vector<CapEdge>& table, const std::vector<int32_t>& outline) const;
    bool triangulateCap();
    bool growConvexPieces();
    void pairWithOppositeCap();
    void writePieces();

    std::vector<CellPolygon> polygons;
    std::vector<CapEdge> capEdges;
    std::vector<int32_t> capOutline;
    std::vector<uint8_t> marks;   // per cage point: 0 unseen, 1 in the cell, 2 paired cap point
    std::vector<int32_t> partner; // per cage point: the point across on the opposite cap
    std::vector<CapPiece> pieces;
    std::vector<CapTriangle> capTriangles;
    const double* points = nullptr;
    int pointCount = 0;
};
