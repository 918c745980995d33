// Coarse surface and volume of the cage job's normalised input, to size cage triangles from a
// target face or tetrahedron count when no area was given.
//
// Ownership: one object is one heap block of about 2.5 MB (make it with new or make_unique,
// never on the stack); it keeps nothing of the grid it measured.
// Threads: one estimate, one thread.
// The lattice is fixed: 20 x 20 x 20 cells of 2/17 around [-1, 1]^3, so the cost is bounded
// (25,200 faces, each tested as two triangles). Cells whose faces the mesh crosses stop a flood
// fill from the corner; what the fill does not reach counts as volume, and the sides between
// reached and unreached cells as surface. The result is made of whole cells.
#pragma once

#include "UniformGrid.h"

namespace autotet {

struct VoxelEstimate {
    static constexpr int kCells = 20;        // per axis
    static constexpr int kMaxFaces = 48000;  // room; 25,200 are made
    static constexpr int kTableSize = 80000; // face lookup at 1600 x + 40 y + z

    struct Face {
        int centre[3]; // lattice coordinates: even along the axis, odd across
        int flag;      // 1 when the mesh crosses the face
        int axis;      // 0 x, 1 y, 2 z
    };
    struct Cell {
        int centre[3];  // (2i + 1, 2j + 1, 2k + 1)
        int state;      // 0 not reached, 1 touched by the mesh, 3 outside
        Face* faces[6]; // -x, +x, -y, +y, -z, +z
    };

    double surface; // result, normalised units
    double volume;  // result, normalised units
    int numFaces;
    int numListedFaces;
    Cell cells[kCells][kCells][kCells];
    Face faces[kMaxFaces];
    Face* faceTable[kTableSize];
    Face* faceList[kMaxFaces];

    VoxelEstimate();
    void estimate(UniformGrid* grid);

private:
    Face* faceAt(const int* centre, int axis);
    bool meetsMesh(UniformGrid* grid, PointerArray* scratch, const double* const* triangle);
};

} // namespace autotet
